// Camera objects of catalogue rows with no device behind them, reused across inputs as an
// application keeps a handle open across many calls. Each object holds its full-size frame
// buffers, so only the most recently used row is kept alive.
#pragma once

#include <array>
#include <cstdio>
#include <utility>

#include "core/base_impl.h"
#include "core/library_state.h"
#include "core/product_entry.h"

namespace orvalix::fuzz {

// Row nRow's camera object; null when the factory refuses. The id names a bus and address no
// device has, so every device request fails as it would after an unplug.
inline BaseImpl* CameraOfRow(size_t nRow) {
    constexpr size_t kKept = 1;
    struct Kept {
        size_t nRow = SIZE_MAX;
        BaseImpl* p = nullptr;
    };
    static std::array<Kept, kKept> aKept{};  // the one kept
    nRow %= kProductCount;
    size_t i = 0;
    while (i < kKept && aKept[i].nRow != nRow) ++i;
    if (i == kKept) {
        i = kKept - 1;
        if (aKept[i].p) aKept[i].p->Close();
        const ProductEntry& row = ProductTable()[nRow];
        char szId[32];
        std::snprintf(szId, sizeof szId, "vx-250-%zu-1351-%u", nRow + 1, unsigned{row.nPid});
        aKept[i] = {nRow, row.pfnCreate(szId, nullptr, static_cast<int>(nRow & 1), row.pModelV2)};
    }
    for (; i > 0; --i) std::swap(aKept[i], aKept[i - 1]);
    return aKept[0].p;
}

}  // namespace orvalix::fuzz
