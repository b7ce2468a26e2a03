#include "pipeline/byte_lut.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace orvalix {
namespace {

// Every path this processor runs equals the plain lookup on runs of every length around the
// vector widths, at every alignment, and leaves the bytes past the run alone.
TEST(ByteLut, EveryPathMatchesThePlainLookup) {
    std::mt19937 rng(7);
    uint8_t lut[256];
    for (uint8_t& v : lut) v = uint8_t(rng());
    const ByteLutPath eBest = BestByteLutPath();
    for (ByteLutPath e : {ByteLutPath::Portable, ByteLutPath::Avx512, ByteLutPath::Avx512Vbmi}) {
        if (e > eBest) continue;
        for (size_t n : {0, 1, 7, 8, 9, 63, 64, 65, 127, 128, 200, 1000})
            for (size_t nOffset : {0, 1, 5}) {
                std::vector<uint8_t> in(n + nOffset + 16);
                for (uint8_t& v : in) v = uint8_t(rng());
                std::vector<uint8_t> want = in;
                for (size_t i = 0; i < n; ++i) want[nOffset + i] = lut[want[nOffset + i]];
                ApplyByteLutWith(e, lut, in.data() + nOffset, n);
                ASSERT_EQ(in, want) << "path " << int(e) << " n " << n << " offset " << nOffset;
            }
    }
}

}  // namespace
}  // namespace orvalix
