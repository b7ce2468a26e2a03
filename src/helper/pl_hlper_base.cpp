/*
 * Carries camera settings from the caller to the active pipeline record and to the device. A
 * typical setter checks its argument, takes the sequence lock and then the record lock, changes
 * the record through pSeam_, and has a virtual hook write the hardware. The sequence lock also
 * gathers exposure notifications, which go out once its outermost holder has released it. Exposure
 * and gain are remembered as last sent, so most paths write the sensor only on a change. Code that
 * needs both locks must take the sequence lock first, or two threads can deadlock.
 */
#include "helper/pl_hlper_base.h"

#include "core/deep_format.h"
#include "core/log.h"
#include "pipeline/image_pipeline.h"

#include <cmath>
#include <new>
#include <utility>

namespace orvalix {

namespace {

constexpr uint64_t kDeepFlags = kDeepFormatFlags;
uint16_t BlackLevelMax(uint64_t nFlags) { return DeepestFormatOf(nFlags).nBlackLevelMax; }
unsigned BlackLevelShift(uint64_t nFlags) { return DeepestFormatOf(nFlags).nShiftTo8; }

}  // namespace

// The full resolution has one list, and each further resolution has two, chosen by whether nMode
// is zero: index 1 maps to 1 or 2, index 2 to 3 or 4.
uint32_t BinSkipDefectListIndex(uint32_t nResIndex, uint32_t nMode) {
    if (nResIndex == 0) return 0;
    return 2 * nResIndex - 1 + (nMode != 0 ? 1 : 0);
}

uint32_t GetMaxBitDepth(const uint8_t* pFormats, uint32_t nCount) {
    // The helper keeps a list of formats, the pipeline one flag per format: one depth rule for both.
    uint8_t aSupported[12] = {};
    // Codes of 12 and above are skipped, since they would write past the flag array.
    for (uint32_t i = 0; i < nCount; ++i)
        if (pFormats[i] < 12) aSupported[pFormats[i]] = 1;
    return MaxBitDepthOf(aSupported);
}

PLHlperBase::PLHlperBase(const char* pszKey, uint32_t nBayerCode, uint32_t nWidth, uint32_t nHeight,
                         uint8_t bTempTint, uint8_t bCurve, uint64_t nFlags, uint32_t nResolutions,
                         uint16_t nMaxSpeedConst, uint16_t nFans, uint32_t nBytes, uint8_t bHcg)
    : ParameterGroup(pszKey, bTempTint),
      pKey(pszKey),
      bTempTintMode(bTempTint),
      bSoftCurve(bCurve),
      bDefaultHcg(bHcg),
      nModelFlags(nFlags),
      nFrameBytes(nBytes),
      nResolutionCount(nResolutions),
      nMaxWidth(nWidth),
      nMaxHeight(nHeight),
      nMaxSpeed(nMaxSpeedConst),
      nFanLevels(nFans),
      nBayer(nBayerCode),
      nFanSpeed(nFans),
      bTec((nFlags & MFLAG_TEC_ONOFF) ? 1 : 0),
      nMode((nFlags & MFLAG_BINSKIP) ? 1 : 0),
      nFrameWidth(nWidth),
      nFrameHeight(nHeight),
      nRawWidth(static_cast<int32_t>(nWidth)),
      nRawHeight(static_cast<int32_t>(nHeight)),
      aDefectLists(nResolutions),
      pSeam_(&RecordPipelineSeam()) {
    static constexpr struct {
        uint64_t nFlag;
        uint8_t nFormat;
    } kFormats[] = {
        {MFLAG_RAW8, PIXFMT_RAW8},       {MFLAG_RAW10, PIXFMT_RAW10},     {MFLAG_RAW12, PIXFMT_RAW12},
        {MFLAG_RAW14, PIXFMT_RAW14},     {MFLAG_RAW16, PIXFMT_RAW16},     {MFLAG_PIXFMT_5, PIXFMT_YUV411},
        {MFLAG_PIXFMT_6, PIXFMT_VUYY},   {MFLAG_PIXFMT_7, PIXFMT_YUV444}, {MFLAG_PIXFMT_8, PIXFMT_RGB888},
        {MFLAG_PIXFMT_9, PIXFMT_GMCY8},  {MFLAG_PIXFMT_10, PIXFMT_GMCY12}, {MFLAG_PIXFMT_11, PIXFMT_UYVY},
    };
    // Walks the table in order, so bFormat lists the raw formats before the others whatever the
    // flag values are.
    for (const auto& f : kFormats)
        if (nFlags & f.nFlag) bFormat[nFormatCount++] = f.nFormat;
}

// The exclusive hold waits for threads still using a record. The records must go while this object
// is alive, because auto exposure was given this as its callback context.
PLHlperBase::~PLHlperBase() {
    RecordLock rec(*this, true);
    DestroyPipelines();
}

// Needs the record lock held exclusively. Clearing the slots makes a second call harmless and lets
// ActivePipeline report that no record is left.
void PLHlperBase::DestroyPipelines() {
    if (pSeam_ == nullptr) return;
    if (pPipeline8 != nullptr) pSeam_->Destroy(PipelineRef{pPipeline8, nullptr});
    if (pPipeline16 != nullptr) pSeam_->Destroy(PipelineRef{nullptr, pPipeline16});
    pPipeline8 = nullptr;
    pPipeline16 = nullptr;
}

// ---- hook defaults ------------------------------------------------------------------------------

void PLHlperBase::SetBitDepth(bool) {}
// Goes through ApplyHZ so that an override can add its own work and still use the common path.
int PLHlperBase::put_HZ(int32_t nHz) { return ApplyHZ(nHz); }
void PLHlperBase::SetMode(uint32_t) {}
uint32_t PLHlperBase::GetDefectListIndex(uint32_t nIndex) { return nIndex; }
int PLHlperBase::SetBlackLevel(uint16_t) { return E_NOTIMPL; }
int PLHlperBase::SetConversionGain(uint8_t) { return E_NOTIMPL; }
int PLHlperBase::SetFanSpeed(uint16_t) { return E_NOTIMPL; }
int PLHlperBase::SetTec(int32_t) { return E_NOTIMPL; }
int PLHlperBase::SetTecTarget(int32_t) { return E_NOTIMPL; }
void PLHlperBase::SetPixelFormat(uint8_t) {}

// ---- sequence lock -------------------------------------------------------------------------------

PLHlperBase::SequenceLock::SequenceLock(PLHlperBase& helper) : m_helper(helper) {
    m_helper.mtxSequence_.lock();
    // The depth is touched only while the mutex is held. Setters call one another, as PutFanSpeed
    // and PutTec do, so one thread may hold this lock several times over.
    ++m_helper.nSequenceDepth_;
}

PLHlperBase::SequenceLock::~SequenceLock() {
    bool bCall = false;
    // Only the outermost release takes the pending flag, so several changes inside one sequence
    // produce a single callback. The flag is cleared before unlocking, and the callback runs after
    // it, so that the application can call back in without holding up other threads.
    if (--m_helper.nSequenceDepth_ == 0 && m_helper.bExpoCallbackPending_) {
        m_helper.bExpoCallbackPending_ = false;
        bCall = true;
    }
    m_helper.mtxSequence_.unlock();
    if (bCall) m_helper.CallExposureCallback();
}

void PLHlperBase::CallExposureCallback() {
    const auto pair = pairExpo.Get();
    if (pair) pair.pfn(pair.pCtx);
}

// ---- record lock ---------------------------------------------------------------------------------

namespace {

struct RecordHold {
    const PLHlperBase* pHelper;
    bool bExclusive;
};
// The record locks this thread holds, innermost last (few: one per helper in a call chain).
thread_local std::vector<RecordHold> tl_recordHolds;

}  // namespace

// Makes a shared lock usable in nested calls. When this thread already holds the helper's lock,
// the new object takes nothing and owns nothing; locking shared again could deadlock against a
// waiting writer. put_ExpoTime relies on this when NotifyExposure reaches GetAeExposure, which
// locks again.
PLHlperBase::RecordLock::RecordLock(const PLHlperBase& helper, bool bExclusive) {
    for (const RecordHold& h : tl_recordHolds) {
        // Holds on other helpers do not count, as each helper has its own mutex.
        if (h.pHelper != &helper) continue;
        // A shared hold cannot be raised: other readers may be inside the record.
        m_bRefused = bExclusive && !h.bExclusive;
        if (m_bRefused) LogMessage("RecordLock: exclusive request under a shared hold refused");
        // A refused request returns without exclusive access, so code that asks for it under a
        // shared hold must not go on to replace or free a record.
        return;
    }
    if (bExclusive) helper.mtxRecord_.lock();
    else helper.mtxRecord_.lock_shared();
    tl_recordHolds.push_back(RecordHold{&helper, bExclusive});
    m_pOwner = &helper;
    m_bExclusive = bExclusive;
}

PLHlperBase::RecordLock::~RecordLock() {
    // Null for a nested or refused lock: the outer object still owns the mutex and will release
    // it.
    if (m_pOwner == nullptr) return;
    for (auto it = tl_recordHolds.end(); it != tl_recordHolds.begin();) {
        --it;
        if (it->pHelper == m_pOwner) {
            tl_recordHolds.erase(it);
            break;
        }
    }
    if (m_bExclusive) m_pOwner->mtxRecord_.unlock();
    else m_pOwner->mtxRecord_.unlock_shared();
}

// The caller must hold the record lock for as long as it uses the result, or the record may be
// freed under it. With both slots empty the returned reference tests false, which the callers
// treat as having no record.
PipelineRef PLHlperBase::ActivePipeline() const {
    if (pSeam_ == nullptr) return {};
    if (pPipeline8 != nullptr) return PipelineRef{pPipeline8, nullptr};
    return PipelineRef{nullptr, pPipeline16};
}

// ---- setters -------------------------------------------------------------------------------------

int PLHlperBase::put_ExpoTime(uint32_t nTime) {
    if (nTime < nExpoMin || nTime > nExpoMax) return E_INVALIDARG;
    // Declared before the record lock and therefore destroyed after it, so the exposure callback
    // fires once this function's record lock is gone.
    SequenceLock lock(*this);
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) return E_FAIL;
    pSeam_->SetExpoTime(r, nTime);
    // Trigger mode keeps its own exposure time, so setting one does not overwrite the other. Both
    // store the requested time; the sensor receives the one read back from the record.
    if (IsTriggerMode()) nTriggerExpoTime.store(nTime);
    else nExpoTime.store(nTime);
    NotifyExposure(false);
    return S_OK;
}

