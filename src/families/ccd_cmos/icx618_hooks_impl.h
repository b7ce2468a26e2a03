// The hook bodies of the ICX618 families, members of the class templates CIcx618 (Ccd01 to Ccd03)
// and CIcx618Timed (Ccd04, Ccd05) of ccd_cmos_families.h. Sequences of several requests hold the
// helper's sequence lock, so that a latch or a timing rewrite of one thread never interleaves with
// another thread's writes.
#pragma once

#include "core/frame_buffers.h"
#include "families/ccd_cmos/icx618.h"
#include "families/framework/ccd_gain.h"
#include "families/framework/device_ops.h"

namespace orvalix::families {

namespace icx618_detail {

// One whole frame of nFrameBytes into pFrame->pData in pieces of nPiece bytes; nothing is grabbed
// when the frame would not fit the frame buffer behind pData.
inline int ReadWholeFrame(CEzusb& dev, PLHlperBase& helper, OrvalixFrameBuffer* pFrame, uint32_t nPiece,
                          uint32_t nFrameBytes, const std::atomic<uint8_t>* pRunFlag) {
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    if (nOffset > helper.nFrameBytes || nFrameBytes > helper.nFrameBytes - nOffset) return 0;
    return dev.GrabFrame(pFrame->pData, pRunFlag, nPiece, nFrameBytes, helper.GetFrameTimeout(), 0, nullptr);
}

// The board's frame release: 0, 10 ms, then the count. E_FAIL when a write was not taken, so a
// trigger that never reached the board does not look delivered.
template <class SleepFn>
int ReleaseFrames(CEzusbCcd& dev, uint16_t nState, SleepFn&& fnSleep) {
    const bool bStop = dev.WriteAuxRegister(icx618::kAuxFrameCount, 0);
    fnSleep(10);
    const bool bSet = dev.WriteAuxRegister(icx618::kAuxFrameCount, nState);
    return bStop && bSet ? S_OK : E_FAIL;
}

}  // namespace icx618_detail

// ---- Ccd01 to Ccd03 ----

template <Family F>
bool CIcx618<F>::WriteCcdRegister(uint16_t nReg, uint32_t nValue) {
    if (bPackedRegWrite != 0) return WriteRegister(nReg, nValue);
    // The setup-field form carries an 8-bit register and 24 value bits; anything wider would reach
    // another register or lose bits.
    if (nReg > 0xFF || nValue > 0xFFFFFF) return false;
    return WriteRegisterInSetup(static_cast<uint8_t>(nReg), nValue);
}

template <Family F>
bool CIcx618<F>::WriteCcd(uint16_t nReg, uint32_t nValue) {
    if constexpr (kLegacy) return WriteCcdRegister(nReg, nValue);
    return WriteRegister(nReg, nValue);
}

template <Family F>
bool CIcx618<F>::Latch() {
    WriteAuxRegister(icx618::kAuxLatch, 1);
    Clock().SleepMs(icx618::kLatchWaitMs);
    return WriteAuxRegister(icx618::kAuxLatch, 0);
}

template <Family F>
int CIcx618<F>::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t, uint32_t, const int32_t*,
                          const std::atomic<uint8_t>* pRunFlag) {
    constexpr uint32_t nPiece = kLegacy ? 20480 : 40960;
    return icx618_detail::ReadWholeFrame(*this, *this, pFrame, nPiece, icx618::kFrameBytes8, pRunFlag);
}

// The legacy board takes a new pixel clock only with its start table: the level is stored while
// the sensor is not running (the camera object closes it around a speed change while streaming)
// and left alone while it runs.
template <Family F>
void CIcx618<F>::SetSpeed(uint16_t nLevel, bool bForce) {
    PLHlperBase::SequenceLock lock(*this);
    if constexpr (kLegacy) {
        if (!bOpened.load() || !bSensorRunning.load()) this->nSpeed.store(nLevel);
        return;
    }
    if (!bForce && nLevel == this->nSpeed.load()) return;
    this->nSpeed.store(nLevel);
    this->ForceExposure();
}

