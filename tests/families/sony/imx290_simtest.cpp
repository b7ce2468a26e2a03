// The IMX290 and IMX385 families against the simulated camera: open, start, speed, exposure, gain,
// black level, conversion gain, region, bit depth and stop as request sequences, written as
// S(reg=value) for sensor registers, B(reg=value) for board registers and W(ms) for waits
// (hexadecimal registers and values).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/frame_buffers.h"
#include "core/product_entry.h"
#include "helper/pl_hlper_base.h"
#include "sim/personality_imx290.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;

struct Row {
    Family f;
    uint16_t nPid;
    uint16_t wReady;
    bool bImx385;
};
constexpr Row kSony28{Family::Sony28, 0x0C7E, 0x290A, false};
constexpr Row kSony29{Family::Sony29, 0x0C80, 0x290A, false};
constexpr Row kSony30{Family::Sony30, 0x0D32, 0x385A, true};
constexpr Row kRows[] = {kSony28, kSony29, kSony30};

// The IMX290's clock rows, a wait and its 41-row tuning table, written out independently of the
// library's copy.
Tokens Imx290Tables() {
    const uint32_t kClock[][2] = {{0x305C, 0x18}, {0x305D, 0}, {0x305E, 0x20}, {0x305F, 1},
                                  {0x315E, 0x1A}, {0x3164, 0x1A}, {0x3480, 0x49}};
    const uint32_t kTable[][2] = {
        {0x300F, 0}, {0x3010, 0x21}, {0x3012, 0x64}, {0x3016, 9}, {0x3070, 2}, {0x3071, 0x11}, {0x309B, 0x10},
        {0x309C, 0x22}, {0x30A2, 2}, {0x30A6, 0x20}, {0x30A8, 0x20}, {0x30AA, 0x20}, {0x30AC, 0x20},
        {0x30B0, 0x43}, {0x3119, 0x9E}, {0x311C, 0x1E}, {0x311E, 8}, {0x3128, 5}, {0x313D, 0x83}, {0x3150, 3},
        {0x317E, 0}, {0x32B8, 0x50}, {0x32B9, 0x10}, {0x32BA, 0}, {0x32BB, 4}, {0x32C8, 0x50}, {0x32C9, 0x10},
        {0x32CA, 0}, {0x32CB, 4}, {0x332C, 0xD3}, {0x332D, 0x10}, {0x332E, 0x0D}, {0x3358, 6}, {0x3359, 0xE1},
        {0x335A, 0x11}, {0x3360, 0x1E}, {0x3361, 0x61}, {0x3362, 0x10}, {0x33B0, 0x50}, {0x33B2, 0x1A},
        {0x33B3, 4}};
    static_assert(std::size(kTable) == 41);
    Tokens t;
    for (auto& p : kClock) t.push_back(S(p[0], p[1]));
    t.push_back(W(10));
    for (auto& p : kTable) t.push_back(S(p[0], p[1]));
    return t;
}

// Sensor and board window, then the line length.
Tokens Window(bool bImx385, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t nLine) {
    const uint32_t r = bImx385 ? 0x3038 : 0x303C;
    const uint32_t v[4] = {y + 8, h + 8, x, w + 32};
    Tokens t;
    for (uint32_t i = 0; i < 4; ++i) {
        t.push_back(S(r + 2 * i, v[i] & 0xFF));
        t.push_back(S(r + 2 * i + 1, (v[i] >> 8) & 7));
    }
    return t + Tokens{B(0xA200, w / 8), B(0xA400, h), B(0xA600, 2), B(0xA800, bImx385 ? 17 : 13), B(0x8000, nLine)};
}

Tokens Shutter(uint32_t s, uint32_t f) {
    return {S(0x3001, 1), S(0x3020, s & 0xFF), S(0x3021, (s >> 8) & 0xFF), S(0x3022, (s >> 16) & 3),
            B(0x4000, f >> 16), B(0x5000, f & 0xFFFF), S(0x3001, 0)};
}

