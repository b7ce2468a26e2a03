// Family objects against the simulated camera: building and closing sends nothing, and the FPGA
// version is read from the bridge register once the device is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "catalogue/product_lines.h"
#include "core/base_impl.h"
#include "core/open_camera.h"
#include "core/product_entry.h"
#include "families/framework/board_open.h"
#include "helper/pl_hlper_base.h"
#include "sim/sim_types.h"
#include "families/framework/test_family.h"
#include "support/request_tokens.h"
#include "usb/log_capture.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

// A test plugs in a simulated camera set up by ConfigOf, makes the camera object from its id,
// either through OpenById or straight from the family's factory in Build, runs calls on it, and
// compares the results with the request log the simulated camera kept. Close ends the object, so
// later checks read the simulated camera and not the pointer. Loops give their cameras rising
// addresses and unplug the camera at the end of the pass.
class FamiliesSim : public UsbSimTest {
protected:
    // Sony families leave at the first test, so the comparison has two groups left to separate. It
    // relies on enumerator order: a Cmos family must not be numbered below Cmos01, nor a Ccd
    // family at or above it.
    static sim::BoardClass BoardOf(Family f) {
        if (IsSonyBoard(f)) return sim::BoardClass::Sony;
        return f >= Family::Cmos01 ? sim::BoardClass::Cmos : sim::BoardClass::Ccd;
    }
    // Each camera at an address of its own: an unplugged one keeps its address.
    static sim::CameraConfig ConfigOf(Family f, uint16_t nPid, uint8_t nAddress = 2) {
        sim::CameraConfig c = Config(BoardOf(f), 1, nAddress, nPid);
        c.nEndpoint = IsSonyBoard(f) ? 1 : 2;
        // Taken from the family's own poll record, so the simulated board and the code that polls
        // it work from the same id.
        c.wReadyWord = families::BoardPollOf(f).nBoardId;
        return c;
    }
    // Goes straight to the family's factory, so f and the product id in c must belong together,
    // and the id needs a row in the product table because the model pointer is read from it. The
    // caller ends the object with Close.
    static BaseImpl* Build(Family f, const sim::CameraConfig& c) {
        const ProductEntry* pRow = FindProduct(c.nProductId);
        EXPECT_NE(pRow, nullptr);
        return FamilyFactory(f)(IdOf(c).c_str(), nullptr, 1, pRow->pModelV2);
    }
};

TEST_F(FamiliesSim, BuildingAndClosingEveryRowSendsNothing) {
    const auto table = ProductTable();
    for (size_t i = 0; i < table.size(); ++i) {
        // One index serves both tables, so kModelRows and ProductTable must list the products in
        // the same order.
        const Family f = kModelRows[i].eFamily;
        SCOPED_TRACE(kModelRows[i].pszName);
        sim::SimCamera& cam = Add(ConfigOf(f, table[i].nPid, static_cast<uint8_t>(2 + i)));
        BaseImpl* p = OpenById(IdOf(cam.config()).c_str());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pModelInfoV2, table[i].pModelV2);
        p->Close();
        // Read after Close, so a request sent while building or while closing would show here.
        EXPECT_TRUE(VendorEntries(cam.Log()).empty());
        testbed_->Unplug(cam);
    }
}

// A family that programs stand-in values says so in the log once per camera object, however
// often its stream starts; the others say nothing.
TEST_F(FamiliesSim, StandInValuesAreLoggedOncePerOpen) {
    const auto table = ProductTable();
    const Family kFamilies[] = {Family::Ccd04, Family::Ccd10, Family::Cmos01, Family::Sony08, Family::Cmos11,
                                Family::Sony22};
    uint8_t nAddress = 2;
    for (const Family f : kFamilies) {
        SCOPED_TRACE(FamilyName(f));
        size_t i = 0;
        while (i < table.size() && kModelRows[i].eFamily != f) ++i;
        ASSERT_LT(i, table.size());
        sim::SimCamera& cam = Add(ConfigOf(f, table[i].nPid, nAddress++));
        // Set before the object is built, so that a note written at any stage of its life is
        // counted.
        LogCapture::Get().Mark();
        BaseImpl* p = OpenById(IdOf(cam.config()).c_str());
        ASSERT_NE(p, nullptr);
        // Lives until the end of the pass, beyond Close, so the device's clock pointer stays valid
        // as long as the object exists.
        orvalix::test::tokens::LoggingClock clock;  // the start-up waits pass at once
        p->pUsbDevice->SetClock(&clock);
        // A note tied to the stream start would appear twice and make the count 2. The results of
        // the calls are ignored, since the count must hold whether or not the sensor starts.
        for (int n = 0; n < 2; ++n) {
            p->pHelper->EnsureOpen();
            p->OpenSensor(0);
            p->CloseSensor();
        }
        p->Close();
        std::istringstream log(LogCapture::Get().SinceMark());
        size_t nNotes = 0;
        // A line adds 1 when it holds both the phrase and the family name directly followed by a
        // colon, so a longer name that begins the same way does not match.
        for (std::string szLine; std::getline(log, szLine);)
            nNotes += szLine.find(std::string(FamilyName(f)) + ": ") != std::string::npos &&
                      szLine.find("stand-in values") != std::string::npos;
        EXPECT_EQ(nNotes, StandInValuesOf(f) != nullptr ? 1u : 0u);
        testbed_->Unplug(cam);
    }
}

