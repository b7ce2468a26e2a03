/*
 * Checks white balance from measurement to application: colour sums become gains, gains relate to
 * temperature and tint, and tables apply the gains to raw or RGB samples. Most tests create a
 * pipeline record with WbConfig, install a spy as callback and feed a synthetic frame whose
 * channel means are known. One-push measurement has to be armed through bAwbPending before each
 * call. It takes its sums from the pixels or, for models with MFLAG_RAWCONV, from a trailer behind
 * the image, and then reports once through the callback of the current mode.
 */
#include "pipeline/white_balance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pipeline/bayer.h"
#include "pipeline/pipeline_tables.h"
#include "pipeline/raw_binning.h"

namespace orvalix {
namespace {

using Pipe8 = ImagePipeline<uint8_t>;
using Pipe16 = ImagePipeline<uint16_t>;

// bTempTint selects the mode, and with it the callback that reports a result: pfnTempTint when
// true, pfnWbGain when false. nExtraFlags is how the tests add MFLAG_RAWCONV.
PipelineConfig WbConfig(bool bTempTint, uint32_t nBayer, uint64_t nExtraFlags = 0, int32_t w = 16, int32_t h = 16) {
    PipelineConfig c;
    c.nModelFlags = MFLAG_RAW12 | nExtraFlags;
    c.bTempTintMode = bTempTint;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = 1;
    c.nBayer = nBayer;
    c.nWidth = c.nOutWidth = c.nMaxWidth = w;
    c.nHeight = c.nOutHeight = c.nMaxHeight = h;
    return c;
}

// A raw frame whose sample at buffer (x, y) is aValue[colour of the site].
template <class T>
std::vector<T> SiteFrame(uint32_t nCode, int32_t w, int32_t h, const int aValue[3], size_t nTrailerSamples = 0) {
    // Trailer samples follow the last row directly and start as zero; the loops below fill just
    // the image part.
    std::vector<T> f(size_t(w) * h + nTrailerSamples);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) f[size_t(y) * w + x] = static_cast<T>(aValue[BayerColorAt(nCode, x, y)]);
    }
    return f;
}

// Writes three 64-bit sums in 24 consecutive bytes. memcpy is used because p is a byte position
// that need not be aligned for an int64_t.
void PutTriple(uint8_t* p, int64_t a, int64_t b, int64_t c) {
    std::memcpy(p, &a, 8);
    std::memcpy(p + 8, &b, 8);
    std::memcpy(p + 16, &c, 8);
}

// Records what the pipeline reports. The callbacks are static functions that find their spy
// through the context pointer.
struct WbSpy {
    int nGainCalls = 0, nTempCalls = 0;
    int aGain[3] = {};
    int nTemp = 0, nTint = 0;
    static void Gain(const int a[3], void* pCtx) {
        auto* p = static_cast<WbSpy*>(pCtx);
        ++p->nGainCalls;
        std::copy(a, a + 3, p->aGain);
    }
    static void TempTintFn(int t, int n, void* pCtx) {
        auto* p = static_cast<WbSpy*>(pCtx);
        ++p->nTempCalls;
        p->nTemp = t;
        p->nTint = n;
    }
    // The record keeps the address of this spy as callback context, so the spy must stay in place
    // while results can still be reported.
    void Install(Pipe8& rec) {
        rec.pfnWbGain.Set(&WbSpy::Gain, this);
        rec.pfnTempTint.Set(&WbSpy::TempTintFn, this);
    }
};

// ---- Bayer code of a shifted window -------------------------------------------------------------

TEST(AdjustBayerCode, TableInForce) {
    // The columns stand for an odd x shift, an odd y shift, and both odd. Even shifts such as (2,
    // 4) leave the code as it is. Row 4 holds the same results as row 3.
    const uint32_t aExpected[5][3] = {{1, 2, 3}, {3, 0, 2}, {0, 3, 1}, {1, 2, 0}, {1, 2, 0}};
    for (uint32_t c = 0; c < 5; ++c) {
        EXPECT_EQ(AdjustBayerCode(c, 2, 4), c);
        EXPECT_EQ(AdjustBayerCode(c, 1, 0), aExpected[c][0]) << c;
        EXPECT_EQ(AdjustBayerCode(c, 4, 3), aExpected[c][1]) << c;
        EXPECT_EQ(AdjustBayerCode(c, 3, 5), aExpected[c][2]) << c;
    }
}