// The whole start at depth bit b: reset, tables, depth, full window at line nLine, the exposure,
// black level 0, out of standby; then the stream unless in trigger mode.
Tokens Start(bool bImx385, uint32_t b, uint32_t nCg, uint32_t nLine, const Tokens& shutter, bool bStream = true) {
    Tokens t = {W(100), S(0x3003, 1), W(10)};
    if (!bImx385) {
        t = t + Imx290Tables() + Tokens{S(0x3007, 0x40), S(0x3005, b), S(0x3129, b ? 0 : 0x1D), S(0x317C, b ? 0 : 0x12),
                                        S(0x31EC, b ? 0x0E : 0x37), S(0x3046, 0xF0 | b)};
    } else {
        t = t + Tokens{S(0x305C, b ? 0x18 : 0x28), S(0x305D, 0), S(0x305E, 0x20), S(0x305F, 0), W(10), S(0x310B, 7),
                       S(0x3110, 0x12), S(0x31ED, 0x38), S(0x3007, 0x40), S(0x3005, b), S(0x3044, 0xF0 | b)};
    }
    t = t + Tokens{S(0x3009, b | nCg), B(0x0200, b)} + Window(bImx385, 1920, 1080, 0, 0, nLine) + shutter +
        Tokens{S(0x300A, 0), S(0x300B, 0), S(0x300E, 0), S(0x3000, 0), W(30)};
    if (bStream) t = t + Tokens{B(0x0A00, 0), B(0x0A00, 0xFFFF)};
    return t;
}

class Imx290Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(const Row& row, sim::Imx290Personality** ppPersonality = nullptr, uint8_t nAddress = 2,
                           uint16_t nPid = 0) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, nAddress, nPid ? nPid : row.nPid);
        c.wReadyWord = row.wReady;
        c.nSpeed = nPid ? 480 : 5000;
        auto p = std::make_unique<sim::Imx290Personality>(row.bImx385, row.f == Family::Sony29 ? 4 : 1);
        if (ppPersonality) *ppPersonality = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(const Row& row, sim::SimCamera& cam) {
        return BuildFamilyObject(row.f, cam.config().nProductId, cam, clock_);
    }
    LoggingClock clock_;
};

