// The vector forms of the per-pixel stages (vignetting, colour matrix, histogram) against plain
// forms written here from the stage rules, at every instruction level the processor runs, on widths
// that leave every remainder of the eight-pixel groups and of the histogram's runs. Where the input
// space is small (8-bit pixels) it is covered whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "pipeline/color_adjust.h"
#include "pipeline/histogram.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/levels.h"
#include "pipeline/pixel_simd.h"
#include "pipeline/stripes.h"
#include "pipeline/tone_curve.h"
#include "pipeline/vignetting.h"

namespace orvalix {
namespace {

// Every level below the processor's best, the best included.
std::vector<PixelSimd> Levels() {
    ForcePixelSimd(false);
    std::vector<PixelSimd> v{PixelSimd::Scalar};
    if (PixelSimdLevel() == PixelSimd::Avx2) v.push_back(PixelSimd::Avx2);
    return v;
}

struct ForceLevel {
    explicit ForceLevel(PixelSimd e) { ForcePixelSimd(true, e); }
    ~ForceLevel() { ForcePixelSimd(false); }
};

// 1..33 leave every remainder of eight several times; 257 and 263 pass a 256-pixel run.
const int32_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 24, 25, 31, 32, 33, 257, 263};

// Rows of nStride samples, nStep samples per pixel: random samples up to nMax, with a row of
// extremes (0 and nMax alternating) and a ramp; the fourth sample of a pixel holds a marker.
template <class T>
std::vector<T> Frame(int32_t w, int32_t h, size_t nStride, unsigned nStep, uint32_t nMax, uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    std::vector<T> v(nStride * size_t(h), T(0xA5));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < nStep; ++c) {
                T& s = v[size_t(y) * nStride + size_t(x) * nStep + c];
                if (c == 3) {
                    s = T(0x5A + x);
                } else if (y == 1) {
                    s = T(((x + c) & 1) ? nMax : 0);
                } else if (y == 2) {
                    s = T((uint64_t(x) * 37 + c * 11) % (uint64_t(nMax) + 1));
                } else {
                    s = T(rng() % (uint64_t(nMax) + 1));
                }
            }
    return v;
}

// A 4096 x 4096 RGB24 image holding every 8-bit pixel once (rows unpadded).
constexpr int32_t kEveryW = 4096, kEveryH = 4096;
std::vector<uint8_t> EveryEightBitPixel() {
    std::vector<uint8_t> v(size_t(kEveryW) * 3 * size_t(kEveryH));
    for (int32_t y = 0; y < kEveryH; ++y)
        for (int32_t x = 0; x < kEveryW; ++x) {
            uint8_t* p = v.data() + (size_t(y) * size_t(kEveryW) + size_t(x)) * 3;
            p[0] = uint8_t(x);
            p[1] = uint8_t((x >> 8) | (y << 4));
            p[2] = uint8_t(y >> 4);
        }
    return v;
}

// ---- vignetting ----------------------------------------------------------------------------

// The stage's rule for one channel k: written from the formulas, constants in their order.
uint32_t PlainVignet(int k, double g, double p0, double p1, double p2, uint32_t nMax) {
    double v;
    if (k == 0)
        v = (0.29901792 * g + 0.70096) * p0 + (0.58697404 * g - 0.58701) * p1 + (0.11399476 * g - 0.11395) * p2 +
            18.6304 * g - 18.634;
    else if (k == 1)
        v = (0.29901792 * g - 0.299) * p0 + (0.58697404 * g + 0.41304) * p1 + (0.11399476 * g - 0.11403) * p2 +
            18.6304 * g - 18.639;
    else
        v = (0.29901792 * g - 0.29895) * p0 + (0.58697404 * g - 0.58701) * p1 + (0.11399476 * g + 0.88595) * p2 +
            18.6304 * g - 18.635;
    if (!(v > 0.0)) return 0;
    if (v >= double(nMax)) return nMax;
    return uint32_t(v);
}

