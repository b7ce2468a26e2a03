// Site table, frame rule, bilinear interior, mono path and the caller's demosaic callback.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pipeline/bayer.h"
#include "pipeline/demosaic.h"
#include "pipeline/demosaic_work.h"

namespace orvalix {
namespace {

template <typename T>
struct Image {
    int w, h, P;
    size_t nRow;
    std::vector<T> v;
    Image(int width, int height, int p, T fill) : w(width), h(height), P(p), nRow(DemosaicRowSamples<T>(width, p)) {
        v.assign(nRow * size_t(height), fill);
    }
    // Sample k of the pixel of input site (x, y).
    T At(int x, int y, int k) const { return v[size_t(h - 1 - y) * nRow + size_t(x) * size_t(P) + size_t(k)]; }
};

template <typename T>
Image<T> RunMethod(uint32_t nMethod, uint32_t nBayer, const std::vector<T>& in, int w, int h, int nBits, int P = 3,
             T fill = T(0xEE)) {
    Image<T> out(w, h, P, fill);
    DemosaicWork work;
    Demosaic<T>(nBayer, nMethod, w, h, in.data(), out.v.data(), nBits, P, {}, &work);
    return out;
}

TEST(BayerSiteTable, RowsAndLookup) {
    const int32_t aExpected[4][4] = {{1, 2, 0, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}};
    for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t x = 0; x < 4; ++x)
            for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(BayerColorAt(c, x, y), aExpected[c][(x & 1) * 2 + (y & 1)]);
    // Code 0: green at (0, 0), red to its right, blue below it.
    EXPECT_EQ(BayerColorAt(BAYER_GBRG, 1, 0), COLOR_RED);
    EXPECT_EQ(BayerColorAt(BAYER_GBRG, 0, 1), COLOR_BLUE);
    // A code above 3 reads the last row instead of past the table.
    EXPECT_EQ(BayerColorAt(4, 0, 1), BayerColorAt(BAYER_GRBG, 0, 1));
}

TEST(BayerSiteTable, FourCC) {
    EXPECT_EQ(BayerFourCCOf(BAYER_GBRG), 0x47524247u);  // "GBRG"
    EXPECT_EQ(BayerFourCCOf(BAYER_RGGB), 0x42474752u);  // "RGGB"
    EXPECT_EQ(BayerFourCCOf(BAYER_BGGR), 0x52474742u);  // "BGGR"
    EXPECT_EQ(BayerFourCCOf(BAYER_GRBG), 0x47425247u);  // "GRBG"
    EXPECT_EQ(BayerFourCCOf(7), 0x47425247u);
}

TEST(DemosaicLayout, RowLength) {
    EXPECT_EQ(DemosaicRowSamples<uint8_t>(5, 3), 16u);  // 15 bytes padded to 16
    EXPECT_EQ(DemosaicRowSamples<uint8_t>(5, 4), 20u);
    EXPECT_EQ(DemosaicRowSamples<uint8_t>(3, 1), 4u);
    EXPECT_EQ(DemosaicRowSamples<uint16_t>(5, 3), 16u);  // 15 samples rounded up to an even count
    EXPECT_EQ(DemosaicRowSamples<uint16_t>(3, 1), 4u);
    EXPECT_EQ(DemosaicRowSamples<uint16_t>(0, 3), 0u);
    EXPECT_EQ(DemosaicMaxValue<uint16_t>(10), 1023);
    EXPECT_EQ(DemosaicMaxValue<uint16_t>(16), 65535);
    EXPECT_EQ(DemosaicMaxValue<uint8_t>(8), 255);
}

struct CallbackRecord {
    int nCalls = 0;
    unsigned nFourCC = 0;
    int w = 0, h = 0;
    const void* pIn = nullptr;
    void* pOut = nullptr;
    unsigned nBits = 0;
};

void RecordCallback(unsigned nFourCC, int w, int h, const void* pIn, void* pOut, unsigned char nBits, void* pCtx) {
    auto* r = static_cast<CallbackRecord*>(pCtx);
    ++r->nCalls;
    r->nFourCC = nFourCC;
    r->w = w;
    r->h = h;
    r->pIn = pIn;
    r->pOut = pOut;
    r->nBits = nBits;
}

TEST(DemosaicCallbackHook, ReplacesEveryMethod) {
    const int w = 8, h = 6;
    const std::vector<uint16_t> in(size_t(w) * h, 500);
    const unsigned aFourCC[4] = {0x47524247u, 0x42474752u, 0x52474742u, 0x47425247u};
    for (uint32_t nBayer = 0; nBayer < 4; ++nBayer)
        for (uint32_t nMethod = 0; nMethod < 5; ++nMethod) {
            CallbackRecord rec;
            Image<uint16_t> out(w, h, 3, 0xEE);
            Demosaic<uint16_t>(nBayer, nMethod, w, h, in.data(), out.v.data(), 12, 3, {RecordCallback, &rec}, nullptr);
            EXPECT_EQ(rec.nCalls, 1);
            EXPECT_EQ(rec.nFourCC, aFourCC[nBayer]);
            EXPECT_EQ(rec.w, w);
            EXPECT_EQ(rec.h, h);
            EXPECT_EQ(rec.pIn, in.data());
            EXPECT_EQ(rec.pOut, out.v.data());
            EXPECT_EQ(rec.nBits, 12u);
            for (uint16_t s : out.v) ASSERT_EQ(s, 0xEE);
        }
}

TEST(DemosaicCallbackHook, MonoPathAnnouncesYYYY) {
    const std::vector<uint8_t> in(12, 9);
    Image<uint8_t> out(4, 3, 3, 0xEE);
    CallbackRecord rec;
    MonoToRgb<uint8_t>(4, 3, in.data(), out.v.data(), 8, 3, {RecordCallback, &rec});
    EXPECT_EQ(rec.nCalls, 1);
    EXPECT_EQ(rec.nFourCC, 0x59595959u);
    EXPECT_EQ(rec.nBits, 8u);
    for (uint8_t s : out.v) EXPECT_EQ(s, 0xEE);
}

// Width or height of 3 or less: neither frame nor interior is written.
TEST(DemosaicSizes, SmallImagesStayUntouched) {
    for (int w = 1; w <= 8; ++w)
        for (int h = 1; h <= 8; ++h) {
            if (w >= 4 && h >= 4) continue;
            const std::vector<uint8_t> in(size_t(w) * h, 77);
            for (uint32_t m = 0; m < 4; ++m) {
                const Image<uint8_t> out = RunMethod<uint8_t>(m, BAYER_RGGB, in, w, h, 8);
                for (uint8_t s : out.v) ASSERT_EQ(s, 0xEE) << w << "x" << h << " method " << m;
            }
        }
}

// 4 x 4 is all frame; 5 x 5 has the single interior site (2, 2).
TEST(DemosaicSizes, FrameCoverage) {
    for (int n : {4, 5}) {
        std::vector<uint8_t> in(size_t(n) * n);
        for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(10 + 7 * i);
        Image<uint8_t> frame(n, n, 3, 0xEE);
        DemosaicBorder<uint8_t>(BAYER_BGGR, in.data(), frame.v.data(), n, n, 8, 3);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const bool bInterior = x == 2 && y == 2 && n == 5;
                for (int k = 0; k < 3; ++k) EXPECT_EQ(frame.At(x, y, k) == 0xEE, bInterior) << x << "," << y;
            }
    }
}

