// Demosaic throughput per method, frame size and sample depth, in megapixels per second on one
// thread. Where OpenCV's imgproc is installed, its Bayer conversions run on the same frames, and
// the run ends with the targets of the heavier methods on the largest frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <tuple>
#include <random>
#include <vector>

#include "bench_scene.h"
#include "pipeline/bayer.h"
#include "pipeline/demosaic.h"
#include "pipeline/demosaic_reference.h"
#include "pipeline/demosaic_work.h"

#if __has_include(<opencv2/imgproc.hpp>)
#include <opencv2/imgproc.hpp>
#define ORVALIX_BENCH_OPENCV 1
#endif

namespace {

using namespace orvalix;

using bench::FrameSize;
using bench::kSizes;
using bench::Scene;

// Seconds per frame: (depth in bytes, method, size) and OpenCV's (depth, kind, size).
std::map<std::tuple<int, int, int>, double> g_ourSeconds, g_openCvSeconds;

double SecondsPerFrame(benchmark::State& state, std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(state.iterations());
}

template <typename T>
void BM_Demosaic(benchmark::State& state) {
    const uint32_t nMethod = uint32_t(state.range(0));
    const FrameSize fs = kSizes[state.range(1)];
    const int nBits = int(sizeof(T) * 8);
    const std::vector<T> in = Scene<T>(fs.w, fs.h, nBits);
    std::vector<T> out(DemosaicRowSamples<T>(fs.w, 3) * size_t(fs.h));
    DemosaicWork work;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Demosaic<T>(BAYER_RGGB, nMethod, fs.w, fs.h, in.data(), out.data(), nBits, 3, {}, &work);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (state.iterations() > 0)
        g_ourSeconds[{int(sizeof(T)), int(nMethod), int(state.range(1))}] = SecondsPerFrame(state, t0);
    const double nPixels = double(fs.w) * fs.h;
    state.counters["MP/s"] = benchmark::Counter(nPixels * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["work_B/px"] = double(work.Capacity()) / nPixels;
    state.counters["work_MB"] = double(work.Capacity()) / 1e6;
}

void MethodArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"method", "size"});
    for (int m = 0; m < 4; ++m)
        for (int s = 0; s < 3; ++s) b->Args({m, s});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Demosaic<uint8_t>)->Apply(MethodArgs);
BENCHMARK(BM_Demosaic<uint16_t>)->Apply(MethodArgs);

// The plain reference forms on the smallest frame, for the speed-up of the kernels.
template <typename T>
void BM_Reference(benchmark::State& state) {
    namespace ref = demosaic::reference;
    const int nMethod = int(state.range(0));
    const FrameSize fs = kSizes[0];
    const int nBits = int(sizeof(T) * 8);
    const std::vector<T> in = Scene<T>(fs.w, fs.h, nBits);
    std::vector<T> out(DemosaicRowSamples<T>(fs.w, 3) * size_t(fs.h));
    using Fn = void (*)(uint32_t, const T*, T*, int, int, int, int);
    static constexpr Fn aFn[] = {ref::Bilinear<T>, ref::Vng<T>, ref::Edge<T>, ref::Ahd<T>};
    for (auto _ : state) {
        aFn[nMethod](BAYER_RGGB, in.data(), out.data(), fs.w, fs.h, nBits, 3);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(fs.w) * fs.h * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Reference<uint8_t>)->ArgName("method")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reference<uint16_t>)->ArgName("method")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ORVALIX_BENCH_OPENCV
// Only the speed is compared: the pattern constant is chosen by layout (red at the first sample,
// as BAYER_RGGB), and OpenCV's rules differ from ours in detail.
template <typename T>
void BM_OpenCv(benchmark::State& state) {
    static const int aCode[] = {cv::COLOR_BayerBG2RGB, cv::COLOR_BayerBG2RGB_VNG, cv::COLOR_BayerBG2RGB_EA};
    const int nKind = int(state.range(0));
    const FrameSize fs = kSizes[state.range(1)];
    const int nBits = int(sizeof(T) * 8);
    if (nKind == 1 && sizeof(T) != 1) {
        state.SkipWithError("OpenCV VNG takes 8-bit input only");
        return;
    }
    std::vector<T> in = Scene<T>(fs.w, fs.h, nBits);
    const int nType = sizeof(T) == 1 ? CV_8UC1 : CV_16UC1;
    cv::Mat src(fs.h, fs.w, nType, in.data()), dst;
    cv::setNumThreads(1);  // the comparison is per thread
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cv::cvtColor(src, dst, aCode[nKind]);
        benchmark::DoNotOptimize(dst.data);
    }
    if (state.iterations() > 0)
        g_openCvSeconds[{int(sizeof(T)), nKind, int(state.range(1))}] = SecondsPerFrame(state, t0);
    state.counters["MP/s"] =
        benchmark::Counter(double(fs.w) * fs.h * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void OpenCvArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"kind", "size"});
    for (int k = 0; k < 3; ++k)
        for (int s = 0; s < 3; ++s) b->Args({k, s});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_OpenCv<uint8_t>)->Apply(OpenCvArgs);
BENCHMARK(BM_OpenCv<uint16_t>)->Apply(OpenCvArgs);
#endif

// Our time over OpenCV's for a method and an OpenCV kind on the 20-megapixel frame, with the target.
void PrintTargets() {
    const int s = 2;
    std::printf("\nTargets on the %dx%d frame (ratios of times in this run):\n", kSizes[s].w, kSizes[s].h);
    struct Target {
        const char* pName;
        int nMethod, nKind;
        double dTarget;
    };
    static constexpr Target kTargets[] = {
        {"8-bit homogeneity-directed / OpenCV bilinear", 3, 0, 25.0},
        {"8-bit edge-directed / OpenCV edge-aware", 2, 2, 4.0},
    };
    for (const Target& t : kTargets) {
        const auto a = g_ourSeconds.find({1, t.nMethod, s});
        const auto b = g_openCvSeconds.find({1, t.nKind, s});
        if (a == g_ourSeconds.end() || b == g_openCvSeconds.end()) {
            std::printf("  %-50s not measured\n", t.pName);
            continue;
        }
        const double r = a->second / b->second;
        std::printf("  %-50s %8.2fx  (target <= %.1fx)  %s\n", t.pName, r, t.dTarget, r <= t.dTarget ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char** argv) { return orvalix::bench::RunThenSummarise(argc, argv, &PrintTargets); }
