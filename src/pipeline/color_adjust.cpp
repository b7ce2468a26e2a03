#include "pipeline/color_adjust.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "pipeline/image_pipeline.h"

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

// Rows of the matrix as accumulator-typed coefficients. Acc is int32_t only when no sum of three
// products of samples up to V can leave its range, so both accumulators give the same values.
template <class Acc>
struct Matrix {
    Acc c[9];
};

template <class Acc, class TSample>
inline TSample MatrixRow(const Matrix<Acc>& m, int r, Acc p0, Acc p1, Acc p2, Acc nMax) {
    const Acc s = m.c[3 * r] * p0 + m.c[3 * r + 1] * p1 + m.c[3 * r + 2] * p2;
    const Acc v = s >> 14;  // arithmetic shift: rounds toward minus infinity
    return static_cast<TSample>(v < 0 ? 0 : (v > nMax ? nMax : v));
}

template <Mode M, class Acc, class TSample>
void Run(const ColorAdjustState<TSample>& st, const Matrix<Acc>& m, size_t w, int32_t nRows, TSample* pRows,
         size_t nStride, unsigned nSamples) {
    const int64_t V = (int64_t(1) << st.nBits) - 1;
    const TSample* lut = st.pToneLut;
    const double* l0 = st.pLuma[0];
    const double* l1 = st.pLuma[1];
    const double* l2 = st.pLuma[2];
    const double dGrey = st.aGrey[0] + st.aGrey[1] + st.aGrey[2];
    for (int32_t y = 0; y < nRows; ++y) {
        TSample* p = pRows + size_t(y) * nStride;
        for (size_t x = 0; x < w; ++x, p += nSamples) {
            if constexpr (M == Mode::GreyIsp || M == Mode::Grey || M == Mode::GreyScaled) {
                const int64_t g = TruncLimit(l0[p[0]] + l1[p[1]] + l2[p[2]], V);
                TSample out;
                if constexpr (M == Mode::GreyIsp) {
                    out = static_cast<TSample>(g);
                } else if constexpr (M == Mode::Grey) {
                    out = lut[g];
                } else {
                    out = lut[TruncLimit(static_cast<double>(g) * dGrey, V)];
                }
                p[0] = p[1] = p[2] = out;
            } else if constexpr (M == Mode::Tone) {
                p[0] = lut[p[0]];
                p[1] = lut[p[1]];
                p[2] = lut[p[2]];
            } else {
                const Acc a0 = p[0], a1 = p[1], a2 = p[2];
                const Acc nMax = static_cast<Acc>(V);
                TSample r = MatrixRow<Acc, TSample>(m, 0, a0, a1, a2, nMax);
                TSample g = MatrixRow<Acc, TSample>(m, 1, a0, a1, a2, nMax);
                TSample b = MatrixRow<Acc, TSample>(m, 2, a0, a1, a2, nMax);
                if constexpr (M == Mode::MatrixTone) {
                    r = lut[r];
                    g = lut[g];
                    b = lut[b];
                }
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
    }
}

template <class Acc, class TSample>
void RunMode(Mode mode, const ColorAdjustState<TSample>& st, const Matrix<Acc>& m, size_t w, int32_t nRows,
             TSample* pRows, size_t nStride, unsigned nSamples) {
    switch (mode) {
        case Mode::GreyIsp: return Run<Mode::GreyIsp>(st, m, w, nRows, pRows, nStride, nSamples);
        case Mode::Grey: return Run<Mode::Grey>(st, m, w, nRows, pRows, nStride, nSamples);
        case Mode::GreyScaled: return Run<Mode::GreyScaled>(st, m, w, nRows, pRows, nStride, nSamples);
        case Mode::Matrix: return Run<Mode::Matrix>(st, m, w, nRows, pRows, nStride, nSamples);
        case Mode::Tone: return Run<Mode::Tone>(st, m, w, nRows, pRows, nStride, nSamples);
        case Mode::MatrixTone: return Run<Mode::MatrixTone>(st, m, w, nRows, pRows, nStride, nSamples);
        case Mode::None: return;
    }
}

// True when every row's sum of |C| x V fits int32 (V below 2^16, |C| below 2^31: no 64-bit overflow).
bool FitsInt32(const int32_t aC[9], unsigned nBits) {
    const int64_t V = (int64_t(1) << nBits) - 1;
    for (int r = 0; r < 3; ++r) {
        int64_t s = 0;
        for (int j = 0; j < 3; ++j) s += std::llabs(int64_t(aC[3 * r + j])) * V;
        if (s > std::numeric_limits<int32_t>::max()) return false;
    }
    return true;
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
    if (FitsInt32(st.aColorFixed, st.nBits)) {
        Matrix<int32_t> m;
        std::copy(st.aColorFixed, st.aColorFixed + 9, m.c);
        RunMode(mode, st, m, w, nRows, pRows, nStride, nSamples);
    } else {
        Matrix<int64_t> m;
        std::copy(st.aColorFixed, st.aColorFixed + 9, m.c);
        RunMode(mode, st, m, w, nRows, pRows, nStride, nSamples);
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
