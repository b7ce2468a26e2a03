// Demosaic by variable-number gradients: eight directional gradients over the 5 x 5 neighbourhood
// pick the directions whose colour estimates are averaged.
#include <immintrin.h>

#include <algorithm>
#include <type_traits>

#include "pipeline/demosaic_common.h"
#include "pipeline/demosaic_vng_simd.h"

namespace orvalix {

namespace {

#define ORVALIX_VNG_INLINE inline __attribute__((always_inline))

// A row is processed in chunks of columns. Each chunk holds the five raw rows around the site's
// row split into even and odd columns, so that the sites of one kind (one column parity) read every
// neighbour S(dx, dy) from a contiguous array and the per-site arithmetic vectorises.
constexpr int kChunkSites = 128;             // sites of one kind per chunk
constexpr int kChunkCols = 2 * kChunkSites;  // interior columns per chunk
constexpr int kPlane = kChunkSites + 3;      // samples per parity, including two columns each side

struct Chunk {
    alignas(64) int32_t d[5][2][kPlane];
    alignas(64) int32_t r[3][kChunkSites];  // the site's own sample and the two computed colours
};

template <typename T>
ORVALIX_VNG_INLINE void Deinterleave(const T* const aRow[5], int xo, int xe, Chunk& c) {
    for (int dy = 0; dy < 5; ++dy) {
        const T* s = aRow[dy] + xo;
        const int n = xe - xo;
        for (int j = 0; 2 * j + 1 < n; ++j) {
            c.d[dy][0][j] = s[2 * j];
            c.d[dy][1][j] = s[2 * j + 1];
        }
        if (n & 1) c.d[dy][0][n >> 1] = s[n - 1];
    }
}

ORVALIX_VNG_INLINE int32_t Ad(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
ORVALIX_VNG_INLINE int32_t Hd(int32_t a, int32_t b) { return Ad(a, b) >> 1; }

// The quotient of a colour-difference sum (at most 8 M in size) by n <= 8: the float quotient is
// within 0.04 of the true one, whose fraction is a multiple of 1 / n, so it truncates the same.
ORVALIX_VNG_INLINE int32_t Blend(int32_t C, int32_t nSum, int32_t nOwn, int32_t n, int32_t M) {
    const int32_t v = C + int32_t(float(nSum - nOwn) / float(n));
    return v < 0 ? 0 : (v > M ? M : v);
}

// Sites of column parity p in the chunk; bGreen says whether they are green sites.
template <int p, bool bGreen>
ORVALIX_VNG_INLINE void Kind(Chunk& __restrict c, int n, int32_t M) {
    for (int i = 0; i < n; ++i) {
        const auto S = [&](int dx, int dy) { return c.d[dy + 2][(p + dx) & 1][((2 + p + dx) >> 1) + i]; };
        const int32_t C = S(0, 0);
        int32_t g[8];
        g[0] = Ad(S(0, -1), S(0, 1)) + Ad(S(0, -2), C) + Hd(S(-1, -1), S(-1, 1)) + Hd(S(1, -1), S(1, 1)) +
               Hd(S(-1, -2), S(-1, 0)) + Hd(S(1, -2), S(1, 0));
        g[1] = Ad(S(1, 0), S(-1, 0)) + Ad(S(2, 0), C) + Hd(S(1, -1), S(-1, -1)) + Hd(S(1, 1), S(-1, 1)) +
               Hd(S(2, -1), S(0, -1)) + Hd(S(2, 1), S(0, 1));
        g[2] = Ad(S(1, 0), S(-1, 0)) + Ad(S(-2, 0), C) + Hd(S(-1, -1), S(1, -1)) + Hd(S(-1, 1), S(1, 1)) +
               Hd(S(-2, -1), S(0, -1)) + Hd(S(-2, 1), S(0, 1));
        g[3] = Ad(S(0, 1), S(0, -1)) + Ad(S(0, 2), C) + Hd(S(1, 1), S(1, -1)) + Hd(S(-1, 1), S(-1, -1)) +
               Hd(S(-1, 2), S(-1, 0)) + Hd(S(1, 2), S(1, 0));
        int32_t e[8][3];  // per direction: own colour, then the two others in output order below
        if constexpr (bGreen) {
            g[4] = Ad(S(1, -1), S(-1, 1)) + Ad(S(2, -2), C) + Ad(S(1, -2), S(-1, 0)) + Ad(S(2, -1), S(0, 1));
            g[5] = Ad(S(1, 1), S(-1, -1)) + Ad(S(2, 2), C) + Ad(S(1, 2), S(-1, 0)) + Ad(S(2, 1), S(0, -1));
            g[6] = Ad(S(-1, -1), S(1, 1)) + Ad(S(-2, -2), C) + Ad(S(-1, -2), S(1, 0)) + Ad(S(-2, -1), S(0, 1));
            g[7] = Ad(S(-1, 1), S(1, -1)) + Ad(S(-2, 2), C) + Ad(S(-1, 2), S(1, 0)) + Ad(S(-2, 1), S(0, -1));
            // green, vertical colour, horizontal colour
            const int32_t e0[8][3] = {
                {(S(0, -2) + C) >> 1, S(0, -1), (S(-1, -2) + S(1, -2) + S(-1, 0) + S(1, 0)) >> 2},
                {(S(2, 0) + C) >> 1, (S(0, -1) + S(0, 1) + S(2, -1) + S(2, 1)) >> 2, S(1, 0)},
                {(S(-2, 0) + C) >> 1, (S(0, -1) + S(0, 1) + S(-2, -1) + S(-2, 1)) >> 2, S(-1, 0)},
                {(S(0, 2) + C) >> 1, S(0, 1), (S(-1, 0) + S(1, 0) + S(-1, 2) + S(1, 2)) >> 2},
                {S(1, -1), (S(0, -1) + S(2, -1)) >> 1, (S(1, -2) + S(1, 0)) >> 1},
                {S(1, 1), (S(0, 1) + S(2, 1)) >> 1, (S(1, 0) + S(1, 2)) >> 1},
                {S(-1, -1), (S(0, -1) + S(-2, -1)) >> 1, (S(-1, -2) + S(-1, 0)) >> 1},
                {S(-1, 1), (S(-2, 1) + S(0, 1)) >> 1, (S(-1, 0) + S(-1, 2)) >> 1},
            };
            for (int d = 0; d < 8; ++d)
                for (int k = 0; k < 3; ++k) e[d][k] = e0[d][k];
        } else {
            g[4] = Ad(S(1, -1), S(-1, 1)) + Ad(S(2, -2), C) + Hd(S(0, -1), S(-1, 0)) + Hd(S(0, 1), S(1, 0)) +
                   Hd(S(1, -2), S(0, -1)) + Hd(S(2, -1), S(1, 0));
            g[5] = Ad(S(1, 1), S(-1, -1)) + Ad(S(2, 2), C) + Hd(S(1, 0), S(0, -1)) + Hd(S(0, 1), S(-1, 0)) +
                   Hd(S(2, 1), S(1, 0)) + Hd(S(1, 2), S(0, 1));
            g[6] = Ad(S(-1, -1), S(1, 1)) + Ad(S(-2, -2), C) + Hd(S(0, -1), S(1, 0)) + Hd(S(-1, 0), S(0, 1)) +
                   Hd(S(-2, -1), S(-1, 0)) + Hd(S(-1, -2), S(0, -1));
            g[7] = Ad(S(-1, 1), S(1, -1)) + Ad(S(-2, 2), C) + Hd(S(0, 1), S(1, 0)) + Hd(S(-1, 0), S(0, -1)) +
                   Hd(S(-1, 2), S(0, 1)) + Hd(S(-2, 1), S(-1, 0));
            // own colour, green, opposite colour
            const int32_t e0[8][3] = {
                {(S(0, -2) + C) >> 1, S(0, -1), (S(-1, -1) + S(1, -1)) >> 1},
                {(S(2, 0) + C) >> 1, S(1, 0), (S(1, -1) + S(1, 1)) >> 1},
                {(S(-2, 0) + C) >> 1, S(-1, 0), (S(-1, -1) + S(-1, 1)) >> 1},
                {(S(0, 2) + C) >> 1, S(0, 1), (S(-1, 1) + S(1, 1)) >> 1},
                {(S(2, -2) + C) >> 1, (S(1, 0) + S(0, -1) + S(1, -2) + S(2, -1)) >> 2, S(1, -1)},
                {(S(2, 2) + C) >> 1, (S(0, 1) + S(1, 0) + S(2, 1) + S(1, 2)) >> 2, S(1, 1)},
                {(S(-2, -2) + C) >> 1, (S(-1, 0) + S(0, -1) + S(-1, -2) + S(-2, -1)) >> 2, S(-1, -1)},
                {(S(-2, 2) + C) >> 1, (S(-1, 2) + S(-1, 0) + S(-2, 1) + S(0, 1)) >> 2, S(-1, 1)},
            };
            for (int d = 0; d < 8; ++d)
                for (int k = 0; k < 3; ++k) e[d][k] = e0[d][k];
        }
        int32_t lo = g[0], hi = g[0];
        for (int d = 1; d < 8; ++d) {
            lo = g[d] < lo ? g[d] : lo;
            hi = g[d] > hi ? g[d] : hi;
        }
        const int32_t t = lo + (hi >> 1);
        int32_t s0 = 0, s1 = 0, s2 = 0, nTake = 0;
        for (int d = 0; d < 8; ++d) {
            const int32_t m = -int32_t(g[d] <= t);
            s0 += e[d][0] & m;
            s1 += e[d][1] & m;
            s2 += e[d][2] & m;
            nTake -= m;
        }
        c.r[0][i] = C;
        c.r[1][i] = Blend(C, s1, s0, nTake, M);
        c.r[2][i] = Blend(C, s2, s0, nTake, M);
    }
}

// Writes the results of the sites of parity p; a[k] is the output sample of result k.
template <typename T, int P>
ORVALIX_VNG_INLINE void Scatter(const Chunk& c, T* o, int x0, int n, const int a[3]) {
    for (int i = 0; i < n; ++i) {
        T* q = o + size_t(x0 + 2 * i) * P;
        q[a[0]] = T(c.r[0][i]);
        q[a[1]] = T(c.r[1][i]);
        q[a[2]] = T(c.r[2][i]);
    }
}

template <typename T, int P>
ORVALIX_VNG_INLINE void Interior(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M) {
    const size_t nRow = demosaic::RowSamples<T>(w, P);
    Chunk c;
    for (int y = 2; y <= h - 3; ++y) {
        const T* aRow[5];
        for (int d = -2; d <= 2; ++d) aRow[d + 2] = pIn + size_t(y + d) * size_t(w);
        T* o = demosaic::OutRow(pOut, nRow, h, y);
        const demosaic::RowKind k = demosaic::RowKindOf(nBayer, y);
        const bool bEvenGreen = k.nEven == COLOR_GREEN;
        const int X = bEvenGreen ? k.nOdd : k.nEven;
        const int aGreen[3] = {COLOR_GREEN, 2 - X, X};
        const int aColor[3] = {X, COLOR_GREEN, 2 - X};
        for (int xa = 2; xa <= w - 3; xa += kChunkCols) {
            const int xb = std::min(xa + kChunkCols, w - 2);  // sites xa .. xb - 1
            Deinterleave(aRow, xa - 2, xb + 2, c);
            const int n0 = (xb - xa + 1) / 2, n1 = (xb - xa) / 2;  // sites at even and odd offsets
            if (bEvenGreen) {
                Kind<0, true>(c, n0, M);
                Scatter<T, P>(c, o, xa, n0, aGreen);
                Kind<1, false>(c, n1, M);
                Scatter<T, P>(c, o, xa + 1, n1, aColor);
            } else {
                Kind<0, false>(c, n0, M);
                Scatter<T, P>(c, o, xa, n0, aColor);
                Kind<1, true>(c, n1, M);
                Scatter<T, P>(c, o, xa + 1, n1, aGreen);
            }
        }
    }
}

// The plain form for processors without SSE4.1.
void ScalarInterior(uint32_t nBayer, const uint8_t* pIn, uint8_t* pOut, int w, int h, int32_t M, int P) {
    if (P == 3)
        Interior<uint8_t, 3>(nBayer, pIn, pOut, w, h, M);
    else
        Interior<uint8_t, 4>(nBayer, pIn, pOut, w, h, M);
}

void ScalarInterior(uint32_t nBayer, const uint16_t* pIn, uint16_t* pOut, int w, int h, int32_t M, int P) {
    if (P == 3)
        Interior<uint16_t, 3>(nBayer, pIn, pOut, w, h, M);
    else
        Interior<uint16_t, 4>(nBayer, pIn, pOut, w, h, M);
}

// The vector forms walk strips of columns down the frame, keeping the five raw rows (split by
// column parity) and three rows of gradient planes of the strip. Planes start kStripOff samples
// in, so that a column's left neighbour of even parity has an index, and have room for whole
// vectors past the strip's end.
constexpr int kStripSites = 128;             // sites of one kind per strip
constexpr int kStripCols = 2 * kStripSites;  // interior columns per strip
constexpr int kStripOff = 1;
constexpr int kStripPlane = kStripSites + 32;
constexpr int kPrefetchRows = 6;

template <typename L>
struct Strip {
    alignas(64) L raw[5][2][kStripPlane];  // by row modulo 5
    // By row modulo 3 (see RowPlanes).
    alignas(64) L A[3][2][kStripPlane];
    alignas(64) L H[3][2][kStripPlane];
    alignas(64) L Q[3][2][kStripPlane];
    alignas(64) L R[3][2][kStripPlane];
    alignas(64) L P1[3][2][kStripPlane];
    alignas(64) L P2[3][2][kStripPlane];
    alignas(64) L D1[2][kStripPlane];
    alignas(64) L D2[2][kStripPlane];
    alignas(64) L B[2][kStripPlane];     // of the current row
    alignas(64) L o[3][2][kStripSites];  // output channel, column parity
};

// Byte shuffles that spread one 16-byte vector per channel (16 samples of B = 1 byte or 8 of
// B = 2) over the 16 P bytes of those pixels: m[v][c] places channel c into output vector v (0x80:
// zero); keep marks the fourth sample of four-sample pixels, which keeps what the output held.
template <int B, int P>
struct Spread {
    alignas(16) uint8_t m[P][3][16];
    alignas(16) uint8_t keep[P][16];
};
template <int B, int P>
constexpr Spread<B, P> MakeSpread() {
    Spread<B, P> t{};
    for (int v = 0; v < P; ++v)
        for (int b = 0; b < 16; ++b) {
            const int k = 16 * v + b, s = k / B, px = s / P, ch = s % P;
            for (int c = 0; c < 3; ++c) t.m[v][c][b] = ch == c ? uint8_t(px * B + k % B) : uint8_t(0x80);
            t.keep[v][b] = ch == 3 ? uint8_t(0xFF) : uint8_t(0);
        }
    return t;
}
template <int B, int P>
alignas(16) constexpr Spread<B, P> kSpread = MakeSpread<B, P>();

template <int B, int P>
__attribute__((target("sse4.1"))) inline void StoreGroup(uint8_t* p, __m128i c0, __m128i c1, __m128i c2) {
    const Spread<B, P>& t = kSpread<B, P>;
    for (int v = 0; v < P; ++v) {
        const auto M = [&](int c) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t.m[v][c])); };
        __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(c0, M(0)), _mm_shuffle_epi8(c1, M(1))),
                                   _mm_shuffle_epi8(c2, M(2)));
        __m128i* q = reinterpret_cast<__m128i*>(p + 16 * v);
        if constexpr (P == 4)
            out = _mm_blendv_epi8(out, _mm_loadu_si128(q), _mm_load_si128(reinterpret_cast<const __m128i*>(t.keep[v])));
        _mm_storeu_si128(q, out);
    }
}