// Site (0, 0) of RGGB is red: its greens are (1, 0) and (0, 1), its blue (1, 1).
TEST(DemosaicBorderRule, MeansOfInsideNeighbours) {
    const std::vector<uint16_t> in = {
        100, 30, 104, 36,  //
        20,  7,  28,  9,   //
        108, 40, 112, 44,  //
        24,  11, 32,  13,  //
    };
    const Image<uint16_t> out = RunMethod<uint16_t>(DEMOSAIC_BILINEAR, BAYER_RGGB, in, 4, 4, 12);
    EXPECT_EQ(out.At(0, 0, COLOR_RED), 100);
    EXPECT_EQ(out.At(0, 0, COLOR_GREEN), 25);  // (30 + 20) / 2
    EXPECT_EQ(out.At(0, 0, COLOR_BLUE), 7);
    // Green site (1, 0): reds (0, 0) and (2, 0); blue (1, 1).
    EXPECT_EQ(out.At(1, 0, COLOR_RED), 102);
    EXPECT_EQ(out.At(1, 0, COLOR_GREEN), 30);
    EXPECT_EQ(out.At(1, 0, COLOR_BLUE), 7);
    // Blue site (1, 1): greens 30, 20, 28, 40 -> 29 (truncated 29.5); reds 100, 104, 108, 112 -> 106.
    EXPECT_EQ(out.At(1, 1, COLOR_GREEN), 29);
    EXPECT_EQ(out.At(1, 1, COLOR_RED), 106);
    EXPECT_EQ(out.At(1, 1, COLOR_BLUE), 7);
}

