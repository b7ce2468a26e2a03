// The homogeneity-directed demosaic's 8-bit YCbCr step at a given instruction level, exposed so
// that tests can compare it with the plain conversion on every 8-bit pixel.
#pragma once

#include <cstdint>

#include "pipeline/demosaic_bilinear_simd.h"

namespace orvalix::demosaic {

// Y, Cb, Cr of n pixels given as planes of red, green and blue (8-bit samples, M = 255).
void AhdYccBytesAt(SimdLevel eLevel, const uint8_t* pr, const uint8_t* pg, const uint8_t* pb, uint8_t* py, uint8_t* pcb,
                   uint8_t* pcr, int n);

}  // namespace orvalix::demosaic
