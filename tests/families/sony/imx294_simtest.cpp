// Sony12 (IMX294) against the simulated camera: open, start at every resolution, speed, exposure,
// gain, black level, conversion gain, fan, region, bit depth, software trigger, resync and stop as
// request sequences: S(reg=value) sensor registers, B(reg=value) board registers, W(ms) waits,
// Block(n) a sensor table of n entries (hexadecimal registers and values).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/frame_buffers.h"
#include "core/product_entry.h"
#include "helper/pl_hlper_base.h"
#include "sim/personality_imx294.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "support/sent_frames.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;
using orvalix::test::SentFrameBytes;

constexpr uint16_t kPidUsb3 = 0x0D84, kPidUsb2 = 0x0D85;

Tokens TokensWithBlocks(const std::vector<sim::LogEntry>& log) {
    Tokens t;
    for (const sim::LogEntry& e : log) {
        if (e.eOp == sim::Op::WriteBlock) {
            t.push_back("Block(" + std::to_string(e.data.size() / 4) + ")");
            continue;
        }
        const Tokens one = TokensOf({e});
        t.insert(t.end(), one.begin(), one.end());
    }
    return WithoutRepeatedReads(t);
}

Tokens TakeAll(sim::SimCamera& cam) {
    Tokens t = TokensWithBlocks(cam.Log());
    cam.ClearLog();
    return t;
}

Tokens Hold(const Tokens& inner) { return Tokens{S(0x302B, 1)} + inner + Tokens{S(0x302B, 0)}; }
Tokens LineLen(uint32_t l) {
    return Hold({S(0x3084, l & 0xFF), S(0x3085, l >> 8), S(0x3086, l & 0xFF), S(0x3087, l >> 8), S(0x30AC, l & 0xFF),
                 S(0x30AD, l >> 8)});
}
Tokens Expo(uint32_t shr, uint32_t k, uint32_t vmax) {
    return Hold({S(0x302C, shr & 0xFF), S(0x302D, shr >> 8), S(0x300E, k & 0xFF), S(0x300F, k >> 8),
                 S(0x30A9, vmax & 0xFF), S(0x30AA, vmax >> 8), S(0x30AB, 0)});
}
Tokens GainT(uint32_t code, uint32_t d) { return Hold({S(0x300A, code & 0xFF), S(0x300B, code >> 8), S(0x3012, d)}); }
// The sensor window of indexes 0 and 1, its FPGA window and line chunks.
Tokens SensorWindow(uint32_t x, uint32_t y, uint32_t p, uint32_t b, uint32_t m, uint32_t q, uint32_t r) {
    const uint32_t s = x + 48;
    return {S(0x3034, 0),        S(0x3035, 1),      S(0x3036, s & 0xFF),  S(0x3037, s >> 8), S(0x3038, p & 0xFF),
            S(0x3039, p >> 8),   S(0x30DD, 1),      S(0x30E0, (y / 4) & 0xFF), S(0x30E1, (y / 4) >> 8),
            S(0x30DE, b & 0xFF), S(0x30DF, b >> 8), S(0x30E2, 0),         S(0x312F, m),      S(0x3130, q & 0xFF),
            S(0x3131, q >> 8),   S(0x3132, r & 0xFF), S(0x3133, r >> 8)};
}
Tokens Fpga(uint32_t w8, uint32_t h, uint32_t x, uint32_t y, uint32_t c5c, uint32_t c5e) {
    return {B(0xA200, w8), B(0xA400, h), B(0xA600, x), B(0xA800, y), B(0x5C00, c5c), B(0x5E00, c5e)};
}

