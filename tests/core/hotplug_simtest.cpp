// Hot-plug notification against simulated devices appearing on and leaving the umockdev bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/hotplug.h"
#include "sim/testbed.h"

namespace orvalix {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The callback fires once events have settled for 500 ms (in whole milliseconds, so a hair less
// in real time); it is checked at 50 ms slices. The upper bound leaves room for a loaded machine.
constexpr auto kSettleMin = milliseconds(499);
constexpr auto kSettleMax = milliseconds(1500);
// Waiting this long without a callback counts as silence, since it is three times the 500 ms
// settle time.
constexpr auto kQuiet = milliseconds(1500);

// Collects callback times from the hot-plug thread for the test thread, so the mutex guards each
// access to calls. The count runs from construction and is not cleared, which is why a test waits
// for 2 to see its second callback.
struct Recorder {
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<Clock::time_point> calls;

    static void Callback(void* pCtx) { static_cast<Recorder*>(pCtx)->Record(); }
    // Same body as Callback under another function, so a test can register a second, different
    // callback.
    static void OtherCallback(void* pCtx) { static_cast<Recorder*>(pCtx)->Record(); }

    void Record() {
        std::lock_guard lock(mtx);
        calls.push_back(Clock::now());
        cv.notify_all();
    }
    bool WaitFor(size_t n, Clock::duration timeout) {
        std::unique_lock lock(mtx);
        // The predicate is checked before sleeping, so a callback that came before this wait is
        // not missed.
        return cv.wait_for(lock, timeout, [&] { return calls.size() >= n; });
    }
    size_t Count() {
        std::lock_guard lock(mtx);
        return calls.size();
    }
    Clock::time_point At(size_t i) {
        std::lock_guard lock(mtx);
        return calls.at(i);
    }
};

class HotPlugSim : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test early, and before tb is destroyed, so no
    // registration reaches the next test.
    void TearDown() override { HotPlug(nullptr, nullptr); }

    sim::SimCamera& Add(uint16_t nVid, uint16_t nPid, uint8_t nAddress) {
        sim::CameraConfig config;
        config.nVendorId = nVid;
        config.nProductId = nPid;
        config.nBus = 1;
        config.nAddress = nAddress;
        return tb.AddCamera(config);
    }
    // Registration is asynchronous to the uevent source: give the monitor a moment to listen.
    void Register(OrvalixHotplugCallback pfn, Recorder& rec) {
        HotPlug(pfn, &rec);
        std::this_thread::sleep_for(milliseconds(100));
    }

    sim::Testbed tb;
};

TEST_F(HotPlugSim, PlugAndUnplugGiveOneCallbackEach) {
    Recorder rec;
    Register(&Recorder::Callback, rec);
    // Taken before the plug, so the measured delay cannot come out shorter than the true one.
    const auto tPlug = Clock::now();
    sim::SimCamera& cam = Add(0x0547, 0x0D86, 7);
    ASSERT_TRUE(rec.WaitFor(1, milliseconds(3000)));
    EXPECT_GE(rec.At(0) - tPlug, kSettleMin);
    EXPECT_LE(rec.At(0) - tPlug, kSettleMax);

    const auto tUnplug = Clock::now();
    tb.Unplug(cam);
    ASSERT_TRUE(rec.WaitFor(2, milliseconds(3000)));
    EXPECT_GE(rec.At(1) - tUnplug, kSettleMin);
    EXPECT_LE(rec.At(1) - tUnplug, kSettleMax);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(rec.Count(), 2u);
}

TEST_F(HotPlugSim, BurstCoalescesIntoOneCallback) {
    Recorder rec;
    Register(&Recorder::Callback, rec);
    sim::SimCamera& a = Add(0x0547, 0x0D86, 7);
    std::this_thread::sleep_for(milliseconds(200));
    tb.Unplug(a);
    std::this_thread::sleep_for(milliseconds(200));
    sim::SimCamera& b = Add(0x0547, 0x0D84, 8);
    std::this_thread::sleep_for(milliseconds(200));
    // The events are 200 ms apart, within the 500 ms settle time, so each restarts the wait. A
    // wait counted from the first event would end at 500 ms, before this last one at about 600 ms.
    const auto tLast = Clock::now();
    tb.Unplug(b);
    ASSERT_TRUE(rec.WaitFor(1, milliseconds(3000)));
    EXPECT_GE(rec.At(0) - tLast, kSettleMin);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(rec.Count(), 1u);
}

// The product id decides, whatever the vendor id.
TEST_F(HotPlugSim, OnlyTableProductIdsNotify) {
    Recorder rec;
    Register(&Recorder::Callback, rec);
    Add(0x0547, 0x9999, 7);
    EXPECT_FALSE(rec.WaitFor(1, kQuiet));
    Add(0x1234, 0x0D86, 8);
    EXPECT_TRUE(rec.WaitFor(1, milliseconds(3000)));
    // Longer than the settle time, so a second callback for the same plug would show up in the
    // count.
    std::this_thread::sleep_for(milliseconds(700));
    EXPECT_EQ(rec.Count(), 1u);
}

TEST_F(HotPlugSim, SecondRegistrationIsIgnoredAndReRegistrationWorks) {
    Recorder first, second, third;
    Register(&Recorder::Callback, first);
    // The first registration is still active, so this one is dropped and second must stay at 0.
    HotPlug(&Recorder::OtherCallback, &second);
    Add(0x0547, 0x0D86, 7);
    ASSERT_TRUE(first.WaitFor(1, milliseconds(3000)));
    EXPECT_EQ(second.Count(), 0u);

    HotPlug(nullptr, nullptr);
    HotPlug(nullptr, nullptr);  // nothing registered: nothing happens
    Register(&Recorder::OtherCallback, third);
    Add(0x0547, 0x0D84, 8);
    ASSERT_TRUE(third.WaitFor(1, milliseconds(3000)));
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(second.Count(), 0u);
}

TEST_F(HotPlugSim, NoCallbackAfterUnregisterReturns) {
    Recorder rec;
    Register(&Recorder::Callback, rec);
    Add(0x0547, 0x0D86, 7);
    // Shorter than the settle time, so a callback is still pending when the unregister below runs.
    std::this_thread::sleep_for(milliseconds(100));
    HotPlug(nullptr, nullptr);
    const size_t nAtReturn = rec.Count();
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(rec.Count(), nAtReturn);
    EXPECT_EQ(nAtReturn, 0u);
}

struct SelfUnregister {
    std::atomic<int> nCalls{0};
    std::atomic<bool> bReturned{false};
    static void Callback(void* pCtx) {
        auto* p = static_cast<SelfUnregister*>(pCtx);
        ++p->nCalls;
        // Runs on the hot-plug thread itself: if unregistering waited for that thread to finish,
        // it would wait for itself and bReturned would stay false.
        HotPlug(nullptr, nullptr);
        p->bReturned = true;
    }
};

TEST_F(HotPlugSim, UnregisterFromInsideTheCallbackReturns) {
    SelfUnregister self;
    HotPlug(&SelfUnregister::Callback, &self);
    std::this_thread::sleep_for(milliseconds(100));
    Add(0x0547, 0x0D86, 7);
    const auto tDeadline = Clock::now() + milliseconds(3000);
    while (!self.bReturned && Clock::now() < tDeadline) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(self.bReturned);

    // Unregistered: a further event gives nothing; a new registration works at once.
    Add(0x0547, 0x0D84, 8);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(self.nCalls, 1);
    Recorder rec;
    Register(&Recorder::Callback, rec);
    Add(0x0547, 0x0D85, 9);
    EXPECT_TRUE(rec.WaitFor(1, milliseconds(3000)));
    EXPECT_EQ(self.nCalls, 1);
}

// A forked child has no hot-plug thread; its unload teardown must not wait for one.
TEST_F(HotPlugSim, ForkedChildEndsWhileRegistered) {
    Recorder rec;
    Register(&Recorder::Callback, rec);
    // fork carries only the calling thread into the child, while the registration state in memory
    // is copied as it stands.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HotPlugShutdown();
        // Leaves without running destructors or exit handlers, so the child tests the shutdown
        // call alone and does not tear down its copy of the testbed.
        _exit(0);
    }
    int nStatus = 0;
    pid_t nDone = 0;
    const auto tDeadline = Clock::now() + milliseconds(2000);
    // waitpid with WNOHANG gives 0 while the child runs, so the loop ends on its exit or after 2
    // s.
    while ((nDone = waitpid(pid, &nStatus, WNOHANG)) == 0 && Clock::now() < tDeadline)
        std::this_thread::sleep_for(milliseconds(10));
    if (nDone == 0) {
        // Ends and reaps a child that hangs; nDone stays 0, so the assertion below still fails.
        kill(pid, SIGKILL);
        waitpid(pid, &nStatus, 0);
    }
    ASSERT_EQ(nDone, pid) << "child did not end";
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);

    Add(0x0547, 0x0D86, 7);
    EXPECT_TRUE(rec.WaitFor(1, milliseconds(3000)));  // the parent's registration is intact
}

}  // namespace
}  // namespace orvalix
