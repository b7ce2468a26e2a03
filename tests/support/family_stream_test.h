// Shared fixture of the family streaming tests: a simulated camera with its personality, the
// family object opened on it through the exported handle, and the image checks those tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/product_entry.h"
#include "sim/personality.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {

// Bytes of one row, and of a whole image, of 24-bit output (rows padded to four bytes).
constexpr size_t RowBytes(uint32_t w) { return (size_t{w} * 3 + 3) & ~size_t{3}; }
constexpr size_t Rgb24Bytes(uint32_t w, uint32_t h) { return RowBytes(w) * h; }

// A 24-bit image of w x h that is not one flat value; with bGrey three equal samples a pixel.
inline void ExpectPattern(const std::vector<uint8_t>& image, uint32_t w, uint32_t h, bool bGrey) {
    const size_t nRow = RowBytes(w);
    ASSERT_GE(image.size(), nRow * h);
    bool bVaries = false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* px = &image[y * nRow + x * 3];
            if (bGrey) {
                ASSERT_EQ(px[0], px[1]);
                ASSERT_EQ(px[1], px[2]);
            }
            bVaries = bVaries || px[0] != image[0];
        }
    EXPECT_TRUE(bVaries);
}

class FamilyStreamTest : public UsbSimTest {
protected:
    // Adds the simulated camera c with its personality; cam_ and id_ name it.
    sim::SimCamera& AddSimCamera(const sim::CameraConfig& c, std::unique_ptr<sim::Personality> pPersonality) {
        cam_ = &testbed_->AddCamera(c, std::move(pPersonality));
        id_ = IdOf(c);
        return *cam_;
    }

    // Adds the camera and opens it as family f by the product's catalogue row; the handle, or
    // nullptr (with a failure when the product is not in the catalogue).
    OrvalixT* OpenFamily(Family f, const sim::CameraConfig& c, std::unique_ptr<sim::Personality> pPersonality) {
        AddSimCamera(c, std::move(pPersonality));
        const ProductEntry* pRow = FindProduct(c.nProductId);
        EXPECT_NE(pRow, nullptr);
        if (!pRow) return nullptr;
        pCamera_ = FamilyFactory(f)(id_.c_str(), nullptr, 1, pRow->pModelV2);
        h_ = pCamera_ ? pCamera_->Handle() : nullptr;
        return h_;
    }

    void TearDown() override {
        if (h_) Orvalix_Close(h_);
    }
    bool DeviceOpen() const { return pCamera_->pUsbDevice->bOpened.load() != 0; }

    // Every frame the camera sent to its end, or the later ones from index nFrom, had nBytes.
    void ExpectSent(uint64_t nBytes, size_t nFrom = 0) const {
        const std::vector<uint64_t> sent = orvalix::test::SentFrameBytes(*cam_);
        ASSERT_GT(sent.size(), nFrom);
        for (size_t i = nFrom; i < sent.size(); ++i) EXPECT_EQ(sent[i], nBytes) << i;
    }

    // Pull mode until two images arrived; then one pulled image of the expected size, handed to
    // check (when given) before the stop.
    void PullTwo(uint32_t w, uint32_t h, const std::function<void(const std::vector<uint8_t>&)>& check = {}) {
        orvalix::test::Arrivals a;
        ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &orvalix::test::Arrivals::OnEvent, &a), S_OK);
        EXPECT_TRUE(DeviceOpen());
        ASSERT_TRUE(a.Wait([](orvalix::test::Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
        std::vector<uint8_t> image(Rgb24Bytes(w, h));
        unsigned nW = 0, nH = 0;
        ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, &nW, &nH), S_OK);
        EXPECT_EQ(nW, w);
        EXPECT_EQ(nH, h);
        if (check) check(image);
        EXPECT_EQ(Orvalix_Stop(h_), S_OK);
        EXPECT_FALSE(DeviceOpen());
    }

    // Push mode until two images arrived, then the stop; the images had the size w x h.
    void PushTwo(orvalix::test::Arrivals& a, int32_t w, int32_t h) {
        ASSERT_EQ(Orvalix_StartPushMode(h_, &orvalix::test::Arrivals::OnPush, &a), S_OK);
        ASSERT_TRUE(a.Wait([](orvalix::test::Arrivals& x) { return x.nImages >= 2; }));
        EXPECT_EQ(Orvalix_Stop(h_), S_OK);
        EXPECT_FALSE(DeviceOpen());
        EXPECT_EQ(a.hdr.biWidth, w);
        EXPECT_EQ(a.hdr.biHeight, h);
    }

    // The image-event count from which a test counts new frames. The tests pull nothing, and once
    // the three pull records are queued no further image event comes: the flush frees them, and
    // events after the count still count.
    int ImagesFromHere(orvalix::test::Arrivals& a) {
        const int n = a.Count(EVENT_IMAGE);
        EXPECT_EQ(Orvalix_Flush(h_), S_OK);
        return n;
    }

    sim::SimCamera* cam_ = nullptr;
    std::string id_;
    BaseImpl* pCamera_ = nullptr;
    OrvalixT* h_ = nullptr;
};

}  // namespace orvalix::usb::test
