/*
 * Measures a dark frame, subtracts it from later frames and repairs the pixels that stood out in
 * it. The capture functions add frames into a shared accumulator until the set number is reached,
 * then divide, mark the result valid and rebuild the defect list; the apply functions use that
 * result only while it is switched on, valid and of the frame's own geometry. Raw frames keep one
 * dark plane and RGB images three, but both share the flags, accumulator, defect list and
 * dfcMutex. The completion callback runs after that mutex is released.
 */
#include "pipeline/dark_field.h"

#include <new>
#include <vector>

#include "pipeline/bayer.h"
#include "pipeline/flat_field_common.h"

namespace orvalix {
namespace {

// Indexed by what BayerColorAt returns, which must therefore be 0, 1 or 2.
constexpr double kSiteWeight[3] = {0.299, 0.587, 0.114};

// Defect coordinates are 16-bit.
constexpr int32_t kMaxListedSide = 65536;

// Short of memory the list simply ends; the frame thread never sees the exception.
void ListPoint(std::vector<DefectXY>& list, int32_t x, int32_t y) {
    // The cap is tested before growing, so a very noisy capture cannot make the list grow without
    // bound.
    if (list.size() >= kMaxDarkDefects) return;
    try {
        list.push_back({uint16_t(x), uint16_t(y)});
    } catch (const std::bad_alloc&) {
    }
}

// Finishes a raw capture: dark frame, validity, the new defect list.
template <class TSample>
void FinishDfc(ImagePipeline<TSample>& rec, uint32_t nBayer) {
    auto& b = rec.ffcBuffers;
    // The geometry is that of the accumulated frames; an accumulator that is not single-channel
    // gives m = 0, and the function leaves before touching the valid flag or the defect list.
    const FieldGeometry g = b.dfcAccumGeom;
    const size_t m = g.nChannels == 1 ? field::PixelCount(g.nWidth, g.nHeight) : 0;
    if (m == 0 || !field::EnsureEntries(b.pDark, b.nDark, m, field::PixelCount(rec.nWidth, rec.nHeight))) return;
    // A frame count of 0 is taken as 1, which also keeps the division below from dividing by zero.
    const uint32_t nFrames = rec.nDfcFrames ? rec.nDfcFrames : 1;
    const uint32_t* acc = rec.pDfcAccum.get();
    TSample* dark = b.pDark.get();
    // Integer division drops the remainder: a sum of 50 over 4 frames gives 12.
    for (size_t k = 0; k < m; ++k) dark[k] = static_cast<TSample>(acc[k] / nFrames);
    b.darkGeom = g;
    // Set before the search for defects, so the early returns below still leave a usable dark
    // frame, just with an empty list.
    rec.bDfcValid = 1;

    // The list describes this dark frame only.
    b.defects.clear();
    const int32_t w = g.nWidth, h = g.nHeight;
    // The search needs a margin of two on each side, so 5 is the smallest side with an inner
    // pixel; the upper limit keeps coordinates within 16 bits.
    if (w < 5 || h < 5 || w > kMaxListedSide || h > kMaxListedSide) return;
    const bool bColor = rec.bColor != 0;
    // Brings deeper samples to 8-bit scale so that the limits 64 and 16 hold at each depth: at 12
    // bits the divisor is 16.
    const double dScale = rec.nBits > 8 ? double(1u << (rec.nBits - 8)) : 1.0;
    auto value = [&](int32_t x, int32_t y) {
        const double v = double(dark[size_t(y) * size_t(w) + size_t(x)]);
        return bColor ? v * kSiteWeight[BayerColorAt(nBayer, uint32_t(x), uint32_t(y))] : v;
    };
    double dSum = 0.0;
    for (int32_t y = 2; y <= h - 3; ++y)
        for (int32_t x = 2; x <= w - 3; ++x) dSum += value(x, y);
    double dMean = dSum / (double(w) * double(h));
    if (rec.nBits > 8) dMean /= dScale;
    if (!(dMean <= 64.0)) return;
    // With a mean of 10 the threshold is 26, so a 12-bit mono sample of 480 scales to 30 and is
    // listed, while 416 scales to exactly 26 and is not.
    const double dThreshold = dMean + 16.0;
    for (int32_t y = 2; y <= h - 3; ++y)
        for (int32_t x = 2; x <= w - 3; ++x) {
            double v = value(x, y);
            if (rec.nBits > 8) v /= dScale;
            if (v > dThreshold) ListPoint(b.defects, x, y);
        }
}

// A dark frame measured on another geometry does not fit the frame: the result and its defect list
// are dropped as by the option value -1 (the caller reports it). True when dropped.
template <class TSample>
bool DropOnOtherGeometry(ImagePipeline<TSample>& rec, const FieldGeometry& g) {
    // The caller holds dfcMutex. The geometry includes the channel count, so a dark frame from raw
    // data is not applied to an RGB image of the same size.
    if (rec.ffcBuffers.darkGeom == g) return false;
    rec.bDfcOn = 0;
    rec.bDfcValid = 0;
    rec.ffcBuffers.darkGeom = {};
    // Swapping with an empty vector also gives up the list's memory, which clear() would keep.
    std::vector<DefectXY>().swap(rec.ffcBuffers.defects);
    return true;
}

// The caller has matched the dark geometry to w x h x 3, since the planes are indexed without a
// check. They are unpadded, while image rows are nRowBytes apart, hence the separate index i0.
void ApplyDarkRgb(const ImagePipeline<uint8_t>::FfcBuffers& b, uint8_t* pImage, int32_t w, int32_t h,
                  size_t nRowBytes) {
    if (!pImage || nRowBytes < size_t(w) * 3) return;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = pImage + size_t(y) * nRowBytes;
        const size_t i0 = size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x, p += 3)
            for (int k = 0; k < 3; ++k) {
                const uint8_t dk = b.pDarkCh[k][i0 + size_t(x)];
                // Limited at zero because the byte would wrap: 20 - 25 would become 251.
                p[k] = p[k] > dk ? uint8_t(p[k] - dk) : 0;
            }
    }
    // Repairs come after the whole subtraction, so the neighbours are already dark-corrected. They
    // work in place: the list runs row by row, so a listed neighbour above or to the left has
    // already been replaced when it is read.
    for (const DefectXY& pt : b.defects) {
        const int32_t x = pt.x, y = pt.y;
        if (x < 1 || y < 1 || x >= w - 1 || y >= h - 1) continue;
        uint8_t* p = pImage + size_t(y) * nRowBytes + size_t(x) * 3;
        for (int k = 0; k < 3; ++k) {
            // The row step is made signed before it is subtracted, so the index goes negative
            // instead of wrapping. Neighbours 10, 12, 11 and 14 sum to 47 and give 11.
            const uint32_t s = uint32_t(p[k - ptrdiff_t(nRowBytes)]) + p[k + nRowBytes] + p[k - 3] + p[k + 3];
            p[k] = uint8_t(s >> 2);
        }
    }
}

}  // namespace

