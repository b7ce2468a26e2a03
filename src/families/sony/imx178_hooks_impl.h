// The hook bodies of the IMX178 generations B (Sony10, Sony11) and C (Sony22 to Sony25), members
// of the class template CImx178 (sony_families.h). Multi-request sequences hold the helper's
// sequence lock so that two threads' hold brackets (0x3007) never interleave.
#pragma once

#include <cstring>

#include "core/frame_buffers.h"
#include "families/framework/device_ops.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx178.h"
#include "families/sony/sony_open.h"

namespace orvalix::families {

// Runs the generation B and C boards from opening to frame reading, choosing between them at
// compile time. Opening polls for a ready word; StartSensor then stores the resolution index and
// InitSensor programs the sensor for it. State flows in one direction: SetWindow stores the window
// size, SetLineLength derives and stores the line length from it, and SetExposureLines divides by
// that, so the steps must run in this order. Locked methods call each other on one thread, so the
// sequence lock has to allow re-entry.
template <Family F>
imx178::Mode CImx178<F>::CurrentMode() {
    return {this->IsUsb2(), nResolutionIndex, IsHighBitDepthFormat(this->nPixelFormat.load())};
}

template <Family F>
bool CImx178<F>::WaitBoardReady() {
    constexpr uint16_t kReadyWord = 0x230B;
    usb::DeviceClock& clock = this->Clock();
    // Read before the polling starts, because ReadFrame later takes the frame layout from it.
    if constexpr (kGen == imx178::Gen::B) nInfoByte = this->ReadInfoByte();
    const uint32_t t0 = clock.TickMs();
    for (;;) {
        // Generation C waits before every read, the first included; B reads at once and pauses 30
        // ms between tries.
        if constexpr (kGen == imx178::Gen::C) clock.SleepMs(100);
        // Cleared on every pass, so a read that stores nothing cannot pass for the ready word.
        uint16_t w = 0;
        this->ReadIspRegister(0xFFFF, &w);
        if (w == kReadyWord) return true;
        // The unsigned difference stays right when a 32-bit tick counter wraps between the two
        // readings.
        const uint32_t nElapsed = clock.TickMs() - t0;
        if constexpr (kGen == imx178::Gen::B) {
            if (nElapsed > 2000) return false;
            clock.SleepMs(30);
        } else {
            // The same limit as B's, since in whole milliseconds 2001 or more means above 2000. In
            // both cases the word is read before the time is checked.
            if (nElapsed >= 2001) return false;
        }
    }
}

template <Family F>
bool CImx178<F>::EnsureOpen() {
    return EnsureOpenWithReadyCheck(*this, *this, [this] { return WaitBoardReady(); });
}

template <Family F>
int CImx178<F>::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                          const std::atomic<uint8_t>* pRunFlag) {
    if constexpr (kGen == imx178::Gen::C) {
        return ReadFrameShared(*this, *this, pFrame, nWidth, nHeight, pSensorRect, pRunFlag);
    } else {
        if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
        const size_t nPixelBytes = SharedFrameBytes(nWidth, nHeight, pSensorRect, pFrame->nPixelFormat);
        // Four extra bytes follow the pixels when the info byte is 0; otherwise four come before
        // them and four after. With 1000 pixel bytes the totals are 1004 and 1008.
        const size_t nTail = nInfoByte != 0 ? 8 : 4;
        if (nPixelBytes == 0 || nPixelBytes > 0xFFFFFFFFu - nTail) return 0;
        const size_t nTotal = nPixelBytes + nTail;
        const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
        // Comparing with the remaining space, after the offset is known to fit, avoids a sum that
        // could overflow.
        if (nOffset > this->nFrameBytes || nTotal > this->nFrameBytes - nOffset) return 0;
        const int r = this->GrabFrame(pFrame->pData, pRunFlag, kSharedReadTransfer, static_cast<uint32_t>(nTotal),
                                      this->GetFrameTimeout(), 0, nullptr);
        if (r != 1 || nInfoByte == 0) return r;
        // The header must equal the trailer; a mismatch means the frame's start and end do not
        // belong together, and it is reported as 0.
        if (std::memcmp(pFrame->pData, pFrame->pData + nTotal - 4, 4) != 0) return 0;
        // Moves the data pointer past the header to the first pixel, while pBlock still marks the
        // start of the block.
        pFrame->pData += 4;
        return 1;
    }
}

template <Family F>
void CImx178<F>::SetLineLength(uint16_t nLevel) {
    // The length is kept as well as sent, because SetExposureLines divides by it. A new line
    // length therefore changes the time that an already written line count stands for.
    nLineLength = imx178::LineLength(kGen, CurrentMode(), nLevel, nWinWidth);
    this->WriteIspRegister(0x8000, nLineLength);
}

