// Vignetting stage: scales the luma of every RGB pixel by the gain of its radius, chroma unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/image_pipeline.h"

namespace orvalix {

// nRows rows of nWidth pixels, nPixelStep (3 or 4) samples apart, rows nRowSamples apart. The radius
// rows advance one table row (nWidth entries) per buffer row; a radius beyond the gain table takes
// its last entry. Results are truncated and limited to 0 .. 2^nBits - 1.
// Code paths of ApplyVignetting: the plain loop, eight pixels on AVX2, sixteen on AVX-512.
enum class VignetPath : uint8_t { Plain, Avx2, Avx512 };

// The best path this processor runs (Plain while a test forces the scalar pixel level).
VignetPath BestVignetPath();

template <class TSample>
void ApplyVignetting(TSample* pBuffer, int32_t nWidth, int32_t nRows, size_t nRowSamples, unsigned nPixelStep,
                     const int32_t* pRadiusRows, const double* pGain, size_t nGainEntries, unsigned nBits);

// ApplyVignetting on one path (a path above BestVignetPath runs as that one); every path gives the
// plain loop's bytes.
template <class TSample>
void ApplyVignettingWith(VignetPath ePath, TSample* pBuffer, int32_t nWidth, int32_t nRows, size_t nRowSamples,
                         unsigned nPixelStep, const int32_t* pRadiusRows, const double* pGain, size_t nGainEntries,
                         unsigned nBits);

// One stripe of the work image: nRows rows starting at work-image row nFirstRow (counted in memory
// order), pStripe pointing at that row, rows nRowBytes apart. nWidth x nHeight is the work image's
// size; the stage runs only when it is the record's nWidth x nHeight, both tables exist and the
// pixels carry three samples (grey output formats are left alone). The caller holds the shared table
// lock and has checked bVignetEnable and that the frame has no window.
template <class TSample>
void VignettingStripe(const ImagePipeline<TSample>& rec, uint8_t* pStripe, size_t nRowBytes, int32_t nFirstRow,
                      int32_t nRows, int32_t nWidth, int32_t nHeight);

extern template void ApplyVignettingWith<uint8_t>(VignetPath, uint8_t*, int32_t, int32_t, size_t, unsigned,
                                                  const int32_t*, const double*, size_t, unsigned);
extern template void ApplyVignettingWith<uint16_t>(VignetPath, uint16_t*, int32_t, int32_t, size_t, unsigned,
                                                   const int32_t*, const double*, size_t, unsigned);
extern template void ApplyVignetting<uint8_t>(uint8_t*, int32_t, int32_t, size_t, unsigned, const int32_t*,
                                              const double*, size_t, unsigned);
extern template void ApplyVignetting<uint16_t>(uint16_t*, int32_t, int32_t, size_t, unsigned, const int32_t*,
                                               const double*, size_t, unsigned);
extern template void VignettingStripe<uint8_t>(const ImagePipeline<uint8_t>&, uint8_t*, size_t, int32_t, int32_t,
                                               int32_t, int32_t);
extern template void VignettingStripe<uint16_t>(const ImagePipeline<uint16_t>&, uint8_t*, size_t, int32_t,
                                                int32_t, int32_t, int32_t);

}  // namespace orvalix
