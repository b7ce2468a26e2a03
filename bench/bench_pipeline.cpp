// The whole per-frame path of the pipeline record (raw frame to finished output image) and the
// bilinear demosaic alone, on 8-bit and 12-bit frames at 1.2, 6.3 and 20 megapixels, in megapixels
// per second and per thread. Where OpenCV's imgproc is installed, each case also times OpenCV's
// Bayer-to-RGB conversion of the same frame and reports our time over OpenCV's ("vs_opencv").
// Each frame case also reports the record's working memory per pixel and the allocations made
// while the frames were timed; the run ends with the speed targets on the largest frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <memory>
#include <random>
#include <vector>

#include "bench_scene.h"
#include "pipeline/bayer.h"
#include "pipeline/color_tables.h"
#include "pipeline/demosaic.h"
#include "pipeline/geometry_image.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/image_pipeline_workers.h"
#include "pipeline/process_frame.h"
#include "pipeline/process_frame_pack.h"
#include "pipeline/yuv422.h"

#if __has_include(<opencv2/imgproc.hpp>)
#include <opencv2/imgproc.hpp>
#define ORVALIX_BENCH_OPENCV 1
#endif

namespace {

// Allocations counted while g_bCountAllocs is set (the timed frames only).
std::atomic<bool> g_bCountAllocs{false};
std::atomic<uint64_t> g_nAllocs{0};

}  // namespace

// The replacements pair malloc with free throughout; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
    if (g_bCountAllocs.load(std::memory_order_relaxed)) g_nAllocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace orvalix;

// Seconds per frame of each case: depth in bytes, size, busy, processors, mono.
using CaseKey = std::tuple<int, int, int, int, int>;
std::map<CaseKey, double> g_frameSeconds;
std::map<std::pair<int, int>, double> g_bilinearSeconds;  // depth, size

using bench::FrameSize;
using bench::kSizes;
using bench::Scene;

#ifdef ORVALIX_BENCH_OPENCV
// Seconds per frame of OpenCV's bilinear Bayer conversion (red at the first sample, as BAYER_RGGB),
// the best of a few runs, measured once per frame size and depth.
template <typename T>
double OpenCvSeconds(const std::vector<T>& in, int w, int h) {
    static std::map<std::pair<int, int>, double> cache;
    const auto key = std::make_pair(w, int(sizeof(T)));
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    cv::Mat src(h, w, sizeof(T) == 1 ? CV_8UC1 : CV_16UC1, const_cast<T*>(in.data())), dst;
    double best = 1e30;
    cv::setNumThreads(1);  // the comparison is per thread
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        cv::cvtColor(src, dst, cv::COLOR_BayerBG2RGB);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    cache[key] = best;
    return best;
}
#endif

