// Adaptive homogeneity-directed demosaic. Two candidate images (green interpolated along rows and
// along columns) are converted to YCbCr; per site the candidate whose neighbours stay within
// adaptive luminance and chroma tolerances more often over a 3 x 3 window is taken, and the
// result is cleaned by medians of colour differences.
//
// The candidate, YCbCr and per-site planes are computed per tile with a halo of three sites, which
// gives exactly the values of whole-frame planes: every value depends only on raw samples and on
// the frame pixels written by DemosaicBorder, which the candidates take at frame sites.
#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <type_traits>

#include "pipeline/demosaic_ahd_steps.h"
#include "pipeline/demosaic_common.h"
#include "pipeline/demosaic_levels.h"
#include "pipeline/demosaic_steps.h"
#include "pipeline/demosaic_work.h"

namespace orvalix {

namespace {

#define ORVALIX_AHD_INLINE __attribute__((always_inline))

constexpr int kHalo = 3;

ORVALIX_AHD_INLINE inline int32_t Ad(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Clamp and truncated halving of the serial clean-up step, without branches.
ORVALIX_AHD_INLINE inline int32_t Lim(int32_t v, int32_t M) { return std::min(std::max(v, 0), M); }
ORVALIX_AHD_INLINE inline int32_t Half(int32_t v) { return (v + int32_t(uint32_t(v) >> 31)) >> 1; }

ORVALIX_AHD_INLINE inline void Cas(int32_t& a, int32_t& b) {
    const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    a = lo;
    b = hi;
}

// Orders seven values exactly as a sort does.
ORVALIX_AHD_INLINE inline void Sort7(int32_t v[7]) {
    Cas(v[0], v[6]), Cas(v[2], v[3]), Cas(v[4], v[5]);
    Cas(v[0], v[2]), Cas(v[1], v[4]), Cas(v[3], v[6]);
    Cas(v[0], v[1]), Cas(v[2], v[5]), Cas(v[3], v[4]);
    Cas(v[1], v[2]), Cas(v[4], v[6]);
    Cas(v[2], v[3]), Cas(v[4], v[5]);
    Cas(v[1], v[2]), Cas(v[3], v[4]), Cas(v[5], v[6]);
}

constexpr int kCleanChunk = 256;

// Work rows of the clean-up for one chunk of a row.
struct CleanScratch {
    int32_t rg[3][kCleanChunk + 2];  // R - G of rows y-1, y, y+1
    int32_t bg[3][kCleanChunk + 2];  // B - G
    int32_t s[2][3][kCleanChunk];    // elements 2..4 of the seven sorted known R - G and B - G
    int32_t t[2][3][kCleanChunk];    // the three sorted known G - R and G - B
};

// The AVX2 clean-up runs eight rows at once, one per lane, each two chunks behind the row above
// (whose cleaned values its neighbours then read). Per chunk the lanes' neighbour differences are
// laid out site by site, lane by lane.
constexpr int kBandChunk = 32;
constexpr int kBandRows = 8;

constexpr int kBandCols = (kBandChunk + 2 + 7) & ~7;  // columns of a chunk and its two neighbours, in blocks of 8

struct BandScratch {
    // Columns xa - 1 .. xa + n of each lane's chunk: R - G and B - G of the rows above, at and
    // below, and the row's own G; site by site, lane by lane.
    int32_t in[7][kBandCols][kBandRows];
    int32_t out[3][kBandChunk][kBandRows];  // cleaned R, G, B
    // The same lane by lane, site by site (transposed in blocks of 8 x 8).
    int32_t laneIn[kBandRows][7][kBandCols];
    int32_t laneOut[kBandRows][3][kBandChunk];
};

inline size_t Align64(size_t n) { return (n + 63) & ~size_t(63); }

template <typename T>
struct TilePlanes {
    T* c[2][3];    // candidates (rows, columns), red, green, blue
    T* ycc[2][3];  // their Y, Cb, Cr
    T* pLumTol;
    uint32_t* pChromaTol;  // up to sqrt(2) x M: needs more than 16 bits at 16-bit depth
    uint8_t* hom[2];       // homogeneity counts, 0..5
    double* pRow;          // one row of squared chroma tolerances
    CleanScratch* pClean[2];  // two rows cleaned together
    BandScratch* pBand;

    static size_t Bytes(size_t n, size_t nRowSites) {
        return 13 * Align64(n * sizeof(T)) + Align64(n * sizeof(uint32_t)) + 2 * Align64(n) +
               Align64(nRowSites * sizeof(double)) + 2 * Align64(sizeof(CleanScratch)) + Align64(sizeof(BandScratch));
    }
    void Carve(void* pBlock, size_t n, size_t nRowSites) {
        auto* p = static_cast<uint8_t*>(pBlock);
        const auto Take = [&](size_t nBytes) {
            uint8_t* q = p;
            p += Align64(nBytes);
            return q;
        };
        for (auto& a : c)
            for (T*& q : a) q = reinterpret_cast<T*>(Take(n * sizeof(T)));
        for (auto& a : ycc)
            for (T*& q : a) q = reinterpret_cast<T*>(Take(n * sizeof(T)));
        pLumTol = reinterpret_cast<T*>(Take(n * sizeof(T)));
        pChromaTol = reinterpret_cast<uint32_t*>(Take(n * sizeof(uint32_t)));
        hom[0] = Take(n);
        hom[1] = Take(n);
        pRow = reinterpret_cast<double*>(Take(nRowSites * sizeof(double)));
        for (CleanScratch*& q : pClean) q = reinterpret_cast<CleanScratch*>(Take(sizeof(CleanScratch)));
        pBand = reinterpret_cast<BandScratch*>(Take(sizeof(BandScratch)));
    }
};


// AVX2 forms of the per-row steps, each with exactly the plain loop's integer and double
// operations in its order, on the leading whole blocks of a row; they return how many sites they
// did and the plain loop finishes the row. Lanes hold int32 (or double) whatever the sample type.
template <typename T>
__attribute__((target("avx2"))) inline __m256i Load8(const T* p) {
    if constexpr (sizeof(T) == 1)
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    else
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Lanes hold 0 .. 65535 (0 .. 255 for bytes).
template <typename T>
__attribute__((target("avx2"))) inline void Store8(T* p, __m256i v) {
    const __m128i n16 = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    if constexpr (sizeof(T) == 1)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(n16, n16));
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), n16);
}

__attribute__((target("avx2"))) inline __m256i Limit8(__m256i v, __m256i m) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), m);
}
// Signed division by 2 and by 4, truncated toward zero as C++ division is.
__attribute__((target("avx2"))) inline __m256i Half8(__m256i v) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(v, 31)), 1);
}
__attribute__((target("avx2"))) inline __m256i Quarter8(__m256i v) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(_mm256_srai_epi32(v, 31), 30)), 2);
}
// All-ones in the lanes of sites of column parity nParity, lane 0 at column x0.
__attribute__((target("avx2"))) inline __m256i ParityMask(int x0, int nParity) {
    const __m256i even = _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
    return ((x0 ^ nParity) & 1) == 0 ? even : _mm256_xor_si256(even, _mm256_set1_epi32(-1));
}

// Runs Block(j) on the B-site blocks of n sites and, when n is not a multiple of B but at least
// B, once more on the last B sites: the row steps compute each site from inputs they do not
// write, so the overlapped sites get the same values again. Returns the sites done.
template <int B, typename F>
ORVALIX_AHD_INLINE inline int EveryBlockOf(int n, F&& Block) {
    int j = 0;
    for (; j + B <= n; j += B) Block(j);
    if (j < n && n >= B) {
        Block(n - B);
        j = n;
    }
    return j;
}

