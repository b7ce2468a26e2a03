// The IMX224 families (Sony05, Sony26) against the simulated camera: open, start at both
// resolutions, speed, exposure, gain, black level, conversion gain, bin/skip, region, bit depth,
// frame reads and stop as request sequences, written as S(reg=value) for sensor registers,
// B(reg=value) for board registers and W(ms) for waits (hexadecimal registers and values).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/frame_buffers.h"
#include "core/product_entry.h"
#include "families/sony/sony_families.h"
#include "helper/pl_hlper_base.h"
#include "sim/personality_imx224.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;

struct Row {
    Family f;
    uint16_t nPid, nPidUsb2;
    uint16_t wReady;
    bool bSony05;
};
constexpr Row kSony05{Family::Sony05, 0x0B4D, 0x0B4E, 0x230A, true};
constexpr Row kSony26{Family::Sony26, 0x0C82, 0x0C83, 0x224A, false};

// The fixed table, written out independently of the library's copy.
Tokens Table() {
    const uint32_t a[][2] = {
        {0x300F, 0}, {0x3012, 0x2C}, {0x3013, 1}, {0x3016, 9}, {0x301D, 0xC2}, {0x3070, 2}, {0x3071, 1},
        {0x309E, 0x22}, {0x30A5, 0xFB}, {0x30A6, 2}, {0x30B3, 0xFF}, {0x30B4, 1}, {0x30B5, 0x42},
        {0x30B8, 0x10}, {0x30C2, 1}, {0x310F, 0x0F}, {0x3110, 0x0E}, {0x3111, 0xE7}, {0x3112, 0x9C},
        {0x3113, 0x83}, {0x3114, 0x10}, {0x3115, 0x42}, {0x3128, 0x1E}, {0x31ED, 0x38}, {0x320C, 0xCF},
        {0x324C, 0x40}, {0x324D, 3}, {0x3261, 0xE0}, {0x3262, 2}, {0x326E, 0x2F}, {0x326F, 0x30},
        {0x3270, 3}, {0x3298, 0}, {0x329A, 0x12}, {0x329B, 0xF1}, {0x329C, 0x0C}};
    static_assert(std::size(a) == 36);
    Tokens t;
    for (auto& p : a) t.push_back(S(p[0], p[1]));
    return t;
}

Tokens Pair(uint32_t r, uint32_t v, uint32_t nMask) { return {S(r, v & 0xFF), S(r + 1, (v >> 8) & nMask)}; }

// Shutter line s and frame length f: Sony05 writes the board's frame length after the hold.
Tokens Shutter(bool bSony05, uint32_t s, uint32_t f) {
    const Tokens sensor = {S(0x3001, 1), S(0x3020, s & 0xFF), S(0x3021, (s >> 8) & 0xFF), S(0x3022, (s >> 16) & 1)};
    const Tokens board = {B(0x4000, f >> 16), B(0x5000, f & 0xFFFF)};
    return bSony05 ? sensor + Tokens{S(0x3001, 0)} + board : sensor + board + Tokens{S(0x3001, 0)};
}

// The full-readout window at the origin, then the line length.
Tokens FullWindow(bool bSony05, uint32_t nLine) {
    if (bSony05)
        return Pair(0x3038, 0, 3) + Pair(0x303A, 976, 3) + Pair(0x303C, 0, 7) + Pair(0x303E, 1296, 7) +
               Tokens{B(0xA200, 1280), B(0xA400, 960), B(0xA600, 8), B(0xA800, 22), B(0x8000, nLine)};
    return Tokens{S(0x3036, 0x10)} + Pair(0x3038, 8, 3) + Pair(0x303A, 968, 3) + Pair(0x303C, 0, 7) +
           Pair(0x303E, 1312, 7) + Tokens{B(0xA200, 320), B(0xA400, 960), B(0xA600, 2), B(0xA800, 17), B(0x8000, nLine)};
}

