// The 16-megapixel sensor's conversions: line length by speed, connection, resolution and depth,
// exposure to shutter line and frame length, gain and black-level codes, readout mode.
#include <gtest/gtest.h>

#include "families/sony/mp16.h"

namespace orvalix::mp16 {
namespace {

constexpr Mode kFull8{false, 0, false}, kFull12{false, 0, true};
constexpr Mode kBin2{false, 1, false}, kBin2High{false, 1, true}, kBin3{false, 2, false};

// One row of a line-length table as given: speed level ("any other" as 4 and 9), connection,
// then index 0, 1 and 2, each at 8 and 12 bits.
struct LineRow {
    uint16_t nSpeed;
    bool bUsb2;
    uint16_t aCells[6];
};

void ExpectLineTable(Gen g, const LineRow* pRows, size_t nRows) {
    for (size_t r = 0; r < nRows; ++r)
        for (int32_t nIndex = 0; nIndex < 3; ++nIndex)
            for (const bool bHigh : {false, true}) {
                const LineRow& row = pRows[r];
                EXPECT_EQ(LineLength(g, Mode{row.bUsb2, nIndex, bHigh}, row.nSpeed), row.aCells[nIndex * 2 + (bHigh ? 1 : 0)])
                    << "speed " << row.nSpeed << " usb2 " << row.bUsb2 << " index " << nIndex << " high " << bHigh;
            }
}

// Every cell of the first generation's table.
TEST(Mp16LineLength, FirstGeneration) {
    const LineRow kTable[] = {
        {0, false, {7800, 6440, 2832, 2832, 1932, 1932}},
        {0, true, {25950, 44400, 14460, 28920, 4800, 9600}},
        {1, false, {2640, 3220, 1380, 1380, 1260, 1260}},
        {1, true, {12960, 22200, 7200, 14400, 3840, 7680}},
        {2, false, {1020, 2150, 900, 900, 960, 960}},
        {2, true, {9720, 16680, 4800, 9600, 3120, 6240}},
        {3, false, {708, 1320, 660, 780, 780, 780}},
        {3, true, {7764, 13200, 3600, 7200, 2580, 5160}},
        {4, false, {6440, 6440, 6440, 6440, 6440, 6440}},
        {9, false, {6440, 6440, 6440, 6440, 6440, 6440}},
        {4, true, {6440, 12880, 6440, 12880, 6440, 12880}},
        {9, true, {6440, 12880, 6440, 12880, 6440, 12880}},
    };
    ExpectLineTable(Gen::First, kTable, std::size(kTable));
}

TEST(Mp16Exposure, FirstGenerationShutterAndFrameLength) {
    struct Case {
        Mode m;
        uint32_t t, nLineLength;
        uint16_t nShutter;
        uint32_t nFrameLength;
    };
    const Case kCases[] = {
        {kFull8, 10000, 708, 2978, 3809},
        {kFull8, 1000000, 708, 10, 83192},
        // Below the minimum: the exposure of 244 us (20 lines); above the maximum: that of 1e9 us.
        {kFull8, 1, 708, 3789, 3809},
        {kFull8, 244, 708, 3789, 3809},
        {kFull8, 2000000000, 708, 10, 83182072},
        {kFull8, 1000000000, 708, 10, 83182072},
        // 12 bits at full resolution divide by twelve line lengths and run 3710 lines.
        {kFull12, 10000, 6440, 3634, 3710},
        // At 2051 lines the shutter moves up to 2040 lines; from 2041 lines the frame stretches.
        {kBin2, 22863, 660, 11, 2051},
        {kBin2, 22874, 660, 10, 2051},
        // No whole line: the shutter sits one line before the frame's end.
        {kBin3, 5, 25950, 1539, 1540},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "t " << c.t << " line " << c.nLineLength << " index " << c.m.nIndex);
        const Shutter s = ExposureToShutter(Gen::First, c.m, c.t, c.nLineLength, 0);
        EXPECT_EQ(s.nShutterLine, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrameLength);
    }
    // The frame length's high word becomes non-zero above 65,525 lines.
    EXPECT_EQ(ExposureToShutter(Gen::First, kFull8, 787730, 708, 0).nFrameLength, 0xFFFFu);
    EXPECT_EQ(ExposureToShutter(Gen::First, kFull8, 787742, 708, 0).nFrameLength, 0x10000u);
}

TEST(Mp16Gain, CodesByResolutionAndDepth) {
    struct Case {
        uint16_t nPercent;
        Mode m;
        uint16_t nExpected;
    };
    const Case kCases[] = {
        {100, kFull12, 288}, {100, kFull8, 160}, {2000, kFull12, 565}, {2000, kFull8, 437},
        {101, kFull12, 288},  // truncation
        {400, kFull12, 416}, {400, kFull8, 288}, {1000, kBin2, 373},
        // The +3 dB applies at full resolution in 12 bits only.
        {2000, kBin2High, 437},
        // Below the range counts as 100 % instead of wrapping to the top code.
        {50, kFull8, 160}, {0, kFull12, 288},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.nPercent << " % index " << c.m.nIndex << " high " << c.m.bHighBitDepth);
        EXPECT_EQ(GainCode(c.nPercent, c.m), c.nExpected);
    }
}

TEST(Mp16BlackLevel, CodesAndReadoutModes) {
    EXPECT_EQ(BlackLevelCode(3, kFull8), 12);
    EXPECT_EQ(BlackLevelCode(3, kBin3), 12);
    EXPECT_EQ(BlackLevelCode(48, kFull12), 48);
    EXPECT_EQ(BlackLevelCode(48, kBin2High), 12);
    EXPECT_EQ(ReadoutMode(0, false), 1);
    EXPECT_EQ(ReadoutMode(0, true), 4);
    EXPECT_EQ(ReadoutMode(1, true), 2);
    EXPECT_EQ(ReadoutMode(2, false), 3);
}

