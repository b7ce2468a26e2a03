// The hook bodies of the IMX183 families (Sony19; Sony17, Sony20; Sony18, Sony21, Sony01), one
// function template each over the family class. Multi-request sequences hold the helper's
// sequence lock so that two threads' sequences never interleave; waits run on the device's clock.
#pragma once

#include <algorithm>
#include <iterator>
#include <span>

#include "core/frame_buffers.h"
#include "families/framework/device_ops.h"
#include "families/framework/family_constants.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx183.h"
#include "helper/pl_hlper_base.h"
#include "usb/connection_lock.h"
#include "usb/ezusb_boards.h"
#include "families/sony/sony_open.h"

namespace orvalix::imx183::hooks {
namespace detail {

// Dev and Helper are two views of one object, the USB device side and the helper side, so state
// set through one belongs to the same camera as the other.
template <class C>
CEzusbSony& Dev(C& c) {
    return static_cast<CEzusbSony&>(c);
}
template <class C>
PLHlperBase& Helper(C& c) {
    return static_cast<PLHlperBase&>(c);
}
template <class C>
bool Write(C& c, const RegWrite& w) {
    return Dev(c).WriteIspRegister(w.nReg, w.nValue);
}
template <class C>
bool Write(C& c, uint16_t nReg, uint16_t nValue) {
    return Dev(c).WriteIspRegister(nReg, nValue);
}
// Reaches page 0 only; address 0x45 with data 0x01 becomes value 0x4501 in board register 0x1000.
// The other pages are written through kCommonSetup.
template <class C>
bool WriteSensor(C& c, uint8_t nAddress, uint8_t nData) {
    return Write(c, Sensor(0, nAddress, nData));
}
template <class C>
void Sleep(C& c, uint32_t nMs) {
    c.SensorClock().SleepMs(nMs);
}
template <class C>
bool IsHigh(C& c) {
    return IsHighBitDepthFormat(Helper(c).nPixelFormat.load());
}
// Built afresh at each call from the connection, the resolution index and the pixel format. A
// caller that changes one of these must do so before it asks for the mode.
template <class C>
Mode CurrentMode(C& c) {
    return {Dev(c).IsUsb2(), c.nResolutionIndex, IsHigh(c)};
}
template <class C>
bool FreeRunning(C& c) {
    return Dev(c).nTriggerMode.load() == 0;
}
template <class C>
std::span<const ResolutionEntry> Sizes() {
    return ProductLineOf(C::kFamily).sizes;
}

// Polls until the ready word arrives or 2 seconds have passed. Groups B and C wait 100 ms before
// each read, group A reads at once and waits 30 ms after a miss, and Sony01 does both, so its
// round takes at least 130 ms.
template <class C>
bool WaitBoardReady(C& c) {
    constexpr Family f = C::kFamily;
    constexpr Group g = GroupOf(f);
    usb::DeviceClock& clock = c.SensorClock();
    const uint32_t t0 = clock.TickMs();
    for (;;) {
        if constexpr (g != Group::A) clock.SleepMs(100);
        uint16_t w = 0;
        // A failed read counts as not ready yet and is tried again.
        if (Dev(c).ReadIspRegister(0xFFFF, &w) && w == ReadyWordOf(f)) return true;
        // Tested after the read, so the board is asked at least once and a good answer counts even
        // when it comes late.
        if (clock.TickMs() - t0 > 2000) return false;
        if constexpr (g == Group::A || f == Family::Sony01) clock.SleepMs(30);
    }
}

// The common tuning writes, then the output depth.
template <class C>
void CommonSetup(C& c) {
    for (const RegWrite& w : kCommonSetup) Write(c, w);
    Write(c, 0x0200, IsHigh(c) ? 1 : 0);
}

// The five values go to consecutive addresses, 0x03 to 0x07, and follow the index and pixel format
// in force at the call.
template <class C>
void ReadoutMode(C& c) {
    uint8_t a[5];
    ReadoutModeValues(C::kGroup, c.nResolutionIndex, IsHigh(c), a);
    for (uint8_t i = 0; i < 5; ++i) WriteSensor(c, static_cast<uint8_t>(0x03 + i), a[i]);
}

// The sensor's start pulse after its set-up.
template <class C>
void StartPulse(C& c) {
    WriteSensor(c, 0x00, 0x02);
    Sleep(c, 10);
    WriteSensor(c, 0x00, 0x00);
    Sleep(c, 30);
    WriteSensor(c, 0x01, 0x11);
}

// Group C's frame-output restart; state 0 leaves the output register at 0.
template <class C>
bool Restart(C& c, uint16_t nState) {
    // The output goes to 0 first, so the sync and the 0xE800 pulse happen while no frames are
    // requested.
    bool bOk = Write(c, 0x0A00, 0);
    Sleep(c, 1);
    Dev(c).Sync();
    Sleep(c, 1);
    Write(c, 0xE800, 0);
    Sleep(c, 1);
    // The write stands left of &&, so it is sent even when an earlier one failed; a failure is
    // remembered but does not cut the sequence short.
    bOk = Write(c, 0xE800, 1) && bOk;
    Sleep(c, 1);
    if (nState != 0) bOk = Write(c, 0x0A00, nState) && bOk;
    return bOk;
}

// Group C leaves the long-exposure mode.
template <class C>
void LeaveLongExposure(C& c) {
    // Undoes the three settings that ArmLongExposure leaves behind: 0xB600 at 1, sensor address
    // 0x08 at 0x01 and address 0x00 at 0x10.
    Write(c, 0xB600, 0);
    WriteSensor(c, 0x08, 0x00);
    WriteSensor(c, 0x00, 0x00);
}

// Group C arms one long exposure: the frame starts on the FPGA's strobe and ends on its own.
template <class C>
bool ArmLongExposure(C& c) {
    WriteSensor(c, 0x08, 0x00);
    Write(c, 0xE600, 0);
    Write(c, 0x0A00, 0);
    // The output is pulsed once while 0xE600 is 0 and is back at 0 before 0xE600 goes to 1; the
    // write of 1 further down is the one left standing for the exposure.
    Write(c, 0x0A00, 1);
    Sleep(c, 10);
    Write(c, 0x0A00, 0);
    Sleep(c, 1);
    Write(c, 0xE600, 1);
    Dev(c).Sync();
    Sleep(c, 1);
    WriteSensor(c, 0x08, 0x01);
    Write(c, 0xB600, 1);
    Write(c, 0xE800, 0);
    Sleep(c, 1);
    Write(c, 0xE800, 1);
    Sleep(c, 1);
    // The call's result is that of this write, the one that turns the output on for the exposure.
    const bool bOk = Write(c, 0x0A00, 1);
    Sleep(c, 10);
    WriteSensor(c, 0x00, 0x10);
    Write(c, 0xB600, 1);
    return bOk;
}

// Sony01's fan off, which takes the cooler down with it.
template <class C>
bool FanOff(C& c) {
    // The cooler goes off before the fan, so this sequence never leaves it running without one.
    c.SwitchTec(0);
    Sleep(c, 20);
    Write(c, 0xE000, 0);
    Sleep(c, 20);
    return Write(c, 0xF000, 0);
}

}  // namespace detail

using namespace detail;

template <class C>
bool EnsureOpen(C& c) {
    return families::EnsureOpenWithReadyCheck(c, Dev(c), [&c] { return WaitBoardReady(c); });
}

// Group A reads whole frames; B and C the region. A frame that does not fit the buffer behind its
// read position is not grabbed.
template <class C>
int ReadFrame(C& c, OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
              const std::atomic<uint8_t>* pRunFlag) {
    constexpr Group g = C::kGroup;
    constexpr uint32_t nTail = TrailerBytesOf(g);
    // Refusing pData below pBlock keeps the offset computed further down from wrapping to a huge
    // value.
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    // The null rectangle makes group A's size that of the whole frame.
    const size_t nPixelBytes = families::SharedFrameBytes(nWidth, nHeight, g == Group::A ? nullptr : pSensorRect,
                                                          pFrame->nPixelFormat);
    // The trailer is added next and the sum is passed on as 32 bits, so the bound leaves room for
    // it.
    if (nPixelBytes == 0 || nPixelBytes > 0xFFFFFFFFu - nTail) return 0;
    const size_t nTotal = nPixelBytes + nTail;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    const size_t nCapacity = Helper(c).nFrameBytes;
    // The offset is compared first so that the subtraction cannot wrap. With a capacity of 1000
    // and an offset of 16, a total of 984 fits and 985 does not.
    if (nOffset > nCapacity || nTotal > nCapacity - nOffset) return 0;
    // The length includes the trailer, 20 bytes in group C and 4 in the others, so the buffer
    // needs that room behind the pixels.
    return Dev(c).GrabFrame(pFrame->pData, pRunFlag, families::kSharedReadTransfer, static_cast<uint32_t>(nTotal),
                            Helper(c).GetFrameTimeout(), 0, nullptr);
}

template <class C>
bool SetLineLength(C& c, uint16_t nLevel) {
    // Level 2 at index 1, 8 bits, USB 3 in group B gives 526. The index and pixel format must be
    // final by now, or the length belongs to the previous mode.
    c.nLineLength = LineLength(C::kGroup, CurrentMode(c), nLevel);
    return Write(c, 0x8000, static_cast<uint16_t>(c.nLineLength));
}

template <class C>
void SetSpeed(C& c, uint16_t nLevel, bool bForce) {
    families::SetSpeedShared(static_cast<CEzusb&>(c), Helper(c), nLevel, bForce,
                             [&c](uint16_t n) { c.SetLineLength(n); });
}

template <class C>
int SetExposureLines(C& c, uint32_t nMicroseconds) {
    // Keeps the four writes together, so the shutter and frame length of two exposures cannot mix.
    PLHlperBase::SequenceLock lock(Helper(c));
    uint16_t nWinHeightRes0 = 0;
    // Group A keeps the 0, which its conversion does not read.
    if constexpr (C::kGroup != Group::A) nWinHeightRes0 = c.nWinHeightRes0;
    const Shutter s = ExposureToShutter(C::kGroup, CurrentMode(c), nMicroseconds, ConstantsOf(C::kFamily).nExpoMax,
                                        c.nLineLength, nWinHeightRes0);
    RegWrite a[4];
    ShutterWrites(s, a);
    bool bOk = true;
    for (const RegWrite& w : a) bOk = Write(c, w);
    return bOk ? S_OK : E_FAIL;
}

template <class C>
bool SetGain(C& c, uint16_t nPercent) {
    PLHlperBase::SequenceLock lock(Helper(c));
    const uint16_t nCode = GainCode(nPercent);
    // The code is split over two addresses: 400 percent is 1536, or 0x600, which sends 0x00 here
    // and 0x06 next. The lock keeps the halves of two gains apart.
    WriteSensor(c, 0x09, static_cast<uint8_t>(nCode & 0xFF));
    return WriteSensor(c, 0x0A, static_cast<uint8_t>((nCode >> 8) & 7));
}

template <class C>
int SetBlackLevel(C& c, uint16_t nLevel) {
    WriteSensor(c, 0x45, BlackLevelCode(nLevel, IsHigh(c)));
    return S_OK;
}

template <class C>
int SetFanSpeed(C& c, uint16_t nLevel) {
    if constexpr (C::kFamily == Family::Sony01) {
        PLHlperBase::SequenceLock lock(Helper(c));
        Sleep(c, 20);
        // On Sony01 any level above 0 means the same: the fan is on.
        const bool bOk = nLevel != 0 ? Write(c, 0xB000, 0) : FanOff(c);
        return bOk ? S_OK : E_UNEXPECTED;
    } else {
        const uint16_t nValue = C::kGroup == Group::A ? (nLevel != 0 ? 1 : 0) : nLevel;
        return Write(c, 0x0C00, nValue) ? S_OK : E_UNEXPECTED;
    }
}

// S_OK, or E_FAIL when a write of the frame output was not acknowledged, so that a trigger that
// never reached the camera does not look delivered.
template <class C>
int SetSensorState(C& c, uint16_t nState) {
    PLHlperBase::SequenceLock lock(Helper(c));
    if constexpr (C::kGroup != Group::C) {
        // The output passes through 0 with a 10 ms pause even when one running state replaces
        // another. Both results are stored first, so the second write is sent whatever the first
        // one returned.
        const bool bStop = Write(c, 0x0A00, 0);
        Sleep(c, 10);
        const bool bSet = Write(c, 0x0A00, nState);
        return bStop && bSet ? S_OK : E_FAIL;
    } else {
        uint32_t nExposure = Helper(c).nExpoTime.load();
        // Starts from the set exposure time and passes its address, so that an automatic exposure
        // can take its place in the decision below.
        Helper(c).GetAeExposure(&nExposure);
        // An exposure of exactly 5000000 us still takes the normal path.
        const bool bLong = nExposure > kLongExposure;
        bool bOk = true;
        if (nState == 0 || nState == 0xFFFF) {
            // Stopping and free running leave the long-exposure mode whether or not it was armed.
            LeaveLongExposure(c);
            bOk = Restart(c, nState);
            c.bLongExpoArmed = 0;
            if (!bLong) bOk = Restart(c, nState) && bOk;
        } else if (bLong) {
            // Only a single frame can be exposed this long: a larger count would never be met.
            if (nState != 1) return E_INVALIDARG;
            bOk = ArmLongExposure(c);
            c.bLongExpoArmed = 1;
        } else {
            // A shorter trigger after a long one has to leave that mode first; bLongExpoArmed
            // carries this from one call to the next.
            if (c.bLongExpoArmed) LeaveLongExposure(c);
            bOk = Restart(c, nState);
            c.bLongExpoArmed = 0;
        }
        return bOk ? S_OK : E_FAIL;
    }
}

template <class C>
void Resync(C& c) {
    PLHlperBase::SequenceLock lock(Helper(c));
    // The state is set before the sync and each is given time to settle, 20 ms and then 30 ms.
    Dev(c).SetSensorState(FreeRunning(c) ? 0xFFFF : 0);
    Sleep(c, 20);
    Dev(c).Sync();
    Sleep(c, 30);
}

template <class C>
int GetTemperature(C& c, int16_t* pTemperature) {
    if constexpr (C::kGroup == Group::A) {
        return E_NOTIMPL;
    } else if constexpr (C::kFamily == Family::Sony01) {
        if (!pTemperature) return E_POINTER;
        // Holds the wake-up writes and the read together, so no other sequence comes between them.
        PLHlperBase::SequenceLock lock(Helper(c));
        if (c.bTecOn == 0) {
            // With the cooler off the sensor is woken by two writes before it is read.
            Write(c, 0x6000, 0);
            Sleep(c, 1);
            Write(c, 0x6000, 0);
            Sleep(c, 1);
        }
        uint16_t v = 0;
        if (!Dev(c).ReadIspRegister(0x6000, &v)) return E_FAIL;
        *pTemperature = static_cast<int16_t>(v);
        return S_OK;
    } else {
        return orvalix::GetTemperature(Dev(c), pTemperature);
    }
}

// Group A: readout mode with its fixed window. Groups B and C: the sensor set-up after its
// resolution index is set (also the bit-depth restart of group B).
template <class C>
void InitSensor(C& c) {
    PLHlperBase::SequenceLock lock(Helper(c));
    PLHlperBase& h = Helper(c);
    if constexpr (C::kGroup == Group::A) {
        ReadoutMode(c);
        uint16_t a[4];
        FixedWindowA(c.nResolutionIndex, a);
        static constexpr uint16_t kRegs[4] = {0xA200, 0xA400, 0xA600, 0xA800};
        for (int i = 0; i < 4; ++i) Write(c, kRegs[i], a[i]);
        Write(c, 0x2000, static_cast<uint16_t>(c.nResolutionIndex));
        // The index may have changed, and the line length with it, so the current level is
        // programmed again.
        h.SetSpeed(h.nSpeed.load(), true);
    } else {
        Sleep(c, 100);
        // The set-up is written between this 0x03 and StartPulse, which takes address 0x00 through
        // 0x02 back to 0x00. Writes that belong to the set-up should stay between the two.
        WriteSensor(c, 0x00, 0x03);
        Sleep(c, 10);
        CommonSetup(c);
        WriteSensor(c, 0x02, 0x00);
        WriteSensor(c, 0x08, 0x00);
        WriteSensor(c, 0x1A, 0x00);
        ReadoutMode(c);
        Write(c, 0x2000, static_cast<uint16_t>(c.nResolutionIndex));
        if constexpr (C::kGroup == Group::C) Write(c, 0x0200, IsHigh(c) ? 1 : 0);
        const auto sizes = Sizes<C>();
        // A negative index counts as 0 and one past the end as the last. The size list must not be
        // empty, or size() - 1 would wrap.
        const size_t i = std::min<size_t>(static_cast<size_t>(std::max(c.nResolutionIndex, 0)), sizes.size() - 1);
        // Sets the full frame of the resolution, replacing a region chosen earlier.
        c.SetWindow(static_cast<uint16_t>(sizes[i].nWidth), static_cast<uint16_t>(sizes[i].nHeight), 0, 0);
        if constexpr (C::kGroup == Group::C) h.SetSpeed(h.nSpeed.load(), true);
        StartPulse(c);
        if (FreeRunning(c)) Dev(c).SetSensorState(0xFFFF);
        // Sony01 is left out because its fan is driven through 0xB000 and 0xF000 instead of this
        // register.
        if constexpr (C::kFamily != Family::Sony01) Write(c, 0x0C00, h.nFanSpeed.load());
    }
}

template <class C>
bool StartSensor(C& c, uint32_t nIndex) {
    if (nIndex >= Sizes<C>().size()) return false;
    // Held across nested hooks such as InitSensor that take it again on the same thread, so the
    // lock has to be re-entrant.
    PLHlperBase::SequenceLock lock(Helper(c));
    PLHlperBase& h = Helper(c);
    // Must precede InitSensor, which derives readout mode, window and line length from it.
    c.nResolutionIndex = static_cast<int32_t>(nIndex);
    if constexpr (C::kGroup == Group::A) {
        CommonSetup(c);
        WriteSensor(c, 0x02, 0x00);
        c.InitSensor();
        static constexpr uint8_t kZeroed[] = {0x08, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x1A};
        for (uint8_t r : kZeroed) WriteSensor(c, r, 0x00);
        WriteSensor(c, 0x45, 0x01);
        // These are the addresses WindowOf uses for the sensor's own vertical window in groups B
        // and C; group A uses fixed windows and keeps them at 0.
        for (uint8_t r = 0x6F; r <= 0x72; ++r) WriteSensor(c, r, 0x00);
        StartPulse(c);
        Sleep(c, 20);
        // Warm-up run at a short exposure.
        c.SetExposureLines(1000);
        Dev(c).SetSensorState(0xFFFF);
        Sleep(c, 600);
        // The warm-up ends stopped in every mode, and only trigger mode 0 starts the output again;
        // otherwise the sensor waits for a trigger.
        Dev(c).SetSensorState(0);
        if (FreeRunning(c)) Dev(c).SetSensorState(0xFFFF);
        Write(c, 0x0C00, h.nFanSpeed.load() != 0 ? 1 : 0);
    } else {
        c.InitSensor();
    }
    return true;
}

template <class C>
void StopSensor(C& c) {
    PLHlperBase::SequenceLock lock(Helper(c));
    // Sony01's fan is handled last, through FanOff, because that also switches the cooler off and
    // needs its pauses.
    if constexpr (C::kGroup != Group::A && C::kFamily != Family::Sony01) Write(c, 0x0C00, 0);
    Dev(c).SetSensorState(0);
    if constexpr (C::kFamily == Family::Sony01) FanOff(c);
}

template <class C>
void SetBitDepth(C& c, bool bHigh) {
    PLHlperBase& h = Helper(c);
    PLHlperBase::SequenceLock lock(h);
    if constexpr (C::kGroup == Group::A) {
        Write(c, 0x0200, bHigh ? 1 : 0);
        // The line length can differ between depths, so the level is programmed again after the
        // depth.
        h.SetSpeed(h.nSpeed.load(), true);
    } else if constexpr (C::kGroup == Group::B) {
        // The output depth follows the pixel format, already the new one.
        Dev(c).bSystemInit(0);
        // The whole sensor set-up is repeated, so gain and exposure are applied again afterwards,
        // before bSystemInit goes back to 3.
        c.InitSensor();
        h.ApplyGain();
        h.ForceExposure();
        Dev(c).Sync();
        Dev(c).bSystemInit(3);
    } else {
        // Only index 0 has readout values that depend on the depth, and only the last three
        // differ, so addresses 0x03 and 0x04 are left alone.
        if (c.nResolutionIndex == 0) {
            uint8_t a[5];
            ReadoutModeValues(C::kGroup, 0, IsHigh(c), a);
            for (uint8_t i = 2; i < 5; ++i) WriteSensor(c, static_cast<uint8_t>(0x03 + i), a[i]);
        }
        Write(c, 0x0200, bHigh ? 1 : 0);
        // The stored window is sent again because the depth changes its form: at index 0 the
        // sensor places the rows at 8 bits and the FPGA window at 12. Line length and packet
        // layout are renewed with it.
        c.SetWindow(c.nWinWidth, c.nWinHeight, c.nWinX, c.nWinY);
    }
}

template <class C>
bool SwitchSensorResolution(C& c, uint32_t nIndex) {
    if (nIndex >= Sizes<C>().size()) return false;
    PLHlperBase::SequenceLock lock(Helper(c));
    if (static_cast<int32_t>(nIndex) == c.nResolutionIndex) return true;
    c.nResolutionIndex = static_cast<int32_t>(nIndex);
    Dev(c).SetSensorState(0);
    // The same bracket as in InitSensor of groups B and C: the set-up follows this 0x03, and the
    // StartPulse below ends it.
    WriteSensor(c, 0x00, 0x03);
    c.InitSensor();
    Helper(c).ApplyGain();
    StartPulse(c);
    Dev(c).SetSensorState(0xFFFF);
    return true;
}

// A request that cannot be aligned inside the frame gives the full frame.
template <class C>
RECT NormalizeRoi(C& c, const RECT& rcIn) {
    constexpr const RoiForm& form = C::kGroup == Group::B ? kRoiFormSony17 : kRoiFormSony18;
    const auto sizes = Sizes<C>();
    const int32_t nIndex = c.nResolutionIndex;
    // Tested before the size list is indexed, with the sign first so that a negative index is not
    // cast to a huge one.
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= sizes.size()) return RECT{};
    const ResolutionEntry& e = sizes[static_cast<size_t>(nIndex)];
    RECT out{};
    if (orvalix::NormalizeRoi(form, static_cast<uint32_t>(nIndex), e.nWidth, e.nHeight, rcIn, &out) != S_OK)
        return RECT{};
    return out;
}

