/*
 * Checks that vignetting adds a brightness shift which depends on a pixel's distance from the
 * centre and is the same for its three colour channels. Most tests build a pipeline through
 * Vignetted, run VignettingStripe in place over a buffer and compare the result with Expected or
 * with a saved copy. The pipeline holds two tables: pVignetRadius maps a frame position to a
 * radius, and pVignetGain maps that radius to a gain. The last test works through the camera's put
 * and get functions instead and checks how stored doubles read back as integers.
 */
#include "pipeline/vignetting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "orvalix.h"
#include "pipeline/pipeline_tables.h"
#include "support/test_camera.h"

namespace orvalix {
namespace {

using Pipe8 = ImagePipeline<uint8_t>;
using Pipe16 = ImagePipeline<uint16_t>;

constexpr double kPi = 3.14159265358979323846;
// An amount of 100 degrees in the stored unit: 100 x pi / 180 x 0.6 is about 1.047.
constexpr double kAmount100 = 100.0 * kPi / 180.0 * 0.6;

// Output size and maximum size both equal the input size, so a pixel's place in the test buffer is
// also its place in the radius table.
PipelineConfig Config(int32_t w, int32_t h, uint32_t nOutFormat) {
    PipelineConfig c;
    c.nModelFlags = MFLAG_RAW12;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = 1;
    c.nOutFormat = nOutFormat;
    c.nWidth = c.nOutWidth = c.nMaxWidth = w;
    c.nHeight = c.nOutHeight = c.nMaxHeight = h;
    return c;
}

// A failed Create comes back as a null pointer, so callers assert on the result before using it.
// Amount and midpoint are set before vignetting is enabled.
template <class P>
std::unique_ptr<P> Vignetted(int32_t w, int32_t h, double dAmount, double dMid, uint32_t nOut = OUTFMT_RGB24) {
    auto p = P::Create(Config(w, h, nOut), nullptr);
    if (!p) return p;
    P::PutVignetting(p.get(), dAmount, dMid);
    p->PutVignetEnable(true);
    return p;
}

// Rounds the row up to a multiple of four bytes: 50 pixels of 3 bytes take 150 bytes and give a
// row of 152.
size_t RowBytes8(int32_t w, unsigned nBpp) { return (size_t(w) * nBpp + 3) & ~size_t(3); }
// The result is in bytes: the sample count is rounded up to an even number and then doubled. 63
// pixels give 189 samples, rounded to 190, so 380 bytes.
size_t RowBytes16(int32_t w) { return (size_t(w) * 3 + 1) / 2 * 2 * 2; }

// The luma shift every channel receives: (g - 1)(0.299 R + 0.587 G + 0.114 B + 18.63).
double Expected(double g, double r, double gr, double b, double v, double dMax) {
    // The added term does not depend on the channel's own value v, so differences between channels
    // survive until one of them is clipped at 0 or dMax.
    const double o = v + (g - 1.0) * (0.299 * r + 0.587 * gr + 0.114 * b + 18.63);
    return std::min(dMax, std::max(0.0, o));
}

TEST(Vignetting, AmountZeroIsIdentityWithinRounding) {
    auto p = Vignetted<Pipe8>(64, 48, 0.0, 0.125);
    ASSERT_TRUE(p && p->pVignetGain);
    const size_t nRow = RowBytes8(64, 3);
    std::vector<uint8_t> img(nRow * 48);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7);
    const std::vector<uint8_t> ref = img;
    VignettingStripe(*p, img.data(), nRow, 0, 48, 64, 48);
    // Rounding may move a sample by one, so the comparison allows a difference of 1 instead of
    // asking for equality.
    for (int32_t y = 0; y < 48; ++y)
        for (size_t i = 0; i < 64 * 3; ++i) EXPECT_NEAR(img[y * nRow + i], ref[y * nRow + i], 1);
}

TEST(Vignetting, CornerGainRaisesLumaKeepsChroma) {
    auto p = Vignetted<Pipe8>(640, 480, kAmount100, 0.125);
    ASSERT_TRUE(p && p->pVignetGain);
    // The corner of 640 x 480 lies sqrt(320² + 240²) = 400 from the centre, and radii 0 to 400
    // need 401 entries.
    EXPECT_EQ(p->nVignetGain, 401u);
    const double g = p->pVignetGain[400];
    EXPECT_NEAR(g, 7.28, 0.01);
    const size_t nRow = RowBytes8(640, 3);
    std::vector<uint8_t> img(nRow * 480);
    // Corner pixel (radius 400) and the centre pixel (radius 0, gain 1).
    const uint8_t px[3] = {20, 10, 5};
    std::memcpy(&img[0], px, 3);
    std::memcpy(&img[240 * nRow + 320 * 3], px, 3);
    VignettingStripe(*p, img.data(), nRow, 0, 480, 640, 480);
    // With g near 7.28 the shift is 6.28 x (5.98 + 5.87 + 0.57 + 18.63), about 195, so the corner
    // goes from 20, 10, 5 to about 215, 205, 200. None of these reaches 255, so the differences
    // between channels can be checked.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(img[k], Expected(g, 20, 10, 5, px[k], 255), 1.0);
        EXPECT_NEAR(img[240 * nRow + 320 * 3 + k], px[k], 1);
    }
    EXPECT_GT(img[0], 150);
}

