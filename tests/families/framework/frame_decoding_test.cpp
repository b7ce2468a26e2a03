// Which pipeline entry a family's decode reaches, and the complementary-colour conversion's
// bounds and copy lengths.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "families/framework/frame_decoding.h"
#include "families/framework/test_family.h"
#include "pipeline/cmyg.h"
#include "pipeline/color_tables.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/process_frame.h"

namespace orvalix::test {
namespace {

using families::DecodeForm;
using families::DecodeFormOf;

// Walks the family numbers from 0 to kFamilyCount - 1 and checks the chosen decode form against
// the colour and depth predicates, then checks how many families use each form. A new family
// therefore has to satisfy the predicates and also be added to the totals at the end.
TEST(DecodeForms, FollowTheFamilysSensorAndDepth) {
    // Indexed by the form's numeric value, so the forms must stay numbered 0 to 3.
    std::array<int, 4> aCount{};
    for (size_t i = 0; i < kFamilyCount; ++i) {
        const Family f = static_cast<Family>(i);
        SCOPED_TRACE(static_cast<int>(i));
        const DecodeForm e = DecodeFormOf(f);
        ++aCount[static_cast<size_t>(e)];
        const bool bMono = e == DecodeForm::Mono8 || e == DecodeForm::Mono;
        EXPECT_EQ(bMono, !IsColorFamily(f));
        // Checked in one direction: a form that accepts deep frames needs a high-bit-depth family,
        // but such a family may still have an 8-bit form.
        if (e == DecodeForm::Mono || e == DecodeForm::Color) {
            EXPECT_TRUE(IsHighBitDepthFamily(f));
        }
        EXPECT_EQ(families::ConvertsComplementaryColor(f), f >= Family::Ccd11 && f <= Family::Ccd14);
    }
    // Listed in the numeric order of the forms. 7 + 18 + 26 + 6 = 57 families, and moving one
    // family to another form changes two of the counts.
    EXPECT_EQ(aCount, (std::array<int, 4>{7, 18, 26, 6}));
}

// A 64 x 48 window of the test camera's full frame; the colour record is the 8-bit one.
class DecodeDispatch : public ::testing::Test {
protected:
    static constexpr int32_t kW = 64, kH = 48;
    void SetUp() override {
        InitYuvTables();
        p_ = MakeTestCamera();
        const auto& helper = static_cast<PLHlperBase&>(*p_);
        const int32_t nH = static_cast<int32_t>(helper.nFrameHeight);
        // Left, top, right and bottom: the last 48 rows of the frame, first 64 columns. Taking the
        // height from the helper keeps the window inside the frame.
        window_ = {0, nH - kH, kW, nH};
        // Three bytes a pixel, 64 * 48 * 3 = 9216 in all. The fill value marks bytes that no
        // decode has touched.
        out_.assign(size_t{kW} * kH * 3, 0xA5);
    }
    void TearDown() override { p_->Handle()->Close(); }
    PLHlperBase& Helper() { return static_cast<PLHlperBase&>(*p_); }
    static std::vector<uint8_t> PatternedRaw(size_t nRawBytes) {
        std::vector<uint8_t> raw(nRawBytes);
        // A fixed pattern, so a test can make the same bytes again and feed them to a pipeline
        // entry directly.
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
        return raw;
    }
    // Decodes nRawBytes of patterned raw data; true when the output changed.
    bool Decode(DecodeForm e, uint8_t nFormat, size_t nRawBytes) {
        std::vector<uint8_t> raw = PatternedRaw(nRawBytes);
        // Wipes the result of an earlier call, which would otherwise hide whether this one wrote
        // anything.
        out_.assign(out_.size(), 0xA5);
        const std::vector<uint8_t> before = out_;
        families::DecodeBuffers b;
        b.pRaw = raw.data();
        b.nRawBytes = raw.size();
        b.pOut = out_.data();
        b.nOutBytes = out_.size();
        b.pWindow = window_.data();
        families::DecodeFrameIn(e, Helper(), nFormat, b);
        // out_ keeps the decoded pixels after the return, for tests that compare them and not just
        // the change.
        return out_ != before;
    }

