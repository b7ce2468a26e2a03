// The IMX174 conversions: line length by speed and connection, exposure to shutter line and frame
// length, gain and black-level codes, the board window units and the region rules.
#include <gtest/gtest.h>

#include "families/framework/device_ops.h"
#include "families/sony/imx174.h"

namespace orvalix::imx174 {
namespace {

struct LineCase {
    Board b;
    bool bUsb2;
    bool bHigh;
    uint16_t nSpeed;
    uint16_t nWinWidth;
    uint32_t nExpected;
};

TEST(Imx174LineLength, Table) {
    const LineCase kCases[] = {
        // First board over USB 3: fixed, by depth.
        {Board::First, false, false, 0, 1920, 640}, {Board::First, false, true, 1, 1920, 840},
        {Board::First, false, false, 2, 1920, 320}, {Board::First, false, true, 2, 208, 560},
        {Board::First, false, false, 3, 1920, 2400},
        // Over USB 2 proportional to the window width, cut to a multiple of 8.
        {Board::First, true, false, 0, 1920, 6144}, {Board::First, true, true, 0, 1920, 12288},
        {Board::First, true, false, 1, 1920, 4608}, {Board::First, true, true, 1, 1920, 9216},
        {Board::First, true, false, 2, 1920, 3072}, {Board::First, true, true, 2, 1920, 6144},
        {Board::First, true, false, 0, 208, 664},   // 665.6 -> 665 -> 664
        {Board::First, true, true, 1, 208, 992},    // 998.4 -> 998 -> 992
        {Board::First, true, false, 2, 208, 328},   // 332.8 -> 332 -> 328
        {Board::First, true, true, 9, 208, 2400},
        // Second board: one table.
        {Board::Second, false, false, 0, 0, 740},   {Board::Second, false, false, 1, 0, 480},
        {Board::Second, false, false, 2, 0, 370},   {Board::Second, false, true, 0, 0, 1500},
        {Board::Second, false, true, 1, 0, 975},    {Board::Second, false, true, 2, 0, 750},
        {Board::Second, true, false, 0, 0, 8600},   {Board::Second, true, false, 1, 0, 5600},
        {Board::Second, true, false, 2, 0, 4300},   {Board::Second, true, true, 0, 0, 17220},
        {Board::Second, true, true, 1, 0, 11400},   {Board::Second, true, true, 2, 0, 8610},
        {Board::Second, true, true, 3, 0, 1500},    {Board::Second, false, false, 7, 0, 1500},
    };
    for (const LineCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.b) << " usb2 " << c.bUsb2 << " high " << c.bHigh
                                          << " speed " << c.nSpeed << " w " << c.nWinWidth);
        EXPECT_EQ(LineLength(c.b, c.bUsb2, c.bHigh, c.nSpeed, c.nWinWidth), c.nExpected);
    }
}

struct ExpoCase {
    Board b;
    uint32_t t;
    uint32_t nLineLength;
    uint16_t nWinHeight;
    uint32_t nShutter, nFrame;
};

TEST(Imx174Exposure, ShutterAndFrameLength) {
    const ExpoCase kCases[] = {
        // 497,000 ticks / 640 = 776 lines in a frame of 1260.
        {Board::First, 10000, 640, 1200, 484, 1260},
        // 77,656 lines stretch the frame by the margin of 10.
        {Board::First, 1000000, 640, 1200, 10, 77666},
        // 24 us and less count as 25 us: 1242.5 / 640 = 1 line.
        {Board::First, 25, 640, 1200, 1259, 1260},
        {Board::First, 1, 640, 1200, 1259, 1260},
        {Board::First, 0, 640, 1200, 1259, 1260},
        // A window 64 lines high: 113 lines still fit (limit 114), 114 stretch.
        {Board::First, 1460, 640, 64, 124 - 113, 124},
        {Board::First, 1475, 640, 64, 10, 124},
        // Zero lines count as one.
        {Board::First, 100, 12288, 1200, 1259, 1260},
        // The longest exposure, and beyond it the same.
        {Board::First, 1000000000, 320, 1200, 10, 155312510},
        {Board::First, 4000000000u, 320, 1200, 10, 155312510},
        // Second board: 749,000 ticks / 1500 = 499 lines, frame 1254, limit 1244.
        {Board::Second, 10000, 1500, 1200, 755, 1254},
        {Board::Second, 24900, 1500, 1200, 1254 - 1243, 1254},
        {Board::Second, 24920, 1500, 1200, 10, 1254},
        {Board::Second, 1000000, 1500, 1200, 10, 49943},
        {Board::Second, 3, 370, 1200, 1254 - 5, 1254},  // 1872.5 / 370
    };
    for (const ExpoCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.b) << " t " << c.t << " LL " << c.nLineLength
                                          << " h " << c.nWinHeight);
        const Shutter s = ExposureToShutter(c.b, c.t, c.nLineLength, c.nWinHeight);
        EXPECT_EQ(s.nShutterLine, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrame);
    }
}

