// The ICX618 families against the simulated camera: open, start, exposure, gain, speed, bit depth,
// frame release, frame reads and stop as request sequences, written as C(reg=value) for CCD
// registers, A(reg=value) for auxiliary registers, W(ms) for waits and Init(n) for the board's
// state requests (hexadecimal registers and values); a trailing "!" marks a request the camera
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/frame_buffers.h"
#include "core/product_entry.h"
#include "families/ccd_cmos/ccd_cmos_families.h"
#include "families/ccd_cmos/ccd_tokens.h"
#include "helper/pl_hlper_base.h"
#include "sim/personality_icx618.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;
using Board = sim::Icx618Personality::Board;

using orvalix::test::ccd_tokens::A;
using orvalix::test::ccd_tokens::C;

Tokens IcxTokensOf(const std::vector<sim::LogEntry>& log) {
    Tokens t;
    for (const sim::LogEntry& e : log) {
        const bool bRefused = e.nStatus != 0 || e.szNote.rfind("fault", 0) == 0;
        const std::string szFail = bRefused ? "!" : "";
        if (e.eOp == sim::Op::CcdWriteRegister) t.push_back(C(e.nReg, e.nValue) + szFail);
        else if (e.eOp == sim::Op::WriteAuxRegister) t.push_back(A(e.nReg, e.nValue) + szFail);
        else {
            const Tokens one = TokensOf({e});
            t.insert(t.end(), one.begin(), one.end());
        }
    }
    return t;
}

Tokens TakeIcx(sim::SimCamera& cam) {
    Tokens t = IcxTokensOf(cam.Log());
    cam.ClearLog();
    return t;
}

struct Row {
    Family f;
    uint16_t nPid;
    Board eBoard;
    uint32_t nBayer;
};
constexpr Row kRows[] = {
    {Family::Ccd01, 0x8031, Board::Legacy, 4},       {Family::Ccd02, 0x8306, Board::Fixed, 4},
    {Family::Ccd03, 0x8307, Board::FixedTrigger, 4}, {Family::Ccd04, 0x0B8F, Board::Timed, 4},
    {Family::Ccd05, 0x0C10, Board::Timed, 0},
};
constexpr const Row& kCcd01 = kRows[0];
constexpr const Row& kCcd02 = kRows[1];
constexpr const Row& kCcd03 = kRows[2];
constexpr const Row& kCcd04 = kRows[3];

// The fixed start-up table as sent, checked against its stated structure: its length, its head
// and tail, its waits in order, register 48 once with nClock and, on Ccd02 and Ccd03, the row that
// tells them apart; the other rows' values are not given.
void ExpectFixedTable(const Tokens& t, Family f, uint32_t nClock) {
    const bool b01 = f == Family::Ccd01;
    ASSERT_EQ(t.size(), b01 ? 169u : 368u);
    const Tokens head = b01 ? Tokens{C(0x7F, 0), C(0x10, 1), C(0x15, 0), C(0, 4), C(0x16, 1), W(1)}
                            : Tokens{C(0x10, 1), W(48), C(0x90, 5), C(0x91, 5)};
    const Tokens tail = b01 ? Tokens{} : Tokens{C(0x15, 1), W(48), C(0x11, 1)};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), t.begin()));
    EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), t.rbegin()));
    Tokens waits;
    for (const std::string& s : t)
        if (s[0] == 'W') waits.push_back(s);
    EXPECT_EQ(waits, b01 ? (Tokens{W(1), W(1), W(48)}) : (Tokens{W(48), W(30), W(48)}));
    EXPECT_EQ(std::count(t.begin(), t.end(), C(0x30, nClock)), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), C(0x30, 1 - nClock)), 0);
    EXPECT_EQ(std::count(t.begin(), t.end(), C(0x37, f == Family::Ccd02 ? 0x2A : 0x20)), b01 ? 0 : 1);
}

