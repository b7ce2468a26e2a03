// Sony06 and Sony07: the IMX174 on the first and the second FPGA board. Multi-request sequences
// hold the helper's sequence lock so that two threads' hold brackets never interleave.
#include <cstring>
#include <iterator>

#include "core/frame_buffers.h"
#include "families/framework/device_ops.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx174.h"
#include "families/sony/sony_open.h"
#include "families/sony/sony_families.h"

namespace orvalix {

namespace {

using imx174::Board;
using imx174::kPort2;
using imx174::kPort4;

// A board that never reports ready is closed again, so the next attempt opens afresh instead of
// claiming the interface a second time. Sony06 reads its information byte first.
template <class C>
bool EnsureOpenImx174(C& c, usb::DeviceClock& clock, bool bInfoByte, uint32_t nWaitBeforeMs) {
    // The lambda is the open step that EnsureOpenSony is given. It reports success only once
    // AwaitReadyWord has succeeded, so a board that opens but never becomes ready counts as a
    // failed open.
    return families::EnsureOpenSony(c, [&] {
        if (!c.Open(true)) return false;
        // Kept for CSony06::ReadFrame, which picks the frame layout by this byte: zero means the
        // shared layout, nonzero the one with header and trailer.
        if (bInfoByte) c.nRevision.store(c.ReadInfoByte());
        if (families::AwaitReadyWord(c, clock, imx174::kReadyWord, nWaitBeforeMs)) return true;
        // The qualified name calls CEzusb's own Close without virtual dispatch.
        c.CEzusb::Close();
        return false;
    });
}

// Sony06 with a nonzero information byte: the image travels between a 4-byte header and a trailer
// that repeats it; a frame whose two differ is dropped.
int ReadFrameWithHeader(CEzusb& dev, PLHlperBase& helper, OrvalixFrameBuffer* pFrame, uint32_t nWidth,
                        uint32_t nHeight, const int32_t* pSensorRect, const std::atomic<uint8_t>* pRunFlag) {
    // Four header bytes and four trailer bytes around the pixels.
    constexpr size_t kTail = 8;
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const size_t nPixelBytes = families::SharedFrameBytes(nWidth, nHeight, pSensorRect, pFrame->nPixelFormat);
    // The grab takes a 32-bit length, so pixels plus header and trailer must fit in one.
    if (nPixelBytes == 0 || nPixelBytes > 0xFFFFFFFFu - kTail) return 0;
    const size_t nTotal = nPixelBytes + kTail;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    // Header and trailer count towards the space behind pData. Testing the offset first keeps the
    // subtraction from wrapping.
    if (nOffset > helper.nFrameBytes || nTotal > helper.nFrameBytes - nOffset) return 0;
    const int r = dev.GrabFrame(pFrame->pData, pRunFlag, families::kSharedReadTransfer, static_cast<uint32_t>(nTotal),
                                helper.GetFrameTimeout(), 0, nullptr);
    if (r != 1) return r;
    // The trailer is the last 4 bytes received. For 1920 x 1200 at 8 bits the total is 2304008, so
    // bytes 0 to 3 are compared with those from 2304004.
    if (std::memcmp(pFrame->pData, pFrame->pData + nTotal - 4, 4) != 0) return 0;
    // Steps over the header so that pData points at the first pixel. This changes the caller's
    // frame: its offset from pBlock grows by 4, and the space test above counts that if the same
    // frame comes in again without pData being set back.
    pFrame->pData += 4;
    return 1;
}

RECT NormalizeRoiImx174(const RoiForm& form, const RECT& rcIn) {
    RECT out{};
    // A region that cannot be normalised comes back all zero, which ApplyRoiImx174 takes as the
    // whole sensor.
    if (orvalix::NormalizeRoi(form, 0, imx174::kFullWidth, imx174::kFullHeight, rcIn, &out) != S_OK) return RECT{};
    return out;
}

// The window of a normalised region (all zero: the whole sensor); a region outside the sensor
// programs nothing.
template <class C>
void ApplyRoiImx174(C& c, const RECT& rc) {
    SensorWindow w{};
    if (RoiWindow(std::span<const ResolutionEntry>(ProductLineOf(C::kFamily).sizes), 0, rc, &w) != S_OK) return;
    c.SetWindow(w.nWidth, w.nHeight, w.nLeft, w.nTop);
}

// Frame output on for 600 ms and off again, then left running unless a trigger mode waits for
// Trigger.
template <class C>
void PulseFrameOutput(C& c, usb::DeviceClock& clock) {
    c.SetSensorState(0xFFFF);
    clock.SleepMs(600);
    c.SetSensorState(0);
    // In a trigger mode the output stays off after the pulse; with mode 0 it is switched on again
    // for free running.
    if (c.nTriggerMode.load() == 0) c.SetSensorState(0xFFFF);
}

template <class C>
void StopImx174(C& c) {
    // One lock covers the whole sequence, so another thread's register writes cannot fall between
    // switching the output off and standby. The output goes off first, while the sensor still
    // runs.
    PLHlperBase::SequenceLock lock(c);
    c.SetSensorState(0);
    imx174::WritePort(c, kPort2, 0x00, 0x01);  // standby
    c.WriteIspRegister(0x0C00, 0);             // fan off
}

}  // namespace

// ---- Sony06 ----

bool CSony06::IsHighBitDepth() const { return IsHighBitDepthFormat(nPixelFormat.load()); }

// Reads the information byte and starts waiting for the ready word without a delay.
bool CSony06::EnsureOpen() { return EnsureOpenImx174(*this, Clock(), true, 0); }

int CSony06::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                       const std::atomic<uint8_t>* pRunFlag) {
    if (nRevision.load() != 0) return ReadFrameWithHeader(*this, *this, pFrame, nWidth, nHeight, pSensorRect, pRunFlag);
    return families::ReadFrameShared(*this, *this, pFrame, nWidth, nHeight, pSensorRect, pRunFlag);
}

