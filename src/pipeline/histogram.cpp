#include "pipeline/histogram.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "pipeline/pixel_simd.h"
#include "pipeline/stripes.h"

namespace orvalix {

namespace {

// Largest sample value of the record's depth and the shift that maps it onto 256 bins.
struct Depth {
    uint32_t nMax;
    unsigned nShift;
};

template <class T>
Depth DepthOf(const ImagePipeline<T>& rec) {
    unsigned nBits = rec.nBits;
    if (nBits < 8) nBits = 8;
    if (nBits > sizeof(T) * 8) nBits = sizeof(T) * 8;
    return {(uint32_t(1) << nBits) - 1, nBits - 8};
}

inline uint32_t Clamp(uint32_t v, uint32_t nMax) { return v > nMax ? nMax : v; }

// Two sets of the four arrays, taken by alternate pixels, so that runs of equal values do not
// wait on the increment of the previous pixel; summed into the caller's arrays at the end.
struct SubCounts {
    uint32_t a[2][4][256];
};

// Counts one pixel's four bins, packed a byte each (luminance lowest), into one set.
inline void CountPacked(uint32_t (&a)[4][256], uint32_t nBins) {
    ++a[0][nBins & 0xFF];
    ++a[1][(nBins >> 8) & 0xFF];
    ++a[2][(nBins >> 16) & 0xFF];
    ++a[3][nBins >> 24];
}

// The four bins of eight pixels (luminance, red, green, blue), a pixel's four packed a byte each
// (luminance lowest). The luminance is the sum of the luma table entries, which are exactly
// v x 0.299, v x 0.587 and v x 0.114 in double: the same products and sums, truncated. Every bin
// is below 256 once shifted: the depth's maximum shifted is 255.
template <class T, unsigned nSamples>
__attribute__((target("avx2"))) inline __m256i GroupBins(const T* px, __m256i vMax, __m128i vShift) {
    const __m256d k0 = _mm256_set1_pd(0.299), k1 = _mm256_set1_pd(0.587), k2 = _mm256_set1_pd(0.114);
    __m256i s[3];
    simd::LoadPixels<T, nSamples>(px, s);
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) s[c] = _mm256_min_epi32(s[c], vMax);
    __m128i aY[2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        __m256d dv[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c)
            dv[c] = _mm256_cvtepi32_pd(h ? _mm256_extracti128_si256(s[c], 1) : _mm256_castsi256_si128(s[c]));
        const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dv[0], k0), _mm256_mul_pd(dv[1], k1)),
                                        _mm256_mul_pd(dv[2], k2));
        aY[h] = _mm256_cvttpd_epi32(y);
    }
    const __m256i vY = _mm256_min_epi32(_mm256_set_m128i(aY[1], aY[0]), vMax);
    __m256i vBins = _mm256_srl_epi32(vY, vShift);
    vBins = _mm256_or_si256(vBins, _mm256_slli_epi32(_mm256_srl_epi32(s[0], vShift), 8));
    vBins = _mm256_or_si256(vBins, _mm256_slli_epi32(_mm256_srl_epi32(s[1], vShift), 16));
    return _mm256_or_si256(vBins, _mm256_slli_epi32(_mm256_srl_epi32(s[2], vShift), 24));
}

