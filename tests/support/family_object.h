// A family's camera object on a simulated camera, as the request-sequence tests build it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/product_entry.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {

// Family f's object for the simulated camera, with the model record of product nPid and its
// device on clock; null (with a failure) when the product is not in the catalogue.
inline BaseImpl* BuildFamilyObject(Family f, uint16_t nPid, const sim::SimCamera& cam, DeviceClock& clock) {
    const ProductEntry* pRow = FindProduct(nPid);
    EXPECT_NE(pRow, nullptr);
    if (!pRow) return nullptr;
    BaseImpl* p = FamilyFactory(f)(IdOf(cam.config()).c_str(), nullptr, 1, pRow->pModelV2);
    if (p) p->pUsbDevice->SetClock(&clock);
    return p;
}

}  // namespace orvalix::usb::test
