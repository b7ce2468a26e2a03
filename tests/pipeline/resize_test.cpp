// Integer resize: the downscale offsets, the upscale rows and tail, every size combination of the
// one-pass copy against the two passes it fuses, and bounds on tight buffers.
#include "pipeline/resize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace orvalix {
namespace {

// A w x h bitmap in a buffer that ends right after its last pixel, so a sanitiser sees any read or
// write past the image; rows are given top-down as displayed, or filled from a seed.
template <typename T>
struct Image {
    std::vector<T> buf;
    ImageSpan<T> span;

    Image(int w, int h, int p) {
        buf.assign(BitmapRowStride<T>(w, p) * static_cast<size_t>(h - 1) + static_cast<size_t>(w) * p, 0);
        span = MakeBitmapSpan(buf.data(), buf.size(), w, h, p);
    }
    Image(const Image& o) : buf(o.buf), span(o.span) { span.pData = buf.data(); }

    T& at(int x, int y, int k) const {
        return span.pData[static_cast<size_t>(span.nHeight - 1 - y) * span.nStride +
                          static_cast<size_t>(x) * span.nPixel + k];
    }
    ImageSpan<const T> in() const { return AsConst(span); }

    static Image FromRows(int w, int h, int p, const std::vector<int>& displayed) {
        Image img(w, h, p);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < p; ++k) img.at(x, y, k) = static_cast<T>(displayed[(y * w + x) * p + k]);
        return img;
    }
    static Image Random(int w, int h, int p, int nBits, uint32_t nSeed) {
        Image img(w, h, p);
        std::mt19937 rng(nSeed);
        for (T& v : img.buf) v = static_cast<T>(rng() & ((1u << nBits) - 1));
        return img;
    }
};

template <typename T>
::testing::AssertionResult SamePixels(const Image<T>& a, const Image<T>& b) {
    if (a.span.nWidth != b.span.nWidth || a.span.nHeight != b.span.nHeight || a.span.nPixel != b.span.nPixel)
        return ::testing::AssertionFailure() << "sizes differ";
    for (int y = 0; y < a.span.nHeight; ++y)
        for (int x = 0; x < a.span.nWidth; ++x)
            for (int k = 0; k < a.span.nPixel; ++k)
                if (a.at(x, y, k) != b.at(x, y, k))
                    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") sample " << k << ": "
                                                         << +a.at(x, y, k) << " against " << +b.at(x, y, k);
    return ::testing::AssertionSuccess();
}

// One grey row of values v[0..n-1].
std::vector<int> Ramp(int n, int nStep) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = i * nStep;
    return v;
}

TEST(Resize, DownscaleRowsHOffsetsAndTruncation) {
    struct Case {
        int nIn, nOut;
        std::vector<int> in, out;
    };
    const Case kCases[] = {
        // 10 to 3: k = 3 from pixel 0 (10 mod 3 = 1, halved to 0); pixel 9 is dropped.
        {10, 3, Ramp(10, 10), {10, 40, 70}},
        // 11 to 3: from pixel 1 (11 mod 3 = 2, halved to 1).
        {11, 3, Ramp(11, 10), {20, 50, 80}},
        // Means truncate: (1 + 2 + 4) / 3 = 2, (0 + 1) / 2 = 0.
        {3, 1, {1, 2, 4}, {2}},
        {4, 2, {0, 1, 255, 254}, {0, 254}},
        {5, 5, {9, 8, 7, 6, 5}, {9, 8, 7, 6, 5}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.nIn << " to " << c.nOut);
        const auto in = Image<uint8_t>::FromRows(c.nIn, 1, 1, c.in);
        Image<uint8_t> out(c.nOut, 1, 1);
        ASSERT_TRUE(DownscaleRowsH(in.in(), out.span));
        EXPECT_TRUE(SamePixels(out, Image<uint8_t>::FromRows(c.nOut, 1, 1, c.out)));
    }
}