template <Family F>
void CImx178<F>::SetSpeed(uint16_t nLevel, bool bForce) {
    SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                   [this](uint16_t n) { SetLineLength(n); });
}

template <Family F>
int CImx178<F>::SetExposureLines(uint32_t nMicroseconds) {
    // Covers the calculation as well as the writes, so a SetWindow on another thread cannot change
    // the line length or height between the two.
    PLHlperBase::SequenceLock lock(*this);
    const imx178::Shutter s = imx178::ExposureToShutter(kGen, CurrentMode(), nMicroseconds, nLineLength, nWinHeight);
    imx178::WriteShutter(*this, kGen, s);
    return S_OK;
}

template <Family F>
int CImx178<F>::SetExposureTime(uint32_t nMicroseconds) {
    return SetExposureLines(nMicroseconds);
}

template <Family F>
bool CImx178<F>::SetGain(uint16_t nPercent) {
    PLHlperBase::SequenceLock lock(*this);
    return imx178::WriteGain(*this, imx178::GainCode(nPercent));
}

template <Family F>
int CImx178<F>::SetBlackLevel(uint16_t nLevel) {
    PLHlperBase::SequenceLock lock(*this);
    const imx178::Mode m = CurrentMode();
    imx178::WriteBlackLevel(*this, imx178::BlackLevelCode(nLevel, m.nIndex, m.bHighBitDepth));
    return S_OK;
}

template <Family F>
void CImx178<F>::SetWindow(int32_t nMode, uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY) {
    PLHlperBase::SequenceLock lock(*this);
    imx178::WriteWindow(*this, kGen, nMode, nWidth, nHeight, nX, nY);
    // The sizes are stored before SetSpeed runs, since its line length may depend on nWinWidth.
    // The binned size has its own fields and leaves the full-readout size as it was.
    if (nMode == 0) {
        nWinWidth = nWidth;
        nWinHeight = nHeight;
    } else if (nMode == 1) {
        nBinWinWidth = nWidth;
        nBinWinHeight = nHeight;
    }
    // Forced, because the level is unchanged but the line length may not be: on B over USB 2 at
    // index 0 it follows the window width.
    SetSpeed(this->nSpeed.load(), true);
}

template <Family F>
RECT CImx178<F>::NormalizeRoi(const RECT& rcIn) {
    constexpr const RoiForm& form = kGen == imx178::Gen::B ? kRoiFormSony10 : kRoiFormSony22;
    const auto& sizes = ProductLineOf(F).sizes;
    const auto nIndex = static_cast<uint32_t>(nResolutionIndex);
    // A negative index turns into a huge unsigned value, so this one comparison rejects both ends.
    // Failure is reported as an empty rectangle.
    if (nIndex >= sizes.size()) return RECT{};
    RECT out{};
    if (orvalix::NormalizeRoi(form, nIndex, sizes[nIndex].nWidth, sizes[nIndex].nHeight, rcIn, &out) != S_OK)
        return RECT{};
    return out;
}

template <Family F>
void CImx178<F>::ApplyRoi(const RECT& rcNormal) {
    orvalix::ApplyRoi(*this, std::span<const ResolutionEntry>(ProductLineOf(F).sizes),
                      static_cast<uint32_t>(nResolutionIndex), rcNormal);
}

template <Family F>
int CImx178<F>::SetSensorState(uint16_t nState) {
    return SetSensorStateIsp(*this, nState);
}

template <Family F>
void CImx178<F>::Resync() {
    PLHlperBase::SequenceLock lock(*this);
    orvalix::Resync(*this, this->Clock());
}

template <Family F>
int CImx178<F>::GetTemperature(int16_t* pTemperature) {
    // The other families return E_NOTIMPL and leave *pTemperature untouched.
    if constexpr (F == Family::Sony23 || F == Family::Sony25) return orvalix::GetTemperature(*this, pTemperature);
    return E_NOTIMPL;
}

