// The ICX429 and ICX829 families against the simulated camera: open, start, exposure, gain, speed,
// trigger count and stop as request sequences; Ccd14's timing-generator table, its speed and
// sample-width changes; frames read through the real bulk grab and assembled from their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/frame_buffers.h"
#include "core/product_entry.h"
#include "helper/pl_hlper_base.h"
#include "families/ccd_cmos/ccd_tokens.h"
#include "sim/frame_pattern.h"
#include "sim/personality_icx429.h"
#include "support/family_object.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;
using namespace orvalix::test::ccd_tokens;
using Board = sim::Icx429Personality::Board;

struct Row {
    Family f;
    uint16_t nPid;
    Board eBoard;
    uint32_t nRows;
    uint32_t nBayer;
};
constexpr Row kRows[] = {
    {Family::Ccd06, 0x8045, Board::Legacy, 578, 4},  {Family::Ccd07, 0x804D, Board::Trigger, 578, 4},
    {Family::Ccd08, 0x8047, Board::Legacy, 578, 4},  {Family::Ccd09, 0x804C, Board::Trigger, 578, 4},
    {Family::Ccd10, 0x8044, Board::Legacy, 578, 0},  {Family::Ccd11, 0x804B, Board::Trigger, 576, 1},
    {Family::Ccd12, 0x8046, Board::Legacy, 576, 1},  {Family::Ccd13, 0x804A, Board::Trigger, 576, 1},
};
constexpr Row kCcd14 = {Family::Ccd14, 0x805A, Board::Programmable, 576, 1};

// Ends a grab that would otherwise wait for ever; only a broken grab ever meets it.
class HangGuard {
public:
    explicit HangGuard(std::atomic<uint8_t>& run) : run_(run), t_([this] {
        std::unique_lock lock(mtx_);
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return bDone_; })) run_ = 0;
    }) {}
    ~HangGuard() {
        {
            std::lock_guard lock(mtx_);
            bDone_ = true;
        }
        cv_.notify_all();
        t_.join();
    }

private:
    std::atomic<uint8_t>& run_;
    std::mutex mtx_;
    std::condition_variable cv_;
    bool bDone_ = false;
    std::thread t_;
};

class Icx429Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCcd(const Row& row, uint8_t nAddress = 2, sim::Icx429Personality** ppPers = nullptr) {
        sim::CameraConfig c = Config(sim::BoardClass::Ccd, 1, nAddress, row.nPid);
        c.nEndpoint = 2;
        auto p = std::make_unique<sim::Icx429Personality>(row.eBoard, row.nRows, row.nBayer);
        if (ppPers) *ppPers = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(const Row& row, sim::SimCamera& cam) {
        return BuildFamilyObject(row.f, row.nPid, cam, clock_);
    }
    // One frame through the helper's frame read into a frame buffer of the family's size.
    int Read(BaseImpl* p, uint8_t nFormat, std::vector<uint8_t>& block) {
        block.assign(p->pHelper->nFrameBytes, 0);
        OrvalixFrameBuffer fb;
        fb.pBlock = fb.pData = block.data();
        fb.nPixelFormat = nFormat;
        std::atomic<uint8_t> run{1};
        HangGuard guard(run);
        return p->pHelper->ReadFrame(&fb, 748, 576, nullptr, &run);
    }
    // fn(row, camera, object) on every family of the group, Ccd14 last, each open with its log
    // cleared; closed and unplugged after.
    template <class Fn>
    void ForEachOpenBoard(Fn&& fn) {
        uint8_t nAddress = 2;
        std::vector<Row> rows(std::begin(kRows), std::end(kRows));
        rows.push_back(kCcd14);
        for (const Row& row : rows) {
            SCOPED_TRACE(FamilyName(row.f));
            sim::SimCamera& cam = AddCcd(row, nAddress++);
            BaseImpl* p = Build(row, cam);
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(p->pHelper->EnsureOpen());
            cam.ClearLog();
            fn(row, cam, p);
            p->Close();
            testbed_->Unplug(cam);
        }
    }
    LoggingClock clock_;
};

// The image the camera made for some frame number: the read frame must be one of them, whole.
bool IsPatternFrame(const std::vector<uint8_t>& frame, uint32_t nRows, uint32_t nBayer, uint32_t nBits) {
    for (uint32_t n = 0; n < 64; ++n) {
        const std::vector<uint8_t> image = sim::PatternImage(748, nRows, n, nBayer, nBits);
        if (frame.size() >= image.size() && std::equal(image.begin(), image.end(), frame.begin())) return true;
    }
    return false;
}

