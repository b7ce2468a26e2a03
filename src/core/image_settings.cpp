// The image settings of the camera object: exposure and gain, auto exposure, white and black
// balance, colour and tone, levels and curves, vignetting, flips and negative, the measuring
// rectangles, the one-push operations, the histogram and the callbacks of these features.
//
// Each operation checks its guards in a fixed order (the shared guard functions below; the first
// failure is the result), then works on the helper or on the active pipeline record. The record is
// reached under the helper's sequence lock and then its record lock, so it cannot be swapped or
// destroyed meanwhile, and record rebuilds that call the sensor helper keep the lock order.
// Application callbacks run only after those locks are released.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <mutex>
#include <numbers>
#include <shared_mutex>
#include <type_traits>

#include "core/base_impl.h"
#include "core/deep_format.h"
#include "core/event_handlers.h"
#include "helper/pl_hlper_base.h"
#include "pipeline/auto_exposure.h"
#include "pipeline/aux_rect.h"
#include "pipeline/flat_field_control.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/pipeline_tables.h"

namespace orvalix {

namespace {

// ---- guards -------------------------------------------------------------------------------------

bool IsMono(const BaseImpl& cam) { return (cam.pModelInfoV2->nFlag & MFLAG_MONO) != 0; }

// (B) colour models only.
int ColourOnly(const BaseImpl& cam) { return IsMono(cam) ? E_NOTIMPL : S_OK; }
// (C) a pointer the operation reads or writes.
int NotNull(const void* p) { return p != nullptr ? S_OK : E_POINTER; }
// (D) while streaming.
int StreamingOnly(const BaseImpl& cam) { return cam.bStarted.load() ? S_OK : E_UNEXPECTED; }
// (E) and (F): the white-balance mode chosen at open.
int TempTintOnly(const BaseImpl& cam) { return cam.pHelper->bTempTintMode ? S_OK : E_NOTIMPL; }
// This is the complement of TempTintOnly: for a given camera exactly one of the two passes. The
// temperature/tint operations and the RGB gain operations therefore exclude each other for as long
// as bTempTintMode keeps its value.
int RgbGainOnly(const BaseImpl& cam) { return cam.pHelper->bTempTintMode ? E_NOTIMPL : S_OK; }
// (G) a callback pair; a null function switches it off.
template <class Fn>
int StoreCallback(CallbackSlot<Fn>& slot, Fn pfn, void* pCtx) {
    // Neither the streaming state nor an active record is consulted, so a callback can be
    // registered before the stream starts.
    slot.Set(pfn, pCtx);
    return S_OK;
}

// Both ends are allowed: with the bounds 16 and 220, the values 16 and 220 pass while 15 and 221
// give E_INVALIDARG. Values outside are refused, not clamped.
int InRange(int nValue, int nLow, int nHigh) { return nValue >= nLow && nValue <= nHigh ? S_OK : E_INVALIDARG; }

// The first guard result that is not S_OK, in the order given (a braced list is evaluated in order).
int FirstFailure(std::initializer_list<int> results) {
    // By the time this loop runs, every guard in the list has already been evaluated, so a guard
    // must not rely on an earlier one having passed. A check that reads through a pointer cannot
    // share a list with the NotNull for that pointer; it needs a statement of its own after it.
    for (const int hr : results)
        if (hr != S_OK) return hr;
    return S_OK;
}

// (A) fn on the active record (the 8-bit one when it exists, else the 16-bit one) under the
// helper's sequence lock and record lock; nNone without a record.
template <class Fn>
int OnActiveRecord(BaseImpl& cam, int nNone, Fn&& fn) {
    // The two records are different types, so fn has to be a generic lambda that compiles for both
    // and returns the operation's result code. It runs with both locks held and must not call into
    // the application. nNone is chosen by each operation, which is why a missing record shows as
    // E_FAIL in some and E_UNEXPECTED in others.
    PLHlperBase& helper = *cam.pHelper;
    // Sequence lock first, record lock second; they are released in reverse order on return.
    // Taking them the other way round could deadlock against a thread that follows this order.
    PLHlperBase::SequenceLock seq(helper);
    PLHlperBase::RecordLock rec(helper);
    // When both records exist, the 16-bit one is not touched by this call.
    if (helper.pPipeline8 != nullptr) return fn(*helper.pPipeline8);
    if (helper.pPipeline16 != nullptr) return fn(*helper.pPipeline16);
    return nNone;
}

// Inside the generic lambdas decltype(r) is a reference type, which cannot be used to name static
// members or nested types such as Sample. Stripping the reference gives the record class itself.
template <class R>
using RecordOf = std::remove_cvref_t<R>;

// ---- values -------------------------------------------------------------------------------------

// The highest black level of the current sample depth: 8 bits unless the camera delivers the
// samples of the model's deepest format.
uint32_t BlackLevelMax(uint64_t nFlags, uint8_t nPixelFormat) {
    // Both conditions are needed for a deeper limit: the current format must be a high one and the
    // model must have a deep format. If the deepest format has 12 bits, the result is (1 << 12) -
    // 1 = 4095; in the other cases it is 255.
    if (!IsHighBitDepthFormat(nPixelFormat) || !(nFlags & kDeepFormatFlags)) return 255;
    return (uint32_t(1) << DeepestFormatOf(nFlags).nBits) - 1;
}

// One of hue (0), saturation (1) and brightness (2), the other two kept.
int PutHueSatBrightPart(BaseImpl& cam, int nWhich, int nValue) {
    // The record takes the three values as one set, so a single change is a read of all three, a
    // replacement of one and a write of all. With hue 10, saturation 128 and brightness 0, setting
    // part 1 to 200 writes 10, 200, 0.
    return OnActiveRecord(cam, E_FAIL, [&](auto& r) {
        using Rec = RecordOf<decltype(r)>;
        // Held from the read to the write back. If it were taken for the write alone, another
        // holder of this lock could change a kept value in between and this call would put the old
        // one back.
        auto settings = r.LockSettings();
        int32_t a[3];
        Rec::GetHueSatBright(&r, a);
        a[nWhich] = nValue;
        Rec::PutHueSatBright(&r, a[0], a[1], a[2]);
        return S_OK;
    });
}

int GetHueSatBrightPart(BaseImpl& cam, int nWhich, int* pValue) {
    // On a mono model or with a null pointer the function leaves before anything is written.
    if (const int hr = FirstFailure({ColourOnly(cam), NotNull(pValue)}); hr != S_OK) return hr;
    *pValue = nWhich == 1 ? 128 : 0;
    // Without a record the result is E_FAIL, yet the neutral value written just above (128 for
    // saturation, 0 for the others) stays in *pValue, so a caller that shows it has something
    // sensible.
    return OnActiveRecord(cam, E_FAIL, [&](auto& r) {
        int32_t a[3];
        RecordOf<decltype(r)>::GetHueSatBright(&r, a);
        *pValue = a[nWhich];
        return S_OK;
    });
}

// Contrast (bContrast) or gamma, the other kept.
int PutContrastOrGamma(BaseImpl& cam, bool bContrast, int nValue) {
    return OnActiveRecord(cam, E_FAIL, [&](auto& r) {
        // Taken before the kept value is loaded, for the same reason as in PutHueSatBrightPart:
        // load and write back must form one step for other holders of the lock.
        auto settings = r.LockSettings();
        const int32_t nContrast = bContrast ? nValue : ParamLoad(r.params.nContrast);
        const int32_t nGamma = bContrast ? ParamLoad(r.params.nGamma) : nValue;
        RecordOf<decltype(r)>::PutContrastGamma(&r, nContrast, nGamma);
        return S_OK;
    });
}

// Amount (bAmount) or midpoint, the other kept.
int PutVignetPart(BaseImpl& cam, bool bAmount, double dValue) {
    return OnActiveRecord(cam, E_UNEXPECTED, [&](auto& r) {
        // Covers the load of the kept part as well as the write, so a change of the amount and a
        // change of the midpoint cannot undo each other.
        auto settings = r.LockSettings();
        const double dAmount = bAmount ? dValue : ParamLoad(r.params.dVignetAmount);
        const double dMidPoint = bAmount ? ParamLoad(r.params.dVignetMidPoint) : dValue;
        RecordOf<decltype(r)>::PutVignetting(&r, dAmount, dMidPoint);
        return S_OK;
    });
}

// Sets or clears bit nBit of a word of the record's parameters.
template <class T>
void PutBit(T& field, T nBit, bool bOn) {
    // Load and store are two steps, not one atomic operation. The uses in this file run inside
    // OnActiveRecord, under its locks; a use elsewhere needs similar protection, or a change to
    // another bit of the word could be lost. T is deduced from both arguments, so the bit constant
    // must have the type of the field.
    const T v = ParamLoad(field);
    ParamStore(field, bOn ? (v | nBit) : (v & ~nBit));
}

// ---- measuring rectangles ---------------------------------------------------------------------------

enum class AuxWhich { Ae, Awb, Abb };

// An output rectangle (rows from the top) in pixels of the record's frame (rows from the bottom);
// false when it is empty or not inside the output image. The bounds are those of the interface:
// top 0 and right W are refused, bottom H is accepted.
template <class R>
bool OutputToPixelRect(const R& rec, const RECT& rc, RECT* pOut) {
    // Widened to 64 bits so that the products below, a coordinate times a frame size, cannot
    // overflow 32 bits.
    const int64_t W = rec.nOutWidth, H = rec.nOutHeight;
    if (rc.left >= rc.right || rc.top >= rc.bottom || rc.left < 0 || rc.right < 0) return false;
    // With an output of 1920 x 1080 the largest accepted rectangle is left 0, top 1, right 1919,
    // bottom 1080; the full image 0, 0, 1920, 1080 is refused. A rectangle that passes both lines
    // also proves W and H to be at least 2, so the divisions below cannot divide by zero.
    if (rc.top <= 0 || rc.bottom > H || rc.right >= W) return false;
    const int64_t w = rec.nWidth, h = rec.nHeight;
    // Each edge is scaled by frame size over output size and rounded down. Because the rows run
    // the other way, the output's bottom edge becomes the frame's top. Output 1000 x 500, frame
    // 2000 x 1000 and the rectangle 100, 50, 300, 150 give left 200, top (500 - 150) * 1000 / 500
    // = 700, right 600, bottom 900.
    pOut->left = static_cast<int32_t>(rc.left * w / W);
    pOut->top = static_cast<int32_t>((H - rc.bottom) * h / H);
    pOut->right = static_cast<int32_t>(rc.right * w / W);
    pOut->bottom = static_cast<int32_t>((H - rc.top) * h / H);
    return true;
}

template <class R>
RECT& PixelRectOf(R& rec, AuxWhich which) {
    // The result is a reference into the record, so the caller must hold the lock that guards the
    // rectangles for as long as it uses it. Abb leaves the switch by break so that the function
    // ends in a return on every path.
    switch (which) {
    case AuxWhich::Ae: return rec.rcAePix;
    case AuxWhich::Awb: return rec.rcAwbPix;
    case AuxWhich::Abb: break;
    }
    return rec.rcAbbPix;
}

// Stores the rectangle in the given slots of the record; fails with nNone without a record.
int PutAuxRects(BaseImpl& cam, const RECT& rc, std::initializer_list<AuxWhich> which, int nNone) {
    return OnActiveRecord(cam, nNone, [&](auto& r) {
        RECT px{};
        // The conversion comes before the locks and the stores: a refused rectangle leaves every
        // slot as it was.
        if (!OutputToPixelRect(r, rc, &px)) return E_INVALIDARG;
        auto settings = r.LockSettings();
        // Settings lock first, then the tables mutex. The exclusive hold means that a thread with
        // the shared side sees neither a half-written rectangle nor, when several slots are set, a
        // mix of old and new ones.
        std::unique_lock<std::shared_mutex> tables(r.mtxTables);
        for (const AuxWhich w : which) PixelRectOf(r, w) = px;
        return S_OK;
    });
}

// One measuring rectangle; on models with the camera's own processor it also goes to the camera.
int PutAuxRectOf(BaseImpl& cam, const RECT* pRect, AuxWhich which) {
    // A null rectangle is E_INVALIDARG here, while the getters answer a null pointer with
    // E_POINTER.
    if (pRect == nullptr) return E_INVALIDARG;
    const int hr = PutAuxRects(cam, *pRect, {which}, E_INVALIDARG);
    if (hr != S_OK) return hr;
    // Indexed by the numeric value of AuxWhich, so the order here must stay that of the
    // enumeration: Ae, Awb, Abb.
    static constexpr AuxRectKind kKinds[] = {AuxRectKind::Ae, AuxRectKind::Awb, AuxRectKind::Abb};
    // Called after PutAuxRects has returned and released the record's locks, and only for a
    // rectangle that was stored. What the helper does with it has no effect on the result.
    cam.pHelper->OnAuxRectChanged(kKinds[static_cast<int>(which)]);
    return S_OK;
}

int GetAuxRectOf(BaseImpl& cam, RECT* pRect, AuxWhich which) {
    if (const int hr = NotNull(pRect); hr != S_OK) return hr;
    return OnActiveRecord(cam, E_UNEXPECTED, [&](auto& r) {
        // The rectangle functions answer with zero or non-zero. Zero becomes E_FAIL, which a
        // caller can tell apart from E_UNEXPECTED, the answer when there is no record.
        int bOk = 0;
        switch (which) {
        case AuxWhich::Ae: bOk = GetAeRect(&r, pRect); break;
        case AuxWhich::Awb: bOk = GetAwbRect(&r, pRect); break;
        case AuxWhich::Abb: bOk = GetAbbRect(&r, pRect); break;
        }
        return bOk ? S_OK : E_FAIL;
    });
}

}  // namespace

// ---- exposure, gain and auto exposure --------------------------------------------------------------

int BaseImpl::put_ExpoTime(unsigned int nTime) { return pHelper->put_ExpoTime(nTime); }

int BaseImpl::get_ExpoTime(unsigned int* pTime) {
    if (const int hr = NotNull(pTime); hr != S_OK) return hr;
    *pTime = pHelper->nExpoDefault;
    // Without a record the caller gets E_UNEXPECTED, but *pTime already holds the helper's default
    // exposure.
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *pTime = static_cast<uint32_t>(ParamLoad(r.params.nExpoTime));
        return S_OK;
    });
}

