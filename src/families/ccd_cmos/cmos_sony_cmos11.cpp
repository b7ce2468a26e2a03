// Cmos11: the IMX224 on the CMOS board. The full readout windows in the sensor and trims the line
// and frame length by what it leaves out; the 2 x 2 readout (binned or skipped) is cropped by the
// FPGA alone. Multi-request sequences hold the helper's sequence lock so that two threads' hold
// brackets (0x3001) never interleave.
#include <iterator>
#include <span>

#include "families/ccd_cmos/ccd_cmos_families.h"
#include "families/ccd_cmos/cmos_sony.h"
#include "families/framework/device_ops.h"
#include "families/framework/shared_hooks.h"

namespace orvalix {

namespace {
using namespace cmos_sony;

constexpr uint16_t kRegAdc = 0x3005;
constexpr uint16_t kRegReadoutMode = 0x3006;
constexpr uint16_t kRegWindowMode = 0x3007;
constexpr uint16_t kReadoutBinned = 0x33;
constexpr uint16_t kReadoutSkipped = 0x22;

// The lookup goes through the product line, so region checks use the same size table that
// describes the family elsewhere.
constexpr std::span<const ResolutionEntry> Sizes() { return ProductLineOf(Family::Cmos11).sizes; }
}  // namespace

// The format is read afresh on each call, so line length, sample format and black-level code
// follow whatever nPixelFormat holds at that moment.
bool CCmos11::HighBitDepth() { return IsHighBitDepthFormat(nPixelFormat.load()); }

int CCmos11::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                       const std::atomic<uint8_t>* pRunFlag) {
    // The object is passed twice because it is both the board that grabs the frame and the helper
    // that knows the buffer size and timeout.
    return cmos_sony::ReadFrame(*this, *this, pFrame, nWidth, nHeight, pSensorRect, pRunFlag, kCmos11Transfer);
}

void CCmos11::SetLineLength(uint16_t nLevel) {
    // Depends on the resolution index, the pixel format and the trim, so each must be up to date
    // before the call. The stored result is the divisor for the next exposure.
    nLineLength = LineLengthCmos11(nLevel, nResolutionIndex, HighBitDepth(), nLineTrim);
    WriteAuxRegister(kFpgaLineLength, static_cast<uint16_t>(nLineLength));
}

// Only the line-length step is specific to this sensor; the shared routine receives it as a
// callback.
void CCmos11::SetSpeed(uint16_t nLevel, bool bForce) {
    families::SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                             [this](uint16_t n) { SetLineLength(n); });
}

int CCmos11::SetExposureLines(uint32_t nMicroseconds) {
    // StartSensor already holds this lock when it calls here, so the lock must allow the same
    // thread to take it again.
    SequenceLock lock(*this);
    WriteShutter(*this, ExposureCmos11(nMicroseconds, nResolutionIndex, nMode.load() != 0, nLineLength, nFrameBase,
                                       nFrameTrim));
    return S_OK;
}

int CCmos11::SetExposureTime(uint32_t nMicroseconds) { return SetExposureLines(nMicroseconds); }

bool CCmos11::SetGain(uint16_t nPercent) {
    SequenceLock lock(*this);
    const uint16_t v = GainCodeCmos11(nPercent);
    // Each result is kept in its own variable instead of chaining the calls with &&, so the hold
    // is released even when an earlier write fails.
    const bool bHold = WriteRegister(kRegHold, 1);
    const bool bLow = WriteRegister(0x3014, v & 0xFF);
    // The code has ten bits: 60 goes out as 0x3C and 0, 563 as 0x33 and 2.
    const bool bHigh = WriteRegister(0x3015, (v >> 8) & 3);
    const bool bRelease = WriteRegister(kRegHold, 0);
    return bHold && bLow && bHigh && bRelease;
}

int CCmos11::SetBlackLevel(uint16_t nLevel) {
    SequenceLock lock(*this);
    // The code is scaled for the bit depth in force now; SetBitDepth does not send it again
    // itself.
    WriteBlackLevel(*this, BlackLevelCode(nLevel, HighBitDepth()));
    return S_OK;
}

