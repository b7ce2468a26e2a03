// One preset per row of the library's product table, so that the launcher, the demos and the
// tests can say "--camera ProdSony12" and get that row's ids, USB speed, board and its family's
// own simulated device. The rows come from the catalogue; only the device side (personality and
// ready word) is kept here, once per family.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/personality.h"
#include "sim/sim_types.h"

namespace orvalix::sim {

struct ProductPreset {
    std::string szSelector;   // picks this row alone: the display name, or "Name@Family" when shared
    const char* pszName;      // display name; USB 2.0 rows carry "(USB2.0)"
    const char* pszFamily;
    uint16_t nProductId;
    BoardClass eBoard;
    uint32_t nSpeed;          // 5000 for USB 3 rows
    uint8_t nEndpoint;
    uint16_t wReadyWord;
    std::unique_ptr<Personality> (*pfnPersonality)();
};

// In product-table order.
const std::vector<ProductPreset>& ProductPresets();
// Exact selector match, else the first row with that display name; null when unknown.
const ProductPreset* FindPreset(const std::string& szSelector);
// The preset applied to a configuration (bus, address, vendor id and bcdDevice are kept).
void ApplyPreset(const ProductPreset& preset, CameraConfig& config);

}  // namespace orvalix::sim
