// IMX290 and IMX385 cameras from open to image through the exported functions, the capture and
// delivery threads and the pipeline: the simulated camera cuts its frames to the window and depth
// the library programmed, so a wrong window or depth shows as a failed grab.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "sim/personality_imx290.h"
#include "support/family_stream_test.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;

class Imx290StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, uint16_t wReady, bool bImx385, uint32_t nBayer) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, nPid);
        c.wReadyWord = wReady;
        c.nSpeed = 5000;
        return OpenFamily(f, c, std::make_unique<sim::Imx290Personality>(bImx385, nBayer));
    }

    // Pulls images as they are announced until one is w x h; the bound only keeps a broken
    // stream from hanging.
    bool PullUntilSize(Arrivals& a, uint32_t w, uint32_t h, bool bGrey) {
        std::vector<uint8_t> image(Rgb24Bytes(1920, 1080));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int nSeen = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (!a.Wait([nSeen](Arrivals& x) { return x.Count(EVENT_IMAGE) > nSeen; })) return false;
            nSeen = a.Count(EVENT_IMAGE);
            unsigned nW = 0, nH = 0;
            if (Orvalix_PullImage(h_, image.data(), 24, &nW, &nH) != S_OK) continue;
            if (nW == w && nH == h) {
                ExpectPattern(image, w, h, bGrey);
                return true;
            }
        }
        return false;
    }
};

TEST_F(Imx290StreamSim, Sony28PullsFullFramesAtEightBits) {
    ASSERT_NE(Camera(Family::Sony28, 0x0C7E, 0x290A, false, 1), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(DeviceOpen());
    EXPECT_TRUE(PullUntilSize(a, 1920, 1080, false));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    ExpectSent(1920u * 1080u + 4u);
}

TEST_F(Imx290StreamSim, Sony30PushesTwelveBitFrames) {
    ASSERT_NE(Camera(Family::Sony30, 0x0D32, 0x385A, true, 1), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_NO_FATAL_FAILURE(PushTwo(a, 1920, 1080));
    ExpectSent(1920u * 1080u * 2u + 4u);
}

TEST_F(Imx290StreamSim, Sony29MonoKeepsThePatternGrey) {
    ASSERT_NE(Camera(Family::Sony29, 0x0C80, 0x290A, false, 4), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(PullUntilSize(a, 1920, 1080, true));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

// A region set while streaming reaches the sensor and the board through the capture thread, and
// images of the region's size follow without a new open; the full frame comes back the same way.
TEST_F(Imx290StreamSim, RegionWhileStreamingGivesFramesOfTheNewSize) {
    ASSERT_NE(Camera(Family::Sony28, 0x0C7E, 0x290A, false, 1), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(PullUntilSize(a, 1920, 1080, false));
    const size_t nOpens = Select(cam_->Log(), sim::Op::Ready).size();
    ASSERT_EQ(Orvalix_put_Roi(h_, 96, 50, 400, 200), S_OK);
    EXPECT_TRUE(PullUntilSize(a, 400, 200, false));
    cam_->WithState([](sim::CameraState& s) {
        EXPECT_EQ(s.Board(0xA200), 50);
        EXPECT_EQ(s.Board(0xA400), 200);
        EXPECT_EQ(s.sensorRegs[0x303C], 58);  // vstart + 8
        EXPECT_EQ(s.sensorRegs[0x3040], 96);
    });
    ASSERT_EQ(Orvalix_put_Roi(h_, 0, 0, 0, 0), S_OK);
    EXPECT_TRUE(PullUntilSize(a, 1920, 1080, false));
    EXPECT_EQ(Select(cam_->Log(), sim::Op::Ready).size(), nOpens);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

}  // namespace
}  // namespace orvalix::usb::test
