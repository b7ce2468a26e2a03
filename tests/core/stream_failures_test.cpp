// What ends a stream and what does not: stills at another resolution, broken region frames and the
// capture thread's time-outs, on a camera whose frame grab and still read are scripted and whose
// streaming clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/pm_qos.h"
#include "helper/still_frame.h"
#include "orvalix.h"
#include "support/stream_arrivals.h"
#include "support/test_camera.h"
#include "support/wait_for.h"

using namespace orvalix;
using test::Arrivals;
using test::GrabScript;
using test::MakeTestModel;
using test::TestCamera;
using test::WaitFor;

namespace {

using namespace std::chrono_literals;

// Time passes only when the test moves it or a streaming thread sleeps (each sleep costs 1 ms of
// real time, so a thread that sleeps in a loop does not spin).
class ManualClock final : public StreamClock {
public:
    uint32_t TickMs() override {
        ++nTicks;
        return nNow.load();
    }
    void SleepMs(uint32_t nMs) override {
        nNow += nMs;
        std::this_thread::sleep_for(1ms);
    }
    std::atomic<uint32_t> nNow{100000};
    std::atomic<int> nTicks{0};
};

// How a still read at another resolution ends.
enum class StillRead { Made, Nothing, Fails, DeviceGone, WaitsForStop };

// The test camera with a still read that can wait for the stop, and a family switch that can be
// missing altogether.
class StillCamera : public TestCamera {
public:
    using TestCamera::TestCamera;
    // The streaming threads call into this class: they end before its members do, also when a
    // test returns early on a failed assertion.
    ~StillCamera() override { Orvalix_Stop(Handle()); }
    bool CanSwitchResolution() const override { return bCanSwitch.load(); }
    int64_t ReadAndProcessFrame(uint8_t* pOut, uint16_t* pWide, uint8_t nBits, const std::atomic<uint8_t>* pRun,
                                int32_t w, int32_t h, int32_t ow, int32_t oh, uint32_t nIndex) override {
        ++nStillReads;
        switch (eRead.load()) {
            case StillRead::Made: break;
            case StillRead::Nothing: return 0;
            case StillRead::Fails: return -7;
            case StillRead::DeviceGone: return kStillDeviceGone;
            case StillRead::WaitsForStop:
                while (pRun->load()) std::this_thread::sleep_for(1ms);
                return kStillStopped;
        }
        return TestCamera::ReadAndProcessFrame(pOut, pWide, nBits, pRun, w, h, ow, oh, nIndex);
    }
    std::atomic<bool> bCanSwitch{true};
    std::atomic<StillRead> eRead{StillRead::Made};
    std::atomic<int> nStillReads{0};
};

int CountOf(Arrivals& a, unsigned nEvent) {
    std::lock_guard lock(a.mtx);
    return a.Count(nEvent);
}

class StreamFailuresTest : public ::testing::Test {
protected:
    void SetUp() override { SetPmQosPathForTest("/nonexistent/cpu_dma_latency"); }
    OrvalixModelInfoV2 model = MakeTestModel();
};

// A still the camera cannot take is dropped: no end event, the video goes on and the next still
// is served. A lost device ends the stream as a lost device; a stop ends it without an event.
TEST_F(StreamFailuresTest, FailedStillsNeverEndOrFreezeTheStream) {
    struct Case {
        const char* pszName;
        bool bSwitchFails;
        StillRead eRead;
    };
    const Case aCases[] = {
        {"switch refused", true, StillRead::Made},
        {"no frame of the still's size", false, StillRead::Nothing},
        {"read fails", false, StillRead::Fails},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        StillCamera cam(&model);
        Arrivals a;
        ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), &Arrivals::OnEvent, &a), S_OK);
        ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
        cam.bSwitchFails = c.bSwitchFails;
        cam.eRead = c.eRead;
        ASSERT_EQ(Orvalix_Snap(cam.Handle(), 1), S_OK);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(cam.mtxLog);
            return cam.aSwitches.size() >= 2;
        }));
        // Video goes on after the failed still.
        Orvalix_Flush(cam.Handle());
        const int n = CountOf(a, EVENT_IMAGE);
        ASSERT_TRUE(a.Wait([n](Arrivals& x) { return x.Count(EVENT_IMAGE) > n; }));
        EXPECT_EQ(CountOf(a, EVENT_STILLIMAGE), 0);
        EXPECT_EQ(CountOf(a, EVENT_ERROR), 0);
        EXPECT_EQ(cam.get_FrameErrorState(), 0);
        {
            std::lock_guard lock(cam.mtxLog);
            EXPECT_EQ(cam.aSwitches, (std::vector<std::string>{"1k", "0"}));  // back to the video size
        }
        // The next still is served.
        cam.bSwitchFails = false;
        cam.eRead = StillRead::Made;
        ASSERT_EQ(Orvalix_Snap(cam.Handle(), 1), S_OK);
        EXPECT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_STILLIMAGE) == 1; }));
        EXPECT_EQ(Orvalix_Stop(cam.Handle()), S_OK);
        EXPECT_EQ(CountOf(a, EVENT_ERROR), 0);
    }
}

