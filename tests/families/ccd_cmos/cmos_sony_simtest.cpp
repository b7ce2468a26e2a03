// The Sony-sensor families on the CMOS board (Cmos11 with the IMX224, Cmos12 and Cmos13 with the
// IMX290) against the simulated camera: start at each readout, chip check, speed, exposure, gain,
// black level, conversion gain, bit depth, region, bin/skip, sensor state and stop as request
// sequences, written as S(reg=value) for sensor registers (sent as board register writes),
// A(reg=value) for FPGA registers, S?(reg) for reads and W(ms) for waits (hexadecimal registers
// and values); frames of the programmed window; failed opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "sim/personality_cmos_sony.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;
using Sensor = sim::CmosSonyPersonality::Sensor;

std::string A(uint32_t r, uint32_t v) { return "A(" + Hex(r) + "=" + Hex(v) + ")"; }

// The CMOS board's requests: the sensor's registers travel as board register writes and reads.
Tokens CmosTokens(const std::vector<sim::LogEntry>& log) {
    Tokens t;
    for (const sim::LogEntry& e : log) {
        switch (e.eOp) {
            case sim::Op::WriteRegister: t.push_back(S(e.nReg, e.nValue)); break;
            case sim::Op::WriteAuxRegister: t.push_back(A(e.nReg, e.nValue)); break;
            case sim::Op::ReadRegister: t.push_back("S?(" + Hex(e.nReg) + ")"); break;
            case sim::Op::Sync: t.push_back("Sync"); break;
            case sim::Op::SystemInit: t.push_back("Init(" + std::to_string(e.nValue) + ")"); break;
            case sim::Op::Annotation:
                if (e.szNote == "wait") t.push_back(W(e.nReg));
                break;
            default: break;
        }
    }
    return t;
}

Tokens TakeCmos(sim::SimCamera& cam) {
    Tokens t = CmosTokens(cam.Log());
    cam.ClearLog();
    return t;
}

// Equal sequences; on a difference, where it starts and what follows there on both sides.
::testing::AssertionResult SameTokens(const Tokens& actual, const Tokens& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
    auto from = [i](const Tokens& t) {
        return Tokens(t.begin() + static_cast<std::ptrdiff_t>(std::min(i, t.size())),
                      t.begin() + static_cast<std::ptrdiff_t>(std::min(i + 12, t.size())));
    };
    return ::testing::AssertionFailure() << "first difference at " << i << " of " << actual.size() << " / "
                                         << expected.size() << ": actual " << ::testing::PrintToString(from(actual))
                                         << ", expected " << ::testing::PrintToString(from(expected));
}

struct Fam {
    Family f;
    uint16_t nPid;
    Sensor eSensor;
    uint32_t nBayer;
};
constexpr Fam kCmos11{Family::Cmos11, 0x0B8C, Sensor::Imx224, 1};
constexpr Fam kCmos12{Family::Cmos12, 0x0C79, Sensor::Imx290, 4};
constexpr Fam kCmos13{Family::Cmos13, 0x10FE, Sensor::Imx290, 1};
constexpr Fam kCmos13Second{Family::Cmos13, 0x0C76, Sensor::Imx290, 1};

// ---- expected sequences, written out from the sensors' start-up ----

Tokens Rows(std::initializer_list<std::pair<uint32_t, uint32_t>> rows) {
    Tokens t;
    for (const auto& [r, v] : rows) t.push_back(S(r, v));
    return t;
}

