// The result of a still image read and processed in one call (PLHlperBase::ReadAndProcessFrame).
#pragma once

#include <cstdint>

namespace orvalix {

// Status and pixel format are kept apart, so a negative status can never be mistaken for a format or
// hide one.
struct StillResult {
    // 1: the output buffer holds the still; 0: no still was made and the output was not written (no record
    // of the frame's kind, a size or buffer that does not fit, a format the still path does not
    // process, no frame in kStillReadAttempts grabs); -1: memory short; -2: stopped through the run
    // flag; -3: the device is gone; another negative value: the read hook's failure.
    int32_t nStatus = 0;
    // The helper's raw pixel format; 12 after an allocation failure.
    uint32_t nPixelFormat = 0;

    // The family hook's 64-bit form: the status in the low 32 bits, the format in the high 32.
    uint64_t Packed() const {
        return static_cast<uint64_t>(static_cast<uint32_t>(nStatus)) | (static_cast<uint64_t>(nPixelFormat) << 32);
    }
};

inline constexpr uint32_t kStillNoFormat = 12;
inline constexpr int32_t kStillStopped = -2;
inline constexpr int32_t kStillDeviceGone = -3;
// Grabs a still read waits through (each ends at the grab's own time-out) before it gives up: a
// sensor that sends no frame of the still's size must not hold the stream.
inline constexpr uint32_t kStillReadAttempts = 3;

}  // namespace orvalix
