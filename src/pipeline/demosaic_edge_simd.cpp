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

constexpr int kStrip = 8192;

using V = __m256i;

ORVALIX_EDGE_AVX2 V Pick(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }  // b where mask
ORVALIX_EDGE_AVX2 __m128i Load128(const void* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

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

ORVALIX_EDGE_AVX2 __m128i Spread(__m128i v, int nOut, int c) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread[nOut][c].data())));
}

// The linear branch of the interpolation along green takes the quotient dc x num / den truncated
// toward zero. The product is exact in float for 8-bit samples (at most 255 x 255) and in double
// for 16-bit ones, and the quotient truncates as the integer one does (the plain form's argument).

// 8-bit samples in sixteen 16-bit lanes; every sum and difference of the method fits.
struct Lanes8 {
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
struct Lanes16 {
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

template <class L>
ORVALIX_EDGE_AVX2 V Limit(V v, V m) {
    return L::Min(L::Max(v, _mm256_setzero_si256()), m);
}

// (3 a + C + b - c) / 4: the green estimate along one direction.
template <class L>
ORVALIX_EDGE_AVX2 V Estimate(V a, V C, V b, V c) {
    return L::Quarter(L::Sub(L::Add(L::Add(L::Add(a, L::Twice(a)), C), b), c));
}

// Interpolation along green, clamped; QuotientAt's lanes and bOdd when only every other lane is
// needed (bHalf).
template <class L, bool bHalf>
ORVALIX_EDGE_AVX2 V AlongGreen(V g1, V gc, V g2, V c1, V c2, V m, V lanes = V(), bool bOdd = false) {
    const V between = _mm256_and_si256(L::Greater(gc, L::Min(g1, g2)), L::Greater(L::Max(g1, g2), gc));
    const V extreme = L::Add(L::Quarter(L::Sub(L::Sub(L::Twice(gc), g1), g2)), L::Half(L::Add(c1, c2)));
    const V num = L::Sub(gc, g1), dc = L::Sub(c2, c1);
    // Outside the linear branch the divisor may be 0; any non-zero value does there.
    const V den = _mm256_or_si256(L::Sub(g2, g1), _mm256_andnot_si256(between, L::Set(1)));
    const V q = bHalf ? L::QuotientAt(num, dc, den, lanes, bOdd) : L::Quotient(num, dc, den);
    return Limit<L>(Pick(extreme, L::Add(c1, q), between), m);
}

// Pass 1 at the sites from column x of the row whose raw rows y-2 .. y+2 are s[0..4]: the raw
// sample at green sites, the estimate along the least one-sided gradient at the others.
template <class L>
ORVALIX_EDGE_AVX2 V GreenBlock(const typename L::T* const s[5], int x, V colour, V m) {
    const V C = L::Raw(s[2] + x);
    const V n1 = L::Raw(s[1] + x), n2 = L::Raw(s[0] + x), s1 = L::Raw(s[3] + x), s2 = L::Raw(s[4] + x);
    const V w1 = L::Raw(s[2] + x - 1), w2 = L::Raw(s[2] + x - 2), e1 = L::Raw(s[2] + x + 1), e2 = L::Raw(s[2] + x + 2);
    const V v = L::AbsDiff(n1, s1), hz = L::AbsDiff(w1, e1);
    const V gN = L::Add(v, L::Twice(L::AbsDiff(n2, C))), gE = L::Add(hz, L::Twice(L::AbsDiff(e2, C)));
    const V gW = L::Add(hz, L::Twice(L::AbsDiff(w2, C))), gS = L::Add(v, L::Twice(L::AbsDiff(s2, C)));
    // The earlier direction wins ties: a later one takes over only when strictly smaller.
    V nBest = gN, nEst = Estimate<L>(n1, C, s1, n2);
    nEst = Pick(nEst, Estimate<L>(e1, C, w1, e2), L::Greater(nBest, gE));
    nBest = L::Min(nBest, gE);
    nEst = Pick(nEst, Estimate<L>(w1, C, e1, w2), L::Greater(nBest, gW));
    nBest = L::Min(nBest, gW);
    nEst = Pick(nEst, Estimate<L>(s1, C, n1, s2), L::Greater(nBest, gS));
    return Pick(C, Limit<L>(nEst, m), colour);
}

// Output samples of the pixels from column x: g[0..2] are the green rows y-1 .. y+1 at column x.
// At green sites X is the horizontal and Y the vertical colour; at the others X is the site's own
// sample and Y the colour along the smoother diagonal. colour: the lanes of red and blue sites,
// the even ones when bColourEven.
struct Colours {
    V g, x, y;
};

template <class L>
ORVALIX_EDGE_AVX2 Colours OutBlock(const typename L::T* const s[5], int x, const typename L::Green* const g[3],
                                   V colour, bool bColourEven, V m) {
    const V C = L::Raw(s[2] + x);
    const V Gc = L::LoadGreen(g[1]), Gn = L::LoadGreen(g[0]), Gs = L::LoadGreen(g[2]);
    const V Gw = L::LoadGreen(g[1] - 1), Ge = L::LoadGreen(g[1] + 1);
    const V Gnw = L::LoadGreen(g[0] - 1), Gne = L::LoadGreen(g[0] + 1);
    const V Gsw = L::LoadGreen(g[2] - 1), Gse = L::LoadGreen(g[2] + 1);
    const V Sn = L::Raw(s[1] + x), Ss = L::Raw(s[3] + x), Sw = L::Raw(s[2] + x - 1), Se = L::Raw(s[2] + x + 1);
    const V Snw = L::Raw(s[1] + x - 1), Sne = L::Raw(s[1] + x + 1), Ssw = L::Raw(s[3] + x - 1);
    const V Sse = L::Raw(s[3] + x + 1);
    const V d1 = L::Add(L::Add(L::Add(L::AbsDiff(Snw, Sse), L::AbsDiff(L::Raw(s[0] + x - 2), C)),
                               L::Add(L::AbsDiff(C, L::Raw(s[4] + x + 2)), L::AbsDiff(Gnw, Gc))),
                        L::AbsDiff(Gc, Gse));
    const V d2 = L::Add(L::Add(L::Add(L::AbsDiff(Sne, Ssw), L::AbsDiff(L::Raw(s[0] + x + 2), C)),
                               L::Add(L::AbsDiff(C, L::Raw(s[4] + x - 2)), L::AbsDiff(Gne, Gc))),
                        L::AbsDiff(Gc, Gsw));
    const V b1 = L::Greater(d2, d1);  // north-west to south-east; ties go the other way
    const V sel = _mm256_and_si256(b1, colour);
    // Red or blue sites interpolate along the chosen diagonal, green sites vertically.
    const V g1 = Pick(Pick(Gn, Gne, colour), Gnw, sel), g2 = Pick(Pick(Gs, Gsw, colour), Gse, sel);
    const V c1 = Pick(Pick(Sn, Sne, colour), Snw, sel), c2 = Pick(Pick(Ss, Ssw, colour), Sse, sel);
    Colours r;
    r.g = Gc;
    r.y = AlongGreen<L, false>(g1, Gc, g2, c1, c2, m);
    // The horizontal colour is kept at green sites only.
    const V green = _mm256_xor_si256(colour, _mm256_set1_epi32(-1));
    r.x = Pick(AlongGreen<L, true>(Gw, Gc, Ge, Sw, Se, m, green, bColourEven), C, colour);
    return r;
}

template <class L>
struct Frame {
    uint32_t nBayer;
    const typename L::T* pIn;
    typename L::T* pOut;
    int w, h, P;
    size_t nRow;
    V m;
};

template <class L>
ORVALIX_EDGE_AVX2 void RawRows(const Frame<L>& f, int y, const typename L::T* s[5]) {
    for (int d = -2; d <= 2; ++d) s[d + 2] = f.pIn + size_t(y + d) * size_t(f.w);
}

template <class L>
ORVALIX_EDGE_AVX2 int ColourParity(const Frame<L>& f, int y) {
    return RowKindOf(f.nBayer, y).nEven == COLOR_GREEN ? 1 : 0;
}

// Red and blue sites of a block from column x in a row whose colour sites have column parity
// nParity: the even lanes when bEven.
template <class L>
ORVALIX_EDGE_AVX2 V ColourLanes(int x, int nParity, bool& bEven) {
    bEven = ((x ^ nParity) & 1) == 0;
    return bEven ? L::EvenLanes() : _mm256_xor_si256(L::EvenLanes(), _mm256_set1_epi32(-1));
}

// Greens of row y over the columns [gl, gr) into dst (column gl at dst[0]): the rim's from the
// output DemosaicBorder wrote, the interior's from pass 1.
template <class L>
ORVALIX_EDGE_AVX2 void GreenRow(const Frame<L>& f, int y, int gl, int gr, typename L::Green* dst) {
    const typename L::T* o = OutRow(f.pOut, f.nRow, f.h, y) + COLOR_GREEN;
    if (y < 2 || y > f.h - 3) {
        for (int x = gl; x < gr; ++x) dst[x - gl] = typename L::Green(o[size_t(x) * size_t(f.P)]);
        return;
    }
    const typename L::T* s[5];
    RawRows(f, y, s);
    const int nParity = ColourParity(f, y);
    const int lo = std::max(gl, 2), hi = std::min(gr, f.w - 2);
    // The raw row the next call adds, fetched ahead.
    const typename L::T* pAhead = f.pIn + size_t(std::min(y + 3, f.h - 1)) * size_t(f.w);
    // The last block steps back to end at hi; the pixels it repeats get the same values.
    for (int x = lo; x < hi; x += L::kN) {
        const int x0 = std::min(x, hi - L::kN);
        _mm_prefetch(reinterpret_cast<const char*>(pAhead + x0), _MM_HINT_T0);
        bool bEven;
        const V colour = ColourLanes<L>(x0, nParity, bEven);
        L::StoreGreen(dst + (x0 - gl), GreenBlock<L>(s, x0, colour, f.m));
    }
    if (gl < 2) dst[0] = typename L::Green(o[size_t(gl) * size_t(f.P)]);
    if (gr > f.w - 2) dst[gr - 1 - gl] = typename L::Green(o[size_t(gr - 1) * size_t(f.P)]);
}

template <class L>
ORVALIX_EDGE_AVX2 void OutputRow(const Frame<L>& f, int y, int xa, int xb, int gl,
                                 typename L::Green* const aRing[3]) {
    const typename L::T* s[5];
    RawRows(f, y, s);
    const typename L::Green* g[3];
    const int nParity = ColourParity(f, y);
    const RowKind k = RowKindOf(f.nBayer, y);
    const bool bRedSites = (nParity ? k.nOdd : k.nEven) == COLOR_RED;
    typename L::T* o = OutRow(f.pOut, f.nRow, f.h, y);
    for (int x = xa; x < xb; x += L::kN) {
        const int x0 = std::min(x, xb - L::kN);
        for (int d = 0; d < 3; ++d) g[d] = aRing[(y + 2 + d) % 3] + (x0 - gl);
        bool bEven;
        const V colour = ColourLanes<L>(x0, nParity, bEven);
        const Colours c = OutBlock<L>(s, x0, g, colour, bEven, f.m);
        L::Store(o + size_t(x0) * size_t(f.P), f.P, bRedSites ? c.x : c.y, c.g, bRedSites ? c.y : c.x);
    }
}

// One strip of interior columns [xa, xb), at least L::kN wide, down every interior row.
template <class L>
__attribute__((target("avx2"))) void Strip(const Frame<L>& f, int xa, int xb) {
    alignas(32) typename L::Green aGreen[3][kStrip + 2];
    typename L::Green* const aRing[3] = {aGreen[0], aGreen[1], aGreen[2]};
    const int gl = xa - 1, gr = xb + 1;
    // Green of row r lives in ring row r % 3; pass 1 runs one row ahead of the output.
    GreenRow(f, 1, gl, gr, aRing[1]);
    GreenRow(f, 2, gl, gr, aRing[2]);
    for (int y = 2; y <= f.h - 3; ++y) {
        GreenRow(f, y + 1, gl, gr, aRing[(y + 1) % 3]);
        OutputRow(f, y, xa, xb, gl, aRing);
    }
}

template <class L>
__attribute__((target("avx2"))) void Interior(uint32_t nBayer, const typename L::T* pIn, typename L::T* pOut, int w,
                                              int h, int32_t M, int P) {
    const Frame<L> f{nBayer, pIn, pOut, w, h, P, RowSamples<typename L::T>(w, P), L::Set(M)};
    // Strips of equal width: each is at least as wide as a block (the interior is, and a frame
    // cut into several has strips over kStrip / 2 wide).
    const int nInterior = w - 4, nStrips = (nInterior + kStrip - 1) / kStrip;
    for (int i = 0; i < nStrips; ++i) {
        const int xa = 2 + int(int64_t(nInterior) * i / nStrips), xb = 2 + int(int64_t(nInterior) * (i + 1) / nStrips);
        Strip(f, xa, xb);
    }
}

}  // namespace

void EdgeInteriorAvx2(uint32_t nBayer, const uint8_t* pIn, uint8_t* pOut, int w, int h, int32_t M, int P) {
    Interior<Lanes8>(nBayer, pIn, pOut, w, h, M, P);
}

void EdgeInteriorAvx2(uint32_t nBayer, const uint16_t* pIn, uint16_t* pOut, int w, int h, int32_t M, int P) {
    Interior<Lanes16>(nBayer, pIn, pOut, w, h, M, P);
}

}  // namespace orvalix::demosaic