// Bits above the depth: kept where the sample is the site's own colour, clamped where averaged.
TEST(DemosaicBorderRule, SamplesAboveDepth) {
    std::vector<uint16_t> in(16, 100);
    in[0] = 4000;  // red site (0, 0) of RGGB, 10-bit depth
    in[5] = 3000;  // blue site (1, 1)
    const Image<uint16_t> out = RunMethod<uint16_t>(DEMOSAIC_BILINEAR, BAYER_RGGB, in, 4, 4, 10);
    EXPECT_EQ(out.At(0, 0, COLOR_RED), 4000);
    EXPECT_EQ(out.At(1, 1, COLOR_BLUE), 3000);
    EXPECT_EQ(out.At(0, 0, COLOR_BLUE), 1023);  // the single blue neighbour, clamped
    EXPECT_EQ(out.At(1, 0, COLOR_RED), 1023);   // (4000 + 100) / 2 clamped
}

TEST(DemosaicBilinear, InteriorRules) {
    // 5 x 5 GBRG: (2, 2) is green (even, even); its left and right neighbours are red.
    std::vector<uint8_t> in(25, 50);
    in[2 * 5 + 2] = 10;   // the site
    in[1 * 5 + 1] = 21;   // upper-left green
    in[2 * 5 + 1] = 60;   // red left
    in[2 * 5 + 3] = 90;   // red right
    in[1 * 5 + 2] = 200;  // blue above
    in[3 * 5 + 2] = 101;  // blue below
    Image<uint8_t> out = RunMethod<uint8_t>(DEMOSAIC_BILINEAR, BAYER_GBRG, in, 5, 5, 8);
    EXPECT_EQ(out.At(2, 2, COLOR_GREEN), 15);  // (10 + 21) >> 1
    EXPECT_EQ(out.At(2, 2, COLOR_RED), 75);
    EXPECT_EQ(out.At(2, 2, COLOR_BLUE), 150);
    // 5 x 5 RGGB: (2, 2) is red; greens N, E, S, W and blue diagonals.
    std::vector<uint8_t> rb(25, 0);
    rb[12] = 99;
    rb[7] = 10, rb[13] = 11, rb[17] = 12, rb[11] = 13;
    rb[6] = 40, rb[8] = 41, rb[16] = 42, rb[18] = 44;
    out = RunMethod<uint8_t>(DEMOSAIC_BILINEAR, BAYER_RGGB, rb, 5, 5, 8);
    EXPECT_EQ(out.At(2, 2, COLOR_RED), 99);
    EXPECT_EQ(out.At(2, 2, COLOR_GREEN), 11);  // 46 >> 2
    EXPECT_EQ(out.At(2, 2, COLOR_BLUE), 41);   // 167 >> 2
}

TEST(DemosaicMethods, UniformInputStaysUniform) {
    for (uint32_t m : {0u, 1u, 2u, 3u})
        for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
            const std::vector<uint8_t> in8(13 * 11, 200);
            for (uint8_t s : RunMethod<uint8_t>(m, nBayer, in8, 13, 11, 8, 3, 200).v) ASSERT_EQ(s, 200);
            const std::vector<uint16_t> in16(12 * 9, 3000);
            for (uint16_t s : RunMethod<uint16_t>(m, nBayer, in16, 12, 9, 12, 3, 3000).v) ASSERT_EQ(s, 3000);
        }
}