int BaseImpl::get_EffectiveExpoTime(unsigned int* pTime) {
    if (const int hr = NotNull(pTime); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        // RoundToFlickerPeriod works on the record's auto exposure state, so the exposure is
        // loaded and rounded under the AE mutex. The stored exposure itself is not changed;
        // get_ExpoTime still reports it unrounded.
        std::lock_guard<std::recursive_mutex> ae(r.aeMutex);
        *pTime = RoundToFlickerPeriod(&r, static_cast<uint32_t>(ParamLoad(r.params.nExpoTime)));
        return S_OK;
    });
}

int BaseImpl::put_ExpoAGain(unsigned short nGain) {
    // The helper's limits decide whether the call is accepted; the record's sensor limits further
    // down only adjust what is stored.
    if (nGain < pHelper->nGainMin || nGain > pHelper->nGainMax) return E_INVALIDARG;
    return OnActiveRecord(*this, E_FAIL, [&](auto& r) {
        {
            std::lock_guard<std::recursive_mutex> ae(r.aeMutex);
            // std::clamp requires an upper bound not below the lower one, and the inner max
            // guarantees that. With limits 100 and 400 a gain of 500 is stored as 400; with a
            // minimum of 100 and a maximum of 0 the stored gain is 100.
            const uint16_t g = std::clamp<uint16_t>(nGain, r.sensorMinGain, std::max(r.sensorMinGain, r.sensorMaxGain));
            ParamStore(r.params.nAeGain, g);
            // The last gain, the frame counter and the status change under the same AE mutex as
            // the stored gain, so auto exposure code holding it does not combine the new gain with
            // the old progress.
            r.lastGain = g;
            r.aeFrameCounter = 0;
            r.aeStatus = 0;
        }
        // The sensor hook runs outside the AE mutex; the exposure callback waits for the sequence lock.
        // Before a start the sensor need not be open: the stored gain goes to it when the stream
        // starts. A streaming sensor that refuses the gain is a failure.
        const bool bSent = pHelper->PushGain(nGain);
        return bSent || !bStarted.load() ? S_OK : E_FAIL;
    });
}

