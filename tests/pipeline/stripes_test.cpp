/*
 * Checks how RunStripeStages cuts an image into row stripes for the workers and the frame thread,
 * and that pixels and histogram come out the same whatever the worker count. MakeRecord builds a
 * pipeline for a pretended processor count, and the tests pass in their own stage functions, which
 * note the stripe received, do checkable arithmetic on the pixels or hold the workers at a gate.
 * Stage functions run on several threads at once, so what they note goes into globals under a
 * mutex.
 */
#include "pipeline/stripes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <random>
#include <vector>

#include "pipeline/histogram.h"

namespace orvalix {
namespace {

using Pipe8 = ImagePipeline<uint8_t>;
using Pipe16 = ImagePipeline<uint16_t>;

// The worker count follows from nProc: the tests below expect none for 2 processors, one for 4 and
// three for 8. The override stays set through Create and StartWorkers, then returns to 0 so that
// later records do not inherit it.
template <class T>
std::unique_ptr<ImagePipeline<T>> MakeRecord(uint32_t nProc, uint32_t nOutFormat = OUTFMT_RGB24) {
    SetProcessorCountOverride(nProc);
    PipelineConfig c;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = sizeof(T) == 2;
    c.nOutFormat = nOutFormat;
    c.nWidth = c.nOutWidth = c.nMaxWidth = 64;
    c.nHeight = c.nOutHeight = c.nMaxHeight = 48;
    auto p = ImagePipeline<T>::Create(c, nullptr);
    p->StartWorkers();
    SetProcessorCountOverride(0);
    return p;
}

class StripesTest : public ::testing::Test {
protected:
    // Both settings outlive a test body, so a test that stops early at an ASSERT would otherwise
    // pass its own on to the next.
    void TearDown() override {
        SetProcessorCountOverride(0);
        SetWorkerThreadCreate(nullptr);
    }
};

struct Seen {
    bool bFrameThread;
    int32_t nFirstRow, nRows;
    bool bRowsAtFirst, bOwnCounts;
    // Sorts the workers by first row and the frame thread last, so the records line up with the
    // expected table however the threads were scheduled.
    bool operator<(const Seen& o) const {
        return bFrameThread != o.bFrameThread ? o.bFrameThread : nFirstRow < o.nFirstRow;
    }
};
std::mutex g_mtx;
std::vector<Seen> g_seen;
const uint8_t* g_pImage = nullptr;

void RecordStripe(Pipe8& rec, const StripeRows& s) {
    std::lock_guard<std::mutex> lock(g_mtx);
    const bool bFrameThread = s.aHistCount == rec.aHistCount;
    // Each worker counts into the set of its own index, the frame thread into aHistCount.
    bool bOwnCounts = bFrameThread;
    // Workers get equal row counts, so worker i must start at nRows * i: with 1081 rows in four
    // stripes, index 2 starts at 270 * 2 = 540. A worker stripe whose counters match none of the
    // three arrays stays false.
    for (int32_t i = 0; i < 3; ++i)
        if (s.aHistCount == rec.aHistCountWorkers[i]) bOwnCounts = s.nFirstRow == s.nRows * i;
    g_seen.push_back({bFrameThread, s.nFirstRow, s.nRows, s.pRows == g_pImage + size_t(s.nFirstRow) * s.nRowBytes,
                      bOwnCounts});
}

std::vector<Seen> RunRecording(Pipe8& rec, int32_t nHeight) {
    std::vector<uint8_t> image(size_t(nHeight) * WorkRowBytes(rec, 64));
    g_pImage = image.data();
    g_seen.clear();
    {
        auto frame = rec.EnterFrame();
        RunStripeStages<uint8_t>(rec, image.data(), 64, nHeight, &RecordStripe);
    }
    std::sort(g_seen.begin(), g_seen.end());
    return g_seen;
}

TEST_F(StripesTest, RowSplitByProcessorCount) {
    // Rows are divided by the number of stripes, rounding down, and the frame thread takes the
    // remainder: 1081 rows in four stripes give 270 to each of three workers and 1081 - 810 = 271
    // to the frame thread. With 2 rows in four stripes the workers' share rounds down to 0, so the
    // frame thread does both.
    const struct {
        uint32_t nProc;
        int32_t nHeight;
        bool bPaused;
        std::vector<std::pair<int32_t, int32_t>> stripes;  // first row, rows; the frame thread's last
    } cases[] = {
        {2, 1080, false, {{0, 1080}}},
        {3, 1081, false, {{0, 1081}}},
        {4, 1080, false, {{0, 540}, {540, 540}}},
        {7, 5, false, {{0, 2}, {2, 3}}},
        {8, 1080, false, {{0, 270}, {270, 270}, {540, 270}, {810, 270}}},
        {8, 1081, false, {{0, 270}, {270, 270}, {540, 270}, {810, 271}}},
        {16, 2, false, {{0, 0}, {0, 0}, {0, 0}, {0, 2}}},
        {8, 1081, true, {{0, 1081}}},  // PROC_USE_WORKERS cleared: the frame thread does all
    };
    for (const auto& c : cases) {
        auto p = MakeRecord<uint8_t>(c.nProc);
        if (c.bPaused) SetPipelineProcessFlags(p.get(), uint8_t(PROC_THREADED | PROC_STAGE_MASK));
        const std::vector<Seen> seen = RunRecording(*p, c.nHeight);
        ASSERT_EQ(seen.size(), c.stripes.size()) << c.nProc << " " << c.nHeight;
        for (size_t k = 0; k < c.stripes.size(); ++k) {
            SCOPED_TRACE(testing::Message() << c.nProc << " procs, " << c.nHeight << " rows, stripe " << k);
            EXPECT_EQ(seen[k].bFrameThread, k + 1 == c.stripes.size());
            EXPECT_EQ(seen[k].nFirstRow, c.stripes[k].first);
            EXPECT_EQ(seen[k].nRows, c.stripes[k].second);
            EXPECT_TRUE(seen[k].bRowsAtFirst);
            EXPECT_TRUE(seen[k].bOwnCounts);
        }
    }
}

std::atomic<int> g_nCreateCalls{0};
// fetch_add returns the count before the call, so the first start succeeds, the second is refused
// and later ones would be let through again.
bool FailSecondCreate(std::thread* pThread, void (*pfn)(void*), void* pArg) {
    if (g_nCreateCalls.fetch_add(1) == 1) return false;
    return DefaultCreateWorkerThread(pThread, pfn, pArg);
}

// Eight processors would give three workers. One start is let through before the refusal, yet the
// record must report none and run the image as a single stripe.
TEST_F(StripesTest, FailedWorkerStartRunsEveryRowOnTheFrameThread) {
    g_nCreateCalls = 0;
    SetWorkerThreadCreate(&FailSecondCreate);
    auto p = MakeRecord<uint8_t>(8);
    EXPECT_EQ(p->nWorkers.load(), 0u);
    const std::vector<Seen> seen = RunRecording(*p, 1081);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].bFrameThread);
    EXPECT_EQ(seen[0].nFirstRow, 0);
    EXPECT_EQ(seen[0].nRows, 1081);
}

