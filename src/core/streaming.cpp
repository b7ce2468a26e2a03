// Streaming control: Start in push, pull and OpenCL mode, the stream-start and stop cores, Stop,
// and the restart that several setters run while streaming.
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "core/base_impl.h"
#include "core/event_handlers.h"
#include "core/library_thread.h"
#include "core/log.h"
#include "core/pm_qos.h"
#include "core/resource_seam.h"
#include "core/streaming_callbacks.h"
#include "helper/pl_hlper_base.h"
#include "usb/ezusb.h"

namespace orvalix {

int BaseImpl::Start(OrvalixPushCallback pfnPushCb, void*, void*, void* pPushContext, OrvalixEventCallback pfnEventCb,
                    void* pEventContext, const OrvalixOclWithSharedTexture* pTexture, int bStartPaused) {
    // A start from inside this camera's streaming callback would run two streams' threads at once.
    if (IsOwnThread()) return RPC_E_WRONG_THREAD;
    auto lock = LockControl();
    if (bStarted.load()) return E_UNEXPECTED;
    const bool bPmQos = !(pModelInfoV2->nFlag & MFLAG_NO_PMQOS);
    if (bPmQos) PmQosRequest(true);
    ResetCounting();

    bStarted = 1;
    pfnPush = pfnPushCb;
    pPushCtx = pPushContext;
    pairTempTint.Clear();
    pairWhiteBalance.Clear();
    nPauseState = bStartPaused ? 1 : 2;
    nNoFrameSync = 1;
    if (pfnEventCb) pairEvent.Set(pfnEventCb, pEventContext);

    bool bShortOfMemory = false;
    if (!pfnPush && pairEvent.Get()) {
        // In pull mode exposure and grey-mode changes arrive as events.
        pairExpo.Clear();
        pairChrome.Clear();
        const size_t nBytes = OutputBufferBytes(nSizeIndex.load());
        std::lock_guard lock(mtxQueues);
        for (int i = 0; i < 3; ++i) {
            OrvalixFrameRecord rec;
            rec.pImage = SeamNewBytes(SeamResource::PullRecord, nBytes);
            bShortOfMemory = bShortOfMemory || !rec.pImage;
            qPullFree.push_back(rec);
        }
    }
    if (bShortOfMemory) {
        // A stream short of a pull image would drop its frames unseen: the start fails at once.
        Stop();
        return E_OUTOFMEMORY;
    }

    void* pFace = static_cast<OrvalixImplCallback*>(this);
    pHelper->SetPipelineFlag(0);
    pHelper->pairExpo.Set(CallOnExposure, pFace);
    pHelper->pairChrome.Set(CallOnChrome, pFace);
    pHelper->pairFfcDone.Set(CallOnFfcDone, pFace);
    pHelper->pairDfcDone.Set(CallOnDfcDone, pFace);
    PutOclSharedTexture(pTexture);

    if (StartStream(true, false) != S_OK) {
        nRunState = 0;
        Stop();
        return E_FAIL;
    }
    return S_OK;
}

int BaseImpl::StartStream(bool bOpenSensor, bool bKeepRegion) {
    {
        std::lock_guard lock(mtxSnap);
        qSnap.clear();
        bSnapPending = 0;
    }
    RelinkAll();
    nFrameErrorState = 0;
    nNoFrameSince = 0;
    pFreeEvent->Set();
    pReadyEvent->Reset();
    bRunning = 1;

    if (bOpenSensor) {
        // A device unplugged while idle still reads as open: it is closed, so the open below tries
        // again and fails.
        if (pUsbDevice->bOpened.load() && pUsbDevice->IsGone()) pUsbDevice->Close();
        pHelper->EnsureOpen();
        const bool bOk = pUsbDevice->bOpened.load() && OpenSensor(nSizeIndex.load());
        if (IsTraceLogEnabled()) LogMessage("OpenCamera, %s", bOk ? "ok" : "failed");
        if (!bOk) return E_FAIL;
        pHelper->StartPipeline();
        if (pModelInfoV2->nFlag & MFLAG_HW_AE) PushAeToDevice();
    }

    // Buffers of an earlier GPU start were released with it.
    const bool bOcl = IsOclActive();
    for (int i = 0; i < kBufferCount; ++i) aBuffers[i].pOclBuffer = bOcl ? GetOclInputBuffer(i) : nullptr;

    if (bKeepRegion) {
        pHelper->RefreshAuxRects();
    } else {
        const RECT rc = pUsbDevice->GetRoi();
        if (rc.left || rc.top || rc.right || rc.bottom) {
            pUsbDevice->bRoiChanged = 1;
            pHelper->RefreshAuxRects();
            pHelper->SetControlWord2(-1);
            pHelper->SetControlWord(-1);
        }
    }

    nRunState = 3;
    nCaptureResult = 1;
    // A callback on a new thread may stop the stream at once; it waits here until both handles exist.
    std::lock_guard lockThreads(mtxThreads);
    const uint64_t nGen = nStreamGen.load();
    try {
        hCaptureThread = SeamThread([this, nGen] {
            MarkOwnThread(this, nGen);
            CaptureThread(nGen);
        });
        if (pfnPush || pairEvent.Get())
            hDeliveryThread = SeamThread([this, nGen] {
                MarkOwnThread(this, nGen);
                DeliveryThread(nGen);
            });
    } catch (const std::system_error&) {
        return E_FAIL;
    }
    return S_OK;
}

void BaseImpl::JoinStreamingThread(std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
        // Stopping from inside a callback on this very thread: it ends by itself once the callback
        // returns; it is joined by the next stop or by teardown.
        std::lock_guard lock(mtxThreads);
        hEndingThread = std::move(t);
    } else {
        t.join();
    }
}

