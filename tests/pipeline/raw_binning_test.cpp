#include "pipeline/raw_binning.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <numeric>
#include <vector>

namespace orvalix {
namespace {

// Sample value that encodes its own position, so a result tells where it came from.
uint16_t Tag(unsigned x, unsigned y) { return static_cast<uint16_t>(y * 100 + x); }

std::vector<uint16_t> TaggedFrame(unsigned w, unsigned h, size_t nExtra = 0) {
    std::vector<uint16_t> v(w * h + nExtra, 0xBEEF);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            v[y * w + x] = Tag(x, y);
    return v;
}

TEST(BinRawTest, OutputSizeRoundsDownToEven) {
    struct Case {
        uint8_t f;
        size_t nOut;
    } cases[] = {{2, 4}, {3, 2}, {4, 2}};
    for (const Case& c : cases) {
        std::vector<uint8_t> frame(100 + 1, 1);
        frame[100] = 0xA5;  // guard behind the frame
        BinRaw(frame.data(), 10, 10, c.f, 1, 8);
        // Averages of ones stay one; the first untouched sample follows the output.
        for (size_t i = 0; i < c.nOut * c.nOut; ++i)
            EXPECT_EQ(frame[i], 1) << int(c.f);
        EXPECT_EQ(frame[100], 0xA5);
    }
}

TEST(BinRawTest, SumClampsAndAverageDivides) {
    struct Case {
        uint8_t f, bAverage, nBits;
        uint16_t nSample;
        uint16_t nExpected;
    } cases[] = {
        {2, 0, 8, 100, 255},     {2, 1, 8, 100, 100},   {4, 1, 8, 200, 200},  {3, 1, 8, 200, 200},
        {2, 0, 12, 2000, 4095},  {2, 0, 16, 20000, 65535}, {2, 0, 12, 1000, 4000}, {4, 0, 16, 4000, 64000},
        {2, 0, 4, 3, 12},        {2, 0, 4, 5, 15},      {2, 1, 10, 1023, 1023},
    };
    for (const Case& c : cases) {
        const unsigned n = 4u * c.f;
        if (c.nBits <= 8) {
            std::vector<uint8_t> frame(n * n, static_cast<uint8_t>(c.nSample));
            BinRaw(frame.data(), n, n, c.f, c.bAverage, c.nBits);
            EXPECT_EQ(frame[0], c.nExpected) << int(c.f) << " " << int(c.nBits);
            EXPECT_EQ(frame[15], c.nExpected);
        } else {
            std::vector<uint16_t> frame(n * n, c.nSample);
            BinRaw(frame.data(), n, n, c.f, c.bAverage, c.nBits);
            EXPECT_EQ(frame[0], c.nExpected) << int(c.f) << " " << int(c.nBits);
            EXPECT_EQ(frame[15], c.nExpected);
        }
    }
}

TEST(BinRawTest, AverageByNineTruncates) {
    // The nine red samples of output (0, 0) at rows and columns 0, 2, 4: eight ones and a two.
    std::vector<uint8_t> frame(12 * 12, 1);
    frame[4 * 12 + 4] = 2;
    BinRaw(frame.data(), 12, 12, 3, 1, 8);
    EXPECT_EQ(frame[0], 1);
}

TEST(BinRawTest, KeepsBayerPhase) {
    // 16-bit samples that name their position; sums of tags reveal which sites were read.
    auto frame = TaggedFrame(16, 8);
    BinRaw(frame.data(), 16, 8, 2, 0, 16);
    auto sum = [](std::initializer_list<std::pair<unsigned, unsigned>> sites) {
        unsigned s = 0;
        for (auto [x, y] : sites)
            s += Tag(x, y);
        return s;
    };
    const unsigned ow = 8;
    EXPECT_EQ(frame[0], sum({{0, 0}, {2, 0}, {0, 2}, {2, 2}}));                // red
    EXPECT_EQ(frame[1], sum({{1, 0}, {3, 0}, {1, 2}, {3, 2}}));                // green
    EXPECT_EQ(frame[ow], sum({{0, 1}, {2, 1}, {0, 3}, {2, 3}}));               // green
    EXPECT_EQ(frame[ow + 1], sum({{1, 1}, {3, 1}, {1, 3}, {3, 3}}));           // blue
    EXPECT_EQ(frame[2], sum({{4, 0}, {6, 0}, {4, 2}, {6, 2}}));                // next red block
    EXPECT_EQ(frame[2 * ow + 3], sum({{5, 4}, {7, 4}, {5, 6}, {7, 6}}));       // lower green block
    EXPECT_EQ(frame[3 * ow + 7], sum({{13, 5}, {15, 5}, {13, 7}, {15, 7}}));  // last blue
}

TEST(BinRawTest, RefusedArgumentsLeaveFrame) {
    struct Case {
        uint8_t f, nBits;
    } cases[] = {{1, 8}, {5, 8}, {0, 8}, {2, 0}, {2, 17}, {2, 24}, {3, 255}};
    for (const Case& c : cases) {
        auto frame = TaggedFrame(12, 12);
        const auto before = frame;
        BinRaw(frame.data(), 12, 12, c.f, 0, c.nBits);
        EXPECT_EQ(frame, before) << int(c.f) << " " << int(c.nBits);
    }
    BinRaw(nullptr, 12, 12, 2, 0, 8);
    // Sides whose byte count cannot exist are refused before anything is read.
    uint16_t tiny[4] = {1, 2, 3, 4};
    BinRaw(tiny, UINT_MAX, UINT_MAX, 2, 0, 16);
    EXPECT_EQ(tiny[0], 1);
}

TEST(BinRawTest, TooSmallFrameWritesNothing) {
    // 3 x 3 by 2: each side 1, rounded down to 0.
    uint8_t frame[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    BinRaw(frame, 3, 3, 2, 0, 8);
    EXPECT_EQ(frame[0], 9);
}

// Reads the nine 64-bit sums of a trailer.
std::array<int64_t, 9> TrailerSums(const uint8_t* p) {
    std::array<int64_t, 9> a{};
    memcpy(a.data(), p, kFrameTrailerBytes);
    return a;
}

TEST(CropRowsTest, FullWindowKeepsFrameAndTrailer) {
    std::vector<uint8_t> frame(6 * 4 * 2 + kFrameTrailerBytes);
    std::iota(frame.begin(), frame.end(), 0);
    const auto before = frame;
    CropRows(frame.data(), 6, 4, 6, 4, 0, 0, 2, 1);
    EXPECT_EQ(frame, before);
}

TEST(CropRowsTest, MovesWindowRowsAndWholeTrailer) {
    const unsigned w = 8, h = 6;
    auto frame = TaggedFrame(w, h, kFrameTrailerBytes / 2);
    const std::array<int64_t, 9> sums = {11, 22, 33, 44, 55, 66, 77, 88, 99};
    memcpy(frame.data() + w * h, sums.data(), kFrameTrailerBytes);

    CropRows(frame.data(), w, h, 3, 2, 4, 3, 2, 1);
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 3; ++x)
            EXPECT_EQ(frame[y * 3 + x], Tag(4 + x, 3 + y));
    // All nine sums follow the window, the black-balance ones at 48..71 included.
    EXPECT_EQ(TrailerSums(reinterpret_cast<uint8_t*>(frame.data() + 6)), sums);
}

TEST(CropRowsTest, NoTrailerFlagLeavesBytesBehindWindow) {
    auto frame = TaggedFrame(4, 4, 4);
    CropRows(frame.data(), 4, 4, 2, 2, 1, 1, 2, 0);
    EXPECT_EQ(frame[0], Tag(1, 1));
    EXPECT_EQ(frame[3], Tag(2, 2));
    EXPECT_EQ(frame[4], Tag(0, 1));  // untouched from here on
    EXPECT_EQ(frame[16], 0xBEEF);
}

TEST(CropRowsTest, WindowOutsideFrameLeavesBuffer) {
    struct Case {
        int fw, fh, ww, wh, x0, y0;
    } cases[] = {
        {8, 6, 3, 2, 6, 0},  {8, 6, 3, 2, 0, 5},  {8, 6, 9, 2, 0, 0},         {8, 6, 3, 7, 0, 0},
        {8, 6, 3, 2, -1, 0}, {8, 6, 3, 2, 0, -1}, {8, 6, -3, 2, 0, 0},        {8, 6, 3, 2, INT_MAX, 0},
        {-8, 6, 3, 2, 0, 0}, {8, 6, 3, 2, 0, INT_MAX},
    };
    for (const Case& c : cases) {
        auto frame = TaggedFrame(8, 6, kFrameTrailerBytes / 2);
        const auto before = frame;
        CropRows(frame.data(), c.fw, c.fh, c.ww, c.wh, c.x0, c.y0, 2, 1);
        EXPECT_EQ(frame, before) << c.fw << "x" << c.fh << " win " << c.ww << "x" << c.wh << " at " << c.x0
                                 << "," << c.y0;
    }
    CropRows(nullptr, 8, 6, 3, 2, 0, 0, 2, 1);
    // A full frame whose byte count cannot exist is refused before its trailer is looked for.
    auto frame = TaggedFrame(8, 6, kFrameTrailerBytes / 2);
    const auto before = frame;
    CropRows(frame.data(), INT_MAX, INT_MAX, 1, 1, 0, 0, 3, 1);
    EXPECT_EQ(frame, before);
}

}  // namespace
}  // namespace orvalix
