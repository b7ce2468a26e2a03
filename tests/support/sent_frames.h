// What the simulated camera sent, counted from its bulk completions.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/sim_camera.h"

namespace orvalix::test {

// Bytes of every frame the camera sent to its end, in frame order.
inline std::vector<uint64_t> SentFrameBytes(const sim::SimCamera& cam) {
    std::map<uint32_t, uint64_t> bytes;
    std::map<uint32_t, bool> ended;
    for (const sim::PacketRecord& r : cam.Packets()) {
        if (r.nStatus != 0) continue;
        bytes[r.nFrame] += r.nActual;
        if (r.bEndOfFrame) ended[r.nFrame] = true;
    }
    std::vector<uint64_t> out;
    for (const auto& [n, b] : bytes)
        if (ended[n]) out.push_back(b);
    return out;
}

}  // namespace orvalix::test
