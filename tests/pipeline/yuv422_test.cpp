/*
 * Checks converters that turn groups of four bytes, two lumas sharing one pair of chroma values,
 * into two RGB pixels. Each test runs once per entry of kLayouts, and Group puts the same colour
 * into the byte order that entry expects. One set of expected values therefore serves all the
 * layouts. The lookup tables must be initialised before a converter runs, which the fixture does
 * before each test.
 */
#include "pipeline/yuv422.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "pipeline/color_tables.h"

namespace orvalix {
namespace {

using Converter = void (*)(const uint8_t*, uint8_t*, int, int);

// Where each converter expects the two lumas and the two chroma bytes inside a group.
struct Layout {
    const char* pszName;
    Converter pfn;
    // Byte positions from 0 to 3 within a group; each of the four is used exactly once.
    int nY0, nY1, nCb, nCr;
};

const Layout kLayouts[] = {
    {"Yuv422ToRgb24", Yuv422ToRgb24, 1, 3, 2, 0},
    {"VuyyToRgb24", VuyyToRgb24, 3, 2, 0, 1},
    {"YuyvToRgb24", YuyvToRgb24, 0, 2, 1, 3},
};

// GoogleTest finds this function by the argument's type and prints the converter's name instead of
// the raw bytes of the structure.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.pszName; }

// For YuyvToRgb24 the result is y0, cb, y1, cr.
std::array<uint8_t, 4> Group(const Layout& l, uint8_t y0, uint8_t y1, uint8_t cb, uint8_t cr) {
    std::array<uint8_t, 4> g{};
    g[l.nY0] = y0;
    g[l.nY1] = y1;
    g[l.nCb] = cb;
    g[l.nCr] = cr;
    return g;
}

class Yuv422Test : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override { InitYuvTables(); }
};

TEST_P(Yuv422Test, WhiteAndBlackPair) {
    // Two different lumas show that the first one goes to the first pixel. The result is compared
    // exactly, and white is 254 here, not 255.
    const auto g = Group(GetParam(), 235, 16, 128, 128);
    uint8_t out[6];
    GetParam().pfn(g.data(), out, 2, 1);
    const uint8_t expected[6] = {254, 254, 254, 0, 0, 0};
    EXPECT_EQ(0, memcmp(out, expected, 6));
}

TEST_P(Yuv422Test, SaturatedValuesClamp) {
    struct Case {
        uint8_t y, cb, cr;
        uint8_t r, g, b;
    } cases[] = {
        {255, 255, 255, 255, 126, 255},  // red and blue pushed above 255
        {16, 0, 0, 0, 154, 0},           // red and blue pushed below 0
    };
    for (const Case& c : cases) {
        const auto g = Group(GetParam(), c.y, c.y, c.cb, c.cr);
        uint8_t out[6];
        // One pixel wide and two high still fills a whole group: pixels are paired across the row
        // end, by the product of width and height.
        GetParam().pfn(g.data(), out, 1, 2);
        const uint8_t expected[6] = {c.r, c.g, c.b, c.r, c.g, c.b};
        EXPECT_EQ(0, memcmp(out, expected, 6)) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
    }
}

// 100% colour bars in studio-range BT.601; the output must be the nominal colour in red, green, blue.
TEST_P(Yuv422Test, ColourBarsGiveStandardColours) {
    struct Bar {
        const char* pszName;
        uint8_t y, cb, cr;
        uint8_t rgb[3];
    } bars[] = {
        {"white", 235, 128, 128, {255, 255, 255}}, {"yellow", 210, 16, 146, {255, 255, 0}},
        {"cyan", 170, 166, 16, {0, 255, 255}},     {"green", 145, 54, 34, {0, 255, 0}},
        {"magenta", 106, 202, 222, {255, 0, 255}}, {"red", 81, 90, 240, {255, 0, 0}},
        {"blue", 41, 240, 110, {0, 0, 255}},       {"black", 16, 128, 128, {0, 0, 0}},
    };
    std::vector<uint8_t> in;
    for (const Bar& b : bars) {
        const auto g = Group(GetParam(), b.y, b.y, b.cb, b.cr);
        in.insert(in.end(), g.begin(), g.end());
    }
    // Each group of 4 bytes becomes two pixels of 3 bytes, so eight bars give 48 bytes and 16
    // pixels.
    std::vector<uint8_t> out(in.size() / 4 * 6);
    GetParam().pfn(in.data(), out.data(), 16, 1);
    for (size_t i = 0; i < std::size(bars); ++i)
        for (int px = 0; px < 2; ++px)
            for (int k = 0; k < 3; ++k)
                EXPECT_LE(std::abs(out[i * 6 + px * 3 + k] - bars[i].rgb[k]), 2)
                    << bars[i].pszName << " sample " << k;
}

TEST_P(Yuv422Test, OddPixelCountLeavesLastPixel) {
    const auto g = Group(GetParam(), 235, 235, 128, 128);
    // The input holds a complete second group, so the third pixel is left out because its pair is
    // incomplete, not for lack of data.
    uint8_t in[8] = {g[0], g[1], g[2], g[3], g[0], g[1], g[2], g[3]};
    uint8_t out[9];
    memset(out, 0xA5, sizeof out);
    GetParam().pfn(in, out, 3, 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], 254);
    for (int i = 6; i < 9; ++i)
        EXPECT_EQ(out[i], 0xA5);
}

TEST_P(Yuv422Test, RefusedArgumentsWriteNothing) {
    const uint8_t in[4] = {128, 235, 128, 16};
    uint8_t out[6];
    memset(out, 0xA5, sizeof out);
    const Converter pfn = GetParam().pfn;
    pfn(nullptr, out, 2, 1);
    pfn(in, out, 0, 1);
    pfn(in, out, 2, 0);
    // The product of -2 and -1 is positive, so a check of the pixel count alone would let this
    // call through.
    pfn(in, out, -2, -1);
    pfn(in, nullptr, 2, 1);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xA5);
}

// Test names take the converter's name as suffix, which works because it contains only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Converters, Yuv422Test, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
}  // namespace orvalix
