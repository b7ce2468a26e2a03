// The Aptina 1.2-megapixel families against the simulated camera: open, start-up programs, window
// and timing, speed, exposure, gain, black level, bit depth, readout, trigger gate and stop as
// request sequences. The sensor's registers travel in the bridge's register request, so they show
// as B(reg=value); B?(reg) is a register read, Readout(run,depth) the board's readout request and
// W(ms) a wait (hexadecimal registers and values).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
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
#include "sim/personality_aptina.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;

struct Row {
    Family f;
    uint16_t nPid;
    uint32_t nGeneration;
    uint32_t nBayer;
};
constexpr Row kRows[] = {
    {Family::Cmos01, 0xB121, 1, 4}, {Family::Cmos02, 0xB135, 3, 4}, {Family::Cmos03, 0xB124, 1, 4},
    {Family::Cmos04, 0xB134, 3, 4}, {Family::Cmos05, 0xB122, 1, 0}, {Family::Cmos06, 0xB123, 2, 0},
    {Family::Cmos07, 0xB133, 3, 0}, {Family::Cmos09, 0x1004, 3, 4}, {Family::Cmos10, 0x1003, 3, 1},
};
const Row& RowOf(Family f) {
    for (const Row& r : kRows)
        if (r.f == f) return r;
    return kRows[0];
}

std::string Readout(uint32_t nRun, uint32_t nDepth) {
    return "Readout(" + std::to_string(nRun) + "," + std::to_string(nDepth) + ")";
}

// The camera's log as tokens, with the plain register reads and the readout request; then cleared.
Tokens TakeAll(sim::SimCamera& cam) {
    Tokens t;
    for (const sim::LogEntry& e : cam.Log()) {
        if (e.eOp == sim::Op::ReadRegister) {
            t.push_back("B?(" + Hex(e.nReg) + ")");
        } else if (e.eOp == sim::Op::SetReadout) {
            t.push_back(Readout(e.nValue, e.nReg));
        } else {
            const Tokens one = TokensOf({e});
            t.insert(t.end(), one.begin(), one.end());
        }
    }
    cam.ClearLog();
    return t;
}

size_t Count(const Tokens& t, const std::string& s) { return static_cast<size_t>(std::count(t.begin(), t.end(), s)); }

bool SplitWait(Family f) { return f == Family::Cmos01 || f == Family::Cmos03 || f == Family::Cmos05; }
bool FastClock(Family f) { return f == Family::Cmos09 || f == Family::Cmos10; }
bool Mt9m034(Family f) { return f == Family::Cmos01 || f == Family::Cmos02; }

// The sensor program of each family's start, written out from the sensor's programming.
Tokens Ar0130Program(uint32_t nResetWait) {
    return {"B?(3000)",     B(0x301A, 1),      W(nResetWait),     B(0x3082, 0x29),   B(0x301E, 0),
            B(0x3044, 0),   B(0x3064, 0x1802), B(0x301A, 0x10D8), B(0x30D4, 0xC007), B(0x30BA, 8),
            B(0x301A, 0x10DE), W(300),         B(0x301A, 0x10D8)};
}
Tokens Mt9m034Program() {
    Tokens t = {"B?(3000)", B(0x301A, 1), B(0x301A, 0x10D8), W(100), B(0x3088, 0x8000)};
    // The 276 program words are checked through the camera's program port.
    t.insert(t.end(), 276, "B(3086=*)");
    const Tokens tail = {
        B(0x309E, 0x18A),  B(0x301A, 0x10D8), B(0x3082, 0x29),   B(0x301E, 0xC8),   B(0x3EDA, 0xF03),
        B(0x3EDE, 0xC007), B(0x3ED8, 0x1EF),  B(0x3EE2, 0xA46B), B(0x3EE0, 0x67D),  B(0x3EDC, 0x70),
        B(0x3044, 0x404),  B(0x3EE6, 0x4303), B(0x3EE4, 0xD208), B(0x3ED6, 0xBD),   B(0x3EE6, 0x8303),
        B(0x30E4, 0x6372), B(0x30E2, 0x7253), B(0x30E0, 0x5470), B(0x30E6, 0xC4CC), B(0x30E8, 0x8050),
        W(20),             B(0x3082, 0x29),   B(0x30B0, 0x1300), B(0x30D4, 0xE007), B(0x30BA, 8),
        B(0x301A, 0x10DC), W(100),            B(0x301A, 0x10D8), W(100),            B(0x3044, 0x400),
        B(0x3EDA, 0xF03),  B(0x3ED8, 0x1EF),  B(0x30B0, 0x1300), B(0x3064, 0x1802)};
    t.insert(t.end(), tail.begin(), tail.end());
    return t;
}
Tokens StartProgram(Family f) {
    if (Mt9m034(f)) return Mt9m034Program();
    const bool bGen3 = RowOf(f).nGeneration == 3;
    Tokens t = Ar0130Program(bGen3 ? 20 : 100);
    if (f == Family::Cmos05) t = t + Tokens{W(20), B(0x301A, 0x10DE)};
    return t;
}
// The program words as the 276 placeholders of StartProgram.
Tokens Masked(Tokens t) {
    for (std::string& s : t)
        if (s.rfind("B(3086=", 0) == 0) s = "B(3086=*)";
    return t;
}

