#include "pipeline/process_frame_pack.h"

#include <cstddef>

namespace orvalix {

namespace {

// One row of n samples; the destination never runs ahead of the source (one byte written per two
// read), so an in-place call reads every sample before it is overwritten.
void PackRun(const uint16_t* s, uint8_t* d, size_t n, unsigned nShift) {
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(s[i] >> nShift);
}

}  // namespace

void PackRgb48Rows(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel, int nBits) {
    if (!pSrc || !pDst || nWidth <= 0 || nHeight <= 0 || nBits < 8 || nBits > 16 ||
        (nDstPixel != 1 && nDstPixel != 3 && nDstPixel != 4))
        return;
    const size_t w = static_cast<size_t>(nWidth);
    const size_t nSamples = nDstPixel == 1 ? 1 : 3;
    const size_t nSrcRow = (nSamples * w + 1) & ~static_cast<size_t>(1);
    const size_t nDstRow = (static_cast<size_t>(nDstPixel) * w + 3) & ~static_cast<size_t>(3);
    const unsigned nShift = static_cast<unsigned>(nBits - 8);
    for (size_t y = 0; y < static_cast<size_t>(nHeight); ++y) {
        const uint16_t* s = pSrc + y * nSrcRow;
        uint8_t* d = pDst + y * nDstRow;
        if (nDstPixel != 4) {
            PackRun(s, d, nSamples * w, nShift);
            continue;
        }
        // The fourth byte of each pixel is left as it is.
        for (size_t x = 0; x < w; ++x) {
            d[4 * x] = static_cast<uint8_t>(s[3 * x] >> nShift);
            d[4 * x + 1] = static_cast<uint8_t>(s[3 * x + 1] >> nShift);
            d[4 * x + 2] = static_cast<uint8_t>(s[3 * x + 2] >> nShift);
        }
    }
}

}  // namespace orvalix
