/*
 * Tests the conversion of a mosaic frame, the per-site colour formula behind it, and a nibble
 * rotation. The frame cases take a Depth parameter whose function pointer works on uint16_t
 * vectors, so one test body drives both CmyFieldToRgb and CmyFieldToRgb2. Outputs start with known
 * values, so a refused call or an unwritten sample can be told from a computed one.
 */
#include "pipeline/cmyg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace orvalix {
namespace {

// The rows follow first = y + 2*d1 + (d2 >> 1), second = 2*y - d1 + d2 and third = y - (d1 >> 1) -
// 2*d2, clamped to 0..2^nBits - 1. For 100, -3, 5 that is 100 - 6 + 2 = 96, 200 + 3 + 5 = 208 and
// 100 + 2 - 10 = 92.
TEST(YccToRgbClampedTest, TransformAndClamp) {
    struct Case {
        int32_t y, d1, d2;
        int nBits;
        int32_t first, second, third;
    } cases[] = {
        {100, -3, 5, 8, 96, 208, 92},  // -3 >> 1 is -2
        {200, 0, 0, 8, 200, 255, 200}, {3000, 0, 0, 12, 3000, 4095, 3000},
        {0, 10, 0, 8, 20, 0, 0},       {10, -1, -1, 8, 7, 20, 13},  // -1 >> 1 is -1
    };
    for (const Case& c : cases) {
        // A clamped result cannot be -1, so an output left unwritten fails the checks.
        int32_t a = -1, b = -1, d = -1;
        YccToRgbClamped(c.y, c.d1, c.d2, a, b, d, c.nBits);
        EXPECT_EQ(a, c.first) << c.y << "," << c.d1 << "," << c.d2;
        EXPECT_EQ(b, c.second) << c.y << "," << c.d1 << "," << c.d2;
        EXPECT_EQ(d, c.third) << c.y << "," << c.d1 << "," << c.d2;
    }
}

// Both depths through one interface, so every frame case runs on each.
struct Depth {
    const char* pszName;
    int nMax;
    void (*pfnConvert)(const std::vector<uint16_t>&, std::vector<uint16_t>&, int, int);
};

void PrintTo(const Depth& d, std::ostream* os) { *os << d.pszName; }

// The old contents of out are copied into out8 first, so samples the converter leaves alone come
// back unchanged; TooSmallFrameIsNotWritten relies on that. Input samples must fit a byte, as the
// narrowing drops higher bits.
void Convert8(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int w, int h) {
    std::vector<uint8_t> in8(in.begin(), in.end()), out8(out.begin(), out.end());
    CmyFieldToRgb(in8.data(), out8.data(), w, h);
    out.assign(out8.begin(), out8.end());
}

void Convert16(const std::vector<uint16_t>& in, std::vector<uint16_t>& out, int w, int h) {
    CmyFieldToRgb2(in.data(), out.data(), w, h);
}

class CmyFieldTest : public ::testing::TestWithParam<Depth> {};

TEST_P(CmyFieldTest, UniformFrameGivesRggbSites) {
    const int w = 8, h = 8;
    const int v = 200;
    std::vector<uint16_t> in(w * h, v), out(w * h, 0);
    GetParam().pfnConvert(in, out, w, h);
    // Equal samples make both differences zero, so a green site gets 2 * 200 = 400, which clamps
    // to 255 at 8 bits and stays 400 at 12.
    const int nGreen = std::min(2 * v, GetParam().nMax);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(out[y * w + x], ((x ^ y) & 1) ? nGreen : v) << x << "," << y;
}

TEST_P(CmyFieldTest, InteriorSites) {
    // P(x, y) = x^2 (1 + y): the horizontal difference term is exactly 1 + y, so D1 = 1 + y and
    // D2 = 3 + y before the row swap and the column negation.
    const int w = 6, h = 8;
    std::vector<uint16_t> in(w * h), out(w * h, 0);
    // The largest sample is 25 * 8 = 200, at x = 5, y = 7. It fits a byte, so one table of
    // expected values serves both depths.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            in[y * w + x] = static_cast<uint16_t>(x * x * (1 + y));
    GetParam().pfnConvert(in, out, w, h);
    struct Site {
        int x, y, nExpected;
    } sites[] = {
        {2, 2, 34},  // red: Y 26, D 3 and 5, first 26 + 6 + 2
        {2, 3, 62},  // green, rows swapped: Y 32, D 6 and 4, second 64 - 6 + 4
        {3, 3, 73},  // blue, swapped and negated: Y 62, D -6 and -4, third 62 + 3 + 8
        {3, 4, 152}, // green, swapped and negated: Y 75, D -7 and -5, second 150 + 7 - 5
        {1, 5, 36},  // blue, negated: Y 17, D -6 and -8, third 17 + 3 + 16
    };
    for (const Site& s : sites)
        EXPECT_EQ(out[s.y * w + s.x], s.nExpected) << s.x << "," << s.y;
}

TEST_P(CmyFieldTest, BorderCopiesComputedSites) {
    const int w = 9, h = 11;
    std::mt19937 rng(7);
    std::vector<uint16_t> in(w * h), out(w * h, 0);
    for (auto& v : in)
        v = static_cast<uint16_t>(rng() % (GetParam().nMax + 1));
    GetParam().pfnConvert(in, out, w, h);
    // Whole rows are compared, corners included. A border sample equals the one two rows or
    // columns further in, which keeps the parity of x and y and so the kind of site.
    auto row = [&](int y) { return std::vector<uint16_t>(out.begin() + y * w, out.begin() + (y + 1) * w); };
    EXPECT_EQ(row(0), row(2));
    EXPECT_EQ(row(1), row(3));
    EXPECT_EQ(row(h - 2), row(h - 4));
    EXPECT_EQ(row(h - 1), row(h - 3));
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(out[y * w], out[y * w + 2]) << y;
        EXPECT_EQ(out[y * w + w - 1], out[y * w + w - 3]) << y;
    }
}

