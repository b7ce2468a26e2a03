// The variable-number-gradients demosaic at a chosen vector level (tests compare every level).
#pragma once

#include <cstdint>

#include "pipeline/demosaic_bilinear_simd.h"

namespace orvalix::demosaic {

template <typename T>
void DemosaicVngAt(SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P);

}  // namespace orvalix::demosaic