// Lane types of the vector bodies. Each step is a function of its own with its target, since the
// body is compiled once per instruction set.
#define VNG_SSE __attribute__((target("sse4.1"))) static inline
#define VNG_AVX __attribute__((target("avx2"))) static inline

// The quotient of a colour difference of 8-bit samples (|d| <= 8 * 255) by n in 1 .. 8, truncated
// toward zero: |d| times ceil(2^15 / n), over 2^15, exceeds |d| / n by less than 2040 / 2^15 < 1 / 8,
// too little to reach the next multiple of 1 / n. Entry n - 1 holds ceil(2^15 / n).
#define VNG_RECIPROCALS int16_t(0x8000), 0x4000, 0x2AAB, 0x2000, 0x199A, 0x1556, 0x124A, 0x1000

// Eight 16-bit lanes, for 8-bit samples.
struct Sse16 {
    using L = int16_t;
    using V = __m128i;
    using N = __m128i;  // ceil(2^15 / n)
    static constexpr int kLanes = 8;
    VNG_SSE V Load(const L* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    VNG_SSE void Store(L* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    VNG_SSE V Set1(int32_t v) { return _mm_set1_epi16(int16_t(v)); }
    VNG_SSE V Add(V a, V b) { return _mm_add_epi16(a, b); }
    VNG_SSE V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    VNG_SSE V Ad(V a, V b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); }
    VNG_SSE V Hd(V a, V b) { return _mm_srli_epi16(Ad(a, b), 1); }
    VNG_SSE V Shr1(V a) { return _mm_srli_epi16(a, 1); }
    VNG_SSE V Shr2(V a) { return _mm_srli_epi16(a, 2); }
    VNG_SSE V Min(V a, V b) { return _mm_min_epi16(a, b); }
    VNG_SSE V Max(V a, V b) { return _mm_max_epi16(a, b); }
    VNG_SSE V Gt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    VNG_SSE V AndNot(V m, V a) { return _mm_andnot_si128(m, a); }
    // nOut: minus the number of directions left out of eight.
    VNG_SSE N Count(V nOut) {
        const V n = _mm_add_epi16(nOut, _mm_set1_epi16(8));
        // Byte indices 2n - 2 and 2n - 1 pick the 16-bit entry n - 1.
        const V idx = _mm_sub_epi16(_mm_mullo_epi16(n, _mm_set1_epi16(514)), _mm_set1_epi16(258));
        return _mm_shuffle_epi8(_mm_setr_epi16(VNG_RECIPROCALS), idx);
    }
    VNG_SSE V Blend(V C, V d, N r, V vM) {
        const V q = _mm_sign_epi16(_mm_mulhi_epu16(_mm_slli_epi16(_mm_abs_epi16(d), 1), r), d);
        return _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(C, q), _mm_setzero_si128()), vM);
    }
    // Splits s[0 .. n) into e and o as far as whole vectors go; returns the pairs written.
    VNG_SSE int Deinterleave(const uint8_t* s, int n, L* e, L* o) {
        const V lo = _mm_set1_epi16(0x00FF);
        int j = 0;
        for (; 2 * j + 16 <= n; j += 8) {
            const V v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j));
            Store(e + j, _mm_and_si128(v, lo));
            Store(o + j, _mm_srli_epi16(v, 8));
        }
        return j;
    }
    // Even and odd sites into samples in pixel order, and 2 kLanes pixels stored.
    VNG_SSE V Pack(V e, V o) { return _mm_or_si128(e, _mm_slli_epi16(o, 8)); }
    template <int P>
    VNG_SSE void StorePixels(uint8_t* p, V c0, V c1, V c2) {
        StoreGroup<1, P>(p, c0, c1, c2);
    }
};

