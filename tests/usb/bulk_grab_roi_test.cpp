// The region-of-interest hand-over between the API threads and the grab: take and update.
#include <gtest/gtest.h>

#include <vector>

#include "usb/ezusb_boards.h"

namespace orvalix::usb::test {
namespace {

// Checks that a requested rectangle is handed over once, that later takes return the stored pair,
// and that a forced take or update works without a new request. RoiBoard replaces the hardware
// steps: Request acts as the API side, TakeRoi and UpdateRoi consume, and bRoiChanged marks a
// pending request. Each test runs on one thread, so the tests check state, not races.
bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Normalises by rounding to even and records what it programs.
class RoiBoard : public CEzusbCmos {
public:
    RoiBoard() : CEzusbCmos(0x1000, 1, nullptr, "vx-1-2-1351-3460") {}
    // Left and top round down, right and bottom round up, so the result covers the request: {5, 7,
    // 99, 81} becomes {4, 6, 100, 82}.
    RECT NormalizeRoi(const RECT& rc) override {
        ++nNormalize;
        return RECT{rc.left & ~1, rc.top & ~1, (rc.right + 1) & ~1, (rc.bottom + 1) & ~1};
    }
    void ApplyRoi(const RECT& rc) override { applied.push_back(rc); }
    void Request(const RECT& rc) {
        // Rectangle and flag change under one lock, so a taker holding it cannot see one without
        // the other.
        std::lock_guard lock(mtxDevice);
        rcRoi = rc;
        bRoiChanged = 1;
    }
    int nNormalize = 0;
    std::vector<RECT> applied;
};

TEST(RoiHandOverTest, TakeHandsOverARequestOnce) {
    RoiBoard dev;
    RECT rq{}, rn{};
    EXPECT_FALSE(dev.TakeRoi(&rq, &rn, false)) << "nothing requested yet";
    EXPECT_TRUE(Same(rq, RECT{}));

    dev.Request(RECT{1, 3, 101, 63});
    EXPECT_TRUE(Same(dev.GetRoi(), RECT{1, 3, 101, 63}));
    EXPECT_TRUE(dev.TakeRoi(&rq, &rn, false));
    EXPECT_TRUE(Same(rq, RECT{1, 3, 101, 63}));
    EXPECT_EQ(dev.bRoiChanged.load(), 0);
    {
        std::lock_guard lock(dev.mtxDevice);
        // The take handed over only the request, so the test stores the normalised rectangle
        // itself.
        dev.rcRoiNormal = RECT{0, 2, 102, 64};
    }
    // Nothing new: the rectangles taken before come back.
    RECT rq2{9, 9, 9, 9}, rn2{9, 9, 9, 9};
    EXPECT_FALSE(dev.TakeRoi(&rq2, &rn2, false));
    EXPECT_TRUE(Same(rq2, RECT{1, 3, 101, 63}));
    EXPECT_TRUE(Same(rn2, RECT{0, 2, 102, 64}));
    // Forced: the request is taken again although unchanged.
    RECT rq3{}, rn3{7, 7, 7, 7};
    EXPECT_TRUE(dev.TakeRoi(&rq3, &rn3, true));
    EXPECT_TRUE(Same(rq3, RECT{1, 3, 101, 63}));
    EXPECT_TRUE(Same(rn3, RECT{7, 7, 7, 7})) << "the normalised output is the caller's";
}

TEST(RoiHandOverTest, UpdateNormalisesAndAppliesOnce) {
    RoiBoard dev;
    dev.Request(RECT{5, 7, 99, 81});
    dev.UpdateRoi();
    EXPECT_EQ(dev.nNormalize, 1);
    ASSERT_EQ(dev.applied.size(), 1u);
    EXPECT_TRUE(Same(dev.applied[0], RECT{4, 6, 100, 82}));
    EXPECT_EQ(dev.bRoiChanged.load(), 0);
    RECT rq{}, rn{};
    // UpdateRoi used up the request and stored both rectangles, so this take reports nothing new
    // but still fills its outputs.
    EXPECT_FALSE(dev.TakeRoi(&rq, &rn, false));
    EXPECT_TRUE(Same(rq, RECT{5, 7, 99, 81}));
    EXPECT_TRUE(Same(rn, RECT{4, 6, 100, 82}));
    // Forced even with nothing pending.
    dev.UpdateRoi();
    EXPECT_EQ(dev.nNormalize, 2);
    EXPECT_EQ(dev.applied.size(), 2u);
}

}  // namespace
}  // namespace orvalix::usb::test
