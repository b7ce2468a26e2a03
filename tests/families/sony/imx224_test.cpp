// The IMX224 conversions of Sony05 and Sony26: line length by speed, exposure to shutter line and
// frame length, gain and black-level codes.
#include <gtest/gtest.h>

#include "families/sony/imx224.h"

namespace orvalix::imx224 {
namespace {

TEST(Imx224LineLength, Table) {
    struct Case {
        Board board;
        Mode m;  // USB 2, index, high depth, bin/skip
        uint16_t nSpeed, nWinWidth;
        uint32_t nExpected;
    };
    const Case kCases[] = {
        {Board::Sony26, {false, 0, false, true}, 0, 0, 360},
        {Board::Sony26, {false, 0, true, true}, 2, 0, 430},
        {Board::Sony26, {false, 1, false, true}, 0, 0, 400},
        {Board::Sony26, {false, 1, true, false}, 1, 0, 540},
        {Board::Sony26, {true, 0, true, true}, 0, 0, 3920},
        {Board::Sony26, {true, 0, false, false}, 2, 0, 980},
        {Board::Sony26, {true, 1, true, true}, 1, 0, 1300},
        {Board::Sony26, {true, 1, false, false}, 2, 0, 500},
        {Board::Sony26, {false, 0, true, true}, 3, 0, 220},
        {Board::Sony26, {true, 1, false, true}, 9, 0, 220},
        // Sony05 at full readout over USB 3: the 8-bit line is the longer one.
        {Board::Sony05, {false, 0, false, true}, 0, 1280, 960},
        {Board::Sony05, {false, 0, true, true}, 0, 1280, 800},
        {Board::Sony05, {false, 0, true, false}, 2, 1280, 400},
        {Board::Sony05, {false, 1, false, true}, 1, 1280, 324},
        {Board::Sony05, {false, 1, true, true}, 2, 1280, 360},
        {Board::Sony05, {false, 1, true, false}, 0, 1280, 360},
        {Board::Sony05, {true, 1, true, true}, 0, 1280, 2160},
        {Board::Sony05, {true, 1, false, true}, 1, 1280, 828},
        {Board::Sony05, {true, 1, true, false}, 2, 1280, 180},
        // USB 2 at full readout: width x 36, 27 or 18 / 10, down to 4, and at 8 bits down to 6.
        {Board::Sony05, {true, 0, false, true}, 1, 1280, 3456},
        {Board::Sony05, {true, 0, false, true}, 1, 1000, 2700},
        {Board::Sony05, {true, 0, true, true}, 0, 1280, 4608},
        {Board::Sony05, {true, 0, true, true}, 2, 330, 592},   // 594 down to a multiple of 4
        {Board::Sony05, {true, 0, false, true}, 2, 330, 588},  // 592 down to a multiple of 6
        {Board::Sony05, {true, 0, false, true}, 0, 322, 1152},  // 1159 -> 1156 -> 1152
        {Board::Sony05, {false, 0, false, true}, 4, 1280, 600},
        {Board::Sony05, {true, 1, true, false}, 3, 1280, 600},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.board) << " usb2 " << c.m.bUsb2 << " index "
                                          << c.m.nIndex << " high " << c.m.bHighBitDepth << " skip " << c.m.bBinSkip
                                          << " speed " << c.nSpeed << " w " << c.nWinWidth);
        EXPECT_EQ(LineLength(c.board, c.m, c.nSpeed, c.nWinWidth), c.nExpected);
    }
}

