// The IMX183 cameras' device side: the board's ready word (answered after a configurable number of
// reads), the sensor registers behind board registers 0x1000 + page, the frame-output register, the
// cooled board's temperature register, and frames whose size follows the programmed output window,
// readout mode and depth (and, on generation C, the packet layout; on generations B and C at full
// readout and 8 bits, the sensor's vertical window), so a wrongly programmed window makes the grab
// fail.
#pragma once

#include <atomic>

#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Imx183Personality : public Personality {
public:
    // A: fixed windows, 4-byte trailer; B: region window, 4-byte trailer; C: region window with
    // its packet layout, 20-byte trailer.
    enum class Gen : uint8_t { A, B, C };

    Imx183Personality(Gen eGen, uint32_t nBayer) : eGen_(eGen), nBayer_(nBayer) {}
    const char* Name() const override { return "imx183"; }

    // Reads of the ready word answer 0 this many times first; UINT32_MAX: never ready.
    void SetNotReadyReads(uint32_t n) { nNotReadyReads_ = n; }
    // What the cooled board's temperature register 0x6000 answers (0.1 degC, two's complement).
    void SetTemperatureWord(uint16_t n) { nTemperatureWord_ = n; }

    void OnReset(CameraState& state) override;
    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The frame the board now sends: width, height, bits; a zero size when the window registers
    // disagree with each other.
    struct Window {
        uint32_t nWidth, nHeight, nBits;
    };
    Window OutputWindow(const CameraState& state) const;

    // The sensor register of a page as the board last passed it on.
    static uint8_t SensorRegister(const CameraState& state, uint8_t nPage, uint8_t nAddress);

private:
    bool SensorWindowMatches(const CameraState& state, uint32_t nRows) const;
    Gen eGen_;
    uint32_t nBayer_;
    std::atomic<uint32_t> nNotReadyReads_{0};  // set by the test while the handler reads
    uint32_t nReadyReads_ = 0;
    std::atomic<uint16_t> nTemperatureWord_{0};
};

}  // namespace orvalix::sim
