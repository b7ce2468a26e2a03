// Small numeric steps of the demosaic methods, shared by the kernels and their reference forms.
#pragma once

#include <algorithm>
#include <cstdint>

#include "pipeline/demosaic_common.h"

namespace orvalix::demosaic {

// Variable-number gradients: directions with a gradient at most this threshold take part.
inline int32_t VngThreshold(const int32_t aGrad[8]) {
    int32_t nMin = aGrad[0], nMax = aGrad[0];
    for (int i = 1; i < 8; ++i) {
        nMin = std::min(nMin, aGrad[i]);
        nMax = std::max(nMax, aGrad[i]);
    }
    return nMin + nMax / 2;
}

// A missing colour: the site's sample plus the mean colour difference, truncated toward zero.
inline int32_t VngBlend(int32_t nCenter, int32_t nSumColor, int32_t nSumOwn, int32_t n, int32_t nMax) {
    return Clamp(int64_t(nCenter) + (nSumColor - nSumOwn) / n, nMax);
}

// Edge-directed green: index of the least of the gradients N, E, W, S; earlier wins ties.
inline int EdgeDirection(int32_t nN, int32_t nE, int32_t nW, int32_t nS) {
    int nDir = 0;
    int32_t nBest = nN;
    if (nE < nBest) nDir = 1, nBest = nE;
    if (nW < nBest) nDir = 2, nBest = nW;
    if (nS < nBest) nDir = 3;
    return nDir;
}

// Colour at a site of green gc from two opposite neighbours (greens g1, g2, colours c1, c2).
// Unclamped; the product of the linear branch needs 64 bits for 16-bit samples.
inline int64_t InterpolateAlongGreen(int32_t g1, int32_t gc, int32_t g2, int32_t c1, int32_t c2) {
    if ((gc <= g1 && gc <= g2) || (gc >= g1 && gc >= g2)) return (2 * gc - g1 - g2) / 4 + (c1 + c2) / 2;
    return c1 + int64_t(c2 - c1) * (gc - g1) / (g2 - g1);
}

// Sorts in place; the mean of the two middle elements, truncated toward zero.
inline int32_t MedianOf(int32_t* a, int n) {
    std::sort(a, a + n);
    return (a[n / 2] + a[n / 2 - 1]) / 2;
}

// The more homogeneous candidate wins; equal sums keep the column candidate.
inline bool AhdTakesRowCandidate(int32_t nSumRows, int32_t nSumColumns) { return nSumRows > nSumColumns; }

// BT.601 YCbCr with the offsets scaled to the bit depth, k = M / 255.
struct YccCoefficients {
    double aCoef[9];
    double aOffset[3];
    int32_t nMax;
};

inline YccCoefficients MakeYccCoefficients(int32_t nMax) {
    static constexpr double aBase[9] = {65.481, 128.553, 24.966, -37.797, -74.203, 112.0, 112.0, -93.786, -18.214};
    YccCoefficients c{};
    for (int i = 0; i < 9; ++i) c.aCoef[i] = aBase[i] * 0.00392156862745098;
    const int32_t k = nMax / 255;
    c.aOffset[0] = 16.0 * k;
    c.aOffset[1] = 128.0 * k;
    c.aOffset[2] = 128.0 * k;
    c.nMax = nMax;
    return c;
}

// Clamped to 0 .. M, then truncated; written without branches so that it vectorises.
inline int32_t YccClampTo(double v, double dMax) { return int32_t(std::min(std::max(v, 0.0), dMax)); }
inline int32_t YccClamp(double v, int32_t nMax) { return YccClampTo(v, double(nMax)); }

inline void RgbToYcc(const YccCoefficients& c, int32_t r, int32_t g, int32_t b, int32_t aOut[3]) {
    const double dr = r, dg = g, db = b;
    for (int i = 0; i < 3; ++i) {
        const double* k = c.aCoef + 3 * i;
        const double v = k[0] * dr + k[1] * dg + k[2] * db + c.aOffset[i];
        aOut[i] = YccClamp(v, c.nMax);
    }
}

}  // namespace orvalix::demosaic
