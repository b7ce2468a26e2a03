// Correction of the factory-listed defective pixels in raw frames, right after they are grabbed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvalix.h"
#include "pipeline/image_pipeline.h"

namespace orvalix {

// Repairs the listed pixels of one frame in place, in list order. Points are (x, y) in sensor
// pixels of the nWidth x nHeight raw frame; a point that does not lie in the frame the data hold is
// skipped, never moved.
// - pData holds nWidth x nHeight samples of TSample (aligned for it), or for pixel formats 6 and 11
//   2 x nWidth bytes per row; with a region (left, top, right, bottom inside nWidth x nHeight) it
//   holds only that window, of (right - left) x (bottom - top) pixels, packed the same way. A null
//   or all-zero region means the full frame; a region not inside the frame repairs nothing.
// - Pixel formats 0 to 4, 9 and 10: a pixel takes the integer mean of its four neighbours at
//   distance d (2 on a colour camera, 1 on mono; 2 on every camera with a region), a pixel less
//   than d from an edge takes its one neighbour inward. Formats 6 and 11: FixHotPixel. Others:
//   nothing.
// The record supplies nPixelFormat and bColor only (both fixed at creation), so any thread may call.
template <class TSample>
void FixHotPixels(const ImagePipeline<TSample>* p, size_t nPoints, const DefectXY* pPoints, int32_t nWidth,
                  int32_t nHeight, void* pData, const RECT* pRegion);

// Packed two-byte pixels (formats 6 and 11), rows of 2 x nWidth bytes, nHeight rows; points are
// frame pixels. Points less than 2 pixels from an edge are skipped. The byte at 2x of row y becomes,
// for odd x, the mean of the same byte in rows y - 1 and y + 1; for even x, the mean of those two and
// of the bytes 2x - 2 and 2x + 2 of row y.
void FixHotPixel(size_t nPoints, const DefectXY* pPoints, int32_t nWidth, int32_t nHeight, uint8_t* pFrame);

extern template void FixHotPixels<uint8_t>(const ImagePipeline<uint8_t>*, size_t, const DefectXY*, int32_t, int32_t,
                                           void*, const RECT*);
extern template void FixHotPixels<uint16_t>(const ImagePipeline<uint16_t>*, size_t, const DefectXY*, int32_t,
                                            int32_t, void*, const RECT*);

}  // namespace orvalix
