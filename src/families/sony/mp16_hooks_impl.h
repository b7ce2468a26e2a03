// The hook bodies of the 16-megapixel families: shared function templates over the family class
// for what both board generations do alike, and the members of C16Mp (first generation) and
// C16MpGen2 (second). Multi-request sequences hold the helper's sequence lock so that two threads'
// sequences never interleave; waits run on the device's clock.
#pragma once

#include <algorithm>

#include "core/frame_buffers.h"
#include "core/log.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/mp16.h"
#include "helper/pl_hlper_base.h"
#include "usb/connection_lock.h"
#include "usb/ezusb_boards.h"
#include "families/sony/sony_open.h"

namespace orvalix::mp16::hooks {

inline constexpr uint16_t kReadyWord = 0x1200;
inline constexpr uint32_t kTransferBytes = 0x40000;
inline constexpr uint32_t kTrailerBytes = 4;

template <class C>
CEzusbSony& Dev(C& c) {
    return static_cast<CEzusbSony&>(c);
}
template <class C>
PLHlperBase& Helper(C& c) {
    return static_cast<PLHlperBase&>(c);
}
template <class C>
bool Fpga(C& c, uint16_t nReg, uint16_t nValue) {
    return Dev(c).WriteIspRegister(nReg, nValue);
}
template <class C>
bool Sensor(C& c, uint16_t nReg, uint16_t nValue) {
    return Dev(c).WriteRegister16(nReg, nValue);
}
template <class C>
void Sleep(C& c, uint32_t nMs) {
    c.SensorClock().SleepMs(nMs);
}
template <class C>
bool IsHigh(C& c) {
    return IsHighBitDepthFormat(Helper(c).nPixelFormat.load());
}
template <class C>
Mode CurrentMode(C& c) {
    return {Dev(c).IsUsb2(), c.nResolutionIndex, IsHigh(c)};
}
template <class C>
bool FreeRunning(C& c) {
    return Dev(c).nTriggerMode.load() == 0;
}

// Reads the board's ready word first and then every 30 ms, up to nLimitMs.
template <class C>
bool WaitBoardReady(C& c, uint32_t nLimitMs) {
    usb::DeviceClock& clock = c.SensorClock();
    const uint32_t t0 = clock.TickMs();
    for (;;) {
        uint16_t w = 0;
        if (Dev(c).ReadIspRegister(0xFFFF, &w) && w == kReadyWord) return true;
        if (clock.TickMs() - t0 > nLimitMs) return false;
        clock.SleepMs(30);
    }
}

// Only the fan exists on these models; the cooler settings re-applied by the open are refused and
// change nothing.
template <class C>
bool EnsureOpen(C& c, uint32_t nLimitMs) {
    return families::EnsureOpenWithReadyCheck(c, Dev(c), [&c, nLimitMs] { return WaitBoardReady(c, nLimitMs); });
}

template <class C>
void SetSpeed(C& c, uint16_t nLevel, bool bForce) {
    families::SetSpeedShared(static_cast<CEzusb&>(c), Helper(c), nLevel, bForce,
                             [&c](uint16_t n) { c.SetLineLength(n); });
}

template <class C>
bool SetLineLength(C& c, Gen g, uint16_t nLevel) {
    c.nLineLength = LineLength(g, CurrentMode(c), nLevel);
    return Fpga(c, 0x8000, static_cast<uint16_t>(c.nLineLength));
}

// The outcome of the last write.
template <class C>
int WriteShutter(C& c, const Shutter& s) {
    Sensor(c, 0x0056, 0);
    Sensor(c, 0x0057, s.nShutterLine);
    Fpga(c, 0x4000, static_cast<uint16_t>(s.nFrameLength >> 16));
    return Fpga(c, 0x5000, static_cast<uint16_t>(s.nFrameLength & 0xFFFF)) ? S_OK : E_FAIL;
}

template <class C>
bool SetGain(C& c, uint16_t nPercent) {
    PLHlperBase::SequenceLock lock(Helper(c));
    Sensor(c, 0x0052, GainCode(nPercent, CurrentMode(c)));
    return Sensor(c, 0x0054, 256);
}

template <class C>
int SetBlackLevel(C& c, uint16_t nLevel) {
    PLHlperBase::SequenceLock lock(Helper(c));
    const uint16_t nCode = BlackLevelCode(nLevel, CurrentMode(c));
    Sensor(c, 0x01CC, nCode);
    Sensor(c, 0x02CC, nCode);
    return S_OK;
}

// The sensor's stream bit, then the frame control. S_OK, or E_FAIL when the frame control was not
// acknowledged, so that a trigger that never reached the camera does not look delivered.
template <class C>
int FrameControl(C& c, uint16_t nState) {
    Sensor(c, 0x000A, 1);
    const bool bStop = Fpga(c, 0x0A00, 0);
    const bool bSet = Fpga(c, 0x0A00, nState);
    return bStop && bSet ? S_OK : E_FAIL;
}

template <class C>
void Resync(C& c) {
    PLHlperBase::SequenceLock lock(Helper(c));
    Dev(c).SetSensorState(FreeRunning(c) ? 0xFFFF : 0);
    Sleep(c, 20);
    Dev(c).Sync();
    Sleep(c, 30);
}

// The readout after a start or a restart at a short exposure: a 600 ms run, then the stream in the
// current trigger mode (stopped until the first trigger).
template <class C>
void WarmUpRun(C& c, bool bSync) {
    c.SetExposureLines(1000);
    Dev(c).SetSensorState(0xFFFF);
    Sleep(c, 600);
    Dev(c).SetSensorState(0);
    if (bSync) Dev(c).Sync();
    if (FreeRunning(c)) Dev(c).SetSensorState(0xFFFF);
}

template <class C>
void FanFromSetting(C& c) {
    Fpga(c, 0x0C00, Helper(c).nFanSpeed.load() != 0 ? 1 : 0);
}

template <class C>
void StopSensor(C& c) {
    PLHlperBase::SequenceLock lock(Helper(c));
    Fpga(c, 0x0C00, 0);
    Fpga(c, 0x0A00, 0);
    Sensor(c, 0x0000, 0);
}

// pData must hold nBytes behind its place in the block.
inline bool FitsFrame(const OrvalixFrameBuffer* pFrame, uint64_t nBytes, uint32_t nCapacity) {
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return false;
    const uint64_t nOffset = static_cast<uint64_t>(pFrame->pData - pFrame->pBlock);
    return nBytes != 0 && nOffset <= nCapacity && nBytes <= nCapacity - nOffset;
}

}  // namespace orvalix::mp16::hooks

