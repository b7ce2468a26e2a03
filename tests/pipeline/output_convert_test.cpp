// Output formats and the output step: which images are packed, copied or resized, with numbers.
#include "pipeline/output_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "orvalix.h"

namespace orvalix {
namespace {

// The pack the output step is handed, written from its rule: each sample shifted right by nBits - 8
// and cut to 8 bits, a fourth destination byte left alone, rows kept in order; in place it never
// overtakes its source because a destination row is never longer than a source row.
int g_nPackCalls = 0;
void ReferencePack(const uint16_t* pSrc, uint8_t* pDst, int w, int h, int nDstPixel, int nBits) {
    ++g_nPackCalls;
    const int nSamples = nDstPixel == 1 ? 1 : 3;
    const size_t nSrcStride = BitmapRowStride<uint16_t>(w, nSamples);
    const size_t nDstStride = BitmapRowStride<uint8_t>(w, nDstPixel);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < nSamples; ++k) {
                const uint16_t v = pSrc[r * nSrcStride + static_cast<size_t>(x) * nSamples + k];
                pDst[r * nDstStride + static_cast<size_t>(x) * nDstPixel + k] =
                    static_cast<uint8_t>(v >> (nBits - 8));
            }
}

TEST(OutputFormats, TableOfTheFiveFormats) {
    struct Row {
        uint32_t nFormat;
        int nBytes, nSamples;
        bool b16;
    };
    const Row kRows[] = {{OUTFMT_RGB24, 3, 3, false},
                         {OUTFMT_RGB48, 6, 3, true},
                         {OUTFMT_RGB32, 4, 3, false},
                         {OUTFMT_GREY8, 1, 1, false},
                         {OUTFMT_GREY16, 2, 1, true}};
    for (const Row& r : kRows) {
        const OutputFormatInfo* p = FindOutputFormat(r.nFormat);
        ASSERT_NE(p, nullptr) << r.nFormat;
        EXPECT_EQ(p->nBytesPerPixel, r.nBytes) << r.nFormat;
        EXPECT_EQ(p->nWorkSamples, r.nSamples) << r.nFormat;
        EXPECT_EQ(p->b16BitOutput, r.b16) << r.nFormat;
    }
    EXPECT_EQ(FindOutputFormat(5), nullptr);
    EXPECT_EQ(FindOutputFormat(0xFFFFFFFF), nullptr);
}

TEST(OutputStep, EightBitRecordResizesOrLeavesTheOutput) {
    // RGB24 4 x 1 to 2 x 1: pairs of pixels averaged per channel.
    std::vector<uint8_t> work = {10, 20, 30, 12, 22, 32, 0, 0, 1, 255, 255, 255};
    std::vector<uint8_t> out(8, 99);
    ASSERT_TRUE(WriteOutput8(OUTFMT_RGB24, work.data(), work.size(), 4, 1, out.data(), out.size(), 2, 1));
    EXPECT_EQ(out, (std::vector<uint8_t>{11, 21, 31, 127, 127, 128, 99, 99}));

    // The work image is the output: nothing to do.
    const std::vector<uint8_t> before = work;
    EXPECT_TRUE(WriteOutput8(OUTFMT_RGB24, work.data(), work.size(), 4, 1, work.data(), work.size(), 4, 1));
    EXPECT_EQ(work, before);

    EXPECT_FALSE(WriteOutput8(OUTFMT_RGB48, work.data(), work.size(), 4, 1, out.data(), out.size(), 2, 1));
    EXPECT_FALSE(WriteOutput8(7, work.data(), work.size(), 4, 1, out.data(), out.size(), 2, 1));
    EXPECT_FALSE(WriteOutput8(OUTFMT_RGB24, work.data(), work.size(), 4, 1, out.data(), 5, 2, 1))
        << "output too small";
}

TEST(OutputStep, SixteenBitFormatsStaySixteenBit) {
    g_nPackCalls = 0;
    // RGB48 12-bit, 2 x 1 to 1 x 1: the 16-bit samples are averaged, never packed.
    std::vector<uint16_t> work = {4095, 1, 2000, 1, 4095, 3000};
    std::vector<uint16_t> out(3, 7);
    ASSERT_TRUE(WriteOutput16(OUTFMT_RGB48, 12, work.data(), work.size(), 2, 1, out.data(), out.size() * 2, 1,
                              1, ReferencePack));
    EXPECT_EQ(out, (std::vector<uint16_t>{2048, 2048, 2500}));

    // GREY16 with equal sizes: the work image is the output, or is copied when it is not.
    std::vector<uint16_t> grey = {100, 4000, 0, 0};  // 3 x 1 padded to 4 samples
    const std::vector<uint16_t> before = grey;
    EXPECT_TRUE(
        WriteOutput16(OUTFMT_GREY16, 12, grey.data(), grey.size(), 3, 1, grey.data(), 8, 3, 1, nullptr));
    EXPECT_EQ(grey, before);
    std::vector<uint16_t> copy(3, 9);
    EXPECT_TRUE(
        WriteOutput16(OUTFMT_GREY16, 12, grey.data(), grey.size(), 3, 1, copy.data(), 6, 3, 1, nullptr));
    EXPECT_EQ(copy, (std::vector<uint16_t>{100, 4000, 0}));
    EXPECT_EQ(g_nPackCalls, 0);
}

TEST(OutputStep, EightBitFormatsOfTheSixteenBitRecordArePacked) {
    g_nPackCalls = 0;
    // GREY8 from 12 bits, equal sizes: 4095, 100 and 2048 shift right by 4.
    std::vector<uint16_t> grey = {4095, 100, 2048, 0};
    std::vector<uint8_t> out8(3, 99);
    ASSERT_TRUE(WriteOutput16(OUTFMT_GREY8, 12, grey.data(), grey.size(), 3, 1, out8.data(), out8.size(), 3,
                              1, ReferencePack));
    EXPECT_EQ(out8, (std::vector<uint8_t>{255, 6, 128}));

    // RGB24 from 10 bits.
    std::vector<uint16_t> rgb = {1023, 4, 512};
    std::vector<uint8_t> out24(3, 99);
    ASSERT_TRUE(WriteOutput16(OUTFMT_RGB24, 10, rgb.data(), rgb.size(), 1, 1, out24.data(), out24.size(), 1,
                              1, ReferencePack));
    EXPECT_EQ(out24, (std::vector<uint8_t>{255, 1, 128}));

    // RGB32 from 12 bits, 2 x 1 to 1 x 1: packed in place to 10 20 255 and 30 40 1, then averaged; the
    // fourth output byte keeps its value.
    std::vector<uint16_t> work = {160, 320, 4080, 480, 640, 16};
    std::vector<uint8_t> out32(4, 99);
    ASSERT_TRUE(WriteOutput16(OUTFMT_RGB32, 12, work.data(), work.size(), 2, 1, out32.data(), out32.size(), 1,
                              1, ReferencePack));
    EXPECT_EQ(out32, (std::vector<uint8_t>{20, 30, 128, 99}));
    EXPECT_EQ(g_nPackCalls, 3);
}

TEST(OutputStep, RefusalsWriteNothing) {
    g_nPackCalls = 0;
    std::vector<uint16_t> work = {160, 320, 4080, 480, 640, 16};
    const std::vector<uint16_t> workBefore = work;
    std::vector<uint8_t> out(8, 99);
    const std::vector<uint8_t> outBefore = out;
    const size_t n = work.size();
    EXPECT_FALSE(WriteOutput16(OUTFMT_RGB24, 7, work.data(), n, 2, 1, out.data(), 6, 2, 1, ReferencePack));
    EXPECT_FALSE(WriteOutput16(OUTFMT_RGB24, 17, work.data(), n, 2, 1, out.data(), 6, 2, 1, ReferencePack));
    EXPECT_FALSE(WriteOutput16(OUTFMT_RGB24, 12, work.data(), n, 2, 1, out.data(), 6, 2, 1, nullptr));
    EXPECT_FALSE(WriteOutput16(9, 12, work.data(), n, 2, 1, out.data(), 6, 2, 1, ReferencePack));
    EXPECT_FALSE(
        WriteOutput16(OUTFMT_RGB24, 12, work.data(), n - 1, 2, 1, out.data(), 6, 2, 1, ReferencePack))
        << "work image larger than its buffer";
    EXPECT_FALSE(WriteOutput16(OUTFMT_RGB24, 12, work.data(), n, 2, 1, out.data(), 5, 2, 1, ReferencePack))
        << "output too small, equal sizes";
    EXPECT_FALSE(WriteOutput16(OUTFMT_RGB24, 12, work.data(), n, 2, 1, out.data(), 2, 1, 1, ReferencePack))
        << "output too small, differing sizes: the work image is not packed either";
    EXPECT_FALSE(
        WriteOutput16(OUTFMT_RGB48, 12, work.data(), n, 2, 1, out.data() + 1, 6, 1, 1, ReferencePack))
        << "16-bit output misaligned";
    EXPECT_FALSE(WriteOutput16(OUTFMT_RGB24, 12, work.data(), n, 2, 1,
                               reinterpret_cast<uint8_t*>(work.data()) + 2, 6, 2, 1, ReferencePack))
        << "output partly overlapping the work image";
    EXPECT_EQ(g_nPackCalls, 0);
    EXPECT_EQ(work, workBefore);
    EXPECT_EQ(out, outBefore);
}

}  // namespace
}  // namespace orvalix
