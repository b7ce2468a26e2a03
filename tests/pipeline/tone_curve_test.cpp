/*
 * Checks the tone curve tables, the rule that picks one, and the loops that run samples through a
 * table. The first tests pin the built-in curves by known entries and by shape, the next ones
 * build small pipelines with CurveConfig and look at which table ToneCurveOf, ToneLut and the
 * camera hook end up with, and the last ones mostly call the lookup functions directly on small
 * arrays. Padding, values past the table and fourth samples in those arrays make a write to the
 * wrong place show.
 */
#include "pipeline/tone_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pipeline/image_pipeline.h"
#include "pipeline/pipeline_tables.h"

namespace orvalix {
namespace {

// An 8 by 4 pipeline that accepts RAW8 plus the given raw format. In a 16-bit pipeline that format
// decides the table length the tests expect: 4096 entries for RAW12 and 16384 for RAW14.
PipelineConfig CurveConfig(uint8_t nRawFormat, bool bToneCurve, uint64_t nExtraFlags = 0) {
    PipelineConfig c;
    c.nModelFlags = nExtraFlags;
    c.bToneCurve = bToneCurve;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[nRawFormat] = 1;
    c.nWidth = c.nOutWidth = c.nMaxWidth = 8;
    c.nHeight = c.nOutHeight = c.nMaxHeight = 4;
    c.nMaxExpoTime = 1000000;
    return c;
}

struct KeyRow {
    unsigned nBits;
    int nIn, nOut;
};

TEST(BuiltInToneCurve, KeyRowsOfEveryDepth) {
    // The four depths are sampled at the same fractions of full scale: inputs 512 of 1024, 2048 of
    // 4096 and 32768 of 65536 are all one half. The outputs are close to multiples of each other
    // but not exact, for instance 16 at 12 bits and 257 at 16 bits, so each depth has its own
    // figures.
    static const KeyRow kRows[] = {
        {10, 8, 4},         {10, 16, 12},       {10, 32, 40},       {10, 64, 108},      {10, 128, 240},
        {10, 256, 460},     {10, 512, 777},     {10, 768, 956},     {10, 896, 1003},    {10, 1000, 1023},
        {12, 32, 16},       {12, 64, 48},       {12, 128, 160},     {12, 256, 432},     {12, 512, 960},
        {12, 1024, 1842},   {12, 2048, 3108},   {12, 3072, 3825},   {12, 3584, 4015},   {12, 4000, 4095},
        {14, 128, 64},      {14, 256, 191},     {14, 512, 639},     {14, 1024, 1727},   {14, 2048, 3839},
        {14, 4096, 7371},   {14, 8192, 12432},  {14, 12288, 15302}, {14, 14336, 16062}, {14, 16000, 16383},
        {16, 512, 257},     {16, 1024, 765},    {16, 2048, 2554},   {16, 4096, 6907},   {16, 8192, 15356},
        {16, 16384, 29483}, {16, 32768, 49730}, {16, 49152, 61207}, {16, 57344, 64250}, {16, 64000, 65535},
    };
    for (const KeyRow& r : kRows) {
        const uint16_t* p = BuiltInToneCurve16(r.nBits, nullptr);
        EXPECT_EQ(p[r.nIn], r.nOut) << r.nBits << " bits, input " << r.nIn;
    }
}

TEST(BuiltInToneCurve, ShapeToeAndShoulder) {
    struct Shape {
        unsigned nBits;
        size_t nFirstNonZero, nFirstFull;
    };
    // At 10 bits inputs 0 to 4 give 0 and input 5 is the first above it; from 999 up the output is
    // full scale, 1023.
    static const Shape kShapes[] = {{10, 5, 999}, {12, 18, 3997}, {14, 68, 15995}, {16, 264, 63987}};
    for (const Shape& s : kShapes) {
        size_t n = 0;
        const uint16_t* p = BuiltInToneCurve16(s.nBits, &n);
        ASSERT_EQ(n, size_t(1) << s.nBits);
        const uint16_t nMax = uint16_t(n - 1);
        size_t nNonZero = n, nFull = n;
        for (size_t i = 0; i < n; ++i) {
            if (i > 0) {
                ASSERT_LE(p[i - 1], p[i]) << s.nBits << " bits at " << i;
            }
            if (p[i] != 0 && nNonZero == n) nNonZero = i;
            if (p[i] == nMax && nFull == n) nFull = i;
        }
        EXPECT_EQ(nNonZero, s.nFirstNonZero) << s.nBits;
        EXPECT_EQ(nFull, s.nFirstFull) << s.nBits;
        EXPECT_EQ(p[nMax], nMax);
    }
    // Half scale lifts to about three quarters at every depth, as the 8-bit table does.
    EXPECT_EQ(g_aToneCurve8[128], 194);
    EXPECT_NEAR(BuiltInToneCurve16(12, nullptr)[2048] / 4095.0, 194.0 / 255.0, 0.01);
}

TEST(BuiltInToneCurve, SixteenBitTableContainsTheEightBitTable) {
    const uint16_t* p = BuiltInToneCurve16(16, nullptr);
    // Multiplying by 257 stretches 0..255 exactly onto 0..65535, as 255 * 257 = 65535. Entry 128
    // of the short table, 194, must thus appear at index 32896 as 49858.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(p[257 * i], 257 * g_aToneCurve8[i]) << i;
}

TEST(BuiltInToneCurve, OtherDepthsShareTheSixteenBitTable) {
    size_t n = 0;
    // Depth 11 has no table of its own and gets the 65536-entry one, so a caller must go by the
    // returned size and not by 1 << 11.
    EXPECT_EQ(BuiltInToneCurve16(11, &n), BuiltInToneCurve16(16, nullptr));
    EXPECT_EQ(n, 65536u);
    BuiltInToneCurve16(12, &n);
    EXPECT_EQ(n, 4096u);
}

TEST(ToneCurveChoice, FamilyFlagUserCurveAndBuiltIn) {
    // The address comparisons below show that SetCurves keeps the caller's pointer rather than a
    // copy, so these vectors have to outlive the records' use of them.
    std::vector<uint8_t> user8(256, 7);
    std::vector<uint16_t> user16(4096, 9);

    auto off8 = ImagePipeline<uint8_t>::Create(CurveConfig(PIXFMT_RAW12, false), nullptr);
    ASSERT_TRUE(off8);
    off8->SetCurves(user8.data(), user16.data());
    EXPECT_FALSE(ToneCurveOf(*off8));

    auto on8 = ImagePipeline<uint8_t>::Create(CurveConfig(PIXFMT_RAW12, true), nullptr);
    ASSERT_TRUE(on8);
    EXPECT_EQ(ToneCurveOf(*on8).pTable, g_aToneCurve8);
    on8->SetCurves(user8.data(), user16.data());
    // The sample type picks the user curve: the 8-bit pipeline takes user8 with 256 entries though
    // its raw format is 12 bits, and the 16-bit one below takes user16 with 4096.
    EXPECT_EQ(ToneCurveOf(*on8).pTable, user8.data());
    EXPECT_EQ(ToneCurveOf(*on8).nEntries, 256u);

    auto on16 = ImagePipeline<uint16_t>::Create(CurveConfig(PIXFMT_RAW12, true), nullptr);
    ASSERT_TRUE(on16);
    EXPECT_EQ(ToneCurveOf(*on16).pTable, BuiltInToneCurve16(12, nullptr));
    EXPECT_EQ(ToneCurveOf(*on16).nEntries, 4096u);
    on16->SetCurves(user8.data(), user16.data());
    EXPECT_EQ(ToneCurveOf(*on16).pTable, user16.data());
    EXPECT_EQ(ToneCurveOf(*on16).nEntries, 4096u);
    // Passing null drops the user curve and brings the built-in one back.
    on16->SetCurves(nullptr, nullptr);
    EXPECT_EQ(ToneCurveOf(*on16).pTable, BuiltInToneCurve16(12, nullptr));
}

TEST(ToneCurveChoice, ToneTableCarriesTheCurveOfTheDepth) {
    auto on16 = ImagePipeline<uint16_t>::Create(CurveConfig(PIXFMT_RAW14, true), nullptr);
    ASSERT_TRUE(on16);
    const uint16_t* pBuiltIn = BuiltInToneCurve16(14, nullptr);
    for (int i = 0; i < 16384; ++i) ASSERT_EQ(on16->ToneLut()[i], pBuiltIn[i]) << i;

    // A user curve set while the family applies no curve has no effect.
    std::vector<uint16_t> user16(16384, 5);
    auto off16 = ImagePipeline<uint16_t>::Create(CurveConfig(PIXFMT_RAW14, false), nullptr);
    ASSERT_TRUE(off16);
    off16->SetCurves(nullptr, user16.data());
    off16->UpdateToneLut();
    for (int i = 0; i < 16384; ++i) ASSERT_EQ(off16->ToneLut()[i], i) << i;

    // A user curve with values above the depth is limited to it.
    std::vector<uint16_t> big(16384, 60000);
    on16->SetCurves(nullptr, big.data());
    on16->UpdateToneLut();
    EXPECT_EQ(on16->ToneLut()[100], 16383);
}

struct HookCapture {
    std::vector<uint16_t> lut;
    uint32_t nBits = 0;
};

void CaptureLut(const uint16_t* pLut, uint32_t nBits, void* pCtx) {
    auto* c = static_cast<HookCapture*>(pCtx);
    c->nBits = nBits;
    // The table is copied during the call, so the test does not depend on pLut staying valid;
    // nBits of 12 gives 1 << 12 = 4096 entries.
    c->lut.assign(pLut, pLut + (size_t(1) << nBits));
}

// The pipeline works in 8 bits, yet the table passed to the hook is 12 bits deep. It must
// therefore be built from the 12-bit curve and not from g_aToneCurve8.
TEST(ToneCurveChoice, OnCameraTableOfADeeperModelUsesThatDepthsCurve) {
    auto p = ImagePipeline<uint8_t>::Create(CurveConfig(PIXFMT_RAW12, true, MFLAG_RAWCONV), nullptr);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->bCameraIsp);
    HookCapture cap;
    p->pfnIspLut.Set(CaptureLut, &cap);
    ASSERT_TRUE(ImagePipeline<uint8_t>::PutContrastGamma(p.get(), 0, 120));
    ASSERT_EQ(cap.nBits, 12u);
    std::vector<uint16_t> expect(4096);
    MakeToneCurve<uint16_t>(expect.data(), 12, 4096, 0, 0, 120, BuiltInToneCurve16(12, nullptr));
    EXPECT_EQ(cap.lut, expect);
}

TEST(CurveStage, TablePerSampleLayout) {
    struct Case {
        unsigned nSamples;
        size_t nStride;
    };
    // Strides count samples, not bytes, and leave two padding samples per row: with three samples
    // per pixel, 2 * 3 = 6 of 8 are used.
    static const Case kCases[] = {{1, 4}, {3, 8}, {4, 10}};
    std::vector<uint16_t> lut(4096);
    for (int i = 0; i < 4096; ++i) lut[i] = uint16_t(4095 - i);
    for (const Case& c : kCases) {
        // Two pixels per row, two rows, padding after each row.
        std::vector<uint16_t> img(c.nStride * 2);
        for (size_t i = 0; i < img.size(); ++i) img[i] = uint16_t(100 + i);
        img[0] = 5000;  // beyond the table: reads its last entry
        const std::vector<uint16_t> before = img;
        ApplyLut3<uint16_t>(lut.data(), lut.size(), 2, 2, img.data(), c.nStride, c.nSamples);
        for (size_t y = 0; y < 2; ++y) {
            for (size_t i = 0; i < c.nStride; ++i) {
                const size_t k = y * c.nStride + i;
                const bool bPixel = i < 2 * c.nSamples;
                const bool bColourSample = c.nSamples == 1 || (i % c.nSamples) < 3;
                const uint16_t v = before[k];
                const uint16_t expect = (bPixel && bColourSample) ? lut[std::min<size_t>(v, 4095)] : v;
                EXPECT_EQ(img[k], expect) << c.nSamples << " row " << y << " at " << i;
            }
        }
    }
}

TEST(CurveStage, LinearTableOnRawSamples) {
    auto rec = ImagePipeline<uint16_t>::Create(CurveConfig(PIXFMT_RAW12, false), nullptr);
    ASSERT_TRUE(rec);
    EXPECT_FALSE(LinearTableOf(*rec));
    std::vector<uint16_t> lin(4096);
    // Four inputs share an entry: 7 / 4 gives 1 and 4095 / 4 gives 1023, which is also what 65535
    // reads through the last entry.
    for (int i = 0; i < 4096; ++i) lin[i] = uint16_t(i / 4);
    rec->SetLinear(lin.data());
    const CurveTable<uint16_t> t = LinearTableOf(*rec);
    ASSERT_EQ(t.pTable, lin.data());
    ASSERT_EQ(t.nEntries, 4096u);
    // A sample with bits above the depth reads the last entry instead of past the table.
    std::vector<uint16_t> raw = {0, 7, 4095, 65535};
    ApplyLinearLut(t.pTable, t.nEntries, raw.data(), raw.size());
    EXPECT_EQ(raw, (std::vector<uint16_t>{0, 1, 1023, 1023}));
}

// The 16-bit lookups take four samples at a time: runs of every length up to a few words, and rows
// of one- and three-sample pixels of every width to 9 (padding after each row), with samples past
// the table, give each sample its own entry and leave the rest alone.
TEST(CurveStage, SixteenBitRunsOfEveryLengthTakeTheirOwnEntries) {
    // 3 * i + 1 differs from i everywhere, so a sample that is wrongly looked up or skipped shows.
    std::vector<uint16_t> lut(1000);
    for (size_t i = 0; i < lut.size(); ++i) lut[i] = uint16_t(3 * i + 1);
    const auto entry = [&](uint16_t v) { return lut[std::min<size_t>(v, lut.size() - 1)]; };
    // For i = 3 this is 1191, past the 1000 entries, so the expected result is the last entry, 3 *
    // 999 + 1 = 2998.
    const auto sample = [](size_t i) { return uint16_t(i * 397 % 1300); };  // some past the table
    for (size_t n = 0; n <= 21; ++n) {
        // Three spare samples sit after the run; a group of four that ran over the end would
        // replace their 0x5A5A with the last entry.
        std::vector<uint16_t> raw(n + 3, 0x5A5A);
        for (size_t i = 0; i < n; ++i) raw[i] = sample(i);
        std::vector<uint16_t> want = raw;
        for (size_t i = 0; i < n; ++i) want[i] = entry(raw[i]);
        ApplyLinearLut(lut.data(), lut.size(), raw.data(), n);
        EXPECT_EQ(raw, want) << n << " samples";
    }
    for (unsigned nSamples : {1u, 3u})
        for (int32_t w = 1; w <= 9; ++w) {
            const size_t nStride = size_t(w) * nSamples + 2;
            std::vector<uint16_t> img(nStride * 3);
            for (size_t i = 0; i < img.size(); ++i) img[i] = sample(i);
            std::vector<uint16_t> want = img;
            for (size_t y = 0; y < 3; ++y)
                for (size_t i = 0; i < size_t(w) * nSamples; ++i) want[y * nStride + i] = entry(img[y * nStride + i]);
            ApplyLut3<uint16_t>(lut.data(), lut.size(), w, 3, img.data(), nStride, nSamples);
            EXPECT_EQ(img, want) << nSamples << " samples per pixel, width " << w;
        }
}

TEST(CurveStage, MonoGreyTone) {
    std::vector<uint16_t> lut(65536);
    for (size_t i = 0; i < lut.size(); ++i) lut[i] = uint16_t(i / 2);
    // The first sample of a pixel is the grey value: 1000 goes through the table to 500 and is
    // written to the first three samples, while the old 7s are ignored. A fourth sample such as 77
    // stays, and with one sample per pixel the lookup is done in place.
    std::vector<uint16_t> rgb = {1000, 7, 7, 3000, 9, 9};
    MonoToRgbLut(lut.data(), 2, 1, rgb.data(), 6, 3);
    EXPECT_EQ(rgb, (std::vector<uint16_t>{500, 500, 500, 1500, 1500, 1500}));
    std::vector<uint16_t> rgba = {1000, 7, 7, 77, 65535, 9, 9, 88};
    MonoToRgbLut(lut.data(), 2, 1, rgba.data(), 8, 4);
    EXPECT_EQ(rgba, (std::vector<uint16_t>{500, 500, 500, 77, 32767, 32767, 32767, 88}));
    // Width 3 with a stride of 4, so 99 is padding and stays.
    std::vector<uint16_t> grey = {10, 20, 31, 99};
    MonoToRgbLut(lut.data(), 3, 1, grey.data(), 4, 1);
    EXPECT_EQ(grey, (std::vector<uint16_t>{5, 10, 15, 99}));
}

}  // namespace
}  // namespace orvalix
