// Streaming control, the capture and delivery threads and the pull queue, on a camera whose frame
// grab is scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/pm_qos.h"
#include "orvalix.h"
#include "support/test_camera.h"
#include "support/wait_for.h"

using namespace orvalix;
using test::GrabScript;
using test::MakeTestModel;
using test::TestCamera;

namespace {

using test::WaitFor;

using namespace std::chrono_literals;

// Records what the push callback receives. The header and still flag are stored under the mutex
// before nFrames goes up, so a test that has waited for nFrames to reach 1 can rely on aHeaders[0]
// being there.
struct PushSink {
    std::mutex mtx;
    std::vector<BITMAPINFOHEADER> aHeaders;
    std::vector<int> aStill;
    // Null images are counted here alone; they leave nFrames and the header list untouched.
    std::atomic<int> nNull{0};
    std::atomic<int> nFrames{0};
    std::function<void()> onFrame;  // set before the stream starts
    // Lets a test silence the hook while frames still arrive. Reassigning onFrame at that point
    // would race with the delivery thread that is calling it.
    std::atomic<bool> bCallOnFrame{true};
    static void Callback(const void* pImage, const BITMAPINFOHEADER* pHdr, int bStill, void* pCtx) {
        auto* s = static_cast<PushSink*>(pCtx);
        if (!pImage) {
            ++s->nNull;
            return;
        }
        {
            std::lock_guard lock(s->mtx);
            s->aHeaders.push_back(*pHdr);
            s->aStill.push_back(bStill);
        }
        ++s->nFrames;
        // Called with the mutex already released, so a hook may take it or make a slow camera call
        // without blocking a test that reads the lists.
        if (s->bCallOnFrame.load() && s->onFrame) s->onFrame();
    }
};

// Pull-mode counterpart of PushSink: keeps every event number in order of arrival, so tests can
// count one kind of event while others come in between.
struct EventSink {
    std::mutex mtx;
    std::vector<unsigned> aEvents;
    std::function<void(unsigned)> onEvent;
    static void Callback(unsigned nEvent, void* pCtx) {
        auto* s = static_cast<EventSink*>(pCtx);
        {
            std::lock_guard lock(s->mtx);
            s->aEvents.push_back(nEvent);
        }
        if (s->onEvent) s->onEvent(nEvent);
    }
    // Takes the mutex because it is polled from the test thread while the callback may be growing
    // the vector.
    int Count(unsigned nEvent) {
        std::lock_guard lock(mtx);
        return static_cast<int>(std::count(aEvents.begin(), aEvents.end(), nEvent));
    }
};

// Decodes every frame into the same pixels, samples red, green, blue as the pipeline writes them:
// (30, 120, 200), (255, 255, 255), (0, 0, 100), (10, 200, 0), then grey 77.
class PatternCamera : public TestCamera {
public:
    using TestCamera::TestCamera;
    // Ignores the raw input, so the expected pixels do not depend on what the scripted grab
    // delivers.
    bool DecodeFrame(uint8_t*, uint8_t, uint8_t* pOut, uint16_t*, const int32_t*, uint8_t) override {
        const ResolutionEntry& r = pResolutions[nSizeIndex.load()];
        // Rows are padded to whole 32-bit words. At 64 pixels and 24 bits that is (1536 + 31) / 32
        // = 48 words, or 192 bytes a row and 9216 bytes for 48 rows.
        std::memset(pOut, 77, r.nHeight * (((r.nWidth * OutputBits() + 31) / 32) * 4));
        const uint8_t aPixels[12] = {30, 120, 200, 255, 255, 255, 0, 0, 100, 10, 200, 0};
        // Twelve bytes cover the first four pixels of the top row; the fifth pixel onwards keeps
        // the 77 of the fill.
        std::memcpy(pOut, aPixels, sizeof aPixels);
        return true;
    }
};

class StreamingTest : public ::testing::Test {
protected:
    // Redirects the CPU latency request to a path that does not exist, so that running the tests
    // does not depend on the machine's own power management file.
    void SetUp() override { SetPmQosPathForTest("/nonexistent/cpu_dma_latency"); }
    // Every camera is built from the address of a model. As a fixture member it outlives the
    // cameras that are locals of the test body.
    OrvalixModelInfoV2 model = MakeTestModel();
};

}  // namespace

