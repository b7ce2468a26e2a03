// Demosaic by variable-number gradients: eight directional gradients over the 5 x 5 neighbourhood
// pick the directions whose colour estimates are averaged.
#include "pipeline/demosaic_common.h"
#include "pipeline/demosaic_steps.h"

namespace orvalix {

namespace {

inline int32_t Ad(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
inline int32_t Hd(int32_t a, int32_t b) { return Ad(a, b) >> 1; }

// Rows y-2 .. y+2 of the raw frame around the site's row.
template <typename T>
struct Rows {
    const T* r[5];
    int32_t operator()(int x, int dy) const { return r[dy + 2][x]; }
};

struct Sums {
    int32_t own = 0, a = 0, b = 0, n = 0;
    void Add(bool bTake, int32_t e0, int32_t e1, int32_t e2) {
        const int32_t m = -int32_t(bTake);
        own += e0 & m;
        a += e1 & m;
        b += e2 & m;
        n += int32_t(bTake);
    }
};

inline int32_t Threshold(const int32_t g[8]) {
    int32_t lo = g[0], hi = g[0];
    for (int i = 1; i < 8; ++i) {
        lo = g[i] < lo ? g[i] : lo;
        hi = g[i] > hi ? g[i] : hi;
    }
    return lo + hi / 2;
}

// Gradients N, E, W, S (the same at every site kind).
template <typename T>
inline void CrossGradients(const Rows<T>& R, int x, int32_t C, int32_t g[8]) {
    const auto S = [&](int dx, int dy) { return R(x + dx, dy); };
    g[0] = Ad(S(0, -1), S(0, 1)) + Ad(S(0, -2), C) + Hd(S(-1, -1), S(-1, 1)) + Hd(S(1, -1), S(1, 1)) +
           Hd(S(-1, -2), S(-1, 0)) + Hd(S(1, -2), S(1, 0));
    g[1] = Ad(S(1, 0), S(-1, 0)) + Ad(S(2, 0), C) + Hd(S(1, -1), S(-1, -1)) + Hd(S(1, 1), S(-1, 1)) +
           Hd(S(2, -1), S(0, -1)) + Hd(S(2, 1), S(0, 1));
    g[2] = Ad(S(1, 0), S(-1, 0)) + Ad(S(-2, 0), C) + Hd(S(-1, -1), S(1, -1)) + Hd(S(-1, 1), S(1, 1)) +
           Hd(S(-2, -1), S(0, -1)) + Hd(S(-2, 1), S(0, 1));
    g[3] = Ad(S(0, 1), S(0, -1)) + Ad(S(0, 2), C) + Hd(S(1, 1), S(1, -1)) + Hd(S(-1, 1), S(-1, -1)) +
           Hd(S(-1, 2), S(-1, 0)) + Hd(S(1, 2), S(1, 0));
}

// Red or blue site of colour X: writes X, green and the opposite colour.
template <typename T, int X>
inline void ColorSite(const Rows<T>& R, int x, T* p, int32_t M) {
    const auto S = [&](int dx, int dy) { return R(x + dx, dy); };
    const int32_t C = S(0, 0);
    int32_t g[8];
    CrossGradients(R, x, C, g);
    g[4] = Ad(S(1, -1), S(-1, 1)) + Ad(S(2, -2), C) + Hd(S(0, -1), S(-1, 0)) + Hd(S(0, 1), S(1, 0)) +
           Hd(S(1, -2), S(0, -1)) + Hd(S(2, -1), S(1, 0));
    g[5] = Ad(S(1, 1), S(-1, -1)) + Ad(S(2, 2), C) + Hd(S(1, 0), S(0, -1)) + Hd(S(0, 1), S(-1, 0)) +
           Hd(S(2, 1), S(1, 0)) + Hd(S(1, 2), S(0, 1));
    g[6] = Ad(S(-1, -1), S(1, 1)) + Ad(S(-2, -2), C) + Hd(S(0, -1), S(1, 0)) + Hd(S(-1, 0), S(0, 1)) +
           Hd(S(-2, -1), S(-1, 0)) + Hd(S(-1, -2), S(0, -1));
    g[7] = Ad(S(-1, 1), S(1, -1)) + Ad(S(-2, 2), C) + Hd(S(0, 1), S(1, 0)) + Hd(S(-1, 0), S(0, -1)) +
           Hd(S(-1, 2), S(0, 1)) + Hd(S(-2, 1), S(-1, 0));
    const int32_t t = Threshold(g);
    Sums s;  // own, green, opposite
    s.Add(g[0] <= t, (S(0, -2) + C) >> 1, S(0, -1), (S(-1, -1) + S(1, -1)) >> 1);
    s.Add(g[1] <= t, (S(2, 0) + C) >> 1, S(1, 0), (S(1, -1) + S(1, 1)) >> 1);
    s.Add(g[2] <= t, (S(-2, 0) + C) >> 1, S(-1, 0), (S(-1, -1) + S(-1, 1)) >> 1);
    s.Add(g[3] <= t, (S(0, 2) + C) >> 1, S(0, 1), (S(-1, 1) + S(1, 1)) >> 1);
    s.Add(g[4] <= t, (S(2, -2) + C) >> 1, (S(1, 0) + S(0, -1) + S(1, -2) + S(2, -1)) >> 2, S(1, -1));
    s.Add(g[5] <= t, (S(2, 2) + C) >> 1, (S(0, 1) + S(1, 0) + S(2, 1) + S(1, 2)) >> 2, S(1, 1));
    s.Add(g[6] <= t, (S(-2, -2) + C) >> 1, (S(-1, 0) + S(0, -1) + S(-1, -2) + S(-2, -1)) >> 2, S(-1, -1));
    s.Add(g[7] <= t, (S(-2, 2) + C) >> 1, (S(-1, 2) + S(-1, 0) + S(-2, 1) + S(0, 1)) >> 2, S(-1, 1));
    p[X] = T(C);
    p[COLOR_GREEN] = T(demosaic::VngBlend(C, s.a, s.own, s.n, M));
    p[2 - X] = T(demosaic::VngBlend(C, s.b, s.own, s.n, M));
}

// Green site in a row whose other sites carry colour X (the horizontal colour).
template <typename T, int X>
inline void GreenSite(const Rows<T>& R, int x, T* p, int32_t M) {
    const auto S = [&](int dx, int dy) { return R(x + dx, dy); };
    const int32_t C = S(0, 0);
    int32_t g[8];
    CrossGradients(R, x, C, g);
    g[4] = Ad(S(1, -1), S(-1, 1)) + Ad(S(2, -2), C) + Ad(S(1, -2), S(-1, 0)) + Ad(S(2, -1), S(0, 1));
    g[5] = Ad(S(1, 1), S(-1, -1)) + Ad(S(2, 2), C) + Ad(S(1, 2), S(-1, 0)) + Ad(S(2, 1), S(0, -1));
    g[6] = Ad(S(-1, -1), S(1, 1)) + Ad(S(-2, -2), C) + Ad(S(-1, -2), S(1, 0)) + Ad(S(-2, -1), S(0, 1));
    g[7] = Ad(S(-1, 1), S(1, -1)) + Ad(S(-2, 2), C) + Ad(S(-1, 2), S(1, 0)) + Ad(S(-2, 1), S(0, -1));
    const int32_t t = Threshold(g);
    Sums s;  // green, vertical colour, horizontal colour
    s.Add(g[0] <= t, (S(0, -2) + C) >> 1, S(0, -1), (S(-1, -2) + S(1, -2) + S(-1, 0) + S(1, 0)) >> 2);
    s.Add(g[1] <= t, (S(2, 0) + C) >> 1, (S(0, -1) + S(0, 1) + S(2, -1) + S(2, 1)) >> 2, S(1, 0));
    s.Add(g[2] <= t, (S(-2, 0) + C) >> 1, (S(0, -1) + S(0, 1) + S(-2, -1) + S(-2, 1)) >> 2, S(-1, 0));
    s.Add(g[3] <= t, (S(0, 2) + C) >> 1, S(0, 1), (S(-1, 0) + S(1, 0) + S(-1, 2) + S(1, 2)) >> 2);
    s.Add(g[4] <= t, S(1, -1), (S(0, -1) + S(2, -1)) >> 1, (S(1, -2) + S(1, 0)) >> 1);
    s.Add(g[5] <= t, S(1, 1), (S(0, 1) + S(2, 1)) >> 1, (S(1, 0) + S(1, 2)) >> 1);
    s.Add(g[6] <= t, S(-1, -1), (S(0, -1) + S(-2, -1)) >> 1, (S(-1, -2) + S(-1, 0)) >> 1);
    s.Add(g[7] <= t, S(-1, 1), (S(-2, 1) + S(0, 1)) >> 1, (S(-1, 0) + S(-1, 2)) >> 1);
    p[COLOR_GREEN] = T(C);
    p[2 - X] = T(demosaic::VngBlend(C, s.a, s.own, s.n, M));
    p[X] = T(demosaic::VngBlend(C, s.b, s.own, s.n, M));
}

template <typename T, int P, bool bEvenGreen, int X>
void VngRow(const Rows<T>& R, T* o, int x0, int x1, int32_t M) {
    int x = x0;
    for (; x + 1 <= x1; x += 2) {
        if constexpr (bEvenGreen) {
            GreenSite<T, X>(R, x, o + size_t(x) * P, M);
            ColorSite<T, X>(R, x + 1, o + size_t(x + 1) * P, M);
        } else {
            ColorSite<T, X>(R, x, o + size_t(x) * P, M);
            GreenSite<T, X>(R, x + 1, o + size_t(x + 1) * P, M);
        }
    }
    if (x <= x1) {
        if constexpr (bEvenGreen)
            GreenSite<T, X>(R, x, o + size_t(x) * P, M);
        else
            ColorSite<T, X>(R, x, o + size_t(x) * P, M);
    }
}

template <typename T, int P>
void VngInterior(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M) {
    const size_t nRow = demosaic::RowSamples<T>(w, P);
    for (int y = 2; y <= h - 3; ++y) {
        Rows<T> R;
        for (int d = -2; d <= 2; ++d) R.r[d + 2] = pIn + size_t(y + d) * size_t(w);
        T* o = demosaic::OutRow(pOut, nRow, h, y);
        const demosaic::RowKind k = demosaic::RowKindOf(nBayer, y);
        if (k.nEven == COLOR_GREEN) {
            if (k.nOdd == COLOR_RED)
                VngRow<T, P, true, COLOR_RED>(R, o, 2, w - 3, M);
            else
                VngRow<T, P, true, COLOR_BLUE>(R, o, 2, w - 3, M);
        } else if (k.nEven == COLOR_RED) {
            VngRow<T, P, false, COLOR_RED>(R, o, 2, w - 3, M);
        } else {
            VngRow<T, P, false, COLOR_BLUE>(R, o, 2, w - 3, M);
        }
    }
}

}  // namespace

template <typename T>
void DemosaicVng(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    if (!demosaic::IsColorPixel(P) || !demosaic::FrameFits<T>(w, h, P)) return;
    DemosaicBorder(nBayer, pIn, pOut, w, h, nBits, P);
    if (w < 5 || h < 5) return;
    const int32_t M = DemosaicMaxValue<T>(nBits);
    if (P == 3)
        VngInterior<T, 3>(nBayer, pIn, pOut, w, h, M);
    else
        VngInterior<T, 4>(nBayer, pIn, pOut, w, h, M);
}

template void DemosaicVng<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicVng<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int);

}  // namespace orvalix
