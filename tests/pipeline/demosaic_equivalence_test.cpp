// The demosaic kernels against their plain reference forms on seeded random frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pipeline/demosaic.h"
#include "pipeline/demosaic_ahd_steps.h"
#include "pipeline/demosaic_bilinear_simd.h"
#include "pipeline/demosaic_levels.h"
#include "pipeline/demosaic_reference.h"
#include "pipeline/demosaic_steps.h"
#include "pipeline/demosaic_vng_simd.h"
#include "pipeline/demosaic_work.h"

namespace orvalix {
namespace {

enum class Method { Bilinear, Vng, Edge, Ahd };

// Samples up to M, and with bHighBits also samples whose bits above the depth are set.
template <typename T>
std::vector<T> RandomFrame(int w, int h, int nBits, bool bHighBits, uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    const uint32_t M = uint32_t(DemosaicMaxValue<T>(nBits));
    const uint32_t nTop = bHighBits ? uint32_t((1u << (8 * sizeof(T))) - 1) : M;
    std::uniform_int_distribution<uint32_t> any(0, nTop), pick(0, 7);
    std::vector<T> v(size_t(w) * size_t(h));
    // Runs of extremes and flat patches give the direction tests and clamps work to do.
    for (T& s : v) {
        switch (pick(rng)) {
            case 0: s = 0; break;
            case 1: s = T(M); break;
            default: s = T(any(rng)); break;
        }
    }
    return v;
}

template <typename T>
void RunKernel(Method m, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P, DemosaicWork& work) {
    switch (m) {
        case Method::Bilinear: DemosaicBilinear(nBayer, pIn, pOut, w, h, nBits, P); break;
        case Method::Vng: DemosaicVng(nBayer, pIn, pOut, w, h, nBits, P); break;
        case Method::Edge: DemosaicEdge(nBayer, pIn, pOut, w, h, nBits, P); break;
        case Method::Ahd: ASSERT_TRUE(DemosaicAhd(nBayer, pIn, pOut, w, h, nBits, P, work)); break;
    }
}

template <typename T>
void RunReference(Method m, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    namespace ref = demosaic::reference;
    switch (m) {
        case Method::Bilinear: ref::Bilinear(nBayer, pIn, pOut, w, h, nBits, P); break;
        case Method::Vng: ref::Vng(nBayer, pIn, pOut, w, h, nBits, P); break;
        case Method::Edge: ref::Edge(nBayer, pIn, pOut, w, h, nBits, P); break;
        case Method::Ahd: ref::Ahd(nBayer, pIn, pOut, w, h, nBits, P); break;
    }
}

// Both outputs start from the same filler so that unwritten samples must also agree.
template <typename T>
void ExpectSameAsReference(Method m, int w, int h, int nBits, int P, bool bHighBits, DemosaicWork& work) {
    const size_t nRow = DemosaicRowSamples<T>(w, P);
    for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
        const uint32_t nSeed = uint32_t(w * 7919 + h * 104729 + nBits * 31 + int(nBayer) + int(m) * 5 + P);
        const std::vector<T> in = RandomFrame<T>(w, h, nBits, bHighBits, nSeed);
        std::vector<T> ref(nRow * size_t(h), T(0x5A)), out(nRow * size_t(h), T(0x5A));
        RunReference(m, nBayer, in.data(), ref.data(), w, h, nBits, P);
        RunKernel(m, nBayer, in.data(), out.data(), w, h, nBits, P, work);
        for (size_t i = 0; i < ref.size(); ++i) {
            if (ref[i] != out[i]) {
                const size_t row = i / nRow, col = (i % nRow);
                ADD_FAILURE() << "method " << int(m) << " code " << nBayer << " " << w << "x" << h << " b=" << nBits
                              << " P=" << P << " high=" << bHighBits << ": output row " << row << " sample " << col
                              << " ref " << int(ref[i]) << " got " << int(out[i]);
                return;
            }
        }
    }
}

struct Size {
    int w, h;
};

std::vector<Size> TestSizes() {
    std::vector<Size> v;
    for (int w = 1; w <= 9; ++w)
        for (int h = 1; h <= 9; ++h) v.push_back({w, h});
    for (Size s : {Size{16, 16}, Size{17, 13}, Size{31, 7}, Size{6, 40}, Size{64, 5}, Size{45, 38}}) v.push_back(s);
    return v;
}

class DemosaicEquivalence : public ::testing::TestWithParam<Method> {};

TEST_P(DemosaicEquivalence, EightBitMatchesReference) {
    DemosaicWork work;
    for (Size s : TestSizes())
        for (int P : {3, 4}) ExpectSameAsReference<uint8_t>(GetParam(), s.w, s.h, 8, P, false, work);
}

TEST_P(DemosaicEquivalence, SixteenBitMatchesReferenceAtEveryDepth) {
    DemosaicWork work;
    for (int nBits = 8; nBits <= 16; ++nBits)
        for (Size s : TestSizes()) {
            ExpectSameAsReference<uint16_t>(GetParam(), s.w, s.h, nBits, 3, false, work);
            ExpectSameAsReference<uint16_t>(GetParam(), s.w, s.h, nBits, 3, true, work);
        }
}

TEST_P(DemosaicEquivalence, LowerDepthsOfTheEightBitInstance) {
    DemosaicWork work;
    for (int nBits : {1, 5, 7})
        for (Size s : {Size{9, 8}, Size{17, 13}})
            ExpectSameAsReference<uint8_t>(GetParam(), s.w, s.h, nBits, 3, true, work);
}

std::string MethodName(const ::testing::TestParamInfo<Method>& i) {
    static const char* const aName[] = {"Bilinear", "Vng", "Edge", "Ahd"};
    return aName[int(i.param)];
}

INSTANTIATE_TEST_SUITE_P(AllMethods, DemosaicEquivalence,
                         ::testing::Values(Method::Bilinear, Method::Vng, Method::Edge, Method::Ahd), MethodName);

// Every vector level this processor runs, on widths that leave every remainder of the 8- to
// 32-pixel blocks (interior widths 1 to 68: each remainder of 32 twice), equals the reference;
// the fourth sample of four-sample pixels stays untouched.
std::vector<int> BilinearWidths() {
    std::vector<int> v;
    for (int w = 3; w <= 72; ++w) v.push_back(w);
    v.push_back(1029);
    return v;
}

template <typename T>
void EveryLevelMatchesReference(int nBits, bool bHighBits) {
    using demosaic::SimdLevel;
    const SimdLevel eTop = demosaic::DetectSimdLevel();
    for (SimdLevel e : {SimdLevel::Scalar, SimdLevel::Sse41, SimdLevel::Avx2}) {
        if (e > eTop) continue;
        for (int w : BilinearWidths())
            for (int P : {3, 4})
                for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
                    const int h = 6 + w % 4;
                    const std::vector<T> in = RandomFrame<T>(w, h, nBits, bHighBits, uint32_t(w * 31 + P + nBayer + nBits));
                    const size_t n = DemosaicRowSamples<T>(w, P) * size_t(h);
                    std::vector<T> ref(n, T(0x5A)), out(n, T(0x5A));
                    demosaic::reference::Bilinear(nBayer, in.data(), ref.data(), w, h, nBits, P);
                    demosaic::DemosaicBilinearAt(e, nBayer, in.data(), out.data(), w, h, nBits, P);
                    ASSERT_EQ(out, ref) << "level " << int(e) << " " << w << "x" << h << " P=" << P << " code "
                                        << nBayer << " bits " << nBits;
                }
    }
}

