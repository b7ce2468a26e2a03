// Sony03 (IMX302) against the simulated camera: identification and clock choice, start, speed,
// exposure, gain, bit depth and stop as request sequences. Sensor writes travel as board writes to
// 0x1000 + page, written here P(page, reg, value); B(reg=value) board registers, W(ms) waits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/frame_buffers.h"
#include "core/product_entry.h"
#include "families/sony/sony_families.h"
#include "helper/pl_hlper_base.h"
#include "sim/personality_imx302.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;

// Builds the expected USB request sequences from small token helpers and compares them with what
// the library sent to a simulated board. Each test plugs in a camera, builds the library object on
// it, opens the board and then the sensor, and drives the helper directly. Take hands over the
// requests logged since the last Take or ClearLog, so every comparison depends on the log having
// been emptied at the right moment. The fixture's clock is tied to the camera under test, which
// puts waits in order among the requests.
constexpr uint16_t kPidUsb3 = 0x4006, kPidUsb2 = 0x4007;

// The register goes in the high byte and the value in the low byte, so P(2, 0x9A, 0x0A) is
// B(0x1002, 0x9A0A). A value above 0xFF would spill into the register number, so wider values must
// be split first.
std::string P(uint32_t nPage, uint32_t nReg, uint32_t nValue) { return B(0x1000 + nPage, nReg << 8 | nValue); }

// The start with the clock of the board, written out from the sensor's sequence, up to the speed.
Tokens StartHead(bool bFastClock, bool bHigh) {
    // The depth bit at 0x0200 is the only write here that depends on bHigh.
    Tokens t = {"ResetHW",        W(20),           P(2, 0x00, 0x01), P(2, 0x92, 0x10), P(2, 0x93, 0x02),
                P(2, 0x94, 0x10), P(2, 0x95, 0x02), B(0x0200, bHigh ? 1 : 0), P(2, 0x2E, 0x00), P(2, 0x14, 0x01),
                P(2, 0x16, 0x02), P(2, 0x1D, 0x00), P(2, 0x1E, 0x02), P(2, 0x28, 0x30)};
    // The slower clock has one write more, to register 0x21, so the two branches differ in length
    // as well as in values.
    if (bFastClock)
        t = t + Tokens{P(2, 0x05, 0x20), P(2, 0x1C, 0x41), P(2, 0xA9, 0x30)};
    else
        t = t + Tokens{P(2, 0x05, 0x10), P(2, 0x1C, 0x31), P(2, 0xA9, 0x18), P(2, 0x21, 0x01)};
    // The frame length starts at 1254 lines, with its upper half at 0x4000 zero; the exposure that
    // follows the speed overwrites both halves.
    return t + Tokens{P(2, 0xBC, 0x10), P(2, 0xBE, 0x45), P(2, 0xBF, 0x20), P(2, 0xC0, 0x02), P(2, 0xC2, 0xA0),
                      P(2, 0xD7, 0x00), P(4, 0x12, 0x20), P(4, 0x13, 0x20), P(4, 0x1A, 0x08), P(5, 0x67, 0x04),
                      P(5, 0x68, 0x11), P(5, 0x6C, 0x05), P(5, 0x73, 0x0C), P(5, 0x75, 0x0F), P(5, 0x8F, 0x7C),
                      P(7, 0xB7, 0x04), P(7, 0xC5, 0x85), P(7, 0xD5, 0x5A), P(8, 0x25, 0x10), P(8, 0x2B, 0xE0),
                      P(8, 0x2C, 0x0A), P(8, 0x30, 0xAF), P(8, 0x31, 0x10), B(0x2000, 0),    B(0x4000, 0),
                      B(0x5000, 1254),  P(2, 0x15, 0x00), P(2, 0x1F, 0x00), P(2, 0xA0, 0xA4), P(2, 0xA5, 0x08)};
}

// The shutter inside the hold.
Tokens ShutterWrites(uint32_t s, uint32_t v) {
    // s is cut to 12 bits over two registers and v is sent as two 16-bit halves, upper half first.
    // For s = 1018 (0x3FA) and v = 1254 the hold encloses 0xFA, 0x03, 0 and 1254.
    return {P(2, 0x0C, 1), P(2, 0x9A, s & 0xFF), P(2, 0x9B, (s >> 8) & 0xF), B(0x4000, v >> 16), B(0x5000, v & 0xFFFF),
            P(2, 0x0C, 0)};
}

