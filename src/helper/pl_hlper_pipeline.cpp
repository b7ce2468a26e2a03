// The helper's pipeline lifecycle: building the 8-bit or 16-bit record from the helper's settings,
// starting it for streaming, swapping the two kinds on a pixel-format change and rebuilding at a
// new frame size, each time carrying the user's settings across.
//
// Every operation here holds the sequence lock and then the record lock exclusively, so no setter
// on another thread can be using a record while it is replaced or destroyed; the setters they call
// pass through both locks.
#include <algorithm>
#include <memory>
#include <vector>

#include "helper/pl_hlper_base.h"
#include "pipeline/image_pipeline.h"

namespace orvalix {

namespace {

constexpr uint64_t kDeepModelFlags = MFLAG_RAW10 | MFLAG_RAW12 | MFLAG_RAW14 | MFLAG_RAW16 | MFLAG_PIXFMT_10;

// What a replaced record hands to its successor besides the snapshot.
struct CarriedState {
    bool bTaken = false;
    PipelineParams params{};
    uint32_t nDemosaicVideo = 0, nDemosaicStill = 0;
    uint8_t bStartFlag = 0;
};

template <class TSample>
CarriedState TakeState(const ImagePipeline<TSample>& p) {
    CarriedState s;
    s.bTaken = ImagePipeline<TSample>::ExportParams(&p, &s.params) != 0;
    s.nDemosaicVideo = p.nDemosaicVideo.load();
    s.nDemosaicStill = p.nDemosaicStill.load();
    s.bStartFlag = p.bShowAuxRect.load();
    return s;
}

}  // namespace

void PLHlperBase::CreatePipeline(const PipelineParams* pSnapshot, uint32_t nDemosaicVideo, uint32_t nDemosaicStill) {
    SequenceLock lock(*this);
    RecordLock rec(*this, true);
    if (rec.Refused() || pPipeline8 != nullptr || pPipeline16 != nullptr) return;
    if (nFrameWidth < 1 || nFrameHeight < 1 || nRawWidth < 1 || nRawHeight < 1) return;

    PipelineConfig cfg;
    cfg.nModelFlags = nModelFlags;
    cfg.bNewRevision = (nModelFlags & MFLAG_RAWCONV) != 0 && IsNewRevision();
    cfg.bUsb3 = IsUsb3();
    cfg.bTempTintMode = bTempTintMode != 0;
    cfg.bToneCurve = bSoftCurve != 0;
    cfg.bWorkersAllowed = bWorkerThreads.load() != 0;
    cfg.bConvGain = bDefaultHcg != 0;
    cfg.nPixelFormat = nPixelFormat.load();
    for (uint8_t i = 0; i < nFormatCount && i < 12; ++i)
        if (bFormat[i] < 12) cfg.aFormatSupported[bFormat[i]] = 1;
    cfg.nBayer = nBayer;
    cfg.nOutFormat = nOutputFormat.load();
    cfg.nWidth = nRawWidth;
    cfg.nHeight = nRawHeight;
    cfg.nOutWidth = static_cast<int32_t>(std::min<uint32_t>(nFrameWidth, INT32_MAX));
    cfg.nOutHeight = static_cast<int32_t>(std::min<uint32_t>(nFrameHeight, INT32_MAX));
    cfg.nMaxWidth = static_cast<int32_t>(std::min<uint32_t>(nMaxWidth, INT32_MAX));
    cfg.nMaxHeight = static_cast<int32_t>(std::min<uint32_t>(nMaxHeight, INT32_MAX));
    cfg.nMinGain = nGainMin;
    cfg.nMaxGain = nGainMax;
    cfg.nGain = nGainDefault;
    cfg.nMinExpoTime = nExpoMin;
    cfg.nMaxExpoTime = nExpoMax;
    cfg.nExpoTime = nExpoDefault;

    auto install = [&](auto& p) {
        p.LimitAutoExpo(nAeMaxExpoTime.load(), nAeMaxGain.load());
        const auto stats = pairStats.Get();
        p.pfnStats.Set(stats.pfn, stats.pCtx);
        if (const auto demosaic = pairDemosaic.Get()) p.pfnDemosaic.Set(demosaic.pfn, demosaic.pCtx);
        p.SetDemosaicMethods(nDemosaicVideo, nDemosaicStill);
        p.SetCurves(pCurve8.load(), pCurve16.load());
        p.pHelper.store(this);
        p.pfnFfcDone.Set(&PLHlperBase::ForwardFfcDone, this);
        p.pfnDfcDone.Set(&PLHlperBase::ForwardDfcDone, this);
    };
    const bool b16 = (nModelFlags & kDeepModelFlags) != 0 && IsHighBitDepthFormat(cfg.nPixelFormat);
    if (b16) {
        auto p = ImagePipeline<uint16_t>::Create(cfg, pSnapshot);
        if (!p) return;
        install(*p);
        pPipeline16 = p.release();
    } else {
        auto p = ImagePipeline<uint8_t>::Create(cfg, pSnapshot);
        if (!p) return;
        install(*p);
        pPipeline8 = p.release();
    }

    int32_t aGain[3];
    double aMatrix[9];
    std::copy(aInitWBGain, aInitWBGain + 3, aGain);
    std::copy(aColorMatrix, aColorMatrix + 9, aMatrix);
    put_InitWBGain(aGain);
    put_ColorMatrix(aMatrix);
    put_Linear(pLinear8.load(), pLinear16.load());
}

void PLHlperBase::StartPipeline() {
    SequenceLock lock(*this);
    {
        RecordLock rec(*this, true);
        if (rec.Refused()) return;
        auto start = [&](auto& p) {
            p.StartOcl(aOclTexture);
            // Idempotent: a record that already has its workers keeps them.
            if (!p.IsOclActive()) p.StartWorkers();
            if (ParamLoad(p.params.bAutoExpo)) put_AutoExpoEnable(1);
            if ((nModelFlags & MFLAG_RAWCONV) && p.bCameraIsp) {
                p.pHelper.store(this);
                p.pfnIspMatrix.Set(&PLHlperBase::ForwardIspMatrix, this);
                p.pfnIspWb.Set(&PLHlperBase::ForwardIspWB, this);
                p.pfnIspBb.Set(&PLHlperBase::ForwardIspBB, this);
                p.pfnIspLut.Set(&PLHlperBase::ForwardIspLut, this);
                // Each rebuild pushes its result through its hook.
                p.UpdateColorMatrix();
                p.UpdateToneLut();
                p.UpdateWbLuts();
            }
        };
        if (pPipeline8 != nullptr) start(*pPipeline8);
        else if (pPipeline16 != nullptr) start(*pPipeline16);
    }
    NotifyExposure(true);
    ApplyGain();
    SelectDefectList();
    PutBlackLevel(nBlackLevel.load());
    PutTecTarget(nTecTarget.load());
    PutFanSpeed(nFanSpeed.load());
    PutTec(bTec.load());
    RefreshAuxRects();
}

void PLHlperBase::SwitchPipeline(uint8_t nFormat) {
    SequenceLock lock(*this);
    {
        RecordLock rec(*this, true);
        if (rec.Refused()) return;
        nPixelFormat.store(nFormat);
        CarriedState carried;
        if (IsHighBitDepthFormat(nFormat)) {
            if (pPipeline16 != nullptr || pPipeline8 == nullptr) return;
            carried = TakeState(*pPipeline8);
        } else if (pPipeline16 != nullptr) {
            carried = TakeState(*pPipeline16);
        } else if (pPipeline8 != nullptr) {
            carried = TakeState(*pPipeline8);
        }
        DestroyPipelines();
        CreatePipeline(carried.bTaken ? &carried.params : nullptr, carried.nDemosaicVideo, carried.nDemosaicStill);
        StartPipeline();
        RequestHistogram();
        SetPipelineFlag(carried.bStartFlag);
    }
}

void PLHlperBase::put_PixelFormat(uint8_t nFormat) {
    SequenceLock lock(*this);
    bool bSwitched = false;
    if (nFormatCount == 2) {
        bool bHas8 = false, bHas16 = false;
        {
            RecordLock rec(*this);
            bHas8 = pPipeline8 != nullptr;
            bHas16 = pPipeline16 != nullptr;
        }
        if (bHas8 && IsHighBitDepthFormat(nFormat)) {
            SwitchPipeline(nFormat);
            SetBitDepth(true);
            bSwitched = true;
        } else if (bHas16 && (nFormat == PIXFMT_RAW8 || nFormat == PIXFMT_GMCY8)) {
            SwitchPipeline(nFormat);
            SetBitDepth(false);
            bSwitched = true;
        }
    } else if (nFormatCount > 2) {
        const bool bSupported = std::find(bFormat, bFormat + nFormatCount, nFormat) != bFormat + nFormatCount;
        if (bSupported && nFormat != nPixelFormat.load()) {
            SwitchPipeline(nFormat);
            SetPixelFormat(nFormat);
            bSwitched = true;
        }
    }
    // The sensor's black level follows the new bit depth.
    if (bSwitched) PutBlackLevel(nBlackLevel.load());
}

void PLHlperBase::SetGeometry(uint32_t nIndex, uint32_t nWidth, uint32_t nHeight) {
    SequenceLock lock(*this);
    RecordLock rec(*this, true);
    if (rec.Refused()) return;
    nResIndex = nIndex;
    nFrameWidth = nWidth;
    nFrameHeight = nHeight;
    nRawWidth = static_cast<int32_t>(std::min<uint32_t>(nWidth, INT32_MAX));
    nRawHeight = static_cast<int32_t>(std::min<uint32_t>(nHeight, INT32_MAX));
    // Every stream start comes through here, so the whole snapshot, the demosaic methods and the
    // start flag are carried: the user's image settings survive a restart and a resolution change.
    CarriedState carried;
    if (pPipeline8 != nullptr) carried = TakeState(*pPipeline8);
    else if (pPipeline16 != nullptr) carried = TakeState(*pPipeline16);
    DestroyPipelines();
    CreatePipeline(carried.bTaken ? &carried.params : nullptr, carried.nDemosaicVideo, carried.nDemosaicStill);
    if (carried.bTaken) SetPipelineFlag(carried.bStartFlag);
}

// ---- hooks installed in the record ----------------------------------------------------------------

void PLHlperBase::ForwardIspMatrix(const double aMatrix[9], void* pCtx) {
    if (pCtx != nullptr && aMatrix != nullptr) static_cast<PLHlperBase*>(pCtx)->IspSetMatrix(aMatrix);
}

void PLHlperBase::ForwardIspWB(const int32_t aGain[3], void* pCtx) {
    if (pCtx != nullptr && aGain != nullptr) static_cast<PLHlperBase*>(pCtx)->IspSetWB(aGain);
}

void PLHlperBase::ForwardIspBB(const uint16_t aLevel[3], void* pCtx) {
    if (pCtx != nullptr && aLevel != nullptr) static_cast<PLHlperBase*>(pCtx)->IspSetBB(aLevel);
}

void PLHlperBase::ForwardIspLut(const uint16_t* pTable, uint32_t nBits, void* pCtx) {
    if (pCtx == nullptr || pTable == nullptr || nBits > 16) return;
    // The device sends as many entries as the family's own size exponent (up to 16 bits) and never
    // fewer than 1024; the record's table may be shorter. A full-size copy, the last entry
    // repeated, keeps the device from reading past the record's table.
    const size_t nEntries = size_t(1) << nBits;
    std::vector<uint16_t> table(size_t(1) << 16);
    std::copy(pTable, pTable + nEntries, table.begin());
    std::fill(table.begin() + static_cast<std::ptrdiff_t>(nEntries), table.end(), pTable[nEntries - 1]);
    static_cast<PLHlperBase*>(pCtx)->IspSetLut(table.data());
}

void PLHlperBase::ForwardFfcDone(void* pCtx) {
    if (pCtx != nullptr) static_cast<PLHlperBase*>(pCtx)->CallFieldDone(FieldKind::Flat);
}

void PLHlperBase::ForwardDfcDone(void* pCtx) {
    if (pCtx != nullptr) static_cast<PLHlperBase*>(pCtx)->CallFieldDone(FieldKind::Dark);
}

}  // namespace orvalix
