// AVX2 interior of the edge-directed demosaic: 8-bit samples sixteen pixels a step in 16-bit
// lanes, 16-bit samples eight a step in 32-bit lanes (the Lanes types). The green estimate of one
// row ahead goes into a ring of three green rows, then each output row takes its three colours in
// one pass. Lanes of green and of red or blue sites run the same operations and the site kind
// picks the inputs, so no lane idles on a parity. The rows in use (five raw, three green, one
// output: about 15 bytes a column at 8 bits, 26 at 16) stay in the second-level cache; frames
// wider than kStrip columns are cut into strips. Narrower strips were measured slower (the
// processor's prefetch follows whole rows better), hence the wide strip and the raw row fetched
// ahead.
#include "pipeline/demosaic_edge_simd.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "pipeline/demosaic_common.h"

namespace orvalix::demosaic {

namespace {

#define ORVALIX_EDGE_AVX2 __attribute__((target("avx2"), always_inline)) inline
#define ORVALIX_EDGE_SSE41 __attribute__((target("sse4.1"), always_inline)) inline

constexpr int kStrip = 8192;

using V = __m256i;

ORVALIX_EDGE_SSE41 __m128i Load128(const void* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Byte shuffles spreading 16 samples of one channel over the 48 bytes of 16 three-sample pixels:
// kSpread[v][c] fills channel c of output vector v (0x80 leaves a zero).
constexpr std::array<std::array<std::array<uint8_t, 16>, 3>, 3> MakeSpread() {
    std::array<std::array<std::array<uint8_t, 16>, 3>, 3> a{};
    for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 16; ++b) {
                const int k = 16 * v + b;
                a[v][c][b] = k % 3 == c ? uint8_t(k / 3) : uint8_t(0x80);
            }
    return a;
}
alignas(16) constexpr auto kSpread = MakeSpread();

ORVALIX_EDGE_SSE41 __m128i Spread(__m128i v, int nOut, int c) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread[nOut][c].data())));
}

// The linear branch of the interpolation along green takes the quotient dc x num / den truncated
// toward zero. The product is exact in float for 8-bit samples (at most 255 x 255) and in double
// for 16-bit ones, and the quotient truncates as the integer one does (the plain form's argument).

// The mask operations every lane type of one instruction set shares.
struct Avx2Ops {
    using V = __m256i;
    static ORVALIX_EDGE_AVX2 V And(V a, V b) { return _mm256_and_si256(a, b); }
    static ORVALIX_EDGE_AVX2 V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static ORVALIX_EDGE_AVX2 V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static ORVALIX_EDGE_AVX2 V Not(V a) { return _mm256_xor_si256(a, _mm256_set1_epi32(-1)); }
    static ORVALIX_EDGE_AVX2 V Zero() { return _mm256_setzero_si256(); }
    static ORVALIX_EDGE_AVX2 V Pick(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }  // b where mask
};

