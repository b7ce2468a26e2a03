// Every family's object seen through its helper face and its device face: the shared names that
// both bases declare stay separate, each reaching its own part, and the framework's defaults
// answer where a family has no code of its own yet.
#include <gtest/gtest.h>

#include "families/ccd_cmos/ccd_cmos_families.h"
#include "families/family_open.h"
#include "families/sony/sony_families.h"

namespace orvalix::test {
namespace {

// Families whose sensor code is tested with the family itself; one line per family group, kept
// apart by comments so that groups added side by side merge without touching each other.
constexpr bool HasOwnSensorTests(Family f) {
    bool b = false;
    // ICX618
    b = b || (f >= Family::Ccd01 && f <= Family::Ccd05);
    // ICX429 and ICX829
    b = b || (f >= Family::Ccd06 && f <= Family::Ccd14);
    // Aptina 1.2 megapixel
    b = b || (f >= Family::Cmos01 && f <= Family::Cmos07) || f == Family::Cmos09 || f == Family::Cmos10;
    // AR0330
    b = b || f == Family::Cmos08;
    // IMX302
    b = b || f == Family::Sony03;
    // IMX294
    b = b || f == Family::Sony12;
    // IMX174
    b = b || f == Family::Sony06 || f == Family::Sony07;
    // IMX290 and IMX385
    b = b || (f >= Family::Sony28 && f <= Family::Sony30);
    // IMX224
    b = b || f == Family::Sony05 || f == Family::Sony26;
    // IMX185
    b = b || f == Family::Sony02 || f == Family::Sony08 || f == Family::Sony09;
    // IMX287
    b = b || f == Family::Sony27;
    // IMX183
    b = b || (f >= Family::Sony17 && f <= Family::Sony21) || f == Family::Sony01;
    // 16 megapixel
    b = b || (f >= Family::Sony13 && f <= Family::Sony16);
    // Sony sensors on the CMOS board
    b = b || (f >= Family::Cmos11 && f <= Family::Cmos13);
    // end of the groups
    static_cast<void>(f);
    return b;
}

template <class TImpl>
class EveryFamily : public ::testing::Test {};

using AllFamilies = ::testing::Types<ImplCcd01, ImplCcd02, ImplCcd03, ImplCcd04, ImplCcd05, ImplCcd06,
                                     ImplCcd07, ImplCcd08, ImplCcd09, ImplCcd10, ImplCcd11, ImplCcd12,
                                     ImplCcd13, ImplCcd14, ImplCmos01, ImplCmos02, ImplCmos03, ImplCmos04,
                                     ImplCmos05, ImplCmos06, ImplCmos07, ImplCmos08, ImplCmos09, ImplCmos10,
                                     ImplCmos11, ImplCmos12, ImplCmos13, ImplSony01, ImplSony02, ImplSony03,
                                     ImplSony04, ImplSony05, ImplSony06, ImplSony07, ImplSony08, ImplSony09,
                                     ImplSony10, ImplSony11, ImplSony12, ImplSony13, ImplSony14, ImplSony15,
                                     ImplSony16, ImplSony17, ImplSony18, ImplSony19, ImplSony20, ImplSony21,
                                     ImplSony22, ImplSony23, ImplSony24, ImplSony25, ImplSony26, ImplSony27,
                                     ImplSony28, ImplSony29, ImplSony30>;
TYPED_TEST_SUITE(EveryFamily, AllFamilies);

TYPED_TEST(EveryFamily, FacesReachTheirOwnParts) {
    constexpr Family f = TypeParam::kFamily;
    auto cam = OpenFamily<TypeParam>(ProductLineOf(f).nPid);
    ASSERT_TRUE(cam);
    TypeParam* p = cam.operator->();
    PLHlperBase* pHelper = p;
    CEzusb* pDevice = p;
    EXPECT_EQ(pHelper, p->pHelper);
    EXPECT_EQ(pDevice, p->pUsbDevice);
    EXPECT_EQ(p->nResolutionIndex, 0);

    // IsNewRevision of both parts reads the one revision byte.
    p->nRevision = 56;
    EXPECT_TRUE(pHelper->IsNewRevision());
    EXPECT_TRUE(pDevice->IsNewRevision());
    p->nRevision = 0;
    EXPECT_FALSE(pHelper->IsNewRevision());
    EXPECT_TRUE(pHelper->IsUsb3() == pDevice->IsUsb3());
    // put_HZ of the camera object and of the helper are different operations with one name.
    EXPECT_EQ(p->pHelper->put_HZ(5), pHelper->ApplyHZ(5));

    // Framework defaults: no region, no sensor code yet, no device opened. The IMX178 families
    // have their sensor code: an all-zero region is the full frame on generations B and C.
    constexpr bool bImx178 = f == Family::Sony04 || f == Family::Sony10 || f == Family::Sony11 ||
                             (f >= Family::Sony22 && f <= Family::Sony25);
    constexpr bool bImx178Window = bImx178 && f != Family::Sony04;
    if (HasOwnSensorTests(f)) return;
    RECT rc{1, 1, 1, 1};
    pHelper->GetSensorRoi(&rc);
    if (bImx178Window) {
        EXPECT_EQ(rc.right, 3040);
        EXPECT_EQ(rc.bottom, 2048);
    } else {
        EXPECT_EQ(rc.left | rc.top | rc.right | rc.bottom, 0);
    }
    int32_t w = 0, h = 0;
    pHelper->GetOutputSize(&w, &h);
    EXPECT_EQ(static_cast<uint32_t>(w), p->pResolutions[0].nWidth);
    EXPECT_EQ(static_cast<uint32_t>(h), p->pResolutions[0].nHeight);
    EXPECT_EQ(pHelper->SetExposureTime(1000), bImx178 ? S_OK : E_NOTIMPL);
    EXPECT_FALSE(pHelper->SetGain(100));  // no device: the CCD families' register write fails too
    EXPECT_EQ(pHelper->SetFanSpeed(1), HasSwitchedFan(f) ? E_UNEXPECTED : E_NOTIMPL);
    EXPECT_EQ(pHelper->ReadFrame(nullptr, 0, 0, nullptr, nullptr), 0);
    EXPECT_FALSE(pDevice->HasHandle());

    // No start-up sequence yet: the geometry is set and the open reports failure. A family of one
    // size opens at it whatever the index.
    const uint32_t nLast = static_cast<uint32_t>(ProductLineOf(f).sizes.size()) - 1;
    // (IMX178 generations B and C send their start unverified and report it started.)
    EXPECT_EQ(p->OpenSensor(nLast == 0 ? 3 : nLast), bImx178Window);
    EXPECT_EQ(p->nResIndex, nLast);
    EXPECT_EQ(p->nFrameWidth, p->pResolutions[nLast].nWidth);
    EXPECT_EQ(p->nResolutionIndex, static_cast<int32_t>(nLast));
    p->CloseSensor();
    EXPECT_FALSE(pDevice->HasHandle());
}

}  // namespace
}  // namespace orvalix::test
