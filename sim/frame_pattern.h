// Deterministic frame content: each sample a function of its column, row and the frame number,
// tagged by the colour of its Bayer site so that row and sample order faults show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalix::sim {

// Colour index (0 red, 1 green, 2 blue) of site (x, y) for Bayer codes 0..3; 1 for mono (4).
int BayerSiteColour(uint32_t nBayer, uint32_t x, uint32_t y);

// Sample value in [0, 2^nBits): colour c occupies the c-th quarter of the range.
uint16_t PatternSample(uint32_t x, uint32_t y, uint32_t nFrame, uint32_t nBayer, uint32_t nBits);

// nWidth x nHeight samples, rows without padding; one byte per sample at 8 bits, else 16-bit LE.
std::vector<uint8_t> PatternImage(uint32_t nWidth, uint32_t nHeight, uint32_t nFrame, uint32_t nBayer,
                                  uint32_t nBits);

}  // namespace orvalix::sim
