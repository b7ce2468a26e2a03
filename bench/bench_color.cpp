// The colour stage at 6.3 MP (3072 x 2048, RGB24 / RGB48) on one thread, per case, in megapixels per
// second. The image is re-filled from a pristine copy outside the timing so every pass sees the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pipeline/color_adjust.h"
#include "pipeline/demosaic.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/levels.h"
#include "pipeline/tone_curve.h"

namespace {

using namespace orvalix;

constexpr int32_t kW = 3072, kH = 2048;

// Cases: 0 matrix only, 1 tone only, 2 matrix and tone, 3 chrome with hue, 4 level stage, 5 curve stage.
template <class T>
std::unique_ptr<ImagePipeline<T>> Record(int nCase) {
    PipelineConfig c;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW16] = 1;
    c.nWidth = c.nOutWidth = c.nMaxWidth = 64;
    c.nHeight = c.nOutHeight = c.nMaxHeight = 64;
    c.nMaxExpoTime = 1000000;
    c.bToneCurve = true;
    auto p = ImagePipeline<T>::Create(c, nullptr);
    if (nCase == 0 || nCase == 2 || nCase == 3) ImagePipeline<T>::PutHueSatBright(p.get(), 30, 200, 0);
    if (nCase == 1 || nCase == 2) ImagePipeline<T>::PutContrastGamma(p.get(), 20, 120);
    const uint8_t aLow[4] = {10, 12, 14, 16}, aHigh[4] = {240, 230, 220, 210};
    if (nCase == 4) ImagePipeline<T>::PutLevelRange(p.get(), aLow, aHigh);
    return p;
}

template <class T>
void BM_ColorStage(benchmark::State& state) {
    const int nCase = int(state.range(0));
    auto rec = Record<T>(nCase);
    const size_t nStride = DemosaicRowSamples<T>(kW, 3);
    std::vector<T> pristine(nStride * size_t(kH));
    std::mt19937 rng(4321);
    for (T& v : pristine) v = T(rng());
    std::vector<T> img = pristine;
    auto lock = rec->LockTablesShared();
    PipelineParams snap = LoadParams(rec->params);
    snap.bChrome = nCase == 3 ? 1 : 0;
    const ColorAdjustState<T> st = ColorAdjustStateOf(*rec, snap);
    const CurveTable<T> curve = ToneCurveOf(*rec);
    for (auto _ : state) {
        state.PauseTiming();
        img = pristine;
        state.ResumeTiming();
        if (nCase <= 3) {
            ApplyColorAdjust(st, kW, kH, img.data(), nStride, 3);
        } else if (nCase == 4) {
            ApplyRecordLevels(*rec, false, kW, kH, img.data(), nStride, 3);
        } else {
            ApplyLut3(curve.pTable, curve.nEntries, kW, kH, img.data(), nStride, 3);
        }
        benchmark::DoNotOptimize(img.data());
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(kW) * kH * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_ColorStage, uint8_t)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ColorStage, uint16_t)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
