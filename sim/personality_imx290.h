// The IMX290 and IMX385 cameras' device side: the board's ready word (answered after a
// configurable number of reads), the sensor's software reset and standby, the frame-output
// register, and frames of the board's output window at the programmed depth. The board's window
// must match the sensor's cropped window (inside the pixel array) and its fixed offsets, or no
// frame comes, so a wrongly programmed window or depth makes the grab fail.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Imx290Personality : public Personality {
public:
    // bImx385: the IMX385 register map (window registers from 0x3038); else the IMX290's (0x303C).
    Imx290Personality(bool bImx385, uint32_t nBayer) : bImx385_(bImx385), nBayer_(nBayer) {}
    const char* Name() const override { return "imx290"; }

    // Reads of the ready word answer 0 this many times first; UINT32_MAX: never ready.
    void SetNotReadyReads(uint32_t n) { nNotReadyReads_ = n; }

    void OnReset(CameraState& state) override;
    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    void OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The frames' size and depth now; zero width or height while no frame can be made.
    struct Window {
        uint32_t nWidth, nHeight, nBits;
    };
    Window OutputWindow(const CameraState& state) const;

private:
    bool bImx385_;
    uint32_t nBayer_;
    uint32_t nNotReadyReads_ = 0;
    uint32_t nReadyReads_ = 0;
};

}  // namespace orvalix::sim
