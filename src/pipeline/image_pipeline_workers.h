// Stripe worker support of the pipeline record: the counting events, the processor count read at
// load and the thread-create function, the last two replaceable so that every worker count and a
// failing thread start can be exercised on one machine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace orvalix {

// A mutex, a condition variable and a count: the frame thread sets a start event's count to 1,
// each worker adds 1 to the done event.
class StripeEvent {
public:
    void Set(uint32_t nCount) {
        std::lock_guard<std::mutex> lock(mtx);
        nValue = nCount;
        cv.notify_all();
    }
    void Add(uint32_t nCount) {
        std::lock_guard<std::mutex> lock(mtx);
        nValue += nCount;
        cv.notify_all();
    }
    // Waits until the count is at least nAtLeast, then resets it to 0. Returns at once after Abort.
    void WaitAndReset(uint32_t nAtLeast) {
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return bAborted || nValue >= nAtLeast; });
        nValue = 0;
    }
    // Every present and later wait returns: a record being destroyed never leaves a frame thread
    // waiting for workers that are gone.
    void Abort() {
        std::lock_guard<std::mutex> lock(mtx);
        bAborted = true;
        cv.notify_all();
    }

private:
    std::mutex mtx;
    std::condition_variable cv;
    uint32_t nValue = 0;
    bool bAborted = false;
};

// The processor count, read once (at library load by the first caller); an override replaces it
// until cleared with 0.
uint32_t GetProcessorCount();
void SetProcessorCountOverride(uint32_t nCount);

// Workers for a processor count: none up to 3, one for 4 to 7, three for 8 or more.
uint32_t WorkerCountFor(uint32_t nProcessors);

// Creates a thread running pfnMain(pArg) into *pThread; false when it cannot be started.
using WorkerThreadCreateFn = bool (*)(std::thread* pThread, void (*pfnMain)(void*), void* pArg);
bool DefaultCreateWorkerThread(std::thread* pThread, void (*pfnMain)(void*), void* pArg);
// Replaces the thread-create function (null restores the default).
void SetWorkerThreadCreate(WorkerThreadCreateFn pfn);
WorkerThreadCreateFn GetWorkerThreadCreate();

}  // namespace orvalix