// Everything a start sends before its mode table, at 8 bits, black level code 12.
Tokens StartHead(uint32_t nIndex, uint32_t nDepth) {
    return Tokens{B(0x2000, nIndex), W(10),        B(0x0200, nDepth), W(50),        S(0x3000, 0x13), S(0x3008, 0),
                  S(0x3019, 0),      S(0x3042, 12), S(0x3092, 0),     S(0x3033, 0x30), S(0x303C, 1), "Block(11)",
                  W(10),             S(0x3000, 0x12), S(0x3A43, 0),   S(0x310B, 0),    "Block(145)"};
}
// Everything after the window's speed and exposure.
Tokens StartTail(const Tokens& expo1, const Tokens& expo, uint32_t nSettleMs, uint32_t nFan) {
    return expo1 + GainT(0, 0) +
           Tokens{W(20), S(0x3000, 2), S(0x35E5, 0x92), S(0x35E5, 0x9A), S(0x3000, 0), W(10), S(0x3033, 0x20),
                  S(0x3017, 0xA8), W(100)} +
           expo + Tokens{W(nSettleMs), B(0x0C00, nFan)};
}

// The 4-byte entries of a block: register low, high, value, 0.
std::vector<uint8_t> BlockOf(const char* psz) {
    std::vector<uint8_t> out;
    std::istringstream in(psz);
    std::string s;
    while (in >> s) {
        unsigned r = 0, v = 0;
        std::sscanf(s.c_str(), "%x=%x", &r, &v);
        out.insert(out.end(), {static_cast<uint8_t>(r & 0xFF), static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(v), 0});
    }
    return out;
}

class Imx294Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(uint16_t nPid = kPidUsb3, uint16_t nReadyWord = 0x294A, uint8_t nAddress = 2) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, nAddress, nPid);
        c.wReadyWord = nReadyWord;
        c.nSpeed = nPid == kPidUsb2 ? 480 : 5000;
        auto p = std::make_unique<sim::Imx294Personality>(1);
        pPers_ = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(sim::SimCamera& cam) {
        return BuildFamilyObject(Family::Sony12, cam.config().nProductId, cam, clock_);
    }
    // Built, opened and started at nIndex; the log cleared.
    BaseImpl* Started(sim::SimCamera& cam, uint32_t nIndex) {
        BaseImpl* p = Build(cam);
        if (!p) return nullptr;
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        EXPECT_TRUE(p->OpenSensor(nIndex));
        cam.ClearLog();
        return p;
    }
    int Read(BaseImpl* p, uint32_t w, uint32_t h, const int32_t* pRect) {
        PLHlperBase& hl = *p->pHelper;
        buffer_.assign(hl.nFrameBytes, 0);
        OrvalixFrameBuffer fb;
        fb.pBlock = buffer_.data();
        fb.pData = buffer_.data();
        fb.nPixelFormat = hl.nPixelFormat.load();
        const std::atomic<uint8_t> run{1};
        return hl.ReadFrame(&fb, w, h, pRect, &run);
    }
    LoggingClock clock_;
    sim::Imx294Personality* pPers_ = nullptr;
    std::vector<uint8_t> buffer_;
};

TEST_F(Imx294Sim, OpenWaitsForTheReadyWordAndRestoresTheFan) {
    sim::SimCamera& cam = AddCam();
    pPers_->SetNotReadyReads(2);  // one poll of two requests
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    const Tokens t = TakeAll(cam);
    const size_t nPoll = Find(t, {W(100), "B?(FFFF)", W(100), "B?(FFFF)"});
    ASSERT_NE(nPoll, std::string::npos) << ::testing::PrintToString(t);
    // The stored fan level (the highest, 2) goes to the board as it is.
    EXPECT_NE(Find(t, {B(0x0C00, 2)}, nPoll), std::string::npos);
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);
    // Open already: no second poll.
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    EXPECT_EQ(Find(TakeAll(cam), {"B?(FFFF)"}), std::string::npos);
    p->Close();
}