template <typename T>
void Report(benchmark::State& state, const std::vector<T>& in, int w, int h, unsigned nThreads, double dSeconds) {
    const double nPixels = double(w) * h;
    state.counters["MP/s"] = benchmark::Counter(nPixels * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MP/s/thread"] =
        benchmark::Counter(nPixels * 1e-6 * double(state.iterations()) / nThreads, benchmark::Counter::kIsRate);
#ifdef ORVALIX_BENCH_OPENCV
    if (state.iterations() > 0) state.counters["vs_opencv"] = dSeconds / double(state.iterations()) / OpenCvSeconds(in, w, h);
#else
    (void)in;
    (void)dSeconds;
#endif
}

// Settings that switch every stripe stage and the raw-domain tables on.
template <typename T>
void MakeBusy(ImagePipeline<T>& rec, std::vector<T>& linear) {
    const uint32_t nMax = (1u << rec.nBits) - 1;
    const T aLevel[3] = {T(nMax / 64), T(nMax / 64), T(nMax / 64)};
    rec.PutBlackLevel(aLevel);
    const int32_t aGain[3] = {150, 128, 110};
    rec.PutWbGain(aGain);
    linear.resize(ImagePipeline<T>::N);
    for (size_t i = 0; i < linear.size(); ++i) linear[i] = T(std::min<size_t>(nMax, i));
    rec.SetLinear(linear.data());
    ImagePipeline<T>::PutHueSatBright(&rec, 0, 150, 0);
    ImagePipeline<T>::PutContrastGamma(&rec, 0, 120);
    const uint8_t aLow[4] = {4, 4, 4, 4}, aHigh[4] = {250, 250, 250, 250};
    ImagePipeline<T>::PutLevelRange(&rec, aLow, aHigh);
    ImagePipeline<T>::PutVignetting(&rec, 0.3, 0.2);
    rec.PutVignetEnable(true);
    rec.nHistMode.store(3);
}

template <typename T>
std::unique_ptr<ImagePipeline<T>> MakeRecord(const FrameSize& fs, bool bMono, uint32_t nProc) {
    SetProcessorCountOverride(nProc);
    PipelineConfig c;
    c.nModelFlags = bMono ? MFLAG_MONO : 0;
    c.bTempTintMode = false;
    c.bToneCurve = true;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = sizeof(T) == 2;
    c.nOutFormat = OUTFMT_RGB24;
    c.nBayer = BAYER_RGGB;
    c.nWidth = c.nOutWidth = c.nMaxWidth = fs.w;
    c.nHeight = c.nOutHeight = c.nMaxHeight = fs.h;
    auto p = ImagePipeline<T>::Create(c, nullptr);
    if (p) p->StartWorkers();
    SetProcessorCountOverride(0);
    return p;
}

// Bytes the record keeps for its frames besides input and output: work image, rotation scratch,
// demosaic work, vignetting tables, statistics counts and the pack's curve table.
template <typename T>
size_t WorkingBytes(const ImagePipeline<T>& rec) {
    size_t n = (rec.pWork ? rec.nWorkBytes : 0) + (rec.pRotateScratch ? rec.nRotateScratch : 0) +
               rec.demosaicWork.Capacity();
    if (rec.pVignetRadius) n += size_t(rec.nWidth) * size_t(rec.nHeight) * sizeof(int32_t);
    if (rec.pVignetGain) n += rec.nVignetGain * sizeof(double);
    if (rec.pStatsCounts) n += 3 * sizeof(uint32_t) << rec.nBits;
    if (rec.pPackCurve) n += kPackTableBytes;
    return n;
}

// Args: size, busy (0 defaults, 1 every stage), processors seen by the worker start (1, 4, 8 give
// 0, 1, 3 workers), mono.
template <typename T>
void BM_ProcessFrame(benchmark::State& state) {
    const FrameSize fs = kSizes[state.range(0)];
    const bool bBusy = state.range(1) != 0;
    const uint32_t nProc = uint32_t(state.range(2));
    const bool bMono = state.range(3) != 0;
    auto p = MakeRecord<T>(fs, bMono, nProc);
    if (!p) {
        state.SkipWithError("record not created");
        return;
    }
    std::vector<T> linear;
    if (bBusy) MakeBusy(*p, linear);
    const int nBits = p->nBits;
    const std::vector<T> scene = Scene<T>(fs.w, fs.h, nBits);
    std::vector<T> raw(scene.size());
    std::vector<uint8_t> out(BitmapBytes<uint8_t>(fs.w, fs.h, 3));
    double dSeconds = 0;
    uint64_t nAllocs = 0;
    for (auto _ : state) {
        std::memcpy(raw.data(), scene.data(), raw.size() * sizeof(T));
        const uint64_t nAllocsBefore = g_nAllocs.load();
        g_bCountAllocs.store(true);
        const auto t0 = std::chrono::steady_clock::now();
        if constexpr (sizeof(T) == 1) {
            if (bMono)
                ProcessMonoFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
            else
                ProcessRawColorFrame(p.get(), raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
        } else {
            if (bMono)
                ProcessMonoFrame(p.get(), raw.data(), raw.size() * 2, out.data(), out.size(), nullptr, 0, nullptr, 1);
            else
                ProcessRawColorFrame(p.get(), raw.data(), raw.size() * 2, out.data(), out.size(), nullptr, 0, nullptr,
                                     1);
        }
        const auto t1 = std::chrono::steady_clock::now();
        g_bCountAllocs.store(false);
        // The first frame of a record builds its buffers; later frames must allocate nothing.
        if (state.iterations() > 0) nAllocs += g_nAllocs.load() - nAllocsBefore;
        const double d = std::chrono::duration<double>(t1 - t0).count();
        dSeconds += d;
        state.SetIterationTime(d);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Report(state, scene, fs.w, fs.h, 1 + p->nWorkers.load(), dSeconds);
    if (state.iterations() > 0) {
        const double nPixels = double(fs.w) * fs.h;
        state.counters["work_B/px"] = double(WorkingBytes(*p)) / nPixels;
        state.counters["allocs/frame"] = double(nAllocs) / double(state.iterations());
        g_frameSeconds[CaseKey(int(sizeof(T)), int(state.range(0)), int(bBusy), int(nProc), int(bMono))] =
            dSeconds / double(state.iterations());
    }
}

void FrameArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"size", "busy", "proc", "mono"});
    for (int s = 0; s < 3; ++s) {
        b->Args({s, 0, 1, 0});
        b->Args({s, 1, 1, 0});
        b->Args({s, 1, 4, 0});
        b->Args({s, 1, 8, 0});
        b->Args({s, 0, 1, 1});
    }
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}

BENCHMARK(BM_ProcessFrame<uint8_t>)->Apply(FrameArgs);
BENCHMARK(BM_ProcessFrame<uint16_t>)->Apply(FrameArgs);

