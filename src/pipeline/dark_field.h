// Dark-field correction: N dark frames averaged into a dark frame subtracted from later frames, and
// the pixels that stand out in it listed as defects and replaced by the mean of their neighbours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/image_pipeline.h"

namespace orvalix {

// Most points one dark-field capture lists; further hot pixels of that capture are not listed.
inline constexpr size_t kMaxDarkDefects = size_t(1) << 20;

// Raw frames of the mono and raw-colour entries (w x h samples, rows unpadded, nBayer the frame's own
// Bayer code; a mono camera ignores it). Runs while bDfcCapture is set: adds the frame, and at the
// N-th frame forms the dark frame, sets bDfcValid and replaces the defect list by the hot pixels
// of this capture (inner region rows and columns 2 .. size - 3, values weighted by their site
// colour on a colour camera and brought to 8-bit scale, listed when the mean is at most 64 and the
// value exceeds mean + 16). pfnDfcDone is called after dfcMutex is released, for every frame taken.
template <class TSample>
void CaptureDfc(ImagePipeline<TSample>& rec, const TSample* pFrame, int32_t w, int32_t h, uint32_t nBayer);

// Every sample v becomes v - dark when v > dark, else 0.
template <class TSample>
void SubtractDark(int32_t w, int32_t h, TSample* pFrame, const TSample* pDark);

// Each listed point inside the frame with its four neighbours at distance d (2 on a colour camera,
// 1 on mono) becomes the integer mean of those neighbours, in list order; other points are skipped.
// The caller holds dfcMutex.
template <class TSample>
void FixDefectList(int32_t w, int32_t h, TSample* pFrame, const ImagePipeline<TSample>& rec);

// When bDfcOn and bDfcValid are set: SubtractDark, then FixDefectList, under dfcMutex. A dark frame
// measured on another frame geometry is dropped with its defect list as by the option value -1,
// and pfnDfcDone is called after dfcMutex is released.
template <class TSample>
void ApplyDfc(ImagePipeline<TSample>& rec, TSample* pFrame, int32_t w, int32_t h);

// Three-channel images of the RGB-input entry: w x h pixels of three bytes, rows nRowBytes apart.
// One dark frame per channel; the hot-pixel search covers rows and columns 1 .. size - 2 and compares
// 0.299 R + 0.587 G + 0.114 B of the dark pixel; a listed pixel's samples become, per channel, the
// mean of its four neighbours at distance 1. Geometry as for raw frames.
void CaptureDfcRgb(ImagePipeline<uint8_t>& rec, const uint8_t* pImage, int32_t w, int32_t h, size_t nRowBytes);
void ApplyDfcRgb(ImagePipeline<uint8_t>& rec, uint8_t* pImage, int32_t w, int32_t h, size_t nRowBytes);

extern template void CaptureDfc<uint8_t>(ImagePipeline<uint8_t>&, const uint8_t*, int32_t, int32_t, uint32_t);
extern template void CaptureDfc<uint16_t>(ImagePipeline<uint16_t>&, const uint16_t*, int32_t, int32_t, uint32_t);
extern template void SubtractDark<uint8_t>(int32_t, int32_t, uint8_t*, const uint8_t*);
extern template void SubtractDark<uint16_t>(int32_t, int32_t, uint16_t*, const uint16_t*);
extern template void FixDefectList<uint8_t>(int32_t, int32_t, uint8_t*, const ImagePipeline<uint8_t>&);
extern template void FixDefectList<uint16_t>(int32_t, int32_t, uint16_t*, const ImagePipeline<uint16_t>&);
extern template void ApplyDfc<uint8_t>(ImagePipeline<uint8_t>&, uint8_t*, int32_t, int32_t);
extern template void ApplyDfc<uint16_t>(ImagePipeline<uint16_t>&, uint16_t*, int32_t, int32_t);

}  // namespace orvalix