TEST_F(StreamFailuresTest, DeviceLostOrStopDuringTheStillRead) {
    for (bool bPush : {false, true}) {
        SCOPED_TRACE(bPush ? "push mode" : "pull mode");
        StillCamera cam(&model);
        Arrivals a;
        cam.eRead = StillRead::DeviceGone;
        if (bPush) {
            cam.pairEvent.Set(&Arrivals::OnEvent, &a);
            ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), &Arrivals::OnPush, &a), S_OK);
            ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 1; }));
        } else {
            ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), &Arrivals::OnEvent, &a), S_OK);
            ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
        }
        ASSERT_EQ(Orvalix_Snap(cam.Handle(), 1), S_OK);
        ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_DISCONNECTED) == 1; }));
        EXPECT_EQ(cam.get_FrameErrorState(), 3);
        EXPECT_TRUE(cam.bStarted.load());  // the application ends it
        EXPECT_EQ(Orvalix_Stop(cam.Handle()), S_OK);
        EXPECT_EQ(CountOf(a, EVENT_DISCONNECTED), 1);
        EXPECT_EQ(CountOf(a, EVENT_ERROR), 0);
        EXPECT_EQ(CountOf(a, EVENT_STILLIMAGE), 0);
    }

    // A plain stop while the still is read: nothing is reported.
    StillCamera cam(&model);
    Arrivals a;
    cam.eRead = StillRead::WaitsForStop;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), &Arrivals::OnEvent, &a), S_OK);
    ASSERT_EQ(Orvalix_Snap(cam.Handle(), 1), S_OK);
    ASSERT_TRUE(WaitFor([&] { return cam.nStillReads.load() == 1; }));
    EXPECT_EQ(Orvalix_Stop(cam.Handle()), S_OK);
    EXPECT_EQ(CountOf(a, EVENT_ERROR), 0);
    EXPECT_EQ(CountOf(a, EVENT_DISCONNECTED), 0);
    EXPECT_EQ(cam.get_FrameErrorState(), 0);
}

// The device goes while the delivery thread waits for the capture thread to hand it over.
TEST_F(StreamFailuresTest, DeviceRemovedDuringTheStillHandshake) {
    StillCamera cam(&model);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    // The capture thread is inside a grab when asked, long enough for a loaded machine to see the
    // delivery thread's request before the hand-over.
    cam.helper.nFrameIntervalMs = 400;
    std::this_thread::sleep_for(5ms);
    ASSERT_EQ(Orvalix_Snap(cam.Handle(), 1), S_OK);
    ASSERT_TRUE(WaitFor([&] { return cam.nRunState.load() == 1; }));
    cam.helper.eScript = GrabScript::DeviceGone;
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_DISCONNECTED) == 1; }));
    EXPECT_EQ(cam.get_FrameErrorState(), 3);
    EXPECT_EQ(cam.nStillReads.load(), 0);  // the device never came to the still
    EXPECT_EQ(Orvalix_Stop(cam.Handle()), S_OK);
    EXPECT_EQ(CountOf(a, EVENT_DISCONNECTED), 1);
    EXPECT_EQ(CountOf(a, EVENT_ERROR), 0);
}