namespace orvalix::families {

// ---- first generation ----

template <Family F>
mp16::Mode C16Mp<F>::CurrentMode() {
    return mp16::hooks::CurrentMode(*this);
}

template <Family F>
bool C16Mp<F>::EnsureOpen() {
    return mp16::hooks::EnsureOpen(*this, 2000);
}

// The whole frame of the resolution; the region is not used.
template <Family F>
int C16Mp<F>::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t*,
                        const std::atomic<uint8_t>* pRunFlag) {
    if (!pFrame) return 0;
    const uint64_t nPixels = uint64_t{nWidth} * nHeight;
    const uint64_t nBytes = nPixels * (IsHighBitDepthFormat(pFrame->nPixelFormat) ? 2 : 1) + mp16::hooks::kTrailerBytes;
    if (nPixels == 0 || !mp16::hooks::FitsFrame(pFrame, nBytes, this->nFrameBytes)) return 0;
    return this->GrabFrame(pFrame->pData, pRunFlag, mp16::hooks::kTransferBytes, static_cast<uint32_t>(nBytes),
                           this->GetFrameTimeout(), 0, nullptr);
}

template <Family F>
void C16Mp<F>::SetSpeed(uint16_t nLevel, bool bForce) {
    mp16::hooks::SetSpeed(*this, nLevel, bForce);
}

template <Family F>
bool C16Mp<F>::SetLineLength(uint16_t nLevel) {
    return mp16::hooks::SetLineLength(*this, mp16::Gen::First, nLevel);
}

template <Family F>
int C16Mp<F>::SetExposureLines(uint32_t nMicroseconds) {
    PLHlperBase::SequenceLock lock(*this);
    return mp16::hooks::WriteShutter(
        *this, mp16::ExposureToShutter(mp16::Gen::First, CurrentMode(), nMicroseconds, nLineLength, 0));
}

template <Family F>
bool C16Mp<F>::SetGain(uint16_t nPercent) {
    return mp16::hooks::SetGain(*this, nPercent);
}

template <Family F>
int C16Mp<F>::SetBlackLevel(uint16_t nLevel) {
    return mp16::hooks::SetBlackLevel(*this, nLevel);
}

