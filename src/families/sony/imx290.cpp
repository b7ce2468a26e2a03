/*
 * Converts speed, exposure, gain and black level into register values for two related sensors, and
 * writes them with the window and start-up tables. LineLength feeds ExposureToShutter, whose
 * result WriteShutter splits between sensor registers and two ISP words. The Sensor argument
 * selects the gain scale, the window register base and the board's vertical origin. Nothing is
 * stored or locked here, so the caller keeps the line length and serializes the held sequences.
 */
#include "families/sony/imx290.h"

#include <cmath>
#include <limits>

#include "usb/ezusb.h"

namespace orvalix::imx290 {
namespace {

// Rows: speed levels 0, 1, 2.
constexpr uint16_t kLine8[3] = {520, 360, 260};
constexpr uint16_t kLineHigh[3] = {1080, 730, 540};
constexpr uint16_t kLineOther = 1080;
constexpr uint32_t kUsb2Factor = 8;

// Sensor clock ticks per microsecond, and the ticks of the shortest exposure (244 us).
constexpr double kTicksPerUs = 36.923;
// This is 244 times kTicksPerUs, so the two constants must change together.
constexpr double kShortestTicks = 9009.212;

uint32_t LinesOf(double v) {
    // Written as a negated comparison so that NaN also lands here. The bounds come before the cast
    // because converting an out-of-range double to an integer is undefined.
    if (!(v >= 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// Truncated toward zero; nothing below 0.
uint16_t CodeOf(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return static_cast<uint16_t>(v);
}

void WritePair(CEzusb& dev, uint16_t nReg, uint32_t v) {
    dev.WriteSensorRegister(nReg, v & 0xFF);
    // Only three high bits are kept, so values reach 2047 at most; a full width of 1920 + 32 =
    // 1952 is sent as 0xA0 and 0x07.
    dev.WriteSensorRegister(static_cast<uint16_t>(nReg + 1), (v >> 8) & 7);
}

}  // namespace

uint32_t LineLength(bool bUsb2, bool bHighBitDepth, uint16_t nSpeed) {
    uint32_t v = kLineOther;
    if (nSpeed <= 2) v = bHighBitDepth ? kLineHigh[nSpeed] : kLine8[nSpeed];
    return bUsb2 ? v * kUsb2Factor : v;
}

Shutter ExposureToShutter(uint32_t t, uint32_t nLineLength, uint16_t nWinHeight) {
    const double ticks = t <= 243 ? kShortestTicks : static_cast<double>(t > kMaxExposure ? kMaxExposure : t) * kTicksPerUs;
    // A zero line length skips the division and takes the largest count, which ends in the
    // 0xFFFFFFFF frame length.
    uint32_t n = nLineLength != 0 ? LinesOf(ticks / nLineLength) : std::numeric_limits<uint32_t>::max();
    if (n == 0) n = 1;
    const uint32_t f0 = uint32_t{nWinHeight} + 40;
    // At line length 520 and height 1080, 10000 us is 710 lines and gives {410, 1120}; 30000 us is
    // 2130 lines and gives {8, 2138}.
    if (n < uint32_t{nWinHeight} + 33) return {f0 - n, f0};
    // 0xFFFFFFF6 + 8 is 0xFFFFFFFE, so an ordinary sum never overflows or equals the reserved
    // frame length.
    if (n > 0xFFFFFFF6u) return {8, 0xFFFFFFFFu};
    return {8, n + 8};
}

uint16_t GainCode(Sensor s, uint16_t nPercent) {
    // Holds the plain logarithm, not yet decibels. For 200 percent the code is 60 on the IMX385
    // and 20 on the other sensor.
    const double db = std::log10(nPercent / 100.0);
    if (s == Sensor::Imx385) return CodeOf(db * 200);
    return CodeOf(db * 20 * 10 / 3);
}

uint16_t BlackLevelCode(uint16_t nLevel, bool bHighBitDepth) {
    return bHighBitDepth ? nLevel : static_cast<uint16_t>(nLevel * 4u);
}

// A held sequence sends every write, so that the hold is always released, and succeeds only when
// every write did.
bool WriteShutter(CEzusb& dev, const Shutter& s) {
    bool bOk = dev.WriteSensorRegister(0x3001, 1);
    // The &= operator still performs the write after an earlier failure, where && would skip it.
    bOk &= dev.WriteSensorRegister(0x3020, s.nShutterLine & 0xFF);
    bOk &= dev.WriteSensorRegister(0x3021, (s.nShutterLine >> 8) & 0xFF);
    bOk &= dev.WriteSensorRegister(0x3022, (s.nShutterLine >> 16) & 3);
    bOk &= dev.WriteIspRegister(0x4000, static_cast<uint16_t>(s.nFrameLength >> 16));
    bOk &= dev.WriteIspRegister(0x5000, static_cast<uint16_t>(s.nFrameLength & 0xFFFF));
    // The release stands on the left of && so that it is sent even when bOk is already false.
    return dev.WriteSensorRegister(0x3001, 0) && bOk;
}

bool WriteGain(CEzusb& dev, Sensor s, uint16_t nCode) {
    // One register holds the whole code here, so no hold is needed to keep two bytes together.
    if (s == Sensor::Imx290) return dev.WriteSensorRegister(0x3014, nCode & 0xFF);
    bool bOk = dev.WriteSensorRegister(0x3001, 1);
    bOk &= dev.WriteSensorRegister(0x3014, nCode & 0xFF);
    bOk &= dev.WriteSensorRegister(0x3015, (nCode >> 8) & 3);
    return dev.WriteSensorRegister(0x3001, 0) && bOk;
}

bool WriteBlackLevel(CEzusb& dev, uint16_t nCode) {
    bool bOk = dev.WriteSensorRegister(0x3001, 1);
    bOk &= dev.WriteSensorRegister(0x300A, nCode & 0xFF);
    bOk &= dev.WriteSensorRegister(0x300B, (nCode >> 8) & 1);
    return dev.WriteSensorRegister(0x3001, 0) && bOk;
}

void WriteWindow(CEzusb& dev, Sensor s, uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
    // The four register pairs have the same order and spacing on both sensors; only the starting
    // address differs.
    const uint16_t nBase = s == Sensor::Imx385 ? 0x3038 : 0x303C;
    WritePair(dev, nBase, y + 8u);
    WritePair(dev, nBase + 2, h + 8u);
    WritePair(dev, nBase + 4, x);
    WritePair(dev, nBase + 6, w + 32u);
    dev.WriteIspRegister(0xA200, static_cast<uint16_t>(w / 8));
    dev.WriteIspRegister(0xA400, h);
    dev.WriteIspRegister(0xA600, 2);
    dev.WriteIspRegister(0xA800, s == Sensor::Imx385 ? 17 : 13);
}

const RegValue kImx290Clock[7] = {
    {0x305C, 0x18}, {0x305D, 0x00}, {0x305E, 0x20}, {0x305F, 0x01}, {0x315E, 0x1A}, {0x3164, 0x1A}, {0x3480, 0x49},
};

// The length is repeated in the header's extern declaration, and WriteTable takes its count from
// the caller, so an added entry must be reflected in both.
const RegValue kImx290Table[41] = {
    {0x300F, 0x00}, {0x3010, 0x21}, {0x3012, 0x64}, {0x3016, 0x09}, {0x3070, 0x02}, {0x3071, 0x11},
    {0x309B, 0x10}, {0x309C, 0x22}, {0x30A2, 0x02}, {0x30A6, 0x20}, {0x30A8, 0x20}, {0x30AA, 0x20},
    {0x30AC, 0x20}, {0x30B0, 0x43}, {0x3119, 0x9E}, {0x311C, 0x1E}, {0x311E, 0x08}, {0x3128, 0x05},
    {0x313D, 0x83}, {0x3150, 0x03}, {0x317E, 0x00}, {0x32B8, 0x50}, {0x32B9, 0x10}, {0x32BA, 0x00},
    {0x32BB, 0x04}, {0x32C8, 0x50}, {0x32C9, 0x10}, {0x32CA, 0x00}, {0x32CB, 0x04}, {0x332C, 0xD3},
    {0x332D, 0x10}, {0x332E, 0x0D}, {0x3358, 0x06}, {0x3359, 0xE1}, {0x335A, 0x11}, {0x3360, 0x1E},
    {0x3361, 0x61}, {0x3362, 0x10}, {0x33B0, 0x50}, {0x33B2, 0x1A}, {0x33B3, 0x04},
};

void WriteTable(CEzusb& dev, const RegValue* pTable, size_t nCount) {
    // Entries go out in table order and the write results are not reported.
    for (size_t i = 0; i < nCount; ++i) dev.WriteSensorRegister(pTable[i].nReg, pTable[i].nValue);
}

}  // namespace orvalix::imx290