TEST(AdjustBayerCode, SiteConsistentFormMatchesTheShiftedPattern) {
    // These results differ from AdjustBayerCode: for code 1 an odd x shift gives 0 here and 3
    // there, so the two functions can't be exchanged.
    const uint32_t aExpected[4][3] = {{1, 2, 3}, {0, 3, 2}, {3, 0, 1}, {2, 1, 0}};
    for (uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(AdjustBayerCodeForSites(c, 1, 0), aExpected[c][0]) << c;
        EXPECT_EQ(AdjustBayerCodeForSites(c, 0, 1), aExpected[c][1]) << c;
        EXPECT_EQ(AdjustBayerCodeForSites(c, 1, 1), aExpected[c][2]) << c;
        for (int32_t dx = 0; dx < 2; ++dx) {
            for (int32_t dy = 0; dy < 2; ++dy) {
                // Adding the even amounts 6 and 2 shows that only the parity of the shift counts.
                // The four sites of the returned pattern must then show the colours of the
                // original pattern at the shifted positions.
                const uint32_t k = AdjustBayerCodeForSites(c, dx + 6, dy + 2);
                for (uint32_t x = 0; x < 2; ++x) {
                    for (uint32_t y = 0; y < 2; ++y) EXPECT_EQ(BayerColorAt(k, x, y), BayerColorAt(c, x + dx, y + dy));
                }
            }
        }
    }
}

// ---- temperature and tint -----------------------------------------------------------------------

TEST(TempTint, EqualGainsAreTheNeutralPoint) {
    // The neutral point depends on the gains being equal and not on their size: the 16-bit
    // one-push test reaches 6503 with gains of 256.
    const TempTint tt = GainsToTempTint(300, 300, 300);
    EXPECT_EQ(tt.nTemp, 6503);
    EXPECT_EQ(tt.nTint, 1000);
    EXPECT_TRUE(tt.bInRange);
}

TEST(TempTint, RoundTripThroughTheGains) {
    for (int32_t nTemp : {2300, 3200, 4500, 5600, 6800, 8000, 11000, 14500}) {
        for (int32_t nTint : {500, 1000, 1900}) {
            int32_t g[3];
            TempTintToGains(nTemp, nTint, g);
            const TempTint tt = GainsToTempTint(g[0], g[1], g[2]);
            EXPECT_TRUE(tt.bInRange) << nTemp << " " << nTint;
            // Bisection to 10 K plus the truncation of the gains to integers.
            EXPECT_NEAR(tt.nTemp, nTemp, 10 + nTemp / 100) << nTemp << " " << nTint;
            // The tolerance grows with the value: a tint of 500 may be off by 15 and one of 1900
            // by 29.
            EXPECT_NEAR(tt.nTint, nTint, 10 + nTint / 100) << nTemp << " " << nTint;
        }
    }
}

TEST(TempTint, NonPositiveGainsStayFinite) {
    // Zero and negative gains have no usable ratio, so the test asks just for a temperature within
    // 2000 to 15000, not for a particular one.
    const TempTint tt = GainsToTempTint(0, 256, -5);
    EXPECT_GE(tt.nTemp, 2000);
    EXPECT_LE(tt.nTemp, 15000);
}

// ---- gains from sums ----------------------------------------------------------------------------

struct AwbCase {
    bool bTempTint;
    double aMean[3];
    // A reported 0 therefore means a gain of 128, which is unity in this mode. Means of 50, 100
    // and 80 give gains of 128, 128 x 50 / 100 = 64 and 128 x 50 / 80 = 80, reported as 0, -64 and
    // -48.
    int aReported[3];  // RGB-gain mode: gains - 128
};

