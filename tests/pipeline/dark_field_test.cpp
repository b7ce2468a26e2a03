/*
 * Drives dark-frame capture and correction on raw and three-channel images. PutDfcOption with 0xFF
 * in the top byte sets the number of frames, DfcOnePush starts the capture, and the next frames
 * passed to FlatDarkFieldRaw or FlatDarkFieldRgb build the dark frame and the defect list. After
 * PutDfcOption with 1, later frames have the dark frame subtracted and the listed pixels replaced
 * by the mean of their neighbours. The record holds the dark frame, the list and the completion
 * callback between calls, so the order of these calls matters.
 */
#include "pipeline/dark_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "pipeline/bayer.h"
#include "pipeline/flat_field_control.h"
#include "pipeline/flat_field_stage.h"

namespace orvalix {
namespace {

using Pipe8 = ImagePipeline<uint8_t>;
using Pipe16 = ImagePipeline<uint16_t>;

// Without MFLAG_MONO the record counts as colour, which decides how far away the repair looks for
// neighbours. A frame must match w x h for the captured dark frame to apply to it.
template <class P>
std::unique_ptr<P> Record(bool bColor, int32_t w, int32_t h) {
    PipelineConfig c;
    c.nModelFlags = (bColor ? 0 : MFLAG_MONO) | MFLAG_RAW12;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = 1;
    c.nWidth = c.nOutWidth = c.nMaxWidth = w;
    c.nHeight = c.nOutHeight = c.nMaxHeight = h;
    return P::Create(c, nullptr);
}

void CountDone(void* pCtx) { ++*static_cast<int*>(pCtx); }

// The option carries the frame count and has to precede DfcOnePush; exactly nFrames frames then
// follow. The stage gets a writable buffer, so each pass hands it a new copy and the dark frame
// stays identical.
template <class P>
void Capture(P& rec, uint32_t nFrames, const std::vector<typename P::Sample>& f, int32_t w, int32_t h,
             uint32_t nBayer = BAYER_RGGB) {
    PutDfcOption(&rec, 0xFF000000u | nFrames);
    DfcOnePush(&rec);
    for (uint32_t i = 0; i < nFrames; ++i) {
        auto copy = f;
        FlatDarkFieldRaw(rec, copy.data(), w, h, nBayer);
    }
}

bool Listed(const std::vector<DefectXY>& list, int32_t x, int32_t y) {
    return std::any_of(list.begin(), list.end(), [&](const DefectXY& p) { return p.x == x && p.y == y; });
}

// Dark frames with a low noise floor and injected hot pixels: found, then subtracted and repaired.
template <class P>
void FindAndRepair(bool bColor, uint32_t nScale) {
    using T = typename P::Sample;
    const int32_t w = 20, h = 16;
    auto p = Record<P>(bColor, w, h);
    ASSERT_TRUE(p);
    int nDone = 0;
    p->pfnDfcDone.Set(CountDone, &nDone);
    std::vector<T> dark(w * h);
    // The floor cycles through 0 to 4. A scale of 16 lifts 8-bit levels to 12 bits, so the hot
    // value 250 becomes 4000, still below 4095.
    for (int32_t i = 0; i < w * h; ++i) dark[i] = T((i % 5) * nScale);
    const int32_t hot[3][2] = {{6, 6}, {11, 8}, {1, 7}};  // the last inside the border: not listed
    for (auto& hp : hot) dark[hp[1] * w + hp[0]] = T(250 * nScale);
    Capture(*p, 4, dark, w, h);
    // The callback runs once for each captured frame, not once for the whole capture.
    EXPECT_EQ(nDone, 4);
    ASSERT_EQ(p->bDfcValid.load(), 1);
    const auto& list = p->ffcBuffers.defects;
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(Listed(list, 6, 6));
    EXPECT_TRUE(Listed(list, 11, 8));
    // The option reads 2 once a result is held but correction has not been switched on.
    EXPECT_EQ(GetDfcOption(p.get()), 2u);

    PutDfcOption(p.get(), 1);
    std::vector<T> f(w * h);
    // At 8 bits the sum wraps at an injected pixel: at (11, 8) it is 250 + 103 = 353, stored as
    // 97. That is below the dark value, so the expected difference there is 0.
    for (int32_t i = 0; i < w * h; ++i) f[i] = T(dark[i] + (100 + i % 7) * nScale);
    f[6 * w + 6] = T(200 * nScale);
    // In a Bayer mosaic the nearest site of the same colour in a row or column is two away; in
    // mono it is the adjacent pixel.
    const int32_t d = bColor ? 2 : 1;
    std::vector<T> sub(w * h);
    // Subtraction stops at 0 where the frame is darker than the dark frame.
    for (int32_t i = 0; i < w * h; ++i) sub[i] = T(f[i] > dark[i] ? f[i] - dark[i] : 0);
    FlatDarkFieldRaw(*p, f.data(), w, h, BAYER_RGGB);
    for (int32_t i = 0; i < w * h; ++i) {
        if (i == 6 * w + 6 || i == 8 * w + 11) continue;
        EXPECT_EQ(f[i], sub[i]) << i;
    }
    for (auto& hp : hot) {
        // The hot pixel at x = 1 was not listed, so it is subtracted but not repaired; the loop
        // above has already checked it.
        if (hp[0] < 2) continue;
        const int32_t k = hp[1] * w + hp[0];
        // The mean is taken from neighbours after subtraction, and its fraction is cut off. The
        // two listed pixels are far enough apart that neither is a neighbour of the other.
        const uint32_t s = uint32_t(sub[k - d * w]) + sub[k + d * w] + sub[k - d] + sub[k + d];
        EXPECT_EQ(f[k], T(s >> 2));
    }
    // Frames that are merely corrected do not trigger the callback.
    EXPECT_EQ(nDone, 4);
}

TEST(DarkField, FindsAndRepairsHotPixels) {
    FindAndRepair<Pipe8>(true, 1);
    FindAndRepair<Pipe8>(false, 1);
    FindAndRepair<Pipe16>(true, 16);
    FindAndRepair<Pipe16>(false, 16);
}

TEST(DarkField, TwelveBitThresholdAtEightBitScale) {
    const int32_t w = 16, h = 16;
    // Mono: 272 / 16 = 17 passes the threshold of about 16.1; 256 / 16 = 16 does not.
    auto mono = Record<Pipe16>(false, w, h);
    std::vector<uint16_t> f(w * h, 0);
    f[5 * w + 5] = 272;
    f[9 * w + 9] = 256;
    Capture(*mono, 1, f, w, h);
    EXPECT_TRUE(Listed(mono->ffcBuffers.defects, 5, 5));
    EXPECT_FALSE(Listed(mono->ffcBuffers.defects, 9, 9));
    // Colour: the site weight applies first; a green site needs 0.587 v / 16 above the threshold.
    auto colour = Record<Pipe16>(true, w, h);
    std::vector<uint16_t> g(w * h, 0);
    // BayerColorAt takes x before y, while the frame index is y * w + x. These checks make sure
    // that the two test pixels really are a green and a red site.
    ASSERT_EQ(BayerColorAt(BAYER_RGGB, 5, 4), COLOR_GREEN);
    ASSERT_EQ(BayerColorAt(BAYER_RGGB, 4, 4), COLOR_RED);
    g[4 * w + 5] = 470;  // 0.587 x 470 / 16 = 17.2
    g[4 * w + 4] = 470;  // 0.299 x 470 / 16 = 8.8
    Capture(*colour, 1, g, w, h);
    EXPECT_TRUE(Listed(colour->ffcBuffers.defects, 5, 4));
    EXPECT_FALSE(Listed(colour->ffcBuffers.defects, 4, 4));
}

TEST(DarkField, BrightDarkFrameMarksNothingButIsSubtracted) {
    const int32_t w = 24, h = 24;
    auto p = Record<Pipe8>(false, w, h);
    // (94 x 399 + 250) over 400 inner pixels / 576 pixels: a mean of 65.5.
    std::vector<uint8_t> dark(w * h, 94);
    dark[10 * w + 10] = 250;
    Capture(*p, 1, dark, w, h);
    ASSERT_EQ(p->bDfcValid.load(), 1);
    EXPECT_TRUE(p->ffcBuffers.defects.empty());
    PutDfcOption(p.get(), 1);
    std::vector<uint8_t> f(w * h, 100);
    FlatDarkFieldRaw(*p, f.data(), w, h, 0);
    std::vector<uint8_t> want(w * h, 6);
    // 100 - 250 is held at 0. With an empty defect list nothing fills the pixel in, so the 0
    // remains.
    want[10 * w + 10] = 0;
    EXPECT_EQ(f, want);
}

TEST(DarkField, RepeatedCapturesKeepTheListBounded) {
    const int32_t w = 16, h = 16;
    auto p = Record<Pipe8>(false, w, h);
    std::vector<uint8_t> dark(w * h, 2);
    dark[5 * w + 7] = 200;
    // The same hot pixel is found in three captures and must be listed once, not three times.
    for (int i = 0; i < 3; ++i) Capture(*p, 2, dark, w, h);
    EXPECT_EQ(p->ffcBuffers.defects.size(), 1u);
    // -1 drops the result and the list.
    int nDone = 0;
    p->pfnDfcDone.Set(CountDone, &nDone);
    PutDfcOption(p.get(), 0xFFFFFFFFu);
    // The callback was installed after the captures, so this 1 comes from dropping the result.
    EXPECT_EQ(nDone, 1);
    EXPECT_TRUE(p->ffcBuffers.defects.empty());
    EXPECT_EQ(GetDfcOption(p.get()), 0u);
}

TEST(DarkField, ListSizeIsCapped) {
    const int32_t w = 2100, h = 2100;
    auto p = Record<Pipe8>(false, w, h);
    std::vector<uint8_t> dark(size_t(w) * h, 0);
    for (int32_t y = 0; y < h; y += 2)
        for (int32_t x = 0; x < w; x += 2) dark[size_t(y) * w + x] = 250;
    Capture(*p, 1, dark, w, h);
    EXPECT_EQ(p->ffcBuffers.defects.size(), kMaxDarkDefects);
}

TEST(DarkField, OtherGeometryGetsNoStrayRepairs) {
    auto p = Record<Pipe8>(true, 16, 16);
    std::vector<uint8_t> dark(256, 1);
    dark[6 * 16 + 6] = 200;
    Capture(*p, 1, dark, 16, 16);
    PutDfcOption(p.get(), 1);
    ASSERT_EQ(p->ffcBuffers.defects.size(), 1u);
    int nDone = 0;
    p->pfnDfcDone.Set(CountDone, &nDone);
    // A window frame after a region change: neither the dark frame nor the list applies; both are
    // dropped.
    std::vector<uint8_t> win(12 * 10, 90);
    // The 12 x 10 frame does not match the 16 x 16 capture. Unchanged pixels show that the dark
    // level of 1 was not subtracted, and the drop is reported through one callback.
    FlatDarkFieldRaw(*p, win.data(), 12, 10, BAYER_GRBG);
    EXPECT_EQ(win, std::vector<uint8_t>(12 * 10, 90));
    EXPECT_TRUE(p->ffcBuffers.defects.empty());
    EXPECT_EQ(GetDfcOption(p.get()), 0u);
    EXPECT_EQ(nDone, 1);
}

TEST(DarkField, ListPointsOutsideTheFrameAreSkipped) {
    auto p = Record<Pipe16>(true, 8, 8);
    // In a colour frame a repair reads two pixels to each side, so in 8 x 8 the usable range is 2
    // to 5. At x = 6 the right neighbour would be column 8, past the row; the entries with 40 lie
    // outside the frame altogether.
    p->ffcBuffers.defects = {{1, 4}, {6, 4}, {4, 1}, {4, 6}, {40, 4}, {4, 40}};
    std::vector<uint16_t> f(64, 500);
    FixDefectList<uint16_t>(8, 8, f.data(), *p);
    EXPECT_EQ(f, std::vector<uint16_t>(64, 500));
    // A null dark frame means that nothing is subtracted.
    SubtractDark<uint16_t>(8, 8, f.data(), nullptr);
    EXPECT_EQ(f, std::vector<uint16_t>(64, 500));
}

// In three-channel images neighbours are adjacent pixels even for a colour record, so the border
// left out of the search is one pixel wide instead of two.
TEST(DarkField, ThreeChannelImages) {
    const int32_t w = 6, h = 5;
    const size_t nRow = 20;  // 18 bytes padded to 4
    auto p = Record<Pipe8>(true, w, h);
    int nDone = 0;
    p->pfnDfcDone.Set(CountDone, &nDone);
    std::vector<uint8_t> dark(nRow * h, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) dark[y * nRow + x * 3 + k] = uint8_t(1 + k);
    // Row 1 and column 1 are inside the search region of three-channel images.
    for (int k = 0; k < 3; ++k) dark[1 * nRow + 1 * 3 + k] = 120;
    for (int k = 0; k < 3; ++k) dark[2 * nRow + 0 * 3 + k] = 120;  // border column: not listed
    PutDfcOption(p.get(), 0xFF000002u);
    DfcOnePush(p.get());
    for (int i = 0; i < 2; ++i) {
        auto copy = dark;
        FlatDarkFieldRgb(*p, copy.data(), w, h, nRow);
    }
    EXPECT_EQ(nDone, 2);
    ASSERT_EQ(p->ffcBuffers.defects.size(), 1u);
    EXPECT_TRUE(Listed(p->ffcBuffers.defects, 1, 1));

    PutDfcOption(p.get(), 1);
    std::vector<uint8_t> img(nRow * h, 7);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) img[y * nRow + x * 3 + k] = uint8_t(40 + 10 * x + k);
    // sub starts as a copy of the image, so its padding bytes keep the 7 that must still be there
    // after the call.
    std::vector<uint8_t> sub = img;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const size_t i = y * nRow + x * 3 + k;
                sub[i] = img[i] > dark[i] ? uint8_t(img[i] - dark[i]) : 0;
            }
    FlatDarkFieldRgb(*p, img.data(), w, h, nRow);
    std::vector<uint8_t> want = sub;
    for (int k = 0; k < 3; ++k) {
        const size_t i = 1 * nRow + 1 * 3 + k;
        // Channels are repaired separately from the pixels above, below, left and right. For k = 0
        // these are 49, 49, 39 and 59 after subtraction, and 196 >> 2 is 49.
        want[i] = uint8_t((sub[i - nRow] + sub[i + nRow] + sub[i - 3] + sub[i + 3]) >> 2);
    }
    EXPECT_EQ(img, want);  // padding bytes stay 7
}