TEST(Imx174Codes, GainAndBlackLevel) {
    EXPECT_EQ(GainCode(100), 0);
    EXPECT_EQ(GainCode(101), 0);
    EXPECT_EQ(GainCode(150), 35);  // 3.52 dB: the percent ratio is not cut to an integer
    EXPECT_EQ(GainCode(1000), 200);
    EXPECT_EQ(GainCode(5000), 339);
    EXPECT_EQ(GainCode(50), 0);  // below unity the code stays 0
    EXPECT_EQ(BlackLevelCode(Board::First, 31, false), 496);
    EXPECT_EQ(BlackLevelCode(Board::Second, 31, false), 124);
    EXPECT_EQ(BlackLevelCode(Board::First, 300, true), 300);
    EXPECT_EQ(BlackLevelCode(Board::Second, 300, true), 300);
}

TEST(Imx174Window, BoardUnits) {
    struct Case {
        Board b;
        bool bHigh;
        uint16_t w, h, x;
        BoardWindow expected;
    };
    const Case kCases[] = {
        {Board::First, false, 1920, 1200, 0, {1920, 1200, 8, 19}},
        {Board::First, true, 208, 64, 96, {208, 64, 104, 19}},
        {Board::Second, false, 1920, 1200, 0, {240, 1200, 1, 19}},
        {Board::Second, true, 1920, 1200, 0, {288, 1200, 1, 19}},
        {Board::Second, false, 240, 64, 40, {30, 64, 6, 19}},
        {Board::Second, true, 240, 64, 40, {36, 64, 7, 19}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.b) << " high " << c.bHigh << " w " << c.w);
        const BoardWindow w = BoardWindowOf(c.b, c.bHigh, c.w, c.h, c.x);
        EXPECT_EQ(w.nWidth, c.expected.nWidth);
        EXPECT_EQ(w.nHeight, c.expected.nHeight);
        EXPECT_EQ(w.nLeft, c.expected.nLeft);
        EXPECT_EQ(w.nTop, c.expected.nTop);
    }
}

TEST(Imx174Region, AlignmentAndMinimum) {
    struct Case {
        const RoiForm* pForm;
        RECT in, out;
    };
    const Case kCases[] = {
        {&kRoiFormSony06, {0, 0, 0, 0}, {0, 0, 1920, 1200}},
        {&kRoiFormSony06, {0, 0, 10, 10}, {0, 0, 208, 64}},
        {&kRoiFormSony07, {0, 0, 10, 10}, {0, 0, 240, 64}},
        // Little room on the right and below: the region grows to the left and upward.
        {&kRoiFormSony06, {1900, 1190, 1910, 1196}, {1704, 1132, 1912, 1196}},
        {&kRoiFormSony07, {1900, 1190, 1910, 1196}, {1680, 1132, 1920, 1196}},
        {&kRoiFormSony06, {3, 5, 1917, 1199}, {0, 4, 1920, 1200}},
        {&kRoiFormSony07, {44, 100, 444, 420}, {40, 100, 480, 420}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << (c.pForm == &kRoiFormSony06 ? "Sony06 " : "Sony07 ") << c.in.left << ","
                                          << c.in.top << "," << c.in.right << "," << c.in.bottom);
        RECT out{};
        ASSERT_EQ(NormalizeRoi(*c.pForm, 0, kFullWidth, kFullHeight, c.in, &out), S_OK);
        EXPECT_EQ(out.left, c.out.left);
        EXPECT_EQ(out.top, c.out.top);
        EXPECT_EQ(out.right, c.out.right);
        EXPECT_EQ(out.bottom, c.out.bottom);
    }
    // Outside the sensor: refused.
    RECT out{};
    EXPECT_EQ(NormalizeRoi(kRoiFormSony06, 0, kFullWidth, kFullHeight, RECT{1800, 0, 2000, 100}, &out), E_INVALIDARG);
}

}  // namespace
}  // namespace orvalix::imx174