void BaseImpl::StopStream() {
    // The generation changes first: a thread of this stream that returns from a callback after a
    // new start leaves instead of serving the new stream.
    ++nStreamGen;
    nRunState = 0;
    pFreeEvent->Set();
    pReadyEvent->Set();
    bRunning = 0;
    std::thread hCapture, hDelivery, hEnding;
    {
        std::lock_guard lock(mtxThreads);
        hCapture = std::move(hCaptureThread);
        hDelivery = std::move(hDeliveryThread);
        hEnding = std::move(hEndingThread);
    }
    JoinStreamingThread(hCapture);
    JoinStreamingThread(hDelivery);
    JoinStreamingThread(hEnding);
    // Off the camera's own threads every streaming thread has now ended.
    if (!IsOwnThread()) FreeRetiredBuffers();
    RelinkAll();
    std::lock_guard lock(mtxQueues);
    while (!qPullReady.empty()) {
        qPullFree.push_back(qPullReady.back());
        qPullReady.pop_back();
    }
    for (auto& rec : qStill) delete[] rec.pImage;
    qStill.clear();
    qOclFrames.clear();
}

void BaseImpl::FreeRetiredBuffers() {
    std::lock_guard lock(mtxThreads);
    for (uint8_t* p : aRetiredBuffers) delete[] p;
    aRetiredBuffers.clear();
}

bool BaseImpl::IsOwnThread() const { return orvalix::IsOwnThread(this) || orvalix::IsOwnThread(pHelper); }

std::unique_lock<std::recursive_mutex> BaseImpl::LockControl() { return std::unique_lock(mtxControl); }

int BaseImpl::Stop() {
    std::unique_lock lock(mtxControl, std::defer_lock);
    const bool bOwnThread = IsOwnThread();
    if (bOwnThread) {
        // From inside a callback: another thread may hold the control lock while its stop core
        // waits for this very thread. Then that thread ends the stream, and this call has nothing
        // left to do.
        const uint64_t nGen = nStreamGen.load();
        while (!lock.try_lock()) {
            if (nStreamGen.load() != nGen || nRunState.load() == 0) return S_OK;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else {
        lock.lock();
    }
    StopStream();
    ReleaseOcl();
    const uint64_t nFlags = pHelper->nModelFlags;
    if (nFlags & MFLAG_FAN) pHelper->SetFanSpeed(0);
    if ((nFlags & MFLAG_TEC) && (nFlags & MFLAG_TEC_ONOFF)) pHelper->SetTec(0);
    CloseSensor();
    if (bStarted.load() && !(pModelInfoV2->nFlag & MFLAG_NO_PMQOS)) PmQosRequest(false);
    for (uint8_t** pp : {&pPushBuffer, &pStillBuffer}) {
        if (bOwnThread && *pp) {
            // The callback that called Stop may still read it.
            std::lock_guard lockThreads(mtxThreads);
            aRetiredBuffers.push_back(*pp);
        } else {
            delete[] *pp;
        }
        *pp = nullptr;
    }
    {
        std::lock_guard lockQueues(mtxQueues);
        for (auto* q : {&qPullFree, &qPullReady, &qStill}) {
            for (auto& rec : *q) delete[] rec.pImage;
            q->clear();
        }
        ++nPullRecordGen;  // a record taken by a pull in flight is freed when it comes back
    }
    {
        std::lock_guard lockSnap(mtxSnap);
        qSnap.clear();
        bSnapPending = 0;
    }
    bStarted = 0;
    return S_OK;
}

void BaseImpl::Close() {
    if (IsOwnThread()) {
        // Called from this camera's streaming callback: the calling thread cannot wait for itself, so
        // the stop and the destruction run on a thread of their own once this callback has returned.
        std::thread([this] {
            Stop();
            delete this;
        }).detach();
        return;
    }
    Stop();
    delete this;
}

int BaseImpl::Restart(bool bOpenSensor, bool bKeepRegion, const std::function<void()>& fnChange) {
    if (IsOwnThread()) return RPC_E_WRONG_THREAD;
    auto lock = LockControl();
    if (!bStarted.load()) {
        // Stopped by another thread meanwhile: the change alone.
        if (fnChange) fnChange();
        return S_OK;
    }
    StopStream();
    if (fnChange) fnChange();
    bStarted = 1;
    if (StartStream(bOpenSensor, bKeepRegion) != S_OK) {
        // Leave no half-started stream; the camera stays started so that Stop cleans up.
        StopStream();
        return E_FAIL;
    }
    return S_OK;
}

void BaseImpl::PushAeToDevice() {
    uint8_t bOn;
    if (nAeHardware.load() == 1) {
        bOn = 1;
    } else if (pUsbDevice->nTriggerMode.load() != 0) {
        bOn = 0;
    } else {
        int bAuto = 0;
        bOn = (get_AutoExpoEnable(&bAuto) == S_OK && bAuto) ? 1 : 0;
    }
    pUsbDevice->IspEnAE(bOn);
}

void BaseImpl::PutOclSharedTexture(const OrvalixOclWithSharedTexture* pTexture) {
    for (int i = 0; i < 3; ++i) pHelper->aOclTexture[i] = pTexture ? pTexture->aWord[i] : 0;
}

}  // namespace orvalix
