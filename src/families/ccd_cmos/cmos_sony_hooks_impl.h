// The hook bodies of Cmos12 and Cmos13 (IMX290 on the CMOS board), members of the class template
// CCmos1080 (ccd_cmos_families.h). Multi-request sequences hold the helper's sequence lock so
// that two threads' hold brackets (0x3001) never interleave.
#pragma once

#include <iterator>

#include "core/frame_buffers.h"
#include "families/ccd_cmos/cmos_sony.h"
#include "families/framework/device_ops.h"
#include "families/framework/shared_hooks.h"

namespace orvalix::families {

// PLHlper<CCmos1080<F>> depends on F, so members inherited through it are found only when written
// with this->; plain names are looked up before that base is known.
template <Family F>
bool CCmos1080<F>::HighBitDepth() {
    return IsHighBitDepthFormat(this->nPixelFormat.load());
}

template <Family F>
int CCmos1080<F>::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight,
                            const int32_t* pSensorRect, const std::atomic<uint8_t>* pRunFlag) {
    return cmos_sony::ReadFrame(*this, *this, pFrame, nWidth, nHeight, pSensorRect, pRunFlag,
                                cmos_sony::kCmos1080Transfer);
}

template <Family F>
void CCmos1080<F>::SetLineLength(uint16_t nLevel) {
    // Stored as well as written, because SetExposureLines divides by it. At level 0 and high bit
    // depth it is 13600, so the 16-bit cast loses nothing.
    nLineLength = cmos_sony::LineLength1080(nLevel, HighBitDepth());
    this->WriteAuxRegister(cmos_sony::kFpgaLineLength, static_cast<uint16_t>(nLineLength));
}

template <Family F>
void CCmos1080<F>::SetSpeed(uint16_t nLevel, bool bForce) {
    // The callback stores and programs the new line length; the rest of the speed change is the
    // shared routine's work.
    SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                   [this](uint16_t n) { SetLineLength(n); });
}

template <Family F>
int CCmos1080<F>::SetExposureLines(uint32_t nMicroseconds) {
    PLHlperBase::SequenceLock lock(*this);
    // The frame follows the window height: 1080 rows give at least 1125 lines, 540 rows at least
    // 585. SetWindow must therefore have stored the height first.
    cmos_sony::WriteShutter(*this, cmos_sony::Exposure1080(nMicroseconds, nLineLength, nWinHeight));
    return S_OK;
}

template <Family F>
int CCmos1080<F>::SetExposureTime(uint32_t nMicroseconds) {
    return SetExposureLines(nMicroseconds);
}

template <Family F>
bool CCmos1080<F>::SetGain(uint16_t nPercent) {
    // The code fits one register, so no hold bracket or lock is needed, and the write's own result
    // is returned.
    return this->WriteRegister(0x3014, cmos_sony::GainCode1080(nPercent));
}

template <Family F>
int CCmos1080<F>::SetBlackLevel(uint16_t nLevel) {
    PLHlperBase::SequenceLock lock(*this);
    // Scaled for the current bit depth: level 10 is sent as 160 at 8 bits and as 10 at high bit
    // depth.
    cmos_sony::WriteBlackLevel(*this, cmos_sony::BlackLevelCode(nLevel, HighBitDepth()));
    return S_OK;
}

template <Family F>
int CCmos1080<F>::SetConversionGain(uint8_t bOn) {
    // The low bits differ from Cmos11's 0x11 and 0x01, so the two families cannot share these
    // values.
    this->WriteRegister(cmos_sony::kRegConversionGain, bOn ? 0x12 : 0x02);
    return S_OK;
}

// The ADC stays at 12 bits: only the FPGA's sample format changes, and the line length with it.
template <Family F>
void CCmos1080<F>::SetBitDepth(bool bHigh) {
    PLHlperBase::SequenceLock lock(*this);
    this->WriteAuxRegister(cmos_sony::kFpgaSampleFormat, bHigh ? 1 : 0);
    // The forced speed call recomputes the line length, which doubles at high bit depth, for
    // example from 3400 to 6800. It reads nPixelFormat, so the new format must be stored before
    // this call.
    SetSpeed(this->nSpeed.load(), true);
}

template <Family F>
int CCmos1080<F>::SetSensorState(uint16_t nState) {
    return SetSensorStateAux(*this, nState);
}

template <Family F>
void CCmos1080<F>::Resync() {
    PLHlperBase::SequenceLock lock(*this);
    // Sets the state that suits the trigger mode before Sync, and keeps the lock through both
    // waits so that no other sequence gets in between.
    SetSensorState(this->nTriggerMode.load() == 0 ? 0xFFFF : 0);
    this->Clock().SleepMs(20);
    this->Sync();
    this->Clock().SleepMs(30);
}

