// The IMX174 families against the simulated camera: open, start, speed, exposure, gain, black
// level, region, bit depth and stop as request sequences, written as P(port, reg, value) for the
// sensor ports, B(reg=value) for board registers and W(ms) for waits (hexadecimal).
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
#include "sim/personality_imx174.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;
using Board = sim::Imx174Personality::Board;

// A sensor port write: the register in the high byte of the board word, its value in the low.
std::string P(uint32_t nPort, uint32_t nReg, uint32_t nValue) { return B(nPort, (nReg << 8) | nValue); }

struct Row {
    Family f;
    uint16_t nPid;
    Board eBoard;
    bool bUsb2;
};
constexpr Row kSony06{Family::Sony06, 0x0B8D, Board::First, false};
constexpr Row kSony06Usb2{Family::Sony06, 0x0B8E, Board::First, true};
constexpr Row kSony07{Family::Sony07, 0x0D36, Board::Second, false};
constexpr Row kSony07Usb2{Family::Sony07, 0x0D37, Board::Second, true};

// The exposure writes: shutter line under the hold, frame length to the board.
Tokens Expo(uint32_t s, uint32_t fl) {
    return {P(0x1002, 0x0C, 1), P(0x1002, 0x9A, s & 0xFF), P(0x1002, 0x9B, (s >> 8) & 0x0F), B(0x4000, fl >> 16),
            B(0x5000, fl & 0xFFFF), P(0x1002, 0x0C, 0)};
}

// The sensor's vertical window and the board window of each board (8-bit on the second board).
Tokens Window(Board b, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    Tokens t = {P(0x1003, 0, 2), P(0x1003, 3, y & 0xFF), P(0x1003, 4, y >> 8), P(0x1003, 7, (h + 16) & 0xFF),
                P(0x1003, 8, (h + 16) >> 8)};
    if (b == Board::First) return t + Tokens{B(0xA200, w), B(0xA400, h), B(0xA600, x + 8), B(0xA800, 19)};
    return t + Tokens{B(0xA400, h), B(0xA800, 19), B(0xA200, w / 8), B(0xA600, (x + 8) / 8)};
}

// The frame output pulsed on and off and left running; then the fan.
Tokens Pulse(bool bFan) {
    return {B(0x0A00, 0), B(0x0A00, 0xFFFF), W(600), B(0x0A00, 0), B(0x0A00, 0), B(0x0A00, 0), B(0x0A00, 0xFFFF),
            B(0x0C00, bFan ? 1 : 0)};
}

// Sony06's start at 8 bits, written out row by row; lines of line length nLine, exposure lines of
// 10 ms at that line length.
Tokens StartSony06(uint32_t nLine, uint32_t s, uint32_t fl) {
    Tokens t = {"ResetHW", W(30), P(0x1002, 0x00, 1), P(0x1002, 0x92, 0x20), P(0x1002, 0x93, 0),
                P(0x1002, 0x94, 0x20), P(0x1002, 0x95, 0), P(0x1002, 0x21, 0), W(5), B(0x0200, 0)};
    const uint32_t a2[][2] = {{0x2E, 0}, {0x14, 1}, {0x1D, 1}, {0x1E, 2}, {0x28, 0x30}, {0x05, 0}, {0x1C, 0x11},
                              {0x1F, 0}, {0xBC, 0x10}, {0xBE, 0x45}, {0xBF, 0x20}, {0xC0, 2}, {0xC2, 0x0A}, {0xD7, 0}};
    for (auto& r : a2) t.push_back(P(0x1002, r[0], r[1]));
    t = t + Tokens{P(0x1004, 0x12, 0x20), P(0x1004, 0x13, 0x20), P(0x1004, 0x1A, 8),
                   P(0x1005, 0x67, 4),    P(0x1005, 0x68, 0x11), P(0x1005, 0x6C, 5),
                   P(0x1005, 0x73, 0x2C), P(0x1005, 0x75, 0x15), P(0x1005, 0x8F, 0x7C),
                   P(0x1007, 0xB7, 4),    P(0x1007, 0xC5, 0x85), P(0x1007, 0xD5, 0x5A),
                   P(0x1008, 0x25, 0x10), P(0x1008, 0x2B, 0xE0), P(0x1008, 0x2C, 0x0A),
                   P(0x1008, 0x30, 0xAF), P(0x1008, 0x31, 0x10), B(0x4000, 0),
                   B(0x5000, 2278),       P(0x1002, 0x15, 0),    P(0x1002, 0x1F, 0),
                   P(0x1002, 0xA0, 0xA4), P(0x1002, 0xA5, 8)};
    t = t + Window(Board::First, 1920, 1200, 0, 0) + Tokens{B(0x8000, nLine)} + Expo(s, fl);
    t = t + Tokens{B(0x8000, nLine)} + Expo(s, fl);
    t = t + Tokens{P(0x1004, 0x58, 0), P(0x1004, 0x59, 0), P(0x1002, 0x00, 0), W(25)} + Expo(s, fl) + Pulse(true);
    return t;
}

