#include "pipeline/color_adjust.h"

#include <algorithm>

#include "pipeline/byte_lut.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/pixel_simd.h"

namespace orvalix {

namespace {

enum class Mode { None, GreyIsp, Grey, GreyScaled, Matrix, Tone, MatrixTone };

inline int64_t TruncLimit(double v, int64_t nMax) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(nMax)) return nMax;
    return static_cast<int64_t>(v);
}

template <class TSample>
Mode ModeOf(const ColorAdjustState<TSample>& st) {
    const bool bHueSatNeutral = st.nHue == 0 && st.nSaturation == 128;
    if (st.bCameraIsp) return st.bChrome ? Mode::GreyIsp : Mode::None;
    if (st.bChrome) return bHueSatNeutral ? Mode::Grey : Mode::GreyScaled;
    const bool bToneNeutral = st.nGamma == 100 && st.nBrightness == 0 && st.nContrast == 0;
    const bool bMatrixNeutral = bHueSatNeutral && !st.bColorMatrix;
    if (bToneNeutral) return bMatrixNeutral ? Mode::None : Mode::Matrix;
    return bMatrixNeutral ? Mode::Tone : Mode::MatrixTone;
}

// The luma sum of a pixel. The 16-bit tables (1.5 MB) miss the cache, so their entries, which are
// exactly v x 0.299, v x 0.587 and v x 0.114 in double, are computed instead: the same values.
template <class TSample>
inline double Luma(const double* l0, const double* l1, const double* l2, const TSample* p) {
    if constexpr (sizeof(TSample) == 1) {
        return l0[p[0]] + l1[p[1]] + l2[p[2]];
    } else {
        return static_cast<double>(p[0]) * 0.299 + static_cast<double>(p[1]) * 0.587 +
               static_cast<double>(p[2]) * 0.114;
    }
}

// The grey and tone-only cases, pixel by pixel.
template <Mode M, unsigned nSamples, class TSample>
void RunPixels(const ColorAdjustState<TSample>& st, size_t w, int32_t nRows, TSample* pRows, size_t nStride) {
    const int64_t V = (int64_t(1) << st.nBits) - 1;
    const TSample* lut = st.pToneLut;
    const double* l0 = st.pLuma[0];
    const double* l1 = st.pLuma[1];
    const double* l2 = st.pLuma[2];
    const double dGrey = st.aGrey[0] + st.aGrey[1] + st.aGrey[2];
    for (int32_t y = 0; y < nRows; ++y) {
        TSample* p = pRows + size_t(y) * nStride;
        for (size_t x = 0; x < w; ++x, p += nSamples) {
            if constexpr (M == Mode::Tone) {
                p[0] = lut[p[0]];
                p[1] = lut[p[1]];
                p[2] = lut[p[2]];
            } else {
                const int64_t g = TruncLimit(Luma(l0, l1, l2, p), V);
                TSample out;
                if constexpr (M == Mode::GreyIsp) {
                    out = static_cast<TSample>(g);
                } else if constexpr (M == Mode::Grey) {
                    out = lut[g];
                } else {
                    out = lut[TruncLimit(static_cast<double>(g) * dGrey, V)];
                }
                p[0] = p[1] = p[2] = out;
            }
        }
    }
}

// Whether every sum of the matrix, v x C[r][0] + v x C[r][1] + v x C[r][2] for samples up to V,
// stays within 32-bit signed integers, so the vector form can form it in 32-bit lanes.
inline bool MatrixFits32(const int32_t aC[9], int64_t V) {
    for (int r = 0; r < 3; ++r) {
        int64_t nAbs = 0;
        for (int j = 0; j < 3; ++j) nAbs += aC[3 * r + j] < 0 ? -int64_t(aC[3 * r + j]) : int64_t(aC[3 * r + j]);
        if (nAbs * V > int64_t(INT32_MAX)) return false;
    }
    return true;
}

