#include <unistd.h>

#include <mutex>

#include "core/library_state.h"
#include "core/log.h"

namespace orvalix {

std::atomic<int> g_nProcessorCount{1};

void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_nProcessorCount.store(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), std::memory_order_relaxed);
        OpenLogFile();
    });
}

namespace {
__attribute__((constructor)) void LibraryLoad() { InitLibraryOnce(); }
}  // namespace

}  // namespace orvalix
