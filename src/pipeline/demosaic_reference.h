// Plain scalar forms of the demosaic methods, written rule by rule with no shortcuts. The kernels
// must match them bit for bit; tests and benchmarks compare against them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pipeline/bayer.h"
#include "pipeline/demosaic_common.h"

namespace orvalix::demosaic::reference {

// The numeric steps are the reference's own, written from the method rules: a kernel that shares
// a faulty step with its reference would still match it.

// Limited to 0 .. M.
inline int32_t Limit(int64_t v, int32_t M) {
    // The comparisons run on the 64-bit value before it is narrowed, so an oversized estimate ends
    // at M and a negative one at 0 instead of wrapping.
    if (v < 0) return 0;
    if (v > M) return M;
    return int32_t(v);
}

// Variable-number gradients: the least gradient plus half the greatest (halved by truncation).
inline int32_t GradientThreshold(const int32_t aGrad[8]) {
    // Gradients of 4 to 21 give 4 + 21 / 2 = 14. The gradients are sums of absolute differences,
    // so the result is at least the least one and Vng has one or more directions to average.
    int32_t nLeast = aGrad[0], nGreatest = aGrad[0];
    for (int d = 1; d < 8; ++d) {
        if (aGrad[d] < nLeast) nLeast = aGrad[d];
        if (aGrad[d] > nGreatest) nGreatest = aGrad[d];
    }
    return nLeast + nGreatest / 2;
}

// Edge-directed green: the direction (N, E, W, S) of the least gradient, the first one on ties.
inline int LeastGradient(int32_t nN, int32_t nE, int32_t nW, int32_t nS) {
    const int32_t aGrad[4] = {nN, nE, nW, nS};
    int nDir = 0;
    // The strict comparison keeps the earlier direction on a tie. The index returned is the case
    // number in Edge's switch, so the two orders must change together.
    for (int d = 1; d < 4; ++d)
        if (aGrad[d] < aGrad[nDir]) nDir = d;
    return nDir;
}

// A colour along green: at a green extreme the mean difference of greens plus the mean colour,
// otherwise the colour interpolated in proportion to the green (64-bit product, truncated
// toward zero).
inline int64_t AlongGreen(int32_t g1, int32_t gc, int32_t g2, int32_t c1, int32_t c2) {
    // Equal outer greens make gc an extreme whatever its value, so they take the branch below and
    // the last division cannot be by zero. With g1 = 10, gc = 30, g2 = 20 and colours 100 and 60
    // the extreme branch gives 30 / 4 + 160 / 2 = 87.
    const bool bLowest = gc <= g1 && gc <= g2, bHighest = gc >= g1 && gc >= g2;
    if (bLowest || bHighest) return (2 * gc - g1 - g2) / 4 + (c1 + c2) / 2;
    // The product of a colour and a green difference can pass 32 bits for 16-bit samples. With
    // greens 10, 20, 50 and colours 100, 60 it is -40 * 10 = -400, and 100 - 400 / 40 = 90.
    const int64_t nNum = int64_t(c2 - c1) * int64_t(gc - g1);
    return int64_t(c1) + nNum / int64_t(g2 - g1);
}

// The median of n values (n even, at most 8): the mean of the two middle ones, truncated toward
// zero.
inline int32_t Median(const int32_t* a, int n) {
    int32_t v[8];
    // Sorting a copy leaves the caller's array in its order.
    std::copy(a, a + n, v);
    std::sort(v, v + n);
    // For n = 8 these are sorted entries 3 and 4, for n = 4 entries 1 and 2. The values are colour
    // differences and may be negative: -3 and 0 give -1, where a right shift would give -2.
    return (v[n / 2 - 1] + v[n / 2]) / 2;
}

// BT.601 YCbCr of one pixel, the offsets scaled by k = M / 255 (integer), each value limited to
// 0 .. M and truncated. Coefficients: the BT.601 table divided by 255 (as 0.00392156862745098).
inline void Ycc(int32_t r, int32_t g, int32_t b, int32_t M, int32_t aOut[3]) {
    static constexpr double aTable[3][3] = {
        {65.481, 128.553, 24.966}, {-37.797, -74.203, 112.0}, {112.0, -93.786, -18.214}};
    // Integer division: M = 1023 gives k = 4, so the offsets are 64 and 512.
    const int32_t k = M / 255;
    const double aOffset[3] = {16.0 * k, 128.0 * k, 128.0 * k};
    for (int i = 0; i < 3; ++i) {
        const double c0 = aTable[i][0] * 0.00392156862745098, c1 = aTable[i][1] * 0.00392156862745098,
                     c2 = aTable[i][2] * 0.00392156862745098;
        // The order of the products and additions is part of the result. Double rounding depends
        // on it, and the truncation below can turn a last-bit difference into a whole step.
        double v = c0 * double(r) + c1 * double(g) + c2 * double(b) + aOffset[i];
        // Both limits come before the cast, so the truncation sees a value in 0 .. M.
        if (!(v > 0.0)) v = 0.0;
        if (v > double(M)) v = double(M);
        aOut[i] = int32_t(v);
    }
}

// A view of one frame that owns neither buffer. The methods take coordinates with y = 0 at the top
// row of the input, and S, Color and Out do no bounds checks, so callers must keep their offsets
// inside the frame.
template <typename T>
struct Frame {
    uint32_t nBayer;
    const T* pIn;
    T* pOut;
    int w, h;
    int32_t M;
    int P;
    // Distance between output rows in samples, as RowSamples gives it. Input rows are simply w
    // samples apart.
    size_t nRow;