template <Family F>
int C16Mp<F>::SetSensorState(uint16_t nState) {
    PLHlperBase::SequenceLock lock(*this);
    return mp16::hooks::FrameControl(*this, nState);
}

template <Family F>
void C16Mp<F>::Resync() {
    mp16::hooks::Resync(*this);
}

template <Family F>
bool C16Mp<F>::StartSensor(uint32_t nIndex) {
    using namespace mp16::hooks;
    PLHlperBase::SequenceLock lock(*this);
    nResolutionIndex = static_cast<int32_t>(nIndex);
    const bool bHigh = IsHigh(*this);
    Sensor(*this, 0x0011, 0x3C40);
    Sleep(*this, 100);
    Sensor(*this, 0x0011, 0x3C43);
    Fpga(*this, 0x2000, static_cast<uint16_t>(nIndex));
    Fpga(*this, 0x1200, mp16::ReadoutMode(nResolutionIndex, bHigh));
    Sleep(*this, 50);
    Sensor(*this, 0x002D, 0x1041);
    Sensor(*this, 0x01CC, 0);
    Sensor(*this, 0x02CC, 0);
    Fpga(*this, 0x0200, bHigh ? 1 : 0);
    Sleep(*this, 20);
    SetSpeed(this->nSpeed.load(), true);
    Sleep(*this, 20);
    WarmUpRun(*this, false);
    FanFromSetting(*this);
    return true;
}

template <Family F>
void C16Mp<F>::StopSensor() {
    mp16::hooks::StopSensor(*this);
}

// At full resolution the sensor restarts in the new readout mode; the binned modes read 12 bits
// without a restart.
template <Family F>
void C16Mp<F>::SetBitDepth(bool bHigh) {
    using namespace mp16::hooks;
    PLHlperBase::SequenceLock lock(*this);
    this->bSystemInit(0);
    if (nResolutionIndex == 0) {
        Fpga(*this, 0x1200, bHigh ? 4 : 1);
        Sleep(*this, 50);
        Sensor(*this, 0x002D, 0x1041);
        Sensor(*this, 0x01CC, 0);
        Sensor(*this, 0x02CC, 0);
        this->ApplyGain();
        WarmUpRun(*this, true);
    }
    Fpga(*this, 0x0200, bHigh ? 1 : 0);
    SetSpeed(this->nSpeed.load(), true);
    this->bSystemInit(3);
}

}  // namespace orvalix::families

namespace orvalix::families {

// ---- second generation ----

template <Family F>
mp16::Mode C16MpGen2<F>::CurrentMode() {
    return mp16::hooks::CurrentMode(*this);
}

template <Family F>
bool C16MpGen2<F>::EnsureOpen() {
    return mp16::hooks::EnsureOpen(*this, 3000);
}

// The board takes these auxiliary writes in clear, as on the CCD boards.
template <Family F>
bool C16MpGen2<F>::WritePlainAux(uint16_t nReg, uint16_t nValue) {
    return this->AckRequest(VR_WRITE_AUX_REGISTER, nValue, nReg, "WriteAuxRegister", __LINE__,
                            CEzusb::AckLog::FunctionOnly);
}

// The frame carries 20 lines more than the image. After a long-exposure frame the footer byte
// tells how many lines the image starts into the buffer, and the sensor leaves the mode.
template <Family F>
int C16MpGen2<F>::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight,
                            const int32_t* pSensorRect, const std::atomic<uint8_t>* pRunFlag) {
    using namespace mp16::hooks;
    if (!pFrame) return 0;
    const bool bHigh = IsHighBitDepthFormat(pFrame->nPixelFormat);
    const mp16::Mode m{this->IsUsb2(), nResolutionIndex, bHigh};
    uint32_t w = nWidth, h = nHeight;
    if (pSensorRect) {
        const int64_t rw = int64_t{pSensorRect[2]} - pSensorRect[0], rh = int64_t{pSensorRect[3]} - pSensorRect[1];
        if (rw <= 0 || rh <= 0 || rw > 0xFFFF || rh > 0xFFFF) return 0;
        w = static_cast<uint32_t>(rw);
        h = static_cast<uint32_t>(rh);
    }
    const uint64_t nPixelBytes = mp16::FramePixelBytesGen2(m, w, h);
    const uint64_t nBytes = nPixelBytes + kTrailerBytes;
    if (w == 0 || h == 0 || !FitsFrame(pFrame, nBytes, this->nFrameBytes)) return 0;
    const int r = this->GrabFrame(pFrame->pData, pRunFlag, kTransferBytes, static_cast<uint32_t>(nBytes),
                                  this->GetFrameTimeout(), 0, nullptr);
    if (r != 1) return r;
    PLHlperBase::SequenceLock lock(*this);
    if (!bLongExpoArmed) return r;
    const uint8_t nFooter = pFrame->pData[nPixelBytes];
    if (IsTraceLogEnabled()) LogMessage("DataProcess_PSV, footer = %u", static_cast<unsigned>(nFooter));
    // At most 20 rows: always inside the frame's extra lines.
    pFrame->pData += uint64_t{mp16::LongExposureSkipRows(m, nFooter)} * w * (bHigh ? 2 : 1);
    AfterLongExposureFrame();
    return r;
}

