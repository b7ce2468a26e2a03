// 16-megapixel cameras from open to image through the exported functions, the capture and delivery
// threads and the pipeline: the simulated camera cuts its frames to the resolution, readout mode
// and depth the library programmed, so a wrong start shows as a failed grab. The 3 x 3 binned
// resolution keeps the frames small.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/product_entry.h"
#include "sim/personality_mp16.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"
#include "support/family_stream_test.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;
using Gen = sim::Mp16Personality::Gen;

class Mp16StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, Gen g, uint32_t nBayer, unsigned nSize) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, nPid);
        c.wReadyWord = 0x1200;
        c.nSpeed = 5000;
        auto p = std::make_unique<sim::Mp16Personality>(g, nBayer);
        pPers_ = p.get();
        if (OpenFamily(f, c, std::move(p))) {
            EXPECT_EQ(Orvalix_put_eSize(h_, nSize), S_OK);
        }
        return h_;
    }

    sim::Mp16Personality* pPers_ = nullptr;
};

TEST_F(Mp16StreamSim, Sony15PullsThreeByThreeBinnedFrames) {
    ASSERT_NE(Camera(Family::Sony15, 0x1102, Gen::First, 2, 2), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(DeviceOpen());
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    std::vector<uint8_t> image(size_t{1536} * 3 * 1168);
    unsigned nW = 0, nH = 0;
    ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, &nW, &nH), S_OK);
    EXPECT_EQ(nW, 1536u);
    EXPECT_EQ(nH, 1168u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    ExpectSent(1536u * 1168u + 4u);
}

TEST_F(Mp16StreamSim, Sony13PushesAtTwelveBits) {
    ASSERT_NE(Camera(Family::Sony13, 0x1104, Gen::First, 4, 2), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 2; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    EXPECT_EQ(a.hdr.biWidth, 1536);
    EXPECT_EQ(a.hdr.biHeight, 1168);
    ExpectSent(1536u * 1168u * 2u + 4u);
}

// A software trigger of n frames on the first generation delivers n images, then no more until the
// next trigger.
TEST_F(Mp16StreamSim, FirstGenerationTriggerDeliversTheCount) {
    ASSERT_NE(Camera(Family::Sony15, 0x1102, Gen::First, 2, 2), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_TRIGGER, 1), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_EQ(Orvalix_Trigger(h_, 3), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 3; }));
    // A fourth would follow the third within a frame time; none comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t nImages = 0;
    a.Wait([&nImages](Arrivals& x) {
        nImages = x.nImages;
        return true;
    });
    EXPECT_EQ(nImages, 3u);
    ASSERT_EQ(Orvalix_Trigger(h_, 1), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 4; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

TEST_F(Mp16StreamSim, Sony16PullsThreeByThreeBinnedFramesWithTheirExtraLines) {
    ASSERT_NE(Camera(Family::Sony16, 0x1182, Gen::Second, 2, 2), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    std::vector<uint8_t> image(size_t{1536} * 3 * 1160);
    unsigned nW = 0, nH = 0;
    ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, &nW, &nH), S_OK);
    EXPECT_EQ(nW, 1536u);
    EXPECT_EQ(nH, 1160u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    ExpectSent(1536u * 1180u + 4u);
}

// At full resolution in 8 bits the window follows the region: the camera sends the region's rows
// and 20 more, and a region set while streaming gives later frames of the new size.
TEST_F(Mp16StreamSim, Sony14PushesARegionAndChangesItWhileStreaming) {
    ASSERT_NE(Camera(Family::Sony14, 0x1184, Gen::Second, 4, 0), nullptr);
    ASSERT_EQ(Orvalix_put_Roi(h_, 480, 96, 480, 480), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 1; }));
    {
        std::lock_guard lock(a.mtx);
        EXPECT_EQ(a.hdr.biWidth, 480);
        EXPECT_EQ(a.hdr.biHeight, 480);
    }
    ASSERT_EQ(Orvalix_put_Roi(h_, 0, 0, 240, 240), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.hdr.biWidth == 240 && x.hdr.biHeight == 240; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), 480u * 500u + 4u);
    EXPECT_EQ(sent.back(), 240u * 260u + 4u);
    cam_->WithState([](sim::CameraState& s) {
        EXPECT_EQ(s.Board(0xA200), 30);
        EXPECT_EQ(s.Board(0xA400), 260);
    });
}

}  // namespace
}  // namespace orvalix::usb::test
