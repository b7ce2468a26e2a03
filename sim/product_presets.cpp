#include "sim/product_presets.h"

#include "sim/personality_aptina.h"
#include "sim/personality_cmos_sony.h"
#include "sim/personality_icx429.h"
#include "sim/personality_icx618.h"
#include "sim/personality_imx174.h"
#include "sim/personality_imx178.h"
#include "sim/personality_imx183.h"
#include "sim/personality_imx185.h"
#include "sim/personality_imx224.h"
#include "sim/personality_imx290.h"
#include "sim/personality_mp16.h"

namespace orvalix::sim {

namespace {
std::unique_ptr<Personality> Generic() { return std::make_unique<GenericPersonality>(); }
template <Imx178Personality::Gen G, uint32_t Bayer>
std::unique_ptr<Personality> Imx178() {
    return std::make_unique<Imx178Personality>(G, Bayer);
}
template <uint32_t Generation, uint32_t Bayer, bool EightBitOnly = false>
std::unique_ptr<Personality> Aptina() {
    return std::make_unique<AptinaPersonality>(Generation, Bayer, EightBitOnly);
}
template <Icx618Personality::Board B, uint32_t Bayer>
std::unique_ptr<Personality> Icx618() {
    return std::make_unique<Icx618Personality>(B, Bayer);
}
constexpr auto k618Legacy = Icx618Personality::Board::Legacy;
constexpr auto k618Timed = Icx618Personality::Board::Timed;
template <Icx429Personality::Board B, uint32_t Rows, uint32_t Bayer>
std::unique_ptr<Personality> Icx429() {
    return std::make_unique<Icx429Personality>(B, Rows, Bayer);
}
constexpr auto k429Legacy = Icx429Personality::Board::Legacy;
constexpr auto kImxA = Imx178Personality::Gen::A;
constexpr auto kImxB = Imx178Personality::Gen::B;
constexpr auto kImxC = Imx178Personality::Gen::C;
template <Imx183Personality::Gen G, uint32_t Bayer>
std::unique_ptr<Personality> Imx183() {
    return std::make_unique<Imx183Personality>(G, Bayer);
}
constexpr auto k183A = Imx183Personality::Gen::A;
constexpr auto k183B = Imx183Personality::Gen::B;
constexpr auto k183C = Imx183Personality::Gen::C;
template <Imx174Personality::Board B>
std::unique_ptr<Personality> Imx174() {
    return std::make_unique<Imx174Personality>(B);
}
template <Imx185Personality::Board B>
std::unique_ptr<Personality> Imx185() {
    return std::make_unique<Imx185Personality>(B);
}
template <bool bImx385, uint32_t Bayer>
std::unique_ptr<Personality> Imx290() {
    return std::make_unique<Imx290Personality>(bImx385, Bayer);
}
template <bool bSony05>
std::unique_ptr<Personality> Imx224() {
    return std::make_unique<Imx224Personality>(bSony05, 1);
}
template <Mp16Personality::Gen G, uint32_t Bayer>
std::unique_ptr<Personality> Mp16() {
    return std::make_unique<Mp16Personality>(G, Bayer);
}
constexpr auto kMp16First = Mp16Personality::Gen::First;
template <CmosSonyPersonality::Sensor S, uint32_t Bayer>
std::unique_ptr<Personality> CmosSony() {
    return std::make_unique<CmosSonyPersonality>(S, Bayer);
}
constexpr auto kImx224 = CmosSonyPersonality::Sensor::Imx224;
constexpr auto kImx290 = CmosSonyPersonality::Sensor::Imx290;
}  // namespace

const std::vector<ProductPreset>& ProductPresets() {
    static const std::vector<ProductPreset> kPresets = {
        {"ProdSony12", 0x0D84, BoardClass::Sony, 5000, 1, 0x294A, &Generic},
        {"ProdSony12(USB2.0)", 0x0D85, BoardClass::Sony, 480, 1, 0x294A, &Generic},
        {"ProdSony01", 0x0D86, BoardClass::Sony, 5000, 1, 0x230B, &Imx183<k183C, 1>},
        {"ProdSony01(USB2.0)", 0x0D87, BoardClass::Sony, 480, 1, 0x230B, &Imx183<k183C, 1>},
        {"ProdSony19", 0x1112, BoardClass::Sony, 5000, 1, 0x183A, &Imx183<k183A, 1>},
        {"ProdSony17", 0x11A0, BoardClass::Sony, 5000, 1, 0x183A, &Imx183<k183B, 4>},
        {"ProdSony18", 0x11EC, BoardClass::Sony, 5000, 1, 0x183C, &Imx183<k183C, 4>},
        {"ProdSony21", 0x11E6, BoardClass::Sony, 5000, 1, 0x183C, &Imx183<k183C, 1>},
        {"ProdSony08", 0xE317, BoardClass::Sony, 5000, 1, 0x230A, &Imx185<Imx185Personality::Board::Fpga>},
        {"ProdSony08(USB2.0)", 0xE217, BoardClass::Sony, 480, 1, 0x230A, &Imx185<Imx185Personality::Board::Fpga>},
        {"ProdSony02", 0x3723, BoardClass::Sony, 5000, 1, 0, &Imx185<Imx185Personality::Board::SensorTimed>},
        {"ProdSony02(USB2.0)", 0x4723, BoardClass::Sony, 480, 1, 0, &Imx185<Imx185Personality::Board::SensorTimed>},
        {"ProdSony06", 0x0B8D, BoardClass::Sony, 5000, 1, 0x230B, &Imx174<Imx174Personality::Board::First>},
        {"ProdSony06(USB2.0)", 0x0B8E, BoardClass::Sony, 480, 1, 0x230B, &Imx174<Imx174Personality::Board::First>},
        {"ProdSony13", 0x1104, BoardClass::Sony, 5000, 1, 0x1200, &Mp16<kMp16First, 4>},
        {"ProdSony15", 0x1102, BoardClass::Sony, 5000, 1, 0x1200, &Mp16<kMp16First, 2>},
        {"ProdSony15(USB2.0)", 0x1103, BoardClass::Sony, 480, 1, 0x1200, &Mp16<kMp16First, 2>},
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
        {"ProdCmos05", 0xB122, BoardClass::Cmos, 480, 2, 0, &Aptina<1, 0, true>},
        {"ProdCmos03", 0xB124, BoardClass::Cmos, 480, 2, 0, &Aptina<1, 4>},
        {"ProdCmos01", 0xB135, BoardClass::Cmos, 480, 2, 0, &Aptina<3, 4>},
        {"ProdCmos10", 0x1003, BoardClass::Cmos, 480, 2, 0, &Aptina<3, 1>},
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
        {"ProdCmos11", 0x0B8C, BoardClass::Cmos, 480, 2, 0, &CmosSony<kImx224, 1>},
        {"ProdCmos12", 0x0C79, BoardClass::Cmos, 480, 2, 0, &CmosSony<kImx290, 4>},
        {"ProdCmos13", 0x10FE, BoardClass::Cmos, 480, 2, 0, &CmosSony<kImx290, 1>},
        {"ProdCmos08", 0xB310, BoardClass::Cmos, 480, 2, 0, &Generic},
        {"ProdCcd01", 0x8031, BoardClass::Ccd, 480, 2, 0, &Icx618<k618Legacy, 4>},
        {"ProdCcd04", 0x0B8F, BoardClass::Ccd, 480, 2, 0, &Icx618<k618Timed, 4>},
        {"ProdCcd05", 0x0C10, BoardClass::Ccd, 480, 2, 0, &Icx618<k618Timed, 0>},
        {"ProdCcd06", 0x8045, BoardClass::Ccd, 480, 2, 0, &Icx429<k429Legacy, 578, 4>},
        {"ProdCcd08", 0x8047, BoardClass::Ccd, 480, 2, 0, &Icx429<k429Legacy, 578, 4>},
        {"ProdCcd10", 0x8044, BoardClass::Ccd, 480, 2, 0, &Icx429<k429Legacy, 578, 0>},
        {"ProdCcd12", 0x8046, BoardClass::Ccd, 480, 2, 0, &Icx429<k429Legacy, 576, 1>},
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
