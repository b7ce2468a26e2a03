#include "helper/parameter_group.h"

#include <cstring>

namespace orvalix {

namespace {

constexpr size_t kKeyPathMax = 511;
constexpr char kRgbSuffix[] = "@WBRGB";
constexpr size_t kRgbSuffixLen = sizeof(kRgbSuffix) - 1;

}  // namespace

ParameterGroup::ParameterGroup(const char* pszKeyPath, uint8_t bTempTint)
    : pKeyPath(pszKeyPath), bTempTintMode(bTempTint) {
    if (pszKeyPath == nullptr) return;
    char szPath[kKeyPathMax + 1] = {};
    const size_t nLen = strnlen(pszKeyPath, kKeyPathMax);
    std::memcpy(szPath, pszKeyPath, nLen);
    char* pLast = std::strrchr(szPath, '\\');
    if (pLast == nullptr) return;

    // The name keeps room for the mode suffix, so the two modes of one model never share a name.
    const size_t nRoom = sizeof(szGroupName) - 1 - (bTempTint == 0 ? kRgbSuffixLen : 0);
    const size_t nName = strnlen(pLast + 1, nRoom);
    std::memcpy(szGroupName, pLast + 1, nName);
    if (bTempTint == 0) std::memcpy(szGroupName + nName, kRgbSuffix, kRgbSuffixLen);

    // A parent component "capi" keeps vignetting out of presets. Without a backslash before it
    // there is no parent component, and the path stands as it is.
    *pLast = '\0';
    const char* pPrev = std::strrchr(szPath, '\\');
    if (pPrev != nullptr && std::strcmp(pPrev + 1, "capi") == 0) bVignetInPresets = 0;
}

size_t ParameterGroup::PresetCount() const {
    std::lock_guard<std::mutex> lock(mtxPresets);
    return presets.size();
}

bool ParameterGroup::GetPreset(size_t nIndex, PresetRecord* pOut) const {
    std::lock_guard<std::mutex> lock(mtxPresets);
    if (pOut == nullptr || nIndex >= presets.size()) return false;
    *pOut = presets[nIndex];
    return true;
}

std::vector<PresetRecord> ParameterGroup::PresetsCopy() const {
    std::lock_guard<std::mutex> lock(mtxPresets);
    return presets;
}

}  // namespace orvalix
