// AVX2 and SSE4.1 interiors of the edge-directed demosaic.
#pragma once

#include <cstdint>

namespace orvalix::demosaic {

// Frames narrower than this keep the chunked plain interior (the vector form needs a whole block
// of 16 pixels, 8 at 16 bits, inside the interior).
constexpr int kEdgeVectorMinWidth = 20;

// Writes the interior (every pixel two or more from the rim) of a frame whose two-pixel frame
// DemosaicBorder has already written, with exactly the plain form's values; w >= 20, h >= 5,
// P = 3 or 4 (the fourth sample of a pixel is kept). Caller checks the processor runs the
// instruction set.
void EdgeInteriorAvx2(uint32_t nBayer, const uint8_t* pIn, uint8_t* pOut, int w, int h, int32_t M, int P);
void EdgeInteriorAvx2(uint32_t nBayer, const uint16_t* pIn, uint16_t* pOut, int w, int h, int32_t M, int P);
void EdgeInteriorSse41(uint32_t nBayer, const uint8_t* pIn, uint8_t* pOut, int w, int h, int32_t M, int P);
void EdgeInteriorSse41(uint32_t nBayer, const uint16_t* pIn, uint16_t* pOut, int w, int h, int32_t M, int P);

}  // namespace orvalix::demosaic
