// Geometry kernels against displayed-coordinate references, hand-checked fixtures and the identities
// between them, over every image layout the pipeline hands to the geometry step.
#include "pipeline/geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace orvalix {
namespace {

template <typename T>
struct TestImage {
    std::vector<T> buf;
    ImageSpan<T> span;

    TestImage() = default;
    TestImage(const TestImage& o) : buf(o.buf), span(o.span) { span.pData = buf.data(); }
    TestImage& operator=(const TestImage& o) {
        buf = o.buf;
        span = o.span;
        span.pData = buf.data();
        return *this;
    }
};

// Samples from the start of row 0 to the end of the last pixel: no slack after the image, so that a
// sanitiser catches any access past it.
template <typename T>
size_t TightSamples(int w, int h, int p) {
    return BitmapRowStride<T>(w, p) * static_cast<size_t>(h - 1) + static_cast<size_t>(w) * p;
}

// A w x h image whose buffer holds exactly the larger of its two orientations (tight as above), filled
// with seeded random samples below 2^nBits (padding samples too).
template <typename T>
TestImage<T> RandomImage(int w, int h, int p, int nBits, uint32_t nSeed) {
    TestImage<T> img;
    img.buf.resize(std::max(TightSamples<T>(w, h, p), TightSamples<T>(h, w, p)));
    std::mt19937 rng(nSeed);
    const uint32_t nMask = (nBits >= 32) ? 0xFFFFFFFFu : ((1u << nBits) - 1);
    for (T& v : img.buf) v = static_cast<T>(rng() & nMask);
    img.span = MakeBitmapSpan(img.buf.data(), img.buf.size(), w, h, p);
    return img;
}

// An image filled from a list of pixels in displayed order (top row first, left to right).
template <typename T>
TestImage<T> ImageFromRows(int w, int h, int p, const std::vector<T>& displayed) {
    TestImage<T> img;
    img.buf.assign(std::max(TightSamples<T>(w, h, p), TightSamples<T>(h, w, p)), 0);
    img.span = MakeBitmapSpan(img.buf.data(), img.buf.size(), w, h, p);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < p; ++k)
                img.buf[(h - 1 - y) * img.span.nStride + static_cast<size_t>(x) * p + k] =
                    displayed[(static_cast<size_t>(y) * w + x) * p + k];
    return img;
}

// Sample k of the pixel at displayed column x, row y (row 0 is the top, the last row in memory).
template <typename T>
T At(const ImageSpan<T>& img, int x, int y, int k) {
    return img.pData[static_cast<size_t>(img.nHeight - 1 - y) * img.nStride +
                     static_cast<size_t>(x) * img.nPixel + k];
}

template <typename T>
T& AtRef(const ImageSpan<T>& img, int x, int y, int k) {
    return img.pData[static_cast<size_t>(img.nHeight - 1 - y) * img.nStride +
                     static_cast<size_t>(x) * img.nPixel + k];
}

// Equal sizes and equal samples of every pixel (all samples, the fourth one included); padding is
// not compared.
template <typename T, typename U>
::testing::AssertionResult SameImage(const ImageSpan<T>& a, const ImageSpan<U>& b) {
    if (a.nWidth != b.nWidth || a.nHeight != b.nHeight || a.nPixel != b.nPixel || a.nStride != b.nStride)
        return ::testing::AssertionFailure()
               << "size " << a.nWidth << "x" << a.nHeight << "/" << a.nStride << " against " << b.nWidth
               << "x" << b.nHeight << "/" << b.nStride;
    for (int y = 0; y < a.nHeight; ++y)
        for (int x = 0; x < a.nWidth; ++x)
            for (int k = 0; k < a.nPixel; ++k)
                if (At(a, x, y, k) != At(b, x, y, k))
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") sample " << k << ": " << +At(a, x, y, k)
                           << " against " << +At(b, x, y, k);
    return ::testing::AssertionSuccess();
}

