// The helper's pipeline lifecycle against the real 8-bit and 16-bit records: which record is built,
// what a swap or a rebuild carries across, how many stripe workers a start makes, what a start
// sends to the sensor and to the camera's own image processor.
#include <gtest/gtest.h>

#include "support/thread_count.h"

#include <dirent.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/image_pipeline.h"
#include "recording_family.h"

namespace orvalix::test {
namespace {

using Calls = std::vector<std::string>;
using Record8 = ImagePipeline<uint8_t>;
using Record16 = ImagePipeline<uint16_t>;

ModelSpec SmallModel(uint64_t nFlags) {
    ModelSpec m;
    m.nFlags = nFlags;
    m.nWidth = 64;
    m.nHeight = 48;
    return m;
}

// Logs the two format hooks the lifecycle calls, which the recording family leaves at their defaults.
class FormatSensor : public TestSensor {
public:
    using TestSensor::TestSensor;
    void SetBitDepth(bool bHigh) override { formatCalls.push_back(bHigh ? "SetBitDepth(1)" : "SetBitDepth(0)"); }
    void SetPixelFormat(uint8_t n) override { formatCalls.push_back("SetPixelFormat(" + std::to_string(n) + ")"); }
    std::vector<std::string> formatCalls;
};

// Keeps a copy of the last table the tone hook sent, read to its full 65,536 entries.
class LutSensor : public TestSensor {
public:
    using TestSensor::TestSensor;
    int IspSetLut(const uint16_t* pTable) override {
        lut.assign(pTable, pTable + 65536);
        return TestSensor::IspSetLut(pTable);
    }
    std::vector<uint16_t> lut;
};

// A snapshot unlike the defaults in every field a user can set.
PipelineParams UserSettings(const PipelineParams& base) {
    PipelineParams p = base;
    p.nAeTarget = 90;
    p.nAeGain = 250;
    p.bAutoExpo = 1;
    p.nExpoTime = 20000;
    p.nHue = 30;
    p.nSaturation = 200;
    p.nBrightness = -10;
    p.nContrast = 25;
    p.nGamma = 150;
    p.nFlip = FLIP_MIRROR;
    p.nTemp = 5000;
    p.nTint = 900;
    const uint8_t lo[4] = {5, 6, 7, 8}, hi[4] = {200, 210, 220, 230};
    std::memcpy(p.aLevelLow, lo, 4);
    std::memcpy(p.aLevelHigh, hi, 4);
    p.rcAe = {1000000, 2000000, 5000000, 6000000};
    p.rcAwb = {2500000, 2500000, 7500000, 7500000};
    p.rcAbb = {0, 0, 5000000, 5000000};
    p.nHz = HZ_50;
    p.nOrientFlags = ROT_90;
    return p;
}

template <class R>
PipelineParams Export(const R* p) {
    PipelineParams out{};
    EXPECT_EQ(R::ExportParams(p, &out), 1);
    out.nProcFlags &= PROC_STAGE_MASK;  // the record's own thread bits
    return out;
}

bool SameParams(const PipelineParams& a, const PipelineParams& b) { return std::memcmp(&a, &b, sizeof a) == 0; }


// Restores the real processor count after each test that overrides it.
class WithProcessors : public ::testing::Test {
protected:
    void TearDown() override { SetProcessorCountOverride(0); }
};

TEST(IsHighBitDepthFormat, TwoBytePixelFormats) {
    for (unsigned f = 0; f < 256; ++f) {
        const bool bWant = (f >= 1 && f <= 4) || f == 10;
        EXPECT_EQ(IsHighBitDepthFormat(static_cast<uint8_t>(f)), bWant) << f;
    }
}

TEST(PipelineLifecycle, RecordKindFollowsModelAndFormat) {
    const struct {
        uint64_t nFlags;
        uint8_t nFormat;
        int nBits;  // 8, 16, or 0 for no record
    } kCases[] = {
        {MFLAG_RAW8, PIXFMT_RAW8, 8},
        {MFLAG_RAW8, PIXFMT_RAW12, 8},  // a deep format on a model without one
        {MFLAG_RAW8 | MFLAG_RAW12, PIXFMT_RAW8, 8},
        {MFLAG_RAW8 | MFLAG_RAW12, PIXFMT_RAW12, 16},
        {MFLAG_RAW8 | MFLAG_RAW10, PIXFMT_RAW10, 16},
        {MFLAG_RAW8 | MFLAG_RAW14, PIXFMT_RAW14, 16},
        {MFLAG_RAW16, PIXFMT_RAW16, 16},
        {MFLAG_PIXFMT_9 | MFLAG_PIXFMT_10, PIXFMT_GMCY12, 16},
        {MFLAG_PIXFMT_9 | MFLAG_PIXFMT_10, PIXFMT_GMCY8, 8},
        {MFLAG_RAW8 | MFLAG_RAW12 | MFLAG_PIXFMT_8, PIXFMT_RGB888, 8},
    };
    for (const auto& c : kCases) {
        TestSensor s(SmallModel(c.nFlags));
        s.nPixelFormat.store(c.nFormat);
        s.CreatePipeline(nullptr, 0, 0);
        EXPECT_EQ(s.pPipeline8 != nullptr, c.nBits == 8) << c.nFlags << " " << int(c.nFormat);
        EXPECT_EQ(s.pPipeline16 != nullptr, c.nBits == 16) << c.nFlags << " " << int(c.nFormat);
    }
}

TEST(PipelineLifecycle, NoRecordForAnEmptyFrame) {
    for (const uint32_t w : {0u, 64u}) {
        TestSensor s(SmallModel(MFLAG_RAW8));
        s.nFrameWidth = w;
        s.nFrameHeight = 64 - w;
        s.CreatePipeline(nullptr, 0, 0);
        EXPECT_EQ(s.pPipeline8, nullptr);
        EXPECT_EQ(s.GetPipelineState(), 0);
    }
}

TEST(PipelineLifecycle, CreationHandsOverTheHelperSettings) {
    TestSensor s(SmallModel(MFLAG_RAW8));
    s.nAeMaxExpoTime.store(30000);
    s.nAeMaxGain.store(300);
    const int32_t aGain[3] = {300, 256, 200};
    s.put_InitWBGain(aGain);  // no record yet: only stored
    static const uint8_t aCurve[256] = {};
    s.put_Curve(aCurve, nullptr);
    s.CreatePipeline(nullptr, DEMOSAIC_EDGE, DEMOSAIC_AHD);
    const Record8* p = s.pPipeline8;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->aeMaxExpoTime, 30000u);
    EXPECT_EQ(p->aeMaxGain, 300);
    EXPECT_EQ(p->nDemosaicVideo.load(), uint32_t(DEMOSAIC_EDGE));
    EXPECT_EQ(p->nDemosaicStill.load(), uint32_t(DEMOSAIC_AHD));
    EXPECT_EQ(p->aInitWbGain[0], 300);
    EXPECT_EQ(p->aInitWbGain[2], 200);
    // The record reads the helper's copy of the curve, not the caller's table.
    ASSERT_NE(p->pCurve8, nullptr);
    EXPECT_EQ(p->pCurve8, s.pCurve8.load());
    EXPECT_NE(p->pCurve8, aCurve);
    EXPECT_EQ(ParamLoad(p->params.nExpoTime), 85000);
    EXPECT_EQ(ParamLoad(p->params.nAeGain), 100);
    EXPECT_EQ(p->pfnFfcDone.Get().pCtx, &s);
}

// 8-bit to 16-bit and back on a two-format model keeps every user setting of the snapshot, the
// demosaic methods and the start flag; each step builds the record of the new kind.
TEST(PipelineLifecycle, SwapsCarryTheSettings) {
    for (const uint8_t bTempTint : {uint8_t(1), uint8_t(0)}) {
        ModelSpec m = SmallModel(MFLAG_RAW8 | MFLAG_RAW12);
        m.bTempTint = bTempTint;
        FormatSensor s(m);
        s.CreatePipeline(nullptr, 0, 0);
        ASSERT_NE(s.pPipeline8, nullptr);
        PipelineParams user = UserSettings(Export(s.pPipeline8));
        if (!bTempTint) {
            user.nTemp = 200 | (90 << 16);
            user.nTint = 1;
        }
        ASSERT_EQ(Record8::ApplyParams(s.pPipeline8, &user), 1);
        s.pPipeline8->SetDemosaicMethods(DEMOSAIC_VNG, DEMOSAIC_AHD);
        ASSERT_EQ(s.SetPipelineFlag(1), S_OK);
        const PipelineParams before = Export(s.pPipeline8);
        EXPECT_EQ(before.nHue, 30);

        s.put_PixelFormat(PIXFMT_RAW12);
        ASSERT_EQ(s.pPipeline8, nullptr);
        ASSERT_NE(s.pPipeline16, nullptr);
        EXPECT_TRUE(SameParams(Export(s.pPipeline16), before));
        s.put_PixelFormat(PIXFMT_RAW8);
        ASSERT_NE(s.pPipeline8, nullptr);
        ASSERT_EQ(s.pPipeline16, nullptr);
        const PipelineParams after = Export(s.pPipeline8);
        EXPECT_TRUE(SameParams(after, before));
        if (!bTempTint) {
            EXPECT_EQ(s.pPipeline8->aWbGain[0], 200);
            EXPECT_EQ(s.pPipeline8->aWbGain[1], 90);
            EXPECT_EQ(s.pPipeline8->aWbGain[2], 1);
        }
        EXPECT_EQ(s.pPipeline8->nDemosaicVideo.load(), uint32_t(DEMOSAIC_VNG));
        EXPECT_EQ(s.pPipeline8->nDemosaicStill.load(), uint32_t(DEMOSAIC_AHD));
        EXPECT_EQ(s.pPipeline8->bShowAuxRect.load(), 1);
        EXPECT_EQ(s.formatCalls, (std::vector<std::string>{"SetBitDepth(1)", "SetBitDepth(0)"}));
        EXPECT_EQ(s.nPixelFormat.load(), PIXFMT_RAW8);
    }
}

TEST(PipelineLifecycle, PixelFormatSwitchRules) {
    // Two formats: only a change of depth switches; a format the model lacks is the caller's to refuse.
    {
        FormatSensor s(SmallModel(MFLAG_RAW8 | MFLAG_RAW12 | MFLAG_BLACKLEVEL));
        s.CreatePipeline(nullptr, 0, 0);
        const Record8* p = s.pPipeline8;
        s.ClearLog();
        s.put_PixelFormat(PIXFMT_RAW8);
        EXPECT_EQ(s.pPipeline8, p);
        EXPECT_TRUE(s.Calls().empty());
        EXPECT_TRUE(s.formatCalls.empty());
        s.put_PixelFormat(PIXFMT_RAW12);
        ASSERT_NE(s.pPipeline16, nullptr);
        EXPECT_EQ(s.formatCalls, (std::vector<std::string>{"SetBitDepth(1)"}));
        // The last sensor call is the black level at the new depth.
        EXPECT_EQ(s.Calls().back(), "SetBlackLevel(0)");
    }
    // Three formats: the active format changes nothing, not even a sensor call.
    {
        FormatSensor s(SmallModel(MFLAG_RAW8 | MFLAG_RAW12 | MFLAG_PIXFMT_8 | MFLAG_BLACKLEVEL));
        s.nBlackLevel.store(48);
        s.CreatePipeline(nullptr, 0, 0);
        const Record8* p = s.pPipeline8;
        s.ClearLog();
        s.put_PixelFormat(PIXFMT_RAW8);
        s.put_PixelFormat(PIXFMT_RAW16);  // not supported
        EXPECT_EQ(s.pPipeline8, p);
        EXPECT_TRUE(s.Calls().empty());
        EXPECT_TRUE(s.formatCalls.empty());
        s.put_PixelFormat(PIXFMT_RGB888);
        EXPECT_NE(s.pPipeline8, nullptr);
        EXPECT_EQ(s.nPixelFormat.load(), PIXFMT_RGB888);
        EXPECT_EQ(s.formatCalls, (std::vector<std::string>{"SetPixelFormat(8)"}));
        EXPECT_EQ(s.Calls().back(), "SetBlackLevel(3)");  // 48 at 12 bits, sent at 8
        s.put_PixelFormat(PIXFMT_RAW12);
        EXPECT_NE(s.pPipeline16, nullptr);
        EXPECT_EQ(s.Calls().back(), "SetBlackLevel(48)");
    }
}

TEST(PipelineLifecycle, SwitchToADeepFormatWithoutARecordBuildsNone) {
    TestSensor s(SmallModel(MFLAG_RAW8 | MFLAG_RAW12));
    s.SwitchPipeline(PIXFMT_RAW12);
    EXPECT_EQ(s.pPipeline8, nullptr);
    EXPECT_EQ(s.pPipeline16, nullptr);
    EXPECT_EQ(s.nPixelFormat.load(), PIXFMT_RAW12);
    s.SwitchPipeline(PIXFMT_RAW8);
    EXPECT_NE(s.pPipeline8, nullptr);
}

TEST(PipelineLifecycle, SetGeometryWithoutARecordBuildsDefaults) {
    TestSensor s(SmallModel(MFLAG_RAW8));
    s.SetGeometry(1, 32, 24);
    EXPECT_EQ(s.nResIndex, 1u);
    EXPECT_EQ(s.nFrameWidth, 32u);
    EXPECT_EQ(s.nRawHeight, 24);
    ASSERT_NE(s.pPipeline8, nullptr);
    EXPECT_EQ(s.pPipeline8->nWidth, 32);
    EXPECT_EQ(s.pPipeline8->nOutHeight, 24);
    const PipelineParams d = Export(s.pPipeline8);
    EXPECT_EQ(d.nSaturation, 128);
    EXPECT_EQ(d.nGamma, 100);
    EXPECT_EQ(d.nTemp, 6503);
    EXPECT_EQ(s.pPipeline8->rcAePix.left, 13);  // the centre fifth, rounded
    EXPECT_EQ(s.pPipeline8->rcAePix.right, 19);
}

// With a record, the new size keeps every setting, with or without a key path (each stream start
// comes through here).
TEST(PipelineLifecycle, SetGeometryCarriesTheSettings) {
    for (const char* pKey : {static_cast<const char*>(nullptr), "Cameras/test"}) {
        TestSensor s(SmallModel(MFLAG_RAW8));
        s.pKey = pKey;
        s.CreatePipeline(nullptr, 0, 0);
        const PipelineParams user = UserSettings(Export(s.pPipeline8));
        ASSERT_EQ(Record8::ApplyParams(s.pPipeline8, &user), 1);
        s.pPipeline8->SetDemosaicMethods(DEMOSAIC_EDGE, DEMOSAIC_EDGE);
        const PipelineParams before = Export(s.pPipeline8);
        s.SetGeometry(0, 64, 48);
        ASSERT_NE(s.pPipeline8, nullptr);
        EXPECT_TRUE(SameParams(Export(s.pPipeline8), before));
        EXPECT_EQ(s.pPipeline8->nDemosaicVideo.load(), uint32_t(DEMOSAIC_EDGE));
        s.SetGeometry(1, 32, 24);
        const PipelineParams half = Export(s.pPipeline8);
        EXPECT_EQ(half.nHue, 30);
        EXPECT_EQ(half.nGamma, 150);
        EXPECT_EQ(half.aLevelHigh[3], 230);
        EXPECT_EQ(half.rcAwb.left, 2500000);
        EXPECT_EQ(s.pPipeline8->nWidth, 32);
    }
}

// A thread that reads the record (shared hold) cannot raise its hold: the exclusive request is
// refused, and the operations that rebuild or swap the record leave it as it is.
TEST(PipelineLifecycle, ExclusiveRequestUnderASharedHoldIsRefused) {
    TestSensor s(SmallModel(MFLAG_RAW8 | MFLAG_RAW12));
    s.CreatePipeline(nullptr, 0, 0);
    Record8* pBefore = s.pPipeline8;
    {
        PLHlperBase::RecordLock shared(s);
        EXPECT_FALSE(shared.Refused());
        PLHlperBase::RecordLock raise(s, true);
        EXPECT_TRUE(raise.Refused());
        PLHlperBase::RecordLock again(s);
        EXPECT_FALSE(again.Refused());  // a shared request passes through
        s.SetGeometry(1, 32, 24);
        s.SwitchPipeline(PIXFMT_RAW12);
        EXPECT_EQ(s.pPipeline8, pBefore);
        EXPECT_EQ(s.pPipeline16, nullptr);
        EXPECT_EQ(s.nFrameWidth, 64u);
        EXPECT_EQ(pBefore->nWidth, 64);
    }
    // Once the shared hold ends the same calls work.
    PLHlperBase::RecordLock exclusive(s, true);
    EXPECT_FALSE(exclusive.Refused());
    s.SetGeometry(1, 32, 24);
    EXPECT_EQ(s.nFrameWidth, 32u);
}

// Workers follow the processor count; a second start on the same record starts none.
TEST_F(WithProcessors, WorkerCountsAndRepeatedStarts) {
    const struct {
        uint32_t nProcessors;
        uint32_t nWorkers;
    } kCases[] = {{3, 0}, {4, 1}, {7, 1}, {8, 3}, {16, 3}};
    for (const auto& c : kCases) {
        SetProcessorCountOverride(c.nProcessors);
        TestSensor s(SmallModel(MFLAG_RAW8));
        s.CreatePipeline(nullptr, 0, 0);
        const int nBefore = SettledThreadCount();
        s.StartPipeline();
        ASSERT_NE(s.pPipeline8, nullptr);
        EXPECT_EQ(s.pPipeline8->nWorkers.load(), c.nWorkers) << c.nProcessors;
        EXPECT_EQ(ThreadCountReaching(nBefore + int(c.nWorkers)), nBefore + int(c.nWorkers)) << c.nProcessors;
        EXPECT_EQ(s.GetPipelineState() & PROC_WORKER_MASK, c.nWorkers ? PROC_WORKER_MASK : 0) << c.nProcessors;
        s.StartPipeline();
        s.StartPipeline();
        EXPECT_EQ(s.pPipeline8->nWorkers.load(), c.nWorkers) << c.nProcessors;
        EXPECT_EQ(ThreadCountReaching(nBefore + int(c.nWorkers)), nBefore + int(c.nWorkers)) << c.nProcessors;
    }
}

// A shared-texture start without an OpenCL runtime falls back to the CPU path and its workers.
TEST_F(WithProcessors, TextureStartWithoutRuntimeRunsOnTheCpu) {
    SetProcessorCountOverride(4);
    TestSensor s(SmallModel(MFLAG_RAW8));
    s.aOclTexture[0] = 0x1234;
    s.CreatePipeline(nullptr, 0, 0);
    s.StartPipeline();
    ASSERT_NE(s.pPipeline8, nullptr);
    EXPECT_FALSE(s.pPipeline8->IsOclActive());
    EXPECT_EQ(s.pPipeline8->nWorkers.load(), 1u);
}

TEST_F(WithProcessors, NoWorkersWhereTheRecordDoesNotQualify) {
    SetProcessorCountOverride(8);
    const struct {
        uint64_t nFlags;
        uint8_t bWorkerThreads;
    } kCases[] = {
        {MFLAG_RAW8 | MFLAG_MONO, 1},
        {MFLAG_RAW8 | MFLAG_RAWCONV, 1},
        {MFLAG_RAW8, 0},
    };
    for (const auto& c : kCases) {
        TestSensor s(SmallModel(c.nFlags));
        s.bWorkerThreads.store(c.bWorkerThreads);
        s.CreatePipeline(nullptr, 0, 0);
        s.StartPipeline();
        ASSERT_NE(s.pPipeline8, nullptr);
        EXPECT_EQ(s.pPipeline8->nWorkers.load(), 0u) << c.nFlags;
    }
}

// Swaps, rebuilds and restarts leave no thread behind (and, under the sanitizers, no memory).
TEST_F(WithProcessors, SwapsAndRebuildsLeakNoThread) {
    SetProcessorCountOverride(8);
    const int nBase = SettledThreadCount();
    {
        TestSensor s(SmallModel(MFLAG_RAW8 | MFLAG_RAW12));
        s.CreatePipeline(nullptr, 0, 0);
        s.StartPipeline();
        for (int i = 0; i < 4; ++i) {
            s.put_PixelFormat(PIXFMT_RAW12);
            s.put_PixelFormat(PIXFMT_RAW8);
            s.SetGeometry(0, 64, 48);
            s.StartPipeline();
            EXPECT_EQ(ThreadCountReaching(nBase + 3), nBase + 3);
        }
    }
    EXPECT_EQ(ThreadCountReaching(nBase), nBase);
}

// A start re-applies every setting to the sensor, in order.
TEST(PipelineLifecycle, StartReappliesTheSensorSettings) {
    TestSensor s(SmallModel(MFLAG_RAW8 | MFLAG_BLACKLEVEL | MFLAG_FAN | MFLAG_TEC | MFLAG_TEC_ONOFF));
    s.nBlackLevel.store(20);
    s.nTecTarget.store(-50);
    s.CreatePipeline(nullptr, 0, 0);
    s.ClearLog();
    s.StartPipeline();
    EXPECT_EQ(s.Calls(), (Calls{"SetExposureTime(85000)", "SetGain(100)", "SetBlackLevel(20)", "SetTecTarget(-50)",
                                "SetFanSpeed(2)", "SetTec(1)"}));
}

// A model with the camera's own image processor: the start installs the hooks and sends matrix,
// tone table and white balance through them, then the measuring windows.
TEST(PipelineLifecycle, StartOnACameraProcessorSendsMatrixLutAndWb) {
    LutSensor s(SmallModel(MFLAG_RAW8 | MFLAG_RAWCONV));
    s.CreatePipeline(nullptr, 0, 0);
    ASSERT_NE(s.pPipeline8, nullptr);
    EXPECT_EQ(s.pPipeline8->bCameraIsp, 1);
    EXPECT_EQ(s.pPipeline8->bCameraBlackLevel, 1);
    s.ClearLog();
    s.StartPipeline();
    EXPECT_EQ(s.Calls(), (Calls{"IspSetMatrix", "IspSetLut", "IspSetWB", "SetExposureTime(85000)", "SetGain(100)",
                                "IspSetAWBRect(26,12,19,10,48)", "IspSetAERect(26,12,19,10,48)",
                                "IspSetABBRect(26,12,19,10,48)"}));
    // The 8-bit table reached the hook padded to the largest table size, the last entry repeated.
    ASSERT_EQ(s.lut.size(), 65536u);
    EXPECT_EQ(s.lut[65535], s.lut[255]);
    EXPECT_EQ(s.pPipeline8->nWorkers.load(), 0u);

    // Later rebuilds go through the installed hooks as well.
    s.ClearLog();
    EXPECT_EQ(Record8::PutContrastGamma(s.pPipeline8, 10, 120), 1);
    EXPECT_EQ(s.Calls(), (Calls{"IspSetLut"}));
}

TEST(PipelineLifecycle, ForwardersUseTheCurrentPairs) {
    TestSensor s(SmallModel(MFLAG_RAW8));
    s.CreatePipeline(nullptr, 0, 0);
    ASSERT_NE(s.pPipeline8, nullptr);
    int nFfc = 0, nDfc = 0;
    // Installed after the record was built: read at call time.
    s.pairFfcDone.Set([](void* p) { ++*static_cast<int*>(p); }, &nFfc);
    s.pairDfcDone.Set([](void* p) { ++*static_cast<int*>(p); }, &nDfc);
    const auto ffc = s.pPipeline8->pfnFfcDone.Get();
    const auto dfc = s.pPipeline8->pfnDfcDone.Get();
    ffc.pfn(ffc.pCtx);
    dfc.pfn(dfc.pCtx);
    dfc.pfn(nullptr);
    EXPECT_EQ(nFfc, 1);
    EXPECT_EQ(nDfc, 1);

    // Clearing a captured field reports it once, outside every lock.
    s.pPipeline8->bFfcValid.store(1);
    s.pPipeline8->bFfcOn.store(1);
    EXPECT_EQ(s.SetControlWord(-1), S_OK);
    EXPECT_EQ(nFfc, 2);
    EXPECT_EQ(s.pPipeline8->bFfcOn.load(), 0);
    EXPECT_EQ(s.SetControlWord(-1), S_OK);  // nothing captured any more
    EXPECT_EQ(nFfc, 2);

    const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const int32_t g[3] = {256, 256, 256};
    const uint16_t bb[3] = {1, 2, 3};
    const uint16_t lut[256] = {};
    PLHlperBase::ForwardIspMatrix(m, nullptr);
    PLHlperBase::ForwardIspWB(g, nullptr);
    PLHlperBase::ForwardIspBB(bb, nullptr);
    PLHlperBase::ForwardIspLut(lut, 8, nullptr);
    PLHlperBase::ForwardIspBB(bb, &s);
    EXPECT_EQ(s.Calls(), (Calls{"IspSetBB"}));
}

// Setters on one thread while another swaps and rebuilds the record: no setter ever reaches a
// record being replaced (the sanitizer builds catch a use after free).
TEST(PipelineLifecycle, SettersDuringSwapsAndRebuilds) {
    TestSensor s(SmallModel(MFLAG_RAW8 | MFLAG_RAW12 | MFLAG_CG));
    s.CreatePipeline(nullptr, 0, 0);
    std::atomic<bool> bStop{false};
    std::thread setter([&] {
        const double m[9] = {1.2, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; !bStop.load(); ++i) {
            s.put_Flip(i & 3);
            int32_t n = 0;
            s.get_Rotate(&n);
            s.put_Rotate((i & 1) ? 90 : 0);
            s.put_ExpoTime(1000 + static_cast<uint32_t>(i % 100));
            s.put_ColorMatrix(m);
            s.PutConversionGain(static_cast<uint8_t>(i & 1));
            s.put_AutoExpoEnable(i & 1);
            s.RequestHistogram();
            s.GetPipelineState();
            s.SetControlWord(0xFF02);
            s.UpdateAuxRects();
        }
    });
    for (int i = 0; i < 20; ++i) {
        s.put_PixelFormat((i & 1) ? PIXFMT_RAW8 : PIXFMT_RAW12);
        s.SetGeometry(static_cast<uint32_t>(i & 1), (i & 1) ? 64 : 32, (i & 1) ? 48 : 24);
        s.StartPipeline();
    }
    bStop.store(true);
    setter.join();
    EXPECT_TRUE(s.pPipeline8 != nullptr || s.pPipeline16 != nullptr);
}

}  // namespace
}  // namespace orvalix::test
