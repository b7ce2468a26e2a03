// Demosaic by variable-number gradients: eight directional gradients over the 5 x 5 neighbourhood
// pick the directions whose colour estimates are averaged.
#include <algorithm>

#include "pipeline/demosaic_common.h"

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

// Built for the baseline and for AVX2, chosen at load by the processor; integer and IEEE float
// arithmetic give the same bits on both.
__attribute__((target_clones("avx2", "default"))) void Interior8(uint32_t nBayer, const uint8_t* pIn, uint8_t* pOut,
                                                                 int w, int h, int32_t M, int P) {
    if (P == 3)
        Interior<uint8_t, 3>(nBayer, pIn, pOut, w, h, M);
    else
        Interior<uint8_t, 4>(nBayer, pIn, pOut, w, h, M);
}

__attribute__((target_clones("avx2", "default"))) void Interior16(uint32_t nBayer, const uint16_t* pIn,
                                                                  uint16_t* pOut, int w, int h, int32_t M, int P) {
    if (P == 3)
        Interior<uint16_t, 3>(nBayer, pIn, pOut, w, h, M);
    else
        Interior<uint16_t, 4>(nBayer, pIn, pOut, w, h, M);
}

void VngInterior(uint32_t nBayer, const uint8_t* pIn, uint8_t* pOut, int w, int h, int32_t M, int P) {
    Interior8(nBayer, pIn, pOut, w, h, M, P);
}
void VngInterior(uint32_t nBayer, const uint16_t* pIn, uint16_t* pOut, int w, int h, int32_t M, int P) {
    Interior16(nBayer, pIn, pOut, w, h, M, P);
}

}  // namespace

template <typename T>
void DemosaicVng(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    if (!demosaic::IsColorPixel(P) || !demosaic::FrameFits<T>(w, h, P)) return;
    DemosaicBorder(nBayer, pIn, pOut, w, h, nBits, P);
    if (w < 5 || h < 5) return;
    const int32_t M = DemosaicMaxValue<T>(nBits);
    VngInterior(nBayer, pIn, pOut, w, h, M, P);
}

template void DemosaicVng<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicVng<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int);

}  // namespace orvalix
