#include "orvalix.h"

#ifndef ORVALIX_BUILD_DATE
#define ORVALIX_BUILD_DATE "19700101"
#endif

const char* Orvalix_Version() { return "1.0." ORVALIX_BUILD_DATE; }
unsigned int Orvalix_EnumV2(OrvalixInstV2*) { return 0; }
