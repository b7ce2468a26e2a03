/*
 * Simulates a camera whose sensor is reached through a range of board registers. OnBoardWrite
 * unpacks such writes into the sensor register map in CameraState, and MakeFrame looks there for
 * the standby state before it builds a frame of fixed size. OnReset leaves the sensor in standby,
 * so a write clearing it must follow.
 */
#include "sim/personality_imx302.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {
constexpr uint16_t kRegFpgaVersion = 0xFEFF;
constexpr uint32_t kBayerBggr = 2;
}  // namespace

void Imx302Personality::OnReset(CameraState& state) {
    // The sensor's register file returns to power-on values: in standby.
    state.sensorRegs.clear();
    state.sensorRegs[0x0200] = 1;
}

uint16_t Imx302Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    // The version is answered at once and does not use up a not-ready read.
    if (nReg == kRegFpgaVersion) return nFpgaVersion_;
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

void Imx302Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    // Any nonzero value gives free running; the number written is not kept as a frame count.
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue != 0 ? kFrameOutputFree : 0;
    if (nReg >= 0x1000 && nReg <= 0x10FF)
        state.sensorRegs[static_cast<uint16_t>((nReg & 0xFF) << 8 | nValue >> 8)] = static_cast<uint8_t>(nValue);
}

int Imx302Personality::PageRegister(const CameraState& state, uint8_t nPage, uint8_t nReg) {
    auto it = state.sensorRegs.find(static_cast<uint16_t>(nPage << 8 | nReg));
    // Returning -1 keeps a register never written apart from one holding 0, so MakeFrame treats an
    // unwritten standby register as standby.
    return it == state.sensorRegs.end() ? -1 : it->second;
}

std::vector<uint8_t> Imx302Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    if (PageRegister(state, 2, 0x00) != 0) return {};  // standby
    if (state.Board(0x2000) != 0) return {};            // the board reads the full frame only
    const uint32_t nBits = state.Board(0x0200) == 1 ? 12 : 8;
    std::vector<uint8_t> frame = PatternImage(kWidth, kHeight, nFrame, kBayerBggr, nBits);
    const uint8_t aWord[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                              static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    frame.insert(frame.end(), aWord, aWord + 4);
    return frame;
}

}  // namespace orvalix::sim
