// The camera object's side of the OpenCL path: which record runs on the GPU and its input buffers.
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

void BaseImpl::DeliverToOcl(OrvalixFrameBuffer* pBuf) {
    const ResolutionEntry& res = pResolutions[nSizeIndex.load()];
    uint32_t w = res.nWidth, h = res.nHeight;
    const uint8_t f = pBuf->nPixelFormat < 12 ? pBuf->nPixelFormat : PIXFMT_RAW8;
    const int32_t* pRegion = nullptr;
    int32_t aRegion[4];
    if (pBuf->bRoi) {
        int32_t* rcRoi = pBuf->rcRoi;
        int32_t* rcSensor = pBuf->rcSensor;
        if (!rcSensor[0] && !rcSensor[1] && !rcSensor[2] && !rcSensor[3]) {
            rcSensor[2] = static_cast<int32_t>(w);
            rcSensor[3] = static_cast<int32_t>(h);
        }
        const uint32_t rw = static_cast<uint32_t>(rcRoi[2] - rcRoi[0]), rh = static_cast<uint32_t>(rcRoi[3] - rcRoi[1]);
        if (!std::equal(rcRoi, rcRoi + 4, rcSensor))
            CropRows(pBuf->pData, rcSensor[2] - rcSensor[0], rcSensor[3] - rcSensor[1], static_cast<int>(rw),
                     static_cast<int>(rh), rcRoi[0] - rcSensor[0], rcRoi[1] - rcSensor[1], kRawBytesPerPixel[f],
                     (pModelInfoV2->nFlag & MFLAG_RAWCONV) ? 1 : 0);
        ConvertRawFrame(pBuf->pData, static_cast<int32_t>(rw), static_cast<int32_t>(rh), f);
        aRegion[0] = rcRoi[0];
        aRegion[1] = static_cast<int32_t>(h) - rcRoi[3];
        aRegion[2] = rcRoi[2];
        aRegion[3] = static_cast<int32_t>(h) - rcRoi[1];
        pRegion = aRegion;
        w = rw;
        h = rh;
    } else {
        ConvertRawFrame(pBuf->pData, static_cast<int32_t>(w), static_cast<int32_t>(h), f);
    }
    const auto rawCb = pairRawData.Get();
    if (rawCb.pfn) rawCb.pfn(pBuf->pData, pRegion, f, rawCb.pCtx);
    UploadOclFrame(pBuf->pData, pBuf->pOclBuffer, w, h);
    OclFrame frame{pBuf->pOclBuffer, {0, 0, 0, 0}};
    if (pBuf->bRoi) std::copy(pBuf->rcRoi, pBuf->rcRoi + 4, frame.aRect);
    std::lock_guard lock(mtxQueues);
    if (qOclFrames.size() < kBufferCount) qOclFrames.push_back(frame);
}

void BaseImpl::UploadOclFrame(const uint8_t* pRaw, void* hInputBuffer, uint32_t nWidth, uint32_t nHeight) {
    PLHlperBase::RecordLock lock(*pHelper);
    if (ocl::OclPipeline* p = CurrentOcl(*pHelper)) p->UploadFrame(pRaw, hInputBuffer, nWidth, nHeight);
}

bool BaseImpl::RunOclFrame(void* hInputBuffer, const int32_t aRect[4]) {
    // Held across the frame: a pipeline switch or teardown waits until the frame is drawn.
    PLHlperBase::RecordLock lock(*pHelper);
    if (pHelper->pPipeline8) return pHelper->pPipeline8->RunOclFrame(hInputBuffer, aRect);
    if (pHelper->pPipeline16) return pHelper->pPipeline16->RunOclFrame(hInputBuffer, aRect);
    return false;
}

int BaseImpl::SubmitNextOclFrame() {
    void* hInputBuffer = nullptr;
    int32_t aRect[4] = {0, 0, 0, 0};
    {
        std::lock_guard lock(mtxQueues);
        if (qOclFrames.empty()) return 0;
        const OclFrame& frame = qOclFrames.front();
        hInputBuffer = frame.hInputBuffer;
        std::copy(frame.aRect, frame.aRect + 4, aRect);
        qOclFrames.pop_front();
    }
    if (!aRect[0] && !aRect[1] && !aRect[2] && !aRect[3]) {
        const ResolutionEntry& res = pResolutions[nSizeIndex.load()];
        aRect[2] = static_cast<int32_t>(res.nWidth);
        aRect[3] = static_cast<int32_t>(res.nHeight);
    }
    return RunOclFrame(hInputBuffer, aRect) ? 1 : 0;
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
