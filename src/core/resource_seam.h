// A seam through which tests make the acquisition of a buffer or a thread fail, to show that a
// library short of memory or threads fails the one operation cleanly. The library never arms it;
// unarmed, each acquisition pays one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace orvalix {

enum class SeamResource : uint8_t {
    FrameBuffer,  // a raw frame block, when the camera object is built
    PullRecord,   // the image of a pull record, at a pull-mode start
    StillBuffer,  // a still image: the buffer of a still at another resolution, or a queued still
    PushBuffer,   // the output image of push mode, on the first frame
    Thread,       // a streaming thread
};
inline constexpr int kSeamResourceCount = 5;

namespace seam_detail {
extern std::atomic<bool> bArmed;
bool FailsArmed(SeamResource eResource);
}  // namespace seam_detail

// Whether this acquisition is to fail.
inline bool SeamFails(SeamResource eResource) {
    return seam_detail::bArmed.load(std::memory_order_relaxed) && seam_detail::FailsArmed(eResource);
}

// A zero-filled block of n bytes, or null when memory is short.
inline uint8_t* SeamNewBytes(SeamResource eResource, size_t n) {
    return SeamFails(eResource) ? nullptr : new (std::nothrow) uint8_t[n]();
}

// A streaming thread, or the exception std::thread throws when the system has none to give.
template <class F>
std::thread SeamThread(F&& fn) {
    if (SeamFails(SeamResource::Thread))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::forward<F>(fn));
}

// For tests: after nSkip more acquisitions of the kind succeed, the next nFail fail.
void ArmSeam(SeamResource eResource, int nSkip, int nFail);
// Failures armed but not yet reached.
int SeamFailuresLeft(SeamResource eResource);
void DisarmSeams();

}  // namespace orvalix