struct Win {
    uint32_t nMult, nSys, nPix, nLine;
    uint32_t nFirstCol, nLastCol, nFirstRow, nLastRow, nFrame, nBin;
};
// Stop, clocks, line length, window, frame length, binning, the restart in the family's rhythm.
Tokens WindowTokens(Family f, const Win& w) {
    Tokens t = {B(0x301A, 0x10D8), B(0x3030, w.nMult), B(0x302E, 2), B(0x302C, w.nSys), B(0x302A, w.nPix),
                B(0x300C, w.nLine), B(0x3004, w.nFirstCol), B(0x3008, w.nLastCol), B(0x3002, w.nFirstRow),
                B(0x3006, w.nLastRow), B(0x300A, w.nFrame), B(0x3032, w.nBin)};
    if (SplitWait(f)) return t + Tokens{W(10), B(0x301A, 0x10DE), W(20)};
    return t + Tokens{W(20), B(0x301A, 0x10DE)};
}
// The full frame at the first speed level (4) in 8-bit.
Win FullFrame(Family f) {
    const uint32_t nShift = f == Family::Cmos10 ? 1 : 0;
    if (FastClock(f)) return {42, 2, 6, 1450, nShift, 1279 + nShift, 0, 959, 1000, 0};
    return {40, 2, 6, 2200, 0, 1279, 0, 959, 1000, 0};
}

class AptinaSim : public UsbSimTest {
protected:
    // Each camera at an address of its own: an unplugged one keeps its address.
    sim::SimCamera& AddCamera(const Row& row) {
        sim::CameraConfig c = Config(sim::BoardClass::Cmos, 1, nNextAddress_++, row.nPid);
        c.nEndpoint = 2;
        c.wReadyWord = 0;
        auto p = std::make_unique<sim::AptinaPersonality>(row.nGeneration, row.nBayer, row.f == Family::Cmos05);
        pPersonality_ = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        cam_ = &cam;
        return cam;
    }
    BaseImpl* Build(const Row& row, sim::SimCamera& cam) {
        return BuildFamilyObject(row.f, row.nPid, cam, clock_);
    }
    // An open camera whose sensor runs at index nIndex; the log is cleared.
    BaseImpl* Started(Family f, uint32_t nIndex = 0) {
        sim::SimCamera& cam = AddCamera(RowOf(f));
        cam_ = &cam;
        BaseImpl* p = Build(RowOf(f), cam);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        p_ = p;
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        EXPECT_TRUE(p->OpenSensor(nIndex));
        cam.ClearLog();
        return p;
    }
    void TearDown() override {
        if (p_) p_->Close();
    }
    // Closes the camera under test and unplugs its device, for the next case of a table.
    void Drop() {
        if (p_) p_->Close();
        p_ = nullptr;
        if (cam_) testbed_->Unplug(*cam_);
        cam_ = nullptr;
    }
    sim::AptinaPersonality::Window Output() {
        return cam_->WithState([this](sim::CameraState& s) { return pPersonality_->OutputWindow(s); });
    }

    LoggingClock clock_;
    sim::AptinaPersonality* pPersonality_ = nullptr;
    sim::SimCamera* cam_ = nullptr;
    BaseImpl* p_ = nullptr;
    uint8_t nNextAddress_ = 2;
};

