// The IMX224 cameras' device side (Sony05, Sony26): the board's ready word (answered after a
// configurable number of reads), the sensor's software reset and standby, the frame-output
// register, frames of the board's output window at the programmed depth, and on Sony05 the
// 4-byte tag in front of and behind each frame while the info byte is set. The board's window must
// match the readout mode and the sensor window (inside the pixel array), or no frame comes, so a
// wrongly programmed window shows as a failed grab.
#pragma once

#include <atomic>

#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Imx224Personality : public Personality {
public:
    // bSony05: board window in pixels, depth code 1 for 12 bits, tagged frames; else Sony26's
    // board (window in units of 4 pixels, odd depth codes for 12 bits).
    Imx224Personality(bool bSony05, uint32_t nBayer) : bSony05_(bSony05), nBayer_(nBayer) {}
    const char* Name() const override { return "imx224"; }

    // Reads of the ready word answer 0 this many times first; UINT32_MAX: never ready.
    void SetNotReadyReads(uint32_t n) { nNotReadyReads_ = n; }
    // Tagged frames from now on end with a tag that differs from the front one.
    void SetTagMismatch(bool b) { bTagMismatch_ = b; }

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
    bool bSony05_;
    uint32_t nBayer_;
    std::atomic<uint32_t> nNotReadyReads_{0};  // set by the test while the handler reads
    uint32_t nReadyReads_ = 0;
    std::atomic<bool> bTagMismatch_{false};
};

}  // namespace orvalix::sim
