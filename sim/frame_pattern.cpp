#include "sim/frame_pattern.h"

#include <stdexcept>

namespace orvalix::sim {

namespace {
// Colour per Bayer code, indexed (x & 1) * 2 + (y & 1): 0 red, 1 green, 2 blue.
constexpr int kBayerSites[4][4] = {{1, 2, 0, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}};
}  // namespace

int BayerSiteColour(uint32_t nBayer, uint32_t x, uint32_t y) {
    if (nBayer > 3) return 1;
    return kBayerSites[nBayer][(x & 1) * 2 + (y & 1)];
}

uint16_t PatternSample(uint32_t x, uint32_t y, uint32_t nFrame, uint32_t nBayer, uint32_t nBits) {
    if (nBits < 2 || nBits > 16) throw std::invalid_argument("PatternSample: bits out of range");
    const uint32_t nQuarter = (1u << nBits) / 4;
    const uint32_t nColour = static_cast<uint32_t>(BayerSiteColour(nBayer, x, y));
    const uint32_t nRamp = (x + 2u * y + 3u * nFrame) % nQuarter;
    return static_cast<uint16_t>(nColour * nQuarter + nRamp);
}

std::vector<uint8_t> PatternImage(uint32_t nWidth, uint32_t nHeight, uint32_t nFrame, uint32_t nBayer,
                                  uint32_t nBits) {
    const size_t nBytesPerSample = nBits > 8 ? 2 : 1;
    const size_t nSamples = static_cast<size_t>(nWidth) * nHeight;
    std::vector<uint8_t> image(nSamples * nBytesPerSample);
    size_t i = 0;
    for (uint32_t y = 0; y < nHeight; ++y) {
        for (uint32_t x = 0; x < nWidth; ++x) {
            const uint16_t v = PatternSample(x, y, nFrame, nBayer, nBits);
            image[i++] = static_cast<uint8_t>(v & 0xFF);
            if (nBytesPerSample == 2) image[i++] = static_cast<uint8_t>(v >> 8);
        }
    }
    return image;
}

}  // namespace orvalix::sim
