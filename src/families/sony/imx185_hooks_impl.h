// The hook bodies of the IMX185 families, members of the class template CImx185
// (sony_families.h): Sony02 writes the sensor directly and lets it time lines and frames; Sony08
// and Sony09 reach it through the FPGA's ports and time in the FPGA. Multi-request sequences hold
// the helper's sequence lock so that two threads' hold brackets (0x3001) never interleave.
#pragma once

#include <span>

#include "core/frame_buffers.h"
#include "families/framework/device_ops.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx185.h"
#include "families/sony/sony_open.h"

namespace orvalix::families {

template <Family F>
imx185::Mode CImx185<F>::CurrentMode() {
    return {this->IsUsb2(), nResolutionIndex, IsHighBitDepthFormat(this->nPixelFormat.load())};
}

// Sony02 opens without the start sequence and has no ready word (its chip is checked at the
// start); the FPGA boards answer 0x230A. A board that fails is closed again.
template <Family F>
bool CImx185<F>::EnsureOpen() {
    return EnsureOpenSony(*this, [this] {
        const bool bOpen = this->Open(kPorts);
        if (!bOpen) return false;
        const bool bReady = kPorts ? AwaitReadyWord(*this, this->Clock(), imx185::kReadyWord, 0) : this->bSystemInit(0);
        if (!bReady) this->CEzusb::Close();
        return bReady;
    });
}

// Pieces of 122,880 bytes (Sony02) or 64 rows of the resolution; only Sony09 reads a region's
// bytes.
template <Family F>
int CImx185<F>::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                          const std::atomic<uint8_t>* pRunFlag) {
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const int32_t* pRect = kBoard == imx185::Board::FpgaWindow ? pSensorRect : nullptr;
    const size_t nPixelBytes = SharedFrameBytes(nWidth, nHeight, pRect, pFrame->nPixelFormat);
    const uint64_t nPiece = kPorts ? uint64_t{nWidth} * 64 : 122880;
    if (nPixelBytes == 0 || nPixelBytes > 0xFFFFFFFFu - kSharedReadTail || nPiece == 0 || nPiece > this->nTransferSize)
        return 0;
    const size_t nTotal = nPixelBytes + kSharedReadTail;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    if (nOffset > this->nFrameBytes || nTotal > this->nFrameBytes - nOffset) return 0;
    return this->GrabFrame(pFrame->pData, pRunFlag, static_cast<uint32_t>(nPiece), static_cast<uint32_t>(nTotal),
                           this->GetFrameTimeout(), 0, nullptr);
}

template <Family F>
void CImx185<F>::SetLineLength(uint16_t nLevel) {
    PLHlperBase::SequenceLock lock(*this);
    nLineLength = imx185::LineLength(kBoard, CurrentMode(), nLevel);
    if constexpr (kPorts) {
        this->WriteIspRegister(0x8000, imx185::FpgaLineRegister(kBoard, nResolutionIndex, nLineLength));
    } else {
        WriteSensor(0x3001, 1);
        WriteSensor(0x301B, nLineLength & 0xFF);
        WriteSensor(0x301C, nLineLength >> 8);
        WriteSensor(0x3001, 0);
    }
}

template <Family F>
void CImx185<F>::SetSpeed(uint16_t nLevel, bool bForce) {
    SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                   [this](uint16_t n) { SetLineLength(n); });
}

template <Family F>
int CImx185<F>::SetExposureLines(uint32_t nMicroseconds) {
    PLHlperBase::SequenceLock lock(*this);
    imx185::WriteShutter(*this, kBoard,
                         imx185::ExposureToShutter(kBoard, nMicroseconds, nLineLength, nResolutionIndex));
    return S_OK;
}

template <Family F>
bool CImx185<F>::SetGain(uint16_t nPercent) {
    return WriteSensor(0x3014, imx185::GainCode(nPercent));
}

