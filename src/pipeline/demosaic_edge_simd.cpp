// AVX2 interior of the 8-bit edge-directed demosaic. Sixteen pixels a step in 16-bit lanes: the
// green estimate of one row ahead goes into a ring of three green rows, then each output row takes
// its three colours in one pass. Lanes of green and of red or blue sites run the same operations
// and the site kind picks the inputs, so no lane idles on a parity. The rows in use (five raw,
// three green, one output: about 15 bytes a column) stay in the second-level cache; frames wider
// than kStrip columns are cut into strips. Narrower strips were measured slower (the processor's
// prefetch follows whole rows better), hence the wide strip and the raw row fetched ahead.
#include "pipeline/demosaic_edge_simd.h"

#include <immintrin.h>

#include <algorithm>
#include <array>

#include "pipeline/demosaic_common.h"

namespace orvalix::demosaic {

namespace {

#define ORVALIX_EDGE_AVX2 __attribute__((target("avx2"), always_inline)) inline

constexpr int kBlock = 16;
constexpr int kStrip = 8192;

using V = __m256i;

ORVALIX_EDGE_AVX2 V Raw16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
ORVALIX_EDGE_AVX2 V Green16(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
ORVALIX_EDGE_AVX2 V AbsDiff(V a, V b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
ORVALIX_EDGE_AVX2 V Add(V a, V b) { return _mm256_add_epi16(a, b); }
ORVALIX_EDGE_AVX2 V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
ORVALIX_EDGE_AVX2 V Pick(V a, V b, V mask) { return _mm256_blendv_epi8(a, b, mask); }  // b where mask
ORVALIX_EDGE_AVX2 V Limit(V v, V m) { return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), m); }

// v / 4 truncated toward zero.
ORVALIX_EDGE_AVX2 V Quarter(V v) {
    const V bias = _mm256_and_si256(_mm256_srai_epi16(v, 15), _mm256_set1_epi16(3));
    return _mm256_srai_epi16(_mm256_add_epi16(v, bias), 2);
}

// (3 a + C + b - c) / 4: the green estimate along one direction.
ORVALIX_EDGE_AVX2 V Estimate(V a, V C, V b, V c) {
    return Quarter(Sub(Add(Add(Add(a, _mm256_slli_epi16(a, 1)), C), b), c));
}

// Interpolation along green, clamped. The linear branch's product (at most 255 x 255) is exact in
// float, and its quotient truncates as the integer one does (the plain form's argument).
ORVALIX_EDGE_AVX2 V AlongGreen(V g1, V gc, V g2, V c1, V c2, V m) {
    const V between = _mm256_and_si256(_mm256_cmpgt_epi16(gc, _mm256_min_epi16(g1, g2)),
                                       _mm256_cmpgt_epi16(_mm256_max_epi16(g1, g2), gc));
    const V extreme = Add(Quarter(Sub(Sub(_mm256_slli_epi16(gc, 1), g1), g2)), _mm256_srli_epi16(Add(c1, c2), 1));
    const V num = Sub(gc, g1), dc = Sub(c2, c1);
    // Outside the linear branch the divisor may be 0; any non-zero value does there.
    const V den = _mm256_or_si256(Sub(g2, g1), _mm256_andnot_si256(between, _mm256_set1_epi16(1)));
    // 32-bit lanes in the order unpack gives (elements 0-3, 8-11 and 4-7, 12-15); the pack restores it.
    const V pl = _mm256_mullo_epi16(dc, num), ph = _mm256_mulhi_epi16(dc, num);
    const V p0 = _mm256_unpacklo_epi16(pl, ph), p1 = _mm256_unpackhi_epi16(pl, ph);
    const V d0 = _mm256_srai_epi32(_mm256_unpacklo_epi16(den, den), 16);
    const V d1 = _mm256_srai_epi32(_mm256_unpackhi_epi16(den, den), 16);
    const V q0 = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(p0), _mm256_cvtepi32_ps(d0)));
    const V q1 = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(p1), _mm256_cvtepi32_ps(d1)));
    const V linear = Add(c1, _mm256_packs_epi32(q0, q1));
    return Limit(Pick(extreme, linear, between), m);
}