    Frame(uint32_t bayer, const T* in, T* out, int width, int height, int bits, int p)
        : nBayer(bayer), pIn(in), pOut(out), w(width), h(height), M(DemosaicMaxValue<T>(bits)), P(p),
          nRow(RowSamples<T>(width, p)) {}
    // Widened to a signed type so that callers can subtract samples without wrapping.
    int32_t S(int x, int y) const { return pIn[size_t(y) * size_t(w) + size_t(x)]; }
    int Color(int x, int y) const { return BayerColorAt(nBayer, uint32_t(x), uint32_t(y)); }
    // Output rows are stored bottom-up: with h = 10, row y = 0 lands in stored row 9. The
    // reference is writable although the method is const, because only the pointer is a member.
    T& Out(int x, int y, int k) const { return pOut[size_t(h - 1 - y) * nRow + size_t(x) * size_t(P) + size_t(k)]; }
    // Pixels whose offsets of up to two in both axes stay inside the frame, which is the reach of
    // the kernels here. It holds for no pixel when w or h is below 5.
    bool Interior(int x, int y) const { return x >= 2 && x <= w - 3 && y >= 2 && y <= h - 3; }
    bool Valid() const { return w >= 1 && h >= 1 && IsColorPixel(P); }
};

// Fills the two-pixel rim from the 3x3 neighbourhood. The edge-directed and homogeneity-directed
// methods read these pixels back as neighbours, so it must run before their interior passes.
template <typename T>
void Border(const Frame<T>& f) {
    // A side under 4 leaves the output untouched. With a side of 4 there is no interior, so this
    // function writes the whole frame.
    if (!f.Valid() || std::min(f.w, f.h) / 2 <= 1) return;
    for (int y = 0; y < f.h; ++y) {
        for (int x = 0; x < f.w; ++x) {
            if (f.Interior(x, y)) continue;
            const int c = f.Color(x, y);
            uint64_t aSum[3] = {0, 0, 0};
            uint32_t aCount[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    // Neighbours outside the frame are left out of sum and count, not mirrored or
                    // repeated.
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= f.w || ny >= f.h) continue;
                    const int nc = f.Color(nx, ny);
                    // Diagonal neighbours of a green site are green too. They are dropped because
                    // the site's own colour is taken from its sample.
                    if (nc == c) continue;
                    aSum[nc] += uint64_t(f.S(nx, ny));
                    ++aCount[nc];
                }
            for (int k = 2; k >= 0; --k) {
                if (k == c) {
                    f.Out(x, y, k) = T(f.S(x, y));
                    continue;
                }
                // The count is not zero: even a corner pixel has a full 2x2 block of the mosaic
                // around it, which holds the two other colours. At a red corner, greens 10 and 13
                // give 11.5, stored as 11.
                const double q = double(aSum[k]) / double(aCount[k]);
                f.Out(x, y, k) = T(q > f.M ? f.M : (q < 0 ? 0 : int32_t(q)));
            }
        }
    }
}

