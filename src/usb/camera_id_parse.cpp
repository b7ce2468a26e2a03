/*
 * Walks the id string once from left to right, giving up at the first character that does not fit,
 * and returns the four numbers only if the terminator follows the last one.
 */
#include "usb/camera_id_parse.h"

namespace orvalix::usb {

namespace {

// Reads one field of at most 65535; advances psz past its digits.
bool ParseField(const char*& psz, uint16_t* pOut) {
    uint32_t nValue = 0;
    const char* pStart = psz;
    while (*psz >= '0' && *psz <= '9') {
        nValue = nValue * 10 + static_cast<uint32_t>(*psz - '0');
        // Checked after each digit, so the value never exceeds 65535 * 10 + 9 = 655359 and cannot
        // wrap.
        if (nValue > 0xFFFF) return false;
        ++psz;
    }
    if (psz == pStart) return false;
    *pOut = static_cast<uint16_t>(nValue);
    return true;
}

}  // namespace

std::optional<CameraId> ParseCameraId(const char* pszId) {
    if (!pszId || pszId[0] != 'v' || pszId[1] != 'x' || pszId[2] != '-') return std::nullopt;
    const char* psz = pszId + 3;
    uint16_t aField[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *psz++ != '-') return std::nullopt;
        if (!ParseField(psz, &aField[i])) return std::nullopt;
    }
    if (*psz != '\0') return std::nullopt;
    return CameraId{aField[0], aField[1], aField[2], aField[3]};
}

}  // namespace orvalix::usb
