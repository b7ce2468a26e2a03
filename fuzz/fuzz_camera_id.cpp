// Camera id strings: the strict parser, the formatter's round trip, and open by id with every
// prefix (opening builds the camera object only, so no device is needed).
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/camera_id.h"
#include "core/library_state.h"
#include "fuzz/fuzz_init.h"
#include "orvalix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string id(reinterpret_cast<const char*>(pData), strnlen(reinterpret_cast<const char*>(pData), nSize));
    if (const auto parsed = orvalix::ParseCameraId(id.c_str())) {
        char szBack[orvalix::kCameraIdMax];
        const int n = orvalix::FormatCameraId(*parsed, szBack, sizeof szBack);
        if (n <= 0 || size_t(n) >= sizeof szBack) std::abort();
        const auto again = orvalix::ParseCameraId(szBack);
        if (!again || again->nBus != parsed->nBus || again->nAddress != parsed->nAddress ||
            again->nVid != parsed->nVid || again->nPid != parsed->nPid)
            std::abort();
    }
    if (OrvalixT* h = Selvarion_Open(id.c_str())) Selvarion_Close(h);
    return 0;
}
