/*
 * Turns speed, depth, exposure, gain and region into register values and line counts for the
 * Aptina sensors. TimingOf picks clock dividers and a line length; MaxExposureOf derives the
 * exposure limit from them, while the line-count functions take the line length as an argument.
 * The functions keep no state and touch no hardware, so they can be called in any order.
 */
#include "families/ccd_cmos/aptina.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvalix::aptina {
namespace {

// Also the last row of the five-row tables, so clamping to it keeps their index in range.
constexpr uint16_t kTopSpeed = 4;

// Full-resolution window-width bands: w <= 1024, 1025..1100, 1101..1150, 1151..1200, w > 1200.
size_t WidthBand(uint32_t w) {
    if (w <= 1024) return 0;
    if (w <= 1100) return 1;
    if (w <= 1150) return 2;
    if (w <= 1200) return 3;
    return 4;
}

// Cmos01 to Cmos07, rows by speed level.
constexpr uint16_t kBinned8[5] = {2500, 2400, 2300, 2400, 2300};
constexpr uint16_t kBinnedHigh[5] = {2700, 2600, 2500, 2400, 2300};
constexpr uint16_t kBinnedPixelDivider8[5] = {8, 8, 8, 5, 5};
// Rows are speed levels, columns the bands of WidthBand.
constexpr uint16_t kFull8[5][5] = {
    {1830, 2000, 2100, 2200, 2300}, {1630, 1800, 1900, 2000, 2100}, {1430, 1600, 1700, 1800, 1900},
    {2230, 2400, 2500, 2550, 2600}, {1830, 2000, 2100, 2150, 2200},
};
constexpr uint16_t kFullHigh[5][5] = {
    {2230, 2400, 2500, 2600, 2700}, {2030, 2200, 2300, 2400, 2500}, {1830, 2000, 2100, 2200, 2300},
    {2230, 2400, 2500, 2550, 2600}, {1830, 2000, 2100, 2150, 2200},
};
constexpr uint16_t kFullPixelDivider8[5] = {8, 8, 8, 6, 6};

// Cmos09, Cmos10 (both depths but the fastest level at full resolution).
constexpr uint16_t kFastBinned[5] = {2200, 2000, 1800, 1600, 1450};
// Four rows only: TimingOf handles the top speed before indexing, as level 4 would run past the
// end.
constexpr uint16_t kFastFull[4][5] = {
    {2000, 2050, 2100, 2150, 2200}, {1800, 1850, 1900, 1950, 2000},
    {1600, 1650, 1700, 1750, 1800}, {1400, 1450, 1500, 1550, 1600},
};

}  // namespace

Timing TimingOf(const Traits& t, int32_t nIndex, uint16_t nSpeed, bool bLong, bool bHigh, uint32_t nWinWidth) {
    // A long exposure has one fixed timing, whatever the resolution, speed, depth or width.
    if (bLong) return {32, 6, 12, kStretchedLineLength};
    const size_t s = std::min(nSpeed, kTopSpeed);
    const bool bBinned = nIndex == 1;
    if (t.bFastClock) {
        const uint16_t nPixelDivider = bHigh ? 12 : 6;
        uint32_t nLine;
        if (bBinned) nLine = kFastBinned[s];
        else if (s == kTopSpeed) nLine = bHigh ? 1500 : 1450;
        else nLine = kFastFull[s][WidthBand(nWinWidth)];
        return {42, 2, nPixelDivider, nLine};
    }
    const bool bDeep = bHigh && !t.bEightBitOnly;
    if (bBinned)
        return {40, 2, bDeep ? uint16_t{16} : kBinnedPixelDivider8[s], bDeep ? kBinnedHigh[s] : kBinned8[s]};
    const size_t b = WidthBand(nWinWidth);
    // For example, speed 3 at 8 bits and width 1120 falls in band 2 and gives divider 6 and line
    // length 2500.
    return {40, 2, bDeep ? uint16_t{16} : kFullPixelDivider8[s], bDeep ? kFullHigh[s][b] : kFull8[s][b]};
}

uint32_t MaxExposureOf(const Timing& timing) {
    const uint64_t m = timing.nMultiplier;
    if (m == 0) return 0;
    const uint64_t k = 2ull * timing.nSystemDivider * timing.nPixelDivider;
    // Adding 12 * m, half the divisor, rounds to nearest. Timing {40, 2, 8, 2300} has k = 32 and
    // gives 5024350 microseconds.
    const uint64_t v = (65535ull * k * timing.nLineLength + 12 * m) / (24 * m);
    return v > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(v);
}

// These values must stay in step with TimingOf: each equals 24 * multiplier / (2 * system divider
// * pixel divider). Dividers 8, 6 and 5 at multiplier 40 give 30, 40 and 48.
uint32_t PixelClockOf(const Traits& t, int32_t nIndex, uint16_t nSpeed, bool bHigh) {
    if (t.bFastClock) return bHigh ? 21 : 42;
    if (bHigh && !t.bEightBitOnly) return 15;
    if (std::min(nSpeed, kTopSpeed) <= 2) return 30;
    return nIndex == 1 ? 48 : 40;
}

uint32_t ClampExposure(const Traits& t, uint32_t nMicroseconds) {
    return std::clamp(nMicroseconds, MinExposureOf(t), kMaxExposure);
}