template <Family F>
void CImx178<F>::InitSensor() {
    PLHlperBase::SequenceLock lock(*this);
    usb::DeviceClock& clock = this->Clock();
    const bool bHigh = IsHighBitDepthFormat(this->nPixelFormat.load());
    auto S = [this](uint16_t r, uint16_t v) { this->WriteSensorRegister(r, v); };
    if constexpr (kGen == imx178::Gen::B) {
        clock.SleepMs(30);
    } else {
        // Only C resets the hardware here; B just waits before the first sensor write.
        this->ResetHW();
        clock.SleepMs(100);
    }
    S(0x3009, 0x01);
    clock.SleepMs(100);
    imx178::WriteTable(*this, imx178::kTableA, std::size(imx178::kTableA));
    clock.SleepMs(5);
    imx178::WriteTable(*this, imx178::kTableB, std::size(imx178::kTableB));
    clock.SleepMs(5);
    // Opens the hold for the mode registers. The black-level registers 0x3015 and 0x3016 are
    // cleared inside it, so a level set earlier does not survive this method.
    S(0x3007, 0x01);
    S(0x3004, 0x00);
    S(0x3059, 0x02);
    S(0x3066, 0x06);
    S(0x301B, 0x1E);
    S(0x3015, 0x00);
    S(0x3016, 0x00);
    S(0x3018, 0x00);
    if (nResolutionIndex == 0) {
        // The board's depth code depends on the index: high depth is 1 in both cases, but 8 bits
        // is 0 here and 3 when binned.
        this->WriteIspRegister0200(bHigh ? 1 : 0);
        S(0x300D, bHigh ? 0x02 : 0x00);
        S(0x3059, bHigh ? 0x02 : 0x00);
        S(0x300E, 0x00);
        S(0x300F, 0x00);
        S(0x3010, 0x00);
        S(0x3101, 0x30);
        // Starts from the full 3040 x 2048 window and so replaces any region applied before. It
        // also sets the line length through SetSpeed.
        SetWindow(0, 3040, 2048, 0, 0);
    } else if (nResolutionIndex == 1) {
        this->WriteIspRegister0200(bHigh ? 1 : 3);
        S(0x300E, 0x23);
        S(0x300F, 0x00);
        S(0x3010, 0x01);
        S(0x300D, 0x05);
        S(0x3059, 0x02);
        S(0x3101, 0x30);
        SetWindow(1, 1520, 1024, 0, 0);
    }
    // Also covers an index that is neither 0 nor 1, for which no SetWindow call has set the speed.
    if constexpr (kGen == imx178::Gen::B) SetSpeed(this->nSpeed.load(), true);
    S(0x3007, 0x00);
    S(0x3000, 0x00);
    clock.SleepMs(25);
    const bool bFreeRunning = this->nTriggerMode.load() == 0;
    if constexpr (kGen == imx178::Gen::B) {
        // Needs the line length set above. Every start on B therefore begins with a 1 ms exposure.
        SetExposureLines(1000);
        // The state is switched on for 200 ms and off again whatever the trigger mode; only free
        // running, trigger mode 0, switches it back on.
        SetSensorState(0xFFFF);
        clock.SleepMs(200);
        SetSensorState(0);
        if (bFreeRunning) SetSensorState(0xFFFF);
        this->WriteIspRegister(0x0C00, this->nFanSpeed.load() != 0 ? 1 : 0);
    } else {
        if (bFreeRunning) SetSensorState(0xFFFF);
    }
}

template <Family F>
bool CImx178<F>::StartSensor(uint32_t nIndex) {
    PLHlperBase::SequenceLock lock(*this);
    // Stored first, because InitSensor and CurrentMode both choose their settings by it.
    nResolutionIndex = static_cast<int32_t>(nIndex);
    InitSensor();
    return true;
}

template <Family F>
void CImx178<F>::StopSensor() {
    PLHlperBase::SequenceLock lock(*this);
    // The state goes to 0 before the sensor's own register 0x3009 is written, the reverse of the
    // order at start-up.
    SetSensorState(0);
    if constexpr (kGen == imx178::Gen::B) this->WriteIspRegister(0x0C00, 0);
    this->WriteSensorRegister(0x3009, 0x01);
    this->Clock().SleepMs(100);
}

// The argument is ignored: the depth comes from nPixelFormat, so the caller must store the new
// format before calling. The whole sensor is then programmed again, which also brings back the
// full window.
template <Family F>
void CImx178<F>::SetBitDepth(bool) {
    PLHlperBase::SequenceLock lock(*this);
    if constexpr (kGen == imx178::Gen::B) {
        InitSensor();
        SetSpeed(this->nSpeed.load(), true);
        // Puts the user's gain back after the sensor has been programmed anew.
        this->ApplyGain();
        this->Sync();
    } else {
        this->bSystemInit(0);
        InitSensor();
        this->ApplyGain();
        // InitSensor sets a starting exposure itself only on B, so C asks for the exposure here.
        this->ForceExposure();
        this->Sync();
        this->bSystemInit(3);
    }
}

}  // namespace orvalix::families