TEST(Vignetting, NegativeAmountDarkensMonotonically) {
    auto p = Vignetted<Pipe8>(640, 480, -kAmount100, 0.0);
    ASSERT_TRUE(p);
    const size_t nRow = RowBytes8(640, 3);
    std::vector<uint8_t> img(nRow * 480, 200);
    VignettingStripe(*p, img.data(), nRow, 0, 480, 640, 480);
    // Along the centre row towards the left edge the radius grows.
    const uint8_t* row = &img[240 * nRow];
    // Compares the green byte of neighbouring pixels. Equal values are allowed because close radii
    // can round to the same output; the check on row[1] afterwards proves that the left edge did
    // get darker.
    for (int32_t x = 319; x > 0; --x) EXPECT_LE(row[(x - 1) * 3 + 1], row[x * 3 + 1]) << x;
    EXPECT_LT(row[1], 200);
}

TEST(Vignetting, StripeMatchesWholeImageAndKeepsFourthByte) {
    auto p = Vignetted<Pipe8>(50, 40, 0.8, 0.1, OUTFMT_RGB32);
    ASSERT_TRUE(p);
    const size_t nRow = RowBytes8(50, 4);
    std::vector<uint8_t> img(nRow * 40);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i % 251);
    std::vector<uint8_t> whole = img, striped = img;
    VignettingStripe(*p, whole.data(), nRow, 0, 40, 50, 40);
    VignettingStripe(*p, striped.data(), nRow, 0, 13, 50, 40);
    // The pointer addresses the stripe's own first row, while the argument 13 gives that row's
    // place in the frame. Both have to move together, or the second stripe would be shaded with
    // the radii of the top rows.
    VignettingStripe(*p, striped.data() + 13 * nRow, nRow, 13, 27, 50, 40);
    EXPECT_EQ(whole, striped);
    EXPECT_NE(whole, img);
    for (size_t i = 3; i < nRow * 40; i += 4)
        if (i % nRow < 50 * 4) {
            EXPECT_EQ(whole[i], img[i]);
        }
}

TEST(Vignetting, SixteenBitLimitsToBitDepth) {
    auto p = Vignetted<Pipe16>(64, 48, kAmount100, 0.0);
    ASSERT_TRUE(p && p->pVignetGain);
    EXPECT_EQ(p->nBits, 12);
    // A row for 63 pixels has 380 bytes, but 64 pixels of three 16-bit samples need 384.
    const size_t nRow = RowBytes16(63);
    std::vector<uint16_t> img(nRow / 2 * 48, 4000);
    VignettingStripe(*p, reinterpret_cast<uint8_t*>(img.data()), nRow, 0, 48, 64, 48);
    // Width mismatch: nothing happens.
    EXPECT_EQ(img[0], 4000);
    const size_t nRow64 = RowBytes16(64);
    std::vector<uint16_t> img64(nRow64 / 2 * 48, 4000);
    VignettingStripe(*p, reinterpret_cast<uint8_t*>(img64.data()), nRow64, 0, 48, 64, 48);
    EXPECT_EQ(img64[0], 4095);                       // corner: clipped to 12 bits
    // nRow64 counts bytes, so it is halved to index samples: row 24, column 32 starts at 24 x 192
    // + 96 = 4704.
    EXPECT_NEAR(img64[24 * nRow64 / 2 + 32 * 3], 4000, 1);  // centre
}

TEST(Vignetting, LastRowsOfTheLargestFrame) {
    const int32_t w = 5440, h = 3648;
    auto p = Vignetted<Pipe16>(w, h, kAmount100, 0.125, OUTFMT_RGB48);
    ASSERT_TRUE(p && p->pVignetRadius);
    const size_t nRow = RowBytes16(w);
    std::vector<uint16_t> stripe(nRow / 2 * 8, 1000);
    // The buffer holds just eight rows, yet they are processed as frame rows 3640 to 3647. This
    // reaches the end of the radius table without allocating a whole frame.
    VignettingStripe(*p, reinterpret_cast<uint8_t*>(stripe.data()), nRow, h - 8, 8, w, h);
    const double g = p->pVignetGain[p->pVignetRadius[size_t(h - 1) * w + (w - 1)]];
    // Row 7 of the stripe is frame row h - 1, the same pixel whose gain was looked up. For samples
    // of 1000 the shift is (g - 1) x 1018.63, so a gain above about 4.04 ends at the 12-bit limit
    // of 4095.
    EXPECT_NEAR(stripe[7 * nRow / 2 + size_t(w - 1) * 3], Expected(g, 1000, 1000, 1000, 1000, 4095), 1.0);
}

