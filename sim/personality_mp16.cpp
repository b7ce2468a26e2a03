#include "sim/personality_mp16.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {
constexpr uint16_t kRegSensorLow = 0x1000;
constexpr uint16_t kRegSensorHigh = 0x1100;
// The full-resolution image the sensor's window must lie in.
constexpr uint32_t kFullWidth = 4640, kFullHeight = 3506;

uint16_t Find(const std::map<uint16_t, uint16_t>& m, uint16_t nReg) {
    const auto it = m.find(nReg);
    return it == m.end() ? 0 : it->second;
}
}  // namespace

void Mp16Personality::OnReset(CameraState&) {
    sensor_.clear();
    aux_.clear();
    nPendingLow_ = -1;
}

uint16_t Mp16Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

void Mp16Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue;
    if ((nReg & 0xFF00) == kRegSensorLow) {
        nPendingLow_ = nReg & 0xFF;
        nPendingValue_ = nValue;
    } else if ((nReg & 0xFF00) == kRegSensorHigh) {
        // The sensor takes the register only when both halves carry the same value.
        if (nPendingLow_ >= 0 && nPendingValue_ == nValue) {
            const auto nSensorReg = static_cast<uint16_t>(((nReg & 0xFF) << 8) | nPendingLow_);
            sensor_[nSensorReg] = nValue;
            state.Annotate("sensor16", nSensorReg, nValue);
        }
        nPendingLow_ = -1;
    }
}

// The board reads its auxiliary requests in clear: the core's unmasking is undone.
void Mp16Personality::OnAuxWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    const auto nPlainReg = static_cast<uint16_t>(nReg ^ state.wMask);
    const auto nPlainValue = static_cast<uint16_t>(nValue ^ state.wMask);
    aux_[nPlainReg] = nPlainValue;
    state.Annotate("aux", nPlainReg, nPlainValue);
}

uint16_t Mp16Personality::SensorRegister(uint16_t nReg) const { return Find(sensor_, nReg); }
uint16_t Mp16Personality::AuxRegister(uint16_t nReg) const { return Find(aux_, nReg); }

Mp16Personality::Window Mp16Personality::OutputWindow(const CameraState& state) const {
    const uint32_t nBits = state.Board(0x0200) == 1 ? 12 : 8;
    const uint16_t nIndex = state.Board(0x2000);
    const uint16_t nMode = state.Board(0x1200);
    // The readout mode must match the resolution and depth (the second generation's 5 is its
    // restore state, which reads as the resolution's own mode).
    const uint16_t nExpected = nIndex == 0 ? (nBits > 8 ? 4 : 1) : nIndex == 1 ? 2 : 3;
    if (nIndex > 2 || (nMode != nExpected && !(eGen_ == Gen::Second && nMode == 5))) return {0, 0, nBits};
    if (eGen_ == Gen::First) {
        static constexpr uint32_t kSizes[3][2] = {{4640, 3506}, {2304, 1750}, {1536, 1168}};
        return {kSizes[nIndex][0], kSizes[nIndex][1], nBits};
    }
    // The second generation's board window: its columns in 8-pixel units behind a fixed offset,
    // its lines, and the window mode (the normal one, or the long-exposure one).
    const uint32_t nUnits = state.Board(0xA200), nLines = state.Board(0xA400), nOffset = state.Board(0xA600);
    const uint16_t nWinMode = state.Board(0xA800);
    if (nIndex == 1) {
        if (nUnits != 384 || nLines != 1770 || nOffset != 17 || (nWinMode != 16 && nWinMode != 3)) return {0, 0, nBits};
        return {2304, 1770, nBits};
    }
    if (nIndex == 2) {
        if (nUnits != 256 || nLines != 1180 || nOffset != 17 || (nWinMode != 16 && nWinMode != 3)) return {0, 0, nBits};
        return {1536, 1180, nBits};
    }
    if (nWinMode != 26 && nWinMode != 12) return {0, 0, nBits};
    if (nBits > 8) {
        if (nUnits != 580 || nLines != 3526 || nOffset != 10) return {0, 0, nBits};
        return {4640, 3526, nBits};
    }
    // 8-bit full resolution: the sensor's window gives the rows (inside the pixel array), the
    // board the columns (inside the line) and the rows' count with its 20 extra lines.
    if (nLines < 20 || nOffset < 10 || (nOffset - 10 + nUnits) * 8 > kFullWidth) return {0, 0, nBits};
    const uint16_t h = static_cast<uint16_t>(nLines - 20);
    if (SensorRegister(0x0218) != h + 28 || SensorRegister(0x021C) != h + 29 || SensorRegister(0x021E) != h + 28)
        return {0, 0, nBits};
    if (SensorRegister(0x02DC) < 34) return {0, 0, nBits};
    const uint16_t nTop = static_cast<uint16_t>(SensorRegister(0x02DC) - 34);
    if (SensorRegister(0x02DD) != h + nTop + 49 || nTop + h > kFullHeight) return {0, 0, nBits};
    return {nUnits * 8, nLines, nBits};
}

std::vector<uint8_t> Mp16Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    std::vector<uint8_t> frame = PatternImage(w.nWidth, w.nHeight, nFrame, nBayer_, w.nBits);
    if (eGen_ == Gen::First) {
        const uint8_t aWord[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                                  static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
        frame.insert(frame.end(), aWord, aWord + 4);
    } else {
        const uint8_t aTrailer[4] = {nFooter_, 0, 0, 0};
        frame.insert(frame.end(), aTrailer, aTrailer + 4);
    }
    return frame;
}

}  // namespace orvalix::sim
