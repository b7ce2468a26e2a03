// Auto exposure on a capture thread against application setters: the sensor sequences must never
// interleave, and callback pairs must never be seen torn. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <thread>

#include "recording_family.h"

namespace orvalix::test {
namespace {

// True when every end mark closes the innermost open call, i.e. no two calls overlapped.
bool ProperlyNested(const std::vector<std::string>& log, std::string* pWhere) {
    std::vector<std::string> open;
    for (const auto& s : log) {
        // The text after "end " must equal the entry opened last: after "A" and "B", the entry
        // "end A" finds "B" on top and fails, which is how two overlapping calls show up.
        if (s.rfind("end ", 0) == 0) {
            if (open.empty() || open.back() != s.substr(4)) {
                *pWhere = s;
                return false;
            }
            open.pop_back();
        } else {
            open.push_back(s);
        }
    }
    // A call that never ended also fails, but pWhere then stays untouched because no single end
    // mark was wrong.
    return open.empty();
}

TEST(HelperConcurrency, AutoExposureAndApplicationSettersDoNotInterleave) {
    FakeSeam seam;
    FakeRecord rec;
    ModelSpec m;
    m.nFlags = MFLAG_RAW8 | MFLAG_FAN | MFLAG_TEC | MFLAG_TEC_ONOFF;
    TestSensor sensor(m);
    sensor.AttachRecord(seam, rec);
    std::atomic<int> nCallbacks{0};
    sensor.pairExpo.Set([](void* p) { ++*static_cast<std::atomic<int>*>(p); }, &nCallbacks);
    ASSERT_EQ(sensor.put_AutoExpoEnable(1), S_OK);

    constexpr int kRounds = 1500;
    std::thread capture([&] {
        for (int i = 0; i < kRounds; ++i) {
            AeFeedbackFn pfn;
            void* pCtx;
            {
                // The exposure and the feedback pair are handled under aeMutex, but the lock is
                // released before pfn runs, so the feedback path can take the mutex itself without
                // deadlocking this thread.
                std::lock_guard<std::mutex> lock(rec.aeMutex);
                rec.nExpoTime = 1000 + static_cast<uint32_t>(i % 97) * 10;
                pfn = rec.pfnFeedback;
                pCtx = rec.pFeedbackCtx;
            }
            pfn(0, static_cast<uint16_t>(100 + i % 13), pCtx);
        }
    });
    std::thread app([&] {
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(sensor.put_ExpoTime(500 + static_cast<uint32_t>(i % 89) * 7), S_OK);
            sensor.PushGain(static_cast<uint16_t>(200 + i % 11));
        }
    });
    std::thread cooler([&] {
        // Speeds run 0, 1, 2, so the fan-off path, which also switches the cooler off, keeps
        // recurring while PutTec toggles it.
        for (int i = 0; i < kRounds / 10; ++i) {
            sensor.PutFanSpeed(static_cast<uint16_t>(i % 3));
            sensor.PutTec(i & 1);
            sensor.SetSpeed(static_cast<uint16_t>(i % 4), true);
        }
    });
    capture.join();
    app.join();
    cooler.join();

    // Read only after the joins, so no end mark is still due.
    const auto log = sensor.RawLog();
    std::string where;
    EXPECT_TRUE(ProperlyNested(log, &where)) << "overlap at " << where;
    EXPECT_GT(log.size(), 0u);
    EXPECT_GE(nCallbacks.load(), 2 * kRounds);
}

TEST(HelperConcurrency, EnsureOpenIsSingleFlight) {
    TestSensor sensor;
    std::vector<std::thread> threads;
    std::atomic<int> nTrue{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k)
                if (sensor.EnsureOpen()) ++nTrue;
        });
    for (auto& t : threads) t.join();
    // Four threads with 20 calls each: every call must report success, including those that arrive
    // during the opening, while the open itself happens once.
    EXPECT_EQ(nTrue.load(), 80);
    EXPECT_EQ(sensor.nOpenCalls.load(), 1);
    EXPECT_EQ(sensor.nFactoryReads, 1);
}

struct PairProbe {
    std::atomic<int> nTorn{0};
    std::atomic<int> nCalls{0};
};
PairProbe g_probe;
int g_ctxA, g_ctxB;
void CallbackA(void* p) {
    ++g_probe.nCalls;
    if (p != &g_ctxA) ++g_probe.nTorn;
}
void CallbackB(void* p) {
    ++g_probe.nCalls;
    if (p != &g_ctxB) ++g_probe.nTorn;
}

TEST(HelperConcurrency, CallbackPairsAreNeverTorn) {
    FakeSeam seam;
    FakeRecord rec;
    TestSensor sensor;
    sensor.AttachRecord(seam, rec);
    std::atomic<bool> bStop{false};
    std::thread writer([&] {
        // Odd rounds install A with g_ctxA, even rounds B with g_ctxB; a function from one Set
        // with the context of another is counted in nTorn.
        for (int i = 0; !bStop.load(); ++i) {
            if (i & 1) sensor.pairExpo.Set(&CallbackA, &g_ctxA);
            else sensor.pairExpo.Set(&CallbackB, &g_ctxB);
        }
    });
    for (int i = 0; i < 3000; ++i) sensor.NotifyExposure(false);
    // Must come before join, since the writer loops until it sees the flag.
    bStop = true;
    writer.join();
    EXPECT_EQ(g_probe.nTorn.load(), 0);
}

}  // namespace
}  // namespace orvalix::test
