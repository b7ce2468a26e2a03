/*
 * Keeps the sensor registers and frame output in the camera state, and works out the frame size
 * from the registers each time a frame is made. On the sensor-timed board the system state
 * switches the output; on the others board writes set it and also reach the sensor registers. One
 * setting that disagrees gives a zero window, which MakeFrame turns into an empty frame.
 */
#include "sim/personality_imx185.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {
uint8_t Sensor(const CameraState& state, uint16_t nReg, uint8_t nDefault = 0) {
    const auto it = state.sensorRegs.find(nReg);
    return it == state.sensorRegs.end() ? nDefault : it->second;
}
}  // namespace

void Imx185Personality::OnReset(CameraState& state) {
    state.sensorRegs.clear();
    state.sensorRegs[0x3010] = nChipCode_;
    state.sensorRegs[0x3000] = 1;  // standby
}

uint16_t Imx185Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

// The port picks the page, the high byte the register, the low byte its value: 0x0711 written to
// port 0x1003 stores 0x11 at 0x3107.
void Imx185Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (eBoard_ == Board::SensorTimed) return;
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue;
    // Ports 0x1002, 0x1003, 0x1004: sensor pages 0x30, 0x31, 0x32.
    if (nReg >= 0x1002 && nReg <= 0x1004)
        state.sensorRegs[static_cast<uint16_t>(((0x30 + nReg - 0x1002) << 8) | (nValue >> 8))] =
            static_cast<uint8_t>(nValue);
}

void Imx185Personality::OnSystemInit(CameraState& state, uint16_t nState) {
    // The sensor-timed board streams in the capture state.
    if (eBoard_ != Board::SensorTimed) return;
    // States other than 3 and 0 leave the output as it was.
    if (nState == 3) state.nFrameOutput = kFrameOutputFree;
    if (nState == 0) state.nFrameOutput = 0;
}

Imx185Personality::Window Imx185Personality::OutputWindow(const CameraState& state) const {
    const uint32_t nBits = state.Board(0x0200) == 1 ? 12 : 8;
    const bool bBinned = state.Board(0x2000) == 1;
    const uint32_t rw = bBinned ? 960 : 1920, rh = bBinned ? 600 : 1200;
    const Window none{0, 0, nBits};
    // A standby register missing from the map counts as 1, so no frame comes until 0 is written to
    // it.
    if (Sensor(state, 0x3000, 1) != 0) return none;
    if (Sensor(state, 0x3006) != (bBinned ? 0x22 : 0x00)) return none;
    // The sensor reads its whole frame (window mode 0, either flip); the board alone cuts a window.
    if ((Sensor(state, 0x3007) & 0x70) != 0) return none;
    if (eBoard_ != Board::FpgaWindow) return {rw, rh, nBits};
    if (!bBinned) {
        const uint8_t b = nBits == 12 ? 1 : 0;
        if (Sensor(state, 0x3005) != b || Sensor(state, 0x3044) != (0x60 | b)) return none;
    }
    // Signed arithmetic lets an offset below the board's base go negative and be refused instead
    // of wrapping. Unbinned, 0xA600 = 5 gives x = 20 - 16 = 4, so a width of 480 units (1920
    // pixels) no longer fits, while 479 units (1916) just do.
    const int64_t w = int64_t{state.Board(0xA200)} * 4, h = state.Board(0xA400);
    const int64_t x = int64_t{state.Board(0xA600)} * 4 - (bBinned ? 8 : 16);
    const int64_t y = int64_t{state.Board(0xA800)} - (bBinned ? 15 : 29);
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > rw || y + h > rh) return none;
    return {static_cast<uint32_t>(w), static_cast<uint32_t>(h), nBits};
}

std::vector<uint8_t> Imx185Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    std::vector<uint8_t> frame = PatternImage(w.nWidth, w.nHeight, nFrame, 3, w.nBits);  // GRBG
    const uint8_t aWord[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                              static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    // The frame number follows the image low byte first: frame 258 ends in 2, 1, 0, 0.
    frame.insert(frame.end(), aWord, aWord + 4);
    return frame;
}

}  // namespace orvalix::sim
