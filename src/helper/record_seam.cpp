// The helper's pipeline seam over the real 8-bit and 16-bit records.
#include <algorithm>
#include <mutex>

#include "helper/pipeline_seam.h"
#include "pipeline/auto_exposure.h"
#include "pipeline/flat_field_control.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/levels.h"

namespace orvalix {

namespace {

// Runs fn on whichever record r holds, as ImagePipeline<uint8_t> or ImagePipeline<uint16_t>.
template <class Fn>
decltype(auto) OnRecord(PipelineRef r, Fn&& fn) {
    // One of the two pointers must be set: p16 is used without a test when p8 is null. fn has to
    // return the same type for both records, since decltype(auto) allows only one.
    if (r.p8 != nullptr) return fn(*r.p8);
    return fn(*r.p16);
}

// The flat- and dark-field control word is the pipeline's own (it also cancels a capture under way
// and drops results measured on another geometry); a dropped result is reported by the caller,
// once it holds no lock.
template <class TSample>
bool FieldControl(ImagePipeline<TSample>& p, FieldKind kind, int32_t nWord) {
    bool bDone = false;
    if (kind == FieldKind::Flat) PutFfcOption(&p, static_cast<uint32_t>(nWord), &bDone);
    else PutDfcOption(&p, static_cast<uint32_t>(nWord), &bDone);
    return bDone;
}

// Keeps no state of its own: each call names its record through a PipelineRef, so one shared
// instance is enough. The locks taken here cover only the exposure state and the tables; the
// caller must keep the record alive during a call.
class RecordSeam final : public PipelineSeam {
public:
    void Destroy(PipelineRef r) override {
        // Deleting null does nothing, so a reference with one record or none is accepted here,
        // unlike in the methods that go through OnRecord.
        delete r.p8;
        delete r.p16;
    }

    void SetExpoTime(PipelineRef r, uint32_t nTime) override {
        OnRecord(r, [&](auto& p) {
            std::lock_guard<std::recursive_mutex> ae(p.aeMutex);
            // std::clamp needs low <= high, so an upper limit below the lower one is raised to it:
            // limits of 100 and 50 turn any request into 100.
            const uint32_t t = std::clamp(nTime, p.sensorMinExpoTime, std::max(p.sensorMinExpoTime, p.sensorMaxExpoTime));
            ParamStore(p.params.nExpoTime, t);
            // The last time, counter and status change with the parameter under one hold of
            // aeMutex, so another holder cannot see the new time beside the old counter.
            p.lastExpoTime = t;
            p.aeFrameCounter = 0;
            p.aeStatus = 0;
        });
    }
    uint32_t GetAeExposure(PipelineRef r) override {
        return OnRecord(r, [](auto& p) {
            std::lock_guard<std::recursive_mutex> ae(p.aeMutex);
            // The result is the stored time passed through RoundToFlickerPeriod, so it can differ
            // from params.nExpoTime.
            return RoundToFlickerPeriod(&p, static_cast<uint32_t>(ParamLoad(p.params.nExpoTime)));
        });
    }
    uint16_t GetGain(PipelineRef r) override {
        return OnRecord(r, [](auto& p) { return ParamLoad(p.params.nAeGain); });
    }
    void SetAutoExpo(PipelineRef r, bool bOn, AeFeedbackFn pfn, void* pCtx) override {
        OnRecord(r, [&](auto& p) {
            std::lock_guard<std::recursive_mutex> ae(p.aeMutex);
            // Only switching on resets the status and sets the counter to 2; switching off leaves
            // both alone. The feedback hook is replaced either way.
            if (bOn) {
                p.aeStatus = 0;
                p.aeFrameCounter = 2;
            }
            ParamStore(p.params.bAutoExpo, bOn ? 1 : 0);
            p.pfnAeFeedback.Set(pfn, pCtx);
        });
    }
    bool GetAutoExpo(PipelineRef r) override {
        return OnRecord(r, [](auto& p) { return ParamLoad(p.params.bAutoExpo) != 0; });
    }
    bool PutHz(PipelineRef r, int32_t nMode) override {
        return OnRecord(r, [&](auto& p) {
            std::lock_guard<std::recursive_mutex> ae(p.aeMutex);
            // False covers both a record that is not bHzCapable and a mode already set, so true
            // means that the stored mode changed.
            if (!p.bHzCapable || ParamLoad(p.params.nHz) == nMode) return false;
            ParamStore(p.params.nHz, nMode);
            return true;
        });
    }
    void LimitAutoExpo(PipelineRef r, uint32_t nMaxTime, uint16_t nMaxGain) override {
        OnRecord(r, [&](auto& p) { p.LimitAutoExpo(nMaxTime, nMaxGain); });
    }