// Four 32-bit lanes, for 16-bit samples; the quotient is the float one of the plain form.
struct Sse32 {
    using L = int32_t;
    using V = __m128i;
    using N = __m128;
    static constexpr int kLanes = 4;
    VNG_SSE V Load(const L* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    VNG_SSE void Store(L* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    VNG_SSE V Set1(int32_t v) { return _mm_set1_epi32(v); }
    VNG_SSE V Add(V a, V b) { return _mm_add_epi32(a, b); }
    VNG_SSE V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
    VNG_SSE V Ad(V a, V b) { return _mm_abs_epi32(_mm_sub_epi32(a, b)); }
    VNG_SSE V Hd(V a, V b) { return _mm_srli_epi32(Ad(a, b), 1); }
    VNG_SSE V Shr1(V a) { return _mm_srli_epi32(a, 1); }
    VNG_SSE V Shr2(V a) { return _mm_srli_epi32(a, 2); }
    VNG_SSE V Min(V a, V b) { return _mm_min_epi32(a, b); }
    VNG_SSE V Max(V a, V b) { return _mm_max_epi32(a, b); }
    VNG_SSE V Gt(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    VNG_SSE V AndNot(V m, V a) { return _mm_andnot_si128(m, a); }
    VNG_SSE N Count(V nOut) { return _mm_cvtepi32_ps(_mm_add_epi32(nOut, _mm_set1_epi32(8))); }
    VNG_SSE V Blend(V C, V d, N n, V vM) {
        const V q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(d), n));
        return _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(C, q), _mm_setzero_si128()), vM);
    }
    VNG_SSE int Deinterleave(const uint16_t* s, int n, L* e, L* o) {
        const V lo = _mm_set1_epi32(0xFFFF);
        int j = 0;
        for (; 2 * j + 8 <= n; j += 4) {
            const V v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j));
            Store(e + j, _mm_and_si128(v, lo));
            Store(o + j, _mm_srli_epi32(v, 16));
        }
        return j;
    }
    VNG_SSE V Pack(V e, V o) { return _mm_or_si128(e, _mm_slli_epi32(o, 16)); }
    template <int P>
    VNG_SSE void StorePixels(uint16_t* p, V c0, V c1, V c2) {
        StoreGroup<2, P>(reinterpret_cast<uint8_t*>(p), c0, c1, c2);
    }
};

