/*
 * Turns speed, exposure, gain, black level and window settings into register values for the sensor
 * and its FPGA board, and sends them. The conversions compute without touching the device; the
 * Write functions take their results and send them through WritePort or WriteIspRegister. The line
 * length comes first in the chain: ExposureToShutter divides by it, so whatever changes the line
 * length also needs the exposure converted and written again. No state is kept here, so the caller
 * holds the current line length and window height, and must keep two hold brackets from
 * interleaving.
 */
#include "families/sony/imx174.h"

#include <cmath>
#include <limits>

#include "usb/ezusb.h"

namespace orvalix::imx174 {
namespace {

// Rows: speed levels 0, 1, 2.
constexpr uint16_t kLineFirstUsb3Low[3] = {640, 480, 320};
constexpr uint16_t kLineFirstUsb3High[3] = {1120, 840, 560};
// USB 2: numerator and denominator of the factor on the window width.
constexpr uint32_t kLineFirstUsb2Low[3][2] = {{16, 5}, {24, 10}, {8, 5}};
constexpr uint32_t kLineFirstUsb2High[3][2] = {{32, 5}, {48, 10}, {16, 5}};
constexpr uint32_t kLineFirstOther = 2400;

constexpr uint16_t kLineSecondUsb3Low[3] = {740, 480, 370};
constexpr uint16_t kLineSecondUsb3High[3] = {1500, 975, 750};
constexpr uint16_t kLineSecondUsb2Low[3] = {8600, 5600, 4300};
constexpr uint16_t kLineSecondUsb2High[3] = {17220, 11400, 8610};
constexpr uint32_t kLineSecondOther = 1500;

struct ExposureConstants {
    double fTicksPerUs;
    uint32_t nFrameOffset;  // nominal frame length = window height + this
    uint32_t nLimitOffset;  // exposures of window height + this many lines or more stretch the frame
};
constexpr ExposureConstants kExpoFirst{49.7, 60, 50};
constexpr ExposureConstants kExpoSecond{74.9, 54, 44};
// Shutter line and frame margin of a stretched frame.
constexpr uint32_t kStretchMargin = 10;

constexpr uint8_t kRegHold = 0x0C;

// Converts with saturation, because casting a double outside the uint32_t range is undefined. The
// negated comparison also sends NaN to 0.
uint32_t LinesOf(double v) {
    if (!(v >= 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

}  // namespace

uint32_t LineLength(Board b, bool bUsb2, bool bHigh, uint16_t nSpeed, uint16_t nWinWidth) {
    if (b == Board::First) {
        // Levels above 2 must leave before the tables are indexed, as these have three rows.
        if (nSpeed > 2) return kLineFirstOther;
        if (!bUsb2) return bHigh ? kLineFirstUsb3High[nSpeed] : kLineFirstUsb3Low[nSpeed];
        const uint32_t* f = bHigh ? kLineFirstUsb2High[nSpeed] : kLineFirstUsb2Low[nSpeed];
        // Multiplied before dividing to keep the fraction until the end; the product of a 16-bit
        // width and at most 48 fits 32 bits. At level 0 and 8 bits, width 208 gives 3328 / 5 =
        // 665, cut to 664.
        return (f[0] * nWinWidth / f[1]) & ~uint32_t{7};
    }
    if (nSpeed > 2) return kLineSecondOther;
    if (!bUsb2) return bHigh ? kLineSecondUsb3High[nSpeed] : kLineSecondUsb3Low[nSpeed];
    return bHigh ? kLineSecondUsb2High[nSpeed] : kLineSecondUsb2Low[nSpeed];
}

Shutter ExposureToShutter(Board b, uint32_t t, uint32_t nLineLength, uint16_t nWinHeight) {
    const ExposureConstants& k = b == Board::First ? kExpoFirst : kExpoSecond;
    if (t <= 24) t = 25;
    if (t > 1000000000u) t = 1000000000u;
    const double fTicks = t * k.fTicksPerUs;
    // Exposure in whole lines, rounded down. On the first board, 10000 us at line length 640 are
    // 497000 ticks, or 776 lines. A line length of 0, as before one has been set, skips the
    // division and ends as 1 line.
    uint32_t n = nLineLength != 0 ? LinesOf(fTicks / nLineLength) : 0;
    if (n == 0) n = 1;
    const uint32_t nFrame = uint32_t{nWinHeight} + k.nFrameOffset;
    if (n < uint32_t{nWinHeight} + k.nLimitOffset) return {nFrame - n, nFrame};
    // A long exposure fixes the shutter line at 10 and lengthens the frame instead: 2329 lines
    // give a frame of 2339. The sum saturates, since a wrapped one would turn the longest exposure
    // into a tiny frame.
    const uint32_t nStretched =
        n > std::numeric_limits<uint32_t>::max() - kStretchMargin ? std::numeric_limits<uint32_t>::max()
                                                                   : n + kStretchMargin;
    return {kStretchMargin, nStretched};
}

uint16_t GainCode(uint16_t nPercent) {
    // Decibels times ten, cut to a whole step: 200 percent is 6.02 dB and gives 60. For 0 percent
    // the logarithm is minus infinity, which the next test turns into 0.
    const double v = 20.0 * std::log10(nPercent / 100.0) * 10.0;
    if (!(v > 0.0)) return 0;
    return static_cast<uint16_t>(v);
}

uint16_t BlackLevelCode(Board b, uint16_t nLevel, bool bHigh) {
    if (bHigh) return nLevel;
    // At 8-bit output the level is scaled up to the register's units, by 16 on the first board and
    // by 4 on the second: level 10 becomes 160 or 40.
    return static_cast<uint16_t>(nLevel * (b == Board::First ? 16u : 4u));
}

BoardWindow BoardWindowOf(Board b, bool bHigh, uint16_t nWidth, uint16_t nHeight, uint16_t nLeft) {
    constexpr uint16_t kTop = 19;
    // The window starts 8 columns further right than the requested left edge. For left 40 that is
    // column 48: 48 on the first board, 6 on the second at 8 bits, and 576 / 80 = 7 at 12 bits.
    const uint32_t nLeftCol = uint32_t{nLeft} + 8;
    if (b == Board::First) return {nWidth, nHeight, static_cast<uint16_t>(nLeftCol), kTop};
    // The second board counts its output in bus words: 8 pixels at 8 bits, 80 bits at 12 bits.
    if (bHigh)
        return {static_cast<uint16_t>(12u * nWidth / 80u), nHeight, static_cast<uint16_t>(12u * nLeftCol / 80u), kTop};
    return {static_cast<uint16_t>(nWidth / 8u), nHeight, static_cast<uint16_t>(nLeftCol / 8u), kTop};
}

bool WritePort(CEzusb& dev, uint16_t nPort, uint8_t nReg, uint8_t nValue) {
    // Register and value share one 16-bit word: register 0x9A with value 0x34 is sent as 0x9A34.
    return dev.WriteIspRegister(nPort, static_cast<uint16_t>((nReg << 8) | nValue));
}

bool WriteShutter(CEzusb& dev, const Shutter& s) {
    // Shutter line and frame length belong together, so both go out between setting and releasing
    // the hold. The release must stay last, and its result is the one returned.
    WritePort(dev, kPort2, kRegHold, 0x01);
    WritePort(dev, kPort2, 0x9A, s.nShutterLine & 0xFF);
    // The shutter line has 12 bits in the sensor, while the frame length is split into two 16-bit
    // halves, high half at 0x4000.
    WritePort(dev, kPort2, 0x9B, (s.nShutterLine >> 8) & 0x0F);
    dev.WriteIspRegister(0x4000, static_cast<uint16_t>(s.nFrameLength >> 16));
    dev.WriteIspRegister(0x5000, static_cast<uint16_t>(s.nFrameLength & 0xFFFF));
    return WritePort(dev, kPort2, kRegHold, 0x00);
}

bool WriteGain(CEzusb& dev, uint16_t nCode) {
    WritePort(dev, kPort2, kRegHold, 0x01);
    WritePort(dev, kPort4, 0x04, nCode & 0xFF);
    // The gain code has nine bits: the low byte goes to register 0x04 and bit 8 to 0x05.
    WritePort(dev, kPort4, 0x05, (nCode >> 8) & 0x01);
    return WritePort(dev, kPort2, kRegHold, 0x00);
}

void WriteBlackLevel(CEzusb& dev, uint16_t nCode) {
    WritePort(dev, kPort2, kRegHold, 0x01);
    WritePort(dev, kPort4, 0x58, nCode & 0xFF);
    WritePort(dev, kPort4, 0x59, (nCode >> 8) & 0x01);
    WritePort(dev, kPort2, kRegHold, 0x00);
}

void WriteWindow(CEzusb& dev, Board b, bool bHigh, uint16_t nWidth, uint16_t nHeight, uint16_t nLeft,
                 uint16_t nTop) {
    // The sensor reads 16 lines more than the board passes on.
    const uint32_t nLines = uint32_t{nHeight} + 16;
    WritePort(dev, kPort3, 0x00, 0x02);
    WritePort(dev, kPort3, 0x03, nTop & 0xFF);
    WritePort(dev, kPort3, 0x04, (nTop >> 8) & 0xFF);
    // For a height of 1200 the count is 1216, or 0x04C0: 0xC0 goes to register 0x07 and 0x04 to
    // 0x08.
    WritePort(dev, kPort3, 0x07, nLines & 0xFF);
    WritePort(dev, kPort3, 0x08, (nLines >> 8) & 0xFF);
    const BoardWindow w = BoardWindowOf(b, bHigh, nWidth, nHeight, nLeft);
    if (b == Board::First) {
        dev.WriteIspRegister(0xA200, w.nWidth);
        dev.WriteIspRegister(0xA400, w.nHeight);
        dev.WriteIspRegister(0xA600, w.nLeft);
        dev.WriteIspRegister(0xA800, w.nTop);
    } else {
        dev.WriteIspRegister(0xA400, w.nHeight);
        dev.WriteIspRegister(0xA800, w.nTop);
        dev.WriteIspRegister(0xA200, w.nWidth);
        dev.WriteIspRegister(0xA600, w.nLeft);
    }
}

// The row count is part of the type and is what WriteRows is given. With fewer rows than 31 the
// rest would be zero-filled and still be written, to register 0, so change the count here and in
// the header together.
const PortValue kStartSony06[31] = {
    {kPort2, 0x2E, 0x00}, {kPort2, 0x14, 0x01}, {kPort2, 0x1D, 0x01}, {kPort2, 0x1E, 0x02}, {kPort2, 0x28, 0x30},
    {kPort2, 0x05, 0x00}, {kPort2, 0x1C, 0x11}, {kPort2, 0x1F, 0x00}, {kPort2, 0xBC, 0x10}, {kPort2, 0xBE, 0x45},
    {kPort2, 0xBF, 0x20}, {kPort2, 0xC0, 0x02}, {kPort2, 0xC2, 0x0A}, {kPort2, 0xD7, 0x00},
    {kPort4, 0x12, 0x20}, {kPort4, 0x13, 0x20}, {kPort4, 0x1A, 0x08},
    {kPort5, 0x67, 0x04}, {kPort5, 0x68, 0x11}, {kPort5, 0x6C, 0x05}, {kPort5, 0x73, 0x2C}, {kPort5, 0x75, 0x15},
    {kPort5, 0x8F, 0x7C},
    {kPort7, 0xB7, 0x04}, {kPort7, 0xC5, 0x85}, {kPort7, 0xD5, 0x5A},
    {kPort8, 0x25, 0x10}, {kPort8, 0x2B, 0xE0}, {kPort8, 0x2C, 0x0A}, {kPort8, 0x30, 0xAF}, {kPort8, 0x31, 0x10},
};

// Each row is port, register, value at 12 bits, value at 8 bits; the higher depth comes first. The
// count of 40 must match the rows, as for the table above.
const PortValueByDepth kStartSony07[40] = {
    {kPort2, 0x05, 0x00, 0x00}, {kPort2, 0x2E, 0x00, 0x00}, {kPort2, 0x14, 0x01, 0x00}, {kPort2, 0x15, 0x00, 0x00},
    {kPort2, 0x1C, 0x11, 0x10}, {kPort2, 0x1D, 0x01, 0x01}, {kPort2, 0x1E, 0x02, 0x02}, {kPort2, 0x1F, 0x00, 0x00},
    {kPort2, 0x21, 0x00, 0x00}, {kPort2, 0x28, 0x30, 0x30}, {kPort2, 0xA0, 0xA4, 0xA4}, {kPort2, 0xA5, 0x08, 0x08},
    {kPort2, 0xA9, 0x0C, 0x0C}, {kPort2, 0xBC, 0x10, 0x30}, {kPort2, 0xBE, 0x45, 0x45}, {kPort2, 0xBF, 0x20, 0x40},
    {kPort2, 0xC0, 0x02, 0x01}, {kPort2, 0xC2, 0x0A, 0x0A}, {kPort2, 0xC6, 0x03, 0x01}, {kPort2, 0xD2, 0x0F, 0x05},
    {kPort2, 0xD7, 0x00, 0x00},
    {kPort4, 0x12, 0x20, 0x40}, {kPort4, 0x13, 0x20, 0x40}, {kPort4, 0x1A, 0x08, 0x0F}, {kPort4, 0x25, 0x34, 0x34},
    {kPort4, 0x26, 0xF3, 0xF3},
    {kPort5, 0x67, 0x04, 0x04}, {kPort5, 0x68, 0x11, 0x22}, {kPort5, 0x6C, 0x05, 0x05}, {kPort5, 0x73, 0x0C, 0x0C},
    {kPort5, 0x75, 0x15, 0x0B}, {kPort5, 0x8F, 0x7C, 0x7C},
    {kPort7, 0xB7, 0x04, 0x04}, {kPort7, 0xC5, 0x85, 0x85}, {kPort7, 0xD5, 0x5A, 0x5A},
    {kPort8, 0x25, 0x10, 0x10}, {kPort8, 0x2B, 0xE0, 0xE0}, {kPort8, 0x2C, 0x0A, 0x0A}, {kPort8, 0x30, 0xAF, 0xAF},
    {kPort8, 0x31, 0x10, 0x10},
};

void WriteRows(CEzusb& dev, const PortValue* pRows, size_t nCount) {
    // Rows go out in table order, and a failed write does not stop the rest.
    for (size_t i = 0; i < nCount; ++i) WritePort(dev, pRows[i].nPort, pRows[i].nReg, pRows[i].nValue);
}

void WriteRows(CEzusb& dev, const PortValueByDepth* pRows, size_t nCount, bool bHigh) {
    for (size_t i = 0; i < nCount; ++i)
        WritePort(dev, pRows[i].nPort, pRows[i].nReg, bHigh ? pRows[i].nHigh : pRows[i].nLow);
}

}  // namespace orvalix::imx174
