// Sizes of raw pixel formats and output images.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvalix.h"

namespace orvalix {

inline constexpr uint8_t kRawBitsPerPixel[12] = {8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 12};
inline constexpr uint8_t kRawBytesPerPixel[12] = {1, 2, 2, 2, 2, 2, 2, 3, 3, 1, 2, 2};

// Whether a list of supported pixel formats (as the helper keeps it) holds f.
constexpr bool FormatListHas(const uint8_t* pList, uint8_t nCount, uint8_t f) {
    for (uint8_t i = 0; i < nCount && i < 12; ++i)
        if (pList[i] == f) return true;
    return false;
}

// Bits per pixel of an OUTFMT_* code (24 for an unknown one).
constexpr uint32_t OutputFormatBits(uint32_t nOutFormat) {
    switch (nOutFormat) {
        case OUTFMT_RGB48: return 48;
        case OUTFMT_RGB32: return 32;
        case OUTFMT_GREY8: return 8;
        case OUTFMT_GREY16: return 16;
        default: return 24;
    }
}

// Bytes of one bitmap row of w pixels at b bits, padded to 4 bytes.
constexpr size_t BitmapRowBytes(size_t w, size_t b) { return ((w * b + 31) / 32) * 4; }

// Four characters in a 32-bit word, the first character lowest.
constexpr uint32_t MakeFourCC(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

}  // namespace orvalix