TEST_F(StreamingTest, PushModeDeliversFramesWithHeadersAndStops) {
    TestCamera cam(&model);
    PushSink sink;
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), S_OK);
    // A second start is refused, and the sensor count below stays at one, so the refusal must not
    // open the sensor again.
    EXPECT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), E_UNEXPECTED);
    ASSERT_TRUE(WaitFor([&] { return sink.nFrames.load() >= 5; }));
    EXPECT_EQ(Orvalix_Stop(cam.Handle()), S_OK);
    EXPECT_EQ(cam.nOpenSensor.load(), 1);
    EXPECT_EQ(cam.nOpenedIndex.load(), 0u);
    EXPECT_EQ(cam.nCloseSensor.load(), 1);
    // Taken only after Stop has returned. Holding it across Stop could deadlock: the delivery
    // thread would wait for the mutex in the callback while Stop waits for that thread.
    std::lock_guard lock(sink.mtx);
    const BITMAPINFOHEADER& h = sink.aHeaders[0];
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 64);
    EXPECT_EQ(h.biHeight, 48);
    EXPECT_EQ(h.biBitCount, 24);
    // 64 pixels of 3 bytes give 192 bytes, already a multiple of four, so the rows carry no
    // padding.
    EXPECT_EQ(h.biSizeImage, 48u * 192u);
    EXPECT_EQ(sink.aStill[0], 0);
}

// Repeated cycles look for a thread left unjoined or a sensor close that is skipped or doubled.
TEST_F(StreamingTest, ManyStartStopCyclesLeaveNothingBehind) {
    TestCamera cam(&model);
    for (int i = 0; i < 200; ++i) {
        // A new sink for each cycle, destroyed at its end: Stop must have ended the callbacks by
        // then, or a late one would write into a dead object.
        PushSink sink;
        ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), S_OK);
        // Only cycles 0, 50, 100 and 150 wait for a frame. The other 196 stop right after the
        // start, while the threads may still be coming up.
        if (i % 50 == 0) {
            ASSERT_TRUE(WaitFor([&] { return sink.nFrames.load() >= 1; }));
        }
        ASSERT_EQ(Orvalix_Stop(cam.Handle()), S_OK);
        EXPECT_FALSE(cam.hCaptureThread.joinable());
        EXPECT_FALSE(cam.hDeliveryThread.joinable());
    }
    EXPECT_EQ(cam.nCloseSensor.load(), 200);
}

// A null event callback is a valid start. With no event to wait for, the test polls the pull
// itself until an image is there.
TEST_F(StreamingTest, PullModeWithoutEventsStillQueuesImages) {
    TestCamera cam(&model);
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), nullptr, nullptr), S_OK);
    std::vector<uint8_t> buf(64 * 48 * 3);
    unsigned w = 0, h = 0;
    ASSERT_TRUE(WaitFor([&] { return Orvalix_PullImage(cam.Handle(), buf.data(), 24, &w, &h) == S_OK; }));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    EXPECT_NE(buf[0], 0);  // the frame's tag, through DecodeFrame
    Orvalix_Stop(cam.Handle());
}

// Three images can wait for the application. While nobody pulls, later frames find no place and
// raise no event, which is why the count stands still at three.
TEST_F(StreamingTest, PullModeSendsThreeImageEventsUntilTheApplicationPulls) {
    TestCamera cam(&model);
    EventSink events;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), EventSink::Callback, &events), S_OK);
    ASSERT_TRUE(WaitFor([&] { return events.Count(EVENT_IMAGE) >= 3; }));
    std::this_thread::sleep_for(50ms);  // more frames are grabbed, none can be queued
    EXPECT_EQ(events.Count(EVENT_IMAGE), 3);
    unsigned w, h;
    std::vector<uint8_t> buf(64 * 48);
    // Pulling one image makes room for one more frame, and that brings the fourth event. The 8-bit
    // buffer needs only 64 * 48 bytes, as rows of 64 are already aligned.
    EXPECT_EQ(Orvalix_PullImage(cam.Handle(), buf.data(), 8, &w, &h), S_OK);
    ASSERT_TRUE(WaitFor([&] { return events.Count(EVENT_IMAGE) >= 4; }));
    // Flush empties what is queued.
    EXPECT_EQ(Orvalix_Flush(cam.Handle()), S_OK);
    Orvalix_Stop(cam.Handle());
    // Frames may have been queued between the flush and the stop, so this checks that a stopped
    // camera gives out no image, not that the flush worked.
    EXPECT_EQ(Orvalix_PullImage(cam.Handle(), buf.data(), 8, &w, &h), E_FAIL);
}

