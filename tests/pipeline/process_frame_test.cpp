/*
 * Runs whole frames through the raw-colour, mono and RGB-input entries and compares the output
 * bytes with images built by calling the single stages in order on one thread. MakeRecord turns a
 * RecordSpec into a pipeline with its workers started, MakeBusy moves the stages away from
 * neutral, and ReferenceColour and ReferenceMono spell out the expected order. The entries may
 * change the frame they are given, so a reference is computed, or a copy taken, before the frame
 * runs. Callbacks leave their results in globals, which the tests read once the entry has
 * returned; call counters are reset before the frame they are meant to count. Output buffers start
 * with a marker, so padding and bytes past the image are checked too.
 */
#include "pipeline/process_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "pipeline/bayer.h"
#include "pipeline/black_balance.h"
#include "pipeline/color_adjust.h"
#include "pipeline/debayer.h"
#include "pipeline/demosaic.h"
#include "pipeline/geometry_image.h"
#include "pipeline/image_pipeline_workers.h"
#include "pipeline/levels.h"
#include "pipeline/stripes.h"
#include "pipeline/tone_curve.h"
#include "pipeline/vignetting.h"
#include "pipeline/white_balance.h"

namespace orvalix {
namespace {

using Pipe8 = ImagePipeline<uint8_t>;
using Pipe16 = ImagePipeline<uint16_t>;

// The settings a test varies; MakeRecord copies them into a PipelineConfig. The defaults describe
// a small colour frame with a 24-bit output, and a test changes only what it is about.
struct RecordSpec {
    int32_t nWidth = 12, nHeight = 10;
    int32_t nOutWidth = 0, nOutHeight = 0;  // 0: the raw size
    uint32_t nOutFormat = OUTFMT_RGB24;
    uint32_t nBayer = BAYER_RGGB;
    uint64_t nFlags = 0;
    bool bNewRevision = false;
    bool bTempTintMode = false;
    bool bToneCurve = false;
    // The tests rely on 1, 4 and 8 processors giving 0, 1 and 3 workers. The frame thread takes a
    // share of the rows as well, so 8 processors mean four stripes.
    uint32_t nProc = 1;  // processors the worker start sees
    // Read for 16-bit records only. A value other than 10, 14 or 16 selects the 12-bit format.
    int nBits16 = 12;    // depth of the 16-bit record: 10, 12, 14 or 16
};

template <class T>
std::unique_ptr<ImagePipeline<T>> MakeRecord(const RecordSpec& s) {
    // The override is in force only while the record is created and its workers start, and 0 lifts
    // it again before returning. A record therefore keeps the worker count of its own spec when a
    // test makes several with different counts.
    SetProcessorCountOverride(s.nProc);
    PipelineConfig c;
    c.nModelFlags = s.nFlags;
    c.bNewRevision = s.bNewRevision;
    c.bTempTintMode = s.bTempTintMode;
    c.bToneCurve = s.bToneCurve;
    // The 8-bit raw format is enabled for both record types; a 16-bit record gets one deeper
    // format on top, which decides its depth.
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    if (sizeof(T) == 2) {
        const uint8_t nFormat = s.nBits16 == 10 ? PIXFMT_RAW10
                                : s.nBits16 == 14 ? PIXFMT_RAW14
                                : s.nBits16 == 16 ? PIXFMT_RAW16
                                                  : PIXFMT_RAW12;
        c.aFormatSupported[nFormat] = 1;
    }
    c.nOutFormat = s.nOutFormat;
    c.nBayer = s.nBayer;
    // The largest size equals the raw size, so buffers sized from it have no slack beyond a full
    // frame.
    c.nWidth = c.nMaxWidth = s.nWidth;
    c.nHeight = c.nMaxHeight = s.nHeight;
    c.nOutWidth = s.nOutWidth ? s.nOutWidth : s.nWidth;
    c.nOutHeight = s.nOutHeight ? s.nOutHeight : s.nHeight;
    auto p = ImagePipeline<T>::Create(c, nullptr);
    // Create can return null, and the null is passed on to the caller; workers are started only on
    // a real record.
    if (p) p->StartWorkers();
    SetProcessorCountOverride(0);
    return p;
}

template <class T>
std::vector<T> RandomFrame(size_t n, uint32_t nMax, uint32_t nSeed) {
    // Samples lie in 0..nMax, both ends included, and the same seed gives the same frame within a
    // run. The tests compare against references computed from the same samples, so no expected
    // value depends on which numbers the distribution yields.
    std::mt19937 rng(nSeed);
    std::uniform_int_distribution<uint32_t> d(0, nMax);
    std::vector<T> v(n);
    for (T& s : v) s = static_cast<T>(d(rng));
    return v;
}

constexpr uint8_t kFill = 0xA5;

// Output buffers start filled with a marker so that untouched bytes can be seen.
std::vector<uint8_t> OutBuffer(size_t n) { return std::vector<uint8_t>(n, kFill); }

// Samples per pixel for the grey and three-sample forms. OUTFMT_RGB32 also yields 3 here, so
// callers that pack four bytes per pixel choose 4 themselves.
int PixelSamples(uint32_t nFmt) { return nFmt == OUTFMT_GREY8 || nFmt == OUTFMT_GREY16 ? 1 : 3; }

class ProcessFrameTest : public ::testing::Test {
protected:
    // Lifts the processor override even if a test was left between setting and clearing it, so the
    // next test does not inherit it.
    void TearDown() override { SetProcessorCountOverride(0); }
};

// ---- frame set-up --------------------------------------------------------------------------------

TEST_F(ProcessFrameTest, SizesFollowWindowAndDecimation) {
    struct Case {
        int32_t w, h, ow, oh;
        bool bWindow;
        int32_t win[4];
        uint32_t k;
        FrameSizes want;
    };
    // With decimation each side is divided, rounded down and then made even: 1000 / 3 is 333 and
    // becomes 332, while 480 / 255 is 1 and becomes 0. Without decimation odd sizes stay. A window
    // replaces both the raw and the output size, a factor of 0 acts as 1, and a window that cannot
    // be used yields four zeros.
    const Case cases[] = {
        {1000, 750, 1000, 750, false, {}, 1, {1000, 750, 1000, 750}},
        {1000, 750, 1000, 750, false, {}, 2, {500, 374, 500, 374}},  // 375 is odd
        {1000, 750, 1000, 750, false, {}, 0, {1000, 750, 1000, 750}},
        {1000, 750, 800, 600, false, {}, 3, {332, 250, 266, 200}},
        {640, 480, 640, 480, true, {10, 20, 110, 70}, 1, {100, 50, 100, 50}},
        {640, 480, 640, 480, true, {10, 20, 110, 70}, 2, {50, 24, 50, 24}},
        {640, 480, 640, 480, true, {0, 0, 641, 10}, 1, {}},   // past the right edge
        {640, 480, 640, 480, true, {-2, 0, 10, 10}, 1, {}},   // negative left
        {640, 480, 640, 480, true, {10, 10, 10, 20}, 1, {}},  // empty
        {640, 480, 640, 480, false, {}, 255, {2, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        RecordSpec s;
        s.nWidth = c.w, s.nHeight = c.h, s.nOutWidth = c.ow, s.nOutHeight = c.oh;
        auto p = MakeRecord<uint8_t>(s);
        // No window is passed as null rather than as four zeros, because an empty window is a
        // refused one and would give zero sizes instead of the full frame.
        const FrameSizes z = FrameSizesOf(*p, c.bWindow ? c.win : nullptr, c.k);
        EXPECT_EQ(z.nRawWidth, c.want.nRawWidth) << c.w << "x" << c.h << " k " << c.k;
        EXPECT_EQ(z.nRawHeight, c.want.nRawHeight) << c.w << "x" << c.h << " k " << c.k;
        EXPECT_EQ(z.nOutWidth, c.want.nOutWidth) << c.w << "x" << c.h << " k " << c.k;
        EXPECT_EQ(z.nOutHeight, c.want.nOutHeight) << c.w << "x" << c.h << " k " << c.k;
    }
}

TEST_F(ProcessFrameTest, WindowCodeGivesTheColoursOfTheShiftedSites) {
    const int32_t H = 10;
    for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
        RecordSpec s;
        s.nBayer = nBayer;
        s.nHeight = H;
        auto p = MakeRecord<uint8_t>(s);
        for (int32_t left = 0; left < 2; ++left) {
            for (int32_t bottom = 9; bottom < 11; ++bottom) {
                // The last window value counts rows upwards from the bottom of the image. With 10
                // rows, 10 puts the window's first row at top-down row 0 and 9 puts it at row 1.
                // Together with left 0 and 1 this covers all four ways the 2 x 2 pattern can
                // shift.
                const int32_t win[4] = {left, 1, left + 6, bottom};
                const uint32_t nCode = FrameBayerCode(*p, win);
                const int32_t nTopDown = H - bottom;  // the window's first row, counted from the top
                // Four sites are enough, since a Bayer pattern repeats every two columns and every
                // two rows.
                for (uint32_t y = 0; y < 2; ++y)
                    for (uint32_t x = 0; x < 2; ++x)
                        EXPECT_EQ(BayerColorAt(nCode, x, y), BayerColorAt(nBayer, x + left, y + nTopDown))
                            << "code " << nBayer << " left " << left << " bottom " << bottom;
            }
        }
    }
}

// ---- default settings: the demosaic alone into the output layout -----------------------------------

struct LayoutCase {
    uint32_t nFmt;
    int32_t w, h;
};

TEST_F(ProcessFrameTest, RawColour8IsBilinearIntoBottomUpPaddedRows) {
    const LayoutCase cases[] = {{OUTFMT_RGB24, 7, 5}, {OUTFMT_RGB24, 12, 10}, {OUTFMT_RGB32, 9, 6}};
    for (const LayoutCase& c : cases) {
        // Code 4 (order not yet known) reads as the last code.
        for (uint32_t nBayer = 0; nBayer <= 4; ++nBayer) {
            RecordSpec s;
            s.nWidth = c.w, s.nHeight = c.h, s.nOutFormat = c.nFmt, s.nBayer = nBayer;
            auto p = MakeRecord<uint8_t>(s);
            const int P = c.nFmt == OUTFMT_RGB32 ? 4 : 3;
            auto raw = RandomFrame<uint8_t>(size_t(c.w) * c.h, 255, 7 + nBayer);
            const size_t nBytes = BitmapBytes<uint8_t>(c.w, c.h, P);
            // Both buffers are 16 bytes longer than the image and start with the same marker.
            // Equality then covers the pixels, the row padding (7 pixels of 3 bytes are 21, padded
            // to 24) and the bytes past the end, which the entry was not given.
            auto want = OutBuffer(nBytes + 16);
            DemosaicBilinear<uint8_t>(BayerCodeIndex(nBayer), raw.data(), want.data(), c.w, c.h, 8, P);
            auto out = OutBuffer(nBytes + 16);
            ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), nBytes, nullptr, 1);
            EXPECT_EQ(out, want) << "format " << c.nFmt << " code " << nBayer;
        }
    }
}

TEST_F(ProcessFrameTest, RawColour16At12BitsForEachOutputForm) {
    const int32_t w = 9, h = 7;
    for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
        auto raw = RandomFrame<uint16_t>(size_t(w) * h, 4095, 30 + nBayer);
        const size_t n48 = BitmapBytes<uint16_t>(w, h, 3);
        // The marker is the same as in the output buffers below. A row of 9 pixels has 27 samples
        // and one of padding, and that padding sample has to compare equal as well.
        std::vector<uint16_t> want48(n48 / 2, 0x5A5A);
        DemosaicBilinear<uint16_t>(nBayer, raw.data(), want48.data(), w, h, 12, 3);

        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nBayer = nBayer;
        {
            s.nOutFormat = OUTFMT_RGB48;
            auto p = MakeRecord<uint16_t>(s);
            std::vector<uint16_t> out(n48 / 2, 0x5A5A);
            // The entry may change the raw samples in place, so each run gets its own copy and the
            // next output form starts from the same frame.
            auto r = raw;
            ProcessRawColorFrame(p.get(), r.data(), r.size() * 2, out.data(), n48, nullptr, 0, nullptr, 1);
            EXPECT_EQ(out, want48) << "RGB48 code " << nBayer;
        }
        const size_t n24 = BitmapBytes<uint8_t>(w, h, 3);
        auto want24 = OutBuffer(n24);
        // The expected 8-bit image is the expected 48-bit image packed afterwards. This ties the
        // two output forms together: they may differ only by the pack.
        PackRgb48ToRgb24(want48.data(), want24.data(), w, h, 3, 12);
        {
            s.nOutFormat = OUTFMT_RGB24;
            auto p = MakeRecord<uint16_t>(s);
            auto out = OutBuffer(n24);
            // Passing a 16-bit buffer beside the 8-bit output asks for both images from one call.
            // The pack must not disturb the wide image, which is why it is compared as well.
            std::vector<uint16_t> wide(n48 / 2, 0x5A5A);
            auto r = raw;
            ProcessRawColorFrame(p.get(), r.data(), r.size() * 2, out.data(), n24, wide.data(), n48, nullptr, 1);
            EXPECT_EQ(out, want24) << "RGB24 code " << nBayer;
            EXPECT_EQ(wide, want48) << "the 16-bit buffer holds the 48-bit image, code " << nBayer;
            // Without the 16-bit buffer the record's own work image serves.
            auto out2 = OutBuffer(n24);
            r = raw;
            ProcessRawColorFrame(p.get(), r.data(), r.size() * 2, out2.data(), n24, nullptr, 0, nullptr, 1);
            EXPECT_EQ(out2, want24);
        }
    }
}