// Sony07's start; bHigh selects the 12-bit values of the rows that differ.
Tokens StartSony07(bool bHigh, uint32_t nLine, uint32_t s, uint32_t fl) {
    Tokens t = {W(100), B(0x0200, bHigh ? 1 : 0), P(0x1002, 0x00, 1), P(0x1002, 0x0C, 1), P(0x1002, 0x92, 0x10),
                P(0x1002, 0x93, 0), P(0x1002, 0x94, 0x10), P(0x1002, 0x95, 0), W(5)};
    const uint32_t a2[][3] = {{0x05, 0, 0},       {0x2E, 0, 0},       {0x14, 1, 0},       {0x15, 0, 0},
                              {0x1C, 0x11, 0x10}, {0x1D, 1, 1},       {0x1E, 2, 2},       {0x1F, 0, 0},
                              {0x21, 0, 0},       {0x28, 0x30, 0x30}, {0xA0, 0xA4, 0xA4}, {0xA5, 8, 8},
                              {0xA9, 0x0C, 0x0C}, {0xBC, 0x10, 0x30}, {0xBE, 0x45, 0x45}, {0xBF, 0x20, 0x40},
                              {0xC0, 2, 1},       {0xC2, 0x0A, 0x0A}, {0xC6, 3, 1},       {0xD2, 0x0F, 5},
                              {0xD7, 0, 0}};
    for (auto& r : a2) t.push_back(P(0x1002, r[0], bHigh ? r[1] : r[2]));
    const uint32_t aOther[][4] = {{0x1004, 0x12, 0x20, 0x40}, {0x1004, 0x13, 0x20, 0x40}, {0x1004, 0x1A, 8, 0x0F},
                                  {0x1004, 0x25, 0x34, 0x34}, {0x1004, 0x26, 0xF3, 0xF3}, {0x1005, 0x67, 4, 4},
                                  {0x1005, 0x68, 0x11, 0x22}, {0x1005, 0x6C, 5, 5},       {0x1005, 0x73, 0x0C, 0x0C},
                                  {0x1005, 0x75, 0x15, 0x0B}, {0x1005, 0x8F, 0x7C, 0x7C}, {0x1007, 0xB7, 4, 4},
                                  {0x1007, 0xC5, 0x85, 0x85}, {0x1007, 0xD5, 0x5A, 0x5A}, {0x1008, 0x25, 0x10, 0x10},
                                  {0x1008, 0x2B, 0xE0, 0xE0}, {0x1008, 0x2C, 0x0A, 0x0A}, {0x1008, 0x30, 0xAF, 0xAF},
                                  {0x1008, 0x31, 0x10, 0x10}};
    for (auto& r : aOther) t.push_back(P(r[0], r[1], bHigh ? r[2] : r[3]));
    Tokens win = Window(Board::Second, 1920, 1200, 0, 0);
    if (bHigh) {
        win[win.size() - 2] = B(0xA200, 288);
        win[win.size() - 1] = B(0xA600, 1);
    }
    t = t + win + Tokens{B(0x8000, nLine)} + Expo(s, fl);
    t = t + Tokens{P(0x1004, 0x58, 0), P(0x1004, 0x59, 0), P(0x1002, 0x00, 0), W(25)} + Expo(s, fl) + Pulse(true);
    return t;
}