// The same at the green sites alone (every other lane; bOdd: the odd lanes): one division for
// the eight of them, their products and divisors taken into 32-bit lanes where they sit.
ORVALIX_EDGE_AVX2 V AlongGreenAtGreen(V g1, V gc, V g2, V c1, V c2, V m, V green, bool bOdd) {
    const V between = _mm256_and_si256(_mm256_cmpgt_epi16(gc, _mm256_min_epi16(g1, g2)),
                                       _mm256_cmpgt_epi16(_mm256_max_epi16(g1, g2), gc));
    const V extreme = Add(Quarter(Sub(Sub(_mm256_slli_epi16(gc, 1), g1), g2)), _mm256_srli_epi16(Add(c1, c2), 1));
    const V num = Sub(gc, g1), dc = Sub(c2, c1);
    const V den = _mm256_or_si256(Sub(g2, g1), _mm256_andnot_si256(between, _mm256_set1_epi16(1)));
    // With the other lane of each pair zeroed, the pair's multiply-add is the one product.
    const V p = _mm256_madd_epi16(_mm256_and_si256(dc, green), num);
    const V d = bOdd ? _mm256_srai_epi32(den, 16) : _mm256_srai_epi32(_mm256_slli_epi32(den, 16), 16);
    const V q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(p), _mm256_cvtepi32_ps(d)));
    const V q16 = bOdd ? _mm256_slli_epi32(q, 16) : _mm256_and_si256(q, _mm256_set1_epi32(0xFFFF));
    return Limit(Pick(extreme, Add(c1, q16), between), m);
}

// Pass 1 at the 16 sites from column x of the row whose raw rows y-2 .. y+2 are s[0..4]: the raw
// sample at green sites, the estimate along the least one-sided gradient at the others.
ORVALIX_EDGE_AVX2 V GreenBlock(const uint8_t* const s[5], int x, V colour, V m) {
    const V C = Raw16(s[2] + x);
    const V n1 = Raw16(s[1] + x), n2 = Raw16(s[0] + x), s1 = Raw16(s[3] + x), s2 = Raw16(s[4] + x);
    const V w1 = Raw16(s[2] + x - 1), w2 = Raw16(s[2] + x - 2), e1 = Raw16(s[2] + x + 1), e2 = Raw16(s[2] + x + 2);
    const V v = AbsDiff(n1, s1), hz = AbsDiff(w1, e1);
    const V gN = Add(v, _mm256_slli_epi16(AbsDiff(n2, C), 1));
    const V gE = Add(hz, _mm256_slli_epi16(AbsDiff(e2, C), 1));
    const V gW = Add(hz, _mm256_slli_epi16(AbsDiff(w2, C), 1));
    const V gS = Add(v, _mm256_slli_epi16(AbsDiff(s2, C), 1));
    // The earlier direction wins ties: a later one takes over only when strictly smaller.
    V nBest = gN, nEst = Estimate(n1, C, s1, n2);
    V t = _mm256_cmpgt_epi16(nBest, gE);
    nEst = Pick(nEst, Estimate(e1, C, w1, e2), t);
    nBest = _mm256_min_epi16(nBest, gE);
    t = _mm256_cmpgt_epi16(nBest, gW);
    nEst = Pick(nEst, Estimate(w1, C, e1, w2), t);
    nBest = _mm256_min_epi16(nBest, gW);
    t = _mm256_cmpgt_epi16(nBest, gS);
    nEst = Pick(nEst, Estimate(s1, C, n1, s2), t);
    return Pick(C, Limit(nEst, m), colour);
}

// Output samples of the 16 pixels from column x: g[0..2] are the green rows y-1 .. y+1 at column
// x. At green sites X is the horizontal and Y the vertical colour; at the others X is the site's
// own sample and Y the colour along the smoother diagonal.
struct Colours {
    V g, x, y;
};

