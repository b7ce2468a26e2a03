// The edge-directed and homogeneity-directed demosaics built for a given instruction level
// (tests compare every level; the plain entries take the processor's best).
#pragma once

#include <cstdint>

#include "pipeline/demosaic_bilinear_simd.h"
#include "pipeline/demosaic_work.h"

namespace orvalix::demosaic {

// Sse41 runs the homogeneity-directed baseline build, as Scalar does. The edge-directed method
// runs its SSE4.1 or AVX2 interior at those levels on frames at least kEdgeVectorMinWidth wide,
// its chunked interior (baseline build, AVX2 build at Avx2) on narrower ones.
template <typename T>
void DemosaicEdgeAt(SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P);

template <typename T>
bool DemosaicAhdAt(SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P,
                   DemosaicWork& work);

}  // namespace orvalix::demosaic