int BaseImpl::get_ExpoAGain(unsigned short* pGain) {
    if (const int hr = NotNull(pGain); hr != S_OK) return hr;
    *pGain = pHelper->nGainDefault;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *pGain = ParamLoad(r.params.nAeGain);
        return S_OK;
    });
}

int BaseImpl::put_AutoExpoEnable(int bEnable) {
    const int hr = pHelper->put_AutoExpoEnable(bEnable);
    if (hr != S_OK) return hr;
    // Reached only when the helper has accepted the switch, so the device is not sent a state that
    // was refused. The push is limited to models with MFLAG_HW_AE and to the time while
    // nAeHardware is 0.
    if ((pModelInfoV2->nFlag & MFLAG_HW_AE) && nAeHardware.load() == 0) PushAeToDevice();
    return S_OK;
}

int BaseImpl::get_AutoExpoEnable(int* bEnable) {
    if (const int hr = NotNull(bEnable); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *bEnable = ParamLoad(r.params.bAutoExpo);
        return S_OK;
    });
}

int BaseImpl::put_AutoExpoTarget(unsigned short nTarget) {
    if (const int hr = InRange(nTarget, 16, 220); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_FAIL, [&](auto& r) {
        std::lock_guard<std::recursive_mutex> ae(r.aeMutex);
        // Writing the target that is already set leaves the auto exposure state alone, so an
        // application may repeat the call without restarting the adjustment. A real change clears
        // the status and sets the frame counter to 2.
        if (ParamLoad(r.params.nAeTarget) != nTarget) {
            ParamStore(r.params.nAeTarget, nTarget);
            r.aeStatus = 0;
            r.aeFrameCounter = 2;
        }
        return S_OK;
    });
}