// Gain tables: a short one (under the vector windows, so the lanes take their gains one by one)
// and one of 32 entries holding gains a table never has (infinite, NaN, negative) as well.
const std::vector<double> kShortGains = {1.0, 0.37, 1.0000001, 2.5, 7.2834, 1e6};
std::vector<double> LongGains() {
    std::vector<double> v;
    for (int i = 0; i < 32; ++i) v.push_back(1.0 + 0.173 * i);
    v[3] = 0.37;
    v[7] = 1e6;
    v[12] = std::numeric_limits<double>::infinity();
    v[13] = std::numeric_limits<double>::quiet_NaN();
    v[20] = -2.5;
    v[31] = 7.2834;
    return v;
}

// Radius of pixel (x, y) for a table of n entries, entries below zero and past the end included
// (they take the first and last entry). Jumps: every entry along each row, neighbours far apart.
// Smooth: neighbours differ by one as in a frame's radius table, running down past 0 and up past
// the end; every third row jumps anyway.
int32_t RadiusOf(int32_t x, int32_t y, int32_t n, bool bSmooth) {
    if (!bSmooth || y % 3 == 2) return (x * 5 + y * 3) % (n + 2) - 1;
    const int32_t nPeriod = 2 * (n + 8);
    const int32_t t = (x + y * 7) % nPeriod;
    return (t < nPeriod / 2 ? t : nPeriod - t) - 4;
}

template <class T>
void CheckVignetting(int32_t w, int32_t h, unsigned nStep, unsigned nBits, const std::vector<T>& in, size_t nStride,
                     const std::vector<double>& gains, bool bSmooth) {
    const uint32_t nMax = (1u << nBits) - 1;
    const size_t nGains = gains.size();
    std::vector<int32_t> radius(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            radius[size_t(y) * size_t(w) + size_t(x)] = RadiusOf(x, y, int32_t(nGains), bSmooth);
    std::vector<T> want = in;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            T* p = want.data() + size_t(y) * nStride + size_t(x) * nStep;
            const int32_t r = radius[size_t(y) * size_t(w) + size_t(x)];
            const double g = gains[r < 0 ? 0 : std::min<size_t>(size_t(r), nGains - 1)];
            const double p0 = p[0], p1 = p[1], p2 = p[2];
            for (int k = 0; k < 3; ++k) p[k] = T(PlainVignet(k, g, p0, p1, p2, nMax));
        }
    ForcePixelSimd(false);
    for (int n = 0; n <= int(BestVignetPath()); ++n) {
        std::vector<T> got = in;
        ApplyVignettingWith<T>(VignetPath(n), got.data(), w, h, nStride, nStep, radius.data(), gains.data(), nGains,
                               nBits);
        ASSERT_EQ(got, want) << "path " << n << " width " << w << " height " << h << " step " << nStep << " bits "
                             << nBits << " gains " << nGains << (bSmooth ? " smooth" : " jumps");
    }
    // The frame entry's form follows the forced pixel level.
    for (PixelSimd e : Levels()) {
        ForceLevel force(e);
        std::vector<T> got = in;
        ApplyVignetting<T>(got.data(), w, h, nStride, nStep, radius.data(), gains.data(), nGains, nBits);
        ASSERT_EQ(got, want) << "level " << int(e) << " width " << w;
    }
}

