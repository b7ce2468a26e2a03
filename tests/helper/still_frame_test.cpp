// Still images through the helper: the read loop and its statuses, defect correction, the output
// size of every format from both records at the record's size and at another one, and the content
// against the kernels the reduced pipeline is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "core/frame_buffers.h"
#include "pipeline/debayer.h"
#include "pipeline/demosaic.h"
#include "pipeline/demosaic_work.h"
#include "pipeline/geometry.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/resize.h"
#include "pipeline/vignetting.h"
#include "recording_family.h"

namespace orvalix::test {
namespace {

constexpr uint8_t kCanary = 0xA5;

// Reads scripted results; a frame result writes `frame` into the buffer.
class StillSensor : public TestSensor {
public:
    using TestSensor::TestSensor;
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t w, uint32_t h, const int32_t* pRect,
                  const std::atomic<uint8_t>* pRun) override {
        ++nReads;
        nReadWidth = w;
        nReadHeight = h;
        bRectGiven = pRect != nullptr;
        if (!pRun->load()) return 0;
        int r = 1;
        if (!script.empty()) {
            r = script.front();
            script.pop_front();
        }
        if (r == 0 && clearRunOnNothing) clearRunOnNothing->store(0);
        if (r > 0) std::memcpy(pFrame->pData, frame.data(), frame.size());
        return r;
    }
    void SetDefects(uint32_t nIndex, std::vector<DefectPoint> pts) {
        aDefectLists.at(nIndex).points = std::move(pts);
        aDefectLists.at(nIndex).nCount = static_cast<int32_t>(aDefectLists.at(nIndex).points.size());
    }