TEST_F(Imx294Sim, BoardNeverReadyOrWrongBoardClosesAndFails) {
    struct Case {
        const char* pszWhat;
        uint16_t nReadyWord;
        bool bNeverReady;
    };
    const Case kCases[] = {{"never ready", 0x294A, true}, {"another board", 0x290A, false}};
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        sim::SimCamera& cam = AddCam(kPidUsb3, c.nReadyWord, nAddress++);
        if (c.bNeverReady) pPers_->SetNotReadyReads(UINT32_MAX);
        BaseImpl* p = Build(cam);
        ASSERT_NE(p, nullptr);
        const uint32_t t0 = clock_.nNow;
        EXPECT_FALSE(p->pHelper->EnsureOpen());
        // A read every 100 ms, failing at the first check past 2000 ms.
        EXPECT_GT(clock_.nNow - t0, 2000u);
        EXPECT_LE(clock_.nNow - t0, 2300u);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        // A stream cannot start on it.
        EXPECT_NE(Orvalix_StartPullModeWithCallback(p->Handle(), [](unsigned, void*) {}, nullptr), S_OK);
        p->Close();
        testbed_->Unplug(cam);
    }
}

// Index 0 at 8 bits over USB 3, speed 2, as one whole sequence: line length 1200, 10 ms exposure
// 500 lines (shutter 989 of 1489), the fan at its stored level last.
TEST_F(Imx294Sim, StartAtFullResolutionAsOneSequence) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    cam.ClearLog();
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens expected = StartHead(0, 0) + Tokens{"Block(20)"} +
                            SensorWindow(0, 0, 3840, 0, 0x10, 2840, 2824) + Fpga(463, 2778, 4, 10, 0x0F07, 22224) +
                            LineLen(1200) + Expo(989, 0, 1489) +
                            StartTail(Expo(1481, 0, 1489), Expo(989, 0, 1489), 300, 2);
    EXPECT_EQ(TakeAll(cam), expected);
    // The tables went out as listed.
    cam.WithState([](sim::CameraState& s) {
        ASSERT_EQ(s.blocks.size(), 3u);
        EXPECT_EQ(s.blocks[0], BlockOf("31E8=20 31E9=01 3122=02 3129=90 312A=02 311F=00 3123=00 3124=00 3125=01 "
                                       "3127=02 312D=02"));
        EXPECT_EQ(s.blocks[1].size(), 145u * 4);
        EXPECT_EQ(std::vector<uint8_t>(s.blocks[1].begin(), s.blocks[1].begin() + 8), BlockOf("3047=01 304E=0B"));
        EXPECT_EQ(std::vector<uint8_t>(s.blocks[1].end() - 8, s.blocks[1].end()), BlockOf("3142=5F 3143=00"));
        EXPECT_EQ(s.blocks[2], BlockOf("3004=00 3005=06 3006=02 3007=A0 3030=77 3068=1A 3069=00 3080=01 3081=01 "
                                       "30A8=02 357F=0C 3580=0A 3581=08 3583=72 3600=7D 3601=00 3846=00 3847=00 "
                                       "384A=00 384B=00"));
        EXPECT_EQ(s.nFrameOutput, sim::kFrameOutputFree);
    });
    // A frame of the window arrives with its 12-byte trailer.
    EXPECT_EQ(Read(p, 3704, 2778, nullptr), 1);
    const std::vector<uint64_t> sent = SentFrameBytes(cam);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], 3704u * 2778u + 12u);
    p->Close();
}