int BaseImpl::get_AutoExpoTarget(unsigned short* pTarget) {
    if (const int hr = NotNull(pTarget); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_FAIL, [&](auto& r) {
        *pTarget = ParamLoad(r.params.nAeTarget);
        return S_OK;
    });
}

int BaseImpl::put_MaxAutoExpoTimeAGain(unsigned int nMaxTime, unsigned short nMaxGain) {
    // The limits are handed on as given, and the result is S_OK whatever the helper makes of them.
    pHelper->put_MaxAutoExpoTimeAGain(nMaxTime, nMaxGain);
    return S_OK;
}

int BaseImpl::put_ExpoCallback(OrvalixExpoCallback pfn, void* pCtx) { return StoreCallback(pairExpo, pfn, pCtx); }

// ---- white and black balance ---------------------------------------------------------------------

int BaseImpl::put_TempTint(int nTemp, int nTint) {
    // The order shows in the result: a temperature of 1000 on a colour camera in RGB gain mode
    // gives E_NOTIMPL, not E_INVALIDARG, because the mode guard stands before the range.
    if (const int hr = FirstFailure({ColourOnly(*this), TempTintOnly(*this), InRange(nTemp, 2000, 15000),
                                     InRange(nTint, 200, 2500)});
        hr != S_OK)
        return hr;
    return OnActiveRecord(*this, E_FAIL, [&](auto& r) {
        // The model can be a colour one while the active record is not. The call then succeeds
        // without storing anything.
        if (!r.bColor) return S_OK;
        auto settings = r.LockSettings();
        // The pair is stored beside the gains derived from it, so get_TempTint can return exactly
        // the numbers that were set instead of computing them back. Both are written under one
        // settings lock and stay in step.
        ParamStore(r.params.nTemp, nTemp);
        ParamStore(r.params.nTint, nTint);
        int32_t aGain[3];
        TempTintToGains(nTemp, nTint, aGain);
        r.PutWbGain(aGain);
        return S_OK;
    });
}

int BaseImpl::get_TempTint(int* pTemp, int* pTint) {
    // One of the two pointers may be null when the caller wants a single value; both null is
    // E_POINTER.
    if (const int hr = FirstFailure({ColourOnly(*this), pTemp || pTint ? S_OK : E_POINTER, TempTintOnly(*this)});
        hr != S_OK)
        return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        if (pTemp) *pTemp = ParamLoad(r.params.nTemp);
        if (pTint) *pTint = ParamLoad(r.params.nTint);
        return S_OK;
    });
}