template <class C>
void ApplyRoi(C& c, const RECT& rcNormal) {
    SensorWindow w{};
    if (c.nResolutionIndex < 0) return;
    if (RoiWindow(Sizes<C>(), static_cast<uint32_t>(c.nResolutionIndex), rcNormal, &w) != S_OK) return;
    c.SetWindow(w.nWidth, w.nHeight, w.nLeft, w.nTop);
}

template <class C>
int SetWindow(C& c, uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY) {
    PLHlperBase& h = Helper(c);
    PLHlperBase::SequenceLock lock(h);
    const Mode m = CurrentMode(c);
    if constexpr (C::kGroup == Group::C) {
        // Remembered so that SetBitDepth can send the same window again.
        c.nWinWidth = nWidth;
        c.nWinHeight = nHeight;
        c.nWinX = nX;
        c.nWinY = nY;
        // The output is stopped and synced before the window changes, since the packet count of a
        // frame changes with it.
        Dev(c).SetSensorState(0);
        Sleep(c, 1);
        Dev(c).Sync();
        Sleep(c, 1);
    }
    const WindowWrites win = WindowOf(C::kGroup, m, nWidth, nHeight, nX, nY);
    bool bOk = true;
    for (size_t i = 0; i < win.nCount; ++i) bOk = Write(c, win.aWrite[i]);
    // Stored before the speed is renewed, because the exposure conversion at index 0 and 8 bits
    // builds its frame from it: 2000 rows give 2080 lines.
    if (m.nIndex == 0) c.nWinHeightRes0 = nHeight;
    h.SetSpeed(h.nSpeed.load(), true);
    if constexpr (C::kGroup == Group::C) {
        const PacketLayout p = PacketLayoutOf(nWidth, nHeight, m.bHighBitDepth);
        // 0xE800 stays at 0 while the three packet registers change, so they take effect as one
        // layout.
        Write(c, 0xE800, 0);
        Write(c, 0x5A00, p.n5A00);
        Write(c, 0x5C00, p.n5C00);
        Write(c, 0x5E00, p.n5E00);
        bOk = Write(c, 0xE800, 1);
        // The output was stopped at the top. Free running resumes here, while a triggered camera
        // stays stopped until its next trigger.
        if (FreeRunning(c)) return Dev(c).SetSensorState(0xFFFF);
    }
    return bOk ? S_OK : E_FAIL;
}

