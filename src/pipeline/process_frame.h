// The frame entry points: one raw frame (or one three-channel image) through the fixed stage order
// of the pipeline record into one finished output image.
//
// Inputs:
// - Raw frame: width x height samples of the record's sample type, top row first, no padding; with
//   an on-camera processor the trailer of hardware sums follows the last sample. nRawBytes is the
//   length of the whole buffer (trailer included); a buffer too short for the samples is not
//   processed. 16-bit samples above the record's bit depth are clamped to its maximum in place
//   before any stage reads them.
// - Window: null, or left, top, right, bottom of the part of the full nWidth x nHeight frame the
//   buffer holds, rows counted from the bottom of the image (as the measuring rectangles). The frame
//   and the output then have the window's size; a window that does not lie inside the full frame
//   is not processed.
// - Decimation k (0 and 1: none): the caller has binned the frame by k; every size is divided by k
//   and rounded down to even.
// Outputs: bottom-up images, rows padded to a multiple of 4 bytes, colour pixels red, green, blue
// (a fourth byte of RGB32 is not written), 16-bit samples holding the record's bit depth. An output
// buffer must hold its image (nOutBytes); the geometry step also needs room for the rotated image.
// A null record, an empty frame size or a buffer too small does nothing: the output keeps its
// contents and no request or one-shot flag is consumed.
//
// Threads: the delivery thread, one frame at a time per record (the entry holds mtxFrame for the
// frame). Result callbacks are called from inside the frame, never under the shared table lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/image_pipeline.h"

namespace orvalix {

// The raw entries return false when the frame failed (a size, buffer or setting they cannot serve,
// a scratch buffer that cannot be allocated): the output then is no finished image.

// Mono sensors: raw samples to grey pixels (colour formats get three equal samples).
bool ProcessMonoFrame(ImagePipeline<uint8_t>* p, uint8_t* pRaw, size_t nRawBytes, uint8_t* pOut, size_t nOutBytes,
                      const int32_t* pWindow, uint8_t nDecimation);

// 16-bit record: pOut holds 16-bit samples for OUTFMT_RGB48 / OUTFMT_GREY16, bytes otherwise. pWide
// (optional, 16-bit samples) receives the 16-bit image of an 8-bit output format when the frame and
// output sizes are equal; it is then also turned by the geometry step.
bool ProcessMonoFrame(ImagePipeline<uint16_t>* p, uint16_t* pRaw, size_t nRawBytes, void* pOut, size_t nOutBytes,
                      uint16_t* pWide, size_t nWideBytes, const int32_t* pWindow, uint8_t nDecimation);

// Bayer sensors.
bool ProcessRawColorFrame(ImagePipeline<uint8_t>* p, uint8_t* pRaw, size_t nRawBytes, uint8_t* pOut,
                          size_t nOutBytes, const int32_t* pWindow, uint8_t nDecimation);
bool ProcessRawColorFrame(ImagePipeline<uint16_t>* p, uint16_t* pRaw, size_t nRawBytes, void* pOut,
                          size_t nOutBytes, uint16_t* pWide, size_t nWideBytes, const int32_t* pWindow,
                          uint8_t nDecimation);

// Three-channel 8-bit images (a camera's 4:2:2 frame after conversion). pImage arrives as the 4:2:2
// converters write it, top row first with rows of 3 x width bytes, and is processed in place into
// the output layout (bottom-up, padded rows), so it must hold the padded image (nImageBytes).
// pReceived / nReceivedBytes: the frame as received (two bytes per pixel), read only for the trailer
// of hardware sums that follows its 2 x width x height bytes. The record's output format must be
// OUTFMT_RGB24 or OUTFMT_RGB32 (made from the finished 24-bit image, the fourth byte zero, so
// nImageBytes must then hold the 32-bit image); other formats leave the image as it is.
bool ProcessRgbFrame(ImagePipeline<uint8_t>* p, uint8_t* pImage, size_t nImageBytes, const int32_t* pWindow,
                     uint8_t nDecimation, const uint8_t* pReceived, size_t nReceivedBytes);

// The frame size the entries derive from the record, a window and a decimation factor: raw (the
// frame and work image) and output. All zero when the window does not lie inside the full frame.
struct FrameSizes {
    int32_t nRawWidth = 0, nRawHeight = 0;
    int32_t nOutWidth = 0, nOutHeight = 0;
};
template <class TSample>
FrameSizes FrameSizesOf(const ImagePipeline<TSample>& rec, const int32_t* pWindow, uint32_t nDecimation);

// The Bayer code whose site table gives the colours of a frame cut at the window (rows from the
// bottom, so the top-down row offset is nHeight - bottom) of the record's full frame.
template <class TSample>
uint32_t FrameBayerCode(const ImagePipeline<TSample>& rec, const int32_t* pWindow);

extern template FrameSizes FrameSizesOf<uint8_t>(const ImagePipeline<uint8_t>&, const int32_t*, uint32_t);
extern template FrameSizes FrameSizesOf<uint16_t>(const ImagePipeline<uint16_t>&, const int32_t*, uint32_t);
extern template uint32_t FrameBayerCode<uint8_t>(const ImagePipeline<uint8_t>&, const int32_t*);
extern template uint32_t FrameBayerCode<uint16_t>(const ImagePipeline<uint16_t>&, const int32_t*);

}  // namespace orvalix