TEST(BilinearVectorRows, EveryLevelMatchesReference) {
    EveryLevelMatchesReference<uint8_t>(8, false);
    for (int nBits : {10, 12, 16}) EveryLevelMatchesReference<uint16_t>(nBits, false);
    EveryLevelMatchesReference<uint16_t>(12, true);  // samples above the depth
}

// Rows made a run at a time, into a buffer of their own with a wider stride, are the rows of the
// whole frame at every level: runs of one row up to more than the image, starting before the first
// row and ending past the last, on sizes that leave every block remainder and every border row.
template <typename T>
void RowRunsMatchTheWholeFrame(int nBits) {
    using demosaic::SimdLevel;
    const SimdLevel eTop = demosaic::DetectSimdLevel();
    for (SimdLevel e : {SimdLevel::Scalar, SimdLevel::Sse41, SimdLevel::Avx2}) {
        if (e > eTop) continue;
        for (int w : {1, 3, 4, 5, 6, 9, 37, 70, 1029})
            for (int h : {1, 3, 4, 5, 6, 11})
                for (int P : {3, 4}) {
                    const uint32_t nBayer = uint32_t(w + h) % 4;
                    const std::vector<T> in = RandomFrame<T>(w, h, nBits, true, uint32_t(w * 13 + h * 7 + P));
                    const size_t nRow = DemosaicRowSamples<T>(w, P), nStride = nRow + 5;
                    std::vector<T> whole(nRow * size_t(h), T(0x5A));
                    demosaic::DemosaicBilinearAt(e, nBayer, in.data(), whole.data(), w, h, nBits, P);
                    for (int nRun : {1, 2, 3, 5, 16}) {
                        for (int r0 = -1; r0 < h + 1; r0 += nRun) {
                            std::vector<T> rows(nStride * size_t(nRun), T(0x5A));
                            demosaic::DemosaicBilinearRowsAt(e, nBayer, in.data(), w, h, nBits, P, r0, nRun,
                                                             rows.data(), nStride);
                            for (int k = 0; k < nRun; ++k) {
                                const T* pGot = rows.data() + size_t(k) * nStride;
                                const int r = r0 + k;
                                if (r < 0 || r >= h) {
                                    ASSERT_TRUE(std::all_of(pGot, pGot + nStride, [](T v) { return v == T(0x5A); }))
                                        << "row " << r << " lies outside the image";
                                    continue;
                                }
                                ASSERT_TRUE(std::equal(pGot, pGot + nRow, whole.begin() + ptrdiff_t(r * nRow)))
                                    << "level " << int(e) << " " << w << "x" << h << " P=" << P << " run " << nRun
                                    << " row " << r;
                                ASSERT_TRUE(std::all_of(pGot + nRow, pGot + nStride, [](T v) { return v == T(0x5A); }));
                            }
                        }
                    }
                }
    }
}