Tokens FullBlock(uint32_t b, uint32_t nCg) {
    return {S(0x3006, 0), S(0x3007, 0x40), B(0x0200, b), S(0x3005, b), S(0x3044, 0xE0 | b), S(0x3009, b | nCg)};
}

class Imx224Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(const Row& row, sim::Imx224Personality** ppPersonality = nullptr, uint8_t nAddress = 2,
                           bool bUsb2 = false) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, nAddress, bUsb2 ? row.nPidUsb2 : row.nPid);
        c.wReadyWord = row.wReady;
        c.nSpeed = bUsb2 ? 480 : 5000;
        auto p = std::make_unique<sim::Imx224Personality>(row.bSony05, 1);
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

// Full readout at 8 bits, speed 2 over USB 3, high conversion gain (the default), exposure 10 ms.
TEST_F(Imx224Sim, Sony26OpensStartsAndStops) {
    sim::SimCamera& cam = AddCam(kSony26);
    BaseImpl* p = Build(kSony26, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    EXPECT_NE(Find(Take(cam), {W(100), "B?(FFFF)"}), std::string::npos);
    ASSERT_TRUE(p->OpenSensor(0));
    // Line 180: 10 ms = 1500 lines stretch the 1000-line frame; 1 ms = 150 lines, shutter 850.
    const Tokens expected = Tokens{W(50), S(0x3003, 1), W(10), S(0x305C, 0x2C), S(0x305D, 0), S(0x305E, 0x2C),
                                   S(0x305F, 0), W(10)} +
                            Table() + FullBlock(0, 0x10) + FullWindow(false, 180) + Shutter(false, 8, 1508) +
                            Tokens{S(0x3054, 0x67), S(0x300A, 0), S(0x300B, 0), S(0x300E, 0), S(0x3000, 0), W(30)} +
                            Shutter(false, 850, 1000) +
                            Tokens{B(0x0A00, 0), B(0x0A00, 0xFFFF), W(100), B(0x0A00, 0), B(0x0A00, 0), B(0x0A00, 0),
                                   B(0x0A00, 0xFFFF)};
    EXPECT_EQ(Take(cam), expected);

    // Speed 0: line 360; 1 ms = (27,000 + 180) / 360 = 75 lines, shutter 925.
    p->pHelper->SetSpeed(0, false);
    EXPECT_EQ(Take(cam)[0], B(0x8000, 360));
    p->pHelper->SetExposureTime(1000);
    EXPECT_EQ(Take(cam), Shutter(false, 925, 1000));
    // Gain 5000 %: 339 in 0.1 dB steps under hold.
    EXPECT_TRUE(p->pHelper->SetGain(5000));
    EXPECT_EQ(Take(cam), (Tokens{S(0x3001, 1), S(0x3014, 0x53), S(0x3015, 1), S(0x3001, 0)}));
    // Black level 100 at 8 bits: 400; conversion gain keeps bit 0 clear at 8 bits.
    EXPECT_EQ(p->pHelper->SetBlackLevel(100), S_OK);
    EXPECT_EQ(Take(cam), (Tokens{S(0x3001, 1), S(0x300A, 0x90), S(0x300B, 1), S(0x3001, 0)}));
    EXPECT_EQ(p->pHelper->SetConversionGain(1), S_OK);
    EXPECT_EQ(Take(cam), Tokens{S(0x3009, 0x10)});

    p->CloseSensor();
    EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0), S(0x3003, 1), W(10), "Init(0)"}));
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
    p->Close();
}

