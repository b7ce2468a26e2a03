/*
 * These tests treat the settings as a plain value, with no pipeline behind them. They pin the
 * 136-byte little-endian stored form, the copies between a private snapshot and a shared one, the
 * defaults for each mode, and the limits ClampParams enforces. The two flags passed to
 * DefaultParams and ClampParams select colour and temperature/tint mode, and they change both
 * defaults and limits. ClampParams returns a corrected copy, so one input can be run through
 * several modes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pipeline/pipeline_params.h"

namespace orvalix {
namespace {

// Writes the low byte first whatever the host's byte order: 0x1234 in two bytes becomes 34 12.
// Higher bytes of nValue are dropped, and v must already reach nOffset + nBytes.
void PutLE(std::vector<uint8_t>& v, size_t nOffset, uint64_t nValue, size_t nBytes) {
    for (size_t i = 0; i < nBytes; ++i) v[nOffset + i] = static_cast<uint8_t>(nValue >> (8 * i));
}

TEST(PipelineParams, StoredLayoutMatchesHandBuiltBytes) {
    PipelineParams p{};
    p.nProcFlags = 0x2d;
    p.nAeTarget = 0x77;
    p.nAeGain = 0x1234;
    p.bAutoExpo = 1;
    p.nExpoTime = 0x01020304;
    p.nHue = -5;
    p.nSaturation = 200;
    p.nBrightness = -64;
    p.nContrast = 99;
    p.nGamma = 150;
    p.bChrome = 1;
    p.nFlip = 3;
    // This is the packed form used in RGB-gain mode: 200 in the low 16 bits and 90 in the high
    // ones, with the third gain in nTint.
    p.nTemp = 0x005A00C8;
    p.nTint = 1;
    // Each entry gets its own value, so swapped or shifted elements would show in the bytes.
    for (int i = 0; i < 4; ++i) {
        p.aLevelLow[i] = uint8_t(10 + i);
        p.aLevelHigh[i] = uint8_t(240 + i);
    }
    p.rcAe = {1, 2, 3, 4};
    p.rcAwb = {5, 6, 7, 8};
    p.bVignetEnable = 1;
    p.dVignetAmount = -1.5;
    p.dVignetMidPoint = 0.25;
    p.nHz = 1;
    p.nOrientFlags = 0x49;
    p.rcAbb = {9, 10, 11, 12};

    // Offsets 92 to 95 are never filled below. They are the gap that puts the first double on a
    // multiple of eight, and the stored form must hold zeros there.
    std::vector<uint8_t> want(136, 0);
    PutLE(want, 0, 0x2d, 1);
    PutLE(want, 1, 0x77, 1);
    PutLE(want, 2, 0x1234, 2);
    PutLE(want, 4, 1, 4);
    PutLE(want, 8, 0x01020304, 4);
    PutLE(want, 12, uint32_t(-5), 4);
    PutLE(want, 16, 200, 4);
    PutLE(want, 20, uint32_t(-64), 4);
    PutLE(want, 24, 99, 4);
    PutLE(want, 28, 150, 4);
    PutLE(want, 32, 1, 4);
    PutLE(want, 36, 3, 4);
    PutLE(want, 40, 0x005A00C8, 4);
    PutLE(want, 44, 1, 4);
    for (int i = 0; i < 4; ++i) {
        want[48 + i] = uint8_t(10 + i);
        want[52 + i] = uint8_t(240 + i);
    }
    for (int i = 0; i < 4; ++i) PutLE(want, 56 + 4 * i, uint32_t(1 + i), 4);
    for (int i = 0; i < 4; ++i) PutLE(want, 72 + 4 * i, uint32_t(5 + i), 4);
    PutLE(want, 88, 1, 4);
    uint64_t d;
    double v = -1.5;
    // memcpy takes the bit pattern of the double, which is then stored as an ordinary 64-bit
    // little-endian number.
    std::memcpy(&d, &v, 8);
    PutLE(want, 96, d, 8);
    v = 0.25;
    std::memcpy(&d, &v, 8);
    PutLE(want, 104, d, 8);
    PutLE(want, 112, 1, 4);
    PutLE(want, 116, 0x49, 4);
    for (int i = 0; i < 4; ++i) PutLE(want, 120 + 4 * i, uint32_t(9 + i), 4);

    uint8_t got[PIPELINE_PARAMS_BYTES];
    SerialiseParams(p, got);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 136), want);

    const PipelineParams back = DeserialiseParams(want.data());
    // memcmp covers the whole struct, including any padding between the fields, so it is stricter
    // than comparing field by field.
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
}

TEST(PipelineParams, AtomicCopiesKeepEveryField) {
    PipelineParams p = DefaultParams(true, true);
    p.nHue = 17;
    p.dVignetAmount = 3.25;
    p.aLevelHigh[2] = 99;
    p.rcAbb.bottom = 42;
    // The shared copy starts from zeros, so a non-zero field that either direction skipped would
    // come back as 0 and fail the comparison.
    PipelineParams shared{};
    StoreParams(shared, p);
    const PipelineParams back = LoadParams(shared);
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
}

TEST(PipelineParams, DefaultsByMode) {
    const PipelineParams mono = DefaultParams(false, true);
    EXPECT_EQ(mono.nProcFlags, 0x3f);
    EXPECT_EQ(mono.nAeTarget, 120);
    EXPECT_EQ(mono.bChrome, 1);
    EXPECT_EQ(mono.nHz, HZ_DC);
    EXPECT_EQ(mono.nTemp, 6503);
    EXPECT_EQ(mono.nTint, 1000);
    EXPECT_EQ(mono.dVignetMidPoint, 0.125);
    EXPECT_EQ(mono.rcAbb.left, NORM_RECT_LO);
    EXPECT_EQ(mono.rcAbb.right, NORM_RECT_HI);
    EXPECT_EQ(mono.aLevelHigh[3], 255);

    // Auto exposure is on by default in temperature/tint mode and off in RGB-gain mode.
    EXPECT_EQ(DefaultParams(true, true).bAutoExpo, 1);
    EXPECT_EQ(DefaultParams(true, false).bAutoExpo, 0);
    EXPECT_EQ(DefaultParams(true, false).bChrome, 0);
}

TEST(PipelineParams, ClampsOutOfRangeValues) {
    PipelineParams in = DefaultParams(true, true);
    in.nAeTarget = 5;
    in.nHue = 500;
    in.nGamma = 10;
    in.dVignetAmount = 250.0;
    in.dVignetMidPoint = -1.0;
    // The input holds values outside both ends: 5 rises to the lowest target 16, while hue 500
    // falls to 180. The second round below swaps ends for the fields used here and adds the
    // remaining ones.
    PipelineParams c = ClampParams(in, true, true);
    EXPECT_EQ(c.nAeTarget, 16);
    EXPECT_EQ(c.nHue, 180);
    EXPECT_EQ(c.nGamma, 20);
    EXPECT_EQ(c.dVignetAmount, 100.0);
    EXPECT_EQ(c.dVignetMidPoint, 0.0);

    in.nAeTarget = 250;
    in.nHue = -500;
    in.nSaturation = -5;
    in.nBrightness = 100;
    in.nContrast = -300;
    in.nGamma = 500;
    in.dVignetAmount = -1e9;
    in.dVignetMidPoint = 7.0;
    in.nTemp = 100;
    in.nTint = 99999;
    c = ClampParams(in, true, true);
    EXPECT_EQ(c.nAeTarget, 220);
    EXPECT_EQ(c.nHue, -180);
    EXPECT_EQ(c.nSaturation, 0);
    EXPECT_EQ(c.nBrightness, 64);
    EXPECT_EQ(c.nContrast, -100);
    EXPECT_EQ(c.nGamma, 180);
    EXPECT_EQ(c.dVignetAmount, -100.0);
    EXPECT_EQ(c.dVignetMidPoint, 0.25);
    EXPECT_EQ(c.nTemp, 2000);
    EXPECT_EQ(c.nTint, 2500);

    // RGB-gain mode: temperature and tint carry packed gains and pass unchanged.
    c = ClampParams(in, true, false);
    // The same 100 became 2000 in temperature/tint mode. Limiting it here would corrupt the gains
    // packed in its bits.
    EXPECT_EQ(c.nTemp, 100);
    EXPECT_EQ(c.nTint, 99999);
}

TEST(PipelineParams, NaNDoublesBecomeDefaults) {
    // A NaN compares false with both limits, so plain range comparisons can't catch it. It needs
    // its own check and becomes the default, whatever its sign.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    PipelineParams in = DefaultParams(true, true);
    in.dVignetAmount = nan;
    in.dVignetMidPoint = -nan;
    const PipelineParams c = ClampParams(in, true, true);
    EXPECT_EQ(c.dVignetAmount, 0.0);
    EXPECT_EQ(c.dVignetMidPoint, 0.125);

    // Infinities do compare, so they follow the ordinary path and stop at the nearest limit.
    in.dVignetAmount = std::numeric_limits<double>::infinity();
    in.dVignetMidPoint = -std::numeric_limits<double>::infinity();
    const PipelineParams d = ClampParams(in, true, true);
    EXPECT_EQ(d.dVignetAmount, 100.0);
    EXPECT_EQ(d.dVignetMidPoint, 0.0);
}

// The inputs are all valid for a colour record, so the changes come from the mono rule and not
// from range limits. Even bChrome = 0 is turned back to 1.
TEST(PipelineParams, MonoRecordForcesItsColourValues) {
    PipelineParams in = DefaultParams(true, true);
    in.nHue = 30;
    in.nSaturation = 10;
    in.nBrightness = 5;
    in.bChrome = 0;
    in.nTemp = 3000;
    in.nTint = 900;
    const PipelineParams c = ClampParams(in, false, true);
    EXPECT_EQ(c.nHue, 0);
    EXPECT_EQ(c.nSaturation, 128);
    EXPECT_EQ(c.nBrightness, 0);
    EXPECT_EQ(c.bChrome, 1);
    EXPECT_EQ(c.nTemp, 6503);
    EXPECT_EQ(c.nTint, 1000);
}

TEST(PipelineParams, EmptyBlackBalanceRectBecomesCentreFifth) {
    PipelineParams in = DefaultParams(true, true);
    // Left equals right, so the rectangle has no width although it is four units high; that is
    // enough to count as empty. The same values in rcAe are kept, because the replacement applies
    // to the black-balance rectangle alone.
    in.rcAbb = {5, 5, 5, 9};
    in.rcAe = {5, 5, 5, 9};
    const PipelineParams c = ClampParams(in, true, true);
    EXPECT_EQ(c.rcAbb.left, NORM_RECT_LO);
    EXPECT_EQ(c.rcAbb.top, NORM_RECT_LO);
    EXPECT_EQ(c.rcAbb.right, NORM_RECT_HI);
    EXPECT_EQ(c.rcAbb.bottom, NORM_RECT_HI);
    EXPECT_EQ(c.rcAe.left, 5);
    EXPECT_EQ(c.rcAe.right, 5);
    EXPECT_EQ(c.rcAe.bottom, 9);
}

}  // namespace
}  // namespace orvalix
