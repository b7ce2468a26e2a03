// Vector forms of the 8-bit bilinear interior rows. The means are formed in byte lanes with exact
// floor arithmetic, so every output equals the scalar integer mean; green and colour sites
// alternate lanes and are chosen by a fixed mask. Pixels are then interleaved into three- or
// four-sample output.
#include "pipeline/demosaic_bilinear_simd.h"

#include <immintrin.h>

#include <array>

#include "pipeline/bayer.h"

namespace orvalix::demosaic {

SimdLevel DetectSimdLevel() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
    if (__builtin_cpu_supports("sse4.1")) return SimdLevel::Sse41;
    return SimdLevel::Scalar;
}

namespace {

// Byte shuffles that spread 16 samples of one channel over the 48 bytes of 16 three-sample pixels:
// kSpread[v][c] places channel c into output vector v (0x80: zero).
constexpr std::array<std::array<std::array<uint8_t, 16>, 3>, 3> MakeSpread() {
    std::array<std::array<std::array<uint8_t, 16>, 3>, 3> m{};
    for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 16; ++b) {
                const int k = 16 * v + b;
                m[v][c][b] = k % 3 == c ? uint8_t(k / 3) : uint8_t(0x80);
            }
    return m;
}
alignas(16) constexpr auto kSpread = MakeSpread();

// Lambdas do not take their function's target, so the small steps are functions of their own.
__attribute__((target("sse4.1"))) inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__attribute__((target("avx2"))) inline __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("sse4.1"))) inline __m128i SpreadMask(int v, int c) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread[v][c].data()));
}

// Stores 16 pixels from channel vectors r, g, b.
__attribute__((target("sse4.1"))) inline void Store16(uint8_t* p, int P, __m128i r, __m128i g, __m128i b) {
    if (P == 3) {
        for (int v = 0; v < 3; ++v) {
            const __m128i out = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(r, SpreadMask(v, 0)), _mm_shuffle_epi8(g, SpreadMask(v, 1))),
                _mm_shuffle_epi8(b, SpreadMask(v, 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * v), out);
        }
        return;
    }
    // Four samples a pixel: the fourth keeps what the output held.
    const __m128i keep = _mm_set1_epi32(int32_t(0xFF000000u));
    const __m128i rgLo = _mm_unpacklo_epi8(r, g), rgHi = _mm_unpackhi_epi8(r, g);
    const __m128i bLo = _mm_unpacklo_epi8(b, _mm_setzero_si128()), bHi = _mm_unpackhi_epi8(b, _mm_setzero_si128());
    const __m128i px[4] = {_mm_unpacklo_epi16(rgLo, bLo), _mm_unpackhi_epi16(rgLo, bLo), _mm_unpacklo_epi16(rgHi, bHi),
                           _mm_unpackhi_epi16(rgHi, bHi)};
    for (int i = 0; i < 4; ++i) {
        __m128i* q = reinterpret_cast<__m128i*>(p + 16 * i);
        _mm_storeu_si128(q, _mm_blendv_epi8(px[i], _mm_loadu_si128(q), keep));
    }
}

// Floor means in byte lanes. avg rounds up, so the floor of (a + b) / 2 is avg(a, b) less the
// low bit of a ^ b. For four samples, with h1, h2 the floors of the two pair means and t1, t2 their
// dropped low bits, floor((a + b + c + d) / 4) = floor((h1 + h2 + (t1 & t2)) / 2).
struct Planes128 {
    __m128i g, x, y;
};

__attribute__((target("sse4.1"))) inline __m128i Floor2(__m128i a, __m128i b, __m128i one, __m128i& t) {
    t = _mm_and_si128(_mm_xor_si128(a, b), one);
    return _mm_sub_epi8(_mm_avg_epu8(a, b), t);
}
__attribute__((target("sse4.1"))) inline __m128i Floor4(__m128i a, __m128i b, __m128i c, __m128i d, __m128i one) {
    __m128i t1, t2;
    const __m128i h1 = Floor2(a, b, one, t1), h2 = Floor2(c, d, one, t2);
    const __m128i odd = _mm_and_si128(_mm_xor_si128(h1, h2), one);
    return _mm_sub_epi8(_mm_avg_epu8(h1, h2), _mm_andnot_si128(_mm_and_si128(t1, t2), odd));
}

