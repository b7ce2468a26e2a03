// Process-wide state set up when the library is loaded.
#pragma once

#include <atomic>

namespace orvalix {

// Online processors, read at load; tests may override it.
extern std::atomic<int> g_nProcessorCount;

// Runs the load-time steps once, in order; every entry point that needs them may call it.
void InitLibraryOnce();

}  // namespace orvalix