// 8-bit forms of the greens and other colours on 16 sites a block, in int16 lanes: their sums
// stay within -1024 .. 1024.
__attribute__((target("avx2"))) inline __m256i Load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
__attribute__((target("avx2"))) inline void Store16(uint8_t* p, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
__attribute__((target("avx2"))) inline __m256i Limit16(__m256i v, __m256i m) {
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), m);
}
__attribute__((target("avx2"))) inline __m256i Half16(__m256i v) {
    return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 15)), 1);
}
__attribute__((target("avx2"))) inline __m256i Quarter16(__m256i v) {
    return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(_mm256_srai_epi16(v, 15), 14)), 2);
}
__attribute__((target("avx2"))) inline __m256i ParityMask16(int x0, int nParity) {
    const __m256i even = _mm256_set1_epi32(0xFFFF);
    return ((x0 ^ nParity) & 1) == 0 ? even : _mm256_xor_si256(even, _mm256_set1_epi32(-1));
}
__attribute__((target("avx2"))) inline __m256i Diff16(const uint8_t* sr, const uint8_t* gr, int k) {
    return _mm256_sub_epi16(Load16(sr + k), Load16(gr + k));
}

__attribute__((target("avx2"))) int GreensRowBytesAvx2(const uint8_t* s, ptrdiff_t w, uint8_t* ga, uint8_t* gb, int x0,
                                                       int n, int gp, int32_t M) {
    const __m256i aGreen[2] = {ParityMask16(x0, gp), ParityMask16(x0 + 1, gp)}, m = _mm256_set1_epi16(int16_t(M));
    return EveryBlockOf<16>(n, [&](int j) __attribute__((target("avx2"))) {
        const __m256i green = aGreen[j & 1];
        const uint8_t* q = s + x0 + j;
        const auto Along = [&](ptrdiff_t d) __attribute__((target("avx2"))) {
            const __m256i c1 = _mm256_srli_epi16(Load16(q), 1);
            return _mm256_sub_epi16(
                _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(Load16(q - d), 1), c1),
                                                  _mm256_srli_epi16(Load16(q + d), 1)),
                                 _mm256_srli_epi16(Load16(q - 2 * d), 2)),
                _mm256_srli_epi16(Load16(q + 2 * d), 2));
        };
        const __m256i c = Load16(q);
        Store16(ga + j, _mm256_blendv_epi8(Limit16(Along(1), m), c, green));
        Store16(gb + j, _mm256_blendv_epi8(Limit16(Along(w), m), c, green));
    });
}

__attribute__((target("avx2"))) int OtherRowBytesAvx2(const uint8_t* s, const uint8_t* su, const uint8_t* sd,
                                                      const uint8_t* g, const uint8_t* gu, const uint8_t* gd, uint8_t* cx,
                                                      uint8_t* cy, int x0, int n, int gp, int32_t M) {
    const __m256i aGreen[2] = {ParityMask16(x0, gp), ParityMask16(x0 + 1, gp)}, m = _mm256_set1_epi16(int16_t(M));
    return EveryBlockOf<16>(n, [&](int j) __attribute__((target("avx2"))) {
        const __m256i green = aGreen[j & 1];
        const __m256i gn = Load16(g + j);
        const __m256i a = _mm256_add_epi16(_mm256_add_epi16(gn, Half16(Diff16(s, g, j - 1))), Half16(Diff16(s, g, j + 1)));
        const __m256i b = _mm256_add_epi16(_mm256_add_epi16(gn, Half16(Diff16(su, gu, j))), Half16(Diff16(sd, gd, j)));
        const __m256i d = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(gn, Quarter16(Diff16(su, gu, j - 1))),
                                              Quarter16(Diff16(su, gu, j + 1))),
                             Quarter16(Diff16(sd, gd, j - 1))),
            Quarter16(Diff16(sd, gd, j + 1)));
        Store16(cx + j, _mm256_blendv_epi8(Load16(s + j), Limit16(a, m), green));
        Store16(cy + j, Limit16(_mm256_blendv_epi8(d, b, green), m));
    });
}

// Greens of n sites from column x0 of a row whose green sites have column parity gp; s points at
// the row's raw samples, ga and gb at the candidates' column x0.
template <typename T>
__attribute__((target("avx2"))) int GreensRowAvx2(const T* s, ptrdiff_t w, T* ga, T* gb, int x0, int n, int gp,
                                                  int32_t M) {
    const __m256i aGreen[2] = {ParityMask(x0, gp), ParityMask(x0 + 1, gp)}, m = _mm256_set1_epi32(M);
    return EveryBlockOf<8>(n, [&](int j) __attribute__((target("avx2"))) {
        const __m256i green = aGreen[j & 1];
        const T* q = s + x0 + j;
        const __m256i c = Load8(q), c1 = _mm256_srli_epi32(c, 1);
        const __m256i va = _mm256_sub_epi32(
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(Load8(q - 1), 1), c1),
                                              _mm256_srli_epi32(Load8(q + 1), 1)),
                             _mm256_srli_epi32(Load8(q - 2), 2)),
            _mm256_srli_epi32(Load8(q + 2), 2));
        const __m256i vb = _mm256_sub_epi32(
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(Load8(q - w), 1), c1),
                                              _mm256_srli_epi32(Load8(q + w), 1)),
                             _mm256_srli_epi32(Load8(q - 2 * w), 2)),
            _mm256_srli_epi32(Load8(q + 2 * w), 2));
        Store8(ga + j, _mm256_blendv_epi8(Limit8(va, m), c, green));
        Store8(gb + j, _mm256_blendv_epi8(Limit8(vb, m), c, green));
    });
}

template <typename T>
__attribute__((target("avx2"))) inline __m256i Diff8(const T* sr, const T* gr, int k) {
    return _mm256_sub_epi32(Load8(sr + k), Load8(gr + k));
}

// Red and blue of one candidate on n sites from column x0: s, su, sd raw rows y, y-1, y+1 at
// column x0; g, gu, gd the candidate's greens there; cx, cy its planes of the row's other colour
// and of the third colour.
template <typename T>
__attribute__((target("avx2"))) int OtherRowAvx2(const T* s, const T* su, const T* sd, const T* g, const T* gu,
                                                 const T* gd, T* cx, T* cy, int x0, int n, int gp, int32_t M) {
    const __m256i aGreen[2] = {ParityMask(x0, gp), ParityMask(x0 + 1, gp)}, m = _mm256_set1_epi32(M);
    return EveryBlockOf<8>(n, [&](int j) __attribute__((target("avx2"))) {
        const __m256i green = aGreen[j & 1];
        const __m256i gn = Load8(g + j);
        const __m256i a = _mm256_add_epi32(_mm256_add_epi32(gn, Half8(Diff8(s, g, j - 1))), Half8(Diff8(s, g, j + 1)));
        const __m256i b = _mm256_add_epi32(_mm256_add_epi32(gn, Half8(Diff8(su, gu, j))), Half8(Diff8(sd, gd, j)));
        const __m256i d = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(gn, Quarter8(Diff8(su, gu, j - 1))), Quarter8(Diff8(su, gu, j + 1))),
                             Quarter8(Diff8(sd, gd, j - 1))),
            Quarter8(Diff8(sd, gd, j + 1)));
        Store8(cx + j, _mm256_blendv_epi8(Load8(s + j), Limit8(a, m), green));
        Store8(cy + j, Limit8(_mm256_blendv_epi8(d, b, green), m));
    });
}

// Y, Cb, Cr of n sites.
template <typename T>
__attribute__((target("avx2"))) int YccRowAvx2(const T* pr, const T* pg, const T* pb, T* const aOut[3], int n,
                                               const double* k, const double* pOffset, double dMax) {
    const __m256d zero = _mm256_setzero_pd(), vMax = _mm256_set1_pd(dMax);
    return EveryBlockOf<8>(n, [&](int j) __attribute__((target("avx2"))) {
        const __m256i ri = Load8(pr + j), gi = Load8(pg + j), bi = Load8(pb + j);
        for (int c = 0; c < 3; ++c) {
            const __m256d k0 = _mm256_set1_pd(k[3 * c]), k1 = _mm256_set1_pd(k[3 * c + 1]);
            const __m256d k2 = _mm256_set1_pd(k[3 * c + 2]), off = _mm256_set1_pd(pOffset[c]);
            __m128i aHalf[2];
            for (int hh = 0; hh < 2; ++hh) {
                const __m256d r = _mm256_cvtepi32_pd(hh ? _mm256_extracti128_si256(ri, 1) : _mm256_castsi256_si128(ri));
                const __m256d gg = _mm256_cvtepi32_pd(hh ? _mm256_extracti128_si256(gi, 1) : _mm256_castsi256_si128(gi));
                const __m256d b = _mm256_cvtepi32_pd(hh ? _mm256_extracti128_si256(bi, 1) : _mm256_castsi256_si128(bi));
                __m256d v = _mm256_add_pd(_mm256_mul_pd(k0, r), _mm256_mul_pd(k1, gg));
                v = _mm256_add_pd(_mm256_add_pd(v, _mm256_mul_pd(k2, b)), off);
                // max then min as the plain clamp; they differ from it only for -0 and NaN, which
                // truncate alike (0) or cannot occur.
                aHalf[hh] = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, zero), vMax));
            }
            Store8(aOut[c] + j, _mm256_setr_m128i(aHalf[0], aHalf[1]));
        }
    });
}

