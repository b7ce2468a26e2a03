// The hook bodies of the IMX290 and IMX385 families (Sony28, Sony29, Sony30), members of the class
// template CImx290 (sony_families.h). Multi-request sequences hold the helper's sequence lock so
// that two threads' hold brackets (0x3001) never interleave.
#pragma once

#include "families/framework/device_ops.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx290.h"
#include "usb/connection_lock.h"
#include "families/sony/sony_open.h"

namespace orvalix::families {

// Polls ISP register 0xFFFF until it gives the ready word of this sensor, and fails once more than
// 2000 ms have passed. The sleep comes first, so even a ready board costs 100 ms; the limit is
// tested after the read, so a word that turns up in the last round still counts.
template <Family F>
bool CImx290<F>::WaitBoardReady() {
    usb::DeviceClock& clock = this->Clock();
    const uint32_t t0 = clock.TickMs();
    for (;;) {
        clock.SleepMs(100);
        // Starting from 0 in each round means that a read which stores nothing is compared as 0
        // and not as an indeterminate value.
        uint16_t w = 0;
        this->ReadIspRegister(0xFFFF, &w);
        if (w == imx290::ReadyWordOf(kSensor)) return true;
        // The unsigned difference stays right when the tick counter wraps between the two
        // readings.
        if (clock.TickMs() - t0 > 2000) return false;
    }
}

template <Family F>
bool CImx290<F>::EnsureOpen() {
    return EnsureOpenWithReadyCheck(*this, *this, [this] { return WaitBoardReady(); });
}

// Keeps the length in nLineLength because SetExposureLines converts with it. A shutter written
// earlier still rests on the old length until the exposure is written again.
template <Family F>
void CImx290<F>::SetLineLength(uint16_t nLevel) {
    nLineLength = imx290::LineLength(this->IsUsb2(), HighBitDepth(), nLevel);
    this->WriteIspRegister(0x8000, static_cast<uint16_t>(nLineLength));
}

template <Family F>
void CImx290<F>::SetSpeed(uint16_t nLevel, bool bForce) {
    SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                   [this](uint16_t n) { SetLineLength(n); });
}

template <Family F>
int CImx290<F>::SetExposureLines(uint32_t nMicroseconds) {
    PLHlperBase::SequenceLock lock(*this);
    imx290::WriteShutter(*this, imx290::ExposureToShutter(nMicroseconds, nLineLength, nWinHeight));
    return S_OK;
}

template <Family F>
int CImx290<F>::SetExposureTime(uint32_t nMicroseconds) {
    return SetExposureLines(nMicroseconds);
}

template <Family F>
bool CImx290<F>::SetGain(uint16_t nPercent) {
    PLHlperBase::SequenceLock lock(*this);
    return imx290::WriteGain(*this, kSensor, imx290::GainCode(kSensor, nPercent));
}

template <Family F>
int CImx290<F>::SetBlackLevel(uint16_t nLevel) {
    PLHlperBase::SequenceLock lock(*this);
    imx290::WriteBlackLevel(*this, imx290::BlackLevelCode(nLevel, HighBitDepth()));
    return S_OK;
}

// Conversion gain (bit 4) and output depth (bit 0) share register 0x3009, so both are sent
// together: gain on at high depth gives 0x11. InitSensor builds the same value.
template <Family F>
int CImx290<F>::SetConversionGain(uint8_t bOn) {
    this->WriteSensorRegister(0x3009, (bOn ? 0x10 : 0) | (HighBitDepth() ? 1 : 0));
    return S_OK;
}

template <Family F>
void CImx290<F>::SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY) {
    PLHlperBase::SequenceLock lock(*this);
    // Stored before SetSpeed runs, because the exposure conversion takes the window height from
    // here.
    nWinHeight = nHeight;
    imx290::WriteWindow(*this, kSensor, nWidth, nHeight, nX, nY);
    SetSpeed(this->nSpeed.load(), true);
}

template <Family F>
RECT CImx290<F>::NormalizeRoi(const RECT& rcIn) {
    constexpr imx290::MinRegion m = imx290::MinRegionOf(kSensor);
    // The IMX290's is the framework's shared copy; the IMX385 has the same rule with its minimum.
    constexpr RoiForm form = kSensor == imx290::Sensor::Imx385
                                 ? RoiForm{8, 8, 2, RoiChecks::Always, imx290::kFullWidth, imx290::kFullHeight,
                                           m.nWidth, m.nHeight}
                                 : kRoiFormSony28;
    // Ties the shared form to MinRegionOf: if the IMX290 minimum changes in one place alone, the
    // build stops.
    static_assert(kSensor == imx290::Sensor::Imx385 || (form.nMinWidth == m.nWidth && form.nMinHeight == m.nHeight));
    RECT out{};
    // A request that the rule refuses comes back as an all-zero rectangle.
    if (orvalix::NormalizeRoi(form, 0, imx290::kFullWidth, imx290::kFullHeight, rcIn, &out) != S_OK) return RECT{};
    return out;
}

