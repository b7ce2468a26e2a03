/*
 * Joins each row of the product catalogue with the simulated device it runs on. DeviceOf picks a
 * personality factory and ready word for a family, BoardOf picks the board class, and BuildPresets
 * combines both with the row's names, product id and speed. The table is built once, on the first
 * call of ProductPresets, and FindPreset searches it linearly. ApplyPreset copies only the
 * identity of a preset into a configuration, so a caller still has to create the personality
 * through pfnPersonality and hand it to the camera.
 */
#include "sim/product_presets.h"

#include <map>

#include "catalogue/product_lines.h"
#include "sim/personality_aptina.h"
#include "sim/personality_ar0330.h"
#include "sim/personality_cmos_sony.h"
#include "sim/personality_icx429.h"
#include "sim/personality_icx618.h"
#include "sim/personality_imx174.h"
#include "sim/personality_imx178.h"
#include "sim/personality_imx183.h"
#include "sim/personality_imx185.h"
#include "sim/personality_imx224.h"
#include "sim/personality_imx287.h"
#include "sim/personality_imx290.h"
#include "sim/personality_imx294.h"
#include "sim/personality_imx302.h"
#include "sim/personality_mp16.h"

namespace orvalix::sim {

namespace {

using Factory = std::unique_ptr<Personality> (*)();

// The constructor arguments are template parameters, so each set of them yields its own function
// without captures, whose address fits the plain Factory pointer. Each call builds a new
// personality that the caller owns.
template <class P, auto... Args>
std::unique_ptr<Personality> Make() {
    return std::make_unique<P>(Args...);
}

// The simulated device of a family: the personality its products run and the word the board
// answers in its ready register (0: the board has none).
struct Device {
    // Holds an address only: nothing is constructed until it is called, so two cameras of one
    // family do not share a personality.
    Factory pfnPersonality;
    uint16_t wReadyWord;
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// family added without a device.
Device DeviceOf(Family f) {
    using Icx618 = Icx618Personality::Board;
    using Icx429 = Icx429Personality::Board;
    using I178 = Imx178Personality::Gen;
    using I183 = Imx183Personality::Gen;
    using I185 = Imx185Personality::Board;
    using I174 = Imx174Personality::Board;
    using M16 = Mp16Personality::Gen;
    using CmosSony = CmosSonyPersonality::Sensor;
    switch (f) {
        case Family::Ccd01: return {&Make<Icx618Personality, Icx618::Legacy, 4u>, 0};
        case Family::Ccd02: return {&Make<Icx618Personality, Icx618::Fixed, 4u>, 0};
        case Family::Ccd03: return {&Make<Icx618Personality, Icx618::FixedTrigger, 4u>, 0};
        case Family::Ccd04: return {&Make<Icx618Personality, Icx618::Timed, 4u>, 0};
        case Family::Ccd05: return {&Make<Icx618Personality, Icx618::Timed, 0u>, 0};
        case Family::Ccd06: case Family::Ccd08: return {&Make<Icx429Personality, Icx429::Legacy, 578u, 4u>, 0};
        case Family::Ccd07: case Family::Ccd09: return {&Make<Icx429Personality, Icx429::Trigger, 578u, 4u>, 0};
        case Family::Ccd10: return {&Make<Icx429Personality, Icx429::Legacy, 578u, 0u>, 0};
        case Family::Ccd11: case Family::Ccd13: return {&Make<Icx429Personality, Icx429::Trigger, 576u, 1u>, 0};
        case Family::Ccd12: return {&Make<Icx429Personality, Icx429::Legacy, 576u, 1u>, 0};
        case Family::Ccd14: return {&Make<Icx429Personality, Icx429::Programmable, 576u, 1u>, 0};
        case Family::Cmos01: case Family::Cmos03: return {&Make<AptinaPersonality, 1u, 4u>, 0};
        case Family::Cmos02: case Family::Cmos04: case Family::Cmos09: return {&Make<AptinaPersonality, 3u, 4u>, 0};
        // The third argument, true, is one that the other Aptina cases leave out.
        case Family::Cmos05: return {&Make<AptinaPersonality, 1u, 0u, true>, 0};
        case Family::Cmos06: return {&Make<AptinaPersonality, 2u, 0u>, 0};
        case Family::Cmos07: return {&Make<AptinaPersonality, 3u, 0u>, 0};
        case Family::Cmos10: return {&Make<AptinaPersonality, 3u, 1u>, 0};
        case Family::Cmos08: return {&Make<Ar0330Personality>, 0};
        case Family::Cmos11: return {&Make<CmosSonyPersonality, CmosSony::Imx224, 1u>, 0};
        case Family::Cmos12: return {&Make<CmosSonyPersonality, CmosSony::Imx290, 4u>, 0};
        case Family::Cmos13: return {&Make<CmosSonyPersonality, CmosSony::Imx290, 1u>, 0};
        // Sony01 and Sony21 run the same personality with the same arguments but answer 0x230B and
        // 0x183C, so the ready word has to be kept per family and not per personality.
        case Family::Sony01: return {&Make<Imx183Personality, I183::C, 1u>, 0x230B};
        case Family::Sony02: return {&Make<Imx185Personality, I185::SensorTimed>, 0};
        // The explicit uint16_t matters because auto would deduce int from a bare 0x0201.
        case Family::Sony03: return {&Make<Imx302Personality, uint16_t{0x0201}>, 0x230B};
        case Family::Sony04: return {&Make<Imx178Personality, I178::A, 3u>, 0x230B};
        case Family::Sony05: return {&Make<Imx224Personality, true, 1u>, 0x230A};
        case Family::Sony06: return {&Make<Imx174Personality, I174::First>, 0x230B};
        case Family::Sony07: return {&Make<Imx174Personality, I174::Second>, 0x230B};
        case Family::Sony08: return {&Make<Imx185Personality, I185::Fpga>, 0x230A};
        case Family::Sony09: return {&Make<Imx185Personality, I185::FpgaWindow>, 0x230A};
        case Family::Sony10: return {&Make<Imx178Personality, I178::B, 4u>, 0x230B};
        case Family::Sony11: return {&Make<Imx178Personality, I178::B, 1u>, 0x230B};
        case Family::Sony12: return {&Make<Imx294Personality, 1u>, 0x294A};
        // This case constructs Mp16Personality(Gen::First, 4). Sony14 changes only the generation,
        // Sony15 only the Bayer value, and Sony16 both.
        case Family::Sony13: return {&Make<Mp16Personality, M16::First, 4u>, 0x1200};
        case Family::Sony14: return {&Make<Mp16Personality, M16::Second, 4u>, 0x1200};
        case Family::Sony15: return {&Make<Mp16Personality, M16::First, 2u>, 0x1200};
        case Family::Sony16: return {&Make<Mp16Personality, M16::Second, 2u>, 0x1200};
        case Family::Sony17: return {&Make<Imx183Personality, I183::B, 4u>, 0x183A};
        case Family::Sony18: return {&Make<Imx183Personality, I183::C, 4u>, 0x183C};
        case Family::Sony19: return {&Make<Imx183Personality, I183::A, 1u>, 0x183A};
        case Family::Sony20: return {&Make<Imx183Personality, I183::B, 1u>, 0x183A};
        case Family::Sony21: return {&Make<Imx183Personality, I183::C, 1u>, 0x183C};
        case Family::Sony22: case Family::Sony23: return {&Make<Imx178Personality, I178::C, 1u>, 0x230B};
        case Family::Sony24: case Family::Sony25: return {&Make<Imx178Personality, I178::C, 4u>, 0x230B};
        case Family::Sony26: return {&Make<Imx224Personality, false, 1u>, 0x224A};
        case Family::Sony27: return {&Make<Imx287Personality>, 0x287A};
        case Family::Sony28: return {&Make<Imx290Personality, false, 1u>, 0x290A};
        case Family::Sony29: return {&Make<Imx290Personality, false, 4u>, 0x290A};
        case Family::Sony30: return {&Make<Imx290Personality, true, 1u>, 0x385A};
    }
    // Every case returns, so only a family value without a case gets here; it receives the generic
    // personality and no ready word.
    return {&Make<GenericPersonality>, 0};
}

// Sony is tested first because the comparison after it knows only two outcomes. That comparison
// depends on the enum order: CCD families have to be declared before Cmos01 and CMOS families from
// it onwards.
BoardClass BoardOf(Family f) {
    if (IsSonyBoard(f)) return BoardClass::Sony;
    return f >= Family::Cmos01 ? BoardClass::Cmos : BoardClass::Ccd;
}

// Takes two passes, because whether a selector needs its family suffix is known only after all
// names have been counted.
std::vector<ProductPreset> BuildPresets() {
    std::map<std::string, int> names;
    // The key is a std::string, so equal names are counted together even if their pointers differ.
    for (const ModelRow& row : kModelRows) ++names[row.pszName];
    std::vector<ProductPreset> presets;
    presets.reserve(kModelRows.size());
    for (const ModelRow& row : kModelRows) {
        const Device device = DeviceOf(row.eFamily);
        const BoardClass eBoard = BoardOf(row.eFamily);
        std::string szSelector = row.pszName;
        // Every row of a shared name gets the suffix, the first one included. Names have to be
        // unique within a family, or two rows would end up with the same selector.
        if (names[row.pszName] > 1) szSelector += std::string("@") + FamilyName(row.eFamily);
        // The braces fill ProductPreset in declaration order, so a field added there needs its
        // value at the same place here. A Sony row with MFLAG_USB3 gets speed 5000 and endpoint 1;
        // a CCD row without it gets 480 and 2.
        presets.push_back({std::move(szSelector), row.pszName, FamilyName(row.eFamily), row.nPid, eBoard,
                           (row.nFlag & MFLAG_USB3) ? 5000u : 480u, uint8_t(eBoard == BoardClass::Sony ? 1 : 2),
                           device.wReadyWord, device.pfnPersonality});
    }
    return presets;
}

}  // namespace

const std::vector<ProductPreset>& ProductPresets() {
    // Initialisation of a local static is thread-safe, and the vector is const, so pointers into
    // it stay valid until the program exits.
    static const std::vector<ProductPreset> kPresets = BuildPresets();
    return kPresets;
}

// The exact selectors are searched through the whole table first, so a selector in a late row wins
// over an equal display name in an earlier one.
const ProductPreset* FindPreset(const std::string& szSelector) {
    for (const ProductPreset& p : ProductPresets())
        if (szSelector == p.szSelector) return &p;
    // A shared display name alone still names its first row, as it always did.
    for (const ProductPreset& p : ProductPresets())
        if (szSelector == p.pszName) return &p;
    return nullptr;
}

// Call this before constructing a SimCamera, which takes its own copy of the configuration.
void ApplyPreset(const ProductPreset& preset, CameraConfig& config) {
    config.nProductId = preset.nProductId;
    config.eBoard = preset.eBoard;
    config.nSpeed = preset.nSpeed;
    config.nEndpoint = preset.nEndpoint;
    config.wReadyWord = preset.wReadyWord;
}

}  // namespace orvalix::sim