TEST_F(Imx224Sim, Sony05OpensStartsAndStops) {
    sim::SimCamera& cam = AddCam(kSony05);
    BaseImpl* p = Build(kSony05, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    const Tokens open = Take(cam);
    EXPECT_NE(Find(open, {"Info", "B?(FFFF)"}), std::string::npos);
    const uint32_t nFan = p->pHelper->nFanSpeed.load() != 0 ? 1 : 0;
    EXPECT_EQ(open.back(), B(0x0C00, nFan));  // the stored fan setting again
    ASSERT_TRUE(p->OpenSensor(0));
    // Line 480 at 8 bits: 10 ms x 58.89378 / 480 = 1226 lines stretch the frame; 1 ms = 122
    // lines, shutter 1000 - 122 - 1.
    const Tokens line = Tokens{B(0x8000, 480)} + Shutter(true, 8, 1234);
    const Tokens expected =
        Tokens{S(0x3003, 1), W(10)} + Table() +
        Tokens{S(0x305C, 0x2C), S(0x305D, 0x10), S(0x305E, 0x2C), S(0x305F, 0x10), W(10), S(0x3054, 0x67),
               S(0x300A, 0), S(0x300B, 0), S(0x300E, 0), B(0x2000, 0), W(10)} +
        FullBlock(0, 0x10) + FullWindow(true, 480) + Shutter(true, 8, 1234) + line +
        Tokens{S(0x3000, 0), W(25)} + Shutter(true, 877, 1000) +
        Tokens{B(0x0A00, 0), B(0x0A00, 0xFFFF), W(100), W(25), B(0x0A00, 0), B(0x0A00, 0), B(0x0A00, 0),
               B(0x0A00, 0xFFFF), B(0x0C00, nFan)};
    EXPECT_EQ(Take(cam), expected);

    // Black level: the sensor's output width is read first; 8-bit output (0x3044 = E0) takes x 4.
    EXPECT_EQ(p->pHelper->SetBlackLevel(100), S_OK);
    EXPECT_EQ(Take(cam), (Tokens{"S?(3044)", S(0x3001, 1), S(0x300A, 0x90), S(0x300B, 1), S(0x3001, 0)}));
    // With the sensor at 12-bit output (bit 0) an 8-bit level takes x 16.
    cam.WithState([](sim::CameraState& s) { s.sensorRegs[0x3044] = 0xE1; });
    EXPECT_EQ(p->pHelper->SetBlackLevel(20), S_OK);
    EXPECT_EQ(Take(cam), (Tokens{"S?(3044)", S(0x3001, 1), S(0x300A, 0x40), S(0x300B, 1), S(0x3001, 0)}));
    EXPECT_EQ(p->pHelper->SetFanSpeed(1), S_OK);
    EXPECT_EQ(Take(cam), Tokens{B(0x0C00, 1)});

    p->CloseSensor();
    EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0), B(0x0C00, 0), S(0x3003, 1), W(10), "Init(0)"}));
    p->Close();
}

