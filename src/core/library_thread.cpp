/*
 * Keeps an owner tag and a stream generation per thread, so checks need no lock.
 */
#include "core/library_thread.h"

namespace orvalix {

namespace {
thread_local const void* t_pOwner = nullptr;
thread_local uint64_t t_nGeneration = 0;
}  // namespace

void MarkOwnThread(const void* pOwner, uint64_t nStreamGeneration) {
    t_pOwner = pOwner;
    t_nGeneration = nStreamGeneration;
}

// Unmarked threads hold null, so a null owner must not match.
bool IsOwnThread(const void* pOwner) { return pOwner && t_pOwner == pOwner; }

uint64_t OwnThreadGeneration() { return t_nGeneration; }

}  // namespace orvalix
