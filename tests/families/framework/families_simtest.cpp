// Family objects against the simulated camera: building and closing sends nothing, and the FPGA
// version is read from the bridge register once the device is open.
#include <gtest/gtest.h>

#include <cstring>

#include "catalogue/factories.h"
#include "catalogue/product_lines.h"
#include "core/base_impl.h"
#include "core/open_camera.h"
#include "core/product_entry.h"
#include "sim/sim_types.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

class FamiliesSim : public UsbSimTest {
protected:
    static sim::BoardClass BoardOf(Family f) {
        if (IsSonyBoard(f)) return sim::BoardClass::Sony;
        return f >= Family::Cmos01 ? sim::BoardClass::Cmos : sim::BoardClass::Ccd;
    }
    // Each camera at an address of its own: an unplugged one keeps its address.
    static sim::CameraConfig ConfigOf(Family f, uint16_t nPid, uint8_t nAddress = 2) {
        sim::CameraConfig c = Config(BoardOf(f), 1, nAddress, nPid);
        c.nEndpoint = IsSonyBoard(f) ? 1 : 2;
        return c;
    }
    static BaseImpl* Build(Family f, const sim::CameraConfig& c) {
        const ProductEntry* pRow = FindProduct(c.nProductId);
        EXPECT_NE(pRow, nullptr);
        return FamilyFactory(f)(IdOf(c).c_str(), nullptr, 1, pRow->pModelV2);
    }
};

TEST_F(FamiliesSim, BuildingAndClosingEveryRowSendsNothing) {
    const auto table = ProductTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const Family f = kModelRows[i].eFamily;
        SCOPED_TRACE(kModelRows[i].pszName);
        sim::SimCamera& cam = Add(ConfigOf(f, table[i].nPid, static_cast<uint8_t>(2 + i)));
        BaseImpl* p = OpenById(IdOf(cam.config()).c_str());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pModelInfoV2, table[i].pModelV2);
        p->Close();
        EXPECT_TRUE(VendorEntries(cam.Log()).empty());
        testbed_->Unplug(cam);
    }
}

TEST_F(FamiliesSim, FpgaVersionFromTheBridgeRegister) {
    sim::SimCamera& cam = Add(ConfigOf(Family::Sony12, 0x0D84));
    cam.WithState([](sim::CameraState& s) { s.boardRegs[0xFEFF] = 0x0312; });
    BaseImpl* p = Build(Family::Sony12, cam.config());
    char sz[16];
    std::memset(sz, 'x', sizeof sz);
    ASSERT_EQ(p->get_FpgaVersion(sz), S_OK);
    EXPECT_STREQ(sz, "3.18");
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);

    cam.SetRequestFault(sim::vr::kReadRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 0});
    std::strcpy(sz, "kept");
    EXPECT_EQ(p->get_FpgaVersion(sz), E_FAIL);
    EXPECT_STREQ(sz, "kept");
    p->Close();
}

TEST_F(FamiliesSim, FpgaVersionOnCcdAndCmosBoardsOpensThenAnswersNotImplemented) {
    struct Case {
        Family f;
        uint16_t nPid;
        uint8_t nAddress;
    } kCases[] = {{Family::Ccd04, 0x0B8F, 2}, {Family::Cmos11, 0x0B8C, 3}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(FamilyName(c.f));
        sim::SimCamera& cam = Add(ConfigOf(c.f, c.nPid, c.nAddress));
        BaseImpl* p = Build(c.f, cam.config());
        char sz[16] = "kept";
        EXPECT_EQ(p->get_FpgaVersion(sz), E_NOTIMPL);
        EXPECT_STREQ(sz, "kept");
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);
        p->Close();
        testbed_->Unplug(cam);
    }
}

}  // namespace
}  // namespace orvalix::usb::test