int BaseImpl::put_WhiteBalanceGain(const int aGain[3]) {
    if (const int hr = FirstFailure({ColourOnly(*this), NotNull(aGain), RgbGainOnly(*this)}); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_FAIL, [&](auto& r) {
        if (!r.bColor) return S_OK;
        // Stored offset by 128 (1..255, 128 unity).
        int32_t aStored[3];
        // The clamp to -127..127 keeps the stored value within 1..255, so a stored gain is never
        // 0. A gain of 0 becomes 128, 50 becomes 178, 200 becomes 255 and -200 becomes 1.
        for (int c = 0; c < 3; ++c) aStored[c] = std::clamp(aGain[c], -127, 127) + 128;
        r.PutWbGain(aStored);
        return S_OK;
    });
}

int BaseImpl::get_WhiteBalanceGain(int aGain[3]) {
    if (const int hr = FirstFailure({ColourOnly(*this), NotNull(aGain), RgbGainOnly(*this)}); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        // For a record without colour the call succeeds and leaves aGain untouched.
        if (!r.bColor) return S_OK;
        // The shared lock keeps the three gains from one and the same update. Subtracting 128
        // undoes the offset of put_WhiteBalanceGain: 178 is returned as 50.
        auto tables = r.LockTablesShared();
        for (int c = 0; c < 3; ++c) aGain[c] = r.aWbGain[c] - 128;
        return S_OK;
    });
}

int BaseImpl::put_InitWBGain(const unsigned short aGain[3]) {
    if (const int hr = FirstFailure({ColourOnly(*this), NotNull(aGain)}); hr != S_OK) return hr;
    // The helper takes 32-bit values, so the array is copied element by element; a pointer cast
    // would read the 16-bit values wrongly. There is no mode guard, so the initial gains can be
    // set in either white-balance mode.
    const int32_t aWide[3] = {aGain[0], aGain[1], aGain[2]};
    pHelper->put_InitWBGain(aWide);
    return S_OK;
}

int BaseImpl::AwbInit(OrvalixWhiteBalanceCallback pfn, void* pCtx) {
    if (const int hr = StreamingOnly(*this); hr != S_OK) return hr;
    // The result goes straight to the application's callback, without an event.
    pairWhiteBalance.Set(pfn, pCtx);
    pHelper->pairWbGain.Set(pfn, pCtx);
    // This guard comes after the two registrations, so the callback pair is replaced even when the
    // result is E_NOTIMPL.
    if (const int hr = RgbGainOnly(*this); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        if (r.bColor) {
            // The function is set before the flag. A thread that sees bAwbPending set then finds
            // the callback in place; the other order could lose the result or deliver it to an
            // earlier receiver.
            r.pfnWbGain.Set(&PLHlperBase::ForwardWbGain, pHelper);
            r.bAwbPending.store(1);
        }
        return S_OK;
    });
}

int BaseImpl::AwbOnePush(OrvalixTempTintCallback pfn, void* pCtx) {
    if (const int hr = FirstFailure({ColourOnly(*this), StreamingOnly(*this)}); hr != S_OK) return hr;
    pairTempTint.Set(pfn, pCtx);
    if (const int hr = TempTintOnly(*this); hr != S_OK) return hr;
    // The result reaches OnTempTint (event, then the application's callback) through the helper.
    pHelper->pairTempTint.Set(&CallOnTempTint, static_cast<OrvalixImplCallback*>(this));
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        if (r.bColor) {
            // The result travels from the record through ForwardTempTint to the helper's pair, and
            // from there to this object. As in AwbInit, the link is set before the pending flag.
            r.pfnTempTint.Set(&PLHlperBase::ForwardTempTint, pHelper);
            r.bAwbPending.store(1);
        }
        return S_OK;
    });
}

int BaseImpl::put_BlackBalance(const unsigned short aSub[3]) {
    if (const int hr = NotNull(aSub); hr != S_OK) return hr;
    // A mono camera has a single black level, so the three values must agree: 10, 10, 10 is
    // accepted and 10, 10, 12 is not.
    if (IsMono(*this) && (aSub[0] != aSub[1] || aSub[0] != aSub[2])) return E_INVALIDARG;
    const uint32_t nMax = BlackLevelMax(pModelInfoV2->nFlag, pHelper->nPixelFormat.load());
    for (int c = 0; c < 3; ++c)
        if (aSub[c] > nMax) return E_INVALIDARG;
    return OnActiveRecord(*this, E_FAIL, [&](auto& r) {
        using Sample = typename RecordOf<decltype(r)>::Sample;
        // An 8-bit record cannot hold more than 8 bits, whatever the format word says.
        const uint32_t nRecordMax = (uint32_t(1) << r.nBits) - 1;
        Sample aLevel[3];
        // All three levels are checked before PutBlackLevel, so a refused one changes nothing. If
        // the format allows 4095 but the active record has 8 bits, a level of 300 passes the outer
        // check and fails here against 255.
        for (int c = 0; c < 3; ++c) {
            if (aSub[c] > nRecordMax) return E_INVALIDARG;
            aLevel[c] = static_cast<Sample>(aSub[c]);
        }
        r.PutBlackLevel(aLevel);
        return S_OK;
    });
}

