// The IMX185 families against the simulated camera: open, start at each resolution, resolution
// switch, speed, exposure, gain, black level, region, bit depth and stop as request sequences,
// written as S(reg=value) for sensor registers written directly, Pt(reg, value) for sensor
// registers through the FPGA ports, B(reg=value) for board registers and W(ms) for waits.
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
#include "sim/personality_imx185.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;
using Board = sim::Imx185Personality::Board;

// Sensor register 0x30xx, 0x31xx or 0x32xx through port 0x1002, 0x1003 or 0x1004.
std::string Pt(uint32_t nReg, uint32_t nValue) {
    return B(0x1002 + ((nReg >> 8) - 0x30), ((nReg & 0xFF) << 8) | nValue);
}

struct Row {
    Family f;
    uint16_t nPid;
    Board eBoard;
    bool bUsb2 = false;
};
constexpr Row kSony02{Family::Sony02, 0x3723, Board::SensorTimed};
constexpr Row kSony08{Family::Sony08, 0xE317, Board::Fpga};
constexpr Row kSony09{Family::Sony09, 0x0D3A, Board::FpgaWindow};
constexpr Row kSony09Usb2{Family::Sony09, 0x0D3B, Board::FpgaWindow, true};

// The start-up table as given: the hold, the two known rows of page 0x31, its 7 other rows and the
// 86 of page 0x32 (stand-ins whose registers and values are not given: "31xx" and "32xx" stand for
// any write to the page), the clock rows and the release.
Tokens Table(bool bPorts) {
    auto w = [bPorts](uint32_t r, uint32_t v) { return bPorts ? Pt(r, v) : S(r, v); };
    Tokens t = {w(0x3001, 1), w(0x311D, 0x0A), w(0x3123, 0x0F)};
    t.insert(t.end(), 7, "31xx");
    t.insert(t.end(), 86, "32xx");
    return t + Tokens{w(0x305C, 0x2C), w(0x305D, 0), w(0x305E, 0x2C), w(0x305F, 0), w(0x3063, 0x54), w(0x3009, 0),
                      w(0x3001, 0)};
}

// The camera's log as tokens, then cleared, with every write to page 0x31 or 0x32 other than the
// two known rows shown as its page.
Tokens TakeTable(sim::SimCamera& cam) {
    Tokens t = Take(cam);
    const std::string aKnown[] = {S(0x311D, 0x0A), S(0x3123, 0x0F), Pt(0x311D, 0x0A), Pt(0x3123, 0x0F)};
    for (std::string& s : t) {
        if (std::find(std::begin(aKnown), std::end(aKnown), s) != std::end(aKnown)) continue;
        if (s.rfind("S(31", 0) == 0 || s.rfind("B(1003=", 0) == 0) s = "31xx";
        else if (s.rfind("S(32", 0) == 0 || s.rfind("B(1004=", 0) == 0) s = "32xx";
    }
    return t;
}

// Sony02's exposure and line length in the sensor, under the hold.
Tokens ExpoSensor(uint32_t s, uint32_t v) {
    return {S(0x3001, 1), S(0x3018, v & 0xFF),        S(0x3019, (v >> 8) & 0xFF), S(0x301A, (v >> 16) & 1),
            S(0x3020, s & 0xFF), S(0x3021, (s >> 8) & 0xFF), S(0x3022, (s >> 16) & 1), S(0x3001, 0)};
}
Tokens LineSensor(uint32_t v) { return {S(0x3001, 1), S(0x301B, v & 0xFF), S(0x301C, v >> 8), S(0x3001, 0)}; }
// The FPGA boards' exposure: shutter through the ports, frame length in the FPGA.
Tokens ExpoPort(uint32_t s, uint32_t f) {
    return {Pt(0x3001, 1),  Pt(0x3020, s & 0xFF), Pt(0x3021, (s >> 8) & 0xFF), Pt(0x3022, (s >> 16) & 1),
            B(0x4000, f >> 16), B(0x5000, f & 0xFFFF), Pt(0x3001, 0)};
}
Tokens Tail(uint32_t s, uint32_t f) {
    return Tokens{Pt(0x3001, 0), Pt(0x300E, 0), Pt(0x300A, 0x50), Pt(0x300B, 0), Pt(0x3000, 0), W(25)} +
           ExpoPort(s, f) +
           Tokens{B(0x0A00, 0), B(0x0A00, 0xFFFF), W(600), B(0x0A00, 0), B(0x0A00, 0), B(0x0A00, 0),
                  B(0x0A00, 0xFFFF), B(0x0C00, 1)};
}