Tokens Imx224Start() {
    return Tokens{S(0x3003, 1), W(10)} + Rows({{0x305C, 0x2C}, {0x305D, 0}, {0x305E, 0x2C}, {0x305F, 0}}) +
           Tokens{W(10)} +
           Rows({{0x300F, 0x00}, {0x3012, 0x2C}, {0x3013, 0x01}, {0x3016, 0x09}, {0x301D, 0xC2}, {0x3070, 0x02},
                 {0x3071, 0x01}, {0x309E, 0x22}, {0x30A5, 0xFB}, {0x30A6, 0x02}, {0x30B3, 0xFF}, {0x30B4, 0x01},
                 {0x30B5, 0x42}, {0x30B8, 0x10}, {0x30C2, 0x01}, {0x310F, 0x0F}, {0x3110, 0x0E}, {0x3111, 0xE7},
                 {0x3112, 0x9C}, {0x3113, 0x83}, {0x3114, 0x10}, {0x3115, 0x42}, {0x3128, 0x1E}, {0x31ED, 0x38},
                 {0x320C, 0xCF}, {0x324C, 0x40}, {0x324D, 0x03}, {0x3261, 0xE0}, {0x3262, 0x02}, {0x326E, 0x2F},
                 {0x326F, 0x30}, {0x3270, 0x03}, {0x3298, 0x00}, {0x329A, 0x12}, {0x329B, 0xF1}, {0x329C, 0x0C}});
}

Tokens Imx290Start(bool bHcg) {
    return Tokens{S(0x3003, 1), W(10)} +
           Rows({{0x305C, 0x18}, {0x305D, 0x00}, {0x305E, 0x20}, {0x305F, 0x01}, {0x315E, 0x1A}, {0x3164, 0x1A},
                 {0x3480, 0x49}}) +
           Tokens{W(10)} +
           Rows({{0x300F, 0x00}, {0x3010, 0x21}, {0x3012, 0x64}, {0x3016, 0x09}, {0x3070, 0x02}, {0x3071, 0x11},
                 {0x309B, 0x10}, {0x309C, 0x22}, {0x30A2, 0x02}, {0x30A6, 0x20}, {0x30A8, 0x20}, {0x30AA, 0x20},
                 {0x30AC, 0x20}, {0x30B0, 0x43}, {0x3119, 0x9E}, {0x311C, 0x1E}, {0x311E, 0x08}, {0x3128, 0x05},
                 {0x313D, 0x83}, {0x3150, 0x03}, {0x317E, 0x00}, {0x32B8, 0x50}, {0x32B9, 0x10}, {0x32BA, 0x00},
                 {0x32BB, 0x04}, {0x32C8, 0x50}, {0x32C9, 0x10}, {0x32CA, 0x00}, {0x32CB, 0x04}, {0x332C, 0xD3},
                 {0x332D, 0x10}, {0x332E, 0x0D}, {0x3358, 0x06}, {0x3359, 0xE1}, {0x335A, 0x11}, {0x3360, 0x1E},
                 {0x3361, 0x61}, {0x3362, 0x10}, {0x33B0, 0x50}, {0x33B2, 0x1A}, {0x33B3, 0x04}}) +
           Rows({{0x3005, 1}, {0x3046, 1}, {0x3007, 0x40}, {0x3009, bHcg ? 0x12u : 0x02u}, {0x3012, 0x64}, {0x3013, 0}, {0x300A, 0},
                 {0x300B, 0}, {0x300E, 0}, {0x3129, 0}, {0x317C, 0}, {0x31EC, 0x0E}});
}

// Shutter and frame length under the hold.
Tokens Expo(uint32_t nShutter, uint32_t nFrame) {
    return {S(0x3001, 1),      S(0x3020, nShutter & 0xFF), S(0x3021, (nShutter >> 8) & 0xFF),
            S(0x3022, nShutter >> 16), A(0x4000, nFrame >> 16), A(0x5000, nFrame & 0xFFFF),
            S(0x3001, 0)};
}

Tokens State(uint32_t n) { return {A(0xA00, 0), A(0xA00, n)}; }

// The end of every start: 10 ms of exposure, a 600 ms pulse, then free run unless triggered.
Tokens Pulse(uint32_t nShutter, uint32_t nFrame, bool bFree) {
    return Expo(nShutter, nFrame) + State(0xFFFF) + Tokens{W(600)} + State(0) + (bFree ? State(0xFFFF) : Tokens{});
}

Tokens Cmos11FullWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    return {S(0x3038, (y + 8) & 0xFF), S(0x3039, (y + 8) >> 8), S(0x303A, h & 0xFF), S(0x303B, h >> 8),
            S(0x303C, (x + 12) & 0xFF), S(0x303D, (x + 12) >> 8), S(0x303E, w & 0xFF), S(0x303F, w >> 8),
            A(0x8200, w), A(0x8400, h), A(0x8600, 5), A(0x8800, 18)};
}

