/*
 * Simulates a camera whose frame output follows the sensor's start and stop rather than a board
 * register. OnSensorWrite watches two sensor registers and acts on changes between stopped and
 * streaming; a pulse noted earlier by OnBoardWrite decides what kind of start it is. MakeFrame
 * builds frames from OutputWindow, which checks the board's registers against values computed
 * here.
 */
#include "sim/personality_imx294.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {
namespace {

uint8_t Sensor(const CameraState& state, uint16_t nReg) {
    auto it = state.sensorRegs.find(nReg);
    // A register absent from the map reads 0, so an absent 0x3000 counts as out of standby.
    return it == state.sensorRegs.end() ? 0 : it->second;
}

uint32_t SensorPair(const CameraState& state, uint16_t nReg) {
    return Sensor(state, nReg) | (uint32_t{Sensor(state, static_cast<uint16_t>(nReg + 1))} << 8);
}

// What the FPGA's line chunk registers must hold for w samples a line and h lines: 8-bit samples
// go in chunks of 512 with a remainder in eights, 16-bit ones in chunks of 256 with a remainder in
// fours.
void ExpectedChunks(uint32_t w, uint32_t h, bool b16, uint32_t* p5C, uint32_t* p5E) {
    const uint32_t nChunk = b16 ? 256 : 512, nUnit = b16 ? 4 : 8;
    // For 1920 samples and 1080 lines at 8 bits, q = 3 and r = 384, giving 48 * 256 + 3 = 0x3003
    // and 1080 * 4 = 4320. A remainder smaller than one unit adds no chunk.
    const uint32_t q = w / nChunk, r = w % nChunk;
    *p5C = ((r / nUnit) << 8) + q;
    *p5E = (h * (r >= nUnit ? q + 1 : q)) & 0xFFFF;
}

}  // namespace

uint16_t Imx294Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

void Imx294Personality::OnBoardWrite(CameraState&, uint16_t nReg, uint16_t nValue) {
    if (nReg == 0xB200 && nValue == 1) bPulse_ = true;
}

void Imx294Personality::OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t) {
    if (nReg != 0x3000 && nReg != 0x3033) return;
    // Both values come from the register map, not from the argument, so the map must already hold
    // the new value when this hook runs.
    const bool bNow = Sensor(state, 0x3000) == 0x00 && Sensor(state, 0x3033) == 0x20;
    if (bNow && !bStreaming_) {
        // The pulse must come before the start and is used up by it, so the next start runs free
        // unless pulsed again.
        state.nFrameOutput = bPulse_ ? 1 : kFrameOutputFree;
        bPulse_ = false;
    } else if (!bNow && bStreaming_) {
        state.nFrameOutput = 0;
    }
    bStreaming_ = bNow;
}

void Imx294Personality::OnSystemInit(CameraState& state, uint16_t nState) {
    // bStreaming_ keeps its value here, so output resumes at the next change from stopped to
    // streaming.
    if (nState == 0) state.nFrameOutput = 0;
}

Imx294Personality::Window Imx294Personality::OutputWindow(const CameraState& state) const {
    const bool b16 = state.Board(0x0200) == 1;
    Window w{uint32_t{state.Board(0xA200)} * 8, state.Board(0xA400), b16 ? 14u : 8u, true};
    const uint16_t nIndex = state.Board(0x2000);
    uint32_t n5C = 0, n5E = 0;
    if (nIndex <= 1) {
        ExpectedChunks(w.nWidth, w.nHeight, b16, &n5C, &n5E);
        // Sensor columns from start to end, rows of the readout.
        const uint32_t nCols = (SensorPair(state, 0x3038) & 0x3FFF) - (SensorPair(state, 0x3036) & 0x3FFF);
        const uint32_t nRows = SensorPair(state, 0x3130) & 0x1FFF;
        w.bConsistent = nCols == w.nWidth + (nIndex == 0 ? 88u : 80u) && nRows == w.nHeight + (nIndex == 0 ? 62u : 24u);
    } else {
        // The higher readout indexes count chunks over lines twice as long and half as many, and
        // skip the sensor window check: 1920 x 1080 is checked as 3840 x 540.
        ExpectedChunks(2 * w.nWidth, w.nHeight / 2, b16, &n5C, &n5E);
    }
    w.bConsistent = w.bConsistent && state.Board(0x5C00) == n5C && state.Board(0x5E00) == n5E;
    return w;
}

std::vector<uint8_t> Imx294Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    Window w = OutputWindow(state);
    if (!w.bConsistent && w.nHeight > 0) --w.nHeight;
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    std::vector<uint8_t> frame = PatternImage(w.nWidth, w.nHeight, nFrame, nBayer_, w.nBits);
    // The eight bytes not listed are zero.
    const uint8_t aTrailer[12] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                                  static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    frame.insert(frame.end(), aTrailer, aTrailer + 12);
    return frame;
}

}  // namespace orvalix::sim