// 1..49 leave every remainder of the sixteen- and eight-pixel groups after none, one and two groups.
TEST(PixelStageLevels, VignettingMatchesThePlainRuleAtEveryWidth) {
    const std::vector<double> longGains = LongGains();
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 49; ++w) widths.push_back(w);
    widths.insert(widths.end(), {257, 263});
    for (int32_t w : widths)
        for (int32_t h : {1, 3})
            for (unsigned nStep : {3u, 4u})
                for (bool bLong : {false, true}) {
                    const std::vector<double>& gains = bLong ? longGains : kShortGains;
                    const size_t nStride8 = (size_t(w) * nStep + 3) & ~size_t(3);
                    CheckVignetting<uint8_t>(w, h, nStep, 8, Frame<uint8_t>(w, h, nStride8, nStep, 255, 7 * w + h),
                                             nStride8, gains, bLong);
                    for (unsigned nBits : {10u, 12u, 16u}) {
                        const size_t nStride16 = size_t(w) * nStep + 1;
                        const uint32_t nMax = (1u << nBits) - 1;
                        CheckVignetting<uint16_t>(w, h, nStep, nBits,
                                                  Frame<uint16_t>(w, h, nStride16, nStep, nMax, 11 * w + nBits),
                                                  nStride16, gains, bLong);
                    }
                }
}

// Every 8-bit pixel, with gains taken one by one and through the vector windows.
TEST(PixelStageLevels, VignettingEveryEightBitPixel) {
    const std::vector<uint8_t> in = EveryEightBitPixel();
    CheckVignetting<uint8_t>(kEveryW, kEveryH, 3, 8, in, size_t(kEveryW) * 3, kShortGains, false);
    CheckVignetting<uint8_t>(kEveryW, kEveryH, 3, 8, in, size_t(kEveryW) * 3, LongGains(), true);
}

// ---- colour matrix -------------------------------------------------------------------------

template <class T>
ColorAdjustState<T> MatrixState(const int32_t aC[9], unsigned nBits, const T* pLut) {
    ColorAdjustState<T> st;
    st.bColorMatrix = true;
    st.nBits = nBits;
    st.pToneLut = pLut;
    if (pLut) st.nGamma = 120;  // the tone table joins the matrix
    std::copy(aC, aC + 9, st.aColorFixed);
    return st;
}

// Each channel r: (v0 C[r][0] + v1 C[r][1] + v2 C[r][2]) >> 14, limited to 0..V, then the table.
template <class T>
std::vector<T> PlainMatrix(std::vector<T> v, int32_t w, int32_t h, size_t nStride, unsigned nStep, const int32_t aC[9],
                           unsigned nBits, const T* pLut) {
    const int64_t V = (int64_t(1) << nBits) - 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            T* p = v.data() + size_t(y) * nStride + size_t(x) * nStep;
            int64_t o[3];
            for (int r = 0; r < 3; ++r) {
                const int64_t s = int64_t(p[0]) * aC[3 * r] + int64_t(p[1]) * aC[3 * r + 1] + int64_t(p[2]) * aC[3 * r + 2];
                const int64_t q = s >> 14;  // floor: the arithmetic shift
                o[r] = q < 0 ? 0 : (q > V ? V : q);
            }
            for (int r = 0; r < 3; ++r) p[r] = pLut ? pLut[o[r]] : T(o[r]);
        }
    return v;
}

// Identity, a hue and saturation mix, negative terms, the largest 8-bit sums 32-bit lanes hold, and
// sums past them (the 64-bit form).
const int32_t kMatrices[][9] = {
    {16384, 0, 0, 0, 16384, 0, 0, 0, 16384},
    {21750, -4180, -1186, -2364, 19716, -968, -2364, -4180, 22928},
    {-16384, 40000, -7, 3, -3, 16383, 65535, -65536, 1},
    {8421504, 0, 0, 0, -8421504, 0, 2807168, 2807168, 2807168},
    {8421505, 0, 0, 0, 2147483647, 0, -2147483647 - 1, 1, 0},
};

template <class T>
void CheckMatrix(int32_t w, int32_t h, unsigned nStep, unsigned nBits, const std::vector<T>& in, size_t nStride,
                 const int32_t aC[9], const T* pLut) {
    const std::vector<T> want = PlainMatrix(in, w, h, nStride, nStep, aC, nBits, pLut);
    for (PixelSimd e : Levels()) {
        ForceLevel force(e);
        std::vector<T> got = in;
        ApplyColorAdjust(MatrixState<T>(aC, nBits, pLut), w, h, got.data(), nStride, nStep);
        ASSERT_EQ(got, want) << "level " << int(e) << " width " << w << " height " << h << " step " << nStep
                             << " bits " << nBits << " tone " << (pLut != nullptr) << " matrix " << aC[0];
    }
}