template <Family F>
void C16MpGen2<F>::AfterLongExposureFrame() {
    using namespace mp16::hooks;
    Fpga(*this, 0x0A00, 0);
    Sleep(*this, 1);
    Sensor(*this, 0x0006, 0x73FF);
    Sleep(*this, 1);
    Sensor(*this, 0x0011, 0x3C42);
    Sleep(*this, 1);
    Sensor(*this, 0x001C, 0);
    Sleep(*this, 1);
    Sensor(*this, 0x0000, 0);
}

template <Family F>
void C16MpGen2<F>::SetSpeed(uint16_t nLevel, bool bForce) {
    mp16::hooks::SetSpeed(*this, nLevel, bForce);
}

template <Family F>
bool C16MpGen2<F>::SetLineLength(uint16_t nLevel) {
    return mp16::hooks::SetLineLength(*this, mp16::Gen::Second, nLevel);
}

template <Family F>
int C16MpGen2<F>::SetExposureLines(uint32_t nMicroseconds) {
    PLHlperBase::SequenceLock lock(*this);
    return mp16::hooks::WriteShutter(
        *this, mp16::ExposureToShutter(mp16::Gen::Second, CurrentMode(), nMicroseconds, nLineLength, nWinHeight));
}

template <Family F>
bool C16MpGen2<F>::SetGain(uint16_t nPercent) {
    return mp16::hooks::SetGain(*this, nPercent);
}

template <Family F>
int C16MpGen2<F>::SetBlackLevel(uint16_t nLevel) {
    return mp16::hooks::SetBlackLevel(*this, nLevel);
}

template <Family F>
void C16MpGen2<F>::Resync() {
    mp16::hooks::Resync(*this);
}

template <Family F>
void C16MpGen2<F>::StopSensor() {
    mp16::hooks::StopSensor(*this);
}

// The stored window's registers: the sensor's rows (full resolution, 8 bits) and the FPGA window
// in the normal or the long-exposure window mode.
template <Family F>
void C16MpGen2<F>::WriteWindowRegisters(bool bLongExposure) {
    using namespace mp16::hooks;
    const mp16::Mode m = CurrentMode();
    mp16::FpgaWindow win{};
    if (!mp16::FpgaWindowOf(m, bLongExposure, nWinWidth, nWinHeight, nWinX, &win)) return;
    if (m.nIndex == 0 && !m.bHighBitDepth) {
        Sensor(*this, 0x0218, static_cast<uint16_t>(nWinHeight + 28));
        Sensor(*this, 0x021C, static_cast<uint16_t>(nWinHeight + 29));
        Sensor(*this, 0x021E, static_cast<uint16_t>(nWinHeight + 28));
        Sensor(*this, 0x02DC, static_cast<uint16_t>(nWinY + 34));
        Sensor(*this, 0x02DD, static_cast<uint16_t>(nWinHeight + nWinY + 49));
        Sleep(*this, 10);
    }
    Fpga(*this, 0xA200, win.nWidthUnits);
    Fpga(*this, 0xA400, win.nLines);
    Fpga(*this, 0xA600, win.nOffsetUnits);
    Fpga(*this, 0xA800, win.nMode);
}

template <Family F>
void C16MpGen2<F>::SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nLeft, uint16_t nTop) {
    PLHlperBase::SequenceLock lock(*this);
    nWinWidth = nWidth;
    nWinHeight = nHeight;
    nWinX = nLeft;
    nWinY = nTop;
    mp16::hooks::Fpga(*this, 0x0200, mp16::hooks::IsHigh(*this) ? 1 : 0);
    WriteWindowRegisters(false);
    bLongExpoArmed = 0;
    SetSpeed(this->nSpeed.load(), true);
}

