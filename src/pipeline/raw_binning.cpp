/*
 * Shrinks a raw frame inside its own buffer, either by merging same-colour samples or by cutting
 * out a window. Both entry points check their arguments first and return without writing if one is
 * out of range, then work from the top row down, so writes stay behind the data still to be read.
 */
#include "pipeline/raw_binning.h"

#include <cstdint>
#include <cstring>

namespace orvalix {

namespace {

template <typename T>
void BinSamples(T* p, size_t nW, size_t nOutW, size_t nOutH, unsigned f, bool bAverage, uint32_t nMax) {
    for (size_t r = 0; r < nOutH; ++r) {
        // Output rows go in pairs to keep the Bayer phase: with f = 2, rows 0, 1, 2, 3 start at
        // source rows 0, 1, 4, 5, and row 3 sums rows 5 and 7.
        const size_t nSrcRow = 2 * f * (r / 2) + (r & 1);
        for (size_t c = 0; c < nOutW; ++c) {
            const size_t nSrcCol = 2 * f * (c / 2) + (c & 1);
            uint32_t nSum = 0;
            for (unsigned i = 0; i < f; ++i) {
                const T* pRow = p + (nSrcRow + 2 * i) * nW + nSrcCol;
                for (unsigned j = 0; j < f; ++j)
                    nSum += pRow[2 * j];
            }
            // Averages round down: 10, 11, 11, 11 sum to 43 and give 10.
            if (bAverage)
                nSum = f == 3 ? nSum / 9 : nSum >> (f == 2 ? 2 : 4);
            // Every sample still to be read lies at or after this position, so the write is safe in place.
            p[r * nOutW + c] = static_cast<T>(nSum < nMax ? nSum : nMax);
        }
    }
}

size_t EvenDown(size_t n) { return n & ~static_cast<size_t>(1); }

// True when a x b x c bytes (plus the trailer) can be addressed at all.
bool FitsAddressRange(size_t a, size_t b, size_t c) {
    size_t n = 0;
    return !__builtin_mul_overflow(a, b, &n) && !__builtin_mul_overflow(n, c, &n) &&
           !__builtin_add_overflow(n, kFrameTrailerBytes, &n) &&
           n <= static_cast<size_t>(PTRDIFF_MAX);
}

}  // namespace

void BinRaw(void* pData, unsigned nW, unsigned nH, uint8_t nFactor, uint8_t bAverage, uint8_t nBits) {
    if (!pData || nFactor < 2 || nFactor > 4 || nBits < 1 || nBits > 16)
        return;
    if (!FitsAddressRange(nW, nH, nBits <= 8 ? 1 : 2))
        return;
    const size_t nOutW = EvenDown(nW / nFactor);
    const size_t nOutH = EvenDown(nH / nFactor);
    // The shift gives the clamp limit, so 12 bits give 65535 >> 4 = 4095.
    if (nBits <= 8)
        BinSamples(static_cast<uint8_t*>(pData), nW, nOutW, nOutH, nFactor, bAverage != 0, 255u >> (8 - nBits));
    else
        BinSamples(static_cast<uint16_t*>(pData), nW, nOutW, nOutH, nFactor, bAverage != 0,
                   65535u >> (16 - nBits));
}

void CropRows(void* pData, int nFullW, int nFullH, int nWinW, int nWinH, int x0, int y0,
              uint8_t nBytesPerPixel, uint8_t bTrailer) {
    // Subtracting the offset from the full size, once both are known to be non-negative, cannot
    // overflow as x0 + nWinW could.
    if (!pData || nFullW < 0 || nFullH < 0 || nWinW < 0 || nWinH < 0 || x0 < 0 || y0 < 0 ||
        nWinW > nFullW - x0 || nWinH > nFullH - y0 ||
        !FitsAddressRange(static_cast<size_t>(nFullW), static_cast<size_t>(nFullH), nBytesPerPixel))
        return;
    uint8_t* p = static_cast<uint8_t*>(pData);
    const size_t bpp = nBytesPerPixel;
    const size_t nFullRow = static_cast<size_t>(nFullW) * bpp;
    const size_t nWinRow = static_cast<size_t>(nWinW) * bpp;
    const size_t nLeft = static_cast<size_t>(x0) * bpp;
    for (size_t i = 0; i < static_cast<size_t>(nWinH); ++i)
        std::memmove(p + i * nWinRow, p + (static_cast<size_t>(y0) + i) * nFullRow + nLeft, nWinRow);
    // Moved last, because its new place may overlap window rows not yet copied.
    if (bTrailer)
        std::memmove(p + nWinRow * static_cast<size_t>(nWinH), p + nFullRow * static_cast<size_t>(nFullH),
                     kFrameTrailerBytes);
}

}  // namespace orvalix