// Undoes the first sensor write of StartHead (page 2, register 0 back to 0), and turns on the
// output at 0x0A00 only after the 20 ms wait.
const Tokens kRelease = {P(4, 0x58, 0), P(4, 0x59, 0), P(2, 0x00, 0), W(20), B(0x0A00, 1)};

// Tests that add several cameras must pass a different address for each, and unplug one before
// adding the next.
class Imx302Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(uint16_t nFpgaVersion = 0x0105, uint16_t nPid = kPidUsb3, uint8_t nAddress = 2,
                           sim::Imx302Personality** ppPersonality = nullptr) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, nAddress, nPid);
        c.wReadyWord = 0x230B;
        c.nSpeed = nPid == kPidUsb2 ? 480 : 5000;
        auto p = std::make_unique<sim::Imx302Personality>(nFpgaVersion);
        // The pointer has to be taken before the move, which empties p. The camera owns the
        // personality, so the pointer is good only as long as the camera.
        if (ppPersonality) *ppPersonality = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        // The clock follows the camera added last; without this its waits would not appear in that
        // camera's log.
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(sim::SimCamera& cam) {
        return BuildFamilyObject(Family::Sony03, cam.config().nProductId, cam, clock_);
    }
    // Gives access to the fields of the concrete helper; valid only for an object from Build,
    // whose helper is a CSony03.
    static CSony03& Sensor(BaseImpl* p) { return *dynamic_cast<CSony03*>(p->pHelper); }
    LoggingClock clock_;
};

// The FPGA's major version decides the clock: 2 and 3 are the faster board.
TEST_F(Imx302Sim, OpenIdentifiesTheBoardAndItsClock) {
    const struct {
        uint16_t nVersion;
        uint8_t bFast;
    } kCases[] = {{0x0105, 0}, {0x0200, 1}, {0x0310, 1}, {0x0400, 0}};
    uint8_t nAddress = 2;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nVersion);
        sim::Imx302Personality* pPers = nullptr;
        sim::SimCamera& cam = AddCam(c.nVersion, kPidUsb3, nAddress++, &pPers);
        pPers->SetNotReadyReads(4);  // two reads of two requests each
        BaseImpl* p = Build(cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        const Tokens t = Take(cam);
        // Four unready requests make two failed polls, each followed by 30 ms; the third poll
        // succeeds, and only then is the version read.
        EXPECT_NE(Find(t, {"B?(FFFF)", W(30), "B?(FFFF)", W(30), "B?(FFFF)", "B?(FEFF)"}), std::string::npos);
        EXPECT_EQ(Sensor(p).bFastClock, c.bFast);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);
        // Open: the check is not repeated.
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        EXPECT_EQ(Find(Take(cam), {"B?(FFFF)"}), std::string::npos);
        p->Close();
        testbed_->Unplug(cam);
    }
}

// Covers silence, a wrong id and then a good answer on one object, so a failed open must leave
// nothing behind that blocks the next.
TEST_F(Imx302Sim, ABoardThatNeverAnswersIsClosedAtTheTimeLimit) {
    sim::Imx302Personality* pPers = nullptr;
    sim::SimCamera& cam = AddCam(0x0105, kPidUsb3, 2, &pPers);
    pPers->SetNotReadyReads(UINT32_MAX);
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    const uint32_t t0 = clock_.nNow;
    EXPECT_FALSE(p->pHelper->EnsureOpen());
    const uint32_t nSpent = clock_.nNow - t0;
    // Simulated time, not wall time. The 100 ms of slack leaves room for the last 30 ms poll to
    // run past the limit.
    EXPECT_GT(nSpent, 2000u);
    EXPECT_LE(nSpent, 2100u);
    EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    // The simulated device must hold no claim either, beyond what the library's own flags say.
    EXPECT_EQ(testbed_->Claims(cam), 0u);
    // Another board id is not this board either.
    pPers->SetNotReadyReads(0);
    cam.WithState([](sim::CameraState& s) { s.config.wReadyWord = 0x230A; });
    EXPECT_FALSE(p->pHelper->EnsureOpen());
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    // Once it answers, the next attempt opens afresh.
    cam.WithState([](sim::CameraState& s) { s.config.wReadyWord = 0x230B; });
    EXPECT_TRUE(p->pHelper->EnsureOpen());
    p->Close();
}

