// Sensor-hook bodies that several camera families share. Each takes the family's device object
// and its helper explicitly, so a family template forwards its hook here with its own parts
// (and, where the sensor differs, its own function as a callable).
#pragma once

#include <atomic>
#include <cstdint>

#include "helper/pl_hlper_base.h"
#include "usb/ezusb_boards.h"

struct OrvalixFrameBuffer;

namespace orvalix::families {

// Transfer size of the shared frame read.
inline constexpr uint32_t kSharedReadTransfer = 0x40000;
// Bytes the camera appends to a frame of the shared frame read.
inline constexpr uint32_t kSharedReadTail = 4;

// Opens the device when its open flag is clear (with bStartupSequence, the open ends with the
// state sequence 1, 0, 1), loads the factory data once per camera object and re-applies the
// stored cooler target, fan speed and cooler switch. False when the open fails (factory data and
// cooler untouched). Holds the helper's sequence lock for its whole run, so concurrent callers
// open once.
bool EnsureOpenShared(CEzusb& device, PLHlperBase& helper, bool bStartupSequence);

// Marks the factory data loaded first (a failed read is not repeated), reads the record and, when
// bytes came, parses it.
void LoadFactoryDataShared(CEzusb& device, PLHlperBase& helper);

// Pixel bytes of a frame: the rectangle's area when one is given, else width x height, doubled for
// a two-byte format; 0 for an empty or inverted rectangle, SIZE_MAX on overflow.
size_t SharedFrameBytes(uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, uint8_t nPixelFormat);

// One raw frame of pixel bytes + 4 into pFrame->pData in transfers of 0x40000 bytes, time-out
// helper.GetFrameTimeout(); the grab's result (1, 0 or -3). A frame that does not fit the helper's
// nFrameBytes behind pData is not grabbed (0).
int ReadFrameShared(CEzusb& device, PLHlperBase& helper, OrvalixFrameBuffer* pFrame, uint32_t nWidth,
                    uint32_t nHeight, const int32_t* pSensorRect, const std::atomic<uint8_t>* pRunFlag);

// Restarts the sensor in the pixel format now set: state 0, fnInitSensor(), gain, exposure,
// sync, state 3. Only while the capture thread is stopped. Results are not tested.
template <class InitSensorFn>
void SetBitDepthShared(CEzusb& device, PLHlperBase& helper, InitSensorFn&& fnInitSensor) {
    PLHlperBase::SequenceLock lock(helper);
    device.bSystemInit(0);
    fnInitSensor();
    helper.ApplyGain();
    helper.ForceExposure();
    device.Sync();
    device.bSystemInit(3);
}

// Stores the speed level and re-applies the exposure (whose line count depends on the line
// length); fnSetLineLength(nSpeed) programs the family's line length first. Nothing when unforced
// and the level is unchanged. On a legacy board that is not open, only the level is stored. Under
// the sequence lock, so the exposure conversion never sees a half-changed line length.
template <class SetLineLengthFn>
void SetSpeedShared(CEzusb& device, PLHlperBase& helper, uint16_t nSpeed, bool bForce,
                    SetLineLengthFn&& fnSetLineLength) {
    PLHlperBase::SequenceLock lock(helper);
    if (device.IsLegacyBoard() && !device.bOpened.load()) {
        helper.nSpeed.store(nSpeed);
        return;
    }
    if (!bForce && nSpeed == helper.nSpeed.load()) return;
    helper.nSpeed.store(nSpeed);
    fnSetLineLength(nSpeed);
    helper.ForceExposure();
}

// The form without a line length of its own.
inline void SetSpeedShared(CEzusb& device, PLHlperBase& helper, uint16_t nSpeed, bool bForce) {
    SetSpeedShared(device, helper, nSpeed, bForce, [](uint16_t) {});
}

// The exposure forwarder: the family's SetExposureLines with the time in microseconds.
template <class SetExposureLinesFn>
int SetExposureTimeShared(uint32_t nMicroseconds, SetExposureLinesFn&& fnSetExposureLines) {
    return fnSetExposureLines(nMicroseconds);
}

// The fan on (any non-zero level) or off through ISP register 0x0C00: S_OK, or E_UNEXPECTED when
// the write fails.
int SetFanSpeedShared(CEzusb& device, uint16_t nLevel);

}  // namespace orvalix::families
