/*
 * Turns a camera mode, speed level, exposure time, gain and black level into register codes, and
 * sends such codes to the board through CEzusb. The calculations keep no state and touch no
 * hardware: LineLength comes first, its result feeds ExposureToShutter, and the resulting Shutter
 * goes to WriteShutter. A new line length therefore calls for a new shutter calculation, or the
 * same codes give another exposure time.
 */
#include "families/sony/imx224.h"

#include <cmath>
#include <limits>

#include "usb/ezusb.h"

namespace orvalix::imx224 {
namespace {

constexpr uint32_t kOtherLevel26 = 220;
constexpr uint32_t kOtherLevel05 = 600;

// Rows: speed levels 0, 1, 2; columns 8-bit, 12-bit where the depth matters.
constexpr uint16_t k26Usb3Full[3][2] = {{360, 860}, {240, 560}, {180, 430}};
constexpr uint16_t k26Usb3Bin[3][2] = {{800, 400}, {540, 270}, {400, 200}};  // skip off, on
constexpr uint16_t k26Usb2Full[3][2] = {{1960, 3920}, {1200, 2400}, {980, 1960}};
constexpr uint16_t k26Usb2Bin[3][2] = {{1000, 2000}, {650, 1300}, {500, 1000}};

constexpr uint16_t k05Usb3Full[3][2] = {{960, 800}, {720, 600}, {480, 400}};
constexpr uint16_t k05Usb3BinSkip[3][2] = {{432, 720}, {324, 540}, {216, 360}};
constexpr uint16_t k05Usb2BinSkip[3][2] = {{1080, 2160}, {828, 1620}, {540, 1080}};
constexpr uint16_t k05BinNoSkip[3] = {360, 270, 180};
constexpr uint32_t k05Usb2Factor[3] = {36, 27, 18};  // tenths of the window width

uint32_t LinesOf(double v) {
    // Written as a negated comparison so that NaN also gives 0; both limits are checked first
    // because converting an out-of-range double to an integer is undefined.
    if (!(v >= 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

uint32_t LineLength26(const Mode& m, uint16_t nSpeed) {
    if (nSpeed > 2) return kOtherLevel26;
    const size_t d = m.bHighBitDepth ? 1 : 0;
    if (m.nIndex == 0) return (m.bUsb2 ? k26Usb2Full : k26Usb3Full)[nSpeed][d];
    if (m.bUsb2) return k26Usb2Bin[nSpeed][d];
    return k26Usb3Bin[nSpeed][m.bBinSkip ? 1 : 0];
}

uint32_t LineLength05(const Mode& m, uint16_t nSpeed, uint16_t nWinWidth) {
    if (nSpeed > 2) return kOtherLevel05;
    const size_t d = m.bHighBitDepth ? 1 : 0;
    if (m.nIndex == 0) {
        if (!m.bUsb2) return k05Usb3Full[nSpeed][d];
        // Width 644 at level 1 gives 644 * 27 / 10 = 1738, then 1736 as a multiple of 4; at 8 bits
        // the next step lowers it to 1734, a multiple of 6.
        uint32_t v = uint32_t{nWinWidth} * k05Usb2Factor[nSpeed] / 10;
        v -= v % 4;
        if (!m.bHighBitDepth) v -= v % 6;
        return v;
    }
    if (!m.bBinSkip) return k05BinNoSkip[nSpeed];
    return (m.bUsb2 ? k05Usb2BinSkip : k05Usb3BinSkip)[nSpeed][d];
}

Shutter Sony26Shutter(const Mode& m, uint32_t t, uint32_t nLineLength, uint16_t nWinHeight) {
    const uint32_t f0 = m.nIndex == 1 ? 550u : uint32_t{nWinHeight} + 40u;
    if (nLineLength == 0) return {f0 - 1, f0};
    // Rounds to the nearest line, in 64 bits because t * 27 can pass 32. With t = 10000, a line
    // length of 360 and a height of 960, n is 750 and the result {250, 1000}; t = 100000 gives n =
    // 7500, which no longer fits, so the frame grows to {8, 7508}.
    const uint64_t n = (uint64_t{t} * 27 + nLineLength / 2) / nLineLength;
    if (n == 0 || n > std::numeric_limits<uint32_t>::max()) return {f0 - 1, f0};
    if (n < f0 - 7) return {f0 - static_cast<uint32_t>(n), f0};
    if (n > 0xFFFFFFF6u) return {8, 0xFFFFFFFFu};
    return {8, static_cast<uint32_t>(n) + 8};
}

Shutter Sony05Shutter(const Mode& m, uint32_t t, uint32_t nLineLength, uint16_t nWinHeight) {
    double k = 6.134399;
    if (m.nIndex == 0) k = m.bHighBitDepth ? 24.537596 : 58.89378;
    else if (m.bBinSkip) k = m.bHighBitDepth ? 24.537596 : 29.44196;
    // Truncates where the Sony26 path rounds, and a line length of 0 counts as the longest
    // exposure instead of being divided by. An 8-bit full readout with t = 1000, a line length of
    // 960 and a height of 960 gives n = 61 and {938, 1000}.
    const uint32_t n = nLineLength != 0 ? LinesOf(t * k / nLineLength) : std::numeric_limits<uint32_t>::max();
    const uint32_t f0 = m.nIndex == 0 ? uint32_t{nWinHeight} + 40u : (m.nIndex == 1 ? 550u : 1100u);
    if (n == 0) return {f0 - 2, f0};
    if (n <= f0 - 7) return {f0 - n - 1, f0};
    if (n > 0xFFFFFFF7u) return {8, 0xFFFFFFFFu};
    return {8, n + 8};
}

}  // namespace

uint32_t LineLength(Board board, const Mode& m, uint16_t nSpeed, uint16_t nWinWidth) {
    return board == Board::Sony26 ? LineLength26(m, nSpeed) : LineLength05(m, nSpeed, nWinWidth);
}

Shutter ExposureToShutter(Board board, const Mode& m, uint32_t t, uint32_t nLineLength, uint16_t nWinHeight) {
    if (t < kMinExposure) t = kMinExposure;
    if (t > kMaxExposure) t = kMaxExposure;
    return board == Board::Sony26 ? Sony26Shutter(m, t, nLineLength, nWinHeight)
                                  : Sony05Shutter(m, t, nLineLength, nWinHeight);
}

uint16_t GainCode(uint16_t nPercent) {
    // 200% gives 60 and 65535% gives 563, which fits the 10 bits WriteGain sends; 0% makes the
    // logarithm minus infinity, which the check below turns into 0.
    const double v = std::log10(nPercent / 100.0) * 200;
    if (!(v > 0.0)) return 0;
    return static_cast<uint16_t>(v);
}

uint16_t BlackLevelCodeSony26(uint16_t nLevel, bool bHighBitDepth) {
    return bHighBitDepth ? nLevel : static_cast<uint16_t>(nLevel * 4u);
}

uint16_t BlackLevelCodeSony05(uint16_t nLevel, bool bHighBitDepth, bool b12BitOutput) {
    // A level of 10 becomes 160 or 40 at low depth (12-bit output or not), and 10 or 2 at high
    // depth, where the division drops the remainder.
    if (!bHighBitDepth) return static_cast<uint16_t>(nLevel * (b12BitOutput ? 16u : 4u));
    return b12BitOutput ? nLevel : static_cast<uint16_t>(nLevel / 4u);
}

// A held sequence sends every write, so that the hold is always released, and succeeds only when
// every write did.
bool WriteShutter(CEzusb& dev, Board board, const Shutter& s) {
    // &= has no short circuit, and the last write stands to the left of &&, so an earlier failure
    // never skips a write.
    bool bOk = dev.WriteSensorRegister(0x3001, 1);
    bOk &= dev.WriteSensorRegister(0x3020, s.nShutterLine & 0xFF);
    bOk &= dev.WriteSensorRegister(0x3021, (s.nShutterLine >> 8) & 0xFF);
    bOk &= dev.WriteSensorRegister(0x3022, (s.nShutterLine >> 16) & 1);
    const auto nHigh = static_cast<uint16_t>(s.nFrameLength >> 16);
    const auto nLow = static_cast<uint16_t>(s.nFrameLength & 0xFFFF);
    if (board == Board::Sony05) {
        // The board's frame length follows the release of the hold.
        bOk &= dev.WriteSensorRegister(0x3001, 0);
        bOk &= dev.WriteIspRegister(0x4000, nHigh);
        return dev.WriteIspRegister(0x5000, nLow) && bOk;
    }
    bOk &= dev.WriteIspRegister(0x4000, nHigh);
    bOk &= dev.WriteIspRegister(0x5000, nLow);
    return dev.WriteSensorRegister(0x3001, 0) && bOk;
}

bool WriteGain(CEzusb& dev, uint16_t nCode) {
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

void WritePair(CEzusb& dev, uint16_t nReg, uint32_t v, uint8_t nHighMask) {
    dev.WriteSensorRegister(nReg, v & 0xFF);
    dev.WriteSensorRegister(static_cast<uint16_t>(nReg + 1), (v >> 8) & nHighMask);
}

// Sent from first to last. The size is fixed here and in the header, so a new row needs both
// changed; a row removed without that would leave a zero entry that writes register 0.
const RegValue kTable[36] = {
    {0x300F, 0x00}, {0x3012, 0x2C}, {0x3013, 0x01}, {0x3016, 0x09}, {0x301D, 0xC2}, {0x3070, 0x02},
    {0x3071, 0x01}, {0x309E, 0x22}, {0x30A5, 0xFB}, {0x30A6, 0x02}, {0x30B3, 0xFF}, {0x30B4, 0x01},
    {0x30B5, 0x42}, {0x30B8, 0x10}, {0x30C2, 0x01}, {0x310F, 0x0F}, {0x3110, 0x0E}, {0x3111, 0xE7},
    {0x3112, 0x9C}, {0x3113, 0x83}, {0x3114, 0x10}, {0x3115, 0x42}, {0x3128, 0x1E}, {0x31ED, 0x38},
    {0x320C, 0xCF}, {0x324C, 0x40}, {0x324D, 0x03}, {0x3261, 0xE0}, {0x3262, 0x02}, {0x326E, 0x2F},
    {0x326F, 0x30}, {0x3270, 0x03}, {0x3298, 0x00}, {0x329A, 0x12}, {0x329B, 0xF1}, {0x329C, 0x0C},
};

void WriteTable(CEzusb& dev, const RegValue* pTable, size_t nCount) {
    for (size_t i = 0; i < nCount; ++i) dev.WriteSensorRegister(pTable[i].nReg, pTable[i].nValue);
}

}  // namespace orvalix::imx224