// A synthetic stage set: a per-pixel map that depends on the image row, the histogram, and a
// second map, so a wrong row index, a skipped or doubled stripe or a stale count shows.
template <class T>
void SyntheticStages(ImagePipeline<T>& rec, const StripeRows& s) {
    const uint32_t nSamples = WorkPixelSamples(rec);
    const uint32_t nMax = (1u << rec.nBits) - 1;
    for (int32_t r = 0; r < s.nRows; ++r) {
        T* px = reinterpret_cast<T*>(s.pRows + size_t(r) * s.nRowBytes);
        const uint32_t nRow = uint32_t(s.nFirstRow + r);
        // nRow counts from the top of the image, not of the stripe, so a wrong nFirstRow changes
        // pixels. At 8 bits a sample of 200 in row 3 becomes (1400 + 3) & 255 = 123, and the XOR
        // below makes it 126.
        for (int32_t x = 0; x < s.nWidth * int32_t(nSamples); ++x) px[x] = T((px[x] * 7u + nRow) & nMax);
    }
    // Counting sits between the two maps, so the histogram holds values from before the XOR.
    CountStripeHistogram(rec, s);
    for (int32_t r = 0; r < s.nRows; ++r) {
        T* px = reinterpret_cast<T*>(s.pRows + size_t(r) * s.nRowBytes);
        for (int32_t x = 0; x < s.nWidth * int32_t(nSamples); ++x) px[x] = T(px[x] ^ 5u);
    }
}

