/*
 * Opens a closed camera and reports success only after its board has answered the ready word, then
 * loads the factory data if still missing and puts the stored cooler and fan settings back.
 */
#include "families/sony/ready_word.h"

#include "families/framework/shared_hooks.h"
#include "usb/connection_lock.h"

namespace orvalix::families {
namespace {

bool AwaitReadyWord(CEzusb& dev, usb::DeviceClock& clock, uint16_t nReadyWord) {
    constexpr uint32_t kPollMs = 100, kLimitMs = 2000;
    const uint32_t t0 = clock.TickMs();
    for (;;) {
        clock.SleepMs(kPollMs);
        uint16_t nWord = 0;
        if (dev.ReadIspRegister(0xFFFF, &nWord) && nWord == nReadyWord) return true;
        // Tested after the read, so a late word still counts: with instant reads, 2000 ms is not
        // above the limit and the read at 2100 ms is the last.
        if (clock.TickMs() - t0 > kLimitMs) return false;
    }
}

}  // namespace

bool EnsureOpenWithReadyWord(CEzusb& dev, PLHlperBase& helper, usb::DeviceClock& clock, uint16_t nReadyWord) {
    PLHlperBase::SequenceLock lock(helper);
    if (!dev.bOpened.load()) {
        usb::ConnectionLock::Exclusive connection(dev.ConnectionMutex());
        if (!dev.bOpened.load()) {
            if (!dev.Open(true)) return false;
            if (!AwaitReadyWord(dev, clock, nReadyWord)) {
                dev.Close();
                return false;
            }
            // Stored only after the ready word, because a set flag makes later calls skip both the
            // open and the wait.
            dev.bOpened.store(1);
        }
    }
    if (!helper.bFactoryLoaded.load()) LoadFactoryDataShared(dev, helper);
    // Models without a cooler or fan refuse these and change nothing.
    helper.PutTecTarget(helper.nTecTarget.load());
    helper.PutFanSpeed(helper.nFanSpeed.load());
    helper.PutTec(helper.bTec.load());
    return true;
}

}  // namespace orvalix::families
