// The streaming core under overlapping calls on a simulated camera: stops from callbacks, starts
// from other threads, pulls racing stops, snaps while paused, restarting setters from two threads,
// region changes and a close while streaming. A watchdog ends a hung run; threads and descriptors
// are counted before and after. A device unplugged while idle no longer starts.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/personality_imx178.h"
#include "support/family_stream_test.h"
#include "support/stream_arrivals.h"
#include "support/thread_count.h"

namespace orvalix::usb::test {
namespace {

using namespace std::chrono_literals;
using orvalix::test::Arrivals;

int OpenFdCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n - 1;  // the directory's own descriptor
}

// Ends the process when the test body has not finished in time: a hang fails the run instead of
// stalling it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : t([this, limit] {
              std::unique_lock lock(mtx);
              if (!cv.wait_for(lock, limit, [this] { return bDone; })) {
                  std::fprintf(stderr, "watchdog: the stress run hung\n");
                  std::fflush(stderr);
                  _exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mtx);
            bDone = true;
        }
        cv.notify_all();
        t.join();
    }

private:
    std::mutex mtx;
    std::condition_variable cv;
    bool bDone = false;
    std::thread t;
};

// Push callback that can stop its own camera once.
struct SelfStopper {
    OrvalixT* h = nullptr;
    std::atomic<bool> bArmed{false};
    std::atomic<int> nImages{0};
    std::promise<void> stopped;
    static void OnPush(const void* pImage, const BITMAPINFOHEADER*, int, void* pCtx) {
        auto* s = static_cast<SelfStopper*>(pCtx);
        if (!pImage) return;
        ++s->nImages;
        if (s->bArmed.exchange(false)) {
            Orvalix_Stop(s->h);
            s->stopped.set_value();
        }
    }
};

class StreamStressSim : public FamilyStreamTest {
protected:
    OrvalixT* Sony22() {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, 0x0C7A);
        c.wReadyWord = 0x230B;
        c.nSpeed = 5000;
        return OpenFamily(Family::Sony22, c,
                          std::make_unique<sim::Imx178Personality>(sim::Imx178Personality::Gen::C, 1));
    }
    bool PulledOne() {
        std::vector<uint8_t> image(Rgb24Bytes(3040, 2048));
        unsigned w = 0, h = 0;
        return Orvalix_PullImage(h_, image.data(), 24, &w, &h) == S_OK;
    }
};

TEST_F(StreamStressSim, OverlappingCallsEndCleanly) {
    // The camera keeps the event callback of its last pull start: the sink outlives it.
    Arrivals a;
    ASSERT_NE(Sony22(), nullptr);
    ASSERT_EQ(Orvalix_put_Roi(h_, 0, 0, 320, 240), S_OK);  // small frames keep the cycles quick
    // One stream first: the pipeline's workers stay from then on.
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    Orvalix_Stop(h_);
    const int nThreads = orvalix::test::SettledThreadCount();
    const int nFds = OpenFdCount();
    {
        Watchdog dog(120s);
        for (int nCycle = 0; nCycle < 2; ++nCycle) {
            // Stop from inside the push callback, then a start from this thread.
            SelfStopper s;
            s.h = h_;
            s.bArmed = true;
            ASSERT_EQ(Orvalix_StartPushMode(h_, &SelfStopper::OnPush, &s), S_OK);
            s.stopped.get_future().wait();
            ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
            ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));

            // Pulls racing restarting setters from two threads and a stop.
            std::atomic<bool> bPulling{true};
            std::thread puller([&] {
                while (bPulling.load()) {
                    PulledOne();
                    std::this_thread::sleep_for(1ms);
                }
            });
            std::thread roi1([&] {
                for (int i = 0; i < 4; ++i) Orvalix_put_Roi(h_, 0, 0, i & 1 ? 256 : 320, 240);
            });
            std::thread roi2([&] {
                for (int i = 0; i < 4; ++i) Orvalix_put_Option(h_, OPTION_BINNING, i & 1 ? 2 : 1);
            });
            roi1.join();
            roi2.join();
            Orvalix_Stop(h_);
            ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
            const int n = a.Count(EVENT_IMAGE);
            ASSERT_TRUE(a.Wait([n](Arrivals& x) { return x.Count(EVENT_IMAGE) > n; }));
            bPulling = false;
            puller.join();

            // A snap while paused, at the video resolution, is served by the first frame after the
            // resume; the flush frees the records the stopped puller left queued.
            ASSERT_EQ(Orvalix_Pause(h_, 1), S_OK);
            ASSERT_EQ(Orvalix_Snap(h_, 0), S_OK);
            ASSERT_EQ(Orvalix_Flush(h_), S_OK);
            ASSERT_EQ(Orvalix_Pause(h_, 0), S_OK);
            ASSERT_TRUE(a.Wait([nCycle](Arrivals& x) { return x.Count(EVENT_STILLIMAGE) > nCycle; }));
            Orvalix_Stop(h_);
        }
        ASSERT_EQ(Orvalix_put_Roi(h_, 0, 0, 320, 240), S_OK);
        ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BINNING, 1), S_OK);
    }
    EXPECT_EQ(orvalix::test::SettledThreadCount(), nThreads);
    EXPECT_EQ(OpenFdCount(), nFds);

    // Close while streaming, from another thread than the one that started it.
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    std::thread([this] { Orvalix_Close(h_); }).join();
    h_ = nullptr;
}

// A camera unplugged while idle reads as open until something talks to it: Start must fail
// instead of starting threads that only report the loss.
TEST_F(StreamStressSim, StartAfterAnUnplugWhileIdleFails) {
    Arrivals a;
    ASSERT_NE(Sony22(), nullptr);
    char szVersion[16] = {};
    ASSERT_EQ(Orvalix_get_FwVersion(h_, szVersion), S_OK);  // opens the device
    testbed_->Unplug(*cam_);
    EXPECT_EQ(Orvalix_get_FwVersion(h_, szVersion), E_FAIL);
    const int nThreads = orvalix::test::SettledThreadCount();
    EXPECT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), E_FAIL);
    EXPECT_LE(orvalix::test::SettledThreadCount(), nThreads);  // none started; the device's own ended
    EXPECT_EQ(a.Count(EVENT_DISCONNECTED), 0);
}

}  // namespace
}  // namespace orvalix::usb::test