TEST_F(ProcessFrameTest, SamplesAboveTheDepthAreClampedAtThe16BitEntries) {
    const int32_t w = 8, h = 6;
    // The samples use all 16 bits while the record is 12 bits deep, so most of them lie above
    // 4095. The clamped copy is what the entry is expected to make of them.
    auto raw = RandomFrame<uint16_t>(size_t(w) * h, 65535, 5);
    auto clamped = raw;
    for (uint16_t& v : clamped) v = std::min<uint16_t>(v, 4095);
    for (bool bMono : {false, true}) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nOutFormat = OUTFMT_RGB48;
        s.nFlags = bMono ? MFLAG_MONO : 0;
        auto p = MakeRecord<uint16_t>(s);
        p->nHistMode.store(1u);  // the histogram bins are indexed by the samples too
        const size_t n48 = BitmapBytes<uint16_t>(w, h, 3);
        std::vector<uint16_t> a(n48 / 2), b(n48 / 2);
        auto r1 = raw, r2 = clamped;
        // One call form for both entries, so that the mono and the colour pass differ only in the
        // record's flag and the entry chosen.
        auto run = [&](uint16_t* pRaw, uint16_t* pOut) {
            if (bMono)
                ProcessMonoFrame(p.get(), pRaw, size_t(w) * h * 2, pOut, n48, nullptr, 0, nullptr, 1);
            else
                ProcessRawColorFrame(p.get(), pRaw, size_t(w) * h * 2, pOut, n48, nullptr, 0, nullptr, 1);
        };
        // The unlimited and the already limited frame go through the same record. The settings are
        // neutral, so the limit is the only change left in the raw buffer, and r1 must end up
        // equal to the clamped copy.
        run(r1.data(), a.data());
        run(r2.data(), b.data());
        EXPECT_EQ(r1, clamped) << "the frame itself is clamped";
        EXPECT_EQ(a, b) << (bMono ? "mono" : "colour");
    }
    // A frame within its depth but for one sample, first, last or on either side of a run of 64.
    const int32_t w2 = 37, h2 = 9;
    RecordSpec s;
    s.nWidth = w2, s.nHeight = h2, s.nOutFormat = OUTFMT_RGB48;
    auto p = MakeRecord<uint16_t>(s);
    std::vector<uint16_t> out(BitmapBytes<uint16_t>(w2, h2, 3) / 2);
    // The frame has 37 x 9 = 333 samples, so the last index is 332. Positions 63 and 64 lie on
    // either side of a boundary between runs, and 200 lies inside a later one.
    for (size_t nAt : {size_t(0), size_t(63), size_t(64), size_t(200), size_t(w2 * h2 - 1)}) {
        auto frame = RandomFrame<uint16_t>(size_t(w2) * h2, 4095, uint32_t(nAt));
        auto want = frame;
        // The value is just above the depth, from 4096 for the first sample to 4428 for the last,
        // so a check that looked only at the top bits of a sample would miss it. Only this sample
        // may change, and it must become 4095.
        frame[nAt] = uint16_t(4096 + nAt);
        want[nAt] = 4095;
        ProcessRawColorFrame(p.get(), frame.data(), frame.size() * 2, out.data(), out.size() * 2, nullptr, 0, nullptr,
                             1);
        EXPECT_EQ(frame, want) << "sample " << nAt;
    }
}

TEST_F(ProcessFrameTest, MonoFramesBecomeGreyPixelsForEachOutputForm) {
    const int32_t w = 7, h = 5;
    for (uint32_t nFmt : {OUTFMT_RGB24, OUTFMT_RGB32, OUTFMT_GREY8}) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nOutFormat = nFmt, s.nFlags = MFLAG_MONO;
        auto p = MakeRecord<uint8_t>(s);
        // Four bytes per pixel for RGB32; PixelSamples covers the one- and three-sample forms.
        const int P = nFmt == OUTFMT_RGB32 ? 4 : PixelSamples(nFmt);
        auto raw = RandomFrame<uint8_t>(size_t(w) * h, 255, 11);
        const size_t nBytes = BitmapBytes<uint8_t>(w, h, P);
        auto want = OutBuffer(nBytes);
        // The reference expands each raw sample to a grey pixel straight into the output layout.
        // With neutral settings no other stage may change it.
        MonoToRgb<uint8_t>(w, h, raw.data(), want.data(), 8, P, {});
        auto out = OutBuffer(nBytes);
        ProcessMonoFrame(p.get(), raw.data(), raw.size(), out.data(), nBytes, nullptr, 1);
        EXPECT_EQ(out, want) << "8-bit format " << nFmt;
        // Bottom-up: the first raw row is the last image row.
        EXPECT_EQ(out[(h - 1) * BitmapRowStride<uint8_t>(w, P)], raw[0]);
    }
    // A 16-bit record can deliver its samples as they are or packed to 8 bits. The wide reference
    // is built for all four formats, and for the 8-bit ones it goes through the reference pack
    // before the comparison.
    for (uint32_t nFmt : {OUTFMT_RGB48, OUTFMT_GREY16, OUTFMT_GREY8, OUTFMT_RGB24}) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nOutFormat = nFmt, s.nFlags = MFLAG_MONO;
        auto p = MakeRecord<uint16_t>(s);
        const int P = PixelSamples(nFmt);
        auto raw = RandomFrame<uint16_t>(size_t(w) * h, 4095, 12);
        const size_t n16 = BitmapBytes<uint16_t>(w, h, P);
        std::vector<uint16_t> want16(n16 / 2, 0x5A5A);
        MonoToRgb<uint16_t>(w, h, raw.data(), want16.data(), 12, P, {});
        if (nFmt == OUTFMT_RGB48 || nFmt == OUTFMT_GREY16) {
            std::vector<uint16_t> out(n16 / 2, 0x5A5A);
            ProcessMonoFrame(p.get(), raw.data(), raw.size() * 2, out.data(), n16, nullptr, 0, nullptr, 1);
            EXPECT_EQ(out, want16) << "16-bit format " << nFmt;
        } else {
            const size_t n8 = BitmapBytes<uint8_t>(w, h, P);
            auto want = OutBuffer(n8);
            PackRgb48ToRgb24(want16.data(), want.data(), w, h, P, 12);
            auto out = OutBuffer(n8);
            ProcessMonoFrame(p.get(), raw.data(), raw.size() * 2, out.data(), n8, nullptr, 0, nullptr, 1);
            EXPECT_EQ(out, want) << "16-bit record, 8-bit format " << nFmt;
        }
    }
}

// ---- windows and decimation ----------------------------------------------------------------------

TEST_F(ProcessFrameTest, WindowFrameUsesTheShiftedPatternAndTheWindowSize) {
    // Every site of the full frame carries the constant value of its colour, by the site table; a
    // demosaic with the right code reproduces the three values at every pixel of the window.
    const int32_t W = 16, H = 12;
    // Interpolating between equal values returns that value, so every output pixel must show
    // exactly these three numbers. With a wrongly shifted pattern code the colours would trade
    // places, which three distinct values make visible.
    const uint8_t aPlane[3] = {40, 120, 200};
    for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
        RecordSpec s;
        s.nWidth = W, s.nHeight = H, s.nBayer = nBayer;
        auto p = MakeRecord<uint8_t>(s);
        // Offsets 1 and 2 in both directions give every combination of odd and even start, so each
        // of the four pattern shifts is met once per code.
        for (int32_t x0 = 1; x0 <= 2; ++x0) {
            for (int32_t y0 = 1; y0 <= 2; ++y0) {  // y0: first window row counted from the top
                const int32_t ww = 9, wh = 7;
                std::vector<uint8_t> raw(size_t(ww) * wh);
                for (int32_t y = 0; y < wh; ++y)
                    for (int32_t x = 0; x < ww; ++x)
                        raw[size_t(y) * ww + x] = aPlane[BayerColorAt(nBayer, x + x0, y + y0)];
                // Turns the top-down position into the bottom-up rows of a window. With H = 12, y0
                // = 1 and 7 rows, the window spans rows 4 to 11 counted from the bottom.
                const int32_t win[4] = {x0, H - (y0 + wh), x0 + ww, H - y0};
                const size_t nBytes = BitmapBytes<uint8_t>(ww, wh, 3);
                auto out = OutBuffer(nBytes + 8);
                ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), nBytes, win, 1);
                const size_t nStride = BitmapRowStride<uint8_t>(ww, 3);
                for (int32_t y = 0; y < wh; ++y)
                    for (int32_t x = 0; x < ww; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(out[y * nStride + x * 3 + c], aPlane[c])
                                << "code " << nBayer << " window at " << x0 << "," << y0 << " pixel " << x << "," << y;
                for (size_t i = nBytes; i < out.size(); ++i) ASSERT_EQ(out[i], kFill) << "written past the image";
            }
        }
    }
}

