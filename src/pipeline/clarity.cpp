/*
 * Rates sharpness as the variance of luminance in a central window, using one pass for the mean
 * and a second for the squared deviations. Both passes use the same row and luma helpers, so they
 * visit identical pixels in the same order.
 */
#include "pipeline/clarity.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "pipeline/color_tables.h"

namespace orvalix {

namespace {

// Bytes of one bitmap row, or 0 when the image's byte count does not fit an address range.
size_t DibStride(int nBits, unsigned nW, unsigned nH) {
    // Rounds the row up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, rounded to 128,
    // so 16 bytes.
    const size_t nRowBits = static_cast<size_t>(nW) * static_cast<size_t>(nBits);
    const size_t nStride = ((nRowBits + 31) & ~static_cast<size_t>(31)) / 8;
    size_t nTotal = 0;
    if (__builtin_mul_overflow(nStride, static_cast<size_t>(nH), &nTotal) ||
        nTotal > static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max()))
        return 0;
    return nStride;
}

}  // namespace

double CalcClarityFactor(const void* pImage, int nBits, unsigned nW, unsigned nH) {
    if (!pImage || nW < 5 || nH < 5 || (nBits != 8 && nBits != 24 && nBits != 32))
        return 0.0;
    const size_t nStride = DibStride(nBits, nW, nH);
    if (nStride == 0)
        return 0.0;

    // A width of 640 gives a window of 128 columns starting at 256. The minimum side of 5 keeps
    // both window sides at 1 or more, so the divisions below have a nonzero divisor.
    const unsigned ww = nW / 5;
    const unsigned wh = nH / 5;
    const unsigned x0 = (nW - ww) / 2;
    const unsigned y0 = (nH - wh) / 2;
    const size_t nPixelBytes = static_cast<size_t>(nBits / 8);
    const LuminanceTables& t = LumaTables();
    const uint8_t* pBase = static_cast<const uint8_t*>(pImage);

    auto luma = [&](const uint8_t* p) -> int {
        if (nPixelBytes == 1)
            return p[0];
        // Bytes run blue, green, red, and a fourth byte is ignored. The sum is cut to an integer
        // once, after adding all three parts.
        return static_cast<int>(t.adRed[p[2]] + t.adGreen[p[1]] + t.adBlue[p[0]]);
    };
    auto row = [&](unsigned y) { return pBase + (y0 + static_cast<size_t>(y)) * nStride + x0 * nPixelBytes; };

    // Both sums stay sequential in window order so the result is reproducible to the last bit.
    double dSum = 0.0;
    for (unsigned y = 0; y < wh; ++y) {
        const uint8_t* p = row(y);
        for (unsigned x = 0; x < ww; ++x)
            dSum += luma(p + x * nPixelBytes);
    }
    // Dividing by each side in turn stays in floating point and avoids an unsigned product that
    // could overflow.
    const double dMean = (dSum / ww) / wh;

    double dSquares = 0.0;
    for (unsigned y = 0; y < wh; ++y) {
        const uint8_t* p = row(y);
        for (unsigned x = 0; x < ww; ++x) {
            const double d = luma(p + x * nPixelBytes) - dMean;
            dSquares += d * d;
        }
    }
    return (dSquares / ww) / wh;
}

}  // namespace orvalix
