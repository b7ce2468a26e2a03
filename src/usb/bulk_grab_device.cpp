// CEzusb::GrabFrame: the grab state machine on the device object's libusb transfers.
#include "core/log.h"
#include "usb/bulk_grab.h"
#include "usb/ezusb.h"

namespace orvalix {
namespace usb {

namespace {
constexpr uint32_t kPipeResetPauseMs = 10;
}

// User data of one grab transfer: the port of the call and the transfer's index.
struct GrabSlot {
    DeviceGrabPort* pPort = nullptr;
    int nIndex = 0;
};

// Carries out the engine's requests on the device's own transfers and buffers, and hands
// completions back through Callback. libusb keeps pointers into aSlot_, so the object must stay
// where it is until no transfer is in flight, which GrabEngine::Run ensures before it returns.
class DeviceGrabPort final : public GrabPort {
public:
    DeviceGrabPort(CEzusb& device, uint32_t nTransferLength, uint32_t nTimeoutMs, void* pFamilyArg)
        : device_(device), nLength_(nTransferLength), nTimeout_(nTimeoutMs), pFamilyArg_(pFamilyArg) {
        for (int i = 0; i < kGrabTransfers; ++i) aSlot_[i] = GrabSlot{this, i};
    }

    // Set after construction because the engine needs the port first; Callback dereferences it, so
    // it must be set before Run.
    GrabEngine* pEngine = nullptr;

    int Submit(int i) override {
        // Bit 0x80 marks the endpoint address as IN.
        libusb_fill_bulk_transfer(device_.pTransfer[i], device_.pUsbHandle,
                                  static_cast<unsigned char>(device_.nEndpoint | 0x80), device_.pBuffer[i].get(),
                                  static_cast<int>(nLength_), &DeviceGrabPort::Callback, &aSlot_[i], nTimeout_);
        return libusb_submit_transfer(device_.pTransfer[i]);
    }

    // The return code can be dropped: Run waits for the completion whatever the cancel answers.
    void Cancel(int i) override { libusb_cancel_transfer(device_.pTransfer[i]); }

    void HandleEvents(uint32_t nMs, int* pCompleted) override {
        // 50 ms becomes 0 s and 50,000 us.
        timeval tv{static_cast<time_t>(nMs / 1000), static_cast<suseconds_t>((nMs % 1000) * 1000)};
        // Another thread may deliver the awaited completion; passing pCompleted lets libusb see
        // that and return instead of waiting out the slice.
        libusb_handle_events_timeout_completed(device_.pUsbContext, &tv, pCompleted);
    }

    uint32_t NowMs() override { return device_.Clock().TickMs(); }

    bool OnPacket(GrabPacketState& ctx, int i) override { return device_.OnGrabPacket(ctx, i, pFamilyArg_); }

    void ResetPipe() override {
        device_.Clock().SleepMs(kPipeResetPauseMs);
        if (IsDeviceLogEnabled()) LogMessage("ResetPipe");
        if (!device_.IsGone() && device_.pUsbHandle) {
            // Run calls ResetPipe only once its transfers have drained, so none of them is pending
            // on the endpoint whose halt is cleared.
            const int r = libusb_clear_halt(device_.pUsbHandle, static_cast<unsigned char>(device_.nEndpoint | 0x80));
            if (r == LIBUSB_ERROR_NO_DEVICE) device_.bGone.store(true);
        }
        device_.Clock().SleepMs(kPipeResetPauseMs);
    }

    static void LIBUSB_CALL Callback(libusb_transfer* pTransfer) {
        const GrabSlot* pSlot = static_cast<const GrabSlot*>(pTransfer->user_data);
        pSlot->pPort->pEngine->OnCompletion(pSlot->nIndex, pTransfer->status,
                                            static_cast<uint32_t>(pTransfer->actual_length));
    }

private:
    CEzusb& device_;
    uint32_t nLength_;
    uint32_t nTimeout_;
    void* pFamilyArg_;
    GrabSlot aSlot_[kGrabTransfers];
};

}  // namespace usb

int CEzusb::GrabFrame(uint8_t* pDest, const std::atomic<uint8_t>* pRunning, uint32_t nTransferLength,
                      uint32_t nFrameLength, uint32_t nTimeoutMs, uint32_t nPacketCount, void* pFamilyArg) {
    // A second caller returns at once instead of queuing, since both would use the same transfers
    // and buffers.
    std::unique_lock grab(mtxGrab_, std::try_to_lock);
    if (!grab.owns_lock()) {
        if (IsDeviceLogEnabled()) LogMessage("GrabFrame: a grab is already running");
        return usb::kGrabNoFrame;
    }
    // Held until return, so an Exclusive holder on another thread cannot run while the transfers
    // are in use.
    usb::ConnectionLock::Shared lock(lockConnection);
    if (!pUsbHandle || !pUsbContext) return IsGone() ? usb::kGrabDeviceGone : usb::kGrabNoFrame;
    for (int i = 0; i < kTransferCount; ++i)
        if (!pTransfer[i] || !pBuffer[i]) return usb::kGrabNoFrame;

    usb::GrabRequest request;
    request.pFrame = pDest;
    request.pRunning = pRunning;
    request.nTransferLength = nTransferLength;
    request.nFrameLength = nFrameLength;
    request.nTimeoutMs = nTimeoutMs;
    request.nPacketCount = nPacketCount;
    request.nRetryLimit = GetGrabRetryLimit();
    request.nMaxTransfer = nTransferSize;
    request.pFamilyArg = pFamilyArg;
    request.pDevice = this;

    usb::DeviceGrabPort port(*this, nTransferLength, nTimeoutMs, pFamilyArg);
    usb::GrabEngine engine(port, request);
    port.pEngine = &engine;
    const int nResult = engine.Run();
    if (nResult == usb::kGrabDeviceGone) bGone.store(true);
    return nResult;
}

bool CEzusb::OnGrabPacket(GrabPacketState& ctx, int nIndex, void*) {
    // The index selects the buffer, so it is checked before pBuffer is read.
    if (nIndex < 0 || nIndex >= kTransferCount) return false;
    return usb::CopyGrabPacket(ctx, nIndex, pBuffer[nIndex].get());
}

}  // namespace orvalix
