// The IMX290 and IMX385 conversions: line length by speed, exposure to shutter line and frame
// length, gain and black-level codes.
#include <gtest/gtest.h>

#include "families/sony/imx290.h"

namespace orvalix::imx290 {
namespace {

TEST(Imx290LineLength, Table) {
    struct Case {
        bool bUsb2, bHigh;
        uint16_t nSpeed;
        uint32_t nExpected;
    };
    const Case kCases[] = {
        {false, false, 0, 520}, {false, false, 1, 360}, {false, false, 2, 260}, {false, true, 0, 1080},
        {false, true, 1, 730},  {false, true, 2, 540},  {false, false, 3, 1080}, {false, true, 9, 1080},
        {true, true, 0, 8640},  {true, false, 2, 2080}, {true, true, 1, 5840},  {true, false, 7, 8640},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "usb2 " << c.bUsb2 << " high " << c.bHigh << " speed " << c.nSpeed);
        EXPECT_EQ(LineLength(c.bUsb2, c.bHigh, c.nSpeed), c.nExpected);
    }
}

TEST(Imx290Exposure, ShutterAndFrameLength) {
    struct Case {
        uint32_t t, nLineLength;
        uint16_t nWinHeight;
        uint32_t nShutter, nFrame;
    };
    const Case kCases[] = {
        // 10 ms at speed 0, 8-bit: 369,230 ticks / 520 = 710 lines.
        {10000, 520, 1080, 410, 1120},
        // 1 s: 71,005 lines stretch the frame.
        {1000000, 520, 1080, 8, 71013},
        // 1 us and 243 us are read as 244 us: 9009.212 / 520 = 17 lines.
        {1, 520, 1080, 1103, 1120},
        {243, 520, 1080, 1103, 1120},
        {244, 520, 1080, 1103, 1120},
        // Above the maximum: as the maximum, 36,923,000,000 / 8640 = 4,273,495 lines.
        {1000000000, 8640, 1080, 8, 4273503},
        {4000000000u, 8640, 1080, 8, 4273503},
        // Below one line: one line.
        {244, 10000, 1080, 1119, 1120},
        // Window 1080: 1112 lines (window + 32) still move the shutter, 1113 stretch the frame.
        // 1112 x 520 / 36.923 = 15660.7 us; 1113 lines from 15675 us.
        {15661, 520, 1080, 8, 1120},
        {15660, 520, 1080, 9, 1120},
        {15675, 520, 1080, 8, 1121},
        // A 120-line window: the nominal frame is 160 lines.
        {1000, 260, 120, 18, 160},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.t << " us, line " << c.nLineLength << ", window " << c.nWinHeight);
        const Shutter s = ExposureToShutter(c.t, c.nLineLength, c.nWinHeight);
        EXPECT_EQ(s.nShutterLine, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrame);
    }
}

TEST(Imx290Gain, Codes) {
    struct Case {
        Sensor s;
        uint16_t nPercent, nCode;
    };
    const Case kCases[] = {
        {Sensor::Imx290, 100, 0},   {Sensor::Imx290, 101, 0},   {Sensor::Imx290, 200, 20},
        {Sensor::Imx290, 1000, 66}, {Sensor::Imx290, 5000, 113}, {Sensor::Imx290, 50, 0},
        {Sensor::Imx385, 100, 0},   {Sensor::Imx385, 101, 0},   {Sensor::Imx385, 200, 60},
        {Sensor::Imx385, 1000, 200}, {Sensor::Imx385, 5000, 339}, {Sensor::Imx385, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.s) << " " << c.nPercent);
        EXPECT_EQ(GainCode(c.s, c.nPercent), c.nCode);
    }
}

TEST(Imx290BlackLevel, FourTimesAtEightBits) {
    EXPECT_EQ(BlackLevelCode(48, true), 48);
    EXPECT_EQ(BlackLevelCode(12, false), 48);
    EXPECT_EQ(BlackLevelCode(0, false), 0);
}

}  // namespace
}  // namespace orvalix::imx290
