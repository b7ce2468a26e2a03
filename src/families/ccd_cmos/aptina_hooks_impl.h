// The hook bodies of the Aptina 1.2-megapixel families (class template CAptina<F>), included by
// ccd_cmos_families.h after the class. The sensor's 16-bit registers go through the bridge's
// register request; the board's readout request switches the sample depth and, on generation 3
// boards, gates the readout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "core/frame_buffers.h"
#include "families/ccd_cmos/aptina.h"
#include "families/framework/device_ops.h"
#include "pipeline/cmyg.h"
#include "usb/vendor_request.h"

namespace orvalix::families {

// Programs the sensor's timing, exposure, gain and window, and moves its frames into the caller's
// buffer. A start decides bLongExpo, runs InitSensor and then updates the window; ApplyRoi sets
// nWinWidth and calls SetTiming, which sets the nLineLength that SetExposureLines counts in.
// nLineLengthSet mirrors the line length register, so the two can differ while an exposure
// stretches the line. Register sequences run under the sequence lock, which nested calls take
// again, so it has to be re-entrant. On generation 3, SetSensorState and ReadFrame also switch the
// board readout on and off around each triggered frame.
template <Family F>
bool CAptina<F>::HighBitDepth() {
    return !kTraits.bEightBitOnly && IsHighBitDepthFormat(this->nPixelFormat.load());
}

// Generation 3: on in video mode, and for the frame of a trigger not yet read, so that a capture
// start that runs after a trigger (the threads restart when the trigger mode changes) does not
// switch its readout off again.
template <Family F>
bool CAptina<F>::ReadoutRunFlag() {
    // Other generations get false here, so their readout requests from SetBitDepth and
    // OnCaptureStart carry a run value of 0.
    return kTraits.nGeneration == 3 && (this->nTriggerMode.load() == 0 || bTriggerArmed);
}

// ---- timing, exposure, gain, black level ----

template <Family F>
void CAptina<F>::SetTiming(int32_t nIndex, uint16_t nSpeed, bool bLong) {
    PLHlperBase::SequenceLock lock(*this);
    // The result depends on nWinWidth and the sample depth, so both must be up to date before the
    // call.
    const aptina::Timing t = aptina::TimingOf(kTraits, nIndex, nSpeed, bLong, HighBitDepth(), nWinWidth);
    WriteSensor(0x3030, t.nMultiplier);
    WriteSensor(0x302E, 2);
    WriteSensor(0x302C, t.nSystemDivider);
    WriteSensor(0x302A, t.nPixelDivider);
    uint32_t nLine = t.nLineLength;
    uint32_t nExposure = this->nExpoTime.load();
    this->GetAeExposure(&nExposure);
    // An exposure beyond what this timing can hold gets the stretched line at once. The stretched
    // value also becomes nLineLength, the base for later exposure calculations.
    if (nExposure > aptina::MaxExposureOf(t)) nLine = aptina::kStretchedLineLength;
    nLineLength = static_cast<uint16_t>(nLine);
    WriteSensor(0x300C, nLineLength);
    nLineLengthSet = nLineLength;
}

template <Family F>
void CAptina<F>::SwitchExposureMode(bool bLong) {
    // The sensor is stopped while its dividers and line length change. bLongExpo is left alone
    // here; SetExposureLines updates it once the lines are written.
    WriteSensor(0x301A, 0x10D8);
    this->Clock().SleepMs(15);
    SetTiming(nResolutionIndex, this->nSpeed.load(), bLong);
    this->Clock().SleepMs(20);
    // In trigger mode a generation 3 sensor stays stopped until the next trigger starts it.
    if (kTraits.nGeneration != 3 || this->nTriggerMode.load() == 0) WriteSensor(0x301A, 0x10DE);
}

// Picks long or normal timing by the clamped time and reprograms the sensor only when the mode
// changes.
template <Family F>
int CAptina<F>::SetExposureLines(uint32_t nMicroseconds) {
    PLHlperBase::SequenceLock lock(*this);
    const uint32_t t = aptina::ClampExposure(kTraits, nMicroseconds);
    if (t > aptina::LongExposureThresholdOf(kTraits)) {
        // The switch has to come before the line count, because SetTiming may replace the
        // nLineLength that the count is based on.
        if (bLongExpo != 1) SwitchExposureMode(true);
        WriteSensor(0x3012, static_cast<uint16_t>(aptina::LongExposureLines(t, nLineLength)));
        bLongExpo = 1;
        return S_OK;
    }
    if (bLongExpo != 0) SwitchExposureMode(false);
    const uint32_t nClock = aptina::PixelClockOf(kTraits, nResolutionIndex, this->nSpeed.load(), HighBitDepth());
    const aptina::Exposure e = aptina::NormalExposureOf(t, nClock, nLineLength);
    // Only the register and its mirror take a stretched line. nLineLength keeps the mode's own
    // value, so the next shorter exposure finds a difference and writes the shorter line back.
    if (e.nLineLength != nLineLengthSet) {
        WriteSensor(0x300C, static_cast<uint16_t>(e.nLineLength));
        nLineLengthSet = static_cast<uint16_t>(e.nLineLength);
    }
    WriteSensor(0x3012, static_cast<uint16_t>(e.nLines));
    bLongExpo = 0;
    return S_OK;
}

template <Family F>
bool CAptina<F>::SetGain(uint16_t nPercent) {
    PLHlperBase::SequenceLock lock(*this);
    const aptina::Gain g = aptina::GainOf(nPercent);
    uint16_t nStepReg = 0, nBoostReg = 0;  // a failed read counts as 0
    // Both registers are read first because the new gain is merged into their current contents.
    this->ReadRegister(0x30B0, &nStepReg);
    this->ReadRegister(0x3EE4, &nBoostReg);
    WriteSensor(0x30B0, aptina::GainStepRegister(nStepReg, g));
    const bool bOk = this->WriteRegister(0x3EE4, aptina::GainBoostRegister(nBoostReg, g));
    // The MT9M034 finishes with the boost register; the other sensors also take a digital gain,
    // and the result is that of this last write.
    if constexpr (kTraits.bMt9m034) return bOk;
    return this->WriteRegister(0x305E, g.nDigital);
}

template <Family F>
int CAptina<F>::SetBlackLevel(uint16_t nLevel) {
    PLHlperBase::SequenceLock lock(*this);
    // The code depends on the sample depth as well as on the level.
    WriteSensor(0x301E, aptina::BlackLevelCode(kTraits, HighBitDepth(), nLevel));
    return S_OK;
}

// ---- speed and window ----

template <Family F>
void CAptina<F>::SetReadoutSpeed(uint16_t nLevel, bool bForce) {
    SetCmosReadoutSpeed(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce);
}

template <Family F>
RECT CAptina<F>::NormalizeRoi(const RECT& rcIn) {
    const auto& sizes = ProductLineOf(F).sizes;
    const auto nIndex = static_cast<uint32_t>(nResolutionIndex);
    // A negative index becomes a huge unsigned one, -1 turning into 4294967295, so this single
    // test covers both ends. An empty rectangle tells the caller that there is no valid region.
    if (nIndex >= sizes.size()) return RECT{};
    RECT out{};
    // A rectangle that leaves the resolution would make the grab longer than the frame buffer.
    if (orvalix::NormalizeRoi(kRoiFormCmos2, nIndex, sizes[nIndex].nWidth, sizes[nIndex].nHeight, rcIn, &out) != S_OK)
        return RECT{};
    return out;
}

template <Family F>
void CAptina<F>::ApplyRoi(const RECT& rcNormal) {
    PLHlperBase::SequenceLock lock(*this);
    SensorWindow sw{};
    if (RoiWindow(std::span<const ResolutionEntry>(ProductLineOf(F).sizes), static_cast<uint32_t>(nResolutionIndex),
                  rcNormal, &sw) != S_OK)
        return;
    // The right and bottom edges are left plus width and top plus height, added in 32 bits so that
    // the sum does not wrap at 16.
    const aptina::Window w = aptina::WindowOf(kTraits, nResolutionIndex, sw.nLeft, sw.nTop,
                                              uint32_t{sw.nLeft} + sw.nWidth, uint32_t{sw.nTop} + sw.nHeight);
    // Must be stored before SetTiming below, which reads it.
    nWinWidth = w.nWidth;
    WriteSensor(0x301A, 0x10D8);
    SetTiming(nResolutionIndex, this->nSpeed.load(), bLongExpo != 0);
    WriteSensor(0x3004, w.nFirstColumn);
    WriteSensor(0x3008, w.nLastColumn);
    WriteSensor(0x3002, w.nFirstRow);
    WriteSensor(0x3006, w.nLastRow);
    WriteSensor(0x300A, w.nFrameLength);
    WriteSensor(0x3032, w.nBinning);
    // Both branches stop the sensor for the writes and start it again; they differ only in whether
    // part of the wait falls after the start.
    if constexpr (kTraits.bSplitWindowWait) {
        this->Clock().SleepMs(10);
        WriteSensor(0x301A, 0x10DE);
        this->Clock().SleepMs(20);
    } else {
        this->Clock().SleepMs(20);
        WriteSensor(0x301A, 0x10DE);
    }
    // Comes last because SetTiming may have changed the line length, which leaves the exposure
    // line count out of step.
    this->ForceExposure();
}

// ---- board readout ----

template <Family F>
void CAptina<F>::SetReadout(bool bHigh, bool bKeepSpeed, bool bRun) {
    PLHlperBase::SequenceLock lock(*this);
    // Without an open device only the board request is skipped; the speed step below still runs. A
    // failed request is logged and does not stop the sequence.
    if (this->HasHandle()) {
        const int r = this->ControlTransfer(usb::kRequestOut, VR_SET_READOUT, bRun ? 1 : 0, bHigh ? 1 : 0, nullptr, 0);
        if (r < 0) this->LogFailedTransfer(r, __LINE__);
    }
    // Capture start and SetSensorState stop here; SetBitDepth goes on, since a new depth changes
    // the pixel clock.
    if (bKeepSpeed) return;
    // The window path programs the timing of the new depth with the next frame.
    SetReadoutSpeed(this->nSpeed.load(), true);
    this->ForceExposure();
}

template <Family F>
void CAptina<F>::SetBitDepth(bool bHigh) {
    if constexpr (kTraits.bEightBitOnly) {
        PLHlperBase::SetBitDepth(bHigh);
    } else {
        SetReadout(bHigh, false, ReadoutRunFlag());
    }
}

template <Family F>
void CAptina<F>::OnCaptureStart() {
    if constexpr (kTraits.bEightBitOnly) {
        CEzusbCmos::OnCaptureStart();
    } else {
        PLHlperBase::SequenceLock lock(*this);
        if constexpr (F == Family::Cmos06) WriteSensor(0x301A, 0x10DE);
        this->Clock().SleepMs(300);
        SetReadout(HighBitDepth(), true, ReadoutRunFlag());
    }
}

template <Family F>
int CAptina<F>::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                          const std::atomic<uint8_t>* pRunFlag) {
    // Returns 1 for a complete frame, 0 for arguments that do not fit, and otherwise whatever
    // GrabFrame gave. pData may lie past the start of its block, but not before it.
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    // The depth comes from the frame itself rather than from the current pixel format, so the byte
    // count and the later shift match this buffer's layout.
    const bool bHigh = !kTraits.bEightBitOnly && IsHighBitDepthFormat(pFrame->nPixelFormat);
    uint64_t nCols = nWidth, nRows = nHeight;
    if (pSensorRect) {
        // The rectangle holds left, top, right, bottom. Subtracting in 64 bits avoids overflow for
        // extreme coordinates.
        const int64_t w = int64_t{pSensorRect[2]} - pSensorRect[0];
        const int64_t h = int64_t{pSensorRect[3]} - pSensorRect[1];
        if (w <= 0 || h <= 0) return 0;
        nCols = static_cast<uint64_t>(w);
        nRows = static_cast<uint64_t>(h);
    }
    // One transfer is 64 times the full width, even for a smaller region: a width of 1280 gives
    // 81920 bytes, which must fit nTransferSize.
    const uint64_t nTransfer = uint64_t{nWidth} * 64;
    if (nCols == 0 || nRows == 0 || nTransfer == 0 || nTransfer > this->nTransferSize) return 0;
    // ShiftNibble16 takes int sizes, and this bound also keeps the byte product below within 64
    // bits.
    if (nCols > std::numeric_limits<int>::max() || nRows > std::numeric_limits<int>::max()) return 0;
    const uint64_t nBytes = nCols * nRows * (bHigh ? 2 : 1);
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    // The offset is tested first, so the subtraction cannot wrap below zero.
    if (nOffset > this->nFrameBytes || nBytes > this->nFrameBytes - nOffset) return 0;
    const int r = this->GrabFrame(pFrame->pData, pRunFlag, static_cast<uint32_t>(nTransfer),
                                  static_cast<uint32_t>(nBytes), this->GetFrameTimeout(), 0, nullptr);
    // A frame that did not arrive leaves the trigger counters as they are, so its trigger still
    // counts as waiting.
    if (r != 1) return r;
    if constexpr (kTraits.nGeneration == 3) {
        // One frame per trigger: the readout goes off until the next one, unless a later trigger
        // has armed it again and still waits for its frame.
        if (this->nTriggerMode.load() != 0) {
            PLHlperBase::SequenceLock lock(*this);
            // The test keeps nArmServed from passing nArmCount when a frame arrives after the
            // readout was already switched off.
            if (nArmServed != nArmCount) ++nArmServed;
            if (nArmServed == nArmCount) SetSensorState(0);
        }
    }
    if (bHigh) {
        // The 12-bit sample moves to the word's upper bits.
        if (reinterpret_cast<uintptr_t>(pFrame->pData) % alignof(uint16_t) == 0) {
            ShiftNibble16(reinterpret_cast<uint16_t*>(pFrame->pData), static_cast<int>(nCols), static_cast<int>(nRows));
        } else {
            // A buffer at an odd address cannot be accessed as uint16_t, so each sample is copied
            // out and back.
            for (uint64_t i = 0; i < nCols * nRows; ++i) {
                uint16_t v;
                std::memcpy(&v, pFrame->pData + 2 * i, 2);
                // Rotates the word left by four bits: 0x0ABC becomes 0xABC0.
                v = static_cast<uint16_t>((v >> 12) | (v << 4));
                std::memcpy(pFrame->pData + 2 * i, &v, 2);
            }
        }
    }
    return 1;
}

