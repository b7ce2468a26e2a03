/*
 * Sums raw or three-channel frames into 32-bit counters and, once enough frames are in, divides
 * the mean of each colour by each counter to get 16.16 gains for the frames that follow. Capture
 * and apply share the record's flags and buffers under ffcMutex. gainGeom ties the gains to the
 * size and channel count they were measured on, and the apply step drops them when a frame
 * differs. Both kinds of frame use the same counters, but raw gains go to pGain and three-channel
 * gains to pGainCh.
 */
#include "pipeline/flat_field.h"

#include <limits>

#include "pipeline/bayer.h"
#include "pipeline/flat_field_common.h"

namespace orvalix {

uint32_t ComputeFfcGain(uint32_t nEntry, uint64_t nColorSum, uint64_t nColorCount) {
    if (nColorCount == 0) return 0;
    // sum x 65536 passes 2^64 for large 16-bit frames; a dead pixel's gain passes 2^32.
    using u128 = unsigned __int128;
    // Example: an entry of 50 with a colour sum of 400 over 4 samples (mean 100) gives 26214400 /
    // 200 = 131072, a gain of 2.0.
    const u128 num = u128(nColorSum) << 16;
    const u128 den = u128(nEntry == 0 ? 1u : nEntry) * nColorCount;
    const u128 g = num / den;
    return g > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(g);
}

template <class TSample>
void ApplyFfcGains(int32_t w, int32_t h, TSample* pFrame, unsigned nBits, const uint32_t* pGain) {
    const size_t n = field::PixelCount(w, h);
    if (!pFrame || !pGain || nBits < 1 || nBits > 16) return;
    const uint64_t nMax = (uint64_t(1) << nBits) - 1;
    for (size_t i = 0; i < n; ++i) {
        // A 16-bit sample times a 32-bit gain stays below 2^48, so the product cannot wrap. At 8
        // bits, 200 with gain 131072 gives 400 and is stored as 255.
        const uint64_t v = (uint64_t(pFrame[i]) * pGain[i]) >> 16;
        pFrame[i] = static_cast<TSample>(v < nMax ? v : nMax);
    }
}

template <class TSample>
void CaptureFfc(ImagePipeline<TSample>& rec, const TSample* pFrame, int32_t w, int32_t h, uint32_t nBayer) {
    {
        std::lock_guard<std::recursive_mutex> lock(rec.ffcMutex);
        // Tested again under the lock, as option value -1 may have cancelled the capture since the
        // caller's check. This return also skips the done callback.
        if (!rec.bFfcCapture.load()) return;
        auto& b = rec.ffcBuffers;
        const size_t n = field::PixelCount(w, h);
        if (n != 0 && pFrame) {
            if (!field::EnsureEntries(rec.pFfcAccum, rec.nFfcAccum, n, field::PixelCount(rec.nWidth, rec.nHeight))) {
                rec.bFfcCapture = 0;  // no memory: the capture ends without a result
                rec.nFfcCount = 0;
                b.ffcAccumGeom = {};
            } else {
                // The frame count is 8 bits wide, so a counter reaches at most 255 x 65535 =
                // 16711425 and cannot overflow.
                field::Accumulate(rec.pFfcAccum.get(), b.ffcAccumGeom, FieldGeometry{w, h, 1}, rec.nFfcCount, pFrame,
                                  size_t(w));
            }
        }
        // After a failed allocation the flag is already clear, so the count stays 0 and no gains
        // are computed.
        if (rec.bFfcCapture.load() && ++rec.nFfcCount >= (rec.nFfcFrames ? rec.nFfcFrames : 1)) {
            rec.bFfcCapture = 0;
            const FieldGeometry g = b.ffcAccumGeom;
            const size_t m = field::PixelCount(g.nWidth, g.nHeight);
            const uint32_t* acc = rec.pFfcAccum.get();
            uint64_t sum[3] = {0, 0, 0}, cnt[3] = {0, 0, 0};
            const bool bBayer = rec.bColor != 0;
            if (m != 0 && g.nChannels == 1) {
                for (int32_t y = 0; y < g.nHeight; ++y)
                    for (int32_t x = 0; x < g.nWidth; ++x) {
                        const int32_t c = bBayer ? BayerColorAt(nBayer, uint32_t(x), uint32_t(y)) : 0;
                        // Sums and entries both cover all N frames, so N cancels out in the gain
                        // and nothing is divided by the frame count.
                        sum[c] += acc[size_t(y) * size_t(g.nWidth) + size_t(x)];
                        ++cnt[c];
                    }
            }
            const int nColors = bBayer ? 3 : 1;
            bool bAll = m != 0 && g.nChannels == 1;
            // A colour whose sum is 0 would get gain 0 and turn black, so the new result is
            // refused; an earlier result and its valid flag then stay as they were.
            for (int c = 0; c < nColors; ++c) bAll = bAll && sum[c] > 0;
            if (bAll && field::EnsureEntries(b.pGain, b.nGain, m, field::PixelCount(rec.nWidth, rec.nHeight))) {
                for (int32_t y = 0; y < g.nHeight; ++y)
                    for (int32_t x = 0; x < g.nWidth; ++x) {
                        const int32_t c = bBayer ? BayerColorAt(nBayer, uint32_t(x), uint32_t(y)) : 0;
                        const size_t k = size_t(y) * size_t(g.nWidth) + size_t(x);
                        b.pGain[k] = ComputeFfcGain(acc[k], sum[c], cnt[c]);
                    }
                // Must change together with the table, under the same lock: ApplyFfc compares it
                // before it reads pGain.
                b.gainGeom = g;
                rec.bFfcValid = 1;
            }
        }
    }
    // Outside the inner scope, because a handler that waits for a thread needing ffcMutex would
    // otherwise block for good.
    field::NotifyDone(rec.pfnFfcDone);
}

namespace {

// Gains measured on another geometry do not fit the frame: the result is dropped as by the option
// value -1 (the caller reports it). True when dropped.
template <class TSample>
bool DropOnOtherGeometry(ImagePipeline<TSample>& rec, const FieldGeometry& g) {
    // Needs ffcMutex held. The channel count is compared too, so a raw capture's result is never
    // looked up in pGainCh, nor the reverse. Unlike option value -1, a drop here leaves a capture
    // under way running.
    if (rec.ffcBuffers.gainGeom == g) return false;
    rec.bFfcOn = 0;
    rec.bFfcValid = 0;
    rec.ffcBuffers.gainGeom = {};
    return true;
}

void ApplyFfcRgbGains(const ImagePipeline<uint8_t>::FfcBuffers& b, uint8_t* pImage, int32_t w, int32_t h,
                      size_t nRowBytes) {
    if (!pImage || nRowBytes < size_t(w) * 3) return;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = pImage + size_t(y) * nRowBytes;
        // The gain tables have no row padding: their index advances by w per row while the image
        // advances by nRowBytes.
        const size_t i0 = size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x, p += 3)
            for (int k = 0; k < 3; ++k) {
                const uint64_t v = (uint64_t(p[k]) * b.pGainCh[k][i0 + size_t(x)]) >> 16;
                p[k] = uint8_t(v < 255 ? v : 255);
            }
    }
}

}  // namespace

