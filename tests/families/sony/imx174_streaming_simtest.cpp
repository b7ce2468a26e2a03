// IMX174 cameras from open to image through the exported functions, the capture and delivery
// threads and the pipeline: the simulated camera cuts its frames to the window and depth the
// library programmed, so a wrong window or depth shows as a failed grab.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/personality_imx174.h"
#include "support/family_stream_test.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;
using Board = sim::Imx174Personality::Board;

class Imx174StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, Board b, uint8_t nInfoByte = 0) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, nPid);
        c.wReadyWord = 0x230B;
        c.nSpeed = 5000;
        c.nInfoByte = nInfoByte;
        return OpenFamily(f, c, std::make_unique<sim::Imx174Personality>(b));
    }
};

// Sony06 with the information byte: frames between header and trailer, pulled at 8 bits.
TEST_F(Imx174StreamSim, Sony06PullsFramesWithTheHeaderAtEightBits) {
    ASSERT_NE(Camera(Family::Sony06, 0x0B8D, Board::First, 1), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(DeviceOpen());
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    std::vector<uint8_t> image(size_t{1920} * 3 * 1200);
    unsigned w = 0, h = 0;
    ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1200u);
    ExpectPattern(image, w, h, true);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    ExpectSent(1920u * 1200u + 8u);
}

// Sony07 pushes at 12 bits: the board window in 80-bit units must match the frame the grab expects.
TEST_F(Imx174StreamSim, Sony07PushesAtTwelveBits) {
    ASSERT_NE(Camera(Family::Sony07, 0x0D36, Board::Second), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_NO_FATAL_FAILURE(PushTwo(a, 1920, 1200));
    ExpectSent(1920u * 1200u * 2u + 4u);
}

// A region while streaming reaches the board through the capture thread: a later frame has the
// region's size; then a bit-depth change restarts the sensor and the region is programmed again.
TEST_F(Imx174StreamSim, Sony07RegionAndBitDepthWhileStreaming) {
    ASSERT_NE(Camera(Family::Sony07, 0x0D36, Board::Second), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_put_Roi(h_, 80, 100, 400, 320), S_OK);
    int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 400u * 320u + 4u);

    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    sent = SentFrameBytes(*cam_);
    EXPECT_EQ(sent.back(), 400u * 320u * 2u + 4u);
    cam_->WithState([](sim::CameraState& s) {
        EXPECT_EQ(s.Board(0xA200), 60);  // 12 x 400 / 80
        EXPECT_EQ(s.Board(0xA400), 320);
    });
    std::vector<uint8_t> image(size_t{400} * 3 * 320);
    unsigned w = 0, h = 0;
    EXPECT_EQ(Orvalix_PullImage(h_, image.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, 400u);
    EXPECT_EQ(h, 320u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

// Sony06 switches depth without a sensor restart: a later frame has two bytes a sample.
TEST_F(Imx174StreamSim, Sony06BitDepthChangeWhileStreaming) {
    ASSERT_NE(Camera(Family::Sony06, 0x0B8D, Board::First, 1), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    const int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 1920u * 1200u * 2u + 8u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

}  // namespace
}  // namespace orvalix::usb::test
