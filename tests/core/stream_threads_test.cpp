// Overlapping calls against the streaming threads: stops from callbacks, restarts from two threads,
// pulls in flight, snaps while paused or without a free record, and calls across two cameras.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "core/pm_qos.h"
#include "orvalix.h"
#include "support/stream_arrivals.h"
#include "support/test_camera.h"
#include "support/thread_count.h"
#include "support/wait_for.h"

using namespace orvalix;
using test::Arrivals;
using test::GrabScript;
using test::MakeTestModel;
using test::TestCamera;

namespace {

using test::WaitFor;

using namespace std::chrono_literals;

// Runs fn on a thread of its own; a call that does not return within the limit is a hang, and the
// process cannot go on past it.
void WithinOrDie(const char* pszWhat, const std::function<void()>& fn, std::chrono::seconds limit = 10s) {
    auto done = std::async(std::launch::async, fn);
    if (done.wait_for(limit) == std::future_status::ready) return done.get();
    std::fprintf(stderr, "hang: %s\n", pszWhat);
    std::fflush(stderr);
    _exit(3);
}

class StreamThreadsTest : public ::testing::Test {
protected:
    void SetUp() override { SetPmQosPathForTest("/nonexistent/cpu_dma_latency"); }
    OrvalixModelInfoV2 model = MakeTestModel();
};

// The push callback of one test, with a hook the test sets before the stream starts.
struct Pushes {
    std::atomic<int> nFrames{0};
    std::function<void(const void*)> onFrame;
    static void Callback(const void* pImage, const BITMAPINFOHEADER*, int, void* pCtx) {
        auto* p = static_cast<Pushes*>(pCtx);
        if (!pImage) return;
        ++p->nFrames;
        if (p->onFrame) p->onFrame(pImage);
    }
};

// The thread count of a camera that has streamed once (its pipeline workers stay between streams).
int IdleThreadCount(TestCamera& cam) {
    Pushes p;
    EXPECT_EQ(Orvalix_StartPushMode(cam.Handle(), Pushes::Callback, &p), S_OK);
    EXPECT_TRUE(WaitFor([&] { return p.nFrames.load() >= 1; }));
    Orvalix_Stop(cam.Handle());
    return test::SettledThreadCount();
}

}  // namespace

// Stop inside the push callback, Start from another thread while that callback still runs: the old
// delivery thread must leave instead of serving the new stream, and the image it holds stays valid.
TEST_F(StreamThreadsTest, StopInACallbackThenStartFromAnotherThread) {
    TestCamera cam(&model);
    const int nBefore = IdleThreadCount(cam);
    Pushes p;
    std::atomic<bool> bFirst{true};
    std::promise<void> stopped, restarted;
    std::vector<uint8_t> seen;
    p.onFrame = [&](const void* pImage) {
        if (!bFirst.exchange(false)) return;
        Orvalix_Stop(cam.Handle());
        stopped.set_value();
        restarted.get_future().wait();
        // The image handed to this callback outlives the Stop made inside it.
        const auto* b = static_cast<const uint8_t*>(pImage);
        seen.assign(b, b + 64);
    };
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), Pushes::Callback, &p), S_OK);
    stopped.get_future().wait();
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), Pushes::Callback, &p), S_OK);
    restarted.set_value();
    const int n = p.nFrames.load();
    ASSERT_TRUE(WaitFor([&] { return p.nFrames.load() > n + 5; }));
    // The new stream's two threads, the ending one gone; a third would be the old delivery thread.
    EXPECT_EQ(test::ThreadCountReaching(nBefore + 2), nBefore + 2);
    WithinOrDie("Stop after a stop in a callback", [&] { Orvalix_Stop(cam.Handle()); });
    EXPECT_EQ(test::SettledThreadCount(), nBefore);
    ASSERT_EQ(seen.size(), 64u);
    EXPECT_NE(seen[0], 0);  // the frame's tag
}

