#include "pipeline/byte_lut.h"

#include <immintrin.h>

#include <cstring>

namespace orvalix {

namespace {

// Eight lookups gathered into one word: one store instead of eight, so the loop is bound by the
// table loads rather than by stores.
void PortableLut(const uint8_t* pLut, uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        uint64_t r = 0;
        for (int k = 0; k < 8; ++k) r |= uint64_t(pLut[(v >> (8 * k)) & 0xFF]) << (8 * k);
        std::memcpy(p + i, &r, 8);
    }
    for (; i < n; ++i) p[i] = pLut[p[i]];
}

// The table as sixteen 16-byte rows, one per high nibble: each row is looked up by the low nibble
// with a byte shuffle, merged only into the lanes whose high nibble selects it.
struct NibbleRows {
    __m512i aRow[16];
};

__attribute__((target("avx512f,avx512bw"))) inline NibbleRows LoadNibbleRows(const uint8_t* pLut) {
    NibbleRows t;
    for (int k = 0; k < 16; ++k)
        t.aRow[k] = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pLut + 16 * k)));
    return t;
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i NibbleLookup(const NibbleRows& t, __m512i x) {
    const __m512i nib = _mm512_set1_epi8(0x0F);
    const __m512i lo = _mm512_and_si512(x, nib);
    const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(x, 4), nib);
    __m512i r = _mm512_setzero_si512();
    for (int k = 0; k < 16; ++k) {
        const __mmask64 m = _mm512_cmpeq_epi8_mask(hi, _mm512_set1_epi8(char(k)));
        r = _mm512_mask_shuffle_epi8(r, m, t.aRow[k], lo);
    }
    return r;
}

__attribute__((target("avx512f,avx512bw"))) void Avx512Lut(const uint8_t* pLut, uint8_t* p, size_t n) {
    const NibbleRows t = LoadNibbleRows(pLut);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) _mm512_storeu_si512(p + i, NibbleLookup(t, _mm512_loadu_si512(p + i)));
    PortableLut(pLut, p + i, n - i);
}

// The table as four 64-byte quarters: a two-table byte permute looks up the low seven bits in the
// lower or the upper half, and the top bit chooses between the two results.
struct Quarters {
    __m512i a[4];
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline Quarters LoadQuarters(const uint8_t* pLut) {
    Quarters q;
    for (int k = 0; k < 4; ++k) q.a[k] = _mm512_loadu_si512(pLut + 64 * k);
    return q;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i QuarterLookup(const Quarters& q, __m512i x) {
    const __m512i lo = _mm512_permutex2var_epi8(q.a[0], x, q.a[1]);
    const __m512i hi = _mm512_permutex2var_epi8(q.a[2], x, q.a[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void VbmiLut(const uint8_t* pLut, uint8_t* p, size_t n) {
    const Quarters q = LoadQuarters(pLut);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) _mm512_storeu_si512(p + i, QuarterLookup(q, _mm512_loadu_si512(p + i)));
    PortableLut(pLut, p + i, n - i);
}

void PortablePairLut(const uint8_t* pEven, const uint8_t* pOdd, uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        p[i] = pEven[p[i]];
        p[i + 1] = pOdd[p[i + 1]];
    }
    if (i < n) p[i] = pEven[p[i]];
}

// Both tables looked up for every byte; the odd bytes (mask bits 1, 3, ...) take the second.
constexpr __mmask64 kOddBytes = 0xAAAAAAAAAAAAAAAAull;

__attribute__((target("avx512f,avx512bw"))) void Avx512PairLut(const uint8_t* pEven, const uint8_t* pOdd, uint8_t* p,
                                                               size_t n) {
    const NibbleRows te = LoadNibbleRows(pEven), to = LoadNibbleRows(pOdd);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i x = _mm512_loadu_si512(p + i);
        _mm512_storeu_si512(p + i, _mm512_mask_blend_epi8(kOddBytes, NibbleLookup(te, x), NibbleLookup(to, x)));
    }
    PortablePairLut(pEven, pOdd, p + i, n - i);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void VbmiPairLut(const uint8_t* pEven, const uint8_t* pOdd,
                                                                        uint8_t* p, size_t n) {
    const Quarters qe = LoadQuarters(pEven), qo = LoadQuarters(pOdd);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i x = _mm512_loadu_si512(p + i);
        _mm512_storeu_si512(p + i, _mm512_mask_blend_epi8(kOddBytes, QuarterLookup(qe, x), QuarterLookup(qo, x)));
    }
    PortablePairLut(pEven, pOdd, p + i, n - i);
}

}  // namespace

ByteLutPath BestByteLutPath() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512bw")) return ByteLutPath::Portable;
    return __builtin_cpu_supports("avx512vbmi") ? ByteLutPath::Avx512Vbmi : ByteLutPath::Avx512;
}

void ApplyByteLutWith(ByteLutPath ePath, const uint8_t* pLut, uint8_t* p, size_t n) {
    if (ePath == ByteLutPath::Avx512Vbmi)
        VbmiLut(pLut, p, n);
    else if (ePath == ByteLutPath::Avx512)
        Avx512Lut(pLut, p, n);
    else
        PortableLut(pLut, p, n);
}

void ApplyByteLut(const uint8_t* pLut, uint8_t* p, size_t n) {
    static const ByteLutPath ePath = BestByteLutPath();
    ApplyByteLutWith(ePath, pLut, p, n);
}

void ApplyBytePairLutWith(ByteLutPath ePath, const uint8_t* pEven, const uint8_t* pOdd, uint8_t* p, size_t n) {
    if (ePath == ByteLutPath::Avx512Vbmi)
        VbmiPairLut(pEven, pOdd, p, n);
    else if (ePath == ByteLutPath::Avx512)
        Avx512PairLut(pEven, pOdd, p, n);
    else
        PortablePairLut(pEven, pOdd, p, n);
}

void ApplyBytePairLut(const uint8_t* pEven, const uint8_t* pOdd, uint8_t* p, size_t n) {
    static const ByteLutPath ePath = BestByteLutPath();
    ApplyBytePairLutWith(ePath, pEven, pOdd, p, n);
}

}  // namespace orvalix