TEST_F(Icx429Sim, FixedTimingFamiliesOpenStartChangeAndStop) {
    uint8_t nAddress = 2;
    for (const Row& row : kRows) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCcd(row, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        const bool bTrigger = row.eBoard == Board::Trigger;
        EXPECT_EQ(p->pUsbDevice->IsLegacyBoard(), !bTrigger);
        EXPECT_EQ(p->pUsbDevice->GetGrabRetryLimit(), 2u);

        // Open: the device layer's start sequence.
        ASSERT_TRUE(h.EnsureOpen());
        EXPECT_NE(Find(TakeCcd(cam), {"Init(1)", "Init(0)", "Init(1)"}), std::string::npos);

        // Start at speed 1 (the default): readout stopped, the fixed table (register 48 = 0 at
        // speed 1), the field timing, latch, readout running with 2, free running on the trigger
        // boards, 50 ms, capture state.
        ASSERT_EQ(h.nSpeed.load(), 1);
        ASSERT_TRUE(p->OpenSensor(0));
        const Tokens start = TakeCcd(cam);
        ASSERT_FALSE(start.empty());
        EXPECT_EQ(start.front(), A(8, 0));
        const size_t nSpeedRow = Find(start, {C(48, 0)});
        ASSERT_NE(nSpeedRow, std::string::npos);
        const uint32_t nVBlank = row.nRows == 576 ? 26 : 25;
        Tokens tail = {A(0, 314), A(1, 0), A(2, 212), A(3, 960), A(4, nVBlank), A(5, 314), A(6, 212), A(7, 960),
                       A(9, 1),   W(10),   A(9, 0),   A(8, 2)};
        if (bTrigger) tail = tail + Tokens{A(10, 0), W(10), A(10, 0xFFFF)};
        tail = tail + Tokens{W(50), "Init(3)"};
        ASSERT_GT(start.size(), tail.size());
        EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), start.rbegin()))
            << ::testing::PrintToString(start);
        EXPECT_LT(nSpeedRow, start.size() - tail.size());

        // Exposure at speed 1: 100 ms is 2916 lines, a frame of 2917.
        EXPECT_EQ(h.SetExposureTime(100000), S_OK);
        EXPECT_EQ(TakeCcd(cam), ExposureTokens(0x1000, 2917));
        // 5 ms: 145 lines, the shutter sweeps 169.
        EXPECT_EQ(h.SetExposureTime(5000), S_OK);
        EXPECT_EQ(TakeCcd(cam), ExposureTokens(169u << 12, 314));

        // Gain 200 %: front-end code 396.
        EXPECT_TRUE(h.SetGain(200));
        EXPECT_EQ(TakeCcd(cam), (Tokens{C(5, 396)}));

        // Speed 0 while the sensor runs: live on the trigger boards (the exposure follows the new
        // line time: 50 ms at 14 clocks is 729 lines), nothing on the legacy boards.
        h.SetSpeed(0, false);
        if (bTrigger) {
            EXPECT_EQ(h.nSpeed.load(), 0);
            EXPECT_EQ(TakeCcd(cam), ExposureTokens(0x1000, 730));
            h.SetSpeed(0, false);
            EXPECT_TRUE(TakeCcd(cam).empty());
            h.SetSpeed(0, true);
            EXPECT_EQ(TakeCcd(cam), ExposureTokens(0x1000, 730));
        } else {
            EXPECT_EQ(h.nSpeed.load(), 1);
            EXPECT_TRUE(TakeCcd(cam).empty());
        }

        // Frame-trigger count.
        if (bTrigger) {
            EXPECT_EQ(p->pUsbDevice->SetSensorState(3), S_OK);
            EXPECT_EQ(TakeCcd(cam), (Tokens{A(10, 0), W(10), A(10, 3)}));
            cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 3); });
        } else {
            EXPECT_EQ(p->pUsbDevice->SetSensorState(3), E_NOTIMPL);
            EXPECT_TRUE(TakeCcd(cam).empty());
        }

        // Stop: the count to 0 on the trigger boards, CCD register 0 = 3, the device closes.
        p->CloseSensor();
        Tokens stop = bTrigger ? Tokens{A(10, 0), W(10), A(10, 0)} : Tokens{};
        stop = stop + Tokens{C(0, 3), "Init(0)"};
        EXPECT_EQ(TakeCcd(cam), stop);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);

        // A closed legacy board keeps a new level for the next start, which programs it.
        h.SetSpeed(0, false);
        EXPECT_EQ(h.nSpeed.load(), 0);
        EXPECT_TRUE(TakeCcd(cam).empty());
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        EXPECT_NE(Find(TakeCcd(cam), {C(48, 1)}), std::string::npos);
        p->Close();
        testbed_->Unplug(cam);
    }
}