// A pull in flight across Stop must not return a record sized for the ended stream.
TEST_F(StreamThreadsTest, PullInFlightAcrossStopFreesItsRecord) {
    TestCamera cam(&model);
    Arrivals a;
    ASSERT_EQ(Orvalix_put_eSize(cam.Handle(), 1), S_OK);  // 32 x 24
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(WaitFor([&] { return a.Count(EVENT_IMAGE) >= 1; }));
    OrvalixFrameRecord rec;
    uint64_t nGen = 0;
    ASSERT_TRUE(cam.TakePullRecord(cam.qPullReady, false, rec, nGen));
    Orvalix_Stop(cam.Handle());
    cam.ReleasePullRecord(rec, false, nGen);
    {
        std::lock_guard lock(cam.mtxQueues);
        EXPECT_TRUE(cam.qPullFree.empty());
    }
    // The next stream at the largest size has exactly its own three records.
    ASSERT_EQ(Orvalix_put_eSize(cam.Handle(), 0), S_OK);
    const int n = a.Count(EVENT_IMAGE);
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), Arrivals::OnEvent, &a), S_OK);
    {
        std::lock_guard lock(cam.mtxQueues);
        EXPECT_LE(cam.qPullFree.size() + cam.qPullReady.size(), 3u);
    }
    EXPECT_TRUE(WaitFor([&] { return a.Count(EVENT_IMAGE) >= n + 3; }));
    Orvalix_Stop(cam.Handle());
}

// A record whose image could not be allocated must not starve the two good ones.
TEST_F(StreamThreadsTest, ARecordWithoutImageLeavesTheOthersServing) {
    TestCamera cam(&model);
    cam.helper.eScript = GrabScript::Nothing;
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), Arrivals::OnEvent, &a), S_OK);
    {
        std::lock_guard lock(cam.mtxQueues);
        ASSERT_EQ(cam.qPullFree.size(), 3u);
        delete[] cam.qPullFree.back().pImage;
        cam.qPullFree.back().pImage = nullptr;
    }
    cam.helper.eScript = GrabScript::Frames;
    EXPECT_TRUE(WaitFor([&] { return a.Count(EVENT_IMAGE) >= 2; }));
    std::vector<uint8_t> buf(64 * 48 * 3);
    unsigned w = 0, h = 0;
    EXPECT_EQ(Orvalix_PullImage(cam.Handle(), buf.data(), 24, &w, &h), S_OK);
    Orvalix_Stop(cam.Handle());
}

// Snap at another resolution while paused is served without a resume.
TEST_F(StreamThreadsTest, SnapWhilePausedIsServed) {
    TestCamera cam(&model);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(WaitFor([&] { return a.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_Pause(cam.Handle(), 1), S_OK);
    std::this_thread::sleep_for(150ms);  // the delivery thread has gone to sleep
    ASSERT_EQ(Orvalix_Snap(cam.Handle(), 1), S_OK);
    EXPECT_TRUE(WaitFor([&] { return a.Count(EVENT_STILLIMAGE) == 1; }, 2000ms));
    Orvalix_Stop(cam.Handle());
}

// Snap at the video resolution with every record queued waits for a record instead of being lost.
TEST_F(StreamThreadsTest, SnapWithoutAFreeRecordStaysQueued) {
    TestCamera cam(&model);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(WaitFor([&] { return a.Count(EVENT_IMAGE) >= 3; }));
    ASSERT_EQ(Orvalix_Snap(cam.Handle(), 0), S_OK);
    std::this_thread::sleep_for(50ms);  // frames pass with no record to take them
    std::vector<uint8_t> buf(64 * 48 * 3);
    unsigned w = 0, h = 0;
    ASSERT_EQ(Orvalix_PullImage(cam.Handle(), buf.data(), 24, &w, &h), S_OK);
    EXPECT_TRUE(WaitFor([&] { return a.Count(EVENT_STILLIMAGE) == 1; }, 2000ms));
    EXPECT_EQ(Orvalix_PullStillImage(cam.Handle(), buf.data(), 24, &w, &h), S_OK);
    Orvalix_Stop(cam.Handle());
}

// Restarting setters and Stop from application threads at once: serialised, never two capture
// threads, never a process abort.
TEST_F(StreamThreadsTest, OverlappingRestartsAndStopFromApplicationThreads) {
    TestCamera cam(&model);
    const int nBefore = IdleThreadCount(cam);
    Pushes p;
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), Pushes::Callback, &p), S_OK);
    WithinOrDie("two threads of region changes and a stop", [&] {
        auto regions = [&](unsigned x) {
            for (int i = 0; i < 40; ++i) Orvalix_put_Roi(cam.Handle(), (i & 1) ? x : 0, 0, (i & 1) ? 32 : 0, (i & 1) ? 24 : 0);
        };
        std::thread t1(regions, 0), t2(regions, 16);
        std::thread t3([&] {
            for (int i = 0; i < 10; ++i) {
                Orvalix_Stop(cam.Handle());
                Orvalix_StartPushMode(cam.Handle(), Pushes::Callback, &p);
            }
        });
        t1.join();
        t2.join();
        t3.join();
    });
    ASSERT_TRUE(cam.bStarted.load());
    const int n = p.nFrames.load();
    EXPECT_TRUE(WaitFor([&] { return p.nFrames.load() > n + 3; }));
    EXPECT_EQ(test::ThreadCountReaching(nBefore + 2), nBefore + 2);
    Orvalix_Stop(cam.Handle());
    EXPECT_EQ(test::SettledThreadCount(), nBefore);
}

