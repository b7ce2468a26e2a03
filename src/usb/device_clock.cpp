/*
 * Forwards device waits to the library's own tick counter and full-time sleep through one
 * stateless object shared by all callers.
 */
#include "usb/device_clock.h"

#include "core/clock.h"

namespace orvalix::usb {

namespace {

class SystemClock final : public DeviceClock {
public:
    uint32_t TickMs() override { return orvalix::TickMs(); }
    void SleepMs(uint32_t nMs) override { orvalix::SleepFullMs(nMs); }
};

}  // namespace

DeviceClock& SystemDeviceClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace orvalix::usb
