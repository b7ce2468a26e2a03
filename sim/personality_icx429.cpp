/*
 * Makes interlaced frames only while the host's programming is consistent. Timing registers count
 * once latched through register 9, whereas the run and depth registers are read live. MakeFrame
 * asks Running, which needs the system state, the run register and TimingAccepted to agree; the
 * last compares the latched values with the CCD registers on the programmable board. A failed
 * check gives an empty frame.
 */
#include "sim/personality_icx429.h"

#include <algorithm>
#include <cstring>

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {

uint16_t Aux(const CameraState& state, uint16_t nReg) {
    auto it = state.auxRegs.find(nReg);
    return it == state.auxRegs.end() ? 0 : it->second;
}

uint32_t Ccd(const CameraState& state, uint16_t nReg) {
    auto it = state.ccdRegs.find(nReg);
    return it == state.ccdRegs.end() ? 0 : it->second;
}

}  // namespace

void Icx429Personality::OnReset(CameraState& state) {
    // Cleared latches read as 0, below the minimum frame length, so no frame comes until the
    // timing is latched again.
    latched_.clear();
    bLatchHigh_ = false;
    // The first-generation board has no frame-trigger count: it sends while its readout runs.
    state.nFrameOutput = eBoard_ == Board::Legacy ? kFrameOutputFree : 0;
}

void Icx429Personality::OnAuxWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == 9) {
        // Registers 0 to 7 are taken over when the latch falls.
        if (bLatchHigh_ && nValue == 0)
            for (uint16_t r = 0; r <= 7; ++r) latched_[r] = Aux(state, r);
        bLatchHigh_ = nValue != 0;
    } else if (nReg == 10 && eBoard_ != Board::Legacy) {
        state.nFrameOutput = nValue;
    }
}

uint16_t Icx429Personality::Latched(uint16_t nReg) const {
    auto it = latched_.find(nReg);
    return it == latched_.end() ? 0 : it->second;
}

uint32_t Icx429Personality::SampleBits(const CameraState& state) const {
    return eBoard_ == Board::Programmable && Aux(state, 12) == 1 ? 12 : 8;
}

bool Icx429Personality::TimingAccepted(const CameraState& state) const {
    // Two 16-bit registers form the length, low half first.
    const uint32_t nFrameLength = Latched(0) | (uint32_t{Latched(1)} << 16);
    const uint32_t nHBlank = Latched(2), nLine = Latched(3), nVBlank = Latched(4);
    const uint32_t nVBlankOfRows = nRows_ == 576 ? 26 : 25;
    if (nFrameLength < 314 || nVBlank != nVBlankOfRows) return false;
    if (eBoard_ != Board::Programmable) return nHBlank == 212 && nLine == 960;
    // 748 active clocks a line; the line lengths of the four levels at the sample width.
    const uint32_t nBase = SampleBits(state) == 12 ? 1660 : 960;
    // At 8 bits this admits lines of 960, 1060, 1160 and 1260, at 12 bits 1660 to 1960. Blanking
    // is then at least 212, so the subtraction of 78 below cannot wrap.
    if (nLine < nBase || nLine > nBase + 300 || (nLine - nBase) % 100 != 0 || nHBlank != nLine - 748) return false;
    // The timing generator's pattern must agree with the controller.
    const uint32_t nTgHPos = nHBlank - 78;
    // For an 8-bit line of 960, blanking is 212 and nTgHPos 134, so 0x4C8 must hold 960 * 8192 + 3
    // = 7864323.
    return Ccd(state, 0x4C8) == (nLine << 13) + 3 && Ccd(state, 0x4CC) == nLine << 13 &&
           Ccd(state, 0x4D2) == (nTgHPos << 13) + 43 && Ccd(state, 0x518) == (nLine << 13) + 3 &&
           Ccd(state, 0x522) == (nTgHPos << 13) + 43 && Ccd(state, 0x533) == 314u << 13 &&
           Ccd(state, 0x540) == nLine + 0x3FFE000 && Ccd(state, 0x22) == (nVBlank << 13) + nHBlank;
}

bool Icx429Personality::Running(const CameraState& state) const {
    return state.nSystemState == 3 && Aux(state, 8) == 2 && TimingAccepted(state);
}

std::vector<uint8_t> Icx429Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    if (!Running(state)) return {};
    const uint32_t nBits = SampleBits(state);
    const size_t nRowBytes = size_t{kWidth} * (nBits > 8 ? 2 : 1);
    const std::vector<uint8_t> image = PatternImage(kWidth, nRows_, nFrame, nBayer_, nBits);
    // One field after the other: frame rows 1, 3, 5, ... then 0, 2, 4, ...
    std::vector<uint8_t> frame(image.size());
    size_t nOut = 0;
    // With 576 rows, image row 1 goes out first and image row 0 follows as output row 288.
    for (uint32_t nParity : {1u, 0u})
        for (uint32_t y = nParity; y < nRows_; y += 2) {
            std::memcpy(frame.data() + nOut, image.data() + y * nRowBytes, nRowBytes);
            nOut += nRowBytes;
        }
    return frame;
}

}  // namespace orvalix::sim
