// The Sony-sensor cameras on the CMOS board from open to image through the exported functions, the
// capture and delivery threads and the pipeline. The simulated camera cuts its frames to the
// window and the sample format the library programmed, so a wrong window or depth shows as a
// failed grab.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/product_entry.h"
#include "sim/personality_cmos_sony.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"
#include "support/family_stream_test.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;
using Sensor = sim::CmosSonyPersonality::Sensor;

class CmosSonyStreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, Sensor eSensor, uint32_t nBayer) {
        sim::CameraConfig c = Config(sim::BoardClass::Cmos, 1, 2, nPid);
        c.nEndpoint = 2;
        c.nSpeed = 480;
        return OpenFamily(f, c, std::make_unique<sim::CmosSonyPersonality>(eSensor, nBayer));
    }
    // Waits until the camera's last whole frame had nBytes.
    bool WaitForSent(Arrivals& a, uint64_t nBytes) {
        return a.Wait([this, nBytes](Arrivals&) {
            const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
            return !sent.empty() && sent.back() == nBytes;
        });
    }
    void Pull(uint32_t nMaxWidth, uint32_t nMaxHeight, unsigned* pW, unsigned* pH) {
        std::vector<uint8_t> image(size_t{nMaxWidth} * 3 * nMaxHeight);
        ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, pW, pH), S_OK);
    }
};

// Cmos11 in pull mode at full size and 8 bits; a region set while streaming gives frames of its
// size, windowed in the sensor.
TEST_F(CmosSonyStreamSim, Cmos11PullsFullFramesThenTheRegion) {
    ASSERT_NE(Camera(Family::Cmos11, 0x0B8C, Sensor::Imx224, 1), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(DeviceOpen());
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    unsigned w = 0, h = 0;
    Pull(1280, 960, &w, &h);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 960u);

    ASSERT_EQ(Orvalix_put_Roi(h_, 200, 100, 640, 480), S_OK);
    ASSERT_TRUE(WaitForSent(a, 640u * 480u));
    std::vector<uint8_t> image(size_t{1280} * 3 * 960);
    bool bRegion = false;
    for (int nTries = 0; nTries < 50 && !bRegion; ++nTries) {
        const int nBefore = ImagesFromHere(a);
        ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) > nBefore; }));
        if (Orvalix_PullImage(h_, image.data(), 24, &w, &h) == S_OK) bRegion = w == 640 && h == 480;
    }
    EXPECT_TRUE(bRegion);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    for (uint64_t n : SentFrameBytes(*cam_)) EXPECT_TRUE(n == 1280u * 960u || n == 640u * 480u) << n;
}

// Cmos13 in push mode at 12 bits with a region set before the start: the first frames already
// have the region's size and two bytes a sample.
TEST_F(CmosSonyStreamSim, Cmos13PushesTwelveBitRegions) {
    ASSERT_NE(Camera(Family::Cmos13, 0x10FE, Sensor::Imx290, 1), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    ASSERT_EQ(Orvalix_put_Roi(h_, 400, 200, 640, 480), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 2; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    EXPECT_EQ(a.hdr.biWidth, 640);
    EXPECT_EQ(a.hdr.biHeight, 480);
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    for (uint64_t n : sent) EXPECT_EQ(n, 640u * 480u * 2u);
}

// Cmos12 (mono) at full size; a change to 12 bits while streaming switches the FPGA's format only,
// and later frames carry two bytes a sample.
TEST_F(CmosSonyStreamSim, Cmos12SwitchesDepthWhileStreaming) {
    ASSERT_NE(Camera(Family::Cmos12, 0x0C79, Sensor::Imx290, 4), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    const size_t nWritesBefore = Select(cam_->Log(), sim::Op::WriteRegister).size();
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    ASSERT_TRUE(WaitForSent(a, 1920u * 1080u * 2u));
    const int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    unsigned w = 0, h = 0;
    Pull(1920, 1080, &w, &h);
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    // The sensor was not reset for it.
    size_t nResetWrites = 0;
    const std::vector<sim::LogEntry> writes = Select(cam_->Log(), sim::Op::WriteRegister);
    for (size_t i = nWritesBefore; i < writes.size(); ++i) nResetWrites += writes[i].nReg == 0x3003;
    EXPECT_EQ(nResetWrites, 0u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

}  // namespace
}  // namespace orvalix::usb::test
