#include "pipeline/debayer.h"

#include <cstddef>

namespace orvalix {

void PackRgb48ToRgb24(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel,
                      int nBits) {
    if (!pSrc || !pDst || nWidth <= 0 || nHeight <= 0 || nBits < 8 || nBits > 16 ||
        (nDstPixel != 1 && nDstPixel != 3 && nDstPixel != 4))
        return;
    const size_t w = static_cast<size_t>(nWidth);
    const size_t nSamples = nDstPixel == 1 ? 1 : 3;
    const size_t nSrcRow = (nSamples * w + 1) & ~static_cast<size_t>(1);
    const size_t nDstRow = (static_cast<size_t>(nDstPixel) * w + 3) & ~static_cast<size_t>(3);
    const unsigned nShift = static_cast<unsigned>(nBits - 8);
    // Row by row and left to right the destination never overtakes the source (at least 2 bytes
    // per sample read against at most 4/3 bytes per sample written), so one buffer may serve both.
    for (size_t y = 0; y < static_cast<size_t>(nHeight); ++y) {
        const uint16_t* s = pSrc + y * nSrcRow;
        uint8_t* d = pDst + y * nDstRow;
        for (size_t x = 0; x < w; ++x)
            for (size_t k = 0; k < nSamples; ++k)
                d[x * nDstPixel + k] = static_cast<uint8_t>(s[x * nSamples + k] >> nShift);
    }
}

}  // namespace orvalix