// Each other resolution: its mode table, its window (in the sensor at index 1, in the FPGA at 2
// and 3) and its line length; the sensor and the FPGA agree, so a frame of the size arrives.
TEST_F(Imx294Sim, StartAtEveryOtherResolution) {
    struct Case {
        uint32_t nIndex, w, h;
        Tokens window;
        uint32_t nLineLength;
        Tokens expo;
    };
    const Case kCases[] = {
        // P = 4096 + 128, Q = 2184, R = 2176; V = 1180: 10 ms = 454 lines at 1320.
        {1, 4096, 2160, SensorWindow(0, 0, 4224, 0, 0x08, 2184, 2176) + Fpga(512, 2160, 4, 10, 0x0008, 17280), 1320,
         Expo(1180 - 454, 0, 1180)},
        // Lines of 2 x 2048 samples, 540 of them; V = 1200: 833 lines at 720.
        {2, 2048, 1080, Fpga(256, 1080, 4, 10, 0x0008, 4320), 720, Expo(1200 - 833, 0, 1200)},
        // 2720 samples: 5 chunks of 512 and 160 in eights; 1153 lines at 520.
        {3, 1360, 720, Fpga(170, 720, 4, 10, 0x1405, 2160), 520, Expo(1200 - 1153, 0, 1200)},
    };
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.nIndex);
        sim::SimCamera& cam = AddCam(kPidUsb3, 0x294A, nAddress++);
        BaseImpl* p = Build(cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        cam.ClearLog();
        ASSERT_TRUE(p->OpenSensor(c.nIndex));
        const Tokens t = TakeAll(cam);
        const Tokens head = StartHead(c.nIndex, 0) + Tokens{c.nIndex == 1 ? "Block(20)" : "Block(32)"} + c.window +
                            LineLen(c.nLineLength) + c.expo;
        ASSERT_GE(t.size(), head.size());
        EXPECT_EQ(Tokens(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
        EXPECT_EQ(Read(p, c.w, c.h, nullptr), 1);
        const std::vector<uint64_t> sent = SentFrameBytes(cam);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], uint64_t{c.w} * c.h + 12u);
        p->Close();
        testbed_->Unplug(cam);
    }
}

// Over USB 2 the line lengths are the slow column and the start settles by the table: index 0,
// 8 bits, speed 2: 12000 and 0.5 s; 14 bits: 24000 and 0.9 s.
TEST_F(Imx294Sim, UsbTwoLineLengthAndSettlingWait) {
    sim::SimCamera& cam = AddCam(kPidUsb2);
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    cam.ClearLog();
    ASSERT_TRUE(p->OpenSensor(0));
    Tokens t = TakeAll(cam);
    // 10 ms: 50 lines.
    EXPECT_NE(Find(t, LineLen(12000) + Expo(1439, 0, 1489)), std::string::npos);
    EXPECT_EQ(Tokens(t.end() - 2, t.end()), (Tokens{W(500), B(0x0C00, 2)}));
    p->pHelper->put_PixelFormat(PIXFMT_RAW14);
    t = TakeAll(cam);
    EXPECT_NE(Find(t, LineLen(24000)), std::string::npos);
    EXPECT_EQ(Tokens(t.end() - 4, t.end()), (Tokens{W(900), B(0x0C00, 2), "Init(3)", S(0x3042, 12)}));
    p->Close();
}