template <Family F>
RECT C16MpGen2<F>::NormalizeRoi(const RECT& rcIn) {
    const auto& sizes = ProductLineOf(F).sizes;
    const size_t i = static_cast<size_t>(std::clamp<int32_t>(nResolutionIndex, 0, static_cast<int32_t>(sizes.size()) - 1));
    return mp16::NormalizeRoiGen2(CurrentMode(), sizes[i].nWidth, sizes[i].nHeight, rcIn);
}

template <Family F>
void C16MpGen2<F>::ApplyRoi(const RECT& rc) {
    const auto& sizes = ProductLineOf(F).sizes;
    if (nResolutionIndex < 0 || static_cast<size_t>(nResolutionIndex) >= sizes.size()) return;
    if (rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0) {
        const ResolutionEntry& e = sizes[static_cast<size_t>(nResolutionIndex)];
        SetWindow(static_cast<uint16_t>(e.nWidth), static_cast<uint16_t>(e.nHeight), 0, 0);
        return;
    }
    // Only rectangles the normalisation can give reach the sensor.
    if (rc.left < 0 || rc.top < 0 || rc.right <= rc.left || rc.bottom <= rc.top || rc.right > 0xFFFF ||
        rc.bottom > 0xFFFF)
        return;
    SetWindow(static_cast<uint16_t>(rc.right - rc.left), static_cast<uint16_t>(rc.bottom - rc.top),
              static_cast<uint16_t>(rc.left), static_cast<uint16_t>(rc.top));
}

template <Family F>
bool C16MpGen2<F>::StartSensor(uint32_t nIndex) {
    using namespace mp16::hooks;
    PLHlperBase::SequenceLock lock(*this);
    const auto& sizes = ProductLineOf(F).sizes;
    if (nIndex >= sizes.size()) return false;
    nResolutionIndex = static_cast<int32_t>(nIndex);
    const bool bHigh = IsHigh(*this);
    Sleep(*this, 100);
    Fpga(*this, 0x2000, static_cast<uint16_t>(nIndex));
    Fpga(*this, 0x1200, mp16::ReadoutMode(nResolutionIndex, bHigh));
    Sleep(*this, 100);
    SetWindow(static_cast<uint16_t>(sizes[nIndex].nWidth), static_cast<uint16_t>(sizes[nIndex].nHeight), 0, 0);
    Sleep(*this, 100);
    Sensor(*this, 0x002D, 0x1041);
    Sensor(*this, 0x01CC, 0);
    Sensor(*this, 0x02CC, 0);
    Fpga(*this, 0x0200, bHigh ? 1 : 0);
    Sleep(*this, 20);
    SetSpeed(this->nSpeed.load(), true);
    Fpga(*this, 0xB400, 1);
    Fpga(*this, 0xB600, 0);
    WritePlainAux(0xE800, 20);
    Sleep(*this, 20);
    WarmUpRun(*this, false);
    FanFromSetting(*this);
    return true;
}

template <Family F>
void C16MpGen2<F>::SetBitDepth(bool bHigh) {
    using namespace mp16::hooks;
    PLHlperBase::SequenceLock lock(*this);
    this->bSystemInit(0);
    if (nResolutionIndex == 0) {
        bLongExpoArmed = 0;
        WritePlainAux(0xB600, 0);
        Fpga(*this, 0xE600, 1);
        Fpga(*this, 0x2400, 1);
        Sleep(*this, 50);
        Fpga(*this, 0x2600, 1);
        Sleep(*this, 200);
        Fpga(*this, 0x1200, bHigh ? 4 : 1);
        Sleep(*this, 100);
        Sensor(*this, 0x002D, 0x1041);
        Sensor(*this, 0x01CC, 0);
        Sensor(*this, 0x02CC, 0);
        SetWindow(nWinWidth, nWinHeight, nWinX, nWinY);
        this->ApplyGain();
        WarmUpRun(*this, true);
    }
    Fpga(*this, 0x0200, bHigh ? 1 : 0);
    SetSpeed(this->nSpeed.load(), true);
    this->bSystemInit(3);
}

