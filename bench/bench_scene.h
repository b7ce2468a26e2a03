// The frames the benchmarks measure on: the three sizes and a smooth Bayer scene with edges and
// noise, so direction tests see realistic decisions.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "pipeline/demosaic.h"

namespace orvalix::bench {

struct FrameSize {
    int w, h;
};
inline constexpr FrameSize kSizes[] = {{1280, 960}, {3072, 2048}, {5472, 3648}};  // 1.2, 6.3, 20 MP

template <typename T>
std::vector<T> Scene(int w, int h, int nBits) {
    std::mt19937 rng(12345);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double M = DemosaicMaxValue<T>(nBits);
    std::vector<T> v(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, t = double(y) / h;
            double s = 0.5 + 0.3 * std::sin(40.0 * u * t) + ((x / 97 + y / 61) % 2 ? 0.15 : -0.15);
            s += noise(rng);
            s = s < 0 ? 0 : (s > 1 ? 1 : s);
            v[size_t(y) * size_t(w) + size_t(x)] = T(s * M);
        }
    return v;
}

// The benchmark program's main: the cases, then pfnSummary (the targets of the run).
inline int RunThenSummarise(int argc, char** argv, void (*pfnSummary)()) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    pfnSummary();
    benchmark::Shutdown();
    return 0;
}

}  // namespace orvalix::bench