template <class TSample>
void ApplyFfc(ImagePipeline<TSample>& rec, TSample* pFrame, int32_t w, int32_t h) {
    {
        std::lock_guard<std::recursive_mutex> lock(rec.ffcMutex);
        if (!rec.bFfcOn.load() || !rec.bFfcValid.load()) return;
        // Only a drop falls through to the callback; a normal correction returns without one.
        if (!DropOnOtherGeometry(rec, FieldGeometry{w, h, 1})) {
            ApplyFfcGains(w, h, pFrame, rec.nBits, rec.ffcBuffers.pGain.get());
            return;
        }
    }
    field::NotifyDone(rec.pfnFfcDone);
}

void CaptureFfcRgb(ImagePipeline<uint8_t>& rec, const uint8_t* pImage, int32_t w, int32_t h, size_t nRowBytes) {
    {
        std::lock_guard<std::recursive_mutex> lock(rec.ffcMutex);
        if (!rec.bFfcCapture.load()) return;
        auto& b = rec.ffcBuffers;
        const size_t n = field::PixelCount(w, h);
        if (n != 0 && pImage && nRowBytes >= size_t(w) * 3) {
            // Three interleaved counters per pixel, in the image's own channel order.
            if (!field::EnsureEntries(rec.pFfcAccum, rec.nFfcAccum, 3 * n,
                                      3 * field::PixelCount(rec.nWidth, rec.nHeight))) {
                rec.bFfcCapture = 0;
                rec.nFfcCount = 0;
                b.ffcAccumGeom = {};
            } else {
                field::Accumulate(rec.pFfcAccum.get(), b.ffcAccumGeom, FieldGeometry{w, h, 3}, rec.nFfcCount, pImage,
                                  nRowBytes);
            }
        }
        if (rec.bFfcCapture.load() && ++rec.nFfcCount >= (rec.nFfcFrames ? rec.nFfcFrames : 1)) {
            rec.bFfcCapture = 0;
            const FieldGeometry g = b.ffcAccumGeom;
            // pFfcAccum also serves raw captures, so counters laid out one per pixel must not be
            // read as triples; m = 0 then ends the capture without gains.
            const size_t m = g.nChannels == 3 ? field::PixelCount(g.nWidth, g.nHeight) : 0;
            const uint32_t* acc = rec.pFfcAccum.get();
            uint64_t sum[3] = {0, 0, 0};
            for (size_t i = 0; i < m; ++i)
                for (int k = 0; k < 3; ++k) sum[k] += acc[3 * i + size_t(k)];
            if (m != 0 && sum[0] > 0 && sum[1] > 0 && sum[2] > 0 && field::EnsureEntries3(b.pGainCh, b.nGainCh, m)) {
                // Example: red entries 10 and 30 sum to 40 over 2 pixels, so their gains are
                // 131072 (2.0) and 43690 (about 0.67).
                for (size_t i = 0; i < m; ++i)
                    for (int k = 0; k < 3; ++k) b.pGainCh[k][i] = ComputeFfcGain(acc[3 * i + size_t(k)], sum[k], m);
                b.gainGeom = g;
                rec.bFfcValid = 1;
            }
        }
    }
    field::NotifyDone(rec.pfnFfcDone);
}