// A second dark frame with other hot pixels leaves only its own in the list, and a clean one leaves
// none: the pixels only the first frame showed are no longer repaired.
template <class P>
void SecondCaptureSupersedes(bool bColor, uint32_t nScale) {
    using T = typename P::Sample;
    const int32_t w = 20, h = 16;
    auto p = Record<P>(bColor, w, h);
    ASSERT_TRUE(p);
    auto darkWith = [&](std::initializer_list<std::pair<int32_t, int32_t>> hot) {
        std::vector<T> d(w * h, T(2 * nScale));
        for (const auto& [x, y] : hot) d[y * w + x] = T(250 * nScale);
        return d;
    };
    Capture(*p, 2, darkWith({{6, 6}, {11, 8}}), w, h);
    ASSERT_EQ(p->ffcBuffers.defects.size(), 2u);
    Capture(*p, 2, darkWith({{9, 4}}), w, h);
    ASSERT_EQ(p->ffcBuffers.defects.size(), 1u);
    EXPECT_TRUE(Listed(p->ffcBuffers.defects, 9, 4));

    PutDfcOption(p.get(), 1);
    std::vector<T> f(w * h, T(100 * nScale));
    // Pixel (6, 6) is hot in the first dark frame only, so it must keep 240 - 2 = 238. Pixel (9,
    // 4) has a dark value of 250, so it drops to 0 and is then filled with its neighbours' 98.
    f[6 * w + 6] = f[4 * w + 9] = T(240 * nScale);
    FlatDarkFieldRaw(*p, f.data(), w, h, BAYER_RGGB);
    EXPECT_EQ(f[6 * w + 6], T(238 * nScale));  // subtracted only
    EXPECT_EQ(f[4 * w + 9], T(98 * nScale));   // the neighbours' mean

    // This capture starts while correction is still switched on, and it must replace the list all
    // the same.
    Capture(*p, 2, darkWith({}), w, h);
    EXPECT_TRUE(p->ffcBuffers.defects.empty());
}

TEST(DarkField, EachCaptureReplacesTheDefectList) {
    SecondCaptureSupersedes<Pipe8>(false, 1);
    SecondCaptureSupersedes<Pipe8>(true, 1);
    SecondCaptureSupersedes<Pipe16>(false, 16);
    SecondCaptureSupersedes<Pipe16>(true, 16);
    // Three-channel images: the same.
    const int32_t w = 6, h = 5;
    const size_t nRow = 20;
    auto p = Record<Pipe8>(true, w, h);
    // One record is used for both points, so a list of size 1 in the second pass proves that the
    // first point is gone.
    for (const auto& [x, y] : {std::pair{1, 1}, std::pair{3, 2}}) {
        std::vector<uint8_t> dark(nRow * h, 1);
        for (int k = 0; k < 3; ++k) dark[y * nRow + x * 3 + k] = 120;
        PutDfcOption(p.get(), 0xFF000001u);
        DfcOnePush(p.get());
        FlatDarkFieldRgb(*p, dark.data(), w, h, nRow);
        ASSERT_EQ(p->ffcBuffers.defects.size(), 1u);
        EXPECT_TRUE(Listed(p->ffcBuffers.defects, x, y));
    }
}

}  // namespace
}  // namespace orvalix