// Sixteen pixels from column x on.
__attribute__((target("sse4.1"))) inline Planes128 Means16(const uint8_t* s, const uint8_t* up, const uint8_t* dn,
                                                           int x, __m128i green) {
    const __m128i one = _mm_set1_epi8(1);
    const __m128i sm = Load16(s + x - 1), s0 = Load16(s + x), sp = Load16(s + x + 1);
    const __m128i um = Load16(up + x - 1), u0 = Load16(up + x), upp = Load16(up + x + 1);
    const __m128i dm = Load16(dn + x - 1), d0 = Load16(dn + x), dp = Load16(dn + x + 1);
    __m128i t;
    const __m128i gG = Floor2(s0, um, one, t), gX = Floor2(sm, sp, one, t), gY = Floor2(u0, d0, one, t);
    const __m128i cG = Floor4(u0, sp, d0, sm, one), cY = Floor4(um, upp, dm, dp, one);
    return {_mm_blendv_epi8(cG, gG, green), _mm_blendv_epi8(s0, gX, green), _mm_blendv_epi8(cY, gY, green)};
}

struct Planes256 {
    __m256i g, x, y;
};

__attribute__((target("avx2"))) inline __m256i Floor2(__m256i a, __m256i b, __m256i one, __m256i& t) {
    t = _mm256_and_si256(_mm256_xor_si256(a, b), one);
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), t);
}
__attribute__((target("avx2"))) inline __m256i Floor4(__m256i a, __m256i b, __m256i c, __m256i d, __m256i one) {
    __m256i t1, t2;
    const __m256i h1 = Floor2(a, b, one, t1), h2 = Floor2(c, d, one, t2);
    const __m256i odd = _mm256_and_si256(_mm256_xor_si256(h1, h2), one);
    return _mm256_sub_epi8(_mm256_avg_epu8(h1, h2), _mm256_andnot_si256(_mm256_and_si256(t1, t2), odd));
}

// Thirty-two pixels from column x on.
__attribute__((target("avx2"))) inline Planes256 Means32(const uint8_t* s, const uint8_t* up, const uint8_t* dn, int x,
                                                         __m256i green) {
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i sm = Load32(s + x - 1), s0 = Load32(s + x), sp = Load32(s + x + 1);
    const __m256i um = Load32(up + x - 1), u0 = Load32(up + x), upp = Load32(up + x + 1);
    const __m256i dm = Load32(dn + x - 1), d0 = Load32(dn + x), dp = Load32(dn + x + 1);
    __m256i t;
    const __m256i gG = Floor2(s0, um, one, t), gX = Floor2(sm, sp, one, t), gY = Floor2(u0, d0, one, t);
    const __m256i cG = Floor4(u0, sp, d0, sm, one), cY = Floor4(um, upp, dm, dp, one);
    return {_mm256_blendv_epi8(cG, gG, green), _mm256_blendv_epi8(s0, gX, green), _mm256_blendv_epi8(cY, gY, green)};
}

// Sixteen-bit samples: the same means in 16-bit lanes (avg_epu16 rounds up like avg_epu8), and
// the spread of 8 samples of one channel over the 24 samples of 8 three-sample pixels.
constexpr std::array<std::array<std::array<uint8_t, 16>, 3>, 3> MakeSpread16() {
    std::array<std::array<std::array<uint8_t, 16>, 3>, 3> m{};
    for (int v = 0; v < 3; ++v)
        for (int c = 0; c < 3; ++c)
            for (int e = 0; e < 8; ++e) {
                const int k = 8 * v + e;
                const bool bMine = k % 3 == c;
                m[v][c][2 * e] = bMine ? uint8_t(2 * (k / 3)) : uint8_t(0x80);
                m[v][c][2 * e + 1] = bMine ? uint8_t(2 * (k / 3) + 1) : uint8_t(0x80);
            }
    return m;
}
alignas(16) constexpr auto kSpread16 = MakeSpread16();

__attribute__((target("sse4.1"))) inline __m128i SpreadMask16(int v, int c) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread16[v][c].data()));
}

