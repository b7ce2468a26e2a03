// The shared sensor hooks that need no wire: conversions, frame sizes and the speed rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "families/framework/shared_hooks.h"
#include "support/test_camera.h"

namespace orvalix::families::test {
namespace {

// Checks the shared hooks' arithmetic and call order with no camera attached. Two tables cover the
// pixel formats that count as high bit depth and the byte size of a frame, including degenerate
// rectangles and overflow. The speed tests use a board that is not connected and a helper that
// lists its calls, so the order of line length, gain and exposure can be compared as one vector.
TEST(IsHighBitDepthFormatTest, Table) {
    for (uint8_t n : {0, 5, 6, 7, 8, 9, 11, 12, 255}) EXPECT_FALSE(IsHighBitDepthFormat(n)) << int(n);
    for (uint8_t n : {1, 2, 3, 4, 10}) EXPECT_TRUE(IsHighBitDepthFormat(n)) << int(n);
}

TEST(SharedFrameBytesTest, Table) {
    const int32_t rc640x480[4] = {100, 40, 740, 520};
    const int32_t rcEmpty[4] = {10, 10, 10, 20};
    // Right is less than left, so the width would be -40. The result must be 0, not a huge
    // unsigned number.
    const int32_t rcInverted[4] = {50, 50, 10, 10};
    // Each side is INT32_MAX - INT32_MIN = 4,294,967,295, which does not fit in 32 signed bits.
    // The 8-bit product still fits in 64 bits, but doubling it for 16 bits does not, so the result
    // stops at SIZE_MAX instead of wrapping to a small size.
    const int32_t rcHuge[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    const struct {
        const char* pszName;
        uint32_t w, h;
        const int32_t* pRect;
        uint8_t nFormat;
        size_t nBytes;
    } cases[] = {
        {"full frame, 12 bits", 1920, 1080, nullptr, PIXFMT_RAW12, 1920u * 1080 * 2},
        {"sensor rectangle, 8 bits", 1920, 1080, rc640x480, PIXFMT_RAW8, 640u * 480},
        {"sensor rectangle, 16 bits", 1920, 1080, rc640x480, PIXFMT_RAW16, 640u * 480 * 2},
        {"empty rectangle", 1920, 1080, rcEmpty, PIXFMT_RAW8, 0},
        {"inverted rectangle", 1920, 1080, rcInverted, PIXFMT_RAW8, 0},
        {"widest rectangle, 8 bits", 1920, 1080, rcHuge, PIXFMT_RAW8, size_t(0xFFFFFFFFull * 0xFFFFFFFFull)},
        {"widest rectangle, 16 bits: overflow", 1920, 1080, rcHuge, PIXFMT_RAW16, SIZE_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(SharedFrameBytes(c.w, c.h, c.pRect, c.nFormat), c.nBytes) << c.pszName;
    // The grab asks for the pixel bytes and the camera's four tail bytes.
    EXPECT_EQ(SharedFrameBytes(1920, 1080, nullptr, PIXFMT_RAW12) + kSharedReadTail, 4147204u);
    EXPECT_EQ(SharedFrameBytes(1920, 1080, rc640x480, PIXFMT_RAW8) + kSharedReadTail, 307204u);
}

// A never-connected board whose legacy answer the test sets.
class Board : public CEzusbCmos {
public:
    using CEzusbCmos::CEzusbCmos;
    bool IsLegacyBoard() override { return bLegacy; }
    bool bLegacy = false;
};

class RecordingHelper : public orvalix::test::ScriptedHelper {
public:
    using ScriptedHelper::ScriptedHelper;
    int SetExposureTime(uint32_t) override {
        calls.push_back("expo");
        return S_OK;
    }
    bool SetGain(uint16_t) override {
        calls.push_back("gain");
        return true;
    }
    std::vector<std::string> calls;
};

class SharedSpeedTest : public ::testing::Test {
protected:
    SharedSpeedTest() {
        helper.CreatePipeline(nullptr, 0, 0);
        // Drops whatever building the pipeline recorded, so each test starts from an empty list.
        helper.calls.clear();
    }
    void Speed(uint16_t n, bool bForce) {
        SetSpeedShared(board, helper, n, bForce, [this](uint16_t nLevel) {
            // Goes into the same list as the helper's own calls, which makes the order of line
            // length and exposure visible.
            helper.calls.push_back("line " + std::to_string(nLevel));
        });
    }

    // Members are built in this order: the board takes the model's address, and the helper takes
    // both.
    OrvalixModelInfoV2 model = orvalix::test::MakeTestModel();
    Board board{0x1000, 1, &model, "vx-1-2-1351-3460"};
    RecordingHelper helper{board, model};
};

TEST_F(SharedSpeedTest, UnchangedLevelWithoutForceDoesNothing) {
    helper.nSpeed = 2;
    Speed(2, false);
    EXPECT_TRUE(helper.calls.empty());
    EXPECT_EQ(helper.nSpeed.load(), 2);
}

TEST_F(SharedSpeedTest, ChangedOrForcedProgramsLineLengthThenExposure) {
    helper.nSpeed = 2;
    Speed(3, false);
    EXPECT_EQ(helper.calls, (std::vector<std::string>{"line 3", "expo"}));
    helper.calls.clear();
    Speed(3, true);
    EXPECT_EQ(helper.calls, (std::vector<std::string>{"line 3", "expo"}));
    EXPECT_EQ(helper.nSpeed.load(), 3);
}

TEST_F(SharedSpeedTest, FormWithoutLineLengthStillReappliesExposure) {
    // This overload has no line length callback, so the exposure is the only call left.
    SetSpeedShared(board, helper, 1, false);
    EXPECT_EQ(helper.calls, (std::vector<std::string>{"expo"}));
    EXPECT_EQ(helper.nSpeed.load(), 1);
}

TEST_F(SharedSpeedTest, ClosedLegacyBoardOnlyStoresTheLevel) {
    board.bLegacy = true;
    // Even a forced change sends nothing while a legacy board is closed, but the level is kept.
    Speed(4, true);
    EXPECT_TRUE(helper.calls.empty());
    EXPECT_EQ(helper.nSpeed.load(), 4);
    // Setting the mark by hand is enough for the rule to see an open board, and the next change is
    // programmed.
    board.bOpened = 1;
    Speed(5, false);
    EXPECT_EQ(helper.calls, (std::vector<std::string>{"line 5", "expo"}));
}

TEST_F(SharedSpeedTest, ExposureForwarderPassesTheTime) {
    uint32_t nSeen = 0;
    EXPECT_EQ(SetExposureTimeShared(12345, [&](uint32_t n) {
                  nSeen = n;
                  // The callback's own result is handed back unchanged.
                  return 7;
              }),
              7);
    EXPECT_EQ(nSeen, 12345u);
}

}  // namespace
}  // namespace orvalix::families::test
