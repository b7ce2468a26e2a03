// Camera objects of catalogue rows with no device behind them, built once per process and reused
// by every input, as an application keeps one handle open across many calls.
#pragma once

#include <array>
#include <cstdio>

#include "core/base_impl.h"
#include "core/library_state.h"
#include "core/product_entry.h"

namespace orvalix::fuzz {

// Row nRow's camera object; null when the factory refuses. The id names a bus and address no
// device has, so every device request fails as it would after an unplug.
inline BaseImpl* CameraOfRow(size_t nRow) {
    static std::array<BaseImpl*, kProductCount> aCameras{};
    static std::array<bool, kProductCount> aTried{};
    nRow %= kProductCount;
    if (!aTried[nRow]) {
        aTried[nRow] = true;
        const ProductEntry& row = ProductTable()[nRow];
        char szId[32];
        std::snprintf(szId, sizeof szId, "vx-250-%zu-1351-%u", nRow + 1, unsigned{row.nPid});
        aCameras[nRow] = row.pfnCreate(szId, nullptr, static_cast<int>(nRow & 1), row.pModelV2);
    }
    return aCameras[nRow];
}

}  // namespace orvalix::fuzz
