// Frame-rate counter and frame-rate limiter of a camera object.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace orvalix {

struct FrameRateSample {
    uint32_t nTime;
    uint32_t nTotal;
};

class CFrameRate {
public:
    static constexpr uint32_t kMaxLimit = 63;
    static constexpr int kRingSize = 10;

    // Counts one frame taken at time t (ms) and decides whether the limit lets it through.
    bool CountFrame(uint32_t t);
    // Frame counting restarts (stream start): total, first tick and ring cleared.
    void ResetCounting();
    // OPTION_FRAMERATE: 0 to 63; E_INVALIDARG above.
    int SetLimit(int nFps);
    uint32_t GetLimit();
    int GetFrameRate(unsigned int* pFrames, unsigned int* pTime, unsigned int* pTotal, uint32_t tNow);
    void SetBypass(int bFlag) { bBypass.store(static_cast<uint8_t>(bFlag), std::memory_order_relaxed); }

private:
    bool WindowClear(uint32_t nBits) const;     // none of bits 0..nBits-1 set
    int WindowCount(uint32_t nBits) const;      // number of bits 0..nBits-1 set
    void ShiftHistory(uint32_t d);

    std::atomic<uint8_t> bBypass{0};
    uint32_t nLimit = 0;
    uint32_t nPeriod = 0;
    uint32_t nLastSlot = 0;
    // Bit k: a frame was delivered k slots before nLastSlot. Four words rather than one, so that the
    // windows of limits 1 and 2 (100 and 197 slots) fit.
    static constexpr uint32_t kHistoryBits = 256;
    uint64_t aHistory[kHistoryBits / 64] = {};
    uint32_t nFirstTick = 0;
    uint32_t nTotal = 0;
    std::recursive_mutex mtxRate;
    FrameRateSample aRing[kRingSize] = {};
    int nHead = 0;
    int nTail = 0;
    int nCount = 0;
};

}  // namespace orvalix