int PLHlperBase::put_AutoExpoEnable(int bOn) {
    SequenceLock lock(*this);
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) return E_UNEXPECTED;
    pSeam_->SetAutoExpo(r, bOn != 0, &PLHlperBase::AeFeedbackCallback, this);
    if (nModelFlags & MFLAG_HZ) NotifyExposure(false);
    return S_OK;
}

// An accepted mode returns S_OK even when there is no record or nothing changed. The sensor is
// updated here only with auto exposure off.
int PLHlperBase::ApplyHZ(int32_t nHz) {
    if (nHz < 0 || nHz > 2) return E_INVALIDARG;
    SequenceLock lock(*this);
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (r && pSeam_->PutHz(r, nHz) && !pSeam_->GetAutoExpo(r)) NotifyExposure(false);
    return S_OK;
}

int PLHlperBase::put_MaxAutoExpoTimeAGain(uint32_t nTime, uint16_t nGain) {
    // Limits above the sensor's range are cut to it rather than refused, and they are kept even
    // when no record exists yet.
    nAeMaxExpoTime.store(std::min(nTime, nExpoMax));
    nAeMaxGain.store(std::min(nGain, nGainMax));
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (r) pSeam_->LimitAutoExpo(r, nAeMaxExpoTime.load(), nAeMaxGain.load());
    return S_OK;
}

