// The clock of a device object's waits (ready poll, handshake pause, register read pause). Tests of
// camera-level behaviour install a fast clock so opening a device does not cost real seconds.
#pragma once

#include <cstdint>

namespace orvalix::usb {

class DeviceClock {
public:
    virtual ~DeviceClock() = default;
    virtual uint32_t TickMs() = 0;        // monotonic, wrapping at 32 bits
    virtual void SleepMs(uint32_t nMs) = 0;  // the whole time, also when signals arrive
};

// The library's monotonic clock and its full-time sleep (core/clock.h).
DeviceClock& SystemDeviceClock();

}  // namespace orvalix::usb
