// The capture thread: takes free buffers, applies a pending region, grabs raw frames, repairs
// defective pixels, runs the auto-exposure step and queues the frames for the delivery thread.
#include "core/base_impl.h"
#include "core/clock.h"
#include "helper/pl_hlper_base.h"
#include "pipeline/auto_exposure.h"
#include "pipeline/defect_pixels.h"
#include "pipeline/image_pipeline.h"
#include "usb/ezusb.h"

namespace orvalix {

namespace {

constexpr int kGrabFrame = 1;
constexpr int kGrabDeviceGone = -3;
constexpr int kNoFrameTimeout = -5;

bool AllZero(const int32_t rc[4]) { return !(rc[0] | rc[1] | rc[2] | rc[3]); }

// 2 s plus twice the longest exposure, at least 10 s.
uint32_t NoFrameLimitMs(uint32_t nExpoMaxUs) {
    const uint64_t n = 2000 + 2 * static_cast<uint64_t>(nExpoMaxUs / 1000);
    return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(n, 10000), 0xFFFFFFFFu));
}

}  // namespace

void BaseImpl::CaptureThread() {
    if (nRunState.load() == 3) {
        pUsbDevice->bSystemInit(3);
        pUsbDevice->OnCaptureStart();
    }
    const uint8_t nBin = pUsbDevice->nBin.load();
    // The defect list is chosen when the sensor opens and stays while the thread runs.
    aCaptureDefects.clear();
    for (const DefectPoint& pt : pHelper->GetCurrentDefectList().points)
        if (pt.x >= 0 && pt.y >= 0 && pt.x <= 0xFFFF && pt.y <= 0xFFFF)
            aCaptureDefects.push_back({static_cast<uint16_t>(pt.x), static_cast<uint16_t>(pt.y)});
    // An option set before the start counts from the first frame on.
    bNoFrameTimeout = bNoFrameTimeoutOption.load();

    for (;;) {
        int32_t nState = nRunState.load();
        if (nState == 0) return;
        if (nState == 1) {
            // The delivery thread wants the device for a still image.
            nRunState.compare_exchange_strong(nState, 2);
            pStreamClock->SleepMs(100);
            continue;
        }
        int32_t nPause = nPauseState.load();
        if (nPause == 0) {
            if (nPauseState.compare_exchange_strong(nPause, 2)) nNoFrameSince = 0;
            continue;
        }
        int32_t nSync = nNoFrameSync.load();
        if (nSync == 0 && nNoFrameSync.compare_exchange_strong(nSync, 1)) {
            nNoFrameSince = 0;
            bNoFrameTimeout = bNoFrameTimeoutOption.load();
        }
        if (nPause == 1 || nState == 2) {
            pStreamClock->SleepMs(100);
            continue;
        }

        OrvalixFrameBuffer* pBuf = FreeListPop();
        if (!pBuf) {
            pFreeEvent->Wait();
            continue;
        }
        pBuf->nPixelFormat = kPixelFormatNone;
        pBuf->bRoi = 0;
        pBuf->pData = pBuf->pBlock;
        pBuf->nBinFactor = nBin & 0x7F;
        pBuf->nBinMode = nBin >> 7;

        const uint32_t t = pStreamClock->TickMs();
        pHelper->ApplyPendingRoi(pBuf);
        const int32_t* pRect = nullptr;
        if (!AllZero(pBuf->rcRoi)) {
            pBuf->bRoi = 1;
            if (!AllZero(pBuf->rcSensor)) pRect = pBuf->rcSensor;
        }
        pBuf->nPixelFormat = pHelper->nPixelFormat.load();
        const int nResult = pHelper->ReadFrame(pBuf, pHelper->nFrameWidth, pHelper->nFrameHeight, pRect, &bRunning);

        if (nResult == kGrabFrame) {
            if (nRunState.load() == 0) {
                // Grabbed while stopping: neither repaired, metered nor delivered.
                FreeListPush(pBuf);
                return;
            }
            ProcessGrabbedFrame(pBuf, pRect);
            nFrameErrorState = 0;
            nNoFrameSince = t;
            ReadyListAppend(pBuf);
            continue;
        }
        if (nResult == kGrabDeviceGone) {
            EndStreamFromCapture(kGrabDeviceGone);
            return;
        }
        if (nNoFrameSince.load() == 0) nNoFrameSince = t;
        if (bNoFrameTimeout.load() && pUsbDevice->nTriggerMode.load() == 0 &&
            t - nNoFrameSince.load() > NoFrameLimitMs(pHelper->nExpoMax)) {
            EndStreamFromCapture(kNoFrameTimeout);
            return;
        }
        FreeListPush(pBuf);
    }
}

void BaseImpl::ProcessGrabbedFrame(OrvalixFrameBuffer* pBuf, const int32_t* pRect) {
    const uint64_t nFlags = pModelInfoV2->nFlag;
    const bool bDeepModel = (nFlags & (MFLAG_RAW10 | MFLAG_RAW12 | MFLAG_RAW14 | MFLAG_RAW16 | MFLAG_PIXFMT_10)) != 0;
    const bool bDeepFrame = IsHighBitDepthFormat(pBuf->nPixelFormat);
    // The records change only while the streaming threads are stopped, so the pointers stay valid
    // for this frame; no helper lock is held while auto exposure programs the sensor.
    ImagePipeline<uint16_t>* p16;
    ImagePipeline<uint8_t>* p8;
    {
        PLHlperBase::RecordLock lock(*pHelper);
        p16 = bDeepModel && bDeepFrame ? pHelper->pPipeline16 : nullptr;
        p8 = !bDeepFrame ? pHelper->pPipeline8 : nullptr;
    }
    if (!p16 && !p8) return;
    if (!aCaptureDefects.empty()) {
        RECT rc{};
        if (pRect) rc = RECT{pRect[0], pRect[1], pRect[2], pRect[3]};
        if (p16)
            FixHotPixels(p16, aCaptureDefects.size(), aCaptureDefects.data(), pHelper->nRawWidth, pHelper->nRawHeight,
                         pBuf->pData, pRect ? &rc : nullptr);
        else
            FixHotPixels(p8, aCaptureDefects.size(), aCaptureDefects.data(), pHelper->nRawWidth, pHelper->nRawHeight,
                         pBuf->pData, pRect ? &rc : nullptr);
    }
    if (pHelper->IsTriggerMode()) return;
    // Auto exposure meters the frame's region in bottom-up rows.
    RECT rcRegion{};
    if (pRect) {
        const int32_t H = static_cast<int32_t>(pHelper->nFrameHeight);
        rcRegion = RECT{pRect[0], H - pRect[3], pRect[2], H - pRect[1]};
    }
    const size_t nBytes = nBufferSize - static_cast<size_t>(pBuf->pData - pBuf->pBlock);
    if (p16) {
        if (ParamLoad(p16->params.bAutoExpo)) AeProcessFrame(*p16, pBuf->pData, nBytes, pRect ? &rcRegion : nullptr);
    } else if (ParamLoad(p8->params.bAutoExpo)) {
        AeProcessFrame(*p8, pBuf->pData, nBytes, pRect ? &rcRegion : nullptr);
    }
}

void BaseImpl::EndStreamFromCapture(int nCode) {
    nFrameErrorState = nCode == kGrabDeviceGone ? 3 : 1;
    nCaptureResult = nCode;
    pReadyEvent->Set();
}

}  // namespace orvalix