int PLHlperBase::PutTecTarget(int32_t nTarget) {
    if (!HasTecControl()) return E_NOTIMPL;
    if (nTarget < -300 || nTarget > 300) return E_INVALIDARG;
    SequenceLock lock(*this);
    // Stored before the hook runs, so the target survives a failing hook and EnsureOpenSony can
    // apply it at a later open.
    nTecTarget.store(nTarget);
    return SetTecTarget(nTarget);
}

int PLHlperBase::PutFanSpeed(uint16_t nLevel) {
    if (!(nModelFlags & MFLAG_FAN)) return E_NOTIMPL;
    if (nLevel > nFanLevels) return E_INVALIDARG;
    SequenceLock lock(*this);
    nFanSpeed.store(nLevel);
    // Stopping the fan also switches the cooler off. This cannot loop: PutTec calls back here only
    // when switching on, and then with a level above 0. The level is stored first, so PutTec sees
    // the new one.
    if (nLevel == 0) PutTec(0);
    return SetFanSpeed(nLevel);
}

int PLHlperBase::PutTec(int32_t bOn) {
    if (!HasTecControl()) return E_NOTIMPL;
    SequenceLock lock(*this);
    bTec.store(bOn);
    // A cooler without airflow would overheat; with no fan levels there is nothing to raise.
    if (bOn != 0 && nFanSpeed.load() == 0 && nFanLevels > 0) PutFanSpeed(nFanLevels);
    return SetTec(bOn);
}

