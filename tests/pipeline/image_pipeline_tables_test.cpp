#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pipeline/pipeline_tables.h"

namespace orvalix {
namespace {

TEST(PipelineTables, TempTintNeutralPointIsExact) {
    int32_t g[3];
    TempTintToGains(6503, 1000, g);
    EXPECT_EQ(g[0], 256);
    EXPECT_EQ(g[1], 256);
    EXPECT_EQ(g[2], 256);

    // One kelvin off goes through the daylight model.
    double rgb[3];
    TempToRgb(6504.0, rgb);
    TempTintToGains(6504, 1000, g);
    EXPECT_EQ(g[0], static_cast<int32_t>(256.0 / rgb[0]));
    EXPECT_EQ(g[2], static_cast<int32_t>(256.0 / rgb[2]));
    EXPECT_EQ(g[1], static_cast<int32_t>(256.0 * (1000.0 / 1000.0) / rgb[1]));
    // The shortcut needs both values: the neutral temperature with another tint uses the model.
    TempTintToGains(6503, 1100, g);
    TempToRgb(6503.0, rgb);
    EXPECT_EQ(g[1], static_cast<int32_t>(256.0 * (1100.0 / 1000.0) / rgb[1]));
    EXPECT_GT(g[1], 256);

    // Out-of-range inputs are limited before the model.
    int32_t lo[3], lim[3];
    TempTintToGains(100, 50, lo);
    TempTintToGains(2000, 200, lim);
    EXPECT_EQ(lo[0], lim[0]);
    EXPECT_EQ(lo[1], lim[1]);
    EXPECT_EQ(lo[2], lim[2]);
}

TEST(PipelineTables, RectangleConversions) {
    EXPECT_EQ(NormaliseRect({1, 0, 1, 0}, 3, 1).left, 3333333);
    EXPECT_EQ(MapAuxRect({3333333, 0, 3333333, 0}, 3, 1).left, 1);

    const RECT full = MapAuxRect({0, 0, NORM_RECT_UNITS, NORM_RECT_UNITS}, 640, 480);
    EXPECT_EQ(full.left, 0);
    EXPECT_EQ(full.right, 639);
    EXPECT_EQ(full.bottom, 479);

    const RECT swapped = MapAuxRect({6000000, 6000000, 4000000, 4000000}, 640, 480);
    EXPECT_EQ(swapped.left, 256);
    EXPECT_EQ(swapped.right, 384);
    EXPECT_EQ(swapped.top, 192);
    EXPECT_EQ(swapped.bottom, 288);

    // Zero sizes give 0; negative pixel coordinates overflow the unsigned form and give 0.
    const NormRect z = NormaliseRect({10, 10, 20, 20}, 0, 0);
    EXPECT_EQ(z.left, 0);
    EXPECT_EQ(z.bottom, 0);
    EXPECT_EQ(NormaliseRect({-1, 0, 1, 0}, 640, 480).left, 0);

    // The centred-fifth default differs from 2W/5 by rounding on some widths.
    EXPECT_EQ(MapAuxRect({NORM_RECT_LO, 0, NORM_RECT_HI, 0}, 1004, 1).left, 402);

    // Pixel -> normalised -> pixel is stable.
    for (int32_t x : {0, 1, 255, 639}) {
        const NormRect n = NormaliseRect({x, x % 480, x, x % 480}, 640, 480);
        const RECT back = MapAuxRect(n, 640, 480);
        EXPECT_EQ(back.left, x);
        EXPECT_EQ(back.top, x % 480);
    }
}

TEST(PipelineTables, WhiteBalanceTables) {
    std::vector<uint8_t> r(256), g(256), b(256);
    // Gains 255, 128, 128 with unity initial gains: R raised by 255/128, G and B identity.
    EXPECT_TRUE(BuildWbLuts<uint8_t>(255 * 256, 128 * 256, 128 * 256, 8, 256, r.data(), g.data(), b.data()));
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(r[i], std::min(255, static_cast<int>(double(i) * (255.0 * 256) / (128.0 * 256)))) << i;
        EXPECT_EQ(g[i], i);
        EXPECT_EQ(b[i], i);
    }
    EXPECT_FALSE(BuildWbLuts<uint8_t>(128, 128, 128, 8, 256, r.data(), g.data(), b.data()));
    EXPECT_EQ(r[200], 200);
    // A zero gain leaves the identity and no active table.
    EXPECT_FALSE(BuildWbLuts<uint8_t>(0, 128, 128, 8, 256, r.data(), g.data(), b.data()));
    EXPECT_EQ(r[17], 17);

