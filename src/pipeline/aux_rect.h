// The measuring rectangles in the caller's output coordinates, and the display of the
// auto-exposure rectangle in the work image. (The conversions between pixel and normalised
// rectangles are NormaliseRect and MapAuxRect of pipeline_tables.h.)
#pragma once

#include <cstdint>

#include "orvalix.h"
#include "pipeline/image_pipeline.h"

namespace orvalix {

// A pixel rectangle of the nWidth x nHeight frame (rows from the bottom) in the nOutWidth x nOutHeight
// output image (rows from the top): left = Wo x left / W, right = Wo x right / W,
// top = Ho - Ho x bottom / H, bottom = Ho - Ho x top / H, truncating.
RECT PixelToOutputRect(const RECT& rc, int32_t nWidth, int32_t nHeight, int32_t nOutWidth, int32_t nOutHeight);

// The AE, AWB and ABB rectangles in output coordinates; 1, or 0 when a pointer is null. They take
// the shared table lock themselves (API threads).
template <class T>
int GetAeRect(const ImagePipeline<T>* p, RECT* pOut);
template <class T>
int GetAwbRect(const ImagePipeline<T>* p, RECT* pOut);
template <class T>
int GetAbbRect(const ImagePipeline<T>* p, RECT* pOut);

// Advances nBlinkCounter; on three frames of every four complements the samples (three colour
// samples, or the single grey sample) of the pixels of rcAePix (right and bottom exclusive), moved
// into the frame's window (pFrameRect) and divided by its decimation (nDecimation) as the
// measurement takes it, and clipped to the nWidth x nHeight work image. Frame thread, under the
// shared table lock (it reads rcAePix), inside a frame entry (it reads the frame's window).
template <class T>
void BlinkAuxRect(ImagePipeline<T>& rec, uint8_t* pImage, int32_t nWidth, int32_t nHeight);

}  // namespace orvalix
