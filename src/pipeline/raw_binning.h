#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix {

// Hardware sums behind a frame of cameras with their own image processor: nine 64-bit values.
constexpr size_t kFrameTrailerBytes = 72;

// Bins a raw Bayer frame in place by nFactor (2, 3 or 4) in each direction, keeping its Bayer phase:
// each output sample sums (bAverage 0) or averages the nFactor x nFactor same-colour samples two apart,
// clamped to the largest value of nBits. The result, (nW / nFactor) x (nH / nFactor) with each side
// rounded down to even, is written from the start of the buffer. Samples are bytes up to 8 bits and
// 16-bit words above. Any other factor, or nBits outside 1..16, leaves the frame untouched.
void BinRaw(void* pData, unsigned nW, unsigned nH, uint8_t nFactor, uint8_t bAverage, uint8_t nBits);

// Cuts the window (x0, y0, nWinW, nWinH) out of a frame of nFullW x nFullH pixels of nBytesPerPixel
// bytes, in place, rows packed from the start of the buffer; with bTrailer set, the trailer of
// hardware sums that followed the full frame is moved behind the window. A window that does not lie
// inside the frame leaves the buffer untouched.
void CropRows(void* pData, int nFullW, int nFullH, int nWinW, int nWinH, int x0, int y0,
              uint8_t nBytesPerPixel, uint8_t bTrailer);

}  // namespace orvalix