// The wrong-thread test is per camera: camera A's callback may start, restart and close camera B;
// on A's own threads binning and an axis-swapping rotation refuse whether or not A streams.
TEST_F(StreamThreadsTest, OneCamerasCallbackDrivesAnother) {
    TestCamera a(&model);
    auto* pB = new TestCamera(&model);
    std::atomic<bool> bDestroyed{false};
    pB->pDestroyed = &bDestroyed;
    Pushes pa, pb;
    std::promise<std::vector<int>> results;
    std::atomic<bool> bFirst{true};
    pa.onFrame = [&](const void*) {
        if (!bFirst.exchange(false)) return;
        std::vector<int> r;
        r.push_back(Orvalix_StartPushMode(pB->Handle(), Pushes::Callback, &pb));
        r.push_back(Orvalix_put_Option(pB->Handle(), OPTION_BINNING, 2));  // restarts B
        r.push_back(WaitFor([&] { return pb.nFrames.load() >= 2; }) ? 1 : 0);
        Orvalix_Close(pB->Handle());
        r.push_back(bDestroyed.load() ? 1 : 0);  // Close of another camera is synchronous
        r.push_back(Orvalix_put_Option(a.Handle(), OPTION_BINNING, 2));
        Orvalix_Stop(a.Handle());
        r.push_back(Orvalix_put_Option(a.Handle(), OPTION_BINNING, 2));  // A stopped, still its thread
        r.push_back(Orvalix_put_Option(a.Handle(), OPTION_ROTATE, 90));
        results.set_value(r);
    };
    ASSERT_EQ(Orvalix_StartPushMode(a.Handle(), Pushes::Callback, &pa), S_OK);
    auto f = results.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), (std::vector<int>{S_OK, S_OK, 1, 1, RPC_E_WRONG_THREAD, RPC_E_WRONG_THREAD,
                                         RPC_E_WRONG_THREAD}));
    Orvalix_Stop(a.Handle());
}

// Flush drops the queued video images but keeps queued stills and pending snap requests.
TEST_F(StreamThreadsTest, FlushKeepsStillsAndSnaps) {
    TestCamera cam(&model);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), Arrivals::OnEvent, &a), S_OK);
    ASSERT_EQ(Orvalix_Snap(cam.Handle(), 1), S_OK);
    ASSERT_TRUE(WaitFor([&] { return a.Count(EVENT_STILLIMAGE) == 1 && a.Count(EVENT_IMAGE) >= 3; }));
    ASSERT_EQ(Orvalix_Pause(cam.Handle(), 1), S_OK);
    std::this_thread::sleep_for(150ms);
    {
        // A request the paused stream cannot serve at the video resolution yet.
        std::lock_guard lock(cam.mtxSnap);
        cam.qSnap.push_back({0, 0});
        cam.bSnapPending = 1;
    }
    EXPECT_EQ(Orvalix_Flush(cam.Handle()), S_OK);
    std::vector<uint8_t> buf(64 * 48 * 3);
    unsigned w = 0, h = 0;
    EXPECT_EQ(Orvalix_PullImage(cam.Handle(), buf.data(), 24, &w, &h), E_FAIL);
    {
        std::lock_guard lock(cam.mtxSnap);
        EXPECT_EQ(cam.qSnap.size(), 1u);
    }
    ASSERT_EQ(Orvalix_PullStillImage(cam.Handle(), buf.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, 32u);
    // After the resume the kept request is served from the next frame.
    ASSERT_EQ(Orvalix_Pause(cam.Handle(), 0), S_OK);
    EXPECT_TRUE(WaitFor([&] { return a.Count(EVENT_STILLIMAGE) == 2; }));
    Orvalix_Stop(cam.Handle());
}