    ImplSony12* p_ = nullptr;
    std::array<int32_t, 4> window_{};
    std::vector<uint8_t> out_;
};

TEST_F(DecodeDispatch, EightBitFramesTakeTheRawOrTheFourTwoTwoPath) {
    ASSERT_NE(Helper().pPipeline8, nullptr);
    // 1.5 bytes a pixel: enough for a raw frame, too short for a 4:2:2 one.
    const size_t nShort = size_t{kW} * kH * 3 / 2, nFull = size_t{kW} * kH * 2;
    // The window has 3072 pixels, so nShort is 4608 bytes and nFull 6144. One byte a pixel fits in
    // both, while 4:2:2 needs two bytes a pixel and fits in nFull alone.
    struct Case {
        uint8_t nHelperFormat, nFrameFormat;
        size_t nRawBytes;
        bool bWritten;
    } kCases[] = {
        {PIXFMT_RAW8, PIXFMT_RAW8, nShort, true},
        {PIXFMT_UYVY, PIXFMT_RAW8, nShort, false},  // the helper's format decides: 4:2:2
        {PIXFMT_UYVY, PIXFMT_RAW8, nFull, true},
        {PIXFMT_VUYY, PIXFMT_UYVY, nFull, true},
        {PIXFMT_RAW8, PIXFMT_UYVY, nShort, true},   // the frame's format does not
        {PIXFMT_UYVY, PIXFMT_RAW12, nFull * 2, false},  // deep frames: the 16-bit record, absent here
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << int(c.nHelperFormat) << "/" << int(c.nFrameFormat) << "/" << c.nRawBytes);
        Helper().nPixelFormat = c.nHelperFormat;
        EXPECT_EQ(Decode(DecodeForm::Color, c.nFrameFormat, c.nRawBytes), c.bWritten);
    }
    Helper().nPixelFormat = PIXFMT_RAW8;
}

TEST_F(DecodeDispatch, EightBitOnlyFormsIgnoreDeepFrames) {
    const size_t nBytes = size_t{kW} * kH * 2;
    EXPECT_FALSE(Decode(DecodeForm::Mono8, PIXFMT_RAW12, nBytes));
    EXPECT_FALSE(Decode(DecodeForm::Color8, PIXFMT_RAW12, nBytes));
    // The same bytes decode once they are called RAW8, so it was the format and not the size that
    // stopped the two calls above.
    EXPECT_TRUE(Decode(DecodeForm::Mono8, PIXFMT_RAW8, nBytes));
}

// Deep frames reach the 16-bit entries: with a 12-bit record in the helper's slot, a RAW12 frame of
// the colour and mono forms gives exactly what that record's colour or mono entry gives for it,
// which differs from what the 8-bit record would have made of the same bytes.
TEST_F(DecodeDispatch, DeepFramesReachTheSixteenBitEntries) {
    PipelineConfig c;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = 1;
    c.nModelFlags = MFLAG_RAW12;
    c.nOutFormat = OUTFMT_RGB24;
    // Full-frame sizes, not the window's, because window_ is given in full-frame coordinates and
    // is used with this record too.
    c.nWidth = c.nOutWidth = c.nMaxWidth = int32_t(Helper().nFrameWidth);
    c.nHeight = c.nOutHeight = c.nMaxHeight = int32_t(Helper().nFrameHeight);
    auto p16 = ImagePipeline<uint16_t>::Create(c, nullptr);
    ASSERT_TRUE(p16);
    ASSERT_EQ(p16->nBits, 12);
    ASSERT_EQ(Helper().pPipeline16, nullptr);
    // The helper borrows the record; p16 still owns it.
    Helper().pPipeline16 = p16.get();
    const size_t nBytes = size_t{kW} * kH * 2;
    for (DecodeForm e : {DecodeForm::Color, DecodeForm::Mono}) {
        SCOPED_TRACE(static_cast<int>(e));
        ASSERT_TRUE(Decode(e, PIXFMT_RAW12, nBytes));
        const std::vector<uint8_t> decoded = out_;
        std::vector<uint16_t> raw(nBytes / 2);
        // Rebuilds the bytes that Decode fed in, copied into 16-bit storage so that they can be
        // read as samples.
        std::memcpy(raw.data(), PatternedRaw(nBytes).data(), nBytes);
        // Starts from the same fill as out_, so bytes that neither call writes also compare equal.
        std::vector<uint8_t> direct(out_.size(), 0xA5);
        if (e == DecodeForm::Color)
            ProcessRawColorFrame(p16.get(), raw.data(), nBytes, direct.data(), direct.size(), nullptr, 0,
                                 window_.data(), 1);
        else
            ProcessMonoFrame(p16.get(), raw.data(), nBytes, direct.data(), direct.size(), nullptr, 0, window_.data(),
                             1);
        EXPECT_EQ(decoded, direct);
        std::vector<uint8_t> raw8 = PatternedRaw(nBytes), as8(out_.size(), 0xA5);
        ProcessRawColorFrame(Helper().pPipeline8, raw8.data(), raw8.size(), as8.data(), as8.size(), window_.data(), 1);
        EXPECT_NE(decoded, as8);
    }
    // Must happen before the test returns: p16 frees the record there, while the camera object
    // lives on until TearDown.
    Helper().pPipeline16 = nullptr;
}

class ComplementaryColor : public DecodeDispatch {
protected:
    // A frame of 16 * 12 = 192 pixels: 192 bytes at 8 bits, 384 at 16 bits.
    static constexpr int32_t kCw = 16, kCh = 12;
    std::vector<uint8_t> Frame(size_t nBytes) {
        std::vector<uint8_t> v(nBytes);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 13 + 5);
        return v;
    }
};

