// The exported handle functions: a handle test, the few extra checks of their own, and a forward to
// the camera object's operation.
#include <cstdint>
#include <cstring>

#include "api/export_guard.h"
#include "core/base_impl.h"
#include "core/streaming_callbacks.h"
#include "opencl/ocl_runtime.h"

using orvalix::IOrvalix;
using orvalix::api::Guard;

// Strips the handle from a parenthesised argument list: in the macro below, the name followed by
// an entry's args reads as a call of this macro, so (h, nValue) becomes (nValue), and (h) alone
// becomes ().
#define ORVALIX_DROP_HANDLE_(h, ...) (__VA_ARGS__)

// One definition per forwarded entry. The entry must call its handle parameter h and share its
// name with the IOrvalix method. The lambda spells out its return type so that E_INVALIDARG and
// the method's result may differ in type and still convert to ret.
#define ORVALIX_DEFINE_FORWARD_(ret, name, params, args)                      \
    ret Orvalix_##name params {                                               \
        return Guard<ret>([&]() -> ret {                                      \
            if (!h) return E_INVALIDARG;                                      \
            return static_cast<IOrvalix*>(h)->name ORVALIX_DROP_HANDLE_ args; \
        });                                                                   \
    }
ORVALIX_API_FORWARDED(ORVALIX_DEFINE_FORWARD_)
#undef ORVALIX_DEFINE_FORWARD_

namespace {

// Makes no null test, so callers check h before using the result.
IOrvalix* Face(OrvalixT* h) { return static_cast<IOrvalix*>(h); }

// The exports that reach a secondary interface ask for it first; an object that does not give it
// answers E_NOTIMPL.
template <class I, class F>
int ThroughInterface(OrvalixT* h, const orvalix::OrvalixIid& iid, F&& f) {
    // The null test sits here, so the exports built on this helper do not repeat it.
    if (!h) return E_INVALIDARG;
    // Must start null: the result of QueryInterface is not looked at, and the pointer alone tells
    // whether the interface was given.
    void* pv = nullptr;
    Face(h)->QueryInterface(iid, &pv);
    if (!pv) return E_NOTIMPL;
    return f(static_cast<I*>(pv));
}

}  // namespace

int Orvalix_StartPushMode(OrvalixT* h, OrvalixPushCallback pfn, void* pCtx) {
    return Guard<int>([&] {
        if (!h || !pfn) return E_INVALIDARG;
        return Face(h)->Start(pfn, nullptr, nullptr, pCtx, nullptr, nullptr, nullptr, 0);
    });
}

int Orvalix_StartPullModeWithCallback(OrvalixT* h, OrvalixEventCallback pfn, void* pCtx) {
    return Guard<int>([&] {
        if (!h) return E_INVALIDARG;
        // A null pfn is replaced by EmptyEventCallback, so Start gets a non-null event callback in
        // this mode. The context goes in the slot after it, not in the fourth slot that push mode
        // uses.
        return Face(h)->Start(nullptr, nullptr, nullptr, nullptr, pfn ? pfn : orvalix::EmptyEventCallback, pCtx,
                              nullptr, 0);
    });
}

int Orvalix_StartOclWithSharedTexture(OrvalixT* h, const OrvalixOclWithSharedTexture* pTex, OrvalixEventCallback pfn,
                                      void* pCtx) {
    return Guard<int>([&] {
        // Tested before the arguments, so without the runtime even a null handle gets E_NOTIMPL
        // rather than E_INVALIDARG.
        if (!orvalix::ocl::IsOclLoaded()) return E_NOTIMPL;
        if (!h || !pTex) return E_INVALIDARG;
        uint32_t nWord5;
        // Reads the 32-bit value at byte offset 20, which is word 5 counted from zero (5 * 4 =
        // 20). Copying the bytes avoids any alignment or aliasing demand on that address, but pTex
        // must point to at least 24 readable bytes.
        std::memcpy(&nWord5, reinterpret_cast<const uint8_t*>(pTex) + 20, sizeof(nWord5));
        // One zero among the three values is enough to refuse the texture before the camera is
        // touched.
        if (pTex->aWord[0] == 0 || pTex->aWord[1] == 0 || nWord5 == 0) return E_INVALIDARG;
        return Face(h)->Start(nullptr, nullptr, nullptr, nullptr, pfn ? pfn : orvalix::EmptyEventCallback, pCtx, pTex,
                              0);
    });
}

int Orvalix_Stop(OrvalixT* h) {
    return Guard<int>([&] {
        if (!h) return E_INVALIDARG;
        // Any result is dropped: unless Stop throws, the caller gets S_OK.
        Face(h)->Stop();
        return S_OK;
    });
}

// A null handle is ignored, and with a void result an exception during closing is swallowed
// without a report.
void Orvalix_Close(OrvalixT* h) {
    Guard<void>([&] {
        if (h) Face(h)->Close();
    });
}

int Orvalix_PullImageWithRowPitch(OrvalixT* h, void* pImage, int nBits, int nRowPitch, unsigned int* pW,
                                  unsigned int* pH) {
    return Guard<int>([&] {
        if (!h) return E_INVALIDARG;
        // A call without a buffer must at least take both dimensions: null pImage with null pH is
        // refused, while a real buffer with null pW and pH goes through.
        if (!pImage && (!pW || !pH)) return E_INVALIDARG;
        return Face(h)->PullImageWithRowPitch(pImage, nBits, nRowPitch, pW, pH);
    });
}

