// Edge-directed demosaic: green along the smoothest one-sided direction, then the other colours
// interpolated along green.
#include "pipeline/demosaic_common.h"
#include "pipeline/demosaic_steps.h"

namespace orvalix {

namespace {

inline int32_t Ad(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

template <typename T>
struct Rows {
    const T* r[5];
    int32_t operator()(int x, int dy) const { return r[dy + 2][x]; }
};

// Pass 1 on one row: green of every interior site, own colour of the red and blue sites.
template <typename T, int P>
void GreenRow(uint32_t nBayer, const Rows<T>& R, T* o, int y, int x1, int32_t M) {
    const demosaic::RowKind k = demosaic::RowKindOf(nBayer, y);
    const int nGreenParity = k.nEven == COLOR_GREEN ? 0 : 1;
    const int X = k.nEven == COLOR_GREEN ? k.nOdd : k.nEven;
    for (int x = 2 + nGreenParity; x <= x1; x += 2) o[size_t(x) * P + COLOR_GREEN] = T(R(x, 0));
    for (int x = 3 - nGreenParity; x <= x1; x += 2) {
        const auto S = [&](int dx, int dy) { return R(x + dx, dy); };
        const int32_t C = S(0, 0);
        const int32_t v = Ad(S(0, -1), S(0, 1)), h = Ad(S(-1, 0), S(1, 0));
        const int32_t gN = v + 2 * Ad(S(0, -2), C);
        const int32_t gE = h + 2 * Ad(S(2, 0), C);
        const int32_t gW = h + 2 * Ad(S(-2, 0), C);
        const int32_t gS = v + 2 * Ad(S(0, 2), C);
        int32_t g;
        switch (demosaic::EdgeDirection(gN, gE, gW, gS)) {
            case 0: g = (3 * S(0, -1) + C + S(0, 1) - S(0, -2)) / 4; break;
            case 1: g = (3 * S(1, 0) + C + S(-1, 0) - S(2, 0)) / 4; break;
            case 2: g = (3 * S(-1, 0) + C + S(1, 0) - S(-2, 0)) / 4; break;
            default: g = (3 * S(0, 1) + C + S(0, -1) - S(0, 2)) / 4; break;
        }
        T* p = o + size_t(x) * P;
        p[COLOR_GREEN] = T(demosaic::Clamp(g, M));
        p[X] = T(C);
    }
}

// Passes 2 and 3 on one row; g0, gm, gp are the output rows of input rows y, y-1, y+1.
template <typename T, int P>
void ColorRow(uint32_t nBayer, const Rows<T>& R, T* g0, const T* gm, const T* gp, int y, int x1, int32_t M) {
    const demosaic::RowKind k = demosaic::RowKindOf(nBayer, y);
    const int nGreenParity = k.nEven == COLOR_GREEN ? 0 : 1;
    const int X = k.nEven == COLOR_GREEN ? k.nOdd : k.nEven;
    const int Y = 2 - X;
    const auto G = [&](const T* row, int x) { return int32_t(row[size_t(x) * P + COLOR_GREEN]); };
    for (int x = 2 + nGreenParity; x <= x1; x += 2) {
        const auto S = [&](int dx, int dy) { return R(x + dx, dy); };
        const int32_t C = S(0, 0);
        T* p = g0 + size_t(x) * P;
        p[Y] = T(demosaic::Clamp(demosaic::InterpolateAlongGreen(G(gm, x), C, G(gp, x), S(0, -1), S(0, 1)), M));
        p[X] = T(demosaic::Clamp(demosaic::InterpolateAlongGreen(G(g0, x - 1), C, G(g0, x + 1), S(-1, 0), S(1, 0)), M));
    }
    for (int x = 3 - nGreenParity; x <= x1; x += 2) {
        const auto S = [&](int dx, int dy) { return R(x + dx, dy); };
        const int32_t C = S(0, 0);
        const int32_t gc = G(g0, x);
        const int32_t gNW = G(gm, x - 1), gSE = G(gp, x + 1), gNE = G(gm, x + 1), gSW = G(gp, x - 1);
        const int32_t d1 = Ad(S(-1, -1), S(1, 1)) + Ad(S(-2, -2), C) + Ad(C, S(2, 2)) + Ad(gNW, gc) + Ad(gc, gSE);
        const int32_t d2 = Ad(S(1, -1), S(-1, 1)) + Ad(S(2, -2), C) + Ad(C, S(-2, 2)) + Ad(gNE, gc) + Ad(gc, gSW);
        const int64_t c = d1 < d2 ? demosaic::InterpolateAlongGreen(gNW, gc, gSE, S(-1, -1), S(1, 1))
                                  : demosaic::InterpolateAlongGreen(gNE, gc, gSW, S(1, -1), S(-1, 1));
        g0[size_t(x) * P + Y] = T(demosaic::Clamp(c, M));
    }
}

template <typename T, int P>
void EdgeInterior(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M) {
    const size_t nRow = demosaic::RowSamples<T>(w, P);
    const auto RowsAt = [&](int y) {
        Rows<T> R;
        for (int d = -2; d <= 2; ++d) R.r[d + 2] = pIn + size_t(y + d) * size_t(w);
        return R;
    };
    const auto Out = [&](int y) { return demosaic::OutRow(pOut, nRow, h, y); };
    // Pass 1 runs one row ahead of passes 2 and 3, which read the greens of rows y-1 .. y+1.
    GreenRow<T, P>(nBayer, RowsAt(2), Out(2), 2, w - 3, M);
    for (int y = 2; y <= h - 3; ++y) {
        if (y + 1 <= h - 3) GreenRow<T, P>(nBayer, RowsAt(y + 1), Out(y + 1), y + 1, w - 3, M);
        ColorRow<T, P>(nBayer, RowsAt(y), Out(y), Out(y - 1), Out(y + 1), y, w - 3, M);
    }
}

}  // namespace

template <typename T>
void DemosaicEdge(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    if (!demosaic::IsColorPixel(P) || !demosaic::FrameFits<T>(w, h, P)) return;
    DemosaicBorder(nBayer, pIn, pOut, w, h, nBits, P);
    if (w < 5 || h < 5) return;
    const int32_t M = DemosaicMaxValue<T>(nBits);
    if (P == 3)
        EdgeInterior<T, 3>(nBayer, pIn, pOut, w, h, M);
    else
        EdgeInterior<T, 4>(nBayer, pIn, pOut, w, h, M);
}

template void DemosaicEdge<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicEdge<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int);

}  // namespace orvalix
