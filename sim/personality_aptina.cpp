#include "sim/personality_aptina.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {
constexpr uint16_t kChipId = 0x3000;
constexpr uint16_t kResetControl = 0x301A;
constexpr uint16_t kProgramAddress = 0x3088;
constexpr uint16_t kProgramPort = 0x3086;
constexpr uint16_t kSensorId = 0x2402;

// Power-on values of the sensor registers the host reads back.
void PowerOnRegisters(CameraState& state) {
    state.boardRegs.clear();
    state.boardRegs[kResetControl] = 0x10D8;
    state.boardRegs[0x30B0] = 0x1300;
    state.boardRegs[0x3EE4] = 0xD208;
}
}  // namespace

void AptinaPersonality::OnReset(CameraState& state) {
    PowerOnRegisters(state);
    state.nFrameOutput = 0;
}

uint16_t AptinaPersonality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kChipId) return state.Board(nReg);
    if (nIdReads_ < nBadIdReads_) {
        ++nIdReads_;
        return 0;
    }
    return kSensorId;
}

void AptinaPersonality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kResetControl && (nValue & 1) != 0) {
        // Soft reset: every register back to its power-on value, the stream stopped.
        ++nResets_;
        PowerOnRegisters(state);
        bProgramPort_ = false;
    } else if (nReg == kProgramAddress) {
        bProgramPort_ = nValue == 0x8000;
        if (bProgramPort_) program_.clear();
    } else if (nReg == kProgramPort && bProgramPort_) {
        program_.push_back(nValue);
    }
    UpdateOutput(state);
}

void AptinaPersonality::OnSetReadout(CameraState& state, uint16_t, uint16_t) { UpdateOutput(state); }

// The sensor streams while bit 2 of 0x301A is set; the third board generation passes its frames
// on only while the readout's run flag is 1.
void AptinaPersonality::UpdateOutput(CameraState& state) const {
    const bool bStreaming = (state.Board(kResetControl) & 0x4) != 0;
    const bool bGate = nGeneration_ != 3 || state.nRun == 1;
    state.nFrameOutput = bStreaming && bGate ? kFrameOutputFree : 0;
}

AptinaPersonality::Window AptinaPersonality::OutputWindow(const CameraState& state) const {
    const uint32_t nFirstCol = state.Board(0x3004), nLastCol = state.Board(0x3008);
    const uint32_t nFirstRow = state.Board(0x3002), nLastRow = state.Board(0x3006);
    const uint32_t nBinning = state.Board(0x3032);
    // The pixel array with its border: 1288 columns and 968 rows.
    if (nLastCol < nFirstCol || nLastRow < nFirstRow || nLastCol > 1287 || nLastRow > 967) return {0, 0, 8};
    uint32_t w = nLastCol - nFirstCol + 1, h = nLastRow - nFirstRow + 1;
    if (nBinning == 2) {
        // 2 x 2 binning spends one more column pair and row pair than it delivers.
        if (w < 4 || h < 4 || w % 2 != 0 || h % 2 != 0) return {0, 0, 8};
        w = (w - 2) / 2;
        h = (h - 2) / 2;
    } else if (nBinning != 0) {
        return {0, 0, 8};
    }
    // A frame shorter than its rows never completes.
    if (state.Board(0x300A) < h) return {0, 0, 8};
    const uint32_t nBits = !bEightBitOnly_ && state.nReadout == 1 ? 12 : 8;
    return {w, h, nBits};
}

std::vector<uint8_t> AptinaPersonality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    // 12-bit samples travel in the low bits of little-endian 16-bit words.
    return PatternImage(w.nWidth, w.nHeight, nFrame, nBayer_, w.nBits);
}

}  // namespace orvalix::sim
