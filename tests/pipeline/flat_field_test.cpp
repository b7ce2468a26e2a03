/*
 * Exercises flat-field correction from the gain arithmetic up to whole captures on synthetic
 * frames. A pipeline record holds all the state: the frame count, the running sums, the gains and
 * the flags. The usual order is PutFfcOption with 0xFF in the top byte to set the number of
 * frames, FfcOnePush to start, that many frames through FlatDarkFieldRaw or FlatDarkFieldRgb, then
 * PutFfcOption with 1 to apply the gains in place. The tests watch progress through a callback
 * counter and the word from GetFfcOption, and also cover cancelling, geometry changes and the
 * largest frame.
 */
#include "pipeline/flat_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pipeline/bayer.h"
#include "pipeline/flat_field_control.h"
#include "pipeline/flat_field_stage.h"

namespace orvalix {
namespace {

using Pipe8 = ImagePipeline<uint8_t>;
using Pipe16 = ImagePipeline<uint16_t>;

// Builds a record whose current, output and maximum sizes are all w x h, so a frame of that size
// fits exactly and smaller windows can follow. Both sample widths get the 12-bit raw flag; only
// the mono flag depends on bColor.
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

// The callback fires for each captured frame and again when a capture or result is dropped, so the
// tests compare the counter with frames plus drops, not with finished captures. pCtx must point to
// an int that outlives the calls.
void CountDone(void* pCtx) { ++*static_cast<int*>(pCtx); }

// A flat scene darkened towards the corners; each colour of the Bayer code has its own level.
template <class T>
std::vector<T> VignettedFlat(int32_t w, int32_t h, bool bColor, uint32_t nBayer, double dLevel) {
    std::vector<T> f(size_t(w) * size_t(h));
    const double base[3] = {1.0, 0.8, 0.6};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double dx = x - w / 2.0, dy = y - h / 2.0;
            // The factor is 1.0 at the centre and falls with the squared distance to 0.6 at corner
            // (0, 0), where dx and dy are half the size. With the weakest colour at 0.6, a level
            // of 250 still leaves 250 x 0.6 x 0.6 = 90, so no sample is zero.
            const double fall = 1.0 - 0.4 * (dx * dx + dy * dy) / (w * w / 4.0 + h * h / 4.0);
            const double c = bColor ? base[BayerColorAt(nBayer, uint32_t(x), uint32_t(y))] : 1.0;
            f[size_t(y) * w + x] = T(dLevel * c * fall);
        }
    return f;
}

// A gain is the mean nSum / nCount divided by the pixel's own entry, in 16.16 fixed point, so
// 65536 means 1.0. For entry 7, sum 100 and count 3 it is 100 x 65536 / 21, rounded down to
// 312076. A count of 0 gives 0 instead of a division by zero.
TEST(FlatField, GainFormula) {
    struct Case {
        uint32_t nEntry;
        uint64_t nSum, nCount;
        uint32_t nWant;
    };
    const uint64_t kBig = uint64_t(20000000) * 255 * 65535;  // sum x 65536 would pass 2^64
    const Case cases[] = {
        {100, 300, 3, 65536},
        {0, 1000, 10, 100u * 65536u},      // a zero entry counts as 1
        {1, 1000, 10, 100u * 65536u},
        {200, 300, 3, 32768},
        {255 * 65535, kBig, 20000000, 65536},
        {0, 50ull * 4095 * 1000, 1000, std::numeric_limits<uint32_t>::max()},  // dead pixel saturates
        {7, 100, 3, uint32_t(100ull * 65536 / 21)},
        {5, 100, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ComputeFfcGain(c.nEntry, c.nSum, c.nCount), c.nWant) << c.nEntry;
}

// The limit comes from the bit depth passed in, not from the sample type: 60000 x 1.5 = 90000
// stops at 65535 with 16 bits, while 6000 x 1.5 = 9000 stops at 4095 with 12.
TEST(FlatField, ApplyClampsToBitDepth) {
    std::vector<uint16_t> f = {60000, 1000, 4000};
    const std::vector<uint32_t> g = {98304, 98304, 98304};  // x 1.5
    ApplyFfcGains<uint16_t>(3, 1, f.data(), 16, g.data());
    EXPECT_EQ(f, (std::vector<uint16_t>{65535, 1500, 6000}));
    // Runs on the output of the first call, so the middle sample goes from 1500 to 2250.
    ApplyFfcGains<uint16_t>(3, 1, f.data(), 12, g.data());
    EXPECT_EQ(f, (std::vector<uint16_t>{4095, 2250, 4095}));
    std::vector<uint8_t> b = {200, 100, 0};
    // The largest gain must not wrap the product: 200 ends at 255, while 0 stays 0 whatever its
    // gain.
    const std::vector<uint32_t> big = {0xFFFFFFFFu, 65536, 0xFFFFFFFFu};
    ApplyFfcGains<uint8_t>(3, 1, b.data(), 8, big.data());
    EXPECT_EQ(b, (std::vector<uint8_t>{255, 100, 0}));
}

// Captures N frames of the vignetted flat, then corrects one: every colour comes out flat.
template <class P>
void CaptureThenFlatten(bool bColor, uint32_t nBayer, double dLevel) {
    using T = typename P::Sample;
    const int32_t w = 24, h = 18;
    auto p = Record<P>(bColor, w, h);
    ASSERT_TRUE(p);
    int nDone = 0;
    p->pfnFfcDone.Set(CountDone, &nDone);
    // The low bits give the number of frames, here 3, which must match the loop below for the
    // capture to end on its last pass.
    ASSERT_EQ(PutFfcOption(p.get(), 0xFF000003u), 1);
    ASSERT_EQ(FfcOnePush(p.get()), 1);
    for (int i = 0; i < 3; ++i) {
        std::vector<T> f = VignettedFlat<T>(w, h, bColor, nBayer, dLevel);
        FlatDarkFieldRaw(*p, f.data(), w, h, nBayer);
        // Capturing only reads the frame; it must come out unchanged because no gains are in use
        // yet.
        EXPECT_EQ(f, VignettedFlat<T>(w, h, bColor, nBayer, dLevel));  // no correction yet
    }
    EXPECT_EQ(nDone, 3);
    EXPECT_EQ(GetFfcOption(p.get()), 2u);  // reference, correction off
    ASSERT_EQ(PutFfcOption(p.get(), 1), 1);
    EXPECT_EQ(GetFfcOption(p.get()), 1u);

    std::vector<T> f = VignettedFlat<T>(w, h, bColor, nBayer, dLevel);
    // The correction overwrites f, so the expected means are taken from a copy of the input.
    const std::vector<T> in = f;
    double sum[3] = {}, cnt[3] = {};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Each Bayer colour is averaged separately, since one common mean would pull the
            // colours to the same level and destroy the white balance of the scene. Mono frames
            // put everything in slot 0.
            const int c = bColor ? BayerColorAt(nBayer, uint32_t(x), uint32_t(y)) : 0;
            sum[c] += in[size_t(y) * w + x];
            ++cnt[c];
        }
    FlatDarkFieldRaw(*p, f.data(), w, h, nBayer);
    EXPECT_EQ(nDone, 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int c = bColor ? BayerColorAt(nBayer, uint32_t(x), uint32_t(y)) : 0;
            // The target is the whole-number mean of the pixel's colour; one count of slack covers
            // the rounding down of the gain and of the corrected sample.
            EXPECT_NEAR(f[size_t(y) * w + x], std::floor(sum[c] / cnt[c]), 1.0) << x << "," << y << " code " << nBayer;
        }
}

TEST(FlatField, CaptureFlattensEveryBayerCodeAndMono) {
    for (uint32_t code : {BAYER_GBRG, BAYER_RGGB, BAYER_BGGR, BAYER_GRBG}) {
        CaptureThenFlatten<Pipe8>(true, code, 250.0);
        CaptureThenFlatten<Pipe16>(true, code, 4000.0);
    }
    CaptureThenFlatten<Pipe8>(false, 0, 200.0);
    CaptureThenFlatten<Pipe16>(false, 0, 4095.0);
}

TEST(FlatField, ZeroColourSumEndsWithoutResult) {
    auto p = Record<Pipe8>(true, 8, 8);
    int nDone = 0;
    p->pfnFfcDone.Set(CountDone, &nDone);
    FfcOnePush(p.get());  // N = 0 becomes 1
    std::vector<uint8_t> f(64, 100);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            if (BayerColorAt(BAYER_RGGB, uint32_t(x), uint32_t(y)) == COLOR_BLUE) f[y * 8 + x] = 0;
    FlatDarkFieldRaw(*p, f.data(), 8, 8, BAYER_RGGB);
    EXPECT_EQ(nDone, 1);
    EXPECT_EQ(p->bFfcCapture.load(), 0);
    EXPECT_EQ(p->bFfcValid.load(), 0);
    EXPECT_EQ(GetFfcOption(p.get()), 0u);
}

TEST(FlatField, ControlWordAndStateWord) {
    auto p = Record<Pipe16>(false, 4, 4);
    int nDone = 0;
    p->pfnFfcDone.Set(CountDone, &nDone);
    PutFfcOption(p.get(), 1);  // no reference: nothing
    EXPECT_EQ(p->bFfcOn.load(), 0);
    PutFfcOption(p.get(), 0xFFFFFFFFu);  // nothing to drop: no callback
    EXPECT_EQ(nDone, 0);
    PutFfcOption(p.get(), 0xFF000010u);
    EXPECT_EQ(p->nFfcFrames, 16);
    PutFfcOption(p.get(), 0xFE000010u);  // not a control word
    PutFfcOption(p.get(), 7);
    EXPECT_EQ(p->nFfcFrames, 16);
    FfcOnePush(p.get());
    std::vector<uint16_t> f(16, 1000);
    FlatDarkFieldRaw(*p, f.data(), 4, 4, 0);
    FlatDarkFieldRaw(*p, f.data(), 4, 4, 0);
    // The state word holds the frames asked for from bit 16 up, the frames taken so far in bits 8
    // to 15, and the state in the low byte: 0 for no result, 1 for correction on, 2 for a result
    // that is not applied.
    EXPECT_EQ(GetFfcOption(p.get()), (16u << 16) | (2u << 8));
    // -1 cancels the capture under way and reports it.
    PutFfcOption(p.get(), 0xFFFFFFFFu);
    // Two captured frames and one cancellation make three calls.
    EXPECT_EQ(nDone, 3);
    EXPECT_EQ(GetFfcOption(p.get()), 0u);
    EXPECT_EQ(p->nFfcFrames, 0);

    // Cancelling also cleared the frame count, so this push falls back to a single frame and the
    // next call completes the capture.
    FfcOnePush(p.get());
    FlatDarkFieldRaw(*p, f.data(), 4, 4, 0);
    EXPECT_EQ(GetFfcOption(p.get()), 2u);
    PutFfcOption(p.get(), 1);
    EXPECT_EQ(GetFfcOption(p.get()), 1u);
    // A new capture keeps the old result in use while it runs.
    PutFfcOption(p.get(), 0xFF000002u);
    FfcOnePush(p.get());
    EXPECT_EQ(GetFfcOption(p.get()), (2u << 16) | 1u);
    PutFfcOption(p.get(), 0);
    EXPECT_EQ(GetFfcOption(p.get()) & 0xFF, 2u);
    PutFfcOption(p.get(), 0xFFFFFFFFu);
    EXPECT_EQ(GetFfcOption(p.get()), 0u);
    // The single captured frame was the fourth call. Dropping the running capture and the old
    // result together adds just one more.
    EXPECT_EQ(nDone, 5);
    // The sample type has to be spelled out, as it can't be deduced from nullptr. A null record is
    // refused with 0.
    EXPECT_EQ(FfcOnePush<uint8_t>(nullptr), 0);
    EXPECT_EQ(PutFfcOption<uint8_t>(nullptr, 1), 0);
    EXPECT_EQ(GetFfcOption<uint8_t>(nullptr), 0u);
}

TEST(FlatField, GeometryChangeRestartsCaptureAndDropsResult) {
    auto p = Record<Pipe8>(false, 8, 8);
    int nDone = 0;
    p->pfnFfcDone.Set(CountDone, &nDone);
    PutFfcOption(p.get(), 0xFF000002u);
    FfcOnePush(p.get());
    std::vector<uint8_t> a(64, 100), b(36, 50);
    FlatDarkFieldRaw(*p, a.data(), 8, 8, 0);
    FlatDarkFieldRaw(*p, b.data(), 6, 6, 0);  // a window: the sums start again from this frame
    EXPECT_EQ(p->nFfcCount, 1);
    EXPECT_EQ(p->bFfcCapture.load(), 1);
    // Makes pixel 7 darker in the second frame only, so its average lies between 25 and 50 while
    // the others stay at 50. Its gain must then exceed that of pixel 0, which the uniform window
    // of 40s shows.
    b[7] = 25;
    FlatDarkFieldRaw(*p, b.data(), 6, 6, 0);
    ASSERT_EQ(p->bFfcValid.load(), 1);
    PutFfcOption(p.get(), 1);
    std::vector<uint8_t> win(36, 40);
    FlatDarkFieldRaw(*p, win.data(), 6, 6, 0);
    EXPECT_GT(win[7], win[0]);
    EXPECT_EQ(nDone, 3);
    // Another geometry: the frame is left alone and the result dropped, which is reported.
    std::vector<uint8_t> full(64, 100);
    // The gains were made for 6 x 6, so they can't be matched to the pixels of an 8 x 8 frame.
    FlatDarkFieldRaw(*p, full.data(), 8, 8, 0);
    EXPECT_EQ(full, std::vector<uint8_t>(64, 100));
    EXPECT_EQ(nDone, 4);
    EXPECT_EQ(GetFfcOption(p.get()), 0u);
}

TEST(FlatField, EmptyFrameOnlyCounts) {
    auto p = Record<Pipe8>(false, 8, 8);
    int nDone = 0;
    p->pfnFfcDone.Set(CountDone, &nDone);
    PutFfcOption(p.get(), 0xFF000002u);
    FfcOnePush(p.get());
    std::vector<uint8_t> a(64, 100);
    FlatDarkFieldRaw(*p, a.data(), 8, 8, 0);
    // A frame of height 0 advances the count and completes the capture, but unlike another real
    // size it does not restart the sums; the gains come from the first frame.
    FlatDarkFieldRaw(*p, a.data(), 8, 0, 0);
    EXPECT_EQ(nDone, 2);
    EXPECT_EQ(p->bFfcValid.load(), 1);
}

TEST(FlatField, ThreeChannelImagesPerChannel) {
    const int32_t w = 5, h = 4;
    // Rows are addressed by this stride and not by w x 3, so a mix-up would show as shifted
    // channels or altered padding.
    const size_t nRow = 16;  // 15 bytes padded to 4
    auto p = Record<Pipe8>(true, w, h);
    int nDone = 0;
    p->pfnFfcDone.Set(CountDone, &nDone);
    auto image = [&](uint8_t nPad) {
        std::vector<uint8_t> img(nRow * h, nPad);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) img[y * nRow + x * 3 + k] = uint8_t((200 - 30 * k) - 8 * (x + y));
        return img;
    };
    PutFfcOption(p.get(), 0xFF000002u);
    FfcOnePush(p.get());
    for (int i = 0; i < 2; ++i) {
        auto img = image(9);
        FlatDarkFieldRgb(*p, img.data(), w, h, nRow);
    }
    EXPECT_EQ(nDone, 2);
    ASSERT_EQ(p->bFfcValid.load(), 1);
    PutFfcOption(p.get(), 1);
    auto img = image(9);
    const auto in = img;
    FlatDarkFieldRgb(*p, img.data(), w, h, nRow);
    // Each channel is flattened to its own mean, taken over the image pixels without the padding.
    for (int k = 0; k < 3; ++k) {
        double s = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) s += in[y * nRow + x * 3 + k];
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) EXPECT_NEAR(img[y * nRow + x * 3 + k], std::floor(s / (w * h)), 1.0);
    }
    for (int32_t y = 0; y < h; ++y) EXPECT_EQ(img[y * nRow + 15], 9);  // padding untouched

    // A channel summing to 0 gives no new result; the old one stays.
    PutFfcOption(p.get(), 0xFF000001u);
    FfcOnePush(p.get());
    std::vector<uint8_t> dark(nRow * h, 0);
    for (size_t i = 0; i < dark.size(); i += 3) dark[i] = 50;
    FlatDarkFieldRgb(*p, dark.data(), w, h, nRow);
    EXPECT_EQ(GetFfcOption(p.get()), 1u);
    // Raw frames of the same size do not fit the three-channel gains.
    std::vector<uint8_t> raw(w * h, 77);
    FlatDarkFieldRaw(*p, raw.data(), w, h, 0);
    EXPECT_EQ(raw, std::vector<uint8_t>(w * h, 77));
    EXPECT_EQ(GetFfcOption(p.get()), 0u);
}

}  // namespace
}  // namespace orvalix

