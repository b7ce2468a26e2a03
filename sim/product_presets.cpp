#include "sim/product_presets.h"

namespace orvalix::sim {

namespace {
std::unique_ptr<Personality> Generic() { return std::make_unique<GenericPersonality>(); }
}  // namespace

const std::vector<ProductPreset>& ProductPresets() {
    static const std::vector<ProductPreset> kPresets = {
        {"ProdSony12", 0x0D84, BoardClass::Sony, 5000, 1, 0x294A, &Generic},
        {"ProdSony12(USB2.0)", 0x0D85, BoardClass::Sony, 480, 1, 0x294A, &Generic},
        {"ProdSony01", 0x0D86, BoardClass::Sony, 5000, 1, 0x230B, &Generic},
        {"ProdSony01(USB2.0)", 0x0D87, BoardClass::Sony, 480, 1, 0x230B, &Generic},
        {"ProdSony08", 0xE317, BoardClass::Sony, 5000, 1, 0x230A, &Generic},
        {"ProdSony13", 0x1104, BoardClass::Sony, 5000, 1, 0x1200, &Generic},
        {"ProdCmos11", 0x0B8C, BoardClass::Cmos, 480, 2, 0, &Generic},
        {"ProdCmos08", 0xB310, BoardClass::Cmos, 480, 2, 0, &Generic},
        {"ProdCcd01", 0x8031, BoardClass::Ccd, 480, 2, 0, &Generic},
    };
    return kPresets;
}

const ProductPreset* FindPreset(const std::string& szName) {
    for (const ProductPreset& p : ProductPresets())
        if (szName == p.pszName) return &p;
    return nullptr;
}

void ApplyPreset(const ProductPreset& preset, CameraConfig& config) {
    config.nProductId = preset.nProductId;
    config.eBoard = preset.eBoard;
    config.nSpeed = preset.nSpeed;
    config.nEndpoint = preset.nEndpoint;
    config.wReadyWord = preset.wReadyWord;
}

}  // namespace orvalix::sim
