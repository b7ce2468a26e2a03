// The open of the Sony-board families that program their own readiness check: the device opened
// by the family's step, then the factory data once and the stored cooler settings re-applied.
#pragma once

#include <cstdint>

#include "helper/pl_hlper_base.h"
#include "usb/connection_lock.h"
#include "usb/device_clock.h"
#include "usb/ezusb.h"

namespace orvalix::families {

// Reads board register 0xFFFF, waiting nWaitBeforeMs before each read and 30 ms after each miss,
// until it holds nReadyWord (true) or more than 2000 ms have passed since the first (false).
bool AwaitReadyWord(CEzusb& dev, usb::DeviceClock& clock, uint16_t nReadyWord, uint32_t nWaitBeforeMs);

// fnOpen() opens and readies the device and leaves it closed when it fails. Single-flight under
// the sequence and connection locks; false when the open fails (factory data and cooler untouched).
template <class C, class OpenFn>
bool EnsureOpenSony(C& c, OpenFn&& fnOpen) {
    PLHlperBase::SequenceLock lock(c);
    if (!c.bOpened.load()) {
        usb::ConnectionLock::Exclusive connection(c.ConnectionMutex());
        if (!c.bOpened.load()) {
            if (!fnOpen()) return false;
            c.bOpened = 1;
        }
    }
    if (!c.bFactoryLoaded.load()) c.LoadFactoryData();
    c.PutTecTarget(c.nTecTarget.load());
    c.PutFanSpeed(c.nFanSpeed.load());
    c.PutTec(c.bTec.load());
    return true;
}

// EnsureOpenSony with the device opened by its start sequence and then fnReady(), the family's
// readiness check. A board that never reports ready is closed again, so the next attempt opens
// afresh instead of claiming the interface a second time.
template <class C, class ReadyFn>
bool EnsureOpenWithReadyCheck(C& c, CEzusb& dev, ReadyFn&& fnReady) {
    return EnsureOpenSony(c, [&dev, &fnReady] {
        if (!dev.Open(true)) return false;
        if (fnReady()) return true;
        dev.Close();
        return false;
    });
}

}  // namespace orvalix::families