// Sony02 at full readout, 8 bits, USB 3, speed 1 (3750): 94 ms are 3772 lines.
Tokens StartSony02() {
    return Tokens{"S?(3010)", S(0x3003, 1), W(20)} + Table(false) +
           Tokens{W(20),        S(0x3001, 1), B(0x0200, 0),    S(0x3044, 0x61), S(0x3007, 0), S(0x3047, 8),
                  S(0x3046, 0), B(0x2000, 0), W(10),           S(0x3005, 0x11), S(0x3006, 0), S(0x3018, 0x28),
                  S(0x3019, 5), S(0x301A, 0)} +
           LineSensor(3750) + ExpoSensor(0, 3773) +
           Tokens{S(0x3049, 0x0A), S(0x300A, 0), S(0x300B, 0), S(0x300E, 0), S(0x3001, 0), S(0x3002, 0), S(0x3000, 0),
                  W(25)};
}

// Sony08 at full readout, 8 bits, USB 3, speed 1 (3750): 94 ms are 3703 lines, 10 ms 393.
Tokens StartSony08() {
    return Tokens{Pt(0x3003, 1), W(100)} + Table(true) +
           Tokens{W(20),          Pt(0x3001, 1),   B(0x0200, 0), Pt(0x3044, 0x61), Pt(0x3007, 0),
                  Pt(0x3047, 0x38), Pt(0x3046, 0x30), B(0x2000, 0), W(10),          Pt(0x3005, 0x11),
                  Pt(0x3006, 0),  B(0x4000, 0),    B(0x5000, 1320), B(0x8000, 3750)} +
           ExpoPort(0, 3704) + Tail(926, 1320);
}

// Sony09, 8 bits, USB 3, speed 1: full readout 300 (94 ms: 8522 lines; 10 ms: 906) or binned 600
// (4261 and 453 lines).
Tokens StartSony09(int nIndex) {
    Tokens t = Tokens{Pt(0x3003, 1), W(100)} + Table(true) +
               Tokens{W(20), Pt(0x3001, 1), B(0x0200, 0), Pt(0x3007, 0), Pt(0x3047, 0x38), Pt(0x3046, 0x30)};
    if (nIndex == 0) {
        t = t + Tokens{B(0x2000, 0), B(0xA200, 480), B(0xA400, 1200), B(0xA600, 4), B(0xA800, 29), B(0x8000, 300)} +
            ExpoPort(0, 8523) +
            Tokens{W(10), B(0x0200, 0), Pt(0x3044, 0x60), Pt(0x3005, 0), Pt(0x3006, 0), B(0x4000, 0), B(0x5000, 1320),
                   B(0x8000, 300)} +
            ExpoPort(0, 8523) + Tail(1320 - 906 - 1, 1320);
    } else {
        t = t + Tokens{B(0xA200, 240), B(0xA400, 600), B(0xA600, 2), B(0xA800, 15), B(0x8000, 600)} +
            ExpoPort(0, 4262) +
            Tokens{B(0x2000, 1), W(10), Pt(0x3044, 0x61), Pt(0x3005, 0x10), B(0x0200, 0), Pt(0x3006, 0x22),
                   B(0x4000, 0), B(0x5000, 660), B(0x8000, 600)} +
            ExpoPort(0, 4262) + Tail(660 - 453 - 1, 660);
    }
    return t;
}