class Imx174Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(const Row& row, sim::Imx174Personality** ppPersonality = nullptr, uint8_t nInfoByte = 0,
                           uint8_t nAddress = 2) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, nAddress, row.nPid);
        c.wReadyWord = 0x230B;
        c.nSpeed = row.bUsb2 ? 480 : 5000;
        c.nInfoByte = nInfoByte;
        auto p = std::make_unique<sim::Imx174Personality>(row.eBoard);
        if (ppPersonality) *ppPersonality = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(const Row& row, sim::SimCamera& cam) {
        return BuildFamilyObject(row.f, row.nPid, cam, clock_);
    }
    // One frame read into a buffer of the helper's frame size: the grab's result, the offset the
    // image starts at and the bytes the camera sent.
    struct Read {
        int nResult;
        ptrdiff_t nOffset;
        uint64_t nBytes;
    };
    Read ReadOne(BaseImpl* p, sim::SimCamera& cam, const int32_t* pRect) {
        PLHlperBase& h = *p->pHelper;
        std::vector<uint8_t> buffer(h.nFrameBytes);
        OrvalixFrameBuffer fb;
        fb.pBlock = buffer.data();
        fb.pData = buffer.data();
        fb.nPixelFormat = h.nPixelFormat.load();
        const std::atomic<uint8_t> run{1};
        const size_t nBefore = cam.Packets().size();
        const int r = h.ReadFrame(&fb, 1920, 1200, pRect, &run);
        const std::vector<sim::PacketRecord> packets = cam.Packets();
        uint64_t n = 0;
        for (size_t i = nBefore; i < packets.size(); ++i) n += packets[i].nActual;
        return {r, fb.pData - buffer.data(), n};
    }
    LoggingClock clock_;
};

TEST_F(Imx174Sim, EveryFamilyOpensStartsChangesAndStops) {
    uint8_t nAddress = 2;
    for (const Row& row : {kSony06, kSony07}) {
        SCOPED_TRACE(FamilyName(row.f));
        const bool b6 = row.f == Family::Sony06;
        sim::SimCamera& cam = AddCam(row, nullptr, 0, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;

        // Open: Sony06 reads the information byte, then the ready word at once; Sony07 waits
        // 100 ms before each read.
        ASSERT_TRUE(h.EnsureOpen());
        const Tokens open = Take(cam);
        EXPECT_NE(Find(open, b6 ? Tokens{"Info", "B?(FFFF)"} : Tokens{W(100), "B?(FFFF)"}), std::string::npos);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);
        EXPECT_EQ(p->pUsbDevice->nRevision.load(), 0);  // Sony06: the byte read; Sony07: untouched

        // Start at 8 bits, USB 3, speed 2 (line 320 or 370): the 10 ms exposure stretches the frame.
        ASSERT_TRUE(p->OpenSensor(0));
        const Tokens start = Take(cam);
        const Tokens expected = b6 ? StartSony06(320, 10, 1563) : StartSony07(false, 370, 10, 2034);
        EXPECT_EQ(start, expected);
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0xFFFF); });

        // Speed 0: the line length, then the exposure again (776 or 1012 lines of 10 ms).
        h.SetSpeed(0, false);
        EXPECT_EQ(Take(cam), (Tokens{B(0x8000, b6 ? 640 : 740)} + (b6 ? Expo(484, 1260) : Expo(1254 - 1012, 1254))));
        h.SetSpeed(0, false);
        EXPECT_TRUE(Take(cam).empty());

        // 1 us programs what 25 us programs.
        h.SetExposureTime(25);
        const Tokens t25 = Take(cam);
        h.SetExposureTime(1);
        EXPECT_EQ(Take(cam), t25);
        EXPECT_EQ(t25, b6 ? Expo(1259, 1260) : Expo(1252, 1254));

        // Gain 5000 %: code 339 in 0.1 dB.
        EXPECT_TRUE(h.SetGain(5000));
        EXPECT_EQ(Take(cam), (Tokens{P(0x1002, 0x0C, 1), P(0x1004, 0x04, 0x53), P(0x1004, 0x05, 1), P(0x1002, 0x0C, 0)}));

        // Black level 31 at 8 bits: x 16 (496) or x 4 (124).
        EXPECT_EQ(h.SetBlackLevel(31), S_OK);
        const uint32_t nBlack = b6 ? 496 : 124;
        EXPECT_EQ(Take(cam), (Tokens{P(0x1002, 0x0C, 1), P(0x1004, 0x58, nBlack & 0xFF), P(0x1004, 0x59, nBlack >> 8),
                                     P(0x1002, 0x0C, 0)}));

        // Fan on and off.
        EXPECT_EQ(h.SetFanSpeed(1), S_OK);
        EXPECT_EQ(h.SetFanSpeed(0), S_OK);
        EXPECT_EQ(Take(cam), (Tokens{B(0xC00, 1), B(0xC00, 0)}));

        // A region {0, 0, 10, 10} grows to the minimum; its window, then the line length of the
        // speed (USB 3: the table's) and the exposure for the 64-line window.
        const RECT rc = p->pUsbDevice->NormalizeRoi(RECT{0, 0, 10, 10});
        EXPECT_EQ(rc.left, 0);
        EXPECT_EQ(rc.top, 0);
        EXPECT_EQ(rc.right, b6 ? 208 : 240);
        EXPECT_EQ(rc.bottom, 64);
        p->pUsbDevice->ApplyRoi(rc);
        // The pipeline's 10 ms (776 or 1012 lines) stretch the 64-line window's frame.
        EXPECT_EQ(Take(cam), Window(row.eBoard, b6 ? 208 : 240, 64, 0, 0) + Tokens{B(0x8000, b6 ? 640 : 740)} +
                                 (b6 ? Expo(10, 786) : Expo(10, 1022)));
        // The camera's frames now have the region's size.
        const int32_t aRect[4] = {rc.left, rc.top, rc.right, rc.bottom};
        const Read r = ReadOne(p, cam, aRect);
        EXPECT_EQ(r.nResult, 1);
        EXPECT_EQ(r.nBytes, (b6 ? 208u : 240u) * 64u + 4u);
        cam.ClearLog();
        // All zero: the whole sensor again.
        p->pUsbDevice->ApplyRoi(p->pUsbDevice->NormalizeRoi(RECT{}));
        EXPECT_EQ(Find(Take(cam), Window(row.eBoard, 1920, 1200, 0, 0)), 0u);

        // Resync in free-running mode: the output restarted, 20 ms, the board synchronised, 30 ms.
        p->pUsbDevice->Resync();
        EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0xFFFF), W(20), "Sync", W(30)}));

        // Stop: output off, sensor standby, fan off, then the device's close.
        p->CloseSensor();
        EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0), P(0x1002, 0x00, 1), B(0x0C00, 0), "Init(0)"}));
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx174Sim, Sony06StoresTheInformationByteReadBeforeTheReadyWord) {
    sim::SimCamera& cam = AddCam(kSony06, nullptr, 77);
    BaseImpl* p = Build(kSony06, cam);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pUsbDevice->nRevision.load(), 1);  // the factory's first value
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    const Tokens t = Take(cam);
    const size_t nInfo = Find(t, {"Info"});
    ASSERT_NE(nInfo, std::string::npos);
    EXPECT_LT(nInfo, Find(t, {"B?(FFFF)"}));
    EXPECT_EQ(p->pUsbDevice->nRevision.load(), 77);
    p->Close();
}

