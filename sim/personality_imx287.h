// The IMX287 camera's device side: the board's ready word, the frame output in board register
// 0x0A00, the sensor's temperature reading latched into 0x301E/0x301F by 0x301D = 1, and frames
// cut to the FPGA window and depth with a 4-byte trailer (the frame number). A frame whose sensor
// window (size, place in the pixel array), ADC depth or standby state disagrees with the FPGA window
// comes one row short, so the grab fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Imx287Personality : public Personality {
public:
    Imx287Personality() = default;
    const char* Name() const override { return "imx287"; }

    // Reads of the ready word answer 0 this many times first; UINT32_MAX: never ready.
    void SetNotReadyReads(uint32_t n) { nNotReadyReads_ = n; }
    // The raw reading the next latch takes.
    void SetTemperatureRaw(uint16_t n) { nTemperatureRaw_ = n; }

    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    void OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    struct Window {
        uint32_t nWidth, nHeight, nBits;
        bool bConsistent;
    };
    Window OutputWindow(const CameraState& state) const;

private:
    uint32_t nNotReadyReads_ = 0;
    uint32_t nReadyReads_ = 0;
    std::atomic<uint16_t> nTemperatureRaw_{0};
};

}  // namespace orvalix::sim
