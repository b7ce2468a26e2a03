// Description of one image buffer of the pipeline's bitmap layout, shared by the geometry, resize and
// output kernels: rows bottom-up, every row padded to a multiple of 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix {

// Samples per row of an image row of nWidth pixels of nPixel samples of T, padded to 4 bytes.
// 0 for a width or pixel size below 1.
template <typename T>
constexpr size_t BitmapRowStride(int nWidth, int nPixel) {
    if (nWidth < 1 || nPixel < 1) return 0;
    const size_t nBytes = static_cast<size_t>(nWidth) * static_cast<size_t>(nPixel) * sizeof(T);
    return ((nBytes + 3) & ~static_cast<size_t>(3)) / sizeof(T);
}

// Bytes of a whole bitmap of that layout; 0 for a size below 1 or on overflow.
template <typename T>
constexpr size_t BitmapBytes(int nWidth, int nHeight, int nPixel) {
    const size_t nStride = BitmapRowStride<T>(nWidth, nPixel);
    if (nStride == 0 || nHeight < 1) return 0;
    size_t nBytes = 0;
    if (__builtin_mul_overflow(nStride * sizeof(T), static_cast<size_t>(nHeight), &nBytes)) return 0;
    return nBytes;
}

// One image: nWidth x nHeight pixels of nPixel samples, row r starting at sample r x nStride;
// nSize is the number of samples the buffer at pData holds (the bound every kernel checks against).
template <typename T>
struct ImageSpan {
    T* pData = nullptr;
    size_t nSize = 0;
    int nWidth = 0;
    int nHeight = 0;
    int nPixel = 0;
    size_t nStride = 0;
};

// A span over a buffer of nSize samples in the standard layout.
template <typename T>
constexpr ImageSpan<T> MakeBitmapSpan(T* pData, size_t nSize, int nWidth, int nHeight, int nPixel) {
    return ImageSpan<T>{pData, nSize, nWidth, nHeight, nPixel, BitmapRowStride<T>(nWidth, nPixel)};
}

// The same image, read-only.
template <typename T>
constexpr ImageSpan<const T> AsConst(const ImageSpan<T>& img) {
    return ImageSpan<const T>{img.pData, img.nSize, img.nWidth, img.nHeight, img.nPixel, img.nStride};
}

// True when the span names a non-empty image that lies wholly inside its buffer.
template <typename T>
constexpr bool IsValidSpan(const ImageSpan<T>& img) {
    if (img.pData == nullptr || img.nWidth < 1 || img.nHeight < 1 || img.nPixel < 1) return false;
    size_t nRow = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(img.nWidth), static_cast<size_t>(img.nPixel), &nRow))
        return false;
    if (img.nStride < nRow) return false;
    size_t nLast = 0;
    if (__builtin_mul_overflow(img.nStride, static_cast<size_t>(img.nHeight - 1), &nLast)) return false;
    return nLast <= img.nSize && nRow <= img.nSize - nLast;
}

// Samples of a pixel that carry colour: a fourth sample (the spare byte of a 32-bit pixel) is never
// computed, only moved with its pixel.
constexpr int ColourSamples(int nPixel) {
    return nPixel < 3 ? nPixel : 3;
}

}  // namespace orvalix