class Imx185Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(const Row& row, sim::Imx185Personality** ppPersonality = nullptr, uint8_t nAddress = 2) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, nAddress, row.nPid);
        c.wReadyWord = row.eBoard == Board::SensorTimed ? 0 : 0x230A;
        c.nSpeed = row.bUsb2 ? 480 : 5000;
        auto p = std::make_unique<sim::Imx185Personality>(row.eBoard);
        if (ppPersonality) *ppPersonality = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(const Row& row, sim::SimCamera& cam) {
        return BuildFamilyObject(row.f, row.nPid, cam, clock_);
    }
    // One frame of the resolution nWidth x nHeight (or of pRect): the grab's result, the bytes sent
    // and the largest piece asked for.
    struct Read {
        int nResult;
        uint64_t nBytes;
        uint32_t nLargestRequest;
    };
    Read ReadOne(BaseImpl* p, sim::SimCamera& cam, uint32_t nWidth, uint32_t nHeight, const int32_t* pRect = nullptr) {
        PLHlperBase& h = *p->pHelper;
        std::vector<uint8_t> buffer(h.nFrameBytes);
        OrvalixFrameBuffer fb;
        fb.pBlock = buffer.data();
        fb.pData = buffer.data();
        fb.nPixelFormat = h.nPixelFormat.load();
        const std::atomic<uint8_t> run{1};
        const size_t nBefore = cam.Packets().size();
        const int r = h.ReadFrame(&fb, nWidth, nHeight, pRect, &run);
        const std::vector<sim::PacketRecord> packets = cam.Packets();
        Read out{r, 0, 0};
        for (size_t i = nBefore; i < packets.size(); ++i) {
            out.nBytes += packets[i].nActual;
            out.nLargestRequest = std::max(out.nLargestRequest, packets[i].nRequested);
        }
        return out;
    }
    LoggingClock clock_;
};

