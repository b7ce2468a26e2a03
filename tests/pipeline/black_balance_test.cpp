/*
 * Checks how one-push black balance turns a raw or RGB frame into three black levels, and how
 * those levels are then subtracted from the pixels. Each one-push test sets bAbbPending, passes in
 * a frame and reads the result from a spy registered as a callback on the pipeline record. The
 * levels come from pixels inside rcAbbPix or, in the trailer tests, from sums stored behind the
 * pixels. Inputs are chosen so that reading the wrong source, site or channel gives a different
 * number.
 */
#include "pipeline/black_balance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pipeline/bayer.h"
#include "pipeline/raw_binning.h"
#include "pipeline/white_balance.h"

namespace orvalix {
namespace {

using Pipe8 = ImagePipeline<uint8_t>;
using Pipe16 = ImagePipeline<uint16_t>;

// Sensor, output and maximum size are all 16 x 16, so 256 pixels per frame. The tests rely on this
// for the default rectangle and for the offset of the trailer.
PipelineConfig BbConfig(bool bColor, uint32_t nBayer, uint64_t nExtraFlags = 0, bool bNewRevision = false) {
    PipelineConfig c;
    c.nModelFlags = (bColor ? 0 : MFLAG_MONO) | MFLAG_RAW12 | nExtraFlags;
    c.bNewRevision = bNewRevision;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = 1;
    c.nBayer = nBayer;
    c.nWidth = c.nOutWidth = c.nMaxWidth = 16;
    c.nHeight = c.nOutHeight = c.nMaxHeight = 16;
    return c;
}

// aValue is indexed by the colour BayerColorAt returns, so every site of one colour holds the same
// value and its mean is exact however many sites are sampled. nExtra counts elements of T,
// zero-filled behind the last row, which leaves room for a trailer.
template <class T>
std::vector<T> SiteFrame(uint32_t nCode, int32_t w, int32_t h, const int aValue[3], size_t nExtra = 0) {
    std::vector<T> f(size_t(w) * h + nExtra);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) f[size_t(y) * w + x] = static_cast<T>(aValue[BayerColorAt(nCode, x, y)]);
    }
    return f;
}

// Copies bytewise because the destination is a plain byte buffer with no promised alignment for
// 64-bit values. It writes 24 bytes, which the caller must have reserved.
void PutTriple(uint8_t* p, int64_t a, int64_t b, int64_t c) {
    std::memcpy(p, &a, 8);
    std::memcpy(p + 8, &b, 8);
    std::memcpy(p + 16, &c, 8);
}

// Copies the levels during the call, so the test can read them afterwards without holding the
// callback's pointer. The instance passed as context must outlive the record's use of it.
struct LevelSpy {
    int nCalls = 0;
    unsigned short a[3] = {};
    static void Fn(const unsigned short l[3], void* pCtx) {
        auto* p = static_cast<LevelSpy*>(pCtx);
        ++p->nCalls;
        std::copy(l, l + 3, p->a);
    }
    static void Isp(const uint16_t l[3], void* pCtx) { Fn(l, pCtx); }
};

TEST(SubtractBlackLevel, PerSiteWithFloor) {
    for (uint32_t code = 0; code < 4; ++code) {
        // An odd width makes each row start at the other parity of the linear index, so the colour
        // has to come from x and y rather than from the position in the buffer.
        const int32_t w = 5, h = 4;
        const uint8_t aLevel8[3] = {5, 10, 20};
        const uint16_t aLevel16[3] = {500, 1000, 2000};
        std::vector<uint8_t> f8(size_t(w) * h, 12);
        std::vector<uint16_t> f16(size_t(w) * h, 1200);
        SubtractBlackLevel<uint8_t>(code, aLevel8, w, h, f8.data());
        SubtractBlackLevel<uint16_t>(code, aLevel16, w, h, f16.data());
        // Every pixel starts at 12 or 1200: 12 - 5 = 7, 12 - 10 = 2, and 12 - 20 stops at 0
        // instead of wrapping to 248.
        const int aExpected8[3] = {7, 2, 0}, aExpected16[3] = {700, 200, 0};
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const int c = BayerColorAt(code, x, y);
                EXPECT_EQ(f8[y * w + x], aExpected8[c]) << code << " " << x << " " << y;
                EXPECT_EQ(f16[y * w + x], aExpected16[c]);
            }
        }
    }
    std::vector<uint16_t> m = {0, 99, 100, 101, 65535};
    SubtractBlackLevelMono<uint16_t>(100, m.size(), m.data());
    EXPECT_EQ(m, (std::vector<uint16_t>{0, 0, 0, 1, 65435}));
}