struct Sse41Ops {
    using V = __m128i;
    static ORVALIX_EDGE_SSE41 V And(V a, V b) { return _mm_and_si128(a, b); }
    static ORVALIX_EDGE_SSE41 V Or(V a, V b) { return _mm_or_si128(a, b); }
    static ORVALIX_EDGE_SSE41 V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
    static ORVALIX_EDGE_SSE41 V Not(V a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
    static ORVALIX_EDGE_SSE41 V Zero() { return _mm_setzero_si128(); }
    static ORVALIX_EDGE_SSE41 V Pick(V a, V b, V mask) { return _mm_blendv_epi8(a, b, mask); }
};

// 8-bit samples in sixteen 16-bit lanes; every sum and difference of the method fits.
struct Avx2Lanes8 : Avx2Ops {
    using T = uint8_t;
    using Green = int16_t;  // a sample of the green ring
    static constexpr int kN = 16;
    static ORVALIX_EDGE_AVX2 V Raw(const T* p) { return _mm256_cvtepu8_epi16(Load128(p)); }
    static ORVALIX_EDGE_AVX2 V LoadGreen(const Green* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static ORVALIX_EDGE_AVX2 void StoreGreen(Green* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static ORVALIX_EDGE_AVX2 V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static ORVALIX_EDGE_AVX2 V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static ORVALIX_EDGE_AVX2 V Twice(V a) { return _mm256_slli_epi16(a, 1); }
    static ORVALIX_EDGE_AVX2 V Half(V a) { return _mm256_srli_epi16(a, 1); }  // of a sum >= 0
    static ORVALIX_EDGE_AVX2 V AbsDiff(V a, V b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
    static ORVALIX_EDGE_AVX2 V Min(V a, V b) { return _mm256_min_epi16(a, b); }
    static ORVALIX_EDGE_AVX2 V Max(V a, V b) { return _mm256_max_epi16(a, b); }
    static ORVALIX_EDGE_AVX2 V Greater(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static ORVALIX_EDGE_AVX2 V Set(int32_t v) { return _mm256_set1_epi16(int16_t(v)); }
    static ORVALIX_EDGE_AVX2 V EvenLanes() { return _mm256_set1_epi32(0x0000FFFF); }
    // v / 4 truncated toward zero.
    static ORVALIX_EDGE_AVX2 V Quarter(V v) {
        return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_and_si256(_mm256_srai_epi16(v, 15), Set(3))), 2);
    }
    // 32-bit lanes in the order unpack gives (elements 0-3, 8-11 and 4-7, 12-15); the pack
    // restores it.
    static ORVALIX_EDGE_AVX2 V Quotient(V num, V dc, V den) {
        const V pl = _mm256_mullo_epi16(dc, num), ph = _mm256_mulhi_epi16(dc, num);
        const V p0 = _mm256_unpacklo_epi16(pl, ph), p1 = _mm256_unpackhi_epi16(pl, ph);
        const V d0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(den, den), 16);
        const V d1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(den, den), 16);
        const V q0 = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(p0), _mm256_cvtepi32_ps(d0)));
        const V q1 = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(p1), _mm256_cvtepi32_ps(d1)));
        return _mm256_packs_epi32(q0, q1);
    }
    // The same at every other lane only (lanes: their mask; bOdd: the odd ones), one division for
    // the eight: with the other lane of each pair zeroed, the pair's multiply-add is the one product.
    static ORVALIX_EDGE_AVX2 V QuotientAt(V num, V dc, V den, V lanes, bool bOdd) {
        const V p = _mm256_madd_epi16(_mm256_and_si256(dc, lanes), num);
        const V d = bOdd ? _mm256_srai_epi32(den, 16) : _mm256_srai_epi32(_mm256_slli_epi32(den, 16), 16);
        const V q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(p), _mm256_cvtepi32_ps(d)));
        return bOdd ? _mm256_slli_epi32(q, 16) : _mm256_and_si256(q, _mm256_set1_epi32(0xFFFF));
    }
    // Stores 16 pixels of red, green and blue samples (0 .. 255); P = 4 keeps the fourth.
    static ORVALIX_EDGE_AVX2 void Store(T* p, int P, V r, V g, V b) {
        const V p01 = _mm256_permute4x64_epi64(_mm256_packus_epi16(r, g), 0xD8);
        const V p22 = _mm256_permute4x64_epi64(_mm256_packus_epi16(b, b), 0xD8);
        const __m128i c0 = _mm256_castsi256_si128(p01), c1 = _mm256_extracti128_si256(p01, 1);
        const __m128i c2 = _mm256_castsi256_si128(p22);
        if (P == 3) {
            for (int v = 0; v < 3; ++v) {
                const __m128i out = _mm_or_si128(_mm_or_si128(Spread(c0, v, 0), Spread(c1, v, 1)), Spread(c2, v, 2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * v), out);
            }
            return;
        }
        // As 32-bit words c0 | c1 << 8 | c2 << 16; unpack works within 128-bit halves: px[0]
        // holds pixels 0-3 and 8-11, px[1] 4-7 and 12-15.
        const V lo01 = _mm256_cvtepu8_epi16(c0), hi01 = _mm256_slli_epi16(_mm256_cvtepu8_epi16(c1), 8);
        const V w01 = _mm256_or_si256(lo01, hi01), w2 = _mm256_cvtepu8_epi16(c2);
        const V px[2] = {_mm256_unpacklo_epi16(w01, w2), _mm256_unpackhi_epi16(w01, w2)};
        const V q0 = _mm256_permute2x128_si256(px[0], px[1], 0x20);
        const V q1 = _mm256_permute2x128_si256(px[0], px[1], 0x31);
        const V keep = _mm256_set1_epi32(int32_t(0xFF000000u));
        V* d = reinterpret_cast<V*>(p);
        _mm256_storeu_si256(d, _mm256_blendv_epi8(q0, _mm256_loadu_si256(d), keep));
        _mm256_storeu_si256(d + 1, _mm256_blendv_epi8(q1, _mm256_loadu_si256(d + 1), keep));
    }
};

