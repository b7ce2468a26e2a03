// Cmos08 (AR0330) against the simulated camera: start at each resolution, speed, exposure, gain,
// black level and stop as request sequences, B(reg=value) for the sensor's 16-bit registers (sent
// as board register writes) and W(ms) for waits; frames of the programmed window; failed opens.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/frame_buffers.h"
#include "core/product_entry.h"
#include "helper/pl_hlper_base.h"
#include "sim/personality_ar0330.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;

constexpr uint16_t kPid = 0xB310;

// The start up to the window, written out from the sensor's sequence.
Tokens StartHead() {
    return {B(0x3021, 1),    W(100),          B(0x301A, 0x10D8), B(0x302A, 10),     B(0x302E, 6),
            B(0x3030, 100),  B(0x302C, 1),    W(10),             B(0x301A, 0x10DE), B(0x301A, 0x00D8),
            W(100),          B(0x30B0, 0),    B(0x3064, 0x1902), B(0x31AC, 0x0C0C), B(0x3082, 9),
            B(0x30BA, 0x6EC), B(0x3064, 0x1802), B(0x31AE, 0x0301), B(0x301A, 0x10D8), B(0x305E, 0xA0),
            W(100)};
}

// The speed step: line length, restart, then the exposure in lines.
Tokens SpeedStep(uint32_t nLineLength, uint32_t nLines) {
    return {B(0x300C, nLineLength), W(10), B(0x301A, 0x10DE), W(20), B(0x3012, nLines)};
}

class Ar0330Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(uint8_t nAddress = 2) {
        sim::CameraConfig c = Config(sim::BoardClass::Cmos, 1, nAddress, kPid);
        c.nEndpoint = 2;
        c.nSpeed = 480;
        sim::SimCamera& cam = testbed_->AddCamera(c, std::make_unique<sim::Ar0330Personality>());
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(sim::SimCamera& cam) {
        return BuildFamilyObject(Family::Cmos08, kPid, cam, clock_);
    }
    // One frame of w x h through the family's read; the bytes the camera sent for it.
    static uint64_t Grab(BaseImpl* p, sim::SimCamera& cam, uint32_t w, uint32_t h, int* pResult) {
        PLHlperBase& helper = *p->pHelper;
        std::vector<uint8_t> buffer(helper.nFrameBytes);
        OrvalixFrameBuffer fb;
        fb.pBlock = buffer.data();
        fb.pData = buffer.data();
        fb.nPixelFormat = helper.nPixelFormat.load();
        const std::atomic<uint8_t> run{1};
        const size_t nBefore = cam.Packets().size();
        *pResult = helper.ReadFrame(&fb, w, h, nullptr, &run);
        const std::vector<sim::PacketRecord> packets = cam.Packets();
        uint64_t n = 0;
        for (size_t i = nBefore; i < packets.size(); ++i) n += packets[i].nActual;
        return n;
    }
    LoggingClock clock_;
};

TEST_F(Ar0330Sim, StartsAtEachResolutionWithItsWindowAndLineLength) {
    const struct {
        uint32_t nIndex, w, h;
        Tokens window;
        uint32_t nLineLength;  // speed 2 at the index
    } kCases[] = {
        {0, 2048, 1536,
         {B(0x30A2, 1), B(0x30A6, 1), B(0x3004, 134), B(0x3008, 2181), B(0x3002, 4), B(0x3006, 1539),
          B(0x300A, 1630), B(0x3040, 0)},
         1600},
        {1, 1024, 768,
         {B(0x30A2, 3), B(0x30A6, 3), B(0x3004, 134), B(0x3008, 2179), B(0x3002, 4), B(0x3006, 1537),
          B(0x300A, 830), B(0x3040, 0x3000)},
         1500},
    };
    uint8_t nAddress = 2;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nIndex);
        sim::SimCamera& cam = AddCam(nAddress++);
        BaseImpl* p = Build(cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        ASSERT_TRUE(h.EnsureOpen());
        cam.ClearLog();
        ASSERT_TRUE(p->OpenSensor(c.nIndex));
        EXPECT_EQ(h.nFrameWidth, c.w);
        EXPECT_EQ(h.nFrameHeight, c.h);
        // The default exposure, 85 ms, is 1,700,000 clocks.
        const Tokens expected =
            StartHead() + c.window + Tokens{B(0x301A, 0x10DC), W(10)} + SpeedStep(c.nLineLength, 1700000 / c.nLineLength);
        EXPECT_EQ(Take(cam), expected);

        // The camera now sends frames of the resolution's size, whole.
        int nResult = 0;
        EXPECT_EQ(Grab(p, cam, c.w, c.h, &nResult), uint64_t{c.w} * c.h);
        EXPECT_EQ(nResult, 1);

        p->CloseSensor();
        const Tokens stop = Take(cam);
        ASSERT_GE(stop.size(), 2u);
        EXPECT_EQ((Tokens{stop.begin(), stop.begin() + 2}), (Tokens{B(0x3021, 1), W(100)}));
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Ar0330Sim, AnIndexPastTheTableIsRefusedBeforeAnyWrite) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    cam.ClearLog();
    EXPECT_FALSE(p->OpenSensor(2));
    EXPECT_TRUE(Take(cam).empty());
    p->Close();
}