TEST(BilinearRowRuns, MatchTheWholeFrameAtEveryLevel) {
    RowRunsMatchTheWholeFrame<uint8_t>(8);
    RowRunsMatchTheWholeFrame<uint16_t>(12);
}

// Every vector level of the variable-number-gradients interior equals the reference, on widths that
// leave every remainder of the vector blocks (8 and 16 sites a parity in each 256-column chunk),
// with 8-bit samples and 16-bit ones at a low depth with high bits set and at full depth.
TEST(VngVectorRows, EveryLevelMatchesReference) {
    using demosaic::SimdLevel;
    const SimdLevel eTop = demosaic::DetectSimdLevel();
    std::vector<int> aWidth;
    for (int w = 5; w <= 40; ++w) aWidth.push_back(w);
    for (int w : {63, 64, 65, 259, 260, 261, 262, 291, 517, 1029}) aWidth.push_back(w);
    for (SimdLevel e : {SimdLevel::Scalar, SimdLevel::Sse41, SimdLevel::Avx2}) {
        if (e > eTop) continue;
        SCOPED_TRACE(int(e));
        for (int w : aWidth)
            for (int P : {3, 4})
                for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
                    const int h = 5 + w % 9;  // up to 13: the row rings turn over
                    const uint32_t nSeed = uint32_t(w * 131 + P * 7 + nBayer);
                    const size_t n8 = DemosaicRowSamples<uint8_t>(w, P) * size_t(h);
                    const std::vector<uint8_t> in8 = RandomFrame<uint8_t>(w, h, 8, false, nSeed);
                    std::vector<uint8_t> ref8(n8, 0x5A), out8(n8, 0x5A);
                    demosaic::reference::Vng(nBayer, in8.data(), ref8.data(), w, h, 8, P);
                    demosaic::DemosaicVngAt(e, nBayer, in8.data(), out8.data(), w, h, 8, P);
                    ASSERT_EQ(out8, ref8) << "8-bit " << w << "x" << h << " P=" << P << " code " << nBayer;
                    for (int nBits : {10, 16}) {
                        const size_t n16 = DemosaicRowSamples<uint16_t>(w, P) * size_t(h);
                        const std::vector<uint16_t> in16 = RandomFrame<uint16_t>(w, h, nBits, nBits < 16, nSeed);
                        std::vector<uint16_t> ref16(n16, 0x5A5A), out16(n16, 0x5A5A);
                        demosaic::reference::Vng(nBayer, in16.data(), ref16.data(), w, h, nBits, P);
                        demosaic::DemosaicVngAt(e, nBayer, in16.data(), out16.data(), w, h, nBits, P);
                        ASSERT_EQ(out16, ref16)
                            << nBits << "-bit " << w << "x" << h << " P=" << P << " code " << nBayer;
                    }
                }
    }
}

