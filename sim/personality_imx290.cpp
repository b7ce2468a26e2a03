#include "sim/personality_imx290.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {
namespace {

constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kReset = 0x3003;

// The pixel array the sensor window must lie in (window rows and columns include the margins).
constexpr uint32_t kArrayRows = 1096, kArrayCols = 1952;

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
    // The sensor reads its cropped window (readout mode 0x40) with 32 extra columns and 8 extra
    // rows, inside the pixel array; the board's window must be exactly that window behind the
    // margin at its fixed offsets. Anything else gives no frame.
    const uint16_t nBase = bImx385_ ? 0x3038 : 0x303C;
    const uint32_t nVStart = state.SensorPair(nBase, 7), nRows = state.SensorPair(nBase + 2, 7);
    const uint32_t nHStart = state.SensorPair(nBase + 4, 7), nCols = state.SensorPair(nBase + 6, 7);
    const uint32_t nWidth = uint32_t{state.Board(0xA200)} * 8, nHeight = state.Board(0xA400);
    const bool bMatch = state.Sensor(0x3007) == 0x40 && nCols == nWidth + 32 && nRows == nHeight + 8 &&
                        nHStart + nCols <= kArrayCols && nVStart + nRows <= kArrayRows && state.Board(0xA600) == 2 &&
                        state.Board(0xA800) == (bImx385_ ? 17 : 13);
    if (!bMatch) return {0, 0, 8};
    return {nWidth, nHeight, state.Board(0x0200) == 1 ? 12u : 8u};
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