int CCmos11::SetConversionGain(uint8_t bOn) {
    // A single register write needs neither the hold nor the sequence lock. StartSensor writes the
    // same two values from the stored setting.
    WriteRegister(kRegConversionGain, bOn ? 0x11 : 0x01);
    return S_OK;
}

// The ADC stays at 12 bits: only the FPGA's sample format changes, and the line length with it.
void CCmos11::SetBitDepth(bool bHigh) {
    SequenceLock lock(*this);
    WriteAuxRegister(kFpgaSampleFormat, bHigh ? 1 : 0);
    // The line length is taken from nPixelFormat, not from bHigh, so the new format must already
    // be stored. The speed is forced because its level has not changed, only the table column.
    SetSpeed(nSpeed.load(), true);
}

// At full resolution the mode waits for the next start of the 2 x 2 readout; there it switches
// the readout without stopping the sensor, and the exposure clock follows.
void CCmos11::SetMode(uint32_t nNewMode) {
    SequenceLock lock(*this);
    // Modes are compared as on or off, so going from 1 to 2 changes nothing and the stored value
    // stays 1.
    if ((nNewMode != 0) == (nMode.load() != 0)) return;
    // Stored before the early return, because StartSensor reads it when the 2 x 2 readout next
    // starts, and before the steps below, because the defect list index and the exposure clock
    // depend on it.
    nMode = nNewMode;
    if (nResIndex == 0) return;
    SelectDefectList();
    const bool bBinned = nNewMode != 0;
    WriteRegister(kRegAdc, bBinned ? 1 : 0);
    WriteRegister(kRegReadoutMode, bBinned ? kReadoutBinned : kReadoutSkipped);
    WriteRegister(kRegWindowMode, 0x00);
    // The same time now needs another line count: 10000 us at line length 950 is 299 lines binned
    // but 149 skipped.
    ForceExposure();
}

uint32_t CCmos11::GetDefectListIndex(uint32_t nResIndexIn) { return BinSkipDefectListIndex(nResIndexIn, nMode.load()); }

int CCmos11::SetSensorState(uint16_t nState) { return SetSensorStateAux(*this, nState); }

void CCmos11::Resync() {
    SequenceLock lock(*this);
    // With trigger mode 0 the state goes to 0xFFFF, otherwise to 0. The lock is held through both
    // waits, so other sequences wait for at least 50 ms.
    SetSensorState(nTriggerMode.load() == 0 ? 0xFFFF : 0);
    Clock().SleepMs(20);
    Sync();
    Clock().SleepMs(30);
}

RECT CCmos11::NormalizeRoi(const RECT& rcIn) {
    // The index is checked for both ends before it selects a row; outside the table the answer is
    // an empty rectangle.
    if (nResolutionIndex < 0 || static_cast<size_t>(nResolutionIndex) >= Sizes().size()) return RECT{};
    const ResolutionEntry& row = Sizes()[static_cast<size_t>(nResolutionIndex)];
    RECT out{};
    if (orvalix::NormalizeRoi(kRoiFormCmos11, static_cast<uint32_t>(nResolutionIndex), row.nWidth, row.nHeight, rcIn,
                              &out) != S_OK)
        return RECT{};
    return out;
}

void CCmos11::ApplyRoi(const RECT& rcNormal) {
    if (nResolutionIndex < 0) return;
    orvalix::ApplyRoi(*this, Sizes(), static_cast<uint32_t>(nResolutionIndex), rcNormal);
}

