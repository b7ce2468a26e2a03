/*
 * Turns camera settings into register values for three board generations and writes them to the
 * sensor and the board. The conversions are pure functions: the line length follows from speed,
 * link, index and depth, and the exposure conversion then divides by that line length, so a caller
 * must settle the line length first. The writers take finished codes, split them into bytes and
 * put the sensor writes for shutter, gain, black level and line length between 0x3007 = 1 and
 * 0x3007 = 0. No state is kept here; callers hold the current line length and window and do the
 * locking.
 */
#include "families/sony/imx178.h"

#include <cmath>
#include <limits>

#include "usb/ezusb.h"

namespace orvalix::imx178 {
namespace {

// Stands in for speed levels above 2, which would otherwise index past the three-entry rows.
constexpr uint16_t kOtherLevel = 3750;

// Rows: speed levels 0, 1, 2.
constexpr uint16_t kLineB_Usb3_Index1[3] = {800, 600, 400};
constexpr uint16_t kLineB_Usb3_High[3] = {1120, 840, 560};
constexpr uint16_t kLineB_Usb3_8[3] = {784, 588, 392};
// Twice the 8-bit row below. Generation B keeps the depth factor in its tables, while A and C
// apply it in LineLengthTable.
constexpr uint16_t kLineB_Usb2_Index1_High[3] = {3200, 2400, 1600};
constexpr uint16_t kLineB_Usb2_Index1_8[3] = {1600, 1200, 800};

constexpr uint16_t kLineC_Usb3_Index1[3] = {420, 280, 210};
constexpr uint16_t kLineC_Usb3_High[3] = {980, 735, 428};
constexpr uint16_t kLineC_Usb3_8[3] = {490, 370, 214};
constexpr uint16_t kLineC_Usb2_Index1[3] = {1176, 770, 588};
// Lengths before the depth factor: at high bit depth over USB 2, level 0 becomes 10024.
constexpr uint16_t kLineC_Usb2_Index0[3] = {5012, 3500, 2506};

constexpr uint16_t kLineA_Usb3_Index1[3] = {1680, 1260, 840};
constexpr uint16_t kLineA_Usb3_High[3] = {4200, 3360, 2520};
constexpr uint16_t kLineA_Usb3_8[3] = {3360, 2520, 1680};
constexpr uint16_t kLineA_Usb2_Index1[3] = {3360, 2520, 1680};
constexpr uint16_t kLineA_Usb2_Index0[3] = {11760, 8820, 5880};

// Truncated to an integer and taken to 16 bits, then down to a multiple of nStep.
uint16_t FloorTo(double v, uint16_t nStep) {
    // The detour through int64_t matters: a double beyond 65535 converted straight to uint16_t is
    // undefined, whereas narrowing an integer wraps modulo 65536.
    const auto n = static_cast<uint16_t>(static_cast<int64_t>(v));
    return static_cast<uint16_t>(n / nStep * nStep);
}

// The level check comes first because every later branch, kFactor included, indexes a three-entry
// array. At width 3040, index 0 over USB 2 gives 12160, 9120 and 6080 for levels 0 to 2 at high
// depth, and 8512, 6384 and 4256 at 8 bits.
uint16_t LineLengthB(const Mode& m, uint16_t nSpeed, uint16_t w) {
    if (nSpeed > 2) return kOtherLevel;
    if (!m.bUsb2) {
        if (m.nIndex != 0) return kLineB_Usb3_Index1[nSpeed];
        return m.bHighBitDepth ? kLineB_Usb3_High[nSpeed] : kLineB_Usb3_8[nSpeed];
    }
    if (m.nIndex != 0) return m.bHighBitDepth ? kLineB_Usb2_Index1_High[nSpeed] : kLineB_Usb2_Index1_8[nSpeed];
    if (m.bHighBitDepth) {
        if (nSpeed == 0) return static_cast<uint16_t>(4u * w);
        if (nSpeed == 1) return FloorTo(2.0 * w * 1.5, 4);
        return FloorTo(2.0 * w, 4);
    }
    // Left to right in double: w x 1.4 first, then the level's factor.
    static constexpr double kFactor[3] = {2.0, 1.5, 1.0};
    // The order of the multiplications matters because FloorTo truncates: a product that rounds to
    // just under a multiple of 28 loses a whole step of 28.
    return FloorTo(w * 1.4 * kFactor[nSpeed], 28);
}

// Serves generations A and C, which differ only in the rows passed in. The five pointers have the
// same type, so swapping two of them compiles silently and picks wrong timings.
uint16_t LineLengthTable(const Mode& m, uint16_t nSpeed, const uint16_t* pUsb3Index1, const uint16_t* pUsb3High,
                         const uint16_t* pUsb38, const uint16_t* pUsb2Index1, const uint16_t* pUsb2Index0) {
    uint16_t v = kOtherLevel;
    if (nSpeed <= 2) {
        if (!m.bUsb2)
            v = m.nIndex != 0 ? pUsb3Index1[nSpeed] : (m.bHighBitDepth ? pUsb3High[nSpeed] : pUsb38[nSpeed]);
        else
            v = m.nIndex != 0 ? pUsb2Index1[nSpeed] : pUsb2Index0[nSpeed];
    }
    // The largest table entry, 11760, doubles to 23520, so the result still fits 16 bits. New
    // entries must stay below 32768.
    if (m.bUsb2 && m.bHighBitDepth) v = static_cast<uint16_t>(2u * v);
    return v;
}

// The frame length used while the exposure fits into it. On B and C at index 0 it follows the
// window: a height of 2048 gives 2148. Generation A ignores the height, and its 2145 and 2520
// equal the values SetBinningMode writes for Sony04.
uint32_t NominalFrameLength(Gen g, int32_t nIndex, uint16_t nWinHeight) {
    if (nIndex == 0) return g == Gen::A ? 2145u : uint32_t{nWinHeight} + 100u;
    if (nIndex == 1) return g == Gen::A ? 2520u : 2200u;
    return 2145u;
}

uint32_t LinesOf(double v) {
    // Written as a negation so that NaN, for which every comparison is false, also gives 0.
    // Together with the upper check it keeps the cast in range, as an out-of-range conversion from
    // double is undefined.
    if (!(v >= 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

}  // namespace

uint16_t LineLength(Gen g, const Mode& m, uint16_t nSpeed, uint16_t nWinWidth) {
    switch (g) {
        case Gen::B:
            return LineLengthB(m, nSpeed, nWinWidth);
        case Gen::C:
            return LineLengthTable(m, nSpeed, kLineC_Usb3_Index1, kLineC_Usb3_High, kLineC_Usb3_8, kLineC_Usb2_Index1,
                                   kLineC_Usb2_Index0);
        // Leaves the switch for the return below it, so every path returns a value and a Gen
        // outside the enumerators would use the rows of A.
        case Gen::A:
            break;
    }
    return LineLengthTable(m, nSpeed, kLineA_Usb3_Index1, kLineA_Usb3_High, kLineA_Usb3_8, kLineA_Usb2_Index1,
                           kLineA_Usb2_Index0);
}

// In microseconds: 2 seconds for A, 1000 seconds for B and C.
uint32_t MaxExposureOf(Gen g) { return g == Gen::A ? 2000000u : 1000000000u; }

Shutter ExposureToShutter(Gen g, const Mode& m, uint32_t t, uint32_t nLineLength, uint16_t nWinHeight) {
    if (t < 244) t = 244;
    if (t > MaxExposureOf(g)) t = MaxExposureOf(g);
    uint32_t n = 0;
    if (g == Gen::B) {
        double ticks = t * 31.6 * 0.985;
        // Only the 8-bit full readout is scaled by 1.4. For 1000 microseconds the 31126 ticks
        // become about 43576, which at line length 784 is 55 lines.
        if (m.nIndex == 0 && !m.bHighBitDepth) ticks = ticks * 14 / 10;
        n = nLineLength != 0 ? LinesOf(ticks / nLineLength) : 0;
    } else if (g == Gen::C) {
        if (nLineLength != 0) {
            // Adding half the divisor rounds to the nearest line. The product needs 64 bits:
            // 1000000000 x 27 is far above the 32-bit range.
            const uint64_t q = (uint64_t{t} * 27 + nLineLength / 2) / nLineLength;
            n = q > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(q);
        }
    } else {
        const double ticks = t * 31.2;
        // At index 0 and line length 3360 a line takes 1920 ticks, so 1000 microseconds give 31200
        // / 1920 = 16 lines. A zero line length makes this 0, which the next line catches before
        // dividing.
        const double fLineTime = static_cast<double>(nLineLength) * 8 * (m.nIndex + 1) / 14;
        n = fLineTime > 0 ? LinesOf(ticks / fLineTime) : 0;
        // Doubling after the truncation keeps n even at index 1 unless it saturates. The limit is
        // tested before the multiplication, as 2 * n could already have wrapped.
        if (m.nIndex == 1) n = n > std::numeric_limits<uint32_t>::max() / 2 ? std::numeric_limits<uint32_t>::max() : 2 * n;
    }
    const uint32_t v0 = NominalFrameLength(g, m.nIndex, nWinHeight);
    // No full line still exposes for one, the shortest setting.
    if (n == 0) return {v0 - 1, v0};
    // Keeps the shutter line at 8 or more. With a nominal frame of 2148, n = 2140 gives {8, 2148}
    // and n = 2141 moves on to {8, 2149}, so the two branches meet without a jump.
    if (n < v0 - 7) return {v0 - n, v0};
    // WriteShutter sends 17 bits of frame length on A, so the value saturates at 0x1FFFF instead
    // of losing its top bits.
    if (g == Gen::A) return {8, n > 0x1FFF6u ? 0x1FFFFu : n + 8};
    return {8, n > 0xFFFFFFF6u ? 0xFFFFFFFFu : n + 8};
}

uint16_t GainCode(uint16_t nPercent) {
    // At 200 percent, 20 x log10(2.84) is about 9.07 dB; less 3 and times 10 this truncates to 60.
    // A percentage of 0 gives minus infinity, which the next line turns into 0.
    const double v = (20.0 * std::log10(nPercent * 1.42 / 100) - 3) * 10;
    if (!(v > 0.0)) return 0;
    return static_cast<uint16_t>(v);
}

// A level of 100 becomes 100 at high depth and 400 at 8 bits on the full readout, and 25 and 1600
// when binned. Any index other than 0 counts as binned.
uint16_t BlackLevelCode(uint16_t nLevel, int32_t nIndex, bool bHighBitDepth) {
    if (nIndex == 0) return bHighBitDepth ? nLevel : static_cast<uint16_t>(nLevel * 4u);
    return bHighBitDepth ? static_cast<uint16_t>(nLevel / 4u) : static_cast<uint16_t>(nLevel * 16u);
}

// The frame length goes to different places: A keeps it in the sensor, inside the bracket with the
// shutter line, while B and C send it to two board registers after the bracket has closed, upper
// word first.
bool WriteShutter(CEzusb& dev, Gen g, const Shutter& s) {
    dev.WriteSensorRegister(0x3007, 1);
    if (g == Gen::A) {
        dev.WriteSensorRegister(0x302C, s.nFrameLength & 0xFF);
        dev.WriteSensorRegister(0x302D, (s.nFrameLength >> 8) & 0xFF);
        dev.WriteSensorRegister(0x302E, (s.nFrameLength >> 16) & 1);
    }
    dev.WriteSensorRegister(0x3034, s.nShutterLine & 0xFF);
    dev.WriteSensorRegister(0x3035, (s.nShutterLine >> 8) & 0xFF);
    dev.WriteSensorRegister(0x3036, (s.nShutterLine >> 16) & 1);
    const bool bOk = dev.WriteSensorRegister(0x3007, 0);
    if (g == Gen::A) return bOk;
    dev.WriteIspRegister(0x4000, static_cast<uint16_t>(s.nFrameLength >> 16));
    return dev.WriteIspRegister(0x5000, static_cast<uint16_t>(s.nFrameLength & 0xFFFF));
}

// Sends nine bits of the code: the low byte, then bit 8 alone.
bool WriteGain(CEzusb& dev, uint16_t nCode) {
    dev.WriteSensorRegister(0x3007, 1);
    dev.WriteSensorRegister(0x301F, nCode & 0xFF);
    dev.WriteSensorRegister(0x3020, (nCode >> 8) & 1);
    return dev.WriteSensorRegister(0x3007, 0);
}

// Sends twelve bits of the code, so bits 12 to 15 never reach the sensor.
bool WriteBlackLevel(CEzusb& dev, uint16_t nCode) {
    dev.WriteSensorRegister(0x3007, 1);
    dev.WriteSensorRegister(0x3015, nCode & 0xFF);
    dev.WriteSensorRegister(0x3016, (nCode >> 8) & 0x0F);
    return dev.WriteSensorRegister(0x3007, 0);
}

void WriteSensorLineLength(CEzusb& dev, uint16_t nLineLength) {
    dev.WriteSensorRegister(0x3007, 1);
    dev.WriteSensorRegister(0x302F, nLineLength & 0xFF);
    dev.WriteSensorRegister(0x3030, nLineLength >> 8);
    dev.WriteSensorRegister(0x3007, 0);
}

namespace {
// Low byte at nReg, high byte at the next address. Bits above 15 of v are dropped.
void WriteSensorPair(CEzusb& dev, uint16_t nReg, uint32_t v) {
    dev.WriteSensorRegister(nReg, v & 0xFF);
    dev.WriteSensorRegister(static_cast<uint16_t>(nReg + 1), (v >> 8) & 0xFF);
}
}  // namespace

// Mode 0 crops in the sensor and gives the board fixed start offsets. Mode 1 leaves the sensor's
// window registers alone and moves the start in the board registers instead. Other modes write
// nothing.
void WriteWindow(CEzusb& dev, Gen g, int32_t nMode, uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
    const bool bC = g == Gen::C;
    if (nMode == 0) {
        dev.WriteSensorRegister(0x31A5, 1);
        dev.WriteSensorRegister(0x31A4, 1);
        WriteSensorPair(dev, 0x319C, bC ? x + 10u : x);
        WriteSensorPair(dev, 0x31A0, y);
        // The sensor is given a margin beyond the requested size: a width of 3040 becomes 3072 on
        // C and 3056 on B, and a height of 2048 becomes 2064.
        WriteSensorPair(dev, 0x319E, bC ? w + 32u : w + 16u);
        WriteSensorPair(dev, 0x31A2, h + 16u);
        dev.WriteIspRegister(0xA200, static_cast<uint16_t>(w / 10));
        dev.WriteIspRegister(0xA400, h);
        dev.WriteIspRegister(0xA600, bC ? 2 : 1);
        dev.WriteIspRegister(0xA800, bC ? 21 : 22);
    } else if (nMode == 1) {
        dev.WriteIspRegister(0xA200, static_cast<uint16_t>(w / 10));
        dev.WriteIspRegister(0xA400, h);
        // Horizontal values go to the board in units of ten pixels, so x = 100 gives 12 on C and
        // 11 on B. A remainder below ten is dropped.
        dev.WriteIspRegister(0xA600, static_cast<uint16_t>(x / 10 + (bC ? 2 : 1)));
        dev.WriteIspRegister(0xA800, static_cast<uint16_t>(y + (bC ? 15 : 16)));
    }
}

// Must go out before the mode registers. It sets 0x301B to 0, and both start-up sequences later
// write 0x1E there, so sending the table afterwards would undo that.
const RegValue kTableA[39] = {
    {0x3011, 0x00}, {0x301B, 0x00}, {0x3037, 0x08}, {0x3038, 0x00}, {0x3039, 0x00}, {0x30AD, 0x49},
    {0x30AF, 0x54}, {0x30B0, 0x33}, {0x30B3, 0x0A}, {0x30C4, 0x30}, {0x3103, 0x03}, {0x3104, 0x08},
    {0x3107, 0x10}, {0x310F, 0x01}, {0x32E5, 0x06}, {0x32E6, 0x00}, {0x32E7, 0x1F}, {0x32E8, 0x00},
    {0x32E9, 0x00}, {0x32EA, 0x00}, {0x32EB, 0x00}, {0x32EC, 0x00}, {0x32EE, 0x00}, {0x32F2, 0x02},
    {0x32F4, 0x00}, {0x32F5, 0x00}, {0x32F6, 0x00}, {0x32F7, 0x00}, {0x32F8, 0x00}, {0x32FC, 0x02},
    {0x3310, 0x11}, {0x3338, 0x81}, {0x333D, 0x00}, {0x3362, 0x00}, {0x336B, 0x02}, {0x336E, 0x11},
    {0x33B4, 0xFE}, {0x33B5, 0x06}, {0x33B9, 0x00},
};

// Follows kTableA after a pause of 5 ms in both start-up sequences. The length is repeated in the
// header's declaration, so the two must change together.
const RegValue kTableB[47] = {
    {0x310C, 0x01}, {0x33BE, 0x21}, {0x33BF, 0x21}, {0x33C0, 0x2C}, {0x33C1, 0x2C}, {0x33C2, 0x21},
    {0x33C3, 0x2C}, {0x33C4, 0x20}, {0x33C5, 0x00}, {0x311C, 0x1E}, {0x311D, 0x15}, {0x311E, 0x72},
    {0x311F, 0x00}, {0x3120, 0x5C}, {0x3121, 0x00}, {0x3122, 0x72}, {0x3123, 0x00}, {0x3124, 0xC7},
    {0x3125, 0x01}, {0x312D, 0x00}, {0x312E, 0x01}, {0x312F, 0x15}, {0x3131, 0x10}, {0x3132, 0x00},
    {0x3133, 0x72}, {0x3134, 0x00}, {0x3137, 0x38}, {0x3138, 0x00}, {0x3139, 0x00}, {0x313A, 0x00},
    {0x313D, 0x00}, {0x3140, 0x00}, {0x3220, 0x89}, {0x3221, 0x00}, {0x3222, 0x54}, {0x3223, 0x00},
    {0x3226, 0x8D}, {0x3227, 0x00}, {0x32A9, 0x14}, {0x32AA, 0x00}, {0x32B3, 0x0A}, {0x32B4, 0x00},
    {0x33D6, 0x10}, {0x33D7, 0x0F}, {0x33D8, 0x0E}, {0x33D9, 0x0C}, {0x33DA, 0x06},
};

// Writes in array order and carries on after a failed write, with no result for the caller. nCount
// must not exceed the table's length.
void WriteTable(CEzusb& dev, const RegValue* pTable, size_t nCount) {
    for (size_t i = 0; i < nCount; ++i) dev.WriteSensorRegister(pTable[i].nReg, pTable[i].nValue);
}

}  // namespace orvalix::imx178
