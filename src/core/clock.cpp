/*
 * Reads the monotonic clock and offers two sleeps: a relative one that a signal can cut short, and
 * one to a fixed deadline that signals cannot shorten. The stream clock at the end forwards to the
 * first two functions.
 */
#include "core/clock.h"

#include <cerrno>
#include <ctime>

namespace orvalix {

uint32_t TickMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void SleepMs(uint32_t nMs) {
    timespec req{static_cast<time_t>(nMs / 1000), static_cast<long>(nMs % 1000) * 1000000L};
    timespec rem{};
    while (nanosleep(&req, &rem) != 0) {
        // A 500 ms sleep has no whole seconds left, so the first signal ends it.
        if (errno != EINTR || rem.tv_sec <= 0 || rem.tv_nsec <= 0) return;
        req = rem;
    }
}

void SleepFullMs(uint32_t nMs) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(nMs / 1000);
    deadline.tv_nsec += static_cast<long>(nMs % 1000) * 1000000L;
    // Both parts are below one second, so one carry is enough: 0.7 s plus 600 ms gives 1 s and
    // 300000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    // clock_nanosleep returns the error number itself; only a signal is waited out again.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

StreamClock& SystemStreamClock() {
    class SystemClock final : public StreamClock {
    public:
        uint32_t TickMs() override { return orvalix::TickMs(); }
        void SleepMs(uint32_t nMs) override { orvalix::SleepMs(nMs); }
    };
    static SystemClock clock;
    return clock;
}

}  // namespace orvalix
