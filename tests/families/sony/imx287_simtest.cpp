// Sony27 (IMX287) against the simulated camera: open, start, speed, exposure, gain, black level,
// bit depth, region, trigger, resync, temperature and stop as request sequences: S(reg=value)
// sensor registers, B(reg=value) board registers, W(ms) waits (hexadecimal registers and values).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/frame_buffers.h"
#include "core/product_entry.h"
#include "helper/pl_hlper_base.h"
#include "sim/personality_imx287.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "support/sent_frames.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;
using orvalix::test::SentFrameBytes;

constexpr uint16_t kPidUsb3 = 0x0D30, kPidUsb2 = 0x0D31;

Tokens Hold(const Tokens& inner) { return Tokens{S(0x3008, 1)} + inner + Tokens{S(0x3008, 0)}; }
Tokens Expo(uint32_t s, uint32_t f) {
    return Tokens{S(0x3008, 1), S(0x308D, s & 0xFF), S(0x308E, (s >> 8) & 0xFF), S(0x308F, s >> 16),
                  B(0x4000, f >> 16), B(0x5000, f & 0xFFFF), S(0x3008, 0)};
}
Tokens Window(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    return {S(0x3310, x & 0xFF),       S(0x3311, x >> 8),        S(0x3312, y & 0xFF),       S(0x3313, y >> 8),
            S(0x3314, (w + 16) & 0xFF), S(0x3315, (w + 16) >> 8), S(0x3316, (h + 8) & 0xFF), S(0x3317, (h + 8) >> 8),
            B(0xA200, w / 4),           B(0xA400, h),             B(0xA600, 2),              B(0xA800, 12)};
}

class Imx287Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(uint16_t nPid = kPidUsb3, uint16_t nReadyWord = 0x287A, uint8_t nAddress = 2) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, nAddress, nPid);
        c.wReadyWord = nReadyWord;
        c.nSpeed = nPid == kPidUsb2 ? 480 : 5000;
        auto p = std::make_unique<sim::Imx287Personality>();
        pPers_ = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(sim::SimCamera& cam) {
        return BuildFamilyObject(Family::Sony27, cam.config().nProductId, cam, clock_);
    }
    BaseImpl* Started(sim::SimCamera& cam) {
        BaseImpl* p = Build(cam);
        if (!p) return nullptr;
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        EXPECT_TRUE(p->OpenSensor(0));
        cam.ClearLog();
        return p;
    }
    int Read(BaseImpl* p, const int32_t* pRect) {
        PLHlperBase& hl = *p->pHelper;
        buffer_.assign(hl.nFrameBytes, 0);
        OrvalixFrameBuffer fb;
        fb.pBlock = buffer_.data();
        fb.pData = buffer_.data();
        fb.nPixelFormat = hl.nPixelFormat.load();
        const std::atomic<uint8_t> run{1};
        return hl.ReadFrame(&fb, 720, 540, pRect, &run);
    }
    LoggingClock clock_;
    sim::Imx287Personality* pPers_ = nullptr;
    std::vector<uint8_t> buffer_;
};

TEST_F(Imx287Sim, OpenPollsTheReadyWord) {
    sim::SimCamera& cam = AddCam();
    pPers_->SetNotReadyReads(2);
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    EXPECT_NE(Find(Take(cam), {W(100), "B?(FFFF)", W(100), "B?(FFFF)"}), std::string::npos);
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);
    // No fan, cooler or conversion gain on this model.
    EXPECT_EQ(p->pHelper->PutFanSpeed(1), E_NOTIMPL);
    EXPECT_EQ(p->pHelper->PutConversionGain(1), E_NOTIMPL);
    EXPECT_TRUE(Take(cam).empty());
    p->Close();
}

TEST_F(Imx287Sim, BoardNeverReadyOrWrongBoardClosesAndFails) {
    struct Case {
        const char* pszWhat;
        uint16_t nReadyWord;
        bool bNeverReady;
    };
    const Case kCases[] = {{"never ready", 0x287A, true}, {"another board", 0x294A, false}};
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszWhat);
        sim::SimCamera& cam = AddCam(kPidUsb3, c.nReadyWord, nAddress++);
        if (c.bNeverReady) pPers_->SetNotReadyReads(UINT32_MAX);
        BaseImpl* p = Build(cam);
        ASSERT_NE(p, nullptr);
        const uint32_t t0 = clock_.nNow;
        EXPECT_FALSE(p->pHelper->EnsureOpen());
        EXPECT_GT(clock_.nNow - t0, 2000u);
        EXPECT_LE(clock_.nNow - t0, 2300u);
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        int16_t n = 0;
        EXPECT_EQ(p->get_Temperature(&n), E_UNEXPECTED);
        p->Close();
        testbed_->Unplug(cam);
    }
}

