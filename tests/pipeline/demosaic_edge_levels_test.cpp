// The edge-directed demosaic forced to each instruction level against the plain reference, on
// random and structured frames whose widths leave every remainder of the 16-pixel vector blocks and
// of the column strips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

#include "pipeline/demosaic.h"
#include "pipeline/demosaic_bilinear_simd.h"
#include "pipeline/demosaic_levels.h"
#include "pipeline/demosaic_reference.h"

namespace orvalix {
namespace {

using demosaic::SimdLevel;

// Structured frames: flat areas tie every gradient and both diagonals, steps and ramps give each
// direction a win, lone extremes drive the estimates out of range.
enum class Scene { Random, Flat, VerticalStep, HorizontalStep, DiagonalRamp, Spots, Checker };
constexpr Scene kScenes[] = {Scene::Random,       Scene::Flat,  Scene::VerticalStep, Scene::HorizontalStep,
                             Scene::DiagonalRamp, Scene::Spots, Scene::Checker};

template <typename T>
std::vector<T> Frame(Scene e, int w, int h, uint32_t nTop, uint32_t nSeed) {
    std::mt19937 rng(nSeed);
    std::uniform_int_distribution<uint32_t> any(0, nTop), pick(0, 7);
    std::vector<T> v(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t s = 0;
            switch (e) {
                case Scene::Random: {
                    const uint32_t k = pick(rng);
                    s = k == 0 ? 0 : k == 1 ? nTop : any(rng);
                    break;
                }
                case Scene::Flat: s = nTop / 3; break;
                case Scene::VerticalStep: s = x % 11 < 5 ? nTop : nTop / 8; break;
                case Scene::HorizontalStep: s = y % 3 == 0 ? 0 : nTop; break;
                case Scene::DiagonalRamp: s = uint32_t(x + 2 * y) * 37u % (nTop + 1); break;
                case Scene::Spots: s = (x * 7 + y * 3) % 13 == 0 ? nTop : any(rng) % 4; break;
                case Scene::Checker: s = ((x >> 1) + y) % 2 ? nTop : 0; break;
            }
            v[size_t(y) * size_t(w) + size_t(x)] = T(s);
        }
    return v;
}

// Every level this processor runs, forced one by one, against one reference output.
template <typename T>
void ExpectLevelsMatch(Scene eScene, int w, int h, int nBits, bool bHighBits, int P, uint32_t nBayer) {
    const uint32_t M = uint32_t(DemosaicMaxValue<T>(nBits));
    const uint32_t nTop = bHighBits ? uint32_t((1u << (8 * sizeof(T))) - 1) : M;
    const std::vector<T> in = Frame<T>(eScene, w, h, nTop, uint32_t(w * 131 + h * 7 + P + nBayer + nBits));
    const size_t nRow = DemosaicRowSamples<T>(w, P);
    // Both start from one filler: samples left unwritten (the fourth of a pixel) must agree too.
    std::vector<T> ref(nRow * size_t(h), T(0x5A));
    demosaic::reference::Edge(nBayer, in.data(), ref.data(), w, h, nBits, P);
    const SimdLevel eTop = demosaic::DetectSimdLevel();
    for (SimdLevel e : {SimdLevel::Scalar, SimdLevel::Sse41, SimdLevel::Avx2}) {
        if (e > eTop) continue;
        std::vector<T> out(nRow * size_t(h), T(0x5A));
        demosaic::DemosaicEdgeAt(e, nBayer, in.data(), out.data(), w, h, nBits, P);
        for (size_t i = 0; i < ref.size(); ++i)
            if (ref[i] != out[i]) {
                FAIL() << "level " << int(e) << " scene " << int(eScene) << " " << w << "x" << h << " bits " << nBits
                       << " high " << bHighBits << " P=" << P << " code " << nBayer << ": output row " << i / nRow
                       << " sample " << i % nRow << " ref " << int(ref[i]) << " got " << int(out[i]);
            }
    }
}

struct Depth {
    int nBits;
    bool bHighBits;
};

template <typename T>
void EveryLevelMatches(const std::vector<int>& aWidth, const std::vector<Scene>& aScene,
                       const std::vector<Depth>& aDepth) {
    for (int w : aWidth)
        for (Scene eScene : aScene)
            for (Depth d : aDepth)
                for (int P : {3, 4})
                    for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
                        const int h = 5 + (w + int(eScene)) % 5;  // 5 .. 9 rows
                        ExpectLevelsMatch<T>(eScene, w, h, d.nBits, d.bHighBits, P, nBayer);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
}

// Widths 5 .. 56: narrow frames the chunked interior keeps, then interior widths 16 .. 52: every
// remainder of the vector blocks (16, 8 or 4 pixels by depth and level), whose last block steps
// back over 1 .. 15 columns.
std::vector<int> NarrowWidths() {
    std::vector<int> v;
    for (int w = 5; w <= 56; ++w) v.push_back(w);
    return v;
}
const std::vector<Scene> kAllScenes(std::begin(kScenes), std::end(kScenes));

TEST(EdgeVectorLevels, EightBitMatchesReference) {
    EveryLevelMatches<uint8_t>(NarrowWidths(), kAllScenes, {{8, false}, {5, true}, {7, false}});
}

TEST(EdgeVectorLevels, SixteenBitMatchesReference) {
    EveryLevelMatches<uint16_t>(NarrowWidths(), kAllScenes, {{16, false}, {10, true}});
}

// Wide frames are cut into column strips of at most 8192 interior columns: 8196 is one strip at
// its widest, 8197 and 8198 two (of uneven and even widths), 16391 three. The green ring turns
// over several times on the taller frames.
TEST(EdgeVectorLevels, StripsMatchReference) {
    for (int w : {8196, 8197, 8198, 16391})
        for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
            ExpectLevelsMatch<uint8_t>(Scene::Random, w, 5 + int(nBayer) * 3, 8, false, 3 + int(nBayer & 1), nBayer);
            ExpectLevelsMatch<uint8_t>(Scene::DiagonalRamp, w, 6, 8, false, 4 - int(nBayer & 1), nBayer);
            ExpectLevelsMatch<uint16_t>(Scene::Random, w, 5, 16, false, 3 + int(nBayer & 1), nBayer);
        }
    for (uint32_t nBayer = 0; nBayer < 4; ++nBayer) {
        ExpectLevelsMatch<uint8_t>(Scene::Random, 37, 200, 8, false, 4, nBayer);
        ExpectLevelsMatch<uint16_t>(Scene::Spots, 29, 90, 12, true, 3, nBayer);
    }
}

}  // namespace
}  // namespace orvalix
