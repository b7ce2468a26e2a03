/*
 * Checks the level range: a low and a high value per channel, the lookup tables made from them,
 * and the automatic choice of both from histograms. Entries 0 to 2 belong to red, green and blue,
 * and entry 3 is the pair for grey output. The tests store pairs on a record first, then take the
 * shared table lock and read the tables or run the stage on a small image. Results are compared
 * with numbers worked out by hand or with a plain loop that follows the same rule.
 */
#include "pipeline/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pipeline/image_pipeline.h"

namespace orvalix {
namespace {

PipelineConfig LevelConfig(uint8_t nRawFormat) {
    PipelineConfig c;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[nRawFormat] = 1;
    c.nWidth = c.nOutWidth = c.nMaxWidth = 8;
    c.nHeight = c.nOutHeight = c.nMaxHeight = 4;
    c.nMaxExpoTime = 1000000;
    return c;
}

// PutLevelRange takes all four pairs at once, so the present ones are read back and only pair k is
// replaced. Repeated calls therefore add up.
template <class T>
void LevelPair(ImagePipeline<T>& rec, int k, uint8_t lo, uint8_t hi) {
    uint8_t aLow[4], aHigh[4];
    for (int i = 0; i < 4; ++i) {
        aLow[i] = ParamLoad(rec.params.aLevelLow[i]);
        aHigh[i] = ParamLoad(rec.params.aLevelHigh[i]);
    }
    aLow[k] = lo;
    aHigh[k] = hi;
    ImagePipeline<T>::PutLevelRange(&rec, aLow, aHigh);
}

TEST(LevelRange, StoredPairsAndStageSwitch) {
    auto rec = ImagePipeline<uint8_t>::Create(LevelConfig(PIXFMT_RAW12), nullptr);
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->LevelRangeInForce());
    const uint8_t aLow[4] = {10, 50, 50, 0};
    const uint8_t aHigh[4] = {200, 50, 40, 255};
    ImagePipeline<uint8_t>::PutLevelRange(rec.get(), aLow, aHigh);
    // A low value that isn't below its high value is stored as the neutral pair 0 and 255: this
    // happens to 50/50 and to 50/40, while 10/200 is kept.
    const uint8_t aWantLow[4] = {10, 0, 0, 0}, aWantHigh[4] = {200, 255, 255, 255};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ParamLoad(rec->params.aLevelLow[i]), aWantLow[i]) << i;
        EXPECT_EQ(ParamLoad(rec->params.aLevelHigh[i]), aWantHigh[i]) << i;
    }
    EXPECT_TRUE(rec->LevelRangeInForce());
    LevelPair(*rec, 0, 0, 255);
    EXPECT_FALSE(rec->LevelRangeInForce());
    // The grey pair alone is enough to put the range in force.
    LevelPair(*rec, 3, 1, 255);
    EXPECT_TRUE(rec->LevelRangeInForce());
}

TEST(LevelStage, ChannelTablesOnTwelveBits) {
    auto rec = ImagePipeline<uint16_t>::Create(LevelConfig(PIXFMT_RAW12), nullptr);
    ASSERT_TRUE(rec);
    LevelPair(*rec, 0, 16, 240);  // red only
    LevelPair(*rec, 3, 100, 101);  // grey pair: no effect on colour output
    // R, G, B, fourth sample; two pixels, padding sample last.
    std::vector<uint16_t> img = {256, 3840, 3853, 9, 3854, 1234, 4095, 9, 77};
    auto lock = rec->LockTablesShared();
    // The stride is 9 samples, two pixels of four plus one of padding; the fourth samples (9) and
    // the padding (77) must come through untouched.
    ApplyRecordLevels(*rec, false, 2, 1, img.data(), img.size(), 4);
    EXPECT_EQ(img, (std::vector<uint16_t>{0, 3840, 3853, 9, 4095, 1234, 4095, 9, 77}));
}

// Builds the expected image one pixel at a time and compares it with the stage's result in grey
// mode, for either sample type.
template <class T>
void CheckChrome(uint8_t nRawFormat) {
    auto rec = ImagePipeline<T>::Create(LevelConfig(nRawFormat), nullptr);
    ASSERT_TRUE(rec);
    LevelPair(*rec, 3, 30, 180);
    const int32_t nMax = (1 << rec->nBits) - 1;
    std::mt19937 rng(7);
    const int32_t w = 9, h = 3;
    // One extra sample per row makes the stride differ from the pixel data, 28 against 27, so code
    // that ignores the stride goes wrong from the second row on.
    const size_t nStride = size_t(w) * 3 + 1;
    std::vector<T> img(nStride * h);
    for (T& v : img) v = T(rng() % uint32_t(nMax + 1));
    img[0] = img[1] = img[2] = T(nMax);  // the top of the luma sum
    // Copied after the random fill, so the padding samples are compared too and must not change.
    std::vector<T> expect = img;
    auto lock = rec->LockTablesShared();
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            T* p = expect.data() + size_t(y) * nStride + size_t(x) * 3;
            const double s = rec->Luma(0)[p[0]] + rec->Luma(1)[p[1]] + rec->Luma(2)[p[2]];
            // The sum of the three luma entries is cut to a whole number and used as index. The
            // table read is number 0, although the pair was set as number 3.
            p[0] = p[1] = p[2] = rec->LevelLut(0)[size_t(s)];
        }
    }
    ApplyRecordLevels(*rec, true, w, h, img.data(), nStride, 3);
    EXPECT_EQ(img, expect);
}