// The start at 8 bits over USB 3, speed 2, as one sequence: the full window, line length 234, the
// default 1 ms as 308 lines (shutter 278 of 586), then the board stream.
TEST_F(Imx287Sim, StartAsOneSequence) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    cam.ClearLog();
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens expected =
        Tokens{W(100),          B(0x0200, 0),    S(0x3089, 0x80), S(0x308A, 0x0F), S(0x308B, 0x80), S(0x308C, 0x0C),
               S(0x300C, 2),    S(0x300D, 0x28), S(0x3010, 0x4A), S(0x3011, 0x02), S(0x3016, 2),    S(0x30AF, 0x0D),
               S(0x3182, 1),    S(0x321A, 0),    S(0x3005, 0x21), S(0x300C, 2),    S(0x3016, 2),    S(0x301B, 0),
               S(0x301C, 0x30), S(0x3254, 0),    S(0x3255, 0),    S(0x3022, 0xF0), S(0x3212, 0x09), S(0x3036, 0xF0),
               S(0x3300, 0x03)} +
        Window(720, 540, 0, 0) + Tokens{B(0x8000, 234)} + Expo(278, 586) +
        Tokens{S(0x3000, 0), W(25), B(0x0A00, 0), B(0x0A00, 0xFFFF)};
    EXPECT_EQ(Take(cam), expected);
    EXPECT_EQ(Read(p, nullptr), 1);
    const std::vector<uint64_t> sent = SentFrameBytes(cam);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], 720u * 540u + 4u);
    p->Close();
}

TEST_F(Imx287Sim, SpeedExposureGainAndBlackLevel) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Started(cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    // Speed 0: 936 and the exposure again (77 lines); unchanged: nothing; level 5: 234.
    h.SetSpeed(0, false);
    EXPECT_EQ(Take(cam), Tokens{B(0x8000, 936)} + Expo(509, 586));
    h.SetSpeed(0, false);
    EXPECT_TRUE(Take(cam).empty());
    h.SetSpeed(5, false);
    EXPECT_EQ(Take(cam), Tokens{B(0x8000, 234)} + Expo(278, 586));
    // 1 s at 234 stretches the frame: 307,692 lines + 15.
    EXPECT_EQ(h.SetExposureTime(1000000), S_OK);
    EXPECT_EQ(Take(cam), Expo(15, 307707));
    // Below the minimum: as 100 us, 31 lines.
    EXPECT_EQ(h.SetExposureTime(1), S_OK);
    EXPECT_EQ(Take(cam), Expo(555, 586));
    // Gain 5000 %: 339 in 0.1 dB steps.
    EXPECT_TRUE(h.SetGain(5000));
    EXPECT_EQ(Take(cam), Hold({S(0x3204, 339 & 0xFF), S(0x3205, 1)}));
    // Black level 48 (12-bit units) at 8 bits: 3, written as it is.
    EXPECT_EQ(h.PutBlackLevel(48), S_OK);
    EXPECT_EQ(Take(cam), Hold({S(0x3254, 3), S(0x3255, 0)}));
    p->Close();
}

// A bit-depth change rewrites the ADC depth and the line length inside state 0 and 3 without a
// sensor restart; over USB 2 at 12 bits and speed 2 the line is 2944 long.
TEST_F(Imx287Sim, BitDepthWithoutRestartOverUsbTwo) {
    sim::SimCamera& cam = AddCam(kPidUsb2);
    BaseImpl* p = Started(cam);
    ASSERT_NE(p, nullptr);
    p->pHelper->put_PixelFormat(PIXFMT_RAW12);
    const Tokens t = Take(cam);
    // 1 ms at 2944: (72,000 + 1472) / 2944 = 24 lines.
    const Tokens change = Tokens{"Init(0)", S(0x3008, 1), B(0x0200, 1), S(0x3182, 4), S(0x300C, 1), S(0x3016, 1),
                                 S(0x3008, 0), B(0x8000, 2944)} +
                          Expo(562, 586) + Tokens{"Sync", "Init(3)"};
    EXPECT_NE(Find(t, change), std::string::npos) << ::testing::PrintToString(t);
    EXPECT_EQ(Find(t, {S(0x3000, 0)}), std::string::npos);
    EXPECT_EQ(Read(p, nullptr), 1);
    EXPECT_EQ(SentFrameBytes(cam).back(), 720u * 540u * 2u + 4u);
    // And back to 8 bits: USB 2, speed 2: 1472.
    p->pHelper->put_PixelFormat(PIXFMT_RAW8);
    EXPECT_NE(Find(Take(cam), {B(0x0200, 0), S(0x3182, 1), S(0x300C, 2), S(0x3016, 2), S(0x3008, 0), B(0x8000, 1472)}),
              std::string::npos);
    EXPECT_EQ(Read(p, nullptr), 1);
    EXPECT_EQ(SentFrameBytes(cam).back(), 720u * 540u + 4u);
    p->Close();
}

