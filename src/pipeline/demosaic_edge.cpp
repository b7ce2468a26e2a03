// Edge-directed demosaic: green along the smoothest one-sided direction, then the other colours
// interpolated along green.
#include <algorithm>
#include <type_traits>

#include "pipeline/demosaic_common.h"
#include "pipeline/demosaic_edge_simd.h"
#include "pipeline/demosaic_levels.h"

namespace orvalix {

namespace {

#define ORVALIX_EDGE_INLINE inline __attribute__((always_inline))

// Rows are processed in chunks of columns split into even and odd columns (as in the gradient
// method), so that the sites of one column parity read each neighbour from a contiguous array.
constexpr int kChunkSites = 128;
constexpr int kChunkCols = 2 * kChunkSites;
constexpr int kPlane = kChunkSites + 3;

struct Chunk {
    alignas(64) int32_t d[5][2][kPlane];  // raw rows y-2 .. y+2
    alignas(64) int32_t g[3][2][kPlane];  // greens of rows y-1 .. y+1
    alignas(64) int32_t r[2][kChunkSites];
};

template <typename T>
ORVALIX_EDGE_INLINE void SplitRaw(const T* const aRow[5], int xo, int xe, Chunk& c) {
    const int n = xe - xo;
    for (int dy = 0; dy < 5; ++dy) {
        const T* s = aRow[dy] + xo;
        for (int j = 0; 2 * j + 1 < n; ++j) {
            c.d[dy][0][j] = s[2 * j];
            c.d[dy][1][j] = s[2 * j + 1];
        }
        if (n & 1) c.d[dy][0][n >> 1] = s[n - 1];
    }
}

template <typename T, int P>
ORVALIX_EDGE_INLINE void SplitGreen(const T* const aOut[3], int xo, int xe, Chunk& c) {
    const int n = xe - xo;
    for (int dy = 0; dy < 3; ++dy) {
        const T* s = aOut[dy] + size_t(xo) * P + COLOR_GREEN;
        for (int j = 0; 2 * j + 1 < n; ++j) {
            c.g[dy][0][j] = s[size_t(2 * j) * P];
            c.g[dy][1][j] = s[size_t(2 * j + 1) * P];
        }
        if (n & 1) c.g[dy][0][n >> 1] = s[size_t(n - 1) * P];
    }
}

ORVALIX_EDGE_INLINE int32_t Ad(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
ORVALIX_EDGE_INLINE int32_t Cl(int32_t v, int32_t M) { return v < 0 ? 0 : (v > M ? M : v); }

// InterpolateAlongGreen, clamped, in a form without branches. F is float for 8-bit samples and
// double for 16-bit ones: the product is exact in F, and the quotient is closer to the true one
// than any fraction n / (g2 - g1) is to an integer, so it truncates the same.
template <typename F>
ORVALIX_EDGE_INLINE int32_t Iag(int32_t g1, int32_t gc, int32_t g2, int32_t c1, int32_t c2, int32_t M) {
    const bool bExtreme = ((gc <= g1) & (gc <= g2)) | ((gc >= g1) & (gc >= g2));
    const int32_t nExtreme = (2 * gc - g1 - g2) / 4 + (c1 + c2) / 2;
    // Mask arithmetic instead of selects: a select next to the division becomes a branch.
    const int32_t m = -int32_t(bExtreme);
    const int32_t nNum = (gc - g1) & ~m;  // 0 on the extreme branch, whose quotient is unused
    const int32_t nDiff = g2 - g1;
    const int32_t nDen = nDiff + int32_t(nDiff == 0);
    const int32_t nLinear = c1 + int32_t(F(c2 - c1) * F(nNum) / F(nDen));
    return Cl((nExtreme & m) | (nLinear & ~m), M);
}

#define S(dx, dy) c.d[(dy) + 2][(p + (dx)) & 1][((2 + p + (dx)) >> 1) + i]
#define G(dx, dy) c.g[(dy) + 1][(p + (dx)) & 1][((2 + p + (dx)) >> 1) + i]

// Pass 1 at the red and blue sites of parity p: green along the least one-sided gradient.
template <int p>
ORVALIX_EDGE_INLINE void GreenKind(Chunk& __restrict c, int n, int32_t M) {
    for (int i = 0; i < n; ++i) {
        const int32_t C = S(0, 0);
        const int32_t v = Ad(S(0, -1), S(0, 1)), h = Ad(S(-1, 0), S(1, 0));
        const int32_t gN = v + 2 * Ad(S(0, -2), C), gE = h + 2 * Ad(S(2, 0), C);
        const int32_t gW = h + 2 * Ad(S(-2, 0), C), gS = v + 2 * Ad(S(0, 2), C);
        int32_t nBest = gN, nEst = (3 * S(0, -1) + C + S(0, 1) - S(0, -2)) / 4;
        const int32_t eE = (3 * S(1, 0) + C + S(-1, 0) - S(2, 0)) / 4;
        const int32_t eW = (3 * S(-1, 0) + C + S(1, 0) - S(-2, 0)) / 4;
        const int32_t eS = (3 * S(0, 1) + C + S(0, -1) - S(0, 2)) / 4;
        nEst = gE < nBest ? eE : nEst;
        nBest = gE < nBest ? gE : nBest;
        nEst = gW < nBest ? eW : nEst;
        nBest = gW < nBest ? gW : nBest;
        nEst = gS < nBest ? eS : nEst;
        c.r[0][i] = Cl(nEst, M);
    }
}

// Pass 2 at the green sites of parity p: vertical colour in r[0], horizontal colour in r[1].
template <typename F, int p>
ORVALIX_EDGE_INLINE void ColorsAtGreen(Chunk& __restrict c, int n, int32_t M) {
    for (int i = 0; i < n; ++i) {
        const int32_t C = S(0, 0);
        c.r[0][i] = Iag<F>(G(0, -1), C, G(0, 1), S(0, -1), S(0, 1), M);
        c.r[1][i] = Iag<F>(G(-1, 0), C, G(1, 0), S(-1, 0), S(1, 0), M);
    }
}

// Pass 3 at the red and blue sites of parity p: the opposite colour along the smoother diagonal.
template <typename F, int p>
ORVALIX_EDGE_INLINE void OppositeColor(Chunk& __restrict c, int n, int32_t M) {
    for (int i = 0; i < n; ++i) {
        const int32_t C = S(0, 0), gc = G(0, 0);
        const int32_t gNW = G(-1, -1), gSE = G(1, 1), gNE = G(1, -1), gSW = G(-1, 1);
        const int32_t d1 = Ad(S(-1, -1), S(1, 1)) + Ad(S(-2, -2), C) + Ad(C, S(2, 2)) + Ad(gNW, gc) + Ad(gc, gSE);
        const int32_t d2 = Ad(S(1, -1), S(-1, 1)) + Ad(S(2, -2), C) + Ad(C, S(-2, 2)) + Ad(gNE, gc) + Ad(gc, gSW);
        const bool b1 = d1 < d2;
        c.r[0][i] = Iag<F>(b1 ? gNW : gNE, gc, b1 ? gSE : gSW, b1 ? S(-1, -1) : S(1, -1), b1 ? S(1, 1) : S(-1, 1), M);
    }
}

#undef S
#undef G

template <typename T, typename F, int P>
ORVALIX_EDGE_INLINE void Interior(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M) {
    const size_t nRow = demosaic::RowSamples<T>(w, P);
    const auto Out = [&](int y) { return demosaic::OutRow(pOut, nRow, h, y); };
    Chunk c;
    const auto RawRows = [&](int y, const T* aRow[5]) {
        for (int d = -2; d <= 2; ++d) aRow[d + 2] = pIn + size_t(y + d) * size_t(w);
    };
    // Pass 1 on row y: green of every interior site, own colour of the red and blue sites.
    const auto Pass1 = [&](int y) {
        const T* aRow[5];
        RawRows(y, aRow);
        T* o = Out(y);
        const demosaic::RowKind k = demosaic::RowKindOf(nBayer, y);
        const int nColorParity = k.nEven == COLOR_GREEN ? 1 : 0;
        const int X = nColorParity ? k.nOdd : k.nEven;
        for (int x = 3 - nColorParity; x <= w - 3; x += 2) o[size_t(x) * P + COLOR_GREEN] = aRow[2][x];
        for (int xa = 2; xa <= w - 3; xa += kChunkCols) {
            const int xb = std::min(xa + kChunkCols, w - 2);
            SplitRaw(aRow, xa - 2, xb + 2, c);
            const int n = nColorParity ? (xb - xa) / 2 : (xb - xa + 1) / 2;
            if (nColorParity)
                GreenKind<1>(c, n, M);
            else
                GreenKind<0>(c, n, M);
            for (int i = 0; i < n; ++i) {
                const int x = xa + nColorParity + 2 * i;
                T* q = o + size_t(x) * P;
                q[COLOR_GREEN] = T(c.r[0][i]);
                q[X] = aRow[2][x];
            }
        }
    };
    // Passes 2 and 3 on row y, whose neighbour rows already have their greens.
    const auto Pass23 = [&](int y) {
        const T* aRow[5];
        RawRows(y, aRow);
        const T* aOut[3] = {Out(y - 1), Out(y), Out(y + 1)};
        T* o = Out(y);
        const demosaic::RowKind k = demosaic::RowKindOf(nBayer, y);
        const int nColorParity = k.nEven == COLOR_GREEN ? 1 : 0;
        const int X = nColorParity ? k.nOdd : k.nEven, Y = 2 - X;
        for (int xa = 2; xa <= w - 3; xa += kChunkCols) {
            const int xb = std::min(xa + kChunkCols, w - 2);
            SplitRaw(aRow, xa - 2, xb + 2, c);
            SplitGreen<T, P>(aOut, xa - 2, xb + 2, c);
            const int n0 = (xb - xa + 1) / 2, n1 = (xb - xa) / 2;
            const int nGreen = nColorParity ? n0 : n1, nColor = nColorParity ? n1 : n0;
            const int xGreen = xa + 1 - nColorParity, xColor = xa + nColorParity;
            if (nColorParity)
                ColorsAtGreen<F, 0>(c, nGreen, M);
            else
                ColorsAtGreen<F, 1>(c, nGreen, M);
            for (int i = 0; i < nGreen; ++i) {
                T* q = o + size_t(xGreen + 2 * i) * P;
                q[Y] = T(c.r[0][i]);
                q[X] = T(c.r[1][i]);
            }
            if (nColorParity)
                OppositeColor<F, 1>(c, nColor, M);
            else
                OppositeColor<F, 0>(c, nColor, M);
            for (int i = 0; i < nColor; ++i) o[size_t(xColor + 2 * i) * P + Y] = T(c.r[0][i]);
        }
    };
    // Pass 1 runs one row ahead of passes 2 and 3, which read the greens of rows y-1 .. y+1.
    Pass1(2);
    for (int y = 2; y <= h - 3; ++y) {
        if (y + 1 <= h - 3) Pass1(y + 1);
        Pass23(y);
    }
}

// Built for the baseline and for AVX2 (every step is forced inline into these); integer and IEEE
// arithmetic give the same bits on both.
template <typename T>
ORVALIX_EDGE_INLINE void InteriorAnyP(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M, int P) {
    using F = std::conditional_t<sizeof(T) == 1, float, double>;
    if (P == 3)
        Interior<T, F, 3>(nBayer, pIn, pOut, w, h, M);
    else
        Interior<T, F, 4>(nBayer, pIn, pOut, w, h, M);
}

template <typename T>
void InteriorBase(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M, int P) {
    InteriorAnyP(nBayer, pIn, pOut, w, h, M, P);
}

template <typename T>
__attribute__((target("avx2"))) void InteriorAvx2(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M,
                                                  int P) {
    InteriorAnyP(nBayer, pIn, pOut, w, h, M, P);
}

template <typename T>
void EdgeAt(demosaic::SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    if (!demosaic::IsColorPixel(P) || !demosaic::FrameFits<T>(w, h, P)) return;
    DemosaicBorder(nBayer, pIn, pOut, w, h, nBits, P);
    if (w < 5 || h < 5) return;
    const int32_t M = DemosaicMaxValue<T>(nBits);
    if (w >= demosaic::kEdgeVectorMinWidth && eLevel != demosaic::SimdLevel::Scalar) {
        if (eLevel == demosaic::SimdLevel::Avx2)
            demosaic::EdgeInteriorAvx2(nBayer, pIn, pOut, w, h, M, P);
        else
            demosaic::EdgeInteriorSse41(nBayer, pIn, pOut, w, h, M, P);
        return;
    }
    if (eLevel == demosaic::SimdLevel::Avx2)
        InteriorAvx2(nBayer, pIn, pOut, w, h, M, P);
    else
        InteriorBase(nBayer, pIn, pOut, w, h, M, P);
}

}  // namespace

namespace demosaic {

template <typename T>
void DemosaicEdgeAt(SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    EdgeAt(eLevel, nBayer, pIn, pOut, w, h, nBits, P);
}

template void DemosaicEdgeAt<uint8_t>(SimdLevel, uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicEdgeAt<uint16_t>(SimdLevel, uint32_t, const uint16_t*, uint16_t*, int, int, int, int);

}  // namespace demosaic

template <typename T>
void DemosaicEdge(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    static const demosaic::SimdLevel eLevel = demosaic::DetectSimdLevel();
    EdgeAt(eLevel, nBayer, pIn, pOut, w, h, nBits, P);
}

template void DemosaicEdge<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicEdge<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int);

}  // namespace orvalix
