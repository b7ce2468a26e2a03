// The preset store of a camera's sensor helper: the group name taken from the key path and the
// named presets in the order they were saved.
//
// Threads: the preset interface runs on application threads; every access to `presets` holds
// mtxPresets, which is never held while another lock is taken.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "helper/presets.h"

namespace orvalix {

class ParameterGroup {
public:
    // Key path (or null) and white-balance mode (1 temperature and tint, 0 RGB gains).
    ParameterGroup(const char* pszKeyPath, uint8_t bTempTint);
    ParameterGroup(const ParameterGroup&) = delete;
    ParameterGroup& operator=(const ParameterGroup&) = delete;

    size_t PresetCount() const;
    // Copy of record nIndex; false when there is none.
    bool GetPreset(size_t nIndex, PresetRecord* pOut) const;
    // The set as it stands.
    std::vector<PresetRecord> PresetsCopy() const;

    const char* pKeyPath;
    uint8_t bTempTintMode;
    int32_t bVignetInPresets = 1;
    char szGroupName[32] = {};

protected:
    mutable std::mutex mtxPresets;
    std::vector<PresetRecord> presets;  // mtxPresets
};

}  // namespace orvalix
