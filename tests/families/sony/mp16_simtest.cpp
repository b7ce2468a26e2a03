// The 16-megapixel families against the simulated camera: open, start, speed, exposure, gain, black
// level, bit depth, trigger, resync and stop as request sequences, written as S(reg=value) for
// 16-bit sensor registers, B(reg=value) for FPGA registers, A(reg=value) for auxiliary registers
// and W(ms) for waits (hexadecimal registers and values).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/frame_buffers.h"
#include "core/product_entry.h"
#include "helper/pl_hlper_base.h"
#include "sim/personality_mp16.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;
using Gen = sim::Mp16Personality::Gen;

inline std::string A(uint32_t r, uint32_t v) { return "A(" + Hex(r) + "=" + Hex(v) + ")"; }

// The log as tokens, the two board writes of a sensor register as one S token and auxiliary
// writes as the board reads them; then cleared.
Tokens Take16(sim::SimCamera& cam) {
    Tokens t;
    for (const sim::LogEntry& e : cam.Log()) {
        if (e.eOp == sim::Op::WriteRegister && (e.nReg & 0xFE00) == 0x1000) continue;
        if (e.eOp == sim::Op::WriteAuxRegister) continue;
        if (e.eOp == sim::Op::Annotation && e.szNote == "sensor16") {
            t.push_back(S(e.nReg, e.nValue));
        } else if (e.eOp == sim::Op::Annotation && e.szNote == "aux") {
            t.push_back(A(e.nReg, e.nValue));
        } else {
            const Tokens one = TokensOf({e});
            t.insert(t.end(), one.begin(), one.end());
        }
    }
    cam.ClearLog();
    return WithoutRepeatedReads(t);
}

// Sensor 0x000A = 1, then the frame control.
Tokens State(uint32_t n) { return {S(0x000A, 1), B(0x0A00, 0), B(0x0A00, n)}; }
Tokens Expo(uint32_t nShutter, uint32_t nFrameLength) {
    return {S(0x0056, 0), S(0x0057, nShutter), B(0x4000, nFrameLength >> 16), B(0x5000, nFrameLength & 0xFFFF)};
}

struct Row {
    Family f;
    uint16_t nPid;
    Gen eGen;
    uint32_t nBayer;
    uint32_t nUsbSpeed;
};
constexpr Row kSony13{Family::Sony13, 0x1104, Gen::First, 4, 5000};
constexpr Row kSony15{Family::Sony15, 0x1102, Gen::First, 2, 5000};
constexpr Row kSony15Usb2{Family::Sony15, 0x1103, Gen::First, 2, 480};
constexpr Row kSony14{Family::Sony14, 0x1184, Gen::Second, 4, 5000};
constexpr Row kSony16{Family::Sony16, 0x1182, Gen::Second, 2, 5000};

// The second generation's window at full resolution in 8 bits: the sensor's rows, then the FPGA's.
Tokens Win8(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t nMode = 26) {
    return {B(0x0200, 0),         S(0x0218, h + 28),  S(0x021C, h + 29),         S(0x021E, h + 28),
            S(0x02DC, y + 34),    S(0x02DD, h + y + 49), W(10),                  B(0xA200, w >> 3),
            B(0xA400, h + 20),    B(0xA600, (x >> 3) + 10), B(0xA800, nMode)};
}
// The fixed window of 3 x 3 binning.
Tokens Win3x3(uint32_t nMode = 16) {
    return {B(0x0200, 0), B(0xA200, 256), B(0xA400, 1180), B(0xA600, 17), B(0xA800, nMode)};
}
// The readout mode of the stream, then gain and black level.
Tokens Restore(uint32_t nGainCode, uint32_t nBlackCode) {
    return {B(0x1200, 5), W(3), S(0x0052, nGainCode), S(0x0054, 256), S(0x01CC, nBlackCode), S(0x02CC, nBlackCode)};
}
// The second generation's stream state 0 or 0xFFFF at an exposure of 5 s or less.
Tokens RunState(uint32_t n, const Tokens& window) {
    Tokens t = Tokens{B(0x0A00, 0), B(0xB600, 0), B(0xE600, 1)} + Restore(160, 12) + window;
    if (n == 0xFFFF) t.push_back(B(0x0A00, 0xFFFF));
    return t + State(n);
}

