// Hot-plug notification: one application callback, called on a thread of the library once the
// USB arrival and removal events of supported cameras have settled for half a second.
#pragma once

#include "orvalix.h"

namespace orvalix {

// A non-null pfn registers (ignored while a registration stands); null unregisters. After
// HotPlug(null) returns on any thread but the hot-plug thread, no callback runs any more. From
// inside the callback, HotPlug(null) returns at once and the hot-plug thread winds itself down.
void HotPlug(OrvalixHotplugCallback pfn, void* pCtx);

// What HotPlug(null) runs: ends the registration, its thread, USB registration and context.
void HotPlugTeardown();

// Library unload: HotPlugTeardown, then waits for hot-plug threads still winding down (except
// when it runs on a hot-plug thread itself).
void HotPlugShutdown();

}  // namespace orvalix