TEST(Vignetting, HugeAmountGivesBoundedOutput) {
    auto p = Vignetted<Pipe8>(64, 48, 100.0, 0.0);
    ASSERT_TRUE(p && p->pVignetGain);
    // The limit is checked on each table entry as well as on the output, since clipping to 255
    // would hide an excessive gain. Samples of 3 already reach 255 at a gain of about 12.7.
    for (size_t r = 0; r < p->nVignetGain; ++r) EXPECT_LE(p->pVignetGain[r], kMaxVignetGain);
    const size_t nRow = RowBytes8(64, 3);
    std::vector<uint8_t> img(nRow * 48, 3);
    VignettingStripe(*p, img.data(), nRow, 0, 48, 64, 48);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const double g = p->pVignetGain[p->pVignetRadius[y * 64 + x]];
            EXPECT_NEAR(img[y * nRow + x * 3], Expected(g, 3, 3, 3, 3, 255), 1.0);
        }
}

// The three RGB calls share one buffer that is compared once at the end, so a write by one of them
// fails the test.
TEST(Vignetting, SkipsGreyFormatsMissingTablesAndBadRows) {
    auto grey = Vignetted<Pipe8>(16, 8, 1.0, 0.0, OUTFMT_GREY8);
    ASSERT_TRUE(grey);
    std::vector<uint8_t> img(16 * 8, 100);
    VignettingStripe(*grey, img.data(), 16, 0, 8, 16, 8);
    EXPECT_EQ(img, std::vector<uint8_t>(16 * 8, 100));

    auto off = Pipe8::Create(Config(16, 8, OUTFMT_RGB24), nullptr);  // never enabled: no tables
    ASSERT_TRUE(off);
    std::vector<uint8_t> rgb(48 * 8, 100);
    VignettingStripe(*off, rgb.data(), 48, 0, 8, 16, 8);
    auto on = Vignetted<Pipe8>(16, 8, 1.0, 0.0);
    VignettingStripe(*on, rgb.data(), 48, 5, 4, 16, 8);  // rows 5..8 run past the image
    VignettingStripe(*on, rgb.data(), 47, 0, 8, 16, 8);  // row shorter than its pixels
    EXPECT_EQ(rgb, std::vector<uint8_t>(48 * 8, 100));
}

// The integer forms store degrees x pi / 180 x 0.6 and percent x 0.25 / 100; their getters round the
// stored double to the nearest integer, so every integer reads back as set through the exported
// functions, and a double between two integers reads as the nearer.
TEST(Vignetting, IntegerGettersRoundToNearest) {
    // The raw format is chosen before CreatePipeline because it decides which record is made:
    // RAW12 gives pPipeline16, RAW8 leaves it null.
    for (const bool bWide : {false, true}) {
        SCOPED_TRACE(bWide ? "16-bit record" : "8-bit record");
        const OrvalixModelInfoV2 model = test::MakeTestModel(bWide ? MFLAG_RAW8 | MFLAG_RAW12 | MFLAG_MONO : MFLAG_RAW8);
        test::TestCamera cam(&model, 64 * 48 * 2, nullptr, false);
        cam.helper.nPixelFormat = bWide ? PIXFMT_RAW12 : PIXFMT_RAW8;
        cam.helper.CreatePipeline(nullptr, 0, 0);
        ASSERT_EQ(cam.helper.pPipeline16 != nullptr, bWide);
        OrvalixT* h = cam.Handle();
        for (int a = -100; a <= 100; ++a) {
            ASSERT_EQ(Orvalix_put_VignetAmountInt(h, a), S_OK);
            // 999 lies outside both integer ranges, so a getter that returns S_OK without writing
            // is noticed.
            int v = 999;
            ASSERT_EQ(Orvalix_get_VignetAmountInt(h, &v), S_OK);
            EXPECT_EQ(v, a);
        }
        for (int m = 0; m <= 100; ++m) {
            ASSERT_EQ(Orvalix_put_VignetMidPointInt(h, m), S_OK);
            int v = 999;
            ASSERT_EQ(Orvalix_get_VignetMidPointInt(h, &v), S_OK);
            EXPECT_EQ(v, m);
        }
        // Values on both sides of a half, with both signs, tell rounding from other conversions:
        // truncation would read 36.6 as 36, and rounding down would read -36.4 as -37.
        const struct {
            double dDegrees;
            int nAmount;
        } amounts[] = {{36.4, 36}, {36.6, 37}, {-36.4, -36}, {-36.6, -37}, {0.49, 0}, {99.51, 100}};
        for (const auto& c : amounts) {
            ASSERT_EQ(cam.put_VignetAmount(c.dDegrees * kPi / 180 * 0.6), S_OK);
            int v = 999;
            ASSERT_EQ(Orvalix_get_VignetAmountInt(h, &v), S_OK);
            EXPECT_EQ(v, c.nAmount) << c.dDegrees;
        }
        const struct {
            double dPercent;
            int nMidPoint;
        } midpoints[] = {{12.4, 12}, {12.6, 13}, {0.49, 0}, {99.51, 100}};
        for (const auto& c : midpoints) {
            ASSERT_EQ(cam.put_VignetMidPoint(c.dPercent / 100 * 0.25), S_OK);
            int v = 999;
            ASSERT_EQ(Orvalix_get_VignetMidPointInt(h, &v), S_OK);
            EXPECT_EQ(v, c.nMidPoint) << c.dPercent;
        }
    }
}

}  // namespace
}  // namespace orvalix
