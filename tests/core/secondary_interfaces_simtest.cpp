// The exports that reach the camera object through a secondary interface (serial number, versions,
// still resolutions), called through the handle of a real family object on the simulated camera:
// every answer is distinct, so an export routed to the wrong operation fails.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sim/factory_data_builder.h"
#include "sim/personality_imx294.h"
#include "support/family_stream_test.h"

namespace orvalix::usb::test {
namespace {

class SecondaryInterfaceSim : public FamilyStreamTest {};

TEST_F(SecondaryInterfaceSim, EachExportAnswersFromItsOwnSource) {
    sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, 0x0D84);
    c.wReadyWord = 0x294A;
    c.bcdDevice = 0x0147;
    // A version answer of all 16 bytes is handed out as 15 characters and a terminating zero.
    c.szFwVersion = "FW-0123456789ABC";
    c.szHwVersion = "HW-2.5";
    AddSimCamera(c, std::make_unique<sim::Imx294Personality>(1));
    const std::vector<uint8_t> serial = sim::SerialRecord("AB", "190307123456", "0123456789ABCDEF0");
    cam_->SetFactoryRecord(sim::FactoryRecord(serial, {{}}));
    cam_->WithState([](sim::CameraState& s) { s.boardRegs[0xFEFF] = 0x0312; });
    const ProductEntry* pRow = FindProduct(c.nProductId);
    ASSERT_NE(pRow, nullptr);
    pCamera_ = FamilyFactory(Family::Sony12)(id_.c_str(), nullptr, 1, pRow->pModelV2);
    ASSERT_NE(pCamera_, nullptr);
    h_ = pCamera_->Handle();

    char sn[32];
    ASSERT_EQ(Orvalix_get_SerialNumber(h_, sn), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(sn, sn + 32), serial);

    char sz[17];
    std::memset(sz, 'x', sizeof sz);
    ASSERT_EQ(Orvalix_get_FwVersion(h_, sz), S_OK);
    EXPECT_STREQ(sz, "FW-0123456789AB");
    EXPECT_EQ(sz[16], 'x');
    std::memset(sz, 'x', sizeof sz);
    ASSERT_EQ(Orvalix_get_HwVersion(h_, sz), S_OK);
    EXPECT_STREQ(sz, "HW-2.5");
    std::memset(sz, 'x', sizeof sz);
    ASSERT_EQ(Orvalix_get_ProductionDate(h_, sz), S_OK);
    EXPECT_STREQ(sz, "20190307");
    EXPECT_EQ(sz[9], 'x');  // nine bytes with the terminator
    std::memset(sz, 'x', sizeof sz);
    ASSERT_EQ(Orvalix_get_FpgaVersion(h_, sz), S_OK);
    EXPECT_STREQ(sz, "3.18");
    unsigned short nRevision = 0;
    ASSERT_EQ(Orvalix_get_Revision(h_, &nRevision), S_OK);
    EXPECT_EQ(nRevision, 0x0147);

    const int nStills = Orvalix_get_StillResolutionNumber(h_);
    ASSERT_EQ(nStills, static_cast<int>(pRow->pModelV2->nStillCount));
    ASSERT_GT(nStills, 1);
    for (int i = 0; i < nStills; ++i) {
        int w = 0, h = 0;
        ASSERT_EQ(Orvalix_get_StillResolution(h_, static_cast<unsigned>(i), &w, &h), S_OK);
        EXPECT_EQ(w, pRow->pModelV2->resolutions[i].width) << i;
        EXPECT_EQ(h, pRow->pModelV2->resolutions[i].height) << i;
    }
    int w = 0, h = 0;
    EXPECT_EQ(Orvalix_get_StillResolution(h_, static_cast<unsigned>(nStills), &w, &h), E_INVALIDARG);
}

}  // namespace
}  // namespace orvalix::usb::test
