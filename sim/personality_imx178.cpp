#include "sim/personality_imx178.h"

#include <algorithm>

#include "sim/frame_pattern.h"

namespace orvalix::sim {

void Imx178Personality::OnReset(CameraState& state) {
    // The sensor's register file returns to power-on values; 0x3037 reads 7 until written.
    state.sensorRegs.clear();
    state.sensorRegs[0x3037] = 7;
    if (eGen_ == Gen::A) state.nFrameOutput = 0;
}

uint16_t Imx178Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    if (nReg != kRegReadyWord) return state.Board(nReg);
    if (nReadyReads_ < nNotReadyReads_) {
        ++nReadyReads_;
        return 0;
    }
    return state.config.wReadyWord;
}

void Imx178Personality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue;
}

void Imx178Personality::OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue) {
    // Generation A has no frame-output register: the sensor streams once its master start (0x3008)
    // is written 0 with standby (0x3000) released, and stops in standby or at its initialisation.
    if (eGen_ != Gen::A) return;
    if ((nReg == 0x3000 && nValue != 0) || (nReg == 0x3009 && nValue != 0)) state.nFrameOutput = 0;
    if (nReg == 0x3008 && nValue == 0 && state.Sensor(0x3000) == 0) state.nFrameOutput = kFrameOutputFree;
}

Imx178Personality::Window Imx178Personality::OutputWindow(const CameraState& state) const {
    // Output depth: 0x0200 = 1 is 12-bit, 0 and 3 (binned) are 8-bit.
    const uint32_t nBits = state.Board(0x0200) == 1 ? 12 : 8;
    if (eGen_ == Gen::A) {
        const bool bBinned = state.Board(0x2000) == 1;
        return {bBinned ? 1536u : 3072u, bBinned ? 1024u : 2048u, nBits};
    }
    const uint32_t w = uint32_t{state.Board(0xA200)} * 10, h = state.Board(0xA400);
    const uint32_t nOffX = state.Board(0xA600), nOffY = state.Board(0xA800);
    const bool bB = eGen_ == Gen::B;
    bool bMatch = false;
    if (state.Sensor(0x300E) == 0x00) {
        // Full readout: the board's window is the sensor window behind its margin (the width
        // register counts tens of pixels), inside the pixel array, at fixed offsets.
        constexpr uint32_t kArrayCols = 3096, kArrayRows = 2064;
        const uint32_t nHStart = state.SensorPair(0x319C, 0xFF), nCols = state.SensorPair(0x319E, 0xFF);
        const uint32_t nVStart = state.SensorPair(0x31A0, 0xFF), nRows = state.SensorPair(0x31A2, 0xFF);
        const uint32_t nMarginCols = bB ? 16 : 32;
        bMatch = nCols >= w + nMarginCols && nCols < w + nMarginCols + 10 && nRows == h + 16 &&
                 nHStart + nCols <= kArrayCols && nVStart + nRows <= kArrayRows && nOffX == (bB ? 1u : 2u) &&
                 nOffY == (bB ? 22u : 21u);
    } else if (state.Sensor(0x300E) == 0x23) {
        // 2 x 2 readout: the board crops the 1520 x 1024 image behind its offsets.
        const uint32_t nBaseX = bB ? 1 : 2, nBaseY = bB ? 16 : 15;
        bMatch = nOffX >= nBaseX && nOffY >= nBaseY && (nOffX - nBaseX) * 10 + w <= 1520 && nOffY - nBaseY + h <= 1024;
    }
    if (!bMatch) return {0, 0, nBits};
    return {w, h, nBits};
}

std::vector<uint8_t> Imx178Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    const Window w = OutputWindow(state);
    if (w.nWidth == 0 || w.nHeight == 0) return {};
    const uint8_t aWord[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                              static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    const bool bHeader = eGen_ == Gen::B && state.config.nInfoByte != 0;
    std::vector<uint8_t> frame;
    if (bHeader) frame.insert(frame.end(), aWord, aWord + 4);
    std::vector<uint8_t> image;
    if (nFlatLevel_ == 0) {
        image = PatternImage(w.nWidth, w.nHeight, nFrame, nBayer_, w.nBits);
        if (const uint32_t nScale = nSceneScale_.load(); nScale != 256 && w.nBits == 8)
            for (uint8_t& v : image) v = static_cast<uint8_t>(std::min<uint32_t>(v * nScale / 256, 255));
    } else {
        image.resize(size_t{w.nWidth} * w.nHeight * (w.nBits > 8 ? 2 : 1));
    }
    PaintScene(image, w);
    frame.insert(frame.end(), image.begin(), image.end());
    frame.insert(frame.end(), aWord, aWord + 4);
    if (bHeader && bTrailerMismatch_) frame.back() ^= 0xFF;
    return frame;
}

void Imx178Personality::PaintScene(std::vector<uint8_t>& image, const Window& w) const {
    const uint32_t nShift = w.nBits - 8;
    const uint32_t nMax = (1u << w.nBits) - 1;
    auto put = [&](size_t i, uint64_t v) {
        v = std::min<uint64_t>(v, nMax);
        if (w.nBits == 8) {
            image[i] = static_cast<uint8_t>(v);
        } else {
            image[2 * i] = static_cast<uint8_t>(v);
            image[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    };
    if (nFlatLevel_ != 0) {
        // level x (1 - (1 - corner) x r^2 / rmax^2) in integers, with doubled coordinates so that the
        // centre of an even-sized frame lies between pixels.
        const int64_t cx = w.nWidth - 1, cy = w.nHeight - 1;
        const uint64_t r2max = static_cast<uint64_t>(cx * cx + cy * cy);
        const uint64_t nLevel = uint64_t{nFlatLevel_.load()} << nShift;
        const uint64_t nFall = 100 - std::min<uint32_t>(nCornerPercent_.load(), 100);
        for (uint32_t y = 0; y < w.nHeight; ++y)
            for (uint32_t x = 0; x < w.nWidth; ++x) {
                const int64_t dx = 2 * int64_t{x} - cx, dy = 2 * int64_t{y} - cy;
                const uint64_t r2 = static_cast<uint64_t>(dx * dx + dy * dy);
                put(size_t{y} * w.nWidth + x, nLevel - nLevel * nFall * r2 / (100 * r2max));
            }
    }
    for (const Site& s : hotPixels_)
        if (s.x < w.nWidth && s.y < w.nHeight) put(size_t{s.y} * w.nWidth + s.x, uint64_t{nHotValue_} << nShift);
}

}  // namespace orvalix::sim
