#include "sim/personality_imx224.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {
namespace {
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kReset = 0x3003;
}  // namespace

void Imx224Personality::OnReset(CameraState& state) {
    // Power-on: every sensor register at its default, the sensor in standby.
    state.sensorRegs.clear();
    state.sensorRegs[kStandby] = 1;
}

uint16_t Imx224Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

void Imx224Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue;
}

void Imx224Personality::OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue) {
    if (nReg == kReset && (nValue & 1) != 0) OnReset(state);
}

Imx224Personality::Window Imx224Personality::OutputWindow(const CameraState& state) const {
    auto standby = state.sensorRegs.find(kStandby);
    if (standby != state.sensorRegs.end() && (standby->second & 1) != 0) return {0, 0, 8};
    const uint16_t nDepth = state.Board(0x0200);
    const bool b12 = bSony05_ ? nDepth == 1 : (nDepth & 1) != 0;
    const uint32_t nWidth = uint32_t{state.Board(0xA200)} * (bSony05_ ? 1 : 4);
    return {nWidth, state.Board(0xA400), b12 ? 12u : 8u};
}

std::vector<uint8_t> Imx224Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    const uint8_t aWord[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                              static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    const bool bTag = bSony05_ && state.config.nInfoByte != 0;
    std::vector<uint8_t> frame;
    if (bTag) frame.insert(frame.end(), aWord, aWord + 4);
    const std::vector<uint8_t> image = PatternImage(w.nWidth, w.nHeight, nFrame, nBayer_, w.nBits);
    frame.insert(frame.end(), image.begin(), image.end());
    frame.insert(frame.end(), aWord, aWord + 4);
    if (bTag && bTagMismatch_) frame.back() ^= 0xFF;
    return frame;
}

}  // namespace orvalix::sim