// A frame needs a width of at least 4 and a height of at least 6: 3 x 8 and 8 x 5 each miss one
// limit by a single sample, while 4 x 6 is converted in SmallestFrameIsFullyWritten.
TEST_P(CmyFieldTest, TooSmallFrameIsNotWritten) {
    struct Case {
        int w, h;
    } cases[] = {{3, 8}, {8, 5}, {4, 4}, {0, 8}, {-8, 8}};
    for (const Case& c : cases) {
        std::vector<uint16_t> in(64, 100), out(64, 7);
        GetParam().pfnConvert(in, out, c.w, c.h);
        EXPECT_EQ(out, std::vector<uint16_t>(64, 7)) << c.w << "x" << c.h;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, CmyFieldTest,
                         ::testing::Values(Depth{"Bits8", 255, Convert8}, Depth{"Bits12", 4095, Convert16}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(CmyFieldTest, SmallestFrameIsFullyWritten) {
    std::vector<uint8_t> in(4 * 6, 50), out(4 * 6, 7);
    CmyFieldToRgb(in.data(), out.data(), 4, 6);
    // A uniform 50 can only become 50 or 100, so a 7 here is a sample that was not written.
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NE(out[i], 7) << i;
}

TEST(CmyFieldTest, NullBuffersAreRefused) {
    std::vector<uint8_t> buf(64, 7);
    CmyFieldToRgb(nullptr, buf.data(), 8, 8);
    CmyFieldToRgb(buf.data(), nullptr, 8, 8);
    CmyFieldToRgb2(nullptr, nullptr, 8, 8);
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 7));
}

// The top nibble moves to the bottom, so 0x1234 becomes 0x2341. The later calls with zero width,
// negative height and a null pointer must leave the rotated values as they are.
TEST(ShiftNibble16Test, RotatesLeftByFour) {
    uint16_t v[6] = {0x0FFF, 0xF000, 0x1234, 0x0000, 0xFFFF, 0x8001};
    const uint16_t expected[6] = {0xFFF0, 0x000F, 0x2341, 0x0000, 0xFFFF, 0x0018};
    ShiftNibble16(v, 3, 2);
    EXPECT_EQ(0, memcmp(v, expected, sizeof v));
    ShiftNibble16(v, 0, 2);
    ShiftNibble16(v, 3, -1);
    ShiftNibble16(nullptr, 3, 2);
    EXPECT_EQ(0, memcmp(v, expected, sizeof v));
}

}  // namespace
}  // namespace orvalix
