// Sony27 (IMX287) cameras from open to image through the exported functions, the capture and
// delivery threads and the pipeline. The simulated camera cuts its frames to the window and the
// ADC depth the library programmed, so a wrong window or depth shows as a failed grab.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/personality_imx287.h"
#include "support/family_stream_test.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;

class Imx287StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera() {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, 0x0D30);
        c.wReadyWord = 0x287A;
        c.nSpeed = 5000;
        return OpenFamily(Family::Sony27, c, std::make_unique<sim::Imx287Personality>());
    }
    void Pull(unsigned* pW, unsigned* pH) {
        std::vector<uint8_t> image(size_t{720} * 3 * 540);
        ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, pW, pH), S_OK);
    }
};

TEST_F(Imx287StreamSim, PullsFramesAtEightBits) {
    ASSERT_NE(Camera(), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    unsigned w = 0, h = 0;
    Pull(&w, &h);
    EXPECT_EQ(w, 720u);
    EXPECT_EQ(h, 540u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    ExpectSent(720u * 540u + 4u);
}

TEST_F(Imx287StreamSim, PushesFramesAtTwelveBits) {
    ASSERT_NE(Camera(), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_NO_FATAL_FAILURE(PushTwo(a, 720, 540));
    ExpectSent(720u * 540u * 2u + 4u);
}

// A region while streaming, then a change of depth: later frames take the new size and depth.
TEST_F(Imx287StreamSim, RegionAndDepthWhileStreaming) {
    ASSERT_NE(Camera(), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    const size_t nOpens = Select(cam_->Log(), sim::Op::Ready).size();
    ASSERT_EQ(Orvalix_put_Roi(h_, 100, 48, 404, 204), S_OK);
    ASSERT_TRUE(a.Wait([this](Arrivals&) {
        const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
        return !sent.empty() && sent.back() == 404u * 204u + 4u;
    }));
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    ASSERT_TRUE(a.Wait([this](Arrivals&) {
        const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
        return !sent.empty() && sent.back() == 404u * 204u * 2u + 4u;
    }));
    const int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    unsigned w = 0, h = 0;
    Pull(&w, &h);
    EXPECT_EQ(w, 404u);
    EXPECT_EQ(h, 204u);
    EXPECT_EQ(Select(cam_->Log(), sim::Op::Ready).size(), nOpens);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

}  // namespace
}  // namespace orvalix::usb::test