TEST_F(ProcessFrameTest, DecimatedFrameIsProcessedAtTheDividedSize) {
    RecordSpec s;
    s.nWidth = 1000, s.nHeight = 750;
    auto p = MakeRecord<uint8_t>(s);
    // 1000 x 750 divided by 2 is 500 x 375, and the odd height is made even. The raw buffer
    // already has this divided size: the entry is told the factor in order to work out the size,
    // not to thin out the samples.
    const int32_t w = 500, h = 374;
    auto raw = RandomFrame<uint8_t>(size_t(w) * h, 255, 3);
    const size_t nBytes = BitmapBytes<uint8_t>(w, h, 3);
    auto want = OutBuffer(nBytes + 64);
    DemosaicBilinear<uint8_t>(BAYER_RGGB, raw.data(), want.data(), w, h, 8, 3);
    auto out = OutBuffer(nBytes + 64);
    ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), nBytes, nullptr, 2);
    EXPECT_EQ(out, want);
}

TEST_F(ProcessFrameTest, MonoAndRgbFramesTakeTheWindowAndDecimatedSizes) {
    RecordSpec s;
    s.nWidth = 64, s.nHeight = 48, s.nFlags = MFLAG_MONO;
    auto pMono = MakeRecord<uint8_t>(s);
    s.nFlags = 0;
    auto pRgb = MakeRecord<uint8_t>(s);
    const int32_t win[4] = {6, 10, 31, 27};  // 25 x 17
    for (uint8_t k : {uint8_t(1), uint8_t(2)}) {
        // Both records have the same geometry, so the sizes from the mono record also serve the
        // RGB one. The 25 x 17 window becomes 12 x 8 at a factor of 2.
        const FrameSizes z = FrameSizesOf(*pMono, win, k);
        const int32_t w = z.nRawWidth, h = z.nRawHeight;
        ASSERT_EQ(w, k == 1 ? 25 : 12);
        ASSERT_EQ(h, k == 1 ? 17 : 8);
        const size_t nBytes = BitmapBytes<uint8_t>(w, h, 3);

        auto raw = RandomFrame<uint8_t>(size_t(w) * h, 255, 40 + k);
        auto want = OutBuffer(nBytes + 32);
        MonoToRgb<uint8_t>(w, h, raw.data(), want.data(), 8, 3, {});
        auto out = OutBuffer(nBytes + 32);
        ProcessMonoFrame(pMono.get(), raw.data(), raw.size(), out.data(), nBytes, win, k);
        EXPECT_EQ(out, want) << "mono, decimation " << int(k);

        // The RGB input: the converter's rows, top-down, of the window's decimated size.
        auto rgb = RandomFrame<uint8_t>(size_t(w) * h * 3, 255, 50 + k);
        std::vector<uint8_t> img(nBytes + 32, kFill);
        // The input rows lie end to end without padding, while the output rows of the same buffer
        // are padded: at 25 pixels 75 bytes against 76. The entry has to move the rows as well as
        // reverse their order.
        std::memcpy(img.data(), rgb.data(), rgb.size());
        ProcessRgbFrame(pRgb.get(), img.data(), nBytes, win, k, nullptr, 0);
        const size_t nStride = BitmapRowStride<uint8_t>(w, 3);
        for (int32_t y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(&img[y * nStride], &rgb[size_t(h - 1 - y) * w * 3], size_t(w) * 3), 0) << "row " << y;
        for (size_t i = nBytes; i < img.size(); ++i) ASSERT_EQ(img[i], kFill);
    }
}

// ---- the stage order -----------------------------------------------------------------------------

// Non-neutral settings for every stage of the raw-colour entry.
template <class T>
void MakeBusy(ImagePipeline<T>& rec, std::vector<T>& linear) {
    // All settings are scaled to the record's depth, so the same function serves 8-bit and 16-bit
    // records. The caller owns the linear table and keeps it alive for as long as the record runs
    // frames.
    const uint32_t nMax = (1u << rec.nBits) - 1;
    // Three different levels, so that a mix-up of the colours shows. At 8 bits they are 6, 5 and
    // 4, at 12 bits 102, 81 and 68.
    const T aLevel[3] = {T(nMax / 40), T(nMax / 50), T(nMax / 60)};
    rec.PutBlackLevel(aLevel);
    const int32_t aGain[3] = {170, 128, 100};
    rec.PutWbGain(aGain);
    linear.resize(ImagePipeline<T>::N);
    // A curve that lifts each sample by an eighth and stops at the depth's maximum. At 8 bits 200
    // becomes 225, and from 227 on the entries are 255.
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = T(std::min<size_t>(nMax, i + i / 8));
    rec.SetLinear(linear.data());
    ImagePipeline<T>::PutHueSatBright(&rec, 12, 150, 4);
    ImagePipeline<T>::PutContrastGamma(&rec, 15, 120);
    const uint8_t aLow[4] = {8, 6, 4, 2}, aHigh[4] = {240, 245, 250, 252};
    ImagePipeline<T>::PutLevelRange(&rec, aLow, aHigh);
    ImagePipeline<T>::PutVignetting(&rec, 0.4, 0.3);
    rec.PutVignetEnable(true);
}

// The raw-colour stage order written out stage by stage, on one thread.
template <class T>
std::vector<T> ReferenceColour(ImagePipeline<T>& rec, std::vector<T> raw, int32_t w, int32_t h) {
    // Works for full frames with a pattern code of 0 to 3 and three samples per work pixel; a
    // window, code 4 or an 8-bit RGB32 record needs other arguments in the calls below. The raw
    // frame is taken by value, so the caller can still hand the same samples to the entry.
    const PipelineParams s = LoadParams(rec.params);
    // Held until the function returns, because the stages below read the record's tables one after
    // another and all of them must belong to the same settings.
    auto tables = rec.LockTablesShared();
    // The raw-domain steps come first, and their order changes the result. Leaving white balance
    // aside, a sample of 50 at a level of 6 becomes 44 and the linear curve makes it 49; with the
    // curve first it would be 56 and then 50.
    SubtractBlackLevel(rec.nBayer, rec.blackLevel, w, h, raw.data());
    if (rec.bWbLutActive.load()) ApplyRawWbLut(rec.nBayer, rec.WbLut(0), rec.WbLut(1), rec.WbLut(2), w, h, raw.data());
    if (rec.pLinear)
        for (T& v : raw) v = rec.pLinear[v];
    // WorkRowBytes counts bytes while most stages take a stride in samples, so the value is
    // divided by the sample size. Only VignettingStripe below is given bytes.
    const size_t nRowBytes = WorkRowBytes(rec, w);
    // The work image starts with 0x5A in every sample. Output buffers that are compared with it
    // must start with the same value, or the row padding would differ.
    std::vector<T> img(nRowBytes / sizeof(T) * h, T(0x5A));
    DemosaicBilinear<T>(rec.nBayer, raw.data(), img.data(), w, h, rec.nBits, 3);
    uint8_t* pImg = reinterpret_cast<uint8_t*>(img.data());
    const size_t nStride = nRowBytes / sizeof(T);
    // The whole image goes in as a single stripe, rows 0 to h. The entry splits the same work over
    // its threads, so a result that depended on the stripe bounds would show as a difference.
    VignettingStripe(rec, pImg, nRowBytes, 0, h, w, h);
    ApplyColorAdjust(ColorAdjustStateOf(rec, s), w, h, img.data(), nStride, 3);
    // The levels come after the colour adjustment and before the tone curve. The grey setting is
    // passed along because it changes how the level tables are applied.
    ApplyRecordLevels(rec, s.bChrome != 0, w, h, img.data(), nStride, 3);
    // The curve stage depends on its flag in the parameters, not just on the record having a
    // curve. PackTablesAreBuiltWhenWhatGoesIntoThemChanges switches this flag off and on.
    if (s.nProcFlags & PROC_CURVE) {
        const CurveTable<T> curve = ToneCurveOf(rec);
        ApplyLut3(curve.pTable, curve.nEntries, w, h, img.data(), nStride, 3);
    }
    return img;
}

// Runs the same test body on the 8-bit and the 16-bit record; the override is still lifted after
// each test through the base fixture.
template <class T>
class ProcessFrameTyped : public ProcessFrameTest {};
using SampleTypes = ::testing::Types<uint8_t, uint16_t>;
TYPED_TEST_SUITE(ProcessFrameTyped, SampleTypes);

// Last histogram delivered: luminance first, then the three colours. The arrays are copied inside
// the callback, so the tests do not depend on how long the pipeline keeps its own.
float g_aHist[4][256];
// Lets a test tell a new result from one left over by an earlier frame: it is set to 0 before a
// frame and must have risen to the expected number after it.
int g_nHistCalls = 0;
void OnHistogram(const float* y, const float* r, const float* g, const float* b, void*) {
    std::memcpy(g_aHist[0], y, sizeof(g_aHist[0]));
    std::memcpy(g_aHist[1], r, sizeof(g_aHist[1]));
    std::memcpy(g_aHist[2], g, sizeof(g_aHist[2]));
    std::memcpy(g_aHist[3], b, sizeof(g_aHist[3]));
    ++g_nHistCalls;
}

// Hides the difference between the two raw-colour entries. Sizes are in bytes for both, so the raw
// size is doubled for 16-bit samples; the 16-bit entry also takes an optional wide buffer, which
// stays null here.
template <class T>
void RunColour(ImagePipeline<T>& rec, std::vector<T>& raw, void* pOut, size_t nOutBytes) {
    if constexpr (sizeof(T) == 1) {
        ProcessRawColorFrame(&rec, raw.data(), raw.size(), static_cast<uint8_t*>(pOut), nOutBytes, nullptr, 1);
    } else {
        ProcessRawColorFrame(&rec, raw.data(), raw.size() * 2, pOut, nOutBytes, nullptr, 0, nullptr, 1);
    }
}

