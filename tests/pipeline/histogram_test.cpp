/*
 * Small 16 x 8 pipelines get images of known samples, and the bins that come back are checked.
 * MakeRecord builds the pipeline, Uniform fills an image in its row layout, and Count runs the
 * accumulation under the shared table lock, leaving normalised fractions in the record's four
 * arrays: luminance first, then the three colours. Separate tests follow the two ways out:
 * NotifyHistogram hands those arrays to a callback, while DeliverHistogram passes raw counts at
 * the full sample depth. HistCall and StatsCall store what the callbacks received, so the checks
 * run after the call.
 */
#include "pipeline/histogram.h"

#include <gtest/gtest.h>

#include <vector>

#include "pipeline/stripes.h"

namespace orvalix {
namespace {

// Eight-bit raw is enabled in each record and nRawFormat comes on top of it. Passing PIXFMT_RAW12
// with 16-bit samples is what gives the record a depth of 12 bits.
template <class T>
std::unique_ptr<ImagePipeline<T>> MakeRecord(uint32_t nOutFormat, uint8_t nRawFormat = PIXFMT_RAW8) {
    PipelineConfig c;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[nRawFormat] = 1;
    c.nOutFormat = nOutFormat;
    c.nWidth = c.nOutWidth = c.nMaxWidth = 16;
    c.nHeight = c.nOutHeight = c.nMaxHeight = 8;
    return ImagePipeline<T>::Create(c, nullptr);
}

// A work image of nWidth x nHeight pixels whose samples all equal v (the fourth RGB32 byte too).
template <class T>
std::vector<uint8_t> Uniform(const ImagePipeline<T>& rec, int32_t nWidth, int32_t nHeight, T v) {
    // The buffer is sized by the record's own row stride, not by width times channels, so any
    // padding at the row ends exists and is filled with v too.
    std::vector<uint8_t> image(WorkRowBytes(rec, nWidth) * size_t(nHeight));
    T* px = reinterpret_cast<T*>(image.data());
    for (size_t i = 0; i < image.size() / sizeof(T); ++i) px[i] = v;
    return image;
}

template <class T>
void Count(ImagePipeline<T>& rec, bool bGrey, const std::vector<uint8_t>& image, int32_t w, int32_t h) {
    // The guard lives until the function returns, so the tables stay locked for the whole
    // accumulation.
    auto tables = rec.LockTablesShared();
    AccumulateHistogram(rec, bGrey, image.data(), w, h, true, rec.aHistCount);
}

TEST(HistogramTest, UniformEightBitColourAgainstDoubleOracle) {
    auto p = MakeRecord<uint8_t>(OUTFMT_RGB24);
    for (int v = 0; v < 256; ++v) {
        Count(*p, false, Uniform<uint8_t>(*p, 5, 3, uint8_t(v)), 5, 3);
        volatile double a = v * 0.299, b = v * 0.587, c = v * 0.114;  // no contraction, this order
        const int nLuma = static_cast<int>(a + b + c);
        // All 15 pixels are equal and share one bin, so the fraction is 15 / 15 and can be
        // compared exactly. It also shows that the counts of the previous v were replaced, not
        // added to.
        EXPECT_EQ(p->aHistogram[0][nLuma], 1.0f) << v;
        for (int k = 1; k < 4; ++k) EXPECT_EQ(p->aHistogram[k][v], 1.0f) << v;
    }
    Count(*p, false, Uniform<uint8_t>(*p, 5, 3, 8), 5, 3);
    EXPECT_EQ(p->aHistogram[0][7], 1.0f);  // 8 x 0.299 + 8 x 0.587 + 8 x 0.114 is just below 8
    EXPECT_EQ(p->aHistogram[0][8], 0.0f);
}

TEST(HistogramTest, TwelveBitBinsAndClampedSamples) {
    auto p = MakeRecord<uint16_t>(OUTFMT_RGB48, PIXFMT_RAW12);
    ASSERT_EQ(p->nBits, 12);
    // Twelve bits map to 256 bins by dropping the low four: 15 >> 4 is 0, 16 >> 4 is 1 and 4095 >>
    // 4 is 255. Samples above 4095 are limited first, so 4096 lands in bin 255 instead of running
    // past the array.
    const struct {
        uint16_t v;
        int nBin;
    } cases[] = {{0, 0}, {15, 0}, {16, 1}, {4095, 255}, {4096, 255}, {65535, 255}};
    for (const auto& c : cases) {
        Count(*p, false, Uniform<uint16_t>(*p, 3, 2, c.v), 3, 2);
        // Array 0 is left to the grey pass below: in colour it holds a weighted sum, which
        // truncation can put under the sample value.
        for (int k = 1; k < 4; ++k) EXPECT_EQ(p->aHistogram[k][c.nBin], 1.0f) << c.v;
        Count(*p, true, Uniform<uint16_t>(*p, 3, 2, c.v), 3, 2);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p->aHistogram[k][c.nBin], 1.0f) << c.v;
    }
}

TEST(HistogramTest, GreyCountsTheFirstSampleIntoAllFourArrays) {
    auto p = MakeRecord<uint8_t>(OUTFMT_RGB32);
    std::vector<uint8_t> image = Uniform<uint8_t>(*p, 4, 2, 200);
    // Four bytes make a pixel, so this changes just its first sample: 10 in the first four pixels,
    // 20 in the other four. The remaining bytes stay 200, and a count in bin 200 would show that
    // another channel was read.
    for (size_t i = 0; i < image.size(); i += 4) image[i] = uint8_t(i < image.size() / 2 ? 10 : 20);
    Count(*p, true, image, 4, 2);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p->aHistogram[k][10], 0.5f);
        EXPECT_EQ(p->aHistogram[k][20], 0.5f);
        EXPECT_EQ(p->aHistogram[k][200], 0.0f);
    }
    // A single-sample image is grey whatever the flag, and is read one sample per pixel.
    auto g = MakeRecord<uint8_t>(OUTFMT_GREY8);
    std::vector<uint8_t> grey = Uniform<uint8_t>(*g, 5, 3, 77);
    Count(*g, false, grey, 5, 3);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g->aHistogram[k][77], 1.0f);
}