template <Family F>
int CImx185<F>::SetBlackLevel(uint16_t nLevel) {
    if constexpr (!kPorts) {
        return PLHlperBase::SetBlackLevel(nLevel);
    } else {
        PLHlperBase::SequenceLock lock(*this);
        const uint16_t w = imx185::BlackLevelCode(nLevel, CurrentMode().bHighBitDepth);
        WriteSensor(0x3001, 1);
        WriteSensor(0x300A, w & 0xFF);
        WriteSensor(0x300B, (w >> 8) & 1);
        WriteSensor(0x3001, 0);
        return S_OK;
    }
}

template <Family F>
void CImx185<F>::SetBitDepth(bool bHigh) {
    PLHlperBase::SequenceLock lock(*this);
    const uint8_t b = bHigh ? 1 : 0;
    this->WriteIspRegister0200(b);
    if constexpr (kBoard == imx185::Board::FpgaWindow) {
        // At full readout the sensor's output format follows the sample depth.
        if (nResolutionIndex == 0) {
            WriteSensor(0x3044, static_cast<uint8_t>(0x60 | b));
            WriteSensor(0x3005, b);
        }
    }
    SetSpeed(this->nSpeed.load(), true);
}

template <Family F>
int CImx185<F>::SetSensorState(uint16_t nState) {
    if constexpr (!kPorts) return CEzusb::SetSensorState(nState);
    return SetSensorStateIsp(*this, nState);
}

template <Family F>
void CImx185<F>::Resync() {
    if constexpr (kPorts) {
        PLHlperBase::SequenceLock lock(*this);
        orvalix::Resync(*this, this->Clock());
    }
}

// Sony09 only: steps of 8 across and 2 down, at least 208 x 64; all zero is the whole current
// resolution. A region that does not fit the current resolution gives the whole of it.
template <Family F>
RECT CImx185<F>::NormalizeRoi(const RECT& rcIn) {
    if constexpr (kBoard != imx185::Board::FpgaWindow) {
        return CEzusb::NormalizeRoi(rcIn);
    } else {
        const auto& sizes = ProductLineOf(F).sizes;
        const auto nIndex = static_cast<uint32_t>(nResolutionIndex);
        if (nIndex >= sizes.size()) return RECT{};
        const RECT rcFull{0, 0, static_cast<int32_t>(sizes[nIndex].nWidth), static_cast<int32_t>(sizes[nIndex].nHeight)};
        if (!rcIn.left && !rcIn.top && !rcIn.right && !rcIn.bottom) return rcFull;
        RECT out{};
        if (orvalix::NormalizeRoi(imx185::kRoiFormSony09, nIndex, sizes[nIndex].nWidth, sizes[nIndex].nHeight, rcIn,
                                  &out) != S_OK)
            return rcFull;
        return out;
    }
}

template <Family F>
void CImx185<F>::ApplyRoi(const RECT& rcNormal) {
    if constexpr (kBoard == imx185::Board::FpgaWindow)
        orvalix::ApplyRoi(*this, std::span<const ResolutionEntry>(ProductLineOf(F).sizes),
                          static_cast<uint32_t>(nResolutionIndex), rcNormal);
}

// Sony09: the sensor reads its whole frame and the FPGA cuts the window.
template <Family F>
void CImx185<F>::SetWindow(int32_t nReadout, uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY) {
    PLHlperBase::SequenceLock lock(*this);
    nWinWidth = nWidth;
    nWinHeight = nHeight;
    nWinX = nX;
    nWinY = nY;
    const bool bFull = nReadout == 0;
    this->WriteIspRegister(0xA200, static_cast<uint16_t>(nWidth / 4));
    this->WriteIspRegister(0xA400, nHeight);
    this->WriteIspRegister(0xA600, static_cast<uint16_t>(nX / 4 + (bFull ? 4 : 2)));
    this->WriteIspRegister(0xA800, static_cast<uint16_t>(nY + (bFull ? 29 : 15)));
    SetSpeed(this->nSpeed.load(), true);
}

