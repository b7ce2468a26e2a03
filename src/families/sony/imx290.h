// The IMX290 (Sony28, Sony29) and IMX385 (Sony30) sensors on the FPGA board: line length by speed,
// exposure to shutter line and frame length, gain and black-level codes, the start-up tables and
// the window writes. The board generates the frame timing; the sensor holds shutter and window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalogue/families.h"
#include "orvalix.h"

namespace orvalix {

class CEzusb;

namespace imx290 {

enum class Sensor : uint8_t { Imx290, Imx385 };

constexpr Sensor SensorOf(Family f) { return f == Family::Sony30 ? Sensor::Imx385 : Sensor::Imx290; }

inline constexpr uint32_t kFullWidth = 1920;
inline constexpr uint32_t kFullHeight = 1080;
inline constexpr uint32_t kMaxExposure = 1000000000;

// Board ready word in register 0xFFFF.
constexpr uint16_t ReadyWordOf(Sensor s) { return s == Sensor::Imx385 ? 0x385A : 0x290A; }

// Line length for a speed level, 8 times longer over USB 2; levels outside 0..2 give 1080.
uint32_t LineLength(bool bUsb2, bool bHighBitDepth, uint16_t nSpeed);

// The shutter start line and the frame length of one exposure; a frame length of 0xFFFFFFFF
// stands for both frame-length words at 0xFFFF.
struct Shutter {
    uint32_t nShutterLine;
    uint32_t nFrameLength;
};
// Exposure in microseconds (243 or less as 244, above the maximum as the maximum) at a line length
// and window height.
Shutter ExposureToShutter(uint32_t nMicroseconds, uint32_t nLineLength, uint16_t nWinHeight);

// Gain register code of a gain in percent: 0.3 dB steps on the IMX290, 0.1 dB on the IMX385; 0
// at or below unity.
uint16_t GainCode(Sensor s, uint16_t nPercent);
// Black-level register value: the level at high bit depth, four times it at 8 bits.
uint16_t BlackLevelCode(uint16_t nLevel, bool bHighBitDepth);

// The minimum region, width x height.
struct MinRegion {
    uint32_t nWidth, nHeight;
};
constexpr MinRegion MinRegionOf(Sensor s) { return s == Sensor::Imx385 ? MinRegion{400, 304} : MinRegion{320, 120}; }

// Register writes; each returns the outcome of its last write.
bool WriteShutter(CEzusb& dev, const Shutter& s);
bool WriteGain(CEzusb& dev, Sensor s, uint16_t nCode);
bool WriteBlackLevel(CEzusb& dev, uint16_t nCode);
// Sensor window and board output window (the line timing is the caller's).
void WriteWindow(CEzusb& dev, Sensor s, uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY);

struct RegValue {
    uint16_t nReg;
    uint8_t nValue;
};
// IMX290: the clock set-up and the fixed tuning table.
extern const RegValue kImx290Clock[7];
extern const RegValue kImx290Table[41];
void WriteTable(CEzusb& dev, const RegValue* pTable, size_t nCount);

}  // namespace imx290
}  // namespace orvalix