// Resync after a trigger-mode change: on the boards with a trigger the state of the mode, 20 ms,
// Sync, 30 ms (Ccd14's stop writes only the zero); the legacy boards send nothing.
TEST_F(Icx429Sim, ResyncFollowsTheTriggerMode) {
    ForEachOpenBoard([](const Row& row, sim::SimCamera& cam, BaseImpl* p) {
        CEzusb& d = *p->pUsbDevice;
        const Tokens resync = {W(20), "Sync", W(30)};
        d.nTriggerMode = 1;
        d.Resync();
        const Tokens held = row.f == Family::Ccd14 ? Tokens{A(10, 0), W(10)} : Tokens{A(10, 0), W(10), A(10, 0)};
        EXPECT_EQ(TakeCcd(cam), row.eBoard == Board::Legacy ? Tokens{} : held + resync);
        d.nTriggerMode = 0;
        d.Resync();
        const Tokens running = Tokens{A(10, 0), W(10), A(10, 0xFFFF)} + resync;
        EXPECT_EQ(TakeCcd(cam), row.eBoard == Board::Legacy ? Tokens{} : running);
    });
}

// The gain the families send: the front-end code inside 100..500 %, 225 outside it, on every
// board of the group.
TEST_F(Icx429Sim, GainCodesInAndOutOfRange) {
    const struct {
        uint16_t nGain;
        uint32_t nCode;
    } kCases[] = {{100, 224}, {200, 396}, {500, 623}, {0, 225}, {99, 225}, {501, 225}, {65535, 225}};
    ForEachOpenBoard([&kCases](const Row&, sim::SimCamera& cam, BaseImpl* p) {
        for (const auto& c : kCases) {
            EXPECT_TRUE(p->pHelper->SetGain(c.nGain));
            EXPECT_EQ(TakeCcd(cam), (Tokens{C(5, c.nCode)})) << c.nGain;
        }
    });
}

