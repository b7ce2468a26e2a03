// The IMX185 conversions: line length by speed, readout, depth and connection, exposure to shutter
// line and frame length on the three boards, gain and black-level codes, the brightness-keeping
// exposure of a readout change and the start-up table's shape.
#include <gtest/gtest.h>

#include <iterator>

#include "families/sony/imx185.h"

namespace orvalix::imx185 {
namespace {

struct LineCase {
    Board b;
    bool bUsb2;
    int32_t nIndex;
    bool bHigh;
    uint16_t nSpeed;
    uint16_t nExpected;
};

TEST(Imx185LineLength, Table) {
    const LineCase kCases[] = {
        // Sony02 and Sony08 share one table.
        {Board::SensorTimed, false, 0, false, 0, 4500}, {Board::SensorTimed, false, 0, true, 0, 5250},
        {Board::SensorTimed, false, 0, false, 1, 3750}, {Board::Fpga, false, 0, true, 1, 4500},
        {Board::Fpga, false, 0, false, 2, 3120},        {Board::SensorTimed, false, 0, true, 2, 3750},
        {Board::Fpga, false, 1, false, 0, 5400},        {Board::Fpga, false, 1, true, 1, 4500},
        {Board::SensorTimed, false, 1, false, 2, 3600}, {Board::SensorTimed, true, 0, false, 0, 9500},
        {Board::Fpga, true, 0, true, 0, 19000},         {Board::Fpga, true, 0, false, 1, 8500},
        {Board::SensorTimed, true, 0, true, 2, 15000},  {Board::SensorTimed, true, 1, false, 0, 7750},
        {Board::Fpga, true, 1, true, 0, 15000},         {Board::Fpga, true, 1, false, 2, 3750},
        {Board::SensorTimed, true, 1, true, 1, 10500},  {Board::Fpga, false, 0, false, 3, 3750},
        // Sony09.
        {Board::FpgaWindow, false, 0, false, 0, 400},   {Board::FpgaWindow, false, 0, true, 0, 800},
        {Board::FpgaWindow, false, 0, false, 1, 300},   {Board::FpgaWindow, false, 0, true, 2, 400},
        {Board::FpgaWindow, false, 1, false, 1, 600},   {Board::FpgaWindow, false, 1, true, 2, 400},
        {Board::FpgaWindow, true, 0, false, 0, 3200},   {Board::FpgaWindow, true, 0, true, 1, 4800},
        {Board::FpgaWindow, true, 1, false, 2, 840},    {Board::FpgaWindow, true, 1, true, 0, 3360},
        {Board::FpgaWindow, true, 1, true, 9, 3750},
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.b) << " usb2 " << c.bUsb2 << " index " << c.nIndex
                                          << " high " << c.bHigh << " speed " << c.nSpeed);
        EXPECT_EQ(LineLength(c.b, Mode{c.bUsb2, c.nIndex, c.bHigh}, c.nSpeed), c.nExpected);
    }
    // Sony08's FPGA counts half the line in the binned readout; Sony09's does not.
    EXPECT_EQ(FpgaLineRegister(Board::Fpga, 1, 4500), 2250);
    EXPECT_EQ(FpgaLineRegister(Board::Fpga, 0, 4500), 4500);
    EXPECT_EQ(FpgaLineRegister(Board::FpgaWindow, 1, 600), 600);
}

struct ExpoCase {
    Board b;
    uint32_t t;
    uint32_t nLineLength;
    int32_t nIndex;
    uint32_t nShutter, nFrame;
};