// The board timing of Ccd04 and Ccd05 after the table: frame, blanking, line, latch.
Tokens BoardTiming(uint32_t hb, uint32_t ll) {
    return {A(0, 505), A(1, 0), A(2, hb), A(3, ll), A(4, 25), A(5, 505), A(6, hb), A(7, ll),
            A(9, 1),   W(10),   A(9, 0)};
}

Tokens Release(uint32_t n) { return {A(0xA, 0), W(10), A(0xA, n)}; }

// Whether want appears in t in order (not necessarily adjacent).
bool InOrder(const Tokens& t, const Tokens& want) {
    size_t i = 0;
    for (const std::string& s : t)
        if (i < want.size() && s == want[i]) ++i;
    return i == want.size();
}

class Icx618Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddIcx(const Row& row, uint8_t nAddress = 2, sim::Icx618Personality** ppPers = nullptr) {
        sim::CameraConfig c = Config(sim::BoardClass::Ccd, 1, nAddress, row.nPid);
        c.nEndpoint = 2;
        c.wReadyWord = 0;
        auto p = std::make_unique<sim::Icx618Personality>(row.eBoard, row.nBayer);
        if (ppPers) *ppPers = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(const Row& row, sim::SimCamera& cam) {
        return BuildFamilyObject(row.f, row.nPid, cam, clock_);
    }
    // One frame through the family's read; the bytes the camera sent for it.
    static int Grab(PLHlperBase& h, std::vector<uint8_t>& buffer, uint8_t nFormat) {
        buffer.assign(h.nFrameBytes, 0);
        OrvalixFrameBuffer fb;
        fb.pBlock = buffer.data();
        fb.pData = buffer.data();
        fb.nPixelFormat = nFormat;
        const std::atomic<uint8_t> run{1};
        return h.ReadFrame(&fb, 640, 480, nullptr, &run);
    }
    static uint64_t LastFrameBytes(sim::SimCamera& cam, uint32_t* pRequest = nullptr) {
        uint64_t n = 0;
        for (const sim::PacketRecord& r : cam.Packets()) {
            if (r.nIndex == 0) n = 0;
            n += r.nActual;
            if (pRequest) *pRequest = std::max(*pRequest, r.nRequested);
        }
        return n;
    }
    LoggingClock clock_;
};