TEST(Resize, DownscaleRowsHKeepsChannelsAndRows) {
    // RGB24, 4 to 2, two rows: each channel is averaged on its own and rows stay in place.
    const auto in = Image<uint8_t>::FromRows(4, 2, 3, {1, 100, 200, 3, 102, 202, 10, 0, 0, 20, 0,  1,  //
                                                       5, 5,   5,   7, 7,   7,   9,  9, 9, 11, 11, 11});
    Image<uint8_t> out(2, 2, 3);
    ASSERT_TRUE(DownscaleRowsH(in.in(), out.span));
    EXPECT_TRUE(
        SamePixels(out, Image<uint8_t>::FromRows(2, 2, 3, {2, 101, 201, 15, 0, 0, 6, 6, 6, 10, 10, 10})));
    // 16-bit samples are summed without overflow.
    const auto in16 = Image<uint16_t>::FromRows(3, 1, 1, {65535, 65535, 65534});
    Image<uint16_t> out16(1, 1, 1);
    ASSERT_TRUE(DownscaleRowsH(in16.in(), out16.span));
    EXPECT_EQ(out16.at(0, 0, 0), 65534);
}

TEST(Resize, UpscaleRowsVRowsAndTail) {
    struct Case {
        int nIn, nOut;
        std::vector<int> in, out;  // one grey pixel per row, in memory order: the bottom row first
    };
    const Case kCases[] = {
        // 2 to 4: row 0, the mean of rows 0 and 1, row 1, then the tail (the top row) holds row 1.
        {2, 4, {10, 21}, {10, 15, 21, 21}},
        // 3 to 4: f = 1, the extra row repeats the last input row.
        {3, 4, {1, 2, 3}, {1, 2, 3, 3}},
        // 2 to 5: f = 2; rows 3 and 4 lie past the last input row.
        {2, 5, {0, 255}, {0, 127, 255, 255, 255}},
        {3, 3, {4, 5, 6}, {4, 5, 6}},
        {1, 3, {7}, {7, 7, 7}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.nIn << " to " << c.nOut);
        const auto in = Image<uint8_t>::FromRows(1, c.nIn, 1, {c.in.rbegin(), c.in.rend()});
        Image<uint8_t> out(1, c.nOut, 1);
        ASSERT_TRUE(UpscaleRowsV(in.in(), out.span));
        EXPECT_TRUE(SamePixels(out, Image<uint8_t>::FromRows(1, c.nOut, 1, {c.out.rbegin(), c.out.rend()})));
    }
}

// The separate two passes of narrower-and-taller, through a temporary at the input's height.
template <typename T>
Image<T> TwoPass(const Image<T>& in, int w, int h) {
    Image<T> mid(w, in.span.nHeight, in.span.nPixel);
    Image<T> out(w, h, in.span.nPixel);
    EXPECT_TRUE(DownscaleRowsH(in.in(), mid.span));
    EXPECT_TRUE(UpscaleRowsV(mid.in(), out.span));
    return out;
}

template <typename T>
void CheckFusedAgainstTwoPasses(int nPixel, int nBits) {
    const struct {
        int wi, hi, wo, ho;
    } kSizes[] = {{10, 2, 3, 4}, {11, 3, 3, 7}, {7, 5, 7, 11},    {9, 4, 2, 4}, {1, 1, 1, 3},
                  {13, 1, 1, 2}, {5, 3, 5, 3},  {33, 17, 16, 35}, {6, 6, 5, 6}};
    uint32_t nSeed = 11;
    for (const auto& s : kSizes) {
        SCOPED_TRACE(::testing::Message()
                     << nPixel << " samples " << s.wi << "x" << s.hi << " to " << s.wo << "x" << s.ho);
        const auto in = Image<T>::Random(s.wi, s.hi, nPixel, nBits, nSeed++);
        Image<T> out(s.wo, s.ho, nPixel);
        ASSERT_TRUE(CopyResize(in.in(), out.span));
        const Image<T> ref = TwoPass(in, s.wo, s.ho);
        for (int y = 0; y < s.ho; ++y)
            for (int x = 0; x < s.wo; ++x)
                for (int k = 0; k < ColourSamples(nPixel); ++k)
                    ASSERT_EQ(out.at(x, y, k), ref.at(x, y, k)) << x << ", " << y << " sample " << k;
    }
}

TEST(Resize, CopyResizeEqualsTheTwoPassesOnRandomImages) {
    CheckFusedAgainstTwoPasses<uint8_t>(1, 8);
    CheckFusedAgainstTwoPasses<uint8_t>(3, 8);
    CheckFusedAgainstTwoPasses<uint8_t>(4, 8);
    CheckFusedAgainstTwoPasses<uint16_t>(1, 16);
    CheckFusedAgainstTwoPasses<uint16_t>(3, 12);
}

