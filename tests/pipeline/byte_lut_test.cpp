#include "pipeline/byte_lut.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace orvalix {
namespace {

// Every path this processor runs equals the plain lookup, with one table and with two tables taken
// in turn, on runs of every length around the vector widths, at every alignment (a pair's parity
// counts from the run's first byte), and leaves the bytes past the run alone.
TEST(ByteLut, EveryPathMatchesThePlainLookup) {
    std::mt19937 rng(7);
    uint8_t lut[2][256];
    for (auto& t : lut)
        for (uint8_t& v : t) v = uint8_t(rng());
    const ByteLutPath eBest = BestByteLutPath();
    for (ByteLutPath e : {ByteLutPath::Portable, ByteLutPath::Avx512, ByteLutPath::Avx512Vbmi}) {
        if (e > eBest) continue;
        for (bool bPair : {false, true})
            for (size_t n : {0, 1, 2, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200, 1000, 1001})
                for (size_t nOffset : {0, 1, 5}) {
                    std::vector<uint8_t> in(n + nOffset + 16);
                    for (uint8_t& v : in) v = uint8_t(rng());
                    std::vector<uint8_t> want = in;
                    for (size_t i = 0; i < n; ++i)
                        want[nOffset + i] = lut[bPair ? i & 1 : 0][want[nOffset + i]];
                    if (bPair)
                        ApplyBytePairLutWith(e, lut[0], lut[1], in.data() + nOffset, n);
                    else
                        ApplyByteLutWith(e, lut[0], in.data() + nOffset, n);
                    ASSERT_EQ(in, want) << "path " << int(e) << " pair " << bPair << " n " << n << " offset "
                                        << nOffset;
                }
    }
}

}  // namespace
}  // namespace orvalix
