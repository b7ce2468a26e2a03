/*
 * Lets several Shared holders or one Exclusive thread in, using counters under a mutex and one
 * condition variable. The exclusive thread may nest both kinds: inner Shared guards do nothing,
 * inner Exclusive ones only raise a depth.
 */
#include "usb/connection_lock.h"

namespace orvalix::usb {

ConnectionLock::Shared::Shared(ConnectionLock& lock) : pLock_(&lock) {
    if (lock.HeldExclusiveByThisThread()) {
        pLock_ = nullptr;
        return;
    }
    std::unique_lock guard(lock.mtx_);
    // Waiting exclusive callers hold back new shared ones, so a thread must not nest Shared
    // guards: the inner one could wait forever.
    lock.cv_.wait(guard, [&lock] { return !lock.bExclusive_ && lock.nWaiting_ == 0; });
    ++lock.nShared_;
}

ConnectionLock::Shared::~Shared() {
    if (!pLock_) return;
    std::lock_guard guard(pLock_->mtx_);
    if (--pLock_->nShared_ == 0) pLock_->cv_.notify_all();
}

ConnectionLock::Exclusive::Exclusive(ConnectionLock& lock) : lock_(lock) {
    if (!lock.HeldExclusiveByThisThread()) {
        std::unique_lock guard(lock.mtx_);
        ++lock.nWaiting_;
        lock.cv_.wait(guard, [&lock] { return !lock.bExclusive_ && lock.nShared_ == 0; });
        --lock.nWaiting_;
        lock.bExclusive_ = true;
        lock.owner_.store(std::this_thread::get_id(), std::memory_order_release);
    }
    ++lock.nDepth_;
}

ConnectionLock::Exclusive::~Exclusive() {
    // Only the outermost guard releases; going from depth 2 to 1 keeps the lock.
    if (--lock_.nDepth_ != 0) return;
    std::lock_guard guard(lock_.mtx_);
    lock_.owner_.store(std::thread::id{}, std::memory_order_release);
    lock_.bExclusive_ = false;
    lock_.cv_.notify_all();
}

}  // namespace orvalix::usb
