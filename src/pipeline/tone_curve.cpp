/*
 * Builds the deeper tone curves from the 8-bit table, picks the curve or linear table a record
 * uses, and applies such tables in place to rows of samples. The deep tables are made together on
 * first use and then shared read-only. A caller gets a table with its entry count from ToneCurveOf
 * or LinearTableOf and passes both to ApplyLut3 or ApplyLinearLut, where the count limits the
 * index. MonoToRgbLut instead expects a table covering all 16-bit values.
 */
#include "pipeline/tone_curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "pipeline/byte_lut.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/pipeline_tables.h"

namespace orvalix {

namespace {

// Hermite slopes of the 8-bit curve: the weighted harmonic mean of the neighbouring secants, zero
// where they differ in sign or one is flat, so the interpolant never overshoots the table.
void CurveSlopes(double aSlope[256]) {
    double d[255];
    // Table entries are one step apart, so each difference is already the slope of its interval.
    for (int i = 0; i < 255; ++i) d[i] = double(g_aToneCurve8[i + 1]) - double(g_aToneCurve8[i]);
    // The two ends have a single neighbouring interval and take its slope.
    aSlope[0] = d[0];
    aSlope[255] = d[254];
    for (int i = 1; i < 255; ++i) {
        // Secants 2 and 6 give 24 / 8 = 3, below their plain mean of 4. The test for a positive
        // product also keeps a zero sum out of the divisor.
        aSlope[i] = (d[i - 1] * d[i] > 0.0) ? 2.0 * d[i - 1] * d[i] / (d[i - 1] + d[i]) : 0.0;
    }
}

void BuildDeepCurve(unsigned nBits, const double aSlope[256], uint16_t* pOut) {
    const size_t nEntries = size_t(1) << nBits;
    const double dV = double(nEntries - 1);
    for (size_t x = 0; x < nEntries; ++x) {
        const double p = double(x) * 255.0 / dV;
        // The last entry lands exactly on p = 255; holding i at 254 makes t = 1 there, so entry i
        // + 1 is still inside the table.
        const int i = std::min(static_cast<int>(p), 254);
        const double t = p - double(i);
        const double t2 = t * t, t3 = t2 * t;
        // These weights give table entry i at t = 0 and entry i + 1 at t = 1, so the deep curve
        // passes through the 8-bit values. In between, for 10 bits, x = 2 gives p = 0.4985, about
        // halfway from entry 0 to entry 1.
        const double h00 = 2.0 * t3 - 3.0 * t2 + 1.0;
        const double h10 = t3 - 2.0 * t2 + t;
        const double h01 = -2.0 * t3 + 3.0 * t2;
        const double h11 = t3 - t2;
        const double v8 = h00 * double(g_aToneCurve8[i]) + h10 * aSlope[i] + h01 * double(g_aToneCurve8[i + 1]) +
                          h11 * aSlope[i + 1];
        const double v = std::floor(v8 * dV / 255.0 + 0.5);
        // The limit comes before the cast because converting an out-of-range double to an integer
        // is undefined.
        pOut[x] = static_cast<uint16_t>(std::clamp(v, 0.0, dV));
    }
}

// Owns the four tables, of 1,024, 4,096, 16,384 and 65,536 entries.
struct DeepCurves {
    std::unique_ptr<uint16_t[]> a10, a12, a14, a16;
};

const DeepCurves& Curves() {
    // A local static is initialised once even when threads race to it, and it lives until the
    // program ends, so pointers handed out from it stay valid.
    static const DeepCurves curves = [] {
        DeepCurves c;
        double aSlope[256];
        CurveSlopes(aSlope);
        auto build = [&aSlope](unsigned nBits) {
            std::unique_ptr<uint16_t[]> p(new uint16_t[size_t(1) << nBits]);
            BuildDeepCurve(nBits, aSlope, p.get());
            return p;
        };
        c.a10 = build(10);
        c.a12 = build(12);
        c.a14 = build(14);
        c.a16 = build(16);
        return c;
    }();
    return curves;
}

// p[i] = pTable[min(p[i], nLast)] for i < n, in place. Four lookups are put together in a register
// and stored at once: with the limit, the element-by-element loop was about twice as slow.
void LookupRun16(const uint16_t* pTable, size_t nLast, uint16_t* p, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t v = 0;
#pragma GCC unroll 4
        // Element k sits at bit 16 k, which is its place in memory on a little-endian processor.
        // All four samples are read before the store, so working in place is fine.
        for (unsigned k = 0; k < 4; ++k) v |= uint64_t(pTable[std::min<size_t>(p[i + k], nLast)]) << (16 * k);
        std::memcpy(p + i, &v, sizeof(v));
    }
    // The remainder goes one by one: n = 10 makes two groups of four and leaves two samples.
    for (; i < n; ++i) p[i] = pTable[std::min<size_t>(p[i], nLast)];
}

template <class TSample>
inline TSample Lookup(const TSample* pLut, size_t nLast, TSample v) {
    if constexpr (std::is_same_v<TSample, uint8_t>) {
        // A byte cannot exceed 255, so the limit is needed just for shorter tables.
        if (nLast >= 255) return pLut[v];
    }
    return pLut[std::min<size_t>(v, nLast)];
}

}  // namespace

