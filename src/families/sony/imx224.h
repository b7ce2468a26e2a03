// The IMX224 sensor of Sony05 and Sony26: line length by speed, exposure to shutter line and frame
// length, gain and black-level codes, the fixed start-up table and the readout blocks. Index 0 is
// the full 1280 x 960 readout, index 1 the sensor's 640 x 480 readout in bin or skip form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvalix.h"

namespace orvalix {

class CEzusb;

namespace imx224 {

enum class Board : uint8_t { Sony05, Sony26 };

inline constexpr uint16_t kFullWidth = 1280, kFullHeight = 960;
inline constexpr uint16_t kBinWidth = 640, kBinHeight = 480;
inline constexpr uint32_t kMinExposure = 105;
inline constexpr uint32_t kMaxExposure = 1000000000;

// What the line length and the exposure clock depend on.
struct Mode {
    bool bUsb2 = false;
    int32_t nIndex = 0;       // resolution index
    bool bHighBitDepth = false;
    bool bBinSkip = false;    // put_Mode's value, non-zero
};

// Line length for a speed level; nWinWidth is Sony05's full-readout window width (USB 2 only).
uint32_t LineLength(Board board, const Mode& m, uint16_t nSpeed, uint16_t nWinWidth);

// Shutter start line and frame length; a frame length of 0xFFFFFFFF stands for both words 0xFFFF.
struct Shutter {
    uint32_t nShutterLine;
    uint32_t nFrameLength;
};
// Exposure in microseconds (clamped to 105 .. 1,000,000,000); nWinHeight is the full-readout
// window height.
Shutter ExposureToShutter(Board board, const Mode& m, uint32_t nMicroseconds, uint32_t nLineLength,
                          uint16_t nWinHeight);

// Gain register code in 0.1 dB steps of a gain in percent (0 at or below unity).
uint16_t GainCode(uint16_t nPercent);
// Sony26's black-level register value: the level at high bit depth, four times it at 8 bits.
uint16_t BlackLevelCodeSony26(uint16_t nLevel, bool bHighBitDepth);
// Sony05's, by the sensor's output width (bit 0 of register 0x3044, b12BitOutput) and the
// camera's depth.
uint16_t BlackLevelCodeSony05(uint16_t nLevel, bool bHighBitDepth, bool b12BitOutput);

// Register writes; each returns the outcome of its last write.
bool WriteShutter(CEzusb& dev, Board board, const Shutter& s);
bool WriteGain(CEzusb& dev, uint16_t nCode);
bool WriteBlackLevel(CEzusb& dev, uint16_t nCode);
// Sensor pair: the low byte, then the high bits masked with nHighMask.
void WritePair(CEzusb& dev, uint16_t nReg, uint32_t v, uint8_t nHighMask);

struct RegValue {
    uint16_t nReg;
    uint8_t nValue;
};
// The fixed tuning table of both boards.
extern const RegValue kTable[36];
void WriteTable(CEzusb& dev, const RegValue* pTable, size_t nCount);

}  // namespace imx224
}  // namespace orvalix