TEST_F(AptinaSim, EveryFamilyOpensStartsAndStops) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCamera(row);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;

        // The device layer's open, without the start states.
        ASSERT_TRUE(h.EnsureOpen());
        EXPECT_EQ(Count(TakeAll(cam), "Init(1)"), 0u);

        // Start at full resolution: the family's program, then window and timing, then the exposure.
        ASSERT_TRUE(p->OpenSensor(0));
        const Tokens start = Masked(TakeAll(cam));
        const Tokens program = StartProgram(row.f);
        ASSERT_GE(start.size(), program.size());
        EXPECT_EQ(Tokens(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(program.size())), program);
        const Win full = FullFrame(row.f);
        const uint32_t nClock = FastClock(row.f) ? 42 : 40;
        const Tokens rest = WindowTokens(row.f, full) + Tokens{B(0x3012, 85000 * nClock / full.nLine)};
        EXPECT_EQ(Tokens(start.begin() + static_cast<std::ptrdiff_t>(program.size()), start.end()), rest);
        const sim::AptinaPersonality::Window w = Output();
        EXPECT_EQ(w.nWidth, 1280u);
        EXPECT_EQ(w.nHeight, 960u);
        EXPECT_EQ(w.nBits, 8u);

        if (Mt9m034(row.f)) {
            // The program port received the whole program in its order.
            const std::vector<uint16_t> prog = pPersonality_->Program();
            ASSERT_EQ(prog.size(), 276u);
            const uint16_t kHead[16] = {0x0025, 0x5050, 0x2D26, 0x0828, 0x0D17, 0x0926, 0x0028, 0x0526,
                                        0xA728, 0x0725, 0x8080, 0x2925, 0x0040, 0x2702, 0x1616, 0x2706};
            const uint16_t kTail[6] = {0x0314, 0x0020, 0x0314, 0x0050, 0x2C2C, 0x2C2C};
            EXPECT_TRUE(std::equal(std::begin(kHead), std::end(kHead), prog.begin()));
            EXPECT_TRUE(std::equal(std::begin(kTail), std::end(kTail), prog.end() - 6));
            const std::vector<uint16_t> run(16, 0x1616);
            EXPECT_NE(std::search(prog.begin() + 16, prog.end() - 6, run.begin(), run.end()), prog.end() - 6);
        }

        // Stop: the sensor's reset, then the device's close.
        p->CloseSensor();
        Tokens stop;
        if (Mt9m034(row.f)) stop = {B(0x301A, 1), B(0x301A, 0x10D8), W(100)};
        else stop = {B(0x301A, 1), W(row.nGeneration == 3 ? 20 : 100)};
        stop.push_back("Init(0)");
        EXPECT_EQ(TakeAll(cam), stop);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(AptinaSim, BinnedStartProgramsTheDoubledWindow) {
    for (const Family f : {Family::Cmos03, Family::Cmos10}) {
        SCOPED_TRACE(FamilyName(f));
        ASSERT_NE(Started(f, 1), nullptr);
        // Re-program the all-zero region at speed 0: rows 0..961, columns 0..1281 (Cmos10 1..1282).
        p_->pHelper->SetSpeed(0, false);
        EXPECT_TRUE(TakeAll(*cam_).empty());  // nothing until the next frame's region update
        EXPECT_EQ(p_->pUsbDevice->bRoiChanged.load(), 1);
        p_->pHelper->ApplyPendingRoi(nullptr);
        const bool bFast = FastClock(f);
        const uint32_t nShift = f == Family::Cmos10 ? 1 : 0;
        const Win win = bFast ? Win{42, 2, 6, 2200, nShift, 1281 + nShift, 0, 961, 520, 2}
                              : Win{40, 2, 8, 2500, 0, 1281, 0, 961, 520, 2};
        EXPECT_EQ(TakeAll(*cam_), WindowTokens(f, win) + Tokens{B(0x3012, 85000 * (bFast ? 42 : 30) / win.nLine)});
        const sim::AptinaPersonality::Window w = Output();
        EXPECT_EQ(w.nWidth, 640u);
        EXPECT_EQ(w.nHeight, 480u);
        Drop();
    }
}

