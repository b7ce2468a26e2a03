// The IMX178 families against the simulated camera: open, start, speed, exposure, gain, region and
// stop as request sequences, written as S(reg=value) for sensor registers, B(reg=value) for board
// registers and W(ms) for waits (hexadecimal registers and values).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/frame_buffers.h"
#include "core/base_impl.h"
#include "core/product_entry.h"
#include "helper/pl_hlper_base.h"
#include "sim/personality_imx178.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;

struct Row {
    Family f;
    uint16_t nPid;
    sim::Imx178Personality::Gen eGen;
};
constexpr Row kRows[] = {
    {Family::Sony04, 0x4000, sim::Imx178Personality::Gen::A}, {Family::Sony10, 0x0C11, sim::Imx178Personality::Gen::B},
    {Family::Sony11, 0x100B, sim::Imx178Personality::Gen::B}, {Family::Sony22, 0x0C7A, sim::Imx178Personality::Gen::C},
    {Family::Sony23, 0x0D80, sim::Imx178Personality::Gen::C}, {Family::Sony24, 0x0C7C, sim::Imx178Personality::Gen::C},
    {Family::Sony25, 0x0D82, sim::Imx178Personality::Gen::C},
};

// Table A, row by row, written out independently of the library's copy.
Tokens TableA() {
    const uint32_t a[][2] = {{0x3011, 0}, {0x301B, 0}, {0x3037, 8}, {0x3038, 0}, {0x3039, 0}, {0x30AD, 0x49},
                             {0x30AF, 0x54}, {0x30B0, 0x33}, {0x30B3, 0x0A}, {0x30C4, 0x30}, {0x3103, 3},
                             {0x3104, 8}, {0x3107, 0x10}, {0x310F, 1}, {0x32E5, 6}, {0x32E6, 0}, {0x32E7, 0x1F}};
    Tokens t;
    for (auto& p : a) t.push_back(S(p[0], p[1]));
    for (uint32_t r = 0x32E8; r <= 0x32EC; ++r) t.push_back(S(r, 0));
    t.push_back(S(0x32EE, 0));
    t.push_back(S(0x32F2, 2));
    for (uint32_t r = 0x32F4; r <= 0x32F8; ++r) t.push_back(S(r, 0));
    const uint32_t b[][2] = {{0x32FC, 2},    {0x3310, 0x11}, {0x3338, 0x81}, {0x333D, 0}, {0x3362, 0},
                             {0x336B, 2},    {0x336E, 0x11}, {0x33B4, 0xFE}, {0x33B5, 6}, {0x33B9, 0}};
    for (auto& p : b) t.push_back(S(p[0], p[1]));
    return t;
}

// Table B, its 47 writes as given, written out independently of the library's copy.
Tokens TableB() {
    const uint32_t a[][2] = {
        {0x310C, 0x01}, {0x33BE, 0x21}, {0x33BF, 0x21}, {0x33C0, 0x2C}, {0x33C1, 0x2C}, {0x33C2, 0x21},
        {0x33C3, 0x2C}, {0x33C4, 0x20}, {0x33C5, 0x00}, {0x311C, 0x1E}, {0x311D, 0x15}, {0x311E, 0x72},
        {0x311F, 0x00}, {0x3120, 0x5C}, {0x3121, 0x00}, {0x3122, 0x72}, {0x3123, 0x00}, {0x3124, 0xC7},
        {0x3125, 0x01}, {0x312D, 0x00}, {0x312E, 0x01}, {0x312F, 0x15}, {0x3131, 0x10}, {0x3132, 0x00},
        {0x3133, 0x72}, {0x3134, 0x00}, {0x3137, 0x38}, {0x3138, 0x00}, {0x3139, 0x00}, {0x313A, 0x00},
        {0x313D, 0x00}, {0x3140, 0x00}, {0x3220, 0x89}, {0x3221, 0x00}, {0x3222, 0x54}, {0x3223, 0x00},
        {0x3226, 0x8D}, {0x3227, 0x00}, {0x32A9, 0x14}, {0x32AA, 0x00}, {0x32B3, 0x0A}, {0x32B4, 0x00},
        {0x33D6, 0x10}, {0x33D7, 0x0F}, {0x33D8, 0x0E}, {0x33D9, 0x0C}, {0x33DA, 0x06}};
    static_assert(std::size(a) == 47);
    Tokens t;
    for (auto& p : a) t.push_back(S(p[0], p[1]));
    t.push_back(W(5));
    return t;
}