template <Family F>
int CIcx618<F>::SetExposureTime(uint32_t nMicroseconds) {
    PLHlperBase::SequenceLock lock(*this);
    const uint16_t nSpeed = this->nSpeed.load();
    if constexpr (kLegacy) {
        const icx618::Ccd01Exposure e = icx618::Ccd01ExposureRegs(nMicroseconds, nSpeed);
        WriteCcd(icx618::kCcdFrames, e.nFrames);
        return WriteCcd(icx618::kCcdShutterLine, e.nShutterLine) ? S_OK : E_FAIL;
    } else {
        const icx618::FrameShutter s = icx618::Ccd02ExposureRegs(nMicroseconds, nSpeed);
        WriteCcd(icx618::kCcdShutter, s.nShutter);
        WriteAuxRegister(icx618::kAuxFrameLow, static_cast<uint16_t>(s.nFrameLength & 0xFFFF));
        WriteAuxRegister(icx618::kAuxFrameHigh, static_cast<uint16_t>(s.nFrameLength >> 16));
        return Latch() ? S_OK : E_FAIL;
    }
}

template <Family F>
bool CIcx618<F>::SetGain(uint16_t nPercent) {
    if constexpr (kLegacy) return WriteCcdRegister(icx618::kCcdGainCcd01, icx618::Ccd01GainCode(nPercent));
    return PLHlper<CIcx618<F>>::SetGain(nPercent);
}

template <Family F>
int CIcx618<F>::SetSensorState(uint16_t nState) {
    if constexpr (kTrigger) {
        PLHlperBase::SequenceLock lock(*this);
        return icx618_detail::ReleaseFrames(*this, nState, [this](uint32_t n) { Clock().SleepMs(n); });
    }
    return CEzusbCcd::SetSensorState(nState);
}

// After a change of trigger mode while streaming: free-running in video mode, held in a trigger
// mode until Trigger releases frames.
template <Family F>
void CIcx618<F>::Resync() {
    if constexpr (kTrigger) {
        PLHlperBase::SequenceLock lock(*this);
        orvalix::Resync(*this, this->Clock());
    } else {
        CEzusbCcd::Resync();
    }
}

template <Family F>
bool CIcx618<F>::StartSensor(uint32_t) {
    PLHlperBase::SequenceLock lock(*this);
    const uint16_t nSpeed = this->nSpeed.load();
    if constexpr (!kLegacy) WriteAuxRegister(icx618::kAuxReadout, 0);
    const std::span<const icx618::TableRow> table = kLegacy    ? icx618::StartTableCcd01()
                                                    : kTrigger ? icx618::StartTableCcd03()
                                                               : icx618::StartTableCcd02();
    constexpr uint32_t nClockRow = kLegacy ? icx618::kCcd01PixelClockRow : icx618::kCcdPixelClock;
    for (const icx618::TableRow& row : table) {
        if (row.nReg == icx618::kWaitRow) {
            Clock().SleepMs(row.nValue);
            continue;
        }
        const bool bClock = row.nReg == nClockRow;
        const uint32_t nReg = bClock ? icx618::kCcdPixelClock : kLegacy ? row.nReg & 0xFF : row.nReg;
        const uint32_t v = bClock ? icx618::PixelClockSelect(nSpeed) : row.nValue;
        // A table the board did not take leaves the sensor unprogrammed: the start fails.
        if (!WriteCcd(static_cast<uint16_t>(nReg), v)) return false;
    }
    if constexpr (!kLegacy) {
        static constexpr uint16_t kTiming[8] = {505, 0, 205, 845, 25, 505, 205, 845};
        for (uint16_t r = 0; r < 8; ++r) WriteAuxRegister(r, kTiming[r]);
        Latch();
        WriteAuxRegister(icx618::kAuxReadout, 1);
        if constexpr (kTrigger)
            if (nTriggerMode.load() == 0) SetSensorState(0xFFFF);
    }
    Clock().SleepMs(50);
    bSystemInit(3);
    bSensorRunning.store(true);
    return true;
}

template <Family F>
void CIcx618<F>::StopSensor() {
    PLHlperBase::SequenceLock lock(*this);
    if constexpr (kTrigger) SetSensorState(0);
    WriteCcd(icx618::kCcdStandby, 3);
    bSensorRunning.store(false);
}

// ---- Ccd04, Ccd05 ----

template <Family F>
bool CIcx618Timed<F>::Latch() {
    WriteAuxRegister(icx618::kAuxLatch, 1);
    Clock().SleepMs(icx618::kLatchWaitMs);
    return WriteAuxRegister(icx618::kAuxLatch, 0);
}

template <Family F>
int CIcx618Timed<F>::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t, uint32_t, const int32_t*,
                               const std::atomic<uint8_t>* pRunFlag) {
    if (!pFrame) return 0;
    const uint32_t nBytes = IsHighBitDepthFormat(pFrame->nPixelFormat) ? icx618::kFrameBytes16 : icx618::kFrameBytes8;
    return icx618_detail::ReadWholeFrame(*this, *this, pFrame, 40960, nBytes, pRunFlag);
}