// Order matters here: the calls share one queue of images, and some of them consume an image while
// others leave it for the next call.
TEST_F(StreamingTest, PullSizeQueryConversionsAndRowPitch) {
    PatternCamera cam(&model);
    EventSink events;
    unsigned w = 0, h = 0;
    // Before the start nothing is queued, so even a size query fails.
    EXPECT_EQ(Orvalix_PullImage(cam.Handle(), nullptr, 24, &w, &h), E_FAIL);
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), EventSink::Callback, &events), S_OK);
    ASSERT_TRUE(WaitFor([&] { return events.Count(EVENT_IMAGE) >= 3; }));
    ASSERT_EQ(Orvalix_PullImage(cam.Handle(), nullptr, 24, &w, &h), S_OK);  // size only, stays queued
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    // Sized for the widest pitch used below, 260 bytes by 48 rows. The 0xEE fill makes bytes that
    // a pull did not write recognisable.
    std::vector<uint8_t> buf(260 * 48, 0xEE);
    EXPECT_EQ(Orvalix_PullImage(cam.Handle(), buf.data(), 48, &w, &h), E_INVALIDARG);  // RGB24 camera
    EXPECT_EQ(Orvalix_PullImageWithRowPitch(cam.Handle(), buf.data(), 24, -4, &w, &h), E_INVALIDARG);
    // One byte short of the 192 that a row of 64 RGB24 pixels needs.
    EXPECT_EQ(Orvalix_PullImageWithRowPitch(cam.Handle(), buf.data(), 24, 191, &w, &h), E_OUTOFMEMORY);  // consumed
    // 32 bits from RGB24 with a wider pitch: each pixel followed by a zero byte, rows 260 apart.
    ASSERT_EQ(Orvalix_PullImageWithRowPitch(cam.Handle(), buf.data(), 32, 260, &w, &h), S_OK);
    EXPECT_EQ((std::vector<uint8_t>(buf.begin(), buf.begin() + 8)),
              (std::vector<uint8_t>{30, 120, 200, 0, 255, 255, 255, 0}));
    EXPECT_EQ(buf[256], 0xEE);  // the pitch's padding is left alone
    // 8 bits from RGB24 colour: per pixel the sum of the truncated 0.299 red, 0.587 green, 0.114 blue.
    ASSERT_TRUE(WaitFor([&] { return Orvalix_PullImage(cam.Handle(), buf.data(), 8, &w, &h) == S_OK; }));
    // Each product is truncated before the sum. For (30, 120, 200) that is 8 + 70 + 22 = 100.
    // White gives 76 + 149 + 29 = 254, not 255, and grey 77 gives 23 + 45 + 8 = 76. Rounding only
    // the total would change these values.
    EXPECT_EQ((std::vector<uint8_t>(buf.begin(), buf.begin() + 5)), (std::vector<uint8_t>{100, 254, 11, 119, 76}));
    Orvalix_Stop(cam.Handle());
}

TEST_F(StreamingTest, PauseHoldsFramesAndResumeContinues) {
    TestCamera cam(&model);
    PushSink sink;
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.nFrames.load() >= 2; }));
    EXPECT_EQ(Orvalix_Pause(cam.Handle(), 1), S_OK);
    std::this_thread::sleep_for(150ms);  // let a frame in flight arrive
    // The reference count is read after the settling time, not right after Pause, because a frame
    // already on its way may still be delivered.
    const int nPaused = sink.nFrames.load();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(sink.nFrames.load(), nPaused);
    EXPECT_EQ(Orvalix_Pause(cam.Handle(), 0), S_OK);
    EXPECT_TRUE(WaitFor([&] { return sink.nFrames.load() > nPaused + 2; }));
    Orvalix_Stop(cam.Handle());
}