// The level reaches a legacy board that is open without its sensor running (an information
// request opened it), instead of being dropped while the call reports success.
TEST_F(Icx429Sim, LegacyBoardOpenButStoppedKeepsTheLevel) {
    sim::SimCamera& cam = AddCcd(kRows[0]);
    BaseImpl* p = Build(kRows[0], cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    cam.ClearLog();
    ASSERT_EQ(p->put_Speed(0), S_OK);
    unsigned short nSpeed = 9;
    ASSERT_EQ(p->get_Speed(&nSpeed), S_OK);
    EXPECT_EQ(nSpeed, 0);
    EXPECT_TRUE(TakeCcd(cam).empty());
    ASSERT_TRUE(p->OpenSensor(0));
    EXPECT_NE(Find(TakeCcd(cam), {C(48, 1)}), std::string::npos);
    p->Close();
}

TEST_F(Icx429Sim, Ccd14StartsWithItsTimingTable) {
    sim::SimCamera& cam = AddCcd(kCcd14);
    BaseImpl* p = Build(kCcd14, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    EXPECT_FALSE(p->pUsbDevice->IsLegacyBoard());
    EXPECT_EQ(p->pUsbDevice->GetGrabRetryLimit(), 2u);
    ASSERT_TRUE(h.EnsureOpen());
    cam.ClearLog();

    // Speed 3, 8 bits: line 960, blanking 212, timing-generator position 134.
    ASSERT_EQ(h.nSpeed.load(), 3);
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens start = TakeCcd(cam);
    const Tokens head = {A(10, 0), W(10), W(5), A(8, 0), C(0x10, 1), W(48), C(0x90, 5), C(0x91, 5), C(0x400, 0)};
    ASSERT_GT(start.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), start.begin())) << ::testing::PrintToString(start);
    // The table's 400 rows, then the controller.
    const Tokens table(start.begin() + 4, start.begin() + 404);
    EXPECT_EQ(Tokens(table.end() - 5, table.end()), (Tokens{C(0x16, 1), W(30), C(0x15, 1), W(48), C(0x11, 1)}));
    EXPECT_EQ(std::count_if(table.begin(), table.end(), [](const std::string& s) { return s[0] == 'C'; }), 397);
    for (const std::string& s : {C(0x4C8, 0x780003), C(0x4DC, 0x780003), C(0x518, 0x780003), C(0x4CC, 0x780000),
                                 C(0x51C, 0x780000), C(0x4D2, 0x10C02B), C(0x522, 0x10C02B), C(0x533, 0x274000),
                                 C(0x53F, 0x274000), C(0x534, 0x3FFE3C0), C(0x540, 0x3FFE3C0), C(0x22, 0x340D4),
                                 C(0x900, 0x20)})
        EXPECT_NE(Find(table, {s}), std::string::npos) << s;
    // Exposure 50 ms at 28.6364 MHz and 960 clocks: 1491 lines. Gain 100 %: code 224.
    const Tokens rest(start.begin() + 404, start.end());
    const Tokens after = Tokens{A(0, 314), A(1, 0), A(2, 212), A(3, 960), A(4, 26), A(5, 314), A(6, 212), A(7, 960),
                                A(9, 1),   W(10),   A(9, 0),   A(12, 0),  A(8, 2)} +
                         ExposureTokens(0x1000, 1492) +
                         Tokens{C(5, 224), A(10, 0), W(10), A(10, 0xFFFF), W(50), "Init(3)"};
    EXPECT_EQ(rest, after);

    // Speed 0 live: line 1260, blanking 512; 50 ms is 568 lines at 14.3182 MHz. The force flag
    // changes nothing: every call reprograms.
    for (bool bForce : {false, false}) {
        h.SetSpeed(0, bForce);
        const Tokens speed = TakeCcd(cam);
        EXPECT_NE(Find(speed, {C(0x4CC, 1260u << 13)}), std::string::npos);
        EXPECT_NE(Find(speed, {C(0x22, (26u << 13) + 512)}), std::string::npos);
        EXPECT_NE(Find(speed, Tokens{A(0, 314), A(1, 0), A(2, 512), A(3, 1260)}), std::string::npos);
        EXPECT_NE(Find(speed, ExposureTokens(0x1000, 569)), std::string::npos);
        EXPECT_EQ(speed.back(), A(10, 0xFFFF));
    }

    // 12 bits: the 12-bit timing of the level, sample width 1, then sync and 30 ms.
    h.nPixelFormat = PIXFMT_GMCY12;
    h.SetBitDepth(true);
    const Tokens depth = TakeCcd(cam);
    EXPECT_NE(Find(depth, {C(0x4CC, 1960u << 13)}), std::string::npos);
    EXPECT_NE(Find(depth, {C(0x4D2, (1134u << 13) + 43)}), std::string::npos);
    EXPECT_NE(Find(depth, {A(9, 0), A(12, 1), A(8, 2)}), std::string::npos);
    EXPECT_EQ(Tokens(depth.end() - 2, depth.end()), (Tokens{"Sync", W(30)}));

    // Trigger count: a stop writes only the zero.
    EXPECT_EQ(p->pUsbDevice->SetSensorState(0), S_OK);
    EXPECT_EQ(TakeCcd(cam), (Tokens{A(10, 0), W(10)}));
    EXPECT_EQ(p->pUsbDevice->SetSensorState(2), S_OK);
    EXPECT_EQ(TakeCcd(cam), (Tokens{A(10, 0), W(10), A(10, 2)}));

    // Exposure below the floor: 203 us.
    EXPECT_EQ(h.SetExposureTime(5), S_OK);
    EXPECT_EQ(TakeCcd(cam), ExposureTokens(313u << 12, 314));  // 203 x 14.3182 / 1960 = 1 line

    // Stop, then a level while closed: stored, nothing sent; the next start programs it.
    p->CloseSensor();
    EXPECT_EQ(TakeCcd(cam), (Tokens{A(10, 0), W(10), C(0, 3), "Init(0)"}));
    h.SetSpeed(2, false);
    EXPECT_EQ(h.nSpeed.load(), 2);
    EXPECT_TRUE(TakeCcd(cam).empty());
    ASSERT_TRUE(h.EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens restart = TakeCcd(cam);
    EXPECT_NE(Find(restart, {C(0x4CC, 1760u << 13)}), std::string::npos);
    EXPECT_NE(Find(restart, {A(2, 1012), A(3, 1760)}), std::string::npos);
    p->Close();
}

// A timing-table write the board refuses ends the start at once with false: the readout stays
// stopped and no exposure, gain or free run follows, so the stream start answers E_FAIL instead
// of waiting for frames that never come.
TEST_F(Icx429Sim, RefusedTableWriteEndsTheStart) {
    ForEachOpenBoard([](const Row& row, sim::SimCamera& cam, BaseImpl* p) {
        // Every CCD register write is refused: the start ends at the first.
        cam.SetRequestFault(sim::vr::kCcdWriteRegister, {sim::RequestFault::Kind::Stall, 0, 0});
        EXPECT_FALSE(p->OpenSensor(0));
        const Tokens t = TakeCcd(cam);
        const Tokens head = row.f == Family::Ccd14 ? Tokens{A(10, 0), W(10), W(5), A(8, 0)} : Tokens{A(8, 0)};
        ASSERT_EQ(t.size(), head.size() + 1) << ::testing::PrintToString(t);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), t.begin()));
        EXPECT_EQ(t.back().rfind("C(", 0), 0u);
        cam.WithState([](sim::CameraState& s) {
            EXPECT_EQ(s.auxRegs[8], 0);
            EXPECT_NE(s.auxRegs[10], 0xFFFF);
        });
    });
}