// The capture flag is tested under the mutex, so a call made when no capture is running returns
// without the callback.
template <class TSample>
void CaptureDfc(ImagePipeline<TSample>& rec, const TSample* pFrame, int32_t w, int32_t h, uint32_t nBayer) {
    {
        std::lock_guard<std::recursive_mutex> lock(rec.dfcMutex);
        if (!rec.bDfcCapture.load()) return;
        auto& b = rec.ffcBuffers;
        const size_t n = field::PixelCount(w, h);
        if (n != 0 && pFrame) {
            if (!field::EnsureEntries(rec.pDfcAccum, rec.nDfcAccum, n, field::PixelCount(rec.nWidth, rec.nHeight))) {
                // Without an accumulator the capture is abandoned; the flag is read again below,
                // so no result is formed from it, but the callback still runs.
                rec.bDfcCapture = 0;
                rec.nDfcCount = 0;
                b.dfcAccumGeom = {};
            } else {
                field::Accumulate(rec.pDfcAccum.get(), b.dfcAccumGeom, FieldGeometry{w, h, 1}, rec.nDfcCount, pFrame,
                                  size_t(w));
            }
        }
        if (rec.bDfcCapture.load() && ++rec.nDfcCount >= (rec.nDfcFrames ? rec.nDfcFrames : 1)) {
            FinishDfc(rec, nBayer);
            rec.bDfcCapture = 0;
        }
    }
    // Outside the lock, so a callback that waits for another thread needing dfcMutex does not
    // deadlock.
    field::NotifyDone(rec.pfnDfcDone);
}

