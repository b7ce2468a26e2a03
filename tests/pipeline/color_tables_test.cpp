/*
 * Checks the luminance and YUV lookup tables against values worked out by hand. The tables are
 * shared global state, so the fixture builds them before each test, and one test confirms that
 * building them again changes nothing.
 */
#include "pipeline/color_tables.h"

#include <gtest/gtest.h>

namespace orvalix {
namespace {

class ColorTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitLumaTables();
        InitYuvTables();
    }
};

TEST_F(ColorTablesTest, LuminanceBytesAreTruncatedProducts) {
    const LuminanceTables& t = LumaTables();
    EXPECT_EQ(t.abRed[255], 76);
    EXPECT_EQ(t.abGreen[255], 149);
    EXPECT_EQ(t.abBlue[255], 29);
    EXPECT_DOUBLE_EQ(t.adRed[255], 255 * 0.299);
    EXPECT_DOUBLE_EQ(t.adGreen[100], 100 * 0.587);
    EXPECT_DOUBLE_EQ(t.adBlue[1], 0.114);
    for (int i = 0; i < 256; ++i) {
        // The byte entry is the double cut toward zero, not rounded: 255 * 0.587 = 149.685 is
        // stored as 149.
        EXPECT_EQ(t.abRed[i], static_cast<int>(t.adRed[i])) << i;
        EXPECT_EQ(t.abGreen[i], static_cast<int>(t.adGreen[i])) << i;
        EXPECT_EQ(t.abBlue[i], static_cast<int>(t.adBlue[i])) << i;
    }
    // The grey conversion adds one entry of each table; the largest pixel must still fit a byte.
    EXPECT_LT(t.abRed[255] + t.abGreen[255] + t.abBlue[255], 256);
}

TEST_F(ColorTablesTest, YuvEntries) {
    const YuvTables& t = YuvTable();
    // The luma entries fit 1.164 * (i - 16), the others their factor times (i - 128), cut toward
    // zero. So an1596 at 127 is -1.596, stored as -1, where rounding down would give -2.
    struct Case {
        const int32_t* pTable;
        int i;
        int32_t nExpected;
    } cases[] = {
        {t.anLuma, 0, -18},   {t.anLuma, 255, 278},  {t.anLuma, 16, 0},    {t.anLuma, 235, 254},
        {t.an391, 0, -50},    {t.an391, 255, 49},    {t.an391, 128, 0},    {t.an813, 0, -104},
        {t.an813, 255, 103},  {t.an1596, 0, -204},   {t.an1596, 255, 202}, {t.an2018, 0, -258},
        {t.an2018, 255, 256}, {t.an2018, 127, -2},   {t.an1596, 127, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.pTable[c.i], c.nExpected) << "entry " << c.i;
}

TEST_F(ColorTablesTest, RepeatedBuildKeepsTables) {
    const YuvTables before = YuvTable();
    const LuminanceTables lumaBefore = LumaTables();
    InitYuvTables();
    InitLumaTables();
    EXPECT_EQ(0, memcmp(&before, &YuvTable(), sizeof before));
    EXPECT_EQ(0, memcmp(&lumaBefore, &LumaTables(), sizeof lumaBefore));
}

}  // namespace
}  // namespace orvalix