// A black level whose output-width read fails follows the width the readout block programmed;
// before any readout was programmed it fails instead of guessing.
TEST_F(Imx224Sim, Sony05BlackLevelWithoutTheOutputRead) {
    sim::SimCamera& cam = AddCam(kSony05);
    BaseImpl* p = Build(kSony05, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    const sim::RequestFault kStall{sim::RequestFault::Kind::Stall, 0, 1};
    cam.SetRequestFault(sim::vr::kReadSensorRegister, kStall);
    cam.ClearLog();
    EXPECT_EQ(h.SetBlackLevel(100), E_FAIL);
    EXPECT_EQ(Take(cam), Tokens{"S?(3044)"});

    // 12-bit format: the full readout programs 12-bit output (0x3044 = E1), so a 12-bit level is
    // written as it is.
    h.nPixelFormat = PIXFMT_RAW12;
    ASSERT_TRUE(p->OpenSensor(0));
    cam.SetRequestFault(sim::vr::kReadSensorRegister, kStall);
    cam.ClearLog();
    EXPECT_EQ(h.SetBlackLevel(100), S_OK);
    EXPECT_EQ(Take(cam), (Tokens{"S?(3044)", S(0x3001, 1), S(0x300A, 0x64), S(0x300B, 0), S(0x3001, 0)}));
    p->Close();
}

// The 640 x 480 readout at start: skip (the value after construction) and bin, each board's block.
TEST_F(Imx224Sim, BinnedReadoutStart) {
    struct Case {
        Row row;
        int nMode;
        Tokens block;
    };
    const Case kCases[] = {
        {kSony26, 1,
         Tokens{S(0x3005, 0), S(0x3006, 0x33), S(0x3007, 0), S(0x3009, 0x10), S(0x3044, 0xE0), B(0x0200, 4),
                B(0xA200, 160), B(0xA400, 480), B(0xA600, 2), B(0xA800, 13), B(0x8000, 200)}},
        {kSony26, 0,
         Tokens{S(0x3005, 0), S(0x3006, 0x22), S(0x3007, 0), S(0x3009, 0x10), S(0x3044, 0xE1), B(0x0200, 2),
                B(0xA200, 160), B(0xA400, 480), B(0xA600, 2), B(0xA800, 13), B(0x8000, 400)}},
        {kSony05, 1,
         Tokens{B(0x2000, 0), W(10), B(0x0200, 0), B(0x2000, 0), S(0x3007, 0), S(0x3005, 0), S(0x3044, 0xE0),
                S(0x3006, 0x33), S(0x3009, 0x10), B(0xA200, 640), B(0xA400, 480), B(0xA600, 8), B(0xA800, 12),
                B(0x8000, 216)}},
        {kSony05, 0,
         Tokens{B(0x2000, 0), W(10), B(0x2000, 0), S(0x3007, 0), S(0x3005, 0), S(0x3044, 0xE1), S(0x3006, 0x22),
                S(0x3009, 0x12), B(0x0200, 3), B(0xA200, 640), B(0xA400, 480), B(0xA600, 8), B(0xA800, 12),
                B(0x8000, 180)}},
    };
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << FamilyName(c.row.f) << " mode " << c.nMode);
        sim::SimCamera& cam = AddCam(c.row, nullptr, nAddress++);
        BaseImpl* p = Build(c.row, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->put_Mode(c.nMode), S_OK);
        int nMode = -1;
        ASSERT_EQ(p->get_Mode(&nMode), S_OK);
        EXPECT_EQ(nMode, c.nMode);
        EXPECT_EQ(p->pHelper->GetDefectListIndex(1), c.nMode ? 2u : 1u);
        EXPECT_EQ(p->pHelper->GetDefectListIndex(0), 0u);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        cam.ClearLog();
        ASSERT_TRUE(p->OpenSensor(1));
        const Tokens t = Take(cam);
        EXPECT_NE(Find(t, c.block), std::string::npos) << ::testing::PrintToString(t);
        // Sony05's bin readout is finished once the stream has run.
        if (c.row.bSony05 && c.nMode == 0) {
            EXPECT_NE(Find(t, {W(100), S(0x3009, 0x11), W(25), B(0x0A00, 0)}), std::string::npos);
        }
        // 640 x 480 has a 550-line nominal frame.
        EXPECT_NE(Find(t, {B(0x4000, 0), B(0x5000, 550)}), std::string::npos);
        EXPECT_EQ(p->pHelper->SetConversionGain(0), S_OK);
        EXPECT_EQ(Take(cam), Tokens{S(0x3009, c.row.bSony05 && c.nMode == 0 ? 1u : 0u)});
        p->Close();
        testbed_->Unplug(cam);
    }
}