TEST(LevelStage, ChromeThroughTheGreyTable) {
    CheckChrome<uint8_t>(PIXFMT_RAW12);
    CheckChrome<uint16_t>(PIXFMT_RAW16);
}

TEST(LevelStage, GreyIndexWrapsInTheEightBitTable) {
    std::vector<double> luma(3 * 256, 0.0);
    // The green and blue tables stay at zero, so red alone decides the index: 200 gives 300, which
    // wraps to 44, and 10 gives 15.
    for (int v = 0; v < 256; ++v) luma[v] = v * 1.5;  // a sum past 255 by construction
    const double* aLuma[3] = {luma.data(), luma.data() + 256, luma.data() + 512};
    std::vector<uint8_t> lut(256);
    // The XOR gives every index a different entry, so a lookup at the wrong place can't match by
    // chance.
    for (int i = 0; i < 256; ++i) lut[i] = uint8_t(i ^ 0x5a);
    uint8_t px[8] = {200, 1, 2, 9, 10, 3, 4, 9};
    RgbToGreyLut(lut.data(), aLuma, 2, 1, px, 8, 4);
    EXPECT_EQ(px[0], lut[300 % 256]);
    EXPECT_EQ(px[2], lut[300 % 256]);
    EXPECT_EQ(px[3], 9);
    EXPECT_EQ(px[4], lut[15]);
}

// nLow and nHigh are the expected ends of the range for four identical histogram rows.
struct HistCase {
    const char* name;
    int nBin;     // all pixels in this bin; -1: spread evenly; -2: empty
    int nLow, nHigh;
};

TEST(LevelRangeAuto, PointsOfOneHistogram) {
    static const HistCase kCases[] = {
        {"bin 0", 0, 0, 0},       {"bin 1", 1, 1, 1},       {"bin 128", 128, 128, 128},
        {"bin 254", 254, 254, 254}, {"bin 255", 255, 255, 255}, {"spread", -1, 2, 253},
        {"empty", -2, 0, 255},
    };
    for (const HistCase& c : kCases) {
        float h[4][256] = {};
        for (auto& row : h) {
            // A single full bin makes both ends fall on that bin. Spread evenly, each bin holds
            // 1/256, and the expected 2 and 253 leave two bins out at either end.
            if (c.nBin >= 0) row[c.nBin] = 1.0f;
            if (c.nBin == -1)
                for (float& v : row) v = 1.0f / 256.0f;
        }
        // 77 is not an expected value in the table, so an output that was never written is
        // noticed.
        uint8_t lo = 77, hi = 77;
        LevelRangeFromHistograms(h, &lo, &hi);
        EXPECT_EQ(lo, c.nLow) << c.name;
        EXPECT_EQ(hi, c.nHigh) << c.name;
    }
}

TEST(LevelRangeAuto, SmallestLowAndLargestHighOverTheFour) {
    float h[4][256] = {};
    h[0][40] = 1.0f;
    h[1][90] = 1.0f;
    // The low end comes from this row and the high end from row 3, so the result can't be taken
    // from one row alone.
    h[2][30] = 0.5f;
    h[2][60] = 0.5f;
    h[3][200] = 1.0f;
    uint8_t lo = 0, hi = 0;
    LevelRangeFromHistograms(h, &lo, &hi);
    EXPECT_EQ(lo, 30);
    EXPECT_EQ(hi, 200);
}

TEST(LevelRangeAuto, OnARecord) {
    uint8_t lo = 1, hi = 1;
    // Without a record the full range is reported; starting both values at 1 shows that they are
    // really written.
    LevelRangeAutoOn<uint8_t>(nullptr, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);

    auto rec = ImagePipeline<uint16_t>::Create(LevelConfig(PIXFMT_RAW12), nullptr);
    ASSERT_TRUE(rec);
    for (auto& row : rec->aHistogram) {
        for (float& v : row) v = 0.0f;
        row[100] = 1.0f;
    }
    // One bin everywhere: low equals high, which stores the neutral pair.
    LevelRangeAutoOn(rec.get(), &lo, &hi);
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 100);
    // The outputs still report the measured 100, but the record keeps 0 and 255, so the stage
    // stays off.
    EXPECT_FALSE(rec->LevelRangeInForce());

    for (auto& row : rec->aHistogram)
        for (float& v : row) v = 1.0f / 256.0f;
    // Both outputs may be null; the range is still stored on the record, in all four pairs.
    LevelRangeAutoOn(rec.get(), nullptr, nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ParamLoad(rec->params.aLevelLow[i]), 2) << i;
        EXPECT_EQ(ParamLoad(rec->params.aLevelHigh[i]), 253) << i;
    }
    auto lock = rec->LockTablesShared();
    // Low value 2 corresponds to 2 << 4 = 32 at 12 bits, which maps to 0, while the top of the
    // scale stays at 4095.
    EXPECT_EQ(rec->LevelLut(1)[2 << 4], 0);
    EXPECT_EQ(rec->LevelLut(1)[4095], 4095);
}

}  // namespace
}  // namespace orvalix
