// The family object: one allocation with three faces, destroyed whole through any of them, and
// unwound without leaks when a construction stage throws.
#include <gtest/gtest.h>

#include "families/framework/test_family.h"

namespace orvalix::test {
namespace {

class FamilyObject : public ::testing::Test {
protected:
    void SetUp() override { g_instruments = {}; }
    void TearDown() override { g_instruments = {}; }
};

TEST_F(FamilyObject, HandleIsTheObjectAddressAndPartsAreWired) {
    ImplSony12* p = MakeTestCamera();
    EXPECT_EQ(static_cast<void*>(p->Handle()), static_cast<void*>(p));
    EXPECT_EQ(p->pUsbDevice, static_cast<CEzusb*>(p));
    EXPECT_EQ(p->pHelper, static_cast<PLHlperBase*>(p));
    EXPECT_EQ(p->nResolutionIndex, 0);
    p->Handle()->Close();
    EXPECT_EQ(g_instruments.nMemberDestroyed, 1);
}

TEST_F(FamilyObject, InterfacesReachTheFamilyOperations) {
    ImplSony12* p = MakeTestCamera();
    void* pv = nullptr;
    ASSERT_EQ(p->QueryInterface(IID_IOrvalixInternal, &pv), S_OK);
    auto* pInternal = static_cast<IOrvalixInternal*>(pv);
    EXPECT_EQ(pInternal->GetMaxFrameRateAt(3), 95u);
    EXPECT_EQ(pInternal->GetMaxFrameRateAt(7), 32u);
    EXPECT_EQ(pInternal->GetMaxFrameRate(), 32u);
    ASSERT_EQ(p->QueryInterface(IID_IOrvalixProcessFlag, &pv), S_OK);
    EXPECT_EQ(static_cast<IOrvalixProcessFlag*>(pv)->put_ProcessFlags(0x01), S_OK);
    EXPECT_EQ(ParamLoad(p->pPipeline8->params.nProcFlags) & 0x3F, 0x01);
    ASSERT_EQ(p->QueryInterface(IID_IOrvalixVersion, &pv), S_OK);
    EXPECT_EQ(static_cast<IOrvalixVersion*>(pv)->get_FpgaVersion(nullptr), E_POINTER);
    p->Handle()->Close();
}

TEST_F(FamilyObject, DeletingThroughEachFaceDestroysTheWholeObjectOnce) {
    for (int nFace = 0; nFace < 3; ++nFace) {
        g_instruments.nMemberDestroyed = 0;
        ImplSony12* p = MakeTestCamera();
        if (nFace == 0) delete static_cast<BaseImpl*>(p);
        if (nFace == 1) delete static_cast<CEzusb*>(p);
        if (nFace == 2) delete static_cast<PLHlperBase*>(p);
        EXPECT_EQ(g_instruments.nMemberDestroyed, 1) << "face " << nFace;
    }
}

TEST_F(FamilyObject, ThrowDuringConstructionUnwindsWhatWasBuilt) {
    for (ThrowAt at : {ThrowAt::FamilyMember, ThrowAt::PipelineBuild}) {
        g_instruments = {};
        g_instruments.eThrowAt = at;
        EXPECT_THROW(MakeTestCamera(), std::runtime_error);
        // The member exists only when the throw came after it.
        EXPECT_EQ(g_instruments.nMemberDestroyed, at == ThrowAt::PipelineBuild ? 1 : 0);
    }
}

// A family without a switch answers that it cannot switch, so a still at another size is refused.
TEST_F(FamilyObject, SwitchResolutionWithoutFamilyBodyChangesNothing) {
    ImplSony12* p = MakeTestCamera();
    EXPECT_FALSE(p->CanSwitchResolution());
    EXPECT_FALSE(p->SwitchResolution(2, true));
    EXPECT_EQ(p->nResIndex, 0u);
    // No start-up sequence in this family: the open fails after the geometry is set.
    EXPECT_FALSE(p->OpenSensor(2));
    EXPECT_EQ(p->nResIndex, 2u);
    EXPECT_EQ(p->nFrameWidth, 2048u);
    EXPECT_EQ(p->nResolutionIndex, 2);
    EXPECT_FALSE(p->OpenSensor(4));  // beyond the table: nothing changes
    EXPECT_EQ(p->nResIndex, 2u);
    EXPECT_EQ(p->nResolutionIndex, 2);
    p->CloseSensor();
    EXPECT_FALSE(p->HasHandle());
    p->Handle()->Close();
}

}  // namespace
}  // namespace orvalix::test