// Exposure becomes lines, cut to a whole number. A long one fixes the shutter at 10 and stretches
// the frame to lines + 10: 2925 gives 2935 and 3050 gives 3060.
TEST_F(Imx302Sim, StartsOnEachClockAndStops) {
    const struct {
        uint16_t nVersion;
        bool bFast;
        uint32_t nLineLength;  // speed 1
        uint32_t nShutter, nFrame;  // the default 94 ms
    } kCases[] = {
        // 94000 x 23.65 / 760 = 2925.1 lines.
        {0x0105, false, 760, 10, 2935},
        // 94000 x 49.33 / 1520 = 3050.6 lines.
        {0x0302, true, 1520, 10, 3060},
    };
    uint8_t nAddress = 2;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nVersion);
        sim::SimCamera& cam = AddCam(c.nVersion, kPidUsb3, nAddress++);
        BaseImpl* p = Build(cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        ASSERT_TRUE(h.EnsureOpen());
        // Drops the identification requests, so that the whole log can be compared for equality
        // and not just searched.
        cam.ClearLog();
        // The only resolution whatever the index.
        ASSERT_TRUE(p->OpenSensor(3));
        EXPECT_EQ(h.nFrameWidth, 1920u);
        EXPECT_EQ(h.nFrameHeight, 1200u);
        const Tokens expected =
            StartHead(c.bFast, false) + Tokens{B(0x8000, c.nLineLength)} + ShutterWrites(c.nShutter, c.nFrame) + kRelease;
        EXPECT_EQ(Take(cam), expected);
        EXPECT_EQ(Sensor(p).nLineLength, c.nLineLength);
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, sim::kFrameOutputFree); });

        p->CloseSensor();
        // Stopping mirrors the release: output off first, then the sensor register back to 1.
        EXPECT_EQ(Take(cam), (Tokens{B(0x0A00, 0), P(2, 0x00, 1), "Init(0)"}));
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

// The steps build on each other: the speed and exposure left by one block are the starting point
// of the next.
TEST_F(Imx302Sim, SpeedExposureAndGain) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    cam.ClearLog();

    // Speed 0: 1000, then the default 94 ms again (2223 lines).
    h.SetSpeed(0, false);
    EXPECT_EQ(Take(cam), Tokens{B(0x8000, 1000)} + ShutterWrites(10, 2233));
    // Setting the current speed again sends nothing, not even the shutter.
    h.SetSpeed(0, false);
    EXPECT_TRUE(Take(cam).empty());
    h.SetSpeed(7, false);
    // A level past the named ones takes 620. The exposure is kept in time and not in lines: 94000
    // x 23.65 / 620 = 3585.6, so the frame is 3595.
    EXPECT_EQ(Take(cam), Tokens{B(0x8000, 620)} + ShutterWrites(10, 3595));
    // Back to a line length of 1000, on which the exposure numbers below rest; these writes are
    // not checked.
    h.SetSpeed(0, true);
    cam.ClearLog();

    // 10 ms: 236 lines, shutter 1018 (0x3FA).
    EXPECT_EQ(h.SetExposureTime(10000), S_OK);
    // A short exposure keeps the frame at 1254 and moves the shutter instead: 1254 - 236 = 1018.
    EXPECT_EQ(Take(cam), ShutterWrites(1018, 1254));
    h.SetExposureTime(0);
    EXPECT_EQ(Take(cam), ShutterWrites(1254 - 5, 1254));  // 244 us: 5.77 lines

    // 5000 %: 339 = 0x153.
    EXPECT_TRUE(h.SetGain(5000));
    // The code fits tenths of a decibel, cut: 20 log10(50) = 33.98, so 339, sent as 0x53 and then
    // 1. Unity gain gives 0.
    EXPECT_EQ(Take(cam), (Tokens{P(2, 0x0C, 1), P(4, 0x04, 0x53), P(4, 0x05, 1), P(2, 0x0C, 0)}));
    EXPECT_TRUE(h.SetGain(100));
    EXPECT_EQ(Take(cam), (Tokens{P(2, 0x0C, 1), P(4, 0x04, 0), P(4, 0x05, 0), P(2, 0x0C, 0)}));

    // No black level, conversion gain, fan or cooler.
    EXPECT_EQ(h.SetBlackLevel(10), E_NOTIMPL);
    EXPECT_EQ(h.SetFanSpeed(1), E_NOTIMPL);
    EXPECT_EQ(p->pUsbDevice->SetSensorState(0xFFFF), E_NOTIMPL);
    // The refused calls must not reach the bus at all.
    EXPECT_TRUE(Take(cam).empty());
    p->Close();
}