// The whole groups of eight pixels of a row counted into sub; returns the pixels done. Each step
// works out the bins of one group and counts the group before it from memory: the vector work
// and the increments use different parts of the processor and overlap, and increments whose
// addresses come straight from vector lanes stall far longer than loads from memory.
template <class T, unsigned nSamples>
__attribute__((target("avx2"))) size_t CountRowAvx2(const T* px, size_t w, Depth d, SubCounts& sub) {
    const size_t nEnd = WholeGroups(w);
    if (nEnd == 0) return 0;
    const __m256i vMax = _mm256_set1_epi32(int32_t(d.nMax));
    const __m128i vShift = _mm_cvtsi32_si128(int(d.nShift));
    alignas(32) uint32_t aBin[2][8];
    const auto Count = [&](const uint32_t* pBins) {
#pragma GCC unroll 4
        for (int k = 0; k < 8; k += 2) {
            CountPacked(sub.a[0], pBins[k]);
            CountPacked(sub.a[1], pBins[k + 1]);
        }
    };
    _mm256_store_si256(reinterpret_cast<__m256i*>(aBin[0]), GroupBins<T, nSamples>(px, vMax, vShift));
    size_t g = 1;
    for (size_t x = 8; x < nEnd; x += 8, ++g) {
        const __m256i vBins = GroupBins<T, nSamples>(px + x * nSamples, vMax, vShift);
        _mm256_store_si256(reinterpret_cast<__m256i*>(aBin[g & 1]), vBins);
        Count(aBin[(g - 1) & 1]);
    }
    Count(aBin[(g - 1) & 1]);
    return nEnd;
}

}  // namespace

template <class T>
void StoreHistogram(ImagePipeline<T>& rec, const uint64_t aCount[4][256], uint64_t nPixels, bool bGrey) {
    float aOut[4][256] = {};
    if (nPixels > 0) {
        const double dPixels = static_cast<double>(nPixels);
        for (unsigned a = 0; a < 4; ++a) {
            const uint64_t* pSrc = aCount[bGrey ? 0 : a];
            for (unsigned v = 0; v < 256; ++v) aOut[a][v] = static_cast<float>(static_cast<double>(pSrc[v]) / dPixels);
        }
    }
    // histMutex is a leaf: nothing else is taken while it is held.
    std::lock_guard<std::recursive_mutex> lock(rec.histMutex);
    std::memcpy(rec.aHistogram, aOut, sizeof(aOut));
}

template <class T>
void AccumulateHistogram(ImagePipeline<T>& rec, bool bGrey, const uint8_t* pImage, int32_t nWidth, int32_t nHeight,
                         bool bFinish, uint32_t aCount[4][256]) {
    const uint32_t nSamples = WorkPixelSamples(rec);
    if (nSamples < 3 || !rec.aLuma) bGrey = true;
    std::memset(aCount[0], 0, sizeof(uint32_t) * 256);
    if (!bGrey)
        for (unsigned a = 1; a < 4; ++a) std::memset(aCount[a], 0, sizeof(uint32_t) * 256);

    const size_t nRowBytes = WorkRowBytes(rec, nWidth);
    if (pImage && nHeight > 0 && nWidth > 0 && nRowBytes > 0) {
        const Depth d = DepthOf(rec);
        const double* pL0 = bGrey ? nullptr : rec.Luma(0);
        const double* pL1 = bGrey ? nullptr : rec.Luma(1);
        const double* pL2 = bGrey ? nullptr : rec.Luma(2);
        const bool bAvx2 = PixelSimdLevel() == PixelSimd::Avx2;
        SubCounts sub;
        std::memset(&sub, 0, sizeof(sub));
        const size_t w = size_t(nWidth);
        for (int32_t y = 0; y < nHeight; ++y) {
            const T* px = reinterpret_cast<const T*>(pImage + size_t(y) * nRowBytes);
            if (bGrey) {
                for (size_t x = 0; x < w; ++x, px += nSamples) ++sub.a[x & 1][0][Clamp(px[0], d.nMax) >> d.nShift];
                continue;
            }
            size_t nDone = 0;
            if (bAvx2 && nSamples == 3) nDone = CountRowAvx2<T, 3>(px, w, d, sub);
            if (bAvx2 && nSamples == 4) nDone = CountRowAvx2<T, 4>(px, w, d, sub);
            px += nDone * nSamples;
            for (size_t x = nDone; x < w; ++x, px += nSamples) {
                const uint32_t r = Clamp(px[0], d.nMax);
                const uint32_t g = Clamp(px[1], d.nMax);
                const uint32_t b = Clamp(px[2], d.nMax);
                const double dY = pL0[r] + pL1[g] + pL2[b];
                const uint32_t nY = Clamp(static_cast<uint32_t>(dY), d.nMax);
                uint32_t(&a)[4][256] = sub.a[x & 1];
                ++a[0][nY >> d.nShift];
                ++a[1][r >> d.nShift];
                ++a[2][g >> d.nShift];
                ++a[3][b >> d.nShift];
            }
        }
        for (unsigned a = 0; a < (bGrey ? 1u : 4u); ++a)
            for (unsigned v = 0; v < 256; ++v) aCount[a][v] = sub.a[0][a][v] + sub.a[1][a][v];
    }
    if (!bFinish) return;
    uint64_t aWide[4][256] = {};
    for (unsigned a = 0; a < (bGrey ? 1u : 4u); ++a)
        for (unsigned v = 0; v < 256; ++v) aWide[a][v] = aCount[a][v];
    const uint64_t nPixels = nWidth > 0 && nHeight > 0 ? uint64_t(nWidth) * uint64_t(nHeight) : 0;
    StoreHistogram(rec, aWide, nPixels, bGrey);
}