template <class T>
struct Frame {
    std::vector<uint8_t> image;
    float aHistogram[4][256];
};

template <class T>
Frame<T> RunFrame(ImagePipeline<T>& rec, const std::vector<uint8_t>& input, int32_t nWidth, int32_t nHeight,
                  bool bGrey) {
    Frame<T> f;
    f.image = input;
    ParamStore(rec.params.bChrome, int32_t(bGrey));
    // Without this request the frame would leave aHistogram as it was.
    rec.bHistPending = 1;
    {
        auto frame = rec.EnterFrame();
        auto tables = rec.LockTablesShared();
        RunStripeStages<T>(rec, f.image.data(), nWidth, nHeight, &SyntheticStages<T>);
    }
    std::lock_guard<std::recursive_mutex> lock(rec.histMutex);
    std::memcpy(f.aHistogram, rec.aHistogram, sizeof(f.aHistogram));
    return f;
}

template <class T>
std::vector<uint8_t> RandomImage(const ImagePipeline<T>& rec, int32_t nWidth, int32_t nHeight, uint32_t nSeed) {
    std::vector<uint8_t> image(WorkRowBytes(rec, nWidth) * size_t(nHeight));
    std::mt19937 rng(nSeed);
    const uint32_t nMax = (1u << rec.nBits) - 1;
    T* px = reinterpret_cast<T*>(image.data());
    for (size_t i = 0; i < image.size() / sizeof(T); ++i) px[i] = T(rng() & nMax);
    return image;
}

template <class T>
void ExpectSameForEveryWorkerCount(uint32_t nOutFormat) {
    auto p0 = MakeRecord<T>(2, nOutFormat);
    auto p1 = MakeRecord<T>(4, nOutFormat);
    auto p3 = MakeRecord<T>(8, nOutFormat);
    ASSERT_EQ(p0->nWorkers.load(), 0u);
    ASSERT_EQ(p1->nWorkers.load(), 1u);
    ASSERT_EQ(p3->nWorkers.load(), 3u);
    // Uneven and tiny heights: 17 rows in four stripes split 4, 4, 4, 5, while 3 rows or 1 leave
    // the three workers with empty stripes.
    const struct {
        int32_t nWidth, nHeight;
    } sizes[] = {{64, 48}, {33, 17}, {7, 3}, {5, 1}};
    uint32_t nSeed = 1;
    for (auto [w, h] : sizes) {
        // Colour, then grey, then colour again: a grey frame must not carry channel counts of the
        // colour frame before it.
        for (bool bGrey : {false, true, false, true}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " grey " << bGrey << " format " << nOutFormat);
            // A new seed per frame keeps a histogram left over from the frame before from passing
            // as the right one.
            const std::vector<uint8_t> in = RandomImage(*p0, w, h, nSeed++);
            const Frame<T> f0 = RunFrame(*p0, in, w, h, bGrey);
            const Frame<T> f1 = RunFrame(*p1, in, w, h, bGrey);
            const Frame<T> f3 = RunFrame(*p3, in, w, h, bGrey);
            EXPECT_EQ(f0.image, f1.image);
            EXPECT_EQ(f0.image, f3.image);
            EXPECT_EQ(std::memcmp(f0.aHistogram, f1.aHistogram, sizeof(f0.aHistogram)), 0);
            EXPECT_EQ(std::memcmp(f0.aHistogram, f3.aHistogram, sizeof(f0.aHistogram)), 0);
            if (bGrey || WorkPixelSamples(*p0) == 1) {
                for (int a = 1; a < 4; ++a)
                    EXPECT_EQ(std::memcmp(f3.aHistogram[a], f3.aHistogram[0], sizeof(f3.aHistogram[0])), 0);
            }

            // Counting the whole image once, with the finish flag, agrees.
            std::vector<uint8_t> once = in;
            const uint32_t nSamples = WorkPixelSamples(*p0);
            const uint32_t nMax = (1u << p0->nBits) - 1;
            const size_t nRowBytes = WorkRowBytes(*p0, w);
            for (int32_t y = 0; y < h; ++y) {
                T* px = reinterpret_cast<T*>(once.data() + size_t(y) * nRowBytes);
                // Repeats the first map of SyntheticStages and not the XOR, since that is the
                // point where the stripes are counted.
                for (int32_t x = 0; x < w * int32_t(nSamples); ++x) px[x] = T((px[x] * 7u + uint32_t(y)) & nMax);
            }
            uint32_t aCount[4][256];
            {
                auto tables = p0->LockTablesShared();
                AccumulateHistogram(*p0, bGrey, once.data(), w, h, true, aCount);
            }
            EXPECT_EQ(std::memcmp(p0->aHistogram, f3.aHistogram, sizeof(f3.aHistogram)), 0);
        }
    }
}

