// Helpers shared by the demosaic kernels and their reference forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "pipeline/bayer.h"
#include "pipeline/demosaic.h"

namespace orvalix::demosaic {

template <typename T>
inline size_t RowSamples(int nWidth, int nPixelSamples) {
    if (nWidth < 1 || nPixelSamples < 1) return 0;
    const size_t nMax = std::numeric_limits<size_t>::max() / 4;
    const size_t w = size_t(nWidth), p = size_t(nPixelSamples);
    if (w > nMax / p / sizeof(T)) return 0;
    const size_t nBytes = (w * p * sizeof(T) + 3) & ~size_t(3);
    return nBytes / sizeof(T);
}

// True when a width x height frame with this pixel size has addressable input and output.
template <typename T>
inline bool FrameFits(int nWidth, int nHeight, int nPixelSamples) {
    if (nWidth < 1 || nHeight < 1) return false;
    const size_t nRow = RowSamples<T>(nWidth, nPixelSamples);
    if (nRow == 0) return false;
    const size_t nLimit = std::numeric_limits<size_t>::max() / 2 / sizeof(T);
    return size_t(nHeight) <= nLimit / nRow && size_t(nHeight) <= nLimit / size_t(nWidth);
}

inline bool IsColorPixel(int nPixelSamples) { return nPixelSamples == 3 || nPixelSamples == 4; }

inline int32_t Clamp(int64_t v, int32_t nMax) { return v < 0 ? 0 : (v > nMax ? nMax : int32_t(v)); }

// Output row of input row y (rows are bottom-up).
template <typename T>
inline T* OutRow(T* pOut, size_t nRowSamples, int nHeight, int y) {
    return pOut + size_t(nHeight - 1 - y) * nRowSamples;
}

// Colour of the sites at even and odd columns of input row y; one of them is green.
struct RowKind {
    int32_t nEven;
    int32_t nOdd;
};
inline RowKind RowKindOf(uint32_t nBayer, int y) {
    return {BayerColorAt(nBayer, 0, uint32_t(y)), BayerColorAt(nBayer, 1, uint32_t(y))};
}

}  // namespace orvalix::demosaic
