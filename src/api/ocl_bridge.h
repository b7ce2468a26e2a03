// The exports' view of the OpenCL runtime loader.
#pragma once

namespace orvalix {

bool IsOclLoaded();  // the runtime and all its entry points have been loaded
int InitOcl();       // loads them once per process; S_OK or E_NOTIMPL

}  // namespace orvalix
