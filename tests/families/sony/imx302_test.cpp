// The IMX302 conversions (line length by speed and board, exposure to shutter line and frame
// length, gain code) and Sony03's fixed reports.
#include <gtest/gtest.h>

#include "families/family_open.h"
#include "families/sony/imx302.h"
#include "families/sony/sony_families.h"

namespace orvalix::imx302 {
namespace {

// Checks the timing and gain arithmetic with tables of worked cases, then the constants that an
// opened Sony03 object answers. The conversions build on each other: a Mode and a speed give a
// line length, and that line length turns an exposure time into a shutter line and a frame length.
// The conversion tests call free functions and need no camera object; only the last test opens
// one.
TEST(Imx302LineLength, BySpeedClockLinkAndDepth) {
    const struct {
        bool bFast, bUsb2, bHigh;
        // The base is 1000, 760 or 620 for speeds 0, 1 and 2, and speed 9 still gives 620. The
        // fast clock doubles it, USB 2 doubles it, and high depth doubles it once more on USB 2
        // only: 760 x 2 x 2 x 2 = 6080, while high depth without USB 2 stays at 760.
        uint16_t nSpeed, nExpected;
    } kCases[] = {
        {false, false, false, 0, 1000}, {false, false, true, 1, 760},  {false, false, false, 2, 620},
        {false, false, false, 9, 620},  {true, false, false, 0, 2000}, {true, false, true, 1, 1520},
        {false, true, false, 0, 2000},  {false, true, true, 0, 4000},  {false, true, false, 2, 1240},
        {true, true, true, 1, 6080},    {true, true, false, 1, 3040},  {true, true, true, 0, 8000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "fast " << c.bFast << " usb2 " << c.bUsb2 << " high " << c.bHigh
                                          << " speed " << c.nSpeed);
        EXPECT_EQ(LineLength(Mode{c.bFast, c.bUsb2, c.bHigh}, c.nSpeed), c.nExpected);
    }
}

TEST(Imx302Exposure, ShutterAndFrameLength) {
    const struct {
        bool bFast;
        // The line count n is t x 23.65 / nLineLength, or 49.33 on the fast clock, cut to a whole
        // number. The frame is the larger of 1254 and n + 10, and the shutter line is the frame
        // minus n: 1254 - 236 = 1018. With n = 0 the shutter line is 1253, still below the frame
        // length.
        uint32_t t, nLineLength, nShutter, nFrame;
    } kCases[] = {
        // 236,500 / 1000 = 236 lines.
        {false, 10000, 1000, 1018, 1254},
        // Below 244 us counts as 244: 5770.6 / 8000 is no line.
        {false, 0, 8000, 1253, 1254},
        {false, 244, 8000, 1253, 1254},
        // 52560 x 23.65 / 1000 = 1243.04: the last line count of the nominal frame.
        {false, 52560, 1000, 11, 1254},
        // 1244.01 lines: the frame stretches to n + 10.
        {false, 52601, 1000, 10, 1254},
        {false, 52643, 1000, 10, 1255},
        // 2 s at 620: 76,290 lines; longer counts as 2 s.
        {false, 2000000, 620, 10, 76300},
        {false, 3000000, 620, 10, 76300},
        // The faster clock: 493,300 / 2000 = 246.65.
        {true, 10000, 2000, 1008, 1254},
        // A line length of 0 gives no lines.
        {false, 10000, 0, 1253, 1254},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "fast " << c.bFast << " t " << c.t << " LL " << c.nLineLength);
        // Only the clock flag varies here; link and depth already had their effect on the line
        // length passed in.
        const Shutter s = ExposureToShutter(Mode{c.bFast, false, false}, c.t, c.nLineLength);
        EXPECT_EQ(s.nShutterLine, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrame);
    }
}

TEST(Imx302Gain, TenthsOfADecibel) {
    EXPECT_EQ(GainCode(100), 0);
    EXPECT_EQ(GainCode(200), 60);   // 6.0206 dB
    EXPECT_EQ(GainCode(1000), 200);
    // The code is 200 x log10(gain / 100), truncated: 339.79 becomes 339, where rounding would
    // give 340.
    EXPECT_EQ(GainCode(5000), 339);
    // Gains under 100 give code 0, which also covers 0, a value with no logarithm.
    EXPECT_EQ(GainCode(99), 0);
    EXPECT_EQ(GainCode(0), 0);
}

TEST(Imx302Reports, FixedValues) {
    auto cam = test::OpenFamily<ImplSony03>(0x4006);
    ASSERT_TRUE(cam);
    float x = 0, y = 0;
    EXPECT_EQ(cam->get_PixelSize(0, &x, &y), S_OK);
    EXPECT_FLOAT_EQ(x, 5.86f);
    EXPECT_FLOAT_EQ(y, 5.86f);
    // Pixel size rejects an index past 0, whereas the frame rate below is 30 even at index 5.
    EXPECT_EQ(cam->get_PixelSize(1, &x, &y), E_INVALIDARG);
    EXPECT_EQ(cam->get_PixelSize(0, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(cam->GetMaxFrameRate(), 30u);
    EXPECT_EQ(cam->GetMaxFrameRateAt(0), 30u);
    EXPECT_EQ(cam->GetMaxFrameRateAt(5), 30u);
    double m[9] = {};
    cam->get_DefColorMatrix(m);
    const double kMatrix[9] = {1.38093, -0.290931, -0.089999, -0.123706, 1.111394, 0.012312, 0.103921, -0.55941, 1.455489};
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(m[i], kMatrix[i]);
    int g[3] = {};
    cam->get_DefInitWBGain(g);
    EXPECT_EQ(g[0], 523);
    EXPECT_EQ(g[1], 256);
    EXPECT_EQ(g[2], 415);
    unsigned nMin = 0, nMax = 0, nDef = 0;
    EXPECT_EQ(cam->get_ExpTimeRange(&nMin, &nMax, &nDef), S_OK);
    // The limits equal those the shutter conversion clamps to, so both must change together.
    EXPECT_EQ(nMin, 244u);
    EXPECT_EQ(nMax, 2000000u);
    EXPECT_EQ(nDef, 94000u);
    unsigned short nGainMin = 0, nGainMax = 0, nGainDef = 0;
    EXPECT_EQ(cam->get_ExpoAGainRange(&nGainMin, &nGainMax, &nGainDef), S_OK);
    EXPECT_EQ(nGainMin, 100);
    EXPECT_EQ(nGainMax, 5000);
    EXPECT_EQ(nGainDef, 100);
    // The value before a speed is applied; none of the line-length cases above produces it.
    EXPECT_EQ(cam->nLineLength, 3750);
    EXPECT_EQ(cam->bFastClock, 0);
}

}  // namespace
}  // namespace orvalix::imx302