TEST(BitmapLayout, RowsArePaddedToFourBytes) {
    EXPECT_EQ(BitmapRowStride<uint8_t>(3, 3), 12u);
    EXPECT_EQ(BitmapRowStride<uint8_t>(2, 3), 8u);
    EXPECT_EQ(BitmapRowStride<uint8_t>(3, 1), 4u);
    EXPECT_EQ(BitmapRowStride<uint8_t>(3, 4), 12u);
    // 16-bit rows are padded to an even number of samples.
    EXPECT_EQ(BitmapRowStride<uint16_t>(3, 3), 10u);
    EXPECT_EQ(BitmapRowStride<uint16_t>(5, 1), 6u);
    EXPECT_EQ(BitmapRowStride<uint16_t>(1, 1), 2u);
    EXPECT_EQ(BitmapRowStride<uint8_t>(0, 3), 0u);
    EXPECT_EQ(BitmapBytes<uint16_t>(3, 2, 3), 40u);
    EXPECT_EQ(BitmapBytes<uint16_t>(0x7FFFFFFF, 0x7FFFFFFF, 3), 0u) << "overflow gives 0";

    uint8_t buf[16] = {};
    EXPECT_TRUE(IsValidSpan(MakeBitmapSpan(buf, 15, 3, 2, 1)));  // the last row needs no padding
    EXPECT_FALSE(IsValidSpan(MakeBitmapSpan(buf, 14, 3, 2, 3)));
    EXPECT_FALSE(IsValidSpan(MakeBitmapSpan(buf, 16, 0, 2, 1)));
    EXPECT_FALSE(IsValidSpan(ImageSpan<uint8_t>{buf, 16, 2, 0x7FFFFFFF, 1, SIZE_MAX / 2}));
    EXPECT_FALSE(IsValidSpan(ImageSpan<uint8_t>{nullptr, 16, 1, 1, 1, 4}));
}

// A scratch that fits any test image, aligned for 16-bit samples.
struct Scratch {
    std::vector<uint64_t> buf = std::vector<uint64_t>(1 << 16);
    void* data() { return buf.data(); }
    size_t bytes() const { return buf.size() * sizeof(uint64_t); }
};

// Reference transforms in displayed coordinates: pixel (x, y) of a w x h source goes to Map(x, y) of
// an image of size Size(w, h).
struct DisplayedMap {
    const char* pName;
    bool bSwapsSize;
    std::function<std::pair<int, int>(int x, int y, int w, int h)> map;
};

const DisplayedMap kMirror{"mirror", false, [](int x, int y, int w, int) { return std::pair{w - 1 - x, y}; }};
const DisplayedMap kVFlip{"vflip", false, [](int x, int y, int, int h) { return std::pair{x, h - 1 - y}; }};
const DisplayedMap kRot90{"rot90", true, [](int x, int y, int, int h) { return std::pair{h - 1 - y, x}; }};
const DisplayedMap kRot180{"rot180", false, [](int x, int y, int w, int h) {
                               return std::pair{w - 1 - x, h - 1 - y};
                           }};
const DisplayedMap kRot270{"rot270", true, [](int x, int y, int w, int) { return std::pair{y, w - 1 - x}; }};

template <typename T>
TestImage<T> Reference(const TestImage<T>& src, const DisplayedMap& m) {
    const ImageSpan<T>& s = src.span;
    const int w2 = m.bSwapsSize ? s.nHeight : s.nWidth, h2 = m.bSwapsSize ? s.nWidth : s.nHeight;
    TestImage<T> out;
    out.buf.assign(src.buf.size(), 0);
    out.span = MakeBitmapSpan(out.buf.data(), out.buf.size(), w2, h2, s.nPixel);
    for (int y = 0; y < s.nHeight; ++y)
        for (int x = 0; x < s.nWidth; ++x) {
            const auto [x2, y2] = m.map(x, y, s.nWidth, s.nHeight);
            for (int k = 0; k < s.nPixel; ++k) AtRef(out.span, x2, y2, k) = At(s, x, y, k);
        }
    return out;
}

