// Demosaic kernels: Bayer raw frame to a bottom-up colour image, and mono raw frame to grey pixels.
//
// Input: width x height samples, top row first, no padding; only the low nBits bits matter.
// Output: height rows of DemosaicRowSamples<T>(width, nPixelSamples) samples (rows padded to a
// multiple of 4 bytes), bottom-up: input row y is output row height - 1 - y. A colour pixel holds
// red, green, blue in samples 0, 1, 2; a fourth sample (RGB32) is never written.
//
// The colour kernels take nPixelSamples 3 or 4 and write nothing for any other value (grey outputs
// exist only for mono sensors, which go through MonoToRgb). Sizes below 1 write nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvalix.h"

namespace orvalix {

class DemosaicWork;

// The caller's replacement of the whole demosaic (Orvalix_put_Demosaic).
struct DemosaicCallback {
    OrvalixDemosaicCallback pfn = nullptr;
    void* pCtx = nullptr;
};

// Samples per output row: nPixelSamples x width rounded up to a multiple of 4 bytes; 0 on overflow.
template <typename T>
size_t DemosaicRowSamples(int nWidth, int nPixelSamples);

// Largest sample value M of raw bit depth nBits (clamped to 1 .. bits of T).
template <typename T>
constexpr int32_t DemosaicMaxValue(int nBits) {
    constexpr int nTypeBits = int(sizeof(T) * 8);
    const int b = nBits < 1 ? 1 : (nBits > nTypeBits ? nTypeBits : nBits);
    return int32_t((uint32_t(1) << nTypeBits) - 1) >> (nTypeBits - b);
}

// The two-pixel frame (every site not in 2 <= x <= width - 3, 2 <= y <= height - 3); writes nothing
// unless width and height are both at least 4.
template <typename T>
void DemosaicBorder(uint32_t nBayer, const T* pIn, T* pOut, int nWidth, int nHeight, int nBits, int nPixelSamples);

// DemosaicBorder's sites of input row y, written into that row's output pOutRow.
template <typename T>
void DemosaicBorderRow(uint32_t nBayer, const T* pIn, T* pOutRow, int nWidth, int nHeight, int nBits,
                       int nPixelSamples, int y);

// Each method writes the frame with DemosaicBorder, then the interior.
template <typename T>
void DemosaicBilinear(uint32_t nBayer, const T* pIn, T* pOut, int nWidth, int nHeight, int nBits, int nPixelSamples);
// The bilinear output rows nFirstOutRow .. nFirstOutRow + nRows - 1 (bottom-up indices, rows that
// lie outside the image skipped) of the whole frame pIn, output row nFirstOutRow + k written at
// pOutRows + k x nRowStride samples: the same samples DemosaicBilinear writes into those rows.
template <typename T>
void DemosaicBilinearRows(uint32_t nBayer, const T* pIn, int nWidth, int nHeight, int nBits, int nPixelSamples,
                          int nFirstOutRow, int nRows, T* pOutRows, size_t nRowStride);
template <typename T>
void DemosaicVng(uint32_t nBayer, const T* pIn, T* pOut, int nWidth, int nHeight, int nBits, int nPixelSamples);
template <typename T>
void DemosaicEdge(uint32_t nBayer, const T* pIn, T* pOut, int nWidth, int nHeight, int nBits, int nPixelSamples);
// Works in tiles held by work; when they cannot be allocated the frame is demosaiced bilinear and
// false is returned (the next call tries the allocation again).
template <typename T>
bool DemosaicAhd(uint32_t nBayer, const T* pIn, T* pOut, int nWidth, int nHeight, int nBits, int nPixelSamples,
                 DemosaicWork& work);

// Full dispatch: the callback when installed (nothing else is done), else the method
// (DEMOSAIC_VNG, DEMOSAIC_EDGE, DEMOSAIC_AHD; any other value bilinear). pWork serves AHD; when it
// is null AHD uses a work object of its own for this call.
template <typename T>
void Demosaic(uint32_t nBayer, uint32_t nMethod, int nWidth, int nHeight, const T* pIn, T* pOut, int nBits,
              int nPixelSamples, const DemosaicCallback& callback, DemosaicWork* pWork);

// Mono frame: the callback with "YYYY" when installed, else each sample copied unscaled into
// samples 0..2 of its pixel (nPixelSamples 3 or 4) or into the single sample (nPixelSamples 1).
template <typename T>
void MonoToRgb(int nWidth, int nHeight, const T* pIn, T* pOut, int nBits, int nPixelSamples,
               const DemosaicCallback& callback);

}  // namespace orvalix