class Mp16Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(const Row& row, uint8_t nAddress = 2) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, nAddress, row.nPid);
        c.wReadyWord = 0x1200;
        c.nSpeed = row.nUsbSpeed;
        auto p = std::make_unique<sim::Mp16Personality>(row.eGen, row.nBayer);
        pPers_ = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(const Row& row, sim::SimCamera& cam) {
        return BuildFamilyObject(row.f, row.nPid, cam, clock_);
    }
    // An open camera whose log starts empty.
    BaseImpl* Open(const Row& row, sim::SimCamera& cam) {
        BaseImpl* p = Build(row, cam);
        if (p == nullptr || !p->pHelper->EnsureOpen()) return p;
        cam.ClearLog();
        return p;
    }
    sim::Mp16Personality* pPers_ = nullptr;
    LoggingClock clock_;
};

TEST_F(Mp16Sim, FirstGenerationOpensStartsAndStops) {
    uint8_t nAddress = 2;
    for (const Row& row : {kSony13, kSony15}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;

        // Open: the ready word is read at once; the stored fan level (on) is re-applied.
        ASSERT_TRUE(h.EnsureOpen());
        const Tokens open = Take16(cam);
        EXPECT_NE(Find(open, {"B?(FFFF)"}), std::string::npos);
        EXPECT_EQ(open.back(), B(0x0C00, 1));
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);

        // Full frame, 8 bits, speed 3 over USB 3: line 708; the pipeline's 10 ms are 831 lines of
        // 3809; the warm-up's 1 ms 83 lines.
        ASSERT_TRUE(p->OpenSensor(0));
        const Tokens expected = Tokens{S(0x0011, 0x3C40), W(100), S(0x0011, 0x3C43), B(0x2000, 0), B(0x1200, 1), W(50),
                                       S(0x002D, 0x1041), S(0x01CC, 0), S(0x02CC, 0), B(0x0200, 0), W(20),
                                       B(0x8000, 708)} +
                                Expo(2978, 3809) + Tokens{W(20)} + Expo(3809 - 83, 3809) + State(0xFFFF) +
                                Tokens{W(600)} + State(0) + State(0xFFFF) + Tokens{B(0x0C00, 1)};
        EXPECT_EQ(Take16(cam), expected);

        // Stop: fan off, frame control stopped, sensor 0x0000 = 0, then the device's close.
        p->CloseSensor();
        const Tokens stop = Take16(cam);
        ASSERT_GE(stop.size(), 4u);
        EXPECT_EQ((Tokens{stop.begin(), stop.begin() + 4}), (Tokens{B(0x0C00, 0), B(0x0A00, 0), S(0x0000, 0), "Init(0)"}));
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Mp16Sim, FirstGenerationSpeedExposureGainBlackLevelAndFan) {
    sim::SimCamera& cam = AddCam(kSony15);
    BaseImpl* p = Open(kSony15, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(p->OpenSensor(1));
    Take16(cam);

    // Speed 0 at 2 x 2 binning: line 2832, then the exposure again at it (10 ms: 207 lines).
    h.SetSpeed(0, false);
    EXPECT_EQ(Take16(cam), Tokens{B(0x8000, 2832)} + Expo(2051 - 207, 2051));
    h.SetSpeed(0, false);
    EXPECT_TRUE(Take16(cam).empty());

    // One second stretches the frame: 20,795 lines.
    h.SetExposureTime(1000000);
    EXPECT_EQ(Take16(cam), Expo(10, 20805));

    // Gain 2000 % binned: 437; black level 5 at 8 bits: 20 in both registers.
    EXPECT_TRUE(h.SetGain(2000));
    EXPECT_EQ(Take16(cam), (Tokens{S(0x0052, 437), S(0x0054, 256)}));
    EXPECT_EQ(h.SetBlackLevel(5), S_OK);
    EXPECT_EQ(Take16(cam), (Tokens{S(0x01CC, 20), S(0x02CC, 20)}));

    EXPECT_EQ(h.PutFanSpeed(0), S_OK);
    EXPECT_EQ(Take16(cam), Tokens{B(0x0C00, 0)});
    EXPECT_EQ(h.PutFanSpeed(1), S_OK);
    EXPECT_EQ(Take16(cam), Tokens{B(0x0C00, 1)});

    // Resync in video mode restarts the frame control free-running.
    p->pUsbDevice->Resync();
    EXPECT_EQ(Take16(cam), (State(0xFFFF) + Tokens{W(20), "Sync", W(30)}));
    p->CloseSensor();
    p->Close();
}

TEST_F(Mp16Sim, FirstGenerationUsb2LineLengths) {
    sim::SimCamera& cam = AddCam(kSony15Usb2);
    BaseImpl* p = Open(kSony15Usb2, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens start = Take16(cam);
    EXPECT_NE(Find(start, {W(20), B(0x8000, 7764)}), std::string::npos);
    p->pHelper->SetSpeed(7, false);
    EXPECT_EQ(Take16(cam).front(), B(0x8000, 6440));
    p->CloseSensor();
    p->Close();
}

// At full resolution the sensor restarts in the new readout mode; binned, only the output depth and
// the line timing change.
TEST_F(Mp16Sim, FirstGenerationBitDepthSwitch) {
    sim::SimCamera& cam = AddCam(kSony13);
    BaseImpl* p = Open(kSony13, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(p->OpenSensor(0));
    Take16(cam);

    // The pipeline switch re-applies the settings first; the switch begins with the system state 0.
    auto Switch = [&](uint8_t nFormat) {
        h.put_PixelFormat(nFormat);
        const Tokens t = Take16(cam);
        const size_t i = Find(t, {"Init(0)"});
        return i == std::string::npos ? Tokens{} : Tokens{t.begin() + static_cast<std::ptrdiff_t>(i), t.end()};
    };
    // 12 bits: gain 100 % gives 288; the warm-up's 1 ms at the old line (708 x 12) is 69 lines of
    // 3710; then line 1320 and the 10 ms again (371 lines); the black level 48 unscaled.
    const Tokens expected = Tokens{"Init(0)", B(0x1200, 4), W(50), S(0x002D, 0x1041), S(0x01CC, 0), S(0x02CC, 0),
                                   S(0x0052, 288), S(0x0054, 256)} +
                            Expo(3710 - 69, 3710) + State(0xFFFF) + Tokens{W(600)} + State(0) + Tokens{"Sync"} +
                            State(0xFFFF) + Tokens{B(0x0200, 1), B(0x8000, 1320)} + Expo(3710 - 371, 3710) +
                            Tokens{"Init(3)", S(0x01CC, 48), S(0x02CC, 48)};
    EXPECT_EQ(Switch(PIXFMT_RAW12), expected);
    p->CloseSensor();

    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(2));
    Take16(cam);
    // 3 x 3 binned, 8 bits: line 780, 10 ms = 755 lines of 1540; black level 48 -> 3 -> 12.
    EXPECT_EQ(Switch(PIXFMT_RAW8), (Tokens{"Init(0)", B(0x0200, 0), B(0x8000, 780)} + Expo(1540 - 755, 1540) +
                            Tokens{"Init(3)", S(0x01CC, 12), S(0x02CC, 12)}));
    p->CloseSensor();
    p->Close();
}

// In trigger mode the start leaves the frame control stopped until the first trigger.
TEST_F(Mp16Sim, FirstGenerationTriggerMode) {
    sim::SimCamera& cam = AddCam(kSony13);
    BaseImpl* p = Open(kSony13, cam);
    ASSERT_NE(p, nullptr);
    p->pUsbDevice->nTriggerMode = 1;
    ASSERT_TRUE(p->OpenSensor(2));
    const Tokens start = Take16(cam);
    const Tokens tail = Tokens{W(600)} + State(0) + Tokens{B(0x0C00, 1)};
    ASSERT_GE(start.size(), tail.size());
    EXPECT_EQ((Tokens{start.end() - static_cast<std::ptrdiff_t>(tail.size()), start.end()}), tail);
    EXPECT_EQ(p->pUsbDevice->SetSensorState(1), S_OK);
    EXPECT_EQ(Take16(cam), State(1));
    p->pUsbDevice->Resync();
    EXPECT_EQ(Take16(cam), (State(0) + Tokens{W(20), "Sync", W(30)}));
    // A frame control the board does not acknowledge is reported.
    cam.SetRequestFault(sim::vr::kWriteRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 0});
    EXPECT_EQ(p->pUsbDevice->SetSensorState(1), E_FAIL);
    cam.ClearRequestFaults();
    p->CloseSensor();
    p->Close();
}

TEST_F(Mp16Sim, BoardNeverReadyClosesAndFailsAtTheTimeLimit) {
    sim::SimCamera& cam = AddCam(kSony13);
    pPers_->SetNotReadyReads(UINT32_MAX);
    BaseImpl* p = Build(kSony13, cam);
    ASSERT_NE(p, nullptr);
    const uint32_t t0 = clock_.nNow;
    EXPECT_FALSE(p->pHelper->EnsureOpen());
    const uint32_t nSpent = clock_.nNow - t0;
    EXPECT_GT(nSpent, 2000u);
    EXPECT_LE(nSpent, 2100u);
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    // A board that answers after a few reads opens, 30 ms between reads.
    pPers_->SetNotReadyReads(4);
    cam.ClearLog();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->pHelper->EnsureOpen());
    EXPECT_NE(Find(Take16(cam), {"B?(FFFF)", W(30), "B?(FFFF)", W(30), "B?(FFFF)"}), std::string::npos);
    p->Close();
}

