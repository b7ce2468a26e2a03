/*
 * Corrects brightness by a gain that depends on each pixel's radius: a per-pixel radius map
 * indexes a gain table, and the gain sets a 3 x 3 colour matrix plus an offset. VignettingStripe
 * checks the record and finds the stripe's part of the map, ApplyVignetting picks the fastest
 * path, and ApplyVignettingWith runs it. Within a row the widest vector code goes first, narrower
 * code takes over where it stopped, and the scalar loop finishes. The scalar and AVX2 code keep
 * the same order of arithmetic, so a pixel's result does not depend on which of them handled it.
 */
#include "pipeline/vignetting.h"

#include "pipeline/pixel_simd.h"
#include "pipeline/vignetting_avx512.h"

namespace orvalix {
namespace {

// Truncation limited to 0 .. nMax; NaN gives 0.
inline uint32_t TruncLimit(double v, double dMax, uint32_t nMax) {
    // Written as a negated comparison so that NaN, for which v > 0.0 is false, leaves here too.
    if (!(v > 0.0)) return 0;
    // The upper test keeps the cast in range. For 8 bits, 254.9 becomes 254 and 300.0 becomes 255.
    if (v >= dMax) return nMax;
    return static_cast<uint32_t>(v);
}

// The coefficients of one gain: per output channel the factors of r, g and b, then the term
// 18.6304 g and the channel's constant, added in that order.
struct VignetCoeffs {
    double a[3][3];
    double k;
    // Each row is the gained luma plus the channel's difference from luma, so the gain changes
    // brightness and largely keeps the colour differences. Gain 1 is close to the identity but not
    // exact: a[0] is about (0.99998, -0.00004, 0.00004), and a grey of 100 comes out as 99.995,
    // which truncates to 99.
    explicit VignetCoeffs(double g) : k(18.6304 * g) {
        const double lr = 0.29901792 * g, lg = 0.58697404 * g, lb = 0.11399476 * g;
        a[0][0] = lr + 0.70096;
        a[0][1] = lg - 0.58701;
        a[0][2] = lb - 0.11395;
        a[1][0] = lr - 0.299;
        a[1][1] = lg + 0.41304;
        a[1][2] = lb - 0.11403;
        a[2][0] = lr - 0.29895;
        a[2][1] = lg - 0.58701;
        a[2][2] = lb + 0.88595;
    }
};

// These are subtracted after the gained term and do not scale with the gain; at gain 1 the two
// nearly cancel, 18.6304 - 18.634 = -0.0036.
constexpr double kVignetConst[3] = {18.634, 18.639, 18.635};

// Four pixels of one row in double lanes: the scalar loop's products and sums in its order, so
// every lane rounds as the scalar code does (no contraction: the build forbids it).
__attribute__((target("avx2"))) inline __m256i VignetLanes(__m256d g, __m256d p0, __m256d p1, __m256d p2, int k,
                                                          __m256d vMax) {
    // The same numbers as in VignetCoeffs with the signs folded in; adding a negated constant
    // rounds exactly like subtracting it. A change to one set must be made in the other.
    static constexpr double kCoef[3][3] = {
        {0.70096, -0.58701, -0.11395}, {-0.299, 0.41304, -0.11403}, {-0.29895, -0.58701, 0.88595}};
    const __m256d a0 = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.29901792), g), _mm256_set1_pd(kCoef[k][0]));
    const __m256d a1 = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.58697404), g), _mm256_set1_pd(kCoef[k][1]));
    const __m256d a2 = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.11399476), g), _mm256_set1_pd(kCoef[k][2]));
    __m256d v = _mm256_add_pd(_mm256_mul_pd(a0, p0), _mm256_mul_pd(a1, p1));
    v = _mm256_add_pd(v, _mm256_mul_pd(a2, p2));
    v = _mm256_add_pd(v, _mm256_mul_pd(_mm256_set1_pd(18.6304), g));
    v = _mm256_sub_pd(v, _mm256_set1_pd(kVignetConst[k]));
    // The limit above first (NaN stays NaN); truncation gives INT32_MIN for NaN and values past the
    // 32-bit range, and the caller's integer max with 0 then gives 0 for those and for negatives,
    // as TruncLimit does.
    return _mm256_castsi128_si256(_mm256_cvttpd_epi32(_mm256_min_pd(vMax, v)));
}