template <Family F>
RECT CCmos1080<F>::NormalizeRoi(const RECT& rcIn) {
    RECT out{};
    // The size index is fixed at 0 because there is a single readout. A rejected region comes back
    // as all zeros, which ApplyRoi treats as the whole sensor.
    if (orvalix::NormalizeRoi(kRoiFormCmos12, 0, cmos_sony::kCmos1080Width, cmos_sony::kCmos1080Height, rcIn,
                              &out) != S_OK)
        return RECT{};
    return out;
}

// An all-zero rectangle is the whole sensor; one outside it programs nothing.
template <Family F>
void CCmos1080<F>::ApplyRoi(const RECT& rcNormal) {
    SensorWindow w{};
    if (RoiWindow(ProductLineOf(F).sizes, 0, rcNormal, &w) != S_OK) return;
    SetWindow(w.nWidth, w.nHeight, w.nLeft, w.nTop);
}

template <Family F>
void CCmos1080<F>::SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY) {
    PLHlperBase::SequenceLock lock(*this);
    // Kept for Exposure1080, which builds the frame length from it. It changes under the lock, so
    // an exposure sequence on another thread sees the height before or after the whole window
    // change.
    nWinHeight = nHeight;
    // Rows start 8 and columns 12 after the caller's origin. Height 1080 is 0x438 and goes out as
    // 0x38 and 4.
    cmos_sony::WritePair(*this, 0x303C, nY + 8u, 7);
    cmos_sony::WritePair(*this, 0x303E, nHeight, 7);
    cmos_sony::WritePair(*this, 0x3040, nX + 12u, 7);
    cmos_sony::WritePair(*this, 0x3042, nWidth, 7);
    this->WriteAuxRegister(cmos_sony::kFpgaWidth, nWidth);
    this->WriteAuxRegister(cmos_sony::kFpgaHeight, nHeight);
    // The sensor does the cropping, so the FPGA offsets are constant and only its width and height
    // follow the window.
    this->WriteAuxRegister(cmos_sony::kFpgaLeft, 0);
    this->WriteAuxRegister(cmos_sony::kFpgaTop, 13);
    SetSpeed(this->nSpeed.load(), true);
}

// The identification is read but not required: a sensor that never answers with its word is
// started all the same.
template <Family F>
bool CCmos1080<F>::StartSensor(uint32_t) {
    using namespace cmos_sony;
    // Held for the whole start, including the waits. SetWindow and SetExposureLines take it again
    // on the same thread, so it must be recursive.
    PLHlperBase::SequenceLock lock(*this);
    usb::DeviceClock& clock = this->Clock();
    auto S = [this](uint16_t r, uint16_t v) { this->WriteRegister(r, v); };
    // If the word never matches, this alone waits 30 times 30 ms, 900 ms in total, before the
    // start goes on.
    CheckChipId(*this, clock, kImx290IdRegister, kImx290Id, kImx290IdReads, kImx290IdWaitMs);
    S(kRegReset, 1);
    clock.SleepMs(10);
    WriteTable(*this, imx290::kImx290Clock, std::size(imx290::kImx290Clock));
    clock.SleepMs(10);
    WriteTable(*this, imx290::kImx290Table, std::size(imx290::kImx290Table));
    // 12-bit conversion and output from the sensor in every mode.
    S(0x3005, 0x01);
    S(0x3046, 0x01);
    S(0x3007, 0x40);
    // Uses the stored setting with the same values as SetConversionGain, so the choice survives a
    // restart of the sensor.
    S(kRegConversionGain, this->GetConversionGain() ? 0x12 : 0x02);
    S(0x3012, 0x64);
    S(0x3013, 0x00);
    S(0x300A, 0);
    S(0x300B, 0);
    S(0x300E, 0);
    S(0x3129, 0x00);
    S(0x317C, 0x00);
    S(0x31EC, 0x0E);
    this->WriteAuxRegister(kFpgaSampleFormat, HighBitDepth() ? 1 : 0);
    // Resets nWinHeight to 1080 and, through SetSpeed, programs the line length. Both have to be
    // set before the exposure below.
    SetWindow(kCmos1080Width, kCmos1080Height, 0, 0);
    S(kRegStandby, 0);
    clock.SleepMs(30);
    // At 8 bits and speed level 2, 10 ms is 195 lines: shutter 929 in a frame of 1125.
    SetExposureLines(10000);
    SetSensorState(0xFFFF);
    clock.SleepMs(600);
    SetSensorState(0);
    // After the 600 ms run the state was set to 0; only trigger mode 0 starts it again.
    if (this->nTriggerMode.load() == 0) SetSensorState(0xFFFF);
    return true;
}

template <Family F>
void CCmos1080<F>::StopSensor() {
    PLHlperBase::SequenceLock lock(*this);
    // The state goes to 0 before the reset, and the lock keeps another thread's sequence from
    // falling between the two.
    SetSensorState(0);
    this->WriteRegister(cmos_sony::kRegReset, 1);
    this->Clock().SleepMs(10);
}

}  // namespace orvalix::families
