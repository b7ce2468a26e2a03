// The IMX302 sensor of Sony03: line length by speed, exposure to shutter line and frame length,
// gain code, and the start-up writes. The sensor is reached only through board registers: one
// 16-bit word to board register 0x1000 + page carries the register address within the page (high
// byte) and the value (low byte).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix {

class CEzusb;

namespace imx302 {

inline constexpr uint16_t kReadyWord = 0x230B;
inline constexpr uint16_t kRegFpgaVersion = 0xFEFF;
inline constexpr uint32_t kExposureMin = 244;
inline constexpr uint32_t kExposureMax = 2000000;
inline constexpr uint32_t kNominalFrameLength = 1254;

// What the conversions depend on besides the speed or exposure.
struct Mode {
    bool bFastClock = false;  // FPGA major version 2 or 3
    bool bUsb2 = false;
    bool bHighBitDepth = false;
};

// Line length in sensor clock units; levels above 2 take the fastest base.
uint16_t LineLength(const Mode& m, uint16_t nSpeed);

struct Shutter {
    uint32_t nShutterLine;
    uint32_t nFrameLength;
};
// Exposure in microseconds (clamped to 244 .. 2,000,000) at a line length.
Shutter ExposureToShutter(const Mode& m, uint32_t nMicroseconds, uint32_t nLineLength);

// Gain register code in 0.1 dB steps (100 % gives 0).
uint16_t GainCode(uint16_t nPercent);

// One sensor register write through its page's board register.
struct PageWrite {
    uint8_t nPage;
    uint8_t nReg;
    uint8_t nValue;
};
bool WritePage(CEzusb& dev, const PageWrite& w);
void WritePages(CEzusb& dev, const PageWrite* pWrites, size_t nCount);

// Register writes of one setting, inside the sensor's hold (page 2 0x0C); each returns the
// outcome of its last write.
bool WriteShutter(CEzusb& dev, const Shutter& s);
bool WriteGain(CEzusb& dev, uint16_t nCode);

// The start-up writes, in order: standby and output ports; setup before the clock; the clock of
// each board; setup after the clock; the sensor's analog settings; settings after the timing;
// the release from standby after the speed.
extern const PageWrite kStandbyAndPorts[5];
extern const PageWrite kSetupBeforeClock[6];
extern const PageWrite kClockFast[3];
extern const PageWrite kClockSlow[4];
extern const PageWrite kSetupAfterClock[6];
extern const PageWrite kAnalogSetup[17];
extern const PageWrite kSetupAfterTiming[4];
extern const PageWrite kRelease[3];

}  // namespace imx302
}  // namespace orvalix