const uint16_t* BuiltInToneCurve16(unsigned nBits, size_t* pEntries) {
    const DeepCurves& c = Curves();
    const uint16_t* p = c.a16.get();
    unsigned nTableBits = 16;
    // The reported count follows the table chosen, not the depth asked for: 11 bits returns 65,536
    // entries.
    if (nBits == 10 || nBits == 12 || nBits == 14) {
        nTableBits = nBits;
        p = nBits == 10 ? c.a10.get() : (nBits == 12 ? c.a12.get() : c.a14.get());
    }
    if (pEntries) *pEntries = size_t(1) << nTableBits;
    return p;
}

template <class TSample>
CurveTable<TSample> ToneCurveOf(const ImagePipeline<TSample>& rec) {
    if (!rec.bToneCurve) return {};
    if constexpr (std::is_same_v<TSample, uint8_t>) {
        return {rec.pCurve8 ? rec.pCurve8 : g_aToneCurve8, 256};
    } else {
        // The count is taken from the depth, so the caller's table must really hold that many:
        // 4,096 for 12 bits.
        if (rec.pCurve16) return {rec.pCurve16, size_t(1) << rec.nBits};
        size_t n = 0;
        const uint16_t* p = BuiltInToneCurve16(rec.nBits, &n);
        return {p, n};
    }
}

template <class TSample>
void ApplyLut3(const TSample* pLut, size_t nEntries, int32_t nWidth, int32_t nRows, TSample* pRows, size_t nStride,
               unsigned nSamples) {
    if (!pLut || nEntries == 0 || !pRows || nWidth < 1 || nRows < 1) return;
    if (nSamples != 1 && nSamples != 3 && nSamples != 4) return;
    const size_t nLast = nEntries - 1;
    const size_t w = static_cast<size_t>(nWidth);
    // A full byte table needs no clamp, and a row of one- or three-sample pixels is one run of bytes.
    if constexpr (std::is_same_v<TSample, uint8_t>) {
        if (nEntries >= 256 && nSamples != 4) {
            for (int32_t y = 0; y < nRows; ++y) ApplyByteLut(pLut, pRows + size_t(y) * nStride, w * nSamples);
            return;
        }
    }
    if constexpr (std::is_same_v<TSample, uint16_t>) {
        if (nSamples != 4) {
            // Rows are handled one at a time because nStride may include padding, which must not
            // go through the table.
            for (int32_t y = 0; y < nRows; ++y) LookupRun16(pLut, nLast, pRows + size_t(y) * nStride, w * nSamples);
            return;
        }
    }
    // What reaches this loop is four-sample pixels of either type and byte tables shorter than 256
    // entries.
    for (int32_t y = 0; y < nRows; ++y) {
        TSample* p = pRows + size_t(y) * nStride;
        if (nSamples == 1) {
            for (size_t x = 0; x < w; ++x) p[x] = Lookup(pLut, nLast, p[x]);
            continue;
        }
        // For four-sample pixels the step passes over p[3], which keeps its value.
        for (size_t x = 0; x < w; ++x, p += nSamples) {
            p[0] = Lookup(pLut, nLast, p[0]);
            p[1] = Lookup(pLut, nLast, p[1]);
            p[2] = Lookup(pLut, nLast, p[2]);
        }
    }
}

