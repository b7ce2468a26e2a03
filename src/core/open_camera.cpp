/*
 * Turns an id string, a list index or a null pointer into a new camera object. The routes meet in
 * OpenById, which parses the id, finds the product row and calls its factory. Null is returned
 * when no camera, id or usable row is found.
 */
#include "core/open_camera.h"

#include <cstdio>

#include "core/camera_id.h"
#include "core/enumerate.h"
#include "core/product_entry.h"

namespace orvalix {

namespace {

constexpr int kWbTempTint = 1;
constexpr int kWbRgbGains = 0;

bool IsOpenPrefix(char c) { return c == '!' || c == '$' || c == '@'; }

}  // namespace

BaseImpl* OpenById(const char* pszText) {
    if (pszText == nullptr || pszText[0] == '\0') return nullptr;
    const char* pszId = pszText;
    int nWbMode = kWbTempTint;
    // The prefix picks the mode and is stripped before parsing: "$x" passes "x" with mode 0, while
    // "!x" and plain "x" pass "x" with mode 1.
    if (pszText[0] == '$' || pszText[0] == '@') {
        nWbMode = kWbRgbGains;
        ++pszId;
    } else if (pszText[0] == '!') {
        ++pszId;
    }
    const auto id = ParseCameraId(pszId);
    if (!id) return nullptr;
    const ProductEntry* pRow = FindProduct(id->nPid);
    if (pRow == nullptr || pRow->pModelV2 == nullptr || pRow->pfnCreate == nullptr) return nullptr;
    // A factory that fails by throwing must not carry the exception out through the C exports.
    try {
        return pRow->pfnCreate(pszId, nullptr, nWbMode, pRow->pModelV2);
    } catch (...) {
        return nullptr;
    }
}

BaseImpl* OpenFirst(char cPrefix) {
    OrvalixInstV2 aInst[kMaxEnumCameras]{};
    if (EnumV2(aInst) == 0) return nullptr;
    if (cPrefix == 0) return OpenById(aInst[0].szId);
    char szText[129];
    std::snprintf(szText, sizeof szText, "%c%s", cPrefix, aInst[0].szId);
    return OpenById(szText);
}

BaseImpl* Open(const char* pszId) {
    if (pszId == nullptr) return OpenFirst(0);
    // A lone "$" opens the first camera in mode 0, because OpenFirst puts the prefix back in front
    // of the id it found.
    if (IsOpenPrefix(pszId[0]) && pszId[1] == '\0') return OpenFirst(pszId[0]);
    return OpenById(pszId);
}

BaseImpl* OpenByIndex(unsigned nIndex) {
    OrvalixInstV2 aInst[kMaxEnumCameras]{};
    const unsigned nFound = EnumV2(aInst);
    // Also covers an empty list, where nFound is 0.
    if (nIndex >= nFound) return nullptr;
    return OpenById(aInst[nIndex].szId);
}

}  // namespace orvalix