// The level is given on the scale of the model's deepest format, whatever format is active. The
// result of the hook is not passed on.
int PLHlperBase::PutBlackLevel(uint16_t nLevel) {
    if (!(nModelFlags & MFLAG_BLACKLEVEL)) return E_NOTIMPL;
    if (nLevel > BlackLevelMax(nModelFlags)) return E_INVALIDARG;
    SequenceLock lock(*this);
    nBlackLevel.store(nLevel);
    ApplyBlackLevel();
    return S_OK;
}

void PLHlperBase::ApplyBlackLevel() {
    SequenceLock lock(*this);
    uint16_t nLevel = nBlackLevel.load();
    // In a format of low depth the level is scaled down for the hook only: with a shift of 4, a
    // stored 160 is sent as 10. The stored value keeps its full precision for a later return to a
    // deep format.
    if ((nModelFlags & kDeepFlags) && !IsHighBitDepthFormat(nPixelFormat.load()))
        nLevel = static_cast<uint16_t>(nLevel >> BlackLevelShift(nModelFlags));
    SetBlackLevel(nLevel);
}

int PLHlperBase::PutConversionGain(uint8_t bOn) {
    if (!(nModelFlags & MFLAG_CG)) return E_NOTIMPL;
    SequenceLock lock(*this);
    {
        // The record part has its own block so that the device hook below runs after this record
        // lock is released.
        RecordLock rec(*this);
        const PipelineRef r = ActivePipeline();
        if (r && pSeam_->HasConvGain(r)) {
            const uint32_t nOld = pSeam_->GetOrientation(r);
            // The gain bit shares its word with the rotation bits, so the old word is read and
            // only that bit changed.
            pSeam_->PutOrientation(r, bOn ? (nOld | kOrientConvGain) : (nOld & ~kOrientConvGain));
        }
    }
    return SetConversionGain(bOn);
}

int PLHlperBase::put_Flip(int32_t nFlip) {
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) return E_UNEXPECTED;
    pSeam_->PutFlip(r, nFlip);
    return S_OK;
}

int PLHlperBase::get_Flip(int32_t* pFlip) {
    if (pFlip == nullptr) return E_POINTER;
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) {
        *pFlip = 0;
        return E_UNEXPECTED;
    }
    *pFlip = pSeam_->GetFlip(r);
    return S_OK;
}

int PLHlperBase::put_Rotate(int32_t nDegrees) {
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) return E_UNEXPECTED;
    // Any angle other than 90, 180 or 270, including -90 and 450, leaves the bits at 0 and so
    // means no rotation.
    uint32_t nBits = 0;
    if (nDegrees == 90) nBits = kOrientRot90;
    else if (nDegrees == 180) nBits = kOrientRot180;
    else if (nDegrees == 270) nBits = kOrientRot270;
    const uint32_t nOld = pSeam_->GetOrientation(r);
    // Replaces the rotation and keeps the conversion-gain bit: 0x48 (gain and 90 degrees) set to
    // 270 becomes 0x40 | 0x20 = 0x60.
    const uint32_t nNew = (nOld & ~kOrientRotMask) | nBits;
    // S_FALSE tells the caller that the rotation was already set and the record was not touched.
    if (nNew == nOld) return S_FALSE;
    pSeam_->PutOrientation(r, nNew);
    return S_OK;
}

int PLHlperBase::get_Rotate(int32_t* pDegrees) {
    if (pDegrees == nullptr) return E_POINTER;
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) return E_UNEXPECTED;
    const uint32_t n = pSeam_->GetOrientation(r);
    *pDegrees = (n & kOrientRot90) ? 90 : (n & kOrientRot180) ? 180 : (n & kOrientRot270) ? 270 : 0;
    return S_OK;
}