TEST_F(StreamingTest, UnplugEndsTheStreamWithOneDisconnectedEvent) {
    TestCamera cam(&model);
    PushSink sink;
    EventSink events;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), EventSink::Callback, &events), S_OK);
    ASSERT_TRUE(WaitFor([&] { return events.Count(EVENT_IMAGE) >= 1; }));
    cam.helper.eScript = GrabScript::DeviceGone;
    ASSERT_TRUE(WaitFor([&] { return events.Count(EVENT_DISCONNECTED) == 1; }));
    // Gives a repeated event time to show up; the wait above already ends at the first one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(events.Count(EVENT_DISCONNECTED), 1);
    EXPECT_EQ(cam.get_FrameErrorState(), 3);
    // Losing the device does not clear the started state, so Stop is still needed before the
    // camera can be started again.
    EXPECT_TRUE(cam.bStarted.load());  // the application ends it
    Orvalix_Stop(cam.Handle());
    EXPECT_FALSE(cam.bStarted.load());

    // Push mode gets a null image first.
    cam.helper.eScript = GrabScript::Frames;
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.nFrames.load() >= 1; }));
    cam.helper.eScript = GrabScript::DeviceGone;
    // The null image is how a push consumer learns of the loss, as it has no event callback.
    EXPECT_TRUE(WaitFor([&] { return sink.nNull.load() == 1; }));
    Orvalix_Stop(cam.Handle());
}

// A failed start has to undo itself: it closes the sensor and leaves the camera not started, so
// the second start below works without a Stop in between.
TEST_F(StreamingTest, StartFailsCleanlyWhenTheSensorCannotOpen) {
    TestCamera cam(&model);
    PushSink sink;
    cam.bSensorFails = true;
    EXPECT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), E_FAIL);
    EXPECT_FALSE(cam.bStarted.load());
    EXPECT_EQ(cam.nCloseSensor.load(), 1);
    cam.bSensorFails = false;
    EXPECT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), S_OK);
    Orvalix_Stop(cam.Handle());
}

TEST_F(StreamingTest, RestartFromACallbackIsRefusedAndAFailingRestartReportsFailure) {
    TestCamera cam(&model);
    PushSink sink;
    std::atomic<int> nRefused{0};
    // Runs on the delivery thread, where restarting would mean waiting for the very thread that
    // makes the call.
    sink.onFrame = [&] {
        if (cam.Restart(false, false, nullptr) == RPC_E_WRONG_THREAD) ++nRefused;
        // Only the wrong-thread code is counted, not the E_UNEXPECTED that a second start gets
        // from another thread.
        if (Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink) == RPC_E_WRONG_THREAD) ++nRefused;
    };
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), S_OK);
    // Each frame adds up to two refusals, so four of them take at least two frames.
    ASSERT_TRUE(WaitFor([&] { return nRefused.load() >= 4; }));
    sink.bCallOnFrame = false;
    const int n = sink.nFrames.load();
    EXPECT_TRUE(WaitFor([&] { return sink.nFrames.load() > n + 2; }));  // the stream goes on

    EXPECT_EQ(cam.Restart(false, true, nullptr), S_OK);
    cam.bSensorFails = true;
    // The same call that works from this thread now fails while reopening. The capture thread is
    // gone but bStarted remains set, so the caller must still call Stop.
    EXPECT_EQ(cam.Restart(true, false, nullptr), E_FAIL);
    EXPECT_TRUE(cam.bStarted.load());  // Stop cleans up
    EXPECT_FALSE(cam.hCaptureThread.joinable());
    Orvalix_Stop(cam.Handle());
}

TEST_F(StreamingTest, StopAndCloseFromInsideACallback) {
    // Allocated on the heap because Orvalix_Close destroys the camera; the test never deletes it
    // and must not touch it once the close has run.
    auto* pCam = new TestCamera(&model);
    std::atomic<bool> bDestroyed{false};
    pCam->pDestroyed = &bDestroyed;
    {
        PushSink sink;
        std::atomic<bool> bStopped{false};
        sink.onFrame = [&] {
            // The exchange lets only the first frame make the call, however many callbacks follow.
            if (!bStopped.exchange(true)) Orvalix_Stop(pCam->Handle());
        };
        ASSERT_EQ(Orvalix_StartPushMode(pCam->Handle(), PushSink::Callback, &sink), S_OK);
        ASSERT_TRUE(WaitFor([&] { return !pCam->bStarted.load(); }));
        // bStarted may turn false while the callback is still running. Without this second Stop
        // the sink could leave scope under the delivery thread.
        Orvalix_Stop(pCam->Handle());  // joins the thread that stopped itself
    }

    // Close from the delivery thread hands the destruction to a thread of its own.
    PushSink sink;
    std::atomic<bool> bClosed{false};
    sink.onFrame = [&] {
        if (!bClosed.exchange(true)) Orvalix_Close(pCam->Handle());
    };
    ASSERT_EQ(Orvalix_StartPushMode(pCam->Handle(), PushSink::Callback, &sink), S_OK);
    // Waiting for the destruction keeps sink, bClosed and bDestroyed alive until the camera no
    // longer uses them, since all three are locals of this test.
    ASSERT_TRUE(WaitFor([&] { return bDestroyed.load(); }));
}

