// The open of the Sony boards whose FPGA answers a ready word in board register 0xFFFF once it has
// loaded: a read every 100 ms (the wait first) on the device's own clock, for at most 2000 ms.
#pragma once

#include <cstdint>

#include "helper/pl_hlper_base.h"
#include "usb/device_clock.h"
#include "usb/ezusb.h"

namespace orvalix::families {

// Opens a closed device and waits for nReadyWord; a board that never answers it is closed again,
// so the next attempt opens afresh. Then the factory data once and the stored cooler target, fan
// and cooler switch re-applied. False when the open or the wait fails. Single-flight under the
// sequence and connection locks.
bool EnsureOpenWithReadyWord(CEzusb& dev, PLHlperBase& helper, usb::DeviceClock& clock, uint16_t nReadyWord);

}  // namespace orvalix::families
