// The event object the library's threads sleep on: a wait has no time-out and consumes the signal,
// so one Set releases one Wait.
#pragma once

#include <condition_variable>
#include <mutex>

namespace orvalix {

class OrvalixEvent {
public:
    explicit OrvalixEvent(bool bSignalled = false) : nSignalled(bSignalled ? 1 : 0) {}
    OrvalixEvent(const OrvalixEvent&) = delete;
    OrvalixEvent& operator=(const OrvalixEvent&) = delete;

    void Set() {
        std::lock_guard lock(mtx);
        nSignalled = 1;
        cv.notify_one();
    }
    void Reset() {
        std::lock_guard lock(mtx);
        nSignalled = 0;
        cv.notify_one();
    }
    void Wait() {
        std::unique_lock lock(mtx);
        cv.wait(lock, [this] { return nSignalled >= 1; });
        nSignalled = 0;
    }
    bool IsSignalled() {
        std::lock_guard lock(mtx);
        return nSignalled != 0;
    }

private:
    std::mutex mtx;
    std::condition_variable cv;  // waits without a deadline, so the clock choice cannot matter
    int nSignalled;
};

}  // namespace orvalix
