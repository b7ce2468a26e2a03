// The Aptina 1.2-megapixel conversions: timing tables, exposure lines, gain codes, black level
// and window, with the worked values of the sensor's programming as tables of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "families/ccd_cmos/aptina.h"

namespace orvalix::aptina {
namespace {

// These five samples cover the cases that change a result below: the split window wait (Cmos01,
// Cmos03), eight-bit-only columns (Cmos05), the fast clock (Cmos09) and the fast clock with a
// column shift (Cmos10). Being constexpr, they also require TraitsOf to work at compile time.
constexpr Traits kCmos01 = TraitsOf(Family::Cmos01);
constexpr Traits kCmos03 = TraitsOf(Family::Cmos03);
constexpr Traits kCmos05 = TraitsOf(Family::Cmos05);
constexpr Traits kCmos09 = TraitsOf(Family::Cmos09);
constexpr Traits kCmos10 = TraitsOf(Family::Cmos10);

// Pins the flags that the other conversions branch on. A wrong flag here usually shows up again as
// a wrong divider, line length or window in the later tests, so this one is the first to read when
// several fail.
TEST(Aptina, FamilyTraits) {
    struct Case {
        Family f;
        uint8_t nGeneration;
        // The rows fill these flags by position, so reordering the fields silently changes what
        // every row expects.
        bool bMt9m034, bFast, bEightBit, bShift, bSplitWait;
    } kCases[] = {
        {Family::Cmos01, 1, true, false, false, false, true},  {Family::Cmos02, 3, true, false, false, false, false},
        {Family::Cmos03, 1, false, false, false, false, true}, {Family::Cmos04, 3, false, false, false, false, false},
        {Family::Cmos05, 1, false, false, true, false, true},  {Family::Cmos06, 2, false, false, false, false, false},
        {Family::Cmos07, 3, false, false, false, false, false}, {Family::Cmos09, 3, false, true, false, false, false},
        {Family::Cmos10, 3, false, true, false, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(FamilyName(c.f));
        const Traits t = TraitsOf(c.f);
        EXPECT_TRUE(IsAptinaFamily(c.f));
        EXPECT_EQ(t.nGeneration, c.nGeneration);
        EXPECT_EQ(t.bMt9m034, c.bMt9m034);
        EXPECT_EQ(t.bFastClock, c.bFast);
        EXPECT_EQ(t.bEightBitOnly, c.bEightBit);
        EXPECT_EQ(t.bColumnShift, c.bShift);
        EXPECT_EQ(t.bSplitWindowWait, c.bSplitWait);
        // Both exposure limits follow from the clock flag alone. They are in microseconds, as the
        // line counts in ExposureLines show: 5000000 x 30 MHz / 2300 clocks gives 65217 lines.
        EXPECT_EQ(MinExposureOf(t), c.bFast ? 115u : 180u);
        EXPECT_EQ(LongExposureThresholdOf(t), c.bFast ? 100000000u : 89000000u);
    }
    // The family numbers are not one continuous range: Cmos08 is left out between Cmos07 and
    // Cmos09, so a plain first-to-last comparison would accept it wrongly.
    EXPECT_FALSE(IsAptinaFamily(Family::Cmos08));
    EXPECT_FALSE(IsAptinaFamily(Family::Cmos11));
}

// Checks how the inputs take precedence. A long exposure overrides resolution, speed, depth and
// width and gives one fixed timing on both clocks. Otherwise the width matters at full resolution
// but not when binned, where widths 100 and 640 both give 2400 at speed 1.
TEST(Aptina, TimingTables) {
    struct Case {
        const char* pszName;
        Traits t;
        // 0 is full resolution and 1 is binned.
        int32_t nIndex;
        uint16_t nSpeed;
        bool bLong, bHigh;
        uint32_t nWidth;
        // Order is multiplier, system divider, pixel divider, line length. The pixel divider
        // depends on depth as well as speed: on the standard clock at full resolution it is 8 or 6
        // for 8 bits and 16 for high depth, which slows the pixel clock accordingly.
        Timing expected;
    } kCases[] = {
        {"full, speed 0, 8-bit, full width", kCmos03, 0, 0, false, false, 1280, {40, 2, 8, 2300}},
        {"full, speed 0, 12-bit, full width", kCmos03, 0, 0, false, true, 1280, {40, 2, 16, 2700}},
        {"full, speed 3, 1000 wide", kCmos03, 0, 3, false, false, 1000, {40, 2, 6, 2230}},
        {"full, speed 3 longer than speed 4", kCmos03, 0, 4, false, false, 1000, {40, 2, 6, 1830}},
        {"full, speed 3, 12-bit, 1000 wide", kCmos03, 0, 3, false, true, 1000, {40, 2, 16, 2230}},
        {"band edge 1024", kCmos03, 0, 1, false, false, 1024, {40, 2, 8, 1630}},
        {"band edge 1025", kCmos03, 0, 1, false, false, 1025, {40, 2, 8, 1800}},
        {"band edge 1100", kCmos03, 0, 2, false, true, 1100, {40, 2, 16, 2000}},
        {"band edge 1101", kCmos03, 0, 2, false, true, 1101, {40, 2, 16, 2100}},
        {"band edge 1150", kCmos03, 0, 4, false, false, 1150, {40, 2, 6, 2100}},
        {"band edge 1151", kCmos03, 0, 4, false, false, 1151, {40, 2, 6, 2150}},
        {"band edge 1200", kCmos03, 0, 3, false, false, 1200, {40, 2, 6, 2550}},
        {"band edge 1201", kCmos03, 0, 3, false, false, 1201, {40, 2, 6, 2600}},
        {"binned, speed 0, 8-bit", kCmos03, 1, 0, false, false, 640, {40, 2, 8, 2500}},
        {"binned, speed 2, 12-bit", kCmos03, 1, 2, false, true, 640, {40, 2, 16, 2500}},
        {"binned, speed 3, 8-bit", kCmos03, 1, 3, false, false, 640, {40, 2, 5, 2400}},
        {"binned, speed 4, 12-bit", kCmos03, 1, 4, false, true, 640, {40, 2, 16, 2300}},
        {"binned ignores the width", kCmos03, 1, 1, false, false, 100, {40, 2, 8, 2400}},
        {"Cmos05 keeps the 8-bit columns", kCmos05, 0, 0, false, true, 1280, {40, 2, 8, 2300}},
        {"Cmos05 binned", kCmos05, 1, 3, false, true, 640, {40, 2, 5, 2400}},
        {"level above 4 as 4", kCmos03, 0, 9, false, false, 1280, {40, 2, 6, 2200}},
        {"long exposure", kCmos03, 0, 2, true, false, 1280, {32, 6, 12, 65534}},
        {"long exposure, fast clock", kCmos09, 1, 0, true, true, 640, {32, 6, 12, 65534}},
        {"fast: full, speed 0, narrow", kCmos09, 0, 0, false, false, 800, {42, 2, 6, 2000}},
        {"fast: full, speed 2, 12-bit, 1180", kCmos10, 0, 2, false, true, 1180, {42, 2, 12, 1750}},
        {"fast: full, speed 3, full width", kCmos09, 0, 3, false, false, 1280, {42, 2, 6, 1600}},
        {"fast: full, speed 4, 8-bit", kCmos09, 0, 4, false, false, 200, {42, 2, 6, 1450}},
        {"fast: full, speed 4, 12-bit", kCmos09, 0, 4, false, true, 1280, {42, 2, 12, 1500}},
        {"fast: binned, speed 1", kCmos10, 1, 1, false, false, 640, {42, 2, 6, 2000}},
        {"fast: binned, speed 4, 12-bit", kCmos10, 1, 4, false, true, 640, {42, 2, 12, 1450}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const Timing t = TimingOf(c.t, c.nIndex, c.nSpeed, c.bLong, c.bHigh, c.nWidth);
        EXPECT_EQ(t.nMultiplier, c.expected.nMultiplier);
        EXPECT_EQ(t.nSystemDivider, c.expected.nSystemDivider);
        EXPECT_EQ(t.nPixelDivider, c.expected.nPixelDivider);
        EXPECT_EQ(t.nLineLength, c.expected.nLineLength);
    }
}

// Every cell of the line-length tables as given: full resolution by speed and width band at
// both depths, binned by speed, on the standard and the fast clock.
TEST(Aptina, LineLengthTablesWhole) {
    // Both ends of each band are tried, so a comparison written as < instead of <= fails: at speed
    // 1 and 8 bits, width 1024 must give 1630 and width 1025 must give 1800.
    const uint32_t kBandWidths[5] = {1024, 1100, 1150, 1200, 1280};  // the last width of each band
    const uint32_t kBandFirst[5] = {1, 1025, 1101, 1151, 1201};
    // Cmos01 to Cmos07: full resolution, 8-bit and high bit depth.
    const uint16_t kFull8[5][5] = {{1830, 2000, 2100, 2200, 2300}, {1630, 1800, 1900, 2000, 2100},
                                   {1430, 1600, 1700, 1800, 1900}, {2230, 2400, 2500, 2550, 2600},
                                   {1830, 2000, 2100, 2150, 2200}};
    // High depth adds 400 clocks to the 8-bit line at speeds 0 to 2 and nothing at speeds 3 and 4.
    // The line does not shrink steadily with speed either: at 8 bits the narrowest band goes from
    // 1430 at speed 2 up to 2230 at speed 3, so the values cannot be interpolated.
    const uint16_t kFullHigh[5][5] = {{2230, 2400, 2500, 2600, 2700}, {2030, 2200, 2300, 2400, 2500},
                                      {1830, 2000, 2100, 2200, 2300}, {2230, 2400, 2500, 2550, 2600},
                                      {1830, 2000, 2100, 2150, 2200}};
    // When binned, high depth adds 200 clocks at speeds 0 to 2, half of what it adds at full
    // resolution, and again nothing at speeds 3 and 4.
    const uint16_t kBinned8[5] = {2500, 2400, 2300, 2400, 2300}, kBinnedHigh[5] = {2700, 2600, 2500, 2400, 2300};
    // Cmos09, Cmos10: both depths alike but at speed 4 full resolution.
    const uint16_t kFastBinned[5] = {2200, 2000, 1800, 1600, 1450};
    // There are four rows because speed 4 ignores the width and depends on depth instead.
    const uint16_t kFastFull[4][5] = {{2000, 2050, 2100, 2150, 2200}, {1800, 1850, 1900, 1950, 2000},
                                      {1600, 1650, 1700, 1750, 1800}, {1400, 1450, 1500, 1550, 1600}};
    for (uint16_t nSpeed = 0; nSpeed < 5; ++nSpeed) {
        for (const bool bHigh : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "speed " << nSpeed << " high " << bHigh);
            for (size_t b = 0; b < 5; ++b)
                for (const uint32_t w : {kBandFirst[b], kBandWidths[b]}) {
                    EXPECT_EQ(TimingOf(kCmos03, 0, nSpeed, false, bHigh, w).nLineLength,
                              bHigh ? kFullHigh[nSpeed][b] : kFull8[nSpeed][b])
                        << w;
                    // The test on nSpeed also keeps speed 4 from reading past the fourth row of
                    // kFastFull.
                    EXPECT_EQ(TimingOf(kCmos09, 0, nSpeed, false, bHigh, w).nLineLength,
                              nSpeed < 4 ? kFastFull[nSpeed][b] : (bHigh ? 1500 : 1450))
                        << w;
                }
            EXPECT_EQ(TimingOf(kCmos03, 1, nSpeed, false, bHigh, 640).nLineLength,
                      bHigh ? kBinnedHigh[nSpeed] : kBinned8[nSpeed]);
            EXPECT_EQ(TimingOf(kCmos09, 1, nSpeed, false, bHigh, 640).nLineLength, kFastBinned[nSpeed]);
        }
    }
}

// The longest exposure is 65535 lines x 2 x both dividers x line length, divided by 24 x
// multiplier, with half the divisor added to round to nearest. For the first case the product is
// 4823376000, already more than 32 bits hold.
TEST(Aptina, LongestExposureOfATiming) {
    // (65535 x 2 x 2 x 8 x 2300 + 480) / 960: exactly what 65535 lines of 2300 clocks at 30 MHz hold.
    EXPECT_EQ(MaxExposureOf({40, 2, 8, 2300}), 5024350u);
    EXPECT_EQ(uint64_t{5024350} * 30 / 2300, 65535u);
    EXPECT_EQ(MaxExposureOf({40, 2, 16, 2700}), 11796300u);
    // This is the long-exposure timing. Its limit lies above the 800000000 that ClampExposure
    // allows, so a clamped exposure fits its line counter.
    EXPECT_EQ(MaxExposureOf({32, 6, 12, 65534}), 805269504u);
    EXPECT_EQ(MaxExposureOf({1, 6, 12, 65534}), 0u);  // above 32 bits
    // A zero multiplier would make the divisor zero, so the result is 0 instead.
    EXPECT_EQ(MaxExposureOf({0, 2, 8, 2300}), 0u);
}

// The clock agrees with the dividers of TimingOf: 24 x multiplier / (2 x both dividers). With 40,
// 2 and 8 that is 960 / 32 = 30 MHz; a pixel divider of 6 gives 40, 5 gives 48 and 16 gives 15. If
// one function changes without the other, exposures come out at the wrong length.
TEST(Aptina, PixelClockOfTheExposure) {
    struct Case {
        Traits t;
        int32_t nIndex;
        uint16_t nSpeed;
        bool bHigh;
        uint32_t nMHz;
    } kCases[] = {
        {kCmos03, 0, 0, false, 30}, {kCmos03, 0, 2, false, 30}, {kCmos03, 0, 3, false, 40}, {kCmos03, 1, 4, false, 48},
        {kCmos03, 1, 0, false, 30}, {kCmos03, 0, 3, true, 15},  {kCmos03, 1, 4, true, 15},  {kCmos05, 0, 0, true, 30},
        {kCmos09, 0, 0, false, 42}, {kCmos10, 1, 4, true, 21},  {kCmos03, 0, 7, false, 40},
    };
    for (const Case& c : kCases) EXPECT_EQ(PixelClockOf(c.t, c.nIndex, c.nSpeed, c.bHigh), c.nMHz);
}

// Follows an exposure from its clamp to the line count, on the normal path and on the long one.
// Counts are rounded down: 180 at 30 MHz is 5400 clocks, or 2 lines of 2300.
TEST(Aptina, ExposureLines) {
    EXPECT_EQ(ClampExposure(kCmos03, 0), 180u);
    EXPECT_EQ(ClampExposure(kCmos10, 0), 115u);
    EXPECT_EQ(ClampExposure(kCmos03, 900000000), 800000000u);
    EXPECT_EQ(ClampExposure(kCmos03, 12345), 12345u);

    // Fields are exposure, pixel clock in MHz and line length. When the count passes 65535, it is
    // worked out again with lines of 65534 clocks: 180000000 / 65534 = 2746. A line length of 0
    // takes the stretched line too, which avoids a division by zero.
    struct Normal {
        uint32_t t, c, ll;
        Exposure e;
    } kNormal[] = {
        {5000000, 30, 2300, {65217, 2300}},     // still fits the line length
        {6000000, 30, 2300, {2746, 65534}},     // 78260 lines: the line stretches
        {89000000, 48, 2300, {65187, 65534}},   // the threshold at 48 MHz still fits 32 bits
        {100000000, 48, 2300, {65535, 65534}},  // saturates
        {180, 30, 2300, {2, 2300}},
        {1000, 15, 2700, {5, 2700}},
        {1000, 30, 0, {0, 65534}},
    };
    for (const Normal& n : kNormal) {
        SCOPED_TRACE(n.t);
        const Exposure e = NormalExposureOf(n.t, n.c, n.ll);
        EXPECT_EQ(e.nLines, n.e.nLines);
        EXPECT_EQ(e.nLineLength, n.e.nLineLength);
    }

    // Long exposures use the slower clock of the {32, 6, 12} timing, 768 / 144 = 5.33 MHz.
    // 89000001 is one above the standard clock's threshold and gives about 474666672 clocks, or
    // 7243 lines of 65534.
    EXPECT_EQ(LongExposureLines(89000001, 65534), 7243u);
    EXPECT_EQ(LongExposureLines(800000000, 65534), 65106u);
    EXPECT_EQ(LongExposureLines(800000000, 1000), 65535u);  // saturates
    EXPECT_EQ(LongExposureLines(800000000, 0), 0u);
}

// Gain is in percent. The step doubles at 200, 400 and 800, the boost multiplies by a further
// 1.25, and the digital part makes up the rest with 32 as unity. For 300, step 1 with boost gives
// 250, and 300 x 32 / 250 = 38, rounded down. Below 100 the digital part drops under 32.
TEST(Aptina, GainCodes) {
    struct Case {
        uint16_t g;
        uint16_t nStep;
        bool bBoost;
        uint16_t nDigital;
    } kCases[] = {
        {0, 0, false, 0},     {99, 0, false, 31},   {100, 0, false, 32},  {124, 0, false, 39},
        {125, 0, true, 32},   {199, 0, true, 50},   {200, 1, false, 32},  {249, 1, false, 39},
        {250, 1, true, 32},   {300, 1, true, 38},   {399, 1, true, 51},   {400, 2, false, 32},
        {499, 2, false, 39},  {500, 2, true, 32},   {600, 2, true, 38},   {799, 2, true, 51},
        {800, 3, false, 32},  {999, 3, false, 39},  {1000, 3, true, 32},  {65535, 3, true, 2097},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.g);
        const Gain g = GainOf(c.g);
        EXPECT_EQ(g.nStep, c.nStep);
        EXPECT_EQ(g.bBoost, c.bBoost);
        EXPECT_EQ(g.nDigital, c.nDigital);
    }
    // The registers keep their other bits.
    EXPECT_EQ(GainStepRegister(0x1300, GainOf(400)), 0x1320);
    // Starting from all ones shows that a smaller step clears the old one: step 0 must reset bits
    // 4 and 5. An OR without a mask would pass the cases around it and fail here.
    EXPECT_EQ(GainStepRegister(0xFFFF, GainOf(100)), 0xFFCF);
    EXPECT_EQ(GainStepRegister(0x0000, GainOf(1000)), 0x0030);
    EXPECT_EQ(GainBoostRegister(0xD208, GainOf(125)), 0xD308);
    // The boost is bit 8, and it has to be cleared when the new gain does without it, as 200 does.
    EXPECT_EQ(GainBoostRegister(0xFFFF, GainOf(200)), 0xFEFF);
}

// At 8 bits the level is scaled by 16, so 31 becomes 496; at high depth it is passed through
// unchanged.
TEST(Aptina, BlackLevelByDepth) {
    EXPECT_EQ(BlackLevelCode(kCmos03, false, 31), 496);
    EXPECT_EQ(BlackLevelCode(kCmos03, true, 496), 496);
    EXPECT_EQ(BlackLevelCode(kCmos01, false, 3), 48);
    EXPECT_EQ(BlackLevelCode(kCmos05, false, 31), 496);
    EXPECT_EQ(BlackLevelCode(kCmos05, true, 31), 496);  // always x16
}

// Right and bottom of the region are exclusive, while the window's last column and row are
// inclusive. Binning doubles the coordinates and ends at twice the edge plus one: columns 10 to
// 110 become 20 to 221. Cmos10 moves both columns by one and leaves the rows alone. The frame
// length is the region's height in output rows plus 40, as in 200 + 40 = 240.
TEST(Aptina, WindowOfARegion) {
    struct Case {
        const char* pszName;
        Traits t;
        int32_t nIndex;
        uint32_t l, tp, r, b;
        Window w;
    } kCases[] = {
        {"binned full frame", kCmos03, 1, 0, 0, 640, 480, {0, 1281, 0, 961, 520, 2, 640}},
        {"binned full frame, Cmos10", kCmos10, 1, 0, 0, 640, 480, {1, 1282, 0, 961, 520, 2, 640}},
        {"full frame", kCmos03, 0, 0, 0, 1280, 960, {0, 1279, 0, 959, 1000, 0, 1280}},
        {"full frame, Cmos10", kCmos10, 0, 0, 0, 1280, 960, {1, 1280, 0, 959, 1000, 0, 1280}},
        {"region", kCmos09, 0, 100, 50, 400, 250, {100, 399, 50, 249, 240, 0, 300}},
        {"binned region", kCmos01, 1, 10, 20, 110, 220, {20, 221, 40, 441, 240, 2, 100}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const Window w = WindowOf(c.t, c.nIndex, c.l, c.tp, c.r, c.b);
        EXPECT_EQ(w.nFirstColumn, c.w.nFirstColumn);
        EXPECT_EQ(w.nLastColumn, c.w.nLastColumn);
        EXPECT_EQ(w.nFirstRow, c.w.nFirstRow);
        EXPECT_EQ(w.nLastRow, c.w.nLastRow);
        EXPECT_EQ(w.nFrameLength, c.w.nFrameLength);
        EXPECT_EQ(w.nBinning, c.w.nBinning);
        EXPECT_EQ(w.nWidth, c.w.nWidth);
    }
}

// Checks the program by its length, both ends and one landmark in the middle, so a dropped, added
// or shifted word is likely to show without repeating the whole table.
TEST(Aptina, Mt9m034ProgramShape) {
    const uint16_t kHead[16] = {0x0025, 0x5050, 0x2D26, 0x0828, 0x0D17, 0x0926, 0x0028, 0x0526,
                                0xA728, 0x0725, 0x8080, 0x2925, 0x0040, 0x2702, 0x1616, 0x2706};
    const uint16_t kTail[6] = {0x0314, 0x0020, 0x0314, 0x0050, 0x2C2C, 0x2C2C};
    // This must stop the test on failure, because the iterator offsets below rely on the length.
    ASSERT_EQ(kMt9m034Program.size(), 276u);
    EXPECT_TRUE(std::equal(std::begin(kHead), std::end(kHead), kMt9m034Program.begin()));
    EXPECT_TRUE(std::equal(std::begin(kTail), std::end(kTail), kMt9m034Program.end() - 6));
    const uint16_t kRun[16] = {0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616,
                               0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616, 0x1616};
    // The search skips the head and the tail, which are compared above. If nothing is found it
    // returns the end of its own range, so the check compares with end() - 6 and not with end().
    const auto it = std::search(kMt9m034Program.begin() + 16, kMt9m034Program.end() - 6, std::begin(kRun), std::end(kRun));
    ASSERT_NE(it, kMt9m034Program.end() - 6);
    // The position is counted from the start of the program, not from where the search began.
    const auto nAt = it - kMt9m034Program.begin();
    EXPECT_GT(nAt, 100);
    EXPECT_LT(nAt, 160);
}

}  // namespace
}  // namespace orvalix::aptina
