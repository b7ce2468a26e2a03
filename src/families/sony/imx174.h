// The IMX174 sensor's conversions and register writes, shared by its two boards: the first
// (Sony06, line length by window width over USB 2, FPGA window in pixels) and the second (Sony07,
// fixed line table, FPGA window in 8-pixel or 80-bit units). The sensor is reached through FPGA
// registers used as ports: port register = (sensor register << 8) | value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalogue/families.h"
#include "families/framework/device_ops.h"

namespace orvalix {

class CEzusb;

namespace imx174 {

enum class Board : uint8_t { First, Second };

constexpr Board BoardOf(Family f) { return f == Family::Sony06 ? Board::First : Board::Second; }

inline constexpr uint16_t kReadyWord = 0x230B;
inline constexpr uint16_t kFullWidth = 1920;
inline constexpr uint16_t kFullHeight = 1200;

// Sensor ports; port 0x1002 register 0x0C is the register hold, register 0x00 the standby.
inline constexpr uint16_t kPort2 = 0x1002, kPort3 = 0x1003, kPort4 = 0x1004, kPort5 = 0x1005, kPort7 = 0x1007,
                          kPort8 = 0x1008;

// Region rules: Sony06 in steps of 8 with at least 208 x 64, Sony07 in steps of 40 with 240 x 64.
inline constexpr RoiForm kRoiFormSony06 = {8, 8, 2, RoiChecks::Always, kFullWidth, kFullHeight, 208, 64};
inline constexpr RoiForm kRoiFormSony07 = {40, 40, 2, RoiChecks::Always, kFullWidth, kFullHeight, 240, 64};

// Line length of a speed level in sensor clock units. On the first board over USB 2 it follows the
// window width nWinWidth and is cut to a multiple of 8; levels outside 0..2 give 2400 (first
// board) or 1500 (second board).
uint32_t LineLength(Board b, bool bUsb2, bool bHighBitDepth, uint16_t nSpeed, uint16_t nWinWidth);

// The shutter start line and the frame length of one exposure.
struct Shutter {
    uint32_t nShutterLine;
    uint32_t nFrameLength;
};
// Exposure in microseconds (24 or less counts as 25, more than 10^9 as 10^9) to shutter line and
// frame length for a window nWinHeight lines high.
Shutter ExposureToShutter(Board b, uint32_t nMicroseconds, uint32_t nLineLength, uint16_t nWinHeight);

// Gain register code in 0.1 dB steps of a gain in percent (100 gives 0; below 100 gives 0).
uint16_t GainCode(uint16_t nPercent);
// Black-level register value of a level already scaled to the output depth.
uint16_t BlackLevelCode(Board b, uint16_t nLevel, bool bHighBitDepth);

// The FPGA output window registers 0xA200 (width), 0xA400 (height), 0xA600 (left), 0xA800 (top).
struct BoardWindow {
    uint16_t nWidth, nHeight, nLeft, nTop;
};
BoardWindow BoardWindowOf(Board b, bool bHighBitDepth, uint16_t nWidth, uint16_t nHeight, uint16_t nLeft);

// One sensor register through its port.
bool WritePort(CEzusb& dev, uint16_t nPort, uint8_t nReg, uint8_t nValue);
// The shutter line and the FPGA frame length under the hold; the outcome of the hold release.
bool WriteShutter(CEzusb& dev, const Shutter& s);
// The gain code under the hold; the outcome of the hold release.
bool WriteGain(CEzusb& dev, uint16_t nCode);
// The black level under the hold.
void WriteBlackLevel(CEzusb& dev, uint16_t nCode);
// The sensor's vertical window (no hold), then the FPGA window in the board's order.
void WriteWindow(CEzusb& dev, Board b, bool bHighBitDepth, uint16_t nWidth, uint16_t nHeight, uint16_t nLeft,
                 uint16_t nTop);

// A start-up row: a sensor port write.
struct PortValue {
    uint16_t nPort;
    uint8_t nReg;
    uint8_t nValue;
};
// Sony06's fixed rows after the output depth (ports 0x1002, 0x1004, 0x1005, 0x1007, 0x1008).
extern const PortValue kStartSony06[31];
void WriteRows(CEzusb& dev, const PortValue* pRows, size_t nCount);
// Sony07's rows with their value at 12-bit and at 8-bit output (ports 0x1002, 0x1004, 0x1005,
// 0x1007, 0x1008).
struct PortValueByDepth {
    uint16_t nPort;
    uint8_t nReg;
    uint8_t nHigh, nLow;
};
extern const PortValueByDepth kStartSony07[40];
void WriteRows(CEzusb& dev, const PortValueByDepth* pRows, size_t nCount, bool bHighBitDepth);

}  // namespace imx174
}  // namespace orvalix