TYPED_TEST(ProcessFrameTyped, BusySettingsFollowTheStageOrderAtEveryWorkerCount) {
    using T = TypeParam;
    // Odd width, rows not divisible by the stripe count.
    const int32_t w = 37, h = 29;
    std::vector<T> firstOut;
    float aFirstHist[4][256];
    for (uint32_t nProc : {1u, 4u, 8u}) {
      for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nProc = nProc, s.bToneCurve = true, s.nBayer = nBayer;
        s.nOutFormat = sizeof(T) == 1 ? OUTFMT_RGB24 : OUTFMT_RGB48;
        auto p = MakeRecord<T>(s);
        // The worker count is checked first. If the workers had not started, the runs with 4 and 8
        // processors would repeat the single-thread case and prove nothing about stripes.
        ASSERT_EQ(p->nWorkers.load(), nProc == 1 ? 0u : nProc == 4 ? 1u : 3u);
        std::vector<T> linear;
        MakeBusy(*p, linear);
        // These checks make sure that white balance, levels, vignetting and the tone curve are
        // really in force. A stage left neutral would let the comparison pass without its place in
        // the order being tested.
        ASSERT_TRUE(p->bWbLutActive.load());
        ASSERT_TRUE(p->LevelRangeInForce());
        ASSERT_TRUE(p->pVignetGain && p->pVignetRadius);
        ASSERT_TRUE(ToneCurveOf(*p));
        p->pfnHistogram.Set(&OnHistogram, nullptr);
        p->nHistMode.store(1u);
        const uint32_t nMax = (1u << p->nBits) - 1;
        auto raw = RandomFrame<T>(size_t(w) * h, nMax, 99);
        // Computed before the entry runs, because RunColour hands over raw itself and the entry
        // may change it.
        const std::vector<T> want = ReferenceColour(*p, raw, w, h);
        std::vector<T> out(want.size(), T(0x5A));
        g_nHistCalls = 0;
        RunColour(*p, raw, out.data(), out.size() * sizeof(T));
        EXPECT_EQ(out, want) << nProc << " processors, code " << nBayer;
        EXPECT_EQ(g_nHistCalls, 1);
        // Each pattern code gives a different image from the same samples, so only the frames of
        // code 0 are compared between the worker counts.
        if (nBayer != 0) continue;
        if (firstOut.empty()) {
            firstOut = out;
            std::memcpy(aFirstHist, g_aHist, sizeof(g_aHist));
        } else {
            // The histogram is compared byte for byte, although it holds floats. The counts of the
            // stripes must add up to the same numbers however the rows were shared out.
            EXPECT_EQ(out, firstOut);
            EXPECT_EQ(std::memcmp(aFirstHist, g_aHist, sizeof(g_aHist)), 0) << nProc << " processors";
        }
      }
    }
}

TEST_F(ProcessFrameTest, PackJoinedToTheStripesEqualsThePackAfterThem) {
    // 16-bit record, 8-bit outputs: the pack runs inside the stripe pass, except on frames that
    // show the rectangle, which pack after it (a blink counter of 0 draws nothing on this frame).
    struct Size {
        int32_t w, h;
        bool bWideOnly;  // below the demosaic's 4 x 4 only the caller's buffer has known contents
    };
    // The sizes go from several stripes down to a single pixel. For the two below 4 x 4 the
    // caller's wide buffer is always passed, because its starting contents are known.
    const Size sizes[] = {{37, 29, false}, {5, 4, false}, {3, 3, true}, {1, 1, true}};
    const int aBits[4] = {10, 12, 14, 16};
    for (const Size& z : sizes) {
        // Every depth with every code; the other choices alternate so that each value of each
        // meets every depth.
        for (unsigned i = 0; i < 16; ++i) {
            // One index drives all choices. For i = 5 the depth is 12 bits, the code 1, the format
            // RGB32 and there is one processor; i + i / 4 is 6, so the rectangle is off and the
            // wide buffer is given. The added i / 4 shifts the last two choices from depth to
            // depth, so that they do not stay tied to the same codes.
            const int nBits = aBits[i / 4];
            const uint32_t nBayer = i % 4;
            const uint32_t nFmt = (i & 1) ? OUTFMT_RGB32 : OUTFMT_RGB24;
            const int P = nFmt == OUTFMT_RGB32 ? 4 : 3;
            const uint32_t nProc = (i & 2) ? 8 : 1;
            const bool bBlinkFrame = ((i + i / 4) & 1) != 0;
            const bool bWide = z.bWideOnly || ((i + i / 4) & 2) != 0;
            RecordSpec s;
            s.nWidth = z.w, s.nHeight = z.h, s.nProc = nProc, s.bToneCurve = true;
            s.nOutFormat = nFmt, s.nBits16 = nBits, s.nBayer = nBayer;
            auto p = MakeRecord<uint16_t>(s);
            std::vector<uint16_t> linear;
            MakeBusy(*p, linear);
            p->bShowAuxRect.store(bBlinkFrame ? 1 : 0);
            p->nBlinkCounter.store(0);
            // Samples with bits above the depth too.
            auto raw = RandomFrame<uint16_t>(size_t(z.w) * z.h, 65535, 17 + i);
            auto clamped = raw;
            // ReferenceColour has no clamping step, so it gets samples already limited to the
            // depth. The entry gets the unlimited ones and has to arrive at the same image.
            for (uint16_t& v : clamped) v = std::min<uint16_t>(v, uint16_t((1u << nBits) - 1));
            const std::vector<uint16_t> img = ReferenceColour(*p, clamped, z.w, z.h);
            const size_t nBytes = BitmapBytes<uint8_t>(z.w, z.h, P);
            auto want = OutBuffer(nBytes);
            PackRgb48ToRgb24(img.data(), want.data(), z.w, z.h, P, nBits);
            auto out = OutBuffer(nBytes);
            // Filled with 0x005A, the same value per sample as the work image in ReferenceColour,
            // so that the padding at the row ends compares equal.
            std::vector<uint16_t> wide(img.size(), 0x5A);
            ProcessRawColorFrame(p.get(), raw.data(), raw.size() * 2, out.data(), nBytes, bWide ? wide.data() : nullptr,
                                 bWide ? wide.size() * 2 : 0, nullptr, 1);
            EXPECT_EQ(out, want) << z.w << "x" << z.h << " bits " << nBits << " code " << nBayer << " format " << nFmt
                                 << " processors " << nProc << " blink " << bBlinkFrame << " wide " << bWide;
            if (bWide) {
                EXPECT_EQ(wide, img);
            }
        }
    }
}

TEST_F(ProcessFrameTest, SixteenBitBlocksMadeInTheStripePassEqualTheStageOrder) {
    // Rows wide enough that each stripe holds several blocks of the stripe pass (the last one
    // short), so the demosaic runs block by block; with no caller 16-bit buffer the blocks of a
    // stripe are all made in the same rows, and the level range joins the pack unless grey.
    // Busy and default settings, grey, one and three workers.
    const struct {
        int32_t w, h;
        uint32_t nProc;
        bool bBusy, bGrey;
    } cases[] = {{1367, 67, 1, true, false}, {1367, 67, 8, true, false}, {1367, 35, 1, true, true},
                 {2731, 23, 1, false, false}, {2731, 53, 8, false, false}};
    for (const auto& c : cases) {
        RecordSpec s;
        // The pattern code follows from the height: 67, 35 and 23 rows give code 3, and 53 rows
        // give code 1.
        s.nWidth = c.w, s.nHeight = c.h, s.nProc = c.nProc, s.bToneCurve = true, s.nBayer = uint32_t(c.h) % 4;
        s.nOutFormat = OUTFMT_RGB24;
        auto p = MakeRecord<uint16_t>(s);
        std::vector<uint16_t> linear;
        // The default cases leave the linear table empty and unused. The tone curve is still on in
        // them, since the record is made with it.
        if (c.bBusy) MakeBusy(*p, linear);
        ParamStore(p->params.bChrome, int32_t(c.bGrey));
        p->pfnHistogram.Set(&OnHistogram, nullptr);
        // Mode 3 keeps the histogram running for every frame. Mode 1 would serve only the first of
        // the two frames below and leave its numbers in place for the second comparison.
        p->nHistMode.store(3u);
        const auto raw = RandomFrame<uint16_t>(size_t(c.w) * c.h, (1u << p->nBits) - 1, uint32_t(c.w + c.h));
        const std::vector<uint16_t> img = ReferenceColour(*p, raw, c.w, c.h);
        const size_t nBytes = BitmapBytes<uint8_t>(c.w, c.h, 3);
        auto want = OutBuffer(nBytes);
        PackRgb48ToRgb24(img.data(), want.data(), c.w, c.h, 3, p->nBits);
        float aHist[2][4][256];
        // The same frame runs once with a wide buffer, where the whole 16-bit image must be kept,
        // and once without. Output bytes and histogram have to agree in both cases.
        for (bool bWide : {true, false}) {
            auto frame = raw;
            auto out = OutBuffer(nBytes);
            std::vector<uint16_t> wide(img.size(), 0x5A);
            ProcessRawColorFrame(p.get(), frame.data(), frame.size() * 2, out.data(), nBytes,
                                 bWide ? wide.data() : nullptr, bWide ? wide.size() * 2 : 0, nullptr, 1);
            EXPECT_EQ(out, want) << c.w << "x" << c.h << " processors " << c.nProc << " wide " << bWide;
            if (bWide) {
                EXPECT_EQ(wide, img);
            }
            // The flag serves as the index: entry 1 holds the histogram of the run with the wide
            // buffer, entry 0 that of the run without.
            std::memcpy(aHist[bWide], g_aHist, sizeof(g_aHist));
        }
        EXPECT_EQ(std::memcmp(aHist[0], aHist[1], sizeof(aHist[0])), 0) << c.w << "x" << c.h;
    }
}

// The mono stage order written out stage by stage.
template <class T>
std::vector<T> ReferenceMono(ImagePipeline<T>& rec, std::vector<T> raw, int32_t w, int32_t h) {
    // Differs from the colour order in several ways: there is one black level for all samples, no
    // white balance and no colour matrix, and the tone step is a single lookup per pixel. The
    // linear table is read without a null check, so the record must have one, as it does after
    // MakeBusy.
    auto tables = rec.LockTablesShared();
    // The samples are unsigned, so a value at or below the level is set to 0 explicitly; a bare
    // subtraction would wrap round to a large number.
    for (T& v : raw) v = v > rec.blackLevel[0] ? T(v - rec.blackLevel[0]) : T(0);
    for (T& v : raw) v = rec.pLinear[v];
    const size_t nRowBytes = WorkRowBytes(rec, w);
    const size_t nStride = nRowBytes / sizeof(T);
    std::vector<T> img(nStride * h, T(0x5A));
    MonoToRgb<T>(w, h, raw.data(), img.data(), rec.nBits, 3, {});
    VignettingStripe(rec, reinterpret_cast<uint8_t*>(img.data()), nRowBytes, 0, h, w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            T* px = img.data() + y * nStride + x * 3;
            // One lookup sets all three samples, which are equal in a grey pixel. The record's
            // tone table already includes the built-in curve, so no separate curve step follows.
            // Mono levels come from table 0, whereas colour frames use the tables after it.
            px[0] = px[1] = px[2] = rec.ToneLut()[px[0]];
            for (int c = 0; c < 3; ++c) px[c] = rec.LevelLut(0)[px[c]];
        }
    }
    return img;
}