Tokens Cmos11HalfWindow(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    return {A(0x8200, w), A(0x8400, h), A(0x8600, x + 9), A(0x8800, y + 14)};
}

Tokens Cmos1080Window(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    return {S(0x303C, (y + 8) & 0xFF), S(0x303D, (y + 8) >> 8), S(0x303E, h & 0xFF), S(0x303F, h >> 8),
            S(0x3040, (x + 12) & 0xFF), S(0x3041, (x + 12) >> 8), S(0x3042, w & 0xFF), S(0x3043, w >> 8),
            A(0x8200, w), A(0x8400, h), A(0x8600, 0), A(0x8800, 13)};
}

class CmosSonySim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(const Fam& fam, uint8_t nAddress = 2, sim::CmosSonyPersonality** ppPersonality = nullptr) {
        sim::CameraConfig c = Config(sim::BoardClass::Cmos, 1, nAddress, fam.nPid);
        c.nEndpoint = 2;
        c.nSpeed = 480;
        auto p = std::make_unique<sim::CmosSonyPersonality>(fam.eSensor, fam.nBayer);
        if (ppPersonality) *ppPersonality = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(const Fam& fam, sim::SimCamera& cam) {
        return BuildFamilyObject(fam.f, fam.nPid, cam, clock_);
    }
    // Built and opened, the log cleared.
    BaseImpl* Opened(const Fam& fam, sim::SimCamera& cam) {
        BaseImpl* p = Build(fam, cam);
        if (p && !p->pHelper->EnsureOpen()) return p;
        cam.ClearLog();
        return p;
    }
    // One frame of w x h (or of the rectangle) through the family's read; the bytes the camera sent
    // for it. A frame that never comes ends the read after 30 s instead of hanging the run.
    static uint64_t Grab(BaseImpl* p, sim::SimCamera& cam, uint32_t w, uint32_t h, const int32_t* pRect,
                         int* pResult) {
        PLHlperBase& helper = *p->pHelper;
        std::vector<uint8_t> buffer(helper.nFrameBytes);
        OrvalixFrameBuffer fb;
        fb.pBlock = buffer.data();
        fb.pData = buffer.data();
        fb.nPixelFormat = helper.nPixelFormat.load();
        std::atomic<uint8_t> run{1};
        std::mutex mtx;
        std::condition_variable cv;
        bool bDone = false;
        std::thread guard([&] {
            std::unique_lock lock(mtx);
            if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return bDone; })) run = 0;
        });
        const size_t nBefore = cam.Packets().size();
        *pResult = helper.ReadFrame(&fb, w, h, pRect, &run);
        {
            std::lock_guard lock(mtx);
            bDone = true;
        }
        cv.notify_all();
        guard.join();
        const std::vector<sim::PacketRecord> packets = cam.Packets();
        uint64_t n = 0;
        for (size_t i = nBefore; i < packets.size(); ++i) n += packets[i].nActual;
        return n;
    }
    LoggingClock clock_;
};