// A camera's 4:2:2 frame: the conversion to 24-bit pixels and the RGB-input entry with defaults;
// arg rot90 turns the image as well.
void BM_Uyvy(benchmark::State& state) {
    const FrameSize fs = kSizes[state.range(0)];
    const bool bRot90 = state.range(1) != 0;
    InitYuvTables();
    auto p = MakeRecord<uint8_t>(fs, false, 1);
    if (!p) {
        state.SkipWithError("record not created");
        return;
    }
    if (bRot90) ParamStore(p->params.nOrientFlags, ROT_90);
    const std::vector<uint8_t> frame = Scene<uint8_t>(2 * fs.w, fs.h, 8);
    std::vector<uint8_t> img(std::max(BitmapBytes<uint8_t>(fs.w, fs.h, 3), BitmapBytes<uint8_t>(fs.h, fs.w, 3)));
    double dSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Yuv422ToRgb24(frame.data(), img.data(), fs.w, fs.h);
        ProcessRgbFrame(p.get(), img.data(), img.size(), nullptr, 1, frame.data(), frame.size());
        const auto t1 = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double>(t1 - t0).count();
        dSeconds += d;
        state.SetIterationTime(d);
        benchmark::DoNotOptimize(img.data());
        benchmark::ClobberMemory();
    }
    const double nPixels = double(fs.w) * fs.h;
    state.counters["MP/s"] = benchmark::Counter(nPixels * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
    (void)dSeconds;
}

void UyvyArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"size", "rot90"});
    for (int s = 0; s < 3; ++s) {
        b->Args({s, 0});
        b->Args({s, 1});
    }
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}

BENCHMARK(BM_Uyvy)->Apply(UyvyArgs);

// The bilinear demosaic alone on the same frames (8 and 12 bits).
template <typename T>
void BM_Bilinear(benchmark::State& state) {
    const FrameSize fs = kSizes[state.range(0)];
    const int nBits = sizeof(T) == 1 ? 8 : 12;
    const std::vector<T> in = Scene<T>(fs.w, fs.h, nBits);
    std::vector<T> out(DemosaicRowSamples<T>(fs.w, 3) * size_t(fs.h));
    double dSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        DemosaicBilinear<T>(BAYER_RGGB, in.data(), out.data(), fs.w, fs.h, nBits, 3);
        const auto t1 = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double>(t1 - t0).count();
        dSeconds += d;
        state.SetIterationTime(d);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Report(state, in, fs.w, fs.h, 1, dSeconds);
    if (state.iterations() > 0)
        g_bilinearSeconds[{int(sizeof(T)), int(state.range(0))}] = dSeconds / double(state.iterations());
}

void SizeArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"size"});
    for (int s = 0; s < 3; ++s) b->Args({s});
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}

BENCHMARK(BM_Bilinear<uint8_t>)->Apply(SizeArgs);
BENCHMARK(BM_Bilinear<uint16_t>)->Apply(SizeArgs);

// One line per target: the measured ratio (or rate), the target, and whether it holds.
void PrintTargets() {
    const int s = 2;  // the 20-megapixel frame
    const double nPixels = double(kSizes[s].w) * kSizes[s].h;
    std::printf("\nTargets on the %dx%d frame (ratios of times in this run):\n", kSizes[s].w, kSizes[s].h);
    auto frame = [&](int nDepth, int nBusy, int nProc) -> double {
        const auto it = g_frameSeconds.find(CaseKey(nDepth, s, nBusy, nProc, 0));
        return it == g_frameSeconds.end() ? 0.0 : it->second;
    };
    auto line = [](const char* pName, double v, double dTarget, bool bAtMost, const char* pUnit) {
        if (v <= 0) {
            std::printf("  %-58s not measured\n", pName);
            return;
        }
        const bool bMet = bAtMost ? v <= dTarget : v >= dTarget;
        std::printf("  %-58s %8.2f%s  (target %s %.1f%s)  %s\n", pName, v, pUnit, bAtMost ? "<=" : ">=", dTarget, pUnit,
                    bMet ? "met" : "NOT met");
    };
    for (int nDepth : {1, 2}) {
        const double dDefault = frame(nDepth, 0, 1), dBusy = frame(nDepth, 1, 1);
        char aName[96];
        std::snprintf(aName, sizeof(aName), "%d-bit every stage on / default path, one thread", nDepth * 8);
        line(aName, dDefault > 0 && dBusy > 0 ? dBusy / dDefault : 0, 4.0, true, "x");
    }
    const double dBusy8x3 = frame(1, 1, 8);
    line("8-bit every stage on, three workers (proc:8), MP/s", dBusy8x3 > 0 ? nPixels * 1e-6 / dBusy8x3 : 0, 400.0,
         false, "");
#ifdef ORVALIX_BENCH_OPENCV
    const auto scene8 = Scene<uint8_t>(kSizes[s].w, kSizes[s].h, 8);
    const auto scene16 = Scene<uint16_t>(kSizes[s].w, kSizes[s].h, 12);
    const double d8 = frame(1, 0, 1), d16 = frame(2, 0, 1);
    line("8-bit default path / OpenCV bilinear", d8 > 0 ? d8 / OpenCvSeconds(scene8, kSizes[s].w, kSizes[s].h) : 0, 1.6,
         true, "x");
    line("16-bit default path / OpenCV 16-bit bilinear",
         d16 > 0 ? d16 / OpenCvSeconds(scene16, kSizes[s].w, kSizes[s].h) : 0, 2.0, true, "x");
#endif
}

}  // namespace

int main(int argc, char** argv) { return orvalix::bench::RunThenSummarise(argc, argv, &PrintTargets); }
