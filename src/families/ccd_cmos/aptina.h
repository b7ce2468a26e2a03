// The Aptina 1.2-megapixel sensors (AR0130, MT9M034) of the nine CMOS-board families Cmos01 to
// Cmos07, Cmos09 and Cmos10: what the families differ in, and the pure conversions of timing,
// exposure, gain, black level and window that their hooks program.
#pragma once

#include <array>
#include <cstdint>

#include "catalogue/families.h"

namespace orvalix::aptina {

struct Traits {
    uint8_t nGeneration = 1;        // 3: software trigger, readout gated per frame
    bool bMt9m034 = false;          // MT9M034: analog gain only; else AR0130
    bool bFastClock = false;        // 42 MHz pixel clock (Cmos09, Cmos10)
    bool bEightBitOnly = false;     // Cmos05: no readout request, 8-bit samples only
    bool bColumnShift = false;      // Cmos10: sensor columns one to the right
    bool bSplitWindowWait = false;  // 10 ms before the window's restart and 20 ms after it
};

constexpr bool IsAptinaFamily(Family f) {
    return (f >= Family::Cmos01 && f <= Family::Cmos07) || f == Family::Cmos09 || f == Family::Cmos10;
}

constexpr Traits TraitsOf(Family f) {
    Traits t;
    switch (f) {
        case Family::Cmos02: case Family::Cmos04: case Family::Cmos07: case Family::Cmos09: case Family::Cmos10:
            t.nGeneration = 3;
            break;
        case Family::Cmos06:
            t.nGeneration = 2;
            break;
        default:
            t.nGeneration = 1;
            break;
    }
    t.bMt9m034 = f == Family::Cmos01 || f == Family::Cmos02;
    t.bFastClock = f == Family::Cmos09 || f == Family::Cmos10;
    t.bEightBitOnly = f == Family::Cmos05;
    t.bColumnShift = f == Family::Cmos10;
    t.bSplitWindowWait = f == Family::Cmos01 || f == Family::Cmos03 || f == Family::Cmos05;
    return t;
}

inline constexpr uint32_t kMaxExposure = 800000000;
constexpr uint32_t MinExposureOf(const Traits& t) { return t.bFastClock ? 115 : 180; }
// Above this the sensor runs on the slow long-exposure clock.
constexpr uint32_t LongExposureThresholdOf(const Traits& t) { return t.bFastClock ? 100000000 : 89000000; }

// Line length the long-exposure mode and the stretched exposures use.
inline constexpr uint32_t kStretchedLineLength = 65534;
inline constexpr uint32_t kMaxLines = 65535;

// The clock registers and the line length of one timing.
struct Timing {
    uint16_t nMultiplier;
    uint16_t nSystemDivider;
    uint16_t nPixelDivider;
    uint32_t nLineLength;
};

// The timing of a resolution index (1 binned, any other full), speed level (above 4 taken as 4),
// long-exposure flag and sample depth; at full resolution the window width picks the line length.
Timing TimingOf(const Traits& t, int32_t nIndex, uint16_t nSpeed, bool bLong, bool bHigh, uint32_t nWinWidth);

// The longest exposure in microseconds that 65535 lines hold at the timing; 0 when the value
// does not fit 32 bits.
uint32_t MaxExposureOf(const Timing& timing);

// The pixel clock in MHz of the normal exposure path.
uint32_t PixelClockOf(const Traits& t, int32_t nIndex, uint16_t nSpeed, bool bHigh);

// Exposure in microseconds clamped to the family's range.
uint32_t ClampExposure(const Traits& t, uint32_t nMicroseconds);

// Lines of a long exposure at the 5.333 MHz clock, at most 65535; 0 for a zero line length.
uint32_t LongExposureLines(uint32_t nMicroseconds, uint32_t nLineLength);

// Lines of a normal exposure; when they exceed 65535 the line length stretches to 65534.
struct Exposure {
    uint32_t nLines;
    uint32_t nLineLength;
};
Exposure NormalExposureOf(uint32_t nMicroseconds, uint32_t nClockMHz, uint32_t nLineLength);

// Analog gain step (0..3, register 0x30B0 bits 4-5), the x1.25 boost (0x3EE4 bit 8) and the
// AR0130's digital gain (value x 32) of a gain in percent.
struct Gain {
    uint16_t nStep;
    bool bBoost;
    uint16_t nDigital;
};
Gain GainOf(uint16_t nPercent);
constexpr uint16_t GainStepRegister(uint16_t nOld, const Gain& g) {
    return static_cast<uint16_t>((nOld & ~0x30u) + g.nStep * 16u);
}
constexpr uint16_t GainBoostRegister(uint16_t nOld, const Gain& g) {
    return static_cast<uint16_t>((nOld & ~0x100u) + (g.bBoost ? 0x100u : 0u));
}

// Register 0x301E of a black level at the current depth.
constexpr uint16_t BlackLevelCode(const Traits& t, bool bHigh, uint16_t nLevel) {
    return bHigh && !t.bEightBitOnly ? nLevel : static_cast<uint16_t>(nLevel * 16u);
}

// The sensor window of a region in pixels of the resolution (right and bottom exclusive).
struct Window {
    uint16_t nFirstColumn, nLastColumn, nFirstRow, nLastRow;
    uint16_t nFrameLength;
    uint16_t nBinning;
    uint16_t nWidth;
};
Window WindowOf(const Traits& t, int32_t nIndex, uint32_t nLeft, uint32_t nTop, uint32_t nRight, uint32_t nBottom);

// The MT9M034 readout program loaded through register 0x3086. Only its first 16 and last 6
// words and the run of 16 words 0x1616 in its middle are known here; the other words are a
// stand-in (0x0000) for the sensor maker's program, in the right count and order of rows.
inline constexpr size_t kMt9m034ProgramWords = 276;
extern const std::array<uint16_t, kMt9m034ProgramWords> kMt9m034Program;

}  // namespace orvalix::aptina