template <class C>
bool SwitchTec(C& c, uint8_t bOn) {
    Sleep(c, 20);
    const bool bOk = Write(c, 0x2700, bOn);
    // GetTemperature uses this to decide whether the sensor has to be woken before a read.
    c.bTecOn = bOn;
    Sleep(c, 100);
    return bOk;
}

// The cooler is always switched off before it is switched on.
template <class C>
int SetTec(C& c, int32_t bOn) {
    PLHlperBase::SequenceLock lock(Helper(c));
    c.SwitchTec(0);
    Sleep(c, 20);
    bool bOk;
    if (bOn == 0) {
        bOk = Write(c, 0xF000, 0);
    } else {
        // The same write that SetFanSpeed uses for on, so the fan is started before the cooler.
        Write(c, 0xB000, 0);
        Sleep(c, 20);
        Write(c, 0xD000, 0);
        Sleep(c, 20);
        Write(c, 0xA000, 0x30);
        Sleep(c, 20);
        bOk = c.SwitchTec(1);
    }
    return bOk ? S_OK : E_UNEXPECTED;
}

template <class C>
int SetTecTarget(C& c, int32_t nTarget) {
    PLHlperBase::SequenceLock lock(Helper(c));
    Sleep(c, 20);
    return Write(c, 0x2600, static_cast<uint16_t>(nTarget)) ? S_OK : E_UNEXPECTED;
}

// Pulses 0xE800 as Restart does, but leaves the output register and the sync alone, so the current
// output state is kept.
template <class C>
int IspPulse(C& c) {
    PLHlperBase::SequenceLock lock(Helper(c));
    Write(c, 0xE800, 0);
    Sleep(c, 1);
    const bool bOk = Write(c, 0xE800, 1);
    Sleep(c, 1);
    return bOk ? S_OK : E_FAIL;
}

template <class C>
int IspEnAE(C& c, uint8_t bOn) {
    return Write(c, 0xEA00, bOn & 0xFF) ? S_OK : E_FAIL;
}

}  // namespace orvalix::imx183::hooks