// Tiles of any size, including ones that leave slivers at the right and bottom, give the output
// of whole-frame planes.
TEST(DemosaicAhdTiles, TiledEqualsWholeFrame) {
    const Size aTile[] = {{1, 1}, {2, 3}, {5, 2}, {7, 7}, {16, 4}, {128, 64}};
    for (Size t : aTile) {
        DemosaicWork work;
        work.SetTileSize(t.w, t.h);
        SCOPED_TRACE(::testing::Message() << "tile " << t.w << "x" << t.h);
        for (Size s : {Size{5, 5}, Size{6, 9}, Size{23, 19}, Size{45, 38}}) {
            ExpectSameAsReference<uint8_t>(Method::Ahd, s.w, s.h, 8, 3, false, work);
            ExpectSameAsReference<uint16_t>(Method::Ahd, s.w, s.h, 12, 3, false, work);
            ExpectSameAsReference<uint16_t>(Method::Ahd, s.w, s.h, 16, 4, true, work);
        }
    }
}

// A frame at a realistic width with the default tiles: several tiles across and down.
TEST(DemosaicAhdTiles, WideFrameWithDefaultTiles) {
    DemosaicWork work;
    ExpectSameAsReference<uint16_t>(Method::Ahd, 301, 141, 14, 3, false, work);
    ExpectSameAsReference<uint8_t>(Method::Ahd, 259, 133, 8, 4, false, work);
}

// The dispatch reaches the method it names and treats unknown values as bilinear.
TEST(DemosaicDispatch, MethodValueSelectsKernel) {
    const int w = 13, h = 11, P = 3;
    const std::vector<uint16_t> in = RandomFrame<uint16_t>(w, h, 12, false, 99);
    const size_t n = DemosaicRowSamples<uint16_t>(w, P) * size_t(h);
    struct Case {
        uint32_t nMethod;
        Method expected;
    } aCase[] = {{DEMOSAIC_BILINEAR, Method::Bilinear}, {DEMOSAIC_VNG, Method::Vng}, {DEMOSAIC_EDGE, Method::Edge},
                 {DEMOSAIC_AHD, Method::Ahd},           {4, Method::Bilinear},       {0xFFFFFFFFu, Method::Bilinear}};
    DemosaicWork work;
    for (const Case& c : aCase) {
        std::vector<uint16_t> ref(n, 7), out(n, 7), outNoWork(n, 7);
        RunReference(c.expected, BAYER_BGGR, in.data(), ref.data(), w, h, 12, P);
        Demosaic<uint16_t>(BAYER_BGGR, c.nMethod, w, h, in.data(), out.data(), 12, P, {}, &work);
        Demosaic<uint16_t>(BAYER_BGGR, c.nMethod, w, h, in.data(), outNoWork.data(), 12, P, {}, nullptr);
        EXPECT_EQ(out, ref) << "method value " << c.nMethod;
        EXPECT_EQ(outNoWork, ref) << "method value " << c.nMethod;
    }
}

// The baseline and AVX2 builds of the edge-directed and homogeneity-directed methods, forced one by
// one, equal the reference (an AVX2 processor would otherwise never run the baseline build).
// The vector YCbCr step of the homogeneity-directed method leaves out the clamp, which holds only
// because every 8-bit pixel converts inside 0 .. 255: checked on all 2^24 pixels.
TEST(EdgeAndAhdBuilds, EightBitYccEqualsThePlainConversionOnEveryPixel) {
    if (demosaic::DetectSimdLevel() < demosaic::SimdLevel::Avx2) GTEST_SKIP() << "no AVX2";
    const demosaic::YccCoefficients c = demosaic::MakeYccCoefficients(255);
    const int n = 65536;
    std::vector<uint8_t> r(n), g(n), b(n), y(n), cb(n), cr(n);
    for (int i = 0; i < n; ++i) g[i] = uint8_t(i >> 8), b[i] = uint8_t(i);
    for (int red = 0; red < 256; ++red) {
        std::fill(r.begin(), r.end(), uint8_t(red));
        demosaic::AhdYccBytesAt(demosaic::SimdLevel::Avx2, r.data(), g.data(), b.data(), y.data(), cb.data(), cr.data(), n);
        for (int i = 0; i < n; ++i) {
            int32_t a[3];
            demosaic::RgbToYcc(c, red, g[i], b[i], a);
            if (y[i] != a[0] || cb[i] != a[1] || cr[i] != a[2])
                FAIL() << "rgb " << red << "," << int(g[i]) << "," << int(b[i]) << ": " << int(y[i]) << " " << int(cb[i])
                       << " " << int(cr[i]) << " against " << a[0] << " " << a[1] << " " << a[2];
        }
    }
}