TEST_F(Imx185Sim, Sony02OpensStartsSwitchesAndStops) {
    sim::SimCamera& cam = AddCam(kSony02);
    BaseImpl* p = Build(kSony02, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;

    // Open without the start sequence, then the system off; no ready word.
    ASSERT_TRUE(h.EnsureOpen());
    const Tokens open = Take(cam);
    EXPECT_EQ(std::count(open.begin(), open.end(), "Init(1)"), 0);
    EXPECT_EQ(std::count(open.begin(), open.end(), "Init(0)"), 1);
    EXPECT_EQ(std::count(open.begin(), open.end(), "B?(FFFF)"), 0);

    ASSERT_TRUE(p->OpenSensor(0));
    EXPECT_EQ(TakeTable(cam), StartSony02());
    ASSERT_TRUE(p->pUsbDevice->bSystemInit(3));
    Read r = ReadOne(p, cam, 1920, 1200);
    EXPECT_EQ(r.nResult, 1);
    EXPECT_EQ(r.nBytes, 1920u * 1200u + 4u);
    EXPECT_EQ(r.nLargestRequest, 122880u);
    cam.ClearLog();

    // Speed 0: 4500 in the sensor, then the exposure again (3143 lines).
    h.SetSpeed(0, false);
    EXPECT_EQ(Take(cam), LineSensor(4500) + ExpoSensor(0, 3144));

    // Gain 5000 %: code 113 in 0.3 dB, no hold.
    EXPECT_TRUE(h.SetGain(5000));
    EXPECT_EQ(Take(cam), Tokens{S(0x3014, 0x71)});

    // No black level, stream state or region on this board.
    EXPECT_EQ(h.SetBlackLevel(10), E_NOTIMPL);
    EXPECT_EQ(p->pUsbDevice->SetSensorState(0xFFFF), E_NOTIMPL);
    const RECT rc = p->pUsbDevice->NormalizeRoi(RECT{0, 0, 100, 100});
    EXPECT_EQ(rc.left | rc.top | rc.right | rc.bottom, 0);
    p->pUsbDevice->ApplyRoi(RECT{0, 0, 208, 64});
    EXPECT_TRUE(Take(cam).empty());

    // Switch to the binned readout keeping the brightness: a quarter of 94 ms at the line length
    // of level 0 (5400): 654 lines of 660; the stored speed stays; the pipeline's gain (100 %).
    EXPECT_TRUE(p->SwitchResolution(0, true));
    EXPECT_TRUE(Take(cam).empty());
    EXPECT_TRUE(p->SwitchResolution(1, true));
    const Tokens sw = TakeTable(cam);
    const Tokens swExpected =
        Tokens{S(0x3003, 1), W(20)} + Table(false) +
        Tokens{W(20),        S(0x3001, 1), B(0x0200, 0),    S(0x3044, 0x61), S(0x3007, 0), S(0x3047, 8),
               S(0x3046, 0), B(0x2000, 1), W(10),           S(0x3005, 0x10), S(0x3006, 0x22), S(0x3018, 0x94),
               S(0x3019, 2), S(0x301A, 0)} +
        LineSensor(5400) + Tokens{W(5)} + ExpoSensor(660 - 654 - 1, 660) +
        Tokens{S(0x3049, 0x0A), S(0x300A, 0), S(0x300B, 0), S(0x3001, 0), S(0x3014, 0), S(0x3002, 0), S(0x3000, 0),
               W(25)};
    EXPECT_EQ(sw, swExpected);
    EXPECT_EQ(h.nSpeed.load(), 0);
    r = ReadOne(p, cam, 960, 600);
    EXPECT_EQ(r.nResult, 1);
    EXPECT_EQ(r.nBytes, 960u * 600u + 4u);
    cam.ClearLog();
    // Back without keeping the brightness: the stored speed's line (level 0, full: 4500).
    EXPECT_TRUE(p->SwitchResolution(0, false));
    EXPECT_NE(Find(Take(cam), Tokens{S(0x301A, 0)} + LineSensor(4500) + ExpoSensor(0, 3144)), std::string::npos);

    // Bit depth: the bridge's sample format, then the line of the depth (level 0, 12 bits: 5250).
    h.put_PixelFormat(PIXFMT_RAW12);
    EXPECT_NE(Find(Take(cam), {B(0x0200, 1), S(0x3001, 1), S(0x301B, 5250 & 0xFF)}), std::string::npos);

    // Stop: sensor reset, 20 ms, the device's close.
    p->CloseSensor();
    EXPECT_EQ(Take(cam), (Tokens{S(0x3003, 1), W(20), "Init(0)"}));
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    p->Close();
}

TEST_F(Imx185Sim, Sony02StartFailsWithoutTheChipCode) {
    sim::Imx185Personality* pPers = nullptr;
    sim::SimCamera& cam = AddCam(kSony02, &pPers);
    pPers->SetChipCode(0x38);
    cam.WithState([](sim::CameraState& s) { s.sensorRegs[0x3010] = 0x38; });
    BaseImpl* p = Build(kSony02, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    const uint32_t t0 = clock_.nNow;
    EXPECT_FALSE(p->OpenSensor(0));
    EXPECT_GT(clock_.nNow - t0, 2000u);
    EXPECT_LE(clock_.nNow - t0, 2100u);
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    const Tokens t = Take(cam);
    EXPECT_EQ(std::count(t.begin(), t.end(), S(0x3003, 1)), 0);  // nothing written to the sensor
    p->Close();
}

// Sony02's open ends with its first system request: when that fails, the open fails, the device
// is released again and nothing more is sent (no factory data, no sensor request); the next open
// starts afresh. Through a start, the failed open answers E_FAIL and the next start streams.
TEST_F(Imx185Sim, Sony02OpenFailsWhenItsFirstSystemRequestFails) {
    sim::SimCamera& cam = AddCam(kSony02);
    BaseImpl* p = Build(kSony02, cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    const sim::RequestFault kFirstRefused{sim::RequestFault::Kind::Stall, 0, 1};

    cam.SetRequestFault(sim::vr::kSystemInit, kFirstRefused);
    EXPECT_FALSE(h.EnsureOpen());
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
    const std::vector<sim::LogEntry> log = cam.Log();
    const auto itInit = std::find_if(log.begin(), log.end(), [](const sim::LogEntry& e) {
        return e.eOp == sim::Op::SystemInit;
    });
    ASSERT_NE(itInit, log.end());
    EXPECT_EQ(itInit->nValue, 0u);
    EXPECT_TRUE(std::none_of(itInit, log.end(), [](const sim::LogEntry& e) {
        return e.eOp == sim::Op::ReadFactoryData || e.eOp == sim::Op::WriteSensorRegister ||
               e.eOp == sim::Op::ReadSensorRegister || e.eOp == sim::Op::WriteRegister;
    }));
    cam.ClearLog();
    ASSERT_TRUE(h.EnsureOpen());
    EXPECT_TRUE(p->pUsbDevice->HasHandle());
    p->CloseSensor();

    const auto onEvent = [](unsigned, void*) {};
    cam.SetRequestFault(sim::vr::kSystemInit, kFirstRefused);
    EXPECT_EQ(p->Start(nullptr, nullptr, nullptr, nullptr, onEvent, nullptr, nullptr, 0), E_FAIL);
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    cam.ClearRequestFaults();
    EXPECT_EQ(p->Start(nullptr, nullptr, nullptr, nullptr, onEvent, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(p->Stop(), S_OK);
    p->Close();
}

TEST_F(Imx185Sim, FpgaBoardsOpenStartAndStop) {
    uint8_t nAddress = 2;
    for (const Row& row : {kSony08, kSony09}) {
        SCOPED_TRACE(FamilyName(row.f));
        const bool b8 = row.f == Family::Sony08;
        sim::SimCamera& cam = AddCam(row, nullptr, nAddress++);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;

        // The ready word read at once; the fan switched on by the stored level.
        ASSERT_TRUE(h.EnsureOpen());
        const Tokens open = Take(cam);
        EXPECT_NE(Find(open, {"Init(1)", "B?(FFFF)"}), std::string::npos);
        EXPECT_NE(Find(open, {B(0x0C00, 1)}), std::string::npos);

        ASSERT_TRUE(p->OpenSensor(0));
        EXPECT_EQ(TakeTable(cam), b8 ? StartSony08() : StartSony09(0));
        Read r = ReadOne(p, cam, 1920, 1200);
        EXPECT_EQ(r.nResult, 1);
        EXPECT_EQ(r.nBytes, 1920u * 1200u + 4u);
        EXPECT_EQ(r.nLargestRequest, 64u * 1920u);
        cam.ClearLog();

        // Exposure 1 ms at level 1: Sony08 39 lines of 3750, Sony09 90 lines of 300.
        h.SetExposureTime(1000);
        EXPECT_EQ(Take(cam), b8 ? ExpoPort(1320 - 39 - 1, 1320) : ExpoPort(1229, 1320));

        // Gain 5000 %: port value 0x1471.
        EXPECT_TRUE(h.SetGain(5000));
        EXPECT_EQ(Take(cam), Tokens{B(0x1002, 0x1471)});

        // Black level 31 at 8 bits: 496 under the hold.
        EXPECT_EQ(h.SetBlackLevel(31), S_OK);
        EXPECT_EQ(Take(cam), (Tokens{Pt(0x3001, 1), Pt(0x300A, 0xF0), Pt(0x300B, 1), Pt(0x3001, 0)}));

        // Fan, stream state, resync.
        EXPECT_EQ(h.SetFanSpeed(0), S_OK);
        EXPECT_EQ(p->pUsbDevice->SetSensorState(5), S_OK);
        p->pUsbDevice->Resync();
        EXPECT_EQ(Take(cam), (Tokens{B(0x0C00, 0), B(0x0A00, 0), B(0x0A00, 5), B(0x0A00, 0), B(0x0A00, 0xFFFF), W(20), "Sync", W(30)}));

        // Stop: output off, fan off, sensor reset, 100 ms, the device's close.
        p->CloseSensor();
        EXPECT_EQ(Take(cam),
                  (Tokens{B(0x0A00, 0), B(0x0A00, 0), B(0x0C00, 0), B(0x1002, 0x0301), W(100), "Init(0)"}));
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx185Sim, BinnedReadout) {
    {
        // Sony08 halves the FPGA line in the binned readout: level 1, 4500 -> 2250.
        sim::SimCamera& cam = AddCam(kSony08);
        BaseImpl* p = Build(kSony08, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(1));
        const Tokens t = Take(cam);
        EXPECT_NE(Find(t, {B(0x2000, 1), W(10), Pt(0x3005, 0x10), Pt(0x3006, 0x22), B(0x4000, 0), B(0x5000, 660),
                           B(0x8000, 2250)}),
                  std::string::npos);
        const Read r = ReadOne(p, cam, 960, 600);
        EXPECT_EQ(r.nResult, 1);
        EXPECT_EQ(r.nBytes, 960u * 600u + 4u);
        EXPECT_EQ(r.nLargestRequest, 64u * 960u);
        // No resolution switch while streaming on this board.
        cam.ClearLog();
        EXPECT_TRUE(p->SwitchResolution(0, true));
        EXPECT_TRUE(Take(cam).empty());
        p->Close();
        testbed_->Unplug(cam);
    }
    {
        sim::SimCamera& cam = AddCam(kSony09, nullptr, 3);
        BaseImpl* p = Build(kSony09, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        cam.ClearLog();
        ASSERT_TRUE(p->OpenSensor(1));
        EXPECT_EQ(TakeTable(cam), StartSony09(1));
        EXPECT_EQ(ReadOne(p, cam, 960, 600).nResult, 1);
        p->Close();
    }
}

// Sony09's region: steps of 8 and 2, at least 208 x 64, margins against the full frame; the FPGA
// cuts it from the sensor's whole frame.
TEST_F(Imx185Sim, Sony09Region) {
    sim::SimCamera& cam = AddCam(kSony09);
    BaseImpl* p = Build(kSony09, cam);
    ASSERT_NE(p, nullptr);
    CEzusb& dev = *p->pUsbDevice;
    struct Case {
        RECT in, out;
    };
    const Case kCases[] = {
        {{0, 0, 0, 0}, {0, 0, 1920, 1200}},
        {{0, 0, 10, 10}, {0, 0, 208, 64}},
        {{3, 5, 101, 99}, {0, 4, 208, 100}},
        {{1900, 1190, 1910, 1196}, {1704, 1132, 1912, 1196}},
        {{100, 200, 500, 520}, {96, 200, 504, 520}},
        {{1800, 0, 2000, 100}, {0, 0, 1920, 1200}},  // outside the frame: the whole of it
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom);
        const RECT out = dev.NormalizeRoi(c.in);
        EXPECT_EQ(out.left, c.out.left);
        EXPECT_EQ(out.top, c.out.top);
        EXPECT_EQ(out.right, c.out.right);
        EXPECT_EQ(out.bottom, c.out.bottom);
    }

    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    cam.ClearLog();
    dev.ApplyRoi(RECT{96, 200, 504, 520});
    // 408 x 320 at (96, 200): the window, then the line of level 1 and the pipeline's 94 ms.
    EXPECT_EQ(Take(cam), (Tokens{B(0xA200, 102), B(0xA400, 320), B(0xA600, 28), B(0xA800, 229), B(0x8000, 300)} +
                          ExpoPort(0, 8523)));
    const int32_t aRect[4] = {96, 200, 504, 520};
    Read r = ReadOne(p, cam, 1920, 1200, aRect);
    EXPECT_EQ(r.nResult, 1);
    EXPECT_EQ(r.nBytes, 408u * 320u + 4u);
    EXPECT_EQ(r.nLargestRequest, 64u * 1920u);

    // At 12 bits the sensor's output format follows at full readout; the frame keeps the window.
    cam.ClearLog();
    p->pHelper->put_PixelFormat(PIXFMT_RAW12);
    EXPECT_NE(Find(Take(cam), Tokens{B(0x0200, 1), Pt(0x3044, 0x61), Pt(0x3005, 1), B(0x8000, 600)}),
              std::string::npos);
    r = ReadOne(p, cam, 1920, 1200, aRect);
    EXPECT_EQ(r.nResult, 1);
    EXPECT_EQ(r.nBytes, 408u * 320u * 2u + 4u);

    // The binned readout: all zero is its whole frame; the minimum still applies.
    p->CloseSensor();
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(1));
    RECT out = dev.NormalizeRoi(RECT{});
    EXPECT_EQ(out.right, 960);
    EXPECT_EQ(out.bottom, 600);
    out = dev.NormalizeRoi(RECT{8, 8, 16, 16});
    EXPECT_EQ(out.right, 216);
    EXPECT_EQ(out.bottom, 72);
    cam.ClearLog();
    dev.ApplyRoi(out);
    EXPECT_NE(Find(Take(cam), {B(0xA200, 52), B(0xA400, 64), B(0xA600, 4), B(0xA800, 23), B(0x8000, 600)}),
              std::string::npos);
    dev.ApplyRoi(RECT{});
    EXPECT_NE(Find(Take(cam), {B(0xA200, 240), B(0xA400, 600), B(0xA600, 2), B(0xA800, 15)}), std::string::npos);
    p->Close();
}

TEST_F(Imx185Sim, UsbTwoLineLength) {
    sim::SimCamera& cam = AddCam(kSony09Usb2);
    BaseImpl* p = Build(kSony09Usb2, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    EXPECT_NE(Find(Take(cam), {B(0xA800, 29), B(0x8000, 2400)}), std::string::npos);
    p->pHelper->SetSpeed(2, false);
    EXPECT_EQ(Take(cam)[0], B(0x8000, 1600));
    p->Close();
}

TEST_F(Imx185Sim, ReadyWordMissingClosesAndFails) {
    sim::Imx185Personality* pPers = nullptr;
    sim::SimCamera& cam = AddCam(kSony08, &pPers);
    pPers->SetNotReadyReads(UINT32_MAX);
    BaseImpl* p = Build(kSony08, cam);
    ASSERT_NE(p, nullptr);
    const uint32_t t0 = clock_.nNow;
    EXPECT_FALSE(p->pHelper->EnsureOpen());
    EXPECT_GT(clock_.nNow - t0, 2000u);
    EXPECT_LE(clock_.nNow - t0, 2100u);
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
    pPers->SetNotReadyReads(0);
    EXPECT_TRUE(p->pHelper->EnsureOpen());
    p->Close();
}

TEST_F(Imx185Sim, TriggerModeStartLeavesTheOutputStopped) {
    sim::SimCamera& cam = AddCam(kSony09);
    BaseImpl* p = Build(kSony09, cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    p->pUsbDevice->nTriggerMode = 1;
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens t = Take(cam);
    EXPECT_EQ(std::count(t.begin(), t.end(), B(0x0A00, 0xFFFF)), 1);
    cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
    p->Close();
}

TEST_F(Imx185Sim, ReportedValues) {
    struct Case {
        Row row;
        unsigned nExpoMin, nExpoMax;
        bool bColor;
    };
    const Case kCases[] = {{kSony02, 244, 2000000, true}, {kSony08, 25, 1000000000, false},
                           {kSony09, 25, 1000000000, false}};
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(FamilyName(c.row.f));
        sim::SimCamera& cam = AddCam(c.row, nullptr, nAddress++);
        BaseImpl* p = Build(c.row, cam);
        ASSERT_NE(p, nullptr);
        unsigned nMin = 0, nMax = 0, nDef = 0;
        EXPECT_EQ(p->get_ExpTimeRange(&nMin, &nMax, &nDef), S_OK);
        EXPECT_EQ(nMin, c.nExpoMin);
        EXPECT_EQ(nMax, c.nExpoMax);
        EXPECT_EQ(nDef, 94000u);
        unsigned short gMax = 0;
        EXPECT_EQ(p->get_ExpoAGainRange(nullptr, &gMax, nullptr), S_OK);
        EXPECT_EQ(gMax, 5000);
        float x = 0, y = 0;
        EXPECT_EQ(p->get_PixelSize(0, &x, &y), S_OK);
        EXPECT_FLOAT_EQ(x, 3.75f);
        EXPECT_EQ(p->get_PixelSize(1, &x, nullptr), S_OK);
        EXPECT_FLOAT_EQ(x, 7.5f);  // 3.75 um times the binned ratio
        EXPECT_EQ(p->GetMaxFrameRateAt(0), 30u);
        EXPECT_EQ(p->GetMaxFrameRateAt(1), 65u);
        double m[9] = {};
        EXPECT_EQ(p->get_DefColorMatrix(m), S_OK);
        EXPECT_EQ(m[0], c.bColor ? 1.242792 : 0.0);
        EXPECT_EQ(m[8], c.bColor ? 1.584036 : 0.0);
        int g[3] = {};
        EXPECT_EQ(p->get_DefInitWBGain(g), S_OK);
        EXPECT_EQ(g[0], c.bColor ? 425 : 0);
        EXPECT_EQ(g[2], c.bColor ? 433 : 0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

}  // namespace
}  // namespace orvalix::usb::test
