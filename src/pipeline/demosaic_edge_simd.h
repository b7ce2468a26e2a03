// AVX2 interior of the 8-bit edge-directed demosaic.
#pragma once

#include <cstdint>

namespace orvalix::demosaic {

// Frames narrower than this keep the chunked plain interior (the vector form needs a 16-pixel
// block inside the interior).
constexpr int kEdgeVectorMinWidth = 20;

// Writes the interior (every pixel two or more from the rim) of a frame whose two-pixel frame
// DemosaicBorder has already written, with exactly the plain form's values; w >= 20, h >= 5,
// P = 3 or 4 (the fourth sample of a pixel is kept). Caller checks the processor runs AVX2.
void EdgeInterior8Avx2(uint32_t nBayer, const uint8_t* pIn, uint8_t* pOut, int w, int h, int32_t M, int P);

}  // namespace orvalix::demosaic
