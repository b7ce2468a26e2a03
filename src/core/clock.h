// Monotonic milliseconds and the library's millisecond sleep.
#pragma once

#include <cstdint>

namespace orvalix {

// Monotonic clock in milliseconds, wrapping at 32 bits.
uint32_t TickMs();

// Sleeps with nanosleep. An interrupted sleep is resumed for the rest only while both the remaining
// whole seconds and nanoseconds are non-zero; otherwise it returns early.
void SleepMs(uint32_t nMs);

// Sleeps the whole time: to a deadline on the monotonic clock, resuming after every signal (the
// device layer's waits, whose counts and spacing the device relies on).
void SleepFullMs(uint32_t nMs);

// The clock of a camera's streaming threads: the no-frame time-out and the pauses of the capture
// thread and the still handshake. Tests install one whose time passes as they say.
class StreamClock {
public:
    virtual ~StreamClock() = default;
    virtual uint32_t TickMs() = 0;
    virtual void SleepMs(uint32_t nMs) = 0;
};

// TickMs and SleepMs above.
StreamClock& SystemStreamClock();

}  // namespace orvalix
