// Bayer codes, their site table and FourCC names.
#pragma once

#include <cstdint>

namespace orvalix {

enum : uint32_t {
    BAYER_GBRG = 0,
    BAYER_RGGB = 1,
    BAYER_BGGR = 2,
    BAYER_GRBG = 3,
};

// Colour indices of the site table and sample positions of an output pixel.
enum : int32_t { COLOR_RED = 0, COLOR_GREEN = 1, COLOR_BLUE = 2 };

// Four entries per code, indexed (x AND 1) x 2 + (y AND 1), x and y counted from the buffer's
// first sample. This table, not the FourCC letters, decides which colour a site carries.
inline constexpr int32_t BayerSiteTable[16] = {
    1, 2, 0, 1,  // BAYER_GBRG
    0, 1, 1, 2,  // BAYER_RGGB
    2, 1, 1, 0,  // BAYER_BGGR
    1, 0, 2, 1,  // BAYER_GRBG
};

// Codes 0 to 2, four characters each; anything above is announced as "GRBG".
inline constexpr char BayerFourCC[13] = "GBRGRGGBBGGR";

inline constexpr uint32_t FOURCC_GRBG = 0x47425247u;
inline constexpr uint32_t FOURCC_YYYY = 0x59595959u;

// The pipeline never holds a code above 3, but a colour record can briefly carry the mono code 4
// before the family has set the order; such codes read the last row instead of past the table.
inline constexpr uint32_t BayerCodeIndex(uint32_t nBayer) { return nBayer > 3 ? 3 : nBayer; }

inline constexpr int32_t BayerColorAt(uint32_t nBayer, uint32_t x, uint32_t y) {
    return BayerSiteTable[BayerCodeIndex(nBayer) * 4 + (x & 1) * 2 + (y & 1)];
}

// The FourCC as the little-endian 32-bit value of its four characters.
inline constexpr uint32_t BayerFourCCOf(uint32_t nBayer) {
    if (nBayer > 2) return FOURCC_GRBG;
    const char* p = BayerFourCC + nBayer * 4;
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

}  // namespace orvalix