TEST_F(Imx290Sim, EveryFamilyOpensStartsChangesAndStops) {
    uint8_t nAddress = 2;
    for (const Row& row : kRows) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        CEzusb& dev = *p->pUsbDevice;

        // Open: a wait of 100 ms before the first read of the ready word.
        ASSERT_TRUE(h.EnsureOpen());
        EXPECT_NE(Find(Take(cam), {W(100), "B?(FFFF)"}), std::string::npos);
        EXPECT_EQ(dev.bOpened.load(), 1);

        // Start, 8-bit, speed 2 over USB 3: line 260; 10 ms is 1420 lines, beyond the 1080-line
        // window, so the frame stretches to 1428 with the shutter at 8.
        ASSERT_TRUE(p->OpenSensor(0));
        EXPECT_EQ(Take(cam), Start(row.bImx385, 0, 0x10, 260, Shutter(8, 1428)));
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0xFFFF); });

        // Speed 0: line 520, then the exposure again (710 lines: shutter 410 in a 1120-line frame).
        h.SetSpeed(0, false);
        EXPECT_EQ(Take(cam), Tokens{B(0x8000, 520)} + Shutter(410, 1120));
        h.SetSpeed(0, false);
        EXPECT_TRUE(Take(cam).empty());

        // One second: 71,005 lines.
        h.SetExposureTime(1000000);
        EXPECT_EQ(Take(cam), Shutter(8, 71013));

        // Gain 5000 %: 113 in 0.3 dB steps without hold on the IMX290, 339 under hold on the IMX385.
        EXPECT_TRUE(h.SetGain(5000));
        const Tokens gain = row.bImx385 ? Tokens{S(0x3001, 1), S(0x3014, 339 & 0xFF), S(0x3015, 1), S(0x3001, 0)}
                                        : Tokens{S(0x3014, 113)};
        EXPECT_EQ(Take(cam), gain);

        // Black level 100 at 8 bits: 400 = 0x190.
        EXPECT_EQ(h.SetBlackLevel(100), S_OK);
        EXPECT_EQ(Take(cam), (Tokens{S(0x3001, 1), S(0x300A, 0x90), S(0x300B, 1), S(0x3001, 0)}));
        EXPECT_EQ(h.SetConversionGain(1), S_OK);
        EXPECT_EQ(Take(cam), Tokens{S(0x3009, 0x10)});
        EXPECT_EQ(h.SetConversionGain(0), S_OK);
        EXPECT_EQ(Take(cam), Tokens{S(0x3009, 0)});

        // Region {100, 50, 500, 250}: at 8-pixel steps 96..504 x 50..250 (the IMX385 grows it to
        // its 304 rows); the window's nominal frame is shorter than 710 lines, which now stretch it.
        const RECT rc = dev.NormalizeRoi(RECT{100, 50, 500, 250});
        const uint32_t nRows = row.bImx385 ? 304 : 200;
        EXPECT_EQ(rc.left, 96);
        EXPECT_EQ(rc.top, 50);
        EXPECT_EQ(rc.right, 504);
        EXPECT_EQ(rc.bottom, static_cast<int32_t>(50 + nRows));
        h.SetExposureTime(10000);
        cam.ClearLog();
        dev.ApplyRoi(rc);
        EXPECT_EQ(Take(cam), Window(row.bImx385, 408, nRows, 96, 50, 520) + Shutter(8, 718));
        // The full frame again.
        dev.ApplyRoi(RECT{});
        EXPECT_EQ(Take(cam), Window(row.bImx385, 1920, 1080, 0, 0, 520) + Shutter(410, 1120));

        // Stop: the stream, the sensor's reset, then the device closes.
        p->CloseSensor();
        EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0), S(0x3003, 1), W(10), "Init(0)"}));
        EXPECT_EQ(dev.bOpened.load(), 0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

// A bit-depth change restarts the sensor in the new depth inside the board's state 0 ... 3, with
// the gain and the exposure re-applied; conversion gain and black level follow the depth.
TEST_F(Imx290Sim, BitDepthSwitchRestartsTheSensor) {
    for (const Row& row : {kSony28, kSony30}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, row.bImx385 ? 3 : 2);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        h.SetSpeed(1, false);
        ASSERT_EQ(Orvalix_put_ExpoAGain(p->Handle(), 200), S_OK);
        cam.ClearLog();

        h.nPixelFormat = PIXFMT_RAW12;
        h.SetBitDepth(true);
        const Tokens t = Take(cam);
        // Speed 1 at 12 bits: line 730; 10 ms = 505 lines, shutter 615 in a 1120-line frame.
        const Tokens start = Start(row.bImx385, 1, 0x10, 730, Shutter(615, 1120));
        ASSERT_GT(t.size(), start.size());
        EXPECT_EQ(t.front(), "Init(0)");
        EXPECT_EQ(Tokens(t.begin() + 1, t.begin() + 1 + static_cast<std::ptrdiff_t>(start.size())), start);
        const Tokens gain = row.bImx385 ? Tokens{S(0x3001, 1), S(0x3014, 60), S(0x3015, 0), S(0x3001, 0)}
                                        : Tokens{S(0x3014, 20)};
        const Tokens tail = gain + Shutter(615, 1120) + Tokens{"Sync", "Init(3)"};
        EXPECT_EQ(Tokens(t.begin() + 1 + static_cast<std::ptrdiff_t>(start.size()), t.end()), tail);

        // At 12 bits the black level is not scaled and the conversion-gain register keeps bit 0.
        EXPECT_EQ(h.SetBlackLevel(100), S_OK);
        EXPECT_EQ(Take(cam), (Tokens{S(0x3001, 1), S(0x300A, 100), S(0x300B, 0), S(0x3001, 0)}));
        EXPECT_EQ(h.SetConversionGain(1), S_OK);
        EXPECT_EQ(Take(cam), Tokens{S(0x3009, 0x11)});
        p->Close();
        testbed_->Unplug(cam);
    }
}

