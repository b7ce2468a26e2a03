/*
 * Opens a closed board, waits until it reports ready and re-applies the helper's cooler and fan
 * values. EnsureOpenWithForm takes the sequence lock first and the connection lock second, and
 * sets bOpened only after OpenBoard has succeeded. The cooler and fan values are sent on each
 * successful call, even when the device was already open.
 */
#include "families/framework/board_open.h"

#include <chrono>
#include <thread>

#include "families/framework/shared_hooks.h"
#include "usb/connection_lock.h"

namespace orvalix::families {

namespace {

void SleepMs(uint16_t nMs) {
    if (nMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}

// Opens and readies the board; a board that opened but is not ready is closed again.
bool OpenBoard(CEzusb& device, const OpenForm& form) {
    if (!device.Open(form.bStartupSequence)) return false;
    bool bReady = true;
    if (form.bOwnStartSequence) bReady = device.bSystemInit(1) && device.bSystemInit(0) && device.bSystemInit(1);
    if (bReady && form.poll.nBoardId != 0) bReady = AwaitBoardId(device, form.poll);
    if (!bReady) {
        device.Close();
        return false;
    }
    if (form.poll.nBoardId != 0 && form.poll.bInfoByte) device.nRevision.store(device.ReadInfoByte());
    return true;
}

}  // namespace

bool AwaitBoardId(CEzusb& device, const BoardPoll& poll) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point tStart = Clock::now();
    for (;;) {
        SleepMs(poll.nWaitBeforeMs);
        uint16_t nWord = 0;
        if (device.ReadIspRegister(0xFFFF, &nWord) && nWord == poll.nBoardId) return true;
        // The limit is tested only after a miss, so at least one read is made even with nLimitMs
        // 0, and the sleeps can carry the wait somewhat past the limit.
        if (Clock::now() - tStart > std::chrono::milliseconds(poll.nLimitMs)) return false;
        SleepMs(poll.nWaitAfterMissMs);
    }
}

bool EnsureOpenWithForm(CEzusb& device, PLHlperBase& helper, const OpenForm& form) {
    PLHlperBase::SequenceLock lock(helper);
    if (!device.bOpened.load()) {
        usb::ConnectionLock::Exclusive connection(device.ConnectionMutex());
        // Tested again under the connection lock, since the flag may have changed while this
        // thread waited for it.
        if (!device.bOpened.load()) {
            if (!OpenBoard(device, form)) return false;
            device.bOpened.store(1);
        }
    }
    if (!helper.bFactoryLoaded.load()) LoadFactoryDataShared(device, helper);
    helper.PutTecTarget(helper.nTecTarget.load());
    helper.PutFanSpeed(helper.nFanSpeed.load());
    helper.PutTec(helper.bTec.load());
    return true;
}

}  // namespace orvalix::families