TEST_F(AptinaSim, ExposurePathsAndModeSwitches) {
    ASSERT_NE(Started(Family::Cmos03), nullptr);
    PLHlperBase& h = *p_->pHelper;
    h.SetSpeed(0, false);
    p_->pHelper->ApplyPendingRoi(nullptr);
    TakeAll(*cam_);
    // Full resolution, speed 0, 8-bit, full width: line length 2300 at 30 MHz.
    struct Step {
        uint32_t t;
        Tokens expected;
    } kSteps[] = {
        {5000000, {B(0x3012, 65217)}},
        {6000000, {B(0x300C, 65534), B(0x3012, 2746)}},  // 78260 lines: the line stretches
        {1000, {B(0x300C, 2300), B(0x3012, 13)}},        // and comes back
        {0, {B(0x3012, 180 * 30 / 2300)}},               // the minimum
        {89000000, {B(0x300C, 65534), B(0x3012, 40742)}},  // the normal path still
        {89000001,
         {B(0x301A, 0x10D8), W(15), B(0x3030, 32), B(0x302E, 2), B(0x302C, 6), B(0x302A, 12), B(0x300C, 65534), W(20),
          B(0x301A, 0x10DE), B(0x3012, 7243)}},
        {100000000, {B(0x3012, 8138)}},      // already long: only the lines
        {900000000, {B(0x3012, 65106)}},     // clamped to 800 s
        {1000,
         {B(0x301A, 0x10D8), W(15), B(0x3030, 40), B(0x302E, 2), B(0x302C, 2), B(0x302A, 8), B(0x300C, 2300), W(20),
          B(0x301A, 0x10DE), B(0x3012, 13)}},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.t);
        EXPECT_EQ(h.SetExposureTime(s.t), S_OK);
        EXPECT_EQ(TakeAll(*cam_), s.expected);
    }
}

TEST_F(AptinaSim, FastClockThresholdAndMinimum) {
    ASSERT_NE(Started(Family::Cmos09), nullptr);
    PLHlperBase& h = *p_->pHelper;
    // Speed 4, 8-bit, full resolution: 1450 clocks at 42 MHz.
    h.SetExposureTime(0);
    EXPECT_EQ(TakeAll(*cam_), (Tokens{B(0x3012, 115 * 42 / 1450)}));
    h.SetExposureTime(99000000);  // below this family's threshold: stretched normal lines
    EXPECT_EQ(TakeAll(*cam_), (Tokens{B(0x300C, 65534), B(0x3012, 63447)}));
    h.SetExposureTime(100000001);
    const Tokens t = TakeAll(*cam_);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), B(0x301A, 0x10D8));
    EXPECT_EQ(t.back(), B(0x3012, (16ull * 100000001 + 98301) / 196602));
}

TEST_F(AptinaSim, GenerationThreeModeSwitchStaysStoppedInTriggerMode) {
    ASSERT_NE(Started(Family::Cmos07), nullptr);
    p_->pUsbDevice->nTriggerMode = 1;
    p_->pHelper->SetExposureTime(90000000);
    const Tokens t = TakeAll(*cam_);
    EXPECT_EQ(Count(t, B(0x301A, 0x10D8)), 1u);
    EXPECT_EQ(Count(t, B(0x301A, 0x10DE)), 0u);
    EXPECT_EQ(t.back(), B(0x3012, (16ull * 90000000 + 98301) / 196602));
}

TEST_F(AptinaSim, GainSteps) {
    struct Case {
        Family f;
        uint16_t g;
        uint16_t nStep, nBoost;
        int nDigital;  // -1: none (analog only)
    } kCases[] = {
        {Family::Cmos03, 300, 1, 1, 38}, {Family::Cmos03, 124, 0, 0, 39}, {Family::Cmos09, 1000, 3, 1, 32},
        {Family::Cmos01, 300, 1, 1, -1}, {Family::Cmos02, 450, 2, 0, -1},  // MT9M034: the lower step
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(FamilyName(c.f));
        SCOPED_TRACE(c.g);
        ASSERT_NE(Started(c.f), nullptr);
        // After the program the step register holds 0x1300 and the boost register 0xD208.
        auto writes = [&c](uint16_t nOldStep, uint16_t nOldBoost) {
            Tokens t = {B(0x30B0, nOldStep + c.nStep * 16u), B(0x3EE4, nOldBoost + c.nBoost * 0x100u)};
            if (c.nDigital >= 0) t.push_back(B(0x305E, static_cast<uint32_t>(c.nDigital)));
            return t;
        };
        EXPECT_TRUE(p_->pHelper->SetGain(c.g));
        EXPECT_EQ(TakeAll(*cam_), (Tokens{"B?(30B0)", "B?(3EE4)"} + writes(0x1300, 0xD208)));
        // A read that fails counts as 0.
        cam_->SetRequestFault(sim::vr::kReadRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 2});
        p_->pHelper->SetGain(c.g);
        EXPECT_EQ(TakeAll(*cam_), (Tokens{"B?(30B0)", "B?(3EE4)"} + writes(0, 0)));
        Drop();
    }
}