// Over USB 2 the line length follows the output depth: the faster board at speed 1 reads 3040 at
// 8 bits and 6080 at high depth; the bit-depth switch writes the depth and the line length.
TEST_F(Imx302Sim, UsbTwoLineLengthFollowsTheBitDepth) {
    sim::SimCamera& cam = AddCam(0x0201, kPidUsb2);
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    ASSERT_TRUE(p->OpenSensor(0));
    const Tokens start = Take(cam);
    // 94000 x 49.33 / 3040 = 1525.3 lines.
    EXPECT_NE(Find(start, Tokens{B(0x8000, 3040)} + ShutterWrites(10, 1535)), std::string::npos);
    // Set before SetBitDepth, as the line length depends on the output format as well as the
    // sensor depth.
    h.nPixelFormat = 1;  // a two-byte raw format
    h.SetBitDepth(true);
    // Doubling the line length halves the lines: 94000 x 49.33 / 6080 = 762.7. That fits in 1254,
    // so the shutter moves and the frame no longer stretches.
    EXPECT_EQ(Take(cam), (Tokens{B(0x0200, 1), B(0x8000, 6080)} + ShutterWrites(1254 - 762, 1254)));
    h.nPixelFormat = 0;
    h.SetBitDepth(false);
    EXPECT_EQ(Take(cam), (Tokens{B(0x0200, 0), B(0x8000, 3040)} + ShutterWrites(10, 1535)));
    p->Close();
}

// Frames of 1920 x 1200 and a 4-byte trailer, at the depth the start programmed.
TEST_F(Imx302Sim, FrameReadAtEachDepth) {
    sim::SimCamera& cam = AddCam();
    BaseImpl* p = Build(cam);
    ASSERT_NE(p, nullptr);
    PLHlperBase& h = *p->pHelper;
    for (const uint8_t nFormat : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(static_cast<int>(nFormat));
        // Must precede OpenSensor, which programs the depth from it.
        h.nPixelFormat = nFormat;
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        std::vector<uint8_t> buffer(h.nFrameBytes);
        OrvalixFrameBuffer fb;
        fb.pBlock = buffer.data();
        fb.pData = buffer.data();
        fb.nPixelFormat = nFormat;
        const std::atomic<uint8_t> run{1};
        // The packet record is cumulative over both passes, so only entries from here on belong to
        // this frame.
        const size_t nBefore = cam.Packets().size();
        ASSERT_EQ(h.ReadFrame(&fb, 1920, 1200, nullptr, &run), 1);
        const std::vector<sim::PacketRecord> packets = cam.Packets();
        uint64_t nBytes = 0;
        for (size_t i = nBefore; i < packets.size(); ++i) {
            nBytes += packets[i].nActual;
            // The request size is the same at both depths, 122880 bytes. It does not divide
            // 2304004 or 4608004, so a transfer ends short and the received bytes are summed
            // instead.
            EXPECT_EQ(packets[i].nRequested, 1920u * 64u);
        }
        EXPECT_EQ(nBytes, 1920u * 1200u * (nFormat ? 2u : 1u) + 4u);
        // The image starts at the beginning of the block; reading must not shift the data pointer.
        EXPECT_EQ(fb.pData, buffer.data());
        p->CloseSensor();
    }
    p->Close();
}

}  // namespace
}  // namespace orvalix::usb::test
