#include "core/library_thread.h"

namespace orvalix {

namespace {
thread_local bool t_bLibraryThread = false;
}

void MarkLibraryThread() { t_bLibraryThread = true; }
bool IsLibraryThread() { return t_bLibraryThread; }

}  // namespace orvalix