int BaseImpl::get_BlackBalance(unsigned short aSub[3]) {
    if (const int hr = NotNull(aSub); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        // Keeps the three levels from one update, as a writer needs the exclusive side.
        auto tables = r.LockTablesShared();
        for (int c = 0; c < 3; ++c) aSub[c] = r.blackLevel[c];
        return S_OK;
    });
}

int BaseImpl::AbbOnePush(OrvalixBlackBalanceCallback pfn, void* pCtx) {
    if (const int hr = StreamingOnly(*this); hr != S_OK) return hr;
    pairBlackBalance.Set(pfn, pCtx);
    // The context is the OrvalixImplCallback part of this object, whose address can differ from
    // that of the object itself. The receiving function must convert it back to that same type.
    pHelper->pairBlackBalance.Set(&CallOnBlackBalance, static_cast<OrvalixImplCallback*>(this));
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        // Link first, flag second, as in the white-balance operations. There is no colour test
        // here, so the one-push black balance is also requested on mono cameras.
        r.pfnBlackBalance.Set(&PLHlperBase::ForwardBlackBalance, pHelper);
        r.bAbbPending.store(1);
        return S_OK;
    });
}

// ---- colour and tone ---------------------------------------------------------------------------------

int BaseImpl::put_Hue(int nValue) {
    if (const int hr = FirstFailure({ColourOnly(*this), InRange(nValue, -180, 180)}); hr != S_OK) return hr;
    return PutHueSatBrightPart(*this, 0, nValue);
}

int BaseImpl::put_Saturation(int nValue) {
    if (const int hr = FirstFailure({ColourOnly(*this), InRange(nValue, 0, 255)}); hr != S_OK) return hr;
    return PutHueSatBrightPart(*this, 1, nValue);
}

int BaseImpl::put_Brightness(int nValue) {
    if (const int hr = FirstFailure({ColourOnly(*this), InRange(nValue, -64, 64)}); hr != S_OK) return hr;
    return PutHueSatBrightPart(*this, 2, nValue);
}

int BaseImpl::get_Hue(int* pValue) { return GetHueSatBrightPart(*this, 0, pValue); }
int BaseImpl::get_Saturation(int* pValue) { return GetHueSatBrightPart(*this, 1, pValue); }
int BaseImpl::get_Brightness(int* pValue) { return GetHueSatBrightPart(*this, 2, pValue); }

int BaseImpl::put_Contrast(int nValue) {
    // Contrast and gamma have no colour guard, unlike hue, saturation and brightness, so they also
    // work on mono models.
    if (const int hr = InRange(nValue, -100, 100); hr != S_OK) return hr;
    return PutContrastOrGamma(*this, true, nValue);
}

int BaseImpl::put_Gamma(int nValue) {
    if (const int hr = InRange(nValue, 20, 180); hr != S_OK) return hr;
    return PutContrastOrGamma(*this, false, nValue);
}

int BaseImpl::get_Contrast(int* pValue) {
    if (const int hr = NotNull(pValue); hr != S_OK) return hr;
    *pValue = 0;
    return OnActiveRecord(*this, E_FAIL, [&](auto& r) {
        *pValue = ParamLoad(r.params.nContrast);
        return S_OK;
    });
}

int BaseImpl::get_Gamma(int* pValue) {
    if (const int hr = NotNull(pValue); hr != S_OK) return hr;
    *pValue = 100;
    // When there is no record, E_FAIL comes with the value 100 already written to *pValue.
    return OnActiveRecord(*this, E_FAIL, [&](auto& r) {
        *pValue = ParamLoad(r.params.nGamma);
        return S_OK;
    });
}

int BaseImpl::put_Chrome(int bChrome) {
    if (const int hr = ColourOnly(*this); hr != S_OK) return hr;
    const int hr = OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        if (r.bColor) ParamStore(r.params.bChrome, bChrome);
        return S_OK;
    });
    // Without a record the chrome callback is not called. With one it is called on each successful
    // put, even when the value is the same as before.
    if (hr != S_OK) return hr;
    // With no lock held: the callback may call back into the camera.
    if (const auto cb = pHelper->pairChrome.Get()) cb.pfn(cb.pCtx);
    return S_OK;
}

int BaseImpl::get_Chrome(int* bChrome) {
    if (const int hr = NotNull(bChrome); hr != S_OK) return hr;
    // A mono model is answered without a lock or a record: the value is 1, and S_FALSE tells the
    // caller that it is fixed rather than a setting.
    if (IsMono(*this)) {
        *bChrome = 1;
        return S_FALSE;
    }
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *bChrome = ParamLoad(r.params.bChrome);
        return S_OK;
    });
}

int BaseImpl::put_ChromeCallback(OrvalixChromeCallback pfn, void* pCtx) {
    // This is the camera object's own slot; put_Chrome calls the one in the helper.
    return StoreCallback(pairChrome, pfn, pCtx);
}

int BaseImpl::put_ColorMatrix(const double aMatrix[9]) {
    if (const int hr = NotNull(aMatrix); hr != S_OK) return hr;
    pHelper->put_ColorMatrix(aMatrix);
    return S_OK;
}