// Y, Cb, Cr of n 8-bit sites at M = 255, 16 a block. The sums lie within 16 .. 240 (the offsets
// and the coefficients' signs bound them), so the clamp to 0 .. 255 never changes them and is
// left out; lower depths, whose offsets are 0, take the clamped step.
__attribute__((target("avx2"))) int YccRowBytesAvx2(const uint8_t* pr, const uint8_t* pg, const uint8_t* pb,
                                                    uint8_t* const aOut[3], int n, const double* k,
                                                    const double* pOffset) {
    return EveryBlockOf<16>(n, [&](int j) __attribute__((target("avx2"))) {
        const __m128i aIn[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(pr + j)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pg + j)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + j))};
        __m256d d[3][4];  // red, green, blue of sites 4q .. 4q + 3
        for (int c = 0; c < 3; ++c) {
            d[c][0] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(aIn[c]));
            d[c][1] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(aIn[c], 4)));
            d[c][2] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(aIn[c], 8)));
            d[c][3] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(aIn[c], 12)));
        }
        for (int c = 0; c < 3; ++c) {
            const __m256d k0 = _mm256_set1_pd(k[3 * c]), k1 = _mm256_set1_pd(k[3 * c + 1]);
            const __m256d k2 = _mm256_set1_pd(k[3 * c + 2]), off = _mm256_set1_pd(pOffset[c]);
            __m128i q[4];
            for (int i = 0; i < 4; ++i) {
                __m256d v = _mm256_add_pd(_mm256_mul_pd(k0, d[0][i]), _mm256_mul_pd(k1, d[1][i]));
                q[i] = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(v, _mm256_mul_pd(k2, d[2][i])), off));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut[c] + j),
                             _mm_packus_epi16(_mm_packus_epi32(q[0], q[1]), _mm_packus_epi32(q[2], q[3])));
        }
    });
}

// Truncated square roots of squared chroma distances of 8-bit pixels in single precision: below
// 2^24 they are exact floats, the root is correctly rounded, and a root just under an integer k
// is at least 1 / (2k) below it, far more than a float's rounding at k <= 361; so the truncation
// equals that of the double root (also checked on every value).
__attribute__((target("avx2"))) inline __m256i ChromaRoots8(__m256i m) {
    return _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(m)));
}

// Squared chroma distances of 16 sites to the neighbour at q, in int32 lanes by pairwise
// multiply-adds of the Cb and Cr differences: sites 0-3, 8-11 in d[0] and 4-7, 12-15 in d[1].
__attribute__((target("avx2"))) inline void ChromaDist16(const uint8_t* pcb, const uint8_t* pcr, __m256i b0, __m256i r0,
                                                         ptrdiff_t q, __m256i (&d)[2]) {
    const __m256i db = _mm256_sub_epi16(Load16(pcb + q), b0), dr = _mm256_sub_epi16(Load16(pcr + q), r0);
    const __m256i lo = _mm256_unpacklo_epi16(db, dr), hi = _mm256_unpackhi_epi16(db, dr);
    d[0] = _mm256_madd_epi16(lo, lo);
    d[1] = _mm256_madd_epi16(hi, hi);
}

__attribute__((target("avx2"))) inline __m256i AbsDiff16(const uint8_t* p, ptrdiff_t q) {
    return _mm256_abs_epi16(_mm256_sub_epi16(Load16(p + q), Load16(p)));
}

// Luminance and chroma tolerances of n sites of 8-bit candidates (pointers at the first site),
// 16 sites a block, the chroma one after its square root.
__attribute__((target("avx2"))) int ToleranceRowAvx2(const uint8_t* ya, const uint8_t* ba, const uint8_t* ra,
                                                    const uint8_t* yb, const uint8_t* bb, const uint8_t* rb,
                                                    uint8_t* pLum, uint32_t* pChroma, ptrdiff_t lw, int n) {
    return EveryBlockOf<16>(n, [&](int j) __attribute__((target("avx2"))) {
        const __m256i lum = _mm256_min_epi16(_mm256_max_epi16(AbsDiff16(ya + j, -1), AbsDiff16(ya + j, 1)),
                                             _mm256_max_epi16(AbsDiff16(yb + j, -lw), AbsDiff16(yb + j, lw)));
        const __m256i ba0 = Load16(ba + j), ra0 = Load16(ra + j), bb0 = Load16(bb + j), rb0 = Load16(rb + j);
        __m256i l[2], r[2], u[2], d[2];
        ChromaDist16(ba + j, ra + j, ba0, ra0, -1, l);
        ChromaDist16(ba + j, ra + j, ba0, ra0, 1, r);
        ChromaDist16(bb + j, rb + j, bb0, rb0, -lw, u);
        ChromaDist16(bb + j, rb + j, bb0, rb0, lw, d);
        const __m256i mlo = _mm256_min_epi32(_mm256_max_epi32(l[0], r[0]), _mm256_max_epi32(u[0], d[0]));
        const __m256i mhi = _mm256_min_epi32(_mm256_max_epi32(l[1], r[1]), _mm256_max_epi32(u[1], d[1]));
        const __m256i rlo = ChromaRoots8(mlo), rhi = ChromaRoots8(mhi);
        Store16(pLum + j, lum);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pChroma + j), _mm256_permute2x128_si256(rlo, rhi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pChroma + j + 8), _mm256_permute2x128_si256(rlo, rhi, 0x31));
    });
}

// Homogeneity counts of n sites of one 8-bit candidate: 1 plus the neighbours within both
// tolerances, 16 sites a block. Luminance differences and counts in int16 lanes; the squared
// chroma distances (up to 2 x 255^2) in int32 lanes by pairwise multiply-adds of the Cb and Cr
// differences, which leave the sites in the order 0-3, 8-11 and 4-7, 12-15.
__attribute__((target("avx2"))) int CountRowAvx2(const uint8_t* py, const uint8_t* pcb, const uint8_t* pcr,
                                                const uint8_t* pLum, const uint32_t* pChroma, uint8_t* pCount,
                                                ptrdiff_t lw, int n) {
    return EveryBlockOf<16>(n, [&](int j) __attribute__((target("avx2"))) {
        const __m256i lum = Load16(pLum + j);
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pChroma + j));
        const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pChroma + j + 8));
        const __m256i c2lo = _mm256_permute2x128_si256(_mm256_mullo_epi32(c0, c0), _mm256_mullo_epi32(c1, c1), 0x20);
        const __m256i c2hi = _mm256_permute2x128_si256(_mm256_mullo_epi32(c0, c0), _mm256_mullo_epi32(c1, c1), 0x31);
        const __m256i y0 = Load16(py + j), b0 = Load16(pcb + j), r0 = Load16(pcr + j);
        __m256i v = _mm256_set1_epi16(1);
        for (ptrdiff_t q : {lw, ptrdiff_t(1), ptrdiff_t(-1), -lw}) {
            const __m256i dy = _mm256_abs_epi16(_mm256_sub_epi16(Load16(py + j + q), y0));
            const __m256i db = _mm256_sub_epi16(Load16(pcb + j + q), b0);
            const __m256i dr = _mm256_sub_epi16(Load16(pcr + j + q), r0);
            const __m256i lo = _mm256_unpacklo_epi16(db, dr), hi = _mm256_unpackhi_epi16(db, dr);
            const __m256i farChroma = _mm256_packs_epi32(_mm256_cmpgt_epi32(_mm256_madd_epi16(lo, lo), c2lo),
                                                         _mm256_cmpgt_epi32(_mm256_madd_epi16(hi, hi), c2hi));
            const __m256i far = _mm256_or_si256(_mm256_cmpgt_epi16(dy, lum), farChroma);
            v = _mm256_sub_epi16(v, _mm256_andnot_si256(far, _mm256_set1_epi32(-1)));
        }
        Store16(pCount + j, v);
    });
}

