// Steps of the homogeneity-directed demosaic at a given instruction level whose fast forms stand
// on facts about every 8-bit input, exposed so that tests can check them on all of them.
#pragma once

#include <cstdint>

#include "pipeline/demosaic_bilinear_simd.h"

namespace orvalix::demosaic {

// Y, Cb, Cr of n pixels given as planes of red, green and blue (8-bit samples, M = 255).
void AhdYccBytesAt(SimdLevel eLevel, const uint8_t* pr, const uint8_t* pg, const uint8_t* pb, uint8_t* py, uint8_t* pcb,
                   uint8_t* pcr, int n);

// Square roots, truncated, of n squared chroma distances of 8-bit pixels (0 .. 2 x 255^2).
void AhdChromaRootsAt(SimdLevel eLevel, const int32_t* pSquares, uint32_t* pRoots, int n);

}  // namespace orvalix::demosaic
