#include "pipeline/vignetting_avx512.h"

#include <immintrin.h>

#include <cstring>

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector and then warn about it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define ORVALIX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

namespace orvalix {
namespace {

// Bytes of radius table read ahead of the pixel in hand (about a microsecond of work).
constexpr size_t kRadiusAhead = 2048;

// Byte permutes of a group of sixteen pixels (16 x nStep samples of T, up to 128 bytes, read as two
// 64-byte halves). lane[c]: sample c of pixel j to the low bytes of 32-bit lane j (laneMask: the
// bytes that take one). out[q]: chunk q of the group from the packed results (channel c's sixteen
// samples of T at 16 x sizeof(T) x c), outMask[q]: the bytes of samples 0..2 (others keep theirs).
struct Perm512 {
    uint8_t lane[3][64];
    uint64_t laneMask;
    uint8_t out[2][64];
    uint64_t outMask[2];
    uint64_t loadMask[2];
};

template <class T, unsigned nStep>
constexpr Perm512 MakePerm512() {
    constexpr unsigned S = sizeof(T), kBytes = 16 * nStep * S;
    Perm512 m{};
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned o = 0; o < 64; ++o) {
            const unsigned j = o / 4, i = o % 4;
            if (i < S) {
                m.lane[c][o] = uint8_t((j * nStep + c) * S + i);
                m.laneMask |= uint64_t(1) << o;
            }
        }
    for (unsigned q = 0; q < 2; ++q)
        for (unsigned b = 0; b < 64; ++b) {
            const unsigned o = 64 * q + b;
            if (o >= kBytes) continue;
            m.loadMask[q] |= uint64_t(1) << b;
            const unsigned j = o / (nStep * S), c = o % (nStep * S) / S, i = o % S;
            if (c >= 3) continue;
            m.out[q][b] = uint8_t(16 * S * c + S * j + i);
            m.outMask[q] |= uint64_t(1) << b;
        }
    return m;
}

template <class T, unsigned nStep>
struct Layout512 {
    static constexpr unsigned kBytes = 16 * nStep * sizeof(T);
    static constexpr Perm512 kPerm = MakePerm512<T, nStep>();
};

// Gains of eight radii in 0 .. nLast: two 8-entry windows from the first radius less seven and one
// two-table permute when every radius falls in them (neighbouring radii of a frame differ by at
// most one), else a gather.
ORVALIX_AVX512 inline __m512d Gains8(const double* pGain, __m256i vIdx, int32_t nFirst, size_t nLast) {
    if (nLast >= 15) {
        int32_t nBase = nFirst - 7;
        if (nBase < 0) nBase = 0;
        if (size_t(nBase) > nLast - 15) nBase = int32_t(nLast - 15);
        const __m256i vRel = _mm256_sub_epi32(vIdx, _mm256_set1_epi32(nBase));
        if (_mm256_cmpgt_epu32_mask(vRel, _mm256_set1_epi32(15)) == 0)
            return _mm512_permutex2var_pd(_mm512_loadu_pd(pGain + nBase), _mm512_cvtepu32_epi64(vRel),
                                          _mm512_loadu_pd(pGain + nBase + 8));
    }
    return _mm512_i32gather_pd(vIdx, pGain, 8);
}

// Eight pixels in double lanes, channel k: the plain loop's products and sums in its order (no
// contraction: the build forbids it). The limit above comes first (NaN stays NaN), truncation
// gives INT32_MIN for NaN and values past the 32-bit range, and the caller's integer max with 0
// then gives 0 for those and for negatives, as the plain rule does.
ORVALIX_AVX512 inline __m256i VignetChannel(const __m512d a[3], const __m512d p[3], __m512d k, double c,
                                            __m512d vMax) {
    __m512d v = _mm512_add_pd(_mm512_mul_pd(a[0], p[0]), _mm512_mul_pd(a[1], p[1]));
    v = _mm512_add_pd(v, _mm512_mul_pd(a[2], p[2]));
    v = _mm512_add_pd(v, k);
    v = _mm512_sub_pd(v, _mm512_set1_pd(c));
    return _mm512_cvttpd_epi32(_mm512_min_pd(vMax, v));
}

template <class TSample, unsigned nStep>
ORVALIX_AVX512 size_t RowAvx512(TSample* p, size_t nWidth, const int32_t* pRadius, const double* pGain, size_t nLast,
                                double dMax) {
    using L = Layout512<TSample, nStep>;
    constexpr unsigned S = sizeof(TSample);
    const size_t nEnd = nWidth & ~size_t(15);
    const __m512i vLast = _mm512_set1_epi32(int32_t(nLast));
    const __m512d vMax = _mm512_set1_pd(dMax);
    __m512i vLane[3], vOut[2];
    for (int c = 0; c < 3; ++c) vLane[c] = _mm512_loadu_si512(L::kPerm.lane[c]);
    for (int q = 0; q < 2; ++q) vOut[q] = _mm512_loadu_si512(L::kPerm.out[q]);
    // Channel k's constants, and the factors of r, g and b each channel adds to them.
    static constexpr double kCoef[3][3] = {
        {0.70096, -0.58701, -0.11395}, {-0.299, 0.41304, -0.11403}, {-0.29895, -0.58701, 0.88595}};
    static constexpr double kConst[3] = {18.634, 18.639, 18.635};
    uint8_t* pByte = reinterpret_cast<uint8_t*>(p);
    // Each group's bytes are read before the group ahead of it is written (a masked load just
    // behind a masked store waits for it).
    auto Load = [&](const uint8_t* q, __m512i& a, __m512i& b) ORVALIX_AVX512 {
        a = _mm512_maskz_loadu_epi8(L::kPerm.loadMask[0], q);
        b = L::kBytes > 64 ? _mm512_maskz_loadu_epi8(L::kPerm.loadMask[1], q + 64) : _mm512_setzero_si512();
    };
    __m512i vA = _mm512_setzero_si512(), vB = _mm512_setzero_si512();
    if (nEnd) Load(pByte, vA, vB);
    for (size_t x = 0; x < nEnd; x += 16, pByte += L::kBytes) {
        // The radius table streams from memory while the pixels sit in cache: fetch it ahead.
        _mm_prefetch(reinterpret_cast<const char*>(pRadius + x) + kRadiusAhead, _MM_HINT_T0);
        __m512i vSample[3];
        for (int c = 0; c < 3; ++c)
            vSample[c] = _mm512_maskz_permutex2var_epi8(L::kPerm.laneMask, vA, vLane[c], vB);
        const __m512i vIdx = _mm512_min_epi32(
            _mm512_max_epi32(_mm512_loadu_si512(pRadius + x), _mm512_setzero_si512()), vLast);
        __m256i aRes[3][2];
        for (int h = 0; h < 2; ++h) {
            const __m256i vIdx8 = h ? _mm512_extracti64x4_epi64(vIdx, 1) : _mm512_castsi512_si256(vIdx);
            const int32_t nFirst = pRadius[x + 8 * h] < 0 ? 0 : pRadius[x + 8 * h];
            const __m512d g = Gains8(pGain, vIdx8, nFirst, nLast);
            __m512d d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = _mm512_cvtepi32_pd(h ? _mm512_extracti64x4_epi64(vSample[c], 1)
                                            : _mm512_castsi512_si256(vSample[c]));
            const __m512d l[3] = {_mm512_mul_pd(_mm512_set1_pd(0.29901792), g),
                                  _mm512_mul_pd(_mm512_set1_pd(0.58697404), g),
                                  _mm512_mul_pd(_mm512_set1_pd(0.11399476), g)};
            const __m512d k = _mm512_mul_pd(_mm512_set1_pd(18.6304), g);
            for (int ch = 0; ch < 3; ++ch) {
                const __m512d a[3] = {_mm512_add_pd(l[0], _mm512_set1_pd(kCoef[ch][0])),
                                      _mm512_add_pd(l[1], _mm512_set1_pd(kCoef[ch][1])),
                                      _mm512_add_pd(l[2], _mm512_set1_pd(kCoef[ch][2]))};
                aRes[ch][h] = VignetChannel(a, d, k, kConst[ch], vMax);
            }
        }
        __m512i vPacked[3];
        for (int c = 0; c < 3; ++c) {
            const __m512i v = _mm512_max_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(aRes[c][0]), aRes[c][1], 1),
                                               _mm512_setzero_si512());
            if constexpr (S == 1)
                vPacked[c] = _mm512_castsi128_si512(_mm512_cvtepi32_epi8(v));
            else
                vPacked[c] = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(v));
        }
        // Channels side by side: 16 x S bytes each, the first 64 bytes in one table, the rest in the other.
        __m512i vT0, vT1;
        if constexpr (S == 1) {
            vT0 = _mm512_inserti32x4(_mm512_inserti32x4(vPacked[0], _mm512_castsi512_si128(vPacked[1]), 1),
                                     _mm512_castsi512_si128(vPacked[2]), 2);
            vT1 = _mm512_setzero_si512();
        } else {
            vT0 = _mm512_inserti64x4(vPacked[0], _mm512_castsi512_si256(vPacked[1]), 1);
            vT1 = vPacked[2];
        }
        const __m512i vOutA = _mm512_permutex2var_epi8(vT0, vOut[0], vT1);
        if (x + 16 < nEnd) Load(pByte + L::kBytes, vA, vB);
        _mm512_mask_storeu_epi8(pByte, L::kPerm.outMask[0], vOutA);
        if constexpr (L::kBytes > 64)
            _mm512_mask_storeu_epi8(pByte + 64, L::kPerm.outMask[1], _mm512_permutex2var_epi8(vT0, vOut[1], vT1));
    }
    return nEnd;
}

}  // namespace

bool HasVignetAvx512() {
    static const bool b = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vbmi");
    }();
    return b;
}

template <class TSample, unsigned nStep>
size_t VignetRowAvx512(TSample* p, size_t nWidth, const int32_t* pRadius, const double* pGain, size_t nLast,
                       double dMax) {
    return RowAvx512<TSample, nStep>(p, nWidth, pRadius, pGain, nLast, dMax);
}

template size_t VignetRowAvx512<uint8_t, 3>(uint8_t*, size_t, const int32_t*, const double*, size_t, double);
template size_t VignetRowAvx512<uint8_t, 4>(uint8_t*, size_t, const int32_t*, const double*, size_t, double);
template size_t VignetRowAvx512<uint16_t, 3>(uint16_t*, size_t, const int32_t*, const double*, size_t, double);
template size_t VignetRowAvx512<uint16_t, 4>(uint16_t*, size_t, const int32_t*, const double*, size_t, double);

}  // namespace orvalix
