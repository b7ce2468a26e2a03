// The frame grab over the bulk IN endpoint as a state machine. GrabEngine keeps up to four
// transfers in flight, checks each completed transfer through the packet hook, restarts the frame
// when the stream is out of step and gives up on a time-out, a stop request, a transfer error or a
// lost device. Every effect on the outside world goes through a GrabPort, so the machine runs the
// same on libusb (CEzusb::GrabFrame) and on scripted completions in the unit tests.
//
// Threads. Completions may be delivered by any thread that handles the context's libusb events
// (an application thread in a synchronous control transfer does too), so the context is guarded by
// the engine's own mutex; the packet hook runs with it held.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace orvalix {

class CEzusb;

// The part of a grab handed to the packet hook.
struct GrabPacketState {
    uint8_t* pFrame = nullptr;            // start of the destination frame buffer
    uint32_t nReaded = 0;                 // packets accepted for the current attempt
    uint32_t nPackets = 0;                // packets that make up the frame
    uint32_t nPacketLength = 0;           // length of every packet but the last (the transfer length)
    uint32_t nLastLength = 0;             // frame length modulo transfer length
    uint32_t* nBytesReturned = nullptr;   // actual length of the last completion of each transfer
    uint32_t nFrameLength = 0;            // bytes the destination holds for this frame
};

namespace usb {

inline constexpr int kGrabTransfers = 4;
inline constexpr uint32_t kGrabSliceMs = 50;

// Results of a grab.
inline constexpr int kGrabFrame = 1;
inline constexpr int kGrabNoFrame = 0;
inline constexpr int kGrabDeviceGone = -3;

// What a grab does to the world.
class GrabPort {
public:
    // Submits transfer i (T bytes into its buffer); 0, or the libusb error code.
    virtual int Submit(int nIndex) = 0;
    // Asks for transfer i to be cancelled; its completion still arrives through the engine.
    virtual void Cancel(int nIndex) = 0;
    // Handles events for at most nMs, returning early once *pCompleted is set. Completions are
    // delivered by calling GrabEngine::OnCompletion.
    virtual void HandleEvents(uint32_t nMs, int* pCompleted) = 0;
    virtual uint32_t NowMs() = 0;
    // The packet hook: accept (copy into the frame, count nReaded up) or reject.
    virtual bool OnPacket(GrabPacketState& ctx, int nIndex) = 0;
    // After a stall or a failed submission, unless the device is gone.
    virtual void ResetPipe() = 0;

protected:
    ~GrabPort() = default;
};

// The context of one grab; lives for the duration of GrabEngine::Run.
struct GrabContext {
    CEzusb* pDevice = nullptr;
    GrabPacketState ctx;
    const std::atomic<uint8_t>* pRunning = nullptr;
    int32_t nStatus = 1;       // 1 nothing failed, 0 time-out or failure, -3 device gone
    int bDone = 0;             // the frame loop has nothing more to wait for
    uint8_t bError = 0;        // a stall or a failed submission: reset the pipe
    uint8_t bInFlight[kGrabTransfers] = {};
    uint32_t nReading = 0;     // transfers submitted for the current attempt
    uint32_t nTimeout = 0;     // ms, also each transfer's time-out
    uint32_t nRetries = 0;     // frame restarts made in this call
    uint32_t nRetryLimit = 1;
    uint32_t nTransferLength = 0;
    void* pFamilyArg = nullptr;
    uint32_t aBytesReturned[kGrabTransfers] = {};
    // Set once the frame loop has ended: completions only clear their in-flight mark.
    uint8_t bCancelling = 0;
    // Set when no transfer is in flight any more during cancelling.
    int bDrained = 0;
    // All packets of the frame were accepted.
    uint8_t bComplete = 0;
    uint32_t nInFlight = 0;
};

struct GrabRequest {
    uint8_t* pFrame = nullptr;
    const std::atomic<uint8_t>* pRunning = nullptr;
    uint32_t nTransferLength = 0;  // T
    uint32_t nFrameLength = 0;     // F
    uint32_t nTimeoutMs = 0;
    uint32_t nPacketCount = 0;     // 0: F / T + 1
    uint32_t nRetryLimit = 1;
    uint32_t nMaxTransfer = 0;     // the device's transfer buffer size; T may not exceed it
    void* pFamilyArg = nullptr;
    CEzusb* pDevice = nullptr;
};

// The default packet hook on a transfer's data: accepts a packet of exactly the length expected at
// its position that also fits the frame (nReaded x T + length <= nFrameLength), copies it to
// pFrame + nReaded x T and counts nReaded up.
bool CopyGrabPacket(GrabPacketState& ctx, int nIndex, const uint8_t* pSource);

class GrabEngine {
public:
    GrabEngine(GrabPort& port, const GrabRequest& request);
    GrabEngine(const GrabEngine&) = delete;
    GrabEngine& operator=(const GrabEngine&) = delete;

    // The whole grab: 1 for a complete frame, 0 for none, -3 when the device is gone. Returns only
    // when no transfer it submitted is in flight any more.
    int Run();

    // The completion of transfer i with its libusb status and actual length.
    void OnCompletion(int nIndex, int nStatus, uint32_t nActual);

    // Observers (tests).
    uint32_t Retries();
    uint32_t InFlight();
    bool PipeResetDue();

private:
    void Submit(int nIndex);
    void Resubmit(int nIndex);
    int Result();

    GrabPort& port_;
    std::mutex mtx_;
    GrabContext c_;
    bool bValid_ = false;
};

}  // namespace usb
}  // namespace orvalix