TEST_F(Icx429Sim, OpenFailsAndLeavesNothingOpen) {
    for (const Row& row : {kRows[0], kCcd14}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCcd(row, row.f == Family::Ccd06 ? 2 : 3);
        cam.SetNeverReady(true);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->pHelper->EnsureOpen());
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        // A closed device sends nothing and reports the failed exposure write.
        EXPECT_EQ(p->pHelper->SetExposureTime(1000), E_FAIL);
        EXPECT_EQ(p->pUsbDevice->SetSensorState(0), row.f == Family::Ccd06 ? E_NOTIMPL : E_FAIL);
        cam.SetNeverReady(false);
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        p->Close();
        testbed_->Unplug(cam);
    }
}

// Frames through the real bulk grab: the fields sent one after the other come out as the image.
TEST_F(Icx429Sim, FramesAreAssembledFromTheirFields) {
    struct Case {
        Row row;
        uint8_t nFormat;
        uint32_t nBits;
        uint32_t nPackets;
        uint32_t nLast;
    };
    const Case kCases[] = {
        {kRows[0], PIXFMT_RAW8, 8, 5, 49368},   // 578 rows
        {kRows[7], PIXFMT_GMCY8, 8, 5, 47872},  // 576 rows
        {kCcd14, PIXFMT_GMCY8, 8, 5, 47872},
        {kCcd14, PIXFMT_GMCY12, 12, 10, 0},     // nine full pieces and an empty tenth
    };
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << FamilyName(c.row.f) << " " << c.nBits);
        sim::SimCamera& cam = AddCcd(c.row, nAddress++);
        BaseImpl* p = Build(c.row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        h.nPixelFormat = c.nFormat;
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        std::vector<uint8_t> block;
        ASSERT_EQ(Read(p, c.nFormat, block), 1);
        EXPECT_TRUE(IsPatternFrame(block, c.row.nRows, c.row.nBayer, c.nBits));
        const std::vector<sim::PacketRecord> packets = cam.Packets();
        ASSERT_GE(packets.size(), c.nPackets);
        for (uint32_t i = 0; i + 1 < c.nPackets; ++i) EXPECT_EQ(packets[i].nActual, 95744u) << i;
        EXPECT_EQ(packets[c.nPackets - 1].nActual, c.nLast);
        EXPECT_TRUE(packets[c.nPackets - 1].bEndOfFrame);
        p->Close();
        testbed_->Unplug(cam);
    }
}

// Frames of the wrong depth never pass: every attempt is refused at its fifth packet, the grab
// gives up after two restarts, and the next read in step takes a whole frame.
TEST_F(Icx429Sim, FramesOfTheWrongDepthAreRefused) {
    sim::SimCamera& cam = AddCcd(kCcd14);
    BaseImpl* p = Build(kCcd14, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));  // 8 bits
    std::vector<uint8_t> block;
    EXPECT_EQ(Read(p, PIXFMT_GMCY12, block), 0);
    EXPECT_EQ(Read(p, PIXFMT_GMCY8, block), 1);
    EXPECT_TRUE(IsPatternFrame(block, 576, 1, 8));

    // A frame buffer too small for the frame is not read at all.
    OrvalixFrameBuffer fb;
    fb.pBlock = block.data();
    fb.pData = block.data() + block.size() - 10;
    fb.nPixelFormat = PIXFMT_GMCY8;
    std::atomic<uint8_t> run{1};
    const size_t nPackets = cam.Packets().size();
    EXPECT_EQ(p->pHelper->ReadFrame(&fb, 748, 576, nullptr, &run), 0);
    EXPECT_EQ(cam.Packets().size(), nPackets);
    p->Close();
}

}  // namespace
}  // namespace orvalix::usb::test
