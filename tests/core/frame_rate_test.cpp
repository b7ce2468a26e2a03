/*
 * Feeds chosen millisecond timestamps to the frame counter, so nothing here sleeps or reads a
 * clock. CountFrame's result, which tells whether a frame is to be delivered, serves the limit
 * tests, and GetFrameRate serves the counting test. The object remembers earlier frames between
 * calls, so each test builds its own and passes rising times.
 */
#include "core/frame_rate.h"

#include <gtest/gtest.h>

#include <vector>

#include "orvalix.h"

using orvalix::CFrameRate;

namespace {

// Feeds frames at t0, t0 + dt, ... and returns the indices of the delivered ones.
std::vector<int> Delivered(CFrameRate& fr, uint32_t t0, uint32_t dt, int n) {
    std::vector<int> a;
    for (int i = 0; i < n; ++i)
        if (fr.CountFrame(t0 + dt * static_cast<uint32_t>(i))) a.push_back(i);
    return a;
}

}  // namespace

TEST(FrameRateLimit, EveryThirdFrameAt40msUnderATenFrameLimit) {
    CFrameRate fr;
    ASSERT_EQ(fr.SetLimit(10), S_OK);
    // Ten frames per second means 100 ms apart: the frames at 40 and 80 ms are too early and the
    // one at 120 ms passes, so one in three is delivered.
    EXPECT_EQ(Delivered(fr, 10000, 40, 10), (std::vector<int>{0, 3, 6, 9}));
}

TEST(FrameRateLimit, OneSlotEarlyWhenThePreviousFrameWasLate) {
    CFrameRate fr;
    ASSERT_EQ(fr.SetLimit(10), S_OK);
    // Frames in slots 0, 3, 6, 9: slot 9 passes through the early-frame rule.
    EXPECT_EQ(Delivered(fr, 10000, 33, 4), (std::vector<int>{0, 3}));
}

TEST(FrameRateLimit, LongPauseForgetsTheHistory) {
    CFrameRate fr;
    ASSERT_EQ(fr.SetLimit(5), S_OK);
    EXPECT_TRUE(fr.CountFrame(10000));
    EXPECT_FALSE(fr.CountFrame(10100));
    EXPECT_TRUE(fr.CountFrame(10100 + 640));
}

TEST(FrameRateLimit, SlowLimitsUseTheirWholeWindow) {
    for (int nLimit : {1, 2, 5}) {
        CFrameRate fr;
        ASSERT_EQ(fr.SetLimit(nLimit), S_OK);
        const auto a = Delivered(fr, 10000, 100, 100);  // 10 s at 10 frames per second
        // The 100 frames cover 10 s, so a limit of 5 should give about 50; one either way allows
        // for the window's edges.
        EXPECT_GE(static_cast<int>(a.size()), 10 * nLimit - 1) << nLimit;
        EXPECT_LE(static_cast<int>(a.size()), 10 * nLimit + 1) << nLimit;
    }
}

TEST(FrameRateLimit, HighLimitsPassAtMostOneFramePerSlot) {
    CFrameRate fr;
    ASSERT_EQ(fr.SetLimit(60), S_OK);
    EXPECT_TRUE(fr.CountFrame(10000));
    EXPECT_FALSE(fr.CountFrame(10005));
    // Sixty per second would need about 16.7 ms, yet 10 ms is enough here because the next slot
    // has begun.
    EXPECT_TRUE(fr.CountFrame(10010));
}

TEST(FrameRateLimit, OptionRangeAndBypass) {
    CFrameRate fr;
    ASSERT_EQ(fr.SetLimit(10), S_OK);
    EXPECT_EQ(fr.SetLimit(64), E_INVALIDARG);
    EXPECT_EQ(fr.SetLimit(-1), E_INVALIDARG);
    // The refused 64 and -1 must leave the earlier limit in force.
    EXPECT_EQ(fr.GetLimit(), 10u);
    fr.SetBypass(1);
    EXPECT_EQ(Delivered(fr, 10000, 10, 5).size(), 5u);
    fr.SetBypass(0);
    ASSERT_EQ(fr.SetLimit(0), S_OK);
    EXPECT_EQ(Delivered(fr, 20000, 1, 5).size(), 5u);
}

TEST(FrameRateCounter, GetFrameRate) {
    CFrameRate fr;
    unsigned f = 99, t = 99, total = 99;
    EXPECT_EQ(fr.GetFrameRate(nullptr, nullptr, nullptr, 0), E_POINTER);
    EXPECT_EQ(fr.GetFrameRate(&f, &t, &total, 5000), S_OK);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(total, 0u);

    fr.CountFrame(1000);
    fr.CountFrame(1100);
    EXPECT_EQ(fr.GetFrameRate(&f, &t, &total, 1500), S_OK);  // one sample: total and time since first
    EXPECT_EQ(f, 2u);
    EXPECT_EQ(t, 500u);
    EXPECT_EQ(total, 2u);

    f = t = 77;
    EXPECT_EQ(fr.GetFrameRate(nullptr, nullptr, &total, 1500), S_OK);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(f, 77u);

    // A sample is taken only when more than 3 s passed since the newest one.
    for (uint32_t tt = 1200; tt <= 40000; tt += 100) fr.CountFrame(tt);
    EXPECT_EQ(fr.GetFrameRate(&f, &t, &total, 40000), S_OK);
    // The loop adds (40000 - 1200) / 100 + 1 = 389 frames to the 2 counted before.
    EXPECT_EQ(total, 2u + 389u);
    EXPECT_GT(t, 26000u);
    EXPECT_LE(t, 30000u);
    EXPECT_EQ(f * 100, t);  // ten frames per second over the ring's span

    fr.ResetCounting();
    EXPECT_EQ(fr.GetFrameRate(&f, &t, &total, 50000), S_OK);
    EXPECT_EQ(total, 0u);
}