// Real time: a slow push consumer receives the newest frame; three queued pull images pull as one.
TEST_F(StreamThreadsTest, RealTimeDeliversTheNewest) {
    TestCamera cam(&model);
    ASSERT_EQ(Orvalix_put_RealTime(cam.Handle(), 1), S_OK);
    Pushes p;
    std::atomic<int> nTag{0};
    p.onFrame = [&](const void* pImage) {
        const int nSeen = static_cast<const uint8_t*>(pImage)[0];
        if (p.nFrames.load() == 2) {
            std::this_thread::sleep_for(60ms);  // frames pile up meanwhile
            nTag = -1;
        } else if (nTag.load() == -1) {
            nTag = nSeen;
        }
    };
    cam.helper.nFrameIntervalMs = 5;
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), Pushes::Callback, &p), S_OK);
    ASSERT_TRUE(WaitFor([&] { return nTag.load() > 0; }));
    // During the slow callback frames 3 and 4 fill the two other buffers; the next delivered is the
    // newest of them (in order it would be 3).
    Orvalix_Stop(cam.Handle());
    EXPECT_EQ(nTag.load(), 4);

    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(cam.Handle(), Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(WaitFor([&] { return a.Count(EVENT_IMAGE) >= 3; }));
    cam.helper.eScript = GrabScript::Nothing;
    std::vector<uint8_t> buf(64 * 48 * 3);
    unsigned w = 0, h = 0;
    {
        std::lock_guard lock(cam.mtxQueues);
        ASSERT_EQ(cam.qPullReady.size(), 3u);
    }
    const uint8_t nNewest = [&] {
        std::lock_guard lock(cam.mtxQueues);
        return cam.qPullReady.back().pImage[0];
    }();
    ASSERT_EQ(Orvalix_PullImage(cam.Handle(), buf.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(buf[0], nNewest);
    EXPECT_EQ(Orvalix_PullImage(cam.Handle(), buf.data(), 24, &w, &h), E_FAIL);
    Orvalix_Stop(cam.Handle());
}

// Trigger(0xFFFF) reaches the camera unchanged; Stop on a camera never started closes the sensor.
TEST_F(StreamThreadsTest, TriggerWithoutLimitAndStopWithoutStart) {
    auto trig = MakeTestModel(MFLAG_RAW8 | MFLAG_TRIGGER_SOFT | MFLAG_FAN | MFLAG_TEC | MFLAG_TEC_ONOFF);
    TestCamera cam(&trig);
    EXPECT_EQ(Orvalix_Stop(cam.Handle()), S_OK);
    EXPECT_EQ(cam.nCloseSensor.load(), 1);
    EXPECT_FALSE(cam.bStarted.load());

    ASSERT_EQ(Orvalix_put_Option(cam.Handle(), OPTION_TRIGGER, 1), S_OK);
    Pushes p;
    ASSERT_EQ(Orvalix_StartPushMode(cam.Handle(), Pushes::Callback, &p), S_OK);
    EXPECT_EQ(Orvalix_Trigger(cam.Handle(), 0xFFFF), S_OK);
    EXPECT_EQ(cam.device.nTriggered.load(), 0xFFFF);
    EXPECT_TRUE(WaitFor([&] { return p.nFrames.load() >= 3; }));
    Orvalix_Stop(cam.Handle());
}
