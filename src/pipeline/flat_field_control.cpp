/*
 * Arms captures, switches the corrections and reports their state, with one set of rules for flat
 * field and dark field. Each public function wraps the record's fields for one correction in a
 * FieldState, and the shared helpers work on that under its mutex. The frame thread does the
 * capturing and correcting; the two sides meet only in these flags, counts and geometry. Done
 * callbacks are run, or handed to the caller, after the helper has released the lock.
 */
#include "pipeline/flat_field_control.h"

#include <mutex>

#include "pipeline/flat_field_common.h"

namespace orvalix {
namespace {

// The fields of one correction; both corrections share the control rules.
struct FieldState {
    // References into the record, so a const FieldState still writes through to it and must not
    // outlive it.
    std::recursive_mutex& mtx;
    std::atomic<uint8_t>& bOn;
    std::atomic<uint8_t>& bCapture;
    std::atomic<uint8_t>& bValid;
    uint8_t& nFrames;
    uint8_t& nCount;
    CallbackSlot<PipelineDoneFn>& done;
    FieldGeometry& accumGeom;
};

template <class TSample>
FieldState Ffc(ImagePipeline<TSample>& r) {
    // The order must match the members of FieldState: bOn, bCapture and bValid have the same type,
    // so a swap would compile unnoticed.
    return {r.ffcMutex, r.bFfcOn, r.bFfcCapture, r.bFfcValid, r.nFfcFrames, r.nFfcCount, r.pfnFfcDone,
            r.ffcBuffers.ffcAccumGeom};
}

template <class TSample>
FieldState Dfc(ImagePipeline<TSample>& r) {
    return {r.dfcMutex, r.bDfcOn, r.bDfcCapture, r.bDfcValid, r.nDfcFrames, r.nDfcCount, r.pfnDfcDone,
            r.ffcBuffers.dfcAccumGeom};
}

void OnePush(const FieldState& s) {
    std::lock_guard<std::recursive_mutex> lock(s.mtx);
    if (s.nFrames == 0) s.nFrames = 1;
    s.nCount = 0;
    // The first frame of the capture overwrites the counters.
    s.accumGeom = {};
    // Set last, once count and geometry are reset. Arming during a capture starts that capture
    // over.
    s.bCapture = 1;
}

// True when the done callback is due (the caller calls it once every lock is released).
bool PutOption(const FieldState& s, uint32_t nValue, std::vector<DefectXY>* pDefects) {
    std::lock_guard<std::recursive_mutex> lock(s.mtx);
    // Tested first, because this value also lies in the frame count range below.
    if (nValue == 0xFFFFFFFFu) {
        // A capture under way is cancelled too: its frames may belong to the geometry being left.
        if (!s.bValid.load() && !s.bCapture.load()) return false;
        s.bOn = 0;
        s.bValid = 0;
        s.bCapture = 0;
        s.nFrames = 0;
        s.nCount = 0;
        s.accumGeom = {};
        // The swap releases the list's memory, which clear() would keep.
        if (pDefects) std::vector<DefectXY>().swap(*pDefects);
        return true;
    }
    if (nValue == 1) {
        // Without a result the request is not remembered: a later capture does not switch the
        // correction on.
        if (s.bValid.load()) s.bOn = 1;
    } else if (nValue == 0) {
        s.bOn = 0;
    } else if (nValue >= 0xFF000000u) {
        // Example: 0xFF00000A stores 10. 0xFF000000 stores 0, which OnePush turns into 1.
        s.nFrames = uint8_t(nValue & 0xFF);
    }
    return false;
}

uint32_t StateWord(const FieldState& s) {
    std::lock_guard<std::recursive_mutex> lock(s.mtx);
    uint32_t w = s.bValid.load() ? (s.bOn.load() ? 1u : 2u) : 0u;
    // Example: 3 of 10 frames taken with an older result in use reads 0x000A0301.
    if (s.bCapture.load()) w |= uint32_t(s.nFrames) << 16 | uint32_t(s.nCount) << 8;
    return w;
}

// The done callback, when due, to the caller that asked to call it itself, else now.
void DueDone(bool bDue, const CallbackSlot<PipelineDoneFn>& done, bool* pDonePending) {
    if (pDonePending) *pDonePending = bDue;
    else if (bDue) field::NotifyDone(done);
}

}  // namespace

template <class TSample>
int FfcOnePush(ImagePipeline<TSample>* p) {
    if (!p) return 0;
    OnePush(Ffc(*p));
    return 1;
}

template <class TSample>
int DfcOnePush(ImagePipeline<TSample>* p) {
    if (!p) return 0;
    OnePush(Dfc(*p));
    return 1;
}

template <class TSample>
int PutFfcOption(ImagePipeline<TSample>* p, uint32_t nValue, bool* pDonePending) {
    // Set before the null check, so the caller's flag is defined on every return.
    if (pDonePending) *pDonePending = false;
    if (!p) return 0;
    DueDone(PutOption(Ffc(*p), nValue, nullptr), p->pfnFfcDone, pDonePending);
    return 1;
}

template <class TSample>
int PutDfcOption(ImagePipeline<TSample>* p, uint32_t nValue, bool* pDonePending) {
    if (pDonePending) *pDonePending = false;
    if (!p) return 0;
    // The defect list belongs to the dark field alone, so only this call passes one to be emptied.
    DueDone(PutOption(Dfc(*p), nValue, &p->ffcBuffers.defects), p->pfnDfcDone, pDonePending);
    return 1;
}

template <class TSample>
uint32_t GetFfcOption(ImagePipeline<TSample>* p) {
    return p ? StateWord(Ffc(*p)) : 0;
}

template <class TSample>
uint32_t GetDfcOption(ImagePipeline<TSample>* p) {
    return p ? StateWord(Dfc(*p)) : 0;
}

template int FfcOnePush<uint8_t>(ImagePipeline<uint8_t>*);
template int DfcOnePush<uint8_t>(ImagePipeline<uint8_t>*);
template int PutFfcOption<uint8_t>(ImagePipeline<uint8_t>*, uint32_t, bool*);
template int PutDfcOption<uint8_t>(ImagePipeline<uint8_t>*, uint32_t, bool*);
template uint32_t GetFfcOption<uint8_t>(ImagePipeline<uint8_t>*);
template uint32_t GetDfcOption<uint8_t>(ImagePipeline<uint8_t>*);
template int FfcOnePush<uint16_t>(ImagePipeline<uint16_t>*);
template int DfcOnePush<uint16_t>(ImagePipeline<uint16_t>*);
template int PutFfcOption<uint16_t>(ImagePipeline<uint16_t>*, uint32_t, bool*);
template int PutDfcOption<uint16_t>(ImagePipeline<uint16_t>*, uint32_t, bool*);
template uint32_t GetFfcOption<uint16_t>(ImagePipeline<uint16_t>*);
template uint32_t GetDfcOption<uint16_t>(ImagePipeline<uint16_t>*);

}  // namespace orvalix
