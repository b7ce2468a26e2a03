// The exported functions that need no camera.
#include "api/export_guard.h"
#include "opencl/ocl_runtime.h"
#include "pipeline/clarity.h"
#include "pipeline/debayer.h"
#include "core/base_impl.h"
#include "core/enumerate.h"
#include "core/hotplug.h"
#include "core/library_state.h"
#include "core/open_camera.h"

#ifndef ORVALIX_BUILD_DATE
// Used when the build does not supply a date. A replacement must also be a string literal, as it
// is joined to "1.0." at compile time, here giving "1.0.19700101".
#define ORVALIX_BUILD_DATE "19700101"
#endif

using orvalix::api::Guard;

// Returns static storage that the caller must not free; nothing here can throw, so no guard is
// needed.
const char* Orvalix_Version() { return "1.0." ORVALIX_BUILD_DATE; }

unsigned int Orvalix_EnumV2(OrvalixInstV2* pInst) {
    // An exception gives 0, which a caller cannot tell from an empty list.
    return Guard<unsigned int>([&] { return orvalix::EnumV2(pInst); });
}

unsigned int Orvalix_Enum(OrvalixInst* pInst) {
    return Guard<unsigned int>([&] { return orvalix::Enum(pInst); });
}

namespace {
// Keeps a failed open as a null handle instead of calling Handle on a null object.
OrvalixT* HandleOf(orvalix::BaseImpl* p) { return p ? p->Handle() : nullptr; }
}  // namespace

OrvalixT* Orvalix_Open(const char* pId) {
    return Guard<OrvalixT*>([&] { return HandleOf(orvalix::Open(pId)); });
}

OrvalixT* Orvalix_OpenByIndex(unsigned int nIndex) {
    return Guard<OrvalixT*>([&] { return HandleOf(orvalix::OpenByIndex(nIndex)); });
}

void Orvalix_HotPlug(OrvalixHotplugCallback pfn, void* pCtx) {
    Guard<void>([&] { orvalix::HotPlug(pfn, pCtx); });
}

int Orvalix_InitOcl() {
    return Guard<int>([] { return orvalix::ocl::InitOcl(); });
}

void Orvalix_deBayer(unsigned int nFourCC, int nW, int nH, const void* pInput, void* pOutput, unsigned char nBitDepth) {
    // With no result to return, an exception leaves the caller unaware that pOutput may be
    // incomplete.
    Guard<void>([&] { orvalix::DeBayer(nFourCC, nW, nH, pInput, pOutput, nBitDepth); });
}

double Orvalix_calc_ClarityFactor(const void* pImage, int nBits, unsigned int nW, unsigned int nH) {
    // An exception gives 0.0.
    return Guard<double>([&] { return orvalix::CalcClarityFactor(pImage, nBits, nW, nH); });
}
