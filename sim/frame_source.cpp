/*
 * Hands out one packet per call and keeps the place in the current frame between calls. With no
 * frame active, the oldest queued frame goes before the generator, and armed faults move into the
 * members; later calls slice on from the stored offset until a packet ends the frame and raises
 * the completed count.
 */
#include "sim/frame_source.h"

#include <algorithm>

namespace orvalix::sim {

std::optional<BulkPacket> FrameSource::NextPacket(uint32_t nLength, BulkFaults& faults, const Generator& generator) {
    if (!bActive_) {
        std::vector<uint8_t> next;
        if (!queued_.empty()) {
            next = std::move(queued_.front());
            queued_.pop_front();
        } else if (generator) {
            next = generator(nFramesCompleted_);
            if (next.empty()) return std::nullopt;
        } else {
            return std::nullopt;
        }
        current_ = std::move(next);
        nOffset_ = 0;
        nPacket_ = 0;
        bActive_ = true;
        // Frame faults are armed once and apply to the frame that starts next.
        nShortIndex_ = faults.nShortPacketIndex;
        nShortBytes_ = faults.nShortPacketBytes;
        bShortThisFrame_ = nShortIndex_ >= 0;
        bFullLastThisFrame_ = faults.bFullLengthLast;
        faults.nShortPacketIndex = -1;
        faults.bFullLengthLast = false;
    }

    BulkPacket packet;
    packet.nFrame = nFramesCompleted_;
    packet.nIndex = nPacket_;
    const size_t nRemaining = current_.size() - nOffset_;
    size_t nTake = std::min<size_t>(nLength, nRemaining);
    // Strictly less: 1024 bytes with nLength 512 give packets of 512, 512 and 0 bytes, and only
    // the empty one ends the frame.
    bool bEnd = nRemaining < nLength;  // a short (or zero-length) packet ends the frame
    if (bShortThisFrame_ && static_cast<int>(nPacket_) == nShortIndex_ && nShortBytes_ < nTake) {
        nTake = nShortBytes_;
        // The bytes cut off here stay in the frame, since the offset advances by nTake; a later
        // packet carries them and the end.
        bEnd = false;
        bShortThisFrame_ = false;
    }
    packet.bytes.assign(current_.begin() + static_cast<std::ptrdiff_t>(nOffset_),
                        current_.begin() + static_cast<std::ptrdiff_t>(nOffset_ + nTake));
    nOffset_ += nTake;
    // Zero padding hides the short packet, while bEndOfFrame still marks the end.
    if (bEnd && bFullLastThisFrame_) packet.bytes.resize(nLength, 0);
    ++nPacket_;
    packet.bEndOfFrame = bEnd;
    if (bEnd) {
        bActive_ = false;
        current_.clear();
        ++nFramesCompleted_;
    }
    return packet;
}

}  // namespace orvalix::sim