TEST(ComputeAwbGains, RgbGainMode) {
    const AwbCase cases[] = {
        {false, {50, 100, 80}, {0, -64, -48}},  // the strongest channel keeps unity
        {false, {100, 100, 100}, {0, 0, 0}},
        {false, {0, 100, 0}, {0, 0, 0}},          // black: neutral
        {false, {1, 1000, 1}, {0, -127, 0}},      // a gain of 0 is limited to 1
        {false, {100, 0, 100}, {0, 0, 0}},        // gains below 1: neutral
    };
    for (const auto& c : cases) {
        auto rec = Pipe8::Create(WbConfig(c.bTempTint, BAYER_RGGB), nullptr);
        WbSpy spy;
        spy.Install(*rec);
        // Green gets twice the count, as in a Bayer frame, and its sum is scaled to match. Code
        // that compared sums instead of means would fail here.
        const uint64_t aCount[3] = {10, 20, 10};
        const double aSum[3] = {c.aMean[0] * 10, c.aMean[1] * 20, c.aMean[2] * 10};
        EXPECT_TRUE(ComputeAwbGains(*rec, aCount, aSum));
        // Computing and reporting are separate steps; together they must produce exactly one
        // callback.
        NotifyWbResult(*rec);
        EXPECT_EQ(spy.nGainCalls, 1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(spy.aGain[i], c.aReported[i]) << c.aMean[0] << " " << i;
    }
}

TEST(ComputeAwbGains, ZeroCountKeepsTheGains) {
    auto rec = Pipe8::Create(WbConfig(false, BAYER_RGGB), nullptr);
    const int32_t aSet[3] = {100, 128, 90};
    rec->PutWbGain(aSet);
    // One empty channel is enough to reject the measurement, although red and blue have usable
    // sums. False tells the caller that the gains set earlier still hold.
    const uint64_t aCount[3] = {10, 0, 10};
    const double aSum[3] = {500, 0, 800};
    EXPECT_FALSE(ComputeAwbGains(*rec, aCount, aSum));
    EXPECT_EQ(rec->aWbGain[0], 100);
    EXPECT_EQ(rec->aWbGain[2], 90);
}

TEST(ComputeAwbGains, TempTintModeKeepsMeasuredGainsInRange) {
    auto rec = Pipe8::Create(WbConfig(true, BAYER_RGGB), nullptr);
    int32_t g[3];
    TempTintToGains(4000, 1200, g);
    // Means that reproduce those gains up to a common factor: mean_c = mean_G x g_G / g_c.
    const double dG = 1000.0;
    const uint64_t aCount[3] = {1, 1, 1};
    // A channel's gain is inversely proportional to its mean, so dividing by g[0] and g[2] makes
    // the measurement lead back to the gains of 4000 and 1200.
    const double aSum[3] = {dG * g[1] / g[0], dG, dG * g[1] / g[2]};
    ASSERT_TRUE(ComputeAwbGains(*rec, aCount, aSum));
    // Gains in this mode are scaled so that green is 256.
    EXPECT_EQ(rec->aWbGain[1], 256);
    EXPECT_NEAR(ParamLoad(rec->params.nTemp), 4000, 60);
    EXPECT_NEAR(ParamLoad(rec->params.nTint), 1200, 20);
    EXPECT_EQ(rec->bWbLutActive.load(), 1);
}

TEST(ComputeAwbGains, TempTintModeLimitsAndRecomputes) {
    auto rec = Pipe8::Create(WbConfig(true, BAYER_RGGB), nullptr);
    const uint64_t aCount[3] = {1, 1, 1};
    const double aSum[3] = {100, 20, 100};  // a green cast far beyond the tint range
    ASSERT_TRUE(ComputeAwbGains(*rec, aCount, aSum));
    const int32_t nTemp = ParamLoad(rec->params.nTemp);
    EXPECT_EQ(ParamLoad(rec->params.nTint), 2500);
    int32_t g[3];
    // When the tint is limited, the measured gains no longer match it. They must be replaced by
    // the gains of the limited pair, which is why they are compared exactly here and not within a
    // tolerance.
    TempTintToGains(nTemp, 2500, g);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rec->aWbGain[i], g[i]);
}

// ---- WB tables and the on-camera processor --------------------------------------------------------

struct IspSpy {
    int nCalls = 0;
    int32_t a[3] = {};
    static void Fn(const int32_t g[3], void* pCtx) {
        auto* p = static_cast<IspSpy*>(pCtx);
        ++p->nCalls;
        std::copy(g, g + 3, p->a);
    }
};