// True for the rotations that swap width and height. A missing record counts as not rotated.
bool PLHlperBase::GetRotateBits() {
    int32_t nDegrees = 0;
    return get_Rotate(&nDegrees) == S_OK && (nDegrees == 90 || nDegrees == 270);
}

int PLHlperBase::GetConversionGain() {
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r || !pSeam_->HasConvGain(r)) return 0;
    return (pSeam_->GetOrientation(r) & kOrientConvGain) ? 1 : 0;
}

// Selector 1 reads the video method and 2 the still method. Selector 0 asks for one common value
// and fails with E_INVALIDARG when the two differ.
int PLHlperBase::GetFormatValue(int32_t nWhich, uint32_t* pValue) {
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r || pValue == nullptr) return E_UNEXPECTED;
    uint32_t nVideo = 0, nStill = 0;
    pSeam_->GetDemosaicMethods(r, &nVideo, &nStill);
    switch (nWhich) {
    case 0:
        if (nVideo != nStill) return E_INVALIDARG;
        *pValue = nVideo;
        return S_OK;
    case 1:
        *pValue = nVideo;
        return S_OK;
    case 2:
        *pValue = nStill;
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

// Gives the helper its own copy, so the caller may free its table after the call. A null table or
// a zero size gives null, which clears the stored table. When the caller passes back the table
// already held, that one is shared instead of copied.
template <class T>
PLHlperBase::SharedTable<T> PLHlperBase::CopyTable(const T* pTable, size_t nEntries,
                                                   const SharedTable<T>& current) const {
    if (pTable == nullptr || nEntries == 0) return nullptr;
    if (pTable == current.get()) return current;
    std::shared_ptr<T[]> copy(new T[nEntries]);
    std::copy(pTable, pTable + nEntries, copy.get());
    return copy;
}

// One entry per sample value: 12 bits give 4096. For models of 8 bits the result is 0, which makes
// CopyTable drop the wide table. A caller's 16-bit table must hold at least this many entries.
size_t PLHlperBase::WideTableEntries() const {
    const uint32_t nBits = GetMaxBitDepth();
    return nBits > 8 ? size_t(1) << nBits : 0;
}

void PLHlperBase::put_Curve(const uint8_t* pTable8, const uint16_t* pTable16) {
    SequenceLock lock(*this);  // the record takes its settings lock
    SharedTable<uint8_t> sp8 = CopyTable(pTable8, 256, spCurve8_);
    SharedTable<uint16_t> sp16 = CopyTable(pTable16, WideTableEntries(), spCurve16_);
    // The old copies live on in these locals until the record has let go of them.
    spCurve8_.swap(sp8);
    spCurve16_.swap(sp16);
    pCurve8.store(spCurve8_.get());
    pCurve16.store(spCurve16_.get());
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (r) pSeam_->SetCurves(r, spCurve8_.get(), spCurve16_.get());
}

void PLHlperBase::put_Linear(const uint8_t* pTable8, const uint16_t* pTable16) {
    SequenceLock lock(*this);  // the record takes its settings lock
    SharedTable<uint8_t> sp8 = CopyTable(pTable8, 256, spLinear8_);
    SharedTable<uint16_t> sp16 = CopyTable(pTable16, WideTableEntries(), spLinear16_);
    spLinear8_.swap(sp8);
    spLinear16_.swap(sp16);
    pLinear8.store(spLinear8_.get());
    pLinear16.store(spLinear16_.get());
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) return;
    // The record is updated only when there is a table for its own sample width. Otherwise it goes
    // on using its earlier pointer, and spRecordLinear8_ or spRecordLinear16_ keeps that memory
    // alive although the helper's own table has been replaced.
    if (r.p8 != nullptr ? spLinear8_ != nullptr : spLinear16_ != nullptr) {
        // The record's previous table is released only after it has been handed the new one.
        SharedTable<uint8_t> old8 = spRecordLinear8_;
        SharedTable<uint16_t> old16 = spRecordLinear16_;
        pSeam_->SetLinear(r, spLinear8_.get(), spLinear16_.get());
        spRecordLinear8_ = r.p8 != nullptr ? spLinear8_ : nullptr;
        spRecordLinear16_ = r.p8 != nullptr ? nullptr : spLinear16_;
    }
}

