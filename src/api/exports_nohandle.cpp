// The exported functions that need no camera.
#include "api/export_guard.h"
#include "api/ocl_bridge.h"
#include "core/library_state.h"

#ifndef ORVALIX_BUILD_DATE
#define ORVALIX_BUILD_DATE "19700101"
#endif

using orvalix::api::Guard;

const char* Orvalix_Version() { return "1.0." ORVALIX_BUILD_DATE; }

unsigned int Orvalix_EnumV2(OrvalixInstV2*) { return 0; }
unsigned int Orvalix_Enum(OrvalixInst*) { return 0; }
OrvalixT* Orvalix_Open(const char*) { return nullptr; }
OrvalixT* Orvalix_OpenByIndex(unsigned int) { return nullptr; }
void Orvalix_HotPlug(OrvalixHotplugCallback, void*) {}

int Orvalix_InitOcl() {
    return Guard<int>([] { return orvalix::InitOcl(); });
}

void Orvalix_deBayer(unsigned int, int, int, const void*, void*, unsigned char) {}
double Orvalix_calc_ClarityFactor(const void*, int, unsigned int, unsigned int) { return 0.0; }
