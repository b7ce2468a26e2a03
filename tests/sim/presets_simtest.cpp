// The launcher's product presets against the library's product table: one preset per row, in
// table order, each chosen alone by its selector, on the row's ids and USB speed, with a device
// of its own family (never the generic camera).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "core/product_entry.h"
#include "orvalix.h"
#include "sim/product_presets.h"

namespace orvalix::sim {
namespace {

// Walks the presets and the product table in step, then checks selector lookup and the launcher's
// printed list against the same presets. The size check comes first and ends the test on a
// mismatch, since one index serves both tables. Lookup must return the very element of the preset
// table, not an equal copy, so the addresses are compared.
TEST(ProductPresets, OnePerProductRowWithItsOwnPersonality) {
    const auto table = ProductTable();
    const auto& presets = ProductPresets();
    ASSERT_EQ(presets.size(), table.size());
    std::set<std::string> selectors;
    for (size_t i = 0; i < presets.size(); ++i) {
        const ProductPreset& p = presets[i];
        const ProductEntry& row = table[i];
        SCOPED_TRACE(p.szSelector);
        EXPECT_TRUE(selectors.insert(p.szSelector).second) << "selector twice";
        EXPECT_EQ(FindPreset(p.szSelector), &p);
        ASSERT_NE(row.pModelV2, nullptr);
        EXPECT_EQ(p.nProductId, row.nPid);
        EXPECT_STREQ(p.pszName, row.pModelV2->pName);
        const bool bUsb3 = (row.pModelV2->nFlag & MFLAG_USB3) != 0;
        EXPECT_EQ(p.nSpeed, bUsb3 ? 5000u : 480u);
        EXPECT_EQ(p.nEndpoint, p.eBoard == BoardClass::Sony ? 1 : 2);
        const auto pPersonality = p.pfnPersonality();
        ASSERT_NE(pPersonality, nullptr);
        EXPECT_STRNE(pPersonality->Name(), GenericPersonality().Name());
    }
}

TEST(ProductPresets, SharedNamesTakeTheFamily) {
    ASSERT_NE(FindPreset("ProdCcd06@Ccd07"), nullptr);
    EXPECT_EQ(FindPreset("ProdCcd06@Ccd07")->nProductId, 0x804D);
    EXPECT_EQ(FindPreset("ProdCcd06@Ccd06")->nProductId, 0x8045);
    // A bare name shared by several rows resolves to the first of them, so moving rows in the
    // table can change which product it selects.
    EXPECT_EQ(FindPreset("ProdCcd06"), FindPreset("ProdCcd06@Ccd06"));  // the first row of the name
    EXPECT_EQ(FindPreset("ProdSony13(USB2.0)@Sony14")->nProductId, 0x1185);
    // The stored selector carries an @family suffix only where the name alone would be ambiguous.
    EXPECT_EQ(FindPreset("ProdSony12")->szSelector, "ProdSony12");  // unique: the name alone
    EXPECT_EQ(FindPreset("ProdCcd06@Sony12"), nullptr);
}

TEST(ProductPresets, LauncherListsEveryRow) {
    FILE* f = popen(SIMCAM_RUN_PATH " --list", "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    char buf[256];
    while (fgets(buf, sizeof buf, f)) lines.emplace_back(buf);
    // pclose waits for the launcher and returns its wait status, so 0 also means a normal exit.
    EXPECT_EQ(pclose(f), 0);
    const auto& presets = ProductPresets();
    ASSERT_EQ(lines.size(), presets.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        char szSel[64], szFamily[16];
        unsigned nPid = 0, nSpeed = 0;
        // The widths 63 and 15 leave room for the terminator in the two buffers, and a result of 4
        // means that each column was parsed.
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%63s %15s 0x%4x %u", szSel, szFamily, &nPid, &nSpeed), 4) << lines[i];
        EXPECT_EQ(szSel, presets[i].szSelector);
        EXPECT_STREQ(szFamily, presets[i].pszFamily);
        EXPECT_EQ(nPid, presets[i].nProductId);
        EXPECT_EQ(nSpeed, presets[i].nSpeed);
        char szPid[16];
        std::snprintf(szPid, sizeof szPid, " 0x%04X ", presets[i].nProductId);
        // The scan above would also accept lower-case or fewer digits; searching the text pins the
        // format, for example 0x804D with a space on either side.
        EXPECT_NE(lines[i].find(szPid), std::string::npos) << lines[i];
    }
}

}  // namespace
}  // namespace orvalix::sim