// Per site of n: all-ones where the row candidate's 3 x 3 homogeneity sum beats the column
// candidate's. Sums reach 45 and fit signed bytes.
__attribute__((target("avx2"))) inline __m256i Sum3x3(const uint8_t* q, ptrdiff_t lw) {
    __m256i v = _mm256_setzero_si256();
    for (ptrdiff_t dy = -lw; dy <= lw; dy += lw)
        for (ptrdiff_t dx = -1; dx <= 1; ++dx)
            v = _mm256_add_epi8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + dy + dx)));
    return v;
}

__attribute__((target("avx2"))) int ChooseRowAvx2(const uint8_t* h0, const uint8_t* h1, ptrdiff_t lw, uint8_t* pTake,
                                                 int n) {
    const auto Block = [&](int j) __attribute__((target("avx2"))) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pTake + j), _mm256_cmpgt_epi8(Sum3x3(h0 + j, lw), Sum3x3(h1 + j, lw)));
    };
    int j = 0;
    for (; j + 32 <= n; j += 32) Block(j);
    if (j < n && n >= 32) {  // the last 32 sites again, as EveryBlockOf8 does
        Block(n - 32);
        j = n;
    }
    return j;
}

__attribute__((target("avx2"))) inline void Cas8(__m256i& a, __m256i& b) {
    const __m256i lo = _mm256_min_epi32(a, b);
    b = _mm256_max_epi32(a, b);
    a = lo;
}
// Mean of the two middle values of sorted s0 <= s1 <= s2 and v (the middle of four, or of eight
// when s0..s2 are elements 2..4 of seven sorted values), truncated toward zero.
__attribute__((target("avx2"))) inline __m256i MiddleWith8(__m256i s0, __m256i s1, __m256i s2, __m256i v) {
    const __m256i lo = _mm256_max_epi32(s0, _mm256_min_epi32(v, s1));
    const __m256i hi = _mm256_max_epi32(s1, _mm256_min_epi32(v, s2));
    return Half8(_mm256_add_epi32(hi, lo));
}

// Transposes the 8 x 8 block of int32 whose row k starts at pIn + k * nInStride into rows at pOut
// + k * nOutStride.
__attribute__((target("avx2"))) inline void Transpose8x8(const int32_t* pIn, ptrdiff_t nInStride, int32_t* pOut,
                                                          ptrdiff_t nOutStride) {
    __m256i r[8], t[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pIn + k * nInStride));
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);
    }
    for (int k = 0; k < 8; k += 4) {
        r[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
        r[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
        r[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
        r[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + k * nOutStride), _mm256_permute2x128_si256(r[k], r[k + 4], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + (k + 4) * nOutStride),
                            _mm256_permute2x128_si256(r[k], r[k + 4], 0x31));
    }
}

// The serial clean-up of n sites of eight rows at once (see BandScratch); the left neighbours'
// differences start from column xa - 1 of each lane.
__attribute__((target("avx2"))) inline void CleanBandAvx2(BandScratch& bs, int n, int32_t M) {
    const auto In = [&](int k, int jj)
                        __attribute__((target("avx2"))) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(bs.in[k][jj])); };
    const __m256i m = _mm256_set1_epi32(M), zero = _mm256_setzero_si256();
    __m256i lr = In(2, 0), lb = In(3, 0);
    for (int j = 0; j < n; ++j) {
        __m256i aMid[2][3], aOrth[2][3];
        for (int c = 0; c < 2; ++c) {
            // The seven neighbours other than the left one, and the three orthogonal ones negated.
            __m256i v[7] = {In(c, j), In(c, j + 1), In(c, j + 2), In(2 + c, j + 2), In(4 + c, j), In(4 + c, j + 1),
                            In(4 + c, j + 2)};
            __m256i t[3] = {_mm256_sub_epi32(zero, v[1]), _mm256_sub_epi32(zero, v[3]), _mm256_sub_epi32(zero, v[5])};
            Cas8(v[0], v[6]), Cas8(v[2], v[3]), Cas8(v[4], v[5]);
            Cas8(v[0], v[2]), Cas8(v[1], v[4]), Cas8(v[3], v[6]);
            Cas8(v[0], v[1]), Cas8(v[2], v[5]), Cas8(v[3], v[4]);
            Cas8(v[1], v[2]), Cas8(v[4], v[6]);
            Cas8(v[2], v[3]), Cas8(v[4], v[5]);
            Cas8(v[1], v[2]), Cas8(v[3], v[4]), Cas8(v[5], v[6]);
            Cas8(t[0], t[2]), Cas8(t[0], t[1]), Cas8(t[1], t[2]);
            for (int e = 0; e < 3; ++e) aMid[c][e] = v[2 + e], aOrth[c][e] = t[e];
        }
        const __m256i g = In(6, j + 1);
        const __m256i r = Limit8(_mm256_add_epi32(g, MiddleWith8(aMid[0][0], aMid[0][1], aMid[0][2], lr)), m);
        const __m256i b = Limit8(_mm256_add_epi32(g, MiddleWith8(aMid[1][0], aMid[1][1], aMid[1][2], lb)), m);
        const __m256i mr = MiddleWith8(aOrth[0][0], aOrth[0][1], aOrth[0][2], _mm256_sub_epi32(zero, lr));
        const __m256i mb = MiddleWith8(aOrth[1][0], aOrth[1][1], aOrth[1][2], _mm256_sub_epi32(zero, lb));
        const __m256i gn = Limit8(Half8(_mm256_add_epi32(_mm256_add_epi32(r, b), _mm256_add_epi32(mr, mb))), m);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bs.out[0][j]), r);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bs.out[1][j]), gn);
        _mm256_store_si256(reinterpret_cast<__m256i*>(bs.out[2][j]), b);
        lr = _mm256_sub_epi32(r, gn);
        lb = _mm256_sub_epi32(b, gn);
    }
}

// Byte shuffles that interleave 16 bytes of each of three planes of e-byte samples into 48 bytes
// of three-sample pixels: mask[v][c] takes plane c's bytes of output vector v.
struct InterleaveMasks {
    int8_t mask[3][3][16];
};
constexpr InterleaveMasks MakeInterleaveMasks(int e) {
    InterleaveMasks m{};
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 16; ++i) {
            const int o = 16 * v + i, el = o / e, c = el % 3;
            for (int k = 0; k < 3; ++k) m.mask[v][k][i] = int8_t(k == c ? (el / 3) * e + o % e : -128);
        }
    return m;
}

// Pass 6's copy for three-sample pixels: per site the row candidate's samples where pTake is
// non-zero, else the column candidate's; returns the sites done (whole 16-byte blocks).
template <typename T>
__attribute__((target("avx2"))) int SelectRgbAvx2(const uint8_t* pTake, const T* const (&ca)[3], const T* const (&cb)[3],
                                                  T* pOut, int n) {
    static constexpr InterleaveMasks kMasks = MakeInterleaveMasks(int(sizeof(T)));
    constexpr int S = 16 / int(sizeof(T));
    const auto Load = [](const void* p) __attribute__((target("avx2"))) {
        return _mm_loadu_si128(static_cast<const __m128i*>(p));
    };
    const auto Block = [&](int j) __attribute__((target("avx2"))) {
        __m128i take = Load(pTake + j);
        if constexpr (sizeof(T) == 2) take = _mm_cvtepi8_epi16(take);
        __m128i c[3];
        for (int k = 0; k < 3; ++k) c[k] = _mm_blendv_epi8(Load(cb[k] + j), Load(ca[k] + j), take);
        auto* q = reinterpret_cast<__m128i*>(pOut + size_t(j) * 3);
        for (int v = 0; v < 3; ++v) {
            __m128i o = _mm_shuffle_epi8(c[0], Load(kMasks.mask[v][0]));
            o = _mm_or_si128(o, _mm_shuffle_epi8(c[1], Load(kMasks.mask[v][1])));
            o = _mm_or_si128(o, _mm_shuffle_epi8(c[2], Load(kMasks.mask[v][2])));
            _mm_storeu_si128(q + v, o);
        }
    };
    int j = 0;
    for (; j + S <= n; j += S) Block(j);
    if (j < n && n >= S) {
        Block(n - S);
        j = n;
    }
    return j;
}

