// put_Option and get_Option on a test camera.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/pm_qos.h"
#include "orvalix.h"
#include "support/test_camera.h"

using namespace orvalix;
using test::MakeTestModel;
using test::TestCamera;

namespace {

struct Case {
    unsigned nCode;
    int nValue;
    int nResult;
    int nReadBack;  // checked when the set succeeded and the code reads back
};

void RunTable(TestCamera& cam, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.nCode << " value " << c.nValue);
        EXPECT_EQ(Orvalix_put_Option(cam.Handle(), c.nCode, c.nValue), c.nResult);
        if (c.nResult == S_OK || c.nResult == S_FALSE) {
            int v = -12345;
            ASSERT_EQ(Orvalix_get_Option(cam.Handle(), c.nCode, &v), S_OK);
            EXPECT_EQ(v, c.nReadBack);
        }
    }
}

}  // namespace

TEST(Options, UnknownCodesAndNullOut) {
    auto model = MakeTestModel();
    TestCamera cam(&model);
    int v;
    for (unsigned n : {0u, 2u, 30u, 0x80000014u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Orvalix_put_Option(cam.Handle(), n, 0), E_INVALIDARG) << n;
        EXPECT_EQ(Orvalix_get_Option(cam.Handle(), n, &v), E_INVALIDARG) << n;
    }
    EXPECT_EQ(Orvalix_get_Option(cam.Handle(), 2, nullptr), E_POINTER);
}

TEST(Options, ColourEightBitModel) {
    auto model = MakeTestModel(MFLAG_RAW8);
    TestCamera cam(&model);
    RunTable(cam, {
                      {OPTION_NOFRAME_TIMEOUT, 5, S_OK, 1},
                      {OPTION_RAW, 3, S_OK, 1},
                      {OPTION_RAW, 0, S_OK, 0},
                      {OPTION_HISTOGRAM, 1, S_OK, 1},
                      {OPTION_BITDEPTH, 1, E_NOTIMPL, 0},
                      {OPTION_TRIGGER, 1, E_NOTIMPL, 0},
                      {OPTION_RGB, 2, S_OK, 2},
                      {OPTION_RGB, 0, S_OK, 0},
                      {OPTION_RGB, 1, E_NOTIMPL, 0},   // no deep format
                      {OPTION_RGB, 3, E_NOTIMPL, 0},   // grey on a colour model
                      {OPTION_RGB, 5, E_INVALIDARG, 0},
                      {OPTION_RGB, -1, E_INVALIDARG, 0},
                      {OPTION_COLORMATRIX, 0, S_OK, 0},
                      {OPTION_COLORMATRIX, 0, S_OK, 0},
                      {OPTION_WBGAIN, 0, S_OK, 0},
                      {OPTION_PIPELINE_BIT2, 0, S_OK, 0},
                      {OPTION_PIPELINE_BIT2, 7, S_OK, 1},
                      {OPTION_FRAMERATE, 10, S_OK, 10},
                      {OPTION_FRAMERATE, 64, E_INVALIDARG, 0},
                      {OPTION_FRAMERATE, -1, E_INVALIDARG, 0},
                      {OPTION_DEMOSAIC, 2, S_OK, 2},
                      {OPTION_DEMOSAIC, 2, S_FALSE, 2},
                      {OPTION_DEMOSAIC_VIDEO, 1, S_OK, 1},
                      {OPTION_DEMOSAIC_VIDEO, 1, S_OK, 1},
                      {OPTION_DEMOSAIC_STILL, 3, S_OK, 3},
                      {OPTION_DEMOSAIC, 4, E_INVALIDARG, 0},
                      {OPTION_DEMOSAIC, -1, E_INVALIDARG, 0},
                      {OPTION_BLACKLEVEL, 5, E_NOTIMPL, 0},
                      {OPTION_WORKER_THREADS, 0, S_OK, 0},
                      {OPTION_BINNING, 0x81, S_FALSE, 1},  // 0x81 is 1, which is set
                      {OPTION_BINNING, 2, S_OK, 2},
                      {OPTION_BINNING, 0x82, S_OK, 0x82},
                      {OPTION_BINNING, 0x85, E_INVALIDARG, 0},
                      {OPTION_BINNING, 0, E_INVALIDARG, 0},
                      {OPTION_BINNING, 0x181, E_INVALIDARG, 0},
                      {OPTION_BINNING, -2, E_INVALIDARG, 0},
                      {OPTION_ROTATE, 180, S_OK, 180},
                      {OPTION_ROTATE, 180, S_OK, 180},
                      {OPTION_ROTATE, 90, S_OK, 90},
                      {OPTION_ROTATE, 0, S_OK, 0},
                      {OPTION_ROTATE, 45, E_INVALIDARG, 0},
                      {OPTION_CG, 1, E_NOTIMPL, 0},
                      {OPTION_PIXEL_FORMAT, 0, S_FALSE, 0},
                      {OPTION_PIXEL_FORMAT, 2, E_NOTIMPL, 0},
                      {OPTION_PIXEL_FORMAT, 12, E_INVALIDARG, 0},
                      {OPTION_AE_HW, 1, E_NOTIMPL, 0},
                  });
    int v = -1;
    // The demosaic option reads the common method only when video and still agree.
    EXPECT_EQ(Orvalix_get_Option(cam.Handle(), OPTION_DEMOSAIC, &v), E_INVALIDARG);
}

