// Deterministic frame content. The ramp (the default): each sample a function of its column, row
// and the frame number, tagged by the colour of its Bayer site so that row and sample order faults
// show. The test chart: colour bars a person can check by eye, with an orientation mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvalix::sim {

// Colour index (0 red, 1 green, 2 blue) of site (x, y) for Bayer codes 0..3; 1 for mono (4).
int BayerSiteColour(uint32_t nBayer, uint32_t x, uint32_t y);

enum class FramePattern { Ramp, ColourBars };

// The pattern of every frame made in this process from now on (simcam-run --pattern).
void SetFramePattern(FramePattern ePattern);
FramePattern CurrentFramePattern();

// The test chart, top row first: eight vertical bars of equal width, left to right white, yellow,
// cyan, green, magenta, red, blue, black; the orientation mark is a black square, an eighth of the
// smaller side, in the top-left corner of the white bar. Each channel is 0 or 255.
struct ChartColour {
    uint8_t r, g, b;
};
inline constexpr ChartColour kChartBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                              {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
ChartColour ChartPixel(uint32_t x, uint32_t y, uint32_t nWidth, uint32_t nHeight);

// Sample value in [0, 2^nBits): colour c occupies the c-th quarter of the range.
uint16_t PatternSample(uint32_t x, uint32_t y, uint32_t nFrame, uint32_t nBayer, uint32_t nBits);

// nWidth x nHeight samples of the current pattern, rows without padding; one byte per sample at
// 8 bits, else 16-bit LE.
std::vector<uint8_t> PatternImage(uint32_t nWidth, uint32_t nHeight, uint32_t nFrame, uint32_t nBayer,
                                  uint32_t nBits);

}  // namespace orvalix::sim