TEST(PixelStageLevels, ColourMatrixMatchesThePlainRuleAtEveryWidth) {
    std::mt19937 rng(3);
    std::vector<uint8_t> lut8(256);
    std::vector<uint16_t> lut16(65536);
    for (auto& v : lut8) v = uint8_t(rng());
    for (const auto& aC : kMatrices)
        for (int32_t w : kWidths)
            for (unsigned nStep : {3u, 4u}) {
                const int32_t h = 3;
                const size_t nStride8 = (size_t(w) * nStep + 3) & ~size_t(3);
                const auto in8 = Frame<uint8_t>(w, h, nStride8, nStep, 255, w * 13 + nStep);
                CheckMatrix<uint8_t>(w, h, nStep, 8, in8, nStride8, aC, nullptr);
                CheckMatrix<uint8_t>(w, h, nStep, 8, in8, nStride8, aC, lut8.data());
                for (unsigned nBits : {12u, 16u}) {
                    for (auto& v : lut16) v = uint16_t(rng() & ((1u << nBits) - 1));
                    const size_t nStride16 = size_t(w) * nStep;
                    const auto in16 = Frame<uint16_t>(w, h, nStride16, nStep, (1u << nBits) - 1, w + nBits);
                    CheckMatrix<uint16_t>(w, h, nStep, nBits, in16, nStride16, aC, nullptr);
                    CheckMatrix<uint16_t>(w, h, nStep, nBits, in16, nStride16, aC, lut16.data());
                }
            }
}

// Every 8-bit pixel through a hue and saturation mix and through the largest matrix whose sums fit
// 32-bit lanes.
TEST(PixelStageLevels, ColourMatrixEveryEightBitPixel) {
    const std::vector<uint8_t> in = EveryEightBitPixel();
    for (const auto* aC : {kMatrices[1], kMatrices[3]})
        CheckMatrix<uint8_t>(kEveryW, kEveryH, 3, 8, in, size_t(kEveryW) * 3, aC, nullptr);
}

// ---- histogram -----------------------------------------------------------------------------

template <class T>
std::unique_ptr<ImagePipeline<T>> HistRecord(uint32_t nOutFormat, uint8_t nRawFormat) {
    PipelineConfig c;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[nRawFormat] = 1;
    c.nOutFormat = nOutFormat;
    c.nWidth = c.nOutWidth = c.nMaxWidth = 512;
    c.nHeight = c.nOutHeight = c.nMaxHeight = 4;
    return ImagePipeline<T>::Create(c, nullptr);
}

// Luminance bin trunc(v0 x 0.299 + v1 x 0.587 + v2 x 0.114) and the three sample bins, each value
// first limited to the depth, then shifted onto 256 bins.
template <class T>
void PlainCounts(const T* p, int32_t w, int32_t h, size_t nStride, unsigned nStep, unsigned nBits,
                 uint32_t aWant[4][256]) {
    const uint32_t nMax = (1u << nBits) - 1;
    const unsigned nShift = nBits - 8;
    std::memset(aWant, 0, sizeof(uint32_t) * 4 * 256);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const T* q = p + size_t(y) * nStride + size_t(x) * nStep;
            const uint32_t r = std::min<uint32_t>(q[0], nMax), g = std::min<uint32_t>(q[1], nMax),
                           b = std::min<uint32_t>(q[2], nMax);
            const double dY = double(r) * 0.299 + double(g) * 0.587 + double(b) * 0.114;
            ++aWant[0][std::min<uint32_t>(uint32_t(dY), nMax) >> nShift];
            ++aWant[1][r >> nShift];
            ++aWant[2][g >> nShift];
            ++aWant[3][b >> nShift];
        }
}

