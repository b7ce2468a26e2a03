#include "sim/personality_imx178.h"

#include <algorithm>

#include "sim/frame_pattern.h"

namespace orvalix::sim {

void Imx178Personality::OnReset(CameraState& state) {
    // The sensor's register file returns to power-on values; 0x3037 reads 7 until written.
    state.sensorRegs.clear();
    state.sensorRegs[0x3037] = 7;
}

uint16_t Imx178Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

void Imx178Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue;
}

Imx178Personality::Window Imx178Personality::OutputWindow(const CameraState& state) const {
    // Output depth: 0x0200 = 1 is 12-bit, 0 and 3 (binned) are 8-bit.
    const uint32_t nBits = state.Board(0x0200) == 1 ? 12 : 8;
    if (eGen_ == Gen::A) {
        const bool bBinned = state.Board(0x2000) == 1;
        return {bBinned ? 1536u : 3072u, bBinned ? 1024u : 2048u, nBits};
    }
    return {uint32_t{state.Board(0xA200)} * 10, state.Board(0xA400), nBits};
}

std::vector<uint8_t> Imx178Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    const uint8_t aWord[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                              static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    const bool bHeader = eGen_ == Gen::B && state.config.nInfoByte != 0;
    std::vector<uint8_t> frame;
    if (bHeader) frame.insert(frame.end(), aWord, aWord + 4);
    std::vector<uint8_t> image = PatternImage(w.nWidth, w.nHeight, nFrame, nBayer_, w.nBits);
    if (const uint32_t nScale = nSceneScale_.load(); nScale != 256 && w.nBits == 8)
        for (uint8_t& v : image) v = static_cast<uint8_t>(std::min<uint32_t>(v * nScale / 256, 255));
    frame.insert(frame.end(), image.begin(), image.end());
    frame.insert(frame.end(), aWord, aWord + 4);
    if (bHeader && bTrailerMismatch_) frame.back() ^= 0xFF;
    return frame;
}

}  // namespace orvalix::sim
