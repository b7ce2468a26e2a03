// Pieces shared by the flat-field and dark-field captures: buffers sized on demand, the per-frame
// accumulation and the done notification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "pipeline/image_pipeline.h"

namespace orvalix::field {

// Pixel count of a w x h frame, 0 for an empty or negative size.
inline size_t PixelCount(int32_t w, int32_t h) { return w > 0 && h > 0 ? size_t(w) * size_t(h) : 0; }

// Makes buf hold at least nNeed entries (at least nPreferred when it has to grow, so that a later
// frame of the pipeline's full size does not reallocate). False when memory is short; buf then
// keeps what it held.
template <class T>
bool EnsureEntries(std::unique_ptr<T[]>& buf, size_t& nHave, size_t nNeed, size_t nPreferred) {
    if (buf && nHave >= nNeed) return true;
    const size_t n = nPreferred > nNeed ? nPreferred : nNeed;
    std::unique_ptr<T[]> p(new (std::nothrow) T[n]);
    if (!p) return false;
    buf = std::move(p);
    nHave = n;
    return true;
}

// The same for a set of three tables of equal size, replaced together or not at all.
template <class T>
bool EnsureEntries3(std::unique_ptr<T[]> (&bufs)[3], size_t& nHave, size_t nNeed) {
    if (bufs[0] && bufs[1] && bufs[2] && nHave >= nNeed) return true;
    std::unique_ptr<T[]> p[3];
    for (auto& t : p) {
        t.reset(new (std::nothrow) T[nNeed]);
        if (!t) return false;
    }
    for (int k = 0; k < 3; ++k) bufs[k] = std::move(p[k]);
    nHave = nNeed;
    return true;
}

// Adds one frame to the counters. The first frame of a capture, or a frame whose geometry differs
// from the frames counted so far, starts the sums afresh (count back to 0), so no sum mixes sizes.
// nSamples samples of the frame are taken; pRow(y) gives row y, rows of nRowSamples samples each.
template <class TSample>
void Accumulate(uint32_t* pAccum, FieldGeometry& geomAccum, const FieldGeometry& geom, uint8_t& nCount,
                const TSample* pFrame, size_t nRowStride) {
    const bool bFresh = nCount == 0 || !(geomAccum == geom);
    if (bFresh) nCount = 0;
    geomAccum = geom;
    const size_t nRowSamples = size_t(geom.nWidth) * geom.nChannels;
    for (int32_t y = 0; y < geom.nHeight; ++y) {
        const TSample* s = pFrame + size_t(y) * nRowStride;
        uint32_t* a = pAccum + size_t(y) * nRowSamples;
        if (bFresh) {
            for (size_t i = 0; i < nRowSamples; ++i) a[i] = s[i];
        } else {
            for (size_t i = 0; i < nRowSamples; ++i) a[i] += s[i];
        }
    }
}

inline void NotifyDone(const CallbackSlot<PipelineDoneFn>& slot) {
    if (auto cb = slot.Get()) cb.pfn(cb.pCtx);
}

}  // namespace orvalix::field
