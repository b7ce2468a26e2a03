// The hook bodies of the 16-megapixel families: shared function templates over the family class
// for what both board generations do alike, and the members of C16Mp (first generation) and
// C16MpGen2 (second). Multi-request sequences hold the helper's sequence lock so that two threads'
// sequences never interleave; waits run on the device's clock.
#pragma once

#include "core/frame_buffers.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/mp16.h"
#include "helper/pl_hlper_base.h"
#include "usb/connection_lock.h"
#include "usb/ezusb_boards.h"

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

// A board that never reports ready is closed again, so the next attempt opens afresh.
template <class C>
bool EnsureOpen(C& c, uint32_t nLimitMs) {
    PLHlperBase& h = Helper(c);
    CEzusbSony& dev = Dev(c);
    PLHlperBase::SequenceLock lock(h);
    if (!dev.bOpened.load()) {
        usb::ConnectionLock::Exclusive open(dev.ConnectionMutex());
        if (!dev.bOpened.load()) {
            if (!dev.Open(true)) return false;
            if (!WaitBoardReady(c, nLimitMs)) {
                dev.Close();
                return false;
            }
            dev.bOpened = 1;
        }
    }
    if (!h.bFactoryLoaded.load()) c.LoadFactoryData();
    // Only the fan exists on these models; the cooler settings are refused and change nothing.
    h.PutTecTarget(h.nTecTarget.load());
    h.PutFanSpeed(h.nFanSpeed.load());
    h.PutTec(h.bTec.load());
    return true;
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