// ---- sensor state and trigger (generation 3) ----

template <Family F>
int CAptina<F>::SetSensorState(uint16_t nState) {
    if constexpr (kTraits.nGeneration != 3) {
        return CEzusbCmos::SetSensorState(nState);
    } else {
        PLHlperBase::SequenceLock lock(*this);
        const bool bHigh = HighBitDepth();
        // Fast-clock sensors have the readout off before any state change, the restart included;
        // the others switch it off only for state 0.
        if constexpr (kTraits.bFastClock) SetReadout(bHigh, true, false);
        if (nState == 0) {
            if constexpr (!kTraits.bFastClock) SetReadout(bHigh, true, false);
            bTriggerArmed = false;
            nArmServed = nArmCount;  // nothing waits for a frame once the readout is off
            return S_OK;
        }
        uint32_t nExposure = this->nExpoTime.load();
        this->GetAeExposure(&nExposure);
        // Decided before the window is programmed, because ApplyRoi passes bLongExpo on to
        // SetTiming.
        bLongExpo = nExposure > aptina::LongExposureThresholdOf(kTraits) ? 1 : 0;
        // The start-up program resets the sensor and overwrites settings, so the window and gain
        // have to follow it.
        InitSensor();
        this->UpdateRoi();
        this->ApplyGain();
        WriteSensor(0x301A, 0x10DE);
        // Resync passes 0xFFFF in video mode and gets the 10 ms wait; other non-zero states wait
        // 300 ms.
        this->Clock().SleepMs(nState == 0xFFFF ? 10 : 300);
        // The readout opens only after the sensor has been started and has had its wait.
        SetReadout(bHigh, true, true);
        bTriggerArmed = this->nTriggerMode.load() != 0;
        if (bTriggerArmed) ++nArmCount;
        else nArmServed = nArmCount;
        return S_OK;
    }
}

