// IMX185 cameras from open to image through the exported functions, the capture and delivery
// threads and the pipeline: the simulated camera cuts its frames to the readout, depth and window
// the library programmed, so a wrong set-up shows as a failed grab.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/personality_imx185.h"
#include "support/family_stream_test.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;
using Board = sim::Imx185Personality::Board;

class Imx185StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, Board b) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, nPid);
        c.wReadyWord = b == Board::SensorTimed ? 0 : 0x230A;
        c.nSpeed = 5000;
        return OpenFamily(f, c, std::make_unique<sim::Imx185Personality>(b));
    }

    // Pull mode until two images arrived; one pulled image of the expected size that is not flat.
    void PullTwo(uint32_t w, uint32_t h) {
        FamilyStreamTest::PullTwo(w, h, [](const std::vector<uint8_t>& image) {
            bool bVaries = false;
            for (uint8_t v : image) bVaries = bVaries || v != image[0];
            EXPECT_TRUE(bVaries);
        });
    }
};

TEST_F(Imx185StreamSim, Sony08PullsFullFramesAtEightBits) {
    ASSERT_NE(Camera(Family::Sony08, 0xE317, Board::Fpga), nullptr);
    PullTwo(1920, 1200);
    ExpectSent(1920u * 1200u + 4u);
}

// The sensor-timed board streams from the capture state on; here in the binned readout.
TEST_F(Imx185StreamSim, Sony02PullsBinnedFrames) {
    ASSERT_NE(Camera(Family::Sony02, 0x3723, Board::SensorTimed), nullptr);
    ASSERT_EQ(Orvalix_put_eSize(h_, 1), S_OK);
    PullTwo(960, 600);
    ExpectSent(960u * 600u + 4u);
}

// Sony09 at 12 bits: the sensor's output format follows the depth, or no frame comes.
TEST_F(Imx185StreamSim, Sony09PushesAtTwelveBits) {
    ASSERT_NE(Camera(Family::Sony09, 0x0D3A, Board::FpgaWindow), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_NO_FATAL_FAILURE(PushTwo(a, 1920, 1200));
    ExpectSent(1920u * 1200u * 2u + 4u);
}

// A region while streaming reaches the FPGA through the capture thread: a later frame has the
// region's size, and the pulled image too.
TEST_F(Imx185StreamSim, Sony09RegionWhileStreaming) {
    ASSERT_NE(Camera(Family::Sony09, 0x0D3A, Board::FpgaWindow), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_put_Roi(h_, 96, 200, 408, 320), S_OK);
    const int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 408u * 320u + 4u);
    cam_->WithState([](sim::CameraState& s) {
        EXPECT_EQ(s.Board(0xA200), 102);
        EXPECT_EQ(s.Board(0xA600), 28);
    });
    std::vector<uint8_t> image(size_t{408} * 3 * 320);
    unsigned w = 0, h = 0;
    EXPECT_EQ(Orvalix_PullImage(h_, image.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, 408u);
    EXPECT_EQ(h, 320u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

}  // namespace
}  // namespace orvalix::usb::test