TEST_F(AptinaSim, BlackLevelByDepth) {
    ASSERT_NE(Started(Family::Cmos04), nullptr);
    EXPECT_EQ(p_->pHelper->SetBlackLevel(31), S_OK);
    EXPECT_EQ(TakeAll(*cam_), (Tokens{B(0x301E, 496)}));
    p_->pHelper->nPixelFormat = PIXFMT_RAW12;
    EXPECT_EQ(p_->pHelper->SetBlackLevel(496), S_OK);
    EXPECT_EQ(TakeAll(*cam_), (Tokens{B(0x301E, 496)}));
    Drop();

    ASSERT_NE(Started(Family::Cmos05), nullptr);
    EXPECT_EQ(p_->pHelper->SetBlackLevel(3), S_OK);
    EXPECT_EQ(TakeAll(*cam_), (Tokens{B(0x301E, 48)}));
}

TEST_F(AptinaSim, RegionAndSpeedThroughTheWindowPath) {
    ASSERT_NE(Started(Family::Cmos03), nullptr);
    // 300 x 200 at (100, 50): the narrowest band's line length at speed 4.
    ASSERT_EQ(p_->put_Roi(100, 50, 300, 200), S_OK);
    p_->pHelper->ApplyPendingRoi(nullptr);
    EXPECT_EQ(TakeAll(*cam_), WindowTokens(Family::Cmos03, {40, 2, 6, 1830, 100, 399, 50, 249, 240, 0}) +
                                  Tokens{B(0x3012, 85000 * 40 / 1830)});
    sim::AptinaPersonality::Window w = Output();
    EXPECT_EQ(w.nWidth, 300u);
    EXPECT_EQ(w.nHeight, 200u);
    // Speed 3 at 1000 pixels wide: 2230 (longer than speed 4).
    ASSERT_EQ(p_->put_Roi(0, 0, 1000, 200), S_OK);
    p_->pHelper->SetSpeed(3, false);
    p_->pHelper->ApplyPendingRoi(nullptr);
    const Tokens t = TakeAll(*cam_);
    EXPECT_NE(Find(t, {B(0x302A, 6), B(0x300C, 2230)}), std::string::npos);
    // The rounding of a region: left and top down, right and bottom up to even; outside: full frame.
    EXPECT_EQ(p_->pUsbDevice->NormalizeRoi(RECT{1, 1, 17, 17}).right, 18);
    EXPECT_EQ(p_->pUsbDevice->NormalizeRoi(RECT{1, 1, 17, 17}).left, 0);
    const RECT rcZero = p_->pUsbDevice->NormalizeRoi(RECT{});
    EXPECT_EQ(rcZero.left | rcZero.top | rcZero.right | rcZero.bottom, 0);
    const RECT rcOut = p_->pUsbDevice->NormalizeRoi(RECT{0, 0, 1282, 16});
    EXPECT_EQ(rcOut.left | rcOut.top | rcOut.right | rcOut.bottom, 0);
}

TEST_F(AptinaSim, BitDepthSwitchOnAFirstGenerationCamera) {
    ASSERT_NE(Started(Family::Cmos03), nullptr);
    PLHlperBase& h = *p_->pHelper;
    h.put_PixelFormat(PIXFMT_RAW12);
    // The readout request (run 0, 12-bit), the exposure at 15 MHz, then the black level unscaled.
    const Tokens t = TakeAll(*cam_);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(Count(t, Readout(0, 1)), 1u);
    EXPECT_NE(Find(t, {Readout(0, 1), B(0x3012, 85000 * 15 / 2200)}), std::string::npos);
    EXPECT_EQ(t.back(), B(0x301E, h.nBlackLevel.load()));
    EXPECT_EQ(p_->pUsbDevice->bRoiChanged.load(), 1);
    // The next frame's window update programs the 12-bit clock.
    h.ApplyPendingRoi(nullptr);
    EXPECT_EQ(TakeAll(*cam_), WindowTokens(Family::Cmos03, {40, 2, 16, 2200, 0, 1279, 0, 959, 1000, 0}) +
                                  Tokens{B(0x3012, 85000 * 15 / 2200)});
    EXPECT_EQ(Output().nBits, 12u);
}