TEST(Options, FlatFieldControlWordAndStateWord) {
    auto model = MakeTestModel(MFLAG_RAW8);
    TestCamera cam(&model);
    int v = -1;
    ASSERT_EQ(Orvalix_get_Option(cam.Handle(), OPTION_FFC, &v), S_OK);
    EXPECT_EQ(v, 0);  // no reference
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_FFC, 1), S_OK);  // nothing to switch on
    ASSERT_EQ(Orvalix_get_Option(cam.Handle(), OPTION_FFC, &v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_FFC, static_cast<int>(0xFF000010u)), S_OK);
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_DFC, -1), S_OK);
}

// Dropping a flat or dark field calls the done callback with no lock of the helper held: another
// thread's setter completes while the callback runs.
TEST(Options, FieldDoneCallbackRunsOutsideTheHelperLocks) {
    for (unsigned nOption : {OPTION_FFC, OPTION_DFC}) {
        SCOPED_TRACE(nOption);
        auto model = MakeTestModel(MFLAG_RAW8);
        TestCamera cam(&model);
        struct Probe {
            TestCamera* pCam = nullptr;
            std::thread other;
            std::atomic<bool> bOtherDone{false};
            bool bDoneInside = false;
            int nCalls = 0;
        } probe;
        probe.pCam = &cam;
        auto onDone = [](void* pCtx) {
            auto* pr = static_cast<Probe*>(pCtx);
            ++pr->nCalls;
            pr->other = std::thread([pr] {
                Orvalix_put_Hue(pr->pCam->Handle(), 10);
                pr->bOtherDone = true;
            });
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!pr->bOtherDone.load() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pr->bDoneInside = pr->bOtherDone.load();
        };
        // A capture armed on a stream (the start sets the done callbacks, so they are replaced after it).
        ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), nullptr, nullptr), S_OK);
        if (nOption == OPTION_FFC) {
            cam.helper.pairFfcDone.Set(onDone, &probe);
            ASSERT_EQ(Orvalix_FfcOnePush(cam.Handle()), S_OK);
        } else {
            cam.helper.pairDfcDone.Set(onDone, &probe);
            ASSERT_EQ(Orvalix_DfcOnePush(cam.Handle()), S_OK);
        }
        EXPECT_EQ(Orvalix_put_Option(cam.Handle(), nOption, -1), S_OK);  // cancels the capture
        if (probe.other.joinable()) probe.other.join();
        Orvalix_Stop(cam.Handle());
        EXPECT_EQ(probe.nCalls, 1);
        EXPECT_TRUE(probe.bDoneInside);
    }
}

