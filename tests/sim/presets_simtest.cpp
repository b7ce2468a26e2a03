// The launcher's product presets against the library's product table: a name appears once, and
// each names the row whose product id it carries, on that row's USB speed.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/product_entry.h"
#include "orvalix.h"
#include "sim/product_presets.h"

namespace orvalix::sim {
namespace {

TEST(ProductPresets, EachNameOnceAndMatchingItsProductRow) {
    std::set<std::string> names;
    for (const ProductPreset& p : ProductPresets()) {
        SCOPED_TRACE(p.pszName);
        EXPECT_TRUE(names.insert(p.pszName).second) << "listed twice";
        EXPECT_EQ(FindPreset(p.pszName), &p);
        const ProductEntry* pRow = FindProduct(p.nProductId);
        ASSERT_NE(pRow, nullptr);
        ASSERT_NE(pRow->pModelV2, nullptr);
        EXPECT_STREQ(pRow->pModelV2->pName, p.pszName);
        const bool bUsb3 = (pRow->pModelV2->nFlag & MFLAG_USB3) != 0;
        EXPECT_EQ(p.nSpeed, bUsb3 ? 5000u : 480u);
        EXPECT_NE(p.pfnPersonality(), nullptr);
    }
}

}  // namespace
}  // namespace orvalix::sim