// V: the AVX2 row steps (only in the AVX2 build).
template <typename T, int P, bool V>
class AhdFrame {
public:
    AhdFrame(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M)
        : nBayer(nBayer), pIn(pIn), pOut(pOut), w(w), h(h), M(M), nRow(demosaic::RowSamples<T>(w, P)),
          coef(demosaic::MakeYccCoefficients(M)) {}

    ORVALIX_AHD_INLINE void Run(const TilePlanes<T>& tp, int tw, int th) {
        planes = tp;
        lw = tw + 2 * kHalo;
        int nCleanNext = 2;
        for (int y0 = 2; y0 < h - 2; y0 += th) {
            const int y1 = std::min(y0 + th, h - 2);
            for (int x0 = 2; x0 < w - 2; x0 += tw) Tile(x0, std::min(x0 + tw, w - 2), y0, y1);
            // A row is cleaned once the row below it holds its chosen values.
            const int nCleanEnd = y1 == h - 2 ? h - 2 : y1 - 1;
            if constexpr (V) {
                for (; nCleanNext + kBandRows <= nCleanEnd; nCleanNext += kBandRows) CleanBand(nCleanNext, kBandRows);
                if (y1 == h - 2 && nCleanNext < nCleanEnd) CleanBand(nCleanNext, nCleanEnd - nCleanNext);
            } else {
                for (; nCleanNext + 1 < nCleanEnd; nCleanNext += 2) CleanTwoRows(nCleanNext);
                if (nCleanNext < nCleanEnd) CleanTwoRows(nCleanNext++, false);
            }
        }
    }

private:
    T* Out(int x, int y) const { return demosaic::OutRow(pOut, nRow, h, y) + size_t(x) * P; }
    size_t L(int x, int y) const { return size_t(y - oy) * size_t(lw) + size_t(x - ox); }
    // Start of row y of a tile plane; column x of the image is at offset x - ox.
    size_t Row(int y) const { return size_t(y - oy) * size_t(lw); }

    ORVALIX_AHD_INLINE void Tile(int x0, int x1, int y0, int y1) {
        ox = x0 - kHalo;
        oy = y0 - kHalo;
        Greens(std::max(x0 - 3, 0), std::min(x1 + 3, w), std::max(y0 - 3, 0), std::min(y1 + 3, h));
        OtherColors(std::max(x0 - 2, 2), std::min(x1 + 2, w - 2), std::max(y0 - 2, 2), std::min(y1 + 2, h - 2));
        ToYcc(std::max(x0 - 2, 0), std::min(x1 + 2, w), std::max(y0 - 2, 0), std::min(y1 + 2, h));
        Homogeneity(x0 - 1, x1 + 1, y0 - 1, y1 + 1);
        Choose(x0, x1, y0, y1);
    }

    // Row y's column parity of its green sites and the colour of its other sites.
    void RowKind(int y, int& nGreenParity, int& X) const {
        const demosaic::RowKind k = demosaic::RowKindOf(nBayer, y);
        nGreenParity = k.nEven == COLOR_GREEN ? 0 : 1;
        X = nGreenParity == 0 ? k.nOdd : k.nEven;
    }
    static int FirstOfParity(int x, int nParity) { return x + ((x ^ nParity) & 1); }

    // Pass 1 over [xa, xb) x [ya, yb): greens of interior sites; frame sites take the frame's
    // pixel in both candidates.
    ORVALIX_AHD_INLINE void Greens(int xa, int xb, int ya, int yb) {
        T* const(&c)[2][3] = planes.c;
        const auto CopyFrame = [&](int x, int y) {
            const T* p = Out(x, y);
            const size_t i = L(x, y);
            for (int a = 0; a < 2; ++a)
                for (int k = 0; k < 3; ++k) c[a][k][i] = p[k];
        };
        for (int y = ya; y < yb; ++y) {
            if (y < 2 || y >= h - 2) {
                for (int x = xa; x < xb; ++x) CopyFrame(x, y);
                continue;
            }
            const int ia = std::max(xa, 2), ib = std::min(xb, w - 2);
            for (int x = xa; x < ia; ++x) CopyFrame(x, y);
            for (int x = ib; x < xb; ++x) CopyFrame(x, y);
            int gp, X;
            RowKind(y, gp, X);
            const T* s = pIn + size_t(y) * size_t(w);
            const T* u = s - w;
            const T* d = s + w;
            const T* uu = u - w;
            const T* dd = d + w;
            T* ga = c[0][1] + Row(y);
            T* gb = c[1][1] + Row(y);
            const int o = ox;
            int xv = ia;
            if constexpr (V && sizeof(T) == 1)
                xv += GreensRowBytesAvx2(s, w, ga + (ia - o), gb + (ia - o), ia, ib - ia, gp, M);
            else if constexpr (V)
                xv += GreensRowAvx2(s, w, ga + (ia - o), gb + (ia - o), ia, ib - ia, gp, M);
            for (int x = FirstOfParity(xv, gp); x < ib; x += 2) ga[x - o] = gb[x - o] = s[x];
            for (int x = FirstOfParity(xv, gp ^ 1); x < ib; x += 2) {
                const uint32_t C = s[x] >> 1;
                const int32_t va = int32_t((uint32_t(s[x - 1]) >> 1) + C + (uint32_t(s[x + 1]) >> 1)) -
                                   int32_t(uint32_t(s[x - 2]) >> 2) - int32_t(uint32_t(s[x + 2]) >> 2);
                const int32_t vb = int32_t((uint32_t(u[x]) >> 1) + C + (uint32_t(d[x]) >> 1)) -
                                   int32_t(uint32_t(uu[x]) >> 2) - int32_t(uint32_t(dd[x]) >> 2);
                ga[x - o] = T(demosaic::Clamp(va, M));
                gb[x - o] = T(demosaic::Clamp(vb, M));
            }
        }
    }

    // Pass 2 over the interior sites [xa, xb) x [ya, yb): red and blue by colour difference.
    ORVALIX_AHD_INLINE void OtherColors(int xa, int xb, int ya, int yb) {
        for (int a = 0; a < 2; ++a)
            for (int y = ya; y < yb; ++y) {
                int gp, X;
                RowKind(y, gp, X);
                const int Y = 2 - X;
                const size_t i0 = Row(y), lw0 = size_t(lw);
                const int o = ox;
                const T* __restrict s = pIn + size_t(y) * size_t(w);
                const T* __restrict su = s - w;
                const T* __restrict sd = s + w;
                const T* __restrict g = planes.c[a][1] + i0;
                const T* __restrict gu = g - lw0;
                const T* __restrict gd = g + lw0;
                T* __restrict cx = planes.c[a][X] + i0;
                T* __restrict cy = planes.c[a][Y] + i0;
                const auto D = [o](const T* sr, const T* gr, int x) { return int32_t(sr[x]) - int32_t(gr[x - o]); };
                int xv = xa;
                if constexpr (V) {
                    const ptrdiff_t q = xa - o;
                    if constexpr (sizeof(T) == 1)
                        xv += OtherRowBytesAvx2(s + xa, su + xa, sd + xa, g + q, gu + q, gd + q, cx + q, cy + q, xa,
                                                xb - xa, gp, M);
                    else
                        xv += OtherRowAvx2(s + xa, su + xa, sd + xa, g + q, gu + q, gd + q, cx + q, cy + q, xa, xb - xa,
                                           gp, M);
                }
                for (int x = FirstOfParity(xv, gp); x < xb; x += 2) {
                    const int32_t gn = g[x - o];
                    cx[x - o] = T(demosaic::Clamp(gn + D(s, g, x - 1) / 2 + D(s, g, x + 1) / 2, M));
                    cy[x - o] = T(demosaic::Clamp(gn + D(su, gu, x) / 2 + D(sd, gd, x) / 2, M));
                }
                for (int x = FirstOfParity(xv, gp ^ 1); x < xb; x += 2) {
                    const int32_t gn = g[x - o];
                    cx[x - o] = s[x];
                    const int32_t v = gn + D(su, gu, x - 1) / 4 + D(su, gu, x + 1) / 4 + D(sd, gd, x - 1) / 4 +
                                      D(sd, gd, x + 1) / 4;
                    cy[x - o] = T(demosaic::Clamp(v, M));
                }
            }
    }

