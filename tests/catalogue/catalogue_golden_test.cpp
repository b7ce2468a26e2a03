// Compares the compiled product table and model records field by field with the golden
// catalogue data in tests/data, and recounts the model flag bits per family.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "catalogue/product_lines.h"
#include "core/product_entry.h"

namespace orvalix {
namespace {

// Cells are split at every comma, with no quoting, and an empty last cell is dropped, so rows can
// differ in length. A file that cannot be opened records a failure and yields no rows; the tests
// that need a fixed row count then stop at their size assertions.
std::vector<std::vector<std::string>> ReadCsv(const std::string& name) {
    std::ifstream in(std::string(ORVALIX_TEST_DATA) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// Base 0 takes the base from the prefix, so "0x10" gives 16 and "16" gives 16, but "010" is octal
// 8. The result is 64 bits wide because some flag words do not fit in 32. Text without a number
// throws.
uint64_t Num(const std::string& s) { return std::stoull(s, nullptr, 0); }

// Family lists sit inside one CSV cell, so they are separated by blanks rather than commas. An
// empty cell gives an empty list.
std::vector<std::string> Words(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string w; ss >> w;) out.push_back(w);
    return out;
}

struct GoldenSize {
    uint32_t nWidth, nHeight, nNum, nDen;
};

// Groups the size rows by the table name in column 0. Column 1 is the position within the table.
std::map<std::string, std::vector<GoldenSize>> GoldenSizes() {
    std::map<std::string, std::vector<GoldenSize>> tables;
    for (const auto& c : ReadCsv("catalogue_sizes.csv")) {
        auto& t = tables[c.at(0)];
        // Checked before the append, so the rows of one table must be listed in order from 0; the
        // third row of a table must carry 2.
        EXPECT_EQ(Num(c.at(1)), t.size());
        t.push_back({uint32_t(Num(c.at(2))), uint32_t(Num(c.at(3))), uint32_t(Num(c.at(4))), uint32_t(Num(c.at(5)))});
    }
    return tables;
}

// The family list macro pairs each family's name as text with the address of its Create function,
// so a name read from the CSV can be compared with a table row's factory pointer.
std::map<std::string, PfnCreate> FactoriesByFamily() {
    return {
#define ORVALIX_FACTORY_BY_NAME_(F) {#F, &Create##F},
        ORVALIX_CAMERA_FAMILIES(ORVALIX_FACTORY_BY_NAME_)
#undef ORVALIX_FACTORY_BY_NAME_
    };
}

TEST(CatalogueGolden, EveryRowMatchesTheGoldenData) {
    const auto golden = ReadCsv("catalogue_products.csv");
    const auto sizes = GoldenSizes();
    const auto factories = FactoriesByFamily();
    const auto table = ProductTable();
    const auto recordsV2 = ModelRecordsV2();
    const auto records = ModelRecords();
    // All four counts are asserted before the loop, because it uses the golden row's index for the
    // other three arrays without a bounds check.
    ASSERT_EQ(golden.size(), 87u);
    ASSERT_EQ(table.size(), 87u);
    ASSERT_EQ(recordsV2.size(), 87u);
    ASSERT_EQ(records.size(), 87u);

    for (size_t i = 0; i < golden.size(); ++i) {
        const auto& g = golden[i];
        SCOPED_TRACE("row " + g.at(0) + " " + g.at(2));
        // Must hold before the plain g[...] accesses below, which reach up to g[14].
        ASSERT_EQ(g.size(), 15u);
        ASSERT_EQ(Num(g[0]), i);
        const ProductEntry& row = table[i];
        EXPECT_EQ(row.nPid, Num(g[3]));
        EXPECT_EQ(row.nPid2, Num(g[4]));
        EXPECT_EQ(row.nPid3, Num(g[5]));
        EXPECT_EQ(FamilyName(kModelRows[i].eFamily), g[1]);
        ASSERT_TRUE(factories.count(g[1]));
        EXPECT_EQ(row.pfnCreate, factories.at(g[1]));
        // Compares addresses, not contents: row i has to point at record i of each array, so an
        // equal record elsewhere does not pass.
        ASSERT_EQ(row.pModelV2, &recordsV2[i]);
        ASSERT_EQ(row.pModel, &records[i]);

        const OrvalixModelInfoV2& v2 = *row.pModelV2;
        ASSERT_NE(v2.pName, nullptr);
        EXPECT_EQ(std::string(v2.pName), g[2]);
        EXPECT_EQ(v2.nFlag, Num(g[6]));
        EXPECT_EQ(v2.nMaxSpeed, Num(g[7]));
        EXPECT_EQ(v2.nPreviewCount, Num(g[8]));
        EXPECT_EQ(v2.nStillCount, Num(g[9]));
        EXPECT_EQ(v2.nFanLevels, Num(g[10]));
        EXPECT_EQ(v2.nIoControlCount, Num(g[11]));
        // The decimal text is rounded to the nearest float, just as a float literal is, so exact
        // comparison works here.
        EXPECT_EQ(v2.fPixelSizeX, std::strtof(g[12].c_str(), nullptr));
        EXPECT_EQ(v2.fPixelSizeY, std::strtof(g[13].c_str(), nullptr));

        ASSERT_TRUE(sizes.count(g[14]));
        const auto& res = sizes.at(g[14]);
        ASSERT_EQ(kModelRows[i].sizes.size(), res.size());
        // All 16 slots are compared, not only the used ones. With a two-entry golden table, slots
        // 2 to 15 must read 0 x 0.
        for (size_t k = 0; k < 16; ++k) {
            const GoldenSize want = k < res.size() ? res[k] : GoldenSize{0, 0, 0, 0};
            EXPECT_EQ(v2.resolutions[k].width, want.nWidth) << k;
            EXPECT_EQ(v2.resolutions[k].height, want.nHeight) << k;
            // The ratio comes from the model row's own list, which ends at res.size(), so the zero
            // slots have no ratio to read.
            if (k < res.size()) {
                EXPECT_EQ(kModelRows[i].sizes[k].nRatioNumerator, want.nNum) << k;
                EXPECT_EQ(kModelRows[i].sizes[k].nRatioDenominator, want.nDen) << k;
            }
        }

        const OrvalixModelInfo& old = *row.pModel;
        EXPECT_EQ(old.pName, v2.pName);
        // The cast drops the high half of the golden word: 0x100080004 must appear here as
        // 0x80004.
        EXPECT_EQ(old.nFlag, uint32_t(Num(g[6])));
        EXPECT_EQ(old.nMaxSpeed, v2.nMaxSpeed);
        EXPECT_EQ(old.nPreviewCount, v2.nPreviewCount);
        EXPECT_EQ(old.nStillCount, v2.nStillCount);
        for (size_t k = 0; k < 16; ++k) {
            EXPECT_EQ(old.resolutions[k].width, v2.resolutions[k].width);
            EXPECT_EQ(old.resolutions[k].height, v2.resolutions[k].height);
        }
    }
}

TEST(CatalogueGolden, ResolutionTablesServeTheirFamilies) {
    for (const auto& c : ReadCsv("catalogue_sizes.csv")) {
        const auto listed = Words(c.at(6));
        const std::set<std::string> families(listed.begin(), listed.end());
        for (const ModelRow& model : kModelRows) {
            const bool bListed = families.count(FamilyName(model.eFamily)) > 0;
            // The length test comes first so that a model with a shorter list is never indexed
            // past its end.
            const bool bUses = model.sizes.size() > Num(c.at(1)) &&
                               model.sizes[Num(c.at(1))].nWidth == Num(c.at(2)) &&
                               model.sizes[Num(c.at(1))].nHeight == Num(c.at(3));
            // The check runs one way only. An unlisted family may have the same size at the same
            // position, since different tables can share entries.
            if (bListed) {
                EXPECT_TRUE(bUses) << FamilyName(model.eFamily) << " table " << c.at(0);
            }
        }
    }
}

// The older record keeps only the low 32 bits: the format bits of these CCD rows are lost.
TEST(CatalogueGolden, OlderRecordTruncatesTheFlagWord) {
    const auto table = ProductTable();
    const std::pair<size_t, uint32_t> cases[] = {{16, 0x4}, {25, 0x80004}, {28, 0x80004}, {38, 0x80004}};
    for (const auto& [nRow, nFlag] : cases) {
        EXPECT_EQ(table[nRow].pModel->nFlag, nFlag) << nRow;
        EXPECT_GT(table[nRow].pModelV2->nFlag, 0xFFFFFFFFull) << nRow;
    }
}

TEST(CatalogueGolden, FlagCensusPerBit) {
    const auto census = ReadCsv("catalogue_flag_census.csv");
    // Pairs each name with the header's constant, so the census file is checked for the right name
    // as well as the right number.
    const std::map<std::string, uint64_t> names = {
        {"MFLAG_HZ", MFLAG_HZ},
        {"MFLAG_CCD_VGA", MFLAG_CCD_VGA},
        {"MFLAG_CCD_PAL", MFLAG_CCD_PAL},
        {"MFLAG_ROI_RESTORE", MFLAG_ROI_RESTORE},
        {"MFLAG_MONO", MFLAG_MONO},
        {"MFLAG_BINSKIP", MFLAG_BINSKIP},
        {"MFLAG_USB3", MFLAG_USB3},
        {"MFLAG_TEC", MFLAG_TEC},
        {"MFLAG_USB2", MFLAG_USB2},
        {"MFLAG_USB", MFLAG_USB},
        {"MFLAG_GETTEMPERATURE", MFLAG_GETTEMPERATURE},
        {"MFLAG_RAW12", MFLAG_RAW12},
        {"MFLAG_RAW14", MFLAG_RAW14},
        {"MFLAG_FAN", MFLAG_FAN},
        {"MFLAG_TEC_ONOFF", MFLAG_TEC_ONOFF},
        {"MFLAG_TRIGGER_SOFT", MFLAG_TRIGGER_SOFT},
        {"MFLAG_TRIGGER_SINGLE", MFLAG_TRIGGER_SINGLE},
        {"MFLAG_BLACKLEVEL", MFLAG_BLACKLEVEL},
        {"MFLAG_NO_PMQOS", MFLAG_NO_PMQOS},
        {"MFLAG_HW_AE", MFLAG_HW_AE},
        {"MFLAG_CG", MFLAG_CG},
        {"MFLAG_RAW8", MFLAG_RAW8},
        {"MFLAG_PIXFMT_9", MFLAG_PIXFMT_9},
        {"MFLAG_PIXFMT_10", MFLAG_PIXFMT_10},
    };
    ASSERT_EQ(census.size(), names.size());
    const auto table = ProductTable();
    uint64_t nCensusBits = 0;
    for (const auto& c : census) {
        SCOPED_TRACE(c.at(1));
        const uint64_t nBit = Num(c.at(0));
        ASSERT_TRUE(names.count(c.at(1)));
        EXPECT_EQ(names.at(c.at(1)), nBit);
        // Collects every bit the census knows, for the check after the loop that no row carries a
        // bit missing from it.
        nCensusBits |= nBit;
        size_t nRows = 0;
        std::set<std::string> families;
        for (size_t i = 0; i < table.size(); ++i) {
            if ((table[i].pModelV2->nFlag & nBit) == 0) continue;
            ++nRows;
            families.insert(FamilyName(kModelRows[i].eFamily));
        }
        EXPECT_EQ(nRows, Num(c.at(2)));
        const auto want = Words(c.at(3));
        // Compared as sets, so several rows of one family count once and the order in the file
        // does not matter.
        EXPECT_EQ(families, std::set<std::string>(want.begin(), want.end()));
    }
    for (const ProductEntry& row : table) EXPECT_EQ(row.pModelV2->nFlag & ~nCensusBits, 0u) << row.pModelV2->pName;
}

// Each USB 2.0 row is its USB 3 twin with its own ids and name and MFLAG_USB2 for MFLAG_USB3.
TEST(CatalogueGolden, Usb2RowsDeriveFromTheirTwin) {
    const auto table = ProductTable();
    size_t nPairs = 0;
    for (size_t i = 0; i + 1 < table.size(); ++i) {
        const OrvalixModelInfoV2& a = *table[i].pModelV2;
        const OrvalixModelInfoV2& b = *table[i + 1].pModelV2;
        // A row with MFLAG_USB2 is taken as the second of a pair, which requires its twin to be
        // the row directly before it.
        if ((b.nFlag & MFLAG_USB2) == 0) continue;
        ++nPairs;
        EXPECT_EQ(std::string(b.pName), std::string(a.pName) + "(USB2.0)");
        // For example, 0x87694649 becomes 0x87694709: bit 0x40 goes and bit 0x100 comes.
        EXPECT_EQ(b.nFlag, (a.nFlag & ~MFLAG_USB3) | MFLAG_USB2);
        EXPECT_EQ(table[i].pfnCreate, table[i + 1].pfnCreate);
        EXPECT_EQ(kModelRows[i].eFamily, kModelRows[i + 1].eFamily);
        // Works on copies so that the two fields meant to differ can be blanked and the rest
        // compared in one go.
        OrvalixModelInfoV2 x = a, y = b;
        x.pName = y.pName = nullptr;
        x.nFlag = y.nFlag = 0;
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << a.pName;
    }
    // Keeps the test from passing when the loop finds no pairs or too few.
    EXPECT_EQ(nPairs, 30u);
}

}  // namespace
}  // namespace orvalix