TEST(HistogramTest, ArraysSumToOne) {
    auto p = MakeRecord<uint16_t>(OUTFMT_RGB48, PIXFMT_RAW12);
    std::vector<uint8_t> image = Uniform<uint16_t>(*p, 7, 5, 0);
    uint16_t* px = reinterpret_cast<uint16_t*>(image.data());
    // The multiplier scatters the samples, and the cast keeps 16 bits. With a 64-bit size_t, i = 2
    // gives 5062, above the 12-bit limit, so clamped samples take part in the sum too.
    for (size_t i = 0; i < image.size() / 2; ++i) px[i] = uint16_t((i * 2654435761u) >> 20);
    Count(*p, false, image, 7, 5);
    for (int k = 0; k < 4; ++k) {
        double dSum = 0;
        for (float f : p->aHistogram[k]) dSum += f;
        // One pixel weighs 1/35, which a float can't hold exactly, hence the tolerance.
        EXPECT_NEAR(dSum, 1.0, 1e-6) << k;
    }
}

struct HistCall {
    int nCalls = 0;
    const float* a[4] = {};
};
void OnHistogram(const float* y, const float* r, const float* g, const float* b, void* pCtx) {
    auto* c = static_cast<HistCall*>(pCtx);
    ++c->nCalls;
    c->a[0] = y, c->a[1] = r, c->a[2] = g, c->a[3] = b;
}

TEST(HistogramTest, NotifyClearsThePendingFlagAndCallsWhenSet) {
    auto p = MakeRecord<uint8_t>(OUTFMT_RGB24);
    p->bHistPending = 1;
    NotifyHistogram(*p);  // no callback: nothing is called
    EXPECT_EQ(p->bHistPending.load(), 0);
    HistCall call;
    p->pfnHistogram.Set(&OnHistogram, &call);
    p->bHistPending = 1;
    NotifyHistogram(*p);
    EXPECT_EQ(p->bHistPending.load(), 0);
    ASSERT_EQ(call.nCalls, 1);
    // These are pointer comparisons: the callback gets the record's own arrays, so the pointers
    // are no longer valid once the record is gone.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(call.a[k], p->aHistogram[k]);
}

