// IMX174 cameras from open to image through the exported functions, the capture and delivery
// threads and the pipeline: the simulated camera cuts its frames to the window and depth the
// library programmed, so a wrong window or depth shows as a failed grab.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/product_entry.h"
#include "sim/personality_imx174.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;
using Board = sim::Imx174Personality::Board;

// Three equal samples a pixel (a mono camera), not one flat value.
void ExpectGreyPattern(const std::vector<uint8_t>& image, uint32_t w, uint32_t h) {
    const size_t nRow = (size_t{w} * 3 + 3) & ~size_t{3};
    ASSERT_GE(image.size(), nRow * h);
    bool bVaries = false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* px = &image[y * nRow + x * 3];
            ASSERT_EQ(px[0], px[1]);
            ASSERT_EQ(px[1], px[2]);
            bVaries = bVaries || px[0] != image[0];
        }
    EXPECT_TRUE(bVaries);
}

class Imx174StreamSim : public UsbSimTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, Board b, uint8_t nInfoByte = 0) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, nPid);
        c.wReadyWord = 0x230B;
        c.nSpeed = 5000;
        c.nInfoByte = nInfoByte;
        cam_ = &testbed_->AddCamera(c, std::make_unique<sim::Imx174Personality>(b));
        const ProductEntry* pRow = FindProduct(nPid);
        EXPECT_NE(pRow, nullptr);
        if (!pRow) return nullptr;
        pCamera_ = FamilyFactory(f)(IdOf(c).c_str(), nullptr, 1, pRow->pModelV2);
        h_ = pCamera_ ? pCamera_->Handle() : nullptr;
        return h_;
    }
    void TearDown() override {
        if (h_) Orvalix_Close(h_);
    }
    bool DeviceOpen() const { return pCamera_->pUsbDevice->bOpened.load() != 0; }

    sim::SimCamera* cam_ = nullptr;
    BaseImpl* pCamera_ = nullptr;
    OrvalixT* h_ = nullptr;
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
    ExpectGreyPattern(image, w, h);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    for (uint64_t n : sent) EXPECT_EQ(n, 1920u * 1200u + 8u);
}

// Sony07 pushes at 12 bits: the board window in 80-bit units must match the frame the grab expects.
TEST_F(Imx174StreamSim, Sony07PushesAtTwelveBits) {
    ASSERT_NE(Camera(Family::Sony07, 0x0D36, Board::Second), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 2; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    EXPECT_EQ(a.hdr.biWidth, 1920);
    EXPECT_EQ(a.hdr.biHeight, 1200);
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    for (uint64_t n : sent) EXPECT_EQ(n, 1920u * 1200u * 2u + 4u);
}

// A region while streaming reaches the board through the capture thread: a later frame has the
// region's size; then a bit-depth change restarts the sensor and the region is programmed again.
TEST_F(Imx174StreamSim, Sony07RegionAndBitDepthWhileStreaming) {
    ASSERT_NE(Camera(Family::Sony07, 0x0D36, Board::Second), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_put_Roi(h_, 80, 100, 400, 320), S_OK);
    int nBefore = a.Count(EVENT_IMAGE);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 400u * 320u + 4u);

    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    nBefore = a.Count(EVENT_IMAGE);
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
    const int nBefore = a.Count(EVENT_IMAGE);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 1920u * 1200u * 2u + 8u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

}  // namespace
}  // namespace orvalix::usb::test