// Whole groups of eight pixels of one row in 32-bit lanes: the products and sums are exact there
// (MatrixFits32), the arithmetic shift is the floor of the sum / 2^14, then the limit to 0..V.
// With a tone table (16-bit samples only) each group's outputs are looked up straight from the
// lanes, not stored, read back and looked up in a second pass. Returns the pixels done.
template <unsigned nSamples, class TSample>
__attribute__((target("avx2"))) size_t MatrixRowAvx2(const int32_t aC[9], int32_t V, size_t w, TSample* p,
                                                     const TSample* pTone = nullptr) {
    const size_t nEnd = WholeGroups(w);
    __m256i vC[9];
#pragma GCC unroll 9
    for (int k = 0; k < 9; ++k) vC[k] = _mm256_set1_epi32(aC[k]);
    const __m256i vMax = _mm256_set1_epi32(V);
    for (size_t x = 0; x < nEnd; x += 8, p += 8 * nSamples) {
        __m256i s[3];
        simd::LoadPixels<TSample, nSamples>(p, s);
        __m256i out[3];
#pragma GCC unroll 3
        for (int r = 0; r < 3; ++r) {
            __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(vC[3 * r], s[0]), _mm256_mullo_epi32(vC[3 * r + 1], s[1]));
            v = _mm256_add_epi32(v, _mm256_mullo_epi32(vC[3 * r + 2], s[2]));
            v = _mm256_srai_epi32(v, 14);
            out[r] = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), vMax);
        }
        if constexpr (sizeof(TSample) == 2) {
            if (pTone) {
                alignas(32) int32_t aOut[3][8];
#pragma GCC unroll 3
                for (int r = 0; r < 3; ++r) _mm256_store_si256(reinterpret_cast<__m256i*>(aOut[r]), out[r]);
#pragma GCC unroll 8
                for (unsigned k = 0; k < 8; ++k) {
                    p[k * nSamples] = pTone[aOut[0][k]];
                    p[k * nSamples + 1] = pTone[aOut[1][k]];
                    p[k * nSamples + 2] = pTone[aOut[2][k]];
                }
                continue;
            }
        }
        simd::StorePixels<TSample, nSamples>(p, out);
    }
    return nEnd;
}

// The tone table on samples 0..2 of n pixels.
template <unsigned nSamples, class TSample>
void ToneSamples(const TSample* lut, TSample* p, size_t n) {
    if constexpr (sizeof(TSample) == 1 && nSamples == 3) {
        ApplyByteLut(lut, p, 3 * n);
    } else {
        for (size_t x = 0; x < n; ++x, p += nSamples) {
            p[0] = lut[p[0]];
            p[1] = lut[p[1]];
            p[2] = lut[p[2]];
        }
    }
}

// The matrix cases: each output is (sum of v x C) >> 14, limited to 0..V, the sums formed in 64
// bits (|C| < 2^31 and v < 2^16 keep every sum below 2^50); the vector form takes whole groups of
// a row when the sums fit 32 bits.
template <bool bTone, unsigned nSamples, class TSample>
void RunMatrix(const ColorAdjustState<TSample>& st, size_t w, int32_t nRows, TSample* pRows, size_t nStride) {
    const int64_t V = (int64_t(1) << st.nBits) - 1;
    const TSample* lut = st.pToneLut;
    const int32_t* c = st.aColorFixed;
    const bool bAvx2 = PixelSimdLevel() == PixelSimd::Avx2 && MatrixFits32(c, V);
    for (int32_t y = 0; y < nRows; ++y) {
        TSample* p = pRows + size_t(y) * nStride;
        // 16-bit tone lookups are scalar either way: taken from the lanes inside the vector form.
        constexpr bool bFuse = bTone && sizeof(TSample) == 2;
        const size_t nDone = bAvx2 ? MatrixRowAvx2<nSamples>(c, int32_t(V), w, p, bFuse ? lut : nullptr) : 0;
        if (bTone && !bFuse) ToneSamples<nSamples>(lut, p, nDone);
        p += nDone * nSamples;
        for (size_t x = nDone; x < w; ++x, p += nSamples) {
            const int64_t v0 = p[0], v1 = p[1], v2 = p[2];
            int64_t out[3];
            for (int r = 0; r < 3; ++r) {
                const int64_t sum = v0 * c[3 * r] + v1 * c[3 * r + 1] + v2 * c[3 * r + 2];
                out[r] = std::clamp<int64_t>(sum >> 14, 0, V);
            }
            for (int r = 0; r < 3; ++r) p[r] = bTone ? lut[out[r]] : static_cast<TSample>(out[r]);
        }
    }
}