TEST_F(Imx294Sim, SpeedExposureGainBlackLevelConversionGainAndFan) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Started(cam, 0);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;

    // Speed 1: 1950, then the exposure again (10 ms = 307 lines); unchanged: nothing.
    h.SetSpeed(1, false);
    EXPECT_EQ(TakeAll(cam), LineLen(1950) + Expo(1489 - 307, 0, 1489));
    h.SetSpeed(1, false);
    EXPECT_TRUE(TakeAll(cam).empty());
    h.SetSpeed(1, true);
    EXPECT_EQ(TakeAll(cam), LineLen(1950) + Expo(1489 - 307, 0, 1489));
    // Levels above 2: 736.
    h.SetSpeed(7, false);
    EXPECT_EQ(TakeAll(cam), LineLen(736) + Expo(1489 - 815, 0, 1489));
    h.SetSpeed(2, false);
    cam.ClearLog();

    // Exposure: 1 s stretches the frame, 100 s counts whole frames.
    EXPECT_EQ(h.SetExposureTime(1000000), S_OK);
    EXPECT_EQ(TakeAll(cam), Expo(8, 0, 50008));
    EXPECT_EQ(h.SetExposureTime(100000000), S_OK);
    EXPECT_EQ(TakeAll(cam), Expo(46195, 76, 65535));

    // Gain 2000 %: step 1, code 0x733.
    EXPECT_TRUE(h.SetGain(2000));
    EXPECT_EQ(TakeAll(cam), GainT(0x733, 1));

    // Black level 320 (14-bit units) at 8 bits: 5, four times that in the register.
    EXPECT_EQ(h.PutBlackLevel(320), S_OK);
    EXPECT_EQ(TakeAll(cam), (Tokens{S(0x3042, 20)}));

    // High conversion gain doubles the gain: 100 % becomes code 0x400.
    EXPECT_EQ(h.PutConversionGain(1), S_OK);
    EXPECT_EQ(TakeAll(cam), Tokens{S(0x3092, 1)} + GainT(0x400, 0));
    EXPECT_EQ(h.PutConversionGain(0), S_OK);
    EXPECT_EQ(TakeAll(cam), Tokens{S(0x3092, 0)} + GainT(0, 0));

    // Fan: the level itself; past the two levels refused.
    EXPECT_EQ(h.PutFanSpeed(1), S_OK);
    EXPECT_EQ(TakeAll(cam), (Tokens{B(0x0C00, 1)}));
    EXPECT_EQ(h.PutFanSpeed(3), E_INVALIDARG);
    EXPECT_TRUE(TakeAll(cam).empty());

    // A failed fan write is reported.
    cam.SetRequestFault(sim::vr::kWriteRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 1});
    EXPECT_EQ(h.PutFanSpeed(2), E_UNEXPECTED);
    p->Close();
}

TEST_F(Imx294Sim, RegionsInTheSensorAndInTheFpga) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Started(cam, 0);
    ASSERT_NE(p, nullptr);
    CEzusb& d = *p->pUsbDevice;

    // Index 0: {0, 0, 100, 100} grows to 120 x 1392; 120 samples are one part chunk of 15 eights.
    RECT rc = d.NormalizeRoi(RECT{0, 0, 100, 100});
    EXPECT_EQ(rc.right, 120);
    EXPECT_EQ(rc.bottom, 1392);
    d.ApplyRoi(rc);
    // P = 256, (2778 - 1392) / 4 = 346, Q = 1454, R = 1438; V = 796: 10 ms = 500 lines.
    EXPECT_EQ(TakeAll(cam), SensorWindow(0, 0, 256, 346, 0x10, 1454, 1438) + Fpga(15, 1392, 4, 10, 0x0F00, 1392) +
                                LineLen(1200) + Expo(296, 0, 796));
    const int32_t aRect[4] = {rc.left, rc.top, rc.right, rc.bottom};
    EXPECT_EQ(Read(p, 3704, 2778, aRect), 1);
    EXPECT_EQ(SentFrameBytes(cam).back(), 120u * 1392u + 12u);

    // Past the edges after rounding: the window is programmed as normalised.
    rc = d.NormalizeRoi(RECT{3650, 2700, 3704, 2778});
    EXPECT_EQ(rc.left, 3600);
    EXPECT_EQ(rc.top, 1388);
    d.ApplyRoi(rc);
    EXPECT_NE(Find(TakeAll(cam), {S(0x3036, (3648) & 0xFF), S(0x3037, 3648 >> 8), S(0x3038, 3856 & 0xFF),
                                  S(0x3039, 3856 >> 8), S(0x30DD, 1), S(0x30E0, 347 & 0xFF), S(0x30E1, 347 >> 8)}),
              std::string::npos);

    // The full frame again.
    d.ApplyRoi(RECT{});
    EXPECT_NE(Find(TakeAll(cam), Fpga(463, 2778, 4, 10, 0x0F07, 22224)), std::string::npos);
    p->Close();
    testbed_->Unplug(cam);

    // Index 2: the FPGA cuts {96, 48, 504, 300} out of the binned frame; all zero is the full frame.
    sim::SimCamera& cam2 = AddCam(kPidUsb3, 0x294A, 3);
    p = Started(cam2, 2);
    ASSERT_NE(p, nullptr);
    rc = p->pUsbDevice->NormalizeRoi(RECT{100, 50, 500, 299});
    EXPECT_EQ(rc.left, 96);
    EXPECT_EQ(rc.top, 48);
    EXPECT_EQ(rc.right, 504);
    EXPECT_EQ(rc.bottom, 300);
    p->pUsbDevice->ApplyRoi(rc);
    // Lines of 816 samples (one chunk and 304 in eights), 126 of them.
    EXPECT_EQ(TakeAll(cam2), Fpga(51, 252, 16, 58, 0x2601, 252) + LineLen(720) + Expo(367, 0, 1200));
    const int32_t aRect2[4] = {rc.left, rc.top, rc.right, rc.bottom};
    EXPECT_EQ(Read(p, 2048, 1080, aRect2), 1);
    EXPECT_EQ(SentFrameBytes(cam2).back(), 408u * 252u + 12u);
    rc = p->pUsbDevice->NormalizeRoi(RECT{});
    EXPECT_EQ(rc.left | rc.top | rc.right | rc.bottom, 0);
    p->pUsbDevice->ApplyRoi(rc);
    EXPECT_EQ(TakeAll(cam2), Fpga(256, 1080, 4, 10, 0x0008, 4320) + LineLen(720) + Expo(367, 0, 1200));
    p->Close();
}