// Plain averages of the nearest samples. No limit to M is applied in the interior, since a
// truncated mean cannot exceed the greatest sample in it.
template <typename T>
void Bilinear(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    const Frame<T> f(nBayer, pIn, pOut, w, h, nBits, P);
    if (!f.Valid()) return;
    Border(f);
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            const int c = f.Color(x, y);
            const auto S = [&](int dx, int dy) { return uint32_t(f.S(x + dx, y + dy)); };
            if (c == COLOR_GREEN) {
                // On a green site the left and right neighbours carry one of the other colours,
                // and those above and below the other one. Which is which changes from row to row.
                const int hc = f.Color(x - 1, y), vc = f.Color(x, y - 1);
                // Green is averaged with its upper-left green neighbour, not copied: 10 and 13
                // give 11.
                f.Out(x, y, COLOR_GREEN) = T((S(0, 0) + S(-1, -1)) >> 1);
                f.Out(x, y, hc) = T((S(-1, 0) + S(1, 0)) >> 1);
                f.Out(x, y, vc) = T((S(0, -1) + S(0, 1)) >> 1);
            } else {
                f.Out(x, y, c) = T(S(0, 0));
                f.Out(x, y, COLOR_GREEN) = T((S(0, -1) + S(1, 0) + S(0, 1) + S(-1, 0)) >> 2);
                // Red and blue are indices 0 and 2, so 2 - c is the opposite colour. It sits on
                // the four diagonals of a red or blue site.
                f.Out(x, y, 2 - c) = T((S(-1, -1) + S(1, -1) + S(-1, 1) + S(1, 1)) >> 2);
            }
        }
}

// One gradient term |S(a) - S(b)|, halved when bHalf; (0, 0) is the site itself.
struct GradTerm {
    // Offsets from the site in columns and rows, negative meaning left or up. They stay within
    // two, so the tables are valid at interior sites alone.
    int8_t ax, ay, bx, by;
    bool bHalf;
};
// One estimate: the sum of n samples (1, 2 or 4) shifted right by log2 n.
struct Estimate {
    // Entries of d from n onwards are zero filler and are not read.
    int8_t n;
    int8_t d[4][2];
};

// Row order of the direction tables: up, right, left, down, then up-right, down-right, up-left,
// down-left. Vng keeps the gradient of diagonal row d at index 4 + d.
enum { N, E, W, S_, NE, SE, NW, SW };