TEST_F(AptinaSim, ReadoutRequestsByGeneration) {
    struct Case {
        Family f;
        uint8_t nTrigger;
        Tokens captureStart;
    } kCases[] = {
        {Family::Cmos01, 0, {W(300), Readout(0, 0)}},
        {Family::Cmos06, 0, {B(0x301A, 0x10DE), W(300), Readout(0, 0)}},
        {Family::Cmos07, 0, {W(300), Readout(1, 0)}},
        {Family::Cmos07, 1, {W(300), Readout(0, 0)}},
        {Family::Cmos05, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(FamilyName(c.f));
        ASSERT_NE(Started(c.f), nullptr);
        p_->pUsbDevice->nTriggerMode = c.nTrigger;
        p_->pUsbDevice->OnCaptureStart();
        EXPECT_EQ(TakeAll(*cam_), c.captureStart);
        // A bit-depth change sends the same run flag (Cmos05: nothing).
        p_->pHelper->SetBitDepth(true);
        const Tokens t = TakeAll(*cam_);
        if (c.f == Family::Cmos05) {
            EXPECT_TRUE(t.empty());
        } else {
            ASSERT_FALSE(t.empty());
            EXPECT_EQ(t[0], Readout(c.captureStart.back() == Readout(1, 0) ? 1 : 0, 1));
        }
        Drop();
    }
}

TEST_F(AptinaSim, ReadoutSkippedWhileClosedAndTheRestRuns) {
    sim::SimCamera& cam = AddCamera(RowOf(Family::Cmos04));
    p_ = Build(RowOf(Family::Cmos04), cam);
    ASSERT_NE(p_, nullptr);
    p_->pHelper->nPixelFormat = PIXFMT_RAW12;
    p_->pHelper->SetBitDepth(true);
    EXPECT_TRUE(VendorEntries(cam.Log()).empty());
    EXPECT_EQ(p_->pUsbDevice->bRoiChanged.load(), 1);
}

TEST_F(AptinaSim, SensorStateAndResyncOnGenerationThree) {
    for (const Family f : {Family::Cmos07, Family::Cmos09, Family::Cmos02}) {
        SCOPED_TRACE(FamilyName(f));
        ASSERT_NE(Started(f), nullptr);
        const bool bFast = FastClock(f);
        // Off: the readout request only.
        EXPECT_EQ(p_->pUsbDevice->SetSensorState(0), S_OK);
        EXPECT_EQ(TakeAll(*cam_), (Tokens{Readout(0, 0)}));
        // One frame: the sensor started again, programmed, 300 ms, then the readout on.
        EXPECT_EQ(p_->pUsbDevice->SetSensorState(1), S_OK);
        Tokens t = Masked(TakeAll(*cam_));
        Tokens head = bFast ? Tokens{Readout(0, 0)} : Tokens{};
        head = head + StartProgram(f);
        ASSERT_GE(t.size(), head.size() + 4);
        EXPECT_EQ(Tokens(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
        EXPECT_NE(Find(t, WindowTokens(f, FullFrame(f))), std::string::npos);
        EXPECT_NE(Find(t, {"B?(30B0)", "B?(3EE4)"}), std::string::npos);  // the gain again
        EXPECT_EQ((Tokens(t.end() - 3, t.end())), (Tokens{B(0x301A, 0x10DE), W(300), Readout(1, 0)}));
        // Video: the same restart with 10 ms.
        p_->pUsbDevice->SetSensorState(0xFFFF);
        t = TakeAll(*cam_);
        EXPECT_EQ((Tokens(t.end() - 3, t.end())), (Tokens{B(0x301A, 0x10DE), W(10), Readout(1, 0)}));
        // Resync in video mode, then in trigger mode.
        p_->pUsbDevice->Resync();
        t = TakeAll(*cam_);
        EXPECT_EQ((Tokens(t.end() - 5, t.end())), (Tokens{B(0x301A, 0x10DE), W(10), Readout(1, 0), W(20), "Sync"}));
        p_->pUsbDevice->nTriggerMode = 1;
        p_->pUsbDevice->Resync();
        EXPECT_EQ(TakeAll(*cam_), (Tokens{Readout(0, 0), W(20), "Sync"}));
        Drop();
    }
    // The first generations keep the device layer's defaults.
    ASSERT_NE(Started(Family::Cmos03), nullptr);
    EXPECT_EQ(p_->pUsbDevice->SetSensorState(1), E_NOTIMPL);
    p_->pUsbDevice->Resync();
    EXPECT_TRUE(TakeAll(*cam_).empty());
}

// A capture start after a trigger (the threads restart when the trigger mode changes) leaves the
// triggered frame's readout on; once the frame was read it switches the readout off.
TEST_F(AptinaSim, CaptureStartKeepsAPendingTrigger) {
    ASSERT_NE(Started(Family::Cmos07), nullptr);
    p_->pUsbDevice->nTriggerMode = 1;
    p_->pUsbDevice->SetSensorState(1);
    TakeAll(*cam_);
    p_->pUsbDevice->OnCaptureStart();
    EXPECT_EQ(TakeAll(*cam_), (Tokens{W(300), Readout(1, 0)}));
    p_->pUsbDevice->SetSensorState(0);  // what the frame read does
    TakeAll(*cam_);
    p_->pUsbDevice->OnCaptureStart();
    EXPECT_EQ(TakeAll(*cam_), (Tokens{W(300), Readout(0, 0)}));
}

// A 12-bit frame of a 640 x 480 region: 614,400 bytes in requests of 64 rows of the frame width
// passed in, every sample rotated so the 12 bits stand at the top; in trigger mode the readout
// goes off after the frame.
TEST_F(AptinaSim, ReadFrameRotatesTwelveBitSamplesAndGatesTheTrigger) {
    ASSERT_NE(Started(Family::Cmos07), nullptr);
    std::vector<uint8_t> block(p_->pHelper->nFrameBytes);
    OrvalixFrameBuffer buf;
    buf.pBlock = buf.pData = block.data();
    buf.nPixelFormat = PIXFMT_RAW12;
    p_->pHelper->nPixelFormat = PIXFMT_RAW12;
    std::vector<uint8_t> frame(614400);
    for (size_t i = 0; i < frame.size(); i += 2) {
        frame[i] = 0xBC;
        frame[i + 1] = 0x0A;
    }
    frame[2] = 0x34;
    frame[3] = 0x12;
    cam_->QueueFrame(frame);
    p_->pUsbDevice->nTriggerMode = 1;  // no frame time-out: a watchdog ends a broken grab
    const int32_t rc[4] = {0, 0, 640, 480};
    std::atomic<uint8_t> bRun{1};
    int nResult = 0;
    {
        std::mutex mtx;
        std::condition_variable cv;
        bool bDone = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mtx);
            if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return bDone; })) bRun = 0;
        });
        nResult = p_->pHelper->ReadFrame(&buf, 1280, 960, rc, &bRun);
        {
            std::lock_guard lock(mtx);
            bDone = true;
        }
        cv.notify_all();
        watchdog.join();
    }
    ASSERT_EQ(nResult, 1);
    uint16_t v0, v1, vLast;
    std::memcpy(&v0, block.data(), 2);
    std::memcpy(&v1, block.data() + 2, 2);
    std::memcpy(&vLast, block.data() + 614398, 2);
    EXPECT_EQ(v0, 0xABC0);
    EXPECT_EQ(v1, 0x2341);
    EXPECT_EQ(vLast, 0xABC0);
    uint64_t nBytes = 0;
    for (const sim::PacketRecord& r : cam_->Packets()) {
        if (r.nActual == 0) continue;
        EXPECT_EQ(r.nRequested, 64u * 1280u);
        nBytes += r.nActual;
    }
    EXPECT_EQ(nBytes, 614400u);
    EXPECT_EQ(TakeAll(*cam_), (Tokens{Readout(0, 1)}));
}

