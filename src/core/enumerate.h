// Enumeration of the attached cameras: USB devices of the two vendor ids whose product id is in
// the product table.
#pragma once

#include "orvalix.h"

namespace orvalix {

inline constexpr unsigned kMaxEnumCameras = 16;
inline constexpr uint16_t kVendorIdA = 0x0547;
inline constexpr uint16_t kVendorIdB = 0x16D0;

// Fills aInst[0 .. count-1] (room for kMaxEnumCameras) and returns the count; entries behind it
// are left as they were. Each call uses a USB context of its own and opens no device.
unsigned EnumV2(OrvalixInstV2* aInst);

// The same cameras with the older model record of each product.
unsigned Enum(OrvalixInst* aInst);

}  // namespace orvalix
