// The 57 camera families. Each has one factory; the families on the CEzusbSony board serve a
// USB 3 row and a "(USB2.0)" row each.
#pragma once

#include <cstddef>
#include <cstdint>

// X(family) for every family, board groups in order: CEzusbCcd, CEzusbCmos, CEzusbSony.
#define ORVALIX_CAMERA_FAMILIES(X) \
    X(Ccd01) X(Ccd02) X(Ccd03) X(Ccd04) X(Ccd05) X(Ccd06) X(Ccd07) X(Ccd08) X(Ccd09) X(Ccd10) \
    X(Ccd11) X(Ccd12) X(Ccd13) X(Ccd14) \
    X(Cmos01) X(Cmos02) X(Cmos03) X(Cmos04) X(Cmos05) X(Cmos06) X(Cmos07) X(Cmos08) X(Cmos09) \
    X(Cmos10) X(Cmos11) X(Cmos12) X(Cmos13) \
    X(Sony01) X(Sony02) X(Sony03) X(Sony04) X(Sony05) X(Sony06) X(Sony07) X(Sony08) X(Sony09) \
    X(Sony10) X(Sony11) X(Sony12) X(Sony13) X(Sony14) X(Sony15) X(Sony16) X(Sony17) X(Sony18) \
    X(Sony19) X(Sony20) X(Sony21) X(Sony22) X(Sony23) X(Sony24) X(Sony25) X(Sony26) X(Sony27) \
    X(Sony28) X(Sony29) X(Sony30)

namespace orvalix {

enum class Family : uint8_t {
#define ORVALIX_FAMILY_ENUM_(F) F,
    ORVALIX_CAMERA_FAMILIES(ORVALIX_FAMILY_ENUM_)
#undef ORVALIX_FAMILY_ENUM_
};

inline constexpr size_t kFamilyCount = 0
#define ORVALIX_FAMILY_COUNT_(F) +1
    ORVALIX_CAMERA_FAMILIES(ORVALIX_FAMILY_COUNT_)
#undef ORVALIX_FAMILY_COUNT_
    ;
static_assert(kFamilyCount == 57);

inline constexpr const char* kFamilyNames[kFamilyCount] = {
#define ORVALIX_FAMILY_NAME_(F) #F,
    ORVALIX_CAMERA_FAMILIES(ORVALIX_FAMILY_NAME_)
#undef ORVALIX_FAMILY_NAME_
};

constexpr const char* FamilyName(Family eFamily) { return kFamilyNames[static_cast<size_t>(eFamily)]; }

// Families built on CEzusbSony: the ones with a USB 3 / USB 2.0 row pair.
constexpr bool IsSonyBoard(Family eFamily) { return eFamily >= Family::Sony01; }

}  // namespace orvalix