    std::vector<uint8_t> frame;
    std::deque<int> script;
    std::atomic<uint8_t>* clearRunOnNothing = nullptr;
    int nReads = 0;
    uint32_t nReadWidth = 0, nReadHeight = 0;
    bool bRectGiven = true;
};

ModelSpec Model(uint64_t nFlags) {
    ModelSpec m;
    m.nFlags = nFlags;
    m.nWidth = 64;
    m.nHeight = 48;
    return m;
}

constexpr uint64_t kColour = MFLAG_RAW8 | MFLAG_RAW12;
constexpr uint64_t kMono = MFLAG_RAW8 | MFLAG_RAW12 | MFLAG_MONO;

// A sensor with the record for the format, output format and size given.
struct Rig {
    Rig(uint64_t nFlags, uint8_t nFormat, uint32_t nOutFormat) : sensor(Model(nFlags)) {
        sensor.nPixelFormat = nFormat;
        sensor.nOutputFormat = nOutFormat;
        sensor.CreatePipeline(nullptr, 0, 0);
    }
    // Raw frame of w x h samples of a fixed pattern (12 significant bits in the 16-bit form).
    void Frame(int32_t w, int32_t h) {
        const bool b16 = IsHighBitDepthFormat(sensor.nPixelFormat.load());
        sensor.frame.assign(size_t(w) * h * (b16 ? 2 : 1), 0);
        for (size_t i = 0; i < size_t(w) * h; ++i) {
            const uint32_t v = static_cast<uint32_t>((i * 37 + (i / size_t(w)) * 11) % 251);
            if (b16) {
                const uint16_t s = static_cast<uint16_t>(v * 16 + (i % 16));
                std::memcpy(&sensor.frame[2 * i], &s, 2);
            } else {
                sensor.frame[i] = static_cast<uint8_t>(v);
            }
        }
    }
    StillResult Still(std::vector<uint8_t>& out, uint8_t nBits, int32_t ow, int32_t oh, int32_t w, int32_t h) {
        return sensor.ReadAndProcessFrame(out.data(), out.size(), nullptr, 0, nBits, &run, ow, oh, w, h, 0);
    }
    template <class Fn>
    void OnRecord(Fn&& fn) {
        if (sensor.pPipeline8) fn(*sensor.pPipeline8);
        else fn(*sensor.pPipeline16);
    }
    StillSensor sensor;
    std::atomic<uint8_t> run{1};
};

size_t ImageBytes(uint32_t nOutFormat, int32_t w, int32_t h) {
    const size_t nBits = nOutFormat == OUTFMT_RGB48 ? 48 : nOutFormat == OUTFMT_RGB32 ? 32
                         : nOutFormat == OUTFMT_GREY8 ? 8 : nOutFormat == OUTFMT_GREY16 ? 16 : 24;
    return size_t(h) * ((size_t(w) * nBits + 31) / 32 * 4);
}

TEST(StillFrame, ReadLoopStatuses) {
    Rig rig(kColour, PIXFMT_RAW8, OUTFMT_RGB24);
    rig.Frame(64, 48);
    std::vector<uint8_t> out(64 * 48 * 3, kCanary);

    rig.sensor.script = {0, 0, 1};
    StillResult r = rig.Still(out, 24, 64, 48, 64, 48);
    EXPECT_EQ(r.nStatus, 1);
    EXPECT_EQ(r.nPixelFormat, PIXFMT_RAW8);
    EXPECT_EQ(rig.sensor.nReads, 3);
    EXPECT_EQ(rig.sensor.nReadWidth, 64u);
    EXPECT_FALSE(rig.sensor.bRectGiven);

    // A sensor that sends no frame of the still's size: the read gives up after its grabs.
    std::fill(out.begin(), out.end(), kCanary);
    rig.sensor.nReads = 0;
    rig.sensor.script = {0, 0, 0, 1};
    r = rig.Still(out, 24, 64, 48, 64, 48);
    EXPECT_EQ(r.nStatus, 0);
    EXPECT_EQ(rig.sensor.nReads, static_cast<int>(kStillReadAttempts));
    EXPECT_EQ(out[0], kCanary);

    rig.sensor.script = {-3};
    r = rig.Still(out, 24, 64, 48, 64, 48);
    EXPECT_EQ(r.nStatus, -3);
    EXPECT_EQ(r.Packed(), (uint64_t(PIXFMT_RAW8) << 32) | 0xFFFFFFFDu);
    EXPECT_EQ(out[0], kCanary);

    rig.run = 0;
    r = rig.Still(out, 24, 64, 48, 64, 48);
    EXPECT_EQ(r.nStatus, -2);
    rig.run = 1;
    rig.sensor.script = {0};
    rig.sensor.clearRunOnNothing = &rig.run;
    EXPECT_EQ(rig.Still(out, 24, 64, 48, 64, 48).nStatus, -2);
    EXPECT_EQ(out[0], kCanary);
}

TEST(StillFrame, RawOutputAndRefusals) {
    Rig rig(kColour, PIXFMT_RAW12, OUTFMT_RGB24);  // 16-bit record
    rig.Frame(32, 24);
    std::vector<uint8_t> out(32 * 24 * 2, kCanary);
    const StillResult r = rig.Still(out, 0, 32, 24, 32, 24);
    EXPECT_EQ(r.nStatus, 1);
    EXPECT_EQ(r.Packed() >> 32, PIXFMT_RAW12);
    EXPECT_EQ(out, rig.sensor.frame);

    std::vector<uint8_t> small(32 * 24 * 2 - 1, kCanary);
    EXPECT_EQ(rig.Still(small, 0, 32, 24, 32, 24).nStatus, 0);
    EXPECT_EQ(small[0], kCanary);
    EXPECT_EQ(rig.Still(out, 16, 32, 24, 32, 24).nStatus, 0);  // no such output depth
    EXPECT_EQ(rig.sensor.ReadAndProcessFrame(out.data(), out.size(), nullptr, 0, 24, nullptr, 32, 24, 32, 24, 0).nStatus,
              0);

    // A frame whose format has no record of its kind: no still, nothing written, but the raw frame
    // still comes out.
    Rig wrong(kColour, PIXFMT_RAW8, OUTFMT_RGB24);
    wrong.sensor.nPixelFormat = PIXFMT_RAW12;
    wrong.Frame(32, 24);
    std::vector<uint8_t> img(32 * 24 * 3, kCanary);
    EXPECT_EQ(wrong.Still(img, 24, 32, 24, 32, 24).nStatus, 0);
    EXPECT_EQ(std::count(img.begin(), img.end(), kCanary), static_cast<long>(img.size()));
    EXPECT_EQ(wrong.Still(out, 0, 32, 24, 32, 24).nStatus, 1);

    // The raw copy must fit; a given one is filled.
    std::vector<uint8_t> copy(32 * 24 * 2, 0);
    std::vector<uint8_t> out2(32 * 24 * 3, kCanary);
    EXPECT_EQ(rig.sensor.ReadAndProcessFrame(out2.data(), out2.size(), copy.data(), copy.size() - 1, 24, &rig.run, 32,
                                             24, 32, 24, 0)
                  .nStatus,
              0);
    EXPECT_EQ(rig.sensor.ReadAndProcessFrame(out2.data(), out2.size(), copy.data(), copy.size(), 24, &rig.run, 32, 24,
                                             32, 24, 0)
                  .nStatus,
              1);
    EXPECT_EQ(copy, rig.sensor.frame);
}

TEST(StillFrame, DefectsOfTheStillResolutionAreCorrected) {
    Rig rig(kColour, PIXFMT_RAW8, OUTFMT_RGB24);
    rig.sensor.SetDefects(1, {{10, 10, 0}, {100, 5, 0}});  // the second lies outside the still
    rig.sensor.SetDefects(0, {{20, 20, 0}});
    rig.sensor.SelectDefectList();
    rig.Frame(32, 24);
    rig.sensor.frame[10 * 32 + 10] = 255;
    std::vector<uint8_t> out(32 * 24, kCanary);
    ASSERT_EQ(rig.sensor.ReadAndProcessFrame(out.data(), out.size(), nullptr, 0, 0, &rig.run, 32, 24, 32, 24, 1).nStatus,
              1);
    const auto& f = rig.sensor.frame;
    const int nMean = (f[8 * 32 + 10] + f[12 * 32 + 10] + f[10 * 32 + 8] + f[10 * 32 + 12]) / 4;
    EXPECT_EQ(out[10 * 32 + 10], nMean);
    out[10 * 32 + 10] = f[10 * 32 + 10];
    EXPECT_EQ(out, f);  // nothing else changed
    // The streaming list is the one of the streaming resolution again.
    ASSERT_EQ(rig.sensor.GetCurrentDefectList().points.size(), 1u);
    EXPECT_EQ(rig.sensor.GetCurrentDefectList().points[0].x, 20);
}

struct FormatCase {
    uint64_t nFlags;
    uint8_t nPixelFormat;
    uint32_t nOutFormat;
    uint8_t nOutBits;
    uint32_t nDelivered;  // the format the still comes out in; 99: none
};

TEST(StillFrame, EveryOutputFormatAtEverySize) {
    const FormatCase cases[] = {
        {kColour, PIXFMT_RAW8, OUTFMT_RGB24, 24, OUTFMT_RGB24},  {kColour, PIXFMT_RAW8, OUTFMT_RGB32, 24, OUTFMT_RGB32},
        {kColour, PIXFMT_RAW8, OUTFMT_RGB24, 48, 99},            {kColour, PIXFMT_RAW8, OUTFMT_RGB48, 24, 99},
        {kColour, PIXFMT_RAW12, OUTFMT_RGB24, 24, OUTFMT_RGB24}, {kColour, PIXFMT_RAW12, OUTFMT_RGB32, 24, OUTFMT_RGB32},
        {kColour, PIXFMT_RAW12, OUTFMT_RGB48, 24, OUTFMT_RGB48}, {kColour, PIXFMT_RAW12, OUTFMT_RGB24, 48, OUTFMT_RGB48},
        {kColour, PIXFMT_RAW12, OUTFMT_RGB32, 48, OUTFMT_RGB48},
        // The demosaic makes no grey pixels: grey formats are the mono sensors'.
        {kColour, PIXFMT_RAW8, OUTFMT_GREY8, 24, 99},            {kColour, PIXFMT_RAW12, OUTFMT_GREY16, 24, 99},
        {kMono, PIXFMT_RAW8, OUTFMT_RGB24, 24, OUTFMT_RGB24},    {kMono, PIXFMT_RAW8, OUTFMT_RGB32, 24, OUTFMT_RGB32},
        {kMono, PIXFMT_RAW8, OUTFMT_GREY8, 24, OUTFMT_GREY8},    {kMono, PIXFMT_RAW8, OUTFMT_GREY16, 24, 99},
        {kMono, PIXFMT_RAW12, OUTFMT_GREY8, 24, OUTFMT_GREY8},   {kMono, PIXFMT_RAW12, OUTFMT_GREY16, 24, OUTFMT_GREY16},
        {kMono, PIXFMT_RAW12, OUTFMT_GREY8, 48, OUTFMT_GREY16},  {kMono, PIXFMT_RAW12, OUTFMT_RGB24, 48, OUTFMT_RGB48},
    };
    struct Size {
        int32_t w, h, ow, oh;
    };
    // The record's size, another still size, and a still resized to another output size.
    const Size sizes[] = {{64, 48, 64, 48}, {32, 24, 32, 24}, {64, 48, 30, 22}, {32, 24, 50, 40}};
    for (const FormatCase& c : cases) {
        for (const Size& sz : sizes) {
            Rig rig(c.nFlags, c.nPixelFormat, c.nOutFormat);
            rig.Frame(sz.w, sz.h);
            const size_t nLargest = ImageBytes(OUTFMT_RGB48, sz.ow, sz.oh);
            std::vector<uint8_t> out(nLargest + 64, kCanary);
            const StillResult r = rig.Still(out, c.nOutBits, sz.ow, sz.oh, sz.w, sz.h);
            SCOPED_TRACE(::testing::Message() << "format " << int(c.nPixelFormat) << " out " << c.nOutFormat << " bits "
                                              << int(c.nOutBits) << " size " << sz.w << "x" << sz.h << " -> " << sz.ow
                                              << "x" << sz.oh << (c.nFlags & MFLAG_MONO ? " mono" : ""));
            if (c.nDelivered == 99) {
                EXPECT_EQ(r.nStatus, 0);
                EXPECT_EQ(std::count(out.begin(), out.end(), kCanary), static_cast<long>(out.size()));
                continue;
            }
            EXPECT_EQ(r.nStatus, 1);
            EXPECT_EQ(r.nPixelFormat, c.nPixelFormat);
            // A second run over another fill tells written bytes from bytes that hold the fill's value.
            std::vector<uint8_t> other(out.size(), static_cast<uint8_t>(~kCanary));
            ASSERT_EQ(rig.Still(other, c.nOutBits, sz.ow, sz.oh, sz.w, sz.h).nStatus, 1);
            const size_t nImage = ImageBytes(c.nDelivered, sz.ow, sz.oh);
            EXPECT_EQ(std::count(out.begin() + static_cast<long>(nImage), out.end(), kCanary),
                      static_cast<long>(out.size() - nImage));
            // Written: every colour sample of every row (the spare byte of a 32-bit pixel and the row
            // padding stay the caller's).
            const size_t nStride = nImage / size_t(sz.oh);
            const size_t nPixel = (ImageBytes(c.nDelivered, 4, 1)) / 4;
            long nUnwritten = 0;
            for (size_t y = 0; y < size_t(sz.oh); ++y)
                for (size_t x = 0; x < size_t(sz.ow) * nPixel && x < nStride; ++x)
                    if (out[y * nStride + x] == kCanary && other[y * nStride + x] == static_cast<uint8_t>(~kCanary) &&
                        !(c.nDelivered == OUTFMT_RGB32 && x % 4 == 3))
                        ++nUnwritten;
            EXPECT_EQ(nUnwritten, 0);
            // A buffer one byte short of the image makes no still.
            std::vector<uint8_t> shortBuf(nImage - 1, kCanary);
            EXPECT_EQ(rig.Still(shortBuf, c.nOutBits, sz.ow, sz.oh, sz.w, sz.h).nStatus, 0);
        }
    }
}

// With every stage switched off the still is the still method's demosaic (or the grey pixels) of
// the frame, packed when the 16-bit record delivers 8 bits.
TEST(StillFrame, ContentIsTheDemosaicWithTheStillMethod) {
    for (uint8_t nFormat : {PIXFMT_RAW8, PIXFMT_RAW12}) {
        for (uint64_t nFlags : {kColour, kMono}) {
            for (int32_t w : {64, 34}) {
                const int32_t h = w == 64 ? 48 : 26;
                Rig rig(nFlags, nFormat, OUTFMT_RGB24);
                rig.OnRecord([](auto& rec) {
                    ParamStore(rec.params.nProcFlags, 0);
                    rec.SetDemosaicMethods(1, 2);  // video VNG, still edge-directed
                });
                rig.Frame(w, h);
                std::vector<uint8_t> out(ImageBytes(OUTFMT_RGB24, w, h), kCanary);
                ASSERT_EQ(rig.Still(out, 24, w, h, w, h).nStatus, 1);

                std::vector<uint8_t> expected(out.size(), 0);
                const bool bColour = (nFlags & MFLAG_MONO) == 0;
                DemosaicWork work;
                if (nFormat == PIXFMT_RAW8) {
                    const uint8_t* pRaw = rig.sensor.frame.data();
                    if (bColour) Demosaic<uint8_t>(1, 2, w, h, pRaw, expected.data(), 8, 3, {}, &work);
                    else MonoToRgb<uint8_t>(w, h, pRaw, expected.data(), 8, 3, {});
                } else {
                    std::vector<uint16_t> raw(size_t(w) * h), wide(BitmapBytes<uint16_t>(w, h, 3) / 2);
                    std::memcpy(raw.data(), rig.sensor.frame.data(), raw.size() * 2);
                    if (bColour) Demosaic<uint16_t>(1, 2, w, h, raw.data(), wide.data(), 12, 3, {}, &work);
                    else MonoToRgb<uint16_t>(w, h, raw.data(), wide.data(), 12, 3, {});
                    PackRgb48ToRgb24(wide.data(), expected.data(), w, h, 3, 12);
                }
                // Row padding is not part of the image.
                const size_t nStride = BitmapRowStride<uint8_t>(w, 3);
                for (int32_t y = 0; y < h; ++y)
                    ASSERT_EQ(std::memcmp(out.data() + y * nStride, expected.data() + y * nStride, size_t(w) * 3), 0)
                        << "format " << int(nFormat) << (bColour ? " colour" : " mono") << " width " << w << " row " << y;
            }
        }
    }
}

// The resized still is the same-size still resized; geometry is applied to the delivered image.
TEST(StillFrame, ResizeAndGeometryComposeWithTheSameSizeStill) {
    for (uint8_t nFormat : {PIXFMT_RAW8, PIXFMT_RAW12}) {
        for (uint32_t nOut : {OUTFMT_RGB24, OUTFMT_RGB48}) {
            if (nOut == OUTFMT_RGB48 && nFormat == PIXFMT_RAW8) continue;
            Rig rig(kColour, nFormat, nOut);
            rig.Frame(64, 48);
            const int nPixel = 3;
            std::vector<uint8_t> same(ImageBytes(nOut, 64, 48) * 2, 0);
            ASSERT_EQ(rig.Still(same, 24, 64, 48, 64, 48).nStatus, 1);

            std::vector<uint8_t> resized(ImageBytes(nOut, 40, 30), 0), expected(resized.size(), 0);
            ASSERT_EQ(rig.Still(resized, 24, 40, 30, 64, 48).nStatus, 1);
            if (nOut == OUTFMT_RGB48) {
                CopyResize(MakeBitmapSpan<const uint16_t>(reinterpret_cast<const uint16_t*>(same.data()), same.size() / 2,
                                                          64, 48, nPixel),
                           MakeBitmapSpan(reinterpret_cast<uint16_t*>(expected.data()), expected.size() / 2, 40, 30,
                                          nPixel));
            } else {
                CopyResize(MakeBitmapSpan<const uint8_t>(same.data(), same.size(), 64, 48, 3),
                           MakeBitmapSpan(expected.data(), expected.size(), 40, 30, 3));
            }
            EXPECT_EQ(resized, expected) << "format " << int(nFormat) << " out " << nOut;

            // Mirror and a quarter turn: the delivered image turned, sized for the turned layout.
            rig.OnRecord([](auto& rec) {
                ParamStore(rec.params.nFlip, FLIP_MIRROR);
                ParamStore(rec.params.nOrientFlags, ROT_90);
            });
            std::vector<uint8_t> turned(same.size(), 0);
            ASSERT_EQ(rig.Still(turned, 24, 64, 48, 64, 48).nStatus, 1);
            std::vector<uint8_t> ref = same;
            std::vector<uint8_t> scratch(same.size());
            if (nOut == OUTFMT_RGB48) {
                auto img = MakeBitmapSpan(reinterpret_cast<uint16_t*>(ref.data()), ref.size() / 2, 64, 48, 3);
                ASSERT_TRUE(ApplyGeometry(FLIP_MIRROR, ROT_90, 12, nullptr, &img, scratch.data(), scratch.size()));
            } else {
                auto img = MakeBitmapSpan(ref.data(), ref.size(), 64, 48, 3);
                ASSERT_TRUE(ApplyGeometry(FLIP_MIRROR, ROT_90, 8, &img, nullptr, scratch.data(), scratch.size()));
            }
            const size_t nTurned = ImageBytes(nOut, 48, 64);
            EXPECT_EQ(std::memcmp(turned.data(), ref.data(), nTurned), 0) << "format " << int(nFormat);
            // The turned layout must fit the buffer too: 50 rows of 64 pixels fit 9600 bytes, 64 rows
            // of 50 pixels need 9728.
            if (nOut == OUTFMT_RGB24) {
                rig.Frame(64, 50);
                std::vector<uint8_t> tight(ImageBytes(nOut, 64, 50), kCanary);
                ASSERT_LT(tight.size(), ImageBytes(nOut, 50, 64));
                EXPECT_EQ(rig.Still(tight, 24, 64, 50, 64, 50).nStatus, 0);
                EXPECT_EQ(tight[0], kCanary);
            }
        }
    }
}

// The per-call vignetting tables give what the record's own tables of that size give.
TEST(StillFrame, VignettingMatchesTheRecordTables) {
    Rig rig(kColour, PIXFMT_RAW8, OUTFMT_RGB24);
    rig.Frame(64, 48);
    std::vector<uint8_t> plain(ImageBytes(OUTFMT_RGB24, 64, 48), 0), vignetted(plain.size(), 0);
    auto& rec = *rig.sensor.pPipeline8;
    ParamStore(rec.params.nProcFlags, 0);
    ASSERT_EQ(rig.Still(plain, 24, 64, 48, 64, 48).nStatus, 1);
    ImagePipeline<uint8_t>::PutVignetting(&rec, 60.0, 0.05);
    rec.PutVignetEnable(true);
    ASSERT_TRUE(rec.pVignetRadius && rec.pVignetGain);
    ASSERT_EQ(rig.Still(vignetted, 24, 64, 48, 64, 48).nStatus, 1);
    ApplyVignetting(plain.data(), 64, 48, BitmapRowStride<uint8_t>(64, 3), 3, rec.pVignetRadius.get(),
                    rec.pVignetGain.get(), rec.nVignetGain, 8);
    EXPECT_EQ(vignetted, plain);
    EXPECT_NE(vignetted[0], 0);
}

// Black level and white-balance tables run on the raw frame before the demosaic.
TEST(StillFrame, RawStagesFollowTheProcessFlags) {
    Rig rig(kColour, PIXFMT_RAW8, OUTFMT_RGB24);
    rig.sensor.frame.assign(32 * 24, 100);
    auto& rec = *rig.sensor.pPipeline8;
    ParamStore(rec.params.nProcFlags, PROC_BB);
    const uint8_t aLevel[3] = {30, 30, 30};
    rec.PutBlackLevel(aLevel);
    std::vector<uint8_t> out(ImageBytes(OUTFMT_RGB24, 32, 24), 0);
    ASSERT_EQ(rig.Still(out, 24, 32, 24, 32, 24).nStatus, 1);
    EXPECT_EQ(out[0], 70);
    EXPECT_EQ(out[3 * 31 + 2], 70);
    ParamStore(rec.params.nProcFlags, 0);
    ASSERT_EQ(rig.Still(out, 24, 32, 24, 32, 24).nStatus, 1);
    EXPECT_EQ(out[0], 100);
}

}  // namespace
}  // namespace orvalix::test