// A bit-depth change restarts the sensor in the new depth between state 0 and 3 (the black level
// follows); in trigger mode it waits for the next trigger.
TEST_F(Imx294Sim, BitDepthRestartsTheSensorOutsideTriggerMode) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Started(cam, 0);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    h.put_PixelFormat(PIXFMT_RAW14);
    // The helper re-applies its settings to the new record first.
    Tokens t = TakeAll(cam);
    const size_t nInit = Find(t, {"Init(0)"});
    ASSERT_NE(nInit, std::string::npos);
    // 14 bits: black level 192 / 16; lines of 3704 two-byte samples; line length 2400.
    EXPECT_EQ(Find(t, {"Init(0)", B(0x2000, 0), W(10), B(0x0200, 1), W(50), S(0x3000, 0x13), S(0x3008, 0),
                       S(0x3019, 0), S(0x3042, 12)}),
              nInit);
    EXPECT_NE(Find(t, Fpga(463, 2778, 4, 10, 0x1E0E, 41670) + LineLen(2400)), std::string::npos);
    EXPECT_EQ(Tokens(t.end() - 2, t.end()), (Tokens{"Init(3)", S(0x3042, 12)}));
    cam.WithState([](sim::CameraState& s) {
        EXPECT_EQ(s.blocks.back(), BlockOf("3004=00 3005=0B 3006=02 3007=A0 3030=77 3068=44 3069=00 3080=00 3081=01 "
                                           "30A8=03 357F=0A 3580=09 3581=07 3583=51 3600=90 3601=00 3846=00 3847=00 "
                                           "384A=00 384B=00"));
    });
    EXPECT_EQ(Read(p, 3704, 2778, nullptr), 1);
    EXPECT_EQ(SentFrameBytes(cam).back(), 3704u * 2778u * 2u + 12u);

    // In trigger mode the helper's settings reach the sensor, but the sensor does not restart.
    p->pUsbDevice->nTriggerMode = 1;
    h.put_PixelFormat(PIXFMT_RAW8);
    t = TakeAll(cam);
    EXPECT_EQ(Find(t, {"Init(0)"}), std::string::npos);
    EXPECT_EQ(Find(t, {S(0x3000, 0x13)}), std::string::npos);
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string& s) { return s.rfind("B(200=", 0) == 0; }), 0);
    EXPECT_EQ(t.back(), S(0x3042, 12));  // the black level for the new depth
    // The next trigger starts the sensor at 8 bits.
    EXPECT_EQ(p->pUsbDevice->SetSensorState(1), S_OK);
    EXPECT_NE(Find(TakeAll(cam), {B(0x2000, 0), W(10), B(0x0200, 0)}), std::string::npos);
    p->Close();
}