TEST_F(Imx174Sim, BoardNeverReadyClosesAndFailsAtTheTimeLimit) {
    uint8_t nAddress = 2;
    for (const Row& row : {kSony06, kSony07}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::Imx174Personality* pPers = nullptr;
        sim::SimCamera& cam = AddCam(row, &pPers, 0, nAddress++);
        pPers->SetNotReadyReads(UINT32_MAX);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        const uint32_t t0 = clock_.nNow;
        EXPECT_FALSE(p->pHelper->EnsureOpen());
        // The first check past 2000 ms fails: 30 ms steps (Sony06) or 130 ms steps (Sony07).
        const uint32_t nSpent = clock_.nNow - t0;
        EXPECT_GT(nSpent, 2000u);
        EXPECT_LE(nSpent, row.f == Family::Sony06 ? 2100u : 2200u);
        const Tokens t = Take(cam);
        if (row.f == Family::Sony07)
            EXPECT_NE(Find(t, {W(100), "B?(FFFF)", W(30), W(100), "B?(FFFF)"}), std::string::npos);
        else
            EXPECT_NE(Find(t, {"B?(FFFF)", W(30), "B?(FFFF)"}), std::string::npos);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        // Starting the stream fails the same way; the next attempt opens afresh once the board answers.
        pPers->SetNotReadyReads(0);
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx174Sim, WrongReadyWordFailsTheOpen) {
    sim::SimCamera& cam = AddCam(kSony07);
    cam.WithState([](sim::CameraState& s) { s.config.wReadyWord = 0x230A; });  // an IMX185 board
    BaseImpl* p = Build(kSony07, cam);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->pHelper->EnsureOpen());
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    p->Close();
}