TEST_F(FamiliesSim, FpgaVersionFromTheBridgeRegister) {
    sim::SimCamera& cam = Add(ConfigOf(Family::Sony12, 0x0D84));
    // The high byte is the major number and the low byte the minor, both printed in decimal:
    // 0x0312 splits into 3 and 0x12 = 18.
    cam.WithState([](sim::CameraState& s) { s.boardRegs[0xFEFF] = 0x0312; });
    BaseImpl* p = Build(Family::Sony12, cam.config());
    char sz[16];
    // With no zero byte in the buffer beforehand, the text compares equal below only if the call
    // writes its own terminator.
    std::memset(sz, 'x', sizeof sz);
    ASSERT_EQ(p->get_FpgaVersion(sz), S_OK);
    EXPECT_STREQ(sz, "3.18");
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);

    // The device is already open, so the stall hits the version read and not the open. The call
    // must then leave the caller's text alone.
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
        // The test does not open the device itself, so 1 here shows that the call opened it before
        // refusing.
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);
        p->Close();
        testbed_->Unplug(cam);
    }
}


// The open forms: the CCD board that sends its own start states, the board-id poll with and
// without the information byte, and the Sony board that opens without a poll. The families that
// read the information byte now open in their own way, so that form is given to one directly.
TEST_F(FamiliesSim, EachFamilyOpensInItsForm) {
    static constexpr families::OpenForm kPollAndInfo{true, false, {0x230A, 0, 30, 2000, true}};
    struct Case {
        Family f;
        uint16_t nPid;
        std::vector<uint32_t> states;  // the system-init states sent
        bool bPoll, bInfoByte;
        const families::OpenForm* pForm = nullptr;  // else the family's own EnsureOpen
    } kCases[] = {
        {Family::Ccd01, 0x8031, {1, 0, 1}, false, false},
        {Family::Sony04, 0x4000, {1, 0, 1}, false, false},
        {Family::Sony05, 0x0B4D, {1, 0, 1}, true, true, &kPollAndInfo},
        {Family::Sony12, 0x0D84, {1, 0, 1}, true, false},
        {Family::Cmos11, 0x0B8C, {}, false, false},
    };
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(FamilyName(c.f));
        sim::SimCamera& cam = Add(ConfigOf(c.f, c.nPid, nAddress++));
        // Set on the camera in all cases, but expected back in nRevision just where the open form
        // reads the information byte.
        cam.WithState([](sim::CameraState& s) { s.config.nInfoByte = 57; });
        BaseImpl* p = Build(c.f, cam.config());
        ASSERT_TRUE(c.pForm ? families::EnsureOpenWithForm(*p->pUsbDevice, *p->pHelper, *c.pForm)
                            : p->pHelper->EnsureOpen());
        std::vector<uint32_t> states;
        // bPolledBeforeInfo starts true so that a case without an information read passes; a read
        // replaces it with whether a poll had been seen by then.
        bool bPoll = false, bInfo = false, bPolledBeforeInfo = true;
        for (const sim::LogEntry& e : VendorEntries(cam.Log())) {
            if (e.eOp == sim::Op::SystemInit) states.push_back(e.nValue);
            // A read of ISP register 0xFFFF is what counts as the board-id poll.
            if (e.eOp == sim::Op::ReadIspRegister && e.nReg == 0xFFFF) bPoll = true;
            if (e.eOp == sim::Op::ReadInfoByte) {
                bInfo = true;
                bPolledBeforeInfo = bPoll;
            }
        }
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(bPoll, c.bPoll);
        EXPECT_EQ(bInfo, c.bInfoByte);
        EXPECT_TRUE(bPolledBeforeInfo);
        if (c.bInfoByte) {
            EXPECT_EQ(p->pUsbDevice->nRevision.load(), 57);
        }
        p->Close();
        testbed_->Unplug(cam);
    }
}

