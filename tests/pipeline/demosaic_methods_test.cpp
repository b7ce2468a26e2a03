// Numeric rules of the gradient, edge-directed and homogeneity-directed methods.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pipeline/bayer.h"
#include "pipeline/demosaic.h"
#include "pipeline/demosaic_steps.h"
#include "pipeline/demosaic_work.h"

namespace orvalix {
namespace {

using namespace demosaic;

template <typename T>
struct Output {
    int w, h;
    size_t nRow;
    std::vector<T> v;
    Output(int width, int height) : w(width), h(height), nRow(DemosaicRowSamples<T>(width, 3)) {
        v.assign(nRow * size_t(height), T(0));
    }
    T At(int x, int y, int k) const { return v[size_t(h - 1 - y) * nRow + size_t(x) * 3 + size_t(k)]; }
};

template <typename T>
Output<T> Demosaiced(uint32_t nMethod, uint32_t nBayer, const std::vector<T>& in, int w, int h, int nBits,
                     DemosaicWork* pWork = nullptr) {
    Output<T> out(w, h);
    Demosaic<T>(nBayer, nMethod, w, h, in.data(), out.v.data(), nBits, 3, {}, pWork);
    return out;
}

TEST(VngSteps, ThresholdAndParticipation) {
    struct Case {
        int32_t g[8];
        int32_t nThreshold;
        int nTaking;
    } aCase[] = {
        {{0, 10, 10, 4, 30, 30, 30, 30}, 15, 4},
        {{0, 1, 1, 1, 1, 1, 1, 1}, 0, 1},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 8},
        {{7, 9, 8, 12, 3, 20, 5, 6}, 13, 7},
    };
    for (const Case& c : aCase) {
        EXPECT_EQ(VngThreshold(c.g), c.nThreshold);
        int n = 0;
        for (int32_t g : c.g) n += g <= c.nThreshold;
        EXPECT_EQ(n, c.nTaking);
    }
}

TEST(VngSteps, BlendTruncatesTowardZeroAndClamps) {
    EXPECT_EQ(VngBlend(100, 3, 10, 2, 1023), 97);      // -7 / 2 adds -3, not -4
    EXPECT_EQ(VngBlend(100, 17, 10, 2, 1023), 103);    // 7 / 2 adds 3
    EXPECT_EQ(VngBlend(5, 0, 80, 4, 1023), 0);         // below 0
    EXPECT_EQ(VngBlend(1000, 400, 100, 3, 1023), 1023);  // above M at 10 bits
}

TEST(EdgeSteps, DirectionTies) {
    struct Case {
        int32_t n, e, w, s;
        int nDir;
    } aCase[] = {{5, 5, 5, 5, 0}, {6, 5, 5, 5, 1}, {6, 6, 5, 5, 2}, {6, 6, 6, 5, 3}, {1, 0, 0, 0, 1}, {3, 4, 3, 3, 0}};
    for (const Case& c : aCase) EXPECT_EQ(EdgeDirection(c.n, c.e, c.w, c.s), c.nDir);
}

TEST(EdgeSteps, InterpolateAlongGreen) {
    EXPECT_EQ(InterpolateAlongGreen(10, 15, 20, 100, 200), 150);
    EXPECT_EQ(InterpolateAlongGreen(20, 15, 10, 100, 200), 150);
    // gc equal to g1 is an extreme: (30 - 10 - 20) / 4 + 150.
    EXPECT_EQ(InterpolateAlongGreen(10, 10, 20, 100, 200), 148);
    EXPECT_EQ(InterpolateAlongGreen(10, 30, 20, 100, 200), 157);  // (60 - 30) / 4 + 150
    // The linear product needs more than 32 bits at 16-bit depth.
    EXPECT_EQ(InterpolateAlongGreen(0, 65534, 65535, 0, 65535), 65534);
    EXPECT_EQ(InterpolateAlongGreen(0, 1, 65535, 65535, 0), 65534);
}

// RGGB 7 x 7 around the blue site (3, 3): its diagonal red neighbours make both diagonal
// measures 20; the north-east to south-west pair is used.
TEST(EdgeDirected, EqualDiagonalsUseNorthEastSouthWest) {
    std::vector<uint16_t> in(49, 100);
    const auto Set = [&](int x, int y, uint16_t v) { in[size_t(y) * 7 + x] = v; };
    Set(2, 2, 60);
    Set(4, 4, 60);
    Set(4, 2, 140);
    Set(2, 4, 140);
    const Output<uint16_t> out = Demosaiced<uint16_t>(DEMOSAIC_EDGE, BAYER_RGGB, in, 7, 7, 12);
    EXPECT_EQ(out.At(2, 2, COLOR_GREEN), 90);
    EXPECT_EQ(out.At(4, 2, COLOR_GREEN), 110);
    EXPECT_EQ(out.At(3, 3, COLOR_GREEN), 100);
    EXPECT_EQ(out.At(3, 3, COLOR_RED), 135);  // along 110 / 100 / 110 with reds 140, 140
}

// All four one-sided gradients equal: north wins, and its estimate (-4095 / 4) is written as 0.
TEST(EdgeDirected, NegativeGreenEstimateIsZero) {
    std::vector<uint16_t> in(49, 0);
    const auto Set = [&](int x, int y, uint16_t v) { in[size_t(y) * 7 + x] = v; };
    Set(3, 1, 4095);
    Set(3, 5, 4095);
    Set(1, 3, 4095);
    Set(5, 3, 4095);
    const Output<uint16_t> out = Demosaiced<uint16_t>(DEMOSAIC_EDGE, BAYER_BGGR, in, 7, 7, 12);
    EXPECT_EQ(BayerColorAt(BAYER_BGGR, 3, 3), COLOR_RED);
    EXPECT_EQ(out.At(3, 3, COLOR_GREEN), 0);
}

// Interior sites next to the frame read the frame's greens.
TEST(EdgeDirected, RimReadsFrameGreens) {
    // GRBG 5 x 5: (2, 2) is green, (1, 2) blue (frame), (3, 2) blue; above and below red.
    std::vector<uint8_t> in(25, 0);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(20 + (i * 29) % 200);
    const Output<uint8_t> edge = Demosaiced<uint8_t>(DEMOSAIC_EDGE, BAYER_GRBG, in, 5, 5, 8);
    Output<uint8_t> frame(5, 5);
    DemosaicBorder<uint8_t>(BAYER_GRBG, in.data(), frame.v.data(), 5, 5, 8, 3);
    const int32_t C = in[12];
    const int32_t g1 = frame.At(1, 2, COLOR_GREEN), g2 = frame.At(3, 2, COLOR_GREEN);
    EXPECT_EQ(edge.At(1, 2, COLOR_GREEN), g1);
    EXPECT_EQ(edge.At(2, 2, COLOR_BLUE), Clamp(InterpolateAlongGreen(g1, C, g2, in[11], in[13]), 255));
}

TEST(AhdSteps, YccAtEightAndSixteenBits) {
    int32_t y[3];
    const YccCoefficients c8 = MakeYccCoefficients(255);
    RgbToYcc(c8, 255, 255, 255, y);
    EXPECT_EQ(y[0], 235);
    EXPECT_EQ(y[1], 128);
    EXPECT_EQ(y[2], 128);
    RgbToYcc(c8, 0, 0, 0, y);
    EXPECT_EQ(y[0], 16);
    EXPECT_EQ(y[1], 128);
    EXPECT_EQ(y[2], 128);
    const YccCoefficients c16 = MakeYccCoefficients(65535);  // k = 257
    RgbToYcc(c16, 0, 0, 0, y);
    EXPECT_EQ(y[0], 16 * 257);
    EXPECT_EQ(y[1], 128 * 257);
    EXPECT_EQ(y[2], 128 * 257);
    RgbToYcc(c16, 65535, 0, 0, y);
    EXPECT_EQ(y[0], 16 * 257 + 16828);  // 65.481 x 257 truncated, plus the offset
    EXPECT_EQ(y[2], 128 * 257 + 112 * 257);
}

TEST(AhdSteps, MedianOf) {
    int32_t a8[8] = {8, 3, 1, 7, 2, 6, 4, 5};
    EXPECT_EQ(MedianOf(a8, 8), 4);
    int32_t a4[4] = {5, -3, 2, -1};
    EXPECT_EQ(MedianOf(a4, 4), 0);
    int32_t n4[4] = {5, 0, -2, -1};
    EXPECT_EQ(MedianOf(n4, 4), 0);  // -1 / 2 toward zero
}

TEST(AhdSteps, MoreHomogeneousCandidateWins) {
    EXPECT_FALSE(AhdTakesRowCandidate(40, 41));
    EXPECT_TRUE(AhdTakesRowCandidate(41, 40));
    EXPECT_FALSE(AhdTakesRowCandidate(41, 41));
}

// A grey scene of stripes constant along one axis: the candidate interpolated along the stripes
// is exact, the choice must find it, and the result away from the frame is exact.
TEST(AhdChoice, StripesAreReconstructedExactly) {
    const int w = 40, h = 36;
    const uint8_t aLevel[5] = {40, 200, 120, 80, 240};  // multiples of 4
    for (bool bVertical : {true, false})
        for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
            std::vector<uint8_t> in(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) in[size_t(y) * w + x] = aLevel[(bVertical ? x : y) % 5];
            const Output<uint8_t> ahd = Demosaiced<uint8_t>(DEMOSAIC_AHD, nBayer, in, w, h, 8);
            const Output<uint8_t> bil = Demosaiced<uint8_t>(DEMOSAIC_BILINEAR, nBayer, in, w, h, 8);
            long nErrAhd = 0, nErrBil = 0;
            for (int y = 6; y < h - 6; ++y)
                for (int x = 6; x < w - 6; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const int v = in[size_t(y) * w + x];
                        nErrAhd += std::abs(ahd.At(x, y, k) - v);
                        nErrBil += std::abs(bil.At(x, y, k) - v);
                    }
            EXPECT_EQ(nErrAhd, 0) << (bVertical ? "vertical" : "horizontal") << " code " << nBayer;
            EXPECT_GT(nErrBil, 1000) << (bVertical ? "vertical" : "horizontal") << " code " << nBayer;
        }
}