// Sixteen 16-bit lanes, for 8-bit samples.
struct Avx16 {
    using L = int16_t;
    using V = __m256i;
    using N = __m256i;
    static constexpr int kLanes = 16;
    VNG_AVX V Load(const L* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    VNG_AVX void Store(L* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    VNG_AVX V Set1(int32_t v) { return _mm256_set1_epi16(int16_t(v)); }
    VNG_AVX V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    VNG_AVX V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    VNG_AVX V Ad(V a, V b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
    VNG_AVX V Hd(V a, V b) { return _mm256_srli_epi16(Ad(a, b), 1); }
    VNG_AVX V Shr1(V a) { return _mm256_srli_epi16(a, 1); }
    VNG_AVX V Shr2(V a) { return _mm256_srli_epi16(a, 2); }
    VNG_AVX V Min(V a, V b) { return _mm256_min_epi16(a, b); }
    VNG_AVX V Max(V a, V b) { return _mm256_max_epi16(a, b); }
    VNG_AVX V Gt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    VNG_AVX V AndNot(V m, V a) { return _mm256_andnot_si256(m, a); }
    VNG_AVX N Count(V nOut) {
        const V n = _mm256_add_epi16(nOut, _mm256_set1_epi16(8));
        const V idx = _mm256_sub_epi16(_mm256_mullo_epi16(n, _mm256_set1_epi16(514)), _mm256_set1_epi16(258));
        return _mm256_shuffle_epi8(_mm256_setr_epi16(VNG_RECIPROCALS, VNG_RECIPROCALS), idx);
    }
    VNG_AVX V Blend(V C, V d, N r, V vM) {
        const V q = _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_abs_epi16(d), 1), r), d);
        return _mm256_min_epi16(_mm256_max_epi16(_mm256_add_epi16(C, q), _mm256_setzero_si256()), vM);
    }
    VNG_AVX int Deinterleave(const uint8_t* s, int n, L* e, L* o) {
        const V lo = _mm256_set1_epi16(0x00FF);
        int j = 0;
        for (; 2 * j + 32 <= n; j += 16) {
            const V v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * j));
            Store(e + j, _mm256_and_si256(v, lo));
            Store(o + j, _mm256_srli_epi16(v, 8));
        }
        return j;
    }
    VNG_AVX V Pack(V e, V o) { return _mm256_or_si256(e, _mm256_slli_epi16(o, 8)); }
    template <int P>
    VNG_AVX void StorePixels(uint8_t* p, V c0, V c1, V c2) {
        StoreGroup<1, P>(p, _mm256_castsi256_si128(c0), _mm256_castsi256_si128(c1), _mm256_castsi256_si128(c2));
        StoreGroup<1, P>(p + 16 * P, _mm256_extracti128_si256(c0, 1), _mm256_extracti128_si256(c1, 1),
                         _mm256_extracti128_si256(c2, 1));
    }
};

