// The IMX178 sensor's conversions and fixed register sequences, shared by its three board
// generations: A (Sony04, timing in the sensor), B (Sony10, Sony11, board timing, floating-point
// exposure clock) and C (Sony22 to Sony25, board timing, integer exposure clock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalogue/families.h"

namespace orvalix {

class CEzusb;

namespace imx178 {

enum class Gen : uint8_t { A, B, C };

constexpr Gen GenOf(Family f) {
    if (f == Family::Sony04) return Gen::A;
    if (f == Family::Sony10 || f == Family::Sony11) return Gen::B;
    return Gen::C;
}

// What the line-length and exposure conversions depend on.
struct Mode {
    bool bUsb2 = false;
    int32_t nIndex = 0;  // resolution index: 0 full readout, 1 binned
    bool bHighBitDepth = false;
};

// Line length in sensor clock units for a speed level; nWinWidth matters on generation B over
// USB 2 at index 0 only. Levels outside 0..2 give 3750 (7500 where the table doubles).
uint16_t LineLength(Gen g, const Mode& m, uint16_t nSpeed, uint16_t nWinWidth);

// The shutter start line and the frame length of one exposure.
struct Shutter {
    uint32_t nShutterLine;
    uint32_t nFrameLength;
};
uint32_t MaxExposureOf(Gen g);
// Exposure in microseconds (clamped to 244 .. the generation's maximum) to shutter line and frame
// length; nWinHeight sets the nominal frame length of index 0 on generations B and C.
Shutter ExposureToShutter(Gen g, const Mode& m, uint32_t nMicroseconds, uint32_t nLineLength, uint16_t nWinHeight);

// Gain register code in 0.1 dB steps of a gain in percent (100 gives 0).
uint16_t GainCode(uint16_t nPercent);
// Black-level register value of a level at the index and depth.
uint16_t BlackLevelCode(uint16_t nLevel, int32_t nIndex, bool bHighBitDepth);

// Register writes; each returns the outcome of its last write.
bool WriteShutter(CEzusb& dev, Gen g, const Shutter& s);
bool WriteGain(CEzusb& dev, uint16_t nCode);
bool WriteBlackLevel(CEzusb& dev, uint16_t nCode);
// Sensor line length of generation A (inside the hold bracket).
void WriteSensorLineLength(CEzusb& dev, uint16_t nLineLength);
// The readout window of generations B and C (no speed re-application).
void WriteWindow(CEzusb& dev, Gen g, int32_t nMode, uint16_t w, uint16_t h, uint16_t x, uint16_t y);

// The two start-up tables (register, value).
struct RegValue {
    uint16_t nReg;
    uint8_t nValue;
};
extern const RegValue kTableA[39];
extern const RegValue kTableB[47];
void WriteTable(CEzusb& dev, const RegValue* pTable, size_t nCount);

}  // namespace imx178
}  // namespace orvalix