void ApplyFfcRgb(ImagePipeline<uint8_t>& rec, uint8_t* pImage, int32_t w, int32_t h, size_t nRowBytes) {
    {
        std::lock_guard<std::recursive_mutex> lock(rec.ffcMutex);
        if (!rec.bFfcOn.load() || !rec.bFfcValid.load()) return;
        if (!DropOnOtherGeometry(rec, FieldGeometry{w, h, 3})) {
            ApplyFfcRgbGains(rec.ffcBuffers, pImage, w, h, nRowBytes);
            return;
        }
    }
    field::NotifyDone(rec.pfnFfcDone);
}

// The header declares these extern, so another sample type needs a line in both places.
template void ApplyFfcGains<uint8_t>(int32_t, int32_t, uint8_t*, unsigned, const uint32_t*);
template void ApplyFfcGains<uint16_t>(int32_t, int32_t, uint16_t*, unsigned, const uint32_t*);
template void CaptureFfc<uint8_t>(ImagePipeline<uint8_t>&, const uint8_t*, int32_t, int32_t, uint32_t);
template void CaptureFfc<uint16_t>(ImagePipeline<uint16_t>&, const uint16_t*, int32_t, int32_t, uint32_t);
template void ApplyFfc<uint8_t>(ImagePipeline<uint8_t>&, uint8_t*, int32_t, int32_t);
template void ApplyFfc<uint16_t>(ImagePipeline<uint16_t>&, uint16_t*, int32_t, int32_t);

}  // namespace orvalix
