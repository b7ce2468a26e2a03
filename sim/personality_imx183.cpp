#include "sim/personality_imx183.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {
constexpr uint16_t kRegSensorPage0 = 0x1000;
constexpr uint16_t kRegTemperature = 0x6000;
}  // namespace

void Imx183Personality::OnReset(CameraState& state) { state.sensorRegs.clear(); }

uint16_t Imx183Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg == kRegTemperature) return nTemperatureWord_;
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

void Imx183Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue;
    // The board passes the low byte on to the sensor register in the high byte, on the page.
    if (nReg >= kRegSensorPage0 && nReg < kRegSensorPage0 + 0x100)
        state.sensorRegs[static_cast<uint16_t>(((nReg - kRegSensorPage0) << 8) | (nValue >> 8))] =
            static_cast<uint8_t>(nValue & 0xFF);
}

uint8_t Imx183Personality::SensorRegister(const CameraState& state, uint8_t nPage, uint8_t nAddress) {
    const auto it = state.sensorRegs.find(static_cast<uint16_t>((nPage << 8) | nAddress));
    return it == state.sensorRegs.end() ? 0 : it->second;
}

// The full readout at 8 bits takes its rows from the sensor's vertical window: a start and a margin
// of half the rows left out, inside the 3648 rows, behind the board's fixed vertical offset.
bool Imx183Personality::SensorWindowMatches(const CameraState& state, uint32_t nRows) const {
    constexpr uint32_t kSensorRows = 3648;
    const uint32_t nStart = SensorRegister(state, 0, 0x6F) | uint32_t{SensorRegister(state, 0, 0x70) & 0x0Fu} << 8;
    const uint32_t nMargin = SensorRegister(state, 0, 0x71) | uint32_t{SensorRegister(state, 0, 0x72) & 0x07u} << 8;
    return nRows <= kSensorRows && nStart + nRows <= kSensorRows && nMargin == (kSensorRows - nRows) / 2 &&
           state.Board(0xA800) == (eGen_ == Gen::B ? 40 : 41);
}

Imx183Personality::Window Imx183Personality::OutputWindow(const CameraState& state) const {
    const uint32_t nBits = state.Board(0x0200) == 1 ? 12 : 8;
    const uint32_t nMode = state.Board(0x2000);
    // Pixels per unit of the width register, by readout mode.
    uint32_t nUnit = 4;
    if (eGen_ == Gen::A) nUnit = nMode == 0 ? 10 : nMode == 1 ? 6 : 4;
    if (eGen_ == Gen::B) nUnit = nMode <= 1 ? 10 : nMode == 2 ? 6 : 4;
    const uint32_t w = uint32_t{state.Board(0xA200)} * nUnit, h = state.Board(0xA400);
    if (eGen_ != Gen::A && nMode == 0 && nBits == 8 && !SensorWindowMatches(state, h)) return {0, 0, nBits};
    if (eGen_ == Gen::C) {
        // The packet layout must describe the same rows, or the board sends nothing useful.
        const uint32_t nRow = nBits > 8 ? 2 * w : w;
        const uint32_t nLayout = ((nRow % 512) / 8) << 8 | (nRow / 512);
        const uint32_t nPackets = h * (nRow / 512 + (nRow % 512 >= 8 ? 1 : 0));
        const uint32_t nProgrammed = uint32_t{state.Board(0x5E00)} << 16 | state.Board(0x5C00);
        if (state.Board(0x5A00) != nLayout || nProgrammed != nPackets) return {0, 0, nBits};
    }
    return {w, h, nBits};
}

std::vector<uint8_t> Imx183Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    std::vector<uint8_t> frame = PatternImage(w.nWidth, w.nHeight, nFrame, nBayer_, w.nBits);
    const uint8_t aWord[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                              static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    frame.insert(frame.end(), aWord, aWord + 4);
    if (eGen_ == Gen::C) frame.resize(frame.size() + 16, 0);
    return frame;
}

}  // namespace orvalix::sim
