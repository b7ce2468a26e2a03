/*
 * Finds attached USB devices whose vendor id is one of two constants and whose product id has a
 * row in the product table, and gives each a display name, an id string and a model record. EnumV2
 * walks the bus; Enum builds on its result and swaps each model pointer for the older record.
 * FillModelRecords runs before the walk reads a row's model. Names and ids are written into the
 * caller's array, while the model pointers lead to the records the table refers to.
 */
#include "core/enumerate.h"

#include <libusb.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/camera_id.h"
#include "core/product_entry.h"

namespace orvalix {

// The records are read by applications: their layout is fixed.
static_assert(sizeof(OrvalixResolution) == 8);
static_assert(sizeof(OrvalixModelInfoV2) == 176);
static_assert(offsetof(OrvalixModelInfoV2, pName) == 0);
static_assert(offsetof(OrvalixModelInfoV2, nFlag) == 8);
static_assert(offsetof(OrvalixModelInfoV2, nMaxSpeed) == 16);
static_assert(offsetof(OrvalixModelInfoV2, nPreviewCount) == 20);
static_assert(offsetof(OrvalixModelInfoV2, nStillCount) == 24);
static_assert(offsetof(OrvalixModelInfoV2, nFanLevels) == 28);
static_assert(offsetof(OrvalixModelInfoV2, nIoControlCount) == 32);
static_assert(offsetof(OrvalixModelInfoV2, fPixelSizeX) == 36);
static_assert(offsetof(OrvalixModelInfoV2, fPixelSizeY) == 40);
static_assert(offsetof(OrvalixModelInfoV2, resolutions) == 44);
// The older record keeps 4 bytes for nFlag where the V2 record keeps 8, and its resolutions start
// at 24 instead of 44, so a pointer to one cannot stand in for the other.
static_assert(sizeof(OrvalixModelInfo) == 152);
static_assert(offsetof(OrvalixModelInfo, pName) == 0);
static_assert(offsetof(OrvalixModelInfo, nFlag) == 8);
static_assert(offsetof(OrvalixModelInfo, nMaxSpeed) == 12);
static_assert(offsetof(OrvalixModelInfo, nPreviewCount) == 16);
static_assert(offsetof(OrvalixModelInfo, nStillCount) == 20);
static_assert(offsetof(OrvalixModelInfo, resolutions) == 24);
// 128 bytes of text and an 8-byte pointer make 136, so a build with 4-byte pointers stops here.
static_assert(sizeof(OrvalixInstV2) == 136 && sizeof(OrvalixInst) == 136);
static_assert(offsetof(OrvalixInstV2, szDisplayName) == 0 && offsetof(OrvalixInst, szDisplayName) == 0);
static_assert(offsetof(OrvalixInstV2, szId) == 64 && offsetof(OrvalixInst, szId) == 64);
static_assert(offsetof(OrvalixInstV2, pModel) == 128 && offsetof(OrvalixInst, pModel) == 128);

// Zero can mean a null array, a libusb failure or no matching camera; the caller cannot tell them
// apart.
unsigned EnumV2(OrvalixInstV2* aInst) {
    if (aInst == nullptr) return 0;
    FillModelRecords();

    libusb_context* pCtx = nullptr;
    if (libusb_init(&pCtx) != LIBUSB_SUCCESS) return 0;
    // Non-zero exactly when the context keeps its time-outs on its own timer fd.
    if (libusb_pollfds_handle_timeouts(pCtx) == 0) {
        libusb_exit(pCtx);
        return 0;
    }
    libusb_device** ppList = nullptr;
    const ssize_t nDevices = libusb_get_device_list(pCtx, &ppList);
    if (nDevices <= 0) {
        // libusb can hand out a list even when the count is zero, and that list still has to be
        // freed.
        if (ppList != nullptr) libusb_free_device_list(ppList, 1);
        libusb_exit(pCtx);
        return 0;
    }

    unsigned nFound = 0;
    for (ssize_t i = 0; i < nDevices && nFound < kMaxEnumCameras; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(ppList[i], &desc) != LIBUSB_SUCCESS) continue;
        if (desc.idVendor != kVendorIdA && desc.idVendor != kVendorIdB) continue;
        const ProductEntry* pRow = FindProduct(desc.idProduct);
        if (pRow == nullptr || pRow->pModelV2 == nullptr) continue;

        // A slot is taken only once the tests above have passed, so the filled entries have no
        // gaps.
        OrvalixInstV2& inst = aInst[nFound++];
        std::snprintf(inst.szDisplayName, sizeof inst.szDisplayName, "%s", pRow->pModelV2->pName);
        FormatCameraId({libusb_get_bus_number(ppList[i]), libusb_get_device_address(ppList[i]), desc.idVendor,
                        desc.idProduct},
                       inst.szId, sizeof inst.szId);
        inst.pModel = pRow->pModelV2;
    }
    // The 1 also drops the reference on each listed device, which has to happen before the context
    // goes.
    libusb_free_device_list(ppList, 1);
    libusb_exit(pCtx);
    return nFound;
}

unsigned Enum(OrvalixInst* aInst) {
    if (aInst == nullptr) return 0;
    OrvalixInstV2 aFound[kMaxEnumCameras]{};
    const unsigned nFound = EnumV2(aFound);
    const auto table = ProductTable();
    for (unsigned i = 0; i < nFound; ++i) {
        OrvalixInst& inst = aInst[i];
        static_assert(sizeof inst.szDisplayName == sizeof aFound[i].szDisplayName);
        static_assert(sizeof inst.szId == sizeof aFound[i].szId);
        std::memcpy(inst.szDisplayName, aFound[i].szDisplayName, sizeof inst.szDisplayName);
        std::memcpy(inst.szId, aFound[i].szId, sizeof inst.szId);
        inst.pModel = nullptr;
        // Rows are matched by the address of the V2 record, so products sharing one would get the
        // older record of the first such row.
        for (const ProductEntry& row : table) {
            if (row.pModelV2 == aFound[i].pModel) {
                inst.pModel = row.pModel;
                break;
            }
        }
    }
    return nFound;
}

}  // namespace orvalix