// Every cell of the second generation's table.
TEST(Mp16LineLength, SecondGeneration) {
    const LineRow kTable[] = {
        {0, false, {1980, 3960, 1800, 1800, 1800, 1800}},
        {0, true, {11880, 19800, 10800, 21600, 5400, 10800}},
        {1, false, {1320, 2640, 1200, 1200, 1200, 1200}},
        {1, true, {10560, 18480, 7200, 14400, 3600, 7200}},
        {2, false, {900, 1980, 900, 900, 960, 960}},
        {2, true, {9240, 17160, 5400, 10800, 2700, 5400}},
        {3, false, {660, 1320, 600, 720, 600, 600}},
        {3, true, {7920, 15840, 3600, 7200, 1800, 3600}},
        {4, false, {6440, 6440, 6440, 6440, 6440, 6440}},
        {9, false, {6440, 6440, 6440, 6440, 6440, 6440}},
        {4, true, {6440, 6440, 6440, 12880, 6440, 12880}},
        {9, true, {6440, 6440, 6440, 12880, 6440, 12880}},
    };
    ExpectLineTable(Gen::Second, kTable, std::size(kTable));
}

TEST(Mp16Exposure, SecondGenerationFollowsTheWindowHeight) {
    struct Case {
        Mode m;
        uint32_t t, nLineLength;
        uint16_t nWinHeight;
        uint16_t nShutter;
        uint32_t nFrameLength;
    };
    const Case kCases[] = {
        {kFull8, 10000, 660, 3506, 2796, 3607},
        {kFull8, 10000, 660, 1000, 290, 1101},
        {kFull8, 1, 660, 3506, 3607 - 19, 3607},  // as 244 us
        {kFull8, 10000, 660, 240, 10, 821},        // a low window stretches the frame
        {kFull12, 10000, 1320, 1000, 3710 - 405, 3710},
        {kBin3, 6000000, 1800, 1160, 10, 178473},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "t " << c.t << " window " << c.nWinHeight << " index " << c.m.nIndex);
        const Shutter s = ExposureToShutter(Gen::Second, c.m, c.t, c.nLineLength, c.nWinHeight);
        EXPECT_EQ(s.nShutterLine, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrameLength);
    }
}

TEST(Mp16Region, SecondGenerationNormalisation) {
    struct Case {
        Mode m;
        uint32_t nWidth, nHeight;
        RECT in, out;
    };
    const Case kCases[] = {
        {kFull8, 4640, 3506, {0, 0, 30, 30}, {0, 0, 240, 240}},
        // 4640 is not a multiple of 24: the right edge goes to 4656 and the minimums move left and top.
        {kFull8, 4640, 3506, {4620, 3500, 4640, 3506}, {4416, 3266, 4656, 3506}},
        {kFull8, 4640, 3506, {100, 101, 500, 401}, {96, 100, 504, 402}},
        {kFull8, 4640, 3506, {0, 0, 0, 0}, {0, 0, 4640, 3506}},
        // Binned or 12 bits: the whole frame of the resolution.
        {kBin2, 2304, 1750, {0, 0, 480, 480}, {0, 0, 2304, 1750}},
        {kFull12, 4640, 3506, {0, 0, 480, 480}, {0, 0, 4640, 3506}},
        // An inverted request is the whole frame.
        {kFull8, 4640, 3506, {500, 0, 100, 100}, {0, 0, 4640, 3506}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.in.left << "," << c.in.top << "," << c.in.right << "," << c.in.bottom);
        const RECT r = NormalizeRoiGen2(c.m, c.nWidth, c.nHeight, c.in);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
}

TEST(Mp16Frame, SecondGenerationBytesAndLongExposureFooter) {
    EXPECT_EQ(FramePixelBytesGen2(kFull8, 240, 240), 240u * 260u);
    EXPECT_EQ(FramePixelBytesGen2(kFull12, 240, 240), 4640u * 3526u * 2u);
    EXPECT_EQ(FramePixelBytesGen2(kBin2, 2304, 1750), 2304u * 1770u);
    EXPECT_EQ(FramePixelBytesGen2(Mode{false, 2, true}, 1536, 1160), 1536u * 1180u * 2u);

    struct Case {
        Mode m;
        uint8_t nFooter;
        uint32_t nRows;
    };
    const Case kCases[] = {
        {kFull12, 20, 0}, {kFull12, 18, 0}, {kFull12, 17, 3}, {kFull12, 0, 20}, {kBin2High, 10, 8},
        {kFull8, 0, 18},  {kBin2, 17, 1},   {kBin3, 10, 6},
        // 16 - 17 would move the image before the buffer: no move.
        {kBin3, 17, 0},   {Mode{false, 2, true}, 16, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.m.nIndex << " high " << c.m.bHighBitDepth << " footer "
                                          << int{c.nFooter});
        EXPECT_EQ(LongExposureSkipRows(c.m, c.nFooter), c.nRows);
    }
    EXPECT_EQ(LongExposureShortLine(kFull12), 1320);
    EXPECT_EQ(LongExposureShortLine(kFull8), 660);
    EXPECT_EQ(LongExposureShortLine(kBin2High), 720);
    EXPECT_EQ(LongExposureShortLine(kBin3), 600);
}

}  // namespace
}  // namespace orvalix::mp16
