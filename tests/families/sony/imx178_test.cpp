// The IMX178 conversions: line length by speed, exposure to shutter line and frame length, gain
// and black level codes.
#include <gtest/gtest.h>

#include "families/sony/imx178.h"

namespace orvalix::imx178 {
namespace {

struct LineCase {
    Gen g;
    bool bUsb2;
    int32_t nIndex;
    bool bHigh;
    uint16_t nSpeed;
    uint16_t nWinWidth;
    uint16_t nExpected;
};

// At 360 columns the double products w x 1.4 x m lie just below 1008, 756 and 504, so they
// truncate one lower before the rounding down to 28.
TEST(Imx178LineLength, Table) {
    const LineCase kCases[] = {
        {Gen::B, false, 1, false, 0, 3040, 800},  {Gen::B, false, 0, true, 1, 3040, 840},
        {Gen::B, false, 0, false, 2, 3040, 392},  {Gen::B, true, 1, true, 0, 3040, 3200},
        {Gen::B, true, 1, false, 2, 3040, 800},   {Gen::B, true, 0, true, 0, 3040, 12160},
        {Gen::B, true, 0, true, 1, 3040, 9120},   {Gen::B, true, 0, true, 2, 3040, 6080},
        {Gen::B, true, 0, false, 1, 3040, 6384},  {Gen::B, true, 0, false, 1, 360, 728},
        {Gen::B, true, 0, false, 0, 360, 980},    {Gen::B, true, 0, false, 2, 360, 476},
        {Gen::B, false, 0, false, 3, 3040, 3750}, {Gen::B, true, 0, true, 7, 3040, 3750},
        {Gen::C, false, 1, true, 0, 0, 420},      {Gen::C, false, 0, true, 0, 0, 980},
        {Gen::C, false, 0, false, 1, 0, 370},     {Gen::C, true, 1, false, 2, 0, 588},
        {Gen::C, true, 0, false, 0, 0, 5012},     {Gen::C, true, 0, true, 0, 0, 10024},
        {Gen::C, true, 0, true, 5, 0, 7500},      {Gen::C, false, 0, true, 5, 0, 3750},
        {Gen::A, false, 1, false, 0, 0, 1680},    {Gen::A, false, 0, true, 1, 0, 3360},
        {Gen::A, false, 0, false, 2, 0, 1680},    {Gen::A, true, 0, false, 0, 0, 11760},
        {Gen::A, true, 0, true, 0, 0, 23520},     {Gen::A, true, 1, true, 9, 0, 7500},
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.g) << " usb2 " << c.bUsb2 << " index " << c.nIndex
                                          << " high " << c.bHigh << " speed " << c.nSpeed << " w " << c.nWinWidth);
        EXPECT_EQ(LineLength(c.g, Mode{c.bUsb2, c.nIndex, c.bHigh}, c.nSpeed, c.nWinWidth), c.nExpected);
    }
}

struct ExpoCase {
    Gen g;
    int32_t nIndex;
    bool bHigh;
    uint32_t t;
    uint32_t nLineLength;
    uint16_t nWinHeight;
    uint32_t nShutter, nFrame;
};

TEST(Imx178Exposure, ShutterAndFrameLength) {
    const ExpoCase kCases[] = {
        // 244 us floor: 7594.744 / 840 = 9 lines.
        {Gen::B, 0, true, 0, 840, 2048, 2139, 2148},
        {Gen::B, 0, true, 100, 840, 2048, 2139, 2148},
        // (270000 + 490) / 980 = 276.
        {Gen::C, 0, true, 10000, 980, 2048, 1872, 2148},
        // Index 1: V0 2200.
        {Gen::C, 1, false, 10000, 420, 1024, 2200 - 643, 2200},
        // n = V0 - 7 = 2141 lines already stretches the frame: (2141 x 980 - 490) / 27 us.
        {Gen::C, 0, true, (2141u * 980 - 490 + 26) / 27, 980, 2048, 8, 2149},
        // A line length of 0 gives no lines.
        {Gen::C, 0, true, 10000, 0, 2048, 2147, 2148},
        // The largest exposure stretches the frame far past 16 bits.
        {Gen::C, 0, false, 1000000000, 214, 2048, 8, 126168224 + 8},
        // A: ticks 312000, line time 1440: 216 lines.
        {Gen::A, 0, false, 10000, 2520, 0, 2145 - 216, 2145},
        // A, index 1: line time 2 x 1680 x 8 / 14 = 1920, 162 lines, doubled.
        {Gen::A, 1, false, 10000, 1680, 0, 2520 - 324, 2520},
        // A clamps at 2 s: 62,400,000 ticks / 480 = 130,000 lines.
        {Gen::A, 0, false, 2000000, 840, 0, 8, 130008},
        {Gen::A, 0, false, 3000000, 840, 0, 8, 130008},
        // and saturates at 17 bits (156,000 lines at a line length of 700).
        {Gen::A, 0, false, 2000000, 700, 0, 8, 0x1FFFF},
    };
    for (const ExpoCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.g) << " t " << c.t << " LL " << c.nLineLength);
        const Shutter s = ExposureToShutter(c.g, Mode{false, c.nIndex, c.bHigh}, c.t, c.nLineLength, c.nWinHeight);
        EXPECT_EQ(s.nShutterLine, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrame);
    }
}

TEST(Imx178Exposure, GenerationBAtEightBitsCountsFourteenTenths) {
    // 10000 x 31.6 x 0.985 x 1.4 / 588 = 741.09.
    const Shutter s = ExposureToShutter(Gen::B, Mode{false, 0, false}, 10000, 588, 2048);
    EXPECT_EQ(s.nShutterLine, 2148u - 741u);
    // Same at high depth: 311260 / 840 = 370.5.
    EXPECT_EQ(ExposureToShutter(Gen::B, Mode{false, 0, true}, 10000, 840, 2048).nShutterLine, 2148u - 370u);
}

TEST(Imx178Codes, GainAndBlackLevel) {
    EXPECT_EQ(GainCode(100), 0);
    EXPECT_EQ(GainCode(2000), 260);
    EXPECT_EQ(GainCode(5000), 340);
    EXPECT_EQ(BlackLevelCode(31, 1, false), 496);
    EXPECT_EQ(BlackLevelCode(31, 0, false), 124);
    EXPECT_EQ(BlackLevelCode(200, 0, true), 200);
    EXPECT_EQ(BlackLevelCode(200, 1, true), 50);
}

TEST(Imx178Tables, ListedRows) {
    // Table A: 39 rows, with two runs of five.
    EXPECT_EQ(std::size(kTableA), 39u);
    EXPECT_EQ(kTableA[0].nReg, 0x3011);
    EXPECT_EQ(kTableA[38].nReg, 0x33B9);
    EXPECT_EQ(std::size(kTableB), 47u);
    EXPECT_EQ(kTableB[46].nReg, 0x33DA);
}

}  // namespace
}  // namespace orvalix::imx178
