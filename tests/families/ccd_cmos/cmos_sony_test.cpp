// The Sony sensors on the CMOS board: line lengths, exposure to shutter and frame length, gain and
// black-level codes, region normalisation, and the values the families answer.
#include <gtest/gtest.h>

#include <iterator>

#include "families/ccd_cmos/ccd_cmos_families.h"
#include "families/ccd_cmos/cmos_sony.h"
#include "families/family_open.h"

namespace orvalix::cmos_sony {
namespace {

TEST(CmosSonyLineLength, Cmos11ByLevelIndexDepthAndTrim) {
    const struct {
        uint16_t nLevel;
        int32_t nIndex;
        bool bHigh;
        uint32_t nTrim;
        uint32_t nExpected;
    } kCases[] = {
        {0, 0, false, 0, 3600}, {1, 0, false, 0, 2500}, {2, 0, false, 0, 1900}, {3, 0, false, 0, 1900},
        {0, 0, true, 0, 6000},  {1, 0, true, 0, 4800},  {2, 0, true, 0, 3800},  {7, 0, true, 0, 1900},
        // A 640-wide window at full resolution trims 640.
        {1, 0, false, 640, 1860}, {0, 0, true, 912, 5088}, {9, 0, true, 100, 1800},
        // The 2 x 2 readout has no trim and no depth column.
        {0, 1, false, 0, 1900}, {1, 1, true, 0, 1250}, {2, 1, false, 0, 950}, {3, 1, true, 0, 1900},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.nLevel << " index " << c.nIndex << " high " << c.bHigh
                                          << " trim " << c.nTrim);
        EXPECT_EQ(LineLengthCmos11(c.nLevel, c.nIndex, c.bHigh, c.nTrim), c.nExpected);
    }
}

TEST(CmosSonyLineLength, Cmos1080DoublesAtHighBitDepth) {
    const struct {
        uint16_t nLevel;
        bool bHigh;
        uint32_t nExpected;
    } kCases[] = {{0, false, 6800}, {1, false, 5100}, {2, false, 3400}, {3, false, 3400},
                  {0, true, 13600}, {1, true, 10200}, {2, true, 6800}, {60000, true, 6800}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.nLevel << " high " << c.bHigh);
        EXPECT_EQ(LineLength1080(c.nLevel, c.bHigh), c.nExpected);
    }
}

TEST(CmosSonyExposure, Cmos11ShutterAndFrameLength) {
    const struct {
        uint32_t t;
        int32_t nIndex;
        bool bBinSkip;
        uint32_t nLineLength, nFrameTrim;
        uint32_t nShutter, nFrame;
    } kCases[] = {
        // 569,500 / 2500 = 227.8 lines of the 1100-line frame.
        {10000, 0, true, 2500, 0, 873, 1100},
        // A 480-line window: a frame of 620 lines.
        {10000, 0, true, 1860, 480, 620 - 306, 620},
        // The shortest exposure still counts one line.
        {1, 0, true, 3600, 0, 1099, 1100},
        // 1091 and 1092 lines fit the frame, 1093 stretch it.
        {36400, 0, false, 1900, 0, 1100 - 1091, 1100},
        {36432, 0, false, 1900, 0, 1100 - 1092, 1100},
        {36466, 0, false, 1900, 0, 8, 1093 + 8},
        // The 2 x 2 readout: 550 lines; binned 28.475, skipped 14.2375 per microsecond.
        {10000, 1, true, 950, 0, 550 - 299, 550},
        {10000, 1, false, 950, 0, 550 - 149, 550},
        {1000000, 1, false, 950, 0, 8, 14986 + 8},
        // No exposure clock at another index: one line.
        {10000, 2, true, 950, 0, 1099, 1100},
        // 5 s: 153,091 lines need both frame-length words.
        {5000000, 0, true, 1860, 480, 8, 153099},
        // A line length of 1 saturates the frame length.
        {1000000000, 0, true, 1, 0, 8, 0xFFFFFFFF},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "t " << c.t << " index " << c.nIndex << " LL " << c.nLineLength);
        const Shutter s = ExposureCmos11(c.t, c.nIndex, c.bBinSkip, c.nLineLength, 1100, c.nFrameTrim);
        EXPECT_EQ(s.nShutter, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrame);
    }
}

TEST(CmosSonyExposure, Cmos1080ShutterAndFrameLength) {
    const struct {
        uint32_t t, nLineLength, nWinHeight;
        uint32_t nShutter, nFrame;
    } kCases[] = {
        // 665,000 / 3400 = 195.6 lines.
        {10000, 3400, 1080, 929, 1125},
        // No whole line: one line more than a single one would give.
        {50, 3400, 1080, 1123, 1125},
        {105, 13600, 304, 347, 349},
        {52, 3400, 1080, 1124 - 1, 1125},
        // 1117 lines fit, 1118 stretch the frame.
        {57110, 3400, 1080, 1124 - 1117, 1125},
        {57161, 3400, 1080, 7, 1118 + 8},
        {1000000, 3400, 1080, 7, 19558 + 8},
        {1000000000, 1, 1080, 7, 0xFFFFFFFF},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "t " << c.t << " LL " << c.nLineLength << " H " << c.nWinHeight);
        const Shutter s = Exposure1080(c.t, c.nLineLength, c.nWinHeight);
        EXPECT_EQ(s.nShutter, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrame);
    }
}