TEST(Options, DeepMonoModelWithBlackLevelAndTrigger) {
    auto model = MakeTestModel(MFLAG_RAW8 | MFLAG_RAW12 | MFLAG_MONO | MFLAG_BLACKLEVEL | MFLAG_TRIGGER_EXT |
                               MFLAG_CG);
    TestCamera cam(&model);
    RunTable(cam, {
                      {OPTION_DEMOSAIC, 1, E_NOTIMPL, 0},
                      {OPTION_RGB, 3, S_OK, 3},
                      {OPTION_RGB, 4, S_OK, 4},
                      {OPTION_RGB, 0, S_OK, 0},
                      // In the 8-bit format the black level is in 8-bit units, kept at 12 bits.
                      {OPTION_BLACKLEVEL, 31, S_OK, 31},
                      {OPTION_BLACKLEVEL, 32, E_INVALIDARG, 0},
                      {OPTION_BLACKLEVEL, -1, E_INVALIDARG, 0},
                      {OPTION_BLACKLEVEL_RAW, 496, S_OK, 496},
                      {OPTION_BLACKLEVEL_RAW, 497, E_INVALIDARG, 0},
                      {OPTION_TRIGGER, 1, E_NOTIMPL, 0},  // external trigger only
                      {OPTION_TRIGGER, 3, E_INVALIDARG, 0},
                      {OPTION_TRIGGER, 2, S_OK, 2},
                      {OPTION_TRIGGER, 2, S_FALSE, 2},
                      {OPTION_TRIGGER, 0, S_OK, 0},
                      {OPTION_AE_HW, 1, S_OK, 1},
                      {OPTION_AE_HW, 1, S_FALSE, 1},
                      {OPTION_AE_HW, 2, E_INVALIDARG, 0},
                      {OPTION_AE_HW, -1, S_OK, -1},
                      {OPTION_CG, 0, S_OK, 0},
                      {OPTION_CG, 1, S_OK, 1},
                  });
    int v = -1;
    ASSERT_EQ(Orvalix_get_Option(cam.Handle(), OPTION_BLACKLEVEL_RAW, &v), S_OK);
    EXPECT_EQ(v, 496);

    ASSERT_EQ(Orvalix_get_Option(cam.Handle(), OPTION_BITDEPTH, &v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_BITDEPTH, 1), S_OK);
    ASSERT_EQ(Orvalix_get_Option(cam.Handle(), OPTION_PIXEL_FORMAT, &v), S_OK);
    EXPECT_EQ(v, PIXFMT_RAW12);
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_BITDEPTH, 1), S_FALSE);
    // At 12 bits the same black-level call stores the value as it is.
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_BLACKLEVEL, 31), S_OK);
    ASSERT_EQ(Orvalix_get_Option(cam.Handle(), OPTION_BLACKLEVEL_RAW, &v), S_OK);
    EXPECT_EQ(v, 31);
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_BITDEPTH, 0), S_OK);
    ASSERT_EQ(Orvalix_get_Option(cam.Handle(), OPTION_BITDEPTH, &v), S_OK);
    EXPECT_EQ(v, 0);
}

TEST(Options, StreamingRefusalsAndRestartsFromACallback) {
    SetPmQosPathForTest("/nonexistent/cpu_dma_latency");
    auto model = MakeTestModel(MFLAG_RAW8 | MFLAG_RAW12);
    TestCamera cam(&model);
    struct Ctx {
        TestCamera* pCam;
        std::atomic<int> nFrames{0}, nRefused{0}, nAllowed{0};
    } ctx{&cam};
    auto cb = [](const void* p, const BITMAPINFOHEADER*, int, void* pv) {
        auto* c = static_cast<Ctx*>(pv);
        if (!p) return;
        if (c->nFrames++ == 1) {
            OrvalixT* h = c->pCam->Handle();
            // Restarting codes refuse here; codes that do not restart are allowed.
            for (auto [code, value] : {std::pair{OPTION_BITDEPTH, 1}, {OPTION_BINNING, 2}, {OPTION_ROTATE, 90}})
                c->nRefused += Orvalix_put_Option(h, code, value) == RPC_E_WRONG_THREAD;
            c->nAllowed += Orvalix_put_Option(h, OPTION_ROTATE, 180) == S_OK;
        }
    };
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), cb, &ctx), S_OK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ctx.nFrames.load() < 4 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ctx.nRefused.load(), 3);
    EXPECT_EQ(ctx.nAllowed.load(), 1);
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_RAW, 1), E_UNEXPECTED);
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_RGB, 0), E_UNEXPECTED);
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_WORKER_THREADS, 0), E_UNEXPECTED);
    // From the application's thread a restarting code restarts the stream.
    const int nOpen = cam.nOpenSensor.load();
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_BINNING, 2), S_OK);
    EXPECT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_BITDEPTH, 1), S_OK);
    EXPECT_EQ(cam.nOpenSensor.load(), nOpen);  // the sensor is not reopened
    EXPECT_TRUE(cam.hCaptureThread.joinable());
    Orvalix_Stop(cam.Handle());
}
