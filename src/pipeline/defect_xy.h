#pragma once

#include <cstdint>

namespace orvalix {

// One defective pixel, in frame coordinates.
struct DefectXY {
    uint16_t x;
    uint16_t y;
};

}  // namespace orvalix