TEST_F(ComplementaryColor, ConvertsThroughTheWorkBufferAndCopiesTheFormatsLength) {
    // Needed first, since without a work buffer the conversion leaves the frame as it is.
    ASSERT_TRUE(Helper().EnsureScratch(families::ComplementaryScratchBytes(kCw, kCh)));
    const size_t nPixels = size_t{kCw} * kCh;

    // Eight bytes more than the 384 of the image, to show that the copy back stops at the end of
    // the samples.
    std::vector<uint8_t> deep = Frame(nPixels * 2 + 8);
    std::vector<uint16_t> want16(nPixels);
    // The expected result is computed before the call below, because that call overwrites its
    // input in place.
    CmyFieldToRgb2(reinterpret_cast<const uint16_t*>(deep.data()), want16.data(), kCw, kCh);
    const std::vector<uint8_t> deepTail(deep.end() - 8, deep.end());
    families::ConvertComplementaryColorFrame(Helper(), deep.data(), deep.size(), kCw, kCh, PIXFMT_GMCY12);
    EXPECT_EQ(std::memcmp(deep.data(), want16.data(), nPixels * 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(deep.end() - 8, deep.end()), deepTail);

    std::vector<uint8_t> flat = Frame(nPixels * 2);
    std::vector<uint8_t> want8(nPixels);
    CmyFieldToRgb(flat.data(), want8.data(), kCw, kCh);
    // For an 8-bit format 192 bytes are copied back, so the second half of the 384-byte block must
    // survive unchanged.
    const std::vector<uint8_t> flatTail(flat.begin() + nPixels, flat.end());
    families::ConvertComplementaryColorFrame(Helper(), flat.data(), flat.size(), kCw, kCh, PIXFMT_RAW8);
    EXPECT_EQ(std::vector<uint8_t>(flat.begin(), flat.begin() + nPixels), want8);
    EXPECT_EQ(std::vector<uint8_t>(flat.begin() + nPixels, flat.end()), flatTail);
}

TEST_F(ComplementaryColor, FramesLargerThanEitherBufferStayAsTheyAre) {
    const size_t nPixels = size_t{kCw} * kCh;
    std::vector<uint8_t> frame = Frame(nPixels * 2);
    const std::vector<uint8_t> before = frame;
    // No work buffer yet.
    families::ConvertComplementaryColorFrame(Helper(), frame.data(), frame.size(), kCw, kCh, PIXFMT_RAW8);
    EXPECT_EQ(frame, before);
    // Asks for 192 bytes: enough for the 8-bit format, half of what the 16-bit one needs.
    ASSERT_TRUE(Helper().EnsureScratch(nPixels));
    // Work buffer too small for 16-bit samples; data block too short; size empty or unknown format.
    families::ConvertComplementaryColorFrame(Helper(), frame.data(), frame.size(), kCw, kCh, PIXFMT_GMCY12);
    // 191 bytes, one short of the 192 this size needs.
    families::ConvertComplementaryColorFrame(Helper(), frame.data(), nPixels - 1, kCw, kCh, PIXFMT_RAW8);
    families::ConvertComplementaryColorFrame(Helper(), frame.data(), frame.size(), 0, kCh, PIXFMT_RAW8);
    families::ConvertComplementaryColorFrame(Helper(), frame.data(), frame.size(), kCw, kCh, 12);
    // One comparison covers the four calls above, as the frame is not reset between them and a
    // write by any of them would remain.
    EXPECT_EQ(frame, before);
}

}  // namespace
}  // namespace orvalix::test