TEST_F(Imx287Sim, RegionProgramsBothWindowsAndTheSpeed) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Started(cam);
    ASSERT_NE(p, nullptr);
    CEzusb& d = *p->pUsbDevice;
    // 100 x 20 at the top left becomes 260 x 32; F0 = 78, so 308 lines stretch the frame.
    RECT rc = d.NormalizeRoi(RECT{0, 0, 100, 20});
    EXPECT_EQ(rc.right, 260);
    EXPECT_EQ(rc.bottom, 32);
    d.ApplyRoi(rc);
    EXPECT_EQ(Take(cam), Window(260, 32, 0, 0) + Tokens{B(0x8000, 234)} + Expo(15, 323));
    const int32_t aRect[4] = {rc.left, rc.top, rc.right, rc.bottom};
    EXPECT_EQ(Read(p, aRect), 1);
    EXPECT_EQ(SentFrameBytes(cam).back(), 260u * 32u + 4u);
    // Offsets go to the sensor; the full frame again for all zero.
    rc = d.NormalizeRoi(RECT{102, 50, 502, 251});
    d.ApplyRoi(rc);
    EXPECT_EQ(Take(cam), Window(404, 204, 100, 48) + Tokens{B(0x8000, 234)} + Expo(15, 323));
    d.ApplyRoi(RECT{});
    EXPECT_EQ(Take(cam), Window(720, 540, 0, 0) + Tokens{B(0x8000, 234)} + Expo(278, 586));
    p->Close();
}

// In trigger mode the start leaves the board stream stopped; a trigger of n releases n frames.
TEST_F(Imx287Sim, TriggerReleasesFramesAndResyncFollowsTheMode) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    p->pUsbDevice->nTriggerMode = 1;
    cam.ClearLog();
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens start = Take(cam);
    EXPECT_EQ(Tokens(start.end() - 2, start.end()), (Tokens{S(0x3000, 0), W(25)}));
    cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
    EXPECT_EQ(p->pUsbDevice->SetSensorState(3), S_OK);
    EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 3)}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(p, nullptr), 1);
    cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });

    p->pUsbDevice->Resync();
    EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0), W(20), "Sync", W(30)}));
    p->pUsbDevice->nTriggerMode = 0;
    p->pUsbDevice->Resync();
    EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0xFFFF), W(20), "Sync", W(30)}));
    p->Close();
}

TEST_F(Imx287Sim, TemperatureAndStop) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    int16_t n = 0;
    EXPECT_EQ(p->pUsbDevice->GetTemperature(&n), E_UNEXPECTED);  // not connected
    EXPECT_EQ(p->pUsbDevice->GetTemperature(nullptr), E_POINTER);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    cam.ClearLog();
    // The latch takes the reading: 0x123 = 291 gives 157.8 degC.
    pPers_->SetTemperatureRaw(0x123);
    ASSERT_EQ(p->pUsbDevice->GetTemperature(&n), S_OK);
    EXPECT_EQ(n, 1578);
    EXPECT_EQ(Take(cam), (Tokens{S(0x301D, 1), S(0x301D, 0), "S?(301E)", "S?(301F)"}));
    pPers_->SetTemperatureRaw(810);
    ASSERT_EQ(p->get_Temperature(&n), S_OK);
    EXPECT_EQ(n, 0);
    // A reading that does not arrive is reported, the last value kept.
    cam.SetRequestFault(sim::vr::kReadSensorRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 1});
    n = 77;
    EXPECT_EQ(p->pUsbDevice->GetTemperature(&n), E_FAIL);
    EXPECT_EQ(n, 77);

    ASSERT_TRUE(p->OpenSensor(0));
    cam.ClearLog();
    p->CloseSensor();
    EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), B(0x0A00, 0), S(0x3000, 1), "Init(0)"}));
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
    p->Close();
}

}  // namespace
}  // namespace orvalix::usb::test