    // Pass 3 over every site of [xa, xb) x [ya, yb).
    ORVALIX_AHD_INLINE void ToYcc(int xa, int xb, int ya, int yb) {
        const double* k = coef.aCoef;
        const double dMax = double(M);
        for (int a = 0; a < 2; ++a)
            for (int y = ya; y < yb; ++y) {
                const size_t i0 = L(xa, y);
                const int n = xb - xa;
                const T* __restrict pr = planes.c[a][0] + i0;
                const T* __restrict pg = planes.c[a][1] + i0;
                const T* __restrict pb = planes.c[a][2] + i0;
                T* __restrict py = planes.ycc[a][0] + i0;
                T* __restrict pcb = planes.ycc[a][1] + i0;
                T* __restrict pcr = planes.ycc[a][2] + i0;
                int j = 0;
                if constexpr (V) {
                    T* const aOut[3] = {py, pcb, pcr};
                    if (sizeof(T) == 1 && M == 255)
                        j = YccRowBytesAvx2(reinterpret_cast<const uint8_t*>(pr), reinterpret_cast<const uint8_t*>(pg),
                                            reinterpret_cast<const uint8_t*>(pb),
                                            reinterpret_cast<uint8_t* const*>(aOut), n, k, coef.aOffset);
                    else
                        j = YccRowAvx2(pr, pg, pb, aOut, n, k, coef.aOffset, dMax);
                }
                for (; j < n; ++j) {
                    const double r = int32_t(pr[j]), g = int32_t(pg[j]), b = int32_t(pb[j]);
                    py[j] = T(demosaic::YccClampTo(k[0] * r + k[1] * g + k[2] * b + coef.aOffset[0], dMax));
                    pcb[j] = T(demosaic::YccClampTo(k[3] * r + k[4] * g + k[5] * b + coef.aOffset[1], dMax));
                    pcr[j] = T(demosaic::YccClampTo(k[6] * r + k[7] * g + k[8] * b + coef.aOffset[2], dMax));
                }
            }
    }

    // Passes 4 and 5 over [xa, xb) x [ya, yb), all sites of the image; frame sites count 0.
    // Squared chroma distances reach 2 M^2: 32 bits hold them at 8 bits, double (exactly) above.
    ORVALIX_AHD_INLINE void Homogeneity(int xa, int xb, int ya, int yb) {
        using D = std::conditional_t<sizeof(T) == 1, int32_t, double>;
        for (int y = ya; y < yb; ++y) {
            const int o = ox;
            uint8_t* __restrict ha = planes.hom[0] + Row(y);
            uint8_t* __restrict hb = planes.hom[1] + Row(y);
            if (y < 2 || y >= h - 2) {
                for (int x = xa; x < xb; ++x) ha[x - o] = hb[x - o] = 0;
                continue;
            }
            const int ia = std::max(xa, 2), ib = std::min(xb, w - 2);
            for (int x = xa; x < ia; ++x) ha[x - o] = hb[x - o] = 0;
            for (int x = ib; x < xb; ++x) ha[x - o] = hb[x - o] = 0;
            const size_t i0 = Row(y);
            const T* __restrict ya_ = planes.ycc[0][0] + i0;
            const T* __restrict ba = planes.ycc[0][1] + i0;
            const T* __restrict ra = planes.ycc[0][2] + i0;
            const T* __restrict yb_ = planes.ycc[1][0] + i0;
            const T* __restrict bb = planes.ycc[1][1] + i0;
            const T* __restrict rb = planes.ycc[1][2] + i0;
            T* __restrict pLum = planes.pLumTol + i0;
            uint32_t* __restrict pChroma = planes.pChromaTol + i0;
            double* __restrict pM = planes.pRow;
            // Three sweeps (tolerances, square roots, counts) so that each vectorises. The packed
            // square root is the same correctly rounded operation as std::sqrt without its error
            // branch, which keeps the loop from vectorising; its argument is never negative.
            const ptrdiff_t p0 = ia - o;
            const int nSites = ib - ia;
            int v = 0;  // sites done by the AVX2 steps
            if constexpr (V && sizeof(T) == 1)
                v = ToleranceRowAvx2(ya_ + p0, ba + p0, ra + p0, yb_ + p0, bb + p0, rb + p0, pLum + p0, pChroma + p0,
                                     lw, nSites);
            const ptrdiff_t pv = p0 + v;
            const int nRest = nSites - v;
            ToleranceRow<D>(ya_ + pv, ba + pv, ra + pv, yb_ + pv, bb + pv, rb + pv, pLum + pv, pM, lw, nRest);
            int j = 0;
            for (; j + 2 <= nRest; j += 2) _mm_storeu_pd(pM + j, _mm_sqrt_pd(_mm_loadu_pd(pM + j)));
            for (; j < nRest; ++j) pM[j] = std::sqrt(pM[j]);
            for (j = 0; j < nRest; ++j) pChroma[pv + j] = uint32_t(pM[j]);
            int va = 0, vb = 0;
            if constexpr (V && sizeof(T) == 1) {
                va = CountRowAvx2(ya_ + p0, ba + p0, ra + p0, pLum + p0, pChroma + p0, ha + p0, lw, nSites);
                vb = CountRowAvx2(yb_ + p0, bb + p0, rb + p0, pLum + p0, pChroma + p0, hb + p0, lw, nSites);
            }
            CountRow<D>(ya_ + p0 + va, ba + p0 + va, ra + p0 + va, pLum + p0 + va, pChroma + p0 + va, ha + p0 + va, lw,
                        nSites - va);
            CountRow<D>(yb_ + p0 + vb, bb + p0 + vb, rb + p0 + vb, pLum + p0 + vb, pChroma + p0 + vb, hb + p0 + vb, lw,
                        nSites - vb);
        }
    }

    // Pass 4 on n consecutive sites: the luminance tolerance, and the squared chroma tolerance
    // before its square root.
    template <typename D>
    static ORVALIX_AHD_INLINE void ToleranceRow(const T* __restrict ya, const T* __restrict ba,
                                                const T* __restrict ra, const T* __restrict yb,
                                                const T* __restrict bb, const T* __restrict rb,
                                                T* __restrict pLum, double* __restrict pM, ptrdiff_t lw, int n) {
        const auto Dist = [](const T* cb, const T* cr, ptrdiff_t q, ptrdiff_t p) {
            const D db = D(int32_t(cb[q]) - int32_t(cb[p])), dr = D(int32_t(cr[q]) - int32_t(cr[p]));
            return D(db * db + dr * dr);
        };
        for (int j = 0; j < n; ++j) {
            const ptrdiff_t p = j, l = j - 1, r = j + 1, u = j - lw, d = j + lw;
            pLum[j] = T(std::min(std::max(Ad(ya[l], ya[p]), Ad(ya[r], ya[p])),
                                 std::max(Ad(yb[u], yb[p]), Ad(yb[d], yb[p]))));
            pM[j] = double(std::min(std::max(Dist(ba, ra, l, p), Dist(ba, ra, r, p)),
                                    std::max(Dist(bb, rb, u, p), Dist(bb, rb, d, p))));
        }
    }

    // Pass 5 for one candidate on n consecutive sites: 1 plus the orthogonal neighbours within both
    // tolerances of the site.
    template <typename D>
    static ORVALIX_AHD_INLINE void CountRow(const T* __restrict py, const T* __restrict pcb, const T* __restrict pcr,
                                            const T* __restrict pLum, const uint32_t* __restrict pChroma,
                                            uint8_t* __restrict pCount, ptrdiff_t lw, int n) {
        for (int j = 0; j < n; ++j) {
            const int32_t nLum = pLum[j];
            const D nChroma = D(int32_t(pChroma[j]));
            const D nChroma2 = nChroma * nChroma;
            const int32_t y0 = py[j], b0 = pcb[j], r0 = pcr[j];
            const auto Near = [&](ptrdiff_t q) {
                const D db = D(int32_t(pcb[q]) - b0), dr = D(int32_t(pcr[q]) - r0);
                return int32_t((Ad(py[q], y0) <= nLum) & (db * db + dr * dr <= nChroma2));
            };
            pCount[j] = uint8_t(1 + Near(j + lw) + Near(j + 1) + Near(j - 1) + Near(j - lw));
        }
    }

