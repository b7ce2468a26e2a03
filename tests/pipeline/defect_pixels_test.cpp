/*
 * Checks the in-place repair of listed defective pixels by comparing whole frames with hand-worked
 * results. A patterned frame gets a defect or a list of points, the repair runs over it, and the
 * expected frame is built from the chosen neighbours of an untouched copy, so a stray write
 * elsewhere fails too. The cases cover raw colour and mono frames, frames that hold just a region,
 * packed two-byte formats, and inputs that must leave the buffer alone.
 */
#include "pipeline/defect_pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvalix {
namespace {

using Pipe8 = ImagePipeline<uint8_t>;
using Pipe16 = ImagePipeline<uint16_t>;

constexpr int32_t W = 16, H = 14;

// Builds a pipeline whose frame, output and maximum sizes all equal W x H. Colour is the absence
// of MFLAG_MONO; there is no separate colour flag.
template <class P>
std::unique_ptr<P> Record(bool bColor, uint8_t nPixelFormat) {
    PipelineConfig c;
    c.nModelFlags = (bColor ? 0 : MFLAG_MONO) | MFLAG_RAW12;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = 1;
    c.nPixelFormat = nPixelFormat;
    c.nWidth = c.nOutWidth = c.nMaxWidth = W;
    c.nHeight = c.nOutHeight = c.nMaxHeight = H;
    return P::Create(c, nullptr);
}

// Neighbours differ by 7 across and 13 down before the wrap at 200, so taking the wrong neighbour
// changes the result. Values run from 10 to at most 209 before scaling; at scale 300 that is
// 62700, which still fits 16 bits.
template <class T>
std::vector<T> Pattern(int32_t w, int32_t h, uint32_t nScale) {
    std::vector<T> f(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) f[size_t(y) * w + x] = T(((x * 7 + y * 13) % 200 + 10) * nScale);
    return f;
}

struct RawCase {
    const char* name;
    bool bColor;
    DefectXY pt;
    // Neighbours whose integer mean the point takes (one or four); none: the frame stays as it was.
    std::vector<DefectXY> from;
};

class RawDefects : public ::testing::TestWithParam<RawCase> {};

template <class T>
void CheckRawCase(const RawCase& c, uint32_t nScale) {
    auto p = Record<ImagePipeline<T>>(c.bColor, sizeof(T) == 1 ? PIXFMT_RAW8 : PIXFMT_RAW12);
    ASSERT_TRUE(p);
    std::vector<T> f = Pattern<T>(W, H, nScale);
    // Points such as (65535, 65535) must not index the test's own buffer, so a defect is planted
    // just for points within the frame.
    const bool bInside = c.pt.x < W && c.pt.y < H;
    // The planted value makes the repair visible. Mono (5, 5) holds 110, and its neighbours 97,
    // 123, 103 and 117 also average 110, so without the plant a skipped repair would pass.
    if (bInside) f[size_t(c.pt.y) * W + c.pt.x] = T(250 * nScale);
    std::vector<T> want = f;
    if (!c.from.empty()) {
        uint32_t s = 0;
        for (const DefectXY& n : c.from) s += f[size_t(n.y) * W + n.x];
        // Four neighbours give a truncated mean, one is copied. Colour (10, 10) reads 184, 36, 196
        // and 24: 440 >> 2 = 110.
        want[size_t(c.pt.y) * W + c.pt.x] = T(c.from.size() == 4 ? s >> 2 : s);
    }
    FixHotPixels(p.get(), 1, &c.pt, W, H, f.data(), nullptr);
    EXPECT_EQ(f, want) << c.name;
}

TEST_P(RawDefects, EightAndSixteenBit) {
    CheckRawCase<uint8_t>(GetParam(), 1);
    CheckRawCase<uint16_t>(GetParam(), 300);
}

// Colour points look two pixels away, where the mosaic repeats the same colour, so x = 1 and y = H
// - 2 already count as border. Mono looks one pixel away, so (1, 1) has all four neighbours. At
// the colour corner the horizontal neighbour wins over the vertical one.
INSTANTIATE_TEST_SUITE_P(
    Points, RawDefects,
    ::testing::Values(RawCase{"colour inner", true, {10, 10}, {{10, 8}, {10, 12}, {8, 10}, {12, 10}}},
                      RawCase{"colour x=1", true, {1, 5}, {{3, 5}}},
                      RawCase{"colour last column", true, {W - 1, 5}, {{W - 3, 5}}},
                      RawCase{"colour top row", true, {5, 0}, {{5, 2}}},
                      RawCase{"colour bottom row", true, {5, H - 2}, {{5, H - 4}}},
                      RawCase{"colour corner", true, {0, 0}, {{2, 0}}},
                      RawCase{"mono left edge", false, {0, 5}, {{1, 5}}},
                      RawCase{"mono inner", false, {5, 5}, {{5, 4}, {5, 6}, {4, 5}, {6, 5}}},
                      RawCase{"mono x=1 inner rule", false, {1, 1}, {{1, 0}, {1, 2}, {0, 1}, {2, 1}}},
                      RawCase{"outside right", true, {W, 5}, {}}, RawCase{"outside below", false, {3, H}, {}},
                      RawCase{"far outside", true, {65535, 65535}, {}}));

TEST(DefectPixels, ListOrderUsesRepairedNeighbours) {
    auto p = Record<Pipe8>(false, PIXFMT_RAW8);
    std::vector<uint8_t> f(W * H, 10);
    f[5 * W + 5] = 250;
    f[5 * W + 6] = 250;
    const DefectXY pts[2] = {{5, 5}, {6, 5}};
    FixHotPixels(p.get(), 2, pts, W, H, f.data(), nullptr);
    // The first point still sees its bad neighbour: 280 >> 2 = 70. The second then reads that 70
    // and gets 100 >> 2 = 25; working from the original values would give 70 again.
    EXPECT_EQ(f[5 * W + 5], (10 + 10 + 10 + 250) >> 2);
    EXPECT_EQ(f[5 * W + 6], (10 + 10 + 10 + f[5 * W + 5]) >> 2);
}

TEST(DefectPixels, RegionFramesFilterAndTranslate) {
    // Right and bottom are exclusive. The buffer holds just the window, with rows of 8 samples,
    // while points stay in full-frame coordinates and the calls still pass W and H.
    const RECT rc{4, 2, 12, 10};  // 8 x 8 window
    const int32_t w = 8, h = 8;
    for (bool bColor : {true, false}) {
        auto p = Record<Pipe16>(bColor, PIXFMT_RAW12);
        std::vector<uint16_t> f = Pattern<uint16_t>(w, h, 20);
        // Outside the window: x = R, y = B, x < L, y < T; and a window that leaves the frame.
        const DefectXY outside[4] = {{12, 5}, {5, 10}, {3, 5}, {6, 1}};
        const std::vector<uint16_t> ref = f;
        FixHotPixels(p.get(), 4, outside, W, H, f.data(), &rc);
        EXPECT_EQ(f, ref);
        // The right edge, 18, exceeds the frame width of 16. Point (6, 6) lies inside this
        // rectangle, so it is the rectangle that stops the repair.
        const RECT bad{4, 2, W + 2, 10};
        const DefectXY inside = {6, 6};
        FixHotPixels(p.get(), 1, &inside, W, H, f.data(), &bad);
        EXPECT_EQ(f, ref);

        // (4, 5) is window pixel (0, 3): the border rule at distance 2 on either camera.
        const DefectXY edge = {4, 5};
        FixHotPixels(p.get(), 1, &edge, W, H, f.data(), &rc);
        EXPECT_EQ(f[3 * w + 0], ref[3 * w + 2]);
        // (7, 6) is window pixel (3, 4): four neighbours at distance 2, mono included.
        const DefectXY inner = {7, 6};
        FixHotPixels(p.get(), 1, &inner, W, H, f.data(), &rc);
        // Reading from ref is valid here because the earlier repair changed window pixel (0, 3),
        // which is not one of these four neighbours.
        EXPECT_EQ(f[4 * w + 3], (ref[2 * w + 3] + ref[6 * w + 3] + ref[4 * w + 1] + ref[4 * w + 5]) >> 2);
    }
}

// An empty rectangle acts like a null one: colour point (1, 5) takes (3, 5), so 82 becomes 96.
TEST(DefectPixels, AllZeroRegionIsTheFullFrame) {
    auto p = Record<Pipe8>(true, PIXFMT_RAW8);
    std::vector<uint8_t> f = Pattern<uint8_t>(W, H, 1);
    const RECT none{0, 0, 0, 0};
    const DefectXY pt = {1, 5};
    FixHotPixels(p.get(), 1, &pt, W, H, f.data(), &none);
    EXPECT_EQ(f[5 * W + 1], f[5 * W + 3]);
}

TEST(DefectPixels, PackedFormatsRepairOneByte) {
    for (uint8_t fmt : {uint8_t(PIXFMT_VUYY), uint8_t(PIXFMT_UYVY)}) {
        auto p = Record<Pipe8>(true, fmt);
        std::vector<uint8_t> f(2 * W * H);
        for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 5);
        const std::vector<uint8_t> ref = f;
        const size_t row = 2 * W;
        // Odd x: rows above and below; even x: and the bytes two apart; border and outside: skipped.
        const DefectXY pts[5] = {{5, 5}, {6, 7}, {1, 5}, {5, H - 2}, {W, 3}};
        FixHotPixels(p.get(), 5, pts, W, H, f.data(), nullptr);
        std::vector<uint8_t> want = ref;
        // A pixel spans two bytes, so x = 5 is byte 10 of its row, and the second byte stays as it
        // was. The bytes above and below are 178 and 242, giving 210 in place of 82.
        want[5 * row + 10] = uint8_t((ref[4 * row + 10] + ref[6 * row + 10]) >> 1);
        want[7 * row + 12] = uint8_t((ref[6 * row + 12] + ref[8 * row + 12] + ref[7 * row + 10] + ref[7 * row + 14]) >> 2);
        EXPECT_EQ(f, want);

        // A region frame: points translated, neighbours inside the window's rows.
        const RECT rc{2, 2, 10, 10};
        std::vector<uint8_t> g(2 * 8 * 8);
        for (size_t i = 0; i < g.size(); ++i) g[i] = uint8_t(i * 3);
        const std::vector<uint8_t> gref = g;
        // (7, 6) becomes window pixel (5, 4), an odd column, so it uses the rows above and below:
        // (174 + 14) >> 1 = 94. Column 11 lies past the exclusive right edge at 10.
        const DefectXY rp[2] = {{7, 6}, {11, 6}};
        FixHotPixels(p.get(), 2, rp, W, H, g.data(), &rc);
        std::vector<uint8_t> gwant = gref;
        gwant[4 * 16 + 10] = uint8_t((gref[3 * 16 + 10] + gref[5 * 16 + 10]) >> 1);
        EXPECT_EQ(g, gwant);
    }
}

