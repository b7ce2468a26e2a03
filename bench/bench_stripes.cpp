// Per-frame stripe stages at 6.3 MP (3072 x 2048 RGB24 and RGB48) with 0, 1 and 3 stripe workers:
// a synthetic per-pixel stage of tone-table cost plus the histogram count, in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "pipeline/image_pipeline.h"
#include "pipeline/stripes.h"

namespace {

using namespace orvalix;

constexpr int32_t kWidth = 3072, kHeight = 2048;

template <class T>
void TableStage(ImagePipeline<T>& rec, const StripeRows& s) {
    const T* pLut = rec.ToneLut();
    const uint32_t nSamples = WorkPixelSamples(rec);
    for (int32_t r = 0; r < s.nRows; ++r) {
        // The stride is in bytes, so the row offset is applied before the cast to T.
        T* px = reinterpret_cast<T*>(s.pRows + size_t(r) * s.nRowBytes);
        for (int32_t x = 0; x < s.nWidth * int32_t(nSamples); ++x) px[x] = pLut[px[x]];
    }
    // Runs after the lookups, so the histogram counts the mapped values.
    CountStripeHistogram(rec, s);
}

template <class T>
void BM_StripeStages(benchmark::State& state) {
    const uint32_t nWorkers = uint32_t(state.range(0));
    // Arguments 0, 1 and 3 select 1, 4 and 8 processors; the override must span StartWorkers.
    SetProcessorCountOverride(nWorkers == 0 ? 1 : (nWorkers == 1 ? 4 : 8));
    PipelineConfig c;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = sizeof(T) == 2;
    c.nOutFormat = sizeof(T) == 1 ? OUTFMT_RGB24 : OUTFMT_RGB48;
    c.nWidth = c.nOutWidth = c.nMaxWidth = kWidth;
    c.nHeight = c.nOutHeight = c.nMaxHeight = kHeight;
    auto p = ImagePipeline<T>::Create(c, nullptr);
    p->StartWorkers();
    SetProcessorCountOverride(0);
    if (!p || p->nWorkers.load() != nWorkers) {
        state.SkipWithError("worker count not available");
        return;
    }
    std::vector<uint8_t> image(WorkRowBytes(*p, kWidth) * size_t(kHeight));
    std::mt19937 rng(1);
    T* px = reinterpret_cast<T*>(image.data());
    const uint32_t nMax = (1u << p->nBits) - 1;
    // The mask keeps each sample, used as a table index, within the record's bit depth.
    for (size_t i = 0; i < image.size() / sizeof(T); ++i) px[i] = T(rng() & nMax);
    for (auto _ : state) {
        p->bHistPending = 1;
        // Both guards end with the iteration, so taking and releasing them is timed too.
        auto frame = p->EnterFrame();
        auto tables = p->LockTablesShared();
        RunStripeStages<T>(*p, image.data(), kWidth, kHeight, &TableStage<T>);
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// Wall time is used because the main thread's CPU time would leave out the workers.
BENCHMARK(BM_StripeStages<uint8_t>)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StripeStages<uint16_t>)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
