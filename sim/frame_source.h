// The camera's frame stream cut into bulk packets: every IN URB takes min(T, remaining) bytes of
// the current frame, where T is the URB's length; a short packet ends the frame, and a frame whose
// length is a multiple of T ends with a zero-length packet. Frames never run together.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "sim/sim_types.h"

namespace orvalix::sim {

struct BulkPacket {
    std::vector<uint8_t> bytes;
    uint32_t nFrame = 0;       // frame number the packet belongs to
    uint32_t nIndex = 0;       // packet index within the frame
    bool bEndOfFrame = false;
};

class FrameSource {
public:
    // Provides the next frame when the source has none queued; empty = nothing to send now.
    using Generator = std::function<std::vector<uint8_t>(uint32_t nFrame)>;

    void Queue(std::vector<uint8_t> frame) { queued_.push_back(std::move(frame)); }
    size_t QueuedFrames() const { return queued_.size(); }

    // The packet for an IN URB of nLength bytes, or nothing when no frame is available.
    std::optional<BulkPacket> NextPacket(uint32_t nLength, BulkFaults& faults, const Generator& generator);

    bool InFrame() const { return bActive_; }
    uint32_t FramesCompleted() const { return nFramesCompleted_; }

private:
    std::deque<std::vector<uint8_t>> queued_;
    std::vector<uint8_t> current_;
    size_t nOffset_ = 0;
    uint32_t nPacket_ = 0;
    bool bActive_ = false;
    bool bShortThisFrame_ = false;
    int nShortIndex_ = -1;
    uint32_t nShortBytes_ = 0;
    bool bFullLastThisFrame_ = false;
    uint32_t nFramesCompleted_ = 0;
};

}  // namespace orvalix::sim
