// The IMX185 cameras' device side: Sony02's sensor written directly with its chip code in
// register 0x3010 and frames running from the capture state; Sony08 and Sony09 with the board's
// ready word, the sensor behind the FPGA ports and frames through the frame-output register.
// Frames come only while the sensor operates in the readout mode the board expects, reading its
// whole frame (no window mode of its own) and (on Sony09 at full readout) in the output format of
// the sample depth; their size follows the readout, the depth and Sony09's FPGA window, so a wrong
// set-up makes the grab fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Imx185Personality : public Personality {
public:
    enum class Board : uint8_t { SensorTimed, Fpga, FpgaWindow };

    explicit Imx185Personality(Board eBoard) : eBoard_(eBoard) {}
    const char* Name() const override { return "imx185"; }

    // Reads of the ready word answer 0 this many times first; UINT32_MAX: never ready.
    void SetNotReadyReads(uint32_t n) { nNotReadyReads_ = n; }
    // What register 0x3010 reads after a reset (0x39 for the IMX185).
    void SetChipCode(uint8_t n) { nChipCode_ = n; }

    void OnReset(CameraState& state) override;
    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    void OnSystemInit(CameraState& state, uint16_t nState) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The output window the frames now have (width and height 0: no frames): width, height, bits.
    struct Window {
        uint32_t nWidth, nHeight, nBits;
    };
    Window OutputWindow(const CameraState& state) const;

private:
    Board eBoard_;
    std::atomic<uint32_t> nNotReadyReads_{0};  // set by the test while the handler reads
    uint32_t nReadyReads_ = 0;
    std::atomic<uint8_t> nChipCode_{0x39};
};

}  // namespace orvalix::sim
