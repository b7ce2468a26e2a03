// The camera object's event handlers: each reports its event code to the event callback, then calls
// the operation's own callback. They run on the thread that raised the result.
#include "core/base_impl.h"
#include "core/event_handlers.h"

namespace orvalix {

void BaseImpl::SendEvent(unsigned int nEvent) {
    // The local copy lets the null test and the call use the same function pointer, even if
    // another is registered meanwhile.
    const auto ev = pairEvent.Get();
    if (ev.pfn) ev.pfn(nEvent, ev.pCtx);
}

void BaseImpl::OnExposure() {
    SendEvent(EVENT_EXPOSURE);
    const auto cb = pairExpo.Get();
    if (cb.pfn) cb.pfn(cb.pCtx);
}

// The event carries only its code; the two values go out through the second callback alone.
void BaseImpl::OnTempTint(int nTemp, int nTint) {
    SendEvent(EVENT_TEMPTINT);
    const auto cb = pairTempTint.Get();
    if (cb.pfn) cb.pfn(nTemp, nTint, cb.pCtx);
}

// aGain is passed on uncopied, so the raiser's array has to stay valid until the callback returns.
void BaseImpl::OnWhiteBalance(const int aGain[3]) {
    SendEvent(EVENT_WBGAIN);
    const auto cb = pairWhiteBalance.Get();
    if (cb.pfn) cb.pfn(aGain, cb.pCtx);
}

void BaseImpl::OnChrome() {
    SendEvent(EVENT_CHROME);
    const auto cb = pairChrome.Get();
    if (cb.pfn) cb.pfn(cb.pCtx);
}

void BaseImpl::OnBlackBalance(const unsigned short aSub[3]) {
    SendEvent(EVENT_BLACK);
    const auto cb = pairBlackBalance.Get();
    if (cb.pfn) cb.pfn(aSub, cb.pCtx);
}

void BaseImpl::OnFfcDone() { SendEvent(EVENT_FFC); }
void BaseImpl::OnDfcDone() { SendEvent(EVENT_DFC); }

// A static_cast from a void pointer adjusts no address, so pFace must have been made from an
// OrvalixImplCallback pointer; one made from a derived object's pointer could be off by the base's
// offset. The same holds for the functions below.
void CallOnExposure(void* pFace) { static_cast<OrvalixImplCallback*>(pFace)->OnExposure(); }
void CallOnTempTint(int nTemp, int nTint, void* pFace) {
    static_cast<OrvalixImplCallback*>(pFace)->OnTempTint(nTemp, nTint);
}
void CallOnChrome(void* pFace) { static_cast<OrvalixImplCallback*>(pFace)->OnChrome(); }
void CallOnBlackBalance(const unsigned short aSub[3], void* pFace) {
    static_cast<OrvalixImplCallback*>(pFace)->OnBlackBalance(aSub);
}
void CallOnFfcDone(void* pFace) { static_cast<OrvalixImplCallback*>(pFace)->OnFfcDone(); }
void CallOnDfcDone(void* pFace) { static_cast<OrvalixImplCallback*>(pFace)->OnDfcDone(); }

}  // namespace orvalix