template <class TSample>
CurveTable<TSample> LinearTableOf(const ImagePipeline<TSample>& rec) {
    if (!rec.pLinear) return {};
    return {rec.pLinear, sizeof(TSample) == 1 ? size_t(256) : size_t(1) << rec.nBits};
}

template <class TSample>
void ApplyLinearLut(const TSample* pTable, size_t nEntries, TSample* pSamples, size_t nCount) {
    if (!pTable || nEntries == 0 || !pSamples) return;
    // A full byte table needs no clamp: the vector byte lookup gives the same bytes.
    if constexpr (std::is_same_v<TSample, uint8_t>) {
        if (nEntries >= 256) return ApplyByteLut(pTable, pSamples, nCount);
    }
    const size_t nLast = nEntries - 1;
    if constexpr (std::is_same_v<TSample, uint16_t>) return LookupRun16(pTable, nLast, pSamples, nCount);
    // Just byte tables with fewer than 256 entries get this far.
    for (size_t i = 0; i < nCount; ++i) pSamples[i] = Lookup(pTable, nLast, pSamples[i]);
}

void MonoToRgbLut(const uint16_t* pLut, int32_t nWidth, int32_t nRows, uint16_t* pRows, size_t nStride,
                  unsigned nSamples) {
    if (!pLut || !pRows || nWidth < 1 || nRows < 1) return;
    if (nSamples == 1) {
        // With 65,536 entries the index limit is 65,535, so it never alters a 16-bit sample.
        ApplyLut3<uint16_t>(pLut, 65536, nWidth, nRows, pRows, nStride, 1);
        return;
    }
    if (nSamples != 3 && nSamples != 4) return;
    const size_t w = static_cast<size_t>(nWidth);
    for (int32_t y = 0; y < nRows; ++y) {
        uint16_t* p = pRows + size_t(y) * nStride;
        // The table is read with the old p[0] before any of the three is stored: a pixel (500, 7,
        // 9) with pLut[500] = 620 becomes (620, 620, 620).
        for (size_t x = 0; x < w; ++x, p += nSamples) p[0] = p[1] = p[2] = pLut[p[0]];
    }
}

// Each template is instantiated for the 8-bit and the 16-bit record, the two forms other sources
// can link against.
template CurveTable<uint8_t> ToneCurveOf<uint8_t>(const ImagePipeline<uint8_t>&);
template CurveTable<uint16_t> ToneCurveOf<uint16_t>(const ImagePipeline<uint16_t>&);
template CurveTable<uint8_t> LinearTableOf<uint8_t>(const ImagePipeline<uint8_t>&);
template CurveTable<uint16_t> LinearTableOf<uint16_t>(const ImagePipeline<uint16_t>&);
template void ApplyLinearLut<uint8_t>(const uint8_t*, size_t, uint8_t*, size_t);
template void ApplyLinearLut<uint16_t>(const uint16_t*, size_t, uint16_t*, size_t);
template void ApplyLut3<uint8_t>(const uint8_t*, size_t, int32_t, int32_t, uint8_t*, size_t, unsigned);
template void ApplyLut3<uint16_t>(const uint16_t*, size_t, int32_t, int32_t, uint16_t*, size_t, unsigned);

}  // namespace orvalix
