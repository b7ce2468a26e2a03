#include "sim/frame_pattern.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace orvalix::sim {

namespace {
// Colour per Bayer code, indexed (x & 1) * 2 + (y & 1): 0 red, 1 green, 2 blue.
constexpr int kBayerSites[4][4] = {{1, 2, 0, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}};

std::atomic<FramePattern> g_ePattern{FramePattern::Ramp};

// The chart sample at (x, y): the site colour's channel of the chart (luminance on mono), scaled
// to the full range of nBits.
uint16_t ChartSample(uint32_t x, uint32_t y, uint32_t nWidth, uint32_t nHeight, uint32_t nBayer, uint32_t nBits) {
    const ChartColour c = ChartPixel(x, y, nWidth, nHeight);
    uint32_t nLevel;
    if (nBayer > 3) nLevel = (299u * c.r + 587u * c.g + 114u * c.b + 500u) / 1000u;
    else nLevel = BayerSiteColour(nBayer, x, y) == 0 ? c.r : BayerSiteColour(nBayer, x, y) == 1 ? c.g : c.b;
    const uint32_t nMax = (1u << nBits) - 1u;
    return static_cast<uint16_t>(nLevel * nMax / 255u);
}
}  // namespace

void SetFramePattern(FramePattern ePattern) { g_ePattern.store(ePattern); }
FramePattern CurrentFramePattern() { return g_ePattern.load(); }

ChartColour ChartPixel(uint32_t x, uint32_t y, uint32_t nWidth, uint32_t nHeight) {
    const uint32_t nMark = std::max(1u, std::min(nWidth, nHeight) / 8);
    if (x < nMark && y < nMark) return kChartBars[7];
    const uint64_t nBar = nWidth ? static_cast<uint64_t>(x) * 8 / nWidth : 0;
    return kChartBars[std::min<uint64_t>(nBar, 7)];
}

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
    if (nBits < 2 || nBits > 16) throw std::invalid_argument("PatternImage: bits out of range");
    const bool bChart = g_ePattern.load() == FramePattern::ColourBars;
    const size_t nBytesPerSample = nBits > 8 ? 2 : 1;
    const size_t nRowBytes = nWidth * nBytesPerSample;
    std::vector<uint8_t> image(nRowBytes * nHeight);
    auto put = [nBytesPerSample](uint8_t* p, uint32_t v) {
        p[0] = static_cast<uint8_t>(v & 0xFF);
        if (nBytesPerSample == 2) p[1] = static_cast<uint8_t>(v >> 8);
    };
    if (bChart) {
        uint8_t* p = image.data();
        for (uint32_t y = 0; y < nHeight; ++y)
            for (uint32_t x = 0; x < nWidth; ++x, p += nBytesPerSample)
                put(p, ChartSample(x, y, nWidth, nHeight, nBayer, nBits));
        return image;
    }
    // Every frame the camera sends is made here, so large sensors must not pay per sample. The
    // ramp's quarter Q is a power of two and the site colour alternates with column and row, so a
    // row repeats every max(2, Q) columns and the image every max(2, Q / 2) rows: each row's first
    // period is computed as PatternSample gives it, the rest copied.
    const uint32_t nQuarter = (1u << nBits) / 4, nMask = nQuarter - 1;
    const uint32_t nColPeriod = std::max(2u, nQuarter), nRowPeriod = std::max(2u, nQuarter / 2);
    for (uint32_t y = 0; y < nHeight; ++y) {
        uint8_t* pRow = image.data() + y * nRowBytes;
        if (y >= nRowPeriod) {
            std::memcpy(pRow, pRow - nRowPeriod * nRowBytes, nRowBytes);
            continue;
        }
        const uint32_t aBase[2] = {static_cast<uint32_t>(BayerSiteColour(nBayer, 0, y)) * nQuarter,
                                   static_cast<uint32_t>(BayerSiteColour(nBayer, 1, y)) * nQuarter};
        uint32_t nRamp = (2u * y + 3u * nFrame) & nMask;
        const uint32_t nFirst = std::min(nWidth, nColPeriod);
        for (uint32_t x = 0; x < nFirst; ++x, nRamp = (nRamp + 1) & nMask)
            put(pRow + x * nBytesPerSample, aBase[x & 1] + nRamp);
        for (size_t nDone = nFirst * nBytesPerSample; nDone < nRowBytes;) {
            const size_t n = std::min(nDone, nRowBytes - nDone);
            std::memcpy(pRow + nDone, pRow, n);
            nDone += n;
        }
    }
    return image;
}

}  // namespace orvalix::sim