// With MFLAG_RAWCONV, PutWbGain hands the gains to the pfnIspWb hook before it returns. If one
// gain is out of range, all three are replaced by 256: 256 x 300 = 76800 in red also resets green
// and blue.
TEST(UpdateWbLuts, IspHookGetsNormalisedGainsOrNeutral) {
    struct Case {
        int32_t aGain[3];
        int32_t aHook[3];
    } cases[] = {
        {{512, 256, 384}, {512, 256, 384}},
        {{256, 256, 256}, {256, 256, 256}},
        {{256 * 300, 256, 256}, {256, 256, 256}},  // above 65535
        {{0, 256, 256}, {256, 256, 256}},          // d < 1
    };
    for (const auto& c : cases) {
        auto rec = Pipe8::Create(WbConfig(true, BAYER_RGGB, MFLAG_RAWCONV), nullptr);
        IspSpy spy;
        rec->pfnIspWb.Set(&IspSpy::Fn, &spy);
        rec->PutWbGain(c.aGain);
        EXPECT_EQ(spy.nCalls, 1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(spy.a[i], c.aHook[i]) << c.aGain[0];
    }
}

TEST(ApplyRawWbLut, EachSiteThroughItsColoursTable) {
    std::vector<uint8_t> lut8(3 * 256);
    std::vector<uint16_t> lut16(3 * 65536);
    for (int c = 0; c < 3; ++c) {
        // Each table adds a different amount, 1, 2 or 3 here and 10, 20 or 30 for 16 bits, so the
        // output value reveals which colour's table a sample went through.
        for (int i = 0; i < 256; ++i) lut8[c * 256 + i] = static_cast<uint8_t>(std::min(i + c + 1, 255));
        for (int i = 0; i < 65536; ++i) lut16[c * 65536 + i] = static_cast<uint16_t>(std::min(i + 10 * (c + 1), 65535));
    }
    for (uint32_t code = 0; code < 4; ++code) {
        // Odd widths: the last column takes the even table; 131 also runs whole vector blocks.
        for (int32_t w : {5, 131}) {
            const int32_t h = 3;
            std::vector<uint8_t> f8(size_t(w) * h, 20);
            std::vector<uint16_t> f16(size_t(w) * h, 2000);
            ApplyRawWbLut<uint8_t>(code, &lut8[0], &lut8[256], &lut8[512], w, h, f8.data());
            ApplyRawWbLut<uint16_t>(code, &lut16[0], &lut16[65536], &lut16[131072], w, h, f16.data());
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const int c = BayerColorAt(code, x, y);
                    EXPECT_EQ(f8[y * w + x], 20 + c + 1) << code << " " << x << " " << y;
                    EXPECT_EQ(f16[y * w + x], 2000 + 10 * (c + 1));
                }
            }
        }
    }
}

// ---- one-push white balance ---------------------------------------------------------------------

constexpr int kMeans[3] = {50, 100, 80};

TEST(OnePushWhiteBalance, AllFourBayerCodes) {
    for (uint32_t code = 0; code < 4; ++code) {
        auto rec = Pipe8::Create(WbConfig(false, code), nullptr);
        WbSpy spy;
        spy.Install(*rec);
        // Each site holds exactly its colour's mean, so the expected result does not depend on
        // which rectangle is measured.
        const auto f = SiteFrame<uint8_t>(code, 16, 16, kMeans);
        EXPECT_FALSE(OnePushWhiteBalance(*rec, f.data(), f.size(), nullptr, 1, code));  // not armed
        rec->bAwbPending = 1;
        EXPECT_TRUE(OnePushWhiteBalance(*rec, f.data(), f.size(), nullptr, 1, code));
        EXPECT_EQ(rec->bAwbPending.load(), 0);
        // The call above consumed the request by clearing bAwbPending, so the same frame now
        // measures nothing and the callback count stays at 1.
        EXPECT_FALSE(OnePushWhiteBalance(*rec, f.data(), f.size(), nullptr, 1, code));
        EXPECT_EQ(spy.nGainCalls, 1) << code;
        EXPECT_EQ(spy.aGain[0], 0) << code;
        EXPECT_EQ(spy.aGain[1], -64) << code;
        EXPECT_EQ(spy.aGain[2], -48) << code;
        EXPECT_EQ(rec->bWbLutActive.load(), 1);
    }
}

TEST(OnePushWhiteBalance, SixteenBitTempTintReportsOnce) {
    auto rec = Pipe16::Create(WbConfig(true, BAYER_GRBG), nullptr);
    int nCalls = 0;
    // A lambda without captures converts to a plain function pointer; the counter travels as
    // context instead.
    rec->pfnTempTint.Set([](int, int, void* p) { ++*static_cast<int*>(p); }, &nCalls);
    const int aNeutral[3] = {1000, 1000, 1000};
    const auto f = SiteFrame<uint16_t>(BAYER_GRBG, 16, 16, aNeutral);
    rec->bAwbPending = 1;
    // The length is given in bytes, so the count of 16-bit samples is doubled.
    EXPECT_TRUE(OnePushWhiteBalance(*rec, f.data(), f.size() * 2, nullptr, 1, BAYER_GRBG));
    EXPECT_EQ(nCalls, 1);
    EXPECT_EQ(ParamLoad(rec->params.nTemp), 6503);
    EXPECT_EQ(rec->aWbGain[0], 256);
}

