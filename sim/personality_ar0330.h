// The AR0330 camera's device side (CMOS board, the sensor's 16-bit registers reached by the board's
// register write): it streams while reset-control register 0x301A has its stream bit set and
// register 0x3021 has not put it in standby since, and its frames are 8-bit, GBRG, of the size
// the programmed column and row range gives under the programmed odd increments, so a wrong
// window shows as a failed grab.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Ar0330Personality : public Personality {
public:
    const char* Name() const override { return "ar0330"; }

    void OnReset(CameraState& state) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    struct Window {
        uint32_t nWidth, nHeight;
    };
    // The output size of the programmed window; 0 x 0 while none is programmed.
    static Window OutputWindow(const CameraState& state);
};

}  // namespace orvalix::sim