    // 12-bit tables in a 65,536-entry record: samples above 4095 read as 4095.
    std::vector<uint16_t> r16(65536), g16(65536), b16(65536);
    BuildWbLuts<uint16_t>(512, 256, 256, 12, 65536, r16.data(), g16.data(), b16.data());
    EXPECT_EQ(r16[1000], 2000);
    EXPECT_EQ(r16[3000], 4095);
    EXPECT_EQ(g16[4095], 4095);
    EXPECT_EQ(g16[65535], 4095);
}

TEST(PipelineTables, LevelTable12Bit) {
    std::vector<uint16_t> lut(65536);
    BuildLevelLut<uint16_t>(16, 240, 12, 65536, lut.data());
    for (int i = 0; i <= 256; ++i) EXPECT_EQ(lut[i], 0) << i;
    EXPECT_EQ(lut[3840], 4080);
    EXPECT_EQ(lut[3853], 4094);
    for (int i = 3854; i < 4096; ++i) EXPECT_EQ(lut[i], 4095) << i;
    EXPECT_EQ(lut[65535], 4095);
}

TEST(PipelineTables, LevelTableFromEmptyOrInvertedPairSaturates) {
    std::vector<uint8_t> lut(256);
    BuildLevelLut<uint8_t>(100, 100, 8, 256, lut.data());
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[100], 0);
    EXPECT_EQ(lut[101], 255);
    BuildLevelLut<uint8_t>(200, 100, 8, 256, lut.data());
    EXPECT_EQ(lut[150], 0);
    EXPECT_EQ(lut[255], 0);
    BuildLevelLut<uint8_t>(0, 255, 8, 256, lut.data());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(lut[i], i);
}

TEST(PipelineTables, ToneCurveSteps) {
    std::vector<uint8_t> lut(256);
    // Brightness 64 scales by 255/127 before the gamma step, -64 by 127/255.
    MakeToneCurve<uint8_t>(lut.data(), 8, 256, 0, 64, 100, nullptr);
    EXPECT_EQ(lut[100], 200);
    EXPECT_EQ(lut[127], 255);
    MakeToneCurve<uint8_t>(lut.data(), 8, 256, 0, -64, 100, nullptr);
    EXPECT_EQ(lut[200], 100);

    // Gamma 180: V x (i / V)^1.8.
    MakeToneCurve<uint8_t>(lut.data(), 8, 256, 0, 0, 180, nullptr);
    EXPECT_EQ(lut[128], static_cast<int>(255.0 * std::pow(128.0 / 255.0, 1.8)));
    EXPECT_EQ(lut[255], 255);
    EXPECT_EQ(lut[0], 0);

    // Contrast 100 spreads around the half point.
    MakeToneCurve<uint8_t>(lut.data(), 8, 256, 100, 0, 100, nullptr);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[255], 255);
    EXPECT_EQ(lut[192], static_cast<int>(192.0 + 64.0 * 100.0 / 255.0));

    // With a curve table the output goes through it.
    std::vector<uint8_t> inv(256);
    for (int i = 0; i < 256; ++i) inv[i] = uint8_t(255 - i);
    MakeToneCurve<uint8_t>(lut.data(), 8, 256, 0, 0, 100, inv.data());
    EXPECT_EQ(lut[0], 255);
    EXPECT_EQ(lut[255], 0);
}

TEST(PipelineTables, NeutralToneTableIsTheIdentityAtEveryDepth) {
    std::vector<uint16_t> lut(65536);
    for (unsigned nBits : {10u, 12u, 14u, 16u}) {
        MakeToneCurve<uint16_t>(lut.data(), nBits, 65536, 0, 0, 100, nullptr);
        const int nMax = (1 << nBits) - 1;
        int nOff = 0;
        for (int i = 0; i <= nMax; ++i) nOff += lut[i] != i;
        EXPECT_EQ(nOff, 0) << nBits;
        EXPECT_EQ(lut[65535], nMax);
    }
}

TEST(PipelineTables, HueSaturationMatrix) {
    double H[9];
    BuildHueSatMatrix(0, 128, H);
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(H[3 * r + j], r == j ? 1.0 : 0.0, 1e-12);

    BuildHueSatMatrix(0, 0, H);
    for (int r = 0; r < 3; ++r) {
        EXPECT_DOUBLE_EQ(H[3 * r + 0], 0.299);
        EXPECT_DOUBLE_EQ(H[3 * r + 1], 0.587);
        EXPECT_DOUBLE_EQ(H[3 * r + 2], 0.114);
    }

    // C = H x M x 16384 with the neutral H gives M x 16384 up to truncation.
    const double M[9] = {1.5, -0.25, -0.25, -0.1, 1.2, -0.1, 0.0, -0.5, 1.5};
    int32_t C[9];
    BuildHueSatMatrix(0, 128, H);
    BuildColorFixed(H, M, C);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(C[k], M[k] * 16384.0, 1.0) << k;

    double back[9];
    MakeColorMatrix(back, C);
    EXPECT_DOUBLE_EQ(back[0], C[0] / 16384.0);
}