// The mapping rule written per output sample (memory rows, bottom row first), for any sizes.
template <typename T>
Image<T> Oracle(const Image<T>& in, int wo, int ho) {
    const int wi = in.span.nWidth, hi = in.span.nHeight, p = in.span.nPixel;
    struct Tap {
        int a, n, b;
    };
    auto tap = [](int nIn, int nOut, int i) -> Tap {
        if (nOut <= nIn) return {(nIn % nOut) / 2 + (nIn / nOut) * i, nIn / nOut, -1};
        const int f = nOut / nIn, a = std::min(i / f, nIn - 1);
        return {a, 1, i % f ? std::min(a + 1, nIn - 1) : a};
    };
    auto sample = [&](int row, int col, int k) -> uint64_t {
        return in.span.pData[static_cast<size_t>(row) * in.span.nStride + static_cast<size_t>(col) * p + k];
    };
    Image<T> out(wo, ho, p);
    for (int r = 0; r < ho; ++r)
        for (int x = 0; x < wo; ++x)
            for (int k = 0; k < ColourSamples(p); ++k) {
                const Tap c = tap(wi, wo, x), v = tap(hi, ho, r);
                auto h = [&](int row) -> uint64_t {
                    if (c.b < 0) {
                        uint64_t sum = 0;
                        for (int j = 0; j < c.n; ++j) sum += sample(row, c.a + j, k);
                        return sum / c.n;
                    }
                    return (sample(row, c.a, k) + sample(row, c.b, k)) >> 1;
                };
                uint64_t val;
                if (v.b < 0) {
                    uint64_t sum = 0;
                    for (int j = 0; j < v.n; ++j) sum += h(v.a + j);
                    val = sum / v.n;
                } else {
                    val = (h(v.a) + h(v.b)) >> 1;
                }
                out.span.pData[static_cast<size_t>(r) * out.span.nStride + static_cast<size_t>(x) * p + k] =
                    static_cast<T>(val);
            }
    return out;
}

template <typename T>
void CheckAgainstOracle(int nPixel, int nBits) {
    // Every direction on both axes, integer and non-integer ratios, ratios 2 (the shift path) and 3,
    // and output rows longer than one 256-pixel chunk.
    const struct {
        int wi, hi, wo, ho;
    } kSizes[] = {{10, 4, 3, 4},    {11, 3, 3, 1},    {3, 2, 8, 5},     {4, 7, 9, 3},     {7, 7, 7, 2},
                  {2, 9, 2, 3},     {5, 5, 16, 16},   {17, 13, 4, 27},  {1, 1, 5, 4},     {6, 1, 1, 1},
                  {600, 3, 300, 2}, {300, 2, 601, 5}, {100, 2, 301, 3}, {529, 4, 263, 9}, {9, 600, 3, 250}};
    uint32_t nSeed = 77;
    for (const auto& z : kSizes) {
        SCOPED_TRACE(::testing::Message()
                     << nPixel << " samples " << z.wi << "x" << z.hi << " to " << z.wo << "x" << z.ho);
        const auto in = Image<T>::Random(z.wi, z.hi, nPixel, nBits, nSeed++);
        Image<T> out(z.wo, z.ho, nPixel);
        ASSERT_TRUE(CopyResize(in.in(), out.span));
        const Image<T> ref = Oracle(in, z.wo, z.ho);
        for (int y = 0; y < z.ho; ++y)
            for (int x = 0; x < z.wo; ++x)
                for (int k = 0; k < ColourSamples(nPixel); ++k)
                    ASSERT_EQ(out.at(x, y, k), ref.at(x, y, k)) << x << ", " << y << " sample " << k;
    }
}

TEST(Resize, CopyResizeEqualsThePerSampleRuleOnRandomImages) {
    CheckAgainstOracle<uint8_t>(1, 8);
    CheckAgainstOracle<uint8_t>(3, 8);
    CheckAgainstOracle<uint8_t>(4, 8);
    CheckAgainstOracle<uint16_t>(1, 16);
    CheckAgainstOracle<uint16_t>(3, 12);
}