// Both buffers must hold w x h samples in unpadded rows; ApplyDfc ensures the match by comparing
// geometries first.
template <class TSample>
void SubtractDark(int32_t w, int32_t h, TSample* pFrame, const TSample* pDark) {
    const size_t n = field::PixelCount(w, h);
    if (!pFrame || !pDark) return;
    for (size_t i = 0; i < n; ++i) pFrame[i] = pFrame[i] > pDark[i] ? static_cast<TSample>(pFrame[i] - pDark[i]) : 0;
}

template <class TSample>
void FixDefectList(int32_t w, int32_t h, TSample* pFrame, const ImagePipeline<TSample>& rec) {
    if (!pFrame || w < 1 || h < 1) return;
    // Bayer colours repeat every two pixels, so distance 2 reaches neighbours of the same colour.
    const int32_t d = rec.bColor ? 2 : 1;
    const size_t sw = size_t(w);
    for (const DefectXY& pt : rec.ffcBuffers.defects) {
        const int32_t x = pt.x, y = pt.y;
        if (x < d || y < d || x >= w - d || y >= h - d) continue;
        const size_t k = size_t(y) * sw + size_t(x);
        // Summed in 32 bits, as four 16-bit samples can reach 262140.
        const uint32_t s = uint32_t(pFrame[k - size_t(d) * sw]) + pFrame[k + size_t(d) * sw] + pFrame[k - size_t(d)] +
                           pFrame[k + size_t(d)];
        pFrame[k] = static_cast<TSample>(s >> 2);
    }
}

// Subtraction comes first so that repairs average corrected neighbours. The normal path returns
// inside the block without a callback; only a dropped dark frame reaches the notification.
template <class TSample>
void ApplyDfc(ImagePipeline<TSample>& rec, TSample* pFrame, int32_t w, int32_t h) {
    {
        std::lock_guard<std::recursive_mutex> lock(rec.dfcMutex);
        if (!rec.bDfcOn.load() || !rec.bDfcValid.load()) return;
        if (!DropOnOtherGeometry(rec, FieldGeometry{w, h, 1})) {
            SubtractDark(w, h, pFrame, rec.ffcBuffers.pDark.get());
            FixDefectList(w, h, pFrame, rec);
            return;
        }
    }
    field::NotifyDone(rec.pfnDfcDone);
}

