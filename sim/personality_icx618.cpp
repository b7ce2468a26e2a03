/*
 * Turns register writes into a sensor-on flag and the state's frame output, and makes pattern
 * frames while both sensor and readout run. CCD writes, auxiliary writes and system-state changes
 * all re-evaluate the free-running output; on boards that release by count that step does nothing,
 * and the count register sets the output instead. MakeFrame tests the running condition again, so
 * a count written with the sensor off yields empty frames.
 */
#include "sim/personality_icx618.h"

#include "sim/frame_pattern.h"

namespace orvalix::sim {

namespace {
constexpr uint16_t kCcdStandby = 0;         // 3: sensor off
constexpr uint16_t kCcdPixelClock = 48;     // last part of the fixed boards' start table
constexpr uint16_t kTgStartPulse = 0x11;    // last row of the timing-generator table
constexpr uint16_t kAuxReadout = 8;
constexpr uint16_t kAuxFrameCount = 10;
constexpr uint16_t kAuxSampleWidth = 12;
}  // namespace

uint16_t Icx618Personality::Aux(const CameraState& state, uint16_t nReg) {
    auto it = state.auxRegs.find(nReg);
    return it == state.auxRegs.end() ? 0 : it->second;
}

void Icx618Personality::OnReset(CameraState& state) {
    bSensorOn_ = false;
    state.nFrameOutput = 0;
}

void Icx618Personality::OnCcdWrite(CameraState& state, uint16_t nReg, uint32_t nValue) {
    const uint16_t nStartReg = eBoard_ == Board::Timed ? kTgStartPulse : kCcdPixelClock;
    // Any value written to the start register turns the sensor on; standby needs exactly 3.
    if (nReg == nStartReg) bSensorOn_ = true;
    if (nReg == kCcdStandby && nValue == 3) bSensorOn_ = false;
    UpdateFreeRunning(state);
}

void Icx618Personality::OnAuxWrite(CameraState& state, uint16_t nReg, uint16_t nValue) {
    if (nReg == kAuxFrameCount && ReleasesByCount()) state.nFrameOutput = nValue;
    // The update reads the readout register from state.auxRegs, not from nValue, so the write must
    // already be stored there.
    UpdateFreeRunning(state);
}

void Icx618Personality::OnSystemInit(CameraState& state, uint16_t) { UpdateFreeRunning(state); }

bool Icx618Personality::Running(const CameraState& state) const {
    if (!bSensorOn_ || state.nSystemState != 3) return false;
    return eBoard_ == Board::Legacy || Aux(state, kAuxReadout) == 1;
}

uint32_t Icx618Personality::SampleBits(const CameraState& state) const {
    return eBoard_ == Board::Timed && Aux(state, kAuxSampleWidth) == 1 ? 12 : 8;
}

void Icx618Personality::UpdateFreeRunning(CameraState& state) const {
    if (ReleasesByCount()) return;
    state.nFrameOutput = Running(state) ? kFrameOutputFree : 0;
}

std::vector<uint8_t> Icx618Personality::MakeFrame(const CameraState& state, uint32_t nFrame) {
    if (!Running(state)) return {};
    return PatternImage(kWidth, kHeight, nFrame, nBayer_, SampleBits(state));
}

}  // namespace orvalix::sim