TEST_F(StripesTest, OutputAndHistogramIndependentOfWorkerCount) {
    ExpectSameForEveryWorkerCount<uint8_t>(OUTFMT_RGB24);
    ExpectSameForEveryWorkerCount<uint8_t>(OUTFMT_RGB32);
    ExpectSameForEveryWorkerCount<uint16_t>(OUTFMT_RGB48);
    ExpectSameForEveryWorkerCount<uint16_t>(OUTFMT_GREY16);
}

TEST_F(StripesTest, NoHistogramRequestLeavesTheHistogramAlone) {
    auto p = MakeRecord<uint8_t>(8);
    const std::vector<uint8_t> in = RandomImage(*p, 16, 16, 7);
    // Fills the histogram from one image first; the next image has another seed, so an unwanted
    // recount would show.
    RunFrame(*p, in, 16, 16, false);
    float aBefore[4][256];
    std::memcpy(aBefore, p->aHistogram, sizeof(aBefore));
    std::vector<uint8_t> image = RandomImage(*p, 16, 16, 8);
    p->bHistPending = 0;
    RunStripeStages<uint8_t>(*p, image.data(), 16, 16, &SyntheticStages<uint8_t>);
    EXPECT_EQ(std::memcmp(aBefore, p->aHistogram, sizeof(aBefore)), 0);
}

// The record is destroyed while the frame thread runs its stripes and waits for a worker; the
// frame completes with every stripe processed and every thread is joined.
std::mutex g_gateMtx;
std::condition_variable g_gateCv;
bool g_bGateOpen = false;
int g_nEntered = 0;

void GatedStages(Pipe8& rec, const StripeRows& s) {
    // Only workers stop here; the frame thread does its own stripe and then waits for them.
    if (s.aHistCount != rec.aHistCount) {
        std::unique_lock<std::mutex> lock(g_gateMtx);
        ++g_nEntered;
        g_gateCv.notify_all();
        g_gateCv.wait(lock, [] { return g_bGateOpen; });
    }
    SyntheticStages(rec, s);
}

TEST_F(StripesTest, DestroyWhileTheFrameWaitsCompletesTheFrame) {
    auto p = MakeRecord<uint8_t>(8);
    ASSERT_EQ(p->nWorkers.load(), 3u);
    const std::vector<uint8_t> in = RandomImage(*p, 32, 40, 11);
    const Frame<uint8_t> want = RunFrame(*MakeRecord<uint8_t>(2), in, 32, 40, false);
    std::vector<uint8_t> image = in;
    // The destroyer thread changes p through reset, so the frame thread works through a plain
    // pointer taken beforehand.
    Pipe8* raw = p.get();
    raw->bHistPending = 1;
    std::thread frame([&] {
        auto inFrame = raw->EnterFrame();
        RunStripeStages<uint8_t>(*raw, image.data(), 32, 40, &GatedStages);
    });
    {
        std::unique_lock<std::mutex> lock(g_gateMtx);
        // Three entries show that the frame is under way and each worker holds a stripe, so
        // destruction cannot start before the frame does.
        g_gateCv.wait(lock, [] { return g_nEntered == 3; });
    }
    std::thread destroyer([&] { p.reset(); });
    {
        std::lock_guard<std::mutex> lock(g_gateMtx);
        // Changed under the mutex, so a worker that has just read false cannot miss the
        // notification before it sleeps.
        g_bGateOpen = true;
    }
    g_gateCv.notify_all();
    frame.join();
    destroyer.join();
    EXPECT_EQ(image, want.image);
}

}  // namespace
}  // namespace orvalix