template <Family F>
void CImx185<F>::InitSensor() {
    PLHlperBase::SequenceLock lock(*this);
    imx185::WriteStartTable(*this, kPorts);
    this->Clock().SleepMs(20);
}

// Sony02: readout mode, ADC mode, readout registers and frame length of the current index.
template <Family F>
void CImx185<F>::SetBinningMode() {
    const bool bBinned = nResolutionIndex != 0;
    this->WriteIspRegister2000(bBinned ? 1 : 0);
    this->Clock().SleepMs(10);
    WriteSensor(0x3005, bBinned ? 0x10 : 0x11);
    WriteSensor(0x3006, bBinned ? 0x22 : 0x00);
    const uint32_t v = imx185::NominalFrameLength(bBinned ? 1 : 0);
    WriteSensor(0x3018, v & 0xFF);
    WriteSensor(0x3019, (v >> 8) & 0xFF);
    WriteSensor(0x301A, 0);
}

// Sony02, inside the hold: sample depth and output format.
template <Family F>
void CImx185<F>::WriteOutputSetup() {
    WriteSensor(0x3001, 1);
    this->WriteIspRegister0200(CurrentMode().bHighBitDepth ? 1 : 0);
    WriteSensor(0x3044, 0x61);
    WriteSensor(0x3007, 0x00);
    WriteSensor(0x3047, 0x08);
    WriteSensor(0x3046, 0x00);
}

// Sony02: the sensor's chip code within 2000 ms.
template <Family F>
bool CImx185<F>::ChipPresent() {
    usb::DeviceClock& clock = this->Clock();
    const uint32_t t0 = clock.TickMs();
    for (;;) {
        uint16_t w = 0;
        this->ReadSensorRegister(0x3010, &w);
        if (w == imx185::kChipCode) return true;
        if (clock.TickMs() - t0 > 2000) return false;
        clock.SleepMs(30);
    }
}

// Sony02: black level 0, hold released, sensor out of standby.
template <Family F>
void CImx185<F>::ReleaseAndRun() {
    WriteSensor(0x3049, 0x0A);
    WriteSensor(0x300A, 0);
    WriteSensor(0x300B, 0);
    WriteSensor(0x300E, 0);
    WriteSensor(0x3001, 0);
    WriteSensor(0x3002, 0);
    WriteSensor(0x3000, 0);
    this->Clock().SleepMs(25);
}