// A bin/skip change at 640 x 480 reprograms the readout at once; the same truth value, or a change
// at 1280 x 960, sends nothing.
TEST_F(Imx224Sim, BinSkipChangeSequences) {
    for (const Row& row : {kSony26, kSony05}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, row.bSony05 ? 3 : 2);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        cam.ClearLog();
        h.SetMode(0);  // stored for the next 640 x 480 start
        EXPECT_TRUE(Take(cam).empty());
        EXPECT_EQ(h.nMode.load(), 0u);
        h.SetMode(1);
        EXPECT_TRUE(Take(cam).empty());

        p->CloseSensor();
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(1));
        cam.ClearLog();
        h.SetMode(2);  // still skip
        EXPECT_TRUE(Take(cam).empty());
        EXPECT_EQ(h.nMode.load(), 1u);

        h.SetMode(0);
        const Tokens t = Take(cam);
        if (!row.bSony05) {
            // Speed 2, USB 3, bin: line 400; 10 ms = 675 lines stretch the 550-line frame.
            const Tokens expected = Tokens{"Init(0)", S(0x3000, 1), S(0x3005, 0), S(0x3006, 0x22), S(0x3007, 0),
                                           S(0x3009, 0x10), S(0x3044, 0xE1), B(0x0200, 2), S(0x3000, 0), W(50),
                                           B(0x8000, 400)} +
                                    Shutter(false, 8, 683) + Tokens{"Init(3)"};
            EXPECT_EQ(t, expected);
        } else {
            // Bin: clock 6.134399; 1 ms at the skip readout's line 216 = 28 lines (shutter 521); then
            // line 180 and 10 ms = 340 lines (shutter 209).
            const Tokens expected =
                Tokens{"Init(0)", S(0x3007, 0), S(0x3005, 0), S(0x3044, 0xE1), S(0x3006, 0x22), S(0x3009, 0x12),
                       B(0x0200, 3)} +
                Shutter(true, 521, 550) + Tokens{W(25), S(0x3009, 0x11), W(25)} + Shutter(true, 521, 550) +
                Tokens{B(0x0A00, 0), B(0x0A00, 0xFFFF), W(100), B(0x0A00, 0), B(0x0A00, 0), "Sync", B(0x0A00, 0),
                       B(0x0A00, 0xFFFF), B(0x8000, 180)} +
                Shutter(true, 209, 550) + Tokens{"Init(3)"};
            EXPECT_EQ(t, expected);
        }
        EXPECT_EQ(h.nMode.load(), 0u);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx224Sim, BitDepthSwitch) {
    for (const Row& row : {kSony26, kSony05}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, row.bSony05 ? 3 : 2);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        cam.ClearLog();
        h.nPixelFormat = PIXFMT_RAW12;
        h.SetBitDepth(true);
        const size_t nFini = Select(cam.Log(), sim::Op::SystemFini).size();
        const Tokens t = Take(cam);
        ASSERT_FALSE(t.empty());
        // 12 bits: the full block with bit 0, line 430 (Sony26) or 400 (Sony05) at speed 2.
        EXPECT_NE(Find(t, FullBlock(1, 0x10)), std::string::npos);
        EXPECT_NE(Find(t, {B(0xA800, row.bSony05 ? 22u : 17u), B(0x8000, row.bSony05 ? 400u : 430u)}),
                  std::string::npos);
        EXPECT_EQ(t.front(), "Init(0)");
        if (row.bSony05) {
            EXPECT_EQ((Tokens{t.begin(), t.begin() + 4}), (Tokens{"Init(0)", W(20), "Init(3)", W(20)}));
            EXPECT_EQ(nFini, 1u);
            EXPECT_EQ(t.back(), "Sync");
        } else {
            // Exposure before gain, then sync and state 3.
            const Tokens tail = Shutter(false, 372, 1000) + Tokens{S(0x3001, 1), S(0x3014, 0), S(0x3015, 0), S(0x3001, 0),
                                                                "Sync", "Init(3)"};
            ASSERT_GE(t.size(), tail.size());
            EXPECT_EQ((Tokens{t.end() - static_cast<std::ptrdiff_t>(tail.size()), t.end()}), tail);
        }
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx224Sim, UsbTwoLineLengths) {
    struct Case {
        Row row;
        uint32_t nIndex;
        uint16_t nSpeed;
        uint32_t nLine;
    };
    // Sony05 at full readout follows the window width: 1280 x 36 / 10 = 4608 at speed 0.
    const Case kCases[] = {{kSony05, 0, 0, 4608}, {kSony05, 0, 1, 3456}, {kSony26, 0, 0, 1960},
                           {kSony26, 1, 1, 650},  {kSony05, 1, 2, 540}};
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << FamilyName(c.row.f) << " index " << c.nIndex << " speed " << c.nSpeed);
        sim::SimCamera& cam = AddCam(c.row, nullptr, nAddress++, true);
        BaseImpl* p = Build(c.row, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(c.nIndex));
        cam.ClearLog();
        p->pHelper->SetSpeed(c.nSpeed, true);
        const Tokens t = Take(cam);
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t[0], B(0x8000, c.nLine));
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx224Sim, BoardNeverReadyClosesAndFailsAtTheTimeLimit) {
    for (const Row& row : {kSony05, kSony26}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::Imx224Personality* pPers = nullptr;
        sim::SimCamera& cam = AddCam(row, &pPers, row.bSony05 ? 2 : 3);
        pPers->SetNotReadyReads(UINT32_MAX);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        const uint32_t t0 = clock_.nNow;
        EXPECT_FALSE(p->pHelper->EnsureOpen());
        // Failing at the first check past 2000 ms: Sony05 reads first and waits 30 ms after each
        // miss, Sony26 waits 100 ms before each read.
        EXPECT_GT(clock_.nNow - t0, 2000u);
        EXPECT_LE(clock_.nNow - t0, row.bSony05 ? 2080u : 2150u);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        pPers->SetNotReadyReads(0);
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx224Sim, Sony05ReadyAfterSomeReads) {
    sim::Imx224Personality* pPers = nullptr;
    sim::SimCamera& cam = AddCam(kSony05, &pPers);
    pPers->SetNotReadyReads(4);  // two reads of two requests each
    BaseImpl* p = Build(kSony05, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    EXPECT_NE(Find(Take(cam), {"Info", "B?(FFFF)", W(30), "B?(FFFF)", W(30), "B?(FFFF)"}), std::string::npos);
    p->Close();
}

// Sony05 with the info byte set: 1280 x 960 at 8 bits is read as 1,228,808 bytes and delivered
// from 4 bytes in; a frame whose two tags differ is refused.
TEST_F(Imx224Sim, Sony05TaggedFrames) {
    sim::Imx224Personality* pPers = nullptr;
    sim::SimCamera& cam = AddCam(kSony05, &pPers);
    cam.WithState([](sim::CameraState& s) { s.config.nInfoByte = 1; });
    BaseImpl* p = Build(kSony05, cam);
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
    ASSERT_EQ(h.ReadFrame(&fb, 1280, 960, nullptr, &run), 1);
    EXPECT_EQ(fb.pData, buffer.data() + 4);
    uint64_t nBytes = 0;
    for (const sim::PacketRecord& r : cam.Packets()) {
        nBytes += r.nActual;
        EXPECT_EQ(r.nRequested, 262144u);
    }
    EXPECT_EQ(nBytes, 1280u * 960u + 8u);
    pPers->SetTagMismatch(true);
    fb.pData = buffer.data();
    EXPECT_EQ(h.ReadFrame(&fb, 1280, 960, nullptr, &run), 0);
    pPers->SetTagMismatch(false);
    fb.pData = buffer.data();
    EXPECT_EQ(h.ReadFrame(&fb, 1280, 960, nullptr, &run), 1);
    p->Close();
}

// Sony26 reads 640-column frames in pieces of 64 KiB, others in 128 KiB; at 12 bits, with a
// region, the region's pixels twice plus 4.
TEST_F(Imx224Sim, Sony26FramePieces) {
    sim::SimCamera& cam = AddCam(kSony26);
    BaseImpl* p = Build(kSony26, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    std::vector<uint8_t> buffer(h.nFrameBytes);
    OrvalixFrameBuffer fb;
    fb.pBlock = buffer.data();
    const std::atomic<uint8_t> run{1};
    auto read = [&](uint32_t w, uint32_t hgt, const int32_t* pRect, uint32_t nPiece) {
        const size_t nBefore = cam.Packets().size();
        fb.pData = buffer.data();
        fb.nPixelFormat = h.nPixelFormat.load();
        EXPECT_EQ(h.ReadFrame(&fb, w, hgt, pRect, &run), 1);
        const std::vector<sim::PacketRecord> packets = cam.Packets();
        uint64_t n = 0;
        for (size_t i = nBefore; i < packets.size(); ++i) {
            n += packets[i].nActual;
            EXPECT_EQ(packets[i].nRequested, nPiece);
        }
        return n;
    };
    ASSERT_TRUE(p->OpenSensor(1));
    EXPECT_EQ(read(640, 480, nullptr, 65536), 640u * 480u + 4u);
    p->CloseSensor();
    ASSERT_TRUE(h.EnsureOpen());
    h.nPixelFormat = PIXFMT_RAW12;
    ASSERT_TRUE(p->OpenSensor(0));
    const RECT rc = p->pUsbDevice->NormalizeRoi(RECT{100, 100, 500, 400});
    p->pUsbDevice->ApplyRoi(rc);
    const int32_t aRect[4] = {rc.left, rc.top, rc.right, rc.bottom};
    EXPECT_EQ(read(1280, 960, aRect, 131072), 400u * 300u * 2u + 4u);
    p->Close();
}

TEST_F(Imx224Sim, RegionNormalisationAndWindows) {
    struct Case {
        uint32_t nIndex;
        RECT in, out;
    };
    const Case kCases[] = {
        {0, {0, 0, 0, 0}, {0, 0, 1280, 960}},
        {0, {3, 3, 7, 7}, {0, 2, 320, 122}},
        // 16 columns at the right edge grow to the left, 10 rows at the bottom upwards.
        {0, {1264, 950, 1280, 960}, {960, 840, 1280, 960}},
        {0, {101, 101, 601, 401}, {100, 100, 604, 402}},
        // At 640 x 480 only aligned, never widened; all zero stays all zero.
        {1, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {1, {3, 3, 7, 7}, {0, 2, 8, 8}},
        {1, {601, 401, 639, 479}, {600, 400, 640, 480}},
    };
    for (const Row& row : {kSony05, kSony26}) {
        sim::SimCamera& cam = AddCam(row, nullptr, row.bSony05 ? 2 : 3);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        auto* pSensorIndex = row.bSony05 ? &static_cast<ImplSony05*>(p)->nResolutionIndex
                                         : &static_cast<ImplSony26*>(p)->nResolutionIndex;
        for (const Case& c : kCases) {
            SCOPED_TRACE(::testing::Message() << FamilyName(row.f) << " index " << c.nIndex << " {" << c.in.left
                                              << ", " << c.in.top << ", " << c.in.right << ", " << c.in.bottom << "}");
            *pSensorIndex = static_cast<int32_t>(c.nIndex);
            const RECT r = p->pUsbDevice->NormalizeRoi(c.in);
            EXPECT_EQ(r.left, c.out.left);
            EXPECT_EQ(r.top, c.out.top);
            EXPECT_EQ(r.right, c.out.right);
            EXPECT_EQ(r.bottom, c.out.bottom);
        }
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(1));
        cam.ClearLog();
        // A region of the 640 x 480 image is the board's crop; all zero is the whole image.
        p->pUsbDevice->ApplyRoi(RECT{40, 20, 360, 260});
        const Tokens crop = row.bSony05 ? Tokens{B(0xA200, 320), B(0xA400, 240), B(0xA600, 48), B(0xA800, 32)}
                                        : Tokens{B(0xA200, 80), B(0xA400, 240), B(0xA600, 12), B(0xA800, 33)};
        cam.ClearLog();
        p->pUsbDevice->ApplyRoi(RECT{});
        const Tokens whole = row.bSony05 ? Tokens{B(0xA200, 640), B(0xA400, 480), B(0xA600, 8), B(0xA800, 12)}
                                         : Tokens{B(0xA200, 160), B(0xA400, 480), B(0xA600, 2), B(0xA800, 13)};
        const Tokens t = Take(cam);
        EXPECT_EQ((Tokens{t.begin(), t.begin() + 4}), whole);
        p->pUsbDevice->ApplyRoi(RECT{40, 20, 360, 260});
        const Tokens t2 = Take(cam);
        EXPECT_EQ((Tokens{t2.begin(), t2.begin() + 4}), crop);
        // One outside the image programs nothing.
        p->pUsbDevice->ApplyRoi(RECT{600, 0, 700, 100});
        EXPECT_TRUE(Take(cam).empty());
        p->Close();
        testbed_->Unplug(cam);
    }
}

// A region of the full readout is the sensor's window: vertical start and height, horizontal start
// and width, each in its register pair (vertical high bits 2, horizontal 3), then the board's
// output window.
TEST_F(Imx224Sim, FullReadoutRegionOffsets) {
    for (const Row& row : {kSony05, kSony26}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, row.bSony05 ? 2 : 3);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        cam.ClearLog();
        p->pUsbDevice->ApplyRoi(RECT{300, 40, 620, 280});  // 320 x 240 at 300, 40
        const Tokens want =
            row.bSony05 ? Pair(0x3038, 40, 3) + Pair(0x303A, 256, 3) + Pair(0x303C, 300, 7) + Pair(0x303E, 336, 7) +
                              Tokens{B(0xA200, 320), B(0xA400, 240), B(0xA600, 8), B(0xA800, 22)}
                        : Tokens{S(0x3036, 0x10)} + Pair(0x3038, 48, 3) + Pair(0x303A, 248, 3) + Pair(0x303C, 300, 7) +
                              Pair(0x303E, 352, 7) + Tokens{B(0xA200, 80), B(0xA400, 240), B(0xA600, 2), B(0xA800, 17)};
        const Tokens t = Take(cam);
        ASSERT_GE(t.size(), want.size());
        EXPECT_EQ(Tokens(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx224Sim, TriggerModeStartLeavesTheStreamStopped) {
    for (const Row& row : {kSony05, kSony26}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, row.bSony05 ? 2 : 3);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        p->pUsbDevice->nTriggerMode = 1;
        ASSERT_TRUE(p->OpenSensor(0));
        const Tokens t = Take(cam);
        // The one pulse of the start, then stopped.
        EXPECT_EQ(std::count(t.begin(), t.end(), B(0x0A00, 0xFFFF)), 1);
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx224Sim, TemperatureOnSony26Only) {
    sim::SimCamera& cam = AddCam(kSony26);
    cam.WithState([](sim::CameraState& s) { s.config.fTemperature = 40.5f; });
    BaseImpl* p = Build(kSony26, cam);
    ASSERT_NE(p, nullptr);
    int16_t n = 0;
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_EQ(p->pUsbDevice->GetTemperature(&n), S_OK);
    EXPECT_EQ(n, 405);
    // A read the board refuses: E_FAIL, the value left as it was.
    cam.SetRequestFault(sim::vr::kReadTemperature, {sim::RequestFault::Kind::Stall, 0, 1});
    n = 7;
    EXPECT_EQ(p->pUsbDevice->GetTemperature(&n), E_FAIL);
    EXPECT_EQ(n, 7);
    p->Close();
    testbed_->Unplug(cam);

    sim::SimCamera& cam05 = AddCam(kSony05, nullptr, 3);
    BaseImpl* p05 = Build(kSony05, cam05);
    ASSERT_NE(p05, nullptr);
    ASSERT_TRUE(p05->pHelper->EnsureOpen());
    EXPECT_EQ(p05->pUsbDevice->GetTemperature(&n), E_NOTIMPL);
    p05->Close();
}

}  // namespace
}  // namespace orvalix::usb::test
