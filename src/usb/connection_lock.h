// The lock between a device connection's lifetime and the requests on it. Requests hold it shared
// for the duration of their libusb calls; open and close hold it exclusive. A waiting exclusive
// side blocks new shared holders, so requests running back to back on several threads cannot
// keep a close out. The exclusive side is re-entrant for its owner thread, and a shared acquire by
// that thread passes through, so the helper can hold it across "open, then ask the board whether
// it is ready" and the open sequence sends its requests through the ordinary operations. A thread
// must not take it again (shared or exclusive) while it holds it shared.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvalix::usb {

class ConnectionLock {
public:
    class Shared {
    public:
        explicit Shared(ConnectionLock& lock);
        ~Shared();
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        ConnectionLock* pLock_;  // null when the thread already holds the lock exclusive
    };

    class Exclusive {
    public:
        explicit Exclusive(ConnectionLock& lock);
        ~Exclusive();
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        ConnectionLock& lock_;
    };

    bool HeldExclusiveByThisThread() const {
        return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
    }

private:
    std::mutex mtx_;
    std::condition_variable cv_;
    int nShared_ = 0;          // shared holders
    int nWaiting_ = 0;         // threads waiting for the exclusive side
    bool bExclusive_ = false;
    std::atomic<std::thread::id> owner_{};
    int nDepth_ = 0;           // written only by the owner
};

}  // namespace orvalix::usb
