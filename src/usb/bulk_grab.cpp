#include "usb/bulk_grab.h"

#include <cstring>

#include "core/log.h"

namespace orvalix::usb {

bool CopyGrabPacket(GrabPacketState& ctx, int nIndex, const uint8_t* pSource) {
    const uint32_t nExpected = ctx.nReaded + 1 == ctx.nPackets ? ctx.nLastLength : ctx.nPacketLength;
    const uint32_t nActual = ctx.nBytesReturned[nIndex];
    const uint64_t nOffset = static_cast<uint64_t>(ctx.nReaded) * ctx.nPacketLength;
    // The length check bounds the device-given length; the frame check bounds a caller-given
    // packet count.
    if (nActual != nExpected || ctx.nReaded >= ctx.nPackets || nOffset + nExpected > ctx.nFrameLength) {
        if (IsDeviceLogEnabled())
            LogMessage("OnGrabPacket, bad, nReaded = %u, nLength = %u, nBytesReturned = %u", ctx.nReaded, nExpected,
                       nActual);
        return false;
    }
    if (nExpected) std::memcpy(ctx.pFrame + nOffset, pSource, nExpected);
    ++ctx.nReaded;
    if (IsTraceLogEnabled())
        LogMessage("OnGrabPacket, ok, nReaded = %u, nLength = %u, nBytesReturned = %u", ctx.nReaded, nExpected,
                   nActual);
    return true;
}

GrabEngine::GrabEngine(GrabPort& port, const GrabRequest& r) : port_(port) {
    c_.pDevice = r.pDevice;
    c_.pRunning = r.pRunning;
    c_.nTimeout = r.nTimeoutMs;
    c_.nRetryLimit = r.nRetryLimit;
    c_.nTransferLength = r.nTransferLength;
    c_.pFamilyArg = r.pFamilyArg;
    c_.ctx.pFrame = r.pFrame;
    c_.ctx.nPacketLength = r.nTransferLength;
    c_.ctx.nFrameLength = r.nFrameLength;
    c_.ctx.nBytesReturned = c_.aBytesReturned;
    // A transfer longer than the device's buffers would let libusb write past them.
    if (r.nTransferLength == 0 || r.nTransferLength > r.nMaxTransfer || !r.pFrame || !r.pRunning) return;
    const uint64_t nPackets =
        r.nPacketCount ? r.nPacketCount : static_cast<uint64_t>(r.nFrameLength / r.nTransferLength) + 1;
    if (nPackets > 0xFFFFFFFFu) return;
    c_.ctx.nPackets = static_cast<uint32_t>(nPackets);
    c_.ctx.nLastLength = r.nFrameLength % r.nTransferLength;
    bValid_ = true;
}

void GrabEngine::Submit(int i) {
    const int r = port_.Submit(i);
    if (r == 0) {
        c_.bInFlight[i] = 1;
        ++c_.nInFlight;
        ++c_.nReading;
        return;
    }
    if (r == LIBUSB_ERROR_NO_DEVICE) {
        c_.nStatus = kGrabDeviceGone;
    } else {
        c_.bError = 1;
        if (c_.nStatus > 0) c_.nStatus = kGrabNoFrame;
    }
}

void GrabEngine::Resubmit(int i) {
    if (c_.ctx.nPackets > c_.nReading) Submit(i);
}

int GrabEngine::Run() {
    if (!bValid_) return kGrabNoFrame;
    const uint32_t nStart = port_.NowMs();
    {
        std::lock_guard lock(mtx_);
        for (int i = 0; i < kGrabTransfers && c_.nReading < c_.ctx.nPackets; ++i) {
            Submit(i);
            if (!c_.bInFlight[i]) break;
        }
        if (c_.nInFlight == 0) c_.bDone = 1;
    }

    while (c_.pRunning->load(std::memory_order_acquire) != 0) {
        port_.HandleEvents(kGrabSliceMs, &c_.bDone);
        std::lock_guard lock(mtx_);
        if (c_.nStatus <= 0 || c_.bDone) break;
        if (port_.NowMs() - nStart >= c_.nTimeout) {
            c_.nStatus = kGrabNoFrame;
            break;
        }
    }

    // No transfer may outlive this call: whatever the cancel calls answer (a transfer that has
    // completed but not called back yet cannot be cancelled), wait for every completion.
    bool aCancel[kGrabTransfers] = {};
    {
        std::lock_guard lock(mtx_);
        c_.bCancelling = 1;
        c_.bDrained = c_.nInFlight == 0;
        for (int i = 0; i < kGrabTransfers; ++i) aCancel[i] = c_.bInFlight[i] != 0;
    }
    for (int i = 0; i < kGrabTransfers; ++i)
        if (aCancel[i]) port_.Cancel(i);
    for (;;) {
        {
            std::lock_guard lock(mtx_);
            if (c_.nInFlight == 0) break;
        }
        port_.HandleEvents(kGrabSliceMs, &c_.bDrained);
    }

    bool bReset;
    int nResult;
    {
        std::lock_guard lock(mtx_);
        nResult = Result();
        bReset = c_.bError && c_.nStatus >= 0;
    }
    if (bReset) port_.ResetPipe();
    return nResult;
}

int GrabEngine::Result() {
    // A frame is reported only when every packet of it arrived; a stop mid-frame is no frame.
    if (c_.bComplete) return kGrabFrame;
    return c_.nStatus < 0 ? c_.nStatus : kGrabNoFrame;
}

void GrabEngine::OnCompletion(int i, int nStatus, uint32_t nActual) {
    if (i < 0 || i >= kGrabTransfers) return;
    std::lock_guard lock(mtx_);
    if (IsTraceLogEnabled())
        LogMessage("frame callback, status = %d, actual_length = %d, nReading = %u, nReaded = %u", nStatus,
                   static_cast<int>(nActual), c_.nReading, c_.ctx.nReaded);
    if (!c_.bInFlight[i]) return;
    c_.bInFlight[i] = 0;
    --c_.nInFlight;

    if (nStatus == LIBUSB_TRANSFER_NO_DEVICE) {
        c_.nStatus = kGrabDeviceGone;
    } else if (nStatus == LIBUSB_TRANSFER_STALL) {
        // A halted endpoint takes no more transfers until the pipe is reset.
        c_.bError = 1;
        if (c_.nStatus > 0 && !c_.bCancelling) c_.nStatus = kGrabNoFrame;
    } else if (c_.bCancelling) {
        // Cancelled, or completed too late to matter: never handed on, never resubmitted.
    } else if (nStatus != LIBUSB_TRANSFER_COMPLETED) {
        // Time-out, transfer error, overflow or a cancel from elsewhere: the frame cannot complete.
        if (c_.nStatus > 0) c_.nStatus = kGrabNoFrame;
    } else if (c_.nStatus > 0) {
        c_.aBytesReturned[i] = nActual;
        if (port_.OnPacket(c_.ctx, i)) {
            if (c_.ctx.nReaded >= c_.ctx.nPackets) {
                c_.bComplete = 1;
                c_.bDone = 1;
                return;
            }
            Resubmit(i);
        } else if (c_.nRetries < c_.nRetryLimit) {
            // The transfers still in flight become the first packets of the new attempt.
            ++c_.nRetries;
            c_.ctx.nReaded = 0;
            c_.nReading = c_.nInFlight;
            Resubmit(i);
        } else {
            c_.nStatus = kGrabNoFrame;
        }
    }

    if (c_.nInFlight == 0) {
        c_.bDone = 1;
        if (c_.bCancelling) c_.bDrained = 1;
    }
}

uint32_t GrabEngine::Retries() {
    std::lock_guard lock(mtx_);
    return c_.nRetries;
}

uint32_t GrabEngine::InFlight() {
    std::lock_guard lock(mtx_);
    return c_.nInFlight;
}

bool GrabEngine::PipeResetDue() {
    std::lock_guard lock(mtx_);
    return c_.bError && c_.nStatus >= 0;
}

}  // namespace orvalix::usb
