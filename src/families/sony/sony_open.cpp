/*
 * Polls a board register against a caller-supplied clock until it matches or time runs out.
 */
#include "families/sony/sony_open.h"

namespace orvalix::families {

bool AwaitReadyWord(CEzusb& dev, usb::DeviceClock& clock, uint16_t nReadyWord, uint32_t nWaitBeforeMs) {
    const uint32_t t0 = clock.TickMs();
    for (;;) {
        if (nWaitBeforeMs != 0) clock.SleepMs(nWaitBeforeMs);
        uint16_t w = 0;
        dev.ReadIspRegister(0xFFFF, &w);
        if (w == nReadyWord) return true;
        // Unsigned subtraction keeps the elapsed time right across a wrap of the tick counter.
        if (clock.TickMs() - t0 > 2000) return false;
        clock.SleepMs(30);
    }
}

}  // namespace orvalix::families