// A frame the pipeline cannot make (a turn without scratch memory, a frame it cannot take) is
// dropped, in pull and push mode: no image is handed out for it, and the stream goes on.
TEST_F(StreamFailuresTest, FramesThePipelineCannotMakeAreDropped) {
    for (const bool bPush : {false, true}) {
        SCOPED_TRACE(bPush ? "push" : "pull");
        StillCamera cam(&model);
        Arrivals a;
        cam.bDecodeFails = true;
        if (bPush)
            ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), &Arrivals::OnPush, &a), S_OK);
        else
            ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), &Arrivals::OnEvent, &a), S_OK);
        ASSERT_TRUE(WaitFor([&] { return cam.nDecoded.load() >= 3; }));
        {
            std::lock_guard lock(a.mtx);
            EXPECT_EQ(a.nImages, 0);
            EXPECT_EQ(a.Count(EVENT_IMAGE), 0);
        }
        unsigned w = 0, h = 0;
        std::vector<uint8_t> image(64 * 48 * 4);
        EXPECT_EQ(Orvalix_PullImage(cam.Handle(), image.data(), 24, &w, &h), E_FAIL);
        cam.bDecodeFails = false;
        EXPECT_TRUE(a.Wait([](Arrivals& x) { return x.nImages + x.Count(EVENT_IMAGE) >= 2; }));
        EXPECT_EQ(Orvalix_Stop(cam.Handle()), S_OK);
        EXPECT_EQ(CountOf(a, EVENT_ERROR) + CountOf(a, EVENT_DISCONNECTED), 0);
    }
}

// A camera that cannot switch refuses the still at the call; the video resolution is still served.
TEST_F(StreamFailuresTest, SnapAtAnotherResolutionIsRefusedWithoutASwitch) {
    StillCamera cam(&model);
    cam.bCanSwitch = false;
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), &Arrivals::OnEvent, &a), S_OK);
    EXPECT_EQ(Orvalix_Snap(cam.Handle(), 1), E_NOTIMPL);
    EXPECT_EQ(Orvalix_Snap(cam.Handle(), 5), E_INVALIDARG);  // beyond the still resolutions first
    ASSERT_EQ(Orvalix_Snap(cam.Handle(), 0), S_OK);
    EXPECT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_STILLIMAGE) == 1; }));
    Orvalix_Stop(cam.Handle());
    std::lock_guard lock(cam.mtxLog);
    EXPECT_TRUE(cam.aSwitches.empty());
}

// The no-frame limit is 2 s plus twice the longest exposure, at least 10 s: the stream ends one
// millisecond past it, not at it.
TEST_F(StreamFailuresTest, NoFrameTimeOutEndsTheStreamJustPastItsLimit) {
    struct Case {
        uint32_t nExpoMaxUs;
        uint32_t nLimitMs;
    };
    const Case aCases[] = {{2000000, 10000}, {30000000, 62000}, {0xFFFFFFFF, 2000 + 2 * 4294967}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nExpoMaxUs);
        TestCamera cam(&model);
        ManualClock clock;
        cam.pStreamClock = &clock;
        cam.helper.nExpoMax = c.nExpoMaxUs;
        cam.helper.eScript = GrabScript::Nothing;
        Arrivals a;
        ASSERT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_NOFRAME_TIMEOUT, 1), S_OK);
        ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), &Arrivals::OnEvent, &a), S_OK);
        const uint32_t t0 = clock.nNow.load();
        ASSERT_TRUE(WaitFor([&] { return clock.nTicks.load() >= 2; }));  // the first empty grab starts the count
        clock.nNow = t0 + c.nLimitMs;
        const int n = clock.nTicks.load();
        ASSERT_TRUE(WaitFor([&] { return clock.nTicks.load() >= n + 3; }));
        EXPECT_EQ(CountOf(a, EVENT_NOFRAMETIMEOUT), 0);
        clock.nNow = t0 + c.nLimitMs + 1;
        EXPECT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_NOFRAMETIMEOUT) == 1; }));
        EXPECT_EQ(cam.get_FrameErrorState(), 1);
        Orvalix_Stop(cam.Handle());
    }
}