template <Family F>
void CAptina<F>::Resync() {
    if constexpr (kTraits.nGeneration != 3) {
        CEzusbCmos::Resync();
    } else {
        PLHlperBase::SequenceLock lock(*this);
        // Video mode restarts the sensor. Trigger mode only closes the readout, which also drops a
        // waiting trigger.
        SetSensorState(this->nTriggerMode.load() == 0 ? 0xFFFF : 0);
        this->Clock().SleepMs(20);
        this->Sync();
    }
}

// ---- start-up programs ----

template <Family F>
void CAptina<F>::ChipCheck(uint32_t nWaitMs) {
    // A sensor that never identifies itself is not reported; the program goes on.
    for (int i = 0; i < 5; ++i) {
        // Cleared on each pass, so a failed read cannot match. With a 30 ms wait, five misses cost
        // 150 ms.
        uint16_t nId = 0;
        this->ReadRegister(0x3000, &nId);
        if (nId == 0x2402) return;
        this->Clock().SleepMs(nWaitMs);
    }
}

template <Family F>
void CAptina<F>::SoftResetSensor() {
    PLHlperBase::SequenceLock lock(*this);
    // Resets the sensor, then leaves it stopped.
    WriteSensor(0x301A, 0x0001);
    WriteSensor(0x301A, 0x10D8);
    this->Clock().SleepMs(100);
}