    uint32_t GetOrientation(PipelineRef r) override {
        return OnRecord(r, [](auto& p) { return ParamLoad(p.params.nOrientFlags); });
    }
    void PutOrientation(PipelineRef r, uint32_t nFlags) override {
        OnRecord(r, [&](auto& p) { ParamStore(p.params.nOrientFlags, nFlags); });
    }
    bool HasConvGain(PipelineRef r) override {
        return OnRecord(r, [](auto& p) { return p.bConvGainCapable != 0; });
    }
    int32_t GetFlip(PipelineRef r) override {
        return OnRecord(r, [](auto& p) { return ParamLoad(p.params.nFlip); });
    }
    void PutFlip(PipelineRef r, int32_t nFlip) override {
        OnRecord(r, [&](auto& p) { ParamStore(p.params.nFlip, nFlip); });
    }

    void GetDemosaicMethods(PipelineRef r, uint32_t* pVideo, uint32_t* pStill) override {
        OnRecord(r, [&](auto& p) {
            *pVideo = p.nDemosaicVideo.load();
            *pStill = p.nDemosaicStill.load();
        });
    }

    void SetCurves(PipelineRef r, const uint8_t* pCurve8, const uint16_t* pCurve16) override {
        OnRecord(r, [&](auto& p) { p.SetCurves(pCurve8, pCurve16); });
    }
    void SetLinear(PipelineRef r, const uint8_t* pLinear8, const uint16_t* pLinear16) override {
        // Each record takes only the table of its own sample width and the other pointer is
        // ignored, whereas SetCurves hands both on.
        if (r.p8 != nullptr) r.p8->SetLinear(pLinear8);
        else r.p16->SetLinear(pLinear16);
    }
    void PutColorMatrix(PipelineRef r, const double aMatrix[9], bool bSupplied) override {
        OnRecord(r, [&](auto& p) { p.PutColorMatrix(aMatrix, bSupplied); });
    }
    void PutInitWbGain(PipelineRef r, const int32_t aGain[3]) override {
        OnRecord(r, [&](auto& p) { p.PutInitWbGain(aGain); });
    }

    bool SetFieldControl(PipelineRef r, FieldKind kind, int32_t nWord) override {
        return OnRecord(r, [&](auto& p) { return FieldControl(p, kind, nWord); });
    }
    void SetStartFlag(PipelineRef r, bool bOn) override {
        // The start flag is kept in bShowAuxRect, the field TakeState reads when a record is
        // replaced.
        OnRecord(r, [&](auto& p) { p.bShowAuxRect.store(bOn ? 1 : 0); });
    }
    void SetHistogram(PipelineRef r, OrvalixHistogramCallback pfn, void* pCtx, uint32_t nMode) override {
        OnRecord(r, [&](auto& p) {
            p.pfnHistogram.Set(pfn, pCtx, nMode);
            p.nHistMode.store(nMode);
        });
    }
    uint8_t GetProcessFlags(PipelineRef r) override {
        return OnRecord(r, [](auto& p) { return ParamLoad(p.params.nProcFlags); });
    }

    RECT GetAuxRect(PipelineRef r, AuxRectKind kind) override {
        return OnRecord(r, [&](auto& p) {
            // The shared table lock is held until the rectangle has been copied into the return
            // value, so its four sides belong together.
            auto tables = p.LockTablesShared();
            switch (kind) {
            case AuxRectKind::Awb: return p.rcAwbPix;
            case AuxRectKind::Ae: return p.rcAePix;
            // Abb leaves the switch for the return below, which also gives every path a value.
            case AuxRectKind::Abb: break;
            }
            return p.rcAbbPix;
        });
    }

    void LevelRangeAuto(PipelineRef r) override {
        OnRecord(r, [](auto& p) { LevelRangeAutoOn(&p, nullptr, nullptr); });
    }
};

}  // namespace

PipelineSeam& RecordPipelineSeam() {
    // Built on the first call, which the language makes thread-safe; later calls return the same
    // object.
    static RecordSeam seam;
    return seam;
}

}  // namespace orvalix
