/*
 * Reports OpenCL as not loaded and answers initialisation with E_NOTIMPL.
 */
#include "api/ocl_bridge.h"

#include "orvalix.h"

namespace orvalix {

bool IsOclLoaded() { return false; }
int InitOcl() { return E_NOTIMPL; }

}  // namespace orvalix
