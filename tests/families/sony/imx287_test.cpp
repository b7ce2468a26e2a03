// The IMX287 conversions: line length by speed, exposure to shutter line and frame length, gain
// code, temperature and region alignment.
#include <gtest/gtest.h>

#include "families/sony/imx287.h"

namespace orvalix::imx287 {
namespace {

TEST(Imx287LineLength, Table) {
    struct Case {
        bool bUsb2, bHigh;
        uint16_t nSpeed, nExpected;
    };
    const Case kCases[] = {
        {false, false, 0, 936}, {false, true, 0, 1536}, {true, false, 0, 2944}, {true, true, 0, 5888},
        {false, false, 1, 468}, {false, true, 1, 768},  {true, false, 1, 1936}, {true, true, 1, 3872},
        {false, false, 2, 234}, {false, true, 2, 384},  {true, false, 2, 1472}, {true, true, 2, 2944},
        {false, true, 3, 234},  {true, true, 9, 234},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "usb2 " << c.bUsb2 << " high " << c.bHigh << " speed " << c.nSpeed);
        EXPECT_EQ(LineLength(c.bUsb2, c.bHigh, c.nSpeed), c.nExpected);
    }
}

TEST(Imx287Exposure, ShutterAndFrameLength) {
    struct Case {
        uint32_t t, nLineLength;
        uint16_t nWinHeight;
        uint32_t nShutter, nFrame;
    };
    const Case kCases[] = {
        // (72,000 + 468) / 936 = 77 lines; F0 = 586.
        {1000, 936, 540, 509, 586},
        // Rounded to the nearest line: 73,188 / 936 = 78.2, where truncation alone gives 77.
        {1010, 936, 540, 508, 586},
        // 50 us is programmed as 100 us: 8 lines.
        {50, 936, 540, 578, 586},
        {100, 936, 540, 578, 586},
        // 570 lines still move the shutter; 571 (the window + 31) stretch the frame.
        {7416, 936, 540, 16, 586},
        {7417, 936, 540, 15, 586},
        // The maximum, and beyond it the same: 307,692,308 lines.
        {1000000000, 234, 540, 15, 307692323},
        {4000000000u, 234, 540, 15, 307692323},
        // A 32-row window: F0 = 78, stretching from 63 lines.
        {1000, 234, 32, 15, 323},
        {800, 936, 32, 16, 78},
        // No line length.
        {1000, 0, 540, 585, 586},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "t " << c.t << " LL " << c.nLineLength << " h " << c.nWinHeight);
        const Shutter s = ExposureToShutter(c.t, c.nLineLength, c.nWinHeight);
        EXPECT_EQ(s.nShutterLine, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrame);
    }
}

TEST(Imx287Codes, GainAndTemperature) {
    EXPECT_EQ(GainCode(100), 0);
    EXPECT_EQ(GainCode(101), 0);
    EXPECT_EQ(GainCode(1000), 200);
    EXPECT_EQ(GainCode(2000), 260);
    EXPECT_EQ(GainCode(5000), 339);
    EXPECT_EQ(GainCode(50), 0);
    EXPECT_EQ(TemperatureTenths(0), 2463);
    EXPECT_EQ(TemperatureTenths(810), 0);
    EXPECT_EQ(TemperatureTenths(811), -2);
    EXPECT_EQ(TemperatureTenths(291), 1578);
    EXPECT_EQ(TemperatureTenths(65535), -32768);
}

TEST(Imx287Region, Normalize) {
    struct Case {
        RECT in, out;
    };
    const Case kCases[] = {
        {{0, 0, 0, 0}, {0, 0, 720, 540}},
        {{0, 0, 100, 20}, {0, 0, 260, 32}},
        {{1, 1, 5, 5}, {0, 0, 260, 32}},
        // 16 wide at the right edge: widened to the left.
        {{704, 0, 720, 540}, {460, 0, 720, 540}},
        // 12 high at the bottom: widened upwards.
        {{10, 530, 300, 539}, {8, 508, 300, 540}},
        {{102, 50, 502, 251}, {100, 48, 504, 252}},
        // An invalid request is the full frame.
        {{-4, 0, 100, 100}, {0, 0, 720, 540}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "{" << c.in.left << ", " << c.in.top << ", " << c.in.right << ", "
                                          << c.in.bottom << "}");
        const RECT r = NormalizeRoi(c.in);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
}

}  // namespace
}  // namespace orvalix::imx287