TEST(Resize, CopyResizeSizeCombinations) {
    // Grey 4 x 2, displayed 10 20 30 40 / 50 60 70 80: memory row 0 is the bottom row 50 60 70 80.
    // Rows are mapped in memory order, so a vertical tail lands at the top of the picture.
    const auto in = Image<uint8_t>::FromRows(4, 2, 1, {10, 20, 30, 40, 50, 60, 70, 80});
    struct Case {
        const char* pName;
        int w, h;
        std::vector<int> out;
    };
    const Case kCases[] = {
        {"equal sizes copy", 4, 2, {10, 20, 30, 40, 50, 60, 70, 80}},
        {"narrower", 2, 2, {15, 35, 55, 75}},
        {"narrower and taller", 2, 4, {15, 35, 15, 35, 35, 55, 55, 75}},
        {"taller", 4, 3, {10, 20, 30, 40, 10, 20, 30, 40, 50, 60, 70, 80}},
        // Wider: columns 0, mean of 0 and 1, 1, ...; the tail column repeats the last input column.
        {"wider", 8, 2, {10, 15, 20, 25, 30, 35, 40, 40, 50, 55, 60, 65, 70, 75, 80, 80}},
        // Shorter: box mean of whole rows, as the horizontal downscale does for columns.
        {"shorter", 4, 1, {30, 40, 50, 60}},
        {"shorter and wider", 5, 1, {30, 40, 50, 60, 60}},
        {"to one pixel", 1, 1, {45}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pName);
        Image<uint8_t> out(c.w, c.h, 1);
        ASSERT_TRUE(CopyResize(in.in(), out.span));
        EXPECT_TRUE(SamePixels(out, Image<uint8_t>::FromRows(c.w, c.h, 1, c.out)));
    }
}

TEST(Resize, RgbaFourthByteIsNotWritten) {
    const auto in = Image<uint8_t>::FromRows(2, 1, 4, {10, 20, 30, 1, 30, 40, 50, 2});
    for (const auto& [w, h] : {std::pair{2, 1}, {1, 1}, {2, 2}, {4, 1}}) {
        Image<uint8_t> out(w, h, 4);
        std::fill(out.buf.begin(), out.buf.end(), 99);
        ASSERT_TRUE(CopyResize(in.in(), out.span));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) EXPECT_EQ(out.at(x, y, 3), 99) << w << "x" << h;
        EXPECT_EQ(out.at(0, 0, 0), w == 1 ? 20 : 10);
    }
}

TEST(Resize, GreyRowsStayInsideTightBuffers) {
    // 1-byte pixels with odd widths: every row but the last is padded, the last ends the buffer.
    for (const auto& [wi, hi, wo, ho] : {std::array{11, 3, 3, 7}, {9, 5, 1, 5}, {3, 3, 3, 9}, {5, 7, 9, 2}}) {
        const auto in = Image<uint8_t>::Random(wi, hi, 1, 8, 3);
        Image<uint8_t> out(wo, ho, 1);
        EXPECT_TRUE(CopyResize(in.in(), out.span));
    }
}

TEST(Resize, RefusesMismatchedOrOverlappingImages) {
    const auto in = Image<uint8_t>::Random(6, 4, 3, 8, 5);
    Image<uint8_t> out(3, 4, 3);
    const Image<uint8_t> before = out;
    Image<uint8_t> grey(3, 4, 1);
    EXPECT_FALSE(CopyResize(in.in(), grey.span)) << "pixel sizes differ";
    ImageSpan<uint8_t> bad = out.span;
    bad.nSize -= 1;
    EXPECT_FALSE(CopyResize(in.in(), bad)) << "output larger than its buffer";
    EXPECT_FALSE(DownscaleRowsH(in.in(), bad));
    ImageSpan<uint8_t> into = in.span;  // overlaps the input without being the same image
    into.nWidth = 3;
    into.pData = const_cast<uint8_t*>(in.span.pData);
    EXPECT_FALSE(CopyResize(in.in(), into));
    EXPECT_TRUE(CopyResize(in.in(), ImageSpan<uint8_t>(in.span))) << "the same image: nothing to do";
    EXPECT_FALSE(DownscaleRowsH(in.in(), Image<uint8_t>(3, 3, 3).span)) << "heights differ";
    EXPECT_FALSE(DownscaleRowsH(in.in(), Image<uint8_t>(7, 4, 3).span)) << "output wider";
    EXPECT_FALSE(UpscaleRowsV(in.in(), Image<uint8_t>(6, 3, 3).span)) << "output shorter";
    EXPECT_FALSE(UpscaleRowsV(in.in(), Image<uint8_t>(5, 8, 3).span)) << "widths differ";
    EXPECT_TRUE(SamePixels(out, before));
}

}  // namespace
}  // namespace orvalix
