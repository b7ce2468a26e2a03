// Flat-field correction: N frames of an evenly lit scene averaged into one 16.16 gain per sample
// that brings each pixel to the mean of its colour.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/image_pipeline.h"

namespace orvalix {

// Truncation of nColorSum x 65536 / (nEntry x nColorCount), an entry of 0 counting as 1, computed
// exactly and saturated to UINT32_MAX; 0 when nColorCount is 0.
uint32_t ComputeFfcGain(uint32_t nEntry, uint64_t nColorSum, uint64_t nColorCount);

// Every sample v of the w x h raw frame becomes min(2^nBits - 1, (v x gain) >> 16).
template <class TSample>
void ApplyFfcGains(int32_t w, int32_t h, TSample* pFrame, unsigned nBits, const uint32_t* pGain);

// Raw frames of the mono and raw-colour entries (w x h samples, rows unpadded, nBayer the frame's own
// Bayer code; a mono camera ignores it). The capture step runs while bFfcCapture is set: it adds
// the frame, and at the N-th frame computes the gains per Bayer colour (one mean on a mono camera)
// and sets bFfcValid when every colour sum is above 0. pfnFfcDone is called after ffcMutex is
// released, for every frame taken.
template <class TSample>
void CaptureFfc(ImagePipeline<TSample>& rec, const TSample* pFrame, int32_t w, int32_t h, uint32_t nBayer);

// Applies the gains when bFfcOn and bFfcValid are set. Gains measured on another frame geometry
// (window, decimation, three-channel image) are dropped as by the option value -1, and pfnFfcDone
// is called after ffcMutex is released.
template <class TSample>
void ApplyFfc(ImagePipeline<TSample>& rec, TSample* pFrame, int32_t w, int32_t h);

// Three-channel images of the RGB-input entry: w x h pixels of three bytes, rows nRowBytes apart.
// One gain table per channel from the channel's mean over the whole image; the corrected sample
// is min(255, (v x gain) >> 16). Geometry as for raw frames.
void CaptureFfcRgb(ImagePipeline<uint8_t>& rec, const uint8_t* pImage, int32_t w, int32_t h, size_t nRowBytes);
void ApplyFfcRgb(ImagePipeline<uint8_t>& rec, uint8_t* pImage, int32_t w, int32_t h, size_t nRowBytes);

extern template void ApplyFfcGains<uint8_t>(int32_t, int32_t, uint8_t*, unsigned, const uint32_t*);
extern template void ApplyFfcGains<uint16_t>(int32_t, int32_t, uint16_t*, unsigned, const uint32_t*);
extern template void CaptureFfc<uint8_t>(ImagePipeline<uint8_t>&, const uint8_t*, int32_t, int32_t, uint32_t);
extern template void CaptureFfc<uint16_t>(ImagePipeline<uint16_t>&, const uint16_t*, int32_t, int32_t, uint32_t);
extern template void ApplyFfc<uint8_t>(ImagePipeline<uint8_t>&, uint8_t*, int32_t, int32_t);
extern template void ApplyFfc<uint16_t>(ImagePipeline<uint16_t>&, uint16_t*, int32_t, int32_t);

}  // namespace orvalix
