// The model's deepest raw format, chosen as the first deep format flag in ascending order (RAW10,
// then RAW12 or format 10, then RAW14, then RAW16). One place, so that the bit depth, the black-level
// range and its scaling can never disagree.
#pragma once

#include <cstdint>

#include "orvalix.h"

namespace orvalix {

inline constexpr uint64_t kDeepFormatFlags = MFLAG_RAW10 | MFLAG_RAW12 | MFLAG_RAW14 | MFLAG_RAW16 | MFLAG_PIXFMT_10;

struct DeepFormat {
    uint8_t nBits;          // 8 when the model has no deep format
    uint8_t nShiftTo8;      // right shift from the deep depth to 8 bits
    uint16_t nBlackLevelMax;
};

constexpr DeepFormat DeepestFormatOf(uint64_t nFlags) {
    if (nFlags & MFLAG_RAW10) return {10, 2, 124};
    if (nFlags & (MFLAG_RAW12 | MFLAG_PIXFMT_10)) return {12, 4, 496};
    if (nFlags & MFLAG_RAW14) return {14, 6, 1984};
    if (nFlags & MFLAG_RAW16) return {16, 8, 7936};
    return {8, 8, 31};
}

}  // namespace orvalix