void CaptureDfcRgb(ImagePipeline<uint8_t>& rec, const uint8_t* pImage, int32_t w, int32_t h, size_t nRowBytes) {
    {
        std::lock_guard<std::recursive_mutex> lock(rec.dfcMutex);
        if (!rec.bDfcCapture.load()) return;
        auto& b = rec.ffcBuffers;
        const size_t n = field::PixelCount(w, h);
        if (n != 0 && pImage && nRowBytes >= size_t(w) * 3) {
            // Three interleaved sums per pixel, so both the needed and the full-size counts are
            // tripled.
            if (!field::EnsureEntries(rec.pDfcAccum, rec.nDfcAccum, 3 * n,
                                      3 * field::PixelCount(rec.nWidth, rec.nHeight))) {
                rec.bDfcCapture = 0;
                rec.nDfcCount = 0;
                b.dfcAccumGeom = {};
            } else {
                field::Accumulate(rec.pDfcAccum.get(), b.dfcAccumGeom, FieldGeometry{w, h, 3}, rec.nDfcCount, pImage,
                                  nRowBytes);
            }
        }
        if (rec.bDfcCapture.load() && ++rec.nDfcCount >= (rec.nDfcFrames ? rec.nDfcFrames : 1)) {
            // Cleared before the result is formed, so the capture ends even if the channel planes
            // cannot be allocated.
            rec.bDfcCapture = 0;
            const FieldGeometry g = b.dfcAccumGeom;
            const size_t m = g.nChannels == 3 ? field::PixelCount(g.nWidth, g.nHeight) : 0;
            if (m != 0 && field::EnsureEntries3(b.pDarkCh, b.nDarkCh, m)) {
                const uint32_t nFrames = rec.nDfcFrames ? rec.nDfcFrames : 1;
                const uint32_t* acc = rec.pDfcAccum.get();
                // Splits the interleaved sums into planes: the green sum of pixel 2 is acc[7] and
                // goes to pDarkCh[1][2].
                for (size_t i = 0; i < m; ++i)
                    for (int k = 0; k < 3; ++k) b.pDarkCh[k][i] = uint8_t(acc[3 * i + size_t(k)] / nFrames);
                b.darkGeom = g;
                rec.bDfcValid = 1;
                b.defects.clear();
                const int32_t gw = g.nWidth, gh = g.nHeight;
                // No lower limit is needed: a side below 3 leaves the loops empty and nothing is
                // listed.
                if (gw <= kMaxListedSide && gh <= kMaxListedSide) {
                    auto value = [&](int32_t x, int32_t y) {
                        const size_t i = size_t(y) * size_t(gw) + size_t(x);
                        return 0.299 * b.pDarkCh[0][i] + 0.587 * b.pDarkCh[1][i] + 0.114 * b.pDarkCh[2][i];
                    };
                    double dSum = 0.0;
                    for (int32_t y = 1; y <= gh - 2; ++y)
                        for (int32_t x = 1; x <= gw - 2; ++x) dSum += value(x, y);
                    const double dMean = dSum / (double(gw) * double(gh));
                    if (dMean <= 64.0) {
                        // With a mean of 5 the limit is 21; a dark pixel (40, 20, 10) weighs 24.84
                        // and is listed.
                        for (int32_t y = 1; y <= gh - 2; ++y)
                            for (int32_t x = 1; x <= gw - 2; ++x)
                                if (value(x, y) > dMean + 16.0) ListPoint(b.defects, x, y);
                    }
                }
            }
        }
    }
    field::NotifyDone(rec.pfnDfcDone);
}

// Follows ApplyDfc, with three channels in the geometry test.
void ApplyDfcRgb(ImagePipeline<uint8_t>& rec, uint8_t* pImage, int32_t w, int32_t h, size_t nRowBytes) {
    {
        std::lock_guard<std::recursive_mutex> lock(rec.dfcMutex);
        if (!rec.bDfcOn.load() || !rec.bDfcValid.load()) return;
        if (!DropOnOtherGeometry(rec, FieldGeometry{w, h, 3})) {
            ApplyDarkRgb(rec.ffcBuffers, pImage, w, h, nRowBytes);
            return;
        }
    }
    field::NotifyDone(rec.pfnDfcDone);
}

// The header declares these instantiations extern, so they must exist here or callers fail to
// link.
template void CaptureDfc<uint8_t>(ImagePipeline<uint8_t>&, const uint8_t*, int32_t, int32_t, uint32_t);
template void CaptureDfc<uint16_t>(ImagePipeline<uint16_t>&, const uint16_t*, int32_t, int32_t, uint32_t);
template void SubtractDark<uint8_t>(int32_t, int32_t, uint8_t*, const uint8_t*);
template void SubtractDark<uint16_t>(int32_t, int32_t, uint16_t*, const uint16_t*);
template void FixDefectList<uint8_t>(int32_t, int32_t, uint8_t*, const ImagePipeline<uint8_t>&);
template void FixDefectList<uint16_t>(int32_t, int32_t, uint16_t*, const ImagePipeline<uint16_t>&);
template void ApplyDfc<uint8_t>(ImagePipeline<uint8_t>&, uint8_t*, int32_t, int32_t);
template void ApplyDfc<uint16_t>(ImagePipeline<uint16_t>&, uint16_t*, int32_t, int32_t);

}  // namespace orvalix