// The kernel behind each reference, applied in place.
template <typename T>
bool RunOp(const DisplayedMap& m, TestImage<T>& img, Scratch& scratch) {
    const std::string n = m.pName;
    if (n == "mirror") return MirrorRows(img.span);
    if (n == "vflip") return FlipVertical(img.span);
    if (n == "rot90") return Rotate90(&img.span, scratch.data(), scratch.bytes());
    if (n == "rot180") return Rotate180(img.span);
    return Rotate270(&img.span, scratch.data(), scratch.bytes());
}

struct Layout {
    const char* pName;
    bool b16;
    int nPixel;
    int nBits;
};

// RGB24, RGB32 (the fourth byte travels with its pixel), GREY8, RGB48 and GREY16 of 12 bits.
const Layout kLayouts[] = {
    {"rgb24", false, 3, 8}, {"rgb32", false, 4, 8},  {"grey8", false, 1, 8},
    {"rgb48", true, 3, 12}, {"grey16", true, 1, 12},
};

// Odd sizes, single rows and columns, widths around the 8- and 12-byte blocks of the pixel reversal,
// and sizes across the edges of the transpose tiles (8 and 128 pixels).
const std::pair<int, int> kSizes[] = {{1, 1},   {2, 1},   {1, 2},   {3, 2},  {5, 3},   {2, 5},
                                      {7, 1},   {1, 7},   {4, 4},   {9, 2},  {12, 3},  {25, 3},
                                      {17, 33}, {33, 17}, {16, 16}, {31, 2}, {130, 9}, {7, 131}};

template <typename T>
void CheckAgainstReferences(const Layout& l) {
    Scratch scratch;
    uint32_t nSeed = 1;
    for (const auto& [w, h] : kSizes)
        for (const DisplayedMap* m : {&kMirror, &kVFlip, &kRot90, &kRot180, &kRot270}) {
            SCOPED_TRACE(::testing::Message() << l.pName << " " << w << "x" << h << " " << m->pName);
            const TestImage<T> src = RandomImage<T>(w, h, l.nPixel, l.nBits, nSeed++);
            TestImage<T> img = src;
            ASSERT_TRUE(RunOp(*m, img, scratch));
            EXPECT_TRUE(SameImage(img.span, Reference(src, *m).span));
        }
}

TEST(GeometryKernels, EachOperationMatchesItsDisplayedMapping) {
    for (const Layout& l : kLayouts) {
        if (l.b16)
            CheckAgainstReferences<uint16_t>(l);
        else
            CheckAgainstReferences<uint8_t>(l);
    }
}

// Sequences that must give back the original, or equal another sequence.
struct Identity {
    const char* pName;
    std::vector<const DisplayedMap*> lhs;
    std::vector<const DisplayedMap*> rhs;  // empty: the original image
};

const Identity kIdentities[] = {
    {"mirror twice", {&kMirror, &kMirror}, {}},
    {"vflip twice", {&kVFlip, &kVFlip}, {}},
    {"rot90 four times", {&kRot90, &kRot90, &kRot90, &kRot90}, {}},
    {"rot270 four times", {&kRot270, &kRot270, &kRot270, &kRot270}, {}},
    {"rot90 then rot270", {&kRot90, &kRot270}, {}},
    {"rot270 then rot90", {&kRot270, &kRot90}, {}},
    {"rot180 twice", {&kRot180, &kRot180}, {}},
    {"mirror and vflip is rot180", {&kMirror, &kVFlip}, {&kRot180}},
    {"rot90 twice is rot180", {&kRot90, &kRot90}, {&kRot180}},
    {"rot90 three times is rot270", {&kRot90, &kRot90, &kRot90}, {&kRot270}},
};