// The own-colour sample of a site shows where its input row went.
TEST(DemosaicMethods, FirstInputRowIsLastOutputRow) {
    const int w = 9, h = 7;
    std::vector<uint16_t> in(size_t(w) * h);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t(i * 13 % 1000);
    for (uint32_t m : {0u, 1u, 2u})
        for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
            const Image<uint16_t> out = RunMethod<uint16_t>(m, nBayer, in, w, h, 10);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int c = BayerColorAt(nBayer, x, y);
                    // Bilinear averages an interior green site with its upper-left neighbour.
                    if (m == DEMOSAIC_BILINEAR && c == COLOR_GREEN && x >= 2 && x < w - 2 && y >= 2 && y < h - 2)
                        continue;
                    ASSERT_EQ(out.v[size_t(h - 1 - y) * out.nRow + size_t(x) * 3 + size_t(c)], in[size_t(y) * w + x])
                        << "method " << m << " code " << nBayer << " site " << x << "," << y;
                }
        }
}

TEST(DemosaicMethods, FourthSampleOfRgb32Untouched) {
    const int w = 11, h = 9;
    std::vector<uint8_t> in(size_t(w) * h);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 37);
    for (uint32_t m : {0u, 1u, 2u, 3u}) {
        const Image<uint8_t> out = RunMethod<uint8_t>(m, BAYER_GRBG, in, w, h, 8, 4, 0xA5);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(out.At(x, y, 3), 0xA5) << "method " << m;
    }
}

// A colour record may hold the mono code 4 before the family sets the order; it reads as code 3.
TEST(DemosaicMethods, CodeAboveThreeReadsAsThree) {
    const int w = 10, h = 9;
    std::vector<uint8_t> in(size_t(w) * h);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 53);
    for (uint32_t m : {0u, 1u, 2u, 3u})
        EXPECT_EQ(RunMethod<uint8_t>(m, 4, in, w, h, 8).v, RunMethod<uint8_t>(m, BAYER_GRBG, in, w, h, 8).v);
}

TEST(DemosaicMethods, NonColourPixelSizeWritesNothing) {
    const std::vector<uint8_t> in(64, 10);
    for (int P : {1, 2, 5}) {
        const Image<uint8_t> out = RunMethod<uint8_t>(DEMOSAIC_VNG, BAYER_RGGB, in, 8, 8, 8, P);
        for (uint8_t s : out.v) ASSERT_EQ(s, 0xEE);
    }
}

TEST(MonoToRgb, ColourAndGreyOutputs) {
    const int w = 3, h = 2;
    const std::vector<uint16_t> in = {1, 2, 3, 4000, 5, 6};  // 12-bit depth; no scaling, no clamp
    Image<uint16_t> rgb(w, h, 3, 0xEE), grey(w, h, 1, 0xEE);
    MonoToRgb<uint16_t>(w, h, in.data(), rgb.v.data(), 12, 3, {});
    MonoToRgb<uint16_t>(w, h, in.data(), grey.v.data(), 12, 1, {});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb.At(x, y, k), in[size_t(y) * w + x]);
            EXPECT_EQ(grey.At(x, y, 0), in[size_t(y) * w + x]);
        }
    EXPECT_EQ(rgb.v[0], 4000);  // first output row is the last input row
    EXPECT_EQ(rgb.v[9], 0xEE);  // row padding
    EXPECT_EQ(grey.v[3], 0xEE);

    Image<uint8_t> rgb32(2, 1, 4, 0xA5);
    const std::vector<uint8_t> in8 = {7, 8};
    MonoToRgb<uint8_t>(2, 1, in8.data(), rgb32.v.data(), 8, 4, {});
    EXPECT_EQ(rgb32.v, (std::vector<uint8_t>{7, 7, 7, 0xA5, 8, 8, 8, 0xA5}));
}

}  // namespace
}  // namespace orvalix
