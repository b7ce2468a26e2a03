// The colour stage: colour matrix with hue and saturation, the tone table, and grey (chrome)
// output, in place on the rows of a stripe of the work image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/pipeline_params.h"

namespace orvalix {

template <class TSample>
class ImagePipeline;

// Everything the stage reads, taken once per frame. The table pointers belong to the record:
// take the state and run the stage inside one hold of the record's shared table lock.
template <class TSample>
struct ColorAdjustState {
    bool bChrome = false;
    bool bCameraIsp = false;
    bool bColorMatrix = false;  // a colour matrix has been supplied
    int32_t nHue = 0, nSaturation = 128, nBrightness = 0, nContrast = 0, nGamma = 100;
    unsigned nBits = sizeof(TSample) * 8;
    const double* pLuma[3] = {nullptr, nullptr, nullptr};  // v x 0.299, v x 0.587, v x 0.114
    double aGrey[3] = {1, 0, 0};                           // first row of the hue/saturation matrix
    const TSample* pToneLut = nullptr;                     // ImagePipeline<TSample>::N entries
    int32_t aColorFixed[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
};

// The state of a record with the settings of snapshot (bChrome, hue, saturation, brightness,
// contrast, gamma). Call with the record's shared table lock held.
template <class TSample>
ColorAdjustState<TSample> ColorAdjustStateOf(const ImagePipeline<TSample>& rec, const PipelineParams& snapshot);

// The stage on nRows rows of nStride samples from pRows, nWidth pixels of nSamples (3 or 4)
// samples each, R, G, B in samples 0..2 (a fourth sample is not touched). With V = 2^nBits - 1:
// - bCameraIsp: chrome writes the truncated luma sum, limited to 0..V, to all three samples;
//   otherwise nothing changes.
// - chrome: y = the truncated luma sum; LUT[y] when hue and saturation are neutral, else
//   LUT[y x (sum of the grey weights)], limited to 0..V.
// - colour: the matrix (sum of v x C >> 14, limited to 0..V) when hue, saturation or a supplied
//   matrix make it active; the tone table when contrast, brightness or gamma make it active; both
//   in that order; nothing when neither.
// Products and sums are formed wide enough never to overflow. Sizes below 1, other nSamples or
// a missing table needed by the case do nothing.
template <class TSample>
void ApplyColorAdjust(const ColorAdjustState<TSample>& st, int32_t nWidth, int32_t nRows, TSample* pRows,
                      size_t nStride, unsigned nSamples);

}  // namespace orvalix
