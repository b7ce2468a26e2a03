#include "sim/personality_cmos_sony.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {

constexpr uint16_t kSensorFirst = 0x3000, kSensorLast = 0x3FFF;
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kSoftwareReset = 0x3003;
constexpr uint16_t kFrameGate = 0x0A00;

uint16_t Aux(const CameraState& state, uint16_t nReg) {
    auto it = state.auxRegs.find(nReg);
    return it == state.auxRegs.end() ? 0 : it->second;
}

// The sensor keeps the low byte of each register.
uint32_t Byte(const CameraState& state, uint16_t nReg) { return state.Board(nReg) & 0xFFu; }

// A register pair: the low byte, then the bits of nHighMask above it.
uint32_t Pair(const CameraState& state, uint16_t nReg, uint32_t nHighMask) {
    return Byte(state, nReg) | ((Byte(state, static_cast<uint16_t>(nReg + 1)) & nHighMask) << 8);
}

// What the sensor reads out: nMarginX columns and nMarginY rows ahead of an image of nWidth x
// nHeight.
struct Readout {
    uint32_t nMarginX, nMarginY, nWidth, nHeight;
};

// The sensor window of a pair set (start row, height, start column, width) with the sensor's
// fixed start offsets, checked against the pixel array.
bool SensorWindow(const CameraState& state, uint16_t nRowReg, uint16_t nHeightReg, uint16_t nColReg,
                  uint16_t nWidthReg, uint32_t nRowMask, uint32_t nArrayWidth, uint32_t nArrayHeight,
                  uint32_t nMarginX, uint32_t nMarginY, Readout* pOut) {
    const uint32_t nRow = Pair(state, nRowReg, nRowMask), nHeight = Pair(state, nHeightReg, nRowMask);
    const uint32_t nCol = Pair(state, nColReg, 7), nWidth = Pair(state, nWidthReg, 7);
    if (nRow < 8 || nCol < 12 || nWidth == 0 || nHeight == 0) return false;
    if (nCol - 12 + nWidth > nArrayWidth || nRow - 8 + nHeight > nArrayHeight) return false;
    *pOut = {nMarginX, nMarginY, nWidth, nHeight};
    return true;
}

}  // namespace

void CmosSonyPersonality::OnReset(CameraState& state) {
    state.nFrameOutput = 0;
    state.boardRegs[kStandby] = 1;
}

uint16_t CmosSonyPersonality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    const uint16_t nIdReg = eSensor_ == Sensor::Imx224 ? 0x3382 : 0x301E;
    if (nReg != nIdReg) return state.Board(nReg);
    if (nIdReads_ < nWrongIdReads_) {
        ++nIdReads_;
        return 0;
    }
    return eSensor_ == Sensor::Imx224 ? 0x5700 : 0xB200;
}

void CmosSonyPersonality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg != kSoftwareReset || (nValue & 1) == 0) return;
    // The software reset returns every sensor register to its power-on value: standby.
    state.boardRegs.erase(state.boardRegs.lower_bound(kSensorFirst), state.boardRegs.upper_bound(kSensorLast));
    state.boardRegs[kStandby] = 1;
}

void CmosSonyPersonality::OnAuxWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kFrameGate) state.nFrameOutput = nValue;
}

CmosSonyPersonality::Window CmosSonyPersonality::OutputWindow(const CameraState& state) const {
    if (Byte(state, kStandby) != 0) return {0, 0, 0};
    Readout r{};
    const uint32_t nMode = Byte(state, 0x3006), nWindowMode = Byte(state, 0x3007);
    if (eSensor_ == Sensor::Imx224) {
        if (nMode == 0x00 && nWindowMode == 0x40) {
            // Window cropping: 5 columns and 18 rows of margin ahead of the window.
            if (!SensorWindow(state, 0x3038, 0x303A, 0x303C, 0x303E, 3, 1280, 960, 5, 18, &r)) return {0, 0, 0};
        } else if ((nMode == 0x22 || nMode == 0x33) && nWindowMode == 0x00) {
            // 2 x 2 readout (binned or skipped) of the whole array.
            r = {9, 14, 640, 480};
        } else {
            return {0, 0, 0};
        }
    } else {
        if (nWindowMode != 0x40) return {0, 0, 0};
        // 13 rows of margin ahead of the window.
        if (!SensorWindow(state, 0x303C, 0x303E, 0x3040, 0x3042, 7, 1920, 1080, 0, 13, &r)) return {0, 0, 0};
    }
    const uint32_t w = Aux(state, 0x8200), h = Aux(state, 0x8400);
    const uint32_t x = Aux(state, 0x8600), y = Aux(state, 0x8800);
    if (w == 0 || h == 0 || x < r.nMarginX || y < r.nMarginY) return {0, 0, 0};
    if (x + w > r.nMarginX + r.nWidth || y + h > r.nMarginY + r.nHeight) return {0, 0, 0};
    return {w, h, Aux(state, 0x0200) == 1 ? 12u : 8u};
}

std::vector<uint8_t> CmosSonyPersonality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    return PatternImage(w.nWidth, w.nHeight, nFrame, nBayer_, w.nBits);
}

}  // namespace orvalix::sim
