// The filler contract, the load-time build and matching by product id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/product_entry.h"

namespace orvalix {
namespace {

// Index of the row whose filler the fixture calls. The product ids and record values expected
// below belong to this row, so reordering the table means changing this number too.
constexpr size_t kRowSony08 = 17;

// The starting values are picked to show untouched fields: the ids differ from what the filler
// writes, and pOut points at a sentinel, so a pointer left alone can be told from one set to null
// or to a record.
struct FillerFixture : ::testing::Test {
    ProductEntry row{0xAAAA, 0xBBBB, 0xCCCC, nullptr, nullptr, nullptr, nullptr};
    OrvalixModelInfoV2 aRecords[3]{};
    OrvalixModelInfoV2 sentinel{};
    OrvalixModelInfoV2* pOut = &sentinel;

    // Goes through the table's function pointer, as a caller of the table would. nCapacity tells
    // the filler how many elements of aRecords it may look at and must not exceed 3.
    int32_t Fill(uint64_t nCapacity) {
        return ProductTable()[kRowSony08].pfnFillModel(&row, &pOut, aRecords, nCapacity);
    }
    // The third id is expected to be 0 although it started as 0xCCCC, so an unused id has to be
    // written and not merely skipped. The ids are written even when no record can be filled.
    void ExpectIdsWritten() const {
        EXPECT_EQ(row.nPid, 0xE317);
        EXPECT_EQ(row.nPid2, 0x0B2C);
        EXPECT_EQ(row.nPid3, 0);
    }
};

TEST_F(FillerFixture, CapacityZeroWritesIdsOnly) {
    EXPECT_EQ(Fill(0), -1);
    ExpectIdsWritten();
    EXPECT_EQ(pOut, &sentinel);
    EXPECT_EQ(aRecords[0].pName, nullptr);
}

TEST_F(FillerFixture, NoFreeRecordBelowCapacity) {
    aRecords[0].pName = "taken";
    aRecords[1].pName = "taken";
    // The third record is free but lies beyond the capacity of 2. The call has to fail and leave
    // that record's name null, which shows that the search stops at the capacity.
    EXPECT_EQ(Fill(2), -1);
    ExpectIdsWritten();
    EXPECT_EQ(pOut, &sentinel);
    EXPECT_EQ(aRecords[2].pName, nullptr);
}

TEST_F(FillerFixture, TakesTheFirstFreeRecordAndClearsItsTail) {
    aRecords[0].pName = "taken";
    // A null name alone marks a record as free. This one carries leftover 0xFF bytes and a count
    // of 7, which the filler has to clear, or the unused resolutions would show up as garbage.
    std::memset(&aRecords[1].resolutions, 0xFF, sizeof aRecords[1].resolutions);
    aRecords[1].nIoControlCount = 7;
    ASSERT_EQ(Fill(3), 1);
    ExpectIdsWritten();
    ASSERT_EQ(pOut, &aRecords[1]);
    const OrvalixModelInfoV2& r = aRecords[1];
    EXPECT_STREQ(r.pName, "ProdSony08");
    EXPECT_EQ(r.nFlag, 0x81492241u);
    EXPECT_EQ(r.nMaxSpeed, 2u);
    EXPECT_EQ(r.nPreviewCount, 2u);
    EXPECT_EQ(r.nStillCount, 0u);
    EXPECT_EQ(r.nFanLevels, 1u);
    EXPECT_EQ(r.nIoControlCount, 0u);
    EXPECT_EQ(r.fPixelSizeX, 3.75f);
    EXPECT_EQ(r.fPixelSizeY, 3.75f);
    EXPECT_EQ(r.resolutions[0].width, 1920u);
    EXPECT_EQ(r.resolutions[1].height, 600u);
    // The OR is 0 just when both width and height are 0, so one comparison checks the pair.
    for (size_t k = 2; k < 16; ++k) EXPECT_EQ(r.resolutions[k].width | r.resolutions[k].height, 0u) << k;
    EXPECT_EQ(aRecords[2].pName, nullptr);
}

TEST(ProductTable, LoadGivesRowIRecordIInBothArrays) {
    const auto table = ProductTable();
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].pModelV2, &ModelRecordsV2()[i]) << i;
        EXPECT_EQ(table[i].pModel, &ModelRecords()[i]) << i;
    }
    FillModelRecords();  // once only: a second call changes nothing
    EXPECT_EQ(table[86].pModelV2, &ModelRecordsV2()[86]);
    EXPECT_STREQ(table[86].pModelV2->pName, "ProdSony18(USB2.0)");
}

// Twins with equal records are told apart by address only.
TEST(ProductTable, TwinRowsHaveEqualRecordsAtDifferentAddresses) {
    const auto table = ProductTable();
    for (auto [a, b] : {std::pair<size_t, size_t>{8, 9}, {32, 67}, {33, 68}}) {
        EXPECT_NE(table[a].pModelV2, table[b].pModelV2);
        // The byte comparison covers pointer members as well, so twins pass when their name
        // pointers hold the same address, not merely equal text.
        EXPECT_EQ(std::memcmp(table[a].pModelV2, table[b].pModelV2, sizeof(OrvalixModelInfoV2)), 0) << a;
        EXPECT_NE(table[a].pfnCreate, table[b].pfnCreate) << a;
    }
}

TEST(ProductTable, MatchByProductId) {
    const auto table = ProductTable();
    struct Case {
        uint16_t nPid;
        int nRow;  // -1: no row
    } cases[] = {
        {0x0000, -1}, {0x1234, -1}, {0xFFFF, -1}, {0xB122, 0},  {0x0B2B, 2},
        {0x0D86, 81}, {0x0D87, 82}, {0x0D8B, 86}, {0x804A, 25}, {0xE217, 18},
    };
    for (const Case& c : cases) {
        const ProductEntry* p = FindProduct(c.nPid);
        EXPECT_EQ(p, c.nRow < 0 ? nullptr : &table[size_t(c.nRow)]) << c.nPid;
    }
    const ProductEntry* p = FindProduct(0x0D87);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->pModelV2->pName, "ProdSony01(USB2.0)");
    EXPECT_EQ(p->pModelV2->nFlag, 0x836B2581u);
    EXPECT_EQ(p->pModelV2->nFlag & MFLAG_USB3, 0u);
    EXPECT_EQ(FindProduct(0x0D86)->pModelV2->nFlag, 0x836B24C1u);
}

TEST(ProductTable, EveryIdFindsItsOwnRow) {
    const auto table = ProductTable();
    for (const ProductEntry& row : table) {
        // Compared by address, so a product id shared by two rows would fail for one of them.
        EXPECT_EQ(FindProduct(row.nPid), &row);
        // Zero means that the row has no second id; looking it up would fail, since 0x0000 has to
        // match no row.
        if (row.nPid2 != 0) {
            EXPECT_EQ(FindProduct(row.nPid2), &row);
        }
    }
}

}  // namespace
}  // namespace orvalix