TEST(OnePushWhiteBalance, NoMeasurementStillReports) {
    auto rec = Pipe8::Create(WbConfig(false, BAYER_RGGB), nullptr);
    WbSpy spy;
    spy.Install(*rec);
    const int32_t aSet[3] = {100, 128, 90};
    rec->PutWbGain(aSet);
    const auto f = SiteFrame<uint8_t>(BAYER_RGGB, 8, 8, kMeans);
    // The centre fifth of 16 x 16, {6, 6, 9, 9}, is not inside the window {0, 0, 8, 8}.
    const int32_t aWindow[4] = {0, 0, 8, 8};
    rec->bAwbPending = 1;
    // True means that the request was handled, not that something was measured. The callback then
    // repeats the gains in force, 100 and 90, as -28 and -38.
    EXPECT_TRUE(OnePushWhiteBalance(*rec, f.data(), f.size(), aWindow, 1, BAYER_RGGB));
    EXPECT_EQ(spy.nGainCalls, 1);
    EXPECT_EQ(spy.aGain[0], 100 - 128);
    EXPECT_EQ(spy.aGain[2], 90 - 128);
    // A frame too short for its samples measures nothing either.
    const auto g = SiteFrame<uint8_t>(BAYER_RGGB, 16, 16, kMeans);
    rec->bAwbPending = 1;
    // 255 bytes for 256 samples: one missing byte is enough to give up the measurement.
    EXPECT_TRUE(OnePushWhiteBalance(*rec, g.data(), g.size() - 1, nullptr, 1, BAYER_RGGB));
    EXPECT_EQ(spy.nGainCalls, 2);
    EXPECT_EQ(rec->aWbGain[0], 100);
}

TEST(OnePushWhiteBalance, WindowAndDecimation) {
    // Window {4, 4, 12, 12} of a 16 x 16 frame with the rectangle {6, 6, 10, 10} inside it.
    auto rec = Pipe8::Create(WbConfig(false, BAYER_BGGR), nullptr);
    WbSpy spy;
    spy.Install(*rec);
    // The rectangle is in frame coordinates while the data starts at the window's corner, so the
    // samples measured are {2, 2, 6, 6} of the 8 x 8 buffer.
    rec->rcAwbPix = RECT{6, 6, 10, 10};
    const int32_t aWindow[4] = {4, 4, 12, 12};
    const auto f = SiteFrame<uint8_t>(BAYER_BGGR, 8, 8, kMeans);
    rec->bAwbPending = 1;
    EXPECT_TRUE(OnePushWhiteBalance(*rec, f.data(), f.size(), aWindow, 1, BAYER_BGGR));
    EXPECT_EQ(spy.aGain[1], -64);
    // Decimated by 2: the 16 x 16 frame arrives as 8 x 8 and the rectangle {4, 4, 12, 12} as {2, 2, 6, 6}.
    rec->rcAwbPix = RECT{4, 4, 12, 12};
    rec->bAwbPending = 1;
    const int32_t aNeutral[3] = {128, 128, 128};
    // Going back to neutral makes sure the second -64 comes from the second measurement. PutWbGain
    // itself does not call the gain callback, which is why the count below is 2.
    rec->PutWbGain(aNeutral);
    EXPECT_TRUE(OnePushWhiteBalance(*rec, f.data(), f.size(), nullptr, 2, BAYER_BGGR));
    EXPECT_EQ(spy.nGainCalls, 2);
    EXPECT_EQ(spy.aGain[1], -64);
    EXPECT_EQ(spy.aGain[2], -48);
}

