// The IMX185 sensor's conversions and register writes, shared by its three boards: the
// sensor-timed board (Sony02, sensor registers written directly, line and frame length in the
// sensor), the FPGA-timed board (Sony08) and its successor with other clocks, a sample-format
// dependent sensor set-up and an FPGA crop (Sony09). The FPGA boards reach the sensor through
// ports: registers 0x30xx, 0x31xx, 0x32xx through board registers 0x1002, 0x1003, 0x1004, each
// written with (low byte of the sensor register << 8) | value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalogue/families.h"
#include "families/framework/device_ops.h"

namespace orvalix {

class CEzusb;

namespace imx185 {

enum class Board : uint8_t { SensorTimed, Fpga, FpgaWindow };

constexpr Board BoardOf(Family f) {
    if (f == Family::Sony02) return Board::SensorTimed;
    return f == Family::Sony08 ? Board::Fpga : Board::FpgaWindow;
}

inline constexpr uint16_t kReadyWord = 0x230A;
inline constexpr uint8_t kChipCode = 0x39;  // register 0x3010 of the IMX185
inline constexpr uint16_t kFullWidth = 1920, kFullHeight = 1200;

// Sony09's region: steps of 8 across, 2 down, at least 208 x 64, margins against the full frame.
inline constexpr RoiForm kRoiFormSony09 = {8, 8, 2, RoiChecks::Always, kFullWidth, kFullHeight, 208, 64};

// What the line-length and exposure conversions depend on.
struct Mode {
    bool bUsb2 = false;
    int32_t nIndex = 0;  // 0 full readout (1920 x 1200), 1 binned (960 x 600)
    bool bHighBitDepth = false;
};

// Line length of a speed level; levels outside 0..2 give 3750.
uint16_t LineLength(Board b, const Mode& m, uint16_t nSpeed);
// The value the FPGA's line register takes: Sony08 halves it in the binned readout.
uint16_t FpgaLineRegister(Board b, int32_t nIndex, uint16_t nLineLength);
// Frame length of the nominal frame: 660 lines binned, else 1320.
uint32_t NominalFrameLength(int32_t nIndex);

// The shutter line and the frame length of one exposure.
struct Shutter {
    uint32_t nShutterLine;
    uint32_t nFrameLength;
};
// Exposure in microseconds to shutter line and frame length: Sony02 clamps to 244 .. 2,000,000 us
// and saturates at 17 bits; the FPGA boards clamp to 25 .. 10^9 us.
Shutter ExposureToShutter(Board b, uint32_t nMicroseconds, uint32_t nLineLength, int32_t nIndex);

// Gain register code in 0.3 dB steps of a gain in percent (100 and below give 0).
uint8_t GainCode(uint16_t nPercent);
// Black-level register value: the level at high bit depth, 16 times it at 8 bits.
uint16_t BlackLevelCode(uint16_t nLevel, bool bHighBitDepth);
// The exposure that keeps the brightness when the readout changes from nOldIndex to nNewIndex:
// (old + 1)^2 x e / (new + 1)^2 in integers.
uint32_t RescaledExposure(uint32_t nExposure, uint32_t nOldIndex, uint32_t nNewIndex);

// One sensor register: directly (Sony02) or through its FPGA port.
bool WriteSensor(CEzusb& dev, bool bPorts, uint16_t nReg, uint8_t nValue);
// Shutter and frame length under the hold: in the sensor (Sony02) or shutter through the ports
// and frame length in the FPGA.
void WriteShutter(CEzusb& dev, Board b, const Shutter& s);

struct RegValue {
    uint16_t nReg;
    uint8_t nValue;
};
// The start-up table: hold, 9 rows of page 0x31, 86 of page 0x32, the clock rows, release.
// Rows kFirstStandInRow to kFirstStandInRow + kStandInRows - 1 (the last 7 of page 0x31 and all
// of page 0x32) are stand-ins for the sensor maker's tuning values.
extern const RegValue kStartTable[103];
inline constexpr size_t kFirstStandInRow = 3;
inline constexpr size_t kStandInRows = 93;
void WriteStartTable(CEzusb& dev, bool bPorts);

}  // namespace imx185
}  // namespace orvalix
