/*
 * Turns exposure, gain, temperature and window settings into IMX287 register values and sends
 * them. The conversions touch no device: a caller gets a line length, passes it with the window
 * height to ExposureToShutter, and hands the result to WriteShutter. Sensor values are split into
 * bytes, while frame length and output window go to ISP registers as 16-bit words. The shutter,
 * gain and black-level writers set the hold register first and clear it last. No lock is taken
 * here, so callers must keep those brackets from interleaving.
 */
#include "families/sony/imx287.h"

#include <cmath>
#include <limits>

#include "families/framework/device_ops.h"
#include "usb/ezusb.h"

namespace orvalix::imx287 {
namespace {

constexpr uint16_t kHoldRegister = 0x3008;
constexpr uint16_t kOtherLevel = 234;

// [speed][usb2][high bit depth]
constexpr uint16_t kLineLength[3][2][2] = {
    {{936, 1536}, {2944, 5888}},
    {{468, 768}, {1936, 3872}},
    {{234, 384}, {1472, 2944}},
};

constexpr RoiForm kRoiForm = {4, 4, 4, RoiChecks::Always, kWidth, kHeight, 260, 32};

// Keeps the low byte only, so callers pass a whole value for the low register and a shifted one
// for the next.
void Write(CEzusb& dev, uint16_t nReg, uint32_t nValue) {
    dev.WriteSensorRegister(nReg, static_cast<uint16_t>(nValue & 0xFF));
}

}  // namespace

uint16_t LineLength(bool bUsb2, bool bHighBitDepth, uint16_t nSpeed) {
    if (nSpeed > 2) return kOtherLevel;
    return kLineLength[nSpeed][bUsb2 ? 1 : 0][bHighBitDepth ? 1 : 0];
}

Shutter ExposureToShutter(uint32_t t, uint32_t nLineLength, uint16_t nWinHeight) {
    if (t < 100) t = 100;
    if (t > 1000000000u) t = 1000000000u;
    const uint32_t f0 = uint32_t{nWinHeight} + 46;
    if (nLineLength == 0) return {f0 - 1, f0};
    // Rounds to the nearest line at 72 clocks per microsecond. With line length 234 and height
    // 540, 1000 us is 308 lines and gives {278, 586}; 10000 us is 3077 lines and gives {15, 3092}.
    const uint64_t n = (uint64_t{t} * 72 + nLineLength / 2) / nLineLength;
    if (n == 0 || n > std::numeric_limits<uint32_t>::max()) return {f0 - 1, f0};
    // Short exposures move the shutter line within a fixed frame; longer ones pin it at 15 and
    // stretch the frame. At height 540 the switch comes at 571 lines, where both forms give a
    // frame of 586.
    if (n < uint32_t{nWinHeight} + 31) return {f0 - static_cast<uint32_t>(n), f0};
    if (n <= 0xFFFFFFEFu) return {15, static_cast<uint32_t>(n) + 15};
    return {15, 0xFFFFFFFFu};
}

uint16_t GainCode(uint16_t nPercent) {
    // 200 percent gives 60.2, cut to 60. For 0 percent the logarithm is minus infinity, which the
    // next test turns into 0.
    const double v = std::log10(nPercent / 100.0) * 200;
    if (!(v > 0.0)) return 0;
    return static_cast<uint16_t>(v);
}

int16_t TemperatureTenths(uint32_t nRaw) {
    // A raw value of 700 gives 33.512 degrees, returned as 335.
    const double v = std::trunc((246.312 - nRaw * 0.304) * 10);
    if (v < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(v);
}

RECT NormalizeRoi(const RECT& rcIn) {
    RECT out{};
    if (orvalix::NormalizeRoi(kRoiForm, 0, kWidth, kHeight, rcIn, &out) != S_OK) return RECT{0, 0, kWidth, kHeight};
    return out;
}

bool WriteShutter(CEzusb& dev, const Shutter& s) {
    Write(dev, kHoldRegister, 1);
    Write(dev, 0x308D, s.nShutterLine);
    Write(dev, 0x308E, s.nShutterLine >> 8);
    Write(dev, 0x308F, (s.nShutterLine >> 16) & 0x0F);
    dev.WriteIspRegister(0x4000, static_cast<uint16_t>(s.nFrameLength >> 16));
    dev.WriteIspRegister(0x5000, static_cast<uint16_t>(s.nFrameLength & 0xFFFF));
    return dev.WriteSensorRegister(kHoldRegister, 0);
}

bool WriteGain(CEzusb& dev, uint16_t nCode) {
    Write(dev, kHoldRegister, 1);
    Write(dev, 0x3204, nCode);
    Write(dev, 0x3205, (nCode >> 8) & 1);
    return dev.WriteSensorRegister(kHoldRegister, 0);
}

bool WriteBlackLevel(CEzusb& dev, uint16_t nLevel) {
    Write(dev, kHoldRegister, 1);
    Write(dev, 0x3254, nLevel);
    Write(dev, 0x3255, (nLevel >> 8) & 0x0F);
    return dev.WriteSensorRegister(kHoldRegister, 0);
}

void WriteWindow(CEzusb& dev, uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
    const uint32_t nW = uint32_t{w} + 16, nH = uint32_t{h} + 8;
    Write(dev, 0x3310, x);
    Write(dev, 0x3311, (x >> 8) & 0x1F);
    Write(dev, 0x3312, y);
    Write(dev, 0x3313, (y >> 8) & 0x0F);
    Write(dev, 0x3314, nW);
    Write(dev, 0x3315, (nW >> 8) & 0x1F);
    Write(dev, 0x3316, nH);
    Write(dev, 0x3317, (nH >> 8) & 0x0F);
    dev.WriteIspRegister(0xA200, static_cast<uint16_t>(w / 4));
    dev.WriteIspRegister(0xA400, h);
    dev.WriteIspRegister(0xA600, 2);
    dev.WriteIspRegister(0xA800, 12);
}

}  // namespace orvalix::imx287
