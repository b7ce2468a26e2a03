/*
 * Builds and tears down the common part of a camera object, hands out its interfaces and answers
 * the simple operations that need no device access. Operations without code of their own fall
 * through to generated bodies in OrvalixImplBase, which virtual dispatch replaces wherever
 * BaseImpl or a family class overrides them. The model record and resolution table passed to the
 * constructor are kept as pointers, so both must outlive the camera.
 */
#include "core/base_impl.h"

#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "orvalix.h"

namespace orvalix {

namespace {
// An int result becomes E_NOTIMPL; any other non-void type gets its zero value, such as a null
// pointer, because it has no room for an error code.
template <class T>
T NotBuilt() {
    if constexpr (std::is_same_v<T, int>) return E_NOTIMPL;
    else if constexpr (!std::is_void_v<T>) return T{};
}
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Parameters keep their names but go unused, hence the suppressed warning around the expansion.
#define ORVALIX_DEFINE_PENDING_(slot, ret, name, params, args) \
    ret OrvalixImplBase::name params { return NotBuilt<ret>(); }
ORVALIX_IFACE(ORVALIX_DEFINE_PENDING_)
#undef ORVALIX_DEFINE_PENDING_
#pragma GCC diagnostic pop

BaseImpl::BaseImpl(uint32_t nBufferSize, const OrvalixModelInfoV2* pModel, const char* pszKey,
                   const char* pszSensorName, const ResolutionEntry* pResolutionTable)
    : CameraBufferImpl(nBufferSize), pResolutions(pResolutionTable), pModelInfoV2(pModel) {
    // A null or empty key leaves bKeyName at 0. Otherwise a null sensor name still yields the key
    // with its trailing backslash, and snprintf cuts an overlong result to fit, terminator
    // included.
    if (pszKey && *pszKey) {
        std::snprintf(szKeyName, sizeof(szKeyName), "%s\\%s", pszKey, pszSensorName ? pszSensorName : "");
        bKeyName = 1;
    }
}

BaseImpl::~BaseImpl() {
    // Close stops the stream first; what is left is at most a thread that ended its own stream.
    std::lock_guard lock(mtxThreads);
    for (std::thread* t : {&hCaptureThread, &hDeliveryThread, &hEndingThread}) {
        if (!t->joinable()) continue;
        // A thread cannot join itself, so when the last stream thread destroys the camera its
        // handle is detached; destroying a handle that is still joinable would terminate the
        // process.
        if (t->get_id() == std::this_thread::get_id()) t->detach();
        else t->join();
    }
    for (uint8_t* p : aRetiredBuffers) delete[] p;
}

int BaseImpl::QueryInterface(const OrvalixIid& riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Each cast selects a different base subobject, so the pointer must be used only as the
    // interface asked for. IUnknown yields the same address as IOrvalix, which keeps identity
    // comparisons valid.
    if (riid == IID_IOrvalixStillImage) *ppv = static_cast<IOrvalixStillImage*>(this);
    else if (riid == IID_IOrvalix) *ppv = static_cast<IOrvalix*>(static_cast<OrvalixImplBase*>(this));
    else if (riid == IID_IOrvalixSerialNumber) *ppv = static_cast<IOrvalixSerialNumber*>(this);
    else if (riid == IID_IOrvalixInternal) *ppv = static_cast<IOrvalixInternal*>(this);
    else if (riid == IID_IOrvalixProcessFlag) *ppv = static_cast<IOrvalixProcessFlag*>(this);
    else if (riid == IID_IOrvalixInternalInternal) *ppv = static_cast<IOrvalixInternalInternal*>(this);
    else if (riid == IID_IOrvalixPgt) *ppv = static_cast<IOrvalixPgt*>(this);
    else if (riid == IID_IOrvalixVersion) *ppv = static_cast<IOrvalixVersion*>(this);
    else if (riid == IID_IOrvalixST4) *ppv = static_cast<IOrvalixST4*>(this);
    else if (riid == IID_IUnknown) *ppv = static_cast<IOrvalix*>(static_cast<OrvalixImplBase*>(this));
    else return E_NOINTERFACE;
    return S_OK;
}

int BaseImpl::FindResolution(int nWidth, int nHeight) const {
    if (nWidth == 0 && nHeight == 0) return -1;
    const unsigned n = pModelInfoV2 ? pModelInfoV2->nPreviewCount : 0;
    // The model's count bounds the table, so the two must agree. With kSizesB, (0, 768) gives 1,
    // while (1024, 1536) gives -1 because no single entry matches both.
    for (unsigned i = 0; i < n && pResolutions; ++i) {
        const bool bW = nWidth == 0 || pResolutions[i].nWidth == static_cast<uint32_t>(nWidth);
        const bool bH = nHeight == 0 || pResolutions[i].nHeight == static_cast<uint32_t>(nHeight);
        if (bW && bH) return static_cast<int>(i);
    }
    return -1;
}

int BaseImpl::Pause(int bPause) {
    nPauseState.store(bPause ? 1 : 0);
    return S_OK;
}

int BaseImpl::put_RoiMode(int, int, int) { return E_NOTIMPL; }
int BaseImpl::get_RoiMode(int*, int*, int*) { return E_NOTIMPL; }

int BaseImpl::get_FrameRate(unsigned int* nFrame, unsigned int* nTime, unsigned int* nTotalFrame) {
    return CFrameRate::GetFrameRate(nFrame, nTime, nTotalFrame, TickMs());
}

int BaseImpl::put_FrameRateLimitBypass(int bBypass) {
    SetBypass(bBypass);
    return S_OK;
}

void BaseImpl::put_RawDataCallback(OrvalixRawDataCallback pfn, void* pCtx) { pairRawData.Set(pfn, pCtx); }

int BaseImpl::get_ModelName(char* pName) {
    if (!pName) return E_POINTER;
    const char* psz = pModelInfoV2 && pModelInfoV2->pName ? pModelInfoV2->pName : "";
    // No buffer size is passed, so the caller must provide room for the name and its terminator; a
    // missing name is copied as an empty string.
    std::memcpy(pName, psz, std::strlen(psz) + 1);
    return S_OK;
}

int BaseImpl::get_FrameErrorState() { return nFrameErrorState.load(); }

int BaseImpl::put_GrabCodeCallback(OrvalixGrabCodeCallback pfn, void* pCtx) {
    pairGrabCode.Set(pfn, pCtx);
    return S_OK;
}

int BaseImpl::get_ModelInfo(const OrvalixModelInfoV2** ppModel) {
    if (!ppModel) return E_POINTER;
    *ppModel = pModelInfoV2;
    return S_OK;
}

// Operations of the secondary interfaces whose subject is built with its own part of the library.
unsigned int BaseImpl::GetMaxFrameRate() { return 0; }
unsigned int BaseImpl::GetMaxFrameRateAt(int) { return 0; }
int BaseImpl::put_ProcessFlags(unsigned char) { return E_NOTIMPL; }

}  // namespace orvalix
