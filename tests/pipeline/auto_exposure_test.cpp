/*
 * Tests auto exposure from the bottom up: rounding times to the flicker period, metering a frame
 * to a brightness of 0 to 255 or -1, and the controller that turns this brightness into a new time
 * and gain. The controller is driven first with hand-set AeState values, then in a closed loop
 * where a simulated scene answers each exposure. The record tests run the same path on an
 * ImagePipeline, from frame bytes through AeProcessFrame to the feedback callback. A frame counter
 * links the steps: a change resets it and the next two frames only count, so most tests preset it
 * to 2 to have their first frame evaluated.
 */
#include "pipeline/auto_exposure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/log.h"
#include "pipeline/pipeline_tables.h"

namespace orvalix {
namespace {

// Sets the private-flag word for one test and restores it.
class PrivateFlagScope {
public:
    explicit PrivateFlagScope(uint32_t nFlags) : m_nSaved(g_nPrivateFlag.load()) { g_nPrivateFlag.store(nFlags); }
    // Runs also when a fatal assertion leaves the test early, so the global word cannot leak into
    // later tests.
    ~PrivateFlagScope() { g_nPrivateFlag.store(m_nSaved); }

private:
    uint32_t m_nSaved;
};

// The defaults describe a camera with flicker control and a 15 s sensor maximum. With bAutoExpo
// false the time counts as manual and is rounded whatever bAlways says.
FlickerConfig Flicker(int32_t nHz, bool bAutoExpo, bool bAlways, uint32_t nMax = 15000000, bool bCapable = true) {
    FlickerConfig c;
    c.bHzCapable = bCapable;
    c.bFlickerAlways = bAlways;
    c.bAutoExpo = bAutoExpo;
    c.nHz = nHz;
    c.nSensorMaxExpoTime = nMax;
    return c;
}

// ---- flicker rounding -----------------------------------------------------------------------------

struct RoundCase {
    FlickerConfig cfg;
    uint32_t t;
    uint32_t nExpected;
};

TEST(FlickerRounding, Table) {
    const FlickerConfig m60 = Flicker(HZ_60, false, false), m50 = Flicker(HZ_50, false, false);
    // The 60 Hz period is 25000/3 us, so grid points are n x 25000 / 3 cut to whole microseconds:
    // 8333, 16666, 25000. Times below one period go up to one period, never to 0. If the rounded
    // time exceeds the sensor maximum, one period is taken off; if that would leave nothing, the
    // time is returned as it came. For 4294967295 at 50 Hz the nearest point, 4294970000, no
    // longer fits 32 bits, so the sum needs a wider type.
    const RoundCase cases[] = {
        {m60, 4000, 8333},
        {m60, 0, 8333},
        {m60, 12499, 8333},
        {m60, 12500, 16666},  // remainder 12500 rounds up
        {m60, 25000, 25000},
        {m60, 3600000000u, 3599991666u},  // one period less, still above: the controller clamps
        {Flicker(HZ_60, false, false, 3600000000u), 3600000000u, 3600000000u},
        {Flicker(HZ_60, false, false, 20000), 24000, 16666},  // above the sensor maximum: one period less
        {m50, 4999, 10000},
        {m50, 14999, 10000},
        {m50, 15000, 20000},
        {m50, 4294967295u, 4294960000u},  // no overflow at the top of the range
        {Flicker(HZ_50, false, false, 25000), 28000, 20000},
        {Flicker(HZ_DC, false, false), 4000, 4000},
        {Flicker(7, false, false), 4000, 4000},
        {Flicker(HZ_60, false, false, 15000000, false), 4000, 4000},  // no flicker control
        {Flicker(HZ_60, true, false), 4000, 4000},                    // auto exposure, flag clear
        {Flicker(HZ_60, true, true), 4000, 8333},                     // auto exposure, flag set
        {Flicker(HZ_60, false, false, 5000), 4000, 4000},             // no whole period fits
        {Flicker(HZ_50, false, false, 9999), 20000, 20000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundToFlickerPeriod(c.cfg, c.t), c.nExpected) << "hz " << c.cfg.nHz << " t " << c.t;
    }
}

TEST(FlickerRounding, ActiveOnlyWithControlAndMainsFrequency) {
    EXPECT_TRUE(IsAntiFlickerActive(Flicker(HZ_60, false, false)));
    EXPECT_TRUE(IsAntiFlickerActive(Flicker(HZ_50, true, true)));
    EXPECT_FALSE(IsAntiFlickerActive(Flicker(HZ_50, true, false)));
    EXPECT_FALSE(IsAntiFlickerActive(Flicker(HZ_DC, false, false)));
    EXPECT_FALSE(IsAntiFlickerActive(Flicker(HZ_60, false, false, 15000000, false)));
    FlickerConfig none = Flicker(HZ_60, false, false);
    // Without a pipeline the configuration behaves like the null record below: flicker control is
    // off and times pass through.
    none.bPipeline = false;
    EXPECT_FALSE(IsAntiFlickerActive(none));
    EXPECT_EQ(RoundToFlickerPeriod(none, 4000), 4000u);
    EXPECT_EQ(RoundToFlickerPeriod(static_cast<const ImagePipeline<uint8_t>*>(nullptr), 4000), 4000u);
}

// ---- metering -------------------------------------------------------------------------------------

// w x h bytes, each buffer row r holding r x 10.
std::vector<uint8_t> RowGradient(int32_t w, int32_t h, size_t nExtra = 0) {
    // The nExtra bytes after the pixels stay zero until a test writes sums there. Rows are told
    // apart by value only up to 26 rows, since r x 10 has to fit a byte.
    std::vector<uint8_t> v(size_t(w) * h + nExtra);
    for (int32_t r = 0; r < h; ++r) std::memset(v.data() + size_t(r) * w, r * 10, size_t(w));
    return v;
}

// Writes three 64-bit sums back to back in host byte order. memcpy is used because the target is a
// buffer of bytes or 16-bit words, not of int64_t.
void PutTrailer(uint8_t* p, int64_t r, int64_t g, int64_t b) {
    std::memcpy(p, &r, 8);
    std::memcpy(p + 8, &g, 8);
    std::memcpy(p + 16, &b, 8);
}

TEST(Metering, ByteGeometry) {
    const auto f = RowGradient(10, 10);
    // Rectangle rows count from the bottom: rows 0 and 1 are buffer rows 9 and 8.
    EXPECT_EQ(GetAverageIntensityByte(10, 10, RECT{0, 0, 5, 2}, 8, false, f.data(), f.size()), 85);
    EXPECT_EQ(GetAverageIntensityByte(10, 10, RECT{0, 7, 5, 9}, 8, false, f.data(), f.size()), 15);
    // Clipped to 0..9: the last row (buffer row 0) and column are never metered.
    EXPECT_EQ(GetAverageIntensityByte(10, 10, RECT{-5, -5, 100, 100}, 8, false, f.data(), f.size()), 50);
    EXPECT_EQ(GetAverageIntensityByte(10, 10, RECT{3, 3, 3, 6}, 8, false, f.data(), f.size()), -1);
    // Clipping the right edge to 9 leaves no column, so this counts as empty just like the
    // zero-width rectangle above.
    EXPECT_EQ(GetAverageIntensityByte(10, 10, RECT{9, 0, 12, 3}, 8, false, f.data(), f.size()), -1);
    // The byte cut off lies outside the rectangle. The size is checked against the whole frame,
    // not against the metered part.
    EXPECT_EQ(GetAverageIntensityByte(10, 10, RECT{0, 0, 5, 2}, 8, false, f.data(), f.size() - 1), -1);
    EXPECT_EQ(GetAverageIntensityByte(10, 10, RECT{0, 0, 5, 2}, 8, false, nullptr, 0), -1);
}

struct HwCase {
    uint32_t nBits;
    int64_t s[3];
    int32_t nExpected;
};

TEST(Metering, ByteHardwareSums) {
    // 4 x 4 rectangle: the luminance of the sums over 16 pixels.
    const HwCase cases[] = {
        {8, {1608, 1608, 1608}, 100},
        {10, {6432, 6432, 6432}, 100},  // sums at 10 bits are divided by 4 first
        {8, {16000, 0, 0}, 298},        // limited below
        {8, {-5000, -5000, -5000}, 0},
        {8, {0, 16000, 0}, 586},
    };
    for (const auto& c : cases) {
        // The pixels inside the rectangle average 45, so a result of 100 can only come from the
        // sums and not from the image.
        auto f = RowGradient(8, 8, kAeTrailerBytes);
        // The sums start right behind the 64 pixels.
        PutTrailer(f.data() + 64, c.s[0], c.s[1], c.s[2]);
        EXPECT_EQ(GetAverageIntensityByte(8, 8, RECT{1, 1, 5, 5}, c.nBits, true, f.data(), f.size()),
                  std::min(c.nExpected, 255));
    }
    auto f = RowGradient(8, 8, kAeTrailerBytes);
    // One byte short of the full trailer makes the frame unmetered; it does not fall back to
    // averaging the pixels.
    EXPECT_EQ(GetAverageIntensityByte(8, 8, RECT{1, 1, 5, 5}, 8, true, f.data(), f.size() - 1), -1);
}

TEST(Metering, UshortScalesTheMean) {
    std::vector<uint16_t> f(64, 1600);
    // The size argument is in bytes, hence twice the element count. At 12 bits 1600 is divided by
    // 16 to 100, and at 16 bits by 256 to 6.
    EXPECT_EQ(GetAverageIntensityUshort(8, 8, RECT{0, 0, 4, 4}, 12, false, f.data(), f.size() * 2), 100);
    EXPECT_EQ(GetAverageIntensityUshort(8, 8, RECT{0, 0, 4, 4}, 16, false, f.data(), f.size() * 2), 6);
    std::fill(f.begin(), f.end(), uint16_t(65535));
    // Samples above the stated depth are possible in a 16-bit word: 65535 at 10 bits scales to
    // 16383 and is limited to 255.
    EXPECT_EQ(GetAverageIntensityUshort(8, 8, RECT{0, 0, 4, 4}, 10, false, f.data(), f.size() * 2), 255);
    // All pixels are zero here, so the 100 comes from the sums: 25600 over 16 pixels is 1600,
    // divided by 16.
    std::vector<uint16_t> h(64 + kAeTrailerBytes / 2, 0);
    PutTrailer(reinterpret_cast<uint8_t*>(h.data() + 64), 16 * 1600, 16 * 1600, 16 * 1600);
    EXPECT_EQ(GetAverageIntensityUshort(8, 8, RECT{0, 0, 4, 4}, 12, true, h.data(), h.size() * 2), 100);
}

TEST(Metering, YuvLumaThroughExpansion) {
    int32_t aExpand[256];
    BuildLumaExpand(aExpand);
    const int32_t w = 4, h = 4;
    std::vector<uint8_t> uyvy(size_t(w) * h * 2, 128), vuyy(size_t(w) * h * 2, 128);
    // Luma sits in the odd bytes of UYVY and in bytes 2 and 3 of each four in VUYY. The other
    // bytes stay at 128, so reading the wrong ones would change the mean.
    for (size_t i = 1; i < uyvy.size(); i += 2) uyvy[i] = 116;  // expands to 116
    for (size_t i = 0; i < vuyy.size(); i += 4) vuyy[i + 2] = vuyy[i + 3] = 216;  // expands to 232
    EXPECT_EQ(GetAverageIntensityYuv(w, h, RECT{0, 0, 3, 3}, uyvy.data(), aExpand, false, PIXFMT_UYVY, 8, uyvy.size()), 116);
    EXPECT_EQ(GetAverageIntensityYuv(w, h, RECT{0, 0, 3, 3}, vuyy.data(), aExpand, false, PIXFMT_VUYY, 8, vuyy.size()), 232);
    std::fill(uyvy.begin(), uyvy.end(), uint8_t(0));  // luma below 16 expands below 0
    EXPECT_EQ(GetAverageIntensityYuv(w, h, RECT{0, 0, 3, 3}, uyvy.data(), aExpand, false, PIXFMT_UYVY, 8, uyvy.size()), 0);
    // A format that is not one of the packed YUV layouts is reported as not metered.
    EXPECT_EQ(GetAverageIntensityYuv(w, h, RECT{0, 0, 3, 3}, uyvy.data(), aExpand, false, PIXFMT_RAW8, 8, uyvy.size()), -1);
}

TEST(Metering, PlaneThreeHalvesAndWideSamples) {
    std::vector<uint8_t> f(64, 100);
    // The plane mean is multiplied by 3/2: 100 gives 150, while 200 would give 300 and is limited
    // to 255.
    EXPECT_EQ(GetAverageIntensityPlane(8, 8, RECT{0, 0, 4, 4}, f.data(), PIXFMT_GMCY8, 8, f.size()), 150);
    std::fill(f.begin(), f.end(), uint8_t(200));
    EXPECT_EQ(GetAverageIntensityPlane(8, 8, RECT{0, 0, 4, 4}, f.data(), PIXFMT_GMCY8, 8, f.size()), 255);
    // Format 10 holds 12-bit samples in 16-bit words.
    std::vector<uint16_t> w(64, 1600);
    EXPECT_EQ(GetAverageIntensityPlane(8, 8, RECT{0, 0, 4, 4}, reinterpret_cast<const uint8_t*>(w.data()),
                                       PIXFMT_GMCY12, 12, w.size() * 2),
              150);
    // 64 bytes would be a full frame at one byte a pixel, but this format needs 128, so the frame
    // is refused.
    EXPECT_EQ(GetAverageIntensityPlane(8, 8, RECT{0, 0, 4, 4}, reinterpret_cast<const uint8_t*>(w.data()),
                                       PIXFMT_GMCY12, 12, w.size()),
              -1);
}

// ---- controller: scripted frames ------------------------------------------------------------------

AeState BaseState(bool bGain = true, FlickerConfig f = Flicker(HZ_DC, true, true)) {
    AeState s;
    s.nTarget = 120;
    s.bGainAllowed = bGain;
    s.flicker = f;
    s.aeMinExpoTime = 100;
    s.aeMaxExpoTime = 1000000;
    s.aeMinGain = 100;
    s.aeMaxGain = 800;
    s.nExpoTime = s.lastExpoTime = 10000;
    s.nGain = s.lastGain = 100;
    s.aeFrameCounter = 2;
    return s;
}

TEST(AeController, NotMeteredChangesNothing) {
    AeState s = BaseState();
    // A brightness of -1 means no measurement. The frame must not count towards the wait after a
    // change either, so the counter stays.
    const AeStepResult r = AeControllerStep(s, -1);
    EXPECT_FALSE(r.bChanged);
    EXPECT_EQ(s.aeFrameCounter, 2u);
    EXPECT_EQ(s.nExpoTime, 10000u);
}

TEST(AeController, ZeroBrightnessCountsAsOne) {
    AeState s = BaseState();
    // Taken as 1, the brightness asks for 120 times the exposure. It also keeps the ratio of
    // target to brightness from dividing by zero.
    const AeStepResult r = AeControllerStep(s, 0);
    EXPECT_EQ(s.aeStatus, 1u);
    EXPECT_EQ(s.aeRefBri[0], 1);
    EXPECT_TRUE(r.bChanged);
    EXPECT_EQ(r.nExpoTime, 100000u);  // ten times, the limit of one step
    EXPECT_EQ(s.aeFrameCounter, 0u);
}

TEST(AeController, CountsTwoFramesAfterAChange) {
    AeState s = BaseState();
    // 60 is half the target, so the time doubles. The two frames at 90 that follow are off target
    // but only raise the counter; the third one is acted on.
    ASSERT_TRUE(AeControllerStep(s, 60).bChanged);
    EXPECT_EQ(s.nExpoTime, 20000u);
    EXPECT_FALSE(AeControllerStep(s, 120 - 30).bChanged);
    EXPECT_FALSE(AeControllerStep(s, 120 - 30).bChanged);
    EXPECT_EQ(s.aeFrameCounter, 2u);
    EXPECT_TRUE(AeControllerStep(s, 90).bChanged);
}

TEST(AeController, StableDropsToIdleAndEvaluatesTheNextFrame) {
    AeState s = BaseState();
    ASSERT_TRUE(AeControllerStep(s, 60).bChanged);
    AeControllerStep(s, 118);
    AeControllerStep(s, 118);
    ASSERT_EQ(s.aeStatus, 1u);
    // This is the first evaluated frame after the change. It lies close enough to the target, so
    // the search ends in state 0 and the counter is not reset.
    EXPECT_FALSE(AeControllerStep(s, 118).bChanged);
    EXPECT_EQ(s.aeStatus, 0u);
    EXPECT_EQ(s.aeFrameCounter, 2u);  // the next frame is evaluated
    EXPECT_FALSE(AeControllerStep(s, 121).bChanged);
    EXPECT_EQ(s.aeFrameCounter, 3u);
}

TEST(AeController, SaturatedAtRestDropsToTheMinimumAtOnce) {
    AeState s = BaseState();
    s.nGain = s.lastGain = 400;
    // With the counter at 0 an ordinary frame would only be counted. A saturated one says nothing
    // about how far off the exposure is, so waiting gains nothing and both time and gain go to
    // their minimum.
    s.aeFrameCounter = 0;
    const AeStepResult r = AeControllerStep(s, 240);
    EXPECT_TRUE(r.bChanged);
    EXPECT_EQ(r.nExpoTime, 100u);
    EXPECT_EQ(r.nGain, 100u);
}

TEST(AeController, OffGridTimeIsSnappedAndTheStateReset) {
    AeState s = BaseState(true, Flicker(HZ_50, true, true));
    // 30010 is 10 us off the 50 Hz grid, one more than is tolerated. The correction comes before
    // any search, and the references of state 2 are dropped because they belong to other times.
    s.nExpoTime = s.lastExpoTime = 30010;
    s.aeStatus = 2;
    const AeStepResult r = AeControllerStep(s, 100);
    EXPECT_TRUE(r.bChanged);
    EXPECT_EQ(r.nExpoTime, 30000u);
    EXPECT_EQ(s.aeStatus, 0u);
    s.nExpoTime = s.lastExpoTime = 30009;  // within 9 us stays
    // 100 is well off the target, but the frame after a change only counts, so a snap is the one
    // thing that could still alter the time.
    EXPECT_FALSE(AeControllerStep(s, 100).bChanged);
}

TEST(AeController, FlickerRoundingFollowsThePrivateFlag) {
    // With the flag clear, times chosen by auto exposure are not rounded.
    AeState s = BaseState(false, Flicker(HZ_60, true, false));
    AeStepResult r = AeControllerStep(s, 60);
    EXPECT_EQ(r.nExpoTime, 20000u);
    s = BaseState(false, Flicker(HZ_60, true, true));
    // The start has to lie on the 60 Hz grid, otherwise the step would be spent on snapping 10000.
    // Doubling 8333 gives 16666, the second grid point.
    s.nExpoTime = s.lastExpoTime = 8333;
    r = AeControllerStep(s, 60);
    EXPECT_EQ(r.nExpoTime, 16666u);
}

TEST(AeController, RangeClampResetsTheState) {
    AeState s = BaseState();
    // The current 10000 is now out of range. The step is used to bring it back to the limit and
    // restart from state 0, whatever the brightness.
    s.aeMaxExpoTime = 5000;
    s.aeStatus = 1;
    const AeStepResult r = AeControllerStep(s, 100);
    EXPECT_TRUE(r.bChanged);
    EXPECT_EQ(r.nExpoTime, 5000u);
    EXPECT_EQ(s.aeStatus, 0u);
}

TEST(AeController, GainIsMovedIntoTimeFirst) {
    AeState s = BaseState();
    // Time 10000 at gain 200 equals time 20000 at gain 100, so the brightness stays the same with
    // less gain. The frame at 60 is not searched on yet, hence state 0.
    s.nGain = s.lastGain = 200;
    const AeStepResult r = AeControllerStep(s, 60);
    EXPECT_TRUE(r.bChanged);
    EXPECT_EQ(r.nExpoTime, 20000u);
    EXPECT_EQ(r.nGain, 100u);
    EXPECT_EQ(s.aeStatus, 0u);
}

TEST(AeController, NeedsAdjustRules) {
    AeState s = BaseState();
    // State 1 has a single reference. From 60, below the target of 120, the rule fires once the
    // brightness falls 3 further away (57) but not 2 (58); from 180 it fires in the other
    // direction. Moving past the target to 100 is no reason.
    s.aeStatus = 1;
    s.aeRefBri[0] = 60;
    EXPECT_FALSE(AeNeedsAdjust(s, 58, true));
    EXPECT_TRUE(AeNeedsAdjust(s, 57, true));
    s.aeRefBri[0] = 180;
    EXPECT_TRUE(AeNeedsAdjust(s, 183, true));
    EXPECT_FALSE(AeNeedsAdjust(s, 100, true));

    // State 2 holds a bracket, here brightness 100 to 140 at 1000 to 2000 us. The checks below
    // change one value at a time, so each depends on what the lines before it left in the state.
    s.aeStatus = 2;
    s.aeRefBri[0] = 100;
    s.aeRefBri[1] = 140;
    s.aeRefExpTime[0] = 1000;
    s.aeRefExpTime[1] = 2000;
    s.aeRefGain[0] = s.aeRefGain[1] = 100;
    s.aeLastBri = 110;
    EXPECT_FALSE(AeNeedsAdjust(s, 130, true));  // d = 20, |B - A| = 10
    EXPECT_TRUE(AeNeedsAdjust(s, 160, true));   // outside the bracket
    s.aeLastBri = 105;
    EXPECT_TRUE(AeNeedsAdjust(s, 104, true));  // moved 1 while 16 away from the target
    s.aeLastBri = 130;
    EXPECT_FALSE(AeNeedsAdjust(s, 130, true));  // d = 0, ratio 2
    s.aeRefExpTime[1] = 6000;
    EXPECT_TRUE(AeNeedsAdjust(s, 130, true));  // ratio 6
    s.aeRefExpTime[1] = 500;
    EXPECT_TRUE(AeNeedsAdjust(s, 130, true));  // times inverted
    // Without a search under way there is nothing to restart, even at brightness 10.
    s.aeStatus = 0;
    EXPECT_FALSE(AeNeedsAdjust(s, 10, true));
}

// References 0 and 1 bracket the exposure time and are used by states 1 and 2; references 2 and 3
// bracket the gain in states 3 and 4. Entries left out are zero.
struct ComputeCase {
    const char* pszName;
    int32_t nHz;
    uint32_t nStatus;
    int32_t aBri[4];
    uint32_t aTime[4];
    uint32_t aGain[4];
    uint32_t nExpectedTime;
    uint32_t nExpectedGain;
};

TEST(AeController, ComputeExposureCases) {
    // Target 120, limits 100 .. 1,000,000 us and gain 100 .. 800; previous proposal (777, 555).
    const ComputeCase cases[] = {
        {"1: more light at the maximum time: gain", HZ_DC, 1, {60}, {1000000}, {150}, 1000000, 300},
        {"1: more light", HZ_DC, 1, {60}, {10000}, {150}, 20000, 100},
        {"1: at most ten times", HZ_DC, 1, {2}, {10000}, {100}, 100000, 100},
        {"1: one period more when rounding stays", HZ_50, 1, {115}, {20000}, {100}, 30000, 100},
        {"1: less light with gain: gain first", HZ_DC, 1, {240}, {10000}, {400}, 10000, 200},
        {"1: one period less when rounding stays", HZ_50, 1, {125}, {20000}, {100}, 10000, 100},
        {"2: secant", HZ_DC, 2, {100, 140}, {10000, 20000}, {100, 100}, 15000, 100},
        {"2: saturated upper reference", HZ_DC, 2, {100, 240}, {10000, 20000}, {100, 100}, 12500, 100},
        {"2: gain secant at the maximum time", HZ_DC, 2, {80, 140}, {1000000, 1000000}, {200, 500}, 1000000, 400},
        {"2: gain midpoint at the maximum time", HZ_DC, 2, {80, 240}, {1000000, 1000000}, {200, 500}, 1000000, 350},
        {"2: one period wide: lower time", HZ_50, 2, {100, 140}, {20000, 30000}, {100, 100}, 20000, 100},
        {"2: secant on the lower time steps up", HZ_50, 2, {110, 200}, {20000, 50000}, {100, 100}, 30000, 100},
        {"2: negative secant clamps at 0", HZ_DC, 2, {150, 160}, {1000, 20000}, {100, 100}, 0, 100},
        {"3: gain step", HZ_DC, 3, {0, 0, 100}, {0, 0, 30000}, {0, 0, 150}, 30000, 180},
        {"4: gain secant, time kept", HZ_DC, 4, {0, 0, 100, 160}, {0, 0, 30000, 30000}, {0, 0, 100, 200}, 777, 134},
        {"other states: nothing", HZ_DC, 7, {}, {}, {}, 777, 555},
    };
    for (const auto& c : cases) {
        AeState s = BaseState(true, Flicker(c.nHz, true, true));
        s.aeStatus = c.nStatus;
        std::copy(std::begin(c.aBri), std::end(c.aBri), s.aeRefBri);
        std::copy(std::begin(c.aTime), std::end(c.aTime), s.aeRefExpTime);
        std::copy(std::begin(c.aGain), std::end(c.aGain), s.aeRefGain);
        // Neither number is an expected result of a search case, so a value left unwritten shows
        // up as 777 or 555.
        uint32_t nTn = 777, nGn = 555;
        AeComputeExposure(s, nTn, nGn, true);
        EXPECT_EQ(nTn, c.nExpectedTime) << c.pszName;
        EXPECT_EQ(nGn, c.nExpectedGain) << c.pszName;
        // The first call may have overwritten the gain, so the marker is set again before the call
        // that must leave it alone.
        nGn = 555;
        AeComputeExposure(s, nTn, nGn, false);
        EXPECT_EQ(nGn, 555u) << c.pszName << ": the gain is not proposed while it is not allowed";
    }
}

// ---- controller: closed loop ----------------------------------------------------------------------

// Brightness of a scene of nPerSecond at 1 s and unity gain.
int32_t SceneBrightness(double dPerSecond, uint32_t t, uint16_t g) {
    // The value is cut to a whole number and stops at 255 like a sensor: a scene of 2000 at 20000
    // us and gain 200 gives 80.
    const double b = dPerSecond * (static_cast<double>(t) / 1e6) * (static_cast<double>(g) / 100.0);
    return b >= 255.0 ? 255 : static_cast<int32_t>(b);
}

// DarkLimit means that even the longest time and highest permitted gain stay below the target;
// BrightLimit means that the shortest time at unity gain is still above it.
enum class Outcome { Target, DarkLimit, BrightLimit };

struct LoopCase {
    int32_t nHz;
    bool bGain;
    int32_t nTarget;
    double dScene;
    Outcome outcome;
};

TEST(AeController, ClosedLoopConverges) {
    const double aScenes[] = {30.0, 300.0, 2000.0, 12000.0, 90000.0, 700000.0};
    std::vector<LoopCase> cases;
    for (int32_t nHz : {HZ_DC, HZ_50, HZ_60}) {
        for (bool bGain : {true, false}) {
            for (int32_t nTarget : {40, 200}) {
                for (double d : aScenes) {
                    const double dNeed = nTarget / d * 1e6;  // time at unity gain
                    Outcome o = Outcome::Target;
                    // Gain 800 stretches the 1 s maximum to 8 s. Scene 30 with target 200 needs
                    // 6.7 s, so it is reachable with gain and a dark limit without it.
                    if (dNeed > 1000000.0 * (bGain ? 8.0 : 1.0)) o = Outcome::DarkLimit;
                    // On a flicker grid the 100 us minimum becomes one whole period. Scene 90000
                    // saturates at 10000 us, so at 50 Hz it ends at the bright limit for both
                    // targets.
                    const uint32_t nTlo = nHz == HZ_DC ? 100 : (nHz == HZ_50 ? 10000 : 8333);
                    if (SceneBrightness(d, nTlo, 100) > nTarget + kAeTolerance) o = Outcome::BrightLimit;
                    cases.push_back({nHz, bGain, nTarget, d, o});
                }
            }
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hz " << c.nHz << " gain " << c.bGain << " target " << c.nTarget
                                        << " scene " << c.dScene);
        AeState s = BaseState(c.bGain, Flicker(c.nHz, true, true));
        s.nTarget = c.nTarget;
        const bool F = IsAntiFlickerActive(s.flicker);
        // The limits pass through the same rounding as the controller's times; comparing with the
        // raw 100 us would accept times below one period.
        const uint32_t nTlo = RoundToFlickerPeriod(s.flicker, s.aeMinExpoTime);
        const uint32_t nThi = RoundToFlickerPeriod(s.flicker, s.aeMaxExpoTime);
        // -100 lies far enough back for a change on the very first frame to pass the spacing check
        // below.
        int nSettled = -1, nLastChange = -100;
        int32_t nBri = 0;
        for (int i = 0; i < 600; ++i) {
            // The scene answers with the exposure now in force, so each change shows in the very
            // next frame.
            nBri = SceneBrightness(c.dScene, s.nExpoTime, s.nGain);
            const AeStepResult r = AeControllerStep(s, nBri);
            ASSERT_GE(s.nExpoTime, nTlo);
            ASSERT_LE(s.nExpoTime, nThi);
            if (F) {
                // The cast to a signed 64-bit type comes before the subtraction, which would
                // otherwise wrap when the rounded time is the smaller one.
                ASSERT_LE(std::abs(int64_t(RoundToFlickerPeriod(s.flicker, s.nExpoTime)) - s.nExpoTime), 9);
            }
            // Without a grid, gain may rise only once the time is at its maximum. On a grid it may
            // rise earlier, to fill the gap between two neighbouring periods, so that case is
            // exempt unless gain is forbidden.
            if ((!F && s.nExpoTime < nThi) || !c.bGain) {
                ASSERT_EQ(s.nGain, 100u) << "frame " << i;
            }
            if (r.bChanged) {
                // After a change the next two frames only count, unless they are saturated.
                if (nBri <= kAeSaturated) {
                    ASSERT_GE(i - nLastChange, 3) << "frame " << i;
                }
                nLastChange = i;
                nSettled = -1;
            } else if (nSettled < 0 && i - nLastChange > 6) {
                nSettled = i;
            }
        }
        ASSERT_GE(nSettled, 0) << "never settled";
        ASSERT_LT(nLastChange, 300) << "still changing late";
        // Measured again because nBri was taken before the last step.
        nBri = SceneBrightness(c.dScene, s.nExpoTime, s.nGain);
        switch (c.outcome) {
            case Outcome::Target:
                if (!F || c.bGain) {
                    EXPECT_LE(std::abs(nBri - c.nTarget), kAeTolerance) << "T " << s.nExpoTime << " G " << s.nGain;
                } else {
                    // On the period grid without gain: the best grid point around the target.
                    EXPECT_LE(std::abs(nBri - c.nTarget),
                              SceneBrightness(c.dScene, RoundToFlickerPeriod(s.flicker, 1), 100) + kAeTolerance);
                }
                break;
            case Outcome::DarkLimit:
                EXPECT_EQ(s.nExpoTime, nThi);
                EXPECT_EQ(s.nGain, c.bGain ? 800u : 100u);
                break;
            case Outcome::BrightLimit:
                EXPECT_EQ(s.nExpoTime, nTlo);
                EXPECT_EQ(s.nGain, 100u);
                break;
        }
    }
}

// ---- record glue --------------------------------------------------------------------------------

PipelineConfig AeConfig(uint64_t nFlags = MFLAG_MONO) {
    PipelineConfig c;
    c.nModelFlags = nFlags;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.nPixelFormat = PIXFMT_RAW8;
    c.nWidth = c.nOutWidth = c.nMaxWidth = 10;
    c.nHeight = c.nOutHeight = c.nMaxHeight = 10;
    c.nMinGain = 100;
    c.nMaxGain = 800;
    c.nGain = 100;
    c.nMinExpoTime = 100;
    c.nMaxExpoTime = 1000000;
    c.nExpoTime = 10000;
    return c;
}

struct FeedbackSpy {
    ImagePipeline<uint8_t>* pRec = nullptr;
    int nCalls = 0;
    uint32_t nTime = 0;
    uint16_t nGain = 0;
    uint32_t nStoredTime = 0;
    // A static function with the spy as its context, as the callback takes a plain function
    // pointer.
    static void Fn(uint32_t t, uint16_t g, void* pCtx) {
        auto* p = static_cast<FeedbackSpy*>(pCtx);
        ++p->nCalls;
        p->nTime = t;
        p->nGain = g;
        // The helper re-reads the record's exposure time: it is already stored.
        p->nStoredTime = static_cast<uint32_t>(ParamLoad(p->pRec->params.nExpoTime));
    }
};

class AeRecord : public testing::Test {
protected:
    void SetUp() override {
        rec = ImagePipeline<uint8_t>::Create(AeConfig(), nullptr);
        // A fatal failure here makes the framework skip the test body, so the tests can use rec
        // without checking it.
        ASSERT_TRUE(rec);
        ParamStore(rec->params.bAutoExpo, 1);
        ParamStore(rec->params.nHz, HZ_DC);
        // Makes the first frame of a test evaluated instead of counted.
        rec->aeFrameCounter = 2;
        spy.pRec = rec.get();
        rec->pfnAeFeedback.Set(&FeedbackSpy::Fn, &spy);
    }
    std::unique_ptr<ImagePipeline<uint8_t>> rec;
    FeedbackSpy spy;
};

TEST_F(AeRecord, FrameStepProgramsThroughTheCallback) {
    std::vector<uint8_t> f(100, 60);
    // A flat frame of 60 doubles the time from 10000. The new time has to reach the callback, the
    // parameter and the controller's own last and proposed values alike.
    EXPECT_TRUE(AeProcessFrame(*rec, f.data(), f.size(), nullptr));
    EXPECT_EQ(spy.nCalls, 1);
    EXPECT_EQ(spy.nTime, 20000u);
    EXPECT_EQ(spy.nGain, 100u);
    EXPECT_EQ(spy.nStoredTime, 20000u);
    EXPECT_EQ(static_cast<uint32_t>(ParamLoad(rec->params.nExpoTime)), 20000u);
    EXPECT_EQ(rec->lastExpoTime, 20000u);
    EXPECT_EQ(rec->aeProposedExpoTime, 20000u);
}

TEST_F(AeRecord, SkippedWithoutAutoExposureOrForUnmeteredFormats) {
    std::vector<uint8_t> f(100, 60);
    ParamStore(rec->params.bAutoExpo, 0);
    EXPECT_FALSE(AeProcessFrame(*rec, f.data(), f.size(), nullptr));
    // The counter is checked too, because a skipped frame must not bring the next evaluation
    // closer.
    EXPECT_EQ(rec->aeFrameCounter, 2u);
    ParamStore(rec->params.bAutoExpo, 1);
    rec->nPixelFormat = PIXFMT_RGB888;
    EXPECT_FALSE(AeProcessFrame(*rec, f.data(), f.size(), nullptr));
    EXPECT_EQ(rec->aeFrameCounter, 2u);
    EXPECT_EQ(spy.nCalls, 0);
}

TEST_F(AeRecord, EmptyRectangleDoesNotAdvance) {
    std::vector<uint8_t> f(100, 60);
    rec->rcAePix = RECT{4, 4, 4, 8};
    EXPECT_FALSE(AeProcessFrame(*rec, f.data(), f.size(), nullptr));
    EXPECT_EQ(rec->aeFrameCounter, 2u);
    EXPECT_EQ(rec->aeStatus, 0u);
    EXPECT_EQ(spy.nCalls, 0);
}

TEST_F(AeRecord, RegionRelativeRectangle) {
    // A 6 x 6 frame of the region {2, 2, 8, 8}; buffer row r holds r x 10.
    const auto f = RowGradient(6, 6);
    const RECT rcRegion{2, 2, 8, 8};
    rec->rcAePix = RECT{3, 3, 5, 5};  // rows 1, 2 of the region: buffer rows 4 and 3
    // The rectangle is in full-image coordinates and is shifted by the region's origin to {1, 1,
    // 3, 3}. The two buffer rows hold 40 and 30, mean 35.
    EXPECT_EQ(AeMeterFrame(*rec, f.data(), f.size(), &rcRegion), 35);
    rec->rcAePix = RECT{1, 3, 5, 5};  // not inside the region
    // A rectangle that sticks out of the region is refused as a whole, unlike one beyond the frame
    // edge, which is clipped.
    EXPECT_EQ(AeMeterFrame(*rec, f.data(), f.size(), &rcRegion), -1);
    EXPECT_FALSE(AeProcessFrame(*rec, f.data(), f.size(), &rcRegion));
    EXPECT_EQ(rec->aeFrameCounter, 2u);
}

TEST_F(AeRecord, LoweredMaximumClampsOnTheNextFrame) {
    rec->LimitAutoExpo(5000, 0);
    EXPECT_EQ(rec->aeMaxExpoTime, 5000u);
    rec->LimitAutoExpo(900000, 0);  // raising has no effect on a live record
    EXPECT_EQ(rec->aeMaxExpoTime, 5000u);
    // The frame is exactly on target, so the only cause for a change is the time of 10000 above
    // the new maximum.
    std::vector<uint8_t> f(100, 120);
    EXPECT_TRUE(AeProcessFrame(*rec, f.data(), f.size(), nullptr));
    EXPECT_EQ(spy.nTime, 5000u);
}

TEST_F(AeRecord, GainLeftAloneWhenNotAllowed) {
    ParamStore(rec->params.nOrientFlags, ORIENT_AE_NO_GAIN);
    ParamStore(rec->params.nAeGain, uint16_t(300));
    rec->lastGain = 300;
    std::vector<uint8_t> f(100, 60);
    EXPECT_TRUE(AeProcessFrame(*rec, f.data(), f.size(), nullptr));
    // The callback still receives a gain, namely the current 300. Were gain allowed, it would
    // first have been traded for a longer time.
    EXPECT_EQ(spy.nGain, 300u);
    EXPECT_EQ(spy.nTime, 20000u);
}

// ---- decisions ------------------------------------------------------------------------------------

// A bracket of two references nWidth apart on the lower grid point nT0, evaluated with a frame inside
// it: one period wide hands over to the gain at the lower time (state 3), wider or narrower is
// searched on (state 2). The 60 Hz grid steps by 8333 and 8334, so the period holds to 1 us.
TEST(AutoExposure, AcceptsFlickerBracketOfOnePeriodPlusMinusOneMicrosecond) {
    struct Grid {
        int32_t nHz;
        uint32_t nPeriod, nT0;
    };
    for (const Grid g : {Grid{HZ_50, 10000, 20000}, Grid{HZ_60, 8333, 16666}}) {
        for (int32_t nOff = -2; nOff <= 2; ++nOff) {
            const bool bAccepted = std::abs(nOff) <= 1;
            // The sum is unsigned, and a negative nOff wraps to the right result. At 60 Hz the
            // true neighbour of 16666 is 25000, which is nOff = 1; without the tolerance the
            // bracket would never be accepted.
            const uint32_t nT1 = g.nT0 + g.nPeriod + nOff;
            SCOPED_TRACE(testing::Message() << "hz " << g.nHz << " width " << g.nPeriod + nOff);
            AeState s = BaseState(true, Flicker(g.nHz, true, true));
            s.nExpoTime = s.lastExpoTime = g.nT0;
            s.aeStatus = 2;
            s.aeRefBri[0] = 110;
            s.aeRefBri[1] = 130;
            s.aeRefExpTime[0] = g.nT0;
            s.aeRefExpTime[1] = nT1;
            s.aeRefGain[0] = s.aeRefGain[1] = 100;
            // Equal to the frame's brightness, so no movement is seen and the step does not
            // restart the search. The next assertion makes sure of that before the state is
            // judged.
            s.aeLastBri = 112;
            ASSERT_FALSE(AeNeedsAdjust(s, 112, true));
            AeControllerStep(s, 112);
            EXPECT_EQ(s.aeStatus, bAccepted ? 3u : 2u);
            if (bAccepted) {
                EXPECT_EQ(s.aeRefExpTime[2], g.nT0);
                EXPECT_EQ(s.aeRefGain[2], 100u);
                EXPECT_EQ(s.nExpoTime, g.nT0);
                // The frame at 112 is below the target of 120 and the time stays at the lower grid
                // point, so the rest must come from gain.
                EXPECT_GT(s.nGain, 100u);
            }
            // The proposal of a bracket still searched: held at the lower time up to one period and
            // 1 us, a grid point inside the bracket beyond.
            s.aeStatus = 2;
            s.aeRefBri[0] = 110;
            s.aeRefExpTime[0] = g.nT0;
            s.aeRefGain[0] = 100;
            uint32_t nTn = 0, nGn = 0;
            AeComputeExposure(s, nTn, nGn, true);
            if (nOff <= 1) {
                EXPECT_EQ(nTn, g.nT0);
            } else {
                // At nOff = 2 one grid point lies strictly inside the bracket, 30000 at 50 Hz and
                // 25000 at 60 Hz, so the search can still narrow it.
                EXPECT_GT(nTn, g.nT0);
                EXPECT_LT(nTn, nT1);
            }
        }
    }
}

// Pixel format 10 holds samples of the record's bit depth in 16-bit words: each is brought to the
// 8-bit scale by that depth, and the frame must hold two bytes a pixel.
TEST(AutoExposure, MetersPixelFormat10AsSixteenBitSamplesScaledByTheBitDepth) {
    auto rec = ImagePipeline<uint8_t>::Create(AeConfig(), nullptr);
    ASSERT_TRUE(rec);
    rec->nPixelFormat = PIXFMT_GMCY12;
    for (uint8_t nBits : {10, 12, 14, 16}) {
        SCOPED_TRACE(testing::Message() << int(nBits) << " bits");
        rec->nBits = nBits;
        const uint32_t nShift = nBits - 8;
        // The plane factor of 3/2 applies here as well: 80 gives 120, 170 gives exactly 255, and 1
        // gives 1.5, cut to 1.
        for (const auto& [nSample, nExpected] : {std::pair{80u, 120}, std::pair{170u, 255}, std::pair{1u, 1}}) {
            const std::vector<uint16_t> f(100, uint16_t(nSample << nShift));
            const auto* p = reinterpret_cast<const uint8_t*>(f.data());
            EXPECT_EQ(AeMeterFrame(*rec, p, f.size() * 2, nullptr), nExpected) << nSample;
            // One byte less than two per pixel is refused, although it is far more than an 8-bit
            // frame would need.
            EXPECT_EQ(AeMeterFrame(*rec, p, f.size() * 2 - 1, nullptr), -1) << nSample;
        }
    }
}

TEST(AeRecordFlicker, RecordRoundingReadsThePrivateFlag) {
    // The model flag for flicker control is what makes the record capable of rounding; AeConfig's
    // default leaves it out.
    auto rec = ImagePipeline<uint16_t>::Create(AeConfig(MFLAG_MONO | MFLAG_HZ), nullptr);
    ASSERT_TRUE(rec);
    ParamStore(rec->params.nHz, HZ_50);
    ParamStore(rec->params.bAutoExpo, 1);
    {
        PrivateFlagScope flags(PRIVATEFLAG_FLICKER_ALWAYS);
        // The overload taking a record collects the frequency, the auto exposure switch and the
        // global flag itself, where the tests above pass them in a FlickerConfig.
        EXPECT_EQ(RoundToFlickerPeriod(rec.get(), 4999), 10000u);
        EXPECT_TRUE(IsAntiFlickerActive(rec.get()));
    }
    {
        PrivateFlagScope flags(0);
        EXPECT_EQ(RoundToFlickerPeriod(rec.get(), 4999), 4999u);
        EXPECT_FALSE(IsAntiFlickerActive(rec.get()));
        ParamStore(rec->params.bAutoExpo, 0);  // manual times are always rounded
        EXPECT_EQ(RoundToFlickerPeriod(rec.get(), 4999), 10000u);
    }
}

}  // namespace
}  // namespace orvalix
