/*
 * Counts frames for a rate reading and decides for each frame whether the limit lets it through.
 * CountFrame feeds both: it updates the total and a ring of spaced samples, which GetFrameRate
 * reads, and then a bit history of delivered frames in 10 ms slots. SetLimit clears the history
 * but not the counts; ResetCounting does the reverse.
 */
#include "core/frame_rate.h"

#include <bit>

#include "orvalix.h"

namespace orvalix {

void CFrameRate::ResetCounting() {
    std::lock_guard lock(mtxRate);
    nTotal = 0;
    nFirstTick = 0;
    nHead = nTail = nCount = 0;
}

int CFrameRate::SetLimit(int nFps) {
    if (nFps < 0 || static_cast<uint32_t>(nFps) > kMaxLimit) return E_INVALIDARG;
    std::lock_guard lock(mtxRate);
    nLimit = static_cast<uint32_t>(nFps);
    // The period is in 10 ms slots, rounded down: a limit of 30 gives 3, a limit of 63 gives 1.
    nPeriod = nLimit ? 100 / nLimit : 0;
    nLastSlot = 0;
    for (auto& w : aHistory) w = 0;
    return S_OK;
}

uint32_t CFrameRate::GetLimit() {
    std::lock_guard lock(mtxRate);
    return nLimit;
}

void CFrameRate::ShiftHistory(uint32_t d) {
    constexpr int kWords = kHistoryBits / 64;
    if (d >= kHistoryBits) {
        for (auto& w : aHistory) w = 0;
        return;
    }
    const uint32_t nWords = d / 64, nBits = d % 64;
    // Runs from the top word down, so that each source word is read before it is overwritten. A
    // shift of 70 moves one word and 6 bits.
    for (int i = kWords - 1; i >= 0; --i) {
        const int src = i - static_cast<int>(nWords);
        uint64_t v = src >= 0 ? aHistory[src] << nBits : 0;
        // The test on nBits avoids a shift by 64, which is undefined.
        if (nBits && src - 1 >= 0) v |= aHistory[src - 1] >> (64 - nBits);
        aHistory[i] = v;
    }
}

int CFrameRate::WindowCount(uint32_t nBits) const {
    int n = 0;
    for (uint32_t i = 0; i < kHistoryBits / 64 && nBits > 0; ++i) {
        const uint32_t k = nBits >= 64 ? 64 : nBits;
        const uint64_t m = k == 64 ? ~0ULL : ((1ULL << k) - 1);
        n += std::popcount(aHistory[i] & m);
        nBits -= k;
    }
    return n;
}

bool CFrameRate::WindowClear(uint32_t nBits) const { return WindowCount(nBits) == 0; }

bool CFrameRate::CountFrame(uint32_t t) {
    std::lock_guard lock(mtxRate);
    if (nFirstTick == 0) nFirstTick = t;
    ++nTotal;
    if (nCount == 0) {
        aRing[nTail] = {t, nTotal};
        nTail = (nTail + 1) % kRingSize;
        nCount = 1;
    } else {
        const int nNewest = (nTail + kRingSize - 1) % kRingSize;
        // Samples lie more than 3000 ms apart; the unsigned difference stays right when the tick
        // wraps.
        if (t - aRing[nNewest].nTime > 3000) {
            aRing[nTail] = {t, nTotal};
            nTail = (nTail + 1) % kRingSize;
            // In a full ring the new sample has just replaced the oldest, so the head moves along
            // with the tail.
            if (nCount == kRingSize)
                nHead = nTail;
            else
                ++nCount;
        }
    }

    // The counting above comes first, so the measured rate includes frames the limit refuses.
    if (bBypass.load(std::memory_order_relaxed) || nLimit == 0) return true;

    const uint32_t s = t / 10;
    const uint32_t d = s - nLastSlot;
    // After a gap longer than any window looks back, the history is forgotten. Windows are at most 63
    // slots for limits of 3 and above; limits 1 and 2 look back up to 197 slots.
    const uint32_t nForget = nLimit >= 3 ? 63 : kHistoryBits - 1;
    if (d > nForget) {
        for (auto& w : aHistory) w = 0;
        aHistory[0] = 1;
        nLastSlot = s;
        return true;
    }
    nLastSlot = s;
    ShiftHistory(d);
    const uint32_t p = nPeriod;
    if (WindowClear(p)) {
        aHistory[0] |= 1;
        return true;
    }
    // Tolerates a frame one slot early if the last m slots hold just one delivered frame. With a
    // limit of 10, p is 10 and m is 17: a frame 9 slots after the previous one passes when bits 0
    // to 16 hold only that one.
    if (p >= 2 && WindowClear(p - 1)) {
        const int m = static_cast<int>(200 / nLimit) - 3;
        if (m > 0 && WindowCount(static_cast<uint32_t>(m)) == 1) {
            aHistory[0] |= 1;
            return true;
        }
    }
    // The refused frame sets no bit, so it does not delay the next one.
    return false;
}

int CFrameRate::GetFrameRate(unsigned int* pFrames, unsigned int* pTime, unsigned int* pTotal, uint32_t tNow) {
    if (!pFrames && !pTime && !pTotal) return E_POINTER;
    std::lock_guard lock(mtxRate);
    if (pTotal) *pTotal = nTotal;
    // With fewer than two samples the answer covers the time from the first frame until now.
    // Otherwise it spans oldest to newest sample: totals 1 at 1000 ms and 91 at 4010 ms give 90
    // frames in 3010 ms.
    if (nCount < 2) {
        if (pFrames) *pFrames = nTotal;
        if (pTime) *pTime = nTotal ? tNow - nFirstTick : 0;
    } else {
        const FrameRateSample& oldest = aRing[nHead];
        const FrameRateSample& newest = aRing[(nTail + kRingSize - 1) % kRingSize];
        if (pFrames) *pFrames = newest.nTotal - oldest.nTotal;
        if (pTime) *pTime = newest.nTime - oldest.nTime;
    }
    return S_OK;
}

}  // namespace orvalix
