// The camera object's side of the OpenCL path: which record runs on the GPU and its input buffers.
#include <algorithm>
#include <cstring>

#include "core/base_impl.h"
#include "helper/pl_hlper_base.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/raw_binning.h"
#include "core/raw_formats.h"

namespace orvalix {

namespace {

// The helper's current record: the 8-bit one when it exists, else the 16-bit one.
ocl::OclPipeline* CurrentOcl(PLHlperBase& helper) {
    if (helper.pPipeline8) return &helper.pPipeline8->ocl;
    if (helper.pPipeline16) return &helper.pPipeline16->ocl;
    return nullptr;
}

}  // namespace

bool BaseImpl::IsOclActive() {
    PLHlperBase::RecordLock lock(*pHelper);
    ocl::OclPipeline* p = CurrentOcl(*pHelper);
    return p && p->IsActive();
}

void* BaseImpl::GetOclInputBuffer(int nIndex) {
    PLHlperBase::RecordLock lock(*pHelper);
    ocl::OclPipeline* p = CurrentOcl(*pHelper);
    return p && nIndex >= 0 && nIndex < 3 ? p->hInput[nIndex] : nullptr;
}

namespace {

// The region as the raw-data callback and the decode take it: rows counted from the bottom.
void RegionFromBottom(const int32_t rcRoi[4], uint32_t nHeight, int32_t aRegion[4]) {
    aRegion[0] = rcRoi[0];
    aRegion[1] = static_cast<int32_t>(nHeight) - rcRoi[3];
    aRegion[2] = rcRoi[2];
    aRegion[3] = static_cast<int32_t>(nHeight) - rcRoi[1];
}

// A non-empty region inside the resolution and inside the sensor window the buffer holds.
bool RegionInsideWindow(const int32_t r[4], const int32_t s[4], uint32_t w, uint32_t h) {
    return r[0] >= 0 && r[1] >= 0 && r[0] < r[2] && r[1] < r[3] && r[2] <= static_cast<int32_t>(w) &&
           r[3] <= static_cast<int32_t>(h) && s[0] >= 0 && s[1] >= 0 && s[0] <= r[0] && s[1] <= r[1] &&
           r[2] <= s[2] && r[3] <= s[3];
}

}  // namespace

bool BaseImpl::DeliverToOcl(OrvalixFrameBuffer* pBuf) {
    const ResolutionEntry& res = pResolutions[nSizeIndex.load()];
    const uint32_t W = res.nWidth, H = res.nHeight;
    uint32_t w = W, h = H;
    const uint8_t f = pBuf->nPixelFormat < 12 ? pBuf->nPixelFormat : PIXFMT_RAW8;
    const int32_t* pRegion = nullptr;
    int32_t aRegion[4];
    OclReadyFrame entry;
    entry.hInput = pBuf->pOclBuffer;
    if (pBuf->bRoi) {
        int32_t* rcRoi = pBuf->rcRoi;
        int32_t* rcSensor = pBuf->rcSensor;
        if (!rcSensor[0] && !rcSensor[1] && !rcSensor[2] && !rcSensor[3]) {
            rcSensor[2] = static_cast<int32_t>(W);
            rcSensor[3] = static_cast<int32_t>(H);
        }
        // A window that does not hold the region would make the cut read outside the buffer.
        if (!RegionInsideWindow(rcRoi, rcSensor, W, H)) return false;
        w = static_cast<uint32_t>(rcRoi[2] - rcRoi[0]);
        h = static_cast<uint32_t>(rcRoi[3] - rcRoi[1]);
        if (!std::equal(rcRoi, rcRoi + 4, rcSensor))
            CropRows(pBuf->pData, rcSensor[2] - rcSensor[0], rcSensor[3] - rcSensor[1], static_cast<int>(w),
                     static_cast<int>(h), rcRoi[0] - rcSensor[0], rcRoi[1] - rcSensor[1], kRawBytesPerPixel[f],
                     (pModelInfoV2->nFlag & MFLAG_RAWCONV) ? 1 : 0);
        RegionFromBottom(rcRoi, H, aRegion);
        pRegion = aRegion;
        std::copy(rcRoi, rcRoi + 4, entry.aRect);
    } else {
        entry.aRect[2] = static_cast<int32_t>(W);
        entry.aRect[3] = static_cast<int32_t>(H);
    }
    ConvertRawFrame(pBuf->pData, static_cast<int32_t>(w), static_cast<int32_t>(h), f);
    const auto rawCb = pairRawData.Get();
    if (rawCb.pfn) rawCb.pfn(pBuf->pData, pRegion, f, rawCb.pCtx);
    if (UploadOclFrame(pBuf->pData, entry.hInput, w, h)) {
        // The frame buffer goes back to the capture thread once delivered, so the entry keeps what
        // the kernel needs; a buffer's newer upload replaces its older entry.
        std::lock_guard lock(mtxQueues);
        auto same = [&](const OclReadyFrame& e) { return e.hInput == entry.hInput; };
        qOclFrames.erase(std::remove_if(qOclFrames.begin(), qOclFrames.end(), same), qOclFrames.end());
        if (qOclFrames.size() >= kBufferCount) qOclFrames.pop_front();
        qOclFrames.push_back(entry);
    }
    return true;
}

bool BaseImpl::DecodePreparedFrame(OrvalixFrameBuffer* pBuf, uint8_t* pOut, BITMAPINFOHEADER& hdr) {
    const ResolutionEntry& res = pResolutions[nSizeIndex.load()];
    const uint8_t f = pBuf->nPixelFormat < 12 ? pBuf->nPixelFormat : PIXFMT_RAW8;
    const uint8_t nBin = pBuf->nBinFactor > 1 ? pBuf->nBinFactor : 1;
    uint32_t w = res.nWidth, h = res.nHeight;
    int32_t aRegion[4];
    const int32_t* pRegion = nullptr;
    int32_t nX = 0, nY = 0;
    if (pBuf->bRoi) {
        w = static_cast<uint32_t>(pBuf->rcRoi[2] - pBuf->rcRoi[0]);
        h = static_cast<uint32_t>(pBuf->rcRoi[3] - pBuf->rcRoi[1]);
        RegionFromBottom(pBuf->rcRoi, res.nHeight, aRegion);
        pRegion = aRegion;
        nX = pBuf->rcRoi[0];
        nY = pBuf->rcRoi[1];
    }
    if (nBin > 1) {
        BinRaw(pBuf->pData, w, h, nBin, pBuf->nBinMode, kRawBitsPerPixel[f]);
        w = (w / nBin) & ~1u;
        h = (h / nBin) & ~1u;
    }
    if (bRaw.load()) {
        FillHeader(hdr, w, h, f, GetRawFourCC(nX, nY));
        std::memcpy(pOut, pBuf->pData, static_cast<size_t>(w) * h * kRawBytesPerPixel[f]);
        return true;
    }
    FillHeader(hdr, w, h, f, 0);
    return DecodeFrame(pBuf->pData, f, pOut, nullptr, pRegion, nBin);
}

bool BaseImpl::UploadOclFrame(const uint8_t* pRaw, void* hInputBuffer, uint32_t nWidth, uint32_t nHeight) {
    PLHlperBase::RecordLock lock(*pHelper);
    ocl::OclPipeline* p = CurrentOcl(*pHelper);
    return p && p->UploadFrame(pRaw, hInputBuffer, nWidth, nHeight);
}

bool BaseImpl::RunOclFrame(void* hInputBuffer, const int32_t aRect[4]) {
    // Held across the frame: a pipeline switch or teardown waits until the frame is drawn.
    PLHlperBase::RecordLock lock(*pHelper);
    if (pHelper->pPipeline8) return pHelper->pPipeline8->RunOclFrame(hInputBuffer, aRect);
    if (pHelper->pPipeline16) return pHelper->pPipeline16->RunOclFrame(hInputBuffer, aRect);
    return false;
}

int BaseImpl::SubmitNextOclFrame() {
    OclReadyFrame entry;
    {
        std::lock_guard lock(mtxQueues);
        if (qOclFrames.empty()) return 0;
        entry = qOclFrames.front();
        qOclFrames.pop_front();
    }
    return RunOclFrame(entry.hInput, entry.aRect) ? 1 : 0;
}

int BaseImpl::RestartWithSharedTexture(const OrvalixOclWithSharedTexture* pTexture) {
    PutOclSharedTexture(pTexture);
    if (!bStarted.load()) return S_OK;
    return Restart(true, false, [this] { CloseSensor(); });
}

void BaseImpl::ReleaseOcl() {
    PLHlperBase::RecordLock lock(*pHelper);
    if (pHelper->pPipeline8) pHelper->pPipeline8->ReleaseOcl();
    else if (pHelper->pPipeline16) pHelper->pPipeline16->ReleaseOcl();
}

}  // namespace orvalix