template <typename T>
void CheckIdentities(const Layout& l) {
    Scratch scratch;
    uint32_t nSeed = 100;
    for (const auto& [w, h] : kSizes)
        for (const Identity& id : kIdentities) {
            SCOPED_TRACE(::testing::Message() << l.pName << " " << w << "x" << h << " " << id.pName);
            const TestImage<T> src = RandomImage<T>(w, h, l.nPixel, l.nBits, nSeed++);
            TestImage<T> a = src, b = src;
            for (const DisplayedMap* m : id.lhs) ASSERT_TRUE(RunOp(*m, a, scratch));
            for (const DisplayedMap* m : id.rhs) ASSERT_TRUE(RunOp(*m, b, scratch));
            EXPECT_TRUE(SameImage(a.span, b.span));
        }
    for (const auto& [w, h] : kSizes) {
        SCOPED_TRACE(::testing::Message() << l.pName << " " << w << "x" << h << " negative twice");
        const TestImage<T> src = RandomImage<T>(w, h, l.nPixel, l.nBits, nSeed++);
        TestImage<T> a = src;
        ASSERT_TRUE(Invert(a.span, l.nBits));
        ASSERT_TRUE(Invert(a.span, l.nBits));
        EXPECT_TRUE(SameImage(a.span, src.span));
    }
}

TEST(GeometryKernels, IdentityTable) {
    for (const Layout& l : kLayouts) {
        if (l.b16)
            CheckIdentities<uint16_t>(l);
        else
            CheckIdentities<uint8_t>(l);
    }
}

// 3 x 2 RGB24 with pixels A B C over D E F as displayed; pixel n holds samples 3n+1, 3n+2, 3n+3.
std::vector<uint8_t> Px(std::initializer_list<int> labels) {
    std::vector<uint8_t> v;
    for (int n : labels)
        for (int k = 1; k <= 3; ++k) v.push_back(static_cast<uint8_t>(3 * n + k));
    return v;
}
enum { A, B, C, D, E, F };

TEST(GeometryKernels, HandCheckedRgb24Fixtures) {
    Scratch scratch;
    const TestImage<uint8_t> src = ImageFromRows<uint8_t>(3, 2, 3, Px({A, B, C, D, E, F}));
    // Memory order is bottom-up: the first 9 bytes are D E F, then 3 padding bytes, then A B C.
    ASSERT_EQ(src.span.nStride, 12u);
    ASSERT_EQ(std::vector<uint8_t>(src.buf.begin(), src.buf.begin() + 9), Px({D, E, F}));

    struct Case {
        const DisplayedMap* pMap;
        int w, h;
        std::vector<uint8_t> memory;  // rows bottom-up, each padded to 4 bytes with the zeros they held
    };
    auto rows = [](std::initializer_list<std::vector<uint8_t>> r, size_t nPad) {
        std::vector<uint8_t> v;
        for (const auto& row : r) {
            v.insert(v.end(), row.begin(), row.end());
            v.insert(v.end(), nPad, 0);
        }
        return v;
    };
    const Case kCases[] = {
        // Rotated by 90: 2 x 3 with 8-byte rows; displayed D A / E B / F C, so A ends top right.
        {&kRot90, 2, 3, rows({Px({F, C}), Px({E, B}), Px({D, A})}, 2)},
        // Rotated by 270: displayed C F / B E / A D.
        {&kRot270, 2, 3, rows({Px({A, D}), Px({B, E}), Px({C, F})}, 2)},
        {&kRot180, 3, 2, rows({Px({C, B, A}), Px({F, E, D})}, 3)},
        {&kMirror, 3, 2, rows({Px({F, E, D}), Px({C, B, A})}, 3)},
        {&kVFlip, 3, 2, rows({Px({A, B, C}), Px({D, E, F})}, 3)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pMap->pName);
        TestImage<uint8_t> img = src;
        ASSERT_TRUE(RunOp(*c.pMap, img, scratch));
        EXPECT_EQ(img.span.nWidth, c.w);
        EXPECT_EQ(img.span.nHeight, c.h);
        EXPECT_EQ(img.span.nStride, c.w == 2 ? 8u : 12u);
        // Compare the image bytes only; padding after a rotation holds whatever the buffer had.
        for (int r = 0; r < c.h; ++r)
            for (size_t i = 0; i < static_cast<size_t>(c.w) * 3; ++i)
                EXPECT_EQ(img.buf[r * img.span.nStride + i], c.memory[r * img.span.nStride + i])
                    << "row " << r << " byte " << i;
    }
}

