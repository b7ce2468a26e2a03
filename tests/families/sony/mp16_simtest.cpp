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
        const ProductEntry* pRow = FindProduct(row.nPid);
        EXPECT_NE(pRow, nullptr);
        if (!pRow) return nullptr;
        BaseImpl* p = FamilyFactory(row.f)(IdOf(cam.config()).c_str(), nullptr, 1, pRow->pModelV2);
        if (p) p->pUsbDevice->SetClock(&clock_);
        return p;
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
