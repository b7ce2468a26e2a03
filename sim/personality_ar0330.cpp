#include "sim/personality_ar0330.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {

constexpr uint16_t kRegResetControl = 0x301A;
constexpr uint16_t kRegStandby = 0x3021;
constexpr uint16_t kStreamBit = 0x0004;
constexpr uint32_t kBayerGbrg = 0;

// Addresses read from first to last: even addresses step by 1, odd ones by the odd increment, so
// an increment of 3 reads every other pair of a Bayer row.
uint32_t ReadCount(uint16_t nFirst, uint16_t nLast, uint16_t nOddIncrement) {
    if (nLast < nFirst || nOddIncrement == 0 || (nOddIncrement & 1) == 0) return 0;
    uint32_t n = 0;
    for (uint32_t a = nFirst; a <= nLast; a += (a & 1) ? nOddIncrement : 1) ++n;
    return n;
}

}  // namespace

void Ar0330Personality::OnReset(CameraState& state) { state.nFrameOutput = 0; }

void Ar0330Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kRegResetControl) state.nFrameOutput = (nValue & kStreamBit) ? kFrameOutputFree : 0;
    if (nReg == kRegStandby && nValue == 1) state.nFrameOutput = 0;
}

Ar0330Personality::Window Ar0330Personality::OutputWindow(const CameraState& state) {
    return {ReadCount(state.Board(0x3004), state.Board(0x3008), state.Board(0x30A2)),
            ReadCount(state.Board(0x3002), state.Board(0x3006), state.Board(0x30A6))};
}

std::vector<uint8_t> Ar0330Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    return PatternImage(w.nWidth, w.nHeight, nFrame, kBayerGbrg, 8);
}

}  // namespace orvalix::sim
