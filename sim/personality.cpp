/*
 * Supplies the default hooks, which leave the camera state alone, and a fixed-geometry camera
 * built on them. That camera turns register writes or system states into nFrameOutput, and
 * separately assembles each frame from header, pattern image and trailer, with the geometry
 * deciding all sizes.
 */
#include "sim/personality.h"

#include "sim/frame_pattern.h"
#include "sim/request_log.h"

namespace orvalix::sim {

void CameraState::Annotate(const std::string& szNote, uint32_t nReg, uint32_t nValue) {
    // The log is optional; without one the note is dropped.
    if (!pLog) return;
    LogEntry entry;
    entry.eOp = Op::Annotation;
    entry.szNote = szNote;
    entry.nReg = nReg;
    entry.nValue = nValue;
    pLog->Append(std::move(entry));
}

void Personality::OnReset(CameraState&) {}

uint16_t Personality::ReadBoardRegister(CameraState& state, uint16_t nReg) {
    // The configured ready word hides whatever was stored in this register; overrides that skip
    // this method lose that substitution.
    if (nReg == kRegReadyWord) return state.config.wReadyWord;
    return state.Board(nReg);
}

void Personality::OnBoardWrite(CameraState&, uint16_t, uint16_t) {}
void Personality::OnAuxWrite(CameraState&, uint16_t, uint16_t) {}
void Personality::OnSensorWrite(CameraState&, uint16_t, uint8_t) {}
void Personality::OnCcdWrite(CameraState&, uint16_t, uint32_t) {}
void Personality::OnSystemInit(CameraState&, uint16_t) {}
void Personality::OnSetReadout(CameraState&, uint16_t, uint16_t) {}

void GenericPersonality::OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kRegFrameOutput) state.nFrameOutput = nValue;
}

void GenericPersonality::OnSystemInit(CameraState& state, uint16_t nState) {
    // CCD boards have no FPGA frame-output register: capture state 3 runs the stream.
    if (state.config.eBoard != BoardClass::Ccd) return;
    if (nState == 3) state.nFrameOutput = kFrameOutputFree;
    // States other than 0 and 3 leave the output as it was.
    if (nState == 0) state.nFrameOutput = 0;
}

size_t GenericPersonality::FrameBytes() const {
    const size_t nBytesPerSample = geometry_.nBits > 8 ? 2 : 1;
    // Widening before the multiplication keeps large products out of 32-bit arithmetic where
    // size_t is wider. The default 64 x 48 at 8 bits gives 3072 bytes, at 12 bits 6144.
    return static_cast<size_t>(geometry_.nWidth) * geometry_.nHeight * nBytesPerSample + geometry_.nHeaderBytes +
           geometry_.nTrailerBytes;
}

std::vector<uint8_t> GenericPersonality::MakeFrame(const CameraState&, uint32_t nFrame) {
    const uint8_t aWord[4] = {static_cast<uint8_t>(nFrame), static_cast<uint8_t>(nFrame >> 8),
                              static_cast<uint8_t>(nFrame >> 16), static_cast<uint8_t>(nFrame >> 24)};
    std::vector<uint8_t> frame;
    frame.reserve(FrameBytes());
    // A header under four bytes keeps just the low bytes of the number: frame 0x0102 with one
    // header byte sends 02.
    for (uint32_t i = 0; i < geometry_.nHeaderBytes; ++i) frame.push_back(i < 4 ? aWord[i] : 0);
    const std::vector<uint8_t> image =
        PatternImage(geometry_.nWidth, geometry_.nHeight, nFrame, geometry_.nBayer, geometry_.nBits);
    frame.insert(frame.end(), image.begin(), image.end());
    for (uint32_t i = 0; i < geometry_.nTrailerBytes; ++i) frame.push_back(i < 4 ? aWord[i] : 0);
    return frame;
}

}  // namespace orvalix::sim
