// Output formats and the output step of a frame: the finished work image at the raw size becomes the
// output image at the output size (resized when the sizes differ, packed to 8-bit samples when the
// 16-bit record delivers an 8-bit format).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/geometry_image.h"

namespace orvalix {

struct OutputFormatInfo {
    uint32_t nFormat;    // OUTFMT_*
    int nBytesPerPixel;  // of the output image (and of the 8-bit record's work image)
    int nWorkSamples;    // 16-bit samples per pixel of the 16-bit record's work image
    bool b16BitOutput;   // the output holds 16-bit samples of nBits significant bits
};

// The row of an OUTFMT_* code, or null for an unknown code.
const OutputFormatInfo* FindOutputFormat(uint32_t nOutFormat);

// The 48-to-24-bit pack of the colour reconstruction code: (source, destination, width, height,
// destination bytes per pixel, bit depth); source and destination may be one buffer.
using PackRgb48Fn = void (*)(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel,
                             int nBits);

// Output step of the 8-bit record: the work image (nOutBytes per pixel at the raw size) into the output
// buffer at the output size; nothing to do when the work image is the output.
bool WriteOutput8(uint32_t nOutFormat, uint8_t* pWork, size_t nWorkBytes, int nRawWidth, int nRawHeight,
                  uint8_t* pOut, size_t nOutBytes, int nOutWidth, int nOutHeight);

// Output step of the 16-bit record (nBits 8..16), work image of nWorkSamples 16-bit samples at the raw
// size:
// - 16-bit formats: the work image is copied or resized into the output as 16-bit samples (nothing to
//   do when it is the output);
// - 8-bit formats, equal sizes: pfnPack from the work image into the output;
// - 8-bit formats, differing sizes: pfnPack in place on the work image, then the 8-bit resize.
// False, with nothing written, for an unknown format, a bit depth out of range, a missing pack or a
// buffer too small for its image.
bool WriteOutput16(uint32_t nOutFormat, int nBits, uint16_t* pWork, size_t nWorkSamples, int nRawWidth,
                   int nRawHeight, void* pOut, size_t nOutBytes, int nOutWidth, int nOutHeight,
                   PackRgb48Fn pfnPack);

}  // namespace orvalix