// A sensor that never shows its chip code is treated like a board that never reports ready: the
// device is closed before the failure is reported.
template <Family F>
bool CImx185<F>::StartSensor(uint32_t nIndex) {
    PLHlperBase::SequenceLock lock(*this);
    usb::DeviceClock& clock = this->Clock();
    nResolutionIndex = static_cast<int32_t>(nIndex);
    const uint8_t b = CurrentMode().bHighBitDepth ? 1 : 0;
    if constexpr (!kPorts) {
        if (!ChipPresent()) {
            this->CEzusb::Close();
            return false;
        }
        WriteSensor(0x3003, 1);
        clock.SleepMs(20);
        InitSensor();
        WriteOutputSetup();
        SetBinningMode();
        SetSpeed(this->nSpeed.load(), true);
        ReleaseAndRun();
        return true;
    } else {
        const bool bBinned = nIndex != 0;
        WriteSensor(0x3003, 0x01);
        clock.SleepMs(100);
        InitSensor();
        WriteSensor(0x3001, 0x01);
        this->WriteIspRegister0200(b);
        if constexpr (kBoard == imx185::Board::Fpga) {
            // The FPGA produces the sample format; the sensor's output stays the same.
            WriteSensor(0x3044, 0x61);
            WriteSensor(0x3007, 0x00);
            WriteSensor(0x3047, 0x38);
            WriteSensor(0x3046, 0x30);
            this->WriteIspRegister2000(bBinned ? 1 : 0);
            clock.SleepMs(10);
            WriteSensor(0x3005, bBinned ? 0x10 : 0x11);
            WriteSensor(0x3006, bBinned ? 0x22 : 0x00);
        } else {
            WriteSensor(0x3007, 0x00);
            WriteSensor(0x3047, 0x38);
            WriteSensor(0x3046, 0x30);
            if (!bBinned) {
                this->WriteIspRegister2000(0);
                SetWindow(0, 1920, 1200, 0, 0);
                clock.SleepMs(10);
                this->WriteIspRegister0200(b);
                WriteSensor(0x3044, static_cast<uint8_t>(0x60 | b));
                WriteSensor(0x3005, b);
                WriteSensor(0x3006, 0x00);
            } else {
                SetWindow(1, 960, 600, 0, 0);
                this->WriteIspRegister2000(1);
                clock.SleepMs(10);
                WriteSensor(0x3044, 0x61);
                WriteSensor(0x3005, 0x10);
                this->WriteIspRegister0200(b);
                WriteSensor(0x3006, 0x22);
            }
        }
        this->WriteIspRegister(0x4000, 0);
        this->WriteIspRegister(0x5000, static_cast<uint16_t>(imx185::NominalFrameLength(bBinned ? 1 : 0)));
        SetSpeed(this->nSpeed.load(), true);
        WriteSensor(0x3001, 0x00);
        WriteSensor(0x300E, 0x00);
        WriteSensor(0x300A, 0x50);
        WriteSensor(0x300B, 0x00);
        WriteSensor(0x3000, 0x00);
        clock.SleepMs(25);
        SetExposureLines(10000);
        SetSensorState(0xFFFF);
        clock.SleepMs(600);
        SetSensorState(0);
        if (this->nTriggerMode.load() == 0) SetSensorState(0xFFFF);
        this->WriteIspRegister(0x0C00, this->nFanSpeed.load() != 0 ? 1 : 0);
        return true;
    }
}

template <Family F>
void CImx185<F>::StopSensor() {
    PLHlperBase::SequenceLock lock(*this);
    if constexpr (kPorts) {
        SetSensorState(0);
        this->WriteIspRegister(0x0C00, 0);
    }
    WriteSensor(0x3003, 1);
    this->Clock().SleepMs(kPorts ? 100 : 20);
}

// Sony02 changes its readout while streaming; with bKeepBrightness the exposure is rescaled by
// the pixel area and programmed at the line length of level 0 (the speed level stays stored).
template <Family F>
bool CImx185<F>::SwitchSensorResolution(uint32_t nIndex, bool bKeepBrightness) {
    if constexpr (kPorts) {
        return true;
    } else {
        PLHlperBase::SequenceLock lock(*this);
        const auto nOld = static_cast<uint32_t>(nResolutionIndex);
        if (nIndex == nOld) return true;
        nResolutionIndex = static_cast<int32_t>(nIndex);
        WriteSensor(0x3003, 1);
        this->Clock().SleepMs(20);
        InitSensor();
        WriteOutputSetup();
        SetBinningMode();
        if (bKeepBrightness) {
            uint32_t e = this->nExpoTime.load();
            this->GetAeExposure(&e);
            const uint32_t e2 = imx185::RescaledExposure(e, nOld, nIndex);
            SetLineLength(0);
            this->Clock().SleepMs(5);
            SetExposureLines(e2);
        } else {
            SetSpeed(this->nSpeed.load(), true);
        }
        WriteSensor(0x3049, 0x0A);
        WriteSensor(0x300A, 0);
        WriteSensor(0x300B, 0);
        WriteSensor(0x3001, 0);
        this->ApplyGain();
        WriteSensor(0x3002, 0);
        WriteSensor(0x3000, 0);
        this->Clock().SleepMs(25);
        return true;
    }
}

}  // namespace orvalix::families