// The vector tolerance step takes the chroma roots in single precision: every squared distance
// of 8-bit pixels truncates to the double root's value.
TEST(EdgeAndAhdBuilds, ChromaRootsEqualTheDoubleRootsOnEverySquaredDistance) {
    if (demosaic::DetectSimdLevel() < demosaic::SimdLevel::Avx2) GTEST_SKIP() << "no AVX2";
    const int n = 2 * 255 * 255 + 1;
    std::vector<int32_t> squares(n);
    std::vector<uint32_t> roots(n);
    for (int i = 0; i < n; ++i) squares[i] = i;
    demosaic::AhdChromaRootsAt(demosaic::SimdLevel::Avx2, squares.data(), roots.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(roots[i], uint32_t(std::sqrt(double(i)))) << "squared distance " << i;
}

TEST(EdgeAndAhdBuilds, EveryLevelMatchesReference) {
    using demosaic::SimdLevel;
    const SimdLevel eTop = demosaic::DetectSimdLevel();
    DemosaicWork work;
    // Several tiles and tile remainders on the small frames; with the wider tile, the widths
    // 263 .. 270 leave every remainder of the vector steps' 8-site blocks and rows shorter and
    // longer than their 32-site blocks.
    // 777 x 10: rows cleaned in pairs overlap over chunks of 256 sites, the last pair's chunk short.
    // 301 x 41: bands of eight rows cleaned together over chunks of 32 sites, the last chunk and
    // the last band short.
    std::vector<Size> sizes = {Size{5, 5}, Size{9, 7}, Size{17, 13}, Size{40, 21}, Size{777, 10}, Size{301, 41}};
    for (int w = 263; w <= 270; ++w) sizes.push_back(Size{w, 11});
    for (const Size tile : {Size{16, 8}, Size{45, 9}})
    for (SimdLevel e : {SimdLevel::Scalar, SimdLevel::Avx2}) {
        if (e > eTop) continue;
        work.SetTileSize(tile.w, tile.h);
        SCOPED_TRACE(int(e));
        for (Size s : sizes)
            for (int P : {3, 4})
                for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
                    const uint32_t nSeed = uint32_t(s.w * 17 + s.h * 3 + P + nBayer);
                    const auto in8 = RandomFrame<uint8_t>(s.w, s.h, 8, false, nSeed);
                    const auto in16 = RandomFrame<uint16_t>(s.w, s.h, 12, true, nSeed);
                    const size_t n8 = DemosaicRowSamples<uint8_t>(s.w, P) * size_t(s.h);
                    const size_t n16 = DemosaicRowSamples<uint16_t>(s.w, P) * size_t(s.h);
                    std::vector<uint8_t> ref8(n8, 0x5A), out8(n8, 0x5A);
                    std::vector<uint16_t> ref16(n16, 0x5A5A), out16(n16, 0x5A5A);
                    demosaic::reference::Edge(nBayer, in8.data(), ref8.data(), s.w, s.h, 8, P);
                    demosaic::DemosaicEdgeAt(e, nBayer, in8.data(), out8.data(), s.w, s.h, 8, P);
                    ASSERT_EQ(out8, ref8) << "edge 8-bit " << s.w << "x" << s.h << " P=" << P << " code " << nBayer;
                    demosaic::reference::Edge(nBayer, in16.data(), ref16.data(), s.w, s.h, 12, P);
                    demosaic::DemosaicEdgeAt(e, nBayer, in16.data(), out16.data(), s.w, s.h, 12, P);
                    ASSERT_EQ(out16, ref16) << "edge 12-bit " << s.w << "x" << s.h << " P=" << P << " code " << nBayer;
                    std::fill(ref8.begin(), ref8.end(), 0x5A);
                    std::fill(out8.begin(), out8.end(), 0x5A);
                    std::fill(ref16.begin(), ref16.end(), 0x5A5A);
                    std::fill(out16.begin(), out16.end(), 0x5A5A);
                    demosaic::reference::Ahd(nBayer, in8.data(), ref8.data(), s.w, s.h, 8, P);
                    ASSERT_TRUE(demosaic::DemosaicAhdAt(e, nBayer, in8.data(), out8.data(), s.w, s.h, 8, P, work));
                    ASSERT_EQ(out8, ref8) << "AHD 8-bit " << s.w << "x" << s.h << " P=" << P << " code " << nBayer;
                    demosaic::reference::Ahd(nBayer, in16.data(), ref16.data(), s.w, s.h, 12, P);
                    ASSERT_TRUE(demosaic::DemosaicAhdAt(e, nBayer, in16.data(), out16.data(), s.w, s.h, 12, P, work));
                    ASSERT_EQ(out16, ref16) << "AHD 12-bit " << s.w << "x" << s.h << " P=" << P << " code " << nBayer;
                }
    }
}

}  // namespace
}  // namespace orvalix