TYPED_TEST(ProcessFrameTyped, MonoBusySettingsFollowTheStageOrder) {
    using T = TypeParam;
    const int32_t w = 23, h = 13;
    RecordSpec s;
    s.nWidth = w, s.nHeight = h, s.nFlags = MFLAG_MONO, s.bToneCurve = true;
    s.nOutFormat = sizeof(T) == 1 ? OUTFMT_RGB24 : OUTFMT_RGB48;
    auto p = MakeRecord<T>(s);
    std::vector<T> linear;
    // This also sets white balance gains, hue and saturation, which ReferenceMono does not apply.
    // Equality therefore shows as well that these settings have no effect on a mono frame.
    MakeBusy(*p, linear);
    ASSERT_TRUE(p->pVignetGain);
    const uint32_t nMax = (1u << p->nBits) - 1;
    auto raw = RandomFrame<T>(size_t(w) * h, nMax, 5);
    const std::vector<T> want = ReferenceMono(*p, raw, w, h);
    std::vector<T> out(want.size(), T(0x5A));
    if constexpr (sizeof(T) == 1) {
        ProcessMonoFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
    } else {
        ProcessMonoFrame(p.get(), raw.data(), raw.size() * 2, out.data(), out.size() * 2, nullptr, 0, nullptr, 1);
    }
    EXPECT_EQ(out, want);
}

TEST_F(ProcessFrameTest, GreyFramesGiveTheSameImageAndHistogramAtEveryWorkerCount) {
    const int32_t w = 41, h = 1081;  // three workers take 270 rows each, the frame thread 271
    std::vector<uint8_t> first;
    float aFirst[4][256];
    for (uint32_t nProc : {1u, 8u}) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nProc = nProc, s.bToneCurve = true;
        auto p = MakeRecord<uint8_t>(s);
        std::vector<uint8_t> linear;
        MakeBusy(*p, linear);
        // Set after MakeBusy, so the grey setting acts on top of all the other busy settings.
        ParamStore(p->params.bChrome, 1);
        p->pfnHistogram.Set(&OnHistogram, nullptr);
        p->nHistMode.store(1u);
        auto raw = RandomFrame<uint8_t>(size_t(w) * h, 255, 8);
        const std::vector<uint8_t> want = ReferenceColour(*p, raw, w, h);
        std::vector<uint8_t> out(want.size(), 0x5A);
        g_nHistCalls = 0;
        RunColour(*p, raw, out.data(), out.size());
        ASSERT_EQ(g_nHistCalls, 1);
        EXPECT_EQ(out, want) << nProc << " processors";
        // In a grey image the three samples of a pixel are equal and so is their luminance, which
        // makes all four histograms the same.
        for (int a = 1; a < 4; ++a) EXPECT_EQ(std::memcmp(g_aHist[a], g_aHist[0], sizeof(g_aHist[0])), 0);
        // The single-thread run comes first and keeps its histogram; the run with three workers
        // must then give identical values.
        if (first.empty()) {
            first = out;
            std::memcpy(aFirst, g_aHist, sizeof(g_aHist));
        } else {
            EXPECT_EQ(std::memcmp(aFirst, g_aHist, sizeof(g_aHist)), 0);
        }
    }
}

uint32_t g_aStats[3][256];
uint32_t g_nStatsBits = 0;
// Copies the counts in either of two layouts. With bit 0x8000 set there is one array of nBytes;
// otherwise there are three, one after another, each of nBytes. The copy is limited to the size of
// g_aStats, so a larger delivery is cut short instead of running past it.
void OnStats(const unsigned int* pCounts, unsigned int nBits, void*, unsigned int nBytes) {
    g_nStatsBits = nBits;
    std::memcpy(g_aStats, pCounts, std::min<size_t>(nBits & 0x8000 ? nBytes : 3 * size_t(nBytes), sizeof(g_aStats)));
}

// Index of the largest bin, the lowest one if several are equal.
int BinOf(const float* a) { return int(std::max_element(a, a + 256) - a); }

TEST_F(ProcessFrameTest, HistogramSeesValuesBeforeTheLevelsStatisticsAfterThem) {
    // A uniform frame of 100 stays 100 through the demosaic; the level range moves it.
    const uint8_t aLow[4] = {50, 50, 50, 50}, aHigh[4] = {255, 255, 255, 255};
    const int32_t w = 8, h = 6;
    for (bool bMono : {false, true}) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nFlags = bMono ? MFLAG_MONO : 0;
        auto p = MakeRecord<uint8_t>(s);
        Pipe8::PutLevelRange(p.get(), aLow, aHigh);
        // Colour frames read the tables from 1 on, mono frames table 0. All ranges are the same
        // here, so one value stands for each colour of the pixel.
        const uint8_t nLevelled = p->LevelLut(bMono ? 0 : 1)[100];
        // The levels have to move the value 100. Otherwise bin 100 would be right both before and
        // after them, and the test could not tell the two places apart.
        ASSERT_NE(nLevelled, 100);
        p->pfnHistogram.Set(&OnHistogram, nullptr);
        p->pfnStats.Set(&OnStats, nullptr);
        p->nHistMode.store(1u);
        std::vector<uint8_t> raw(size_t(w) * h, 100);
        auto out = OutBuffer(BitmapBytes<uint8_t>(w, h, 3));
        // A mono frame delivers one array only, so counts of the colour run before it would
        // otherwise stay in the other two.
        std::memset(g_aStats, 0, sizeof(g_aStats));
        if (bMono)
            ProcessMonoFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
        else
            ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
        EXPECT_EQ(BinOf(g_aHist[1]), 100) << "histogram before the levels";
        EXPECT_EQ(out[0], nLevelled) << "the output is levelled";
        // Statistics: after the levels on colour frames, before them on mono frames.
        const int nStatsValue = bMono ? 100 : nLevelled;
        // A uniform frame puts all of its 8 x 6 = 48 pixels into a single bin.
        EXPECT_EQ(g_aStats[0][nStatsValue], uint32_t(w * h)) << (bMono ? "mono" : "colour");
        EXPECT_EQ(g_nStatsBits & 0x8000, bMono ? 0x8000u : 0u);
    }
}

TEST_F(ProcessFrameTest, StatisticsSeeTheToneCurveWhenThePackCouldTakeIt) {
    // 16-bit record, 8-bit output of the frame's size: the pack may apply the tone curve itself,
    // but the statistics read the work image afterwards, so it must hold the curve's values then
    // as when the caller's 16-bit buffer keeps them.
    const int32_t w = 21, h = 11;
    RecordSpec s;
    s.nWidth = w, s.nHeight = h, s.bToneCurve = true, s.nOutFormat = OUTFMT_RGB24, s.nBits16 = 12;
    auto p = MakeRecord<uint16_t>(s);
    p->pfnStats.Set(&OnStats, nullptr);
    const auto raw = RandomFrame<uint16_t>(size_t(w) * h, 4095, 29);
    const size_t nBytes = BitmapBytes<uint8_t>(w, h, 3);
    uint32_t aStats[2][3][256];
    std::vector<uint8_t> aOut[2];
    // Run 0 gives no wide buffer, so the pack could take the curve; run 1 gives one, which has to
    // hold the finished image. Both outputs and both sets of counts must be equal.
    for (int nWide = 0; nWide < 2; ++nWide) {
        std::vector<uint16_t> wide(WorkRowBytes(*p, w) / 2 * h);
        aOut[nWide] = OutBuffer(nBytes);
        std::memset(g_aStats, 0, sizeof(g_aStats));
        auto frame = raw;  // the frame entries may change their input
        ProcessRawColorFrame(p.get(), frame.data(), frame.size() * 2, aOut[nWide].data(), nBytes,
                             nWide ? wide.data() : nullptr, nWide ? wide.size() * 2 : 0, nullptr, 1);
        std::memcpy(aStats[nWide], g_aStats, sizeof(g_aStats));
    }
    EXPECT_EQ(aOut[0], aOut[1]);
    EXPECT_EQ(std::memcmp(aStats[0], aStats[1], sizeof(aStats[0])), 0);
}

// The 16-bit record's 8-bit output through the stage order written out.
std::vector<uint8_t> ReferencePacked(Pipe16& rec, const std::vector<uint16_t>& raw, int32_t w, int32_t h) {
    const std::vector<uint16_t> img = ReferenceColour(rec, raw, w, h);
    std::vector<uint8_t> want = OutBuffer(BitmapBytes<uint8_t>(w, h, 3));
    PackRgb48ToRgb24(img.data(), want.data(), w, h, 3, rec.nBits);
    return want;
}

// Runs the frame without a wide buffer, the case in which the pack may take the levels and the
// curve through its byte tables.
std::vector<uint8_t> PackedFrame(Pipe16& rec, const std::vector<uint16_t>& raw, int32_t w, int32_t h) {
    auto frame = raw;  // the frame entries may change their input
    std::vector<uint8_t> out = OutBuffer(BitmapBytes<uint8_t>(w, h, 3));
    ProcessRawColorFrame(&rec, frame.data(), frame.size() * 2, out.data(), out.size(), nullptr, 0, nullptr, 1);
    return out;
}

TEST_F(ProcessFrameTest, PackTablesAreBuiltWhenWhatGoesIntoThemChanges) {
    // The 16-bit pack takes the level range and the tone curve through byte tables made from the
    // record's tables. Frames without a change must reuse them; a change of the level range or
    // the curve between two frames, or of which of them the pack takes (grey frames keep the
    // levels out, the curve flag, the statistics callback), must show in the very next frame.
    const int32_t w = 37, h = 29;
    const uint8_t aLowB[4] = {20, 30, 10, 40}, aHighB[4] = {200, 230, 210, 220};
    // A falling curve, from 4095 at sample 0 to 2048 at sample 4095. A frame still packed with the
    // tables of a rising curve would look quite different.
    std::vector<uint16_t> curve(4096);
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = uint16_t(4095 - i / 2);
    const auto none = [](Pipe16&) {};
    const auto chrome = [](int32_t nOn) { return [nOn](Pipe16& r) { ParamStore(r.params.bChrome, nOn); }; };
    const auto flags = [](uint8_t n) { return [n](Pipe16& r) { ParamStore(r.params.nProcFlags, n); }; };
    // The steps run in this order on one record, and each keeps what the earlier ones set. A step
    // with a true flag expects exactly one new build and one with a false flag none, so a record
    // has built its tables 8 times by the end. Setting and removing the statistics callback must
    // change neither the count nor the image.
    const struct {
        const char* pName;
        std::function<void(Pipe16&)> change;
        bool bBuilds;
    } steps[] = {
        {"first frame", none, true},
        {"same settings", none, false},
        {"same settings again", none, false},
        {"level range", [&](Pipe16& r) { Pipe16::PutLevelRange(&r, aLowB, aHighB); }, true},
        {"after the level range", none, false},
        {"caller's curve", [&](Pipe16& r) { r.SetCurves(nullptr, curve.data()); }, true},
        {"grey", chrome(1), true},
        {"grey again", none, false},
        {"colour", chrome(0), true},
        {"curve flag off", flags(uint8_t(PROC_STAGE_MASK & ~PROC_CURVE)), true},
        {"curve flag on", flags(PROC_STAGE_MASK), true},
        {"statistics callback", [](Pipe16& r) { r.pfnStats.Set(&OnStats, nullptr); }, false},
        {"no statistics callback", [](Pipe16& r) { r.pfnStats.Set(nullptr, nullptr); }, false},
        {"built-in curve", [](Pipe16& r) { r.SetCurves(nullptr, nullptr); }, true},
    };
    for (uint32_t nProc : {1u, 8u}) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nProc = nProc, s.bToneCurve = true, s.nOutFormat = OUTFMT_RGB24;
        auto p = MakeRecord<uint16_t>(s);
        ASSERT_EQ(p->nWorkers.load(), nProc == 1 ? 0u : 3u);
        std::vector<uint16_t> linear;
        MakeBusy(*p, linear);
        const auto raw = RandomFrame<uint16_t>(size_t(w) * h, 4095, 41);
        uint32_t nBuilds = 0;
        for (const auto& st : steps) {
            st.change(*p);
            // Both sides use the record's current settings, so a table kept too long shows as a
            // wrong image. The count below catches the opposite case, a right image made with a
            // needless build.
            EXPECT_EQ(PackedFrame(*p, raw, w, h), ReferencePacked(*p, raw, w, h)) << st.pName << ", " << nProc;
            nBuilds += st.bBuilds ? 1 : 0;
            EXPECT_EQ(p->nPackBuilds, nBuilds) << st.pName << ", " << nProc << " processors";
        }
    }
}

