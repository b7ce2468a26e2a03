// The library's load-time setup (tables, processor count, model records) for a fuzz target, which
// links the static library, where no load-time constructor is guaranteed to run first.
#pragma once

#include "core/library_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvalix::InitLibraryOnce();
    return 0;
}
