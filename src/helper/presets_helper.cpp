// The helper's preset operations: snapshot, save, update, load and the replacement of the whole set.
//
// Locks: a snapshot and a load hold the sequence lock and, around the record itself, the record
// lock; the preset store's own mutex is taken only for copying in or out, never around them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/deep_format.h"
#include "helper/pl_hlper_base.h"
#include "pipeline/image_pipeline.h"

namespace orvalix {

namespace {

// The deep format a record saved in an 8-bit format asks for, when the model has one.
bool DeepFormatOf(uint64_t nFlags, uint8_t* pFormat) {
    static constexpr struct {
        uint64_t nFlag;
        uint8_t nFormat;
    } kOrder[] = {{MFLAG_RAW10, PIXFMT_RAW10},
                  {MFLAG_RAW12, PIXFMT_RAW12},
                  {MFLAG_PIXFMT_10, PIXFMT_GMCY12},
                  {MFLAG_RAW14, PIXFMT_RAW14},
                  {MFLAG_RAW16, PIXFMT_RAW16}};
    for (const auto& e : kOrder) {
        if (nFlags & e.nFlag) {
            *pFormat = e.nFormat;
            return true;
        }
    }
    return false;
}

}  // namespace

bool PLHlperBase::SnapshotPreset(PresetRecord* pOut) {
    if (pOut == nullptr) return false;
    PresetRecord rec{};
    {
        SequenceLock lock(*this);
        RecordLock hold(*this);
        int nOk = 0;
        if (pPipeline8 != nullptr) nOk = ImagePipeline<uint8_t>::ExportParams(pPipeline8, &rec.params);
        else if (pPipeline16 != nullptr) nOk = ImagePipeline<uint16_t>::ExportParams(pPipeline16, &rec.params);
        if (!nOk) return false;
    }
    rec.params.nOrientFlags = (rec.params.nOrientFlags & ~kPresetFormatMask) |
                              ((uint32_t(nPixelFormat.load()) << kPresetFormatShift) & kPresetFormatMask);
    rec.nSpeed = static_cast<uint8_t>(nSpeed.load());
    rec.nMode = nMode.load() != 0 ? 1 : 0;
    rec.nHz = static_cast<uint8_t>(rec.params.nHz);
    rec.nFanSpeed = static_cast<uint8_t>(std::min<uint16_t>(nFanSpeed.load(), nFanLevels));
    rec.bTec = bTec.load() != 0 ? 1 : 0;
    rec.nBlackLevel = (nModelFlags & MFLAG_BLACKLEVEL) ? nBlackLevel.load() : 0;
    rec.nTecTarget = std::clamp<int32_t>(nTecTarget.load(), -300, 300);
    rec.nTriggerExpoTime = nTriggerExpoTime.load();
    rec.nExpoTime = nExpoTime.load();
    *pOut = rec;
    return true;
}

int PLHlperBase::SavePreset(const char* pszName) {
    PresetRecord rec;
    if (!SnapshotPreset(&rec)) return -1;
    // A name that does not fit is refused: cutting it could make two presets of one name.
    const size_t nLen = pszName != nullptr ? strnlen(pszName, kPresetNameMax + 1) : 0;
    if (nLen == 0 || nLen > kPresetNameMax) return -2;
    std::memcpy(rec.szName, pszName, nLen);
    {
        std::lock_guard<std::mutex> lock(mtxPresets);
        for (const PresetRecord& p : presets)
            if (std::strncmp(p.szName, rec.szName, sizeof(rec.szName)) == 0) return -3;
        presets.push_back(rec);
    }
    SerializePresets();
    return 0;
}

int PLHlperBase::UpdatePreset(uint32_t nIndex) {
    if (nIndex >= PresetCount()) return -1;
    PresetRecord rec;
    if (!SnapshotPreset(&rec)) return -1;
    {
        std::lock_guard<std::mutex> lock(mtxPresets);
        if (nIndex >= presets.size()) return -1;
        std::memcpy(rec.szName, presets[nIndex].szName, sizeof(rec.szName));
        presets[nIndex] = rec;
    }
    SerializePresets();
    return 0;
}

int PLHlperBase::PutPresets(const PresetRecord* pRecords, size_t nCount) {
    if (nCount > 0 && pRecords == nullptr) return E_POINTER;
    if (nCount > kPresetCountMax) return E_INVALIDARG;
    std::vector<PresetRecord> set;
    try {
        set.resize(nCount);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (nCount > 0) std::memcpy(set.data(), pRecords, nCount * sizeof(PresetRecord));
    for (PresetRecord& rec : set) {
        SanitisePresetRecord(rec);
        if (bVignetInPresets == 0) ClearPresetVignetting(rec);
    }
    {
        std::lock_guard<std::mutex> lock(mtxPresets);
        presets.swap(set);
    }
    SerializePresets();
    return S_OK;
}

std::vector<uint8_t> PLHlperBase::SerializePresets() const {
    try {
        const std::vector<PresetRecord> set = PresetsCopy();
        return SerializePresetBlob(szGroupName, set);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

int PLHlperBase::LoadPreset(uint32_t nIndex, uint16_t nMaxSpeedLevel) {
    PresetRecord rec;
    if (!GetPreset(nIndex, &rec) || rec.szName[0] == '\0') return -1;
    SequenceLock lock(*this);
    {
        RecordLock hold(*this);
        if (pPipeline8 == nullptr && pPipeline16 == nullptr) return -1;
    }
    SanitisePresetRecord(rec);
    PipelineParams& p = rec.params;

    // Ranges of the settings and of this model; a value outside them would reach the tables or
    // the sensor as it stands.
    p = ClampParams(p, (nModelFlags & MFLAG_MONO) == 0, bTempTintMode != 0);
    const uint32_t nExpoHi = std::max(nExpoMin, nExpoMax);
    const uint16_t nGainHi = std::max(nGainMin, nGainMax);
    const uint32_t nParamHi = std::min<uint32_t>(nExpoHi, INT32_MAX);
    const uint32_t nParamLo = std::min(nExpoMin, nParamHi);
    p.nExpoTime = static_cast<int32_t>(std::clamp(static_cast<uint32_t>(std::max(p.nExpoTime, 0)), nParamLo, nParamHi));
    p.nAeGain = std::clamp(p.nAeGain, nGainMin, nGainHi);
    rec.nExpoTime = std::clamp(rec.nExpoTime, nExpoMin, nExpoHi);
    rec.nTriggerExpoTime = std::clamp(rec.nTriggerExpoTime, nExpoMin, nExpoHi);
    const int32_t nHz = std::min<int32_t>(rec.nHz & 0x7F, HZ_DC);
    const uint16_t nSpeedLevel = std::min<uint16_t>(rec.nSpeed, nMaxSpeedLevel);
    uint16_t nFan = std::min<uint16_t>(rec.nFanSpeed, nFanLevels);

    // Pixel format: a record of an 8-bit format marked deep asks for the model's deep format.
    const uint32_t nOrient = p.nOrientFlags;
    uint8_t nFormat = static_cast<uint8_t>((nOrient & kPresetFormatMask) >> kPresetFormatShift);
    if ((nFormat == PIXFMT_RAW8 || nFormat == PIXFMT_GMCY8) && (nOrient & 0x2)) DeepFormatOf(nModelFlags, &nFormat);
    const uint16_t nLevel = std::min(rec.nBlackLevel, DeepestFormatOf(nModelFlags).nBlackLevelMax);
    if (rec.bTec && nFan == 0) nFan = nFanLevels;
    const bool bSupported = std::find(bFormat, bFormat + nFormatCount, nFormat) != bFormat + nFormatCount;
    if (nFormat > PIXFMT_UYVY || !bSupported) nFormat = nFormatCount > 0 ? bFormat[0] : PIXFMT_RAW8;
    // The format travels in nPixelFormat, not in the record's orientation word, which keeps only
    // its defined bits; conversion gain only where the model has it.
    uint32_t nOrientLive = nOrient & kOrientDefinedBits;
    if (!(nModelFlags & MFLAG_CG)) nOrientLive &= ~uint32_t(ORIENT_CONV_GAIN);
    p.nOrientFlags = nOrientLive;

    {
        RecordLock hold(*this);
        if (pPipeline8 != nullptr) {
            ImagePipeline<uint8_t>::ApplyParams(pPipeline8, &p);
            ImagePipeline<uint8_t>::NormaliseAuxRects(pPipeline8);
        } else if (pPipeline16 != nullptr) {
            ImagePipeline<uint16_t>::ApplyParams(pPipeline16, &p);
            ImagePipeline<uint16_t>::NormaliseAuxRects(pPipeline16);
        }
    }
    nPixelFormat.store(nFormat);

    // The sensor side; hook failures change nothing here.
    put_HZ(nHz);
    NotifyExposure(true);
    ApplyGain();
    SetSpeed(nSpeedLevel, false);
    SetMode(rec.nMode);
    PutFanSpeed(nFan);
    PutTec(rec.bTec);
    PutTecTarget(rec.nTecTarget);
    nTriggerExpoTime.store(rec.nTriggerExpoTime);
    nExpoTime.store(rec.nExpoTime);
    PutBlackLevel(nLevel);
    PutConversionGain((nOrient & ORIENT_CONV_GAIN) ? 1 : 0);
    return 0;
}

}  // namespace orvalix