template <Family F>
void CIcx618Timed<F>::SetSpeed(uint16_t nLevel, bool) {
    SetReadoutSpeed(nLevel);
}

template <Family F>
int CIcx618Timed<F>::SetExposureTime(uint32_t nMicroseconds) {
    PLHlperBase::SequenceLock lock(*this);
    const icx618::SubLineShutter s = icx618::Ccd04ExposureRegs(nMicroseconds, nLineLength, nFrameLength);
    WriteRegister(icx618::kCcdShutter, s.nShutter);
    WriteRegister(icx618::kCcdSubLine, s.nSubLine);
    WriteAuxRegister(icx618::kAuxFrameLow, static_cast<uint16_t>(s.nFrameLength & 0xFFFF));
    WriteAuxRegister(icx618::kAuxFrameHigh, static_cast<uint16_t>(s.nFrameLength >> 16));
    return Latch() ? S_OK : E_FAIL;
}

template <Family F>
bool CIcx618Timed<F>::WriteTimingTable() {
    const auto table = icx618::TimingGeneratorTable({nHBlank, nLineLength, nVBlank, nFrameLength, nTgHPos});
    for (const icx618::TableRow& row : table) {
        if (row.nReg == icx618::kWaitRow) {
            Clock().SleepMs(row.nValue);
            continue;
        }
        if (!WriteRegister(static_cast<uint16_t>(row.nReg), row.nValue)) return false;
    }
    return true;
}

template <Family F>
void CIcx618Timed<F>::SetReadoutSpeed(uint16_t nLevel) {
    ProgramReadout(nLevel, false);
}

template <Family F>
bool CIcx618Timed<F>::ProgramReadout(uint16_t nLevel, bool bStart) {
    PLHlperBase::SequenceLock lock(*this);
    this->nSpeed.store(nLevel);
    if (!bOpened.load()) return !bStart;
    const bool bHigh = IsHighBitDepthFormat(this->nPixelFormat.load());
    icx618::LineTiming t{};
    if (icx618::LineTimingOf(nLevel, bHigh, &t)) {
        nHBlank = static_cast<uint16_t>(t.nHBlank);
        nLineLength = static_cast<uint16_t>(t.nLineLength);
        nTgHPos = static_cast<uint16_t>(t.nTgHPos);
    }
    SetSensorState(0);
    Clock().SleepMs(5);
    WriteAuxRegister(icx618::kAuxReadout, 0);
    const bool bTable = WriteTimingTable();
    if (bTable) {
        const uint16_t aTiming[8] = {nFrameLength, 0, nHBlank, nLineLength, nVBlank, nFrameLength, nHBlank, nLineLength};
        for (uint16_t r = 0; r < 8; ++r) WriteAuxRegister(r, aTiming[r]);
        Latch();
        WriteAuxRegister(icx618::kAuxSampleWidth, bHigh ? 1 : 0);
        WriteAuxRegister(icx618::kAuxReadout, 1);
    } else if (bStart) {
        return false;
    }
    this->ApplyExposureAndGain();
    if (nTriggerMode.load() == 0) SetSensorState(0xFFFF);
    return bTable;
}

template <Family F>
void CIcx618Timed<F>::SetBitDepth(bool) {
    PLHlperBase::SequenceLock lock(*this);
    SetReadoutSpeed(this->nSpeed.load());
    Sync();
    Clock().SleepMs(30);
}

template <Family F>
int CIcx618Timed<F>::SetSensorState(uint16_t nState) {
    PLHlperBase::SequenceLock lock(*this);
    return icx618_detail::ReleaseFrames(*this, nState, [this](uint32_t n) { Clock().SleepMs(n); });
}

template <Family F>
void CIcx618Timed<F>::Resync() {
    PLHlperBase::SequenceLock lock(*this);
    orvalix::Resync(*this, this->Clock());
}

template <Family F>
bool CIcx618Timed<F>::StartSensor(uint32_t) {
    PLHlperBase::SequenceLock lock(*this);
    if (!ProgramReadout(this->nSpeed.load(), true)) return false;
    Clock().SleepMs(50);
    bSystemInit(3);
    return true;
}

template <Family F>
void CIcx618Timed<F>::StopSensor() {
    PLHlperBase::SequenceLock lock(*this);
    SetSensorState(0);
    WriteRegister(icx618::kCcdStandby, 3);
}

}  // namespace orvalix::families