// The frame read asks for the whole frame of the resolution and its 4-byte trailer.
TEST_F(Mp16Sim, FirstGenerationReadsWholeFrames) {
    sim::SimCamera& cam = AddCam(kSony15);
    BaseImpl* p = Open(kSony15, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->OpenSensor(2));
    PLHlperBase& h = *p->pHelper;
    std::vector<uint8_t> block(h.nFrameBytes);
    OrvalixFrameBuffer fb;
    fb.pBlock = fb.pData = block.data();
    fb.nPixelFormat = PIXFMT_RAW8;
    std::atomic<uint8_t> bRun{1};
    const int32_t rc[4] = {0, 0, 240, 240};  // ignored: no region on this board
    EXPECT_EQ(h.ReadFrame(&fb, 1536, 1168, rc, &bRun), 1);
    EXPECT_EQ(fb.pData, block.data());
    // A frame larger than the buffer is not asked for.
    EXPECT_EQ(h.ReadFrame(&fb, 4640, 7000, nullptr, &bRun), 0);
    p->CloseSensor();
    p->Close();
}

TEST_F(Mp16Sim, SecondGenerationStartsWithItsWindow) {
    sim::SimCamera& cam = AddCam(kSony14);
    BaseImpl* p = Open(kSony14, cam);
    ASSERT_NE(p, nullptr);
    // Full frame, 8 bits, speed 3 over USB 3: line 660; the pipeline's 10 ms are 811 lines of
    // 3506 + 101; the warm-up's 1 ms 81 lines.
    const Tokens full = Win8(4640, 3506, 0, 0) + Tokens{B(0x8000, 660)} + Expo(2796, 3607);
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens expected = Tokens{W(100), B(0x2000, 0), B(0x1200, 1), W(100)} + full +
                            Tokens{W(100), S(0x002D, 0x1041), S(0x01CC, 0), S(0x02CC, 0), B(0x0200, 0), W(20),
                                   B(0x8000, 660)} +
                            Expo(2796, 3607) + Tokens{B(0xB400, 1), B(0xB600, 0), A(0xE800, 20), W(20)} +
                            Expo(3607 - 81, 3607) + RunState(0xFFFF, full) + Tokens{W(600)} + RunState(0, full) +
                            RunState(0xFFFF, full) + Tokens{B(0x0C00, 1)};
    EXPECT_EQ(Take16(cam), expected);

    // Regions: the minimum 240 x 240 stretches the frame (811 lines of 341); a window 1000 lines
    // high runs 1101 lines.
    RECT rc = p->pUsbDevice->NormalizeRoi(RECT{0, 0, 30, 30});
    EXPECT_EQ(rc.right, 240);
    EXPECT_EQ(rc.bottom, 240);
    p->pUsbDevice->ApplyRoi(rc);
    EXPECT_EQ(Take16(cam), Win8(240, 240, 0, 0) + Tokens{B(0x8000, 660)} + Expo(10, 821));
    p->pUsbDevice->ApplyRoi(RECT{0, 0, 4632, 1000});
    EXPECT_EQ(Take16(cam), Win8(4632, 1000, 0, 0) + Tokens{B(0x8000, 660)} + Expo(290, 1101));
    p->pUsbDevice->ApplyRoi(RECT{480, 96, 720, 336});
    EXPECT_EQ(Take16(cam), Win8(240, 240, 480, 96) + Tokens{B(0x8000, 660)} + Expo(10, 821));

    // The frame read asks for the region and its 20 extra lines; the camera sends just that.
    PLHlperBase& h = *p->pHelper;
    std::vector<uint8_t> block(h.nFrameBytes);
    OrvalixFrameBuffer fb;
    fb.pBlock = fb.pData = block.data();
    fb.nPixelFormat = PIXFMT_RAW8;
    std::atomic<uint8_t> bRun{1};
    const int32_t aRect[4] = {480, 96, 720, 336};
    ASSERT_EQ(p->pUsbDevice->SetSensorState(0xFFFF), S_OK);
    EXPECT_EQ(h.ReadFrame(&fb, 4640, 3506, aRect, &bRun), 1);
    EXPECT_EQ(fb.pData, block.data());

    // Stop as in the first generation.
    Take16(cam);
    p->CloseSensor();
    const Tokens stop = Take16(cam);
    ASSERT_GE(stop.size(), 3u);
    EXPECT_EQ((Tokens{stop.begin(), stop.begin() + 3}), (Tokens{B(0x0C00, 0), B(0x0A00, 0), S(0x0000, 0)}));
    p->Close();
}