TEST(DefectPixels, OtherFormatsAndEmptyInputsChangeNothing) {
    const DefectXY pt = {5, 5};
    for (uint8_t fmt : {uint8_t(PIXFMT_YUV411), uint8_t(PIXFMT_YUV444), uint8_t(PIXFMT_RGB888)}) {
        auto p = Record<Pipe8>(true, fmt);
        std::vector<uint8_t> f = Pattern<uint8_t>(W, H, 1);
        const std::vector<uint8_t> ref = f;
        FixHotPixels(p.get(), 1, &pt, W, H, f.data(), nullptr);
        EXPECT_EQ(f, ref);
    }
    auto p = Record<Pipe8>(true, PIXFMT_RAW8);
    std::vector<uint8_t> f = Pattern<uint8_t>(W, H, 1);
    const std::vector<uint8_t> ref = f;
    // Each call drops one input: the count, the point list, then the pipeline. The last needs its
    // sample type spelled out, since a bare nullptr gives nothing to deduce it from.
    FixHotPixels(p.get(), 0, &pt, W, H, f.data(), nullptr);
    FixHotPixels(p.get(), 1, nullptr, W, H, f.data(), nullptr);
    FixHotPixels<uint8_t>(nullptr, 1, &pt, W, H, f.data(), nullptr);
    FixHotPixel(1, &pt, W, H, nullptr);
    EXPECT_EQ(f, ref);
}

}  // namespace
}  // namespace orvalix
