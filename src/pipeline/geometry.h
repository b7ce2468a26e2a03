// Geometry kernels of the output image: mirror, vertical flip, negative and the three rotations, and
// the combined step that a frame entry runs at its end. They work in place on bitmaps of the pipeline
// layout (geometry_image.h); 90 and 270 degrees go through a caller-owned scratch buffer.
//
// Every kernel first checks its image against its buffer bound and does nothing (false) when the image
// does not fit; a rotation also checks that the rotated image, with the row padding of its new width,
// fits the same buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/geometry_image.h"

namespace orvalix {

// Exchanges pixel x with pixel width - 1 - x in every row.
template <typename T>
bool MirrorRows(const ImageSpan<T>& img);

// Exchanges row r with row height - 1 - r.
template <typename T>
bool FlipVertical(const ImageSpan<T>& img);

// nFlip bit 0 mirrors every row, bit 1 flips vertically.
template <typename T>
bool FlipMirror(int32_t nFlip, const ImageSpan<T>& img);

// Negative of the colour samples (a fourth sample of a pixel is left alone): v := max - v with
// max = 2^nBits - 1 (nBits 1..16, cut to the type's width; 8-bit images always use 255). Values above
// max, which only the blinking rectangle leaves, are taken modulo 2^nBits so the result stays in range.
template <typename T>
bool Invert(const ImageSpan<T>& img, int nBits);

// Samples the scratch must hold to rotate this image by 90 or 270 degrees (a copy of the image).
template <typename T>
size_t RotateScratchSamples(const ImageSpan<T>& img);

// Rotations as displayed (top row first): 90 clockwise, 270 counter-clockwise. The 90 and 270 degree
// forms copy the image into pScratch (nScratchBytes, aligned for T) and write the rotated image of
// width height and height width back into the image buffer; on success *pImg describes it (width,
// height and the padded stride of the new width). Rotate180 works in place.
template <typename T>
bool Rotate90(ImageSpan<T>* pImg, void* pScratch, size_t nScratchBytes);
template <typename T>
bool Rotate270(ImageSpan<T>* pImg, void* pScratch, size_t nScratchBytes);
template <typename T>
bool Rotate180(const ImageSpan<T>& img);

// The rotation an orientation word asks for: 90 (bit 3) before 180 (bit 4) before 270 (bit 5), else 0.
int SelectRotation(uint32_t nOrientFlags);

// Bytes of a rotation scratch that serves every image the record can hand to the geometry step: the
// largest of the output size and the model's largest resolution, each in both orientations, with
// nPixelBytes bytes per pixel in rows padded to 4 bytes (8-bit record: the output's bytes per pixel;
// 16-bit record: two bytes times the samples of its 16-bit images). 0 for sizes below 1 or on
// overflow.
size_t RotateScratchBytes(int nOutWidth, int nOutHeight, int nMaxWidth, int nMaxHeight, int nPixelBytes);

// The geometry step of a frame: mirror/flip (nFlip), negative (nOrientFlags bit 0), then the one
// rotation SelectRotation picks, on each image given (a null pointer skips that image). Each image is
// checked first, including room for its rotated form and, for 90 and 270 degrees, a large enough
// scratch; an image that fails is left untouched and the result is false. On return each image's span
// describes its final width, height and stride.
bool ApplyGeometry(int32_t nFlip, uint32_t nOrientFlags, int nBits, ImageSpan<uint8_t>* pImage8,
                   ImageSpan<uint16_t>* pImage16, void* pScratch, size_t nScratchBytes);

}  // namespace orvalix
