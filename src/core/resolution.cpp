// Resolution, still size, region of interest, speed, bit depth and pixel format of the camera
// object: checks against the model record, then a store, a live hook call or a restart.
#include <algorithm>

#include "core/base_impl.h"
#include "core/deep_format.h"
#include "core/library_thread.h"
#include "core/raw_formats.h"
#include "helper/pl_hlper_base.h"
#include "usb/ezusb.h"

namespace orvalix {

namespace {
// Smallest width and height put_Roi accepts for a window; the all-zero call that clears the region
// is exempt.
constexpr uint32_t kMinRoiSide = 16;
}  // namespace

// ---- resolutions ----

int BaseImpl::get_ResolutionNumber() { return static_cast<int>(pModelInfoV2->nPreviewCount); }

// Either output may be null, so a caller can ask for one side alone.
int BaseImpl::get_Resolution(unsigned int nIndex, int* pW, int* pH) {
    if (nIndex >= pModelInfoV2->nPreviewCount) return E_INVALIDARG;
    if (pW) *pW = static_cast<int>(pResolutions[nIndex].nWidth);
    if (pH) *pH = static_cast<int>(pResolutions[nIndex].nHeight);
    return S_OK;
}

int BaseImpl::get_ResolutionRatio(unsigned int nIndex, int* pNum, int* pDen) {
    if (nIndex >= pModelInfoV2->nPreviewCount) return E_INVALIDARG;
    if (pNum) *pNum = static_cast<int>(pResolutions[nIndex].nRatioNumerator);
    if (pDen) *pDen = static_cast<int>(pResolutions[nIndex].nRatioDenominator);
    return S_OK;
}

// The running check comes before the comparison with the current index, so even setting the same
// index returns E_UNEXPECTED while streaming.
int BaseImpl::put_eSize(unsigned int nIndex) {
    if (nIndex >= pModelInfoV2->nPreviewCount) return E_INVALIDARG;
    // bStarted is set before the streaming threads are made and cleared only after they are joined,
    // so it alone tells whether they exist (the thread objects belong to the starting thread).
    if (bStarted.load()) return E_UNEXPECTED;
    // Returning here keeps the region: only a real change of resolution clears it below.
    if (nIndex == nSizeIndex.load()) return S_OK;
    {
        // A region belongs to its resolution.
        std::lock_guard lock(pUsbDevice->mtxDevice);
        // All the rectangles and the flag are cleared under the device lock that put_Roi also
        // takes, so neither setter sees the other's half-made change.
        pUsbDevice->bRoiChanged = 0;
        pUsbDevice->rcRoi = RECT{};
        pUsbDevice->rcRoiTaken = RECT{};
        pUsbDevice->rcRoiNormal = RECT{};
    }
    nSizeIndex = nIndex;
    return S_OK;
}

int BaseImpl::get_eSize(unsigned int* pIndex) {
    if (!pIndex) return E_POINTER;
    *pIndex = nSizeIndex.load();
    return S_OK;
}

int BaseImpl::put_Size(int nW, int nH) {
    const int nIndex = FindResolution(nW, nH);
    if (nIndex < 0) return E_INVALIDARG;
    return put_eSize(static_cast<unsigned int>(nIndex));
}

int BaseImpl::get_Size(int* pW, int* pH) {
    unsigned int nIndex = 0;
    const int hr = get_eSize(&nIndex);
    if (hr != S_OK) return hr;
    return get_Resolution(nIndex, pW, pH);
}

// ---- still resolutions ----

int BaseImpl::get_StillResolutionNumber() { return static_cast<int>(pModelInfoV2->nStillCount); }

// Still indexes address the same table as video ones. get_Resolution checks the index again, so it
// must lie below nPreviewCount as well as nStillCount.
int BaseImpl::get_StillResolution(unsigned int nIndex, int* pW, int* pH) {
    if (nIndex >= pModelInfoV2->nStillCount) return E_INVALIDARG;
    return get_Resolution(nIndex, pW, pH);
}

// Unlike put_eSize, this has no running check: the index is just stored, also while streaming.
int BaseImpl::put_eStillSize(unsigned int nIndex) {
    if (nIndex >= pModelInfoV2->nStillCount) return E_INVALIDARG;
    nStillSizeIndex = nIndex;
    return S_OK;
}

int BaseImpl::get_eStillSize(unsigned int* pIndex) {
    // The count is tested before the pointer, so a model without still sizes gives E_INVALIDARG
    // even for a null pointer.
    if (pModelInfoV2->nStillCount == 0) return E_INVALIDARG;
    if (!pIndex) return E_POINTER;
    *pIndex = nStillSizeIndex.load();
    return S_OK;
}

// The index found is still held against nStillCount by put_eStillSize, so a size in the shared
// table but past the still entries is refused.
int BaseImpl::put_StillSize(int nW, int nH) {
    const int nIndex = FindResolution(nW, nH);
    if (nIndex < 0) return E_INVALIDARG;
    return put_eStillSize(static_cast<unsigned int>(nIndex));
}

int BaseImpl::get_StillSize(int* pW, int* pH) {
    unsigned int nIndex = 0;
    const int hr = get_eStillSize(&nIndex);
    if (hr != S_OK) return hr;
    return get_StillResolution(nIndex, pW, pH);
}

// ---- region of interest ----

int BaseImpl::put_Roi(unsigned int nX, unsigned int nY, unsigned int nW, unsigned int nH) {
    // Even offsets keep the Bayer phase of the window equal to the sensor's.
    if ((nX | nY | nW | nH) & 1) return E_INVALIDARG;
    const ResolutionEntry& res = pResolutions[nSizeIndex.load()];
    const uint64_t W = res.nWidth, H = res.nHeight;
    // Four zeros mean "no region" and skip the range checks.
    const bool bAllZero = (nX | nY | nW | nH) == 0;
    if (!bAllZero) {
        if (nW < kMinRoiSide || nH < kMinRoiSide) return E_INVALIDARG;
        if (nX >= W || nY >= H || nW > W || nH > H) return E_INVALIDARG;
        // Offset and size can each fit while their sum does not: at W = 1280, nX = 1270 with nW =
        // 16 ends at 1286 and is refused.
        if (uint64_t{nX} + nW > W || uint64_t{nY} + nH > H) return E_INVALIDARG;
    }
    RECT rcNew{};
    // A window covering the whole frame is stored as the empty rectangle, just like four zeros.
    // Both forms then compare equal below, and get_Roi turns the empty rectangle back into the
    // full size.
    if (!bAllZero && !(nX == 0 && nY == 0 && nW == W && nH == H))
        rcNew = RECT{static_cast<int32_t>(nX), static_cast<int32_t>(nY), static_cast<int32_t>(nX + nW),
                     static_cast<int32_t>(nY + nH)};

    // Restart refuses these threads too, but only after the new region would have been stored;
    // testing here leaves the old one untouched.
    if (IsOwnThread()) return RPC_E_WRONG_THREAD;
    {
        std::lock_guard lock(pUsbDevice->mtxDevice);
        // Setting the region already in force returns early, without resetting the control words
        // or restarting the stream.
        const RECT& rc = pUsbDevice->rcRoi;
        if (rc.left == rcNew.left && rc.top == rcNew.top && rc.right == rcNew.right && rc.bottom == rcNew.bottom)
            return S_OK;
        pUsbDevice->rcRoi = rcNew;
        pUsbDevice->bRoiChanged = 1;
    }
    pUsbDevice->EmptyHook13();
    // The correction frames were taken over the old window.
    pHelper->SetControlWord(-1);
    pHelper->SetControlWord2(-1);
    // The sensor stays open and the region is marked as kept, so StartStream only refreshes the
    // auxiliary rectangles and does not repeat the control word resets made above.
    if (bStarted.load()) return Restart(false, true, nullptr);
    return S_OK;
}

// The stored right and bottom are exclusive: put_Roi(100, 50, 640, 480) stores {100, 50, 740,
// 530}, which reads back as 640 by 480.
int BaseImpl::get_Roi(unsigned int* pX, unsigned int* pY, unsigned int* pW, unsigned int* pH) {
    RECT rc = pUsbDevice->GetRoi();
    if (!rc.left && !rc.top && !rc.right && !rc.bottom) {
        const ResolutionEntry& res = pResolutions[nSizeIndex.load()];
        rc = RECT{0, 0, static_cast<int32_t>(res.nWidth), static_cast<int32_t>(res.nHeight)};
    }
    if (pX) *pX = static_cast<unsigned int>(rc.left);
    if (pY) *pY = static_cast<unsigned int>(rc.top);
    if (pW) *pW = static_cast<unsigned int>(rc.right - rc.left);
    if (pH) *pH = static_cast<unsigned int>(rc.bottom - rc.top);
    return S_OK;
}

// ---- speed ----

int BaseImpl::get_MaxSpeed() { return static_cast<int>(pModelInfoV2->nMaxSpeed); }

int BaseImpl::put_Speed(unsigned short nSpeed) { return ApplySpeed(nSpeed, false); }

int BaseImpl::get_Speed(unsigned short* pSpeed) {
    if (get_MaxSpeed() < 1) return E_UNEXPECTED;
    if (!pSpeed) return E_POINTER;
    *pSpeed = pHelper->nSpeed.load();
    return S_OK;
}

// Levels above the model's maximum are lowered, not refused: level 5 with a maximum of 2 becomes
// 2. Except on a running legacy board, the helper takes the level directly and no restart follows.
int BaseImpl::ApplySpeed(uint16_t nLevel, bool bForce) {
    const int nMax = get_MaxSpeed();
    if (nMax < 1) return E_UNEXPECTED;
    const uint16_t nClamped = static_cast<uint16_t>(std::min<int>(nLevel, nMax));
    if (!bStarted.load() || !pUsbDevice->IsLegacyBoard()) {
        pHelper->SetSpeed(nClamped, false);
        return S_OK;
    }
    // The first-generation CCD boards take a new line timing only at sensor start.
    if (!bForce && nClamped == pHelper->nSpeed.load()) return S_OK;
    // The change runs between the stop and the new start. Since it closes the sensor, the first
    // argument must be true so that StartStream opens it again, now with the new speed set.
    return Restart(true, false, [&] {
        CloseSensor();
        pHelper->SetSpeed(nClamped, false);
    });
}

// ---- bit depth and pixel format ----

int BaseImpl::get_MaxBitDepth() { return DeepestFormatOf(pModelInfoV2->nFlag).nBits; }

// S_FALSE is a success code as well, so callers must compare with S_OK; a SUCCEEDED test would
// take a colour camera for a mono one.
int BaseImpl::get_MonoMode() { return (pModelInfoV2->nFlag & MFLAG_MONO) ? S_OK : S_FALSE; }

int BaseImpl::get_RawFormat(unsigned int* pFourCC, unsigned int* pBits) {
    const uint8_t nFormat = pHelper->nPixelFormat.load();
    // Guards the table index below; the table has 12 entries, so formats 0 to 11 pass.
    if (nFormat >= std::size(kRawBitsPerPixel)) return E_UNEXPECTED;
    // 0: the Bayer order is still unknown after the open, or the format has no FourCC.
    const uint32_t nFourCC = GetRawFourCC(0, 0);
    if (nFourCC == 0) return E_UNEXPECTED;
    if (pFourCC) *pFourCC = nFourCC;
    if (pBits) *pBits = kRawBitsPerPixel[nFormat];
    return S_OK;
}

// While streaming, the format changes only after Restart has joined the old threads and before it
// makes new ones, so no frame loop of this stream runs across the change. Capturing by reference
// is sound because the lambda runs before this function returns.
int BaseImpl::SwitchPixelFormat(uint8_t nFormat) {
    if (IsOwnThread()) return RPC_E_WRONG_THREAD;
    auto fnChange = [&] { pHelper->put_PixelFormat(nFormat); };
    if (bStarted.load()) return Restart(false, false, fnChange);
    fnChange();
    return S_OK;
}

}  // namespace orvalix