template <Family F>
void CAptina<F>::LoadAr0130Program(uint32_t nChipCheckWaitMs, uint32_t nResetWaitMs) {
    ChipCheck(nChipCheckWaitMs);
    WriteSensor(0x301A, 0x0001);
    this->Clock().SleepMs(nResetWaitMs);
    static constexpr uint16_t kProgram[][2] = {
        {0x3082, 0x0029}, {0x301E, 0x0000}, {0x3044, 0x0000}, {0x3064, 0x1802},
        {0x301A, 0x10D8}, {0x30D4, 0xC007}, {0x30BA, 0x0008}, {0x301A, 0x10DE},
    };
    // The order matters: 0x301A appears twice, first to stop the sensor and last to start it for
    // the 300 ms run below.
    for (const auto& w : kProgram) WriteSensor(w[0], w[1]);
    this->Clock().SleepMs(300);
    WriteSensor(0x301A, 0x10D8);  // stopped; the window programming starts it
}

template <Family F>
void CAptina<F>::LoadMt9m034Program() {
    ChipCheck(30);
    SoftResetSensor();
    WriteSensor(0x3088, 0x8000);
    // Each word goes to the same register, so only the table's order distinguishes them.
    for (const uint16_t nWord : aptina::kMt9m034Program) WriteSensor(0x3086, nWord);
    static constexpr uint16_t kAnalog[][2] = {
        {0x309E, 0x018A}, {0x301A, 0x10D8}, {0x3082, 0x0029}, {0x301E, 0x00C8}, {0x3EDA, 0x0F03},
        {0x3EDE, 0xC007}, {0x3ED8, 0x01EF}, {0x3EE2, 0xA46B}, {0x3EE0, 0x067D}, {0x3EDC, 0x0070},
        {0x3044, 0x0404}, {0x3EE6, 0x4303}, {0x3EE4, 0xD208}, {0x3ED6, 0x00BD}, {0x3EE6, 0x8303},
        {0x30E4, 0x6372}, {0x30E2, 0x7253}, {0x30E0, 0x5470}, {0x30E6, 0xC4CC}, {0x30E8, 0x8050},
    };
    // 0x3EE6 is written twice with other registers in between, so the table must not be sorted or
    // merged.
    for (const auto& w : kAnalog) WriteSensor(w[0], w[1]);
    this->Clock().SleepMs(20);
    static constexpr uint16_t kStart[][2] = {
        {0x3082, 0x0029}, {0x30B0, 0x1300}, {0x30D4, 0xE007}, {0x30BA, 0x0008}, {0x301A, 0x10DC},
    };
    for (const auto& w : kStart) WriteSensor(w[0], w[1]);
    this->Clock().SleepMs(100);
    WriteSensor(0x301A, 0x10D8);
    this->Clock().SleepMs(100);
    static constexpr uint16_t kFinish[][2] = {
        {0x3044, 0x0400}, {0x3EDA, 0x0F03}, {0x3ED8, 0x01EF}, {0x30B0, 0x1300}, {0x3064, 0x1802},
    };
    // Runs with the sensor stopped and leaves it so; 0x3044 ends at 0x0400 instead of the earlier
    // 0x0404.
    for (const auto& w : kFinish) WriteSensor(w[0], w[1]);
}