TEST(GeometryKernels, Rotate180MirrorsTheMiddleRowOfAnOddHeight) {
    // 3 x 3 grey, displayed 1 2 3 / 4 5 6 / 7 8 9.
    TestImage<uint16_t> img = ImageFromRows<uint16_t>(3, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_TRUE(Rotate180(img.span));
    EXPECT_TRUE(SameImage(img.span, ImageFromRows<uint16_t>(3, 3, 1, {9, 8, 7, 6, 5, 4, 3, 2, 1}).span));
}

TEST(GeometryKernels, InvertNumericCases) {
    struct Case {
        const char* pName;
        bool b16;
        int nPixel, nBits;
        std::vector<uint16_t> in, out;
    };
    const Case kCases[] = {
        // 12-bit RGB48: 100 becomes 3995; 0 and 4095 exchange.
        {"rgb48 12 bit", true, 3, 12, {100, 0, 4095}, {3995, 4095, 0}},
        {"grey16 16 bit", true, 1, 16, {0}, {65535}},
        {"grey16 10 bit", true, 1, 10, {1}, {1022}},
        // A value above the bit depth (the complemented rectangle) stays in range: (4095 - 5000) mod 4096.
        {"grey16 above max", true, 1, 12, {5000}, {3191}},
        {"rgb24", false, 3, 12, {0, 200, 255}, {255, 55, 0}},
        // The fourth byte of a 32-bit pixel is not part of the negative.
        {"rgb32", false, 4, 8, {1, 2, 3, 77}, {254, 253, 252, 77}},
        {"grey8", false, 1, 8, {10}, {245}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pName);
        if (c.b16) {
            TestImage<uint16_t> img = ImageFromRows<uint16_t>(1, 1, c.nPixel, c.in);
            ASSERT_TRUE(Invert(img.span, c.nBits));
            EXPECT_TRUE(SameImage(img.span, ImageFromRows<uint16_t>(1, 1, c.nPixel, c.out).span));
        } else {
            TestImage<uint8_t> img = ImageFromRows<uint8_t>(1, 1, c.nPixel, {c.in.begin(), c.in.end()});
            ASSERT_TRUE(Invert(img.span, c.nBits));
            EXPECT_TRUE(SameImage(img.span,
                                  ImageFromRows<uint8_t>(1, 1, c.nPixel, {c.out.begin(), c.out.end()}).span));
        }
    }
}

TEST(GeometryKernels, RgbaFourthByteTravelsWithItsPixel) {
    Scratch scratch;
    TestImage<uint8_t> img = ImageFromRows<uint8_t>(2, 1, 4, {1, 2, 3, 40, 5, 6, 7, 80});
    ASSERT_TRUE(Rotate90(&img.span, scratch.data(), scratch.bytes()));
    // Displayed: left pixel above right pixel.
    EXPECT_TRUE(SameImage(img.span, ImageFromRows<uint8_t>(1, 2, 4, {1, 2, 3, 40, 5, 6, 7, 80}).span));
}

TEST(GeometryKernels, SelectRotationTakesTheFirstBitSet) {
    const std::pair<uint32_t, int> kCases[] = {{0x00, 0},  {0x01, 0},   {0x08, 90}, {0x10, 180}, {0x20, 270},
                                               {0x18, 90}, {0x30, 180}, {0x38, 90}, {0x28, 90},  {0x47, 0}};
    for (const auto& [nFlags, nDegrees] : kCases) EXPECT_EQ(SelectRotation(nFlags), nDegrees) << nFlags;
}

TEST(GeometryKernels, RotateScratchBytesIsTheLargestOfBothSizesInBothOrientations) {
    // Output 3 x 2, largest resolution 5 x 3, 3 bytes per pixel: 3 x 5 with 12-byte rows is largest.
    EXPECT_EQ(RotateScratchBytes(3, 2, 5, 3, 3), 60u);
    // 16-bit record, 6 bytes per pixel: 1 x 7 has 8-byte rows, 7 x 1 a 44-byte row.
    EXPECT_EQ(RotateScratchBytes(1, 7, 1, 1, 6), 56u);
    EXPECT_EQ(RotateScratchBytes(7, 1, 1, 1, 6), 56u);
    EXPECT_EQ(RotateScratchBytes(0, 2, 5, 3, 3), 0u);
    EXPECT_EQ(RotateScratchBytes(3, 2, 5, 3, 0), 0u);
    EXPECT_EQ(RotateScratchBytes(0x7FFFFFFF, 0x7FFFFFFF, 1, 1, 6), 0u) << "overflow gives 0";

    // A scratch of that size serves every image of the record.
    for (const auto& [w, h] : {std::pair{3, 2}, {2, 3}, {5, 3}, {3, 5}}) {
        const size_t n = RotateScratchBytes(3, 2, 5, 3, 3);
        std::vector<uint8_t> scratch(n);
        TestImage<uint8_t> img = RandomImage<uint8_t>(w, h, 3, 8, 7);
        EXPECT_TRUE(Rotate90(&img.span, scratch.data(), scratch.size())) << w << "x" << h;
    }
}

TEST(GeometryKernels, RefusesWhatDoesNotFit) {
    Scratch scratch;
    // 2 x 1 grey: the rotated 1 x 2 image needs 5 bytes (a padded row and a pixel), the buffer has 2.
    std::vector<uint8_t> tiny = {1, 2};
    ImageSpan<uint8_t> span = MakeBitmapSpan(tiny.data(), tiny.size(), 2, 1, 1);
    EXPECT_FALSE(Rotate90(&span, scratch.data(), scratch.bytes()));
    EXPECT_FALSE(Rotate270(&span, scratch.data(), scratch.bytes()));
    EXPECT_EQ(span.nWidth, 2);
    EXPECT_EQ(tiny, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(Rotate180(span));

    TestImage<uint8_t> img = RandomImage<uint8_t>(5, 3, 3, 8, 9);
    const TestImage<uint8_t> before = img;
    // Scratch too small by one byte, missing, misaligned for 16-bit samples, or overlapping the image.
    std::vector<uint8_t> small(RotateScratchSamples(img.span) - 1);
    EXPECT_FALSE(Rotate90(&img.span, small.data(), small.size()));
    EXPECT_FALSE(Rotate90(&img.span, nullptr, 1000));
    EXPECT_FALSE(Rotate90(&img.span, img.buf.data(), img.buf.size()));
    TestImage<uint16_t> img16 = RandomImage<uint16_t>(3, 3, 1, 12, 3);
    EXPECT_FALSE(Rotate90(&img16.span, reinterpret_cast<uint8_t*>(scratch.data()) + 1, 100));
    EXPECT_TRUE(SameImage(img.span, before.span));

    // An image larger than its buffer, or without one.
    ImageSpan<uint8_t> bad = img.span;
    bad.nSize = TightSamples<uint8_t>(5, 3, 3) - 1;
    EXPECT_FALSE(MirrorRows(bad));
    EXPECT_FALSE(FlipVertical(bad));
    EXPECT_FALSE(Invert(bad, 8));
    EXPECT_FALSE(Rotate180(bad));
    bad = img.span;
    bad.nStride = 14;  // shorter than a row of 5 x 3 samples
    EXPECT_FALSE(MirrorRows(bad));
    bad.pData = nullptr;
    EXPECT_FALSE(FlipMirror(3, bad));
    EXPECT_TRUE(SameImage(img.span, before.span));
}

// ApplyGeometry against the operations run one by one in the fixed order.
template <typename T>
TestImage<T> Sequence(TestImage<T> img, int32_t nFlip, uint32_t nOrient, int nBits, Scratch& scratch) {
    if (nFlip & 1) MirrorRows(img.span);
    if (nFlip & 2) FlipVertical(img.span);
    if (nOrient & 1) Invert(img.span, nBits);
    switch (SelectRotation(nOrient)) {
        case 90: Rotate90(&img.span, scratch.data(), scratch.bytes()); break;
        case 180: Rotate180(img.span); break;
        case 270: Rotate270(&img.span, scratch.data(), scratch.bytes()); break;
    }
    return img;
}

TEST(GeometryKernels, ApplyGeometryRunsFlipNegativeThenOneRotationOnEachImage) {
    Scratch scratch;
    uint32_t nSeed = 500;
    for (int32_t nFlip = 0; nFlip < 4; ++nFlip)
        for (uint32_t nOrient : {0x00u, 0x01u, 0x08u, 0x09u, 0x10u, 0x21u, 0x18u, 0x38u, 0x30u, 0x44u})
            for (const auto& [w, h] : {std::pair{3, 2}, {5, 3}, {1, 4}}) {
                SCOPED_TRACE(::testing::Message()
                             << "flip " << nFlip << " orient " << nOrient << " " << w << "x" << h);
                const TestImage<uint8_t> src8 = RandomImage<uint8_t>(w, h, 4, 8, nSeed++);
                const TestImage<uint16_t> src16 = RandomImage<uint16_t>(w, h, 3, 12, nSeed++);
                TestImage<uint8_t> a8 = src8;
                TestImage<uint16_t> a16 = src16;
                ASSERT_TRUE(
                    ApplyGeometry(nFlip, nOrient, 12, &a8.span, &a16.span, scratch.data(), scratch.bytes()));
                EXPECT_TRUE(SameImage(a8.span, Sequence(src8, nFlip, nOrient, 12, scratch).span));
                EXPECT_TRUE(SameImage(a16.span, Sequence(src16, nFlip, nOrient, 12, scratch).span));
            }
}

TEST(GeometryKernels, ApplyGeometryOrderIsVisible) {
    Scratch scratch;
    // Mirror before rotation differs from rotation before mirror; bits 3 and 4 give the 90 only.
    const TestImage<uint8_t> src = ImageFromRows<uint8_t>(3, 2, 3, Px({A, B, C, D, E, F}));
    TestImage<uint8_t> img = src;
    ASSERT_TRUE(ApplyGeometry(1, 0x18, 8, &img.span, nullptr, scratch.data(), scratch.bytes()));
    // Mirrored: C B A / F E D; then rotated by 90: F C / E B / D A.
    EXPECT_TRUE(SameImage(img.span, ImageFromRows<uint8_t>(2, 3, 3, Px({F, C, E, B, D, A})).span));
}

TEST(GeometryKernels, ApplyGeometryLeavesAnImageThatCannotRotateUntouched) {
    Scratch scratch;
    std::vector<uint8_t> tiny = {1, 2};
    ImageSpan<uint8_t> small8 = MakeBitmapSpan(tiny.data(), tiny.size(), 2, 1, 1);
    TestImage<uint16_t> img16 = RandomImage<uint16_t>(2, 1, 1, 12, 4);
    const TestImage<uint16_t> src16 = img16;
    // Mirror and negative would apply, but the 8-bit image has no room for its rotated rows.
    EXPECT_FALSE(ApplyGeometry(1, 0x09, 12, &small8, &img16.span, scratch.data(), scratch.bytes()));
    EXPECT_EQ(tiny, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(small8.nWidth, 2);
    // The other image is still processed.
    EXPECT_TRUE(SameImage(img16.span, Sequence(src16, 1, 0x09, 12, scratch).span));
    // No images at all, or no scratch for a rotation that needs none.
    EXPECT_TRUE(ApplyGeometry(3, 0x39, 12, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(ApplyGeometry(3, 0x11, 12, nullptr, &img16.span, nullptr, 0));
    EXPECT_FALSE(ApplyGeometry(0, 0x20, 12, nullptr, &img16.span, nullptr, 0));
}

}  // namespace
}  // namespace orvalix