template <class T>
void CheckHistogram(uint32_t nOutFormat, uint8_t nRawFormat, unsigned nStep, uint32_t nFill) {
    auto p = HistRecord<T>(nOutFormat, nRawFormat);
    ASSERT_TRUE(p);
    ASSERT_EQ(WorkPixelSamples(*p), nStep);
    const unsigned nBits = p->nBits;
    for (int32_t w : kWidths) {
        const int32_t h = 4;
        const size_t nStride = WorkRowBytes(*p, w) / sizeof(T);
        const std::vector<T> img = Frame<T>(w, h, nStride, nStep, nFill, w * 5 + nStep);
        uint32_t aWant[4][256];
        PlainCounts(img.data(), w, h, nStride, nStep, nBits, aWant);
        for (PixelSimd e : Levels()) {
            ForceLevel force(e);
            uint32_t aGot[4][256];
            auto tables = p->LockTablesShared();
            AccumulateHistogram(*p, false, reinterpret_cast<const uint8_t*>(img.data()), w, h, false, aGot);
            ASSERT_EQ(std::memcmp(aGot, aWant, sizeof(aGot)), 0) << "level " << int(e) << " width " << w;
        }
    }
}

TEST(PixelStageLevels, HistogramMatchesThePlainCountsAtEveryWidth) {
    CheckHistogram<uint8_t>(OUTFMT_RGB24, PIXFMT_RAW8, 3, 255);
    CheckHistogram<uint8_t>(OUTFMT_RGB32, PIXFMT_RAW8, 4, 255);
    // 12-bit samples, some above the depth (limited before counting).
    CheckHistogram<uint16_t>(OUTFMT_RGB48, PIXFMT_RAW12, 3, 65535);
    CheckHistogram<uint16_t>(OUTFMT_RGB48, PIXFMT_RAW12, 3, 4095);
}

// ---- byte tables -----------------------------------------------------------------------------

// The level tables of the three colours, equal (one level range) or not, and the raw-domain table
// at full size and short (indices past its end take its last entry), against plain lookups.
TEST(PixelStageLevels, LevelAndLinearTablesMatchPlainLookups) {
    std::mt19937 rng(5);
    std::vector<uint8_t> a(256), b(256), c(256);
    for (auto* t : {&a, &b, &c})
        for (auto& v : *t) v = uint8_t(rng());
    for (int32_t w : kWidths)
        for (unsigned nStep : {3u, 4u})
            for (bool bEqual : {true, false}) {
                const int32_t h = 3;
                const size_t nStride = (size_t(w) * nStep + 3) & ~size_t(3);
                const auto in = Frame<uint8_t>(w, h, nStride, nStep, 255, w * 3 + nStep);
                const uint8_t* pG = bEqual ? a.data() : b.data();
                const uint8_t* pB = bEqual ? a.data() : c.data();
                std::vector<uint8_t> want = in, got = in;
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x) {
                        uint8_t* p = want.data() + size_t(y) * nStride + size_t(x) * nStep;
                        p[0] = a[p[0]], p[1] = pG[p[1]], p[2] = pB[p[2]];
                    }
                ApplyLevelLuts<uint8_t>(false, nullptr, nullptr, a.data(), pG, pB, w, h, got.data(), nStride, nStep);
                ASSERT_EQ(got, want) << "width " << w << " step " << nStep << " equal " << bEqual;
            }
    for (size_t nEntries : {size_t(256), size_t(100)})
        for (size_t n : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
            std::vector<uint8_t> in(n);
            for (auto& v : in) v = uint8_t(rng());
            std::vector<uint8_t> want = in, got = in;
            for (auto& v : want) v = a[std::min<size_t>(v, nEntries - 1)];
            ApplyLinearLut<uint8_t>(a.data(), nEntries, got.data(), n);
            ASSERT_EQ(got, want) << nEntries << " entries, " << n << " samples";
        }
}

}  // namespace
}  // namespace orvalix