// The family's start-up program: the generation 3 sensor start, or the program the first
// generations run when the stream starts.
template <Family F>
void CAptina<F>::InitSensor() {
    PLHlperBase::SequenceLock lock(*this);
    if constexpr (kTraits.bMt9m034) {
        LoadMt9m034Program();
    } else if constexpr (kTraits.nGeneration == 3) {
        LoadAr0130Program(20, 20);
    } else {
        LoadAr0130Program(30, 100);
        // Cmos05 leaves here already started; the other families stay stopped until the window is
        // programmed.
        if constexpr (F == Family::Cmos05) {
            this->Clock().SleepMs(20);
            WriteSensor(0x301A, 0x10DE);
        }
    }
}

template <Family F>
bool CAptina<F>::StartSensor(uint32_t nIndex) {
    PLHlperBase::SequenceLock lock(*this);
    // Stored first, because the window and timing code look up the resolution through it.
    nResolutionIndex = static_cast<int32_t>(nIndex);
    bTriggerArmed = false;
    uint32_t nExposure = this->nExpoTime.load();
    this->GetAeExposure(&nExposure);
    bLongExpo = nExposure > aptina::LongExposureThresholdOf(kTraits) ? 1 : 0;
    InitSensor();
    this->UpdateRoi();
    return true;
}

template <Family F>
void CAptina<F>::StopSensor() {
    PLHlperBase::SequenceLock lock(*this);
    // A capture start in trigger mode then keeps the readout off until a new trigger.
    bTriggerArmed = false;
    if constexpr (kTraits.bMt9m034) {
        SoftResetSensor();
    } else {
        WriteSensor(0x301A, 0x0001);
        this->Clock().SleepMs(kTraits.nGeneration == 3 ? 20 : 100);
    }
}

}  // namespace orvalix::families
