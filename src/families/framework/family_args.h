// What a family factory hands to the parts of the family object it builds.
#pragma once

#include "orvalix.h"

namespace orvalix {

struct FamilyArgs {
    const char* pszId;       // camera id without its open prefix
    const char* pszKeyRoot;  // settings key root, or null
    int nOpenFlag;           // only the low 8 bits count
    const OrvalixModelInfoV2* pModel;
    const char* pszKeyPath = nullptr;  // the key path the camera object built, or null
};

}  // namespace orvalix
