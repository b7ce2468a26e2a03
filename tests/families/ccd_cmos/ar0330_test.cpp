// The AR0330 conversions: line length by speed and index, exposure to lines with the doubled line
// length of long exposures, and the gain code table at its bounds.
#include <gtest/gtest.h>

#include "families/ccd_cmos/ar0330.h"

namespace orvalix::ar0330 {
namespace {

TEST(Ar0330LineLength, BySpeedAndIndex) {
    const struct {
        uint16_t nSpeed;
        int32_t nIndex;
        uint16_t nExpected;
    } kCases[] = {
        {0, 0, 2400}, {0, 1, 2400}, {1, 0, 2000}, {1, 1, 1800}, {2, 0, 1600}, {2, 1, 1500},
        // Above the top level: the fastest line.
        {3, 0, 1600}, {65535, 1, 1500},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "speed " << c.nSpeed << " index " << c.nIndex);
        EXPECT_EQ(LineLength(c.nSpeed, c.nIndex), c.nExpected);
    }
}

TEST(Ar0330Exposure, LinesAndLineLength) {
    const struct {
        uint32_t t, nLineLength;
        uint16_t nLines;
        uint32_t nExpectedLineLength;
    } kCases[] = {
        // Below 400 us counts as 400 us: 8000 / 2400 = 3.
        {0, 2400, 3, 2400},
        {399, 2400, 3, 2400},
        {400, 2400, 3, 2400},
        {85000, 2000, 850, 2000},
        // 300,000,000 / 2400 = 125,000 lines, halved once.
        {15000000, 2400, 62500, 4800},
        // Above the maximum counts as the maximum.
        {20000000, 2400, 62500, 4800},
        {UINT32_MAX, 2400, 62500, 4800},
        // 200,000 lines at 1500: halved twice.
        {15000000, 1500, 50000, 6000},
        // Exactly 65535 lines still fits: 65535 x 1600 / 20 us.
        {5242800, 1600, 65535, 1600},
        // One more line's worth halves: 65536 / 2.
        {5242880, 1600, 32768, 3200},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "t " << c.t << " LL " << c.nLineLength);
        const Exposure e = ExposureToLines(c.t, c.nLineLength);
        EXPECT_EQ(e.nLines, c.nLines);
        EXPECT_EQ(e.nLineLength, c.nExpectedLineLength);
    }
}

TEST(Ar0330Gain, CodeOfTheFirstBoundNotBelow) {
    const struct {
        uint16_t g, nCode;
    } kCases[] = {
        {0, 6},     {100, 6},   {103, 6},   {104, 7},   {107, 7},   {108, 8},   {143, 13},  {144, 14},
        {152, 14},  {153, 15},  {172, 16},  {173, 18},  {185, 18},  {186, 20},  {259, 26},  {260, 28},
        {288, 28},  {289, 30},  {370, 32},  {371, 36},  {433, 36},  {434, 40},  {649, 44},  {650, 48},
        {800, 48},  {866, 48},  {867, 56},  {65535, 56},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.g);
        EXPECT_EQ(GainCode(c.g), c.nCode);
    }
}

// Every row of the gain table as given: its upper bound takes its code, the next percent the next
// row's code; above 866 the last code.
TEST(Ar0330Gain, EveryRowOfTheTable) {
    const struct {
        uint16_t nUpTo, nCode;
    } kRows[] = {{103, 6},  {107, 7},  {112, 8},  {117, 9},  {122, 10}, {129, 11}, {136, 12}, {143, 13},
                 {152, 14}, {161, 15}, {172, 16}, {185, 18}, {199, 20}, {216, 22}, {235, 24}, {259, 26},
                 {288, 28}, {324, 30}, {370, 32}, {433, 36}, {519, 40}, {649, 44}, {866, 48}};
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(kRows[i].nUpTo);
        EXPECT_EQ(GainCode(kRows[i].nUpTo), kRows[i].nCode);
        EXPECT_EQ(GainCode(static_cast<uint16_t>(kRows[i].nUpTo + 1)),
                  i + 1 < std::size(kRows) ? kRows[i + 1].nCode : 56);
    }
}

}  // namespace
}  // namespace orvalix::ar0330
