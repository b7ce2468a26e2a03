// The connection lock's owner re-entrancy: the open sequence and the helper's readiness checks
// take it again on the thread that holds it exclusive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

// Long enough for a thread that could take the lock to have taken it.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(ConnectionLock, ARequestWaitsForTheOwnersRelease) {
    ConnectionLock lock;
    std::atomic<bool> bGot{false};
    std::thread request;
    {
        ConnectionLock::Exclusive open(lock);
        request = std::thread([&] {
            ConnectionLock::Shared shared(lock);
            bGot = true;
        });
        Settle();
        EXPECT_FALSE(bGot.load());
    }
    request.join();
    EXPECT_TRUE(bGot.load());
}

TEST(ConnectionLock, APendingCloseGoesBeforeNewRequests) {
    ConnectionLock lock;
    std::atomic<int> nOrder{0}, nClosed{-1}, nLate{-1};
    auto pFirst = std::make_unique<ConnectionLock::Shared>(lock);  // a request in flight
    std::thread close([&] {
        ConnectionLock::Exclusive exclusive(lock);
        nClosed = nOrder++;
    });
    Settle();
    // A request that arrives while the close waits does not get in ahead of it, although only
    // requests hold the lock.
    std::thread late([&] {
        ConnectionLock::Shared shared(lock);
        nLate = nOrder++;
    });
    Settle();
    EXPECT_EQ(nClosed.load(), -1);
    EXPECT_EQ(nLate.load(), -1);
    pFirst.reset();
    close.join();
    late.join();
    EXPECT_EQ(nClosed.load(), 0);
    EXPECT_EQ(nLate.load(), 1);
}

}  // namespace
}  // namespace orvalix::usb
