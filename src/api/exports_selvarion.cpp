// The plain-named set: each function calls its twin.
#include "api/api_table.h"

#define ORVALIX_DEFINE_SELVARION_(ret, name, params, args) \
    ret Selvarion_##name params { return Orvalix_##name args; }
ORVALIX_API(ORVALIX_DEFINE_SELVARION_)
#undef ORVALIX_DEFINE_SELVARION_
