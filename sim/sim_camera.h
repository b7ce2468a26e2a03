// One simulated camera, free of any transport: the control-request engine with its masking rules,
// the register spaces and peripherals, the frame source and the fault knobs. The usbfs emulation
// (Testbed) feeds it setup packets and bulk URBs; unit tests may call it directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/camera_state.h"
#include "sim/frame_source.h"
#include "sim/personality.h"
#include "sim/request_log.h"
#include "sim/sim_types.h"

namespace orvalix::sim {

struct ControlResult {
    int nStatus = 0;                 // 0, or -EPIPE for a stall
    bool bWithhold = false;          // never complete (the caller times out and discards)
    std::vector<uint8_t> reply;      // IN data stage, at most wLength bytes
};

struct BulkResult {
    int nStatus = 0;                 // 0, -EPIPE (stalled or wrong endpoint)
    std::vector<uint8_t> bytes;
};

// One bulk completion as the camera sent it.
struct PacketRecord {
    uint32_t nRequested = 0;
    uint32_t nActual = 0;
    int nStatus = 0;
    uint32_t nFrame = 0;
    uint32_t nIndex = 0;
    bool bEndOfFrame = false;
};

class SimCamera {
public:
    using Clock = std::chrono::steady_clock;

    // Without a personality the camera gets a GenericPersonality. The mutex may be shared with a
    // transport; without one the camera makes its own.
    explicit SimCamera(const CameraConfig& config, std::unique_ptr<Personality> pPersonality = nullptr,
                       std::shared_ptr<std::mutex> pMutex = nullptr);
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    // ---- transport side ----
    ControlResult OnControl(const SetupPacket& setup, const uint8_t* pOut, size_t nOut);
    // nullopt: nothing to send yet (no frame released, withheld, or slowed down).
    std::optional<BulkResult> OnBulkIn(uint8_t nEndpointAddress, uint32_t nLength, Clock::time_point tSubmitted);
    void OnClearHalt(uint8_t nEndpointAddress);
    void OnResetDevice();
    void SetWake(std::function<void()> fnWake);

    // ---- test side (each call takes the camera's mutex) ----
    const CameraConfig& config() const { return config_; }
    uint8_t BulkEndpoint() const { return static_cast<uint8_t>(0x80 | config_.nEndpoint); }

    std::vector<LogEntry> Log() const;
    void ClearLog();
    std::vector<PacketRecord> Packets() const;

    void SetNotReadyPolls(uint32_t nPolls);
    void SetNeverReady(bool bNever);
    void SetCorruptHandshake(bool bCorrupt);
    void SetRequestFault(uint8_t bRequest, const RequestFault& fault);
    void ClearRequestFaults();
    void SetBulkFaults(const BulkFaults& faults);
    BulkFaults GetBulkFaults() const;
    void StallBulk();                 // until CLEAR_HALT
    void WithholdBulk(bool bWithhold);
    uint32_t ClearHaltCount() const;

    void QueueFrame(std::vector<uint8_t> frame);
    void SetFrameOutput(uint16_t nState);
    uint32_t FramesCompleted() const;
    void SetFactoryRecord(std::vector<uint8_t> record);
    void FeedUart(const std::vector<uint8_t>& bytes);

    // Any other state: runs fn(CameraState&) under the mutex.
    template <class Fn>
    auto WithState(Fn fn) {
        std::lock_guard lock(*pMutex_);
        return fn(state_);
    }
    template <class Fn>
    auto WithPersonality(Fn fn) {
        std::lock_guard lock(*pMutex_);
        return fn(*pPersonality_);
    }

    std::mutex& mutex() { return *pMutex_; }

private:
    ControlResult HandleVendor(const SetupPacket& setup, const uint8_t* pOut, size_t nOut, LogEntry& entry);
    ControlResult HandleStandard(const SetupPacket& setup, LogEntry& entry);
    std::vector<uint8_t> NextGeneratedFrame(uint32_t nFrame);
    void Wake();

    CameraConfig config_;
    std::unique_ptr<Personality> pPersonality_;
    std::shared_ptr<std::mutex> pMutex_;
    std::function<void()> fnWake_;

    CameraState state_;
    RequestLog log_;
    FrameSource frames_;
    std::vector<PacketRecord> packets_;
    std::map<uint8_t, RequestFault> faults_;
    BulkFaults bulk_;
    uint32_t nNotReadyPolls_ = 0;
    bool bNeverReady_ = false;
    bool bCorruptHandshake_ = false;
    std::optional<std::vector<uint8_t>> handshake_;
    uint32_t nClearHalts_ = 0;
    Clock::time_point tLastPacket_{};
};

}  // namespace orvalix::sim
