// Defective-pixel lists from the camera's factory data, one per resolution.
#pragma once

#include <cstdint>
#include <vector>

namespace orvalix {

struct DefectPoint {
    int32_t x;
    int32_t y;
    int32_t bCorrectable;  // set by validation: 0 within 2 pixels of the frame border
};

struct DefectList {
    uint8_t bValidated = 0;
    int32_t nCount = -1;  // -1: empty or not loaded; 0: loaded with no points
    std::vector<DefectPoint> points;
    // The frame size the flags and the point set were validated for.
    int32_t nValidWidth = 0;
    int32_t nValidHeight = 0;

    void Reset() {
        bValidated = 0;
        nCount = -1;
        points.clear();
        nValidWidth = nValidHeight = 0;
    }
};

}  // namespace orvalix
