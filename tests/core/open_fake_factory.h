// Test seam: puts a recording factory into every product-table row for the life of the object,
// so that opening can be tested before the family factories exist.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "core/product_entry.h"

namespace orvalix::test {

struct FactoryCall {
    std::string strId;
    const char* pszKey;
    int nWbMode;
    const OrvalixModelInfoV2* pModel;
};

class ScopedFakeFactory {
public:
    explicit ScopedFakeFactory(PfnCreate pfn = &Create) {
        Calls().clear();
        for (ProductEntry& row : ProductTable()) {
            m_saved.push_back(row.pfnCreate);
            row.pfnCreate = pfn;
        }
    }
    ~ScopedFakeFactory() {
        size_t i = 0;
        for (ProductEntry& row : ProductTable()) row.pfnCreate = m_saved[i++];
    }
    ScopedFakeFactory(const ScopedFakeFactory&) = delete;
    ScopedFakeFactory& operator=(const ScopedFakeFactory&) = delete;

    static std::vector<FactoryCall>& Calls() {
        static std::vector<FactoryCall> calls;
        return calls;
    }

    // Records the call and returns a distinct placeholder object (never dereferenced).
    static BaseImpl* Create(const char* pszId, const char* pszKey, int nWbMode, const OrvalixModelInfoV2* pModel) {
        static std::array<std::max_align_t, 64> aObjects;
        Calls().push_back({pszId, pszKey, nWbMode, pModel});
        return reinterpret_cast<BaseImpl*>(&aObjects[(Calls().size() - 1) % aObjects.size()]);
    }

private:
    std::vector<PfnCreate> m_saved;
};

}  // namespace orvalix::test
