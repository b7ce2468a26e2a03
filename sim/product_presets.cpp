#include "sim/product_presets.h"

#include "sim/personality_imx178.h"
#include "sim/personality_imx224.h"
#include "sim/personality_imx290.h"

namespace orvalix::sim {

namespace {
std::unique_ptr<Personality> Generic() { return std::make_unique<GenericPersonality>(); }
template <Imx178Personality::Gen G, uint32_t Bayer>
std::unique_ptr<Personality> Imx178() {
    return std::make_unique<Imx178Personality>(G, Bayer);
}
constexpr auto kImxA = Imx178Personality::Gen::A;
constexpr auto kImxB = Imx178Personality::Gen::B;
constexpr auto kImxC = Imx178Personality::Gen::C;
template <bool bImx385, uint32_t Bayer>
std::unique_ptr<Personality> Imx290() {
    return std::make_unique<Imx290Personality>(bImx385, Bayer);
}
template <bool bSony05>
std::unique_ptr<Personality> Imx224() {
    return std::make_unique<Imx224Personality>(bSony05, 1);
}
}  // namespace

const std::vector<ProductPreset>& ProductPresets() {
    static const std::vector<ProductPreset> kPresets = {
        {"ProdSony12", 0x0D84, BoardClass::Sony, 5000, 1, 0x294A, &Generic},
        {"ProdSony12(USB2.0)", 0x0D85, BoardClass::Sony, 480, 1, 0x294A, &Generic},
        {"ProdSony01", 0x0D86, BoardClass::Sony, 5000, 1, 0x230B, &Generic},
        {"ProdSony01(USB2.0)", 0x0D87, BoardClass::Sony, 480, 1, 0x230B, &Generic},
        {"ProdSony08", 0xE317, BoardClass::Sony, 5000, 1, 0x230A, &Generic},
        {"ProdSony13", 0x1104, BoardClass::Sony, 5000, 1, 0x1200, &Generic},
        {"ProdSony04", 0x4000, BoardClass::Sony, 5000, 1, 0x230B, &Imx178<kImxA, 3>},
        {"ProdSony04(USB2.0)", 0x4001, BoardClass::Sony, 480, 1, 0x230B, &Imx178<kImxA, 3>},
        {"ProdSony10", 0x0C11, BoardClass::Sony, 5000, 1, 0x230B, &Imx178<kImxB, 4>},
        {"ProdSony10(USB2.0)", 0x0C12, BoardClass::Sony, 480, 1, 0x230B, &Imx178<kImxB, 4>},
        {"ProdSony11", 0x100B, BoardClass::Sony, 5000, 1, 0x230B, &Imx178<kImxB, 1>},
        {"ProdSony11(USB2.0)", 0x1010, BoardClass::Sony, 480, 1, 0x230B, &Imx178<kImxB, 1>},
        {"ProdSony22", 0x0C7A, BoardClass::Sony, 5000, 1, 0x230B, &Imx178<kImxC, 1>},
        {"ProdSony22(USB2.0)", 0x0C7B, BoardClass::Sony, 480, 1, 0x230B, &Imx178<kImxC, 1>},
        {"ProdSony24", 0x0C7C, BoardClass::Sony, 5000, 1, 0x230B, &Imx178<kImxC, 4>},
        {"ProdSony24(USB2.0)", 0x0C7D, BoardClass::Sony, 480, 1, 0x230B, &Imx178<kImxC, 4>},
        {"ProdSony05", 0x0B4D, BoardClass::Sony, 5000, 1, 0x230A, &Imx224<true>},
        {"ProdSony05(USB2.0)", 0x0B4E, BoardClass::Sony, 480, 1, 0x230A, &Imx224<true>},
        {"ProdSony26", 0x0C82, BoardClass::Sony, 5000, 1, 0x224A, &Imx224<false>},
        {"ProdSony26(USB2.0)", 0x0C83, BoardClass::Sony, 480, 1, 0x224A, &Imx224<false>},
        {"ProdSony28", 0x0C7E, BoardClass::Sony, 5000, 1, 0x290A, &Imx290<false, 1>},
        {"ProdSony28(USB2.0)", 0x0C7F, BoardClass::Sony, 480, 1, 0x290A, &Imx290<false, 1>},
        {"ProdSony29", 0x0C80, BoardClass::Sony, 5000, 1, 0x290A, &Imx290<false, 4>},
        {"ProdSony29(USB2.0)", 0x0C81, BoardClass::Sony, 480, 1, 0x290A, &Imx290<false, 4>},
        {"ProdSony30", 0x0D32, BoardClass::Sony, 5000, 1, 0x385A, &Imx290<true, 1>},
        {"ProdSony30(USB2.0)", 0x0D33, BoardClass::Sony, 480, 1, 0x385A, &Imx290<true, 1>},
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