// Eight 32-bit lanes, for 16-bit samples.
struct Avx32 {
    using L = int32_t;
    using V = __m256i;
    using N = __m256;
    static constexpr int kLanes = 8;
    VNG_AVX V Load(const L* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    VNG_AVX void Store(L* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    VNG_AVX V Set1(int32_t v) { return _mm256_set1_epi32(v); }
    VNG_AVX V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    VNG_AVX V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    VNG_AVX V Ad(V a, V b) { return _mm256_abs_epi32(_mm256_sub_epi32(a, b)); }
    VNG_AVX V Hd(V a, V b) { return _mm256_srli_epi32(Ad(a, b), 1); }
    VNG_AVX V Shr1(V a) { return _mm256_srli_epi32(a, 1); }
    VNG_AVX V Shr2(V a) { return _mm256_srli_epi32(a, 2); }
    VNG_AVX V Min(V a, V b) { return _mm256_min_epi32(a, b); }
    VNG_AVX V Max(V a, V b) { return _mm256_max_epi32(a, b); }
    VNG_AVX V Gt(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    VNG_AVX V AndNot(V m, V a) { return _mm256_andnot_si256(m, a); }
    VNG_AVX N Count(V nOut) { return _mm256_cvtepi32_ps(_mm256_add_epi32(nOut, _mm256_set1_epi32(8))); }
    VNG_AVX V Blend(V C, V d, N n, V vM) {
        const V q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(d), n));
        return _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(C, q), _mm256_setzero_si256()), vM);
    }
    VNG_AVX int Deinterleave(const uint16_t* s, int n, L* e, L* o) {
        const V lo = _mm256_set1_epi32(0xFFFF);
        int j = 0;
        for (; 2 * j + 16 <= n; j += 8) {
            const V v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * j));
            Store(e + j, _mm256_and_si256(v, lo));
            Store(o + j, _mm256_srli_epi32(v, 16));
        }
        return j;
    }
    VNG_AVX V Pack(V e, V o) { return _mm256_or_si256(e, _mm256_slli_epi32(o, 16)); }
    template <int P>
    VNG_AVX void StorePixels(uint16_t* p, V c0, V c1, V c2) {
        uint8_t* q = reinterpret_cast<uint8_t*>(p);
        StoreGroup<2, P>(q, _mm256_castsi256_si128(c0), _mm256_castsi256_si128(c1), _mm256_castsi256_si128(c2));
        StoreGroup<2, P>(q + 16 * P, _mm256_extracti128_si256(c0, 1), _mm256_extracti128_si256(c1, 1),
                         _mm256_extracti128_si256(c2, 1));
    }
};