// Software trigger: the start only waits; each trigger starts the sensor for one frame, and the
// frame read ends it; a trigger of 0 frames sends nothing.
TEST_F(Imx294Sim, SoftwareTriggerStartsTheSensorForOneFrame) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    p->pUsbDevice->nTriggerMode = 1;
    cam.ClearLog();
    ASSERT_TRUE(p->OpenSensor(3));
    EXPECT_EQ(TakeAll(cam), (Tokens{W(50)}));
    for (int nTrigger = 0; nTrigger < 2; ++nTrigger) {
        SCOPED_TRACE(nTrigger);
        EXPECT_EQ(p->pUsbDevice->SetSensorState(1), S_OK);
        const Tokens t = TakeAll(cam);
        ASSERT_GE(t.size(), 8u);
        EXPECT_EQ(Tokens(t.begin(), t.begin() + 4), (Tokens{"Init(0)", B(0xB200, 1), B(0xB200, 0), B(0x2000, 3)}));
        EXPECT_EQ(Tokens(t.end() - 3, t.end()), (Tokens{W(300), B(0x0C00, 2), "Init(3)"}));
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 1); });
        EXPECT_EQ(Read(p, 1360, 720, nullptr), 1);
        // The frame's end: depth register inverted, state 0, sync.
        EXPECT_EQ(TakeAll(cam), (Tokens{B(0x0200, 1), "Init(0)", "Sync"}));
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
    }
    // A trigger of no frames starts nothing.
    EXPECT_EQ(p->pUsbDevice->SetSensorState(0), S_OK);
    EXPECT_EQ(TakeAll(cam), Tokens{});
    EXPECT_EQ(SentFrameBytes(cam).size(), 2u);
    p->Close();
}

// Resync: depth register inverted, state 0, sync; then the sensor restarts in video mode only.
TEST_F(Imx294Sim, ResyncRestartsOnlyInVideoMode) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Started(cam, 3);
    ASSERT_NE(p, nullptr);
    const Tokens head = {B(0x0200, 1), W(20), "Init(0)", W(20), "Sync", W(30)};
    p->pUsbDevice->Resync();
    Tokens t = TakeAll(cam);
    ASSERT_GT(t.size(), head.size());
    EXPECT_EQ(Tokens(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    EXPECT_EQ(t[head.size()], B(0x2000, 3));
    EXPECT_EQ(t.back(), "Init(3)");
    p->pUsbDevice->nTriggerMode = 2;
    p->pUsbDevice->Resync();
    EXPECT_EQ(TakeAll(cam), head);
    p->Close();
}

TEST_F(Imx294Sim, TemperatureAndStop) {
    sim::SimCamera& cam = AddCam();
    cam.WithState([](sim::CameraState& s) { s.config.fTemperature = 26.875f; });
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    int16_t n = 0;
    EXPECT_EQ(p->pUsbDevice->GetTemperature(&n), E_UNEXPECTED);  // not connected
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_EQ(p->pUsbDevice->GetTemperature(&n), S_OK);
    EXPECT_EQ(n, 268);
    // A read the board refuses: E_FAIL, the value left as it was.
    cam.SetRequestFault(sim::vr::kReadTemperature, {sim::RequestFault::Kind::Stall, 0, 1});
    n = 7;
    EXPECT_EQ(p->pUsbDevice->GetTemperature(&n), E_FAIL);
    EXPECT_EQ(n, 7);
    ASSERT_TRUE(p->OpenSensor(0));
    cam.ClearLog();
    p->CloseSensor();
    EXPECT_EQ(TakeAll(cam), (Tokens{B(0x0C00, 0), S(0x3033, 0x30), "Init(0)"}));
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
    cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
    p->Close();
}

}  // namespace
}  // namespace orvalix::usb::test