TEST(OnePushBlackBalance, PerSiteForAllFourCodes) {
    const int aLevels[3] = {3, 6, 9};
    for (uint32_t code = 0; code < 4; ++code) {
        auto rec = Pipe8::Create(BbConfig(true, code), nullptr);
        LevelSpy spy;
        rec->pfnBlackBalance.Set(&LevelSpy::Fn, &spy);
        const auto f = SiteFrame<uint8_t>(code, 16, 16, aLevels);
        EXPECT_FALSE(OnePushBlackBalance(*rec, f.data(), f.size(), nullptr, 1, code));  // not armed
        rec->bAbbPending = 1;
        EXPECT_TRUE(OnePushBlackBalance(*rec, f.data(), f.size(), nullptr, 1, code));
        EXPECT_EQ(rec->bAbbPending.load(), 0);
        // One report after two calls: the unarmed call returned false without invoking the
        // callback.
        EXPECT_EQ(spy.nCalls, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(spy.a[i], aLevels[i]) << code;
            EXPECT_EQ(rec->blackLevel[i], aLevels[i]);
        }
    }
}

TEST(OnePushBlackBalance, MonoSetsAllThreeLevels) {
    auto rec = Pipe16::Create(BbConfig(false, 0), nullptr);
    LevelSpy spy;
    rec->pfnBlackBalance.Set(&LevelSpy::Fn, &spy);
    std::vector<uint16_t> f(256);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint16_t>(i % 2 ? 300 : 100);  // mean 200
    rec->bAbbPending = 1;
    // The length is in bytes, hence twice the element count. With an even width the columns
    // alternate between 100 and 300, so 200 results only if both kinds weigh equally.
    EXPECT_TRUE(OnePushBlackBalanceMono(*rec, f.data(), f.size() * 2, nullptr, 1));
    EXPECT_EQ(spy.nCalls, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(spy.a[i], 200);
}

TEST(OnePushBlackBalance, OutsideTheWindowKeepsTheLevelsAndReports) {
    auto rec = Pipe8::Create(BbConfig(true, BAYER_RGGB), nullptr);
    LevelSpy spy;
    rec->pfnBlackBalance.Set(&LevelSpy::Fn, &spy);
    const uint8_t aSet[3] = {4, 5, 6};
    rec->PutBlackLevel(aSet);
    const int aFlat[3] = {50, 50, 50};
    const auto f = SiteFrame<uint8_t>(BAYER_RGGB, 8, 8, aFlat);
    const int32_t aWindow[4] = {0, 0, 8, 8};  // the centre fifth {6, 6, 9, 9} reaches beyond it
    rec->bAbbPending = 1;
    EXPECT_TRUE(OnePushBlackBalance(*rec, f.data(), f.size(), aWindow, 1, BAYER_RGGB));
    EXPECT_EQ(spy.nCalls, 1);
    // The stored levels are reported unchanged; a measurement of the flat frame would have given
    // 50.
    EXPECT_EQ(spy.a[0], 4);
    EXPECT_EQ(spy.a[2], 6);
}

TEST(OnePushBlackBalance, EmptiedByDecimationGivesZero) {
    auto rec = Pipe8::Create(BbConfig(true, BAYER_RGGB), nullptr);
    LevelSpy spy;
    rec->pfnBlackBalance.Set(&LevelSpy::Fn, &spy);
    const uint8_t aSet[3] = {4, 5, 6};
    rec->PutBlackLevel(aSet);
    rec->rcAbbPix = RECT{1, 1, 3, 3};  // becomes {0, 0, 0, 0} at a factor of 4
    const int aFlat[3] = {50, 50, 50};
    const auto f = SiteFrame<uint8_t>(BAYER_RGGB, 4, 4, aFlat);
    rec->bAbbPending = 1;
    EXPECT_TRUE(OnePushBlackBalance(*rec, f.data(), f.size(), nullptr, 4, BAYER_RGGB));
    EXPECT_EQ(spy.nCalls, 1);
    // Unlike a rectangle outside the window, an empty one replaces the stored 4, 5, 6 with zeros,
    // and still reports them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(spy.a[i], 0);
}

TEST(OnePushBlackBalance, FromTheTrailerClampedAndHandedToTheCamera) {
    auto rec = Pipe8::Create(BbConfig(true, BAYER_RGGB, MFLAG_RAWCONV, true), nullptr);
    ASSERT_EQ(rec->bCameraBlackLevel, 1);
    LevelSpy spy, isp;
    rec->pfnBlackBalance.Set(&LevelSpy::Fn, &spy);
    rec->pfnIspBb.Set(&LevelSpy::Isp, &isp);
    rec->rcAbbPix = RECT{2, 2, 6, 6};  // 16 pixels
    const int aFlat[3] = {1, 1, 1};
    auto f = SiteFrame<uint8_t>(BAYER_RGGB, 16, 16, aFlat, kFrameTrailerBytes);
    // A decoy, like the flat pixels of 1: neither may reach the colour result. The trailer starts
    // at byte 256, right after the 16 x 16 one-byte pixels.
    PutTriple(f.data() + 256 + kTrailerWbSums, 1, 1, 1);
    PutTriple(f.data() + 256 + kTrailerBbSums, 16 * 12, 16 * 1000, -16 * 5);  // device values: limited
    rec->bAbbPending = 1;
    EXPECT_TRUE(OnePushBlackBalance(*rec, f.data(), f.size(), nullptr, 1, BAYER_RGGB));
    EXPECT_EQ(spy.nCalls, 1);
    EXPECT_EQ(isp.nCalls, 1);
    // Each sum is divided by the 16 pixels of the rectangle, then limited to the 8-bit range: 192
    // / 16 = 12, 1000 becomes 255 and -5 becomes 0. Both callbacks receive the limited values.
    const unsigned short aExpected[3] = {12, 255, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(spy.a[i], aExpected[i]);
        EXPECT_EQ(isp.a[i], aExpected[i]);
    }
}

TEST(OnePushBlackBalance, MonoTrailerUsesTheSecondTriple) {
    auto rec = Pipe16::Create(BbConfig(false, 0, MFLAG_RAWCONV, true), nullptr);
    LevelSpy spy;
    rec->pfnBlackBalance.Set(&LevelSpy::Fn, &spy);
    rec->rcAbbPix = RECT{0, 0, 4, 4};  // 16 pixels
    std::vector<uint8_t> f(256 * 2 + kFrameTrailerBytes, 0);
    // Mono takes its level from the first entry here, 16 * 77 / 16 = 77, and uses it for all three
    // levels. The black sums below would give 5 and the zeroed pixels 0. Byte 512 is the end of
    // 256 two-byte pixels.
    PutTriple(f.data() + 512 + kTrailerWbSums, 16 * 77, 1, 1);
    PutTriple(f.data() + 512 + kTrailerBbSums, 16 * 5, 16 * 5, 16 * 5);
    rec->bAbbPending = 1;
    EXPECT_TRUE(OnePushBlackBalanceMono(*rec, reinterpret_cast<const uint16_t*>(f.data()), f.size(), nullptr, 1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(spy.a[i], 77);
}

TEST(OnePushBlackBalanceRgb, ChannelMeansAndSubtraction) {
    const size_t nRow = 48;
    std::vector<uint8_t> img(nRow * 16);
    for (size_t i = 0; i < img.size(); i += 3) {
        img[i] = 3;
        img[i + 1] = 6;
        img[i + 2] = 9;
    }
    auto rec = Pipe8::Create(BbConfig(true, BAYER_RGGB), nullptr);
    LevelSpy spy;
    rec->pfnBlackBalance.Set(&LevelSpy::Fn, &spy);
    rec->bAbbPending = 1;
    EXPECT_TRUE(OnePushBlackBalanceRgb(*rec, img.data(), nRow, nullptr, 0, nullptr, 1));
    EXPECT_EQ(spy.nCalls, 1);
    EXPECT_EQ(spy.a[0], 3);
    EXPECT_EQ(spy.a[1], 6);
    EXPECT_EQ(spy.a[2], 9);
    // Levels follow the byte order within a pixel: 3 - 2 = 1, 6 - 7 stops at 0, 9 - 9 = 0.
    const uint8_t aLevel[3] = {2, 7, 9};
    SubtractBlackLevelRgb(aLevel, 16, 16, nRow, img.data());
    EXPECT_EQ(img[0], 1);
    EXPECT_EQ(img[1], 0);
    // The last byte of the last row, still 9 if the subtraction stopped short of the image's end.
    EXPECT_EQ(img[nRow * 15 + 47], 0);
}

}  // namespace
}  // namespace orvalix
