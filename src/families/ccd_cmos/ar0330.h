// The AR0330 sensor of Cmos08: line length by speed, exposure to lines, gain codes and the fixed
// start-up writes, all through the sensor's 16-bit registers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix {

class CEzusbCmos;

namespace ar0330 {

// Sensor registers.
inline constexpr uint16_t kRegLineLength = 0x300C;
inline constexpr uint16_t kRegExposureLines = 0x3012;
inline constexpr uint16_t kRegResetControl = 0x301A;
inline constexpr uint16_t kRegBlackLevel = 0x301E;
inline constexpr uint16_t kRegAnalogGain = 0x3060;
inline constexpr uint16_t kRegStandby = 0x3021;

// 0x301A values: restart the frame and stream; stream; stop streaming.
inline constexpr uint16_t kRestartStreaming = 0x10DE;
inline constexpr uint16_t kStreaming = 0x10DC;
inline constexpr uint16_t kStopped = 0x10D8;

inline constexpr uint32_t kExposureMin = 400;
inline constexpr uint32_t kExposureMax = 15000000;

// Line length of a speed level at a resolution index; levels above 2 count as 2.
uint16_t LineLength(uint16_t nSpeed, int32_t nIndex);

// Exposure lines and the line length they need: the speed's line length, doubled (and the lines
// halved) until the lines fit the 16-bit register.
struct Exposure {
    uint16_t nLines;
    uint32_t nLineLength;
};
Exposure ExposureToLines(uint32_t nMicroseconds, uint32_t nLineLength);

// Analog gain code of a gain in percent.
uint16_t GainCode(uint16_t nPercent);

// The readout window of a resolution index, in write order.
struct Window {
    uint16_t nOddIncrement;  // 0x30A2 and 0x30A6
    uint16_t nFirstColumn, nLastColumn;
    uint16_t nFirstRow, nLastRow;
    uint16_t nFrameLength;
    uint16_t nReadMode;
};
extern const Window kWindows[2];

struct RegValue {
    uint16_t nReg;
    uint16_t nValue;
};
// Analog settings written after the clock, before the window.
extern const RegValue kAnalogSetup[9];

// The window of index 0 or 1 (anything else: nothing written).
void WriteWindow(CEzusbCmos& dev, int32_t nIndex);

}  // namespace ar0330
}  // namespace orvalix
