// The IMX294 sensor of Sony12: its conversions (line length, exposure, gain, black level, FPGA line
// chunks, region alignment) and its register tables. The sensor makes the whole exposure (shutter,
// frame length and a frame count for very long exposures); the FPGA only frames the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvalix.h"

namespace orvalix {

class CEzusb;

namespace imx294 {

// What the conversions depend on.
struct Mode {
    bool bUsb2 = false;
    int32_t nIndex = 0;  // resolution index: 0 full, 1 wide (window in the sensor), 2 and 3 binned
    bool bHighBitDepth = false;  // 14-bit output
};

// Line length in sensor clock units of a speed level; levels above 2 give 736, indexes above 3
// take the index-3 value.
uint32_t LineLength(const Mode& m, uint16_t nSpeed);

// USB 2 settling wait in milliseconds after a sensor start (USB 3 waits 300 ms).
uint32_t Usb2SettleMs(const Mode& m, uint16_t nSpeed);

// The shutter line, frame length and frame count of one exposure.
struct Shutter {
    uint16_t nShr;
    uint16_t nVmax;
    uint16_t nFrames;  // whole 65,535-line frames before the last one
};
Shutter ExposureToShutter(int32_t nIndex, uint32_t nMicroseconds, uint32_t nLineLength, uint16_t nWinHeight);

// The analog gain code (11 bits) and the digital step of a gain in percent; the gain counts double
// with high conversion gain.
struct Gain {
    uint16_t nCode;
    uint8_t nStep;
};
Gain GainOf(uint16_t nPercent, bool bHighConversionGain);

// Black-level register value of a level at the output depth.
uint8_t BlackLevelCode(uint16_t nLevel, bool bHighBitDepth);

// The FPGA's line chunk registers 0x5C00 and 0x5E00 for w samples a line and h lines.
struct LineChunks {
    uint16_t n5C00;
    uint16_t n5E00;
};
LineChunks LineChunksOf(uint32_t w, uint32_t h, bool bHighBitDepth);

// The region the sensor reads for a requested one at resolution nIndex: aligned to 24 columns at
// indexes 0 and 1 (8 at 2 and 3) and 4 rows; at indexes 0 and 1 an all-zero request is the full
// frame and a small one grows to the minimum toward the side with more room. Rounding may carry
// the right and bottom edges past the frame; the frame buffer holds those too. A negative or
// inverted request is taken as the full frame.
RECT NormalizeRoi(int32_t nIndex, const RECT& rcIn);

// Register writes; each returns the outcome of its last (the hold release).
bool WriteShutter(CEzusb& dev, const Shutter& s);
bool WriteGain(CEzusb& dev, const Gain& g);
// The six line-length bytes inside the hold bracket.
void WriteLineLength(CEzusb& dev, uint32_t nLineLength);
// The sensor window of indexes 0 and 1 (nothing at other indexes).
void WriteSensorWindow(CEzusb& dev, int32_t nIndex, uint16_t nWidth, uint16_t nHeight, uint16_t nLeft,
                       uint16_t nTop);

// Sensor register tables, sent whole as one block of 4-byte entries.
struct RegValue {
    uint16_t nReg;
    uint8_t nValue;
};
extern const RegValue kTableA[11];
extern const RegValue kTableB[145];
// The mode table of a resolution and depth (only index 0 has one per depth); null and 0 for an
// index without one.
const RegValue* ModeTable(int32_t nIndex, bool bHighBitDepth, size_t* pCount);
// Sends the table as one block.
void SendTable(CEzusb& dev, const RegValue* pTable, size_t nCount);

}  // namespace imx294
}  // namespace orvalix