ORVALIX_EDGE_AVX2 Colours OutBlock(const uint8_t* const s[5], int x, const int16_t* const g[3], V colour, V m) {
    const V C = Raw16(s[2] + x);
    const V Gc = Green16(g[1]), Gn = Green16(g[0]), Gs = Green16(g[2]);
    const V Gw = Green16(g[1] - 1), Ge = Green16(g[1] + 1);
    const V Gnw = Green16(g[0] - 1), Gne = Green16(g[0] + 1), Gsw = Green16(g[2] - 1), Gse = Green16(g[2] + 1);
    const V Sn = Raw16(s[1] + x), Ss = Raw16(s[3] + x), Sw = Raw16(s[2] + x - 1), Se = Raw16(s[2] + x + 1);
    const V Snw = Raw16(s[1] + x - 1), Sne = Raw16(s[1] + x + 1), Ssw = Raw16(s[3] + x - 1), Sse = Raw16(s[3] + x + 1);
    const V d1 = Add(Add(Add(AbsDiff(Snw, Sse), AbsDiff(Raw16(s[0] + x - 2), C)),
                         Add(AbsDiff(C, Raw16(s[4] + x + 2)), AbsDiff(Gnw, Gc))),
                     AbsDiff(Gc, Gse));
    const V d2 = Add(Add(Add(AbsDiff(Sne, Ssw), AbsDiff(Raw16(s[0] + x + 2), C)),
                         Add(AbsDiff(C, Raw16(s[4] + x - 2)), AbsDiff(Gne, Gc))),
                     AbsDiff(Gc, Gsw));
    const V b1 = _mm256_cmpgt_epi16(d2, d1);  // north-west to south-east; ties go the other way
    const V sel = _mm256_and_si256(b1, colour);
    // Red or blue sites interpolate along the chosen diagonal, green sites vertically.
    const V g1 = Pick(Pick(Gn, Gne, colour), Gnw, sel), g2 = Pick(Pick(Gs, Gsw, colour), Gse, sel);
    const V c1 = Pick(Pick(Sn, Sne, colour), Snw, sel), c2 = Pick(Pick(Ss, Ssw, colour), Sse, sel);
    Colours r;
    r.g = Gc;
    r.y = AlongGreen(g1, Gc, g2, c1, c2, m);
    // colour holds the even lanes or the odd ones; green sites are the others.
    const bool bGreenOdd = _mm256_extract_epi16(colour, 0) != 0;
    r.x = Pick(AlongGreenAtGreen(Gw, Gc, Ge, Sw, Se, m, _mm256_xor_si256(colour, _mm256_set1_epi32(-1)), bGreenOdd), C,
               colour);
    return r;
}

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

// Stores 16 pixels of red, green and blue samples (values 0 .. 255 in 16-bit lanes).
ORVALIX_EDGE_AVX2 void StorePixels(uint8_t* p, int P, V r, V g, V b) {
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
    // Four samples a pixel: as 32-bit words c0 | c1 << 8 | c2 << 16, the top byte kept.
    const V lo01 = _mm256_cvtepu8_epi16(c0), hi01 = _mm256_slli_epi16(_mm256_cvtepu8_epi16(c1), 8);
    const V w01 = _mm256_or_si256(lo01, hi01), w2 = _mm256_cvtepu8_epi16(c2);
    const V px[2] = {_mm256_unpacklo_epi16(w01, w2), _mm256_unpackhi_epi16(w01, w2)};
    // unpack works within 128-bit halves: px[0] holds pixels 0-3 and 8-11, px[1] 4-7 and 12-15.
    const V q0 = _mm256_permute2x128_si256(px[0], px[1], 0x20), q1 = _mm256_permute2x128_si256(px[0], px[1], 0x31);
    const V keep = _mm256_set1_epi32(int32_t(0xFF000000u));
    V* d = reinterpret_cast<V*>(p);
    _mm256_storeu_si256(d, _mm256_blendv_epi8(q0, _mm256_loadu_si256(d), keep));
    _mm256_storeu_si256(d + 1, _mm256_blendv_epi8(q1, _mm256_loadu_si256(d + 1), keep));
}

// Lanes of red and blue sites for a block starting at column x of a row whose colour sites have
// column parity nColourParity.
ORVALIX_EDGE_AVX2 V ColourLanes(int x, int nColourParity) {
    const V even = _mm256_set1_epi32(0x0000FFFF);
    return ((x ^ nColourParity) & 1) ? _mm256_xor_si256(even, _mm256_set1_epi32(-1)) : even;
}

struct Frame {
    uint32_t nBayer;
    const uint8_t* pIn;
    uint8_t* pOut;
    int w, h, P;
    size_t nRow;
    V m;
};

ORVALIX_EDGE_AVX2 void RawRows(const Frame& f, int y, const uint8_t* s[5]) {
    for (int d = -2; d <= 2; ++d) s[d + 2] = f.pIn + size_t(y + d) * size_t(f.w);
}

ORVALIX_EDGE_AVX2 int ColourParity(const Frame& f, int y) {
    return RowKindOf(f.nBayer, y).nEven == COLOR_GREEN ? 1 : 0;
}

