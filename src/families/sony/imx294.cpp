/*
 * Turns camera settings into IMX294 register values and sends them to the device. The conversions
 * keep no state: the caller passes in the mode, line length and window height and hands the
 * resulting Shutter or Gain to the matching write function. The line length has to be known first,
 * since ExposureToShutter divides by it, and the window height sets the shortest frame at indexes
 * 0 and 1. Shutter, gain and line-length writes are bracketed by the hold register. Nothing here
 * takes a lock, so callers must keep the brackets of two threads apart.
 */
#include "families/sony/imx294.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "usb/ezusb.h"

namespace orvalix::imx294 {
namespace {

// Writing 1 opens a hold bracket and 0 closes it. Code between the two must not return early, or
// the hold stays set.
constexpr uint16_t kHoldRegister = 0x302B;
constexpr uint32_t kOtherLevelLineLength = 736;

// [speed][usb2][column]; columns: index 0 8-bit, 0 14-bit, 1 8-bit, 1 14-bit, 2 8-bit, 2 14-bit,
// 3 8-bit, 3 14-bit.
constexpr uint32_t kLineLength[3][2][8] = {
    {{3900, 7800, 2480, 4960, 2400, 2400, 1620, 1620}, {39600, 63000, 25500, 42000, 12000, 18000, 3200, 6400}},
    {{1950, 3900, 1650, 3300, 1200, 1200, 810, 810}, {19800, 39600, 16800, 33600, 6000, 12000, 1920, 3840}},
    {{1200, 2400, 1320, 2640, 720, 720, 520, 520}, {12000, 24000, 12900, 25800, 3300, 6600, 1500, 3000}},
};

// [speed][column] in ms; columns as above but index 3 has one value for both depths.
constexpr uint32_t kUsb2SettleMs[4][8] = {
    {1300, 1800, 600, 1000, 300, 700, 300, 300},
    {600, 1300, 600, 900, 300, 300, 300, 300},
    {500, 900, 300, 600, 300, 300, 300, 300},
    {0, 0, 0, 0, 0, 0, 300, 300},
};

// Clamps the index to 0 to 3 so that the lookup stays inside the eight columns. Index 2 at 14 bits
// gives 2 x 2 + 1 = column 5.
size_t ColumnOf(const Mode& m) {
    const int32_t nIndex = m.nIndex < 0 ? 0 : (m.nIndex > 3 ? 3 : m.nIndex);
    return static_cast<size_t>(nIndex) * 2 + (m.bHighBitDepth ? 1 : 0);
}

// Right for v >= 0 only: % keeps the sign of v, so a negative value would be rounded toward zero.
// NormalizeRoi turns negative edges away before it calls this.
int64_t AlignDown(int64_t v, int64_t nStep) { return v - v % nStep; }
// AlignUp(100, 24) is AlignDown(123, 24), which is 120; a value already on the step stays as it
// is.
int64_t AlignUp(int64_t v, int64_t nStep) { return AlignDown(v + nStep - 1, nStep); }

// Grows [lo, hi) to nMin toward the side with more room within [0, nFull).
void Widen(int64_t& lo, int64_t& hi, int64_t nMin, int64_t nFull) {
    // Just one edge moves. With nFull 4096 and nMin 120, [4008, 4056) has 4008 free on the left
    // and 40 on the right, so lo becomes 4056 - 120 = 3936.
    if (hi - lo >= nMin) return;
    if (lo < nFull - hi) hi = lo + nMin;
    else lo = hi - nMin;
}

// Sends the low byte only, so callers pass a wide value as it is for the first register and
// shifted by 8 for the next.
void Write(CEzusb& dev, uint16_t nReg, uint32_t nValue) {
    dev.WriteSensorRegister(nReg, static_cast<uint16_t>(nValue & 0xFF));
}

}  // namespace

// USB 2 at index 1, 14-bit, level 1 reads row [1][1], column 3, and gives 33600.
uint32_t LineLength(const Mode& m, uint16_t nSpeed) {
    if (nSpeed > 2) return kOtherLevelLineLength;
    return kLineLength[nSpeed][m.bUsb2 ? 1 : 0][ColumnOf(m)];
}

// Levels above 2 share row 3, which holds 0 for indexes 0 to 2, so those combinations get no
// settling wait.
uint32_t Usb2SettleMs(const Mode& m, uint16_t nSpeed) {
    return kUsb2SettleMs[nSpeed > 2 ? 3 : nSpeed][ColumnOf(m)];
}

// Converts the time to n lines at 60 ticks a microsecond, then takes one of three ways: the
// exposure fits the shortest frame v, the frame is stretched to hold it, or it runs over several
// frames of 65,535 lines. In the last frame nVmax - nShr lines are exposed.
Shutter ExposureToShutter(int32_t nIndex, uint32_t t, uint32_t nLineLength, uint16_t nWinHeight) {
    // Times up to 99 microseconds count as 100 and times above 1000 seconds as 1000. The product
    // needs 64 bits: 1,000,000,000 x 60 does not fit in 32.
    const uint64_t nTicks = t <= 99 ? 6000u : uint64_t{t > 1000000000u ? 1000000000u : t} * 60u;
    // A line length of 0, as before the first SetLineLength, gives 0 lines and so the shortest
    // shutter instead of a division by zero.
    const uint64_t n64 = nLineLength != 0 ? nTicks / nLineLength : 0;
    const uint32_t n = n64 > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                   : static_cast<uint32_t>(n64);
    // The shortest frame in lines. A height of 2778 at index 0 gives 1389 + 100 = 1489.
    const uint32_t v = (nIndex == 0 || nIndex == 1) ? nWinHeight / 2u + 100u : 1200u;
    Shutter s{};
    if (n <= 0xFFFF) {
        s.nFrames = 0;
        // At least 8 lines are exposed, and nShr stays at 8 or above in this branch. For 10,000
        // microseconds at line length 3900 and v = 1489, n is 600,000 / 3900 = 153, so nShr is
        // 1336 and nVmax 1489.
        if (n <= 7) {
            s.nShr = static_cast<uint16_t>(v - 8);
            s.nVmax = static_cast<uint16_t>(v);
        } else if (n < v - 8) {
            s.nShr = static_cast<uint16_t>(v - n);
            s.nVmax = static_cast<uint16_t>(v);
        } else {
            s.nShr = 8;
            // The frame grows with the exposure: n = 2000 with v = 1489 gives nVmax 2008 and nShr
            // 8. Above 65526 the sum would reach the 16-bit limit, so nVmax is pinned there.
            s.nVmax = n > 65526 ? 0xFFFF : static_cast<uint16_t>(n + 8);
        }
        return s;
    }
    // n = K x 65,535 + m with 1 <= m <= 65,535.
    const uint32_t k = (n - 1) / 0xFFFFu;
    // Dividing n - 1 and not n keeps m from being 0: n = 131,070 gives k = 1 and m = 65,535. For n
    // = 200,000, k is 3, m is 3395 and nShr becomes 62,140.
    const uint32_t m = n - k * 0xFFFFu;
    s.nFrames = static_cast<uint16_t>(k > 0xFFFF ? 0xFFFF : k);
    s.nVmax = 0xFFFF;
    // 0xFFF7 leaves 8 lines, the same minimum as in the single-frame case.
    s.nShr = m <= 7 ? 0xFFF7 : static_cast<uint16_t>(0xFFFF - m);
    return s;
}

// Splits the gain x into a digital factor of 2^nStep and an analog part a, coded as 2048 x (1 -
// 1/a). At 3000 percent x is 30, so the step is 1, a is 15 and the code is 1911.
Gain GainOf(uint16_t nPercent, bool bHighConversionGain) {
    double x = nPercent / 100.0;
    if (bHighConversionGain) x *= 2;
    // The ceiling: 0x799 is 1945, the code of a = 20, at the highest step.
    if (x >= 160) return {0x799, 3};
    Gain g{};
    double a;
    if (x < 20) {
        g.nStep = 0;
        a = x;
    } else if (x < 40) {
        g.nStep = 1;
        a = x / 2;
    } else if (x < 80) {
        g.nStep = 2;
        a = x / 4;
    } else {
        g.nStep = 3;
        a = x / 8;
    }
    // Below unity (outside the gain range) the code stays 0.
    const double v = (1 - 1 / a) * 2048;
    // At 0 percent the division gives minus infinity, which the test v > 0 turns into 0 before the
    // integer cast.
    g.nCode = v > 0 ? static_cast<uint16_t>(static_cast<uint32_t>(v) & 0x7FF) : 0;
    return g;
}

// Level 32 gives 128 at 8 bits, and level 800 gives 50 at high depth. Only the low byte is kept,
// so the result fits for levels up to 63 at 8 bits and 4095 at high depth.
uint8_t BlackLevelCode(uint16_t nLevel, bool bHighBitDepth) {
    const uint32_t nCode = bHighBitDepth ? nLevel / 16u : nLevel * 4u;
    return static_cast<uint8_t>(nCode & 0xFF);
}

// Cuts a line into chunks of 512 samples, or 256 at high depth. The low byte of n5C00 counts whole
// chunks and its high byte the rest, in units of 8 or 4 samples. For 3704 x 2778 at 8 bits, q is 7
// and r is 120, so n5C00 is 0x0F07 and n5E00 is 2778 x 8 = 22224.
LineChunks LineChunksOf(uint32_t w, uint32_t h, bool bHighBitDepth) {
    const uint32_t nShift = bHighBitDepth ? 8 : 9;
    const uint32_t q = w >> nShift, r = w & ((1u << nShift) - 1);
    const uint32_t nUnitShift = bHighBitDepth ? 2 : 3;
    // A rest shorter than one unit shows as 0 in the high byte, so it must not count as a chunk
    // here either.
    const uint32_t nChunks = r > ((1u << nUnitShift) - 1) ? q + 1 : q;
    return {static_cast<uint16_t>(((r >> nUnitShift) << 8) + q), static_cast<uint16_t>(h * nChunks)};
}

RECT NormalizeRoi(int32_t nIndex, const RECT& rcIn) {
    const bool bSensorWindow = nIndex == 0 || nIndex == 1;
    const int64_t nFullW = nIndex == 0 ? 3704 : 4096, nFullH = nIndex == 0 ? 2778 : 2160;
    const int64_t nMinH = nIndex == 0 ? 1392 : 1080;
    // At indexes 2 and 3 the fallback is the all-zero rectangle, which CSony12::ApplyRoi reads as
    // the full frame.
    const RECT rcFull = bSensorWindow ? RECT{0, 0, static_cast<int32_t>(nFullW), static_cast<int32_t>(nFullH)} : RECT{};
    // Must come before the rounding: AlignDown needs values from 0 up, and Widen needs ordered
    // edges.
    if (rcIn.left < 0 || rcIn.top < 0 || rcIn.right < rcIn.left || rcIn.bottom < rcIn.top) return rcFull;
    const int64_t u = bSensorWindow ? 24 : 8;
    // Rounding goes outward so that the result contains the request: at a step of 24, left 100
    // becomes 96 and right 1000 becomes 1008.
    int64_t l = AlignDown(rcIn.left, u), r = AlignUp(rcIn.right, u);
    int64_t t = AlignDown(rcIn.top, 4), b = AlignUp(rcIn.bottom, 4);
    if (bSensorWindow) {
        // Tested before Widen, which would otherwise turn the empty rectangle into a window of
        // minimum size.
        if (l == 0 && t == 0 && r == 0 && b == 0) return rcFull;
        Widen(l, r, 120, nFullW);
        Widen(t, b, nMinH, nFullH);
    }
    return RECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
}

bool WriteShutter(CEzusb& dev, const Shutter& s) {
    Write(dev, kHoldRegister, 1);
    Write(dev, 0x302C, s.nShr);
    Write(dev, 0x302D, s.nShr >> 8);
    Write(dev, 0x300E, s.nFrames);
    Write(dev, 0x300F, s.nFrames >> 8);
    Write(dev, 0x30A9, s.nVmax);
    Write(dev, 0x30AA, s.nVmax >> 8);
    // nVmax has 16 bits, so the register after its two bytes is cleared.
    Write(dev, 0x30AB, 0);
    return dev.WriteSensorRegister(kHoldRegister, 0);
}

bool WriteGain(CEzusb& dev, const Gain& g) {
    Write(dev, kHoldRegister, 1);
    Write(dev, 0x300A, g.nCode);
    Write(dev, 0x300B, (g.nCode >> 8) & 0x07);
    Write(dev, 0x3012, g.nStep);
    return dev.WriteSensorRegister(kHoldRegister, 0);
}

void WriteLineLength(CEzusb& dev, uint32_t nLineLength) {
    Write(dev, kHoldRegister, 1);
    // The same 16-bit length goes into three register pairs, low byte first.
    for (const uint16_t nReg : {uint16_t{0x3084}, uint16_t{0x3086}, uint16_t{0x30AC}}) {
        Write(dev, nReg, nLineLength);
        Write(dev, static_cast<uint16_t>(nReg + 1), nLineLength >> 8);
    }
    Write(dev, kHoldRegister, 0);
}

void WriteSensorWindow(CEzusb& dev, int32_t nIndex, uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
    // Indexes 2 and 3 get their window registers from kMode2 and kMode3 instead.
    if (nIndex != 0 && nIndex != 1) return;
    const bool b0 = nIndex == 0;
    const uint32_t p = uint32_t{x} + w + (b0 ? 136u : 128u);
    const uint32_t nFullH = b0 ? 2778u : 2160u;
    // A height rounded up to 2780 exceeds 2778; the test keeps the unsigned difference from
    // wrapping. A height of 1392 gives 346.
    const uint32_t bl = h <= nFullH ? (nFullH - h) / 4 : 0;  // rows left below the window, in fours
    const uint32_t q = uint32_t{h} + (b0 ? 62u : 24u);
    const uint32_t r = uint32_t{h} + (b0 ? 46u : 16u);
    const uint32_t nStart = uint32_t{x} + 48;
    Write(dev, 0x3034, 0x00);
    Write(dev, 0x3035, 0x01);
    Write(dev, 0x3036, nStart);
    Write(dev, 0x3037, (nStart >> 8) & 0x3F);
    Write(dev, 0x3038, p);
    Write(dev, 0x3039, (p >> 8) & 0x3F);
    Write(dev, 0x30DD, 0x01);
    Write(dev, 0x30E0, y / 4u);
    Write(dev, 0x30E1, (y / 4u) >> 8);
    Write(dev, 0x30DE, bl);
    Write(dev, 0x30DF, (bl >> 8) & 0x3F);
    Write(dev, 0x30E2, 0x00);
    Write(dev, 0x312F, b0 ? 0x10 : 0x08);
    Write(dev, 0x3130, q);
    Write(dev, 0x3131, (q >> 8) & 0x1F);
    Write(dev, 0x3132, r);
    Write(dev, 0x3133, (r >> 8) & 0x1F);
}

// The extern declaration in the header gives these const tables external linkage; without it,
// const at namespace scope would keep them local to this file. The bounds must match there too.
const RegValue kTableA[11] = {
    {0x31E8, 0x20}, {0x31E9, 0x01}, {0x3122, 0x02}, {0x3129, 0x90}, {0x312A, 0x02}, {0x311F, 0x00},
    {0x3123, 0x00}, {0x3124, 0x00}, {0x3125, 0x01}, {0x3127, 0x02}, {0x312D, 0x02},
};

const RegValue kTableB[145] = {
    {0x3047, 0x01}, {0x304E, 0x0B}, {0x304F, 0x24}, {0x3062, 0x25}, {0x3064, 0x78}, {0x3065, 0x33}, {0x3067, 0x71}, {0x3088, 0x75},
    {0x308A, 0x09}, {0x308B, 0x01}, {0x308C, 0x61}, {0x3146, 0x00}, {0x3234, 0x32}, {0x3235, 0x00}, {0x3248, 0xBC}, {0x3249, 0x00},
    {0x3250, 0xBC}, {0x3251, 0x00}, {0x3258, 0xBC}, {0x3259, 0x00}, {0x3260, 0xBC}, {0x3261, 0x00}, {0x3274, 0x13}, {0x3275, 0x00},
    {0x3276, 0x1F}, {0x3277, 0x00}, {0x3278, 0x30}, {0x3279, 0x00}, {0x327C, 0x13}, {0x327D, 0x00}, {0x327E, 0x1F}, {0x327F, 0x00},
    {0x3280, 0x30}, {0x3281, 0x00}, {0x3284, 0x13}, {0x3285, 0x00}, {0x3286, 0x1F}, {0x3287, 0x00}, {0x3288, 0x30}, {0x3289, 0x00},
    {0x328C, 0x13}, {0x328D, 0x00}, {0x328E, 0x1F}, {0x328F, 0x00}, {0x3290, 0x30}, {0x3291, 0x00}, {0x32AE, 0x00}, {0x32AF, 0x00},
    {0x32CA, 0x5A}, {0x32CB, 0x00}, {0x332F, 0x00}, {0x334C, 0x01}, {0x335A, 0x79}, {0x335B, 0x00}, {0x335E, 0x56}, {0x335F, 0x00},
    {0x3360, 0x6A}, {0x3361, 0x00}, {0x336A, 0x56}, {0x336B, 0x00}, {0x33D6, 0x79}, {0x33D7, 0x00}, {0x340C, 0x6E}, {0x340D, 0x00},
    {0x3448, 0x7E}, {0x3449, 0x00}, {0x348E, 0x6F}, {0x348F, 0x00}, {0x3492, 0x11}, {0x34C4, 0x5A}, {0x34C5, 0x00}, {0x3506, 0x56},
    {0x3507, 0x00}, {0x350C, 0x56}, {0x350D, 0x00}, {0x350E, 0x58}, {0x350F, 0x00}, {0x3549, 0x04}, {0x355D, 0x03}, {0x355E, 0x03},
    {0x3574, 0x56}, {0x3575, 0x00}, {0x3587, 0x01}, {0x35D0, 0x5E}, {0x35D1, 0x00}, {0x35D4, 0x63}, {0x35D5, 0x00}, {0x366A, 0x1A},
    {0x366B, 0x16}, {0x366C, 0x10}, {0x366D, 0x09}, {0x366E, 0x00}, {0x366F, 0x00}, {0x3670, 0x00}, {0x3671, 0x00}, {0x3676, 0x83},
    {0x3677, 0x03}, {0x3678, 0x00}, {0x3679, 0x04}, {0x367A, 0x2C}, {0x367B, 0x05}, {0x367C, 0x00}, {0x367D, 0x06}, {0x367E, 0x00},
    {0x367F, 0x07}, {0x3680, 0x4B}, {0x3681, 0x07}, {0x3690, 0x27}, {0x3691, 0x00}, {0x3692, 0x65}, {0x3693, 0x00}, {0x3694, 0x4F},
    {0x3695, 0x00}, {0x3696, 0xA1}, {0x3697, 0x00}, {0x382B, 0x68}, {0x3C00, 0x01}, {0x3C01, 0x01}, {0x3686, 0x00}, {0x3687, 0x00},
    {0x36BE, 0x01}, {0x36BF, 0x00}, {0x36C0, 0x01}, {0x36C1, 0x00}, {0x36C2, 0x01}, {0x36C3, 0x00}, {0x36C4, 0x01}, {0x36C5, 0x01},
    {0x36C6, 0x01}, {0x3134, 0xAF}, {0x3135, 0x00}, {0x3136, 0xC7}, {0x3137, 0x00}, {0x3138, 0x7F}, {0x3139, 0x00}, {0x313A, 0x6F},
    {0x313B, 0x00}, {0x313C, 0x6F}, {0x313D, 0x00}, {0x313E, 0xCF}, {0x313F, 0x01}, {0x3140, 0x77}, {0x3141, 0x00}, {0x3142, 0x5F},
    {0x3143, 0x00},
};

namespace {

// Readout mode of each resolution: the head, the binned window of indexes 2 and 3, the tail.
const RegValue kMode0_8[20] = {
    {0x3004, 0x00}, {0x3005, 0x06}, {0x3006, 0x02}, {0x3007, 0xA0}, {0x3030, 0x77}, {0x3068, 0x1A}, {0x3069, 0x00},
    {0x3080, 0x01}, {0x3081, 0x01}, {0x30A8, 0x02}, {0x357F, 0x0C}, {0x3580, 0x0A}, {0x3581, 0x08}, {0x3583, 0x72},
    {0x3600, 0x7D}, {0x3601, 0x00}, {0x3846, 0x00}, {0x3847, 0x00}, {0x384A, 0x00}, {0x384B, 0x00},
};
const RegValue kMode0_14[20] = {
    {0x3004, 0x00}, {0x3005, 0x0B}, {0x3006, 0x02}, {0x3007, 0xA0}, {0x3030, 0x77}, {0x3068, 0x44}, {0x3069, 0x00},
    {0x3080, 0x00}, {0x3081, 0x01}, {0x30A8, 0x03}, {0x357F, 0x0A}, {0x3580, 0x09}, {0x3581, 0x07}, {0x3583, 0x51},
    {0x3600, 0x90}, {0x3601, 0x00}, {0x3846, 0x00}, {0x3847, 0x00}, {0x384A, 0x00}, {0x384B, 0x00},
};
const RegValue kMode1[20] = {
    {0x3004, 0x01}, {0x3005, 0x06}, {0x3006, 0x00}, {0x3007, 0xA0}, {0x3030, 0x77}, {0x3068, 0x1A}, {0x3069, 0x00},
    {0x3080, 0x01}, {0x3081, 0x01}, {0x30A8, 0x02}, {0x357F, 0x0C}, {0x3580, 0x0A}, {0x3581, 0x08}, {0x3583, 0x72},
    {0x3600, 0x7D}, {0x3601, 0x00}, {0x3846, 0x00}, {0x3847, 0x00}, {0x384A, 0x00}, {0x384B, 0x00},
};
// Has twelve rows more than the tables of indexes 0 and 1: the window registers that
// WriteSensorWindow leaves alone at this index.
const RegValue kMode2[32] = {
    {0x3004, 0x0A}, {0x3005, 0x26}, {0x3006, 0x00}, {0x3007, 0xA1}, {0x3030, 0x33}, {0x3034, 0x00}, {0x3035, 0x01},
    {0x3036, 0x30}, {0x3037, 0x00}, {0x3038, 0x80}, {0x3039, 0x10}, {0x30E2, 0x03}, {0x312F, 0x04}, {0x3130, 0x4C},
    {0x3131, 0x04}, {0x3132, 0x48}, {0x3133, 0x04}, {0x3068, 0x1A}, {0x3069, 0x00}, {0x3080, 0x00}, {0x3081, 0x00},
    {0x30A8, 0x02}, {0x357F, 0x0C}, {0x3580, 0x0A}, {0x3581, 0x08}, {0x3583, 0x72}, {0x3600, 0x90}, {0x3601, 0x00},
    {0x3846, 0x00}, {0x3847, 0x00}, {0x384A, 0x00}, {0x384B, 0x00},
};
const RegValue kMode3[32] = {
    {0x3004, 0x4F}, {0x3005, 0x35}, {0x3006, 0x00}, {0x3007, 0xA0}, {0x3030, 0x77}, {0x3034, 0x00}, {0x3035, 0x01},
    {0x3036, 0x30}, {0x3037, 0x00}, {0x3038, 0x80}, {0x3039, 0x10}, {0x30E2, 0x05}, {0x312F, 0x04}, {0x3130, 0xE4},
    {0x3131, 0x02}, {0x3132, 0xE0}, {0x3133, 0x02}, {0x3068, 0x44}, {0x3069, 0x00}, {0x3080, 0x00}, {0x3081, 0x01},
    {0x30A8, 0x02}, {0x357F, 0x0C}, {0x3580, 0x0A}, {0x3581, 0x0A}, {0x3583, 0x75}, {0x3600, 0x90}, {0x3601, 0x00},
    {0x3846, 0x00}, {0x3847, 0x00}, {0x384A, 0x00}, {0x384B, 0x00},
};

}  // namespace

const RegValue* ModeTable(int32_t nIndex, bool bHighBitDepth, size_t* pCount) {
    const RegValue* p = nullptr;
    size_t n = 0;
    switch (nIndex) {
        case 0:
            p = bHighBitDepth ? kMode0_14 : kMode0_8;
            // Both index-0 tables have 20 rows, so one count serves either; a row added to one of
            // them makes this number wrong.
            n = 20;
            break;
        case 1:
            p = kMode1;
            n = std::size(kMode1);
            break;
        case 2:
            p = kMode2;
            n = std::size(kMode2);
            break;
        case 3:
            p = kMode3;
            n = std::size(kMode3);
            break;
        default:
            break;
    }
    if (pCount) *pCount = n;
    return p;
}

// Packs each entry as register low byte, register high byte, value and 0, so {0x31E8, 0x20}
// becomes E8 31 20 00. An empty or null table sends nothing, which suits the null that ModeTable
// returns.
void SendTable(CEzusb& dev, const RegValue* pTable, size_t nCount) {
    if (pTable == nullptr || nCount == 0) return;
    std::vector<uint8_t> block;
    block.reserve(nCount * 4);
    for (size_t i = 0; i < nCount; ++i) {
        block.push_back(static_cast<uint8_t>(pTable[i].nReg & 0xFF));
        block.push_back(static_cast<uint8_t>(pTable[i].nReg >> 8));
        block.push_back(pTable[i].nValue);
        block.push_back(0);
    }
    dev.WriteBlock(static_cast<uint32_t>(block.size()), block.data());
}

}  // namespace orvalix::imx294
