/*
 * Computes register values for the 16-megapixel sensor and its FPGA from the generation, the USB
 * speed, the resolution and the depth, without touching the device. A line length from the tables
 * feeds ExposureToShutter, which sets it against the nominal height from FrameHeight. For the
 * second generation, a region passes through NormalizeRoiGen2 before its size suits
 * FramePixelBytesGen2 and FpgaWindowOf, whose line counts must agree. Most functions reduce the
 * resolution index through Row, so an index outside the tables still finds an entry.
 */
#include "families/sony/mp16.h"

#include <algorithm>
#include <cmath>

namespace orvalix::mp16 {

namespace {

// [speed level][USB 2][resolution index][12-bit]
constexpr uint16_t kLineFirst[4][2][3][2] = {
    {{{7800, 6440}, {2832, 2832}, {1932, 1932}}, {{25950, 44400}, {14460, 28920}, {4800, 9600}}},
    {{{2640, 3220}, {1380, 1380}, {1260, 1260}}, {{12960, 22200}, {7200, 14400}, {3840, 7680}}},
    {{{1020, 2150}, {900, 900}, {960, 960}}, {{9720, 16680}, {4800, 9600}, {3120, 6240}}},
    {{{708, 1320}, {660, 780}, {780, 780}}, {{7764, 13200}, {3600, 7200}, {2580, 5160}}},
};
constexpr uint16_t kLineSecond[4][2][3][2] = {
    {{{1980, 3960}, {1800, 1800}, {1800, 1800}}, {{11880, 19800}, {10800, 21600}, {5400, 10800}}},
    {{{1320, 2640}, {1200, 1200}, {1200, 1200}}, {{10560, 18480}, {7200, 14400}, {3600, 7200}}},
    {{{900, 1980}, {900, 900}, {960, 960}}, {{9240, 17160}, {5400, 10800}, {2700, 5400}}},
    {{{660, 1320}, {600, 720}, {600, 600}}, {{7920, 15840}, {3600, 7200}, {1800, 3600}}},
};

// Resolution index 2 stands for any index past the table.
size_t Row(int32_t nIndex) { return nIndex <= 0 ? 0 : nIndex == 1 ? 1 : 2; }

}  // namespace

uint16_t LineLength(Gen g, const Mode& m, uint16_t nSpeed) {
    if (nSpeed > 3) {
        // Beyond the table: 6440, doubled for USB 2 at 12 bits (in the second generation only at the
        // binned resolutions).
        const bool bDouble = m.bUsb2 && m.bHighBitDepth && (g == Gen::First || m.nIndex != 0);
        return bDouble ? 12880 : 6440;
    }
    // The level is at most 3 here and Row gives 0 to 2, so the lookup stays inside the table.
    // First generation, level 0, USB 2, full frame, 12 bits gives 44400.
    const auto& t = g == Gen::First ? kLineFirst : kLineSecond;
    return t[nSpeed][m.bUsb2 ? 1 : 0][Row(m.nIndex)][m.bHighBitDepth ? 1 : 0];
}

// The window height counts only for the second generation at full resolution in 8 bits, where 3506
// gives 3607.
uint32_t FrameHeight(Gen g, const Mode& m, uint16_t nWinHeight) {
    switch (Row(m.nIndex)) {
        case 0:
            if (m.bHighBitDepth) return 3710;
            return g == Gen::First ? 3809 : uint32_t{nWinHeight} + 101;
        case 1: return 2051;
        default: return 1540;
    }
}

Shutter ExposureToShutter(Gen g, const Mode& m, uint32_t nMicroseconds, uint32_t nLineLength, uint16_t nWinHeight) {
    double x;
    double d = nLineLength;
    if (g == Gen::First) {
        // 143698.676 is 244 x 53.539 x 11, the value for the shortest exposure. 10000 us at line
        // length 7800 in 8 bits gives 5889290 / 78000, cut to 75 lines.
        x = nMicroseconds <= 243 ? 143698.676 : static_cast<double>(std::min<uint32_t>(nMicroseconds, 1000000000)) * 53.539 * 11;
        d *= (Row(m.nIndex) == 0 && m.bHighBitDepth) ? 12 : 10;
    } else {
        x = nMicroseconds <= 243 ? 13063.516 : static_cast<double>(std::min<uint32_t>(nMicroseconds, 1000000000)) * 53.539;
    }
    // A zero line length (never in the tables) counts as an exposure of no lines.
    const uint32_t n = d > 0 ? static_cast<uint32_t>(x / d) : 0;
    const uint32_t f = FrameHeight(g, m, nWinHeight);
    // No lines gives the same start line as one line, f - 1, so the start stays inside the frame.
    if (n == 0) return {static_cast<uint16_t>((f - 1) & 0x1FFF), f};
    // The start line never falls below 10; longer exposures stretch the frame instead. At height
    // 1540, 1529 lines start at 11, 1530 start at 10, and 1531 need a frame of 1541.
    if (n + 10 < f) return {static_cast<uint16_t>((f - n) & 0x1FFF), f};
    return {10, n + 10};
}

uint16_t GainCode(uint16_t nPercent, const Mode& m) {
    // Below unity (outside the model's range) counts as unity: a negative code must not wrap to the top.
    if (nPercent < 100) nPercent = 100;
    double db = 20.0 * std::log10(nPercent / 100.0);
    // Unity gain gives 288 at full resolution in 12 bits (3 / 0.09375 + 256) and 160 elsewhere,
    // which is also the lower clamp. The upper clamp, 576, stands for 30 dB.
    db += (Row(m.nIndex) == 0 && m.bHighBitDepth) ? 3.0 : -9.0;
    const double code = std::trunc(db / 0.09375 + 256.0);
    return static_cast<uint16_t>(std::clamp(code, 160.0, 576.0));
}

// In 8 bits level 10 becomes 40; in 12 bits a binned resolution turns 40 into 10, and the full
// frame takes the level as it is.
uint16_t BlackLevelCode(uint16_t nLevel, const Mode& m) {
    if (!m.bHighBitDepth) return static_cast<uint16_t>(nLevel * 4u);
    return Row(m.nIndex) == 0 ? nLevel : static_cast<uint16_t>(nLevel >> 2);
}

uint16_t ReadoutMode(int32_t nIndex, bool bHighBitDepth) {
    switch (Row(nIndex)) {
        case 0: return bHighBitDepth ? 4 : 1;
        case 1: return 2;
        default: return 3;
    }
}

RECT NormalizeRoiGen2(const Mode& m, uint32_t nWidth, uint32_t nHeight, const RECT& rcIn) {
    const RECT whole{0, 0, static_cast<int32_t>(nWidth), static_cast<int32_t>(nHeight)};
    if (m.nIndex != 0 || m.bHighBitDepth) return whole;
    // Refusing negative edges first keeps the remainders below from being negative. The 64-bit
    // copies leave room for rounding up.
    if (rcIn.left < 0 || rcIn.top < 0 || rcIn.right < rcIn.left || rcIn.bottom < rcIn.top) return whole;
    int64_t l = rcIn.left, t = rcIn.top, r = rcIn.right, b = rcIn.bottom;
    l -= l % 24;
    // The outer remainder leaves an aligned edge alone: 200 becomes 216, while 192 stays 192.
    r += (24 - r % 24) % 24;
    t -= t & 1;
    b += b & 1;
    // Rounding up never brings a nonzero right or bottom edge to 0, so only an all-zero request
    // arrives here.
    if (l == 0 && t == 0 && r == 0 && b == 0) return RECT{0, 0, kFullWidth, kFullHeight};
    // 240 is even and a multiple of 24, so growing keeps the alignment. Left 96 and right 216 grow
    // to 96 and 336, as there is more room on the right.
    constexpr int64_t kMin = 240;
    if (r - l < kMin) {
        if (l < kFullWidth - r) r = l + kMin;
        else l = r - kMin;
    }
    if (b - t < kMin) {
        if (t < kFullHeight - b) b = t + kMin;
        else t = b - kMin;
    }
    return RECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
}

uint64_t FramePixelBytesGen2(const Mode& m, uint32_t nWidth, uint32_t nHeight) {
    uint64_t n;
    switch (Row(m.nIndex)) {
        // 16360640 is 4640 x 3526, the 20 extra lines included; the binned counts are 2304 x 1770
        // and 1536 x 1180. These line counts match FpgaWindowOf.
        case 0: n = m.bHighBitDepth ? 16360640u : uint64_t{nWidth} * (uint64_t{nHeight} + 20); break;
        case 1: n = 4078080u; break;
        default: n = 1812480u; break;
    }
    return m.bHighBitDepth ? n * 2 : n;
}

uint32_t LongExposureSkipRows(const Mode& m, uint8_t nFooter) {
    if (nFooter > 17) return 0;
    const size_t r = Row(m.nIndex);
    uint32_t nBase;
    if (m.bHighBitDepth) nBase = r == 0 ? 20 : r == 1 ? 18 : 16;
    else nBase = r == 2 ? 16 : 18;
    // The comparison keeps the unsigned difference from wrapping. Full frame in 12 bits with
    // footer 5 skips 15 rows.
    return nFooter < nBase ? nBase - nFooter : 0;
}

// These equal the level 3 entries of kLineSecond without USB 2; keep them in step.
uint16_t LongExposureShortLine(const Mode& m) {
    switch (Row(m.nIndex)) {
        case 0: return m.bHighBitDepth ? 1320 : 660;
        case 1: return m.bHighBitDepth ? 720 : 600;
        default: return 600;
    }
}

// Tests the raw index, not Row, so an unknown one returns false with pOut untouched. In 8 bits,
// width 4640 gives 580 units and left 96 gives 12 + 10 = 22.
bool FpgaWindowOf(const Mode& m, bool bLongExposure, uint16_t nWidth, uint16_t nHeight, uint16_t nLeft,
                  FpgaWindow* pOut) {
    const uint16_t nBinnedMode = bLongExposure ? 3 : 16;
    switch (m.nIndex) {
        case 0:
            if (m.bHighBitDepth) *pOut = {580, 3526, 10, static_cast<uint16_t>(bLongExposure ? 12 : 26)};
            else
                *pOut = {static_cast<uint16_t>(nWidth >> 3), static_cast<uint16_t>(nHeight + 20),
                         static_cast<uint16_t>((nLeft >> 3) + 10), static_cast<uint16_t>(bLongExposure ? 12 : 26)};
            return true;
        case 1: *pOut = {384, 1770, 17, nBinnedMode}; return true;
        case 2: *pOut = {256, 1180, 17, nBinnedMode}; return true;
        default: return false;
    }
}

}  // namespace orvalix::mp16
