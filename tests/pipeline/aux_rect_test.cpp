#include "pipeline/aux_rect.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "pipeline/histogram.h"
#include "pipeline/pipeline_tables.h"
#include "pipeline/stripes.h"

namespace orvalix {
namespace {

template <class T>
std::unique_ptr<ImagePipeline<T>> MakeRecord(uint32_t nOutFormat, int32_t w = 640, int32_t h = 480,
                                              int32_t wo = 640, int32_t ho = 480) {
    PipelineConfig c;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = sizeof(T) == 2;
    c.nOutFormat = nOutFormat;
    c.nWidth = c.nMaxWidth = w;
    c.nHeight = c.nMaxHeight = h;
    c.nOutWidth = wo;
    c.nOutHeight = ho;
    return ImagePipeline<T>::Create(c, nullptr);
}

bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(AuxRectTest, OutOfRangeNormalisedValuesMapToTheNearestBorder) {
    const struct {
        int32_t v;
        int32_t nPixel;
    } cases[] = {{-1, 0}, {-5000000, 0}, {INT_MIN, 0}, {0, 0}, {10000000, 639}, {10000001, 639}, {INT_MAX, 639}};
    for (const auto& c : cases) {
        const RECT rc = MapAuxRect({c.v, c.v, c.v, c.v}, 640, 480);
        EXPECT_EQ(rc.left, c.nPixel) << c.v;
        EXPECT_EQ(rc.right, c.nPixel) << c.v;
        EXPECT_EQ(rc.top, c.nPixel ? 479 : 0) << c.v;
    }
    // A negative left with a valid right stays ordered and in the frame.
    const RECT rc = MapAuxRect({-3, 4000000, 5000000, -7}, 640, 480);
    EXPECT_TRUE((rc == RECT{0, 0, 320, 192}));
}

TEST(AuxRectTest, OutputRectangles) {
    const struct {
        RECT pix;
        int32_t w, h, wo, ho;
        RECT out;
    } cases[] = {
        {{256, 192, 384, 288}, 640, 480, 640, 480, {256, 192, 384, 288}},  // the centre fifth is symmetric
        {{0, 0, 639, 479}, 640, 480, 640, 480, {0, 1, 639, 480}},
        {{0, 0, 100, 40}, 640, 480, 320, 240, {0, 220, 50, 240}},  // rows from the bottom become rows from the top
        {{10, 10, 20, 20}, 0, 480, 640, 480, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE((PixelToOutputRect(c.pix, c.w, c.h, c.wo, c.ho) == c.out)) << c.pix.left << "," << c.pix.top;

    auto p = MakeRecord<uint8_t>(OUTFMT_RGB24, 640, 480, 320, 240);
    p->rcAePix = {0, 0, 100, 40};
    p->rcAwbPix = {256, 192, 384, 288};
    p->rcAbbPix = {0, 0, 639, 479};
    RECT rc;
    ASSERT_EQ(GetAeRect(p.get(), &rc), 1);
    EXPECT_TRUE((rc == RECT{0, 220, 50, 240}));
    ASSERT_EQ(GetAwbRect(p.get(), &rc), 1);
    EXPECT_TRUE((rc == RECT{128, 96, 192, 144}));
    ASSERT_EQ(GetAbbRect(p.get(), &rc), 1);
    EXPECT_TRUE((rc == RECT{0, 1, 319, 240}));
    EXPECT_EQ(GetAeRect<uint8_t>(nullptr, &rc), 0);
    EXPECT_EQ(GetAwbRect(p.get(), nullptr), 0);
}

// Each sample of the work image holds its own index, so a complement shows where it happened.
template <class T>
std::vector<uint8_t> IndexImage(const ImagePipeline<T>& rec, int32_t w, int32_t h) {
    std::vector<uint8_t> image(WorkRowBytes(rec, w) * size_t(h));
    T* px = reinterpret_cast<T*>(image.data());
    for (size_t i = 0; i < image.size() / sizeof(T); ++i) px[i] = T(i * 37u);
    return image;
}

// Samples that BlinkAuxRect must complement in a w x h work image: those of pixels inside the
// rectangle (right and bottom exclusive), at most three per pixel.
template <class T>
std::vector<bool> Expected(const ImagePipeline<T>& rec, const RECT& rc, int32_t w, int32_t h) {
    const size_t nRow = WorkRowBytes(rec, w) / sizeof(T);
    const uint32_t nSamples = WorkPixelSamples(rec);
    std::vector<bool> inv(nRow * size_t(h), false);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (uint32_t k = 0; k < nSamples && k < 3; ++k)
                inv[size_t(y) * nRow + size_t(x) * nSamples + k] =
                    x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
    return inv;
}

template <class T>
void ExpectBlink(uint32_t nOutFormat, int32_t w, int32_t h, const RECT& rcPix, const RECT& rcDrawn,
                 const int32_t* pWindow = nullptr, uint32_t nDecimation = 1) {
    SCOPED_TRACE(testing::Message() << "format " << nOutFormat << ", " << w << "x" << h);
    auto p = MakeRecord<T>(nOutFormat);
    p->rcAePix = rcPix;
    // What the frame entries store for the duration of a frame.
    p->pFrameRect = pWindow;
    p->nDecimation = nDecimation;
    const std::vector<uint8_t> orig = IndexImage(*p, w, h);
    const std::vector<bool> inv = Expected(*p, rcDrawn, w, h);
    for (int nFrame = 0; nFrame < 8; ++nFrame) {
        // Exactly sized, so ASan reports any sample written outside the work image.
        std::vector<uint8_t> image = orig;
        {
            auto tables = p->LockTablesShared();
            BlinkAuxRect(*p, image.data(), w, h);
        }
        const bool bShown = (nFrame & 3) != 0;
        const T* a = reinterpret_cast<const T*>(orig.data());
        const T* b = reinterpret_cast<const T*>(image.data());
        size_t nWrong = 0;
        for (size_t i = 0; i < inv.size(); ++i) nWrong += b[i] != ((bShown && inv[i]) ? T(~a[i]) : a[i]);
        EXPECT_EQ(nWrong, 0u) << "frame " << nFrame;
    }
    p->pFrameRect = nullptr;
}

TEST(AuxRectTest, BlinkInvertsThreeFramesOfFour) {
    const RECT rc{2, 1, 5, 3};
    ExpectBlink<uint8_t>(OUTFMT_RGB24, 7, 5, rc, rc);
    ExpectBlink<uint8_t>(OUTFMT_RGB32, 7, 5, rc, rc);  // the fourth byte stays
    ExpectBlink<uint8_t>(OUTFMT_GREY8, 7, 5, rc, rc);
    ExpectBlink<uint16_t>(OUTFMT_RGB48, 7, 5, rc, rc);
    ExpectBlink<uint16_t>(OUTFMT_GREY16, 7, 5, rc, rc);
    ExpectBlink<uint16_t>(OUTFMT_RGB24, 7, 5, rc, rc);
}

TEST(AuxRectTest, BlinkFollowsTheWindowAndDecimation) {
    // The default centre fifth of 640 x 480, drawn where the measurement of a windowed or
    // decimated frame takes it: shifted by the window's origin, divided by the factor, clipped.
    const RECT rc = MapAuxRect({4000000, 4000000, 6000000, 6000000}, 640, 480);
    ASSERT_TRUE((rc == RECT{256, 192, 384, 288}));
    static const int32_t kCentre[4] = {200, 100, 520, 420};
    static const int32_t kRight[4] = {300, 0, 640, 200};
    static const int32_t kAside[4] = {0, 0, 200, 100};
    const struct {
        const int32_t* pWindow;
        uint32_t nDecimation;
        int32_t w, h;
        RECT drawn;
    } cases[] = {
        {nullptr, 2, 320, 240, {128, 96, 192, 144}},
        {nullptr, 3, 212, 160, {85, 64, 128, 96}},
        {kCentre, 1, 320, 320, {56, 92, 184, 188}},
        {kCentre, 2, 160, 160, {28, 46, 92, 94}},
        {kRight, 1, 340, 200, {0, 192, 84, 200}},  // partly outside: the inside part
        {kAside, 1, 200, 100, {0, 0, 0, 0}},       // wholly outside: nothing
        {nullptr, 1, 1, 1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        ExpectBlink<uint8_t>(OUTFMT_RGB24, c.w, c.h, rc, c.drawn, c.pWindow, c.nDecimation);
        ExpectBlink<uint16_t>(OUTFMT_RGB48, c.w, c.h, rc, c.drawn, c.pWindow, c.nDecimation);
    }
    ExpectBlink<uint8_t>(OUTFMT_RGB32, 4, 4, RECT{-5, -5, 2, 9}, RECT{0, 0, 2, 4});
}

void IgnoreStats(const unsigned int*, unsigned int, void*, unsigned int) {}

TEST(AuxRectTest, DecimatedWindowStagesStayInBounds) {
    // A 1000 x 750 frame, window 101..901 x 50..651 decimated by 2: 400 x 300 rounded to even.
    auto p = MakeRecord<uint16_t>(OUTFMT_RGB48, 1000, 750, 1000, 750);
    const int32_t w = (800 / 2) & ~1, h = (601 / 2) & ~1;
    p->rcAePix = MapAuxRect({0, 9000000, 10000000, 10000000}, 1000, 750);
    p->bShowAuxRect = 1;
    std::vector<uint8_t> image = IndexImage(*p, w, h);
    uint32_t aCount[4][256];
    {
        auto tables = p->LockTablesShared();
        for (int i = 0; i < 4; ++i) BlinkAuxRect(*p, image.data(), w, h);
        AccumulateHistogram(*p, false, image.data(), w, h, true, aCount);
    }
    DeliverHistogram(*p, image.data(), w, h, false, &IgnoreStats, nullptr);
    uint64_t nTotal = 0;
    for (uint32_t v : aCount[1]) nTotal += v;
    EXPECT_EQ(nTotal, uint64_t(w) * uint64_t(h));
}

}  // namespace
}  // namespace orvalix