class Imx178Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddImx(const Row& row, sim::Imx178Personality** ppPersonality = nullptr, uint8_t nAddress = 2) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, nAddress, row.nPid);
        c.wReadyWord = 0x230B;
        c.nSpeed = 5000;
        auto p = std::make_unique<sim::Imx178Personality>(row.eGen, 1);
        if (ppPersonality) *ppPersonality = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(const Row& row, sim::SimCamera& cam) {
        return BuildFamilyObject(row.f, row.nPid, cam, clock_);
    }
    // A camera of the row at nAddress, built in the sample format nFormat and opened, its log
    // cleared; null when it does not open.
    BaseImpl* Opened(const Row& row, sim::SimCamera*& pCam, uint8_t nAddress, uint8_t nFormat = PIXFMT_RAW8) {
        pCam = &AddImx(row, nullptr, nAddress);
        BaseImpl* p = Build(row, *pCam);
        if (!p) return nullptr;
        p->pHelper->nPixelFormat = nFormat;
        if (!p->pHelper->EnsureOpen()) return nullptr;
        pCam->ClearLog();
        return p;
    }
    LoggingClock clock_;
};

TEST_F(Imx178Sim, EveryFamilyOpensStartsChangesAndStops) {
    uint8_t nAddress = 2;
    for (const Row& row : kRows) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddImx(row, nullptr, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        const bool bA = row.eGen == sim::Imx178Personality::Gen::A;
        const bool bB = row.eGen == sim::Imx178Personality::Gen::B;

        // Open: generation B reads the info byte, then the ready word without a wait first; C waits
        // 100 ms before its first read; A has no identification.
        ASSERT_TRUE(h.EnsureOpen());
        const Tokens open = Take(cam);
        const Tokens ready = bB ? Tokens{"Info", "B?(FFFF)"} : Tokens{W(100), "B?(FFFF)"};
        if (!bA) {
            EXPECT_NE(Find(open, ready), std::string::npos);
        }
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);

        // Start at index 0, 8-bit.
        ASSERT_TRUE(p->OpenSensor(0));
        const Tokens start = Take(cam);
        Tokens head;
        if (bA) head = {"ResetHW", W(30), "S?(3037)", S(0x3009, 1), W(20)};
        else if (bB) head = {W(30), S(0x3009, 1), W(100)};
        else head = {"ResetHW", W(100), S(0x3009, 1), W(100)};
        const Tokens a = TableA();
        head.insert(head.end(), a.begin(), a.end());
        head.push_back(W(5));
        ASSERT_GE(start.size(), head.size() + 47);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), start.begin()));
        const Tokens b = TableB();
        EXPECT_TRUE(std::equal(b.begin(), b.end(), start.begin() + static_cast<std::ptrdiff_t>(head.size())));
        if (bA) {
            EXPECT_NE(Find(start, {S(0x3007, 1), B(0x2000, 0), W(10), S(0x302C, 0x61), S(0x302D, 8), S(0x302E, 0),
                                   B(0x0200, 0), S(0x3004, 1), S(0x300D, 2)}),
                      std::string::npos);
            const Tokens tail = {S(0x305E, 0x0A), S(0x3000, 6), W(3), S(0x3000, 0), W(25), S(0x3008, 0)};
            EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), start.rbegin()));
        } else {
            // Full window 3040 x 2048: generation C starts at column 10 and reads 32 extra columns.
            const Tokens window = bB ? Tokens{S(0x31A5, 1), S(0x31A4, 1), S(0x319C, 0), S(0x319D, 0), S(0x31A0, 0),
                                              S(0x31A1, 0), S(0x319E, 0xF0), S(0x319F, 0x0B), S(0x31A2, 0x10),
                                              S(0x31A3, 8), B(0xA200, 304), B(0xA400, 2048), B(0xA600, 1),
                                              B(0xA800, 22)}
                                     : Tokens{S(0x31A5, 1), S(0x31A4, 1), S(0x319C, 0x0A), S(0x319D, 0), S(0x31A0, 0),
                                              S(0x31A1, 0), S(0x319E, 0), S(0x319F, 0x0C), S(0x31A2, 0x10),
                                              S(0x31A3, 8), B(0xA200, 304), B(0xA400, 2048), B(0xA600, 2),
                                              B(0xA800, 21)};
            const size_t nWin = Find(start, window);
            ASSERT_NE(nWin, std::string::npos);
            // Speed 2, USB 3, index 0, 8-bit: 392 (B) or 214 (C).
            EXPECT_EQ(start[nWin + window.size()], B(0x8000, bB ? 392 : 214));
            EXPECT_NE(Find(start, {B(0x0200, 0), S(0x300D, 0), S(0x3059, 0)}), std::string::npos);
            const Tokens tail = bB ? Tokens{W(200), B(0x0A00, 0), B(0x0A00, 0), B(0x0A00, 0), B(0x0A00, 0xFFFF),
                                            B(0x0C00, h.nFanSpeed.load() != 0 ? 1 : 0)}
                                   : Tokens{S(0x3007, 0), S(0x3000, 0), W(25), B(0x0A00, 0), B(0x0A00, 0xFFFF)};
            EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), start.rbegin()))
                << ::testing::PrintToString(Tokens(start.end() - 12, start.end()));
        }

        // Speed 1: the line length of the level, then the exposure again.
        h.SetSpeed(1, false);
        const Tokens speed = Take(cam);
        ASSERT_FALSE(speed.empty());
        if (bA) {
            EXPECT_EQ((Tokens{speed.begin(), speed.begin() + 4}),
                      (Tokens{S(0x3007, 1), S(0x302F, 2520 & 0xFF), S(0x3030, 2520 >> 8), S(0x3007, 0)}));
        } else {
            EXPECT_EQ(speed[0], B(0x8000, bB ? 588 : 370));
        }
        h.SetSpeed(1, false);
        EXPECT_TRUE(Take(cam).empty());

        // Exposure 10 ms at that line length.
        h.SetExposureTime(10000);
        const Tokens expo = Take(cam);
        if (bA) {
            // 312000 ticks / (2520 x 8 / 14) = 216 lines; V = 2145 (0x861), s = 1929 (0x789).
            EXPECT_EQ(expo, (Tokens{S(0x3007, 1), S(0x302C, 0x61), S(0x302D, 8), S(0x302E, 0), S(0x3034, 0x89),
                                    S(0x3035, 7), S(0x3036, 0), S(0x3007, 0)}));
        } else if (bB) {
            // 10000 x 31.6 x 0.985 x 1.4 / 588 = 741 lines; V = 2148 (0x864), s = 1407 (0x57F).
            EXPECT_EQ(expo, (Tokens{S(0x3007, 1), S(0x3034, 0x7F), S(0x3035, 5), S(0x3036, 0), S(0x3007, 0),
                                    B(0x4000, 0), B(0x5000, 0x864)}));
        } else {
            // (270000 + 185) / 370 = 730 lines; s = 2148 - 730 = 1418 (0x58A).
            EXPECT_EQ(expo, (Tokens{S(0x3007, 1), S(0x3034, 0x8A), S(0x3035, 5), S(0x3036, 0), S(0x3007, 0),
                                    B(0x4000, 0), B(0x5000, 0x864)}));
        }

        // Gain 2000 %: code 260.
        EXPECT_TRUE(h.SetGain(2000));
        EXPECT_EQ(Take(cam), (Tokens{S(0x3007, 1), S(0x301F, 4), S(0x3020, 1), S(0x3007, 0)}));

        // Region {1, 1, 5, 5}: generation B widens to 360 x 320, C to 400 x 320, at the origin.
        if (!bA) {
            const RECT rc = p->pUsbDevice->NormalizeRoi(RECT{1, 1, 5, 5});
            EXPECT_EQ(rc.right, bB ? 360 : 400);
            EXPECT_EQ(rc.bottom, 320);
            p->pUsbDevice->ApplyRoi(rc);
            const Tokens roi = Take(cam);
            const Tokens win = {B(0xA200, bB ? 36u : 40u), B(0xA400, 320)};
            EXPECT_NE(Find(roi, win), std::string::npos);
            EXPECT_NE(Find(roi, {S(0x319E, bB ? 0x78u : 0xB0u), S(0x319F, 1)}), std::string::npos);
            // The window's line length follows (USB 3: the table value), then the exposure.
            EXPECT_NE(Find(roi, {B(0x8000, bB ? 588 : 370), S(0x3007, 1)}), std::string::npos);
        }

        // Stop.
        p->CloseSensor();
        const Tokens stop = Take(cam);
        Tokens expStop;
        if (bA) {
            expStop = {S(0x3009, 1), W(20)};
            expStop.insert(expStop.end(), a.begin(), a.end());
            expStop.push_back(W(5));
        } else if (bB) {
            expStop = {B(0x0A00, 0), B(0x0A00, 0), B(0x0C00, 0), S(0x3009, 1), W(100)};
        } else {
            expStop = {B(0x0A00, 0), B(0x0A00, 0), S(0x3009, 1), W(100)};
        }
        expStop.push_back("Init(0)");  // the device's close
        EXPECT_EQ(stop, expStop);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx178Sim, BoardNeverReadyClosesAndFailsAtTheTimeLimit) {
    for (const Row& row : {kRows[1], kRows[3]}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::Imx178Personality* pPers = nullptr;
        sim::SimCamera& cam = AddImx(row, &pPers, row.f == Family::Sony10 ? 2 : 3);
        pPers->SetNotReadyReads(UINT32_MAX);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        const uint32_t t0 = clock_.nNow;
        EXPECT_FALSE(p->pHelper->EnsureOpen());
        const uint32_t nSpent = clock_.nNow - t0;
        // B: 30 ms steps after each read, failing at the first check past 2000 ms; C: 100 ms before
        // each read, failing at 2001 ms or more.
        if (row.f == Family::Sony10) {
            EXPECT_GT(nSpent, 2000u);
            EXPECT_LE(nSpent, 2100u);
        } else {
            EXPECT_GE(nSpent, 2001u);
            EXPECT_LE(nSpent, 2200u);
        }
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        // The next attempt opens afresh once the board answers.
        pPers->SetNotReadyReads(0);
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx178Sim, BoardReadyAfterSomeReads) {
    sim::Imx178Personality* pPers = nullptr;
    sim::SimCamera& cam = AddImx(kRows[1], &pPers);
    pPers->SetNotReadyReads(4);  // two reads of two requests each
    BaseImpl* p = Build(kRows[1], cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    const Tokens t = Take(cam);
    EXPECT_NE(Find(t, {"Info", "B?(FFFF)", W(30), "B?(FFFF)", W(30), "B?(FFFF)"}), std::string::npos);
    p->Close();
}

TEST_F(Imx178Sim, Sony04StartFailsWhenTheSensorNeverLeavesReset) {
    sim::SimCamera& cam = AddImx(kRows[0]);
    BaseImpl* p = Build(kRows[0], cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    cam.SetRequestFault(sim::vr::kResetHw, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 0});
    cam.WithState([](sim::CameraState& s) { s.sensorRegs[0x3037] = 8; });
    const uint32_t t0 = clock_.nNow;
    EXPECT_FALSE(p->OpenSensor(0));
    EXPECT_GT(clock_.nNow - t0, 2030u);
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    p->Close();
}

TEST_F(Imx178Sim, Sony04StillSwitchUsesSpeedZeroAndRestoresTheSpeed) {
    sim::SimCamera& cam = AddImx(kRows[0]);
    BaseImpl* p = Build(kRows[0], cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    cam.ClearLog();
    EXPECT_TRUE(p->SwitchResolution(0, true));
    EXPECT_TRUE(Take(cam).empty());
    EXPECT_TRUE(p->SwitchResolution(1, true));
    Tokens t = Take(cam);
    // Speed 0 at index 1 over USB 3: 1680 (0x690).
    EXPECT_NE(Find(t, {S(0x3007, 1), S(0x302F, 0x90), S(0x3030, 6), S(0x3007, 0), W(5)}), std::string::npos);
    EXPECT_NE(Find(t, {S(0x3007, 1), B(0x2000, 1), W(10), S(0x302C, 0xD8), S(0x302D, 9)}), std::string::npos);
    EXPECT_TRUE(p->SwitchResolution(0, false));
    t = Take(cam);
    // Back at index 0 with the stored speed 2, 8-bit: 1680 again, through the speed path.
    EXPECT_NE(Find(t, {S(0x3007, 1), S(0x302F, 0x90), S(0x3030, 6), S(0x3007, 0)}), std::string::npos);
    EXPECT_EQ(p->pHelper->nSpeed.load(), 2);
    p->Close();
}

TEST_F(Imx178Sim, TriggerModeStartLeavesTheBoardStopped) {
    for (const Row& row : {kRows[1], kRows[3]}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddImx(row, nullptr, row.f == Family::Sony10 ? 2 : 3);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        p->pUsbDevice->nTriggerMode = 1;
        ASSERT_TRUE(p->OpenSensor(1));
        const Tokens t = Take(cam);
        // Index 1, 8-bit: board depth 3.
        EXPECT_NE(Find(t, {B(0x0200, 3), S(0x300E, 0x23)}), std::string::npos);
        if (row.f == Family::Sony10) {
            EXPECT_NE(Find(t, {B(0x0A00, 0), B(0x0A00, 0xFFFF), W(200), B(0x0A00, 0), B(0x0A00, 0),
                               B(0x0C00, p->pHelper->nFanSpeed.load() != 0 ? 1 : 0)}),
                      std::string::npos);
        } else {
            EXPECT_EQ(std::count(t.begin(), t.end(), B(0x0A00, 0xFFFF)), 0);
        }
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
        p->Close();
        testbed_->Unplug(cam);
    }
}

// Generation B with the info byte set: frames carry a 4-byte header repeated as trailer; a
// 3040 x 2048 8-bit frame is read as 6,225,928 bytes and delivered from 4 bytes in. A trailer
// that differs rejects the frame.
TEST_F(Imx178Sim, HeaderAndTrailerFraming) {
    sim::Imx178Personality* pPers = nullptr;
    sim::SimCamera& cam = AddImx(kRows[1], &pPers);
    cam.WithState([](sim::CameraState& s) { s.config.nInfoByte = 1; });
    BaseImpl* p = Build(kRows[1], cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    std::vector<uint8_t> buffer(h.nFrameBytes);
    OrvalixFrameBuffer fb;
    fb.pBlock = buffer.data();
    fb.pData = buffer.data();
    fb.nPixelFormat = h.nPixelFormat.load();
    const std::atomic<uint8_t> run{1};
    ASSERT_EQ(h.ReadFrame(&fb, 3040, 2048, nullptr, &run), 1);
    EXPECT_EQ(fb.pData, buffer.data() + 4);
    const std::vector<sim::PacketRecord> packets = cam.Packets();
    uint64_t nBytes = 0;
    for (const sim::PacketRecord& r : packets) nBytes += r.nActual;
    EXPECT_EQ(nBytes, 6225928u);

    pPers->SetTrailerMismatch(true);
    fb.pData = buffer.data();
    EXPECT_EQ(h.ReadFrame(&fb, 3040, 2048, nullptr, &run), 0);
    pPers->SetTrailerMismatch(false);
    fb.pData = buffer.data();
    EXPECT_EQ(h.ReadFrame(&fb, 3040, 2048, nullptr, &run), 1);
    p->Close();
}

// Over USB 2 at index 0, 8-bit, the generation B line length follows the window width:
// speed 2 gives trunc(3040 x 1.4) = 4256; at high depth, index 1 writes board depth 1.
TEST_F(Imx178Sim, UsbTwoLineLengthAndHighDepthStart) {
    sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, 0x0C12);
    c.wReadyWord = 0x230B;
    c.nSpeed = 480;
    sim::SimCamera& cam = testbed_->AddCamera(c, std::make_unique<sim::Imx178Personality>(kRows[1].eGen, 4));
    clock_.pCam = &cam;
    BaseImpl* p = Build(Row{Family::Sony10, 0x0C12, kRows[1].eGen}, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    Tokens t = Take(cam);
    EXPECT_NE(Find(t, {B(0xA800, 22), B(0x8000, 4256)}), std::string::npos);
    p->CloseSensor();
    p->pHelper->nPixelFormat = 1;  // a two-byte raw format
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(1));
    t = Take(cam);
    EXPECT_NE(Find(t, {B(0x0200, 1), S(0x300E, 0x23)}), std::string::npos);
    // USB 2, index 1, high depth, speed 2: 1600.
    EXPECT_NE(Find(t, {B(0xA800, 16), B(0x8000, 1600)}), std::string::npos);
    p->Close();
}

// A start-up program whose first sensor write times out ends there: no further request is sent
// (each would wait out its own time-out) and the start fails at once with E_FAIL. A device gone
// while idle fails the same way without a wait. The next start, with the fault gone, streams.
TEST_F(Imx178Sim, StartEndsAtTheFirstRequestThatTimesOut) {
    const Row& row = kRows[3];  // Sony22
    sim::SimCamera& cam = AddImx(row);
    BaseImpl* p = Build(row, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    cam.SetRequestFault(sim::vr::kWriteSensorRegister, {sim::RequestFault::Kind::Withhold, 0, 0});
    cam.ClearLog();
    EXPECT_EQ(p->Start(nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr, 0), E_FAIL);
    const std::vector<sim::LogEntry> log = cam.Log();
    const auto itWithheld =
        std::find_if(log.begin(), log.end(), [](const sim::LogEntry& e) { return e.bWithheld; });
    ASSERT_NE(itWithheld, log.end());
    EXPECT_EQ(itWithheld->eOp, sim::Op::WriteSensorRegister);
    // After the withheld write only the failed start's stop follows (its sensor standby and the
    // close), not the rest of the program's 130 sensor writes.
    EXPECT_LE(std::count_if(itWithheld + 1, log.end(),
                            [](const sim::LogEntry& e) { return e.eOp == sim::Op::WriteSensorRegister; }),
              1);

    cam.ClearRequestFaults();
    EXPECT_EQ(p->Start(nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(p->Stop(), S_OK);

    ASSERT_TRUE(p->pHelper->EnsureOpen());
    testbed_->Unplug(cam);
    EXPECT_FALSE(p->OpenSensor(0));
    p->Close();
}

// The black level of generations B and C under the hold: the level scaled by resolution and depth
// (index 0: 8-bit x 4; other indexes: 8-bit x 16, high depth / 4), bits 0-7 to 0x3015, bits 8-11
// to 0x3016.
TEST_F(Imx178Sim, BlackLevelByResolutionAndDepth) {
    const struct {
        uint32_t nIndex;
        bool bHigh;
        uint16_t nLevel;
        uint32_t nWritten;
    } kCases[] = {{0, false, 31, 124}, {0, true, 0xABC, 0xABC}, {0, true, 0x1FFF, 0x1FFF},
                  {1, false, 31, 496}, {1, true, 1000, 250}};
    uint8_t nAddress = 2;
    for (const Row& row : {kRows[1], kRows[3]}) {  // Sony10 (B), Sony22 (C)
        for (const auto& c : kCases) {
            SCOPED_TRACE(::testing::Message() << FamilyName(row.f) << " index " << c.nIndex << " high " << c.bHigh
                                              << " level " << c.nLevel);
            sim::SimCamera& cam = AddImx(row, nullptr, nAddress++);
            BaseImpl* p = Build(row, cam);
            ASSERT_NE(p, nullptr);
            p->pHelper->nPixelFormat = c.bHigh ? PIXFMT_RAW12 : PIXFMT_RAW8;
            ASSERT_TRUE(p->pHelper->EnsureOpen());
            ASSERT_TRUE(p->OpenSensor(c.nIndex));
            cam.ClearLog();
            EXPECT_EQ(p->pHelper->SetBlackLevel(c.nLevel), S_OK);
            EXPECT_EQ(Take(cam), (Tokens{S(0x3007, 1), S(0x3015, c.nWritten & 0xFF), S(0x3016, (c.nWritten >> 8) & 0xF),
                                         S(0x3007, 0)}));
            p->Close();
            testbed_->Unplug(cam);
        }
    }
}

// The stream state through board register 0x0A00 (0, then the state), and Resync after a mode
// change: the state of the mode, 20 ms, Sync, 30 ms, on generations B and C.
TEST_F(Imx178Sim, SensorStateAndResync) {
    uint8_t nAddress = 2;
    for (const Row& row : {kRows[1], kRows[3]}) {  // Sony10 (B), Sony22 (C)
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddImx(row, nullptr, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        CEzusb& d = *p->pUsbDevice;
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        cam.ClearLog();
        EXPECT_EQ(d.SetSensorState(3), S_OK);
        EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 3)}));
        d.nTriggerMode = 1;
        d.Resync();
        EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0), W(20), "Sync", W(30)}));
        d.nTriggerMode = 0;
        d.Resync();
        EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0xFFFF), W(20), "Sync", W(30)}));
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx178Sim, TemperatureOnSony23Only) {
    sim::SimCamera& cam = AddImx(kRows[4]);
    cam.WithState([](sim::CameraState& s) { s.config.fTemperature = 26.875f; });
    BaseImpl* p = Build(kRows[4], cam);
    ASSERT_NE(p, nullptr);
    int16_t n = 0;
    EXPECT_EQ(p->pUsbDevice->GetTemperature(&n), E_UNEXPECTED);  // not connected
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_EQ(p->pUsbDevice->GetTemperature(&n), S_OK);
    EXPECT_EQ(n, 268);
    p->Close();
    testbed_->Unplug(cam);

    sim::SimCamera& cam22 = AddImx(kRows[3], nullptr, 3);
    BaseImpl* p22 = Build(kRows[3], cam22);
    ASSERT_NE(p22, nullptr);
    ASSERT_TRUE(p22->pHelper->EnsureOpen());
    EXPECT_EQ(p22->pUsbDevice->GetTemperature(&n), E_NOTIMPL);
    p22->Close();
}

