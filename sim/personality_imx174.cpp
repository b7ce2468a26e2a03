#include "sim/personality_imx174.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {
// Sensor registers as the personality keeps them.
constexpr uint16_t kStandby = 0x0200;      // port 0x1002, register 0x00: 1 standby, 0 operating
constexpr uint16_t kWindowMode = 0x0300;   // port 0x1003, register 0x00: 2 vertical window
constexpr uint16_t kVStartLow = 0x0303;    // port 0x1003, registers 0x03 and 0x04: first line read
constexpr uint16_t kVStartHigh = 0x0304;
constexpr uint16_t kVWindowLow = 0x0307;   // port 0x1003, registers 0x07 and 0x08: lines read
constexpr uint16_t kVWindowHigh = 0x0308;
// The sensor's lines (the window's lines include 16 beyond the image) and its line of pixels with
// the 8 leading columns the board skips.
constexpr uint32_t kArrayLines = 1216, kLinePixels = 1928, kLeadPixels = 8;
constexpr uint32_t kBoardTop = 19;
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
    // The board's window in bits of a line: pixels on the first board; on the second 8-pixel
    // units at 8 bits and 80-bit units at 12 bits.
    const uint32_t nUnitBits = eBoard_ == Board::First ? nBits : nBits == 12 ? 80 : 64;
    const uint32_t nWidthBits = uint32_t{state.Board(0xA200)} * nUnitBits;
    const uint32_t nLeftBits = uint32_t{state.Board(0xA600)} * nUnitBits;
    const uint32_t nWidth = nWidthBits % nBits == 0 ? nWidthBits / nBits : 0;
    const uint32_t nHeight = state.Board(0xA400);
    auto pair = [&](uint16_t nLow, uint16_t nHigh) {
        return SensorRegister(state, nLow) | uint32_t{SensorRegister(state, nHigh)} << 8;
    };
    const uint32_t nLines = pair(kVWindowLow, kVWindowHigh), nVStart = pair(kVStartLow, kVStartHigh);
    // The sensor reads its vertical window (16 lines more than the board passes on) inside its
    // lines; the board takes its columns behind the leading ones (the offset unit may cut into
    // them) and its rows at a fixed offset.
    const bool bMatch = SensorRegister(state, kStandby) == 0 && SensorRegister(state, kWindowMode) == 0x02 &&
                        nLines == nHeight + 16 && nVStart + nLines <= kArrayLines &&
                        nLeftBits + nUnitBits > kLeadPixels * nBits && nLeftBits + nWidthBits <= kLinePixels * nBits &&
                        state.Board(0xA800) == kBoardTop;
    if (!bMatch) return {0, 0, nBits};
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