// A pause counts as no time without frames: after a pause longer than the limit the stream goes
// on, and the count starts again from the resume.
TEST_F(StreamFailuresTest, PauseLongerThanTheLimitThenResume) {
    TestCamera cam(&model);
    ManualClock clock;
    cam.pStreamClock = &clock;
    Arrivals a;
    ASSERT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_NOFRAME_TIMEOUT, 1), S_OK);
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_Pause(cam.Handle(), 1), S_OK);
    clock.nNow += 60000;
    const uint32_t nPaused = clock.nNow.load();
    ASSERT_TRUE(WaitFor([&] { return clock.nNow.load() >= nPaused + 500; }));  // the capture thread idles
    cam.helper.eScript = GrabScript::Nothing;
    ASSERT_EQ(Orvalix_Pause(cam.Handle(), 0), S_OK);
    const int n = clock.nTicks.load();
    ASSERT_TRUE(WaitFor([&] { return clock.nTicks.load() >= n + 5; }));
    EXPECT_EQ(CountOf(a, EVENT_NOFRAMETIMEOUT), 0);
    // Frames again, and the limit counts from the resume.
    cam.helper.eScript = GrabScript::Frames;
    Orvalix_Flush(cam.Handle());
    const int nImages = CountOf(a, EVENT_IMAGE);
    EXPECT_TRUE(a.Wait([nImages](Arrivals& x) { return x.Count(EVENT_IMAGE) > nImages; }));
    cam.helper.eScript = GrabScript::Nothing;
    const uint32_t nLast = clock.nNow.load();
    const int m = clock.nTicks.load();
    ASSERT_TRUE(WaitFor([&] { return clock.nTicks.load() >= m + 3; }));
    clock.nNow = nLast + 10001;
    EXPECT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_NOFRAMETIMEOUT) == 1; }));
    Orvalix_Stop(cam.Handle());
}

// A region frame whose sensor window does not hold its region, or does not fit the frame block, is
// dropped as broken; the cut never reads past the frame.
TEST_F(StreamFailuresTest, RegionOutsideItsSensorWindowIsDropped) {
    struct Case {
        const char* pszName;
        RECT rcSensor;
        bool bDelivered;
    };
    const Case aCases[] = {
        {"window holds the region", {0, 0, 64, 48}, true},
        {"window starts right of the region", {16, 8, 64, 48}, false},
        {"window ends above the region's bottom", {0, 0, 64, 20}, false},
        {"window larger than the frame block", {0, 0, 640, 480}, false},
        {"window before the frame", {-8, 0, 64, 48}, false},
    };
    for (bool bRaw : {false, true}) {
        for (const Case& c : aCases) {
            SCOPED_TRACE(::testing::Message() << c.pszName << (bRaw ? ", raw" : ""));
            TestCamera cam(&model);
            {
                std::lock_guard lock(cam.device.mtxDevice);
                cam.device.rcRoiTaken = RECT{8, 8, 40, 32};
                cam.device.rcRoiNormal = c.rcSensor;
            }
            ASSERT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_RAW, bRaw ? 1 : 0), S_OK);
            Arrivals a;
            ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), &Arrivals::OnPush, &a), S_OK);
            if (c.bDelivered) {
                ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 2; }));
                std::lock_guard lock(a.mtx);
                EXPECT_EQ(a.hdr.biWidth, 32);
                EXPECT_EQ(a.hdr.biHeight, 24);
            } else {
                ASSERT_TRUE(WaitFor([&] { return cam.helper.nFramesGrabbed.load() >= 6; }));
                std::lock_guard lock(a.mtx);
                EXPECT_EQ(a.nImages, 0);
            }
            EXPECT_EQ(Orvalix_Stop(cam.Handle()), S_OK);
        }
    }
}

}  // namespace
