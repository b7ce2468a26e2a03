/*
 * Applies level tables to interleaved rows in place and derives an automatic level range from four
 * histograms. A frame goes through ApplyRecordLevels, which takes the tables from the record, to
 * ApplyLevelLuts, which either maps each colour through its own table or replaces all three with
 * one grey value. LevelRangeAutoOn works on the settings side: it copies the histograms, finds the
 * range and passes it to PutLevelRange.
 */
#include "pipeline/levels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "pipeline/byte_lut.h"
#include "pipeline/image_pipeline.h"

namespace orvalix {

namespace {

constexpr float kLevelTail = 0.006f;

// The negated test also sends NaN to 0. Both bounds are checked before the cast, because
// converting a negative or too large double to size_t is undefined.
inline size_t LumaIndex(double v, size_t nLast) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(nLast)) return nLast;
    return static_cast<size_t>(v);
}

bool ValidShape(const void* pRows, int32_t nWidth, int32_t nRows, unsigned nSamples) {
    return pRows && nWidth >= 1 && nRows >= 1 && (nSamples == 3 || nSamples == 4);
}

}  // namespace

// Each luma table already holds the weighted contribution of a sample value, so a pixel costs
// three lookups and two additions. The sum is truncated, not rounded: 99.9 reads entry 99. With
// four samples per pixel the fourth is left untouched.
void RgbToGreyLut(const uint8_t* pLut, const double* const pLuma[3], int32_t nWidth, int32_t nRows, uint8_t* pRows,
                  size_t nStride, unsigned nSamples) {
    if (!pLut || !pLuma || !pLuma[0] || !pLuma[1] || !pLuma[2] || !ValidShape(pRows, nWidth, nRows, nSamples)) return;
    const size_t w = static_cast<size_t>(nWidth);
    for (int32_t y = 0; y < nRows; ++y) {
        uint8_t* p = pRows + size_t(y) * nStride;
        for (size_t x = 0; x < w; ++x, p += nSamples) {
            const double s = pLuma[0][p[0]] + pLuma[1][p[1]] + pLuma[2][p[2]];
            // The sum never exceeds 255.000...; the modulo keeps the index in the table regardless.
            const uint8_t g = pLut[static_cast<unsigned>(s) & 0xFFu];
            p[0] = p[1] = p[2] = g;
        }
    }
}

template <class TSample>
void ApplyLevelLuts(bool bChrome, const TSample* pLutY, const double* const pLuma[3], const TSample* pLutR,
                    const TSample* pLutG, const TSample* pLutB, int32_t nWidth, int32_t nRows, TSample* pRows,
                    size_t nStride, unsigned nSamples) {
    if (!ValidShape(pRows, nWidth, nRows, nSamples)) return;
    if (bChrome) {
        if constexpr (sizeof(TSample) == 1) {
            RgbToGreyLut(pLutY, pLuma, nWidth, nRows, pRows, nStride, nSamples);
        } else {
            // The grey path needs only the luminance and luma tables, so null colour tables are
            // accepted here, just as the colour path ignores a null pLutY.
            if (!pLutY || !pLuma || !pLuma[0] || !pLuma[1] || !pLuma[2]) return;
            const size_t nLast = ImagePipeline<TSample>::N - 1;
            const size_t w = static_cast<size_t>(nWidth);
            for (int32_t y = 0; y < nRows; ++y) {
                TSample* p = pRows + size_t(y) * nStride;
                for (size_t x = 0; x < w; ++x, p += nSamples) {
                    const TSample g = pLutY[LumaIndex(pLuma[0][p[0]] + pLuma[1][p[1]] + pLuma[2][p[2]], nLast)];
                    p[0] = p[1] = p[2] = g;
                }
            }
        }
        return;
    }
    if (!pLutR || !pLutG || !pLutB) return;
    const size_t w = static_cast<size_t>(nWidth);
    // One level range for all colours (the usual case) makes the three tables one: a row of
    // three-sample pixels is then one run of bytes through it.
    if constexpr (sizeof(TSample) == 1) {
        // The tables are compared once per call, not per row. Four-sample pixels must take the
        // general loop, since a plain byte run would also map their fourth sample.
        if (nSamples == 3 && std::memcmp(pLutR, pLutG, 256) == 0 && std::memcmp(pLutR, pLutB, 256) == 0) {
            for (int32_t y = 0; y < nRows; ++y) ApplyByteLut(pLutR, pRows + size_t(y) * nStride, 3 * w);
            return;
        }
    }
    for (int32_t y = 0; y < nRows; ++y) {
        TSample* p = pRows + size_t(y) * nStride;
        for (size_t x = 0; x < w; ++x, p += nSamples) {
            p[0] = pLutR[p[0]];
            p[1] = pLutG[p[1]];
            p[2] = pLutB[p[2]];
        }
    }
}

