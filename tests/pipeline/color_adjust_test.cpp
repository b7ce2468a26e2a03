/*
 * Compares ApplyColorAdjust with Reference, a slow per-pixel version of the same formulas, over
 * tables of settings, depths and pixel layouts. A test creates an ImagePipeline record, applies
 * its setters, takes the shared table lock, and then builds a ColorAdjustState from the record and
 * a parameter snapshot. The stage works in place on an Image, so the tests keep a copy of the
 * input wherever they need the old values. Separate cases pin down neutral settings, zero
 * saturation, 16-bit sums beyond 32 bits and the camera ISP path.
 */
#include "pipeline/color_adjust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "pipeline/demosaic.h"
#include "pipeline/image_pipeline.h"

namespace orvalix {
namespace {

// Sets up a colour record whose output size equals its sensor size. PIXFMT_RAW8 is supported in
// addition to the requested format, and nExtraFlags becomes the whole model flag word.
PipelineConfig ColourConfig(uint8_t nRawFormat, uint64_t nExtraFlags = 0) {
    PipelineConfig c;
    c.nModelFlags = nExtraFlags;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[nRawFormat] = 1;
    c.nWidth = c.nOutWidth = c.nMaxWidth = 16;
    c.nHeight = c.nOutHeight = c.nMaxHeight = 8;
    c.nMaxExpoTime = 1000000;
    return c;
}

// A work image of w x h pixels with padded rows; every sample random, padding included.
template <class T>
struct Image {
    // Members are initialised in declaration order, so nStride must stay above s, whose size is
    // computed from it. The stride counts samples of T, not bytes.
    int32_t w, h;
    unsigned nSamples;
    size_t nStride;
    std::vector<T> s;
    Image(int32_t w_, int32_t h_, unsigned n, unsigned nBits, uint32_t nSeed, bool bExtremes = false)
        : w(w_), h(h_), nSamples(n), nStride(DemosaicRowSamples<T>(w_, int(n))), s(nStride * size_t(h_)) {
        std::mt19937 rng(nSeed);
        const uint32_t nMax = (1u << nBits) - 1;
        for (T& v : s) {
            const uint32_t r = rng();
            // With bExtremes about a quarter of the samples are 0 and a quarter are nMax, so sums
            // reach both clamps often. The rest stay random over the depth's range.
            v = T(bExtremes ? ((r & 3) == 0 ? 0 : ((r & 3) == 1 ? nMax : r % (nMax + 1))) : r % (nMax + 1));
        }
    }
};

// The stage as the formulas state it, per pixel: 8-bit through the record's colour tables, 16-bit
// with double products (exact below 2^53).
template <class T>
void Reference(const ImagePipeline<T>& rec, const ColorAdjustState<T>& st, Image<T>& img) {
    const int64_t V = (int64_t(1) << st.nBits) - 1;
    // The comparisons are made in double before the cast, so a value outside the range becomes 0
    // or V and is not converted while out of range. Values between are cut toward zero.
    auto limit = [V](double v) -> int64_t { return v <= 0.0 ? 0 : (v >= double(V) ? V : int64_t(v)); };
    auto matrix = [&](int r, const T* p) -> int64_t {
        int64_t s;
        if constexpr (sizeof(T) == 1) {
            // The table entries are products scaled by 2^14. Starting the sum in int64_t keeps it
            // exact even when three entries together pass 2^31, as they do for the huge matrix.
            s = int64_t(rec.ColorTable(3 * r)[p[0]]) + rec.ColorTable(3 * r + 1)[p[1]] + rec.ColorTable(3 * r + 2)[p[2]];
            s >>= 14;
        } else {
            const double d = double(st.aColorFixed[3 * r]) * p[0] + double(st.aColorFixed[3 * r + 1]) * p[1] +
                             double(st.aColorFixed[3 * r + 2]) * p[2];
            // floor matches what an arithmetic shift by 14 does to a negative sum; the clamp below
            // then turns such results into 0.
            s = int64_t(std::floor(d / 16384.0));
        }
        return std::clamp<int64_t>(s, 0, V);
    };
    // These three flags are true when there is nothing to do: bHueSat for hue 0 and saturation
    // 128, bTone for neutral gamma, brightness and contrast, and bMatrix when in addition no
    // colour matrix is set.
    const bool bHueSat = st.nHue == 0 && st.nSaturation == 128;
    const bool bTone = st.nGamma == 100 && st.nBrightness == 0 && st.nContrast == 0;
    const bool bMatrix = bHueSat && !st.bColorMatrix;
    for (int32_t y = 0; y < img.h; ++y) {
        for (int32_t x = 0; x < img.w; ++x) {
            T* p = img.s.data() + size_t(y) * img.nStride + size_t(x) * img.nSamples;
            // The luminance is taken before any branch writes to p, as the chrome branches
            // overwrite the three samples it is computed from.
            const double luma = rec.Luma(0)[p[0]] + rec.Luma(1)[p[1]] + rec.Luma(2)[p[2]];
            if (st.bCameraIsp) {
                // With the camera ISP neither the matrix nor the tone LUT applies: chrome stores
                // the truncated luminance, and a colour pixel passes through unchanged.
                if (st.bChrome) p[0] = p[1] = p[2] = T(limit(std::trunc(luma)));
            } else if (st.bChrome) {
                const int64_t g = limit(std::trunc(luma));
                // With hue or saturation set, the grey is multiplied by the sum of the three grey
                // weights and limited again, which keeps the LUT index within 0..V. A supplied
                // matrix plays no part here, since the choice below tests bHueSat and not bMatrix.
                const double k = st.aGrey[0] + st.aGrey[1] + st.aGrey[2];
                p[0] = p[1] = p[2] = bHueSat ? st.pToneLut[g] : st.pToneLut[limit(double(g) * k)];
            } else if (bTone && bMatrix) {
            } else if (bTone) {
                // The three results are computed before any is stored, because each matrix row
                // reads the original p[0], p[1] and p[2].
                const int64_t r = matrix(0, p), g = matrix(1, p), b = matrix(2, p);
                p[0] = T(r), p[1] = T(g), p[2] = T(b);
            } else if (bMatrix) {
                // The sample itself is the LUT index, so the image must hold no value above V. A
                // fourth sample in the pixel is left alone in this and the other branches.
                for (int c = 0; c < 3; ++c) p[c] = st.pToneLut[p[c]];
            } else {
                const int64_t r = matrix(0, p), g = matrix(1, p), b = matrix(2, p);
                p[0] = st.pToneLut[r], p[1] = st.pToneLut[g], p[2] = st.pToneLut[b];
            }
        }
    }
}

struct Settings {
    const char* name;
    int32_t nHue, nSat, nBright, nContrast, nGamma;
    bool bChrome;
    int nMatrix;  // 0 none, 1 identity supplied, 2 mild, 3 strong, 4 huge
};

// The rows are picked to steer the branches in Reference: hue 35 with saturation 190 uses the
// matrix without the LUT, "matrix and tone" uses both, and the two chrome rows differ in whether
// the grey is scaled before the lookup.
const Settings kSettings[] = {
    {"neutral", 0, 128, 0, 0, 100, false, 0},
    {"identity matrix", 0, 128, 0, 0, 100, false, 1},
    {"hue and saturation", 35, 190, 0, 0, 100, false, 0},
    {"strong saturation hue 90", 90, 255, 0, 0, 100, false, 0},
    {"saturation 0", 0, 0, 0, 0, 100, false, 0},
    {"tone only", 0, 128, 20, -30, 140, false, 0},
    {"matrix and tone", -120, 40, -64, 100, 20, false, 2},
    {"strong matrix and saturation", 170, 255, 64, -100, 180, false, 3},
    {"brightness and gamma", 0, 128, 10, 0, 80, false, 0},
    {"chrome with hue", 60, 200, 0, 50, 100, true, 0},
    {"chrome neutral", 0, 128, 0, 0, 100, true, 2},
    {"huge matrix: 8-bit sums pass 2^31", 0, 128, 0, 0, 100, false, 4},
};

// Numbers other than 2, 3 and 4 give the identity, 0 included, so the caller tests for 0 first. In
// the huge matrix a pixel of 255, 255, 0 makes the first row 2 * 450 * 255 * 16384 =
// 3,760,128,000, beyond 2^31.
void MatrixOf(double aM[9], int nMatrix) {
    static const double kMild[9] = {1.6, -0.4, -0.2, -0.3, 1.5, -0.2, -0.1, -0.5, 1.6};
    static const double kStrong[9] = {9.0, -5.0, -3.0, -6.0, 8.0, -1.0, 4.0, -7.0, 4.0};
    static const double kHuge[9] = {450.0, 450.0, -450.0, -2.0, 1.0, 2.0, 450.0, -450.0, 450.0};
    static const double kId[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double* p = nMatrix == 4 ? kHuge : (nMatrix == 3 ? kStrong : (nMatrix == 2 ? kMild : kId));
    std::copy_n(p, 9, aM);
}

// Runs the settings table for one sample type and raw format. A fresh record is created for each
// row, so no setting carries over from the row before. An ASSERT failure returns from this helper
// only; a test that calls it twice still makes its second call.
template <class T>
void CheckAgainstReference(uint8_t nRawFormat, uint64_t nFlags) {
    for (const Settings& s : kSettings) {
        auto rec = ImagePipeline<T>::Create(ColourConfig(nRawFormat, nFlags), nullptr);
        ASSERT_TRUE(rec);
        ImagePipeline<T>::PutHueSatBright(rec.get(), s.nHue, s.nSat, s.nBright);
        ImagePipeline<T>::PutContrastGamma(rec.get(), s.nContrast, s.nGamma);
        if (s.nMatrix) {
            double aM[9];
            MatrixOf(aM, s.nMatrix);
            rec->PutColorMatrix(aM, true);
        }
        PipelineParams snap = LoadParams(rec->params);
        // Chrome is set in the snapshot and not in the record, so the state has to be built from
        // snap to pick it up.
        snap.bChrome = s.bChrome ? 1 : 0;
        // The lock is held to the end of this loop pass, because both Reference and the stage read
        // tables through rec and st.
        auto lock = rec->LockTablesShared();
        const ColorAdjustState<T> st = ColorAdjustStateOf(*rec, snap);
        for (unsigned n : {3u, 4u}) {
            for (bool bExtremes : {false, true}) {
                // 13 pixels of 3 samples make 39, so an 8-bit row ends in padding. The padding is
                // random too, and comparing whole vectors catches a write to it.
                Image<T> img(13, 5, n, rec->nBits, 1234u + n, bExtremes);
                const std::vector<T> original = img.s;
                Image<T> expect = img;
                Reference(*rec, st, expect);
                // Rows 1..3 as one stripe: rows outside it stay as they were.
                Image<T> stripe = img;
                ApplyColorAdjust(st, img.w, 3, stripe.s.data() + img.nStride, img.nStride, n);
                ApplyColorAdjust(st, img.w, img.h, img.s.data(), img.nStride, n);
                EXPECT_EQ(img.s, expect.s) << s.name << ", " << n << " samples, bits " << int(rec->nBits)
                                           << (nFlags ? ", camera ISP" : "");
                // Each pixel depends on itself alone, so rows 1 to 3 of the stripe must equal the
                // same rows of the full run. ASSERT stops at the first difference instead of
                // reporting thousands.
                for (size_t i = 0; i < img.s.size(); ++i) {
                    const size_t row = i / img.nStride;
                    const T want = (row >= 1 && row <= 3) ? img.s[i] : original[i];
                    ASSERT_EQ(stripe.s[i], want) << s.name << " stripe at " << i;
                }
            }
        }
    }
}

TEST(ColorAdjust, MatchesTheFormulasEightBit) { CheckAgainstReference<uint8_t>(PIXFMT_RAW12, 0); }
TEST(ColorAdjust, MatchesTheFormulasTwelveBit) { CheckAgainstReference<uint16_t>(PIXFMT_RAW12, 0); }
TEST(ColorAdjust, MatchesTheFormulasSixteenBit) { CheckAgainstReference<uint16_t>(PIXFMT_RAW16, 0); }
TEST(ColorAdjust, MatchesTheFormulasWithCameraIsp) {
    CheckAgainstReference<uint8_t>(PIXFMT_RAW12, MFLAG_RAWCONV);
    CheckAgainstReference<uint16_t>(PIXFMT_RAW16, MFLAG_RAWCONV);
}

// Runs once without a matrix and once with a supplied identity, which in 14-bit fixed point must
// be exact: v * 16384 >> 14 gives v back, for 0 and 65535 as well.
TEST(ColorAdjust, NeutralSettingsLeaveTheImageUnchanged) {
    for (int nMatrix : {0, 1}) {
        auto rec = ImagePipeline<uint16_t>::Create(ColourConfig(PIXFMT_RAW16), nullptr);
        ASSERT_TRUE(rec);
        if (nMatrix) {
            double aM[9];
            MatrixOf(aM, 1);
            rec->PutColorMatrix(aM, true);
        }
        auto lock = rec->LockTablesShared();
        const auto st = ColorAdjustStateOf(*rec, LoadParams(rec->params));
        Image<uint16_t> img(31, 7, 3, 16, 99u, true);
        const auto before = img.s;
        ApplyColorAdjust(st, img.w, img.h, img.s.data(), img.nStride, 3);
        EXPECT_EQ(img.s, before) << nMatrix;
    }
}

TEST(ColorAdjust, SaturationZeroGivesGrey) {
    auto rec = ImagePipeline<uint8_t>::Create(ColourConfig(PIXFMT_RAW12), nullptr);
    ASSERT_TRUE(rec);
    ImagePipeline<uint8_t>::PutHueSatBright(rec.get(), 0, 0, 0);
    auto lock = rec->LockTablesShared();
    const auto st = ColorAdjustStateOf(*rec, LoadParams(rec->params));
    Image<uint8_t> img(17, 3, 3, 8, 5u);
    const auto before = img.s;
    ApplyColorAdjust(st, img.w, img.h, img.s.data(), img.nStride, 3);
    for (int32_t y = 0; y < img.h; ++y) {
        for (int32_t x = 0; x < img.w; ++x) {
            const size_t i = size_t(y) * img.nStride + size_t(x) * 3;
            EXPECT_EQ(img.s[i], img.s[i + 1]);
            EXPECT_EQ(img.s[i], img.s[i + 2]);
            // The reference uses the input copy, since img was changed in place. A tolerance of 1
            // allows for rounded coefficients and the truncating shift.
            const double luma = 0.299 * before[i] + 0.587 * before[i + 1] + 0.114 * before[i + 2];
            EXPECT_NEAR(img.s[i], luma, 1.0);
        }
    }
}

TEST(ColorAdjust, SixteenBitExtremesNeedWideSums) {
    // Saturation 255 at hue 90 puts a coefficient near 45,700: 65535 times it passes 2^31.
    auto rec = ImagePipeline<uint16_t>::Create(ColourConfig(PIXFMT_RAW16), nullptr);
    ASSERT_TRUE(rec);
    ImagePipeline<uint16_t>::PutHueSatBright(rec.get(), 90, 255, 0);
    auto lock = rec->LockTablesShared();
    const auto st = ColorAdjustStateOf(*rec, LoadParams(rec->params));
    // Guards the premise of the test: 65535 times a coefficient passes INT32_MAX from 32769 on, a
    // factor just above 2.0. With smaller coefficients the pixels below would not need wide sums.
    EXPECT_GT(int64_t(*std::max_element(st.aColorFixed, st.aColorFixed + 9)) * 65535, int64_t(INT32_MAX));
    for (uint16_t p0 : {uint16_t(0), uint16_t(65535)}) {
        for (uint16_t p1 : {uint16_t(0), uint16_t(65535)}) {
            for (uint16_t p2 : {uint16_t(0), uint16_t(65535)}) {
                // Only the first three entries form the pixel; the fourth fills the row up to the
                // stride of 4. The loops cover the eight corners of the colour cube.
                uint16_t px[4] = {p0, p1, p2, 0};
                ApplyColorAdjust(st, 1, 1, px, 4, 3);
                for (int r = 0; r < 3; ++r) {
                    const double d = (double(st.aColorFixed[3 * r]) * p0 + double(st.aColorFixed[3 * r + 1]) * p1 +
                                      double(st.aColorFixed[3 * r + 2]) * p2) /
                                     16384.0;
                    EXPECT_EQ(px[r], std::clamp(std::floor(d), 0.0, 65535.0)) << p0 << " " << p1 << " " << p2;
                }
            }
        }
    }
}

TEST(ColorAdjust, ChromeWithCameraIspWritesLumaOnly) {
    auto rec = ImagePipeline<uint8_t>::Create(ColourConfig(PIXFMT_RAW12, MFLAG_RAWCONV), nullptr);
    ASSERT_TRUE(rec);
    // Contrast 80 and gamma 50 would change the pixel if the tone LUT were used, so the unchanged
    // 200 shows that it is skipped.
    ImagePipeline<uint8_t>::PutContrastGamma(rec.get(), 80, 50);
    auto lock = rec->LockTablesShared();
    PipelineParams snap = LoadParams(rec->params);
    uint8_t px[3] = {200, 100, 50};
    ApplyColorAdjust(ColorAdjustStateOf(*rec, snap), 1, 1, px, 4, 3);
    EXPECT_EQ(px[0], 200);  // colour output: the camera has done it all
    snap.bChrome = 1;
    ApplyColorAdjust(ColorAdjustStateOf(*rec, snap), 1, 1, px, 4, 3);
    // The sum is 59.8 + 58.7 + 5.7 = 124.2, cut to 124.
    const uint8_t y = uint8_t(200 * 0.299 + 100 * 0.587 + 50 * 0.114);
    EXPECT_EQ(px[0], y);
    EXPECT_EQ(px[1], y);
    EXPECT_EQ(px[2], y);
}

}  // namespace
}  // namespace orvalix