void PLHlperBase::put_ColorMatrix(const double aMatrix[9]) {
    if (aMatrix == nullptr) return;
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(aMatrix[i])) return;
    // The rebuild may push the matrix to the camera's own processor, under the sequence lock.
    SequenceLock lock(*this);
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    // Without a record, or with a first element that is not positive, nothing is stored and the
    // previous matrix stays.
    if (!(aMatrix[0] > 0) || !r) return;
    double aOut[9];
    const bool bOn = bColorMatrixOn.load() != 0;
    // The matrix is kept as given, before normalising, so ReapplyColour can start from the
    // original values after the switch changes.
    std::copy(aMatrix, aMatrix + 9, aColorMatrix);
    for (int row = 0; row < 3; ++row) {
        const double* pIn = aMatrix + 3 * row;
        // Scaling each row to a sum of 1 keeps neutral grey neutral. A row of 1.6, -0.3, -0.1 sums
        // to 1.2 and becomes about 1.333, -0.25, -0.083; a sum of 1.005 is within tolerance and
        // left alone. With the matrix switched off the record gets the identity.
        const double dSum = pIn[0] + pIn[1] + pIn[2];
        // A row summing to about zero cannot be normalised; it is used as given.
        const bool bScale = bOn && std::fabs(dSum - 1.0) > 0.01 && std::fabs(dSum) >= 1e-9;
        for (int c = 0; c < 3; ++c) {
            if (!bOn) aOut[3 * row + c] = (row == c) ? 1.0 : 0.0;
            else aOut[3 * row + c] = bScale ? pIn[c] / dSum : pIn[c];
        }
    }
    pSeam_->PutColorMatrix(r, aOut, bOn);
}

void PLHlperBase::put_InitWBGain(const int32_t aGain[3]) {
    // A first gain of zero or less drops the whole call, while the other two are only raised to 0:
    // 300, -5, 256 becomes 300, 0, 256.
    if (aGain == nullptr || !(aGain[0] > 0)) return;
    const int32_t aChecked[3] = {aGain[0], std::max(aGain[1], 0), std::max(aGain[2], 0)};
    SequenceLock lock(*this);
    // Unlike the colour matrix, the gains are stored even when there is no record to receive them.
    std::copy(aChecked, aChecked + 3, aInitWBGain);
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) return;
    static constexpr int32_t kUnity[3] = {256, 256, 256};
    // With the initial gains switched off the record gets 256 for each channel, the unity gain,
    // and the stored values wait for the next ReapplyColour.
    pSeam_->PutInitWbGain(r, bInitWBGainOn.load() ? aChecked : kUnity);
}

void PLHlperBase::ReapplyColour() {
    SequenceLock lock(*this);
    // Copies: the setters store what they are given into these same arrays.
    int32_t aGain[3];
    double aMatrix[9];
    std::copy(aInitWBGain, aInitWBGain + 3, aGain);
    std::copy(aColorMatrix, aColorMatrix + 9, aMatrix);
    put_InitWBGain(aGain);
    put_ColorMatrix(aMatrix);
}

int PLHlperBase::SetControlWord(int32_t nWord) {
    bool bDone = false;
    {
        RecordLock rec(*this);
        const PipelineRef r = ActivePipeline();
        if (!r) return E_UNEXPECTED;
        // The seam only reports that a captured field was cleared; the callback is left to this
        // function because the record lock is held here.
        bDone = pSeam_->SetFieldControl(r, FieldKind::Flat, nWord);
    }
    // The application's callback runs with no lock held: it may call back into the helper.
    if (bDone) CallFieldDone(FieldKind::Flat);
    return S_OK;
}

int PLHlperBase::SetControlWord2(int32_t nWord) {
    bool bDone = false;
    {
        RecordLock rec(*this);
        const PipelineRef r = ActivePipeline();
        if (!r) return E_UNEXPECTED;
        bDone = pSeam_->SetFieldControl(r, FieldKind::Dark, nWord);
    }
    if (bDone) CallFieldDone(FieldKind::Dark);
    return S_OK;
}

void PLHlperBase::CallFieldDone(FieldKind kind) {
    const auto pair = kind == FieldKind::Flat ? pairFfcDone.Get() : pairDfcDone.Get();
    if (pair) pair.pfn(pair.pCtx);
}