TEST(OnePushWhiteBalance, FromTheFrameTrailer) {
    auto rec = Pipe8::Create(WbConfig(false, BAYER_RGGB, MFLAG_RAWCONV), nullptr);
    WbSpy spy;
    spy.Install(*rec);
    rec->rcAwbPix = RECT{2, 2, 10, 6};  // 32 pixels
    const int aFlat[3] = {7, 7, 7};
    // The image is flat, so measuring its pixels would report 0 for each channel. Results of -64
    // and -48 can come only from the trailer.
    auto f = SiteFrame<uint8_t>(BAYER_RGGB, 16, 16, aFlat, kFrameTrailerBytes);
    PutTriple(f.data() + 256, 1, 2, 3);  // auto-exposure sums, not used here
    // The trailer starts behind the 256 image bytes. Its sums are divided by the pixel count of
    // the rectangle, 8 x 4 = 32 for each colour, which gives back 50, 100 and 80.
    PutTriple(f.data() + 256 + kTrailerWbSums, 50 * 32, 100 * 32, 80 * 32);
    rec->bAwbPending = 1;
    EXPECT_TRUE(OnePushWhiteBalance(*rec, f.data(), f.size(), nullptr, 1, BAYER_RGGB));
    EXPECT_EQ(spy.aGain[0], 0);
    EXPECT_EQ(spy.aGain[1], -64);
    EXPECT_EQ(spy.aGain[2], -48);
    // A trailer cut short is not read; the result is still reported.
    const int32_t aNeutral[3] = {128, 128, 128};
    rec->PutWbGain(aNeutral);
    rec->bAwbPending = 1;
    // The three sums need 24 bytes and the length ends after 23, so the neutral gains set above
    // are what gets reported.
    EXPECT_TRUE(OnePushWhiteBalance(*rec, f.data(), 256 + kTrailerWbSums + 23, nullptr, 1, BAYER_RGGB));
    EXPECT_EQ(spy.nGainCalls, 2);
    EXPECT_EQ(spy.aGain[1], 0);
}

TEST(OnePushWhiteBalanceRgb, ChannelMeansAndTrailer) {
    // 16 x 16 three-byte pixels, rows padded to 52 bytes.
    const size_t nRow = 52;
    // The padding bytes are zero and would lower the means if the code read rows as one unbroken
    // run.
    std::vector<uint8_t> img(nRow * 16, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            for (int c = 0; c < 3; ++c) img[y * nRow + x * 3 + c] = static_cast<uint8_t>(kMeans[c]);
        }
    }
    auto rec = Pipe8::Create(WbConfig(false, BAYER_RGGB), nullptr);
    WbSpy spy;
    spy.Install(*rec);
    // Not armed, so the call returns false before the request is set below.
    EXPECT_FALSE(OnePushWhiteBalanceRgb(*rec, img.data(), nRow, nullptr, 0, nullptr, 1));
    rec->bAwbPending = 1;
    EXPECT_TRUE(OnePushWhiteBalanceRgb(*rec, img.data(), nRow, nullptr, 0, nullptr, 1));
    EXPECT_EQ(spy.nGainCalls, 1);
    EXPECT_EQ(spy.aGain[1], -64);
    EXPECT_EQ(spy.aGain[2], -48);

    auto isp = Pipe8::Create(WbConfig(false, BAYER_RGGB, MFLAG_RAWCONV), nullptr);
    WbSpy spyIsp;
    spyIsp.Install(*isp);
    // The received frame has two bytes per sample, so its trailer starts at 16 x 16 x 2 = 512. It
    // is passed separately from the RGB image.
    std::vector<uint8_t> received(16 * 16 * 2 + kFrameTrailerBytes, 0);
    const int64_t nArea = 3 * 3;  // the centre fifth {6, 6, 9, 9}
    // The sums belong to the nine pixels of the default rectangle: 450 / 9 = 50 for red.
    PutTriple(received.data() + 512 + kTrailerWbSums, 50 * nArea, 100 * nArea, 80 * nArea);
    isp->bAwbPending = 1;
    EXPECT_TRUE(OnePushWhiteBalanceRgb(*isp, img.data(), nRow, received.data(), received.size(), nullptr, 1));
    EXPECT_EQ(spyIsp.aGain[1], -64);
    EXPECT_EQ(spyIsp.aGain[2], -48);
}

TEST(ApplyRgbWbLut, EachChannelThroughItsTable) {
    std::vector<uint8_t> lut(3 * 256);
    for (int c = 0; c < 3; ++c) {
        // The tables multiply by 1, 2 and 3 with a limit of 255, so 100 becomes 100, 200 and 255.
        // The row length of 8 leaves two bytes that have to stay 7.
        for (int i = 0; i < 256; ++i) lut[c * 256 + i] = static_cast<uint8_t>(std::min(i * (c + 1), 255));
    }
    std::vector<uint8_t> img = {10, 10, 10, 100, 100, 100, 7, 7};  // two pixels and padding
    ApplyRgbWbLut(&lut[0], &lut[256], &lut[512], 2, 1, 8, img.data());
    EXPECT_EQ(img, (std::vector<uint8_t>{10, 20, 30, 100, 200, 255, 7, 7}));
}

}  // namespace
}  // namespace orvalix