// Greens of row y over the columns [gl, gr) into dst (column gl at dst[0]): the rim's from the
// output DemosaicBorder wrote, the interior's from pass 1.
ORVALIX_EDGE_AVX2 void GreenRow(const Frame& f, int y, int gl, int gr, int16_t* dst) {
    const uint8_t* o = OutRow(f.pOut, f.nRow, f.h, y) + COLOR_GREEN;
    if (y < 2 || y > f.h - 3) {
        for (int x = gl; x < gr; ++x) dst[x - gl] = o[size_t(x) * size_t(f.P)];
        return;
    }
    const uint8_t* s[5];
    RawRows(f, y, s);
    const int nParity = ColourParity(f, y);
    const int lo = std::max(gl, 2), hi = std::min(gr, f.w - 2);
    // The raw row the next call adds, fetched ahead.
    const uint8_t* pAhead = f.pIn + size_t(std::min(y + 3, f.h - 1)) * size_t(f.w);
    // The last block steps back to end at hi; the pixels it repeats get the same values.
    for (int x = lo; x < hi; x += kBlock) {
        const int x0 = std::min(x, hi - kBlock);
        _mm_prefetch(reinterpret_cast<const char*>(pAhead + x0), _MM_HINT_T0);
        _mm256_storeu_si256(reinterpret_cast<V*>(dst + (x0 - gl)), GreenBlock(s, x0, ColourLanes(x0, nParity), f.m));
    }
    if (gl < 2) dst[0] = o[size_t(gl) * size_t(f.P)];
    if (gr > f.w - 2) dst[gr - 1 - gl] = o[size_t(gr - 1) * size_t(f.P)];
}

ORVALIX_EDGE_AVX2 void OutputRow(const Frame& f, int y, int xa, int xb, int gl, int16_t* const aRing[3]) {
    const uint8_t* s[5];
    RawRows(f, y, s);
    const int16_t* g[3];
    const int nParity = ColourParity(f, y);
    const RowKind k = RowKindOf(f.nBayer, y);
    const bool bRedSites = (nParity ? k.nOdd : k.nEven) == COLOR_RED;
    uint8_t* o = OutRow(f.pOut, f.nRow, f.h, y);
    for (int x = xa; x < xb; x += kBlock) {
        const int x0 = std::min(x, xb - kBlock);
        for (int d = 0; d < 3; ++d) g[d] = aRing[(y + 2 + d) % 3] + (x0 - gl);
        const Colours c = OutBlock(s, x0, g, ColourLanes(x0, nParity), f.m);
        StorePixels(o + size_t(x0) * size_t(f.P), f.P, bRedSites ? c.x : c.y, c.g, bRedSites ? c.y : c.x);
    }
}

// One strip of interior columns [xa, xb), at least kBlock wide, down every interior row.
__attribute__((target("avx2"))) void Strip(const Frame& f, int xa, int xb) {
    alignas(32) int16_t aGreen[3][kStrip + 2];
    int16_t* const aRing[3] = {aGreen[0], aGreen[1], aGreen[2]};
    const int gl = xa - 1, gr = xb + 1;
    // Green of row r lives in ring row r % 3; pass 1 runs one row ahead of the output.
    GreenRow(f, 1, gl, gr, aRing[1]);
    GreenRow(f, 2, gl, gr, aRing[2]);
    for (int y = 2; y <= f.h - 3; ++y) {
        GreenRow(f, y + 1, gl, gr, aRing[(y + 1) % 3]);
        OutputRow(f, y, xa, xb, gl, aRing);
    }
}

}  // namespace

__attribute__((target("avx2"))) void EdgeInterior8Avx2(uint32_t nBayer, const uint8_t* pIn, uint8_t* pOut, int w,
                                                       int h, int32_t M, int P) {
    const Frame f{nBayer, pIn, pOut, w, h, P, RowSamples<uint8_t>(w, P), _mm256_set1_epi16(int16_t(M))};
    // Strips of equal width: each is at least kBlock wide (the interior is, and a frame cut into
    // several has strips over kStrip / 2 wide).
    const int nInterior = w - 4, nStrips = (nInterior + kStrip - 1) / kStrip;
    for (int i = 0; i < nStrips; ++i) {
        const int xa = 2 + int(int64_t(nInterior) * i / nStrips), xb = 2 + int(int64_t(nInterior) * (i + 1) / nStrips);
        Strip(f, xa, xb);
    }
}

}  // namespace orvalix::demosaic