// Stores 8 pixels of 16-bit samples from channel vectors r, g, b.
__attribute__((target("sse4.1"))) inline void Store8x16(uint16_t* p, int P, __m128i r, __m128i g, __m128i b) {
    if (P == 3) {
        for (int v = 0; v < 3; ++v) {
            const __m128i out = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(r, SpreadMask16(v, 0)), _mm_shuffle_epi8(g, SpreadMask16(v, 1))),
                _mm_shuffle_epi8(b, SpreadMask16(v, 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8 * v), out);
        }
        return;
    }
    const __m128i rgLo = _mm_unpacklo_epi16(r, g), rgHi = _mm_unpackhi_epi16(r, g);
    const __m128i bLo = _mm_unpacklo_epi16(b, _mm_setzero_si128()), bHi = _mm_unpackhi_epi16(b, _mm_setzero_si128());
    const __m128i px[4] = {_mm_unpacklo_epi32(rgLo, bLo), _mm_unpackhi_epi32(rgLo, bLo), _mm_unpacklo_epi32(rgHi, bHi),
                           _mm_unpackhi_epi32(rgHi, bHi)};
    for (int i = 0; i < 4; ++i) {
        __m128i* q = reinterpret_cast<__m128i*>(p + 8 * i);
        _mm_storeu_si128(q, _mm_blend_epi16(px[i], _mm_loadu_si128(q), 0x88));  // the fourth samples stay
    }
}

__attribute__((target("sse4.1"))) inline __m128i Load8x16(const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__attribute__((target("avx2"))) inline __m256i Load16x16(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("sse4.1"))) inline __m128i Floor2x16(__m128i a, __m128i b, __m128i one, __m128i& t) {
    t = _mm_and_si128(_mm_xor_si128(a, b), one);
    return _mm_sub_epi16(_mm_avg_epu16(a, b), t);
}
__attribute__((target("sse4.1"))) inline __m128i Floor4x16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i one) {
    __m128i t1, t2;
    const __m128i h1 = Floor2x16(a, b, one, t1), h2 = Floor2x16(c, d, one, t2);
    const __m128i odd = _mm_and_si128(_mm_xor_si128(h1, h2), one);
    return _mm_sub_epi16(_mm_avg_epu16(h1, h2), _mm_andnot_si128(_mm_and_si128(t1, t2), odd));
}
__attribute__((target("avx2"))) inline __m256i Floor2x16(__m256i a, __m256i b, __m256i one, __m256i& t) {
    t = _mm256_and_si256(_mm256_xor_si256(a, b), one);
    return _mm256_sub_epi16(_mm256_avg_epu16(a, b), t);
}
__attribute__((target("avx2"))) inline __m256i Floor4x16(__m256i a, __m256i b, __m256i c, __m256i d, __m256i one) {
    __m256i t1, t2;
    const __m256i h1 = Floor2x16(a, b, one, t1), h2 = Floor2x16(c, d, one, t2);
    const __m256i odd = _mm256_and_si256(_mm256_xor_si256(h1, h2), one);
    return _mm256_sub_epi16(_mm256_avg_epu16(h1, h2), _mm256_andnot_si256(_mm256_and_si256(t1, t2), odd));
}

// Eight (SSE4.1) or sixteen (AVX2) pixels of 16-bit samples from column x on.
__attribute__((target("sse4.1"))) inline Planes128 Means8x16(const uint16_t* s, const uint16_t* up, const uint16_t* dn,
                                                             int x, __m128i green) {
    const __m128i one = _mm_set1_epi16(1);
    const __m128i sm = Load8x16(s + x - 1), s0 = Load8x16(s + x), sp = Load8x16(s + x + 1);
    const __m128i um = Load8x16(up + x - 1), u0 = Load8x16(up + x), upp = Load8x16(up + x + 1);
    const __m128i dm = Load8x16(dn + x - 1), d0 = Load8x16(dn + x), dp = Load8x16(dn + x + 1);
    __m128i t;
    const __m128i gG = Floor2x16(s0, um, one, t), gX = Floor2x16(sm, sp, one, t), gY = Floor2x16(u0, d0, one, t);
    const __m128i cG = Floor4x16(u0, sp, d0, sm, one), cY = Floor4x16(um, upp, dm, dp, one);
    return {_mm_blendv_epi8(cG, gG, green), _mm_blendv_epi8(s0, gX, green), _mm_blendv_epi8(cY, gY, green)};
}
__attribute__((target("avx2"))) inline Planes256 Means16x16(const uint16_t* s, const uint16_t* up, const uint16_t* dn,
                                                            int x, __m256i green) {
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i sm = Load16x16(s + x - 1), s0 = Load16x16(s + x), sp = Load16x16(s + x + 1);
    const __m256i um = Load16x16(up + x - 1), u0 = Load16x16(up + x), upp = Load16x16(up + x + 1);
    const __m256i dm = Load16x16(dn + x - 1), d0 = Load16x16(dn + x), dp = Load16x16(dn + x + 1);
    __m256i t;
    const __m256i gG = Floor2x16(s0, um, one, t), gX = Floor2x16(sm, sp, one, t), gY = Floor2x16(u0, d0, one, t);
    const __m256i cG = Floor4x16(u0, sp, d0, sm, one), cY = Floor4x16(um, upp, dm, dp, one);
    return {_mm256_blendv_epi8(cG, gG, green), _mm256_blendv_epi8(s0, gX, green), _mm256_blendv_epi8(cY, gY, green)};
}

}  // namespace