// The pipeline's conversion-gain choice (high by default) reaches 0x3009 at start.
TEST_F(Imx290Sim, StartCarriesTheConversionGainChoice) {
    sim::SimCamera& cam = AddCam(kSony28);
    BaseImpl* p = Build(kSony28, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->pHelper->GetConversionGain(), 1);
    ASSERT_EQ(p->put_Option(OPTION_CG, 1), S_OK);  // low conversion gain
    ASSERT_EQ(p->pHelper->GetConversionGain(), 0);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    cam.ClearLog();
    ASSERT_TRUE(p->OpenSensor(0));
    EXPECT_EQ(Take(cam), Start(false, 0, 0, 260, Shutter(8, 1428)));
    p->Close();
}

TEST_F(Imx290Sim, UsbTwoRowsUseEightTimesTheLineLength) {
    for (const auto& [row, nPid] : {std::pair{kSony28, uint16_t{0x0C7F}}, std::pair{kSony30, uint16_t{0x0D33}}}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, row.bImx385 ? 3 : 2, nPid);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        // Speed 2, 8-bit: 2080; 10 ms = 177 lines, shutter 943.
        EXPECT_NE(Find(Take(cam), Tokens{B(0x8000, 2080)} + Shutter(943, 1120)), std::string::npos);
        h.nPixelFormat = PIXFMT_RAW12;
        h.SetSpeed(0, false);
        EXPECT_EQ(Take(cam)[0], B(0x8000, 8640));
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx290Sim, BoardNeverReadyClosesAndFailsAtTheTimeLimit) {
    sim::Imx290Personality* pPers = nullptr;
    sim::SimCamera& cam = AddCam(kSony30, &pPers);
    pPers->SetNotReadyReads(UINT32_MAX);
    BaseImpl* p = Build(kSony30, cam);
    ASSERT_NE(p, nullptr);
    const uint32_t t0 = clock_.nNow;
    EXPECT_FALSE(p->pHelper->EnsureOpen());
    // 100 ms before each read, failing at the first check past 2000 ms.
    EXPECT_GT(clock_.nNow - t0, 2000u);
    EXPECT_LE(clock_.nNow - t0, 2150u);
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    // A stream cannot start either.
    EXPECT_NE(Orvalix_StartPushMode(p->Handle(), [](const void*, const BITMAPINFOHEADER*, int, void*) {}, nullptr),
              S_OK);
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    // The next attempt opens afresh once the board answers.
    pPers->SetNotReadyReads(0);
    EXPECT_TRUE(p->pHelper->EnsureOpen());
    EXPECT_TRUE(p->pUsbDevice->HasHandle());
    p->Close();
}

TEST_F(Imx290Sim, WrongReadyWordIsNotReady) {
    sim::SimCamera& cam = AddCam(kSony28);
    cam.WithState([](sim::CameraState& s) { s.config.wReadyWord = 0x385A; });  // an IMX385 board
    BaseImpl* p = Build(kSony28, cam);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->pHelper->EnsureOpen());
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    p->Close();
}

TEST_F(Imx290Sim, TriggerModeStartLeavesTheStreamStopped) {
    sim::SimCamera& cam = AddCam(kSony29);
    BaseImpl* p = Build(kSony29, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    p->pUsbDevice->nTriggerMode = 1;
    cam.ClearLog();
    ASSERT_TRUE(p->OpenSensor(0));
    EXPECT_EQ(Take(cam), Start(false, 0, 0x10, 260, Shutter(8, 1428), false));
    cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
    // Resync in trigger mode stops the stream; in video mode it runs it.
    p->pUsbDevice->Resync();
    EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0), W(20), "Sync", W(30)}));
    p->pUsbDevice->nTriggerMode = 0;
    p->pUsbDevice->Resync();
    EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0xFFFF), W(20), "Sync", W(30)}));
    p->Close();
}

