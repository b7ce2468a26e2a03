#include "sim/personality_imx290.h"

#include <algorithm>

#include "sim/frame_pattern.h"

namespace orvalix::sim {
namespace {

constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kReset = 0x3003;

uint32_t SensorPair(const CameraState& state, uint16_t nReg) {
    auto at = [&state](uint16_t r) -> uint32_t {
        auto it = state.sensorRegs.find(r);
        return it == state.sensorRegs.end() ? 0 : it->second;
    };
    return at(nReg) | (at(static_cast<uint16_t>(nReg + 1)) & 7) << 8;
}

}  // namespace

void Imx290Personality::OnReset(CameraState& state) {
    // Power-on: every sensor register at its default, the sensor in standby.
    state.sensorRegs.clear();
    state.sensorRegs[kStandby] = 1;
}

uint16_t Imx290Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

void Imx290Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue;
}

void Imx290Personality::OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue) {
    if (nReg == kReset && (nValue & 1) != 0) OnReset(state);
}

Imx290Personality::Window Imx290Personality::OutputWindow(const CameraState& state) const {
    auto standby = state.sensorRegs.find(kStandby);
    if (standby != state.sensorRegs.end() && (standby->second & 1) != 0) return {0, 0, 8};
    // The sensor reads 32 extra columns and 8 extra rows; the board cuts its window out of that.
    const uint16_t nBase = bImx385_ ? 0x3038 : 0x303C;
    const uint32_t nSensorH = SensorPair(state, nBase + 2), nSensorW = SensorPair(state, nBase + 6);
    const uint32_t nSensorRows = nSensorH > 8 ? nSensorH - 8 : 0, nSensorCols = nSensorW > 32 ? nSensorW - 32 : 0;
    const uint32_t nBits = state.Board(0x0200) == 1 ? 12 : 8;
    return {std::min<uint32_t>(uint32_t{state.Board(0xA200)} * 8, nSensorCols),
            std::min<uint32_t>(state.Board(0xA400), nSensorRows), nBits};
}

std::vector<uint8_t> Imx290Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    std::vector<uint8_t> frame = PatternImage(w.nWidth, w.nHeight, nFrame, nBayer_, w.nBits);
    const uint8_t aWord[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                              static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    frame.insert(frame.end(), aWord, aWord + 4);
    return frame;
}

}  // namespace orvalix::sim