ORVALIX_EDGE_AVX2 __m128i Quotients4(__m128i num, __m128i dc, __m128i den) {
    const __m256d p = _mm256_mul_pd(_mm256_cvtepi32_pd(dc), _mm256_cvtepi32_pd(num));
    return _mm256_cvttpd_epi32(_mm256_div_pd(p, _mm256_cvtepi32_pd(den)));
}

// 16-bit samples in eight 32-bit lanes.
struct Avx2Lanes16 : Avx2Ops {
    using T = uint16_t;
    using Green = uint16_t;
    static constexpr int kN = 8;
    static ORVALIX_EDGE_AVX2 V Raw(const T* p) { return _mm256_cvtepu16_epi32(Load128(p)); }
    static ORVALIX_EDGE_AVX2 V LoadGreen(const Green* p) { return Raw(p); }
    static ORVALIX_EDGE_AVX2 void StoreGreen(Green* p, V v) {
        const V packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
    }
    static ORVALIX_EDGE_AVX2 V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static ORVALIX_EDGE_AVX2 V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static ORVALIX_EDGE_AVX2 V Twice(V a) { return _mm256_slli_epi32(a, 1); }
    static ORVALIX_EDGE_AVX2 V Half(V a) { return _mm256_srli_epi32(a, 1); }
    static ORVALIX_EDGE_AVX2 V AbsDiff(V a, V b) { return _mm256_abs_epi32(_mm256_sub_epi32(a, b)); }
    static ORVALIX_EDGE_AVX2 V Min(V a, V b) { return _mm256_min_epi32(a, b); }
    static ORVALIX_EDGE_AVX2 V Max(V a, V b) { return _mm256_max_epi32(a, b); }
    static ORVALIX_EDGE_AVX2 V Greater(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static ORVALIX_EDGE_AVX2 V Set(int32_t v) { return _mm256_set1_epi32(v); }
    static ORVALIX_EDGE_AVX2 V EvenLanes() { return _mm256_set1_epi64x(0xFFFFFFFFll); }
    static ORVALIX_EDGE_AVX2 V Quarter(V v) {
        return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_and_si256(_mm256_srai_epi32(v, 31), Set(3))), 2);
    }
    static ORVALIX_EDGE_AVX2 V Quotient(V num, V dc, V den) {
        const __m128i lo =
            Quotients4(_mm256_castsi256_si128(num), _mm256_castsi256_si128(dc), _mm256_castsi256_si128(den));
        const __m128i hi = Quotients4(_mm256_extracti128_si256(num, 1), _mm256_extracti128_si256(dc, 1),
                                      _mm256_extracti128_si256(den, 1));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    static ORVALIX_EDGE_AVX2 V QuotientAt(V num, V dc, V den, V, bool) { return Quotient(num, dc, den); }
    // Stores 8 pixels: as 64-bit words r | g << 16 | b << 32, unpack giving pixels 0, 1, 4, 5 and
    // 2, 3, 6, 7.
    static ORVALIX_EDGE_AVX2 void Store(T* p, int P, V r, V g, V b) {
        const V rg = _mm256_or_si256(r, _mm256_slli_epi32(g, 16));
        const V lo = _mm256_unpacklo_epi32(rg, b), hi = _mm256_unpackhi_epi32(rg, b);
        const V q0 = _mm256_permute2x128_si256(lo, hi, 0x20), q1 = _mm256_permute2x128_si256(lo, hi, 0x31);
        uint8_t* d = reinterpret_cast<uint8_t*>(p);
        if (P == 4) {
            const V keep = _mm256_set1_epi64x(int64_t(0xFFFF000000000000ull));
            V* v = reinterpret_cast<V*>(d);
            _mm256_storeu_si256(v, _mm256_blendv_epi8(q0, _mm256_loadu_si256(v), keep));
            _mm256_storeu_si256(v + 1, _mm256_blendv_epi8(q1, _mm256_loadu_si256(v + 1), keep));
            return;
        }
        // Two pixels a 16-byte chunk become 12 bytes; each store's last 4 bytes are rewritten by
        // the next, and the last chunk is written as 8 + 4 bytes.
        const V pack = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 8, 9,
                                        10, 11, 12, 13, -1, -1, -1, -1);
        const V a = _mm256_shuffle_epi8(q0, pack), c = _mm256_shuffle_epi8(q1, pack);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm256_extracti128_si256(a, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm256_castsi256_si128(c));
        const __m128i last = _mm256_extracti128_si256(c, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 36), last);
        const int32_t nTail = _mm_cvtsi128_si32(_mm_srli_si128(last, 8));
        std::memcpy(d + 44, &nTail, 4);
    }
};