uint32_t LongExposureLines(uint32_t nMicroseconds, uint32_t nLineLength) {
    if (nLineLength == 0) return 0;
    // The 5.333 MHz clock is 16/3, hence the factors 16 and 3; q / 2 rounds to nearest. 100000000
    // microseconds at line length 65534 give 8138 lines.
    const uint64_t q = 3ull * nLineLength;
    const uint64_t n = (16ull * nMicroseconds + q / 2) / q;
    return static_cast<uint32_t>(std::min<uint64_t>(n, kMaxLines));
}

Exposure NormalExposureOf(uint32_t nMicroseconds, uint32_t nClockMHz, uint32_t nLineLength) {
    // Below the long-exposure threshold the product fits 32 bits at every clock of these sensors.
    const uint64_t p = uint64_t{nMicroseconds} * nClockMHz;
    // A zero line length yields the largest value, which forces the stretched branch instead of a
    // division by zero. At 30 MHz and length 2300, 1000000 microseconds give 13043 lines; 10000000
    // would need 130434, so they become 4577 stretched lines.
    const uint64_t n = nLineLength != 0 ? p / nLineLength : std::numeric_limits<uint64_t>::max();
    if (n <= kMaxLines) return {static_cast<uint32_t>(n), nLineLength};
    return {static_cast<uint32_t>(std::min<uint64_t>(p / kStretchedLineLength, kMaxLines)), kStretchedLineLength};
}

// Takes the largest analog gain not above the request and leaves the rest to the digital part,
// truncated to 1/32. For 300, step 1 with boost gives 2.5, leaving 1.2, so nDigital is 32 + 6 =
// 38. Below 125 the gain is all digital.
Gain GainOf(uint16_t g) {
    Gain r{};
    if (g >= 1000) r = {3, true, 0};
    else if (g >= 800) r = {3, false, 0};
    else if (g >= 500) r = {2, true, 0};
    else if (g >= 400) r = {2, false, 0};
    else if (g >= 250) r = {1, true, 0};
    else if (g >= 200) r = {1, false, 0};
    else if (g >= 125) r = {0, true, 0};
    // What the analog steps leave, in double precision in this order.
    double x = g / 100.0;
    x /= static_cast<double>(1u << r.nStep);
    if (r.bBoost) x /= 1.25;
    const double fWhole = std::trunc(x);
    r.nDigital = static_cast<uint16_t>(static_cast<uint32_t>(fWhole) * 32u +
                                       static_cast<uint32_t>(std::trunc((x - fWhole) * 32.0)));
    return r;
}

Window WindowOf(const Traits& t, int32_t nIndex, uint32_t nLeft, uint32_t nTop, uint32_t nRight, uint32_t nBottom) {
    Window w{};
    const uint32_t nShift = t.bColumnShift ? 1 : 0;
    if (nIndex == 1) {
        w.nFirstRow = static_cast<uint16_t>(2 * nTop);
        w.nLastRow = static_cast<uint16_t>(2 * nBottom + 1);
        w.nFirstColumn = static_cast<uint16_t>(2 * nLeft + nShift);
        w.nLastColumn = static_cast<uint16_t>(2 * nRight + 1 + nShift);
        w.nBinning = 2;
    } else {
        w.nFirstRow = static_cast<uint16_t>(nTop);
        // The exclusive edges become inclusive last rows and columns, so nBottom and nRight must
        // be at least 1 or the subtraction wraps.
        w.nLastRow = static_cast<uint16_t>(nBottom - 1);
        w.nFirstColumn = static_cast<uint16_t>(nLeft + nShift);
        w.nLastColumn = static_cast<uint16_t>(nRight - 1 + nShift);
        w.nBinning = 0;
    }
    // Counted in rows of the resolution, also when binned: 720 rows give 760.
    w.nFrameLength = static_cast<uint16_t>(nBottom - nTop + 40);
    w.nWidth = static_cast<uint16_t>(nRight - nLeft);
    return w;
}

namespace {
constexpr std::array<uint16_t, kMt9m034ProgramWords> BuildMt9m034Program() {
    constexpr uint16_t kHead[16] = {0x0025, 0x5050, 0x2D26, 0x0828, 0x0D17, 0x0926, 0x0028, 0x0526,
                                    0xA728, 0x0725, 0x8080, 0x2925, 0x0040, 0x2702, 0x1616, 0x2706};
    constexpr uint16_t kTail[6] = {0x0314, 0x0020, 0x0314, 0x0050, 0x2C2C, 0x2C2C};
    std::array<uint16_t, kMt9m034ProgramWords> a{};
    for (size_t i = 0; i < 16; ++i) a[i] = kHead[i];
    // The run starts at word 130 and ends at 145; the tail fills 270 to 275.
    constexpr size_t nRun = (kMt9m034ProgramWords - 16) / 2;
    for (size_t i = 0; i < 16; ++i) a[nRun + i] = 0x1616;
    for (size_t i = 0; i < 6; ++i) a[kMt9m034ProgramWords - 6 + i] = kTail[i];
    return a;
}
}  // namespace

const std::array<uint16_t, kMt9m034ProgramWords> kMt9m034Program = BuildMt9m034Program();

}  // namespace orvalix::aptina
