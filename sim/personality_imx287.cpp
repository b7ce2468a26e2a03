/*
 * Simulates a camera that keeps sending frames when its set-up is inconsistent, but with the wrong
 * length. OutputWindow compares the board's window and depth with the sensor registers in
 * CameraState and reports the result as a flag beside the size; MakeFrame turns a false flag into
 * a missing row. Temperature takes its own path, from a value set by the test into two sensor
 * registers.
 */
#include "sim/personality_imx287.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {
namespace {

// The pixel array the sensor window must lie in (the window's columns and rows include the margins).
constexpr uint32_t kArrayCols = 736, kArrayRows = 548;

}  // namespace

uint16_t Imx287Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

void Imx287Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue;
}

void Imx287Personality::OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue) {
    if (nReg == 0x301D && nValue == 1) {
        // One load serves both bytes, so a reading changed meanwhile cannot mix old and new
        // halves; 0x0ABC is stored as 0xBC and 0x0A.
        const uint16_t n = nTemperatureRaw_.load();
        state.sensorRegs[0x301E] = static_cast<uint8_t>(n & 0xFF);
        state.sensorRegs[0x301F] = static_cast<uint8_t>(n >> 8);
    }
}

Imx287Personality::Window Imx287Personality::OutputWindow(const CameraState& state) const {
    const bool b12 = state.Board(0x0200) == 1;
    Window w{uint32_t{state.Board(0xA200)} * 4, state.Board(0xA400), b12 ? 12u : 8u, true};
    // The sensor reads 16 columns and 8 rows more than it delivers, inside its pixel array; the
    // board takes them at fixed offsets.
    const uint32_t nHStart = state.SensorPair(0x3310, 0x1F), nVStart = state.SensorPair(0x3312, 0x0F);
    const uint32_t nCols = state.SensorPair(0x3314, 0x1F), nRows = state.SensorPair(0x3316, 0x0F);
    const uint8_t nAdc = b12 ? 1 : 2;
    // A 720 x 540 window needs 736 columns and 548 rows, which fills the array, so both starts
    // must be 0. The last three registers must read 4, 1, 1 for 12 bits and 1, 2, 2 for 8.
    w.bConsistent = nCols == w.nWidth + 16 && nRows == w.nHeight + 8 && nHStart + nCols <= kArrayCols &&
                    nVStart + nRows <= kArrayRows && state.Board(0xA600) == 2 && state.Board(0xA800) == 12 &&
                    state.Sensor(0x3000) == 0 &&
                    state.Sensor(0x3182) == (b12 ? 4 : 1) && state.Sensor(0x300C) == nAdc &&
                    state.Sensor(0x3016) == nAdc;
    return w;
}

std::vector<uint8_t> Imx287Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    Window w = OutputWindow(state);
    // The height test keeps the unsigned count from wrapping at 0.
    if (!w.bConsistent && w.nHeight > 0) --w.nHeight;
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    std::vector<uint8_t> frame = PatternImage(w.nWidth, w.nHeight, nFrame, 4, w.nBits);
    const uint8_t aTrailer[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                                 static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    frame.insert(frame.end(), aTrailer, aTrailer + 4);
    return frame;
}

}  // namespace orvalix::sim
