/*
 * Builds the colour tables, processor count, log file and model records once, when the library is
 * loaded, and shuts hot-plug down at unload.
 */
#include <unistd.h>

#include <mutex>

#include "core/hotplug.h"
#include "core/library_state.h"
#include "core/log.h"
#include "core/product_entry.h"
#include "pipeline/color_tables.h"

namespace orvalix {

std::atomic<int> g_nProcessorCount{1};

void InitLibraryOnce() {
    static std::once_flag once;
    // Concurrent callers block until the first run finishes, so none returns to half-built tables.
    std::call_once(once, [] {
        InitLumaTables();
        InitYuvTables();
        g_nProcessorCount.store(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), std::memory_order_relaxed);
        OpenLogFile();
        FillModelRecords();
    });
}

namespace {
__attribute__((constructor)) void LibraryLoad() { InitLibraryOnce(); }
__attribute__((destructor)) void LibraryUnload() { HotPlugShutdown(); }
}  // namespace

}  // namespace orvalix