// A rectangle outside the frame programs nothing.
template <Family F>
void CImx290<F>::ApplyRoi(const RECT& rcNormal) {
    SensorWindow w{};
    if (RoiWindow(std::span<const ResolutionEntry>(ProductLineOf(F).sizes), 0, rcNormal, &w) != S_OK) return;
    SetWindow(w.nWidth, w.nHeight, w.nLeft, w.nTop);
}

template <Family F>
int CImx290<F>::SetSensorState(uint16_t nState) {
    return SetSensorStateIsp(*this, nState);
}

template <Family F>
void CImx290<F>::Resync() {
    PLHlperBase::SequenceLock lock(*this);
    // Trigger mode 0 gets 0xFFFF, the state InitSensor ends with; other modes get 0, the state
    // StopSensor sends.
    SetSensorState(this->nTriggerMode.load() == 0 ? 0xFFFF : 0);
    this->Clock().SleepMs(20);
    this->Sync();
    this->Clock().SleepMs(30);
}

template <Family F>
int CImx290<F>::GetTemperature(int16_t* pTemperature) {
    return orvalix::GetTemperature(*this, pTemperature);
}

template <Family F>
void CImx290<F>::InitSensor() {
    // SetWindow takes this lock again further down on the same thread, so the lock has to be
    // re-entrant.
    PLHlperBase::SequenceLock lock(*this);
    usb::DeviceClock& clock = this->Clock();
    // Depth and gain are read once, so the registers written directly below agree with each other
    // even if a setting changes during the waits.
    const uint16_t b = HighBitDepth() ? 1 : 0;
    const uint16_t nCg = this->GetConversionGain() ? 0x10 : 0;
    auto S = [this](uint16_t r, uint16_t v) { this->WriteSensorRegister(r, v); };
    clock.SleepMs(100);
    S(0x3003, 0x01);
    clock.SleepMs(10);
    if constexpr (kSensor == imx290::Sensor::Imx290) {
        imx290::WriteTable(*this, imx290::kImx290Clock, std::size(imx290::kImx290Clock));
        clock.SleepMs(10);
        imx290::WriteTable(*this, imx290::kImx290Table, std::size(imx290::kImx290Table));
        S(0x3007, 0x40);
        S(0x3005, b);
        S(0x3129, b ? 0x00 : 0x1D);
        S(0x317C, b ? 0x00 : 0x12);
        S(0x31EC, b ? 0x0E : 0x37);
        S(0x3046, 0xF0 | b);
    } else {
        S(0x305C, b ? 0x18 : 0x28);
        S(0x305D, 0x00);
        S(0x305E, 0x20);
        S(0x305F, 0x00);
        clock.SleepMs(10);
        S(0x310B, 0x07);
        S(0x3110, 0x12);
        S(0x31ED, 0x38);
        S(0x3007, 0x40);
        S(0x3005, b);
        S(0x3044, 0xF0 | b);
    }
    S(0x3009, b | nCg);
    this->WriteIspRegister0200(b);
    // Starts from the full frame, so a region set earlier must be applied again. Through SetSpeed
    // this call also leads to the line length.
    SetWindow(imx290::kFullWidth, imx290::kFullHeight, 0, 0);
    S(0x300A, 0);
    S(0x300B, 0);
    S(0x300E, 0);
    S(0x3000, 0);
    clock.SleepMs(30);
    // In a trigger mode no state is sent here; frames then wait for a call of SetSensorState.
    if (this->nTriggerMode.load() == 0) SetSensorState(0xFFFF);
}

// The index is unnamed because the same full-frame set-up serves whichever resolution is asked
// for.
template <Family F>
bool CImx290<F>::StartSensor(uint32_t) {
    InitSensor();
    return true;
}

template <Family F>
void CImx290<F>::StopSensor() {
    PLHlperBase::SequenceLock lock(*this);
    SetSensorState(0);
    this->WriteSensorRegister(0x3003, 1);
    this->Clock().SleepMs(10);
}

}  // namespace orvalix::families
