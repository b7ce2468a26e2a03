// The IMX302 camera from open to image through the exported functions: the simulated camera sends
// frames only once the sensor has left standby and at the depth the board was given, so a missing
// step or a wrong read size shows as no image.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/personality_imx302.h"
#include "support/family_stream_test.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;

constexpr uint16_t kPid = 0x4006;
constexpr uint32_t kW = 1920, kH = 1200;

class Imx302StreamSim : public FamilyStreamTest {
protected:
    void SetUp() override {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, kPid);
        c.wReadyWord = 0x230B;
        c.nSpeed = 5000;
        ASSERT_NE(OpenFamily(Family::Sony03, c, std::make_unique<sim::Imx302Personality>(0x0201)), nullptr);
    }
};

// Pull mode at 8 bits; a region set while streaming crops the later images (the camera keeps
// sending whole frames: there is no hardware region).
TEST_F(Imx302StreamSim, PullsEightBitFramesThenTheRegion) {
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(DeviceOpen());
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    std::vector<uint8_t> image(RowBytes(kW) * kH);
    unsigned w = 0, h = 0;
    ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    bool bVaries = false;
    for (size_t i = 0; i < image.size() && !bVaries; i += 7) bVaries = image[i] != image[0];
    EXPECT_TRUE(bVaries);

    ASSERT_EQ(Orvalix_put_Roi(h_, 320, 200, 800, 600), S_OK);
    bool bCropped = false;
    for (int nTries = 0; nTries < 50 && !bCropped; ++nTries) {
        const int nBefore = ImagesFromHere(a);
        ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) > nBefore; }));
        if (Orvalix_PullImage(h_, image.data(), 24, &w, &h) == S_OK) bCropped = w == 800 && h == 600;
    }
    EXPECT_TRUE(bCropped);
    ExpectSent(uint64_t{kW} * kH + 4);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

TEST_F(Imx302StreamSim, PushesTwelveBitFrames) {
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_NO_FATAL_FAILURE(PushTwo(a, static_cast<int>(kW), static_cast<int>(kH)));
    ExpectSent(uint64_t{kW} * kH * 2 + 4);
}

// A bit-depth change while streaming: the board's depth changes and the frames follow.
TEST_F(Imx302StreamSim, BitDepthChangeWhileStreaming) {
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    const int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), uint64_t{kW} * kH * 2 + 4);
    std::vector<uint8_t> image(RowBytes(kW) * kH);
    unsigned w = 0, h = 0;
    EXPECT_EQ(Orvalix_PullImage(h_, image.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

}  // namespace
}  // namespace orvalix::usb::test