// Binned or at 12 bits the whole frame of the resolution is read, whatever region is asked for.
TEST_F(Mp16Sim, SecondGenerationRegionOnlyAtFullResolutionIn8Bits) {
    sim::SimCamera& cam = AddCam(kSony16);
    BaseImpl* p = Open(kSony16, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->OpenSensor(1));
    RECT rc = p->pUsbDevice->NormalizeRoi(RECT{0, 0, 480, 480});
    EXPECT_EQ(rc.right, 2304);
    EXPECT_EQ(rc.bottom, 1750);
    p->CloseSensor();
    p->pHelper->put_PixelFormat(PIXFMT_RAW12);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    rc = p->pUsbDevice->NormalizeRoi(RECT{0, 0, 480, 480});
    EXPECT_EQ(rc.right, 4640);
    EXPECT_EQ(rc.bottom, 3506);
    Take16(cam);
    p->pUsbDevice->ApplyRoi(rc);
    // At 12 bits the FPGA window is always the whole frame (3710 lines, 10 ms = 405 lines of 1320).
    EXPECT_EQ(Take16(cam), (Tokens{B(0x0200, 1), B(0xA200, 580), B(0xA400, 3526), B(0xA600, 10), B(0xA800, 26),
                                   B(0x8000, 1320)} +
                            Expo(3710 - 405, 3710)));
    p->CloseSensor();
    p->Close();
}

