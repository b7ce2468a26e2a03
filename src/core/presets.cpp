// The preset interface of the camera object: list, read, save, update, load and replace the named
// presets that the sensor helper keeps.
#include <algorithm>
#include <cstring>

#include "core/base_impl.h"
#include "helper/pl_hlper_base.h"
#include "usb/ezusb.h"

namespace orvalix {

int BaseImpl::get_PresetCount() { return static_cast<int>(std::min<size_t>(pHelper->PresetCount(), INT32_MAX)); }

int BaseImpl::get_PresetModelName(char* pName) {
    if (pName == nullptr) return E_POINTER;
    std::memcpy(pName, pHelper->szGroupName, sizeof(pHelper->szGroupName));
    return S_OK;
}

int BaseImpl::get_Preset(unsigned int nIndex, OrvalixPresetRecord* pRecord) {
    if (pRecord == nullptr) return E_POINTER;
    PresetRecord rec{};
    pHelper->GetPreset(nIndex, &rec);
    std::memcpy(pRecord, &rec, kPresetExportBytes);
    return S_OK;
}

int BaseImpl::SavePreset(const char* pszName) { return pHelper->SavePreset(pszName); }

int BaseImpl::UpdatePreset(unsigned int nIndex) { return pHelper->UpdatePreset(nIndex); }

int BaseImpl::put_Presets(const OrvalixPresetRecord* pRecords, unsigned int nCount) {
    return pHelper->PutPresets(pRecords, nCount);
}

// The load changes what the running threads use (every table, possibly the record kind and the
// image size), so a stream is stopped around the whole of it, not only around a format change.
int BaseImpl::LoadPreset(unsigned int nIndex) {
    PresetRecord rec;
    if (!pHelper->GetPreset(nIndex, &rec) || rec.szName[0] == '\0') return S_OK;

    const int nMaxSpeed = get_MaxSpeed();
    const uint16_t nSpeedCap = static_cast<uint16_t>(std::clamp(nMaxSpeed, 0, int(UINT16_MAX)));
    const uint16_t nNewSpeed = std::min<uint16_t>(rec.nSpeed, nSpeedCap);
    const bool bSpeedApply = (pModelInfoV2->nFlag & (MFLAG_CCD640 | MFLAG_CCD748)) != 0 && nMaxSpeed >= 1 &&
                             nNewSpeed != pHelper->nSpeed.load();
    const bool bStreaming = bStarted.load() != 0;
    // A first-generation board takes a new speed only at sensor start: the sensor is closed for the
    // load and opened again by the restart, as a speed change does.
    const bool bReopen = bStreaming && bSpeedApply && pUsbDevice->IsLegacyBoard();

    auto load = [&] {
        const bool bRotated = pHelper->GetRotateBits();
        const uint8_t nOldFormat = pHelper->nPixelFormat.load();
        if (bReopen) CloseSensor();
        if (pHelper->LoadPreset(nIndex, nSpeedCap) != 0) return;
        if (bSpeedApply) {
            if (!bReopen) ApplySpeed(nNewSpeed, true);
            return;
        }
        const uint8_t nNewFormat = pHelper->nPixelFormat.load();
        if (pHelper->GetRotateBits() != bRotated || nNewFormat != nOldFormat) {
            // The switch compares against the active format, so it is shown the old one.
            pHelper->nPixelFormat.store(nOldFormat);
            pHelper->put_PixelFormat(nNewFormat);
            pHelper->nPixelFormat.store(nNewFormat);
        }
    };

    if (!bStreaming) {
        load();
        return S_OK;
    }
    return Restart(bReopen, false, load);
}

}  // namespace orvalix