// A second trigger that arms while the first trigger's frame is still arriving is not cancelled
// by that frame's readout-off: the readout stays on for the second frame.
TEST_F(AptinaSim, ReadoutOffAfterAFrameKeepsANewerTrigger) {
    ASSERT_NE(Started(Family::Cmos07), nullptr);
    CEzusb& d = *p_->pUsbDevice;
    d.nTriggerMode = 1;  // no frame time-out: a watchdog ends a broken grab
    ASSERT_EQ(d.SetSensorState(1), S_OK);
    std::vector<uint8_t> block(p_->pHelper->nFrameBytes);
    OrvalixFrameBuffer buf;
    buf.pBlock = buf.pData = block.data();
    buf.nPixelFormat = PIXFMT_RAW8;
    cam_->WithholdBulk(true);
    cam_->QueueFrame(std::vector<uint8_t>(1280 * 960, 0x55));
    std::atomic<uint8_t> bRun{1};
    std::atomic<int> nResult{0};
    std::thread grab([&] { nResult = p_->pHelper->ReadFrame(&buf, 1280, 960, nullptr, &bRun); });
    // The grab has its transfers out before the second trigger arms.
    for (int i = 0; i < 3000 && testbed_->UrbsInFlight(*cam_) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(testbed_->UrbsInFlight(*cam_), 0u);
    ASSERT_EQ(d.SetSensorState(1), S_OK);
    cam_->ClearLog();
    cam_->WithholdBulk(false);
    for (int i = 0; i < 30000 && nResult.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bRun = 0;
    grab.join();
    EXPECT_EQ(nResult.load(), 1);
    EXPECT_EQ(Count(TakeAll(*cam_), Readout(0, 0)), 0u);
    // With no newer trigger, the frame's readout-off is sent.
    cam_->QueueFrame(std::vector<uint8_t>(1280 * 960, 0x55));
    bRun = 1;
    EXPECT_EQ(p_->pHelper->ReadFrame(&buf, 1280, 960, nullptr, &bRun), 1);
    EXPECT_EQ(TakeAll(*cam_), (Tokens{Readout(0, 0)}));
}

TEST_F(AptinaSim, NeverReadyFailsAndLeavesTheDeviceClosed) {
    sim::SimCamera& cam = AddCamera(RowOf(Family::Cmos07));
    cam.SetNeverReady(true);
    p_ = Build(RowOf(Family::Cmos07), cam);
    ASSERT_NE(p_, nullptr);
    EXPECT_FALSE(p_->pHelper->EnsureOpen());
    EXPECT_FALSE(p_->pUsbDevice->HasHandle());
    EXPECT_NE(Orvalix_StartPushMode(p_->Handle(), [](const void*, const BITMAPINFOHEADER*, int, void*) {}, nullptr),
              S_OK);
    EXPECT_FALSE(p_->pUsbDevice->HasHandle());
    cam.SetNeverReady(false);
    EXPECT_TRUE(p_->pHelper->EnsureOpen());
}

// The chip check reads the id until it is the sensor's, at most five times with a wait after
// each miss; an id that never comes does not stop the start.
TEST_F(AptinaSim, ChipCheckStopsAtTheFirstGoodReadAndNeverStopsTheStart) {
    for (const uint32_t nBadReads : {0u, 2u, 4u, UINT32_MAX}) {
        SCOPED_TRACE(nBadReads);
        sim::SimCamera& cam = AddCamera(RowOf(Family::Cmos04));
        cam_ = &cam;
        pPersonality_->SetBadIdReads(nBadReads);
        p_ = Build(RowOf(Family::Cmos04), cam);
        ASSERT_NE(p_, nullptr);
        ASSERT_TRUE(p_->pHelper->EnsureOpen());
        cam.ClearLog();
        EXPECT_TRUE(p_->OpenSensor(0));
        const Tokens t = TakeAll(cam);
        Tokens check;
        for (uint32_t i = 0; i < std::min(nBadReads, 5u); ++i) check = check + Tokens{"B?(3000)", W(20)};
        if (nBadReads < 5) check.push_back("B?(3000)");
        check.push_back(B(0x301A, 1));
        ASSERT_GE(t.size(), check.size());
        EXPECT_EQ(Tokens(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(check.size())), check);
        EXPECT_EQ(Output().nWidth, 1280u);
        Drop();
    }
}

}  // namespace
}  // namespace orvalix::usb::test