void CSony06::SetLineLength(uint16_t nLevel) {
    // Depends on USB mode, bit depth and, over USB 2, nWinWidth, so a change to one of these needs
    // this call again. The full value is kept for the exposure conversion; at the full width of
    // 1920 it is at most 12288 and fits the 16-bit register.
    nLineLength = imx174::LineLength(Board::First, IsUsb2(), IsHighBitDepth(), nLevel, nWinWidth);
    WriteIspRegister(0x8000, static_cast<uint16_t>(nLineLength));
}

void CSony06::SetSpeed(uint16_t nLevel, bool bForce) {
    // SetSpeedShared stores the level, runs the lambda and then has the helper re-apply the
    // exposure, so the new line length is in nLineLength before microseconds are turned into
    // lines.
    families::SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                             [this](uint16_t n) { SetLineLength(n); });
}

int CSony06::SetExposureLines(uint32_t nMicroseconds) {
    SequenceLock lock(*this);
    // The parameter is a time, and the lines are worked out here from nLineLength and nWinHeight.
    // Both are read under the lock because SetSpeed and SetWindow change them under it.
    const imx174::Shutter s = imx174::ExposureToShutter(Board::First, nMicroseconds, nLineLength, nWinHeight);
    return imx174::WriteShutter(*this, s) ? S_OK : E_FAIL;
}

bool CSony06::SetGain(uint16_t nPercent) {
    SequenceLock lock(*this);
    return imx174::WriteGain(*this, imx174::GainCode(nPercent));
}

int CSony06::SetBlackLevel(uint16_t nLevel) {
    SequenceLock lock(*this);
    imx174::WriteBlackLevel(*this, imx174::BlackLevelCode(Board::First, nLevel, IsHighBitDepth()));
    return S_OK;
}

// Only the board's sample depth follows the format; the sensor always digitises 12 bits.
void CSony06::SetBitDepth(bool bHigh) {
    SequenceLock lock(*this);
    WriteIspRegister0200(bHigh ? 1 : 0);
    // Forced, because the level is the same but its line length differs between the depths.
    // SetLineLength takes the depth from nPixelFormat and not from bHigh, so the new format must
    // be stored before this method is called.
    SetSpeed(nSpeed.load(), true);
}

int CSony06::SetSensorState(uint16_t nState) { return SetSensorStateIsp(*this, nState); }

