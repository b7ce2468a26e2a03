#include "usb/connection_lock.h"

namespace orvalix::usb {

ConnectionLock::Shared::Shared(ConnectionLock& lock) : pLock_(&lock) {
    if (lock.HeldExclusiveByThisThread()) pLock_ = nullptr;
    else lock.mtx_.lock_shared();
}

ConnectionLock::Shared::~Shared() {
    if (pLock_) pLock_->mtx_.unlock_shared();
}

ConnectionLock::Exclusive::Exclusive(ConnectionLock& lock) : lock_(lock) {
    if (!lock.HeldExclusiveByThisThread()) {
        lock.mtx_.lock();
        lock.owner_.store(std::this_thread::get_id(), std::memory_order_release);
    }
    ++lock.nDepth_;
}

ConnectionLock::Exclusive::~Exclusive() {
    if (--lock_.nDepth_ == 0) {
        lock_.owner_.store(std::thread::id{}, std::memory_order_release);
        lock_.mtx_.unlock();
    }
}

}  // namespace orvalix::usb
