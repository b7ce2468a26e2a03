// The IMX302 camera from open to image through the exported functions: the simulated camera sends
// frames only once the sensor has left standby and at the depth the board was given, so a missing
// step or a wrong read size shows as no image.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/product_entry.h"
#include "sim/personality_imx302.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;

constexpr uint16_t kPid = 0x4006;
constexpr uint32_t kW = 1920, kH = 1200;

size_t RowBytes(uint32_t w) { return (size_t{w} * 3 + 3) & ~size_t{3}; }

class Imx302StreamSim : public UsbSimTest {
protected:
    void SetUp() override {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, kPid);
        c.wReadyWord = 0x230B;
        c.nSpeed = 5000;
        cam_ = &testbed_->AddCamera(c, std::make_unique<sim::Imx302Personality>(0x0201));
        const ProductEntry* pRow = FindProduct(kPid);
        ASSERT_NE(pRow, nullptr);
        pCamera_ = FamilyFactory(Family::Sony03)(IdOf(c).c_str(), nullptr, 1, pRow->pModelV2);
        ASSERT_NE(pCamera_, nullptr);
        h_ = pCamera_->Handle();
    }
    void TearDown() override {
        if (h_) Orvalix_Close(h_);
    }
    bool DeviceOpen() const { return pCamera_->pUsbDevice->bOpened.load() != 0; }
    // Every frame sent so far, or the later ones from index nFrom, had nBytes.
    void ExpectSent(uint64_t nBytes, size_t nFrom = 0) const {
        const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
        ASSERT_GT(sent.size(), nFrom);
        for (size_t i = nFrom; i < sent.size(); ++i) EXPECT_EQ(sent[i], nBytes) << i;
    }

    sim::SimCamera* cam_ = nullptr;
    BaseImpl* pCamera_ = nullptr;
    OrvalixT* h_ = nullptr;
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
        const int nBefore = a.Count(EVENT_IMAGE);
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
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 2; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    EXPECT_EQ(a.hdr.biWidth, static_cast<int>(kW));
    EXPECT_EQ(a.hdr.biHeight, static_cast<int>(kH));
    ExpectSent(uint64_t{kW} * kH * 2 + 4);
}

// A bit-depth change while streaming: the board's depth changes and the frames follow.
TEST_F(Imx302StreamSim, BitDepthChangeWhileStreaming) {
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    const int nBefore = a.Count(EVENT_IMAGE);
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