void CSony06::Resync() {
    SequenceLock lock(*this);
    // The qualifier is needed: a plain Resync would find this member function, which hides the
    // free one.
    orvalix::Resync(*this, Clock());
}

RECT CSony06::NormalizeRoi(const RECT& rcIn) { return NormalizeRoiImx174(imx174::kRoiFormSony06, rcIn); }

void CSony06::ApplyRoi(const RECT& rcNormal) { ApplyRoiImx174(*this, rcNormal); }

void CSony06::SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nLeft, uint16_t nTop) {
    SequenceLock lock(*this);
    imx174::WriteWindow(*this, Board::First, IsHighBitDepth(), nWidth, nHeight, nLeft, nTop);
    // Both fields must be set before SetSpeed: the line length over USB 2 follows the width, and
    // the shutter line follows the height. SetSpeed takes the sequence lock again while it is held
    // here, so the lock has to allow re-entry by the same thread.
    nWinHeight = nHeight;
    nWinWidth = nWidth;
    SetSpeed(nSpeed.load(), true);
}

// Resets the board, then writes the settings with the sensor in standby, wakes it, sets a start
// exposure and pulses the frame output. The lock is held throughout, waits included, so other
// threads' sequences are held up until the start has finished.
bool CSony06::StartSensor(uint32_t) {
    SequenceLock lock(*this);
    usb::DeviceClock& clock = Clock();
    auto P = [this](uint16_t nPort, uint8_t nReg, uint8_t nValue) { imx174::WritePort(*this, nPort, nReg, nValue); };
    ResetHW();
    clock.SleepMs(30);
    P(kPort2, 0x00, 0x01);
    P(kPort2, 0x92, 0x20);
    P(kPort2, 0x93, 0x00);
    P(kPort2, 0x94, 0x20);
    P(kPort2, 0x95, 0x00);
    P(kPort2, 0x21, 0x00);
    clock.SleepMs(5);
    WriteIspRegister0200(IsHighBitDepth() ? 1 : 0);
    imx174::WriteRows(*this, imx174::kStartSony06, std::size(imx174::kStartSony06));
    // A provisional frame length of 2278, high half first; WriteShutter replaces it as soon as an
    // exposure is written.
    WriteIspRegister(0x4000, 0);
    WriteIspRegister(0x5000, 2278);
    P(kPort2, 0x15, 0x00);
    P(kPort2, 0x1F, 0x00);
    P(kPort2, 0xA0, 0xA4);
    P(kPort2, 0xA5, 0x08);
    SetWindow(imx174::kFullWidth, imx174::kFullHeight, 0, 0);
    SetSpeed(nSpeed.load(), true);
    P(kPort4, 0x58, 0x00);
    P(kPort4, 0x59, 0x00);
    P(kPort2, 0x00, 0x00);  // out of standby
    clock.SleepMs(25);
    SetExposureLines(10000);
    PulseFrameOutput(*this, clock);
    // StopImx174 switches the fan off, so the stored level has to be applied again at each start.
    WriteIspRegister(0x0C00, nFanSpeed.load() != 0 ? 1 : 0);
    return true;
}

void CSony06::StopSensor() { StopImx174(*this); }

// ---- Sony07 ----

bool CSony07::IsHighBitDepth() const { return IsHighBitDepthFormat(nPixelFormat.load()); }

// Reads no information byte and passes a wait of 100 ms before the ready word is awaited.
bool CSony07::EnsureOpen() { return EnsureOpenImx174(*this, Clock(), false, 100); }

int CSony07::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                       const std::atomic<uint8_t>* pRunFlag) {
    return families::ReadFrameShared(*this, *this, pFrame, nWidth, nHeight, pSensorRect, pRunFlag);
}

void CSony07::SetLineLength(uint16_t nLevel) {
    // Width 0 is passed because the second board's table does not use it. Its largest entry is
    // 17220, so the cast to 16 bits loses nothing.
    nLineLength = static_cast<uint16_t>(imx174::LineLength(Board::Second, IsUsb2(), IsHighBitDepth(), nLevel, 0));
    WriteIspRegister(0x8000, nLineLength);
}

void CSony07::SetSpeed(uint16_t nLevel, bool bForce) {
    families::SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                             [this](uint16_t n) { SetLineLength(n); });
}