int Orvalix_PullImage(OrvalixT* h, void* pImage, int nBits, unsigned int* pW, unsigned int* pH) {
    // Passes a row pitch of 0 and leaves the handle and pointer checks, and the guard, to the
    // function it calls.
    return Orvalix_PullImageWithRowPitch(h, pImage, nBits, 0, pW, pH);
}

int Orvalix_PullStillImageWithRowPitch(OrvalixT* h, void* pImage, int nBits, int nRowPitch, unsigned int* pW,
                                       unsigned int* pH) {
    return Guard<int>([&] {
        if (!h) return E_INVALIDARG;
        // Same rule as for the preview pull: no buffer is accepted only with both size pointers.
        if (!pImage && (!pW || !pH)) return E_INVALIDARG;
        return Face(h)->PullStillImageWithRowPitch(pImage, nBits, nRowPitch, pW, pH);
    });
}

int Orvalix_PullStillImage(OrvalixT* h, void* pImage, int nBits, unsigned int* pW, unsigned int* pH) {
    return Orvalix_PullStillImageWithRowPitch(h, pImage, nBits, 0, pW, pH);
}

// The period is raised only for state 2: state 2 with 100 is sent as 500, state 1 with 100 stays
// 100.
int Orvalix_put_LEDState(OrvalixT* h, unsigned short nLed, unsigned short nState, unsigned short nPeriod) {
    return Guard<int>([&] {
        if (!h) return E_INVALIDARG;
        // A blinking LED needs a visible period.
        if (nState == 2 && nPeriod < 500) nPeriod = 500;
        return Face(h)->put_LEDState(nLed, nState, nPeriod);
    });
}

int Orvalix_ST4PlusGuideState(OrvalixT* h) {
    return Guard<int>([&] {
        if (!h) return E_INVALIDARG;
        // Only the value 1 gives S_OK; any other value, an error code included, gives S_FALSE.
        // S_FALSE is itself a success code, so callers must compare with S_OK.
        return Face(h)->ST4PlusGuideState() == 1 ? S_OK : S_FALSE;
    });
}

int Orvalix_put_Demosaic(OrvalixT* h, OrvalixDemosaicCallback pfn, void* pCtx) {
    return Guard<int>([&] {
        if (!h) return E_INVALIDARG;
        // A null pfn is passed on as it is, and any result of the call is dropped.
        Face(h)->put_Demosaic(pfn, pCtx);
        return S_OK;
    });
}

// The 32 in the parameter is not enforced by the language: sn arrives as a plain pointer and is
// passed on without a null or size check.
int Orvalix_get_SerialNumber(OrvalixT* h, char sn[32]) {
    return Guard<int>([&] {
        return ThroughInterface<orvalix::IOrvalixSerialNumber>(h, orvalix::IID_IOrvalixSerialNumber,
                                                                [&](auto* p) { return p->get_SerialNumber(sn); });
    });
}

int Orvalix_get_FwVersion(OrvalixT* h, char fwver[16]) {
    return Guard<int>([&] {
        return ThroughInterface<orvalix::IOrvalixVersion>(h, orvalix::IID_IOrvalixVersion,
                                                           [&](auto* p) { return p->get_FwVersion(fwver); });
    });
}

int Orvalix_get_HwVersion(OrvalixT* h, char hwver[16]) {
    return Guard<int>([&] {
        return ThroughInterface<orvalix::IOrvalixVersion>(h, orvalix::IID_IOrvalixVersion,
                                                           [&](auto* p) { return p->get_HwVersion(hwver); });
    });
}

int Orvalix_get_ProductionDate(OrvalixT* h, char pdate[10]) {
    return Guard<int>([&] {
        return ThroughInterface<orvalix::IOrvalixVersion>(h, orvalix::IID_IOrvalixVersion,
                                                           [&](auto* p) { return p->get_ProductionDate(pdate); });
    });
}

int Orvalix_get_FpgaVersion(OrvalixT* h, char fpgaver[16]) {
    return Guard<int>([&] {
        return ThroughInterface<orvalix::IOrvalixVersion>(h, orvalix::IID_IOrvalixVersion,
                                                           [&](auto* p) { return p->get_FpgaVersion(fpgaver); });
    });
}

int Orvalix_get_Revision(OrvalixT* h, unsigned short* pRevision) {
    return Guard<int>([&] {
        return ThroughInterface<orvalix::IOrvalixVersion>(h, orvalix::IID_IOrvalixVersion,
                                                           [&](auto* p) { return p->get_Revision(pRevision); });
    });
}

// nIndex and both pointers are passed on unchecked.
int Orvalix_get_StillResolution(OrvalixT* h, unsigned int nIndex, int* pW, int* pH) {
    return Guard<int>([&] {
        return ThroughInterface<orvalix::IOrvalixStillImage>(
            h, orvalix::IID_IOrvalixStillImage, [&](auto* p) { return p->get_StillResolution(nIndex, pW, pH); });
    });
}

// The count and the failure codes share one int, so a negative result is a failure and not a
// number of resolutions.
int Orvalix_get_StillResolutionNumber(OrvalixT* h) {
    return Guard<int>([&] {
        return ThroughInterface<orvalix::IOrvalixStillImage>(h, orvalix::IID_IOrvalixStillImage,
                                                              [&](auto* p) { return p->get_StillResolutionNumber(); });
    });
}