// The "(USB2.0)" rows: Sony06's line follows the window width, Sony07's has its own table.
TEST_F(Imx174Sim, UsbTwoLineLengths) {
    {
        sim::SimCamera& cam = AddCam(kSony06Usb2);
        BaseImpl* p = Build(kSony06Usb2, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        EXPECT_NE(Find(Take(cam), {B(0xA800, 19), B(0x8000, 3072)}), std::string::npos);  // 8 x 1920 / 5
        h.SetSpeed(0, false);
        EXPECT_EQ(Take(cam)[0], B(0x8000, 6144));
        p->pUsbDevice->ApplyRoi(p->pUsbDevice->NormalizeRoi(RECT{0, 0, 10, 10}));
        EXPECT_NE(Find(Take(cam), {B(0xA800, 19), B(0x8000, 664)}), std::string::npos);  // 665.6 cut to 664
        p->Close();
        testbed_->Unplug(cam);
    }
    {
        sim::SimCamera& cam = AddCam(kSony07Usb2, nullptr, 0, 3);
        BaseImpl* p = Build(kSony07Usb2, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        EXPECT_NE(Find(Take(cam), {B(0xA600, 1), B(0x8000, 4300)}), std::string::npos);
        p->pHelper->SetSpeed(1, false);
        EXPECT_EQ(Take(cam)[0], B(0x8000, 5600));
        p->Close();
    }
}

// Sony06 changes only the board's depth and the line; Sony07 restarts the sensor with its 12-bit
// values, the board window in 80-bit units, then gain, exposure and a sync.
TEST_F(Imx174Sim, BitDepthSwitch) {
    {
        sim::SimCamera& cam = AddCam(kSony06);
        BaseImpl* p = Build(kSony06, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        cam.ClearLog();
        h.put_PixelFormat(PIXFMT_RAW12);
        const Tokens t = Take(cam);
        // (The pipeline switch re-applies the settings first.) 12 bits, speed 2: 560; 10 ms are 887
        // lines.
        EXPECT_NE(Find(t, Tokens{B(0x0200, 1), B(0x8000, 560)} + Expo(1260 - 887, 1260)), std::string::npos);
        EXPECT_EQ(std::count(t.begin(), t.end(), "ResetHW"), 0);
        EXPECT_EQ(ReadOne(p, cam, nullptr).nResult, 1);  // the camera's frame has the new depth
        p->Close();
        testbed_->Unplug(cam);
    }
    {
        sim::SimCamera& cam = AddCam(kSony07, nullptr, 0, 3);
        BaseImpl* p = Build(kSony07, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        cam.ClearLog();
        h.put_PixelFormat(PIXFMT_RAW12);
        const Tokens t = Take(cam);
        // 12 bits, speed 2: 750; 10 ms are 998 lines.
        const Tokens start = StartSony07(true, 750, 1254 - 998, 1254);
        const size_t nInit = Find(t, {"Init(0)"});
        ASSERT_NE(nInit, std::string::npos);
        ASSERT_GT(t.size(), nInit + start.size() + 2);
        const auto it = t.begin() + static_cast<ptrdiff_t>(nInit) + 1;
        EXPECT_EQ((Tokens{it, it + static_cast<ptrdiff_t>(start.size())}), start);
        // Then gain (100 %: code 0), the exposure again, the sync and the capture state.
        const Tokens tail = Tokens{P(0x1002, 0x0C, 1), P(0x1004, 0x04, 0), P(0x1004, 0x05, 0), P(0x1002, 0x0C, 0)} +
                            Expo(1254 - 998, 1254) + Tokens{"Sync", "Init(3)"};
        EXPECT_EQ(Find(t, tail, nInit), nInit + 1 + start.size());
        EXPECT_EQ(ReadOne(p, cam, nullptr).nResult, 1);
        p->Close();
    }
}

TEST_F(Imx174Sim, TriggerModeStartLeavesTheOutputStopped) {
    uint8_t nAddress = 2;
    for (const Row& row : {kSony06, kSony07}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, 0, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        p->pUsbDevice->nTriggerMode = 1;
        ASSERT_TRUE(p->OpenSensor(0));
        const Tokens t = Take(cam);
        EXPECT_EQ(std::count(t.begin(), t.end(), B(0x0A00, 0xFFFF)), 1);  // the pulse only
        EXPECT_EQ(t.back(), B(0x0C00, 1));
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
        // Trigger: n frames.
        EXPECT_EQ(p->pUsbDevice->SetSensorState(3), S_OK);
        EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 3)}));
        p->Close();
        testbed_->Unplug(cam);
    }
}