namespace orvalix {
namespace {

// The catalogue's largest frame: sums, gains and the defect search stay in range at 8 and 16 bits.
template <class P>
void LargestFrame(uint32_t nBits) {
    using T = typename P::Sample;
    const int32_t w = 5440, h = 3648;
    // The full-scale value: 255 for 8 bits, 4095 for the 12-bit samples carried in 16-bit storage.
    const T nTop = T((1u << nBits) - 1);
    auto p = Record<P>(true, w, h);
    ASSERT_TRUE(p);
    std::vector<T> f(size_t(w) * h, nTop);
    f[0] = 0;  // a dead pixel at the corner
    FfcOnePush(p.get());
    FlatDarkFieldRaw(*p, f.data(), w, h, BAYER_GRBG);
    ASSERT_EQ(p->bFfcValid.load(), 1);
    EXPECT_EQ(p->ffcBuffers.pGain[1], 65536u);  // a blue site: its colour is flat
    // The zero entry counts as 1, so the gain is nearly the mean x 65536. One dead pixel among
    // millions lowers that mean only slightly, which keeps the gain above nTop x 65535.
    EXPECT_GT(p->ffcBuffers.pGain[0], uint32_t{nTop} * 65535u);
    PutFfcOption(p.get(), 1);

    std::vector<T> d(size_t(w) * h, 3);
    // One bright pixel on a level of 3, 240 at 8 bits or 3840 at 12, must be found as the only
    // defect, even this close to the far corner of the frame.
    d[size_t(h - 3) * w + (w - 3)] = T(nTop - nTop / 16);  // last inner pixel
    DfcOnePush(p.get());
    FlatDarkFieldRaw(*p, d.data(), w, h, BAYER_GRBG);
    ASSERT_EQ(p->ffcBuffers.defects.size(), 1u);
    PutDfcOption(p.get(), 1);
    FlatDarkFieldRaw(*p, f.data(), w, h, BAYER_GRBG);
    // The dark level 3 is taken off and the gain here is 1.0. The dead pixel below stays at 0
    // instead of wrapping under zero.
    EXPECT_EQ(f[1], nTop - 3);
    EXPECT_EQ(f[0], 0);
}

TEST(FlatField, LargestFrameEightBit) { LargestFrame<Pipe8>(8); }
TEST(FlatField, LargestFrameSixteenBit) { LargestFrame<Pipe16>(12); }

}  // namespace
}  // namespace orvalix