int BaseImpl::put_LevelRange(const unsigned short aLow[4], const unsigned short aHigh[4]) {
    if (const int hr = FirstFailure({NotNull(aLow), NotNull(aHigh)}); hr != S_OK) return hr;
    uint8_t aLow8[4], aHigh8[4];
    // The interface uses 16-bit values, the record 8-bit ones. The low byte is taken, which is not
    // a clamp: 255 stays 255, while 256 becomes 0.
    for (int i = 0; i < 4; ++i) {
        aLow8[i] = static_cast<uint8_t>(aLow[i] & 0xFF);
        aHigh8[i] = static_cast<uint8_t>(aHigh[i] & 0xFF);
    }
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        RecordOf<decltype(r)>::PutLevelRange(&r, aLow8, aHigh8);
        return S_OK;
    });
}

int BaseImpl::get_LevelRange(unsigned short aLow[4], unsigned short aHigh[4]) {
    if (const int hr = FirstFailure({NotNull(aLow), NotNull(aHigh)}); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        for (int i = 0; i < 4; ++i) {
            aLow[i] = ParamLoad(r.params.aLevelLow[i]);
            aHigh[i] = ParamLoad(r.params.aLevelHigh[i]);
        }
        return S_OK;
    });
}

int BaseImpl::LevelRangeAuto() {
    if (const int hr = StreamingOnly(*this); hr != S_OK) return hr;
    pHelper->LevelRangeAuto();
    return S_OK;
}

int BaseImpl::put_Curve(const unsigned char* pCurve8, const unsigned short* pCurve16) {
    pHelper->put_Curve(pCurve8, pCurve16);
    return S_OK;
}

int BaseImpl::put_Linear(const unsigned char* pLinear8, const unsigned short* pLinear16) {
    pHelper->put_Linear(pLinear8, pLinear16);
    return S_OK;
}

// ---- vignetting -----------------------------------------------------------------------------------

int BaseImpl::put_VignetEnable(int bEnable) {
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        r.PutVignetEnable(bEnable != 0);
        return S_OK;
    });
}

int BaseImpl::get_VignetEnable(int* bEnable) {
    if (const int hr = NotNull(bEnable); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *bEnable = ParamLoad(r.params.bVignetEnable);
        return S_OK;
    });
}

int BaseImpl::put_VignetAmount(double dAmount) { return PutVignetPart(*this, true, dAmount); }
int BaseImpl::put_VignetMidPoint(double dMidPoint) { return PutVignetPart(*this, false, dMidPoint); }

int BaseImpl::get_VignetAmount(double* pAmount) {
    if (const int hr = NotNull(pAmount); hr != S_OK) return hr;
    *pAmount = 0.0;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *pAmount = ParamLoad(r.params.dVignetAmount);
        return S_OK;
    });
}

int BaseImpl::get_VignetMidPoint(double* pMidPoint) {
    if (const int hr = NotNull(pMidPoint); hr != S_OK) return hr;
    *pMidPoint = 0.125;
    // The value 0.125 left behind when there is no record is the middle of the integer scale: 50 /
    // 100.0 * 0.25.
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *pMidPoint = ParamLoad(r.params.dVignetMidPoint);
        return S_OK;
    });
}

// The integer is treated as an angle in degrees, turned into radians and scaled by 0.6, so 100
// becomes about 1.047. The multiplication by pi comes first, so the division by 180 is not an
// integer one.
int BaseImpl::put_VignetAmountInt(int nAmount) {
    return put_VignetAmount(nAmount * std::numbers::pi / 180 * 0.6);
}

int BaseImpl::get_VignetAmountInt(int* pAmount) {
    double d = 0.0;
    const int hr = get_VignetAmount(&d);
    // The inverse of put_VignetAmountInt. Rounding matters because the way there and back may end
    // just under the integer, and a plain cast would turn 99.9999 into 99. A null pAmount is not
    // an error here; the result then only tells whether a record exists.
    if (pAmount) *pAmount = static_cast<int>(std::lround(d * 180 / (0.6 * std::numbers::pi)));
    return hr;
}

// Dividing by 100.0 keeps the fraction; with an integer 100, each midpoint from 0 to 99 would
// become 0.
int BaseImpl::put_VignetMidPointInt(int nMidPoint) { return put_VignetMidPoint(nMidPoint / 100.0 * 0.25); }

int BaseImpl::get_VignetMidPointInt(int* pMidPoint) {
    double d = 0.0;
    const int hr = get_VignetMidPoint(&d);
    // Multiplying by 400 undoes the division by 100 and the factor 0.25: 0.125 gives 50. Without a
    // record get_VignetMidPoint leaves its default in d, so the caller reads 50 along with the
    // failure.
    if (pMidPoint) *pMidPoint = static_cast<int>(std::lround(d * 100 * 4));
    return hr;
}

// ---- flips and negative ---------------------------------------------------------------------------

int BaseImpl::put_HFlip(int bFlip) {
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        // Both flips share the word nFlip, so setting one must keep the other's bit. Any non-zero
        // bFlip counts as on, and the getters return exactly 0 or 1.
        PutBit(r.params.nFlip, FLIP_MIRROR, bFlip != 0);
        return S_OK;
    });
}

int BaseImpl::put_VFlip(int bFlip) {
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        PutBit(r.params.nFlip, FLIP_VERTICAL, bFlip != 0);
        return S_OK;
    });
}