    // Pass 6: the candidate with the larger 3 x 3 homogeneity sum.
    ORVALIX_AHD_INLINE void Choose(int xa, int xb, int ya, int yb) {
        T* const(&c)[2][3] = planes.c;
        const size_t lw0 = size_t(lw);
        // The row buffer of the tolerances is free once the counts are done.
        uint8_t* pTake = reinterpret_cast<uint8_t*>(planes.pRow);
        for (int y = ya; y < yb; ++y) {
            T* o = Out(0, y);
            int x = xa;
            if constexpr (V) {
                const size_t p = L(xa, y);
                const int n = ChooseRowAvx2(planes.hom[0] + p, planes.hom[1] + p, ptrdiff_t(lw0), pTake, xb - xa);
                if constexpr (P == 3) {
                    const T* const ca[3] = {c[0][0] + p, c[0][1] + p, c[0][2] + p};
                    const T* const cb[3] = {c[1][0] + p, c[1][1] + p, c[1][2] + p};
                    x += SelectRgbAvx2(pTake, ca, cb, o + size_t(xa) * P, n);
                }
                for (; x < xa + n; ++x) {
                    const size_t q = L(x, y);
                    const int a = pTake[x - xa] ? 0 : 1;
                    T* px = o + size_t(x) * P;
                    px[0] = c[a][0][q];
                    px[1] = c[a][1][q];
                    px[2] = c[a][2][q];
                }
            }
            for (; x < xb; ++x) {
                const size_t p = L(x, y);
                int32_t s[2];
                for (int a = 0; a < 2; ++a) {
                    const uint8_t* q = planes.hom[a];
                    s[a] = q[p - lw0 - 1] + q[p - lw0] + q[p - lw0 + 1] + q[p - 1] + q[p] + q[p + 1] +
                           q[p + lw0 - 1] + q[p + lw0] + q[p + lw0 + 1];
                }
                const int a = demosaic::AhdTakesRowCandidate(s[0], s[1]) ? 0 : 1;
                T* px = o + size_t(x) * P;
                px[0] = c[a][0][p];
                px[1] = c[a][1][p];
                px[2] = c[a][2][p];
            }
        }
    }

    // Pass 7 on one interior row: reads the cleaned row above and the pixel to the left. Of the
    // neighbours only the left one changes while the row is cleaned, so the seven others (three
    // for the orthogonal medians) are sorted beforehand for a chunk of the row; the serial step
    // then inserts the left neighbour, which gives the same middle elements as a full sort.
    // The baseline build cleans rows y and y + 1 together, row y + 1 two chunks behind (its sorts
    // read row y cleaned up to one site past the chunk), so that their serial steps overlap; the
    // AVX2 build cleans eight rows so (CleanBand).
    struct CleanCursor {
        T* o;      // the row's output
        int xa;    // first site of the chunk
        int n;     // sites in the chunk
        int32_t lr, lb;  // left neighbour's R - G and B - G
    };

    ORVALIX_AHD_INLINE void CleanTwoRows(int y, bool bSecond = true) {
        const int nChunks = (w - 4 + kCleanChunk - 1) / kCleanChunk;
        for (int k = 0; k < nChunks + (bSecond ? 2 : 0); ++k) {
            CleanCursor a{}, b{};
            if (k < nChunks) a = PrepareChunk(y, 2 + k * kCleanChunk, *planes.pClean[0]);
            if (bSecond && k >= 2) b = PrepareChunk(y + 1, 2 + (k - 2) * kCleanChunk, *planes.pClean[1]);
            // The carried differences in locals: the byte stores could alias them in memory.
            int32_t alr = a.lr, alb = a.lb, blr = b.lr, blb = b.lb;
            const CleanScratch& csa = *planes.pClean[0];
            const CleanScratch& csb = *planes.pClean[1];
            const int nBoth = std::min(a.n, b.n);
            int j = 0;
            for (; j < nBoth; ++j) {
                CleanStep(a.o + size_t(a.xa) * P, csa, j, alr, alb);
                CleanStep(b.o + size_t(b.xa) * P, csb, j, blr, blb);
            }
            for (int ja = j; ja < a.n; ++ja) CleanStep(a.o + size_t(a.xa) * P, csa, ja, alr, alb);
            for (int jb = j; jb < b.n; ++jb) CleanStep(b.o + size_t(b.xa) * P, csb, jb, blr, blb);
        }
    }

    // Pass 7 on rows y .. y + nRows - 1 (at most eight), row y + i in lane i, i chunks of two
    // behind row y: its chunk's neighbours above are then cleaned up to one site past the chunk.
    ORVALIX_AHD_INLINE void CleanBand(int y, int nRows) {
        BandScratch& bs = *planes.pBand;
        const int nChunks = (w - 4 + kBandChunk - 1) / kBandChunk;
        int aXa[kBandRows], aN[kBandRows];
        for (int c = 0; c < nChunks + 2 * (nRows - 1); ++c) {
            int nMax = 0;
            for (int i = 0; i < nRows; ++i) {
                const int k = c - 2 * i;
                aN[i] = 0;
                if (k < 0 || k >= nChunks) continue;
                aXa[i] = 2 + k * kBandChunk;
                aN[i] = std::min(kBandChunk, w - 2 - aXa[i]);
                nMax = std::max(nMax, aN[i]);
                int32_t(&d)[7][kBandCols] = bs.laneIn[i];
                for (int r = 0; r < 3; ++r) {
                    const T* __restrict q = demosaic::OutRow(pOut, nRow, h, y + i - 1 + r) + size_t(aXa[i] - 1) * P;
                    for (int jj = 0; jj < aN[i] + 2; ++jj) {
                        const int32_t g = q[size_t(jj) * P + 1];
                        d[2 * r][jj] = int32_t(q[size_t(jj) * P]) - g;
                        d[2 * r + 1][jj] = int32_t(q[size_t(jj) * P + 2]) - g;
                    }
                }
                const T* __restrict q = Out(aXa[i] - 1, y + i);
                for (int jj = 0; jj < aN[i] + 2; ++jj) d[6][jj] = q[size_t(jj) * P + 1];
            }
            // Lanes past their row's end or without a chunk compute on stale values and are not stored.
            for (int k = 0; k < 7; ++k)
                for (int jj = 0; jj < nMax + 2; jj += 8)
                    Transpose8x8(&bs.laneIn[0][k][jj], 7 * kBandCols, bs.in[k][jj], kBandRows);
            CleanBandAvx2(bs, nMax, M);
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < nMax; j += 8) Transpose8x8(bs.out[k][j], kBandRows, &bs.laneOut[0][k][j], 3 * kBandChunk);
            for (int i = 0; i < nRows; ++i) {
                if (aN[i] == 0) continue;
                T* __restrict o = Out(aXa[i], y + i);
                const int32_t(&d)[3][kBandChunk] = bs.laneOut[i];
                for (int j = 0; j < aN[i]; ++j) {
                    o[size_t(j) * P] = T(d[0][j]);
                    o[size_t(j) * P + 1] = T(d[1][j]);
                    o[size_t(j) * P + 2] = T(d[2][j]);
                }
            }
        }
    }

    // The sorts of the chunk of row y from site xa.
    ORVALIX_AHD_INLINE CleanCursor PrepareChunk(int y, int xa, CleanScratch& cs) {
        T* o = demosaic::OutRow(pOut, nRow, h, y);
        const T* aRows[3] = {demosaic::OutRow(pOut, nRow, h, y - 1), o, demosaic::OutRow(pOut, nRow, h, y + 1)};
        const int xb = std::min(xa + kCleanChunk, w - 2), n = xb - xa;
        // Colour differences of columns xa - 1 .. xb, index x - xa + 1.
        for (int r = 0; r < 3; ++r) {
            const T* q = aRows[r] + size_t(xa - 1) * P;
            for (int j = 0; j < n + 2; ++j) {
                const int32_t g = q[size_t(j) * P + 1];
                cs.rg[r][j] = int32_t(q[size_t(j) * P]) - g;
                cs.bg[r][j] = int32_t(q[size_t(j) * P + 2]) - g;
            }
        }
        for (int k = 0; k < 2; ++k) {
            const int32_t(&d)[3][kCleanChunk + 2] = k == 0 ? cs.rg : cs.bg;
            for (int j = 0; j < n; ++j) {
                int32_t v[7] = {d[0][j], d[0][j + 1], d[0][j + 2], d[1][j + 2], d[2][j], d[2][j + 1], d[2][j + 2]};
                Sort7(v);
                cs.s[k][0][j] = v[2];
                cs.s[k][1][j] = v[3];
                cs.s[k][2][j] = v[4];
                int32_t t[3] = {-d[0][j + 1], -d[1][j + 2], -d[2][j + 1]};  // G - R or G - B
                Cas(t[0], t[2]), Cas(t[0], t[1]), Cas(t[1], t[2]);
                cs.t[k][0][j] = t[0];
                cs.t[k][1][j] = t[1];
                cs.t[k][2][j] = t[2];
            }
        }
        // The left neighbour's differences are carried from site to site.
        const T* l = o + size_t(xa - 1) * P;
        return {o, xa, n, int32_t(l[0]) - int32_t(l[1]), int32_t(l[2]) - int32_t(l[1])};
    }

    // Site j of a chunk starting at pChunk; lr and lb carry the left neighbour's differences.
    ORVALIX_AHD_INLINE void CleanStep(T* pChunk, const CleanScratch& cs, int j, int32_t& lr, int32_t& lb) const {
        T* p = pChunk + size_t(j) * P;
        const int32_t g = p[1];
        const int32_t r = Lim(g + Middle8(cs.s[0], j, lr), M);
        const int32_t b = Lim(g + Middle8(cs.s[1], j, lb), M);
        const int32_t mr = Middle4(cs.t[0], j, -lr), mb = Middle4(cs.t[1], j, -lb);
        const int32_t gn = Lim(Half(r + b + mr + mb), M);
        p[0] = T(r);
        p[1] = T(gn);
        p[2] = T(b);
        lr = r - gn;
        lb = b - gn;
    }

    // Mean of the fourth and fifth smallest of seven sorted values (elements 2..4 given) and v.
    static ORVALIX_AHD_INLINE int32_t Middle8(const int32_t (&s)[3][kCleanChunk], int j, int32_t v) {
        const int32_t e3 = std::max(s[0][j], std::min(v, s[1][j]));
        const int32_t e4 = std::max(s[1][j], std::min(v, s[2][j]));
        return Half(e4 + e3);
    }
    // Mean of the second and third smallest of three sorted values and v.
    static ORVALIX_AHD_INLINE int32_t Middle4(const int32_t (&t)[3][kCleanChunk], int j, int32_t v) {
        const int32_t e1 = std::max(t[0][j], std::min(v, t[1][j]));
        const int32_t e2 = std::max(t[1][j], std::min(v, t[2][j]));
        return Half(e2 + e1);
    }

    uint32_t nBayer;
    const T* pIn;
    T* pOut;
    int w, h;
    int32_t M;
    size_t nRow;
    demosaic::YccCoefficients coef;
    TilePlanes<T> planes{};
    int lw = 0;
    int ox = 0, oy = 0;
};