// Whole groups of eight pixels of one row; returns the pixels done (the caller finishes the row).
template <class TSample, unsigned nStep>
__attribute__((target("avx2"))) size_t VignetRowAvx2(TSample* p, size_t nWidth, const int32_t* pRadius,
                                                    const double* pGain, size_t nLast, double dMax) {
    const size_t nEnd = WholeGroups(nWidth);
    const __m256i vLast = _mm256_set1_epi32(int32_t(nLast));
    const __m256d vMax = _mm256_set1_pd(dMax);
    alignas(32) int32_t aIdx[8];
    for (size_t x = 0; x < nEnd; x += 8, p += 8 * nStep) {
        __m256i s[3];
        simd::LoadPixels<TSample, nStep>(p, s);
        const __m256i vIdx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pRadius + x));
        // Indices are limited before any table access: with nLast = 100, a radius of -5 reads
        // entry 0 and one of 140 reads entry 100, as in the scalar loop.
        _mm256_store_si256(reinterpret_cast<__m256i*>(aIdx),
                           _mm256_min_epi32(_mm256_max_epi32(vIdx, _mm256_setzero_si256()), vLast));
        __m256i out[3];
#pragma GCC unroll 2
        // Eight pixels need two passes, since a register holds four doubles: h = 0 does pixels
        // 0..3 and h = 1 pixels 4..7.
        for (int h = 0; h < 2; ++h) {
            const int32_t* q = aIdx + 4 * h;
            const __m256d g = _mm256_setr_pd(pGain[q[0]], pGain[q[1]], pGain[q[2]], pGain[q[3]]);
            __m256d d[3];
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c)
                d[c] = _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(s[c], 1) : _mm256_castsi256_si128(s[c]));
#pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                const __m256i v = VignetLanes(g, d[0], d[1], d[2], k, vMax);
                // The first pass leaves the upper half of out[k] undefined and the second fills
                // it, so the passes must run in this order.
                out[k] = h ? _mm256_inserti128_si256(out[k], _mm256_castsi256_si128(v), 1) : v;
            }
        }
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) out[k] = _mm256_max_epi32(out[k], _mm256_setzero_si256());
        simd::StorePixels<TSample, nStep>(p, out);
    }
    return nEnd;
}

}  // namespace

VignetPath BestVignetPath() {
    // Any level other than Avx2 gives the plain path, even if the AVX-512 check would succeed.
    if (PixelSimdLevel() != PixelSimd::Avx2) return VignetPath::Plain;
    return HasVignetAvx512() ? VignetPath::Avx512 : VignetPath::Avx2;
}

template <class TSample>
void ApplyVignettingWith(VignetPath ePath, TSample* pBuffer, int32_t nWidth, int32_t nRows, size_t nRowSamples,
                         unsigned nPixelStep, const int32_t* pRadiusRows, const double* pGain, size_t nGainEntries,
                         unsigned nBits) {
    // Pixels need three colour samples, and the depth must fit the sample type, or the cast back
    // to TSample would lose bits.
    if (!pBuffer || !pRadiusRows || !pGain || nGainEntries == 0 || nWidth < 1 || nRows < 1 || nPixelStep < 3 ||
        nBits < 1 || nBits > 8 * sizeof(TSample))
        return;
    // The top value follows the depth, not the type: 12 bits in a 16-bit sample is limited to
    // 4,095.
    const uint32_t nMax = (1u << nBits) - 1u;
    const double dMax = static_cast<double>(nMax);
    const size_t nLast = nGainEntries - 1;
    // A path the processor lacks runs as the best it has.
    const VignetPath eBest = BestVignetPath();
    // This comparison relies on the enumerators being ordered from Plain up to Avx512.
    if (ePath > eBest) ePath = eBest;
    // The AVX2 code holds the last index in 32-bit lanes, and the vector rows are called for steps
    // 3 and 4 alone, so larger tables or steps use the scalar loop.
    if (nLast > size_t(INT32_MAX) || nPixelStep > 4) ePath = VignetPath::Plain;
    for (int32_t y = 0; y < nRows; ++y) {
        TSample* p = pBuffer + size_t(y) * nRowSamples;
        // The radius map is packed at nWidth entries per row, while image rows are nRowSamples
        // apart and may carry padding.
        const int32_t* pRadius = pRadiusRows + size_t(y) * size_t(nWidth);
        size_t nDone = 0;
        if (ePath == VignetPath::Avx512)
            nDone = nPixelStep == 3 ? VignetRowAvx512<TSample, 3>(p, size_t(nWidth), pRadius, pGain, nLast, dMax)
                                    : VignetRowAvx512<TSample, 4>(p, size_t(nWidth), pRadius, pGain, nLast, dMax);
        // This also runs after the AVX-512 part, on the pixels it left. On the AVX2 path alone a
        // width of 1003 does 1000 pixels here and leaves 3 to the scalar loop.
        if (ePath != VignetPath::Plain)
            nDone += nPixelStep == 3 ? VignetRowAvx2<TSample, 3>(p + nDone * 3, size_t(nWidth) - nDone,
                                                                 pRadius + nDone, pGain, nLast, dMax)
                                     : VignetRowAvx2<TSample, 4>(p + nDone * 4, size_t(nWidth) - nDone,
                                                                 pRadius + nDone, pGain, nLast, dMax);
        p += nDone * nPixelStep;
        // No valid index can equal SIZE_MAX, so the first scalar pixel of a row loads its own
        // coefficients and the gain of 1.0 below is just a placeholder.
        size_t nCached = SIZE_MAX;
        VignetCoeffs c(1.0);
        for (size_t x = nDone; x < size_t(nWidth); ++x, p += nPixelStep) {
            const int32_t r = pRadius[x];
            const size_t idx = r < 0 ? 0 : (size_t(r) > nLast ? nLast : size_t(r));
            // Neighbouring pixels with the same index reuse the coefficients instead of computing
            // all ten again.
            if (idx != nCached) {
                c = VignetCoeffs(pGain[idx]);
                nCached = idx;
            }
            // All three inputs are read before anything is stored, because each output depends on
            // all of them.
            const double p0 = p[0], p1 = p[1], p2 = p[2];
            double out[3];
            // The sum must keep this order to round as VignetLanes does; regrouping it could make
            // pixels differ between the vector part and the row's tail.
            for (int k = 0; k < 3; ++k)
                out[k] = c.a[k][0] * p0 + c.a[k][1] * p1 + c.a[k][2] * p2 + c.k - kVignetConst[k];
            for (int k = 0; k < 3; ++k) p[k] = static_cast<TSample>(TruncLimit(out[k], dMax, nMax));
        }
    }
}