int PLHlperBase::SetPipelineFlag(int bOn) {
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) return E_UNEXPECTED;
    pSeam_->SetStartFlag(r, bOn != 0);
    return S_OK;
}

void PLHlperBase::RequestHistogram() {
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) return;
    const auto pair = pairHistogram.Get();
    pSeam_->SetHistogram(r, pair.pfn, pair.pCtx, pair.nMode);
}

void PLHlperBase::LevelRangeAuto() {
    SequenceLock lock(*this);  // the level rebuild takes the record's settings lock
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (r) pSeam_->LevelRangeAuto(r);
}

uint8_t PLHlperBase::GetPipelineState() {
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    return r ? pSeam_->GetProcessFlags(r) : 0;
}

// Reads the time that the sensor should receive, after the record's flicker rounding, which can
// differ from the requested nExpoTime.
int PLHlperBase::GetAeExposure(uint32_t* pTime) {
    if (pTime == nullptr) return E_POINTER;
    RecordLock rec(*this);
    const PipelineRef r = ActivePipeline();
    if (!r) return E_UNEXPECTED;
    *pTime = pSeam_->GetAeExposure(r);
    return S_OK;
}

// Based on the longest exposure the sensor allows, not the current one, so a change of exposure
// does not alter it: nExpoMax = 2000000 gives 2000 + 3000 = 5000. In trigger mode the maximum
// value is returned, since a frame may come at any time.
uint32_t PLHlperBase::GetFrameTimeout() {
    if (IsTriggerMode()) return 0xFFFFFFFFu;
    return nExpoMax / 1000 + 3000;
}

// ---- exposure and gain -------------------------------------------------------------------------

void PLHlperBase::NotifyExposure(bool bForce) {
    SequenceLock lock(*this);
    uint32_t nTime = 0;
    // Skips the sensor write when the effective time equals the last one sent; bForce sends it
    // regardless. Without a record nothing is sent.
    if (GetAeExposure(&nTime) == S_OK && (bForce || nTime != nLastExpoTime)) {
        nLastExpoTime = nTime;
        SetExposureTime(nTime);
    }
    // Set even when the sensor was not written; the callback follows when the outermost sequence
    // lock ends.
    bExpoCallbackPending_ = true;
}

void PLHlperBase::ApplyGain() {
    SequenceLock lock(*this);
    PipelineRef r;
    {
        RecordLock rec(*this);
        r = ActivePipeline();
        if (r) nLastGain = pSeam_->GetGain(r);
    }
    // After the block r only tells whether there was a record. It must not be used to reach one,
    // because the record lock has been released.
    if (r) SetGain(nLastGain);
    bExpoCallbackPending_ = true;
}

void PLHlperBase::ApplyExposureAndGain() {
    // The outer hold joins the two notifications below into one callback.
    SequenceLock lock(*this);
    NotifyExposure(true);
    ApplyGain();
}

bool PLHlperBase::PushGain(uint16_t nGain) {
    SequenceLock lock(*this);
    bool bOk = true;
    if (nGain != nLastGain) {
        bOk = SetGain(nGain);
        // Remembered only after a successful write, so repeating the same gain after a failure
        // tries again instead of being skipped.
        if (bOk) nLastGain = nGain;
    }
    bExpoCallbackPending_ = true;
    return bOk;
}

// Called by the record after auto exposure has chosen new values. The time argument is ignored and
// read back through GetAeExposure, so the sensor gets the flicker-rounded time. pCtx must have
// been made from a PLHlperBase pointer, since it is cast straight back to one.
void PLHlperBase::AeFeedbackCallback(uint32_t, uint16_t nGain, void* pCtx) {
    auto* self = static_cast<PLHlperBase*>(pCtx);
    if (self == nullptr) return;
    SequenceLock lock(*self);
    uint32_t nTime = 0;
    if (self->GetAeExposure(&nTime) == S_OK && nTime != self->nLastExpoTime) {
        self->nLastExpoTime = nTime;
        self->SetExposureTime(nTime);
    }
    if (nGain != self->nLastGain) {
        self->nLastGain = nGain;
        self->SetGain(nGain);
    }
    self->bExpoCallbackPending_ = true;
}

// ---- auxiliary rectangles ---------------------------------------------------------------------

