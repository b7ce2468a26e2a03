/*
 * Converts a CameraId to its text form and back. Parsing moves one pointer through the prefix and
 * then the four numbers, and returns no value at the first character that breaks the pattern.
 */
#include "core/camera_id.h"

#include <cstdio>

namespace orvalix {

namespace {

// One number: at least one digit, value at most 65535; leaves p after its last digit.
bool ParseNumber(const char*& p, uint16_t& nOut) {
    uint32_t n = 0;
    const char* pStart = p;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + static_cast<uint32_t>(*p - '0');
        // Checked after each digit, so n is at most 65535 * 10 + 9 = 655359 and cannot wrap.
        if (n > 0xFFFF) return false;
        ++p;
    }
    if (p == pStart) return false;
    nOut = static_cast<uint16_t>(n);
    return true;
}

}  // namespace

std::optional<CameraId> ParseCameraId(const char* pszId) {
    if (pszId == nullptr) return std::nullopt;
    const char* p = pszId;
    // Stops at the first mismatch, so a shorter string is never read past its end.
    if (p[0] != 'v' || p[1] != 'x' || p[2] != '-') return std::nullopt;
    p += 3;
    uint16_t a[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '-') return std::nullopt;
            ++p;
        }
        if (!ParseNumber(p, a[i])) return std::nullopt;
    }
    if (*p != '\0') return std::nullopt;
    return CameraId{a[0], a[1], a[2], a[3]};
}

int FormatCameraId(const CameraId& id, char* pszOut, size_t nSize) {
    return std::snprintf(pszOut, nSize, "vx-%u-%u-%u-%u", unsigned{id.nBus}, unsigned{id.nAddress}, unsigned{id.nVid},
                         unsigned{id.nPid});
}

}  // namespace orvalix