// The device requests of one hook call on an opened family object.
class FamilyHooksSim : public FamiliesSim {
protected:
    // Opens the device and clears the log before calling fn, so the requests of the open are left
    // out. Each call plugs in its own camera, hence the fresh address from the caller.
    template <class Fn>
    std::vector<sim::LogEntry> Requests(Family f, uint16_t nPid, uint8_t nAddress, Fn&& fn) {
        sim::SimCamera& cam = Add(ConfigOf(f, nPid, nAddress));
        BaseImpl* p = Build(f, cam.config());
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        cam.ClearLog();
        fn(*p->pHelper);
        // Kept before Close, so that requests sent while closing cannot mix with those of the
        // hook.
        auto log = VendorEntries(cam.Log());
        p->Close();
        testbed_->Unplug(cam);
        return log;
    }
};

TEST_F(FamilyHooksSim, SwitchedFanWritesOnOrOff) {
    struct Case {
        uint16_t nLevel;
        // The level is reduced to on or off: 2 and 1 both write 1, and 0 writes 0.
        uint32_t nWritten;
    } kCases[] = {{2, 1}, {1, 1}, {0, 0}};
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        const auto log = Requests(Family::Sony06, 0x0B8D, nAddress++, [&](PLHlperBase& h) {
            EXPECT_EQ(h.SetFanSpeed(c.nLevel), S_OK);
        });
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].eOp, sim::Op::WriteRegister);
        EXPECT_EQ(log[0].nReg, 0x0C00u);
        EXPECT_EQ(log[0].nValue, c.nWritten);
    }
    // A family without the switch answers without a request.
    const auto log = Requests(Family::Sony22, 0x0C7A, nAddress, [](PLHlperBase& h) {
        EXPECT_EQ(h.SetFanSpeed(1), E_NOTIMPL);
    });
    EXPECT_TRUE(log.empty());
}

TEST_F(FamilyHooksSim, CcdGainGoesToFrontEndRegister) {
    struct Case {
        Family f;
        uint16_t nPid, nGain;
        // The code falls as the gain rises: 200 gives 396 and 501 gives 225. Both families must
        // produce the same code for 501.
        uint32_t nCode;
    } kCases[] = {{Family::Ccd04, 0x0B8F, 200, 396}, {Family::Ccd04, 0x0B8F, 501, 225}, {Family::Ccd10, 0x8044, 501, 225}};
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nGain);
        const auto log = Requests(c.f, c.nPid, nAddress++, [&](PLHlperBase& h) { EXPECT_TRUE(h.SetGain(c.nGain)); });
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].eOp, sim::Op::CcdWriteRegister);
        EXPECT_EQ(log[0].nReg, 5u);
        EXPECT_EQ(log[0].nValue, c.nCode);
    }
}

TEST_F(FamilyHooksSim, LookupTableSizeFollowsTheFamily) {
    struct Case {
        Family f;
        uint16_t nPid;
        size_t nEntries;
    } kCases[] = {{Family::Cmos08, 0xB310, 256}, {Family::Sony06, 0x0B8D, 4096}, {Family::Sony12, 0x0D84, 16384}};
    // IspSetLut gets a bare pointer without a length, so the table must be as long as the largest
    // case, 16384 entries.
    std::vector<uint16_t> table(16384, 0x0123);
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(FamilyName(c.f));
        const auto log = Requests(c.f, c.nPid, nAddress++, [&](PLHlperBase& h) { h.IspSetLut(table.data()); });
        // The sizes of all table writes are added up, so the test fixes the amount sent and not
        // how many requests carry it.
        size_t nBytes = 0;
        for (const sim::LogEntry& e : log)
            if (e.eOp == sim::Op::WriteTable) nBytes += e.data.size();
        // Whole 1024-entry blocks; a shorter table fills one block.
        EXPECT_EQ(nBytes, std::max<size_t>(c.nEntries, 1024) * 2);
    }
}

TEST_F(FamilyHooksSim, BitDepthChangeRestartsTheSensor) {
    sim::SimCamera& cam = Add(ConfigOf(Family::Sony22, 0x0C7A));
    const ProductEntry* pRow = FindProduct(0x0C7A);
    // Built as the test type and not through Build, because the check below reads its nInitSensor
    // counter.
    auto* p = new orvalix::test::ImplSony22(FamilyArgs{IdOf(cam.config()).c_str(), nullptr, 1, pRow->pModelV2});
    ASSERT_TRUE(p->EnsureOpen());
    cam.ClearLog();
    static_cast<PLHlperBase*>(p)->SetBitDepth(true);
    EXPECT_EQ(p->nInitSensor, 1);
    const auto log = VendorEntries(cam.Log());
    // The order is part of the check: state 0 stops the system, the sync follows, and state 3
    // comes last. A fourth request would fail the test.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].eOp, sim::Op::SystemInit);
    EXPECT_EQ(log[0].nValue, 0u);
    EXPECT_EQ(log[1].eOp, sim::Op::Sync);
    EXPECT_EQ(log[2].eOp, sim::Op::SystemInit);
    EXPECT_EQ(log[2].nValue, 3u);
    p->Handle()->Close();
}

}  // namespace
}  // namespace orvalix::usb::test
