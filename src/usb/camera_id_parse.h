// Strict parse of the camera id string "vx-<bus>-<address>-<vid>-<pid>" for the device open.
#pragma once

#include <cstdint>
#include <optional>

namespace orvalix::usb {

struct CameraId {
    uint16_t nBus;
    uint16_t nAddress;
    uint16_t nVid;
    uint16_t nPid;
};

// "vx-" then four runs of decimal digits, each at most 65535, separated by "-", and nothing after
// the fourth. No signs, blanks or values that wrap. Empty for null.
std::optional<CameraId> ParseCameraId(const char* pszId);

}  // namespace orvalix::usb