// Built for the baseline and for AVX2 (every step is forced inline into these); integer and IEEE
// arithmetic give the same bits on both.
template <typename T, bool V>
ORVALIX_AHD_INLINE inline void AhdRunAnyP(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M, int P,
                                          const TilePlanes<T>& planes, int tw, int th) {
    if (P == 3)
        AhdFrame<T, 3, V>(nBayer, pIn, pOut, w, h, M).Run(planes, tw, th);
    else
        AhdFrame<T, 4, V>(nBayer, pIn, pOut, w, h, M).Run(planes, tw, th);
}

template <typename T>
void AhdRunBase(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M, int P, const TilePlanes<T>& planes,
                int tw, int th) {
    AhdRunAnyP<T, false>(nBayer, pIn, pOut, w, h, M, P, planes, tw, th);
}

template <typename T>
__attribute__((target("avx2"))) void AhdRunAvx2(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M,
                                                int P, const TilePlanes<T>& planes, int tw, int th) {
    AhdRunAnyP<T, true>(nBayer, pIn, pOut, w, h, M, P, planes, tw, th);
}

template <typename T>
bool AhdAt(demosaic::SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P,
           DemosaicWork& work) {
    if (!demosaic::IsColorPixel(P) || !demosaic::FrameFits<T>(w, h, P)) return true;
    if (w < 5 || h < 5) {
        DemosaicBorder(nBayer, pIn, pOut, w, h, nBits, P);
        return true;
    }
    const int tw = std::min(work.TileWidth(), w - 4), th = std::min(work.TileHeight(), h - 4);
    const size_t n = size_t(tw + 2 * kHalo) * size_t(th + 2 * kHalo);
    const size_t nRowSites = size_t(tw + 2 * kHalo);
    void* pBlock = work.Reserve(TilePlanes<T>::Bytes(n, nRowSites));
    if (!pBlock) {
        DemosaicBilinear(nBayer, pIn, pOut, w, h, nBits, P);
        return false;
    }
    TilePlanes<T> planes;
    planes.Carve(pBlock, n, nRowSites);
    DemosaicBorder(nBayer, pIn, pOut, w, h, nBits, P);
    const int32_t M = DemosaicMaxValue<T>(nBits);
    if (eLevel == demosaic::SimdLevel::Avx2)
        AhdRunAvx2(nBayer, pIn, pOut, w, h, M, P, planes, tw, th);
    else
        AhdRunBase(nBayer, pIn, pOut, w, h, M, P, planes, tw, th);
    return true;
}

}  // namespace

namespace demosaic {

template <typename T>
bool DemosaicAhdAt(SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P,
                   DemosaicWork& work) {
    return AhdAt(eLevel, nBayer, pIn, pOut, w, h, nBits, P, work);
}

void AhdYccBytesAt(SimdLevel eLevel, const uint8_t* pr, const uint8_t* pg, const uint8_t* pb, uint8_t* py, uint8_t* pcb,
                   uint8_t* pcr, int n) {
    const YccCoefficients c = MakeYccCoefficients(255);
    int j = 0;
    if (eLevel == SimdLevel::Avx2) {
        uint8_t* const aOut[3] = {py, pcb, pcr};
        j = YccRowBytesAvx2(pr, pg, pb, aOut, n, c.aCoef, c.aOffset);
    }
    for (; j < n; ++j) {
        int32_t a[3];
        RgbToYcc(c, pr[j], pg[j], pb[j], a);
        py[j] = uint8_t(a[0]);
        pcb[j] = uint8_t(a[1]);
        pcr[j] = uint8_t(a[2]);
    }
}

void AhdChromaRootsAt(SimdLevel eLevel, const int32_t* pSquares, uint32_t* pRoots, int n) {
    int j = 0;
    if (eLevel == SimdLevel::Avx2)
        j = EveryBlockOf<8>(n, [&](int k) __attribute__((target("avx2"))) {
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pSquares + k));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pRoots + k), ChromaRoots8(m));
        });
    for (; j < n; ++j) pRoots[j] = uint32_t(std::sqrt(double(pSquares[j])));
}

template bool DemosaicAhdAt<uint8_t>(SimdLevel, uint32_t, const uint8_t*, uint8_t*, int, int, int, int, DemosaicWork&);
template bool DemosaicAhdAt<uint16_t>(SimdLevel, uint32_t, const uint16_t*, uint16_t*, int, int, int, int,
                                      DemosaicWork&);

}  // namespace demosaic

template <typename T>
bool DemosaicAhd(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P, DemosaicWork& work) {
    static const demosaic::SimdLevel eLevel = demosaic::DetectSimdLevel();
    return AhdAt(eLevel, nBayer, pIn, pOut, w, h, nBits, P, work);
}

template bool DemosaicAhd<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int, DemosaicWork&);
template bool DemosaicAhd<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int, DemosaicWork&);

}  // namespace orvalix