// The two samples of a term lie an even number of columns and rows apart, so they share a colour
// and the table serves green and coloured sites alike. Two full and four halved terms weigh as
// much as four full ones, the same as in the diagonal tables, so one threshold fits the eight
// gradients.
inline constexpr GradTerm kVngCross[4][6] = {
    {{0, -1, 0, 1, 0}, {0, -2, 0, 0, 0}, {-1, -1, -1, 1, 1}, {1, -1, 1, 1, 1}, {-1, -2, -1, 0, 1}, {1, -2, 1, 0, 1}},
    {{1, 0, -1, 0, 0}, {2, 0, 0, 0, 0}, {1, -1, -1, -1, 1}, {1, 1, -1, 1, 1}, {2, -1, 0, -1, 1}, {2, 1, 0, 1, 1}},
    {{1, 0, -1, 0, 0}, {-2, 0, 0, 0, 0}, {-1, -1, 1, -1, 1}, {-1, 1, 1, 1, 1}, {-2, -1, 0, -1, 1}, {-2, 1, 0, 1, 1}},
    {{0, 1, 0, -1, 0}, {0, 2, 0, 0, 0}, {1, 1, 1, -1, 1}, {-1, 1, -1, -1, 1}, {-1, 2, -1, 0, 1}, {1, 2, 1, 0, 1}},
};
// The halved terms pair greens one step apart on a diagonal, such as (0, -1) and (-1, 0). Around a
// green site those two samples differ in colour, so green sites need a table of their own.
inline constexpr GradTerm kVngDiagColor[4][6] = {
    {{1, -1, -1, 1, 0}, {2, -2, 0, 0, 0}, {0, -1, -1, 0, 1}, {0, 1, 1, 0, 1}, {1, -2, 0, -1, 1}, {2, -1, 1, 0, 1}},
    {{1, 1, -1, -1, 0}, {2, 2, 0, 0, 0}, {1, 0, 0, -1, 1}, {0, 1, -1, 0, 1}, {2, 1, 1, 0, 1}, {1, 2, 0, 1, 1}},
    {{-1, -1, 1, 1, 0}, {-2, -2, 0, 0, 0}, {0, -1, 1, 0, 1}, {-1, 0, 0, 1, 1}, {-2, -1, -1, 0, 1}, {-1, -2, 0, -1, 1}},
    {{-1, 1, 1, -1, 0}, {-2, 2, 0, 0, 0}, {0, 1, 1, 0, 1}, {-1, 0, 0, -1, 1}, {-1, 2, 0, 1, 1}, {-2, 1, -1, 0, 1}},
};
// Four full terms and no halved ones, each pairing samples two columns and two rows apart, to keep
// the colours equal and the total weight at four.
inline constexpr GradTerm kVngDiagGreen[4][4] = {
    {{1, -1, -1, 1, 0}, {2, -2, 0, 0, 0}, {1, -2, -1, 0, 0}, {2, -1, 0, 1, 0}},
    {{1, 1, -1, -1, 0}, {2, 2, 0, 0, 0}, {1, 2, -1, 0, 0}, {2, 1, 0, -1, 0}},
    {{-1, -1, 1, 1, 0}, {-2, -2, 0, 0, 0}, {-1, -2, 1, 0, 0}, {-2, -1, 0, 1, 0}},
    {{-1, 1, 1, -1, 0}, {-2, 2, 0, 0, 0}, {-1, 2, 1, 0, 0}, {-2, 1, 0, -1, 0}},
};
// Red or blue site: own colour, green, opposite colour per direction.
inline constexpr Estimate kVngColorEst[8][3] = {
    {{2, {{0, -2}, {0, 0}}}, {1, {{0, -1}}}, {2, {{-1, -1}, {1, -1}}}},
    {{2, {{2, 0}, {0, 0}}}, {1, {{1, 0}}}, {2, {{1, -1}, {1, 1}}}},
    {{2, {{-2, 0}, {0, 0}}}, {1, {{-1, 0}}}, {2, {{-1, -1}, {-1, 1}}}},
    {{2, {{0, 2}, {0, 0}}}, {1, {{0, 1}}}, {2, {{-1, 1}, {1, 1}}}},
    {{2, {{2, -2}, {0, 0}}}, {4, {{1, 0}, {0, -1}, {1, -2}, {2, -1}}}, {1, {{1, -1}}}},
    {{2, {{2, 2}, {0, 0}}}, {4, {{0, 1}, {1, 0}, {2, 1}, {1, 2}}}, {1, {{1, 1}}}},
    {{2, {{-2, -2}, {0, 0}}}, {4, {{-1, 0}, {0, -1}, {-1, -2}, {-2, -1}}}, {1, {{-1, -1}}}},
    {{2, {{-2, 2}, {0, 0}}}, {4, {{-1, 2}, {-1, 0}, {-2, 1}, {0, 1}}}, {1, {{-1, 1}}}},
};
// Green site: green, vertical colour, horizontal colour per direction.
inline constexpr Estimate kVngGreenEst[8][3] = {
    {{2, {{0, -2}, {0, 0}}}, {1, {{0, -1}}}, {4, {{-1, -2}, {1, -2}, {-1, 0}, {1, 0}}}},
    {{2, {{2, 0}, {0, 0}}}, {4, {{0, -1}, {0, 1}, {2, -1}, {2, 1}}}, {1, {{1, 0}}}},
    {{2, {{-2, 0}, {0, 0}}}, {4, {{0, -1}, {0, 1}, {-2, -1}, {-2, 1}}}, {1, {{-1, 0}}}},
    {{2, {{0, 2}, {0, 0}}}, {1, {{0, 1}}}, {4, {{-1, 0}, {1, 0}, {-1, 2}, {1, 2}}}},
    {{1, {{1, -1}}}, {2, {{0, -1}, {2, -1}}}, {2, {{1, -2}, {1, 0}}}},
    {{1, {{1, 1}}}, {2, {{0, 1}, {2, 1}}}, {2, {{1, 0}, {1, 2}}}},
    {{1, {{-1, -1}}}, {2, {{0, -1}, {-2, -1}}}, {2, {{-1, -2}, {-1, 0}}}},
    {{1, {{-1, 1}}}, {2, {{-2, 1}, {0, 1}}}, {2, {{-1, 0}, {-1, 2}}}},
};