TEST(Imx185Exposure, ShutterAndFrameLength) {
    const ExpoCase kCases[] = {
        // Sony02: 93,996.15 x 150.5 / 3750 = 3772 lines stretch the frame.
        {Board::SensorTimed, 94000, 3750, 0, 0, 3773},
        // 243 us and less count as 244 us: 36,142.575 / 3750 = 9 lines.
        {Board::SensorTimed, 243, 3750, 0, 1320 - 9 - 1, 1320},
        {Board::SensorTimed, 0, 3750, 0, 1320 - 9 - 1, 1320},
        // At most 2 s, and 17 bits of frame length.
        {Board::SensorTimed, 2000000, 3120, 0, 0, 96475},
        {Board::SensorTimed, 3000000, 3120, 0, 0, 96475},
        {Board::SensorTimed, 2000000, 2000, 0, 0, 0x1FFFF},
        // Binned: nominal 660.
        {Board::SensorTimed, 23500, 5400, 1, 660 - 654 - 1, 660},
        // Sony09: 27,200 / 300 = 90 lines.
        {Board::FpgaWindow, 1000, 300, 0, 1229, 1320},
        {Board::FpgaWindow, 1000, 600, 1, 660 - 45 - 1, 660},
        // 1319 lines still fit the nominal 1320, 1320 stretch it.
        {Board::FpgaWindow, 9700, 200, 0, 0, 1320},
        {Board::FpgaWindow, 9706, 200, 0, 0, 1321},
        // 24 us and less count as 25 us: 680 / 3750 = 0 lines, counted as 1.
        {Board::FpgaWindow, 24, 3750, 0, 1318, 1320},
        // Sony08: 1,477,272.7 / 3750 = 393 lines.
        {Board::Fpga, 10000, 3750, 0, 926, 1320},
        {Board::Fpga, 1, 3750, 0, 1318, 1320},
        {Board::Fpga, 1000000000, 3120, 0, 0, 47348485},
        // A line count that saturates sets both frame-length words to 0xFFFF.
        {Board::Fpga, 1000000000, 1, 0, 0, 0xFFFFFFFFu},
        // A line length of 0 counts one line.
        {Board::Fpga, 10000, 0, 1, 658, 660},
    };
    for (const ExpoCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.b) << " t " << c.t << " LL " << c.nLineLength
                                          << " index " << c.nIndex);
        const Shutter s = ExposureToShutter(c.b, c.t, c.nLineLength, c.nIndex);
        EXPECT_EQ(s.nShutterLine, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrame);
    }
}

TEST(Imx185Codes, GainBlackLevelAndRescale) {
    EXPECT_EQ(GainCode(100), 0);
    EXPECT_EQ(GainCode(99), 0);
    EXPECT_EQ(GainCode(150), 11);  // 3.52 dB
    EXPECT_EQ(GainCode(200), 20);
    EXPECT_EQ(GainCode(5000), 113);
    EXPECT_EQ(BlackLevelCode(31, false), 496);
    EXPECT_EQ(BlackLevelCode(200, true), 200);
    // From full to binned readout a quarter of the exposure, and back four times it.
    EXPECT_EQ(RescaledExposure(94000, 0, 1), 23500u);
    EXPECT_EQ(RescaledExposure(23501, 1, 0), 94004u);
    EXPECT_EQ(RescaledExposure(94001, 0, 1), 23500u);
    EXPECT_EQ(RescaledExposure(4000000000u, 1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(RescaledExposure(5000, 1, 1), 5000u);
}

TEST(Imx185Tables, StartTableShape) {
    ASSERT_EQ(std::size(kStartTable), 103u);
    EXPECT_EQ(kStartTable[0].nReg, 0x3001);
    EXPECT_EQ(kStartTable[0].nValue, 1);
    for (size_t i = 1; i <= 9; ++i) EXPECT_EQ(kStartTable[i].nReg >> 8, 0x31) << i;
    for (size_t i = 10; i <= 95; ++i) EXPECT_EQ(kStartTable[i].nReg >> 8, 0x32) << i;
    const RegValue kTail[] = {{0x305C, 0x2C}, {0x305D, 0x00}, {0x305E, 0x2C}, {0x305F, 0x00},
                              {0x3063, 0x54}, {0x3009, 0x00}, {0x3001, 0x00}};
    for (size_t i = 0; i < std::size(kTail); ++i) {
        EXPECT_EQ(kStartTable[96 + i].nReg, kTail[i].nReg);
        EXPECT_EQ(kStartTable[96 + i].nValue, kTail[i].nValue);
    }
}

}  // namespace
}  // namespace orvalix::imx185