template <class T>
void NotifyHistogram(ImagePipeline<T>& rec) {
    rec.bHistPending.store(0, std::memory_order_relaxed);
    const auto cb = rec.pfnHistogram.Get();
    if (cb) cb.pfn(rec.aHistogram[0], rec.aHistogram[1], rec.aHistogram[2], rec.aHistogram[3], cb.pCtx);
}

template <class T>
void DeliverHistogram(ImagePipeline<T>& rec, const uint8_t* pImage, int32_t nWidth, int32_t nHeight, bool bGrey,
                      OrvalixStatsCallback pfn, void* pCtx) {
    if (!pfn) return;
    const uint32_t nSamples = WorkPixelSamples(rec);
    if (nSamples < 3) bGrey = true;
    const Depth d = DepthOf(rec);
    const size_t nBins = size_t(d.nMax) + 1;
    if (!rec.pStatsCounts) {
        rec.pStatsCounts.reset(new (std::nothrow) uint32_t[3 * nBins]);
        if (!rec.pStatsCounts) return;
    }
    uint32_t* pC0 = rec.pStatsCounts.get();
    uint32_t* pC1 = pC0 + nBins;
    uint32_t* pC2 = pC1 + nBins;
    std::memset(pC0, 0, sizeof(uint32_t) * nBins * (bGrey ? 1 : 3));

    const size_t nRowBytes = WorkRowBytes(rec, nWidth);
    if (pImage && nHeight > 0 && nRowBytes > 0) {
        for (int32_t y = 0; y < nHeight; ++y) {
            const T* px = reinterpret_cast<const T*>(pImage + size_t(y) * nRowBytes);
            if (bGrey) {
                for (int32_t x = 0; x < nWidth; ++x, px += nSamples) ++pC0[Clamp(px[0], d.nMax)];
                continue;
            }
            for (int32_t x = 0; x < nWidth; ++x, px += nSamples) {
                ++pC0[Clamp(px[0], d.nMax)];
                ++pC1[Clamp(px[1], d.nMax)];
                ++pC2[Clamp(px[2], d.nMax)];
            }
        }
    }
    const unsigned nDepth = d.nShift + 8;
    pfn(pC0, bGrey ? (nDepth | 0x8000u) : nDepth, pCtx, static_cast<unsigned>(sizeof(uint32_t) * nBins));
}

#define ORVALIX_HISTOGRAM_INSTANCE(T)                                                                          \
    template void AccumulateHistogram<T>(ImagePipeline<T>&, bool, const uint8_t*, int32_t, int32_t, bool,       \
                                         uint32_t[4][256]);                                                    \
    template void StoreHistogram<T>(ImagePipeline<T>&, const uint64_t[4][256], uint64_t, bool);                 \
    template void NotifyHistogram<T>(ImagePipeline<T>&);                                                       \
    template void DeliverHistogram<T>(ImagePipeline<T>&, const uint8_t*, int32_t, int32_t, bool,               \
                                      OrvalixStatsCallback, void*);

ORVALIX_HISTOGRAM_INSTANCE(uint8_t)
ORVALIX_HISTOGRAM_INSTANCE(uint16_t)

}  // namespace orvalix