// Measures eight directional gradients at a site, keeps the directions at or under the threshold,
// and adds the mean colour differences found there to the site's own sample. It reads input
// samples only, so interior sites do not depend on one another.
template <typename T>
void Vng(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    const Frame<T> f(nBayer, pIn, pOut, w, h, nBits, P);
    if (!f.Valid()) return;
    Border(f);
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            const auto S = [&](int dx, int dy) { return f.S(x + dx, y + dy); };
            const auto Term = [&](const GradTerm& t) {
                const int32_t d = std::abs(S(t.ax, t.ay) - S(t.bx, t.by));
                // Halving is done per term and drops the odd bit: two differences of 3 add 1 + 1 =
                // 2, not 3.
                return t.bHalf ? d >> 1 : d;
            };
            const auto Est = [&](const Estimate& e) {
                int32_t s = 0;
                for (int i = 0; i < e.n; ++i) s += S(e.d[i][0], e.d[i][1]);
                // The samples are summed before the shift: 10 + 11 + 12 + 14 = 47 gives 11.
                return e.n == 4 ? s >> 2 : (e.n == 2 ? s >> 1 : s);
            };
            const int c = f.Color(x, y);
            const bool bGreen = c == COLOR_GREEN;
            int32_t aGrad[8] = {};
            for (int d = 0; d < 4; ++d)
                for (const GradTerm& t : kVngCross[d]) aGrad[d] += Term(t);
            for (int d = 0; d < 4; ++d) {
                if (bGreen)
                    for (const GradTerm& t : kVngDiagGreen[d]) aGrad[4 + d] += Term(t);
                else
                    for (const GradTerm& t : kVngDiagColor[d]) aGrad[4 + d] += Term(t);
            }
            const int32_t nT = GradientThreshold(aGrad);
            int32_t aSum[3] = {0, 0, 0};  // by table column
            int32_t n = 0;
            for (int d = 0; d < 8; ++d) {
                // A gradient equal to the threshold is kept. The direction with the least gradient
                // passes, so n is at least 1 when it divides below.
                if (aGrad[d] > nT) continue;
                ++n;
                for (int j = 0; j < 3; ++j) aSum[j] += Est(bGreen ? kVngGreenEst[d][j] : kVngColorEst[d][j]);
            }
            // Table columns: 0 is the site's own colour; 1 and 2 the two others.
            int aColor[3];
            // This order must follow the columns of kVngGreenEst: green, then the colour above and
            // below, then the colour at the sides.
            if (bGreen) {
                aColor[0] = COLOR_GREEN;
                aColor[1] = f.Color(x, y - 1);
                aColor[2] = f.Color(x - 1, y);
            } else {
                aColor[0] = c;
                aColor[1] = COLOR_GREEN;
                aColor[2] = 2 - c;
            }
            const int32_t C = S(0, 0);
            f.Out(x, y, aColor[0]) = T(C);
            // Subtracting the own-colour sum over the same directions leaves a colour difference,
            // which is then carried to this site. With C = 100, n = 3 and sums that differ by -20,
            // the step is -6 and the result 94.
            for (int j = 1; j < 3; ++j) f.Out(x, y, aColor[j]) = T(Limit(int64_t(C) + (aSum[j] - aSum[0]) / n, f.M));
        }
}

