// A 256-entry byte table applied in place to a run of bytes, the pipeline's most frequent step
// on 8-bit images (tone curve, level range).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix {

// Each path includes what the one before it needs of the processor.
enum class ByteLutPath : uint8_t { Portable, Avx512, Avx512Vbmi };

// The fastest path this processor runs.
ByteLutPath BestByteLutPath();

// p[i] = pLut[p[i]] for i < n.
void ApplyByteLut(const uint8_t* pLut, uint8_t* p, size_t n);
void ApplyByteLutWith(ByteLutPath ePath, const uint8_t* pLut, uint8_t* p, size_t n);

// Two tables taken in turn, as a Bayer row takes its two colours: p[i] = pEven[p[i]] for even i,
// pOdd[p[i]] for odd i, i < n.
void ApplyBytePairLut(const uint8_t* pEven, const uint8_t* pOdd, uint8_t* p, size_t n);
void ApplyBytePairLutWith(ByteLutPath ePath, const uint8_t* pEven, const uint8_t* pOdd, uint8_t* p, size_t n);

}  // namespace orvalix