// Takes no lock: the caller holds the record's shared table lock for the whole call, because these
// are pointers into tables that builders may swap.
template <class TSample>
void ApplyRecordLevels(const ImagePipeline<TSample>& rec, bool bChrome, int32_t nWidth, int32_t nRows,
                       TSample* pRows, size_t nStride, unsigned nSamples) {
    const double* aLuma[3] = {rec.Luma(0), rec.Luma(1), rec.Luma(2)};
    ApplyLevelLuts<TSample>(bChrome, rec.LevelLut(0), aLuma, rec.LevelLut(1), rec.LevelLut(2), rec.LevelLut(3), nWidth,
                            nRows, pRows, nStride, nSamples);
}

// The four histograms are merged into the widest range, the smallest low and the largest high, so
// one narrow channel cannot clip another. All-zero histograms never trigger a stop and give 0 and
// 255.
void LevelRangeFromHistograms(const float aHist[4][256], uint8_t* pLow, uint8_t* pHigh) {
    int nLow = 255, nHigh = 0;
    for (int k = 0; k < 4; ++k) {
        const float* h = aHist[k];
        // Low point: extend the running sum upward while that keeps it at least as close to the
        // tail fraction; the stop bin's successor is the point. The bound keeps h[i + 1] in range.
        int lo = 0;
        // With bins 0.001, 0.003 and 0.010, the sum grows to 0.004, which is nearer to 0.006.
        // Adding the third bin would give 0.014, which is farther away, so the scan stops and lo
        // becomes 2.
        float s = h[0];
        for (int i = 0; i < 255; ++i) {
            const float n = s + h[i + 1];
            if (std::fabs(n - kLevelTail) > std::fabs(s - kLevelTail)) {
                lo = i + 1;
                break;
            }
            s = n;
        }
        // High point: the same from the top bin downward.
        int hi = 255;
        s = 0.0f;
        // Ending at j = 1 keeps h[j - 1] in range. If no stop occurs, hi stays 255.
        for (int j = 255; j >= 1; --j) {
            s += h[j];
            const float n = s + h[j - 1];
            if (std::fabs(n - kLevelTail) > std::fabs(s - kLevelTail)) {
                hi = j - 1;
                break;
            }
        }
        nLow = std::min(nLow, lo);
        nHigh = std::max(nHigh, hi);
    }
    if (pLow) *pLow = static_cast<uint8_t>(nLow);
    if (pHigh) *pHigh = static_cast<uint8_t>(nHigh);
}

// A null record still yields a result: the zeroed local histograms give 0 and 255, and nothing is
// stored.
template <class TSample>
void LevelRangeAutoOn(ImagePipeline<TSample>* p, uint8_t* pLow, uint8_t* pHigh) {
    float aHist[4][256] = {};
    if (p) {
        // The copy keeps histMutex held only briefly and releases it before PutLevelRange is
        // called.
        std::lock_guard<std::recursive_mutex> lock(p->histMutex);
        std::memcpy(aHist, p->aHistogram, sizeof(aHist));
    }
    uint8_t nLow = 0, nHigh = 255;
    LevelRangeFromHistograms(aHist, &nLow, &nHigh);
    if (p) {
        const uint8_t aLow[4] = {nLow, nLow, nLow, nLow};
        const uint8_t aHigh[4] = {nHigh, nHigh, nHigh, nHigh};
        ImagePipeline<TSample>::PutLevelRange(p, aLow, aHigh);
    }
    if (pLow) *pLow = nLow;
    if (pHigh) *pHigh = nHigh;
}

// The template bodies are in this source file, so other files can link only against the sample
// types instantiated here.
template void ApplyLevelLuts<uint8_t>(bool, const uint8_t*, const double* const[3], const uint8_t*, const uint8_t*,
                                      const uint8_t*, int32_t, int32_t, uint8_t*, size_t, unsigned);
template void ApplyLevelLuts<uint16_t>(bool, const uint16_t*, const double* const[3], const uint16_t*,
                                       const uint16_t*, const uint16_t*, int32_t, int32_t, uint16_t*, size_t,
                                       unsigned);
template void ApplyRecordLevels<uint8_t>(const ImagePipeline<uint8_t>&, bool, int32_t, int32_t, uint8_t*, size_t,
                                         unsigned);
template void ApplyRecordLevels<uint16_t>(const ImagePipeline<uint16_t>&, bool, int32_t, int32_t, uint16_t*, size_t,
                                          unsigned);
template void LevelRangeAutoOn<uint8_t>(ImagePipeline<uint8_t>*, uint8_t*, uint8_t*);
template void LevelRangeAutoOn<uint16_t>(ImagePipeline<uint16_t>*, uint8_t*, uint8_t*);

}  // namespace orvalix
