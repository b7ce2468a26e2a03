// A few products by display name, so that the launcher and demos can say "--camera ProdSony12"
// without the library's product table. Families extend it as they add their personalities.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/personality.h"
#include "sim/sim_types.h"

namespace orvalix::sim {

struct ProductPreset {
    const char* pszName;      // display name; USB 2.0 rows carry "(USB2.0)"
    uint16_t nProductId;
    BoardClass eBoard;
    uint32_t nSpeed;          // 5000 for USB 3 rows
    uint8_t nEndpoint;
    uint16_t wReadyWord;
    std::unique_ptr<Personality> (*pfnPersonality)();
};

const std::vector<ProductPreset>& ProductPresets();
// Exact name match; null when unknown.
const ProductPreset* FindPreset(const std::string& szName);
// The preset applied to a configuration (bus, address, vendor id and bcdDevice are kept).
void ApplyPreset(const ProductPreset& preset, CameraConfig& config);

}  // namespace orvalix::sim
