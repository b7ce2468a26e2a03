// IMX183 cameras from open to image through the exported functions, the capture and delivery
// threads and the pipeline: the simulated camera cuts its frames to the window, readout mode and
// depth the library programmed, so a wrong window shows as a failed grab. The binned resolutions
// keep the frames small.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sim/personality_imx183.h"
#include "support/family_stream_test.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;
using Gen = sim::Imx183Personality::Gen;

class Imx183StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, Gen g, uint32_t nBayer, uint16_t wReady, unsigned nSize) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, nPid);
        c.wReadyWord = wReady;
        c.nSpeed = 5000;
        OpenFamily(f, c, std::make_unique<sim::Imx183Personality>(g, nBayer));
        if (h_) {
            EXPECT_EQ(Orvalix_put_eSize(h_, nSize), S_OK);
        }
        return h_;
    }

};

TEST_F(Imx183StreamSim, Sony17PullsThreeByThreeBinnedFrames) {
    ASSERT_NE(Camera(Family::Sony17, 0x11A0, Gen::B, 4, 0x183A, 3), nullptr);
    PullTwo(1824, 1216);
    ExpectSent(1824u * 1216u + 4u);
}

TEST_F(Imx183StreamSim, Sony19PullsItsFixedWindow) {
    ASSERT_NE(Camera(Family::Sony19, 0x1112, Gen::A, 1, 0x183A, 2), nullptr);
    PullTwo(1824, 1216);
    ExpectSent(1824u * 1216u + 4u);
}

TEST_F(Imx183StreamSim, Sony21PushesAtTwelveBits) {
    ASSERT_NE(Camera(Family::Sony21, 0x11E6, Gen::C, 1, 0x183C, 3), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_NO_FATAL_FAILURE(PushTwo(a, 1824, 1216));
    ExpectSent(1824u * 1216u * 2u + 20u);
}

// A region set while streaming reaches the FPGA window and the packet layout from the capture
// thread; later frames have the region's size.
TEST_F(Imx183StreamSim, Sony18RegionWhileStreaming) {
    ASSERT_NE(Camera(Family::Sony18, 0x11EC, Gen::C, 4, 0x183C, 3), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_put_Roi(h_, 80, 100, 400, 320), S_OK);
    const int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 400u * 320u + 20u);
    cam_->WithState([](sim::CameraState& s) {
        EXPECT_EQ(s.Board(0xA200), 100);
        EXPECT_EQ(s.Board(0xA400), 320);
        EXPECT_EQ(s.Board(0x5C00), 320);  // one packet a row
    });
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

}  // namespace
}  // namespace orvalix::usb::test
