// The flat- and dark-field stage of the frame entries, run while PROC_FFC_DFC is set: flat-field
// capture, flat-field correction, dark-field capture, dark-field correction, in this order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/image_pipeline.h"

namespace orvalix {

// Raw frame of the mono or raw-colour entry at its raw size (w x h samples, rows unpadded); nBayer
// is the frame's own Bayer code (ignored on a mono camera). Runs on the frame thread; takes
// ffcMutex and dfcMutex in turn, never together, and calls the done callbacks outside them.
template <class TSample>
void FlatDarkFieldRaw(ImagePipeline<TSample>& rec, TSample* pFrame, int32_t w, int32_t h, uint32_t nBayer);

// Three-channel image of the RGB-input entry: w x h pixels of three bytes, rows nRowBytes apart.
void FlatDarkFieldRgb(ImagePipeline<uint8_t>& rec, uint8_t* pImage, int32_t w, int32_t h, size_t nRowBytes);

extern template void FlatDarkFieldRaw<uint8_t>(ImagePipeline<uint8_t>&, uint8_t*, int32_t, int32_t, uint32_t);
extern template void FlatDarkFieldRaw<uint16_t>(ImagePipeline<uint16_t>&, uint16_t*, int32_t, int32_t, uint32_t);

}  // namespace orvalix
