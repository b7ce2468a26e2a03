/*
 * Simulates a camera whose board and sensor are programmed separately and which delivers a frame
 * only when the two agree. Register writes change the shared CameraState through the hooks;
 * MakeFrame then has OutputWindow derive size and depth from that state afresh, so a change shows
 * in the next frame made. A reset puts the sensor in standby, which must be cleared before any
 * window counts.
 */
#include "sim/personality_imx224.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {
namespace {
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kReset = 0x3003;
// The pixel array the full readout's window must lie in (window rows and columns with margins).
constexpr uint32_t kArrayRows = 976, kArrayCols = 1312;
// The 2 x 2 readout's image, which the board crops.
constexpr uint32_t kBinnedWidth = 640, kBinnedHeight = 480;
}  // namespace

void Imx224Personality::OnReset(CameraState& state) {
    // Power-on: every sensor register at its default, the sensor in standby.
    state.sensorRegs.clear();
    state.sensorRegs[kStandby] = 1;
}

uint16_t Imx224Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kRegReadyWord) return state.Board(nReg);
    // OnReset leaves this count alone, so the delay is used up once: with 3 set, three reads give
    // 0 and later ones the configured word.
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
    // Bit 0 alone triggers the reset, which empties the sensor register map, so window and readout
    // mode must be written again.
    if (nReg == kReset && (nValue & 1) != 0) OnReset(state);
}

Imx224Personality::Window Imx224Personality::OutputWindow(const CameraState& state) const {
    auto standby = state.sensorRegs.find(kStandby);
    if (standby != state.sensorRegs.end() && (standby->second & 1) != 0) return {0, 0, 8};
    const uint16_t nDepth = state.Board(0x0200);
    const bool b12 = bSony05_ ? nDepth == 1 : (nDepth & 1) != 0;
    const uint32_t nUnit = bSony05_ ? 1 : 4;
    const uint32_t nWidth = uint32_t{state.Board(0xA200)} * nUnit, nHeight = state.Board(0xA400);
    const uint32_t nOffX = state.Board(0xA600), nOffY = state.Board(0xA800);
    const uint8_t nMode = state.Sensor(0x3006), nCrop = state.Sensor(0x3007);
    bool bMatch = false;
    if (nMode == 0x00 && nCrop == 0x40) {
        // Full readout: the board's window is the sensor window behind its margin, at fixed offsets.
        const uint32_t nMarginCols = bSony05_ ? 16 : 32, nMarginRows = bSony05_ ? 16 : 8;
        const uint32_t nVStart = state.SensorPair(0x3038, 3), nRows = state.SensorPair(0x303A, 3);
        const uint32_t nHStart = state.SensorPair(0x303C, 7), nCols = state.SensorPair(0x303E, 7);
        // For 1280 x 960 on Sony26 the sensor must read 1312 columns and 968 rows, so the column
        // start must be 0 and the row start at most 8.
        bMatch = nCols == nWidth + nMarginCols && nRows == nHeight + nMarginRows && nHStart + nCols <= kArrayCols &&
                 nVStart + nRows <= kArrayRows && nOffX == (bSony05_ ? 8u : 2u) && nOffY == (bSony05_ ? 22u : 17u);
    } else if ((nMode == 0x22 || nMode == 0x33) && nCrop == 0) {
        // 2 x 2 readout: the board crops the 640 x 480 image behind its offsets.
        const uint32_t nBaseX = bSony05_ ? 8 : 2, nBaseY = bSony05_ ? 12 : 13;
        // The offset tests come first because the unsigned subtractions would wrap below the base.
        // On Sony26 an offset of 42 skips (42 - 2) * 4 = 160 columns, leaving at most 480 for the
        // width.
        bMatch = nOffX >= nBaseX && nOffY >= nBaseY && (nOffX - nBaseX) * nUnit + nWidth <= kBinnedWidth &&
                 nOffY - nBaseY + nHeight <= kBinnedHeight;
    }
    if (!bMatch) return {0, 0, 8};
    return {nWidth, nHeight, b12 ? 12u : 8u};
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
    // Inverting the last byte makes the tags differ whatever the frame number is.
    if (bTag && bTagMismatch_) frame.back() ^= 0xFF;
    return frame;
}

}  // namespace orvalix::sim
