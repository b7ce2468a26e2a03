// The factory of every camera family, Create<F>, and the family-to-factory lookup the product
// table is built from.
#pragma once

#include "catalogue/families.h"
#include "core/product_entry.h"

namespace orvalix {

#define ORVALIX_DECLARE_FACTORY_(F) \
    BaseImpl* Create##F(const char* pszId, const char* pszKey, int nWbMode, const OrvalixModelInfoV2* pModel);
ORVALIX_CAMERA_FAMILIES(ORVALIX_DECLARE_FACTORY_)
#undef ORVALIX_DECLARE_FACTORY_

inline constexpr PfnCreate kFamilyFactories[kFamilyCount] = {
#define ORVALIX_FACTORY_ADDRESS_(F) &Create##F,
    ORVALIX_CAMERA_FAMILIES(ORVALIX_FACTORY_ADDRESS_)
#undef ORVALIX_FACTORY_ADDRESS_
};

constexpr PfnCreate FamilyFactory(Family eFamily) { return kFamilyFactories[static_cast<size_t>(eFamily)]; }

}  // namespace orvalix
