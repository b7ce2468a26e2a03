// Sony12 (IMX294) cameras from open to image through the exported functions, the capture and
// delivery threads and the pipeline. The simulated camera frames only while its sensor runs and
// cuts its frames to the window the library programmed, so a wrong window, depth or start shows.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/personality_imx294.h"
#include "support/family_stream_test.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;

class Imx294StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera() {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, 0x0D84);
        c.wReadyWord = 0x294A;
        c.nSpeed = 5000;
        return OpenFamily(Family::Sony12, c, std::make_unique<sim::Imx294Personality>(1));
    }
    // One pulled image; its size.
    void Pull(unsigned* pW, unsigned* pH) {
        std::vector<uint8_t> image(size_t{4096} * 3 * 2778);
        ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, pW, pH), S_OK);
    }
};

TEST_F(Imx294StreamSim, PullsFullFramesAtEightBits) {
    ASSERT_NE(Camera(), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    unsigned w = 0, h = 0;
    Pull(&w, &h);
    EXPECT_EQ(w, 3704u);
    EXPECT_EQ(h, 2778u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    ExpectSent(3704u * 2778u + 12u);
}

// A binned resolution at 14 bits in push mode: the FPGA window of index 2, two bytes a sample.
TEST_F(Imx294StreamSim, PushesBinnedFramesAtFourteenBits) {
    ASSERT_NE(Camera(), nullptr);
    ASSERT_EQ(Orvalix_put_eSize(h_, 2), S_OK);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_NO_FATAL_FAILURE(PushTwo(a, 2048, 1080));
    ExpectSent(2048u * 1080u * 2u + 12u);
}

// A region while streaming reaches the sensor window before a later frame, without reopening.
TEST_F(Imx294StreamSim, RegionWhileStreamingGivesFramesOfTheNewSize) {
    ASSERT_NE(Camera(), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    const size_t nOpens = Select(cam_->Log(), sim::Op::Ready).size();
    // The sensor reads {240, 400, 720, 1800}: 480 x 1400.
    ASSERT_EQ(Orvalix_put_Roi(h_, 240, 400, 480, 1400), S_OK);
    ASSERT_TRUE(a.Wait([this](Arrivals&) {
        const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
        return !sent.empty() && sent.back() == 480u * 1400u + 12u;
    }));
    const int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    unsigned w = 0, h = 0;
    Pull(&w, &h);
    EXPECT_EQ(w, 480u);
    EXPECT_EQ(h, 1400u);
    EXPECT_EQ(Select(cam_->Log(), sim::Op::Ready).size(), nOpens);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

// Software trigger: nothing arrives until a trigger; each trigger gives one image.
TEST_F(Imx294StreamSim, EachSoftwareTriggerGivesOneImage) {
    ASSERT_NE(Camera(), nullptr);
    ASSERT_EQ(Orvalix_put_eSize(h_, 3), S_OK);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_TRIGGER, 1), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(SentFrameBytes(*cam_).empty());
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Orvalix_Trigger(h_, 1), S_OK);
        ASSERT_TRUE(a.Wait([n](Arrivals& x) { return x.Count(EVENT_IMAGE) >= n; }));
        unsigned w = 0, h = 0;
        Pull(&w, &h);
        EXPECT_EQ(w, 1360u);
        EXPECT_EQ(h, 720u);
    }
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    EXPECT_EQ(sent.size(), 2u);
    for (uint64_t n : sent) EXPECT_EQ(n, 1360u * 720u + 12u);
}

}  // namespace
}  // namespace orvalix::usb::test