// At full resolution the FPGA and the sensor restart with the stored window in the new depth.
TEST_F(Mp16Sim, SecondGenerationBitDepthSwitch) {
    sim::SimCamera& cam = AddCam(kSony14);
    BaseImpl* p = Open(kSony14, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(p->OpenSensor(0));
    p->pUsbDevice->ApplyRoi(RECT{0, 0, 240, 240});
    Take16(cam);
    h.put_PixelFormat(PIXFMT_RAW12);
    Tokens t = Take16(cam);
    const size_t i = Find(t, {"Init(0)"});
    ASSERT_NE(i, std::string::npos);
    t.erase(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(i));
    const Tokens head = {"Init(0)", A(0xB600, 0), B(0xE600, 1), B(0x2400, 1), W(50), B(0x2600, 1), W(200),
                         B(0x1200, 4), W(100), S(0x002D, 0x1041), S(0x01CC, 0), S(0x02CC, 0), B(0x0200, 1),
                         B(0xA200, 580), B(0xA400, 3526), B(0xA600, 10), B(0xA800, 26), B(0x8000, 1320)};
    ASSERT_GE(t.size(), head.size());
    EXPECT_EQ((Tokens{t.begin(), t.begin() + static_cast<std::ptrdiff_t>(head.size())}), head);
    const Tokens tail = Tokens{"Sync"} + Tokens{B(0x0A00, 0), B(0xB600, 0), B(0xE600, 1)};
    EXPECT_NE(Find(t, tail), std::string::npos);
    const Tokens end = Tokens{B(0x0200, 1), B(0x8000, 1320)} + Expo(3710 - 405, 3710) +
                       Tokens{"Init(3)", S(0x01CC, 48), S(0x02CC, 48)};
    ASSERT_GE(t.size(), end.size());
    EXPECT_EQ((Tokens{t.end() - static_cast<std::ptrdiff_t>(end.size()), t.end()}), end);

    // Binned: no restart.
    p->CloseSensor();
    ASSERT_TRUE(h.EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(2));
    Take16(cam);
    h.put_PixelFormat(PIXFMT_RAW8);
    t = Take16(cam);
    EXPECT_EQ(Find(t, {A(0xB600, 0)}), std::string::npos);
    EXPECT_NE(Find(t, {"Init(0)", B(0x0200, 0), B(0x8000, 600)}), std::string::npos);
    p->CloseSensor();
    p->Close();
}

// A software trigger of one frame above 5 s runs the long-exposure sequence; the frame read then
// finds the image by the footer and ends the sensor's hold.
TEST_F(Mp16Sim, SecondGenerationLongExposureFrame) {
    sim::SimCamera& cam = AddCam(kSony16);
    BaseImpl* p = Open(kSony16, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    p->pUsbDevice->nTriggerMode = 1;
    h.SetSpeed(0, false);
    ASSERT_TRUE(p->OpenSensor(2));
    ASSERT_EQ(h.put_ExpoTime(6000000), S_OK);
    Take16(cam);

    // Speed 0 at 3 x 3 binning: line 1800; 6 s are 178,463 lines, 1 ms 29 of 1540.
    const Tokens six = Expo(10, 178473);
    const Tokens frame = Restore(160, 12) + Expo(1511, 1540) +
                         Tokens{B(0x8000, 600), B(0xB600, 0), B(0xE600, 0)} + State(1) + Tokens{W(150)} + six +
                         Tokens{B(0x8000, 1800)} + six +
                         Tokens{B(0x0A00, 0), B(0xE600, 1), B(0xB600, 1), S(0x01DC, 0x20), S(0x01DD, 0x0DE4),
                                S(0x01CC, 0), S(0x000A, 1), B(0x0A00, 0), S(0x0060, 0x11), B(0x0A00, 1), W(1),
                                S(0x0006, 0x73FF), W(1), S(0x0011, 0x3C42), W(1), S(0x001C, 0), W(1), S(0x0000, 0),
                                W(1), B(0xD600, 0x10), W(1), S(0x0005, 0x1000)};
    EXPECT_EQ(p->pUsbDevice->SetSensorState(1), S_OK);
    EXPECT_EQ(Take16(cam), Win3x3(3) + Tokens{B(0x8000, 1800)} + six + frame);

    // The footer 10 puts the image 6 rows into the buffer.
    std::vector<uint8_t> block(h.nFrameBytes);
    OrvalixFrameBuffer fb;
    fb.pBlock = fb.pData = block.data();
    fb.nPixelFormat = PIXFMT_RAW8;
    std::atomic<uint8_t> bRun{1};
    pPers_->SetFooter(10);
    ASSERT_EQ(h.ReadFrame(&fb, 1536, 1160, nullptr, &bRun), 1);
    EXPECT_EQ(fb.pData, block.data() + 6 * 1536);
    const Tokens after = {B(0x0A00, 0), W(1), S(0x0006, 0x73FF), W(1), S(0x0011, 0x3C42), W(1), S(0x001C, 0), W(1),
                          S(0x0000, 0)};
    EXPECT_EQ(Take16(cam), after);

    // Armed: the next long frame starts without arming; a footer above 17 leaves the image in place.
    EXPECT_EQ(p->pUsbDevice->SetSensorState(1), S_OK);
    EXPECT_EQ(Take16(cam), frame);
    pPers_->SetFooter(20);
    fb.pData = block.data();
    ASSERT_EQ(h.ReadFrame(&fb, 1536, 1160, nullptr, &bRun), 1);
    EXPECT_EQ(fb.pData, block.data());
    EXPECT_EQ(Take16(cam), after);

    // More than one frame cannot be exposed this long: nothing is sent.
    EXPECT_EQ(p->pUsbDevice->SetSensorState(2), S_OK);
    EXPECT_TRUE(Take16(cam).empty());

    // Exactly 5 s is a normal trigger: the mode is left (window mode 16) and the frames released.
    ASSERT_EQ(h.put_ExpoTime(5000000), S_OK);
    Take16(cam);
    EXPECT_EQ(p->pUsbDevice->SetSensorState(1), S_OK);
    EXPECT_EQ(Take16(cam), Restore(160, 12) + Tokens{B(0xB600, 0)} + Win3x3() + Tokens{B(0x8000, 1800)} +
                               Expo(10, 148729) + State(1));
    // Not armed any more: a normal frame read leaves the sensor alone.
    fb.pData = block.data();
    ASSERT_EQ(h.ReadFrame(&fb, 1536, 1160, nullptr, &bRun), 1);
    EXPECT_TRUE(Take16(cam).empty());

    // Back to video with a long exposure set: the frame control stays at 0xFFFF without the plain
    // start.
    ASSERT_EQ(h.put_ExpoTime(6000000), S_OK);
    Take16(cam);
    p->pUsbDevice->nTriggerMode = 0;
    EXPECT_EQ(p->pUsbDevice->SetSensorState(0xFFFF), S_OK);
    EXPECT_EQ(Take16(cam), (Tokens{B(0x0A00, 0), B(0xB600, 0), B(0xE600, 1)} + Restore(160, 12) + Win3x3() +
                            Tokens{B(0x8000, 1800)} + six + Tokens{B(0x0A00, 0xFFFF)}));
    p->CloseSensor();
    p->Close();
}

TEST_F(Mp16Sim, SecondGenerationWaitsThreeSecondsForTheBoard) {
    sim::SimCamera& cam = AddCam(kSony16);
    pPers_->SetNotReadyReads(UINT32_MAX);
    BaseImpl* p = Build(kSony16, cam);
    ASSERT_NE(p, nullptr);
    const uint32_t t0 = clock_.nNow;
    EXPECT_FALSE(p->pHelper->EnsureOpen());
    EXPECT_GT(clock_.nNow - t0, 3000u);
    EXPECT_LE(clock_.nNow - t0, 3100u);
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    p->Close();
}

// What the camera object answers from the family's values.
TEST_F(Mp16Sim, RangesPixelSizesAndFrameRates) {
    sim::SimCamera& cam = AddCam(kSony13);
    BaseImpl* p = Build(kSony13, cam);
    ASSERT_NE(p, nullptr);
    unsigned nMin = 0, nMax = 0, nDef = 0;
    EXPECT_EQ(p->get_ExpTimeRange(&nMin, &nMax, &nDef), S_OK);
    EXPECT_EQ(nMin, 244u);
    EXPECT_EQ(nMax, 1000000000u);
    EXPECT_EQ(nDef, 10000u);
    unsigned short nGainMin = 0, nGainMax = 0, nGainDef = 0;
    EXPECT_EQ(p->get_ExpoAGainRange(&nGainMin, &nGainMax, &nGainDef), S_OK);
    EXPECT_EQ(nGainMin, 100);
    EXPECT_EQ(nGainMax, 2000);
    EXPECT_EQ(nGainDef, 100);
    float x = 0, y = 0;
    EXPECT_EQ(p->get_PixelSize(2, &x, &y), S_OK);
    EXPECT_FLOAT_EQ(x, 11.4f);
    EXPECT_FLOAT_EQ(y, 11.4f);
    EXPECT_EQ(p->get_PixelSize(3, &x, &y), E_INVALIDARG);
    EXPECT_EQ(p->GetMaxFrameRateAt(0), 19u);
    EXPECT_EQ(p->GetMaxFrameRateAt(1), 30u);
    EXPECT_EQ(p->GetMaxFrameRateAt(2), 40u);
    EXPECT_EQ(p->GetMaxFrameRateAt(5), 19u);
    p->Close();
}

}  // namespace
}  // namespace orvalix::usb::test
