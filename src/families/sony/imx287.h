// The IMX287 sensor of Sony27: its conversions (line length, exposure, gain, temperature) and its
// register writes. The camera's FPGA makes the line and frame timing; the sensor holds the shutter
// position, the gain, the black level and the readout window.
#pragma once

#include <cstdint>

#include "orvalix.h"

namespace orvalix {

class CEzusb;

namespace imx287 {

inline constexpr uint16_t kWidth = 720, kHeight = 540;

// Line length of a speed level (FPGA clock units); levels above 2 give 234.
uint16_t LineLength(bool bUsb2, bool bHighBitDepth, uint16_t nSpeed);

// The shutter line and the frame length of one exposure; nFrameLength 0xFFFFFFFF sets both
// frame-length words to 0xFFFF.
struct Shutter {
    uint32_t nShutterLine;
    uint32_t nFrameLength;
};
Shutter ExposureToShutter(uint32_t nMicroseconds, uint32_t nLineLength, uint16_t nWinHeight);

// Gain register code in 0.1 dB steps of a gain in percent (100 gives 0; below 100 also 0).
uint16_t GainCode(uint16_t nPercent);

// Tenths of a degree of the sensor's raw temperature reading, saturated to 16 bits.
int16_t TemperatureTenths(uint32_t nRaw);

// The region the sensor reads for a requested one: edges to multiples of 4, all zero the full
// frame, at least 260 x 32, grown toward the side with more room. An invalid request is the full
// frame.
RECT NormalizeRoi(const RECT& rcIn);

// Register writes; each returns the outcome of its last.
bool WriteShutter(CEzusb& dev, const Shutter& s);
bool WriteGain(CEzusb& dev, uint16_t nCode);
bool WriteBlackLevel(CEzusb& dev, uint16_t nLevel);
// The sensor window and the FPGA window (no speed re-application).
void WriteWindow(CEzusb& dev, uint16_t nWidth, uint16_t nHeight, uint16_t nLeft, uint16_t nTop);

}  // namespace imx287
}  // namespace orvalix
