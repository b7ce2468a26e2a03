#include "core/log.h"

#include <atomic>

namespace orvalix {

// Bit 2 (flicker rounding of auto-exposure times) is the only bit set at load.
std::atomic<uint32_t> g_nPrivateFlag{PRIVATEFLAG_FLICKER_ALWAYS};

}  // namespace orvalix

extern "C" unsigned int DllgetPrivateFlag(void) {
    return orvalix::g_nPrivateFlag.load(std::memory_order_relaxed);
}

extern "C" unsigned int DllputPrivateFlag(unsigned int nFlag, unsigned int nMask) {
    // One atomic read-modify-write, so concurrent puts never lose each other's bits.
    uint32_t nOld = orvalix::g_nPrivateFlag.load(std::memory_order_relaxed);
    while (!orvalix::g_nPrivateFlag.compare_exchange_weak(nOld, (nOld & ~nMask) | nFlag, std::memory_order_relaxed)) {
    }
    return 0;
}