// The readout mode of the stream, then the gain and black level again.
template <Family F>
void C16MpGen2<F>::RestoreAfterLongExposure() {
    mp16::hooks::Fpga(*this, 0x1200, 5);
    mp16::hooks::Sleep(*this, 3);
    this->ApplyGain();
    this->ApplyBlackLevel();
}

template <Family F>
int C16MpGen2<F>::PlainStart(uint16_t nState) {
    const int hr = mp16::hooks::FrameControl(*this, nState);
    bLongExpoArmed = 0;
    return hr;
}

// One frame exposed for nExposure microseconds: the sensor starts on a short line, the exposure
// is set while the first frame runs, then the sensor holds its shutter until the FPGA's strobe.
template <Family F>
int C16MpGen2<F>::StartLongExposureFrame(uint32_t nExposure) {
    using namespace mp16::hooks;
    const mp16::Mode m = CurrentMode();
    if (!bLongExpoArmed) {
        Fpga(*this, 0x0200, m.bHighBitDepth ? 1 : 0);
        WriteWindowRegisters(true);
        bLongExpoArmed = 1;
        SetSpeed(this->nSpeed.load(), true);
    }
    RestoreAfterLongExposure();
    SetExposureLines(1000);
    Fpga(*this, 0x8000, mp16::LongExposureShortLine(m));
    Fpga(*this, 0xB600, 0);
    Fpga(*this, 0xE600, 0);
    Sensor(*this, 0x000A, 1);
    Fpga(*this, 0x0A00, 0);
    Fpga(*this, 0x0A00, 1);
    Sleep(*this, 150);
    SetExposureLines(nExposure);
    SetSpeed(this->nSpeed.load(), true);
    Fpga(*this, 0x0A00, 0);
    Fpga(*this, 0xE600, 1);
    Fpga(*this, 0xB600, 1);
    Sensor(*this, 0x01DC, 0x20);
    Sensor(*this, 0x01DD, 0x0DE4);
    Sensor(*this, 0x01CC, 0);
    Sensor(*this, 0x000A, 1);
    Fpga(*this, 0x0A00, 0);
    Sensor(*this, 0x0060, 0x11);
    const bool bReleased = Fpga(*this, 0x0A00, 1);
    static constexpr uint16_t kHold[4][2] = {{0x0006, 0x73FF}, {0x0011, 0x3C42}, {0x001C, 0}, {0x0000, 0}};
    for (const auto& w : kHold) {
        Sleep(*this, 1);
        Sensor(*this, w[0], w[1]);
    }
    Sleep(*this, 1);
    Fpga(*this, 0xD600, 0x10);
    Sleep(*this, 1);
    Sensor(*this, 0x0005, 0x1000);
    bLongExpoArmed = 1;
    return bReleased ? S_OK : E_FAIL;
}

// Exposures above 5 s take the long-exposure mode, one triggered frame at a time. S_OK, or E_FAIL
// when the frame control that releases frames was not acknowledged, so that a trigger that never
// reached the camera does not look delivered.
template <Family F>
int C16MpGen2<F>::SetSensorState(uint16_t nState) {
    using namespace mp16::hooks;
    constexpr uint32_t kLongExposure = 5000000;
    PLHlperBase::SequenceLock lock(*this);
    uint32_t nExposure = this->nExpoTime.load();
    this->GetAeExposure(&nExposure);
    const bool bLong = nExposure > kLongExposure;
    if (nState == 0 || nState == 0xFFFF) {
        bool bOk = Fpga(*this, 0x0A00, 0);
        Fpga(*this, 0xB600, 0);
        Fpga(*this, 0xE600, 1);
        RestoreAfterLongExposure();
        SetWindow(nWinWidth, nWinHeight, nWinX, nWinY);
        if (nState == 0xFFFF) bOk = Fpga(*this, 0x0A00, 0xFFFF);
        bLongExpoArmed = 0;
        if (!bLong) return PlainStart(nState);
        return bOk ? S_OK : E_FAIL;
    }
    if (!bLong) {
        if (bLongExpoArmed) {
            RestoreAfterLongExposure();
            Fpga(*this, 0xB600, 0);
            SetWindow(nWinWidth, nWinHeight, nWinX, nWinY);
        }
        return PlainStart(nState);
    }
    // Only a single frame can be exposed this long; the model's flags refuse other counts earlier.
    if (nState == 1) return StartLongExposureFrame(nExposure);
    return S_OK;
}

}  // namespace orvalix::families
