// The connection lock's owner re-entrancy: the open sequence and the helper's readiness checks
// take it again on the thread that holds it exclusive.
#include <gtest/gtest.h>

#include <thread>

#include "usb/connection_lock.h"

namespace orvalix::usb {
namespace {

TEST(ConnectionLock, OwnerTakesItAgainAndOthersWait) {
    ConnectionLock lock;
    EXPECT_FALSE(lock.HeldExclusiveByThisThread());
    {
        ConnectionLock::Exclusive outer(lock);
        {
            ConnectionLock::Exclusive inner(lock);
            ConnectionLock::Shared request(lock);
            EXPECT_TRUE(lock.HeldExclusiveByThisThread());
        }
        EXPECT_TRUE(lock.HeldExclusiveByThisThread());
        bool bOtherIsOwner = true;
        std::thread([&] { bOtherIsOwner = lock.HeldExclusiveByThisThread(); }).join();
        EXPECT_FALSE(bOtherIsOwner);
    }
    EXPECT_FALSE(lock.HeldExclusiveByThisThread());
    // Released whole: another thread gets both sides.
    std::thread([&] {
        { ConnectionLock::Shared a(lock); }
        ConnectionLock::Exclusive b(lock);
    }).join();
}

}  // namespace
}  // namespace orvalix::usb
