// Geometry and resize kernels on a 6.3-megapixel frame (3072 x 2048), in the layouts the pipeline
// hands them: RGB24 and RGB32 from the 8-bit record, RGB48 from the 16-bit one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "pipeline/geometry.h"
#include "pipeline/resize.h"

namespace {

using namespace orvalix;

constexpr int kWidth = 3072;
constexpr int kHeight = 2048;

template <typename T>
struct Frame {
    std::vector<T> buf;
    std::vector<uint64_t> scratch;
    ImageSpan<T> span;

    explicit Frame(int nPixel) {
        const size_t n =
            std::max(BitmapBytes<T>(kWidth, kHeight, nPixel), BitmapBytes<T>(kHeight, kWidth, nPixel));
        buf.resize(n / sizeof(T));
        scratch.resize(n / sizeof(uint64_t) + 1);
        std::mt19937 rng(1);
        for (T& v : buf) v = static_cast<T>(rng());
        span = MakeBitmapSpan(buf.data(), buf.size(), kWidth, kHeight, nPixel);
    }
    void* pScratch() { return scratch.data(); }
    size_t nScratch() const { return scratch.size() * sizeof(uint64_t); }
};

template <typename T>
void SetBytes(benchmark::State& state, const Frame<T>& f) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * f.span.nPixel *
                            sizeof(T));
}

template <typename T, int kPixel>
void BM_Mirror(benchmark::State& state) {
    Frame<T> f(kPixel);
    for (auto _ : state) benchmark::DoNotOptimize(MirrorRows(f.span));
    SetBytes(state, f);
}

template <typename T, int kPixel>
void BM_FlipVertical(benchmark::State& state) {
    Frame<T> f(kPixel);
    for (auto _ : state) benchmark::DoNotOptimize(FlipVertical(f.span));
    SetBytes(state, f);
}

template <typename T, int kPixel>
void BM_Invert(benchmark::State& state) {
    Frame<T> f(kPixel);
    for (auto _ : state) benchmark::DoNotOptimize(Invert(f.span, 12));
    SetBytes(state, f);
}

template <typename T, int kPixel>
void BM_Rotate180(benchmark::State& state) {
    Frame<T> f(kPixel);
    for (auto _ : state) benchmark::DoNotOptimize(Rotate180(f.span));
    SetBytes(state, f);
}

// Four 90-degree turns per iteration would change nothing measurable; a turn and its inverse keep the
// frame's shape, so each iteration is two rotations.
template <typename T, int kPixel>
void BM_Rotate90And270(benchmark::State& state) {
    Frame<T> f(kPixel);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Rotate90(&f.span, f.pScratch(), f.nScratch()));
        benchmark::DoNotOptimize(Rotate270(&f.span, f.pScratch(), f.nScratch()));
    }
    SetBytes(state, f);
}

// Resize of the frame to half its width (box of 2) and to 1.5 times its height (row repeat and
// average), and to half in both directions.
template <typename T, int kPixel>
void BM_CopyResize(benchmark::State& state) {
    Frame<T> f(kPixel);
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<T> out(BitmapBytes<T>(w, h, kPixel) / sizeof(T));
    const ImageSpan<T> dst = MakeBitmapSpan(out.data(), out.size(), w, h, kPixel);
    for (auto _ : state) benchmark::DoNotOptimize(CopyResize(AsConst(f.span), dst));
    SetBytes(state, f);
}

BENCHMARK(BM_Mirror<uint8_t, 3>);
BENCHMARK(BM_Mirror<uint8_t, 4>);
BENCHMARK(BM_Mirror<uint16_t, 3>);
BENCHMARK(BM_FlipVertical<uint8_t, 3>);
BENCHMARK(BM_FlipVertical<uint16_t, 3>);
BENCHMARK(BM_Invert<uint8_t, 3>);
BENCHMARK(BM_Invert<uint8_t, 4>);
BENCHMARK(BM_Invert<uint16_t, 3>);
BENCHMARK(BM_Rotate180<uint8_t, 3>);
BENCHMARK(BM_Rotate180<uint16_t, 3>);
BENCHMARK(BM_Rotate90And270<uint8_t, 3>);
BENCHMARK(BM_Rotate90And270<uint8_t, 4>);
BENCHMARK(BM_Rotate90And270<uint16_t, 3>);
BENCHMARK(BM_CopyResize<uint8_t, 3>)
    ->Args({kWidth / 2, kHeight})
    ->Args({kWidth / 2, kHeight * 3 / 2})
    ->Args({kWidth / 2, kHeight / 2});
BENCHMARK(BM_CopyResize<uint16_t, 3>)->Args({kWidth / 2, kHeight / 2});

}  // namespace

BENCHMARK_MAIN();