__attribute__((target("sse4.1"))) int BilinearRow8Sse41(const uint8_t* s, size_t w, uint8_t* o, int x0, int x1, int P,
                                                        bool bEvenGreen, int nX) {
    const uint8_t* up = s - w;
    const uint8_t* dn = s + w;
    // Lane i holds column x + i with x even: the even lanes are the low bytes of 16-bit words.
    const __m128i green = _mm_set1_epi16(bEvenGreen ? 0x00FF : int16_t(0xFF00));
    const bool bRed = nX == COLOR_RED;
    int x = x0;
    for (; x + 15 <= x1; x += 16) {
        const Planes128 m = Means16(s, up, dn, x, green);
        Store16(o + size_t(x) * size_t(P), P, bRed ? m.x : m.y, m.g, bRed ? m.y : m.x);
    }
    return x - x0;
}

__attribute__((target("avx2"))) int BilinearRow8Avx2(const uint8_t* s, size_t w, uint8_t* o, int x0, int x1, int P,
                                                     bool bEvenGreen, int nX) {
    const uint8_t* up = s - w;
    const uint8_t* dn = s + w;
    const __m256i green = _mm256_set1_epi16(bEvenGreen ? 0x00FF : int16_t(0xFF00));
    const bool bRed = nX == COLOR_RED;
    int x = x0;
    for (; x + 31 <= x1; x += 32) {
        const Planes256 m = Means32(s, up, dn, x, green);
        const __m256i r = bRed ? m.x : m.y, b = bRed ? m.y : m.x;
        uint8_t* p = o + size_t(x) * size_t(P);
        Store16(p, P, _mm256_castsi256_si128(r), _mm256_castsi256_si128(m.g), _mm256_castsi256_si128(b));
        Store16(p + 16 * P, P, _mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(m.g, 1),
                _mm256_extracti128_si256(b, 1));
    }
    return x - x0;
}

__attribute__((target("sse4.1"))) int BilinearRow16Sse41(const uint16_t* s, size_t w, uint16_t* o, int x0, int x1, int P,
                                                         bool bEvenGreen, int nX) {
    const uint16_t* up = s - w;
    const uint16_t* dn = s + w;
    // Lane i holds column x + i with x even: the even lanes are the low halves of 32-bit words.
    const __m128i green = _mm_set1_epi32(bEvenGreen ? 0x0000FFFF : int32_t(0xFFFF0000u));
    const bool bRed = nX == COLOR_RED;
    int x = x0;
    for (; x + 7 <= x1; x += 8) {
        const Planes128 m = Means8x16(s, up, dn, x, green);
        Store8x16(o + size_t(x) * size_t(P), P, bRed ? m.x : m.y, m.g, bRed ? m.y : m.x);
    }
    return x - x0;
}

__attribute__((target("avx2"))) int BilinearRow16Avx2(const uint16_t* s, size_t w, uint16_t* o, int x0, int x1, int P,
                                                      bool bEvenGreen, int nX) {
    const uint16_t* up = s - w;
    const uint16_t* dn = s + w;
    const __m256i green = _mm256_set1_epi32(bEvenGreen ? 0x0000FFFF : int32_t(0xFFFF0000u));
    const bool bRed = nX == COLOR_RED;
    int x = x0;
    for (; x + 15 <= x1; x += 16) {
        const Planes256 m = Means16x16(s, up, dn, x, green);
        const __m256i r = bRed ? m.x : m.y, b = bRed ? m.y : m.x;
        uint16_t* p = o + size_t(x) * size_t(P);
        Store8x16(p, P, _mm256_castsi256_si128(r), _mm256_castsi256_si128(m.g), _mm256_castsi256_si128(b));
        Store8x16(p + 8 * P, P, _mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(m.g, 1),
                  _mm256_extracti128_si256(b, 1));
    }
    return x - x0;
}

}  // namespace orvalix::demosaic