TEST_F(StreamingTest, SnapAtTheVideoResolutionAndAtAnother) {
    TestCamera cam(&model);
    EventSink events;
    EXPECT_EQ(Orvalix_Snap(cam.Handle(), 0), E_UNEXPECTED);  // not started
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), EventSink::Callback, &events), S_OK);
    EXPECT_EQ(Orvalix_Snap(cam.Handle(), 2), E_INVALIDARG);  // beyond the two still resolutions
    ASSERT_EQ(Orvalix_Snap(cam.Handle(), 0), S_OK);
    ASSERT_TRUE(WaitFor([&] { return events.Count(EVENT_STILLIMAGE) == 1; }));
    std::vector<uint8_t> buf(64 * 48 * 3);
    unsigned w = 0, h = 0;
    ASSERT_EQ(Orvalix_PullStillImage(cam.Handle(), buf.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, 64u);
    // Video images may well be queued at this moment; a still pull must not return one of them.
    EXPECT_EQ(Orvalix_PullStillImage(cam.Handle(), buf.data(), 24, &w, &h), E_FAIL);

    ASSERT_EQ(Orvalix_Snap(cam.Handle(), 1), S_OK);
    ASSERT_TRUE(WaitFor([&] { return events.Count(EVENT_STILLIMAGE) == 2; }));
    ASSERT_EQ(Orvalix_PullStillImage(cam.Handle(), buf.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 24u);
    EXPECT_EQ(buf[0], 0x5A);
    {
        std::lock_guard lock(cam.mtxLog);
        // The log holds one switch to entry 1 and one back to 0, both from the second snap. The
        // first asked for the resolution already running and added nothing.
        EXPECT_EQ(cam.aSwitches, (std::vector<std::string>{"1k", "0"}));
    }
    // Frames keep coming after the still.
    const int n = events.Count(EVENT_IMAGE);
    // Up to three unpulled video images may be holding every place in the queue. Without the flush
    // no further image event could arrive and the wait would fail.
    Orvalix_Flush(cam.Handle());
    EXPECT_TRUE(WaitFor([&] { return events.Count(EVENT_IMAGE) > n; }));

    Orvalix_Stop(cam.Handle());
}

TEST_F(StreamingTest, SnapRequestsAreBounded) {
    TestCamera cam(&model);
    cam.helper.eScript = GrabScript::Nothing;  // nothing is served
    EventSink events;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), EventSink::Callback, &events), S_OK);
    // Set directly, not through Orvalix_Pause, so that only the field changes.
    cam.nPauseState = 1;
    int nOk = 0;
    // The comparison adds 1 for each accepted request. Of 40, 16 or 17 may be accepted, so at
    // least 23 must be refused.
    for (int i = 0; i < 40; ++i) nOk += Orvalix_Snap(cam.Handle(), 0) == S_OK;
    EXPECT_LE(nOk, 17);
    EXPECT_GE(nOk, 16);
    Orvalix_Stop(cam.Handle());
}

TEST_F(StreamingTest, TriggerAndRealTime) {
    auto trig = MakeTestModel(MFLAG_RAW8 | MFLAG_TRIGGER_SOFT | MFLAG_TRIGGER_SINGLE);
    TestCamera cam(&trig);
    EXPECT_EQ(Orvalix_Trigger(cam.Handle(), 2), E_INVALIDARG);  // single-frame trigger, before any state test
    // A count of 1 passes the range check but still fails, as the camera is neither streaming nor
    // in trigger mode.
    EXPECT_EQ(Orvalix_Trigger(cam.Handle(), 1), E_UNEXPECTED);
    int b = 5;
    EXPECT_EQ(Orvalix_get_RealTime(cam.Handle(), nullptr), E_POINTER);
    // Any non-zero value is stored as 1. Starting b at 5 shows that the getter really writes its
    // result.
    EXPECT_EQ(Orvalix_put_RealTime(cam.Handle(), 7), S_OK);
    EXPECT_EQ(Orvalix_get_RealTime(cam.Handle(), &b), S_OK);
    EXPECT_EQ(b, 1);
}

