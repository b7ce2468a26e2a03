// Histograms of a processed frame: the 256-bin histogram of the histogram callback and the
// full-depth counts of the statistics callback.
//
// Images are in the work-image layout (WorkPixelSamples, WorkRowBytes of the record). Every bin is
// indexed by a value clamped to the record's bit depth, so samples above it cannot index past the
// arrays.
#pragma once

#include <cstdint>

#include "orvalix.h"
#include "pipeline/image_pipeline.h"

namespace orvalix {

// Counts nWidth x nHeight pixels into aCount (luminance, red, green, blue). The luminance array is
// zeroed first, the channel arrays too for a colour image. Grey: bin v >> (nBits - 8) of the first
// sample. Colour: luminance trunc(0.299 r + 0.587 g + 0.114 b) from the luma tables, and the three
// samples. A single-sample image is always counted as grey. With bFinish the counts become aHistogram
// under histMutex (grey: all four arrays receive the luminance). Reads the luma tables: on the frame
// thread under the shared table lock, or on a worker inside the stripe window.
template <class T>
void AccumulateHistogram(ImagePipeline<T>& rec, bool bGrey, const uint8_t* pImage, int32_t nWidth, int32_t nHeight,
                         bool bFinish, uint32_t aCount[4][256]);

// aHistogram[a][v] := aCount[a][v] / nPixels in double, stored as float, under histMutex; with bGrey
// all four arrays receive array 0. Zero pixels give zeros.
template <class T>
void StoreHistogram(ImagePipeline<T>& rec, const uint64_t aCount[4][256], uint64_t nPixels, bool bGrey);

// Histogram delivery: clears bHistPending and, when pfnHistogram is set, calls it with the four
// arrays of aHistogram. Frame thread, without the shared table lock.
template <class T>
void NotifyHistogram(ImagePipeline<T>& rec);

// Statistics callback: 2^nBits counts per sample. Grey (or a single-sample image): one array of the
// first sample, called with nBits | 0x8000; colour: three consecutive arrays of samples 0, 1, 2,
// called with nBits. The last argument is always the byte length of one array. The arrays live only
// during the call. Nothing is called when pfn is null or the count buffer cannot be allocated.
// Frame thread, without the shared table lock.
template <class T>
void DeliverHistogram(ImagePipeline<T>& rec, const uint8_t* pImage, int32_t nWidth, int32_t nHeight, bool bGrey,
                      OrvalixStatsCallback pfn, void* pCtx);

}  // namespace orvalix