int BaseImpl::get_HFlip(int* bFlip) {
    if (const int hr = NotNull(bFlip); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *bFlip = (ParamLoad(r.params.nFlip) & FLIP_MIRROR) ? 1 : 0;
        return S_OK;
    });
}

int BaseImpl::get_VFlip(int* bFlip) {
    if (const int hr = NotNull(bFlip); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *bFlip = (ParamLoad(r.params.nFlip) & FLIP_VERTICAL) ? 1 : 0;
        return S_OK;
    });
}

int BaseImpl::put_Negative(int bNegative) {
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        PutBit(r.params.nOrientFlags, ORIENT_NEGATIVE, bNegative != 0);
        return S_OK;
    });
}

int BaseImpl::get_Negative(int* bNegative) {
    if (const int hr = NotNull(bNegative); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *bNegative = (ParamLoad(r.params.nOrientFlags) & ORIENT_NEGATIVE) ? 1 : 0;
        return S_OK;
    });
}

// ---- measuring rectangles ---------------------------------------------------------------------------

int BaseImpl::put_AEAuxRect(const RECT* pRect) { return PutAuxRectOf(*this, pRect, AuxWhich::Ae); }
int BaseImpl::put_AWBAuxRect(const RECT* pRect) { return PutAuxRectOf(*this, pRect, AuxWhich::Awb); }
int BaseImpl::put_ABBAuxRect(const RECT* pRect) { return PutAuxRectOf(*this, pRect, AuxWhich::Abb); }

int BaseImpl::put_AuxRect(const RECT* pRect) {
    if (pRect == nullptr) return E_INVALIDARG;
    // The three rectangles are stored under one hold of the locks. Differences from the single
    // setters: a missing record gives E_UNEXPECTED instead of E_INVALIDARG, and OnAuxRectChanged
    // is not called.
    return PutAuxRects(*this, *pRect, {AuxWhich::Ae, AuxWhich::Awb, AuxWhich::Abb}, E_UNEXPECTED);
}

int BaseImpl::get_AEAuxRect(RECT* pRect) { return GetAuxRectOf(*this, pRect, AuxWhich::Ae); }
int BaseImpl::get_AWBAuxRect(RECT* pRect) { return GetAuxRectOf(*this, pRect, AuxWhich::Awb); }
int BaseImpl::get_ABBAuxRect(RECT* pRect) { return GetAuxRectOf(*this, pRect, AuxWhich::Abb); }
// Right after put_AuxRect the three rectangles are equal and one can stand for all. A later
// put_AWBAuxRect also changes what this returns; a later put_AEAuxRect does not.
int BaseImpl::get_AuxRect(RECT* pRect) { return GetAuxRectOf(*this, pRect, AuxWhich::Awb); }

int BaseImpl::put_AuxRectShow(int bShow) { return pHelper->SetPipelineFlag(bShow); }

int BaseImpl::get_AuxRectShow(int* bShow) {
    if (const int hr = NotNull(bShow); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        *bShow = r.bShowAuxRect.load();
        return S_OK;
    });
}

// ---- one-push flat and dark field ------------------------------------------------------------------

int BaseImpl::FfcOnePush() {
    if (const int hr = StreamingOnly(*this); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        // The namespace is required: inside the class the member of the same name hides the free
        // function, and the member takes no argument.
        orvalix::FfcOnePush(&r);
        return S_OK;
    });
}

int BaseImpl::DfcOnePush() {
    if (const int hr = StreamingOnly(*this); hr != S_OK) return hr;
    return OnActiveRecord(*this, E_UNEXPECTED, [&](auto& r) {
        orvalix::DfcOnePush(&r);
        return S_OK;
    });
}

// ---- histogram, statistics and demosaic callbacks ---------------------------------------------------

int BaseImpl::GetHistogram(OrvalixHistogramCallback pfn, void* pCtx) {
    return GetHistogramMode(pfn, pCtx, bHistogramOption.load() ? 3 : 1);
}

int BaseImpl::GetHistogramMode(OrvalixHistogramCallback pfn, void* pCtx, int nMode) {
    if (const int hr = StreamingOnly(*this); hr != S_OK) return hr;
    // Callback and mode are in place before the request, so whoever serves it finds the right
    // pair. When the camera is not streaming, the guard returns first and the earlier registration
    // stays.
    pHelper->pairHistogram.Set(pfn, pCtx, static_cast<uint32_t>(nMode));
    pHelper->RequestHistogram();
    return S_OK;
}

int BaseImpl::put_StatsCallback(OrvalixStatsCallback pfn, void* pCtx) {
    pHelper->pairStats.Set(pfn, pCtx);
    // The helper's pair is set even with no record, and an existing record gets the callback at
    // once. A missing record is therefore not a failure, and the result of this call is not
    // needed.
    OnActiveRecord(*this, S_OK, [&](auto& r) {
        r.pfnStats.Set(pfn, pCtx);
        return S_OK;
    });
    return S_OK;
}

int BaseImpl::put_Demosaic(OrvalixDemosaicCallback pfn, void* pCtx) {
    pHelper->pairDemosaic.Set(pfn, pCtx);
    OnActiveRecord(*this, S_OK, [&](auto& r) {
        r.pfnDemosaic.Set(pfn, pCtx);
        return S_OK;
    });
    return S_OK;
}

}  // namespace orvalix
