// The product table, the two model-record arrays and the per-row fillers that fill them at load.
#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "catalogue/factories.h"
#include "catalogue/product_lines.h"
#include "core/product_entry.h"

namespace orvalix {

namespace {

// Size of both record arrays, which share one index.
constexpr uint64_t MODEL_CAPACITY = 87;
static_assert(MODEL_CAPACITY >= kProductRowCount, "every row must get a model record");

// The row's ids first, whatever follows; then the first record with a null name below the
// capacity, which the out-pointer receives and the row's values fill.
int32_t FillModel(const ModelRow& model, ProductEntry* pRow, OrvalixModelInfoV2** ppModelV2,
                  OrvalixModelInfoV2* aRecords, uint64_t nCapacity) {
    // Written before any return, so a row can be found by id even if it gets no model record.
    pRow->nPid = model.nPid;
    pRow->nPid2 = model.nPid2;
    pRow->nPid3 = 0;
    if (nCapacity == 0 || aRecords == nullptr) return -1;
    // The index is returned as int32_t, so the search stops where it would no longer fit.
    constexpr uint64_t kMaxIndex = INT32_MAX;
    for (uint64_t i = 0; i < nCapacity && i <= kMaxIndex; ++i) {
        OrvalixModelInfoV2& rec = aRecords[i];
        // A non-null name marks a record as taken, so filling a row again would use up another
        // record instead of renewing the first.
        if (rec.pName != nullptr) continue;
        *ppModelV2 = &rec;
        rec.pName = model.pszName;
        rec.nFlag = model.nFlag;
        rec.nFanLevels = model.nFanLevels;
        rec.nMaxSpeed = model.nMaxSpeed;
        rec.nIoControlCount = 0;
        rec.nStillCount = model.nStillCount;
        rec.nPreviewCount = model.nPreviewCount;
        rec.fPixelSizeX = model.fPixelSizeX;
        rec.fPixelSizeY = model.fPixelSizeY;
        // Clears every slot first, so those past the model's own sizes read as 0 by 0.
        for (OrvalixResolution& res : rec.resolutions) res = {0, 0};
        for (size_t k = 0; k < model.sizes.size(); ++k)
            rec.resolutions[k] = {model.sizes[k].nWidth, model.sizes[k].nHeight};
        return static_cast<int32_t>(i);
    }
    return -1;
}

// The filler of row nRow (Fill<F>Model, or Fill<F>ModelUsb2 for a "(USB2.0)" row).
template <size_t nRow>
int32_t FillModelRow(ProductEntry* pRow, OrvalixModelInfoV2** ppModelV2, OrvalixModelInfoV2* aRecords,
                     uint64_t nCapacity) {
    // The function pointer in a table row has no argument for a row number, so each row gets its
    // own instance with the number built in.
    return FillModel(kModelRows[nRow], pRow, ppModelV2, aRecords, nCapacity);
}

// As built: ids 0 and record pointers null; the fillers and the load step write them.
template <size_t... nRows>
constexpr std::array<ProductEntry, kProductRowCount> StaticTable(std::index_sequence<nRows...>) {
    // Expands to one entry per row, in the order of kModelRows.
    return {ProductEntry{0, 0, 0, FamilyFactory(kModelRows[nRows].eFamily), &FillModelRow<nRows>, nullptr,
                         nullptr}...};
}

// constinit rules out run-time initialisation, so code run by other static initialisers already
// sees the factories and fillers in place.
constinit std::array<ProductEntry, kProductRowCount> g_aProductTable =
    StaticTable(std::make_index_sequence<kProductRowCount>{});
constinit std::array<OrvalixModelInfoV2, MODEL_CAPACITY> g_aModelRecordsV2{};
constinit std::array<OrvalixModelInfo, MODEL_CAPACITY> g_aModelRecords{};
std::once_flag g_onceModelRecords;

void BuildModelTables() {
    for (ProductEntry& row : g_aProductTable) {
        // Each filler takes the first free record, so with 87 rows and 87 records row i ends up
        // with record i.
        const int32_t nIndex = row.pfnFillModel(&row, &row.pModelV2, g_aModelRecordsV2.data(), MODEL_CAPACITY);
        // A row without a record keeps null model pointers.
        if (nIndex < 0) continue;
        const OrvalixModelInfoV2& cur = g_aModelRecordsV2[static_cast<size_t>(nIndex)];
        OrvalixModelInfo& old = g_aModelRecords[static_cast<size_t>(nIndex)];
        old.pName = cur.pName;
        // Keeps the low 32 bits only: 0x100000004 becomes 0x4, so flags above bit 31 are visible
        // only in the V2 record.
        old.nFlag = static_cast<uint32_t>(cur.nFlag);
        old.nMaxSpeed = cur.nMaxSpeed;
        old.nPreviewCount = cur.nPreviewCount;
        old.nStillCount = cur.nStillCount;
        // The byte copy relies on both records laying out their resolutions alike.
        std::memcpy(old.resolutions, cur.resolutions, sizeof old.resolutions);
        row.pModel = &old;
    }
}

}  // namespace

// Callers arriving during the first run wait for it to finish, and later calls do nothing; a
// second run would find no free records.
void FillModelRecords() { std::call_once(g_onceModelRecords, BuildModelTables); }

std::span<ProductEntry> ProductTable() {
    FillModelRecords();
    return g_aProductTable;
}

std::span<OrvalixModelInfoV2> ModelRecordsV2() {
    FillModelRecords();
    return g_aModelRecordsV2;
}

std::span<OrvalixModelInfo> ModelRecords() {
    FillModelRecords();
    return g_aModelRecords;
}

const ProductEntry* FindProduct(uint16_t nPid) {
    // Unused id fields hold 0, so without this test an id of 0 would match the first row through
    // nPid3.
    if (nPid == 0) return nullptr;
    FillModelRecords();
    // Any of the three ids may match: 0x0B2D finds the USB 2.0 row of Sony08 by its second id. The
    // result points into the static table, so the caller must not free it.
    for (const ProductEntry& row : g_aProductTable)
        if (row.nPid == nPid || row.nPid2 == nPid || row.nPid3 == nPid) return &row;
    return nullptr;
}

}  // namespace orvalix
