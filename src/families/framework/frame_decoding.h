// How a family turns a delivered raw frame into an image: which pipeline entry point takes the
// frame (fixed per family by its sensor: mono or colour, 8-bit only or also deeper formats), and
// the in-place fix of the complementary-colour CCD frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalogue/families.h"
#include "helper/pl_hlper_base.h"

namespace orvalix::families {

enum class DecodeForm : uint8_t {
    Mono8,    // mono, 8-bit frames only
    Mono,     // mono, 8-bit or deeper frames
    Color,    // colour, 8-bit or deeper frames
    Color8,   // colour, 8-bit frames only
};

constexpr DecodeForm DecodeFormOf(Family f) {
    switch (f) {
        case Family::Ccd01: case Family::Ccd02: case Family::Ccd03: case Family::Ccd06:
        case Family::Ccd07: case Family::Ccd08: case Family::Ccd09:
            return DecodeForm::Mono8;
        case Family::Ccd04: case Family::Cmos01: case Family::Cmos02: case Family::Cmos03:
        case Family::Cmos04: case Family::Cmos09: case Family::Cmos12: case Family::Sony06:
        case Family::Sony07: case Family::Sony10: case Family::Sony13: case Family::Sony14:
        case Family::Sony17: case Family::Sony18: case Family::Sony24: case Family::Sony25:
        case Family::Sony27: case Family::Sony29:
            return DecodeForm::Mono;
        case Family::Ccd10: case Family::Ccd11: case Family::Ccd12: case Family::Ccd13:
        case Family::Cmos05: case Family::Cmos08:
            return DecodeForm::Color8;
        default:
            return DecodeForm::Color;
    }
}

// The interlaced CCD families with complementary-colour filters: their frames are turned into a
// Bayer mosaic before anything else reads them.
constexpr bool ConvertsComplementaryColor(Family f) { return f >= Family::Ccd11 && f <= Family::Ccd14; }

// Work-buffer bytes those families need for a frame of nWidth x nHeight: two bytes a pixel, the
// deepest format any of them delivers. 0 on overflow.
size_t ComplementaryScratchBytes(uint32_t nWidth, uint32_t nHeight);

// The buffers of one decode. pRaw holds nRawBytes, pOut nOutBytes; pWide (optional) nWideBytes.
struct DecodeBuffers {
    uint8_t* pRaw = nullptr;
    size_t nRawBytes = 0;
    uint8_t* pOut = nullptr;
    size_t nOutBytes = 0;
    uint16_t* pWide = nullptr;
    size_t nWideBytes = 0;
    const int32_t* pWindow = nullptr;
    uint8_t nDecimation = 1;
};

// Hands the frame to the entry point of the form: nFormat (the frame's format) chooses the 8-bit or
// 16-bit path; on the colour forms' 8-bit path the helper's current format chooses between the
// 4:2:2 conversions and the raw colour entry. A high-bit-depth frame in an 8-bit-only form, or a
// missing record, leaves the output untouched. False when no image was made (the output is then
// not to be delivered). Holds the helper's record lock shared.
bool DecodeFrameIn(DecodeForm eForm, PLHlperBase& helper, uint8_t nFormat, const DecodeBuffers& b);

// Turns a complementary-colour frame of nWidth x nHeight in pData (nDataBytes long) into a Bayer
// mosaic in place through the helper's work buffer: 12-bit samples in 16 bits for PIXFMT_GMCY12,
// else 8-bit samples. A frame larger than either buffer is left as it is.
void ConvertComplementaryColorFrame(PLHlperBase& helper, uint8_t* pData, size_t nDataBytes, int32_t nWidth,
                                    int32_t nHeight, uint8_t nFormat);

}  // namespace orvalix::families
