// The pipeline record and shared texture the GPU path's tests build: one frame size, an 8-bit or deeper raw format, a
// Bayer code or a mono sensor, no stripe workers.
#pragma once

#include <cstdint>

#include "orvalix.h"
#include "pipeline/image_pipeline.h"

namespace orvalix::test {

// nBits 8, 12 or 16; nBayer 0..3, or 4 for a mono camera.
inline PipelineConfig GpuRecordConfig(int32_t w, int32_t h, unsigned nBits, uint32_t nBayer) {
    PipelineConfig c;
    c.nModelFlags = nBits == 8 ? MFLAG_RAW8 : nBits == 12 ? MFLAG_RAW12 : MFLAG_RAW16;
    if (nBayer > 3) c.nModelFlags |= MFLAG_MONO;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    if (nBits == 12) c.aFormatSupported[PIXFMT_RAW12] = 1;
    if (nBits == 16) c.aFormatSupported[PIXFMT_RAW16] = 1;
    c.nPixelFormat = nBits == 8 ? PIXFMT_RAW8 : nBits == 12 ? PIXFMT_RAW12 : PIXFMT_RAW16;
    c.nBayer = nBayer > 3 ? 0 : nBayer;
    c.nWidth = c.nOutWidth = c.nMaxWidth = w;
    c.nHeight = c.nOutHeight = c.nMaxHeight = h;
    c.nMinGain = 100;
    c.nMaxGain = 800;
    c.nGain = 100;
    c.nMinExpoTime = 100;
    c.nMaxExpoTime = 1000000;
    c.nExpoTime = 10000;
    c.bWorkersAllowed = false;
    return c;
}

// An application's shared-texture record: stand-in GL context and display, texture nObject.
inline OrvalixOclWithSharedTexture TestSharedTexture(uint32_t nObject = 5) {
    OrvalixOclWithSharedTexture tex{};
    tex.aWord[0] = 0xC0DE;
    tex.aWord[1] = 0xD15B;
    tex.aWord[2] = uint64_t(nObject) << 32;
    return tex;
}

}  // namespace orvalix::test