TEST_F(Ar0330Sim, SpeedExposureGainAndBlackLevel) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    cam.ClearLog();

    // Speed 0: 2400, and 85 ms is 708 lines of it.
    h.SetSpeed(0, false);
    EXPECT_EQ(Take(cam), SpeedStep(2400, 708));
    h.SetSpeed(0, false);
    EXPECT_TRUE(Take(cam).empty());
    h.SetSpeed(0, true);
    EXPECT_EQ(Take(cam), SpeedStep(2400, 708));
    // Speed 1 at index 0: 2000.
    h.SetSpeed(1, false);
    EXPECT_EQ(Take(cam), SpeedStep(2000, 850));
    h.SetSpeed(0, false);
    cam.ClearLog();

    // 15 s needs 125,000 lines: the line doubles; 20 s counts as 15 s and rewrites only the lines;
    // a short exposure writes the speed's line length back.
    EXPECT_EQ(h.SetExposureTime(15000000), S_OK);
    EXPECT_EQ(Take(cam), (Tokens{B(0x300C, 4800), B(0x3012, 62500)}));
    h.SetExposureTime(20000000);
    EXPECT_EQ(Take(cam), (Tokens{B(0x3012, 62500)}));
    h.SetExposureTime(0);
    EXPECT_EQ(Take(cam), (Tokens{B(0x300C, 2400), B(0x3012, 3)}));
    h.SetExposureTime(10000);
    EXPECT_EQ(Take(cam), (Tokens{B(0x3012, 83)}));

    EXPECT_TRUE(h.SetGain(100));
    EXPECT_EQ(Take(cam), (Tokens{B(0x3060, 6)}));
    EXPECT_TRUE(h.SetGain(800));
    EXPECT_EQ(Take(cam), (Tokens{B(0x3060, 48)}));

    EXPECT_EQ(h.SetBlackLevel(31), S_OK);
    EXPECT_EQ(Take(cam), (Tokens{B(0x301E, 496)}));
    // Through the setting: the model's only depth is 8 bits, so the level goes unscaled.
    EXPECT_EQ(h.PutBlackLevel(5), S_OK);
    EXPECT_EQ(Take(cam), (Tokens{B(0x301E, 80)}));

    // The range answers.
    unsigned nMin = 0, nMax = 0, nDef = 0;
    EXPECT_EQ(p->get_ExpTimeRange(&nMin, &nMax, &nDef), S_OK);
    EXPECT_EQ(nMin, 400u);
    EXPECT_EQ(nMax, 15000000u);
    EXPECT_EQ(nDef, 85000u);
    unsigned short nGainMin = 0, nGainMax = 0, nGainDef = 0;
    EXPECT_EQ(p->get_ExpoAGainRange(&nGainMin, nullptr, &nGainDef), S_OK);
    EXPECT_EQ(p->get_ExpoAGainRange(nullptr, &nGainMax, nullptr), S_OK);
    EXPECT_EQ(nGainMin, 100);
    EXPECT_EQ(nGainMax, 800);
    EXPECT_EQ(nGainDef, 100);
    p->Close();
}

// A wrong window shows: the camera at index 0 sends 2048 x 1536, which a read of 1024 x 768 does
// not take as a frame.
TEST_F(Ar0330Sim, AReadOfAnotherSizeIsNoFrame) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->pHelper->EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    int nResult = 1;
    Grab(p, cam, 1024, 768, &nResult);
    EXPECT_NE(nResult, 1);
    p->Close();
}

TEST_F(Ar0330Sim, AFailedOpenLeavesNoConnection) {
    const struct {
        const char* pszName;
        bool bNeverReady, bCorruptHandshake;
    } kCases[] = {{"never ready", true, false}, {"wrong handshake", false, true}};
    uint8_t nAddress = 2;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        sim::SimCamera& cam = AddCam(nAddress++);
        cam.SetNeverReady(c.bNeverReady);
        cam.SetCorruptHandshake(c.bCorruptHandshake);
        BaseImpl* p = Build(cam);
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