TEST_F(Icx618Sim, EveryFamilyOpensStartsProgramsAndStops) {
    uint8_t nAddress = 2;
    for (const Row& row : kRows) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::Icx618Personality* pPers = nullptr;
        sim::SimCamera& cam = AddIcx(row, nAddress++, &pPers);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        const bool bLegacy = row.f == Family::Ccd01;
        const bool bTimed = row.eBoard == Board::Timed;
        const bool bRelease = row.f != Family::Ccd01 && row.f != Family::Ccd02;
        EXPECT_EQ(p->pUsbDevice->IsLegacyBoard(), bLegacy);

        // Open: the board's state sequence 1, 0, 1 (Ccd01 sends it itself after a plain open).
        ASSERT_TRUE(h.EnsureOpen());
        Tokens open = TakeIcx(cam);
        open.erase(std::remove_if(open.begin(), open.end(), [](const std::string& s) { return s[0] != 'I'; }),
                   open.end());
        EXPECT_EQ(open, (Tokens{"Init(1)", "Init(0)", "Init(1)"}));
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);

        // Start at the construction speed (1 on Ccd01 to Ccd03: full pixel rate; 3 on Ccd04, Ccd05).
        ASSERT_TRUE(p->OpenSensor(0));
        const std::vector<sim::LogEntry> startLog = cam.Log();
        const Tokens start = TakeIcx(cam);
        Tokens want;
        if (!bTimed) {
            if (!bLegacy) want.push_back(A(8, 0));
            const size_t nTableAt = want.size(), nTableRows = bLegacy ? 169 : 368;
            ASSERT_GT(start.size(), nTableAt + nTableRows);
            ExpectFixedTable(Tokens(start.begin() + static_cast<std::ptrdiff_t>(nTableAt),
                                    start.begin() + static_cast<std::ptrdiff_t>(nTableAt + nTableRows)),
                             row.f, 0);
            want.insert(want.end(), start.begin() + static_cast<std::ptrdiff_t>(nTableAt),
                        start.begin() + static_cast<std::ptrdiff_t>(nTableAt + nTableRows));
            if (!bLegacy) {
                want = want + BoardTiming(205, 845);
                want.push_back(A(8, 1));
            }
            if (bRelease) want = want + Release(0xFFFF);
            want = want + Tokens{W(50), "Init(3)"};
            EXPECT_EQ(start, want);
        } else {
            ASSERT_GT(start.size(), 368u + 20u);
            const Tokens head = Release(0) + Tokens{W(5), A(8, 0), C(0x10, 1), W(48), C(0x90, 5), C(0x91, 5)};
            EXPECT_TRUE(std::equal(head.begin(), head.end(), start.begin()));
            // The pattern block in register order, then the rows named by the board, then the pulses.
            for (uint32_t i = 0; i < 0x138; ++i)
                ASSERT_EQ(start[head.size() + i].rfind("C(" + Hex(0x400 + i) + "=", 0), 0u) << i;
            const size_t nTableEnd = head.size() - 4 + 368;
            EXPECT_TRUE(InOrder(Tokens(start.begin() + static_cast<std::ptrdiff_t>(head.size()) + 0x138,
                                       start.begin() + static_cast<std::ptrdiff_t>(nTableEnd)),
                                {C(0x880, 0), C(0x40, 0x1FFEFFF), C(0x45, 0x1FFEFFF), C(0x50, 0xFF), C(0x60, 0x60A),
                                 C(0x61, 0xCF), C(0x64, 0x64000), C(0x66, 1), C(0x67, 0xD6059), C(0x68, 0x3FFFFFF),
                                 C(0, 0xF004), C(1, 8), C(5, 0xF), C(0x22, (25u << 13) + 205), C(0x31, 0x12000),
                                 C(0x33, 0x12000), C(0x34, 0x11000), C(0x35, 3), C(0x36, 0x700077), C(0x37, 0x20),
                                 C(0x38, 0x41E), C(0xEA, 0x60), C(0x16, 1), W(30), C(0x15, 1), W(48), C(0x11, 1)}));
            // Board timing, 8-bit samples, readout on; exposure 12 ms at line 845 (406 lines, p =
            // 799), gain 100 % (code 224), free running; then the capture state.
            const Tokens tail = BoardTiming(205, 845) +
                                Tokens{A(0xC, 0), A(8, 1), C(0x64, 99u << 12), C(0x68, 799u * 8193 - 18), A(0, 505),
                                       A(1, 0), A(9, 1), W(10), A(9, 0), C(5, 224)} +
                                Release(0xFFFF) + Tokens{W(50), "Init(3)"};
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), start.begin() + static_cast<std::ptrdiff_t>(nTableEnd)));
            EXPECT_EQ(start.size(), nTableEnd + tail.size());
            // The line-timing rows as the board holds them.
            cam.WithState([](sim::CameraState& s) {
                for (uint16_t r : {0x4C8, 0x4DC, 0x4F0, 0x504, 0x518}) EXPECT_EQ(s.ccdRegs[r], (845u << 13) + 3);
                for (uint16_t r : {0x4CC, 0x4E0, 0x4F4, 0x508, 0x51C}) EXPECT_EQ(s.ccdRegs[r], 845u << 13);
                for (uint16_t r : {0x4D2, 0x4E6, 0x4FA, 0x50E, 0x522}) EXPECT_EQ(s.ccdRegs[r], (116u << 13) + 44);
                EXPECT_EQ(s.ccdRegs[0x533], (505u << 13) + 0xFFF);
                EXPECT_EQ(s.ccdRegs[0x534], 845u + 0x3FFE000);
            });
        }
        cam.WithState([&](sim::CameraState& s) {
            EXPECT_TRUE(pPers->Running(s));
            EXPECT_EQ(s.nFrameOutput, 0xFFFF);
        });

        // Ccd01 sends its CCD registers in the setup fields, the others in the 5-byte payload.
        for (const sim::LogEntry& e : startLog) {
            if (e.eOp == sim::Op::CcdWriteRegister) {
                ASSERT_EQ(e.setup.wLength, bLegacy ? 0 : 5);
            }
        }

        // A whole frame in the family's pieces.
        std::vector<uint8_t> buffer;
        ASSERT_EQ(Grab(h, buffer, PIXFMT_RAW8), 1);
        uint32_t nRequest = 0;
        EXPECT_EQ(LastFrameBytes(cam, &nRequest), 307200u);
        EXPECT_EQ(nRequest, bLegacy ? 20480u : 40960u);
        cam.ClearLog();

        // Exposure: Ccd01 at full rate, 13,619 us is one line short of a frame; Ccd02, Ccd03 at
        // full rate, 126 us sweep 501 lines; Ccd04, Ccd05 at speed 3, 10 us gives p = 821.
        if (bLegacy) {
            EXPECT_EQ(h.SetExposureTime(13619), S_OK);
            EXPECT_EQ(TakeIcx(cam), (Tokens{C(0x62, 0), C(0x63, 0)}));
        } else if (!bTimed) {
            EXPECT_EQ(h.SetExposureTime(126), S_OK);
            EXPECT_EQ(TakeIcx(cam), (Tokens{C(0x64, 501u << 12), A(0, 505), A(1, 0), A(9, 1), W(10), A(9, 0)}));
            // 30 ms at full rate: 1016 lines stretch the frame to 1017.
            EXPECT_EQ(h.SetExposureTime(30000), S_OK);
            EXPECT_EQ(TakeIcx(cam), (Tokens{C(0x64, 0x1000), A(0, 1017), A(1, 0), A(9, 1), W(10), A(9, 0)}));
        } else {
            EXPECT_EQ(h.SetExposureTime(10), S_OK);
            EXPECT_EQ(TakeIcx(cam), (Tokens{C(0x64, 505u << 12), C(0x68, 821u * 8193 - 18), A(0, 505), A(1, 0),
                                            A(9, 1), W(10), A(9, 0)}));
            // 240 s: 8,133,414 lines, the frame length's high half in auxiliary 1.
            EXPECT_EQ(h.SetExposureTime(240000000), S_OK);
            EXPECT_EQ(TakeIcx(cam), (Tokens{C(0x64, 0x1000), C(0x68, 195u * 8193 - 18), A(0, 8133415 & 0xFFFF),
                                            A(1, 8133415 >> 16), A(9, 1), W(10), A(9, 0)}));
        }

        // Gain 200 %: Ccd01's own code in register 1, the others' front-end code in register 5.
        EXPECT_TRUE(h.SetGain(200));
        EXPECT_EQ(TakeIcx(cam), (Tokens{bLegacy ? C(1, 471) : C(5, 396)}));
        EXPECT_TRUE(h.SetGain(50));
        EXPECT_EQ(TakeIcx(cam), (Tokens{bLegacy ? C(1, 300) : C(5, 225)}));

        // Stop: frames held (where the board counts them), sensor off, device closed.
        p->CloseSensor();
        Tokens stop = bRelease ? Release(0) : Tokens{};
        stop = stop + Tokens{C(0, 3), "Init(0)"};
        EXPECT_EQ(TakeIcx(cam), stop);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        cam.WithState([&](sim::CameraState& s) { EXPECT_FALSE(pPers->Running(s)); });
        p->Close();
        testbed_->Unplug(cam);
    }
}

