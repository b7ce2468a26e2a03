/*
 * Converts speed, exposure and gain requests into register values for the sensor and sends them as
 * page writes through the board. ExposureToShutter divides by the line length, so that has to be
 * known first. WriteShutter and WriteGain send their values between setting and clearing the hold.
 * StartSensor plays the tables at the end in the order they stand here, taking one of the two
 * clock tables. No state is kept here; the conversions get theirs through Mode.
 */
#include "families/sony/imx302.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "usb/ezusb.h"

namespace orvalix::imx302 {
namespace {

// Indexed by speed level; a shorter line makes a faster frame.
constexpr uint16_t kBaseLineLength[3] = {1000, 760, 620};
// Sensor clock ticks a microsecond.
constexpr double kTicksFast = 49.33;
constexpr double kTicksSlow = 23.65;
// Frame lines beyond the exposure of a stretched frame, and the shutter line there.
constexpr uint32_t kLongMargin = 10;
constexpr uint8_t kHoldPage = 2, kHoldReg = 0x0C;

// The negated test also turns NaN into 0, and the upper bound keeps the cast within range, since
// converting a larger double would be undefined.
uint32_t LinesOf(double v) {
    if (!(v >= 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

}  // namespace

// The largest product, 1000 x 2 x 4 = 8000 (level 0, fast clock, USB 2, high depth), fits 16 bits.
uint16_t LineLength(const Mode& m, uint16_t nSpeed) {
    uint32_t v = kBaseLineLength[std::min<uint16_t>(nSpeed, 2)];
    if (m.bFastClock) v *= 2;
    if (m.bUsb2) v *= m.bHighBitDepth ? 4 : 2;
    return static_cast<uint16_t>(v);
}

Shutter ExposureToShutter(const Mode& m, uint32_t t, uint32_t nLineLength) {
    t = std::clamp(t, kExposureMin, kExposureMax);
    const uint32_t n = nLineLength != 0 ? LinesOf(t * (m.bFastClock ? kTicksFast : kTicksSlow) / nLineLength) : 0;
    if (n == 0) return {kNominalFrameLength - 1, kNominalFrameLength};
    if (n <= kNominalFrameLength - 11) return {kNominalFrameLength - n, kNominalFrameLength};
    return {kLongMargin, n > 0xFFFFFFFFu - kLongMargin ? 0xFFFFFFFFu : n + kLongMargin};
}

uint16_t GainCode(uint16_t nPercent) {
    const double v = 20.0 * std::log10(nPercent / 100.0) * 10;
    // Zero percent makes the logarithm minus infinity and anything below 100 makes it negative;
    // both end as 0. 200 % gives 60.2, cut to 60.
    if (!(v > 0.0)) return 0;
    return static_cast<uint16_t>(v);
}

bool WritePage(CEzusb& dev, const PageWrite& w) {
    // Page 2, register 0x0C, value 1 becomes word 0x0C01 to board register 0x1002.
    return dev.WriteIspRegister(static_cast<uint16_t>(0x1000 + w.nPage), static_cast<uint16_t>(w.nReg << 8 | w.nValue));
}

void WritePages(CEzusb& dev, const PageWrite* pWrites, size_t nCount) {
    for (size_t i = 0; i < nCount; ++i) WritePage(dev, pWrites[i]);
}

// No early return, so the hold is cleared even after a failed write. The shutter line goes out as
// 12 bits: 1253 (0x4E5) is sent as 0xE5, then 0x04.
bool WriteShutter(CEzusb& dev, const Shutter& s) {
    WritePage(dev, {kHoldPage, kHoldReg, 0x01});
    WritePage(dev, {2, 0x9A, static_cast<uint8_t>(s.nShutterLine & 0xFF)});
    WritePage(dev, {2, 0x9B, static_cast<uint8_t>((s.nShutterLine >> 8) & 0x0F)});
    dev.WriteIspRegister(0x4000, static_cast<uint16_t>(s.nFrameLength >> 16));
    dev.WriteIspRegister(0x5000, static_cast<uint16_t>(s.nFrameLength & 0xFFFF));
    return WritePage(dev, {kHoldPage, kHoldReg, 0x00});
}

// Nine bits are sent: code 339 (0x153) goes out as 0x53, then 0x01.
bool WriteGain(CEzusb& dev, uint16_t nCode) {
    WritePage(dev, {kHoldPage, kHoldReg, 0x01});
    WritePage(dev, {4, 0x04, static_cast<uint8_t>(nCode & 0xFF)});
    WritePage(dev, {4, 0x05, static_cast<uint8_t>((nCode >> 8) & 1)});
    return WritePage(dev, {kHoldPage, kHoldReg, 0x00});
}

const PageWrite kStandbyAndPorts[5] = {{2, 0x00, 0x01}, {2, 0x92, 0x10}, {2, 0x93, 0x02}, {2, 0x94, 0x10}, {2, 0x95, 0x02}};

const PageWrite kSetupBeforeClock[6] = {{2, 0x2E, 0x00}, {2, 0x14, 0x01}, {2, 0x16, 0x02},
                                        {2, 0x1D, 0x00}, {2, 0x1E, 0x02}, {2, 0x28, 0x30}};

// This choice must agree with kTicksFast and the doubled line length, as all three follow
// bFastClock.
const PageWrite kClockFast[3] = {{2, 0x05, 0x20}, {2, 0x1C, 0x41}, {2, 0xA9, 0x30}};
const PageWrite kClockSlow[4] = {{2, 0x05, 0x10}, {2, 0x1C, 0x31}, {2, 0xA9, 0x18}, {2, 0x21, 0x01}};

const PageWrite kSetupAfterClock[6] = {{2, 0xBC, 0x10}, {2, 0xBE, 0x45}, {2, 0xBF, 0x20},
                                       {2, 0xC0, 0x02}, {2, 0xC2, 0xA0}, {2, 0xD7, 0x00}};

const PageWrite kAnalogSetup[17] = {
    {4, 0x12, 0x20}, {4, 0x13, 0x20}, {4, 0x1A, 0x08},                                    // page 4
    {5, 0x67, 0x04}, {5, 0x68, 0x11}, {5, 0x6C, 0x05}, {5, 0x73, 0x0C}, {5, 0x75, 0x0F},  // page 5
    {5, 0x8F, 0x7C}, {7, 0xB7, 0x04}, {7, 0xC5, 0x85}, {7, 0xD5, 0x5A},                   // page 7
    {8, 0x25, 0x10}, {8, 0x2B, 0xE0}, {8, 0x2C, 0x0A}, {8, 0x30, 0xAF}, {8, 0x31, 0x10},  // page 8
};

const PageWrite kSetupAfterTiming[4] = {{2, 0x15, 0x00}, {2, 0x1F, 0x00}, {2, 0xA0, 0xA4}, {2, 0xA5, 0x08}};

// Standby is cleared by the last entry, after the other settings are in place.
const PageWrite kRelease[3] = {{4, 0x58, 0x00}, {4, 0x59, 0x00}, {2, 0x00, 0x00}};

}  // namespace orvalix::imx302
