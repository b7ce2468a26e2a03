// The AR0330 camera from open to image through the exported functions: the simulated camera sends
// frames of the window the library programmed, so a wrong window or read size shows as no image.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/personality_ar0330.h"
#include "support/family_stream_test.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;

constexpr uint16_t kPid = 0xB310;

class Ar0330StreamSim : public FamilyStreamTest {
protected:
    void SetUp() override {
        sim::CameraConfig c = Config(sim::BoardClass::Cmos, 1, 2, kPid);
        c.nEndpoint = 2;
        c.nSpeed = 480;
        ASSERT_NE(OpenFamily(Family::Cmos08, c, std::make_unique<sim::Ar0330Personality>()), nullptr);
    }
};

// Pull mode at full size; a region set while streaming crops the later images (the camera keeps
// sending whole frames: there is no hardware region).
TEST_F(Ar0330StreamSim, PullsFullFramesThenTheRegion) {
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(DeviceOpen());
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    std::vector<uint8_t> image(RowBytes(2048) * 1536);
    unsigned w = 0, h = 0;
    ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, 2048u);
    EXPECT_EQ(h, 1536u);
    bool bVaries = false;
    for (size_t i = 0; i < RowBytes(2048) * 1536 && !bVaries; i += 7) bVaries = image[i] != image[0];
    EXPECT_TRUE(bVaries);

    ASSERT_EQ(Orvalix_put_Roi(h_, 200, 100, 640, 480), S_OK);
    bool bCropped = false;
    for (int nTries = 0; nTries < 50 && !bCropped; ++nTries) {
        const int nBefore = ImagesFromHere(a);
        ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) > nBefore; }));
        if (Orvalix_PullImage(h_, image.data(), 24, &w, &h) == S_OK) bCropped = w == 640 && h == 480;
    }
    EXPECT_TRUE(bCropped);
    ASSERT_NO_FATAL_FAILURE(ExpectSent(2048u * 1536u));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

// Push mode at the half-size resolution: the sensor reads every other pair of columns and rows.
TEST_F(Ar0330StreamSim, PushesHalfSizeImages) {
    ASSERT_EQ(Orvalix_put_eSize(h_, 1), S_OK);
    Arrivals a;
    ASSERT_NO_FATAL_FAILURE(PushTwo(a, 1024, 768));
    ExpectSent(1024u * 768u);
}

}  // namespace
}  // namespace orvalix::usb::test