void PLHlperBase::UpdateAuxRect(AuxRectKind kind) {
    SequenceLock lock(*this);
    RECT rc{};
    {
        RecordLock rec(*this);
        const PipelineRef r = ActivePipeline();
        if (!r) return;
        rc = pSeam_->GetAuxRect(r, kind);
    }
    RECT win{};
    GetSensorRoi(&win);
    // An all-zero window stands for the whole frame.
    if (win.left == 0 && win.top == 0 && win.right == 0 && win.bottom == 0)
        win = RECT{0, 0, static_cast<int32_t>(nFrameWidth), static_cast<int32_t>(nFrameHeight)};
    if (rc.right < rc.left || rc.bottom < rc.top) return;
    // A rectangle reaching outside the sensor window is dropped, and the camera keeps its previous
    // one. The check also keeps the offsets below from going negative before they are cast to
    // unsigned.
    if (rc.left < win.left || rc.right > win.right || rc.top < win.top || rc.bottom > win.bottom) return;
    // Turns frame coordinates into an offset in the window and a size: left 100 and right 300 in a
    // window starting at 20 give xs = 80 and w = 200.
    const auto xs = static_cast<uint16_t>(rc.left - win.left), w = static_cast<uint16_t>(rc.right - rc.left);
    const auto ys = static_cast<uint16_t>(rc.top - win.top), h = static_cast<uint16_t>(rc.bottom - rc.top);
    switch (kind) {
    case AuxRectKind::Awb: IspSetAWBRect(xs, w, ys, h, win.bottom); break;
    case AuxRectKind::Ae: IspSetAERect(xs, w, ys, h, win.bottom); break;
    case AuxRectKind::Abb: IspSetABBRect(xs, w, ys, h, win.bottom); break;
    }
}

void PLHlperBase::UpdateAWBAuxRect() { UpdateAuxRect(AuxRectKind::Awb); }
void PLHlperBase::UpdateAEAuxRect() { UpdateAuxRect(AuxRectKind::Ae); }

void PLHlperBase::UpdateAuxRects() {
    UpdateAuxRect(AuxRectKind::Awb);
    UpdateAuxRect(AuxRectKind::Ae);
    // The third rectangle is sent only to boards that IsNewRevision accepts.
    if (IsNewRevision()) UpdateAuxRect(AuxRectKind::Abb);
}

void PLHlperBase::RefreshAuxRects() {
    if (nModelFlags & MFLAG_RAWCONV) UpdateAuxRects();
}

void PLHlperBase::OnAuxRectChanged(AuxRectKind kind) {
    if (!(nModelFlags & MFLAG_RAWCONV)) return;
    if (kind == AuxRectKind::Ae) UpdateAEAuxRect();
    else UpdateAWBAuxRect();
}

// Sits between the record and the application: pCtx is this helper, while the application's
// function receives the context stored with it.
void PLHlperBase::ForwardTempTint(int nTemp, int nTint, void* pCtx) {
    if (pCtx == nullptr) return;
    const auto pair = static_cast<PLHlperBase*>(pCtx)->pairTempTint.Take();
    if (pair) pair.pfn(nTemp, nTint, pair.pCtx);
}

void PLHlperBase::ForwardWbGain(const int aGain[3], void* pCtx) {
    if (pCtx == nullptr) return;
    const auto pair = static_cast<PLHlperBase*>(pCtx)->pairWbGain.Take();
    if (pair) pair.pfn(aGain, pair.pCtx);
}

void PLHlperBase::ForwardBlackBalance(const unsigned short aSub[3], void* pCtx) {
    if (pCtx == nullptr) return;
    const auto pair = static_cast<PLHlperBase*>(pCtx)->pairBlackBalance.Take();
    if (pair) pair.pfn(aSub, pair.pCtx);
}

// The buffer only grows, and growing it discards the contents and invalidates earlier pointers. A
// reused buffer keeps its old bytes; only a new one starts zeroed. If the allocation fails, the
// old buffer and its size stay valid.
bool PLHlperBase::EnsureScratch(size_t nBytes) {
    if (nBytes <= nScratchBytes_ && pScratch_) return true;
    std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[nBytes]());
    if (!p) return false;
    pScratch_ = std::move(p);
    nScratchBytes_ = nBytes;
    return true;
}

}  // namespace orvalix