// Sony06 with the information byte set: a 4-byte header repeated as trailer; a 1920 x 1200 8-bit
// frame is read as 2,304,008 bytes and delivered from 4 bytes in; a trailer that differs drops the
// frame. With the byte 0, or on Sony07, the frame is the image and 4 bytes.
TEST_F(Imx174Sim, FrameReadsAndHeaderCheck) {
    sim::Imx174Personality* pPers = nullptr;
    sim::SimCamera& cam = AddCam(kSony06, &pPers, 1);
    BaseImpl* p = Build(kSony06, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    Read r = ReadOne(p, cam, nullptr);
    EXPECT_EQ(r.nResult, 1);
    EXPECT_EQ(r.nOffset, 4);
    EXPECT_EQ(r.nBytes, 1920u * 1200u + 8u);
    pPers->SetTrailerMismatch(true);
    EXPECT_EQ(ReadOne(p, cam, nullptr).nResult, 0);
    pPers->SetTrailerMismatch(false);
    // A region's frame is the region's size.
    p->pUsbDevice->ApplyRoi(RECT{96, 100, 304, 164});
    const int32_t aRect[4] = {96, 100, 304, 164};
    r = ReadOne(p, cam, aRect);
    EXPECT_EQ(r.nResult, 1);
    EXPECT_EQ(r.nBytes, 208u * 64u + 8u);
    p->Close();
    testbed_->Unplug(cam);

    for (const Row& row : {kSony06, kSony07}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam2 = AddCam(row, nullptr, 0, row.f == Family::Sony06 ? 3 : 4);
        BaseImpl* p2 = Build(row, cam2);
        ASSERT_NE(p2, nullptr);
        ASSERT_TRUE(p2->pHelper->EnsureOpen());
        ASSERT_TRUE(p2->OpenSensor(0));
        r = ReadOne(p2, cam2, nullptr);
        EXPECT_EQ(r.nResult, 1);
        EXPECT_EQ(r.nOffset, 0);
        EXPECT_EQ(r.nBytes, 1920u * 1200u + 4u);
        p2->Close();
        testbed_->Unplug(cam2);
    }
}

TEST_F(Imx174Sim, ReportedValues) {
    for (const Row& row : {kSony06, kSony07}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, 0, row.f == Family::Sony06 ? 2 : 3);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        unsigned nMin = 0, nMax = 0, nDef = 0;
        EXPECT_EQ(p->get_ExpTimeRange(&nMin, &nMax, &nDef), S_OK);
        EXPECT_EQ(nMin, 25u);
        EXPECT_EQ(nMax, 1000000000u);
        EXPECT_EQ(nDef, 10000u);
        unsigned short gMin = 0, gMax = 0, gDef = 0;
        EXPECT_EQ(p->get_ExpoAGainRange(&gMin, &gMax, &gDef), S_OK);
        EXPECT_EQ(gMin, 100);
        EXPECT_EQ(gMax, 5000);
        EXPECT_EQ(gDef, 100);
        float x = 0, y = 0;
        EXPECT_EQ(p->get_PixelSize(0, &x, &y), S_OK);
        EXPECT_FLOAT_EQ(x, 5.86f);
        EXPECT_FLOAT_EQ(y, 5.86f);
        EXPECT_EQ(p->get_PixelSize(1, &x, &y), E_INVALIDARG);
        EXPECT_EQ(p->get_PixelSize(0, nullptr, nullptr), E_POINTER);
        EXPECT_EQ(p->GetMaxFrameRate(), 60u);
        EXPECT_EQ(p->GetMaxFrameRateAt(3), 60u);
        double m[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        EXPECT_EQ(p->get_DefColorMatrix(m), S_OK);
        EXPECT_TRUE(std::all_of(std::begin(m), std::end(m), [](double v) { return v == 0.0; }));
        p->Close();
        testbed_->Unplug(cam);
    }
}

}  // namespace
}  // namespace orvalix::usb::test
