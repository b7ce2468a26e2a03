#pragma once

#include <cstdint>

namespace orvalix {

// One resolution of a camera family; index i serves video and still images alike.
struct ResolutionEntry {
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nRatioNumerator;    // binning ratio reported by get_ResolutionRatio
    uint32_t nRatioDenominator;
};

}  // namespace orvalix
