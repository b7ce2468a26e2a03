#pragma once

#include <cstdint>

namespace orvalix {

// Packs a 16-bit work image into 8-bit pixels: each sample shifted right by (nBits - 8) and cut to
// its low 8 bits (truncation, not saturation). nDstPixel 3 or 4: the source holds 3 samples per pixel
// and destination bytes 0..2 are written (a fourth byte is left alone); nDstPixel 1: the source holds
// one grey sample per pixel. Source rows are rounded up to an even sample count, destination rows to
// a multiple of 4 bytes; row order is kept. Source and destination may be one buffer. Other pixel
// sizes, nBits outside 8..16, null buffers or sizes of 0 or less write nothing.
void PackRgb48ToRgb24(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel,
                      int nBits);

}  // namespace orvalix
