/*
 * Converts line length, exposure, gain and black level into register values for the three boards
 * and sends them to the device. The conversions keep no state. LineLength comes first, since its
 * result is the divisor in ExposureToShutter, whose Shutter pair WriteShutter then sends. Nothing
 * here takes a lock, so callers must hold the sequence lock around WriteShutter and
 * WriteStartTable.
 */
#include "families/sony/imx185.h"

#include <cmath>
#include <limits>

#include "usb/ezusb.h"

namespace orvalix::imx185 {
namespace {

constexpr uint16_t kOtherLevel = 3750;

// One board's line lengths by speed level 0, 1, 2.
struct LineTable {
    // Each row falls from level 0 to level 2, so a higher level means a shorter line. USB 3 uses
    // one binned row for both bit depths, USB 2 has two.
    uint16_t aUsb3Full8[3], aUsb3Full12[3], aUsb3Binned[3];
    uint16_t aUsb2Full8[3], aUsb2Full12[3], aUsb2Binned8[3], aUsb2Binned12[3];
};
// Sony02 and Sony08.
constexpr LineTable kLineSensorTimed = {{4500, 3750, 3120}, {5250, 4500, 3750}, {5400, 4500, 3600},
                                        {9500, 8500, 7500}, {19000, 17000, 15000}, {7750, 5250, 3750},
                                        {15000, 10500, 7500}};
constexpr LineTable kLineSony09 = {{400, 300, 200},    {800, 600, 400},    {800, 600, 400},  {3200, 2400, 1600},
                                   {6400, 4800, 3200}, {1680, 1260, 840}, {3360, 2520, 1680}};

// Sensor clock ticks per microsecond and the clamp of the exposure time.
struct ExposureClock {
    double fTicksPerUs;
    double fOffsetUs;  // subtracted before the conversion
    uint32_t nMinUs, nMaxUs;
};
constexpr ExposureClock kClockSony02{150.5, 3.85, 244, 2000000};
constexpr ExposureClock kClockSony08{1625.0 / 11.0, 0.0, 25, 1000000000};
constexpr ExposureClock kClockSony09{27.2, 0.0, 25, 1000000000};

constexpr uint32_t kSony02MaxLines = 131070;
constexpr uint32_t kSony02MaxFrame = 0x1FFFF;

// Truncates toward zero. The negated test also catches NaN, and the upper bound is needed because
// casting a double beyond uint32_t is undefined.
uint32_t LinesOf(double v) {
    if (!(v >= 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

}  // namespace

uint16_t LineLength(Board b, const Mode& m, uint16_t nSpeed) {
    if (nSpeed > 2) return kOtherLevel;
    const LineTable& t = b == Board::FpgaWindow ? kLineSony09 : kLineSensorTimed;
    const bool bBinned = m.nIndex != 0;
    if (!m.bUsb2) {
        if (bBinned) return t.aUsb3Binned[nSpeed];
        return m.bHighBitDepth ? t.aUsb3Full12[nSpeed] : t.aUsb3Full8[nSpeed];
    }
    if (bBinned) return m.bHighBitDepth ? t.aUsb2Binned12[nSpeed] : t.aUsb2Binned8[nSpeed];
    return m.bHighBitDepth ? t.aUsb2Full12[nSpeed] : t.aUsb2Full8[nSpeed];
}

// Only the register value is halved, for example 5400 to 2700 at level 0; SetLineLength stores the
// whole length, which the exposure conversion divides by.
uint16_t FpgaLineRegister(Board b, int32_t nIndex, uint16_t nLineLength) {
    return b == Board::Fpga && nIndex == 1 ? static_cast<uint16_t>(nLineLength >> 1) : nLineLength;
}

uint32_t NominalFrameLength(int32_t nIndex) { return nIndex == 1 ? 660 : 1320; }

Shutter ExposureToShutter(Board b, uint32_t t, uint32_t nLineLength, int32_t nIndex) {
    const ExposureClock& k = b == Board::SensorTimed ? kClockSony02 : b == Board::Fpga ? kClockSony08 : kClockSony09;
    if (t < k.nMinUs) t = k.nMinUs;
    if (t > k.nMaxUs) t = k.nMaxUs;
    const double fTicks = (t - k.fOffsetUs) * k.fTicksPerUs;
    // A line length of 0 skips the division and ends up as the one-line minimum.
    uint32_t n = nLineLength != 0 ? LinesOf(fTicks / nLineLength) : 0;
    if (n == 0) n = 1;
    const uint32_t f0 = NominalFrameLength(nIndex);
    // Shorter exposures keep the nominal frame and move the shutter line; from f0 lines on, the
    // shutter line stays 0 and the frame grows.
    if (n < f0) return {f0 - n - 1, f0};
    if (b == Board::SensorTimed) return {0, n > kSony02MaxLines ? kSony02MaxFrame : n + 1};
    // Both frame-length words at 0xFFFF when the line count saturates.
    return {0, n == std::numeric_limits<uint32_t>::max() ? n : n + 1};
}

// 200 percent is 6.02 dB or 20.07 steps, truncated to 20. For 0 percent the logarithm is minus
// infinity, which the first test turns into 0.
uint8_t GainCode(uint16_t nPercent) {
    const double v = std::log10(nPercent / 100.0) * 20.0 / 0.3;
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

// SetBlackLevel writes nine bits of the result, so at 8 bits the largest level that fits is 31,
// giving 496.
uint16_t BlackLevelCode(uint16_t nLevel, bool bHigh) {
    return bHigh ? nLevel : static_cast<uint16_t>(nLevel * 16u);
}

uint32_t RescaledExposure(uint32_t e, uint32_t nOld, uint32_t nNew) {
    // Full to binned turns 10000 into 2500; the way back multiplies by 4, which needs 64 bits
    // before the clamp.
    const uint64_t a = uint64_t{nOld} + 1, b = uint64_t{nNew} + 1;
    const uint64_t v = a * a * e / (b * b);
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}

bool WriteSensor(CEzusb& dev, bool bPorts, uint16_t nReg, uint8_t nValue) {
    if (!bPorts) return dev.WriteSensorRegister(nReg, nValue);
    // Register 0x3123 with value 0x0F becomes port 0x1003 with data 0x230F.
    const uint16_t nPort = static_cast<uint16_t>(0x1002 + ((nReg >> 8) - 0x30));
    return dev.WriteIspRegister(nPort, static_cast<uint16_t>(((nReg & 0xFF) << 8) | nValue));
}

// The hold at 0x3001 is set first and released last, so the sensor does not act on a value whose
// bytes have only partly arrived.
void WriteShutter(CEzusb& dev, Board b, const Shutter& s) {
    const bool bPorts = b != Board::SensorTimed;
    WriteSensor(dev, bPorts, 0x3001, 1);
    if (!bPorts) {
        WriteSensor(dev, false, 0x3018, s.nFrameLength & 0xFF);
        WriteSensor(dev, false, 0x3019, (s.nFrameLength >> 8) & 0xFF);
        WriteSensor(dev, false, 0x301A, (s.nFrameLength >> 16) & 1);
    }
    WriteSensor(dev, bPorts, 0x3020, s.nShutterLine & 0xFF);
    WriteSensor(dev, bPorts, 0x3021, (s.nShutterLine >> 8) & 0xFF);
    WriteSensor(dev, bPorts, 0x3022, (s.nShutterLine >> 16) & 1);
    if (bPorts) {
        dev.WriteIspRegister(0x4000, static_cast<uint16_t>(s.nFrameLength >> 16));
        dev.WriteIspRegister(0x5000, static_cast<uint16_t>(s.nFrameLength & 0xFFFF));
    }
    WriteSensor(dev, bPorts, 0x3001, 0);
}

// The extern declaration in the header gives this constexpr array external linkage. Rows are sent
// in order, so the hold must stay first and its release last.
constexpr RegValue kStartTable[103] = {
    {0x3001, 0x01},
    // Page 0x31: its first two rows are known; the other 7 are stand-ins (the sensor maker's
    // tuning values are not at hand), value 0 at the registers that follow.
    {0x311D, 0x0A}, {0x3123, 0x0F},
    {0x3124, 0x00}, {0x3125, 0x00}, {0x3126, 0x00}, {0x3127, 0x00}, {0x3128, 0x00}, {0x3129, 0x00}, {0x312A, 0x00},
    // Page 0x32: 86 stand-in rows, value 0 at consecutive registers.
    {0x3200, 0x00}, {0x3201, 0x00}, {0x3202, 0x00}, {0x3203, 0x00}, {0x3204, 0x00}, {0x3205, 0x00},
    {0x3206, 0x00}, {0x3207, 0x00}, {0x3208, 0x00}, {0x3209, 0x00}, {0x320A, 0x00}, {0x320B, 0x00},
    {0x320C, 0x00}, {0x320D, 0x00}, {0x320E, 0x00}, {0x320F, 0x00}, {0x3210, 0x00}, {0x3211, 0x00},
    {0x3212, 0x00}, {0x3213, 0x00}, {0x3214, 0x00}, {0x3215, 0x00}, {0x3216, 0x00}, {0x3217, 0x00},
    {0x3218, 0x00}, {0x3219, 0x00}, {0x321A, 0x00}, {0x321B, 0x00}, {0x321C, 0x00}, {0x321D, 0x00},
    {0x321E, 0x00}, {0x321F, 0x00}, {0x3220, 0x00}, {0x3221, 0x00}, {0x3222, 0x00}, {0x3223, 0x00},
    {0x3224, 0x00}, {0x3225, 0x00}, {0x3226, 0x00}, {0x3227, 0x00}, {0x3228, 0x00}, {0x3229, 0x00},
    {0x322A, 0x00}, {0x322B, 0x00}, {0x322C, 0x00}, {0x322D, 0x00}, {0x322E, 0x00}, {0x322F, 0x00},
    {0x3230, 0x00}, {0x3231, 0x00}, {0x3232, 0x00}, {0x3233, 0x00}, {0x3234, 0x00}, {0x3235, 0x00},
    {0x3236, 0x00}, {0x3237, 0x00}, {0x3238, 0x00}, {0x3239, 0x00}, {0x323A, 0x00}, {0x323B, 0x00},
    {0x323C, 0x00}, {0x323D, 0x00}, {0x323E, 0x00}, {0x323F, 0x00}, {0x3240, 0x00}, {0x3241, 0x00},
    {0x3242, 0x00}, {0x3243, 0x00}, {0x3244, 0x00}, {0x3245, 0x00}, {0x3246, 0x00}, {0x3247, 0x00},
    {0x3248, 0x00}, {0x3249, 0x00}, {0x324A, 0x00}, {0x324B, 0x00}, {0x324C, 0x00}, {0x324D, 0x00},
    {0x324E, 0x00}, {0x324F, 0x00}, {0x3250, 0x00}, {0x3251, 0x00}, {0x3252, 0x00}, {0x3253, 0x00},
    {0x3254, 0x00}, {0x3255, 0x00},
    // Clock, then the hold released.
    {0x305C, 0x2C}, {0x305D, 0x00}, {0x305E, 0x2C}, {0x305F, 0x00}, {0x3063, 0x54}, {0x3009, 0x00}, {0x3001, 0x00},
};
// These tie the row constants to the table: row 3 must be 0x3124 and row 96 must be 0x305C, or the
// build stops.
static_assert(kStartTable[kFirstStandInRow - 1].nReg == 0x3123 && kStartTable[kFirstStandInRow].nReg == 0x3124);
static_assert(kStartTable[kFirstStandInRow + kStandInRows].nReg == 0x305C);

// Leaves the hold released, so set-up that follows must set 0x3001 again, as StartSensor does.
void WriteStartTable(CEzusb& dev, bool bPorts) {
    for (const RegValue& r : kStartTable) WriteSensor(dev, bPorts, r.nReg, r.nValue);
}

}  // namespace orvalix::imx185