// Byte shuffles of 8 three-sample pixels from rg (8 red, then 8 green samples) and b (8 blue):
// kSpread8[v][0] takes from rg, kSpread8[v][1] from b, for output bytes 16 v .. 16 v + 15.
constexpr std::array<std::array<std::array<uint8_t, 16>, 2>, 2> MakeSpread8() {
    std::array<std::array<std::array<uint8_t, 16>, 2>, 2> a{};
    for (int v = 0; v < 2; ++v)
        for (int b = 0; b < 16; ++b) {
            const int k = 16 * v + b, c = k % 3, px = k / 3;
            a[v][0][b] = k < 24 && c < 2 ? uint8_t(8 * c + px) : uint8_t(0x80);
            a[v][1][b] = k < 24 && c == 2 ? uint8_t(px) : uint8_t(0x80);
        }
    return a;
}
alignas(16) constexpr auto kSpread8 = MakeSpread8();

ORVALIX_EDGE_SSE41 __m128i Spread8(__m128i v, int nOut, int nSource) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread8[nOut][nSource].data())));
}

// The lane types on SSE4.1: half as many lanes, the same steps.
struct Sse41Lanes8 : Sse41Ops {
    using T = uint8_t;
    using Green = int16_t;
    static constexpr int kN = 8;
    static ORVALIX_EDGE_SSE41 V Raw(const T* p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static ORVALIX_EDGE_SSE41 V LoadGreen(const Green* p) { return Load128(p); }
    static ORVALIX_EDGE_SSE41 void StoreGreen(Green* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static ORVALIX_EDGE_SSE41 V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static ORVALIX_EDGE_SSE41 V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static ORVALIX_EDGE_SSE41 V Twice(V a) { return _mm_slli_epi16(a, 1); }
    static ORVALIX_EDGE_SSE41 V Half(V a) { return _mm_srli_epi16(a, 1); }
    static ORVALIX_EDGE_SSE41 V AbsDiff(V a, V b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); }
    static ORVALIX_EDGE_SSE41 V Min(V a, V b) { return _mm_min_epi16(a, b); }
    static ORVALIX_EDGE_SSE41 V Max(V a, V b) { return _mm_max_epi16(a, b); }
    static ORVALIX_EDGE_SSE41 V Greater(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    static ORVALIX_EDGE_SSE41 V Set(int32_t v) { return _mm_set1_epi16(int16_t(v)); }
    static ORVALIX_EDGE_SSE41 V EvenLanes() { return _mm_set1_epi32(0x0000FFFF); }
    static ORVALIX_EDGE_SSE41 V Quarter(V v) {
        return _mm_srai_epi16(_mm_add_epi16(v, _mm_and_si128(_mm_srai_epi16(v, 15), Set(3))), 2);
    }
    static ORVALIX_EDGE_SSE41 V Quotient(V num, V dc, V den) {
        const V pl = _mm_mullo_epi16(dc, num), ph = _mm_mulhi_epi16(dc, num);
        const V p0 = _mm_unpacklo_epi16(pl, ph), p1 = _mm_unpackhi_epi16(pl, ph);
        const V d0 = _mm_srai_epi32(_mm_unpacklo_epi16(den, den), 16);
        const V d1 = _mm_srai_epi32(_mm_unpackhi_epi16(den, den), 16);
        const V q0 = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(p0), _mm_cvtepi32_ps(d0)));
        const V q1 = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(p1), _mm_cvtepi32_ps(d1)));
        return _mm_packs_epi32(q0, q1);
    }
    static ORVALIX_EDGE_SSE41 V QuotientAt(V num, V dc, V den, V lanes, bool bOdd) {
        const V p = _mm_madd_epi16(_mm_and_si128(dc, lanes), num);
        const V d = bOdd ? _mm_srai_epi32(den, 16) : _mm_srai_epi32(_mm_slli_epi32(den, 16), 16);
        const V q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(p), _mm_cvtepi32_ps(d)));
        return bOdd ? _mm_slli_epi32(q, 16) : _mm_and_si128(q, _mm_set1_epi32(0xFFFF));
    }
    static ORVALIX_EDGE_SSE41 void Store(T* p, int P, V r, V g, V b) {
        const V rg = _mm_packus_epi16(r, g), bb = _mm_packus_epi16(b, b);
        if (P == 3) {
            _mm_storeu_si128(reinterpret_cast<V*>(p), _mm_or_si128(Spread8(rg, 0, 0), Spread8(bb, 0, 1)));
            _mm_storel_epi64(reinterpret_cast<V*>(p + 16), _mm_or_si128(Spread8(rg, 1, 0), Spread8(bb, 1, 1)));
            return;
        }
        // As 32-bit words r | g << 8 | b << 16, the top byte kept.
        const V w01 = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8)), w2 = _mm_unpacklo_epi8(bb, _mm_setzero_si128());
        const V keep = _mm_set1_epi32(int32_t(0xFF000000u));
        V* d = reinterpret_cast<V*>(p);
        _mm_storeu_si128(d, _mm_blendv_epi8(_mm_unpacklo_epi16(w01, w2), _mm_loadu_si128(d), keep));
        _mm_storeu_si128(d + 1, _mm_blendv_epi8(_mm_unpackhi_epi16(w01, w2), _mm_loadu_si128(d + 1), keep));
    }
};