TEST(PipelineTables, ColourTablesAndSaturation) {
    const int32_t C[9] = {16384, 0, -100, 1, 2, 3, 4, 5, 40000};
    std::vector<int32_t> t(9 * 256);
    BuildColorTables(C, 8, 256, t.data());
    EXPECT_EQ(t[0 * 256 + 255], 255 * 16384);
    EXPECT_EQ(t[2 * 256 + 7], -700);
    EXPECT_EQ(t[8 * 256 + 255], 255 * 40000);

    // Products beyond 32 bits saturate instead of overflowing.
    const int32_t big[9] = {INT32_MAX, INT32_MIN, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int32_t> t16(9 * 65536);
    BuildColorTables(big, 16, 65536, t16.data());
    EXPECT_EQ(t16[65535], INT32_MAX);
    EXPECT_EQ(t16[65536 + 65535], INT32_MIN);
    EXPECT_EQ(t16[1], INT32_MAX);
}

TEST(PipelineTables, VignettingTables) {
    size_t nRadius = 0, nGain = 0;
    ASSERT_TRUE(VignetTableSizes(640, 480, &nRadius, &nGain));
    EXPECT_EQ(nRadius, 640u * 480u);
    EXPECT_EQ(nGain, 401u);
    std::vector<int32_t> radius(nRadius);
    BuildVignetRadius(640, 480, radius.data());
    EXPECT_EQ(radius[0], 400);
    EXPECT_EQ(radius[240 * 640 + 320], 0);

    std::vector<double> gain(nGain);
    BuildVignetGain(640, 480, 0.0, 0.125, gain.data());
    for (double g : gain) EXPECT_EQ(g, 1.0);

    // Integer amount 100 (about 1.0472 rad) and midpoint 0.125: corner gain about 7.28.
    const double dAmount = 100.0 * 3.14159265358979323846 / 180.0 * 0.6;
    BuildVignetGain(640, 480, dAmount, 0.125, gain.data());
    EXPECT_NEAR(gain[400], 7.28, 0.01);
    EXPECT_EQ(gain[50], 1.0);

    // Midpoint 0.25 leaves the inner quarter of the half-diagonal alone; a negative amount darkens.
    BuildVignetGain(640, 480, -dAmount, 0.25, gain.data());
    EXPECT_EQ(gain[100], 1.0);
    EXPECT_LT(gain[400], 1.0);

    // cos reaches 0 near r = 400 for amount pi / 2 / 0.875: the gain stays finite and bounded.
    const double dQuarter = 3.14159265358979323846 / 2.0 / 0.875;
    for (double a : {dQuarter, 100.0}) {
        BuildVignetGain(640, 480, a, 0.125, gain.data());
        for (double g : gain) {
            EXPECT_TRUE(std::isfinite(g));
            EXPECT_GE(g, 1.0);
            EXPECT_LE(g, kMaxVignetGain);
        }
    }
    EXPECT_EQ(gain[0], 1.0);

    EXPECT_FALSE(VignetTableSizes(0, 480, &nRadius, &nGain));
    EXPECT_EQ(VignetMaxRadius(1, 1), 1);
}

TEST(PipelineTables, FixedTables) {
    // The built-in 8-bit curve is monotone, starts lifting at 2 and reaches full scale at 249.
    for (int i = 1; i < 256; ++i) EXPECT_GE(g_aToneCurve8[i], g_aToneCurve8[i - 1]);
    EXPECT_EQ(g_aToneCurve8[1], 0);
    EXPECT_EQ(g_aToneCurve8[2], 1);
    EXPECT_EQ(g_aToneCurve8[248], 254);
    EXPECT_EQ(g_aToneCurve8[249], 255);

    int32_t expand[256];
    BuildLumaExpand(expand);
    EXPECT_EQ(expand[0], -18);
    EXPECT_EQ(expand[16], 0);
    EXPECT_EQ(expand[235], 254);

    std::vector<double> luma(3 * 256);
    BuildLumaTables(256, luma.data());
    EXPECT_EQ(luma[8] + luma[256 + 8] + luma[512 + 8] < 8.0, true);  // uniform grey 8 -> bin 7
    EXPECT_EQ(luma[255], 255 * 0.299);
}

}  // namespace
}  // namespace orvalix