TEST_F(ProcessFrameTest, LevelRangeChangedWhileFramesRunShowsWholeInTheFrames) {
    // Another thread moves the level range back and forth while frames run on three workers:
    // every frame is made wholly with one range or the other, and the first frame after the
    // last change has the last range.
    const int32_t w = 37, h = 29;
    const uint8_t aLow[2][4] = {{8, 6, 4, 2}, {20, 30, 10, 40}};
    const uint8_t aHigh[2][4] = {{240, 245, 250, 252}, {200, 230, 210, 220}};
    RecordSpec s;
    s.nWidth = w, s.nHeight = h, s.nProc = 8, s.bToneCurve = true, s.nOutFormat = OUTFMT_RGB24;
    auto p = MakeRecord<uint16_t>(s);
    ASSERT_EQ(p->nWorkers.load(), 3u);
    std::vector<uint16_t> linear;
    MakeBusy(*p, linear);
    const auto raw = RandomFrame<uint16_t>(size_t(w) * h, 4095, 43);
    std::vector<uint8_t> want[2];
    // Range 1 comes first and range 0 last, so the record is on range 0 when the writer starts.
    // The references are finished before the second thread exists, which keeps each of them on one
    // known range.
    for (int k : {1, 0}) {
        Pipe16::PutLevelRange(p.get(), aLow[k], aHigh[k]);
        want[k] = ReferencePacked(*p, raw, w, h);
    }
    // If both ranges gave the same image, a mixed frame could not be recognised.
    ASSERT_NE(want[0], want[1]);
    std::atomic<bool> bDone{false};
    std::thread writer([&] {
        // The steps alternate between the ranges and end with i = 40, which selects range 0. That
        // fixes the image expected after the join.
        for (int i = 1; i <= 40; ++i) Pipe16::PutLevelRange(p.get(), aLow[i % 2], aHigh[i % 2]);
        bDone.store(true);
    });
    int nFrames = 0, nOther = 0;
    // Frames run until the writer has finished, and at least four of them, so the test still does
    // some work if the writer is done before the first frame ends.
    do {
        const std::vector<uint8_t> out = PackedFrame(*p, raw, w, h);
        nOther += out != want[0] && out != want[1];
        ++nFrames;
    } while (!bDone.load() || nFrames < 4);
    // The join comes before the last frame, so that frame cannot overlap with a change and must
    // show range 0.
    writer.join();
    EXPECT_EQ(nOther, 0) << "of " << nFrames << " frames";
    EXPECT_EQ(PackedFrame(*p, raw, w, h), want[0]);
}

TEST_F(ProcessFrameTest, HistogramOnceOrEveryFrame) {
    // Bit 0 asks for the histogram of the next frame and is cleared by it; bit 1 keeps it coming.
    // Mode 1 thus gives one call in three frames and ends at 0, while mode 3 gives three calls and
    // ends at 2.
    for (uint32_t nMode : {1u, 3u}) {
        for (bool bMono : {false, true}) {
            RecordSpec s;
            s.nFlags = bMono ? MFLAG_MONO : 0;
            auto p = MakeRecord<uint8_t>(s);
            p->pfnHistogram.Set(&OnHistogram, nullptr);
            p->nHistMode.store(nMode);
            g_nHistCalls = 0;
            std::vector<uint8_t> raw(size_t(s.nWidth) * s.nHeight, 10);
            auto out = OutBuffer(BitmapBytes<uint8_t>(s.nWidth, s.nHeight, 3));
            for (int i = 0; i < 3; ++i) {
                if (bMono)
                    ProcessMonoFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
                else
                    ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
            }
            EXPECT_EQ(g_nHistCalls, nMode == 1 ? 1 : 3) << "mode " << nMode << (bMono ? " mono" : " colour");
            EXPECT_EQ(p->nHistMode.load(), nMode & 2u);
        }
    }
}

// Last white balance gains reported, together with the number of reports. As with the histogram,
// the count shows that a value is new.
int g_aWb[3];
int g_nWbCalls = 0;
void OnWbGain(const int aGain[3], void*) {
    std::copy(aGain, aGain + 3, g_aWb);
    ++g_nWbCalls;
}
// Last black levels reported and the number of reports, kept in the same way as the gains above.
unsigned short g_aBb[3];
int g_nBbCalls = 0;
void OnBlackBalance(const unsigned short aLevel[3], void*) {
    std::copy(aLevel, aLevel + 3, g_aBb);
    ++g_nBbCalls;
}

// A frame whose sites carry one value per colour (by the site table).
std::vector<uint8_t> PlaneFrame(uint32_t nBayer, int32_t w, int32_t h, const uint8_t aPlane[3]) {
    std::vector<uint8_t> raw(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) raw[size_t(y) * w + x] = aPlane[BayerColorAt(nBayer, x, y)];
    return raw;
}

TEST_F(ProcessFrameTest, WhiteBalanceIsMeasuredOnTheBlackSubtractedFrame) {
    const int32_t w = 20, h = 16;
    const uint8_t aLevel[3] = {10, 20, 30};
    // The first plane is the second plus the black levels: 110 - 10, 140 - 20 and 90 - 30 give
    // 100, 120 and 60. Measured after the subtraction, both runs see the same frame and must
    // report the same gains.
    const uint8_t aWith[3] = {110, 140, 90}, aWithout[3] = {100, 120, 60};
    int aGains[2][3];
    for (int run = 0; run < 2; ++run) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h;
        auto p = MakeRecord<uint8_t>(s);
        p->pfnWbGain.Set(&OnWbGain, nullptr);
        if (run == 0) p->PutBlackLevel(aLevel);
        p->bAwbPending.store(1);
        auto raw = PlaneFrame(s.nBayer, w, h, run == 0 ? aWith : aWithout);
        auto out = OutBuffer(BitmapBytes<uint8_t>(w, h, 3));
        g_nWbCalls = 0;
        ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
        ASSERT_EQ(g_nWbCalls, 1);
        // The request is used up by the frame that served it, so the next frame does not measure
        // again.
        EXPECT_EQ(p->bAwbPending.load(), 0);
        std::copy(g_aWb, g_aWb + 3, aGains[run]);
    }
    EXPECT_EQ(aGains[0][0], aGains[1][0]);
    EXPECT_EQ(aGains[0][1], aGains[1][1]);
    EXPECT_EQ(aGains[0][2], aGains[1][2]);
    // Equal gains would also result if nothing had been measured and both runs reported 0; a value
    // other than 0 rules that out.
    EXPECT_NE(aGains[1][0], 0) << "a non-neutral measurement";
}

// Appends the nine little-endian 64-bit sums of an on-camera processor.
template <class T>
std::vector<uint8_t> WithTrailer(const std::vector<T>& frame, const int64_t aSums[9]) {
    // Nine sums of eight bytes make the 72 bytes. The result is a byte buffer filled by memcpy, so
    // the sums need no alignment after a frame of any size.
    std::vector<uint8_t> v(frame.size() * sizeof(T) + 72);
    std::memcpy(v.data(), frame.data(), frame.size() * sizeof(T));
    std::memcpy(v.data() + frame.size() * sizeof(T), aSums, 72);
    return v;
}

TEST_F(ProcessFrameTest, OnCameraProcessorWhiteBalanceUsesTheTrailerAndNoTables) {
    const int32_t w = 20, h = 16;
    const uint8_t aPlane[3] = {100, 120, 60};
    // The software measurement of a plane frame.
    int aSoft[3];
    {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h;
        auto p = MakeRecord<uint8_t>(s);
        p->pfnWbGain.Set(&OnWbGain, nullptr);
        p->bAwbPending.store(1);
        auto raw = PlaneFrame(s.nBayer, w, h, aPlane);
        auto out = OutBuffer(BitmapBytes<uint8_t>(w, h, 3));
        ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
        std::copy(g_aWb, g_aWb + 3, aSoft);
    }
    RecordSpec s;
    s.nWidth = w, s.nHeight = h, s.nFlags = MFLAG_RAWCONV;
    auto p = MakeRecord<uint8_t>(s);
    p->pfnWbGain.Set(&OnWbGain, nullptr);
    RECT rc;
    {
        // The measuring rectangle is read under the shared lock, like the tables; the inner block
        // releases the lock before the frame runs.
        auto t = p->LockTablesShared();
        rc = p->rcAwbPix;
    }
    // The trailer carries sums, not means. Multiplying the wanted mean by the rectangle's area
    // gives the sum that leads back to this mean.
    const int64_t nArea = int64_t(rc.right - rc.left) * (rc.bottom - rc.top);
    // The trailer's sums say what the plane frame says; the frame's samples say something else.
    const int64_t aSums[9] = {0, 0, 0, aPlane[0] * nArea, aPlane[1] * nArea, aPlane[2] * nArea, 0, 0, 0};
    // A uniform 77 would measure quite differently from the planes 100, 120 and 60. Gains equal to
    // the software result can therefore only come from the trailer.
    std::vector<uint8_t> samples(size_t(w) * h, 77);
    auto frame = WithTrailer(samples, aSums);
    p->bAwbPending.store(1);
    g_nWbCalls = 0;
    auto out = OutBuffer(BitmapBytes<uint8_t>(w, h, 3));
    ProcessRawColorFrame(p.get(), frame.data(), frame.size(), out.data(), out.size(), nullptr, 1);
    ASSERT_EQ(g_nWbCalls, 1);
    EXPECT_EQ(g_aWb[0], aSoft[0]);
    EXPECT_EQ(g_aWb[1], aSoft[1]);
    EXPECT_EQ(g_aWb[2], aSoft[2]);
    // The gains are the camera's to apply: the uniform frame stays uniform.
    ASSERT_TRUE(p->bWbLutActive.load());
    // Checks one image row of 20 pixels. The gain tables exist by now, and applying them to the
    // raw sites would have moved the samples away from 77.
    for (size_t i = 0; i < size_t(w) * 3; ++i) ASSERT_EQ(out[i], 77) << i;
}