TEST_F(Imx290Sim, RegionNormalisation) {
    struct Case {
        Row row;
        RECT in, out;
    };
    const Case kCases[] = {
        {kSony28, {0, 0, 0, 0}, {0, 0, 1920, 1080}},
        {kSony30, {0, 0, 0, 0}, {0, 0, 1920, 1080}},
        {kSony28, {3, 3, 5, 5}, {0, 2, 320, 122}},
        // 16 columns at the right edge grow to the left.
        {kSony28, {1904, 500, 1920, 1000}, {1600, 500, 1920, 1000}},
        {kSony30, {1904, 500, 1920, 1000}, {1520, 500, 1920, 1000}},
        // Too few rows at the bottom grow upwards.
        {kSony30, {0, 1070, 800, 1080}, {0, 776, 800, 1080}},
        {kSony29, {9, 9, 1000, 801}, {8, 8, 1000, 802}},
        // Already aligned and large enough: unchanged.
        {kSony30, {400, 304, 800, 608}, {400, 304, 800, 608}},
    };
    uint8_t nAddress = 2;
    for (const Row& row : kRows) {
        sim::SimCamera& cam = AddCam(row, nullptr, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        for (const Case& c : kCases) {
            if (c.row.f != row.f) continue;
            SCOPED_TRACE(::testing::Message() << FamilyName(row.f) << " {" << c.in.left << ", " << c.in.top << ", "
                                              << c.in.right << ", " << c.in.bottom << "}");
            const RECT r = p->pUsbDevice->NormalizeRoi(c.in);
            EXPECT_EQ(r.left, c.out.left);
            EXPECT_EQ(r.top, c.out.top);
            EXPECT_EQ(r.right, c.out.right);
            EXPECT_EQ(r.bottom, c.out.bottom);
        }
        // A region outside the frame programs nothing.
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        cam.ClearLog();
        p->pUsbDevice->ApplyRoi(RECT{1800, 0, 2200, 200});
        EXPECT_TRUE(Take(cam).empty());
        p->Close();
        testbed_->Unplug(cam);
    }
}

// 1920 x 1080 at 8 bits is read as 2,073,604 bytes in pieces of 256 KiB; at 12 bits, with a
// region, the region's pixels twice plus 4.
TEST_F(Imx290Sim, FrameReadFollowsWindowAndDepth) {
    sim::SimCamera& cam = AddCam(kSony28);
    BaseImpl* p = Build(kSony28, cam);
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
    ASSERT_EQ(h.ReadFrame(&fb, 1920, 1080, nullptr, &run), 1);
    uint64_t nBytes = 0;
    for (const sim::PacketRecord& r : cam.Packets()) {
        nBytes += r.nActual;
        EXPECT_EQ(r.nRequested, 262144u);
    }
    EXPECT_EQ(nBytes, 1920u * 1080u + 4u);

    h.nPixelFormat = PIXFMT_RAW12;
    h.SetBitDepth(true);
    const RECT rc = p->pUsbDevice->NormalizeRoi(RECT{64, 40, 704, 520});
    p->pUsbDevice->ApplyRoi(rc);
    const int32_t aRect[4] = {rc.left, rc.top, rc.right, rc.bottom};
    fb.nPixelFormat = PIXFMT_RAW12;
    const size_t nBefore = cam.Packets().size();
    ASSERT_EQ(h.ReadFrame(&fb, 1920, 1080, aRect, &run), 1);
    nBytes = 0;
    const std::vector<sim::PacketRecord> packets = cam.Packets();
    for (size_t i = nBefore; i < packets.size(); ++i) nBytes += packets[i].nActual;
    EXPECT_EQ(nBytes, 640u * 480u * 2u + 4u);
    p->Close();
}

// The board temperature in tenths; a read the board refuses answers E_FAIL and leaves the value.
TEST_F(Imx290Sim, TemperatureFromTheBoard) {
    uint8_t nAddress = 2;
    for (const Row& row : kRows) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, nAddress++);
        cam.WithState([](sim::CameraState& s) { s.config.fTemperature = 31.25f; });
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        int16_t n = 0;
        EXPECT_EQ(p->pUsbDevice->GetTemperature(&n), E_UNEXPECTED);  // not connected
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        ASSERT_EQ(p->pUsbDevice->GetTemperature(&n), S_OK);
        EXPECT_EQ(n, 312);
        cam.SetRequestFault(sim::vr::kReadTemperature, {sim::RequestFault::Kind::Stall, 0, 1});
        n = 7;
        EXPECT_EQ(p->pUsbDevice->GetTemperature(&n), E_FAIL);
        EXPECT_EQ(n, 7);
        p->Close();
        testbed_->Unplug(cam);
    }
}

}  // namespace
}  // namespace orvalix::usb::test