TEST_F(StreamingTest, PullModeForgetsExposureAndChromeCallbacks) {
    TestCamera cam(&model);
    // Empty functions are enough: what counts is that both pairs hold a callback before the start
    // and none after it.
    cam.pairExpo.Set([](void*) {}, nullptr);
    cam.pairChrome.Set([](void*) {}, nullptr);
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), nullptr, nullptr), S_OK);
    EXPECT_FALSE(cam.pairExpo.Get());
    EXPECT_FALSE(cam.pairChrome.Get());
    Orvalix_Stop(cam.Handle());
}

TEST_F(StreamingTest, TriggerReleasesExactlyTheFramesAskedFor) {
    // This model lacks the single-frame flag, so a trigger may ask for more than one frame.
    auto trig = MakeTestModel(MFLAG_RAW8 | MFLAG_TRIGGER_SOFT);
    TestCamera cam(&trig);
    PushSink sink;
    ASSERT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_TRIGGER, 1), S_OK);
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), S_OK);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink.nFrames.load(), 0);  // nothing without a trigger
    EXPECT_EQ(Orvalix_Trigger(cam.Handle(), 3), S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.nFrames.load() == 3; }));
    // The wait above returns as soon as the third frame is in; the pause here would reveal a
    // fourth.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink.nFrames.load(), 3);
    EXPECT_EQ(Orvalix_Snap(cam.Handle(), 0), E_UNEXPECTED);  // no snap in trigger mode
    Orvalix_Stop(cam.Handle());
}

TEST_F(StreamingTest, RawModeDeliversTheRawFrameWithItsFourCC) {
    TestCamera cam(&model);
    PushSink sink;
    ASSERT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_RAW, 1), S_OK);
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.nFrames.load() >= 1; }));
    Orvalix_Stop(cam.Handle());
    std::lock_guard lock(sink.mtx);
    const BITMAPINFOHEADER& h = sink.aHeaders[0];
    EXPECT_EQ(h.biBitCount, 8);
    // Stored with the low byte first: 0x52, 0x47, 0x47, 0x42 are the letters R, G, G, B.
    EXPECT_EQ(h.biCompression, 0x42474752u);  // "RGGB", the test sensor's code 1
    // One byte a pixel gives 3072 bytes, a third of the RGB24 image.
    EXPECT_EQ(h.biSizeImage, 64u * 48u);
    EXPECT_EQ(cam.nDecoded.load(), 0);  // raw frames skip the pipeline
}

TEST_F(StreamingTest, SnapInPushModeMarksTheStill) {
    TestCamera cam(&model);
    PushSink sink;
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink), S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.nFrames.load() >= 1; }));
    ASSERT_EQ(Orvalix_Snap(cam.Handle(), 0), S_OK);
    // Requested without waiting for the first still, so both requests can be pending together.
    ASSERT_EQ(Orvalix_Snap(cam.Handle(), 1), S_OK);
    // Locks inside the lambda and lets go on return, so the delivery thread can add entries
    // between two polls.
    auto stills = [&] {
        std::lock_guard lock(sink.mtx);
        return std::count(sink.aStill.begin(), sink.aStill.end(), 1);
    };
    ASSERT_TRUE(WaitFor([&] { return stills() == 2; }));
    Orvalix_Stop(cam.Handle());
    std::lock_guard lock(sink.mtx);
    std::vector<int32_t> aStillWidths;
    for (size_t i = 0; i < sink.aStill.size(); ++i)
        if (sink.aStill[i]) aStillWidths.push_back(sink.aHeaders[i].biWidth);
    // Both lists grow under one lock, so index i describes the same frame in each. The widths show
    // that the requests are served in the order made and that each still carries the header of its
    // own resolution.
    EXPECT_EQ(aStillWidths, (std::vector<int32_t>{64, 32}));
}