TEST_F(CmosSonySim, Cmos11StartsAtEachReadout) {
    const struct {
        const char* pszName;
        uint32_t nIndex;
        uint32_t nMode;  // bin/skip, set before the start
        bool bHigh;
        bool bHcg;  // high conversion gain (on after construction)
        Tokens readout;
        uint32_t nLineLength;     // speed level 2
        uint32_t nShutter, nFrame;  // 10 ms
        uint32_t w, h;
    } kCases[] = {
        {"full, 8-bit", 0, 1, false, true,
         Tokens{S(0x3005, 1), S(0x3006, 0), S(0x3007, 0x40)} + Cmos11FullWindow(1280, 960, 0, 0), 1900, 801, 1100,
         1280, 960},
        // 569,500 / 3800 = 149.9 lines.
        {"full, 12-bit", 0, 1, true, false,
         Tokens{S(0x3005, 1), S(0x3006, 0), S(0x3007, 0x40)} + Cmos11FullWindow(1280, 960, 0, 0), 3800, 951, 1100,
         1280, 960},
        // Binned: 284,750 / 950 = 299.7 lines of 550.
        {"binned", 1, 1, false, true, Tokens{S(0x3005, 1), S(0x3006, 0x33), S(0x3007, 0)} + Cmos11HalfWindow(640, 480, 0, 0),
         950, 251, 550, 640, 480},
        // Skipped: 10-bit conversion, 142,375 / 950 = 149.9 lines.
        {"skipped", 1, 0, false, false, Tokens{S(0x3005, 0), S(0x3006, 0x22), S(0x3007, 0)} + Cmos11HalfWindow(640, 480, 0, 0),
         950, 401, 550, 640, 480},
    };
    uint8_t nAddress = 2;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        sim::SimCamera& cam = AddCam(kCmos11, nAddress++);
        BaseImpl* p = Opened(kCmos11, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        ASSERT_EQ(p->pUsbDevice->bOpened.load(), 1);
        // At full resolution the mode is only stored.
        h.SetMode(c.nMode);
        EXPECT_EQ(h.nMode.load(), c.nMode);
        if (c.bHigh) {
            ASSERT_EQ(p->put_Option(OPTION_BITDEPTH, 1), S_OK);
        }
        ASSERT_EQ(h.PutConversionGain(c.bHcg ? 1 : 0), S_OK);
        EXPECT_EQ(h.GetConversionGain(), c.bHcg ? 1 : 0);
        cam.ClearLog();

        ASSERT_TRUE(p->OpenSensor(c.nIndex));
        EXPECT_EQ(h.nResIndex, c.nIndex);
        const Tokens expected = Tokens{"S?(3382)"} + Imx224Start() + Tokens{A(0x200, c.bHigh ? 1 : 0)} + c.readout +
                                Tokens{A(0x8000, c.nLineLength)} + Expo(c.nShutter, c.nFrame) +
                                Rows({{0x3009, c.bHcg ? 0x11u : 0x01u}, {0x3044, 1}, {0x3054, 0x67}, {0x300A, 0}, {0x300B, 0},
                                      {0x300E, 0}, {0x3000, 0}}) +
                                Tokens{W(30)} + Pulse(c.nShutter, c.nFrame, true);
        EXPECT_TRUE(SameTokens(TakeCmos(cam), expected));

        // The camera now sends frames of the readout's size and depth, whole.
        int nResult = 0;
        EXPECT_EQ(Grab(p, cam, c.w, c.h, nullptr, &nResult), uint64_t{c.w} * c.h * (c.bHigh ? 2 : 1));
        EXPECT_EQ(nResult, 1);

        p->CloseSensor();
        const Tokens stop = TakeCmos(cam);
        const Tokens head = State(0) + Tokens{S(0x3003, 1), W(10)};
        ASSERT_GE(stop.size(), head.size());
        EXPECT_EQ(Tokens(stop.begin(), stop.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(CmosSonySim, Cmos12AndCmos13StartWithTheImx290Sequence) {
    const struct {
        Fam fam;
        bool bHigh, bHcg;
        uint32_t nLineLength, nShutter;
    } kCases[] = {
        // 665,000 / 3400 = 195.6 lines; at 12 bits / 6800: 97.8.
        {kCmos12, false, true, 3400, 929}, {kCmos13, false, false, 3400, 929}, {kCmos13Second, true, true, 6800, 1027}};
    uint8_t nAddress = 2;
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << FamilyName(c.fam.f) << " " << c.fam.nPid);
        sim::SimCamera& cam = AddCam(c.fam, nAddress++);
        BaseImpl* p = Opened(c.fam, cam);
        ASSERT_NE(p, nullptr);
        if (c.bHigh) {
            ASSERT_EQ(p->put_Option(OPTION_BITDEPTH, 1), S_OK);
        }
        ASSERT_EQ(p->pHelper->PutConversionGain(c.bHcg ? 1 : 0), S_OK);
        cam.ClearLog();
        ASSERT_TRUE(p->OpenSensor(0));
        const Tokens expected = Tokens{"S?(301E)"} + Imx290Start(c.bHcg) + Tokens{A(0x200, c.bHigh ? 1 : 0)} +
                                Cmos1080Window(1920, 1080, 0, 0) + Tokens{A(0x8000, c.nLineLength)} +
                                Expo(c.nShutter, 1125) + Tokens{S(0x3000, 0), W(30)} + Pulse(c.nShutter, 1125, true);
        EXPECT_TRUE(SameTokens(TakeCmos(cam), expected));
        int nResult = 0;
        EXPECT_EQ(Grab(p, cam, 1920, 1080, nullptr, &nResult), 1920u * 1080u * (c.bHigh ? 2 : 1));
        EXPECT_EQ(nResult, 1);
        p->CloseSensor();
        const Tokens stop = TakeCmos(cam);
        ASSERT_GE(stop.size(), 4u);
        EXPECT_EQ(Tokens(stop.begin(), stop.begin() + 4), (State(0) + Tokens{S(0x3003, 1), W(10)}));
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        p->Close();
        testbed_->Unplug(cam);
    }
}

// The identification is read until it matches or the tries run out; the start goes on either way.
TEST_F(CmosSonySim, AChipCheckThatMissesStillStarts) {
    const struct {
        Fam fam;
        uint32_t nWrongReads;
        uint32_t nReads, nWaits;
        const char* pszRead;
        uint32_t nWaitMs;
    } kCases[] = {
        {kCmos11, 2, 3, 2, "S?(3382)", 20},
        {kCmos11, UINT32_MAX, 5, 5, "S?(3382)", 20},
        {kCmos12, UINT32_MAX, 30, 30, "S?(301E)", 30},
    };
    uint8_t nAddress = 2;
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << FamilyName(c.fam.f) << " " << c.nWrongReads);
        sim::CmosSonyPersonality* pSim = nullptr;
        sim::SimCamera& cam = AddCam(c.fam, nAddress++, &pSim);
        cam.WithPersonality([&](sim::Personality&) { pSim->SetWrongIdReads(c.nWrongReads); });
        BaseImpl* p = Opened(c.fam, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->OpenSensor(0));
        const Tokens t = TakeCmos(cam);
        Tokens head;
        for (uint32_t i = 0; i < c.nReads; ++i) {
            head.push_back(c.pszRead);
            if (i < c.nWaits) head.push_back(W(c.nWaitMs));
        }
        head.push_back(S(0x3003, 1));
        ASSERT_GE(t.size(), head.size());
        EXPECT_EQ(Tokens(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
        // ... and the camera streams.
        const uint32_t w = c.fam.f == Family::Cmos11 ? 1280 : 1920, hgt = c.fam.f == Family::Cmos11 ? 960 : 1080;
        int nResult = 0;
        Grab(p, cam, w, hgt, nullptr, &nResult);
        EXPECT_EQ(nResult, 1);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(CmosSonySim, Cmos11SpeedRegionExposureGainBlackLevelAndDepth) {
    sim::SimCamera& cam = AddCam(kCmos11);
    BaseImpl* p = Opened(kCmos11, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(p->OpenSensor(0));
    cam.ClearLog();

    // Level 1 at 8 bits: 2500; 10 ms is 227 lines.
    h.SetSpeed(1, false);
    EXPECT_EQ(TakeCmos(cam), Tokens{A(0x8000, 2500)} + Expo(873, 1100));
    h.SetSpeed(1, false);
    EXPECT_TRUE(TakeCmos(cam).empty());
    h.SetSpeed(1, true);
    EXPECT_EQ(TakeCmos(cam), Tokens{A(0x8000, 2500)} + Expo(873, 1100));

    // A 640 x 480 region at full resolution trims the line by 640 and the frame by 480 lines.
    ASSERT_EQ(p->put_Roi(100, 50, 640, 480), S_OK);
    OrvalixFrameBuffer fb;
    h.ApplyPendingRoi(&fb);
    EXPECT_EQ(TakeCmos(cam), Cmos11FullWindow(640, 480, 100, 50) + Tokens{A(0x8000, 1860)} + Expo(620 - 306, 620));
    int nResult = 0;
    EXPECT_EQ(Grab(p, cam, 1280, 960, fb.rcSensor, &nResult), 640u * 480u);
    EXPECT_EQ(nResult, 1);

    // 5 s: 153,091 lines stretch the frame past 16 bits.
    EXPECT_EQ(h.SetExposureTime(5000000), S_OK);
    EXPECT_EQ(TakeCmos(cam), Expo(8, 153099));

    // Gain in 0.1 dB under the hold: 5000 % is 33.9 dB.
    EXPECT_TRUE(h.SetGain(5000));
    EXPECT_EQ(TakeCmos(cam), (Tokens{S(0x3001, 1), S(0x3014, 0x53), S(0x3015, 1), S(0x3001, 0)}));
    EXPECT_TRUE(h.SetGain(100));
    EXPECT_EQ(TakeCmos(cam), (Tokens{S(0x3001, 1), S(0x3014, 0), S(0x3015, 0), S(0x3001, 0)}));

    // Black level: an 8-bit level times 16; the setting is in 12-bit units.
    EXPECT_EQ(h.SetBlackLevel(31), S_OK);
    EXPECT_EQ(TakeCmos(cam), (Tokens{S(0x3001, 1), S(0x300A, 0xF0), S(0x300B, 1), S(0x3001, 0)}));
    EXPECT_EQ(h.PutBlackLevel(80), S_OK);
    EXPECT_EQ(TakeCmos(cam), (Tokens{S(0x3001, 1), S(0x300A, 0x50), S(0x300B, 0), S(0x3001, 0)}));

    EXPECT_EQ(h.SetConversionGain(1), S_OK);
    EXPECT_EQ(TakeCmos(cam), Tokens{S(0x3009, 0x11)});
    EXPECT_EQ(h.PutConversionGain(0), S_OK);
    EXPECT_EQ(TakeCmos(cam), Tokens{S(0x3009, 0x01)});

    // 12 bits (after the pipeline's own re-application of its settings): only the FPGA's format,
    // the line length of the depth (4800 - 640) and the exposure again (the pipeline's 10 ms), then
    // the level unshifted. No sensor restart.
    ASSERT_EQ(p->put_Option(OPTION_BITDEPTH, 1), S_OK);
    const Tokens depth = TakeCmos(cam);
    const Tokens tail = Tokens{A(0x200, 1), A(0x8000, 4160)} + Expo(620 - 136, 620) +
                        Tokens{S(0x3001, 1), S(0x300A, 0x50), S(0x300B, 0), S(0x3001, 0)};
    ASSERT_GE(depth.size(), tail.size());
    EXPECT_TRUE(SameTokens(Tokens(depth.end() - static_cast<std::ptrdiff_t>(tail.size()), depth.end()), tail));
    EXPECT_EQ(Find(depth, {S(0x3003, 1)}), std::string::npos);
    EXPECT_EQ(Grab(p, cam, 1280, 960, fb.rcSensor, &nResult), 640u * 480u * 2u);
    EXPECT_EQ(nResult, 1);
    // The camera's frames no longer fit an 8-bit read of the region.
    fb.nPixelFormat = PIXFMT_RAW8;
    h.nPixelFormat = PIXFMT_RAW8;
    Grab(p, cam, 1280, 960, fb.rcSensor, &nResult);
    EXPECT_NE(nResult, 1);
    p->Close();
}

TEST_F(CmosSonySim, Cmos11BinSkipAndRegionAtTheHalfReadout) {
    sim::SimCamera& cam = AddCam(kCmos11);
    BaseImpl* p = Opened(kCmos11, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(p->OpenSensor(1));
    cam.ClearLog();

    // Binned already: nothing to do. Skipped: 10-bit conversion, the other exposure clock.
    h.SetMode(1);
    EXPECT_TRUE(TakeCmos(cam).empty());
    h.SetMode(0);
    EXPECT_EQ(TakeCmos(cam), Rows({{0x3005, 0}, {0x3006, 0x22}, {0x3007, 0}}) + Expo(401, 550));
    EXPECT_EQ(h.GetDefectListIndex(1), 1u);
    int nMode = -1;
    EXPECT_EQ(p->get_Mode(&nMode), S_OK);
    EXPECT_EQ(nMode, 0);
    ASSERT_EQ(p->put_Mode(1), S_OK);
    EXPECT_EQ(TakeCmos(cam), Rows({{0x3005, 1}, {0x3006, 0x33}, {0x3007, 0}}) + Expo(251, 550));
    int nResult = 0;
    EXPECT_EQ(Grab(p, cam, 640, 480, nullptr, &nResult), 640u * 480u);
    EXPECT_EQ(nResult, 1);

    // A region of the 640 x 480 image is cut by the FPGA, with no minimum size.
    ASSERT_EQ(p->put_Roi(100, 50, 64, 32), S_OK);
    OrvalixFrameBuffer fb;
    h.ApplyPendingRoi(&fb);
    EXPECT_EQ(TakeCmos(cam), Cmos11HalfWindow(64, 32, 100, 50) + Tokens{A(0x8000, 950)} + Expo(251, 550));
    EXPECT_EQ(Grab(p, cam, 640, 480, fb.rcSensor, &nResult), 64u * 32u);
    EXPECT_EQ(nResult, 1);
    // Speed 0 at the half readout: 1900, the same frame.
    h.SetSpeed(0, false);
    EXPECT_EQ(TakeCmos(cam), Tokens{A(0x8000, 1900)} + Expo(550 - 149, 550));
    p->Close();
}

TEST_F(CmosSonySim, Cmos1080SpeedRegionExposureGainBlackLevelAndDepth) {
    sim::SimCamera& cam = AddCam(kCmos12);
    BaseImpl* p = Opened(kCmos12, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(p->OpenSensor(0));
    cam.ClearLog();

    h.SetSpeed(0, false);
    EXPECT_EQ(TakeCmos(cam), Tokens{A(0x8000, 6800)} + Expo(1124 - 97, 1125));
    h.SetSpeed(2, false);
    EXPECT_EQ(TakeCmos(cam), Tokens{A(0x8000, 3400)} + Expo(929, 1125));

    // No whole line, a long exposure.
    h.SetExposureTime(50);
    EXPECT_EQ(TakeCmos(cam), Expo(1123, 1125));
    h.SetExposureTime(1000000);
    EXPECT_EQ(TakeCmos(cam), Expo(7, 19566));

    // Gain in 0.3 dB steps, without the hold.
    EXPECT_TRUE(h.SetGain(5000));
    EXPECT_EQ(TakeCmos(cam), Tokens{S(0x3014, 113)});
    EXPECT_TRUE(h.SetGain(200));
    EXPECT_EQ(TakeCmos(cam), Tokens{S(0x3014, 20)});
    EXPECT_EQ(h.SetBlackLevel(20), S_OK);
    EXPECT_EQ(TakeCmos(cam), (Tokens{S(0x3001, 1), S(0x300A, 0x40), S(0x300B, 1), S(0x3001, 0)}));
    EXPECT_EQ(h.SetConversionGain(1), S_OK);
    EXPECT_EQ(TakeCmos(cam), Tokens{S(0x3009, 0x12)});
    EXPECT_EQ(h.SetConversionGain(0), S_OK);
    EXPECT_EQ(TakeCmos(cam), Tokens{S(0x3009, 0x02)});

    // A small region grows to 368 x 304; the frame follows its height.
    ASSERT_EQ(p->put_Roi(100, 60, 200, 100), S_OK);
    OrvalixFrameBuffer fb;
    h.ApplyPendingRoi(&fb);
    EXPECT_EQ(TakeCmos(cam), Cmos1080Window(368, 304, 100, 60) + Tokens{A(0x8000, 3400)} + Expo(348 - 195, 349));
    int nResult = 0;
    EXPECT_EQ(Grab(p, cam, 1920, 1080, fb.rcSensor, &nResult), 368u * 304u);
    EXPECT_EQ(nResult, 1);
    // A zero line count in the smaller window.
    h.SetExposureTime(50);
    EXPECT_EQ(TakeCmos(cam), Expo(347, 349));

    // 12 bits: the FPGA's format and the doubled line length, no sensor restart; the black level
    // (the setting's first value) follows unshifted.
    ASSERT_EQ(p->put_Option(OPTION_BITDEPTH, 1), S_OK);
    const Tokens depth = TakeCmos(cam);
    const uint32_t nLevel = h.nBlackLevel.load();
    const Tokens tail = Tokens{A(0x200, 1), A(0x8000, 6800)} + Expo(348 - 97, 349) +
                        Tokens{S(0x3001, 1), S(0x300A, nLevel & 0xFF), S(0x300B, (nLevel >> 8) & 1), S(0x3001, 0)};
    ASSERT_GE(depth.size(), tail.size());
    EXPECT_TRUE(SameTokens(Tokens(depth.end() - static_cast<std::ptrdiff_t>(tail.size()), depth.end()), tail));
    EXPECT_EQ(Find(depth, {S(0x3003, 1)}), std::string::npos);
    EXPECT_EQ(Grab(p, cam, 1920, 1080, fb.rcSensor, &nResult), 368u * 304u * 2u);
    EXPECT_EQ(nResult, 1);

    // Back to the full frame.
    ASSERT_EQ(p->put_Roi(0, 0, 0, 0), S_OK);
    h.ApplyPendingRoi(&fb);
    EXPECT_EQ(TakeCmos(cam), Cmos1080Window(1920, 1080, 0, 0) + Tokens{A(0x8000, 6800)} + Expo(1124 - 97, 1125));
    p->Close();
}

// Trigger: a start in trigger mode leaves the sensor stopped; each trigger is a count of frames;
// the resync restarts in the current mode.
TEST_F(CmosSonySim, SensorStateTriggerAndResync) {
    sim::SimCamera& cam = AddCam(kCmos13);
    BaseImpl* p = Opened(kCmos13, cam);
    ASSERT_NE(p, nullptr);
    p->pUsbDevice->nTriggerMode = 1;
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens start = TakeCmos(cam);
    const Tokens tail = Pulse(929, 1125, false);
    ASSERT_GE(start.size(), tail.size());
    EXPECT_EQ(Tokens(start.end() - static_cast<std::ptrdiff_t>(tail.size()), start.end()), tail);

    EXPECT_EQ(p->pUsbDevice->SetSensorState(2), S_OK);
    EXPECT_EQ(TakeCmos(cam), State(2));
    int nResult = 0;
    EXPECT_EQ(Grab(p, cam, 1920, 1080, nullptr, &nResult), 1920u * 1080u);
    EXPECT_EQ(nResult, 1);

    p->pUsbDevice->Resync();
    EXPECT_EQ(TakeCmos(cam), (State(0) + Tokens{W(20), "Sync", W(30)}));
    p->pUsbDevice->nTriggerMode = 0;
    p->pUsbDevice->Resync();
    EXPECT_EQ(TakeCmos(cam), (State(0xFFFF) + Tokens{W(20), "Sync", W(30)}));
    p->Close();
}

TEST_F(CmosSonySim, AFailedOpenLeavesNoConnection) {
    const struct {
        const char* pszName;
        Fam fam;
        bool bNeverReady, bCorruptHandshake;
    } kCases[] = {{"never ready", kCmos11, true, false},
                  {"wrong handshake", kCmos11, false, true},
                  {"never ready", kCmos12, true, false}};
    uint8_t nAddress = 2;
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.pszName << " " << FamilyName(c.fam.f));
        sim::SimCamera& cam = AddCam(c.fam, nAddress++);
        cam.SetNeverReady(c.bNeverReady);
        cam.SetCorruptHandshake(c.bCorruptHandshake);
        BaseImpl* p = Build(c.fam, cam);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->pHelper->EnsureOpen());
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        EXPECT_EQ(testbed_->Claims(cam), 0u);
        p->Close();
        testbed_->Unplug(cam);
    }
}

}  // namespace
}  // namespace orvalix::usb::test
