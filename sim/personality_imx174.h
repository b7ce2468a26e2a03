// The IMX174 cameras' device side (Sony06 on the first board, Sony07 on the second): the board's
// ready word (answered after a configurable number of reads), the sensor registers behind the FPGA
// ports, the frame-output register and frames whose size follows the programmed output window and
// depth. A frame comes only while the sensor is out of standby, reads its vertical window inside
// the pixel array with the board's height, and the board's columns lie inside the sensor's line,
// so a wrongly programmed window or start makes the grab fail.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Imx174Personality : public Personality {
public:
    // First: window width in pixels, optional 4-byte header (info byte nonzero); Second: window
    // width in 8-pixel units at 8 bits and in 80-bit units at 12 bits.
    enum class Board : uint8_t { First, Second };

    explicit Imx174Personality(Board eBoard) : eBoard_(eBoard) {}
    const char* Name() const override { return "imx174"; }

    // Reads of the ready word answer 0 this many times first; UINT32_MAX: never ready.
    void SetNotReadyReads(uint32_t n) { nNotReadyReads_ = n; }
    // Frames from now on carry a trailer that differs from the header (first board).
    void SetTrailerMismatch(bool b) { bTrailerMismatch_ = b; }

    void OnReset(CameraState& state) override;
    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The sensor register behind port 0x10pp as 0xppRR (port 0x1002 register 0x0C: 0x020C).
    static uint8_t SensorRegister(const CameraState& state, uint16_t nKey);

    // The output window the frames now have (width and height 0: no frames): width, height, bits.
    struct Window {
        uint32_t nWidth, nHeight, nBits;
    };
    Window OutputWindow(const CameraState& state) const;

private:
    Board eBoard_;
    uint32_t nNotReadyReads_ = 0;
    uint32_t nReadyReads_ = 0;
    bool bTrailerMismatch_ = false;
};

}  // namespace orvalix::sim