// The legacy board takes a speed only while its sensor is not running; the start table carries it.
TEST_F(Icx618Sim, Ccd01SpeedWaitsForTheStartTable) {
    sim::SimCamera& cam = AddIcx(kCcd01);
    BaseImpl* p = Build(kCcd01, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    h.SetSpeed(0, false);  // closed
    EXPECT_EQ(h.nSpeed.load(), 0);
    ASSERT_TRUE(h.EnsureOpen());
    cam.ClearLog();
    h.SetSpeed(1, false);  // open, not started
    EXPECT_EQ(h.nSpeed.load(), 1);
    h.SetSpeed(0, false);
    EXPECT_EQ(h.nSpeed.load(), 0);
    EXPECT_TRUE(TakeIcx(cam).empty());

    ASSERT_TRUE(p->OpenSensor(0));
    EXPECT_TRUE(InOrder(TakeIcx(cam), {C(0x30, 1), W(50), "Init(3)"}));  // half rate
    // 13,000 us at half rate: 186,136 clocks, the shutter at line 262.
    EXPECT_EQ(h.SetExposureTime(13000), S_OK);
    EXPECT_EQ(TakeIcx(cam), (Tokens{C(0x62, 0), C(0x63, 0x106000)}));

    // Running: nothing changes, nothing is sent.
    h.SetSpeed(1, true);
    EXPECT_EQ(h.nSpeed.load(), 0);
    EXPECT_TRUE(TakeIcx(cam).empty());

    // After the stop the level is taken and the next start sends it.
    p->CloseSensor();
    h.SetSpeed(1, false);
    EXPECT_EQ(h.nSpeed.load(), 1);
    ASSERT_TRUE(h.EnsureOpen());
    cam.ClearLog();
    ASSERT_TRUE(p->OpenSensor(0));
    EXPECT_TRUE(InOrder(TakeIcx(cam), {C(0x30, 0), W(50), "Init(3)"}));
    p->Close();
}

// On the fixed-timing boards a speed change reprograms the exposure with the level's line time.
TEST_F(Icx618Sim, Ccd02SpeedReprogramsTheExposure) {
    sim::SimCamera& cam = AddIcx(kCcd02);
    BaseImpl* p = Build(kCcd02, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    cam.ClearLog();
    // 12 ms (the default) at half rate: 203 lines.
    h.SetSpeed(0, false);
    EXPECT_EQ(TakeIcx(cam), (Tokens{C(0x64, 302u << 12), A(0, 505), A(1, 0), A(9, 1), W(10), A(9, 0)}));
    h.SetSpeed(0, false);
    EXPECT_TRUE(TakeIcx(cam).empty());
    h.SetSpeed(0, true);
    EXPECT_EQ(TakeIcx(cam).size(), 6u);
    h.SetSpeed(1, false);
    EXPECT_EQ(TakeIcx(cam).front(), C(0x64, 99u << 12));  // 406 lines at full rate
    // No frame count on this board.
    EXPECT_EQ(p->pUsbDevice->SetSensorState(5), E_NOTIMPL);
    EXPECT_TRUE(TakeIcx(cam).empty());
    p->Close();
}

TEST_F(Icx618Sim, Ccd04SpeedWhileClosedIsTakenAtTheNextStart) {
    sim::SimCamera& cam = AddIcx(kCcd04);
    BaseImpl* p = Build(kCcd04, cam);
    ASSERT_NE(p, nullptr);
    auto* pCcd = dynamic_cast<ImplCcd04*>(p);
    ASSERT_NE(pCcd, nullptr);
    PLHlperBase& h = *p->pHelper;
    h.SetSpeed(0, false);
    EXPECT_EQ(h.nSpeed.load(), 0);
    EXPECT_TRUE(VendorEntries(cam.Log()).empty());
    EXPECT_EQ(pCcd->nLineLength, 845);  // computed at the start, not before

    ASSERT_TRUE(h.EnsureOpen());
    cam.ClearLog();
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens t = TakeIcx(cam);
    EXPECT_NE(Find(t, {C(0x4C8, (1145u << 13) + 3)}), std::string::npos);
    EXPECT_NE(Find(t, BoardTiming(505, 1145)), std::string::npos);
    EXPECT_EQ(pCcd->nLineLength, 1145);
    EXPECT_EQ(pCcd->nHBlank, 505);
    EXPECT_EQ(pCcd->nTgHPos, 416);

    // Live: level 1 rewrites the table; a level above 3 rewrites it with the timing of the level
    // before.
    h.SetSpeed(1, false);
    EXPECT_NE(Find(TakeIcx(cam), BoardTiming(405, 1045)), std::string::npos);
    h.SetSpeed(7, false);
    EXPECT_EQ(h.nSpeed.load(), 7);
    EXPECT_NE(Find(TakeIcx(cam), BoardTiming(405, 1045)), std::string::npos);
    p->Close();
}

// Speed 2 switched to 12 bits: the 12-bit line timing in the table and on the board, 12-bit
// samples, and the frame read expects two bytes a sample.
TEST_F(Icx618Sim, Ccd04TwelveBitsAtSpeedTwo) {
    sim::Icx618Personality* pPers = nullptr;
    sim::SimCamera& cam = AddIcx(kCcd04, 2, &pPers);
    BaseImpl* p = Build(kCcd04, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    h.SetSpeed(2, false);
    ASSERT_TRUE(h.EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    cam.ClearLog();

    h.nPixelFormat = PIXFMT_RAW12;
    h.SetBitDepth(true);
    Tokens t = TakeIcx(cam);
    EXPECT_NE(Find(t, {C(0x4C8, (1545u << 13) + 3)}), std::string::npos);
    EXPECT_NE(Find(t, {C(0x4CC, 1545u << 13)}), std::string::npos);
    EXPECT_NE(Find(t, {C(0x4D2, (816u << 13) + 44)}), std::string::npos);
    EXPECT_NE(Find(t, {C(0x22, (25u << 13) + 905)}), std::string::npos);
    EXPECT_NE(Find(t, BoardTiming(905, 1545) + Tokens{A(0xC, 1), A(8, 1)}), std::string::npos);
    // 12 ms at line 1545: 222 lines.
    EXPECT_NE(Find(t, {C(0x64, 283u << 12)}), std::string::npos);
    const Tokens end = Release(0xFFFF) + Tokens{"Sync", W(30)};
    EXPECT_TRUE(std::equal(end.rbegin(), end.rend(), t.rbegin()));
    cam.WithState([&](sim::CameraState& s) { EXPECT_EQ(pPers->SampleBits(s), 12u); });

    std::vector<uint8_t> buffer;
    ASSERT_EQ(Grab(h, buffer, PIXFMT_RAW12), 1);
    EXPECT_EQ(LastFrameBytes(cam), 614400u);

    h.nPixelFormat = PIXFMT_RAW8;
    h.SetBitDepth(false);
    t = TakeIcx(cam);
    EXPECT_NE(Find(t, BoardTiming(305, 945) + Tokens{A(0xC, 0), A(8, 1)}), std::string::npos);
    ASSERT_EQ(Grab(h, buffer, PIXFMT_RAW8), 1);
    EXPECT_EQ(LastFrameBytes(cam), 307200u);
    p->Close();
}

// A table write the board refuses ends the start at once with false: the readout stays stopped
// and no exposure, gain or free run follows, so the stream start answers E_FAIL instead of
// waiting for frames that never come.
TEST_F(Icx618Sim, RefusedTableWriteEndsTheStart) {
    uint8_t nAddress = 2;
    for (const Row& row : kRows) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddIcx(row, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        cam.ClearLog();
        cam.SetRequestFault(sim::vr::kCcdWriteRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 1});
        EXPECT_FALSE(p->OpenSensor(0));
        const Tokens t = TakeIcx(cam);
        Tokens want;
        if (row.eBoard == Board::Timed) want = Release(0) + Tokens{W(5)};
        if (row.eBoard != Board::Legacy) want.push_back(A(8, 0));
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(Tokens(t.begin(), t.end() - 1), want);
        EXPECT_EQ(t.back().back(), '!') << t.back();
        cam.WithState([](sim::CameraState& s) {
            EXPECT_EQ(s.auxRegs[8], 0);
            EXPECT_NE(s.auxRegs[0xA], 0xFFFF);
        });
        p->Close();
        testbed_->Unplug(cam);
    }
}

// The boards with a trigger: a start in trigger mode leaves frames held; SetSensorState releases
// a count; Resync follows the mode; a refused write is reported.
TEST_F(Icx618Sim, TriggerBoardsReleaseFramesByCount) {
    uint8_t nAddress = 2;
    for (const Row& row : {kCcd03, kCcd04, kRows[4]}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddIcx(row, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        CEzusb& d = *p->pUsbDevice;
        ASSERT_TRUE(h.EnsureOpen());
        d.nTriggerMode = 1;
        ASSERT_TRUE(p->OpenSensor(0));
        const Tokens start = TakeIcx(cam);
        EXPECT_EQ(std::count(start.begin(), start.end(), A(0xA, 0xFFFF)), 0);
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });

        EXPECT_EQ(d.SetSensorState(2), S_OK);
        EXPECT_EQ(TakeIcx(cam), Release(2));
        std::vector<uint8_t> buffer;
        ASSERT_EQ(Grab(h, buffer, PIXFMT_RAW8), 1);
        ASSERT_EQ(Grab(h, buffer, PIXFMT_RAW8), 1);
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
        cam.ClearLog();

        // Resync: the state of the mode, 20 ms, Sync, 30 ms.
        d.Resync();  // still in trigger mode: held
        EXPECT_EQ(TakeIcx(cam), Release(0) + Tokens({W(20), "Sync", W(30)}));
        d.nTriggerMode = 0;
        d.Resync();
        EXPECT_EQ(TakeIcx(cam), Release(0xFFFF) + Tokens({W(20), "Sync", W(30)}));

        cam.SetRequestFault(sim::vr::kWriteAuxRegister, sim::RequestFault{sim::RequestFault::Kind::ReplyByte, 7, 1});
        EXPECT_EQ(d.SetSensorState(1), E_FAIL);
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 1); });
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Icx618Sim, OpenFailuresLeaveTheDeviceClosedAndTheNextAttemptOpens) {
    uint8_t nAddress = 2;
    for (const Row& row : {kCcd01, kCcd04}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddIcx(row, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        cam.SetNeverReady(true);
        EXPECT_FALSE(p->pHelper->EnsureOpen());
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        cam.SetNeverReady(false);
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        p->CloseSensor();
        EXPECT_FALSE(p->pUsbDevice->HasHandle());

        // Ccd01 sends the state sequence itself: a refused state request fails the open too.
        if (row.f == Family::Ccd01) {
            cam.SetRequestFault(sim::vr::kSystemInit, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 1});
            EXPECT_FALSE(p->pHelper->EnsureOpen());
            EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
            EXPECT_FALSE(p->pUsbDevice->HasHandle());
            EXPECT_TRUE(p->pHelper->EnsureOpen());
        }
        p->Close();
        testbed_->Unplug(cam);
    }
}

