#include "sim/personality_imx174.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {
// Sensor registers as the personality keeps them.
constexpr uint16_t kStandby = 0x0200;      // port 0x1002, register 0x00: 1 standby, 0 operating
constexpr uint16_t kVWindowLow = 0x0307;   // port 0x1003, registers 0x07 and 0x08: lines read
constexpr uint16_t kVWindowHigh = 0x0308;
}  // namespace

void Imx174Personality::OnReset(CameraState& state) {
    // Power-on: every sensor register at its default, the sensor in standby.
    state.sensorRegs.clear();
}

uint8_t Imx174Personality::SensorRegister(const CameraState& state, uint16_t nKey) {
    const auto it = state.sensorRegs.find(nKey);
    if (it != state.sensorRegs.end()) return it->second;
    return nKey == kStandby ? 1 : 0;
}

uint16_t Imx174Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

void Imx174Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue;
    // Ports 0x1002 to 0x1008: the high byte is the sensor register, the low byte its value.
    if (nReg >= 0x1002 && nReg <= 0x1008)
        state.sensorRegs[static_cast<uint16_t>(((nReg & 0xFF) << 8) | (nValue >> 8))] = static_cast<uint8_t>(nValue);
}

Imx174Personality::Window Imx174Personality::OutputWindow(const CameraState& state) const {
    const uint32_t nBits = state.Board(0x0200) == 1 ? 12 : 8;
    const uint32_t nUnits = state.Board(0xA200);
    uint32_t nWidth = nUnits;
    if (eBoard_ == Board::Second) {
        if (nBits == 12) nWidth = nUnits * 80 % 12 == 0 ? nUnits * 80 / 12 : 0;
        else nWidth = nUnits * 8;
    }
    const uint32_t nHeight = state.Board(0xA400);
    const uint32_t nLines = SensorRegister(state, kVWindowLow) | (uint32_t{SensorRegister(state, kVWindowHigh)} << 8);
    if (SensorRegister(state, kStandby) != 0 || nLines != nHeight + 16) return {0, 0, nBits};
    return {nWidth, nHeight, nBits};
}

std::vector<uint8_t> Imx174Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    const uint8_t aWord[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                              static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    const bool bHeader = eBoard_ == Board::First && state.config.nInfoByte != 0;
    std::vector<uint8_t> frame;
    if (bHeader) frame.insert(frame.end(), aWord, aWord + 4);
    const std::vector<uint8_t> image = PatternImage(w.nWidth, w.nHeight, nFrame, 4, w.nBits);
    frame.insert(frame.end(), image.begin(), image.end());
    frame.insert(frame.end(), aWord, aWord + 4);
    if (bHeader && bTrailerMismatch_) frame.back() ^= 0xFF;
    return frame;
}

}  // namespace orvalix::sim
