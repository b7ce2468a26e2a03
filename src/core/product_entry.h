// One row of the product table: binds USB product ids to a product's model records and factory.
#pragma once

#include <cstdint>
#include <span>

#include "orvalix.h"

namespace orvalix {

class BaseImpl;
struct ProductEntry;

// Builds the camera object of a product. pszId is the id string without its prefix; nWbMode is
// 1 (temperature and tint) or 0 (RGB gains). Sends nothing to the device.
using PfnCreate = BaseImpl* (*)(const char* pszId, const char* pszKey, int nWbMode, const OrvalixModelInfoV2* pModel);

// Writes the row's product ids, claims the first free record of aRecords (null name), fills it,
// stores its address in *ppModelV2 and returns its index; -1 when no record is free below
// nCapacity (the row's ids are written all the same).
using PfnFillModel = int32_t (*)(ProductEntry* pRow, OrvalixModelInfoV2** ppModelV2, OrvalixModelInfoV2* aRecords,
                                 uint64_t nCapacity);

struct ProductEntry {
    uint16_t nPid;
    uint16_t nPid2;
    uint16_t nPid3;
    PfnCreate pfnCreate;
    PfnFillModel pfnFillModel;
    OrvalixModelInfoV2* pModelV2;
    OrvalixModelInfo* pModel;
};

inline constexpr int kProductCount = 87;

// The process-wide table and record arrays (filled at load by FillModelRecords).
std::span<ProductEntry> ProductTable();
std::span<OrvalixModelInfoV2> ModelRecordsV2();
std::span<OrvalixModelInfo> ModelRecords();

// Load step: runs every row's filler in table order and derives the older records. Runs once;
// later calls return at once, so any user may call it first. The accessors above call it.
void FillModelRecords();

// First row (table order) with this product id; null for 0 or no match.
const ProductEntry* FindProduct(uint16_t nPid);

}  // namespace orvalix