// 16-bit colours far apart in chroma: tolerances above 65535 must not wrap, so a flat patch of
// one colour stays exact and both methods stay inside the depth.
TEST(AhdChoice, HighChromaAtSixteenBits) {
    const int w = 32, h = 32;
    std::vector<uint16_t> in(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = BayerColorAt(BAYER_RGGB, x, y);
            const bool bLeft = x < w / 2;
            // Left half saturated red, right half saturated blue.
            in[size_t(y) * w + x] = uint16_t((bLeft && c == COLOR_RED) || (!bLeft && c == COLOR_BLUE) ? 65532 : 0);
        }
    const Output<uint16_t> out = Demosaiced<uint16_t>(DEMOSAIC_AHD, BAYER_RGGB, in, w, h, 16);
    for (int y = 6; y < h - 6; ++y)
        for (int x = 6; x < w / 2 - 4; ++x) {
            EXPECT_EQ(out.At(x, y, COLOR_RED), 65532) << x << "," << y;
            EXPECT_EQ(out.At(x, y, COLOR_GREEN), 0) << x << "," << y;
            EXPECT_EQ(out.At(x, y, COLOR_BLUE), 0) << x << "," << y;
        }
}

TEST(AhdWork, FallsBackToBilinearWhenTilesCannotBeAllocated) {
    const int w = 23, h = 17;
    std::vector<uint16_t> in(size_t(w) * h);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint16_t((i * 2654435761u) >> 20 & 0xFFF);
    const Output<uint16_t> bil = Demosaiced<uint16_t>(DEMOSAIC_BILINEAR, BAYER_GBRG, in, w, h, 12);
    const Output<uint16_t> ahd = Demosaiced<uint16_t>(DEMOSAIC_AHD, BAYER_GBRG, in, w, h, 12);
    ASSERT_NE(bil.v, ahd.v);

    DemosaicWork work;
    work.SetByteLimit(1024);
    Output<uint16_t> out(w, h);
    EXPECT_FALSE(DemosaicAhd<uint16_t>(BAYER_GBRG, in.data(), out.v.data(), w, h, 12, 3, work));
    EXPECT_EQ(out.v, bil.v);
    EXPECT_EQ(work.Capacity(), 0u);
    // The next frame tries again.
    work.SetByteLimit(size_t(-1));
    EXPECT_TRUE(DemosaicAhd<uint16_t>(BAYER_GBRG, in.data(), out.v.data(), w, h, 12, 3, work));
    EXPECT_EQ(out.v, ahd.v);
}

// Frames of one geometry reuse the block; the block follows the tile, not the frame.
TEST(AhdWork, BlockIsReusedAndBoundedByTheTile) {
    DemosaicWork work;
    const auto Frame = [&](int w, int h) {
        std::vector<uint16_t> in(size_t(w) * h, 1000);
        Output<uint16_t> out(w, h);
        DemosaicAhd<uint16_t>(BAYER_RGGB, in.data(), out.v.data(), w, h, 12, 3, work);
    };
    Frame(300, 200);
    const size_t nCap = work.Capacity();
    const void* pBlock = work.Reserve(1);
    EXPECT_GT(nCap, 0u);
    Frame(300, 200);
    EXPECT_EQ(work.Capacity(), nCap);
    EXPECT_EQ(work.Reserve(1), pBlock);
    Frame(1000, 700);
    EXPECT_EQ(work.Capacity(), nCap);
    // Under 64 bytes per site of a tile with its halo.
    const size_t nTileSites = size_t(DemosaicWork::kDefaultTileWidth + 6) * (DemosaicWork::kDefaultTileHeight + 6);
    EXPECT_LT(nCap, 64 * nTileSites);
}

}  // namespace
}  // namespace orvalix