// Works in two passes over the output itself, with no extra buffer. The first settles the greens
// and the second reads them back on all sides, including below and to the right, so the passes
// cannot be merged into one loop.
template <typename T>
void Edge(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    const Frame<T> f(nBayer, pIn, pOut, w, h, nBits, P);
    if (!f.Valid()) return;
    Border(f);
    // Next to the rim this returns greens that Border wrote, elsewhere those of the first pass.
    const auto G = [&](int x, int y) { return int32_t(f.Out(x, y, COLOR_GREEN)); };
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            const auto S = [&](int dx, int dy) { return f.S(x + dx, y + dy); };
            const int c = f.Color(x, y);
            const int32_t C = S(0, 0);
            if (c == COLOR_GREEN) {
                f.Out(x, y, COLOR_GREEN) = T(C);
                continue;
            }
            // Opposite directions share the first term and differ in the step to the sample two
            // away, which counts double.
            const int32_t gN = std::abs(S(0, -1) - S(0, 1)) + 2 * std::abs(S(0, -2) - C);
            const int32_t gE = std::abs(S(-1, 0) - S(1, 0)) + 2 * std::abs(S(2, 0) - C);
            const int32_t gW = std::abs(S(-1, 0) - S(1, 0)) + 2 * std::abs(S(-2, 0) - C);
            const int32_t gS = std::abs(S(0, -1) - S(0, 1)) + 2 * std::abs(S(0, 2) - C);
            int32_t g = 0;
            switch (LeastGradient(gN, gE, gW, gS)) {
                // The weights 3 + 1 + 1 - 1 add up to 4, so flat areas keep their level. Near 100,
                // centre 80, opposite 90 and far 84 give 386 / 4 = 96. The subtraction can take
                // the result below 0 or above M, hence the limit afterwards.
                case 0: g = (3 * S(0, -1) + C + S(0, 1) - S(0, -2)) / 4; break;
                case 1: g = (3 * S(1, 0) + C + S(-1, 0) - S(2, 0)) / 4; break;
                case 2: g = (3 * S(-1, 0) + C + S(1, 0) - S(-2, 0)) / 4; break;
                default: g = (3 * S(0, 1) + C + S(0, -1) - S(0, 2)) / 4; break;
            }
            f.Out(x, y, COLOR_GREEN) = T(Limit(g, f.M));
            f.Out(x, y, c) = T(C);
        }
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            const auto S = [&](int dx, int dy) { return f.S(x + dx, y + dy); };
            const int c = f.Color(x, y);
            const int32_t C = S(0, 0);
            if (c == COLOR_GREEN) {
                // Both missing colours of a green site come from its direct neighbours, one pair
                // vertical and one horizontal, guided by the greens settled at those neighbours.
                f.Out(x, y, f.Color(x, y - 1)) =
                    T(Limit(AlongGreen(G(x, y - 1), C, G(x, y + 1), S(0, -1), S(0, 1)), f.M));
                f.Out(x, y, f.Color(x - 1, y)) =
                    T(Limit(AlongGreen(G(x - 1, y), C, G(x + 1, y), S(-1, 0), S(1, 0)), f.M));
                continue;
            }
            const int32_t gc = G(x, y);
            // d1 measures change along the diagonal from upper left to lower right, d2 along the
            // other one. Both mix input samples with finished greens.
            const int32_t d1 = std::abs(S(-1, -1) - S(1, 1)) + std::abs(S(-2, -2) - C) + std::abs(C - S(2, 2)) +
                               std::abs(G(x - 1, y - 1) - gc) + std::abs(gc - G(x + 1, y + 1));
            const int32_t d2 = std::abs(S(1, -1) - S(-1, 1)) + std::abs(S(2, -2) - C) + std::abs(C - S(-2, 2)) +
                               std::abs(G(x + 1, y - 1) - gc) + std::abs(gc - G(x - 1, y + 1));
            // On equal measures the diagonal from upper right to lower left is used.
            const int64_t v =
                d1 < d2 ? AlongGreen(G(x - 1, y - 1), gc, G(x + 1, y + 1), S(-1, -1), S(1, 1))
                        : AlongGreen(G(x + 1, y - 1), gc, G(x - 1, y + 1), S(1, -1), S(-1, 1));
            f.Out(x, y, 2 - c) = T(Limit(v, f.M));
        }
}