TEST_F(ProcessFrameTest, MonoBlackLevelFromTheTrailerSumAtByte24) {
    const int32_t w = 20, h = 16;
    // One mean within the 12-bit range, one below it and one above: they must be reported as 12, 0
    // and 4095.
    for (int64_t nMean : {int64_t(12), int64_t(-5), int64_t(100000)}) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nFlags = MFLAG_MONO | MFLAG_RAWCONV, s.bNewRevision = true;
        s.nOutFormat = OUTFMT_RGB48;
        auto p = MakeRecord<uint16_t>(s);
        ASSERT_TRUE(p->bCameraBlackLevel);
        p->pfnBlackBalance.Set(&OnBlackBalance, nullptr);
        RECT rc;
        {
            auto t = p->LockTablesShared();
            rc = p->rcAbbPix;
        }
        const int64_t nArea = int64_t(rc.right - rc.left) * (rc.bottom - rc.top);
        // The sum that counts is the fourth, at byte 3 x 8 = 24. The neighbouring values are
        // decoys that would give another level if the wrong place were read.
        const int64_t aSums[9] = {0, 0, 0, nMean * nArea, 999, 999, 7, 7, 7};
        std::vector<uint16_t> samples(size_t(w) * h, 300);
        auto frame = WithTrailer(samples, aSums);
        p->bAbbPending.store(1);
        g_nBbCalls = 0;
        std::vector<uint16_t> out(BitmapBytes<uint16_t>(w, h, 3) / 2);
        // The size passed is in bytes and includes the trailer: 20 x 16 samples of two bytes are
        // 640, plus 72 makes 712. The entry finds the trailer behind the samples.
        ProcessMonoFrame(p.get(), reinterpret_cast<uint16_t*>(frame.data()), frame.size(), out.data(), out.size() * 2,
                         nullptr, 0, nullptr, 1);
        ASSERT_EQ(g_nBbCalls, 1);
        const unsigned short nWant = static_cast<unsigned short>(std::clamp<int64_t>(nMean, 0, 4095));
        EXPECT_EQ(g_aBb[0], nWant) << nMean;
        EXPECT_EQ(g_aBb[1], nWant);
        EXPECT_EQ(g_aBb[2], nWant);
        // The camera subtracts its own black level: the samples stay.
        EXPECT_EQ(out[0], 300);
    }
}

TEST_F(ProcessFrameTest, ColourBlackLevelsFromTheTrailerSumsAtByte48) {
    // Raw colour frames carry the trailer after their samples; RGB-input frames after the two bytes
    // per pixel of the frame as received.
    const int32_t w = 20, h = 16;
    for (bool bRgbInput : {false, true}) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nFlags = MFLAG_RAWCONV, s.bNewRevision = true;
        auto p = MakeRecord<uint8_t>(s);
        ASSERT_TRUE(p->bCameraBlackLevel);
        p->pfnBlackBalance.Set(&OnBlackBalance, nullptr);
        RECT rc;
        {
            auto t = p->LockTablesShared();
            rc = p->rcAbbPix;
        }
        const int64_t nArea = int64_t(rc.right - rc.left) * (rc.bottom - rc.top);
        // The last three sums start at byte 6 x 8 = 48 and divide back to 5, 9 and 13. The small
        // values before them would come out near 0 if they were used by mistake.
        const int64_t aSums[9] = {1, 1, 1, 2, 2, 2, 5 * nArea, 9 * nArea, 13 * nArea};
        p->bAbbPending.store(1);
        g_nBbCalls = 0;
        if (bRgbInput) {
            // The frame as received has two bytes per pixel, 640 here, and its trailer follows
            // them. The three-channel image is a separate buffer without a trailer, so the
            // received frame is passed along just for the sums.
            auto received = WithTrailer(std::vector<uint8_t>(size_t(w) * h * 2, 0x80), aSums);
            std::vector<uint8_t> img(BitmapBytes<uint8_t>(w, h, 3), 50);
            ProcessRgbFrame(p.get(), img.data(), img.size(), nullptr, 1, received.data(), received.size());
        } else {
            auto frame = WithTrailer(std::vector<uint8_t>(size_t(w) * h, 50), aSums);
            auto out = OutBuffer(BitmapBytes<uint8_t>(w, h, 3));
            ProcessRawColorFrame(p.get(), frame.data(), frame.size(), out.data(), out.size(), nullptr, 1);
        }
        ASSERT_EQ(g_nBbCalls, 1) << (bRgbInput ? "RGB input" : "raw colour");
        EXPECT_EQ(g_aBb[0], 5);
        EXPECT_EQ(g_aBb[1], 9);
        EXPECT_EQ(g_aBb[2], 13);
    }
}

TEST_F(ProcessFrameTest, MonoGreyToneSkippedWhenNeutral) {
    const int32_t w = 8, h = 6;
    for (bool bNeutral : {true, false}) {
        RecordSpec s;
        s.nWidth = w, s.nHeight = h, s.nFlags = MFLAG_MONO, s.bToneCurve = true;
        auto p = MakeRecord<uint8_t>(s);
        // Only a contrast or gamma away from neutral brings the tone table into play. In the
        // neutral case the pixel stays 100, although the table itself would move it.
        if (!bNeutral) Pipe8::PutContrastGamma(p.get(), 0, 120);
        ASSERT_NE(p->ToneLut()[100], 100) << "the built-in curve is in the table";
        std::vector<uint8_t> raw(size_t(w) * h, 100);
        auto out = OutBuffer(BitmapBytes<uint8_t>(w, h, 3));
        ProcessMonoFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
        const uint8_t nWant = bNeutral ? 100 : p->ToneLut()[100];
        EXPECT_EQ(out[0], nWant);
        EXPECT_EQ(out[1], nWant);
        EXPECT_EQ(out[2], nWant);
    }
}

// ---- RGB input -----------------------------------------------------------------------------------

TEST_F(ProcessFrameTest, RgbInputTakesTheConverterLayoutLinearAndPerChannelBlack) {
    const int32_t w = 5, h = 3;  // rows of 15 bytes, padded to 16
    RecordSpec s;
    s.nWidth = w, s.nHeight = h;
    auto p = MakeRecord<uint8_t>(s);
    const uint8_t aLevel[3] = {3, 5, 7};
    p->PutBlackLevel(aLevel);
    std::vector<uint8_t> linear(256);
    // A reversed table makes the order visible. At a black level of 3 a sample of 10 becomes 7 and
    // then 248, and a sample of 2 stops at 0 and becomes 255.
    for (int i = 0; i < 256; ++i) linear[i] = uint8_t(255 - i);
    p->SetLinear(linear.data());
    const size_t nStride = BitmapRowStride<uint8_t>(w, 3);
    std::vector<uint8_t> topDown = RandomFrame<uint8_t>(size_t(w) * h * 3, 255, 21);
    std::vector<uint8_t> img(nStride * h + 4, kFill);
    // The input rows are packed end to end from the start of the buffer, 15 bytes each, while the
    // result is written with 16 bytes per row into the same memory.
    std::memcpy(img.data(), topDown.data(), topDown.size());
    ProcessRgbFrame(p.get(), img.data(), nStride * h, nullptr, 1, nullptr, 0);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Output row y comes from input row h - 1 - y, read without padding. The black
                // level is the channel's own and is taken off before the linear lookup.
                const uint8_t v = topDown[(size_t(h - 1 - y) * w + x) * 3 + c];
                const uint8_t want = linear[v > aLevel[c] ? v - aLevel[c] : 0];
                ASSERT_EQ(img[y * nStride + x * 3 + c], want) << x << "," << y << " channel " << c;
            }
        }
    }
    for (size_t i = nStride * h; i < img.size(); ++i) EXPECT_EQ(img[i], kFill);
}

TEST_F(ProcessFrameTest, RgbInputDeliversRgb32AsTheSameImage) {
    // The converter's 24-bit image through an RGB24 and an RGB32 record: the same pixels, the
    // fourth byte zero, nothing written past the buffer given.
    static const int32_t kWindow[4] = {3, 2, 17, 12};
    const struct {
        const char* name;
        int32_t nOutWidth, nOutHeight;
        const int32_t* pWindow;
        uint8_t nDecimation;
        int32_t nFlip;
        uint32_t nOrient;
    } cases[] = {
        {"plain", 0, 0, nullptr, 1, 0, 0},
        {"window, decimated", 0, 0, kWindow, 2, 0, 0},
        {"resized", 10, 8, nullptr, 1, 0, 0},
        {"mirrored, turned", 0, 0, nullptr, 1, FLIP_MIRROR, ROT_90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordSpec s;
        s.nWidth = 20, s.nHeight = 14;
        s.nOutWidth = c.nOutWidth, s.nOutHeight = c.nOutHeight;
        auto p24 = MakeRecord<uint8_t>(s);
        s.nOutFormat = OUTFMT_RGB32;
        auto p32 = MakeRecord<uint8_t>(s);
        for (auto* p : {p24.get(), p32.get()}) {
            ParamStore(p->params.nFlip, c.nFlip);
            ParamStore(p->params.nOrientFlags, c.nOrient);
        }
        const FrameSizes z = FrameSizesOf(*p24, c.pWindow, c.nDecimation);
        const int32_t w = z.nRawWidth, h = z.nRawHeight;
        const bool bTurned = c.nOrient == ROT_90;
        // A quarter turn swaps width and height, so the 20 x 14 frame is read back as 14 x 20.
        const int32_t ow = bTurned ? z.nOutHeight : z.nOutWidth, oh = bTurned ? z.nOutWidth : z.nOutHeight;
        const std::vector<uint8_t> topDown = RandomFrame<uint8_t>(size_t(w) * h * 3, 255, 31);
        // The buffer must hold the converter's image as well as the result. The extra 64 bytes
        // make room for a turn: 20 x 14 takes 60 x 14 = 840 bytes, but 14 x 20 has rows of 44
        // bytes and takes 880.
        const size_t n24 = std::max(BitmapBytes<uint8_t>(w, h, 3), BitmapBytes<uint8_t>(z.nOutWidth, z.nOutHeight, 3) + 64);
        // The input still has three bytes per pixel, so the larger of the two images decides. The
        // entry widens the pixels inside this one buffer.
        const size_t n32 = std::max(BitmapBytes<uint8_t>(w, h, 3), BitmapBytes<uint8_t>(ow, oh, 4));
        std::vector<uint8_t> img24(n24, kFill), img32(n32 + 8, kFill);
        std::memcpy(img24.data(), topDown.data(), topDown.size());
        std::memcpy(img32.data(), topDown.data(), topDown.size());
        ProcessRgbFrame(p24.get(), img24.data(), n24, c.pWindow, c.nDecimation, nullptr, 0);
        ProcessRgbFrame(p32.get(), img32.data(), n32, c.pWindow, c.nDecimation, nullptr, 0);
        const size_t nStride24 = BitmapRowStride<uint8_t>(ow, 3);
        size_t nWrong = 0;
        for (int32_t y = 0; y < oh; ++y)
            for (int32_t x = 0; x < ow; ++x) {
                const uint8_t* a = &img24[size_t(y) * nStride24 + size_t(x) * 3];
                // Rows of four-byte pixels are a multiple of four bytes long without padding, so
                // the position follows from the width alone.
                const uint8_t* b = &img32[(size_t(y) * ow + x) * 4];
                // The fourth byte must be 0 although the buffer began with the marker or with
                // input bytes, so it has to be written. Counting the wrong pixels gives one
                // message per case instead of one per pixel.
                nWrong += a[0] != b[0] || a[1] != b[1] || a[2] != b[2] || b[3] != 0;
            }
        EXPECT_EQ(nWrong, 0u);
        for (size_t i = n32; i < img32.size(); ++i) ASSERT_EQ(img32[i], kFill) << "written past the image";
    }
}

TEST_F(ProcessFrameTest, RgbInputBlackBalanceMeasuresEachChannel) {
    const int32_t w = 20, h = 10;
    RecordSpec s;
    s.nWidth = w, s.nHeight = h;
    auto p = MakeRecord<uint8_t>(s);
    p->pfnBlackBalance.Set(&OnBlackBalance, nullptr);
    const size_t nStride = BitmapRowStride<uint8_t>(w, 3);
    std::vector<uint8_t> img(nStride * h, 0);
    // Rows of 20 pixels are 60 bytes and need no padding, so the image can be filled as one run of
    // pixels.
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        img[i * 3 + 0] = 9;
        img[i * 3 + 1] = 17;
        img[i * 3 + 2] = 33;
    }
    p->bAbbPending.store(1);
    g_nBbCalls = 0;
    ProcessRgbFrame(p.get(), img.data(), img.size(), nullptr, 1, nullptr, 0);
    ASSERT_EQ(g_nBbCalls, 1);
    EXPECT_EQ(g_aBb[0], 9);
    EXPECT_EQ(g_aBb[1], 17);
    EXPECT_EQ(g_aBb[2], 33);
    // The levels just measured already apply to the frame they were measured on: each channel
    // holds exactly its own level and ends at 0.
    EXPECT_EQ(img[0], 0);
    EXPECT_EQ(img[1], 0);
    EXPECT_EQ(img[2], 0);
}