// A frame that would not fit behind the frame's read position is not grabbed; nothing is read
// without a frame or a device.
TEST_F(Icx618Sim, FrameReadChecksTheBuffer) {
    sim::SimCamera& cam = AddIcx(kCcd04);
    BaseImpl* p = Build(kCcd04, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    const std::atomic<uint8_t> run{1};
    EXPECT_EQ(h.ReadFrame(nullptr, 640, 480, nullptr, &run), 0);
    std::vector<uint8_t> buffer(h.nFrameBytes);
    OrvalixFrameBuffer fb;
    fb.pBlock = buffer.data();
    fb.pData = buffer.data();
    fb.nPixelFormat = PIXFMT_RAW8;
    EXPECT_EQ(h.ReadFrame(&fb, 640, 480, nullptr, &run), 0);  // not open
    ASSERT_TRUE(h.EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    // 616,704 bytes hold a 12-bit frame from the start, not from 2,305 bytes in.
    fb.nPixelFormat = PIXFMT_RAW12;
    fb.pData = buffer.data() + (h.nFrameBytes - 614400 + 1);
    EXPECT_EQ(h.ReadFrame(&fb, 640, 480, nullptr, &run), 0);
    fb.pData = buffer.data();
    fb.pBlock = buffer.data() + 1;
    EXPECT_EQ(h.ReadFrame(&fb, 640, 480, nullptr, &run), 0);
    EXPECT_TRUE(cam.Packets().empty());
    p->Close();
}

}  // namespace
}  // namespace orvalix::usb::test
