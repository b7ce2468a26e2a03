// Sixteen-pixel vignetting rows on AVX-512 (with byte permutes): the plain form's double operations
// in its order, eight lanes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix {

// True when the processor runs VignetRowAvx512.
bool HasVignetAvx512();

// Whole groups of sixteen pixels of one row (nStep 3 or 4 samples of T apart); radii are limited to
// 0 .. nLast. Returns the pixels done; the caller finishes the row.
template <class TSample, unsigned nStep>
size_t VignetRowAvx512(TSample* p, size_t nWidth, const int32_t* pRadius, const double* pGain, size_t nLast,
                       double dMax);

}  // namespace orvalix