TEST(Imx224Exposure, ShutterAndFrameLength) {
    struct Case {
        Board board;
        Mode m;
        uint32_t t, nLineLength;
        uint16_t nWinHeight;
        uint32_t nShutter, nFrame;
    };
    const Case kCases[] = {
        // Sony26: 1 ms at line 360 is (27,000 + 180) / 360 = 75 lines.
        {Board::Sony26, {false, 0, false, true}, 1000, 360, 960, 925, 1000},
        // Rounded to nearest: 27,180 / 360 = 75.5 after the half line.
        {Board::Sony26, {false, 0, false, true}, 1000, 540, 960, 950, 1000},
        // Below 105 us as 105: (2835 + 180) / 360 = 8 lines.
        {Board::Sony26, {false, 0, false, true}, 1, 360, 960, 992, 1000},
        // 640 x 480: a 550-line frame; 993 lines (F0 - 7) stretch it.
        {Board::Sony26, {false, 1, false, true}, 10000, 200, 960, 8, 1358},
        {Board::Sony26, {false, 1, false, true}, 1000, 200, 960, 415, 550},
        // 543 lines (F0 - 7) at a 550-line frame stretch it to 551.
        {Board::Sony26, {false, 1, false, true}, 4022, 200, 960, 8, 551},
        {Board::Sony26, {false, 1, false, true}, 4018, 200, 960, 8, 550},
        {Board::Sony26, {false, 0, false, true}, 4000000000u, 220, 960, 8, 122727281},
        // No line length: the shortest exposure.
        {Board::Sony26, {false, 0, false, true}, 1000, 0, 960, 999, 1000},
        // Sony05, full readout at 8 bits: 1 ms x 58.89378 / 480 = 122 lines, shutter 1000 - 122 - 1.
        {Board::Sony05, {false, 0, false, true}, 1000, 480, 960, 877, 1000},
        {Board::Sony05, {false, 0, true, true}, 1000, 400, 960, 938, 1000},
        {Board::Sony05, {false, 1, false, true}, 1000, 216, 960, 413, 550},
        {Board::Sony05, {false, 1, true, true}, 1000, 360, 960, 481, 550},
        {Board::Sony05, {false, 1, true, false}, 1000, 180, 960, 515, 550},
        // Any other index: an 1100-line frame; n = 0 gives F0 - 2.
        {Board::Sony05, {false, 2, false, false}, 1000, 180, 960, 1065, 1100},
        {Board::Sony05, {false, 0, false, true}, 105, 100000, 960, 998, 1000},
        // 993 lines (F0 - 7) still move the shutter on Sony05, 994 stretch the frame.
        {Board::Sony05, {false, 0, false, true}, 8095, 480, 960, 6, 1000},
        {Board::Sony05, {false, 0, false, true}, 8102, 480, 960, 8, 1002},
        // A 120-row window: a 160-line frame.
        {Board::Sony05, {false, 0, false, true}, 1000, 480, 120, 37, 160},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.board) << " index " << c.m.nIndex << " " << c.t
                                          << " us, line " << c.nLineLength);
        const Shutter s = ExposureToShutter(c.board, c.m, c.t, c.nLineLength, c.nWinHeight);
        EXPECT_EQ(s.nShutterLine, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrame);
    }
}

TEST(Imx224Gain, TenthDecibelSteps) {
    const uint16_t kCases[][2] = {{100, 0}, {101, 0}, {200, 60}, {1000, 200}, {5000, 339}, {99, 0}};
    for (const auto& c : kCases) EXPECT_EQ(GainCode(c[0]), c[1]) << c[0];
}

TEST(Imx224BlackLevel, ByDepthAndSensorOutput) {
    EXPECT_EQ(BlackLevelCodeSony26(48, true), 48);
    EXPECT_EQ(BlackLevelCodeSony26(12, false), 48);
    // Sony05: 12-bit sensor output takes the level as it is at high depth, x 16 at 8 bits; 10-bit
    // output a quarter at high depth, x 4 at 8 bits.
    EXPECT_EQ(BlackLevelCodeSony05(48, true, true), 48);
    EXPECT_EQ(BlackLevelCodeSony05(48, true, false), 12);
    EXPECT_EQ(BlackLevelCodeSony05(3, false, true), 48);
    EXPECT_EQ(BlackLevelCodeSony05(3, false, false), 12);
}

}  // namespace
}  // namespace orvalix::imx224