ORVALIX_EDGE_SSE41 __m128i Quotients2(__m128i num, __m128i dc, __m128i den) {
    const __m128d p = _mm_mul_pd(_mm_cvtepi32_pd(dc), _mm_cvtepi32_pd(num));
    return _mm_cvttpd_epi32(_mm_div_pd(p, _mm_cvtepi32_pd(den)));
}

struct Sse41Lanes16 : Sse41Ops {
    using T = uint16_t;
    using Green = uint16_t;
    static constexpr int kN = 4;
    static ORVALIX_EDGE_SSE41 V Raw(const T* p) {
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    static ORVALIX_EDGE_SSE41 V LoadGreen(const Green* p) { return Raw(p); }
    static ORVALIX_EDGE_SSE41 void StoreGreen(Green* p, V v) {
        _mm_storel_epi64(reinterpret_cast<V*>(p), _mm_packus_epi32(v, v));
    }
    static ORVALIX_EDGE_SSE41 V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static ORVALIX_EDGE_SSE41 V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static ORVALIX_EDGE_SSE41 V Twice(V a) { return _mm_slli_epi32(a, 1); }
    static ORVALIX_EDGE_SSE41 V Half(V a) { return _mm_srli_epi32(a, 1); }
    static ORVALIX_EDGE_SSE41 V AbsDiff(V a, V b) { return _mm_abs_epi32(_mm_sub_epi32(a, b)); }
    static ORVALIX_EDGE_SSE41 V Min(V a, V b) { return _mm_min_epi32(a, b); }
    static ORVALIX_EDGE_SSE41 V Max(V a, V b) { return _mm_max_epi32(a, b); }
    static ORVALIX_EDGE_SSE41 V Greater(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    static ORVALIX_EDGE_SSE41 V Set(int32_t v) { return _mm_set1_epi32(v); }
    static ORVALIX_EDGE_SSE41 V EvenLanes() { return _mm_set1_epi64x(0xFFFFFFFFll); }
    static ORVALIX_EDGE_SSE41 V Quarter(V v) {
        return _mm_srai_epi32(_mm_add_epi32(v, _mm_and_si128(_mm_srai_epi32(v, 31), Set(3))), 2);
    }
    static ORVALIX_EDGE_SSE41 V Quotient(V num, V dc, V den) {
        const V lo = Quotients2(num, dc, den);
        const V hi = Quotients2(_mm_srli_si128(num, 8), _mm_srli_si128(dc, 8), _mm_srli_si128(den, 8));
        return _mm_unpacklo_epi64(lo, hi);
    }
    static ORVALIX_EDGE_SSE41 V QuotientAt(V num, V dc, V den, V, bool) { return Quotient(num, dc, den); }
    // 4 pixels as 64-bit words r | g << 16 | b << 32; three-sample pixels as 12 + 12 bytes, the
    // second chunk written as 8 + 4.
    static ORVALIX_EDGE_SSE41 void Store(T* p, int P, V r, V g, V b) {
        const V rg = _mm_or_si128(r, _mm_slli_epi32(g, 16));
        const V lo = _mm_unpacklo_epi32(rg, b), hi = _mm_unpackhi_epi32(rg, b);
        uint8_t* d = reinterpret_cast<uint8_t*>(p);
        if (P == 4) {
            const V keep = _mm_set1_epi64x(int64_t(0xFFFF000000000000ull));
            V* v = reinterpret_cast<V*>(d);
            _mm_storeu_si128(v, _mm_blendv_epi8(lo, _mm_loadu_si128(v), keep));
            _mm_storeu_si128(v + 1, _mm_blendv_epi8(hi, _mm_loadu_si128(v + 1), keep));
            return;
        }
        const V pack = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
        const V a = _mm_shuffle_epi8(lo, pack), c = _mm_shuffle_epi8(hi, pack);
        _mm_storeu_si128(reinterpret_cast<V*>(d), a);
        _mm_storel_epi64(reinterpret_cast<V*>(d + 12), c);
        const int32_t nTail = _mm_cvtsi128_si32(_mm_srli_si128(c, 8));
        std::memcpy(d + 20, &nTail, 4);
    }
};

namespace avx2 {
#define EDGE_INLINE __attribute__((target("avx2"), always_inline)) inline
#define EDGE_TARGET __attribute__((target("avx2")))
#include "pipeline/demosaic_edge_body.inc"
#undef EDGE_INLINE
#undef EDGE_TARGET
}  // namespace avx2

namespace sse41 {
#define EDGE_INLINE __attribute__((target("sse4.1"), always_inline)) inline
#define EDGE_TARGET __attribute__((target("sse4.1")))
#include "pipeline/demosaic_edge_body.inc"
#undef EDGE_INLINE
#undef EDGE_TARGET
}  // namespace sse41

}  // namespace

void EdgeInteriorAvx2(uint32_t nBayer, const uint8_t* pIn, uint8_t* pOut, int w, int h, int32_t M, int P) {
    avx2::Interior<Avx2Lanes8>(nBayer, pIn, pOut, w, h, M, P);
}

void EdgeInteriorAvx2(uint32_t nBayer, const uint16_t* pIn, uint16_t* pOut, int w, int h, int32_t M, int P) {
    avx2::Interior<Avx2Lanes16>(nBayer, pIn, pOut, w, h, M, P);
}

void EdgeInteriorSse41(uint32_t nBayer, const uint8_t* pIn, uint8_t* pOut, int w, int h, int32_t M, int P) {
    sse41::Interior<Sse41Lanes8>(nBayer, pIn, pOut, w, h, M, P);
}

void EdgeInteriorSse41(uint32_t nBayer, const uint16_t* pIn, uint16_t* pOut, int w, int h, int32_t M, int P) {
    sse41::Interior<Sse41Lanes16>(nBayer, pIn, pOut, w, h, M, P);
}

}  // namespace orvalix::demosaic