// Whole-frame planes, top row first. Frame sites of both candidates take the frame's output
// pixels; their YCbCr is converted from those.
template <typename T>
void Ahd(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    const Frame<T> f(nBayer, pIn, pOut, w, h, nBits, P);
    if (!f.Valid()) return;
    Border(f);
    // Border has already written a frame with a side of 4 in full, and a smaller one stays
    // untouched.
    if (w < 5 || h < 5) return;
    const size_t n = size_t(w) * size_t(h);
    const auto I = [&](int x, int y) { return size_t(y) * size_t(w) + size_t(x); };
    // Candidate 0 takes its greens along the row, candidate 1 along the column. Three values per
    // site, in the order red, green, blue.
    std::vector<int32_t> cand[2] = {std::vector<int32_t>(3 * n), std::vector<int32_t>(3 * n)};
    std::vector<int32_t> ycc[2] = {std::vector<int32_t>(3 * n), std::vector<int32_t>(3 * n)};
    // Zero-filled, and hom stays 0 on the rim. Sums beside the rim therefore lose the same sites
    // for both candidates.
    std::vector<int32_t> lumTol(n), chromaTol(n), hom[2] = {std::vector<int32_t>(n), std::vector<int32_t>(n)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!f.Interior(x, y))
                for (int a = 0; a < 2; ++a)
                    for (int k = 0; k < 3; ++k) cand[a][3 * I(x, y) + k] = f.Out(x, y, k);
    // Pass 1: greens.
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            const auto S = [&](int dx, int dy) { return uint32_t(f.S(x + dx, y + dy)); };
            const uint32_t C = S(0, 0);
            if (f.Color(x, y) == COLOR_GREEN) {
                cand[0][3 * I(x, y) + 1] = cand[1][3 * I(x, y) + 1] = int32_t(C);
                continue;
            }
            // Each sample is shifted before the sum, which loses low bits that a kernel must lose
            // too. Sides 11 and 15, centre 13 and outer samples 8 and 9 give 5 + 7 + 6 - 2 - 2 =
            // 14, while the exact value is 15.25.
            const int32_t a = int32_t((S(-1, 0) >> 1) + (C >> 1) + (S(1, 0) >> 1)) - int32_t(S(-2, 0) >> 2) -
                              int32_t(S(2, 0) >> 2);
            const int32_t b = int32_t((S(0, -1) >> 1) + (C >> 1) + (S(0, 1) >> 1)) - int32_t(S(0, -2) >> 2) -
                              int32_t(S(0, 2) >> 2);
            cand[0][3 * I(x, y) + 1] = Limit(a, f.M);
            cand[1][3 * I(x, y) + 1] = Limit(b, f.M);
        }
    // Pass 2: the other colours.
    for (int a = 0; a < 2; ++a)
        for (int y = 2; y <= h - 3; ++y)
            for (int x = 2; x <= w - 3; ++x) {
                const auto S = [&](int dx, int dy) { return f.S(x + dx, y + dy); };
                // Greens come from the same candidate, so the two never mix. The first pass must
                // be complete, since the greens below and to the right are read here.
                const auto Gn = [&](int dx, int dy) { return cand[a][3 * I(x + dx, y + dy) + 1]; };
                int32_t* p = &cand[a][3 * I(x, y)];
                const int c = f.Color(x, y);
                const int32_t g = Gn(0, 0);
                if (c == COLOR_GREEN) {
                    // Each difference is divided on its own, truncating toward zero: -3 and 4 add
                    // -1 + 2 = 1.
                    p[f.Color(x - 1, y)] = Limit(g + (S(-1, 0) - Gn(-1, 0)) / 2 + (S(1, 0) - Gn(1, 0)) / 2, f.M);
                    p[f.Color(x, y - 1)] = Limit(g + (S(0, -1) - Gn(0, -1)) / 2 + (S(0, 1) - Gn(0, 1)) / 2, f.M);
                } else {
                    p[c] = S(0, 0);
                    const int32_t v = g + (S(-1, -1) - Gn(-1, -1)) / 4 + (S(1, -1) - Gn(1, -1)) / 4 +
                                      (S(-1, 1) - Gn(-1, 1)) / 4 + (S(1, 1) - Gn(1, 1)) / 4;
                    p[2 - c] = Limit(v, f.M);
                }
            }
    // Pass 3: YCbCr of every site.
    for (int a = 0; a < 2; ++a)
        for (size_t i = 0; i < n; ++i) Ycc(cand[a][3 * i], cand[a][3 * i + 1], cand[a][3 * i + 2], f.M, &ycc[a][3 * i]);
    // Squared chroma distance, in 64 bits because the square of a 16-bit difference can pass 32
    // bits.
    const auto Dist = [&](int a, size_t i, size_t j) {
        const int64_t db = ycc[a][3 * i + 1] - ycc[a][3 * j + 1], dr = ycc[a][3 * i + 2] - ycc[a][3 * j + 2];
        return db * db + dr * dr;
    };
    const auto DY = [&](int a, size_t i, size_t j) { return std::abs(ycc[a][3 * i] - ycc[a][3 * j]); };
    // Pass 4: tolerances.
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            const size_t p = I(x, y), l = I(x - 1, y), r = I(x + 1, y), u = I(x, y - 1), d = I(x, y + 1);
            // Each candidate is measured along its own direction, and the smaller of the two worst
            // differences becomes the tolerance for both. Row differences 3 and 5 against column
            // differences 2 and 4 give 4.
            lumTol[p] = std::min(std::max(DY(0, l, p), DY(0, r, p)), std::max(DY(1, u, p), DY(1, d, p)));
            const int64_t m = std::min(std::max(Dist(0, l, p), Dist(0, r, p)), std::max(Dist(1, u, p), Dist(1, d, p)));
            // The root is truncated and squared again in the next pass, so a squared distance of
            // 10 leaves a limit of 9. Comparing with m directly would accept more neighbours.
            chromaTol[p] = int32_t(std::sqrt(double(m)));
        }
    // Pass 5: homogeneity.
    for (int a = 0; a < 2; ++a)
        for (int y = 2; y <= h - 3; ++y)
            for (int x = 2; x <= w - 3; ++x) {
                const size_t p = I(x, y);
                const size_t nb[4] = {I(x, y + 1), I(x + 1, y), I(x - 1, y), I(x, y - 1)};
                // Starts at 1 for the site itself, so interior counts run from 1 to 5.
                int32_t cnt = 1;
                for (size_t q : nb)
                    if (DY(a, q, p) <= lumTol[p] && Dist(a, q, p) <= int64_t(chromaTol[p]) * chromaTol[p]) ++cnt;
                hom[a][p] = cnt;
            }
    // Pass 6: choice.
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            int32_t s[2] = {0, 0};
            for (int a = 0; a < 2; ++a)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) s[a] += hom[a][I(x + dx, y + dy)];
            // The candidate with more alike neighbours over the 3x3 block wins.
            const int a = s[0] > s[1] ? 0 : 1;  // equal sums keep the column candidate
            for (int k = 0; k < 3; ++k) f.Out(x, y, k) = T(cand[a][3 * I(x, y) + k]);
        }
    // Pass 7: median clean-up in raster order, in place.
    for (int y = 2; y <= h - 3; ++y)
        for (int x = 2; x <= w - 3; ++x) {
            // Reads the output being rewritten: pixels above and to the left are already cleaned,
            // those to the right and below are not. Another visiting order, or rows run in
            // parallel, would change the result.
            const auto O = [&](int dx, int dy, int k) { return int32_t(f.Out(x + dx, y + dy, k)); };
            int32_t aR[8], aB[8], k8 = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    aR[k8] = O(dx, dy, 0) - O(dx, dy, 1);
                    aB[k8] = O(dx, dy, 2) - O(dx, dy, 1);
                    ++k8;
                }
            const int32_t g = O(0, 0, 1);
            // The median difference of the eight neighbours replaces the site's own red, even
            // where that was a measured sample.
            const int32_t r = Limit(g + Median(aR, 8), f.M);
            const int32_t b = Limit(g + Median(aB, 8), f.M);
            static constexpr int kOrtho[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
            int32_t aGR[4], aGB[4];
            for (int i = 0; i < 4; ++i) {
                // Green minus colour here, the reverse of the differences above, and over the four
                // direct neighbours only.
                aGR[i] = O(kOrtho[i][0], kOrtho[i][1], 1) - O(kOrtho[i][0], kOrtho[i][1], 0);
                aGB[i] = O(kOrtho[i][0], kOrtho[i][1], 1) - O(kOrtho[i][0], kOrtho[i][1], 2);
            }
            f.Out(x, y, 0) = T(r);
            f.Out(x, y, 2) = T(b);
            // Mean of two green estimates, one from the new red and one from the new blue. With r
            // = 100, b = 60 and medians 20 and 55 it is 235 / 2 = 117.
            f.Out(x, y, 1) = T(Limit((r + b + Median(aGR, 4) + Median(aGB, 4)) / 2, f.M));
        }
}

}  // namespace orvalix::demosaic::reference
