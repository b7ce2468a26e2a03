/*
 * Checks the pipeline's worker threads: how many start for a given processor count, what a failed
 * start leaves behind, how a frame's rows are divided, and what happens when a record is destroyed
 * in the middle of a frame. Leaked or missing threads show up as a difference in the number of
 * entries under /proc/self/task, so the tests depend on Linux. The processor count and the thread
 * creation function are replaced through free functions, which the fixture resets after each test.
 * Stripe functions are plain function pointers without a context argument, so they report to the
 * tests through globals guarded by a mutex.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pipeline/image_pipeline.h"

namespace orvalix {
namespace {

using Pipe8 = ImagePipeline<uint8_t>;
using Pipe16 = ImagePipeline<uint16_t>;

// Each thread has one numbered directory here, and skipping names that start with a dot drops "."
// and "..". If the directory can't be opened the result is 0.
int CountTasks() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A joined thread can linger in /proc for a moment after join returns; wait for the count to settle.
int ThreadCount(int nExpected = -1) {
    int n = CountTasks();
    // With the default of -1 the loop is skipped and one reading is returned. Otherwise it polls
    // for about a second and then returns the last reading even if it is wrong, so that the
    // caller's comparison fails with the real number.
    for (int i = 0; i < 200 && nExpected >= 0 && n != nExpected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = CountTasks();
    }
    return n;
}

// The count once threads of earlier tests have left.
int SettledThreadCount() {
    int n = CountTasks();
    // Four equal readings in a row, about 20 ms of quiet, end the wait; a change sets nSame back
    // to 0. The limit of 400 rounds keeps a busy process from hanging the test.
    for (int nSame = 0, i = 0; nSame < 4 && i < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int m = CountTasks();
        nSame = m == n ? nSame + 1 : 0;
        n = m;
    }
    return n;
}

// The height of 1081 is chosen not to divide by four: 4 * 270 leaves one row over, which shows who
// gets the remainder. A row of 64 pixels with three 8-bit samples takes the 192 bytes used as
// stride below.
PipelineConfig ColourConfig() {
    PipelineConfig c;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.nWidth = c.nOutWidth = c.nMaxWidth = 64;
    c.nHeight = c.nOutHeight = c.nMaxHeight = 1081;
    return c;
}

// TearDown runs even when an ASSERT ends a test early, so an override can't reach the next test.
class WorkerTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetProcessorCountOverride(0);
        SetWorkerThreadCreate(nullptr);
    }
};

TEST_F(WorkerTest, CountByProcessors) {
    const struct {
        uint32_t nProc, nWant;
    } cases[] = {{0, 0}, {1, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 3}, {64, 3}};
    // The steps lie at 4 and 8 processors: 3 still gives none, 7 still gives one, and 64 gives no
    // more than 8 does.
    for (const auto& c : cases) EXPECT_EQ(WorkerCountFor(c.nProc), c.nWant) << c.nProc;
    SetProcessorCountOverride(5);
    EXPECT_EQ(GetProcessorCount(), 5u);
    SetProcessorCountOverride(0);
    // The machine's real count is unknown here, so only its lower bound can be checked.
    EXPECT_GE(GetProcessorCount(), 1u);
}

TEST_F(WorkerTest, StartIsIdempotentAndDestructionJoinsEveryThread) {
    const int nBase = SettledThreadCount();
    for (uint32_t nProc : {3u, 4u, 8u}) {
        SetProcessorCountOverride(nProc);
        auto p = Pipe16::Create(ColourConfig(), nullptr);
        const uint32_t nWant = WorkerCountFor(nProc);
        EXPECT_EQ(p->StartWorkers(), nWant);
        EXPECT_EQ(p->StartWorkers(), nWant);  // a second start creates nothing
        EXPECT_EQ(ThreadCount(nBase + int(nWant)), nBase + int(nWant));
        // The two values differ in the bits 0xC0, which are set here only when workers have
        // started.
        EXPECT_EQ(ParamLoad(p->params.nProcFlags), nWant ? 0xFF : 0x3f);
        EXPECT_EQ(p->UseWorkers(), nWant > 0);
        p.reset();
        EXPECT_EQ(ThreadCount(nBase), nBase);
    }
}

TEST_F(WorkerTest, RecordsThatGetNoWorkers) {
    SetProcessorCountOverride(8);
    PipelineConfig mono = ColourConfig();
    mono.nModelFlags = MFLAG_MONO;
    PipelineConfig isp = ColourConfig();
    isp.nModelFlags = MFLAG_RAWCONV;
    PipelineConfig off = ColourConfig();
    off.bWorkersAllowed = false;
    for (const PipelineConfig& c : {mono, isp, off}) {
        auto p = Pipe8::Create(c, nullptr);
        // The same 8 processors give a plain colour record three workers, so the zero comes from
        // the changed setting in each configuration.
        EXPECT_EQ(p->StartWorkers(), 0u);
        EXPECT_EQ(ParamLoad(p->params.nProcFlags) & PROC_WORKER_MASK, 0);
    }
}

std::atomic<int> g_nCreateCalls{0};
bool FailSecondCreate(std::thread* pThread, void (*pfn)(void*), void* pArg) {
    // fetch_add returns the value before the addition, so 1 means the second call. The counter has
    // to be set to 0 before each start or the failure would hit a different call.
    if (g_nCreateCalls.fetch_add(1) == 1) return false;
    return DefaultCreateWorkerThread(pThread, pfn, pArg);
}
bool FailEveryCreate(std::thread*, void (*)(void*), void*) { return false; }

bool FailThirdCreate(std::thread* pThread, void (*pfn)(void*), void* pArg) {
    if (g_nCreateCalls.fetch_add(1) == 2) return false;
    return DefaultCreateWorkerThread(pThread, pfn, pArg);
}

TEST_F(WorkerTest, FailedThreadStartLeavesNoPartialSetAndNoLeak) {
    const int nBase = SettledThreadCount();
    SetProcessorCountOverride(8);
    // Eight processors ask for three threads, so the failure comes with one real thread already
    // created in the first round and two in the second.
    for (WorkerThreadCreateFn pfn : {&FailSecondCreate, &FailThirdCreate}) {
        g_nCreateCalls = 0;
        SetWorkerThreadCreate(pfn);
        auto p = Pipe8::Create(ColourConfig(), nullptr);
        EXPECT_EQ(p->StartWorkers(), 0u);
        for (const auto& t : p->hWorkerThreads) EXPECT_FALSE(t.joinable());
        // The record is still alive at this point, so a matching count shows that StartWorkers
        // itself ended the threads and didn't leave them to the destructor.
        EXPECT_EQ(ThreadCount(nBase), nBase);
        EXPECT_EQ(ParamLoad(p->params.nProcFlags), 0x3f);
        EXPECT_FALSE(p->UseWorkers());
        // With no workers the frame thread keeps every row.
        std::vector<uint8_t> image(1081 * 192);
        // The return value is the first row left to the calling thread, so 0 means the whole
        // image. WaitStripes must then return at once, as nothing was handed out.
        EXPECT_EQ(p->DispatchStripes(image.data(), 1081, 192), 0);
        p->WaitStripes();
    }

    SetWorkerThreadCreate(&FailEveryCreate);
    auto q = Pipe8::Create(ColourConfig(), nullptr);
    EXPECT_EQ(q->StartWorkers(), 0u);
    EXPECT_EQ(ParamLoad(q->params.nProcFlags), 0x3f);
    EXPECT_EQ(q->pDoneEvent, nullptr);
    EXPECT_EQ(q->bWorkersRunning.load(), 0);
}

// Holds stripe index and row count. Workers append in whatever order they finish, so readers must
// go by the stored index and not by the position.
struct StripeLog {
    std::mutex mtx;
    std::vector<std::pair<uint32_t, int32_t>> stripes;
};
StripeLog g_log;

void LogStripe(Pipe8& rec, uint32_t i) {
    std::lock_guard<std::mutex> lock(g_log.mtx);
    g_log.stripes.push_back({i, rec.nStripeRows[i]});
}

TEST_F(WorkerTest, StripesSplitByWholeRows) {
    SetProcessorCountOverride(8);
    auto p = Pipe8::Create(ColourConfig(), nullptr);
    // Set before the threads exist, so no worker can read the pointer while it is being written.
    p->pfnStripeStages = &LogStripe;
    ASSERT_EQ(p->StartWorkers(), 3u);
    std::vector<uint8_t> image(1081 * 192);
    g_log.stripes.clear();
    {
        auto frame = p->EnterFrame();
        // 1081 / 4 is 270, so the three workers get rows 0..269, 270..539 and 540..809, and the
        // odd row goes to the calling thread.
        const int32_t nOwn = p->DispatchStripes(image.data(), 1081, 192);
        EXPECT_EQ(nOwn, 810);  // the frame thread takes rows 810..1080, 271 rows
        p->WaitStripes();
    }
    ASSERT_EQ(g_log.stripes.size(), 3u);
    for (auto [i, nRows] : g_log.stripes) {
        EXPECT_EQ(nRows, 270);
        // Stripe 2, for example, starts at row 540, which is byte 540 * 192 = 103680.
        EXPECT_EQ(p->pStripeData[i], image.data() + size_t(270) * i * 192);
    }
    // A second frame reuses the same threads.
    g_log.stripes.clear();
    p->DispatchStripes(image.data(), 1080, 192);
    p->WaitStripes();
    EXPECT_EQ(g_log.stripes.size(), 3u);
    EXPECT_EQ(p->nStripeRows[0], 270);
}

// Stripes that block until the test lets them go, so that the record is destroyed while the frame
// thread waits for them.
struct Gate {
    std::mutex mtx;
    std::condition_variable cv;
    bool bOpen = false;
    int nEntered = 0;
};
Gate g_gate;

void BlockingStripe(Pipe8& rec, uint32_t i) {
    {
        std::unique_lock<std::mutex> lock(g_gate.mtx);
        ++g_gate.nEntered;
        // The test thread and the stripe wait on the same condition variable for different
        // conditions, so all waiters are woken and each checks its own.
        g_gate.cv.notify_all();
        g_gate.cv.wait(lock, [] { return g_gate.bOpen; });
    }
    rec.pStripeData[i][0] = 1;  // written after the gate, read by the frame thread after its wait
}

TEST_F(WorkerTest, DestroyWhileFrameWaitsReleasesItAndJoinsWorkers) {
    const int nBase = SettledThreadCount();
    SetProcessorCountOverride(4);
    auto p = Pipe8::Create(ColourConfig(), nullptr);
    p->pfnStripeStages = &BlockingStripe;
    ASSERT_EQ(p->StartWorkers(), 1u);
    std::vector<uint8_t> image(1081 * 192);
    // The frame thread uses this plain pointer because another thread resets p, and reading p at
    // the same time would be a data race.
    Pipe8* raw = p.get();

    std::atomic<bool> bFrameDone{false};
    std::thread frame([&] {
        auto inFrame = raw->EnterFrame();
        raw->DispatchStripes(image.data(), 1081, 192);
        raw->WaitStripes();
        // Stripe 0 starts at the first byte of the image, so the 1 is there only if the wait
        // lasted until the blocked stripe had written it.
        bFrameDone = image[0] == 1;
    });
    {
        // Once the stripe has entered, the frame is known to have been dispatched, so destruction
        // can't begin before it.
        std::unique_lock<std::mutex> lock(g_gate.mtx);
        g_gate.cv.wait(lock, [] { return g_gate.nEntered == 1; });
    }
    // The worker is busy and the frame waits for it; destruction lets the frame finish with its
    // workers, then joins them.
    std::thread destroyer([&] { p.reset(); });
    {
        std::lock_guard<std::mutex> lock(g_gate.mtx);
        // Changed under the mutex, so the worker can't miss it between testing the condition and
        // going to sleep.
        g_gate.bOpen = true;
    }
    g_gate.cv.notify_all();
    frame.join();
    destroyer.join();
    EXPECT_TRUE(bFrameDone);
    EXPECT_EQ(ThreadCount(nBase), nBase);
}

}  // namespace
}  // namespace orvalix