struct StatsCall {
    int nCalls = 0;
    unsigned nBits = 0, nArrayBytes = 0;
    std::vector<unsigned> counts;
};
// Bit 0x8000 in nBits marks a single grey array; without it three colour arrays follow one
// another. nArrayBytes is the size of one array, so 12-bit colour gives 3 x 16384 / 4 = 12288
// counts.
void OnStats(const unsigned int* pCounts, unsigned int nBits, void* pCtx, unsigned int nArrayBytes) {
    auto* c = static_cast<StatsCall*>(pCtx);
    ++c->nCalls;
    c->nBits = nBits;
    c->nArrayBytes = nArrayBytes;
    const size_t nArrays = (nBits & 0x8000) ? 1 : 3;
    c->counts.assign(pCounts, pCounts + nArrays * nArrayBytes / 4);
}

TEST(HistogramTest, StatisticsAtFullDepth) {
    auto p = MakeRecord<uint16_t>(OUTFMT_RGB48, PIXFMT_RAW12);
    std::vector<uint8_t> image = Uniform<uint16_t>(*p, 3, 2, 0);
    uint16_t* px = reinterpret_cast<uint16_t*>(image.data());
    // The stride is converted from bytes to 16-bit samples, so that row 1 starts after any
    // padding.
    const size_t nRow = WorkRowBytes(*p, 3) / 2;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            px[y * nRow + 3 * x] = 4095;
            px[y * nRow + 3 * x + 1] = uint16_t(x);
            px[y * nRow + 3 * x + 2] = 60000;  // above the depth: counted in the last bin
        }
    StatsCall call;
    DeliverHistogram(*p, image.data(), 3, 2, false, &OnStats, &call);
    ASSERT_EQ(call.nCalls, 1);
    EXPECT_EQ(call.nBits, 12u);
    EXPECT_EQ(call.nArrayBytes, 4096u * 4);
    ASSERT_EQ(call.counts.size(), 3u * 4096);
    EXPECT_EQ(call.counts[4095], 6u);
    // The second channel holds x, and each x occurs once in both rows, so bins 0 and 2 of the
    // second array count two pixels each.
    EXPECT_EQ(call.counts[4096 + 0], 2u);
    EXPECT_EQ(call.counts[4096 + 2], 2u);
    EXPECT_EQ(call.counts[2 * 4096 + 4095], 6u);

    DeliverHistogram(*p, image.data(), 3, 2, true, &OnStats, &call);
    EXPECT_EQ(call.nBits, 12u | 0x8000u);
    EXPECT_EQ(call.nArrayBytes, 4096u * 4);
    ASSERT_EQ(call.counts.size(), 4096u);
    EXPECT_EQ(call.counts[4095], 6u);  // the previous frame's counts are gone
    EXPECT_EQ(call.counts[0], 0u);

    // A single-sample record reports grey although the flag is false. Its 256 counters of four
    // bytes make 1024 bytes.
    auto q = MakeRecord<uint8_t>(OUTFMT_GREY8);
    std::vector<uint8_t> grey = Uniform<uint8_t>(*q, 5, 3, 9);
    DeliverHistogram(*q, grey.data(), 5, 3, false, &OnStats, &call);
    EXPECT_EQ(call.nBits, 8u | 0x8000u);
    EXPECT_EQ(call.nArrayBytes, 1024u);
    EXPECT_EQ(call.counts[9], 15u);
    // A null callback is accepted and leaves the call count at the three earlier deliveries.
    DeliverHistogram(*q, grey.data(), 5, 3, false, nullptr, &call);
    EXPECT_EQ(call.nCalls, 3);
}

}  // namespace
}  // namespace orvalix
