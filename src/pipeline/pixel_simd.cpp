/*
 * Answers level queries from a processor probe made once and kept, unless one shared atomic byte
 * holds a forced level.
 */
#include "pipeline/pixel_simd.h"

#include <atomic>

namespace orvalix {

namespace {

PixelSimd DetectPixelSimd() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? PixelSimd::Avx2 : PixelSimd::Scalar;
}

PixelSimd Detected() {
    static const PixelSimd e = DetectPixelSimd();
    return e;
}

// Bit 7 set: the low bits hold a forced level.
std::atomic<uint8_t> g_nForced{0};

}  // namespace

PixelSimd PixelSimdLevel() {
    const uint8_t n = g_nForced.load(std::memory_order_relaxed);
    return (n & 0x80) ? PixelSimd(n & 0x7F) : Detected();
}

void ForcePixelSimd(bool bOn, PixelSimd eLevel) {
    // Capped because a forced level is returned without another check against the processor.
    if (bOn && eLevel > Detected()) eLevel = Detected();
    // Bit 7 tells a forced Scalar (0x80) from no force (0); Avx2 is stored as 0x81.
    g_nForced.store(bOn ? uint8_t(0x80 | uint8_t(eLevel)) : 0, std::memory_order_relaxed);
}

}  // namespace orvalix