void CCmos11::SetWindow(int32_t nIndex, uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY) {
    SequenceLock lock(*this);
    if (nIndex == 0) {
        // The sensor's window starts 8 rows and 12 columns after the caller's origin. Rows use a
        // 2-bit high part, enough for 960 (0x3C0), while columns need 3 bits for 1280 (0x500).
        WritePair(*this, 0x3038, nY + 8u, 3);
        WritePair(*this, 0x303A, nHeight, 3);
        WritePair(*this, 0x303C, nX + 12u, 7);
        WritePair(*this, 0x303E, nWidth, 7);
        WriteAuxRegister(kFpgaWidth, nWidth);
        WriteAuxRegister(kFpgaHeight, nHeight);
        // The sensor has already cut the window, so the FPGA offsets stay fixed whatever nX and nY
        // are; in the other branch they carry the position.
        WriteAuxRegister(kFpgaLeft, 5);
        WriteAuxRegister(kFpgaTop, 18);
        // A 368 x 304 window gives trims of 912 and 656, which shortens the frame from 1100 to 444
        // lines.
        nLineTrim = nWidth < kCmos11Width ? kCmos11Width - nWidth : 0;
        nFrameTrim = nHeight < kCmos11Height ? kCmos11Height - nHeight : 0;
    } else {
        WriteAuxRegister(kFpgaWidth, nWidth);
        WriteAuxRegister(kFpgaHeight, nHeight);
        WriteAuxRegister(kFpgaLeft, static_cast<uint16_t>(nX + 9u));
        WriteAuxRegister(kFpgaTop, static_cast<uint16_t>(nY + 14u));
        // Clears trims left over from an earlier full-resolution window, which do not apply to
        // this readout.
        nLineTrim = 0;
        nFrameTrim = 0;
    }
    // Must follow the trims, since the line length is computed from them. It is forced because the
    // speed level itself is unchanged.
    SetSpeed(nSpeed.load(), true);
}

// The identification is read but not required: a sensor that never answers with its word is
// started all the same.
bool CCmos11::StartSensor(uint32_t nIndex) {
    SequenceLock lock(*this);
    usb::DeviceClock& clock = Clock();
    CheckChipId(*this, clock, kImx224IdRegister, kImx224Id, kImx224IdReads, kImx224IdWaitMs);
    // The reset comes before the clock and tuning tables, with a pause after it, so the tables are
    // written to a freshly reset sensor.
    WriteRegister(kRegReset, 1);
    clock.SleepMs(10);
    WriteTable(*this, kImx224Clock, std::size(kImx224Clock));
    clock.SleepMs(10);
    WriteTable(*this, imx224::kTable, std::size(imx224::kTable));
    WriteAuxRegister(kFpgaSampleFormat, HighBitDepth() ? 1 : 0);
    if (nIndex == 0) {
        WriteRegister(kRegAdc, 1);
        WriteRegister(kRegReadoutMode, 0x00);
        WriteRegister(kRegWindowMode, 0x40);
        // Besides the window this programs the line length through SetSpeed, which the exposure
        // further down relies on.
        SetWindow(0, kCmos11Width, kCmos11Height, 0, 0);
    } else {
        // A mode chosen while the full readout was running takes effect here.
        const bool bBinned = nMode.load() != 0;
        WriteRegister(kRegAdc, bBinned ? 1 : 0);
        WriteRegister(kRegReadoutMode, bBinned ? kReadoutBinned : kReadoutSkipped);
        WriteRegister(kRegWindowMode, 0x00);
        SetWindow(1, kCmos11Width / 2, kCmos11Height / 2, 0, 0);
    }
    WriteRegister(kRegConversionGain, GetConversionGain() ? 0x11 : 0x01);
    WriteRegister(0x3044, 0x01);
    WriteRegister(0x3054, 0x67);
    WriteRegister(0x300A, 0);
    WriteRegister(0x300B, 0);
    WriteRegister(0x300E, 0);
    // Standby ends only after the tables, the readout mode and the window are in place.
    WriteRegister(kRegStandby, 0);
    clock.SleepMs(30);
    // A starting exposure of 10 ms; at 8 bits and speed level 2 the full readout gets shutter 801
    // in a frame of 1100 lines.
    SetExposureLines(10000);
    SetSensorState(0xFFFF);
    clock.SleepMs(600);
    // After running for 600 ms the state returns to 0, and only trigger mode 0 sets it running
    // again; other modes are left at 0.
    SetSensorState(0);
    if (nTriggerMode.load() == 0) SetSensorState(0xFFFF);
    return true;
}

void CCmos11::StopSensor() {
    SequenceLock lock(*this);
    // The state goes to 0 before the sensor is put into reset. StartSensor writes its tables
    // again, so nothing needs to be saved here.
    SetSensorState(0);
    WriteRegister(kRegReset, 1);
    Clock().SleepMs(10);
}

}  // namespace orvalix