TEST(CmosSonyCodes, GainAndBlackLevel) {
    const struct {
        uint16_t nPercent, nCmos11, n1080;
    } kGains[] = {{100, 0, 0}, {101, 0, 0}, {200, 60, 20}, {1000, 200, 66}, {5000, 339, 113}, {0, 0, 0}};
    for (const auto& c : kGains) {
        SCOPED_TRACE(c.nPercent);
        EXPECT_EQ(GainCodeCmos11(c.nPercent), c.nCmos11);
        EXPECT_EQ(GainCode1080(c.nPercent), c.n1080);
    }
    EXPECT_EQ(BlackLevelCode(31, false), 496);
    EXPECT_EQ(BlackLevelCode(300, true), 300);
}

// The CMOS board programs the Sony board's tables: one copy of each.
TEST(CmosSonyTables, TheSonyBoardTablesAreTheOnlyCopy) {
    EXPECT_EQ(std::size(kImx224Clock), 4u);
    EXPECT_EQ(std::size(imx224::kTable), 36u);
    EXPECT_EQ(std::size(imx290::kImx290Clock), 7u);
    EXPECT_EQ(std::size(imx290::kImx290Table), 41u);
}

using orvalix::test::OpenFamily;

TEST(CmosSonyRegion, Cmos11AlignsAndWidensAtFullResolutionOnly) {
    auto cam = OpenFamily<ImplCmos11>(0x0B8C);
    ASSERT_TRUE(cam);
    const struct {
        int32_t nIndex;
        RECT in, out;
    } kCases[] = {
        {0, {0, 0, 0, 0}, {0, 0, 1280, 960}},
        {0, {101, 51, 899, 601}, {100, 50, 900, 602}},
        // Narrow and low: grown towards the wider side (right, below) ...
        {0, {100, 100, 300, 200}, {100, 100, 468, 404}},
        // ... or towards the left and upwards when that side has more room.
        {0, {1000, 800, 1200, 900}, {832, 596, 1200, 900}},
        // Equal room above and below grows upwards.
        {0, {0, 328, 1280, 632}, {0, 328, 1280, 632}},
        {0, {0, 330, 1280, 630}, {0, 326, 1280, 630}},
        // A rectangle past the frame is refused: no region.
        {0, {0, 0, 1282, 960}, {0, 0, 0, 0}},
        // The 2 x 2 readout keeps a small region and an all-zero one.
        {1, {101, 51, 201, 101}, {100, 50, 202, 102}},
        {1, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {1, {0, 0, 642, 480}, {0, 0, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.nIndex << " " << c.in.left << "," << c.in.top << ","
                                          << c.in.right << "," << c.in.bottom);
        cam->nResolutionIndex = c.nIndex;
        const RECT r = cam->NormalizeRoi(c.in);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
}

TEST(CmosSonyRegion, Cmos1080AlignsToFourAndWidens) {
    auto cam = OpenFamily<ImplCmos12>(0x0C79);
    ASSERT_TRUE(cam);
    const struct {
        RECT in, out;
    } kCases[] = {
        {{0, 0, 0, 0}, {0, 0, 1920, 1080}},
        {{102, 62, 898, 598}, {100, 60, 900, 600}},
        {{100, 60, 300, 160}, {100, 60, 468, 364}},
        {{1700, 900, 1900, 1000}, {1532, 696, 1900, 1000}},
    };
    for (const auto& c : kCases) {
        const RECT r = cam->NormalizeRoi(c.in);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
}

// What the families answer through the framework: frame rates, pixel sizes, ranges, defect lists.
TEST(CmosSonyAnswers, RatesSizesRangesAndDefectLists) {
    auto c11 = OpenFamily<ImplCmos11>(0x0B8C);
    auto c12 = OpenFamily<ImplCmos12>(0x0C79);
    auto c13 = OpenFamily<ImplCmos13>(0x0C76);
    ASSERT_TRUE(c11);
    ASSERT_TRUE(c12);
    ASSERT_TRUE(c13);
    EXPECT_EQ(c11->GetMaxFrameRateAt(0), 26u);
    EXPECT_EQ(c11->GetMaxFrameRateAt(1), 53u);
    EXPECT_EQ(c12->GetMaxFrameRateAt(0), 16u);
    EXPECT_EQ(c13->GetMaxFrameRateAt(0), 16u);
    float x = 0, y = 0;
    EXPECT_EQ(c11->get_PixelSize(1, &x, &y), S_OK);
    EXPECT_FLOAT_EQ(x, 7.5f);
    EXPECT_EQ(c13->get_PixelSize(0, &x, &y), S_OK);
    EXPECT_FLOAT_EQ(y, 2.9f);
    unsigned nMin = 0, nMax = 0, nDef = 0;
    unsigned short gMin = 0, gMax = 0, gDef = 0;
    for (BaseImpl* p : {static_cast<BaseImpl*>(c11.p.get()), c12.p.get(), c13.p.get()}) {
        EXPECT_EQ(p->get_ExpTimeRange(&nMin, &nMax, &nDef), S_OK);
        EXPECT_EQ(nMin, 105u);
        EXPECT_EQ(nMax, 1000000000u);
        EXPECT_EQ(nDef, 10000u);
        EXPECT_EQ(p->get_ExpoAGainRange(&gMin, &gMax, &gDef), S_OK);
        EXPECT_EQ(gMin, 100);
        EXPECT_EQ(gMax, 5000);
        EXPECT_EQ(gDef, 100);
    }
    // Cmos11 keeps a list per 2 x 2 mode: 1 skipped, 2 binned (the mode after construction).
    EXPECT_EQ(c11->nMode.load(), 1u);
    EXPECT_EQ(c11->GetDefectListIndex(0), 0u);
    EXPECT_EQ(c11->GetDefectListIndex(1), 2u);
    c11->nMode = 0;
    EXPECT_EQ(c11->GetDefectListIndex(0), 0u);
    EXPECT_EQ(c11->GetDefectListIndex(1), 1u);
}

}  // namespace
}  // namespace orvalix::cmos_sony
