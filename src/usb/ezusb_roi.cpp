/*
 * Passes a changed rectangle on to the device: UpdateRoi forces TakeRoi, normalizes what it took,
 * stores that under mtxDevice and applies it after releasing the mutex.
 */
#include "usb/ezusb.h"

namespace orvalix {

RECT CEzusb::GetRoi() {
    std::lock_guard lock(mtxDevice);
    return rcRoi;
}

// *pNormal is filled only when the result is false; after true the caller must normalize
// *pRequested itself.
bool CEzusb::TakeRoi(RECT* pRequested, RECT* pNormal, bool bForce) {
    std::lock_guard lock(mtxDevice);
    if (!bForce && !bRoiChanged.load()) {
        *pRequested = rcRoiTaken;
        *pNormal = rcRoiNormal;
        return false;
    }
    bRoiChanged = 0;
    rcRoiTaken = rcRoi;
    *pRequested = rcRoi;
    return true;
}

void CEzusb::UpdateRoi() {
    RECT rcTaken{}, rcUnused{};
    TakeRoi(&rcTaken, &rcUnused, true);
    RECT rcNormal = NormalizeRoi(rcTaken);
    {
        std::lock_guard lock(mtxDevice);
        rcRoiNormal = rcNormal;
    }
    ApplyRoi(rcNormal);
}

}  // namespace orvalix
