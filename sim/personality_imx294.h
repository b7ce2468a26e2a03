// The IMX294 camera's device side: the board's ready word, a sensor that streams while it is out of
// standby (0x3000 = 0) and its master mode is on (0x3033 = 0x20), one frame per start after a
// trigger pulse (board 0xB200), and frames cut to the FPGA window and depth with a 12-byte trailer.
// A window whose sensor registers or line chunks disagree with the FPGA's gives a frame one row
// short, so the grab fails.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Imx294Personality : public Personality {
public:
    explicit Imx294Personality(uint32_t nBayer = 1) : nBayer_(nBayer) {}
    const char* Name() const override { return "imx294"; }

    // Reads of the ready word answer 0 this many times first; UINT32_MAX: never ready.
    void SetNotReadyReads(uint32_t n) { nNotReadyReads_ = n; }

    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    void OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue) override;
    void OnSystemInit(CameraState& state, uint16_t nState) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    struct Window {
        uint32_t nWidth, nHeight, nBits;
        bool bConsistent;  // sensor window and line chunks agree with the FPGA window
    };
    Window OutputWindow(const CameraState& state) const;

private:
    uint32_t nBayer_;
    uint32_t nNotReadyReads_ = 0;
    uint32_t nReadyReads_ = 0;
    bool bStreaming_ = false;
    bool bPulse_ = false;
};

}  // namespace orvalix::sim