template <unsigned nSamples, class TSample>
void RunSamples(Mode mode, const ColorAdjustState<TSample>& st, size_t w, int32_t nRows, TSample* pRows,
                size_t nStride) {
    switch (mode) {
        case Mode::GreyIsp: return RunPixels<Mode::GreyIsp, nSamples>(st, w, nRows, pRows, nStride);
        case Mode::Grey: return RunPixels<Mode::Grey, nSamples>(st, w, nRows, pRows, nStride);
        case Mode::GreyScaled: return RunPixels<Mode::GreyScaled, nSamples>(st, w, nRows, pRows, nStride);
        case Mode::Tone: return RunPixels<Mode::Tone, nSamples>(st, w, nRows, pRows, nStride);
        case Mode::Matrix: return RunMatrix<false, nSamples>(st, w, nRows, pRows, nStride);
        case Mode::MatrixTone: return RunMatrix<true, nSamples>(st, w, nRows, pRows, nStride);
        case Mode::None: return;
    }
}

}  // namespace

template <class TSample>
ColorAdjustState<TSample> ColorAdjustStateOf(const ImagePipeline<TSample>& rec, const PipelineParams& s) {
    ColorAdjustState<TSample> st;
    st.bChrome = s.bChrome != 0;
    st.bCameraIsp = rec.bCameraIsp != 0;
    st.bColorMatrix = rec.bColorMatrix.load(std::memory_order_relaxed) != 0;
    st.nHue = s.nHue;
    st.nSaturation = s.nSaturation;
    st.nBrightness = s.nBrightness;
    st.nContrast = s.nContrast;
    st.nGamma = s.nGamma;
    st.nBits = rec.nBits;
    for (unsigned c = 0; c < 3; ++c) st.pLuma[c] = rec.Luma(c);
    std::copy(rec.aHueSatMatrix, rec.aHueSatMatrix + 3, st.aGrey);
    st.pToneLut = rec.ToneLut();
    std::copy(rec.aColorFixed, rec.aColorFixed + 9, st.aColorFixed);
    return st;
}

template <class TSample>
void ApplyColorAdjust(const ColorAdjustState<TSample>& st, int32_t nWidth, int32_t nRows, TSample* pRows,
                      size_t nStride, unsigned nSamples) {
    if (!pRows || nWidth < 1 || nRows < 1 || (nSamples != 3 && nSamples != 4)) return;
    if (st.nBits < 1 || st.nBits > sizeof(TSample) * 8) return;
    const Mode mode = ModeOf(st);
    if (mode == Mode::None) return;
    const bool bGrey = mode == Mode::GreyIsp || mode == Mode::Grey || mode == Mode::GreyScaled;
    if (bGrey && (!st.pLuma[0] || !st.pLuma[1] || !st.pLuma[2])) return;
    if (mode != Mode::GreyIsp && mode != Mode::Matrix && !st.pToneLut) return;
    const size_t w = static_cast<size_t>(nWidth);
    if (nSamples == 4) {
        RunSamples<4>(mode, st, w, nRows, pRows, nStride);
    } else {
        RunSamples<3>(mode, st, w, nRows, pRows, nStride);
    }
}

template struct ColorAdjustState<uint8_t>;
template struct ColorAdjustState<uint16_t>;
template ColorAdjustState<uint8_t> ColorAdjustStateOf<uint8_t>(const ImagePipeline<uint8_t>&, const PipelineParams&);
template ColorAdjustState<uint16_t> ColorAdjustStateOf<uint16_t>(const ImagePipeline<uint16_t>&,
                                                                const PipelineParams&);
template void ApplyColorAdjust<uint8_t>(const ColorAdjustState<uint8_t>&, int32_t, int32_t, uint8_t*, size_t,
                                        unsigned);
template void ApplyColorAdjust<uint16_t>(const ColorAdjustState<uint16_t>&, int32_t, int32_t, uint16_t*, size_t,
                                         unsigned);

}  // namespace orvalix
