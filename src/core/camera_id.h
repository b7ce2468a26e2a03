// The camera id string "vx-<bus>-<address>-<vid>-<pid>", four decimal numbers of at most 65535.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvalix {

struct CameraId {
    uint16_t nBus;
    uint16_t nAddress;
    uint16_t nVid;
    uint16_t nPid;
};

// The longest id: "vx-65535-65535-65535-65535" and its terminating zero.
inline constexpr size_t kCameraIdMax = 27;

// Strict: "vx-" then four numbers of decimal digits only, each at most 65535, separated by "-",
// and nothing after the fourth. No signs, blanks, open prefix or values that wrap. Null for null.
std::optional<CameraId> ParseCameraId(const char* pszId);

// Writes the id into pszOut (nSize bytes, cut to fit); returns the length it needs.
int FormatCameraId(const CameraId& id, char* pszOut, size_t nSize);

}  // namespace orvalix