// ---- start programs, windows, bit depth and fan, against the sequences as given --------------------

using Gen = sim::Imx178Personality::Gen;

// A sensor window value: low byte to the lower address, high byte to the next.
Tokens Pair(uint32_t nReg, uint32_t v) { return {S(nReg, v & 0xFF), S(nReg + 1, v >> 8)}; }

// The window of generations B and C: mode 0 programs the sensor and the board's output window,
// mode 1 only the board's, at offsets that differ between the generations.
Tokens Window(Gen g, int nMode, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    const bool bC = g == Gen::C;
    if (nMode == 0) {
        return Tokens{S(0x31A5, 1), S(0x31A4, 1)} + Pair(0x319C, bC ? x + 10 : x) + Pair(0x31A0, y) +
               Pair(0x319E, bC ? w + 32 : w + 16) + Pair(0x31A2, h + 16) +
               Tokens{B(0xA200, w / 10), B(0xA400, h), B(0xA600, bC ? 2 : 1), B(0xA800, bC ? 21 : 22)};
    }
    return {B(0xA200, w / 10), B(0xA400, h), B(0xA600, x / 10 + (bC ? 2 : 1)), B(0xA800, y + (bC ? 15 : 16))};
}

// Generations B and C, after table B: the common mode writes, those of the resolution index (board
// depth, readout mode) and the window of the index; the speed follows.
TEST_F(Imx178Sim, StartModeWritesByIndexAndDepth) {
    uint8_t nAddress = 2;
    for (const Row& row : {kRows[1], kRows[3]}) {  // Sony10 (B), Sony22 (C)
        for (const uint32_t nIndex : {0u, 1u}) {
            for (const bool bHigh : {false, true}) {
                SCOPED_TRACE(::testing::Message() << FamilyName(row.f) << " index " << nIndex << " high " << bHigh);
                sim::SimCamera* pCam = nullptr;
                BaseImpl* p = Opened(row, pCam, nAddress++, bHigh ? PIXFMT_RAW12 : PIXFMT_RAW8);
                ASSERT_NE(p, nullptr);
                sim::SimCamera& cam = *pCam;
                ASSERT_TRUE(p->OpenSensor(nIndex));
                const Tokens t = Take(cam);
                Tokens want = {S(0x3007, 1), S(0x3004, 0), S(0x3059, 2), S(0x3066, 6),
                               S(0x301B, 0x1E), S(0x3015, 0), S(0x3016, 0), S(0x3018, 0)};
                if (nIndex == 0) {
                    want = want + Tokens{B(0x0200, bHigh ? 1 : 0), S(0x300D, bHigh ? 2 : 0), S(0x3059, bHigh ? 2 : 0),
                                         S(0x300E, 0), S(0x300F, 0), S(0x3010, 0), S(0x3101, 0x30)} +
                           Window(row.eGen, 0, 3040, 2048, 0, 0);
                } else {
                    want = want + Tokens{B(0x0200, bHigh ? 1 : 3), S(0x300E, 0x23), S(0x300F, 0), S(0x3010, 1),
                                         S(0x300D, 5), S(0x3059, 2), S(0x3101, 0x30)} +
                           Window(row.eGen, 1, 1520, 1024, 0, 0);
                }
                const size_t nB = Find(t, TableB());
                ASSERT_NE(nB, std::string::npos);
                const size_t nFrom = nB + TableB().size();
                ASSERT_GT(t.size(), nFrom + want.size());
                EXPECT_EQ(Tokens(t.begin() + nFrom, t.begin() + nFrom + want.size()), want);
                EXPECT_EQ(t[nFrom + want.size()].rfind("B(8000=", 0), 0u) << t[nFrom + want.size()];
                p->Close();
                testbed_->Unplug(cam);
            }
        }
    }
}