#undef VNG_RECIPROCALS
#undef VNG_AVX
#undef VNG_SSE

namespace sse41 {
#define VNG_TARGET __attribute__((target("sse4.1")))
#include "pipeline/demosaic_vng_body.inc"
#undef VNG_TARGET
}  // namespace sse41

namespace avx2 {
#define VNG_TARGET __attribute__((target("avx2")))
#include "pipeline/demosaic_vng_body.inc"
#undef VNG_TARGET
}  // namespace avx2

}  // namespace

namespace demosaic {

template <typename T>
void DemosaicVngAt(SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    if (!IsColorPixel(P) || !FrameFits<T>(w, h, P)) return;
    DemosaicBorder(nBayer, pIn, pOut, w, h, nBits, P);
    if (w < 5 || h < 5) return;
    const int32_t M = DemosaicMaxValue<T>(nBits);
    using I16 = std::conditional_t<sizeof(T) == 1, Avx16, Avx32>;
    using I8 = std::conditional_t<sizeof(T) == 1, Sse16, Sse32>;
    switch (eLevel) {
        case SimdLevel::Avx2:
            if (P == 3)
                avx2::VectorInterior<I16, T, 3>(nBayer, pIn, pOut, w, h, M);
            else
                avx2::VectorInterior<I16, T, 4>(nBayer, pIn, pOut, w, h, M);
            break;
        case SimdLevel::Sse41:
            if (P == 3)
                sse41::VectorInterior<I8, T, 3>(nBayer, pIn, pOut, w, h, M);
            else
                sse41::VectorInterior<I8, T, 4>(nBayer, pIn, pOut, w, h, M);
            break;
        default: ScalarInterior(nBayer, pIn, pOut, w, h, M, P); break;
    }
}

template void DemosaicVngAt<uint8_t>(SimdLevel, uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicVngAt<uint16_t>(SimdLevel, uint32_t, const uint16_t*, uint16_t*, int, int, int, int);

}  // namespace demosaic

template <typename T>
void DemosaicVng(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    static const demosaic::SimdLevel eLevel = demosaic::DetectSimdLevel();
    demosaic::DemosaicVngAt(eLevel, nBayer, pIn, pOut, w, h, nBits, P);
}

template void DemosaicVng<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicVng<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int);

}  // namespace orvalix
