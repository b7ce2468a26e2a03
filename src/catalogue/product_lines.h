// The product catalogue as data: one line per camera family in product-table order, expanded
// into the 87 product-table rows (a family on the CEzusbSony board gives its USB 3 row and then
// its "(USB2.0)" row). Compile-time checks below keep the table's invariants.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "catalogue/families.h"
#include "catalogue/resolution_tables.h"
#include "core/product_entry.h"
#include "orvalix.h"

namespace orvalix {

// One family's products. The USB 2.0 row, where there is one, takes its own ids and name and
// otherwise the USB 3 row's values, with MFLAG_USB2 in place of MFLAG_USB3.
struct ProductLine {
    Family eFamily;
    // Not a key: Cmos05, Cmos06 and Cmos07 all carry "ProdCmos05", so products are told apart by
    // their ids.
    const char* pszName;
    const char* pszUsb2Name;  // null: the family has one row
    // Must not be 0, and must differ from every other id in the table, the second ids and USB 2.0
    // ids included.
    uint16_t nPid;
    // A second id that finds the same row; 0 where there is none.
    uint16_t nPid2;
    // Non-zero exactly where pszUsb2Name is set.
    uint16_t nUsb2Pid;
    // May be 0 even where there is a USB 2.0 row, as for Sony02.
    uint16_t nUsb2Pid2;
    // Needs 64 bits: Ccd12, for one, has 0x100000004, which does not fit in 32.
    uint64_t nFlag;
    // From 1 to 4.
    uint32_t nMaxSpeed;
    // Must equal the number of entries in sizes, from 1 to 16.
    uint32_t nPreviewCount;
    // At most nPreviewCount.
    uint32_t nStillCount;
    // Above 0 exactly where nFlag has MFLAG_FAN, and at most 2.
    uint32_t nFanLevels;
    // Width and height are kept apart because pixels need not be square: Ccd06 has 8.6 by 8.3.
    float fPixelSizeX;
    float fPixelSizeY;
    // Only a view: the entries belong to a table that several families may share, so changing one
    // table changes each family that names it.
    std::span<const ResolutionEntry> sizes;
};

// clang-format off
inline constexpr ProductLine kProductLines[] = {
// {family, name, USB 2.0 name, pid, pid2, USB 2.0 pid, pid2, nFlag, max speed, preview, still, fan,
//  pixel width, height (um), sizes}
    {Family::Cmos05, "ProdCmos05", nullptr, 0xB122, 0, 0, 0, 0x80400209, 4, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Cmos06, "ProdCmos05", nullptr, 0xB123, 0, 0, 0, 0x80402209, 4, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Cmos07, "ProdCmos05", nullptr, 0xB133, 0x0B2B, 0, 0, 0x80682209, 4, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Cmos01, "ProdCmos01", nullptr, 0xB121, 0, 0, 0, 0x80402219, 4, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Cmos02, "ProdCmos01", nullptr, 0xB135, 0x0B2A, 0, 0, 0x80682219, 4, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Cmos03, "ProdCmos03", nullptr, 0xB124, 0, 0, 0, 0x80402219, 4, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Cmos04, "ProdCmos03", nullptr, 0xB134, 0x0B4C, 0, 0, 0x80682219, 4, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Cmos08, "ProdCmos08", nullptr, 0xB310, 0, 0, 0, 0x80400201, 2, 2, 0, 0, 2.2f, 2.2f, kSizesB},
    {Family::Ccd01, "ProdCcd01", nullptr, 0x8031, 0, 0, 0, 0x80000012, 1, 1, 0, 0, 5.6f, 5.6f, kSizesC},
    {Family::Ccd02, "ProdCcd01", nullptr, 0x8306, 0, 0, 0, 0x80000012, 1, 1, 0, 0, 5.6f, 5.6f, kSizesC},
    {Family::Ccd03, "ProdCcd01", nullptr, 0x8307, 0, 0, 0, 0x80080012, 1, 1, 0, 0, 5.6f, 5.6f, kSizesC},
    {Family::Ccd04, "ProdCcd04", nullptr, 0x0B8F, 0, 0, 0, 0x80082012, 3, 1, 0, 0, 5.6f, 5.6f, kSizesC},
    {Family::Ccd05, "ProdCcd05", nullptr, 0x0C10, 0, 0, 0, 0x80082002, 3, 1, 0, 0, 5.6f, 5.6f, kSizesC},
    {Family::Ccd06, "ProdCcd06", nullptr, 0x8045, 0, 0, 0, 0x80000014, 1, 1, 0, 0, 8.6f, 8.3f, kSizesD},
    {Family::Ccd10, "ProdCcd10", nullptr, 0x8044, 0, 0, 0, 0x80000004, 1, 1, 0, 0, 8.6f, 8.3f, kSizesD},
    {Family::Ccd08, "ProdCcd08", nullptr, 0x8047, 0, 0, 0, 0x80000014, 1, 1, 0, 0, 8.6f, 8.3f, kSizesD},
    {Family::Ccd12, "ProdCcd12", nullptr, 0x8046, 0, 0, 0, 0x100000004, 1, 1, 0, 0, 8.6f, 8.3f, kSizesE},
    {Family::Sony08, "ProdSony08", "ProdSony08(USB2.0)", 0xE317, 0x0B2C, 0xE217, 0x0B2D, 0x81492241, 2, 2, 0, 1, 3.75f, 3.75f, kSizesF},
    {Family::Sony02, "ProdSony02", "ProdSony02(USB2.0)", 0x3723, 0, 0x4723, 0, 0x81002041, 2, 2, 2, 0, 3.75f, 3.75f, kSizesF},
    {Family::Sony03, "ProdSony03", "ProdSony03(USB2.0)", 0x4006, 0, 0x4007, 0, 0x81002041, 2, 1, 0, 0, 5.86f, 5.86f, kSizesG},
    {Family::Sony04, "ProdSony04", "ProdSony04(USB2.0)", 0x4000, 0, 0x4001, 0, 0x81004041, 2, 2, 2, 0, 2.4f, 2.4f, kSizesH},
    {Family::Ccd13, "ProdCcd12", nullptr, 0x804A, 0, 0, 0, 0x100080004, 1, 1, 0, 0, 8.6f, 8.3f, kSizesE},
    {Family::Ccd07, "ProdCcd06", nullptr, 0x804D, 0, 0, 0, 0x80080014, 1, 1, 0, 0, 8.6f, 8.3f, kSizesD},
    {Family::Ccd09, "ProdCcd08", nullptr, 0x804C, 0, 0, 0, 0x80080014, 1, 1, 0, 0, 8.6f, 8.3f, kSizesD},
    {Family::Ccd11, "ProdCcd10", nullptr, 0x804B, 0, 0, 0, 0x100080004, 1, 1, 0, 0, 8.6f, 8.3f, kSizesE},
    {Family::Cmos11, "ProdCmos11", nullptr, 0x0B8C, 0, 0, 0, 0x84482229, 2, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Cmos10, "ProdCmos10", nullptr, 0x1003, 0x0B4F, 0, 0, 0x80682209, 4, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Cmos09, "ProdCmos09", nullptr, 0x1004, 0x0B8B, 0, 0, 0x80682219, 4, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Sony06, "ProdSony06", "ProdSony06(USB2.0)", 0x0B8D, 0, 0x0B8E, 0, 0x81492259, 2, 1, 0, 1, 5.86f, 5.86f, kSizesG},
    {Family::Sony05, "ProdSony05", "ProdSony05(USB2.0)", 0x0B4D, 0, 0x0B4E, 0, 0x85492269, 2, 2, 0, 1, 3.75f, 3.75f, kSizesA},
    {Family::Sony10, "ProdSony10", "ProdSony10(USB2.0)", 0x0C11, 0, 0x0C12, 0, 0x81494259, 2, 2, 0, 1, 2.4f, 2.4f, kSizesI},
    {Family::Ccd14, "ProdCcd12", nullptr, 0x805A, 0, 0, 0, 0x300080004, 3, 1, 0, 0, 8.6f, 8.3f, kSizesE},
    {Family::Sony11, "ProdSony11", "ProdSony11(USB2.0)", 0x100B, 0x0C13, 0x1010, 0x0C14, 0x81494249, 2, 2, 0, 1, 2.4f, 2.4f, kSizesI},
    {Family::Sony15, "ProdSony15", "ProdSony15(USB2.0)", 0x1102, 0x0C15, 0x1103, 0x0C16, 0x81492241, 3, 3, 0, 1, 3.8f, 3.8f, kSizesJ},
    {Family::Sony13, "ProdSony13", "ProdSony13(USB2.0)", 0x1104, 0x0C70, 0x1105, 0x0C71, 0x81492251, 3, 3, 0, 1, 3.8f, 3.8f, kSizesJ},
    {Family::Cmos13, "ProdCmos13", nullptr, 0x10FE, 0x0C76, 0, 0, 0x84482209, 2, 1, 0, 0, 2.9f, 2.9f, kSizesK},
    {Family::Sony19, "ProdSony19", "ProdSony19(USB2.0)", 0x1112, 0x0C77, 0x1113, 0x0C78, 0x81492241, 2, 3, 3, 1, 2.4f, 2.4f, kSizesL},
    {Family::Cmos12, "ProdCmos12", nullptr, 0x0C79, 0, 0, 0, 0x84482219, 2, 1, 0, 0, 2.9f, 2.9f, kSizesK},
    {Family::Sony24, "ProdSony24", "ProdSony24(USB2.0)", 0x0C7C, 0, 0x0C7D, 0, 0x81484259, 2, 2, 0, 0, 2.4f, 2.4f, kSizesI},
    {Family::Sony22, "ProdSony22", "ProdSony22(USB2.0)", 0x0C7A, 0, 0x0C7B, 0, 0x81484249, 2, 2, 0, 0, 2.4f, 2.4f, kSizesI},
    {Family::Sony16, "ProdSony15", "ProdSony15(USB2.0)", 0x1182, 0x0C84, 0x1183, 0x0C85, 0x81692241, 3, 3, 0, 1, 3.8f, 3.8f, kSizesM},
    {Family::Sony14, "ProdSony13", "ProdSony13(USB2.0)", 0x1184, 0x0C86, 0x1185, 0x0C87, 0x81692251, 3, 3, 0, 1, 3.8f, 3.8f, kSizesM},
    {Family::Sony27, "ProdSony27", "ProdSony27(USB2.0)", 0x0D30, 0, 0x0D31, 0, 0x81482659, 2, 1, 0, 0, 6.9f, 6.9f, kSizesN},
    {Family::Sony30, "ProdSony30", "ProdSony30(USB2.0)", 0x0D32, 0, 0x0D33, 0, 0x85482649, 2, 1, 0, 0, 3.75f, 3.75f, kSizesK},
    {Family::Sony28, "ProdSony28", "ProdSony28(USB2.0)", 0x0C7E, 0, 0x0C7F, 0, 0x85482649, 2, 1, 0, 0, 2.9f, 2.9f, kSizesK},
    {Family::Sony26, "ProdSony26", "ProdSony26(USB2.0)", 0x0C82, 0, 0x0C83, 0, 0x85482669, 2, 2, 0, 0, 3.75f, 3.75f, kSizesA},
    {Family::Sony29, "ProdSony29", "ProdSony29(USB2.0)", 0x0C80, 0, 0x0C81, 0, 0x85482659, 2, 1, 0, 0, 2.9f, 2.9f, kSizesK},
    {Family::Sony07, "ProdSony06", "ProdSony06(USB2.0)", 0x0D36, 0, 0x0D37, 0, 0x81492259, 2, 1, 0, 1, 5.86f, 5.86f, kSizesG},
    {Family::Sony09, "ProdSony08", "ProdSony08(USB2.0)", 0x0D3A, 0, 0x0D3B, 0, 0x81492249, 2, 2, 0, 1, 3.75f, 3.75f, kSizesF},
    {Family::Sony20, "ProdSony19", "ProdSony19(USB2.0)", 0x11A2, 0x0D34, 0x11A3, 0x0D35, 0x81492649, 2, 4, 4, 2, 2.4f, 2.4f, kSizesO},
    {Family::Sony17, "ProdSony17", "ProdSony17(USB2.0)", 0x11A0, 0x0D38, 0x11A1, 0x0D39, 0x81492659, 2, 4, 4, 2, 2.4f, 2.4f, kSizesO},
    {Family::Sony25, "ProdSony24", "ProdSony24(USB2.0)", 0x0D82, 0, 0x0D83, 0, 0x81484659, 2, 2, 0, 0, 2.4f, 2.4f, kSizesI},
    {Family::Sony23, "ProdSony22", "ProdSony22(USB2.0)", 0x0D80, 0, 0x0D81, 0, 0x81484649, 2, 2, 0, 0, 2.4f, 2.4f, kSizesI},
    {Family::Sony12, "ProdSony12", "ProdSony12(USB2.0)", 0x0D84, 0, 0x0D85, 0, 0x87694649, 2, 4, 4, 2, 4.63f, 4.63f, kSizesP},
    {Family::Sony01, "ProdSony01", "ProdSony01(USB2.0)", 0x0D86, 0, 0x0D87, 0, 0x836B24C1, 3, 4, 0, 1, 2.4f, 2.4f, kSizesQ},
    {Family::Sony21, "ProdSony21", "ProdSony21(USB2.0)", 0x11E6, 0x0D88, 0x11E7, 0x0D89, 0x83492649, 3, 4, 4, 2, 2.4f, 2.4f, kSizesQ},
    {Family::Sony18, "ProdSony18", "ProdSony18(USB2.0)", 0x11EC, 0x0D8A, 0x11ED, 0x0D8B, 0x83492659, 3, 4, 4, 2, 2.4f, 2.4f, kSizesQ},
};
// clang-format on

// One row of the product table with everything its model record holds.
struct ModelRow {
    // Decides which factory the product table puts in this row; both rows of a pair hold the same
    // family and so share one factory.
    Family eFamily;
    const char* pszName;
    uint16_t nPid;
    uint16_t nPid2;
    uint64_t nFlag;
    uint32_t nMaxSpeed;
    uint32_t nPreviewCount;
    uint32_t nStillCount;
    uint32_t nFanLevels;
    float fPixelSizeX;
    float fPixelSizeY;
    std::span<const ResolutionEntry> sizes;
};

// Counts two rows for a line with a USB 2.0 name and one otherwise: 27 single lines and 30 pairs
// give 27 + 60 = 87.
constexpr size_t CountProductRows(std::span<const ProductLine> lines) {
    size_t n = 0;
    for (const ProductLine& line : lines) n += line.pszUsb2Name ? 2 : 1;
    return n;
}

// Gives the USB 3 row of a pair, or the sole row of a line without one, with the line's values
// unchanged.
constexpr ModelRow Usb3OrOnlyRow(const ProductLine& line) {
    return {line.eFamily, line.pszName, line.nPid, line.nPid2, line.nFlag, line.nMaxSpeed, line.nPreviewCount,
            line.nStillCount, line.nFanLevels, line.fPixelSizeX, line.fPixelSizeY, line.sizes};
}

constexpr ModelRow Usb2Row(const ProductLine& line) {
    // Starts from a full copy, so speed, counts, fan levels, pixel size and sizes agree within a
    // pair; a field added to ModelRow is shared too unless it is replaced below.
    ModelRow model = Usb3OrOnlyRow(line);
    model.pszName = line.pszUsb2Name;
    model.nPid = line.nUsb2Pid;
    model.nPid2 = line.nUsb2Pid2;
    // Clears one USB bit and sets the other, leaving the rest of the flags as they are. The two
    // rows therefore differ in no other capability.
    model.nFlag = (line.nFlag & ~MFLAG_USB3) | MFLAG_USB2;
    return model;
}

// Worked out from the lines, so the arrays sized by it grow with the catalogue.
inline constexpr size_t kProductRowCount = CountProductRows(kProductLines);
// kProductCount is set apart from this list, so adding or removing a line means changing it too,
// or the build stops here.
static_assert(kProductRowCount == static_cast<size_t>(kProductCount));

// Built at compile time in line order. The index of a row here is also its index in the product
// table and the number its filler is made with, so reordering lines moves all three together. The
// first 17 lines give one row each, rows 0 to 16; Sony08 then takes rows 17 and 18, and Sony02
// rows 19 and 20.
inline constexpr std::array<ModelRow, kProductRowCount> kModelRows = [] {
    std::array<ModelRow, kProductRowCount> aRows{};
    size_t nRow = 0;
    for (const ProductLine& line : kProductLines) {
        aRows[nRow++] = Usb3OrOnlyRow(line);
        // The USB 2.0 row directly follows its USB 3 row.
        if (line.pszUsb2Name) aRows[nRow++] = Usb2Row(line);
    }
    return aRows;
}();

namespace catalogue_checks {

// Counts lines per family, so both a family left out (0) and one listed twice (2) fail. The size
// check alone would miss one of each, since they cancel out.
constexpr bool EveryFamilyOnce() {
    std::array<int, kFamilyCount> aSeen{};
    for (const ProductLine& line : kProductLines) ++aSeen[static_cast<size_t>(line.eFamily)];
    for (int n : aSeen)
        if (n != 1) return false;
    return true;
}

// A pair exactly where the family is on the CEzusbSony board; its USB 3 row carries MFLAG_USB3
// and not MFLAG_USB2, its USB 2.0 name is the USB 3 name with "(USB2.0)" appended.
constexpr bool PairsFollowTheUsb2Rule() {
    for (const ProductLine& line : kProductLines) {
        const bool bPair = line.pszUsb2Name != nullptr;
        // Fails both ways: a board family without a USB 2.0 name, and any other family with one.
        if (bPair != IsSonyBoard(line.eFamily)) return false;
        if (!bPair) {
            // A single-row line must leave the USB 2.0 ids at 0, since no row would carry them,
            // and may have neither USB speed flag.
            if (line.nUsb2Pid != 0 || line.nUsb2Pid2 != 0 || (line.nFlag & (MFLAG_USB3 | MFLAG_USB2))) return false;
            continue;
        }
        // nUsb2Pid2 is not tested, as a pair may do without a second id. MFLAG_USB2 must be absent
        // from the line because Usb2Row is what adds it.
        if (line.nUsb2Pid == 0 || (line.nFlag & MFLAG_USB3) == 0 || (line.nFlag & MFLAG_USB2) != 0) return false;
        const std::string_view name = line.pszName;
        const std::string_view usb2 = line.pszUsb2Name;
        // The suffix is 8 characters long, so "ProdSony08" with 10 needs a USB 2.0 name of 18. The
        // length is compared first so that the substr calls after it stay within the string.
        if (usb2.size() != name.size() + 8 || usb2.substr(0, name.size()) != name ||
            usb2.substr(name.size()) != "(USB2.0)")
            return false;
    }
    return true;
}

// Gathers the ids of all rows into one list, because a lookup by id matches either column and a
// repeated id would make the later row unreachable by it. The expected total also catches an id
// that was added or lost without creating a duplicate.
constexpr bool NonZeroPidsUnique(size_t nExpected) {
    // Room for two ids per row, 174 in all; the unused tail is never compared, as the loops stop
    // at n.
    std::array<uint16_t, 2 * kProductRowCount> aPids{};
    size_t n = 0;
    for (const ModelRow& model : kModelRows) {
        // 0 stands for no id, so a row with it here could not be looked up by its main id.
        if (model.nPid == 0) return false;
        aPids[n++] = model.nPid;
        if (model.nPid2 != 0) aPids[n++] = model.nPid2;
    }
    // The inner loop starts at i + 1, so each pair is compared once and no id is compared with
    // itself.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (aPids[i] == aPids[j]) return false;
    return n == nExpected;
}

constexpr bool RecordsFit() {
    for (const ModelRow& model : kModelRows) {
        // The sizes are copied into a model record by their own length while readers are given
        // nPreviewCount, so the two must agree. At least one size is required.
        if (model.sizes.size() != model.nPreviewCount || model.nPreviewCount < 1 || model.nPreviewCount > 16) return false;
        if (model.nStillCount > model.nPreviewCount) return false;
        if (model.nMaxSpeed < 1 || model.nMaxSpeed > 4) return false;
        // Compares two yes-or-no answers: one fan level without MFLAG_FAN fails, and so does the
        // flag with 0 levels.
        if ((model.nFanLevels > 0) != ((model.nFlag & MFLAG_FAN) != 0) || model.nFanLevels > 2) return false;
        // Written as a negated comparison so that a NaN fails as well as zero and negative values.
        if (!(model.fPixelSizeX > 0.0f) || !(model.fPixelSizeY > 0.0f)) return false;
        for (size_t i = 0; i < model.sizes.size(); ++i) {
            const ResolutionEntry& e = model.sizes[i];
            // Ratios are whole numbers, 1, 2 or 3 over 1.
            if (e.nRatioDenominator != 1 || e.nRatioNumerator < 1 || e.nRatioNumerator > 3) return false;
            // The first size must have the ratio 1; the later ones may have any of the three.
            if (i == 0 && e.nRatioNumerator != 1) return false;
        }
    }
    return true;
}

// Counts rows, not lines, so a flag on a paired line adds 2. A mask of several bits would count a
// row that has any one of them.
constexpr size_t RowsWith(uint64_t nBit) {
    size_t n = 0;
    for (const ModelRow& model : kModelRows) n += (model.nFlag & nBit) ? 1 : 0;
    return n;
}

// Joins the flags of all rows, to be held against the list of known bits at the end of the census.
constexpr uint64_t AllFlags() {
    uint64_t n = 0;
    for (const ModelRow& model : kModelRows) n |= model.nFlag;
    return n;
}

// With EveryFamilyOnce this ties the list to the family enum: a new family fails to build until it
// has its line.
static_assert(std::size(kProductLines) == kFamilyCount, "one line per family");
static_assert(EveryFamilyOnce());
static_assert(PairsFollowTheUsb2Rule());
// 87 main ids plus 28 non-zero second ids. Adding a product means raising this number by its ids.
static_assert(NonZeroPidsUnique(115));
static_assert(RecordsFit());

// Flag census: rows carrying each bit.
static_assert(RowsWith(MFLAG_HZ) == 73);
static_assert(RowsWith(MFLAG_CCD640) == 5);
static_assert(RowsWith(MFLAG_CCD748) == 9);
static_assert(RowsWith(MFLAG_REAPPLY_ROI) == 52);
static_assert(RowsWith(MFLAG_MONO) == 36);
static_assert(RowsWith(MFLAG_BINSKIP) == 5);
// One row for each of the 30 families on the CEzusbSony board; the USB 2.0 count below matches it
// for the same reason.
static_assert(RowsWith(MFLAG_USB3) == 30);
static_assert(RowsWith(MFLAG_TEC) == 2);
static_assert(RowsWith(MFLAG_USB2) == 30);
static_assert(RowsWith(MFLAG_USB) == 65);
static_assert(RowsWith(MFLAG_GETTEMPERATURE) == 26);
static_assert(RowsWith(MFLAG_RAW12) == 57);
static_assert(RowsWith(MFLAG_RAW14) == 16);
// Eighteen paired lines have fan levels, giving two rows each.
static_assert(RowsWith(MFLAG_FAN) == 36);
static_assert(RowsWith(MFLAG_TEC_ONOFF) == 2);
static_assert(RowsWith(MFLAG_TRIGGER_SOFT) == 70);
static_assert(RowsWith(MFLAG_TRIGGER_SINGLE) == 13);
static_assert(RowsWith(MFLAG_BLACKLEVEL) == 67);
static_assert(RowsWith(MFLAG_NO_PMQOS) == 60);
static_assert(RowsWith(MFLAG_HW_AE) == 8);
static_assert(RowsWith(MFLAG_CG) == 15);
static_assert(RowsWith(MFLAG_RAW8) == 83);
static_assert(RowsWith(MFLAG_PIXFMT_9) == 4);
// An odd count needs a single-row line, as both rows of a pair carry the same flags apart from the
// USB speed bits.
static_assert(RowsWith(MFLAG_PIXFMT_10) == 1);
// The counts above cannot notice a bit they do not name. This comparison does: a flag new to the
// table fails here until it is listed, and should then get its own count.
static_assert(AllFlags() == (MFLAG_HZ | MFLAG_CCD640 | MFLAG_CCD748 | MFLAG_REAPPLY_ROI | MFLAG_MONO | MFLAG_BINSKIP |
                             MFLAG_USB3 | MFLAG_TEC | MFLAG_USB2 | MFLAG_USB | MFLAG_GETTEMPERATURE | MFLAG_RAW12 |
                             MFLAG_RAW14 | MFLAG_FAN | MFLAG_TEC_ONOFF | MFLAG_TRIGGER_SOFT | MFLAG_TRIGGER_SINGLE |
                             MFLAG_BLACKLEVEL | MFLAG_NO_PMQOS | MFLAG_HW_AE | MFLAG_CG | MFLAG_RAW8 |
                             MFLAG_PIXFMT_9 | MFLAG_PIXFMT_10),
              "no row carries a bit outside the census");

}  // namespace catalogue_checks

}  // namespace orvalix