int CSony07::SetExposureLines(uint32_t nMicroseconds) {
    SequenceLock lock(*this);
    // As on Sony06, nLineLength and nWinHeight must already belong to the current speed and
    // window.
    const imx174::Shutter s = imx174::ExposureToShutter(Board::Second, nMicroseconds, nLineLength, nWinHeight);
    return imx174::WriteShutter(*this, s) ? S_OK : E_FAIL;
}

bool CSony07::SetGain(uint16_t nPercent) {
    SequenceLock lock(*this);
    return imx174::WriteGain(*this, imx174::GainCode(nPercent));
}

int CSony07::SetBlackLevel(uint16_t nLevel) {
    SequenceLock lock(*this);
    imx174::WriteBlackLevel(*this, imx174::BlackLevelCode(Board::Second, nLevel, IsHighBitDepth()));
    return S_OK;
}

// The sensor's own settings follow the output depth: the whole start again.
void CSony07::SetBitDepth(bool) {
    // The parameter is ignored because InitSensor reads the depth from nPixelFormat, which must
    // hold the new format by now. InitSensor resets black level and exposure; the shared sequence
    // then re-applies gain and exposure.
    families::SetBitDepthShared(*this, *this, [this] { InitSensor(); });
}

int CSony07::SetSensorState(uint16_t nState) { return SetSensorStateIsp(*this, nState); }

void CSony07::Resync() {
    SequenceLock lock(*this);
    orvalix::Resync(*this, Clock());
}

RECT CSony07::NormalizeRoi(const RECT& rcIn) { return NormalizeRoiImx174(imx174::kRoiFormSony07, rcIn); }

void CSony07::ApplyRoi(const RECT& rcNormal) { ApplyRoiImx174(*this, rcNormal); }

void CSony07::SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nLeft, uint16_t nTop) {
    SequenceLock lock(*this);
    imx174::WriteWindow(*this, Board::Second, IsHighBitDepth(), nWidth, nHeight, nLeft, nTop);
    // Set before SetSpeed, whose exposure step needs the new height. The width is not kept, as
    // this board's line length does not depend on it.
    nWinHeight = nHeight;
    SetSpeed(nSpeed.load(), true);
}

// Serves both StartSensor and a change of bit depth. The depth register and the depth-dependent
// rows are written in standby, and the sensor is woken only after the window is set.
void CSony07::InitSensor() {
    SequenceLock lock(*this);
    usb::DeviceClock& clock = Clock();
    const bool bHigh = IsHighBitDepth();
    auto P = [this](uint16_t nPort, uint8_t nReg, uint8_t nValue) { imx174::WritePort(*this, nPort, nReg, nValue); };
    clock.SleepMs(100);
    WriteIspRegister0200(bHigh ? 1 : 0);
    P(kPort2, 0x00, 0x01);
    // Sets the register hold without a release in this method; WriteShutter, reached at the latest
    // through SetExposureLines below, ends by releasing it.
    P(kPort2, 0x0C, 0x01);
    P(kPort2, 0x92, 0x10);
    P(kPort2, 0x93, 0x00);
    P(kPort2, 0x94, 0x10);
    P(kPort2, 0x95, 0x00);
    clock.SleepMs(5);
    imx174::WriteRows(*this, imx174::kStartSony07, std::size(imx174::kStartSony07), bHigh);
    SetWindow(imx174::kFullWidth, imx174::kFullHeight, 0, 0);
    P(kPort4, 0x58, 0x00);
    P(kPort4, 0x59, 0x00);
    P(kPort2, 0x00, 0x00);  // out of standby
    clock.SleepMs(25);
    SetExposureLines(10000);
    PulseFrameOutput(*this, clock);
    // Register 0x0C00 takes on or off, so any nonzero fan level is sent as 1.
    WriteIspRegister(0x0C00, nFanSpeed.load() != 0 ? 1 : 0);
}

bool CSony07::StartSensor(uint32_t) {
    // InitSensor takes the sequence lock itself.
    InitSensor();
    return true;
}

void CSony07::StopSensor() { StopImx174(*this); }

}  // namespace orvalix