// A region reaches the window in the mode of the resolution index: at index 1 only the board's
// output window, whose column and row offsets are 1 and 16 on generation B, 2 and 15 on C; an
// all-zero region is the full size of the index. The speed follows at once.
TEST_F(Imx178Sim, RegionWindowByIndex) {
    const struct {
        uint32_t nIndex;
        RECT rc;
        uint32_t w, h, x, y;
    } kCases[] = {
        {0, {100, 50, 460, 370}, 360, 320, 100, 50},
        {0, {0, 0, 0, 0}, 3040, 2048, 0, 0},
        {1, {120, 40, 1120, 840}, 1000, 800, 120, 40},
        {1, {0, 0, 0, 0}, 1520, 1024, 0, 0},
    };
    uint8_t nAddress = 2;
    for (const Row& row : {kRows[1], kRows[3]}) {  // Sony10 (B), Sony22 (C)
        for (const auto& c : kCases) {
            SCOPED_TRACE(::testing::Message() << FamilyName(row.f) << " index " << c.nIndex << " {" << c.rc.left
                                              << ", " << c.rc.top << ", " << c.rc.right << ", " << c.rc.bottom << "}");
            sim::SimCamera* pCam = nullptr;
            BaseImpl* p = Opened(row, pCam, nAddress++);
            ASSERT_NE(p, nullptr);
            sim::SimCamera& cam = *pCam;
            ASSERT_TRUE(p->OpenSensor(c.nIndex));
            cam.ClearLog();
            p->pUsbDevice->ApplyRoi(c.rc);
            const Tokens t = Take(cam);
            const Tokens want = Window(row.eGen, static_cast<int>(c.nIndex), c.w, c.h, c.x, c.y);
            ASSERT_GT(t.size(), want.size());
            EXPECT_EQ(Tokens(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
            EXPECT_EQ(t[want.size()].rfind("B(8000=", 0), 0u) << t[want.size()];
            p->Close();
            testbed_->Unplug(cam);
        }
    }
}

// Sony04's mode block, at start after table B and around a resolution switch: binning mode, board
// depth, then the readout mode, whose values differ at index 1.
TEST_F(Imx178Sim, Sony04ModeBlockByIndex) {
    auto block = [](uint32_t i, bool bHigh) {
        const bool b1 = i != 0;
        return Tokens{B(0x2000, i), W(10), S(0x302C, b1 ? 0xD8 : 0x61), S(0x302D, b1 ? 9 : 8), S(0x302E, 0),
                      B(0x0200, bHigh ? 1 : 0), S(0x3004, 1), S(0x300D, b1 ? 5 : 2), S(0x3059, 0x12),
                      S(0x300E, b1 ? 0x23 : 0), S(0x300F, 2), S(0x3010, b1 ? 1 : 0), S(0x3066, 6),
                      S(0x3101, b1 ? 0x31 : 0x30), S(0x305C, 0x30), S(0x305B, 0x30), S(0x301B, 0x1E), S(0x3015, 0),
                      S(0x3016, 0)};
    };
    uint8_t nAddress = 2;
    for (const uint32_t nIndex : {0u, 1u}) {
        for (const bool bHigh : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "index " << nIndex << " high " << bHigh);
            sim::SimCamera* pCam = nullptr;
            BaseImpl* p = Opened(kRows[0], pCam, nAddress++, bHigh ? PIXFMT_RAW12 : PIXFMT_RAW8);
            ASSERT_NE(p, nullptr);
            sim::SimCamera& cam = *pCam;
            ASSERT_TRUE(p->OpenSensor(nIndex));
            Tokens t = Take(cam);
            const Tokens want = Tokens{S(0x3007, 1)} + block(nIndex, bHigh) + Tokens{S(0x3007, 1)};
            const size_t nB = Find(t, TableB());
            ASSERT_NE(nB, std::string::npos);
            const auto itFrom = t.begin() + static_cast<std::ptrdiff_t>(nB + TableB().size());
            ASSERT_GE(t.end() - itFrom, static_cast<std::ptrdiff_t>(want.size()));
            EXPECT_EQ(Tokens(itFrom, itFrom + static_cast<std::ptrdiff_t>(want.size())), want);  // the speed's hold next

            // The other index, for a still: the same block inside the hold.
            const uint32_t nOther = 1 - nIndex;
            EXPECT_TRUE(p->SwitchResolution(nOther, true));
            t = Take(cam);
            const Tokens sw = Tokens{S(0x3007, 1)} + block(nOther, bHigh) + Tokens{S(0x3007, 0)};
            ASSERT_GE(t.size(), sw.size());
            EXPECT_EQ(Tokens(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(sw.size())), sw);
            p->Close();
            testbed_->Unplug(cam);
        }
    }
}

// A change of bit depth on a running sensor. A: the board depth, then the speed forced; B: the
// whole start program in the new depth, the speed forced, the gain and a sync; C: the start program
// inside the board's system-init bracket, with the gain, the exposure and a sync.
TEST_F(Imx178Sim, BitDepthChangeByGeneration) {
    uint8_t nAddress = 2;
    for (const Row& row : {kRows[0], kRows[1], kRows[3]}) {  // Sony04 (A), Sony10 (B), Sony22 (C)
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera* pCam = nullptr;
        BaseImpl* p = Opened(row, pCam, nAddress++);
        ASSERT_NE(p, nullptr);
        sim::SimCamera& cam = *pCam;
        PLHlperBase& h = *p->pHelper;
        ASSERT_TRUE(p->OpenSensor(0));
        ASSERT_TRUE(h.SetGain(300));
        for (const bool bHigh : {true, false}) {
            SCOPED_TRACE(bHigh ? "to high depth" : "to 8 bits");
            h.nPixelFormat = bHigh ? PIXFMT_RAW12 : PIXFMT_RAW8;
            cam.ClearLog();
            h.SetBitDepth(bHigh);
            const Tokens t = Take(cam);

            // The parts, each as sent on its own in the same state.
            h.SetSpeed(h.nSpeed.load(), true);
            const Tokens speed = Take(cam);
            h.ApplyGain();
            const Tokens gain = Take(cam);
            h.ForceExposure();
            const Tokens expo = Take(cam);
            ASSERT_FALSE(speed.empty());
            ASSERT_FALSE(gain.empty());
            ASSERT_FALSE(expo.empty());
            if (row.eGen == Gen::A) {
                EXPECT_EQ(t, Tokens{B(0x0200, bHigh ? 1 : 0)} + speed);
                continue;
            }
            ASSERT_TRUE(p->OpenSensor(0));
            const Tokens start = Take(cam);
            EXPECT_NE(Find(start, {B(0x0200, bHigh ? 1 : 0), S(0x300D, bHigh ? 2 : 0)}), std::string::npos);
            if (row.eGen == Gen::B) {
                EXPECT_EQ(t, start + speed + gain + Tokens{"Sync"});
            } else {
                EXPECT_EQ(t, (Tokens{"Init(0)"} + start + gain + expo + Tokens{"Sync", "Init(3)"}));
            }
        }
        p->Close();
        testbed_->Unplug(cam);
    }
}

// The fan switch of generation B: board 0x0C00 = 1 for any nonzero level, 0 for off, E_UNEXPECTED
// when the write is refused. Generations A and C have none.
TEST_F(Imx178Sim, FanSwitchOnGenerationBOnly) {
    uint8_t nAddress = 2;
    for (const Row& row : kRows) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera* pCam = nullptr;
        BaseImpl* p = Opened(row, pCam, nAddress++);
        ASSERT_NE(p, nullptr);
        sim::SimCamera& cam = *pCam;
        PLHlperBase& h = *p->pHelper;
        if (row.eGen != Gen::B) {
            EXPECT_EQ(h.SetFanSpeed(1), E_NOTIMPL);
            EXPECT_TRUE(Take(cam).empty());
        } else {
            EXPECT_EQ(h.SetFanSpeed(1), S_OK);
            EXPECT_EQ(h.SetFanSpeed(2), S_OK);
            EXPECT_EQ(h.SetFanSpeed(0), S_OK);
            EXPECT_EQ(Take(cam), (Tokens{B(0x0C00, 1), B(0x0C00, 1), B(0x0C00, 0)}));
            cam.SetRequestFault(sim::vr::kWriteRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 1});
            EXPECT_EQ(h.SetFanSpeed(1), E_UNEXPECTED);
            cam.ClearRequestFaults();
        }
        p->Close();
        testbed_->Unplug(cam);
    }
}

}  // namespace
}  // namespace orvalix::usb::test
