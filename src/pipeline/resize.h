// Integer resize of a finished image from the raw size to the output size (the still path's only
// size change; streaming frames keep their size). Images are bitmaps of the pipeline layout
// (geometry_image.h); the colour samples of each pixel are computed, a fourth sample is not written.
//
// Per axis the output index i maps to input samples as follows (n = input size, m = output size):
// - m <= n: box mean of k = n / m inputs starting at o + k i, o = (n mod m) / 2, sum / k truncated;
// - m > n: f = m / n; input a = i / f when i mod f is 0, else (input a + input a + 1) >> 1, both
//   indices held at the last input so that no tail row or column reads past the image.
// Horizontal values are formed first, each cut to a sample, then combined vertically.
#pragma once

#include "pipeline/geometry_image.h"

namespace orvalix {

// Horizontal downscale of rows: equal heights and pixel sizes, output no wider than the input.
template <typename T>
bool DownscaleRowsH(const ImageSpan<const T>& in, const ImageSpan<T>& out);

// Vertical upscale: equal widths and pixel sizes, output no shorter than the input.
template <typename T>
bool UpscaleRowsV(const ImageSpan<const T>& in, const ImageSpan<T>& out);

// Copies in into out with the mapping above on both axes in one pass. Equal sizes copy the rows, or do
// nothing when in and out are the same image. False, with nothing written, for an invalid span,
// differing pixel sizes, or buffers that overlap without being the same image.
template <typename T>
bool CopyResize(const ImageSpan<const T>& in, const ImageSpan<T>& out);

// True when CopyResize accepts this pair (so a caller can check before it changes the input).
template <typename T>
bool CopyResizeFits(const ImageSpan<const T>& in, const ImageSpan<T>& out);

}  // namespace orvalix
