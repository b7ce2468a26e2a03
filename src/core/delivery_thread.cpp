// The delivery thread: takes grabbed frames, applies the frame-rate limit, prepares and decodes them
// through the family into output images, hands them to the push callback or the pull queue, serves
// still requests and reports the end of the stream.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>

#include "core/base_impl.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/raw_formats.h"
#include "core/resource_seam.h"
#include "helper/pl_hlper_base.h"
#include "helper/still_frame.h"
#include "pipeline/bayer.h"
#include "pipeline/raw_binning.h"
#include "usb/ezusb.h"

namespace orvalix {

namespace {

bool SameRect(const int32_t a[4], const int32_t b[4]) { return std::equal(a, a + 4, b); }

// Binning divides the size by the factor and keeps it even.
void BinnedSize(uint32_t& w, uint32_t& h, uint8_t f) {
    // A width of 1283 with factor 3 gives 427, then 426.
    w /= f;
    h /= f;
    w &= ~1u;
    h &= ~1u;
}

}  // namespace

uint32_t BaseImpl::OutputBits() const { return OutputFormatBits(pHelper->nOutputFormat.load()); }

// Takes the larger of the upright and the turned image, because rotation swaps the sides and the
// row bytes change with them. The push and still buffers are sized with entry 0 and then serve
// other resolutions too, so no other entry may need more bytes than entry 0.
size_t BaseImpl::OutputBufferBytes(uint32_t nResolutionIndex) const {
    const ResolutionEntry& res = pResolutions[nResolutionIndex];
    const size_t w = res.nWidth, h = res.nHeight, b = OutputBits();
    size_t n = std::max(h * BitmapRowBytes(w, b), w * BitmapRowBytes(h, b));
    if (bRaw.load()) {
        uint8_t nMaxRaw = 1;
        // Raw mode copies undecoded pixels into the same buffer, so it must also hold the widest
        // raw format the camera lists. Both limits of 12 keep the lookups inside their tables.
        for (uint8_t i = 0; i < pHelper->nFormatCount && i < 12; ++i)
            if (pHelper->bFormat[i] < 12) nMaxRaw = std::max(nMaxRaw, kRawBytesPerPixel[pHelper->bFormat[i]]);
        n = std::max(n, w * h * nMaxRaw);
    }
    return n;
}

uint32_t BaseImpl::GetRawFourCC(int32_t, int32_t) {
    if (pModelInfoV2->nFlag & MFLAG_MONO) return FOURCC_YYYY;
    const uint8_t f = pHelper->nPixelFormat.load();
    if (f <= PIXFMT_RAW16) {
        uint32_t nBayer = pHelper->nBayer;
        // A value of 4 counts as not yet known: EnsureOpen is called and the value read again. If
        // it is still 4, the result is 0 rather than a wrong colour order.
        if (nBayer == 4) {
            pHelper->EnsureOpen();
            nBayer = pHelper->nBayer;
            if (nBayer == 4) return 0;
        }
        // Region offsets are even, so the window origin never moves the Bayer phase.
        return BayerFourCCOf(nBayer);
    }
    switch (f) {
        case PIXFMT_YUV411: return MakeFourCC("Y411");
        case PIXFMT_VUYY: return MakeFourCC("VUYY");
        case PIXFMT_YUV444: return MakeFourCC("Y444");
        case PIXFMT_RGB888: return MakeFourCC("RGB8");
        case PIXFMT_GMCY8:
        case PIXFMT_GMCY12: return MakeFourCC("RGGB");
        case PIXFMT_UYVY: return MakeFourCC("UYVY");
        default: return 0;
    }
}

// Clears the whole header first, so fields not set here are zero. The size is the one after
// cropping and binning but before rotation; callers swap the sides themselves. nFourCC is used in
// raw mode only, where rows are counted without padding.
void BaseImpl::FillHeader(BITMAPINFOHEADER& hdr, uint32_t w, uint32_t h, uint8_t f, uint32_t nFourCC) const {
    hdr = BITMAPINFOHEADER{};
    hdr.biSize = sizeof(BITMAPINFOHEADER);
    hdr.biWidth = static_cast<int32_t>(w);
    hdr.biHeight = static_cast<int32_t>(h);
    hdr.biPlanes = 1;
    if (bRaw.load()) {
        hdr.biBitCount = kRawBitsPerPixel[f < 12 ? f : 0];
        hdr.biCompression = nFourCC;
        hdr.biSizeImage = w * h * kRawBytesPerPixel[f < 12 ? f : 0];
    } else {
        hdr.biBitCount = static_cast<uint16_t>(OutputBits());
        hdr.biSizeImage = static_cast<uint32_t>(h * BitmapRowBytes(w, hdr.biBitCount));
    }
}

// Runs before any pixel of a region frame is touched. The crop and copy code computes offsets from
// these rectangles without checking them again, so a frame that fails here must not reach it.
bool BaseImpl::RegionFits(const OrvalixFrameBuffer* pBuf) const {
    if (!pBuf->bRoi) return true;
    const int32_t* rcRoi = pBuf->rcRoi;
    int32_t rcSensor[4] = {pBuf->rcSensor[0], pBuf->rcSensor[1], pBuf->rcSensor[2], pBuf->rcSensor[3]};
    // Four zeros mean the full sensor area. It is filled into a local copy, so this check leaves
    // the frame unchanged.
    if (!rcSensor[0] && !rcSensor[1] && !rcSensor[2] && !rcSensor[3]) {
        const ResolutionEntry& res = pResolutions[nSizeIndex.load()];
        rcSensor[2] = static_cast<int32_t>(res.nWidth);
        rcSensor[3] = static_cast<int32_t>(res.nHeight);
    }
    if (rcSensor[0] < 0 || rcSensor[1] < 0) return false;
    // A region that is not empty and lies inside the sensor window also proves that the window has
    // a positive size, so the products below cannot come from negative differences.
    if (rcRoi[0] < rcSensor[0] || rcRoi[1] < rcSensor[1] || rcRoi[2] > rcSensor[2] || rcRoi[3] > rcSensor[3] ||
        rcRoi[2] <= rcRoi[0] || rcRoi[3] <= rcRoi[1])
        return false;
    const uint8_t f = pBuf->nPixelFormat < 12 ? pBuf->nPixelFormat : PIXFMT_RAW8;
    const uint64_t nSensor =
        uint64_t(rcSensor[2] - rcSensor[0]) * uint64_t(rcSensor[3] - rcSensor[1]) * kRawBytesPerPixel[f];
    const size_t nOffset = static_cast<size_t>(pBuf->pData - pBuf->pBlock);
    // The offset is compared first so that the subtraction cannot wrap. A pData before pBlock
    // becomes a huge unsigned offset and is refused as well.
    return nOffset <= nBufferSize && nSensor <= nBufferSize - nOffset;
}

// Turns one grabbed frame into an output image and its header, working in place on the frame's
// data. Raw mode copies the converted pixels to pOut and does not call the raw-data callback;
// otherwise the callback sees the raw data just before it is decoded. The result is false only
// when DecodeFrame fails.
bool BaseImpl::PrepareAndDecode(OrvalixFrameBuffer* pBuf, uint8_t* pOut, BITMAPINFOHEADER& hdr) {
    const ResolutionEntry& res = pResolutions[nSizeIndex.load()];
    const uint32_t W = res.nWidth, H = res.nHeight;
    const uint8_t f = pBuf->nPixelFormat < 12 ? pBuf->nPixelFormat : PIXFMT_RAW8;
    const uint8_t nBpp = kRawBytesPerPixel[f];
    const uint8_t nBin = pBuf->nBinFactor > 1 ? pBuf->nBinFactor : 1;
    const bool bRawMode = bRaw.load();
    const auto rawCb = pairRawData.Get();

    if (!pBuf->bRoi) {
        uint32_t w = W, h = H;
        ConvertRawFrame(pBuf->pData, static_cast<int32_t>(w), static_cast<int32_t>(h), f);
        if (nBin > 1) {
            // BinRaw takes the size before binning, so w and h are reduced only afterwards. The
            // header and the copy below then use the reduced size.
            BinRaw(pBuf->pData, w, h, nBin, pBuf->nBinMode, kRawBitsPerPixel[f]);
            BinnedSize(w, h, nBin);
        }
        if (bRawMode) {
            FillHeader(hdr, w, h, f, GetRawFourCC(0, 0));
            std::memcpy(pOut, pBuf->pData, static_cast<size_t>(w) * h * nBpp);
            return true;
        }
        FillHeader(hdr, w, h, f, 0);
        if (rawCb.pfn) rawCb.pfn(pBuf->pData, nullptr, f, rawCb.pCtx);
        return DecodeFrame(pBuf->pData, f, pOut, nullptr, nullptr, nBin);
    }

    int32_t* rcRoi = pBuf->rcRoi;
    int32_t* rcSensor = pBuf->rcSensor;
    // Unlike in RegionFits, the full window is written into the frame itself, and the crop and the
    // comparisons below read it from there.
    if (!rcSensor[0] && !rcSensor[1] && !rcSensor[2] && !rcSensor[3]) {
        rcSensor[2] = static_cast<int32_t>(W);
        rcSensor[3] = static_cast<int32_t>(H);
    }
    uint32_t w = static_cast<uint32_t>(rcRoi[2] - rcRoi[0]), h = static_cast<uint32_t>(rcRoi[3] - rcRoi[1]);
    const int32_t nSensorW = rcSensor[2] - rcSensor[0], nSensorH = rcSensor[3] - rcSensor[1];
    if (bRawMode) {
        // The buffer holds the sensor window; it is converted at that size before its rows are taken.
        ConvertRawFrame(pBuf->pData, nSensorW, nSensorH, f);
        FillHeader(hdr, w, h, f, GetRawFourCC(rcRoi[0], rcRoi[1]));
        if (SameRect(rcRoi, rcSensor)) {
            std::memcpy(pOut, pBuf->pData, static_cast<size_t>(w) * h * nBpp);
        } else {
            const size_t nRow = static_cast<size_t>(w) * nBpp;
            for (uint32_t r = 0; r < h; ++r) {
                const size_t nSrcRow = static_cast<size_t>(rcRoi[1] - rcSensor[1] + static_cast<int32_t>(r));
                const size_t nSrcCol = static_cast<size_t>(rcRoi[0] - rcSensor[0]);
                // For a window starting at column 100, row 50 and 640 pixels wide, a region
                // starting at column 110, row 52 begins at source pixel 2 * 640 + 10 = 1290. The
                // output rows are packed without gaps.
                std::memcpy(pOut + r * nRow, pBuf->pData + (nSrcRow * nSensorW + nSrcCol) * nBpp, nRow);
            }
        }
        if (nBin > 1) {
            BinRaw(pOut, w, h, nBin, pBuf->nBinMode, kRawBitsPerPixel[f]);
            BinnedSize(w, h, nBin);
            // The size has changed, so the header is made again. biCompression is passed by value
            // and therefore survives the clearing of the header inside FillHeader.
            FillHeader(hdr, w, h, f, hdr.biCompression);
        }
        return true;
    }
    // Cut first, then convert at the region's size: one order for delivered and raw-data-only frames.
    if (!SameRect(rcRoi, rcSensor))
        CropRows(pBuf->pData, nSensorW, nSensorH, static_cast<int>(w), static_cast<int>(h), rcRoi[0] - rcSensor[0],
                 rcRoi[1] - rcSensor[1], nBpp, (pModelInfoV2->nFlag & MFLAG_RAWCONV) ? 1 : 0);
    ConvertRawFrame(pBuf->pData, static_cast<int32_t>(w), static_cast<int32_t>(h), f);
    // The region is passed on in bottom-up rows and in sizes before binning. With H = 1000, rows
    // 200 to 500 become 500 to 800.
    const int32_t aRegion[4] = {rcRoi[0], static_cast<int32_t>(H) - rcRoi[3], rcRoi[2], static_cast<int32_t>(H) - rcRoi[1]};
    if (nBin > 1) {
        BinRaw(pBuf->pData, w, h, nBin, pBuf->nBinMode, kRawBitsPerPixel[f]);
        BinnedSize(w, h, nBin);
    }
    FillHeader(hdr, w, h, f, 0);
    if (rawCb.pfn) rawCb.pfn(pBuf->pData, aRegion, f, rawCb.pCtx);
    return DecodeFrame(pBuf->pData, f, pOut, nullptr, aRegion, nBin);
}

// Serves frames that the frame-rate limit keeps from becoming images. It crops, converts and bins
// in the same order as the decoding path, so the callback gets data of the same layout for both
// kinds of frame. Without a callback the frame is left untouched.
void BaseImpl::DeliverRawDataOnly(OrvalixFrameBuffer* pBuf) {
    const auto rawCb = pairRawData.Get();
    if (!rawCb.pfn) return;
    const ResolutionEntry& res = pResolutions[nSizeIndex.load()];
    const uint32_t W = res.nWidth, H = res.nHeight;
    const uint8_t f = pBuf->nPixelFormat < 12 ? pBuf->nPixelFormat : PIXFMT_RAW8;
    const uint8_t nBin = pBuf->nBinFactor > 1 ? pBuf->nBinFactor : 1;
    if (!pBuf->bRoi) {
        uint32_t w = W, h = H;
        ConvertRawFrame(pBuf->pData, static_cast<int32_t>(w), static_cast<int32_t>(h), f);
        if (nBin > 1) BinRaw(pBuf->pData, w, h, nBin, pBuf->nBinMode, kRawBitsPerPixel[f]);
        rawCb.pfn(pBuf->pData, nullptr, f, rawCb.pCtx);
        return;
    }
    int32_t* rcRoi = pBuf->rcRoi;
    int32_t* rcSensor = pBuf->rcSensor;
    if (!rcSensor[0] && !rcSensor[1] && !rcSensor[2] && !rcSensor[3]) {
        rcSensor[2] = static_cast<int32_t>(W);
        rcSensor[3] = static_cast<int32_t>(H);
    }
    const uint32_t w = static_cast<uint32_t>(rcRoi[2] - rcRoi[0]), h = static_cast<uint32_t>(rcRoi[3] - rcRoi[1]);
    if (!SameRect(rcRoi, rcSensor))
        CropRows(pBuf->pData, rcSensor[2] - rcSensor[0], rcSensor[3] - rcSensor[1], static_cast<int>(w),
                 static_cast<int>(h), rcRoi[0] - rcSensor[0], rcRoi[1] - rcSensor[1], kRawBytesPerPixel[f],
                 (pModelInfoV2->nFlag & MFLAG_RAWCONV) ? 1 : 0);
    ConvertRawFrame(pBuf->pData, static_cast<int32_t>(w), static_cast<int32_t>(h), f);
    const int32_t aRegion[4] = {rcRoi[0], static_cast<int32_t>(H) - rcRoi[3], rcRoi[2], static_cast<int32_t>(H) - rcRoi[1]};
    if (nBin > 1) BinRaw(pBuf->pData, w, h, nBin, pBuf->nBinMode, kRawBitsPerPixel[f]);
    rawCb.pfn(pBuf->pData, aRegion, f, rawCb.pCtx);
}

void BaseImpl::ReturnReadyFrames() {
    while (OrvalixFrameBuffer* p = PopBuffer()) PushBuffer(p);
}

OrvalixFrameBuffer* BaseImpl::TakeReadyFrame() {
    // Outside real time, and whenever a trigger mode is set, frames are taken one by one and none
    // is skipped.
    if (!bRealTime.load() || pUsbDevice->nTriggerMode.load() != 0) return PopBuffer();
    // Real time: the newest frame; the older ones go back without waking the capture thread.
    OrvalixFrameBuffer* pNewest = PopBuffer();
    while (OrvalixFrameBuffer* p = PopBuffer()) {
        FreeListPush(pNewest);
        pNewest = p;
    }
    return pNewest;
}

// Borrows the device from the capture thread for one still. nRunState carries the handshake: 3 is
// streaming, 1 asks for the device, 2 is the capture thread's answer, and 3 again lets it go on. A
// stop sets 0 at any time, so each change here is a compare-exchange that leaves a 0 alone.
void BaseImpl::ServeStillAtOtherResolution(uint32_t nIndex) {
    ReturnReadyFrames();
    const ResolutionEntry& res = pResolutions[nIndex];
    const uint32_t w = res.nWidth, h = res.nHeight;
    const bool bRawMode = bRaw.load();
    BITMAPINFOHEADER hdr;
    FillHeader(hdr, w, h, pHelper->nPixelFormat.load(), bRawMode ? GetRawFourCC(0, 0) : 0);

    int32_t nState = 3;
    if (!nRunState.compare_exchange_strong(nState, 1)) return;  // stopping: the request is dropped
    // The capture thread may be waiting for a free buffer, and it sees the request only after it
    // wakes.
    pFreeEvent->Set();
    // Wait for the capture thread to yield; give up when it has ended or the stream stopped.
    while (nRunState.load() == 1 && nCaptureResult.load() >= 0) pStreamClock->SleepMs(50);
    if (nRunState.load() != 2) {
        // Withdraws the request if nobody has answered it.
        nState = 1;
        nRunState.compare_exchange_strong(nState, 3);
        return;
    }
    auto resume = [this] {
        int32_t s = 2;
        nRunState.compare_exchange_strong(s, 3);
    };
    // A still that cannot be taken is dropped and the capture thread resumes: the stream goes on,
    // and no end event tells the application otherwise.
    if (!pStillBuffer) pStillBuffer = SeamNewBytes(SeamResource::StillBuffer, OutputBufferBytes(0));
    if (!pStillBuffer) {
        resume();
        return;
    }
    // A failed switch may leave the device at neither resolution, so the stream's own is set again
    // before capture resumes.
    if (!SwitchResolution(nIndex, true)) {
        SwitchResolution(nSizeIndex.load(), false);
        resume();
        return;
    }
    const int64_t r = ReadAndProcessFrame(pStillBuffer, nullptr, bRawMode ? 0 : 24, &bRunning, static_cast<int32_t>(w),
                                          static_cast<int32_t>(h), static_cast<int32_t>(w), static_cast<int32_t>(h),
                                          nIndex);
    // The low 32 bits are a signed status and the next 8 bits the pixel format: 0x0000000300000001
    // means status 1, format 3. A low half of 0xFFFFFFFD reads as -3.
    const int32_t nStatus = static_cast<int32_t>(r & 0xFFFFFFFF);
    // Stopped during the read: the stop core ends everything, nothing is reported.
    if (nStatus == kStillStopped || bRunning.load() == 0) return;
    if (nStatus == kStillDeviceGone) {
        // The stream has ended: the capture thread stays parked and the end report says why.
        nFrameErrorState = 3;
        // The negative result makes the next pass of DeliveryThread leave its loop for the end
        // report.
        nCaptureResult = kStillDeviceGone;
        return;
    }
    // The stream's resolution must be back before resume, because the capture thread may grab the
    // next frame as soon as the state is 3.
    SwitchResolution(nSizeIndex.load(), false);
    if (pModelInfoV2->nFlag & MFLAG_REAPPLY_ROI) pUsbDevice->UpdateRoi();
    resume();
    if (nStatus < 0 && IsTraceLogEnabled()) LogMessage("Snap: still at resolution %u dropped (%d)", nIndex, nStatus);
    if (nStatus > 0) {
        const uint8_t nFormat = static_cast<uint8_t>((static_cast<uint64_t>(r) >> 32) & 0xFF);
        if (pHelper->GetRotateBits()) std::swap(hdr.biWidth, hdr.biHeight);
        if (pfnPush) {
            pfnPush(pStillBuffer, &hdr, 1, pPushCtx);
        } else if (pairEvent.Get()) {
            const uint32_t nW = static_cast<uint32_t>(hdr.biWidth), nH = static_cast<uint32_t>(hdr.biHeight);
            if (QueueStill(pStillBuffer, nW, nH, nFormat)) SendEvent(EVENT_STILLIMAGE);
        }
    }
}

// Each pass takes at most one still request and one frame. The loop is left by return when the
// stream was stopped or replaced, and by break when capture failed, which leads to the end report.
// StreamLeft is asked again after calls that can run application code, since a callback may stop
// the stream and the frame buffers then no longer belong to this thread.
void BaseImpl::DeliveryThread(uint64_t nGen) {
    // Read once, so the thread keeps to one path for its whole life.
    const bool bOcl = IsOclActive();
    // A still asked for in this pass but not delivered is asked for again.
    auto requeueStill = [this](bool& bStill) {
        if (!bStill) return;
        std::lock_guard lock(mtxSnap);
        // Goes to the front so that it keeps its place before later requests. Clearing bStill
        // makes a second call in the same pass do nothing.
        qSnap.push_front({nSizeIndex.load(), 0});
        bSnapPending = 1;
        bStill = false;
    };
    for (;;) {
        if (StreamLeft(nGen)) return;
        if (nRunState.load() == 0) {
            if (nCaptureResult.load() < 0) break;
            return;
        }
        if (nCaptureResult.load() < 0) break;

        bool bStill = false;
        std::optional<SnapRequest> snap;
        if (bSnapPending.load()) {
            std::lock_guard lock(mtxSnap);
            if (!qSnap.empty()) {
                snap = qSnap.front();
                qSnap.pop_front();
            }
            // The flag lets passes without a request skip the lock. It is set again from the queue
            // while the lock is held, so a request still waiting is not forgotten.
            bSnapPending = qSnap.empty() ? 0 : 1;
        }
        if (snap) {
            // A still at the streaming resolution is made from the next stream frame; another
            // resolution needs the device itself.
            if (snap->nResolutionIndex == nSizeIndex.load()) {
                bStill = true;
            } else {
                ServeStillAtOtherResolution(snap->nResolutionIndex);
                continue;
            }
        }

        OrvalixFrameBuffer* pBuf = nullptr;
        // While paused, waiting frames go back undelivered and pBuf stays null, so the pass ends
        // in the wait below.
        if (nPauseState.load() == 1) {
            ReturnReadyFrames();
        } else {
            pBuf = TakeReadyFrame();
        }
        if (pBuf && !RegionFits(pBuf)) {
            // A broken frame: dropped whole, and the ready list is looked at again.
            PushBuffer(pBuf);
            pBuf = nullptr;
            pReadyEvent->Set();
        }
        if (pBuf) {
            // The limit applies to stills too: the request is put back and waits for a frame that
            // is let through.
            if (!CountFrame(TickMs())) {
                DeliverRawDataOnly(pBuf);
                if (StreamLeft(nGen)) return;  // the callback stopped the stream; the frame is relinked
                PushBuffer(pBuf);
                requeueStill(bStill);
                continue;
            }
            uint8_t* pOut = nullptr;
            OrvalixFrameRecord rec;
            uint64_t nRecordGen = 0;
            bool bHaveRecord = false;
            if (pfnPush) {
                if (!pPushBuffer) pPushBuffer = SeamNewBytes(SeamResource::PushBuffer, OutputBufferBytes(0));
                if (!pPushBuffer) {
                    // Ends the stream with a code that the end report sends as EVENT_ERROR. The
                    // frame goes back before the loop is left.
                    nCaptureResult = -1;
                    PushBuffer(pBuf);
                    break;
                }
                pOut = pPushBuffer;
            } else {
                // A record without an image (its allocation failed) stays aside; the others serve.
                std::lock_guard lock(mtxQueues);
                for (auto it = qPullFree.rbegin(); it != qPullFree.rend(); ++it) {
                    if (!it->pImage) continue;
                    rec = *it;
                    // A reverse iterator's base lies one element further on, so std::next is
                    // needed to erase the element just copied. For index 1 of three, it.base() is
                    // index 2 and std::next(it).base() is index 1. The loop ends before the
                    // invalid iterator could be used.
                    qPullFree.erase(std::next(it).base());
                    // The generation is noted under the same lock as the record, so that a change
                    // of the records during decoding can be noticed later.
                    nRecordGen = nPullRecordGen;
                    bHaveRecord = true;
                    pOut = rec.pImage;
                    break;
                }
            }
            // The GPU path prepares the frame in place; the decode then takes it as it is.
            const bool bPrepared = bOcl && DeliverToOcl(pBuf);
            // Without an output image the frame is not decoded and simply returns to the capture
            // thread.
            if (pOut) {
                BITMAPINFOHEADER hdr;
                const bool bMade = bPrepared ? DecodePreparedFrame(pBuf, pOut, hdr) : PrepareAndDecode(pBuf, pOut, hdr);
                if (StreamLeft(nGen)) {
                    // The raw-data callback stopped the stream: nothing more is delivered.
                    if (bHaveRecord) ReleasePullRecord(rec, false, nRecordGen);
                    return;
                }
                if (!bMade) {
                    // The pipeline could not make the image (a turn without scratch memory, a frame
                    // it cannot take): the frame is dropped rather than delivered half made.
                    if (bHaveRecord) ReleasePullRecord(rec, false, nRecordGen);
                    PushBuffer(pBuf);
                    requeueStill(bStill);
                    continue;
                }
                if (pHelper->GetRotateBits()) std::swap(hdr.biWidth, hdr.biHeight);
                if (pfnPush) {
                    pfnPush(pOut, &hdr, bStill ? 1 : 0, pPushCtx);
                } else if (pairEvent.Get()) {
                    // The sizes come from the header, so they already include cropping, binning
                    // and rotation.
                    rec.nWidth = static_cast<uint32_t>(hdr.biWidth);
                    rec.nHeight = static_cast<uint32_t>(hdr.biHeight);
                    rec.nPixelFormat = pBuf->nPixelFormat;
                    if (!bStill) {
                        {
                            std::lock_guard lock(mtxQueues);
                            // If the generation changed during decoding, the record belongs to a
                            // set no longer in use, and its image is freed here instead of being
                            // queued.
                            if (nRecordGen == nPullRecordGen) qPullReady.push_back(rec);
                            else delete[] rec.pImage;
                        }
                        // The record has been handed over or freed, so the release below must skip
                        // it. The lock has ended too, so the event is not sent while mtxQueues is
                        // held.
                        bHaveRecord = false;
                        SendEvent(EVENT_IMAGE);
                    } else {
                        // bHaveRecord stays set here, so the record is released below whether or
                        // not the still was queued.
                        if (QueueStill(rec.pImage, rec.nWidth, rec.nHeight, rec.nPixelFormat))
                            SendEvent(EVENT_STILLIMAGE);
                    }
                }
                bStill = false;
            }
            if (bHaveRecord) ReleasePullRecord(rec, false, nRecordGen);
            // A callback that stopped the stream relinked every frame buffer already.
            if (StreamLeft(nGen)) return;
            PushBuffer(pBuf);
            requeueStill(bStill);  // no output buffer: the still waits for one
            continue;
        }
        // No frame was available, so a still taken from the queue in this pass goes back before
        // the thread sleeps.
        requeueStill(bStill);
        pReadyEvent->Wait();
    }

    // End report.
    if (nRunState.load() != 0 && !StreamLeft(nGen)) {
        const int32_t nResult = nCaptureResult.load();
        // A null image tells the push callback that the stream has ended; the event that follows
        // gives the reason.
        if (pfnPush) pfnPush(nullptr, nullptr, 0, pPushCtx);
        SendEvent(nResult == -3 ? EVENT_DISCONNECTED : nResult == -5 ? EVENT_NOFRAMETIMEOUT : EVENT_ERROR);
    }
}

}  // namespace orvalix