// ---- geometry, refusals, bounds ------------------------------------------------------------------

TEST_F(ProcessFrameTest, VerticalFlipGivesTopDownRows) {
    const int32_t w = 6, h = 4;
    RecordSpec s;
    s.nWidth = w, s.nHeight = h, s.nFlags = MFLAG_MONO, s.nOutFormat = OUTFMT_GREY8;
    auto p = MakeRecord<uint8_t>(s);
    ParamStore(p->params.nFlip, FLIP_VERTICAL);
    auto raw = RandomFrame<uint8_t>(size_t(w) * h, 255, 2);
    auto out = OutBuffer(BitmapBytes<uint8_t>(w, h, 1));
    ProcessMonoFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
    const size_t nStride = BitmapRowStride<uint8_t>(w, 1);
    // The normal output is bottom-up, so a vertical flip puts the first raw row first in memory.
    // The output rows are padded from 6 to 8 bytes, hence the two different strides.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) EXPECT_EQ(out[y * nStride + x], raw[size_t(y) * w + x]);
}

TEST_F(ProcessFrameTest, UnusableCallsLeaveOutputAndRequestsAlone) {
    const int32_t w = 12, h = 10;
    RecordSpec s;
    auto p = MakeRecord<uint8_t>(s);
    p->nHistMode.store(1u);
    p->bAwbPending.store(1);
    std::vector<uint8_t> raw(size_t(w) * h, 50);
    const size_t nBytes = BitmapBytes<uint8_t>(w, h, 3);
    // The frame is 12 pixels wide, and a right edge of 14 lies outside it.
    const int32_t winOut[4] = {0, 0, w + 2, h};
    struct Case {
        const char* pName;
        Pipe8* pRec;
        size_t nRaw, nOut;
        const int32_t* pWin;
    } cases[] = {
        {"null record", nullptr, raw.size(), nBytes, nullptr},
        {"short raw frame", p.get(), raw.size() - 1, nBytes, nullptr},
        {"short output", p.get(), raw.size(), nBytes - 1, nullptr},
        {"window outside the frame", p.get(), raw.size(), nBytes, winOut},
    };
    // Each case goes through both raw entries with the same arguments. A refused frame must leave
    // the pending requests as they are, so that the next usable frame still serves them.
    for (const Case& c : cases) {
        auto out = OutBuffer(nBytes);
        ProcessRawColorFrame(c.pRec, raw.data(), c.nRaw, out.data(), c.nOut, c.pWin, 1);
        ProcessMonoFrame(c.pRec, raw.data(), c.nRaw, out.data(), c.nOut, c.pWin, 1);
        EXPECT_EQ(out, OutBuffer(nBytes)) << c.pName;
        EXPECT_EQ(p->nHistMode.load(), 1u) << c.pName;
        EXPECT_EQ(p->bAwbPending.load(), 1) << c.pName;
    }
    std::vector<uint8_t> img(nBytes, 1);
    // The RGB entry works in place, so a buffer one byte too short must be refused before the
    // first row is touched.
    ProcessRgbFrame(p.get(), img.data(), nBytes - 1, nullptr, 1, nullptr, 0);
    EXPECT_EQ(img, std::vector<uint8_t>(nBytes, 1));
    EXPECT_EQ(p->nHistMode.load(), 1u);
}

TEST_F(ProcessFrameTest, RectangleDisplayStaysInsideWindowedAndDecimatedImages) {
    // The auto-exposure rectangle is in full-frame pixels; the image is a small window of it.
    RecordSpec s;
    s.nWidth = 64, s.nHeight = 48;
    auto p = MakeRecord<uint8_t>(s);
    p->bShowAuxRect.store(1);
    // The rectangle is drawn on some counter values only; a counter of 0 would draw nothing.
    p->nBlinkCounter.store(1);
    const int32_t win[4] = {40, 30, 50, 38};
    for (uint8_t k : {uint8_t(1), uint8_t(2)}) {
        const FrameSizes z = FrameSizesOf(*p, win, k);
        std::vector<uint8_t> raw(size_t(z.nRawWidth) * z.nRawHeight, 200);
        const size_t nBytes = BitmapBytes<uint8_t>(z.nOutWidth, z.nOutHeight, 3);
        // The buffer has exactly the size of the image, with no spare bytes. A stroke drawn
        // outside the image would leave the allocation, where a bounds checker can see it; no
        // pixel values are compared here.
        std::vector<uint8_t> out(nBytes, kFill);
        ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), win, k);
        // The same samples widened to 16 bits, so that the 16-bit record draws its rectangle in
        // the same window.
        std::vector<uint16_t> raw16(raw.begin(), raw.end());
        std::vector<uint16_t> out16(BitmapBytes<uint16_t>(z.nOutWidth, z.nOutHeight, 3) / 2);
        auto p16 = MakeRecord<uint16_t>(s);
        p16->bShowAuxRect.store(1);
        p16->nBlinkCounter.store(1);
        ProcessRawColorFrame(p16.get(), raw16.data(), raw16.size() * 2, out16.data(), out16.size() * 2, nullptr, 0, win,
                             k);
    }
}

// Worker stripes left without rows by a short frame still clear their counts: the histogram of a
// 3-row window after a full frame is that window's alone (each array sums to one).
TEST_F(ProcessFrameTest, StripesWithoutRowsKeepNoCountsOfThePreviousFrame) {
    RecordSpec s;
    s.nWidth = 64, s.nHeight = 48, s.nProc = 8;
    auto p = MakeRecord<uint8_t>(s);
    ASSERT_EQ(p->nWorkers.load(), 3u);
    p->pfnHistogram.Set(&OnHistogram, nullptr);
    auto full = RandomFrame<uint8_t>(size_t(64) * 48, 255, 5);
    std::vector<uint8_t> out(BitmapBytes<uint8_t>(64, 48, 3));
    p->nHistMode.store(1u);
    ASSERT_TRUE(ProcessRawColorFrame(p.get(), full.data(), full.size(), out.data(), out.size(), nullptr, 1));
    // Three rows are shared among four stripes, three workers and the frame thread, so at least
    // one stripe gets no rows.
    const int32_t win[4] = {0, 20, 64, 23};
    auto raw = RandomFrame<uint8_t>(size_t(64) * 3, 255, 6);
    // The first frame used up its one-time request, so the histogram is asked for again before the
    // small frame.
    p->nHistMode.store(1u);
    g_nHistCalls = 0;
    ASSERT_TRUE(ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), win, 1));
    ASSERT_EQ(g_nHistCalls, 1);
    for (int a = 0; a < 4; ++a) {
        double dSum = 0;
        for (float v : g_aHist[a]) dSum += v;
        EXPECT_NEAR(dSum, 1.0, 1e-4) << "array " << a;
    }
}

// A turn whose scratch cannot be allocated fails the frame instead of leaving it unturned while
// the caller swaps its width and height.
TEST_F(ProcessFrameTest, TurnWithoutItsScratchFailsTheFrame) {
    // A marker with all bits set, not a real set of flags. It includes the mono bit as well, so it
    // has to be tested before MFLAG_MONO when the entry is chosen, and it is replaced by 0 when
    // the record is made.
    constexpr uint64_t kThreeChannel = ~uint64_t{0};  // the case's entry: the 4:2:2 one
    struct Case {
        const char* pszName;
        uint64_t nFlags;
        uint32_t nOrient;
        bool bScratch;
        bool bOk;
    };
    const Case aCases[] = {
        {"colour, turned", 0, ROT_90, true, true},
        {"colour, turn without scratch", 0, ROT_90, false, false},
        {"colour, half turn needs no scratch", 0, ROT_180, false, true},
        {"mono, turn without scratch", MFLAG_MONO, ROT_270, false, false},
        {"4:2:2, turned", kThreeChannel, ROT_90, true, true},
        {"4:2:2, turn without scratch", kThreeChannel, ROT_270, false, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        RecordSpec s;
        s.nWidth = 16, s.nHeight = 12, s.nFlags = c.nFlags == kThreeChannel ? 0 : c.nFlags;
        auto p = MakeRecord<uint8_t>(s);
        ParamStore(p->params.nOrientFlags, c.nOrient);
        // A largest size that cannot be sized leaves the scratch unallocatable.
        if (!c.bScratch) p->nMaxWidth = -1;
        auto raw = RandomFrame<uint8_t>(size_t(16) * 12, 255, 7);
        // Sized for 16 x 16, which covers the 16 x 12 frame both upright and turned to 12 x 16. A
        // failure can then come only from the missing scratch, not from a short output buffer.
        std::vector<uint8_t> out(BitmapBytes<uint8_t>(16, 16, 3));
        bool bOk = false;
        if (c.nFlags == kThreeChannel) {
            // A converted 4:2:2 frame: three channels in the buffer, processed in place.
            auto img = RandomFrame<uint8_t>(out.size(), 255, 9);
            bOk = ProcessRgbFrame(p.get(), img.data(), img.size(), nullptr, 1, nullptr, 0);
        } else if (c.nFlags & MFLAG_MONO) {
            bOk = ProcessMonoFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
        } else {
            bOk = ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
        }
        // Only quarter turns need the scratch. A half turn keeps the width and height and must
        // succeed without it.
        EXPECT_EQ(bOk, c.bOk);
    }
}

}  // namespace
}  // namespace orvalix
