/*
 * Decides how many stripe workers a machine gets and how their threads are started. Both the
 * processor count and the thread-create function sit behind an atomic override, where zero or null
 * selects the built-in behaviour.
 */
#include "pipeline/image_pipeline_workers.h"

#include <unistd.h>

#include <atomic>
#include <system_error>

namespace orvalix {

namespace {

std::atomic<uint32_t> g_nProcessorOverride{0};
std::atomic<WorkerThreadCreateFn> g_pfnCreateThread{nullptr};

// sysconf returns -1 on failure; that becomes 1 processor, for which WorkerCountFor gives no
// workers.
uint32_t ReadProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint32_t>(n) : 1;
}

}  // namespace

uint32_t GetProcessorCount() {
    // The static is initialised once, thread-safely, and stays cached beneath an override.
    static const uint32_t nAtLoad = ReadProcessorCount();
    const uint32_t nOverride = g_nProcessorOverride.load(std::memory_order_relaxed);
    return nOverride ? nOverride : nAtLoad;
}

void SetProcessorCountOverride(uint32_t nCount) { g_nProcessorOverride.store(nCount, std::memory_order_relaxed); }

uint32_t WorkerCountFor(uint32_t nProcessors) {
    if (nProcessors <= 3) return 0;
    return nProcessors < 8 ? 1 : 3;
}

bool DefaultCreateWorkerThread(std::thread* pThread, void (*pfnMain)(void*), void* pArg) {
    try {
        *pThread = std::thread(pfnMain, pArg);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void SetWorkerThreadCreate(WorkerThreadCreateFn pfn) { g_pfnCreateThread.store(pfn, std::memory_order_relaxed); }

WorkerThreadCreateFn GetWorkerThreadCreate() {
    WorkerThreadCreateFn pfn = g_pfnCreateThread.load(std::memory_order_relaxed);
    return pfn ? pfn : &DefaultCreateWorkerThread;
}

}  // namespace orvalix