template <class TSample>
void ApplyVignetting(TSample* pBuffer, int32_t nWidth, int32_t nRows, size_t nRowSamples, unsigned nPixelStep,
                     const int32_t* pRadiusRows, const double* pGain, size_t nGainEntries, unsigned nBits) {
    ApplyVignettingWith(BestVignetPath(), pBuffer, nWidth, nRows, nRowSamples, nPixelStep, pRadiusRows, pGain,
                        nGainEntries, nBits);
}

template <class TSample>
void VignettingStripe(const ImagePipeline<TSample>& rec, uint8_t* pStripe, size_t nRowBytes, int32_t nFirstRow,
                      int32_t nRows, int32_t nWidth, int32_t nHeight) {
    // A missing map or gain table leaves the stripe unchanged.
    if (!pStripe || !rec.pVignetRadius || !rec.pVignetGain || rec.nVignetGain == 0) return;
    // The map is laid out by the record's own size, so another image size would read the wrong
    // radii. The row test subtracts rather than adding nFirstRow + nRows, which could overflow.
    if (nWidth != rec.nWidth || nHeight != rec.nHeight || nFirstRow < 0 || nRows < 1 || nFirstRow > nHeight - nRows)
        return;
    const bool bGrey = rec.nOutFormat == OUTFMT_GREY8 || rec.nOutFormat == OUTFMT_GREY16;
    if (bGrey) return;
    // The 16-bit work image holds three samples per colour pixel whatever the output format.
    const unsigned nStep = sizeof(TSample) == 1 ? rec.nOutBytes : 3u;
    // The row must be a whole number of samples, because the stride is passed on in samples, and
    // long enough for its pixels: 5 pixels of 3 bytes need at least 15.
    if (nStep < 3 || nRowBytes % sizeof(TSample) != 0 || nRowBytes < size_t(nWidth) * nStep * sizeof(TSample))
        return;
    const unsigned nBits = sizeof(TSample) == 1 ? 8u : rec.nBits;
    // The map pointer moves to the stripe's first row, so stripes can be processed independently:
    // row 25 at width 640 starts at entry 16,000.
    ApplyVignetting(reinterpret_cast<TSample*>(pStripe), nWidth, nRows, nRowBytes / sizeof(TSample), nStep,
                    rec.pVignetRadius.get() + size_t(nFirstRow) * size_t(nWidth), rec.pVignetGain.get(),
                    rec.nVignetGain, nBits);
}

template void ApplyVignettingWith<uint8_t>(VignetPath, uint8_t*, int32_t, int32_t, size_t, unsigned,
                                           const int32_t*, const double*, size_t, unsigned);
template void ApplyVignettingWith<uint16_t>(VignetPath, uint16_t*, int32_t, int32_t, size_t, unsigned,
                                            const int32_t*, const double*, size_t, unsigned);
template void ApplyVignetting<uint8_t>(uint8_t*, int32_t, int32_t, size_t, unsigned, const int32_t*, const double*,
                                       size_t, unsigned);
template void ApplyVignetting<uint16_t>(uint16_t*, int32_t, int32_t, size_t, unsigned, const int32_t*,
                                        const double*, size_t, unsigned);
template void VignettingStripe<uint8_t>(const ImagePipeline<uint8_t>&, uint8_t*, size_t, int32_t, int32_t, int32_t,
                                        int32_t);
template void VignettingStripe<uint16_t>(const ImagePipeline<uint16_t>&, uint8_t*, size_t, int32_t, int32_t,
                                         int32_t, int32_t);

}  // namespace orvalix
