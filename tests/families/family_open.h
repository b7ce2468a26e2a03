// Builds a family's camera object through its product row, for the family test folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "core/base_impl.h"
#include "core/product_entry.h"

namespace orvalix::test {

// Ends the camera through Close() instead of delete. unique_ptr skips the deleter for a null
// pointer, so a failed open needs no check here.
struct HandleCloser {
    void operator()(BaseImpl* p) const { p->Close(); }
};

template <class TImpl>
struct FamilyCamera {
    std::unique_ptr<BaseImpl, HandleCloser> p;
    TImpl* operator->() const { return dynamic_cast<TImpl*>(p.get()); }
    // Also false when the object is of another class; test it before using operator->, which
    // returns null in that case.
    explicit operator bool() const { return p && dynamic_cast<TImpl*>(p.get()) != nullptr; }
};

template <class TImpl>
FamilyCamera<TImpl> OpenFamily(uint16_t nPid) {
    // EXPECT_NE records a missing row but carries on, so the conditional below must keep pRow from
    // being dereferenced and return an empty camera.
    const ProductEntry* pRow = FindProduct(nPid);
    EXPECT_NE(pRow, nullptr);
    char szId[64];
    std::snprintf(szId, sizeof szId, "vx-1-2-1351-%u", nPid);
    return {std::unique_ptr<BaseImpl, HandleCloser>(pRow ? pRow->pfnCreate(szId, nullptr, 1, pRow->pModelV2) : nullptr)};
}

}  // namespace orvalix::test
