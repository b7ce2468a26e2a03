/*
 * Answers a one-push white balance request: averages red, green and blue over a chosen rectangle,
 * derives gains that bring red and blue to the level of green, stores them in the record and
 * reports the result by callback. The two one-push functions, one for raw frames and one for
 * packed RGB, claim the pending request, map the rectangle onto the buffer, then take sums from
 * the pixels or from values appended to the received frame. Both share the gain calculation and
 * the notification. Separate functions apply per-colour lookup tables, supplied by the caller, to
 * the pixels in place.
 */
#include "pipeline/white_balance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/log.h"
#include "pipeline/bayer.h"
#include "pipeline/byte_lut.h"
#include "pipeline/pipeline_tables.h"

namespace orvalix {

namespace {

// Codes for (x odd, y even), (x even, y odd), (both odd).
constexpr uint32_t kAdjustTable[4][3] = {
    {1, 2, 3},
    {3, 0, 2},
    {0, 3, 1},
    {1, 2, 0},
};

// Mean below which a channel counts as black.
constexpr double kBlackMean = 1.0 / 8388608.0;  // 2^-23

// A plain cast is undefined for NaN and for values outside the 32-bit range, so NaN becomes 0 and
// the rest saturate.
int32_t TruncToI32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Clearing the lowest bit keeps a coordinate on the first column or row of a 2 x 2 Bayer cell: 7
// becomes 6.
int32_t EvenFloor(int32_t v) { return v & ~1; }

}  // namespace

// Gives the code of a pattern whose origin moves by (x, y); only the parity matters. An even move
// hands nCode back as it came, while other moves return a table index from 0 to 3.
uint32_t AdjustBayerCode(uint32_t nCode, int32_t x, int32_t y) {
    const unsigned nCol = (x & 1) | ((y & 1) << 1);
    if (nCol == 0) return nCode;
    return kAdjustTable[BayerCodeIndex(nCode)][nCol - 1];
}

// Finds the shifted code by comparison instead of by table: it returns the lowest code whose 2 x 2
// cell matches the colours of nCode read from (dx, dy) onwards, or the unshifted index if none
// matches.
uint32_t AdjustBayerCodeForSites(uint32_t nCode, int32_t x, int32_t y) {
    const uint32_t c = BayerCodeIndex(nCode);
    const uint32_t dx = x & 1, dy = y & 1;
    for (uint32_t k = 0; k < 4; ++k) {
        bool bSame = true;
        for (uint32_t i = 0; i < 2 && bSame; ++i) {
            for (uint32_t j = 0; j < 2 && bSame; ++j) bSame = BayerColorAt(k, i, j) == BayerColorAt(c, i + dx, j + dy);
        }
        if (bSame) return k;
    }
    return c;
}

// Inverts the gains to get the colour of the light, then finds the temperature from its blue to
// red ratio and the tint from its green to red ratio. Equal gains skip the search and return the
// default TempTint.
TempTint GainsToTempTint(int32_t gR, int32_t gG, int32_t gB) {
    TempTint out;
    if (gR == gG && gG == gB) return out;
    // A gain of 0 or below has no inverse; it counts as the smallest gain.
    const double sR = 256.0 / std::max(gR, 1), sG = 256.0 / std::max(gG, 1), sB = 256.0 / std::max(gB, 1);
    const double m = std::min(std::min(sR, sG), sB);
    const double nR = sR / m, nG = sG / m, q = sB / sR;
    double lo = 2000.0, hi = 15000.0, T = 8500.0;
    double rgb[3];
    // Bisection that relies on blue over red rising with temperature. The interval of 13000 is
    // halved eleven times to about 6.3, so T ends about 3 or more inside either limit.
    do {
        TempToRgb(T, rgb);
        if (q < rgb[2] / rgb[0]) {
            hi = T;
        } else {
            lo = T;
        }
        T = (lo + hi) / 2.0;
    } while (hi - lo > 10.0);
    out.nTemp = TruncToI32(T);
    // A tint of 1000 means that green over red equals that of the last probed temperature. With a
    // probed ratio of 0.9 and equal red and green gains the tint is 900.
    out.nTint = TruncToI32((rgb[1] / rgb[0]) / (nG / nR) * 1000.0);
    out.bInRange = out.nTemp >= 2000 && out.nTemp <= 15000 && out.nTint >= 200 && out.nTint <= 2500;
    return out;
}

// Converts a rectangle in full-resolution coordinates into one in the decimated buffer. The frame
// size is filled in even when nothing can be measured; callers must test bMeasure before using
// rcBuffer.
template <class TSample>
BalanceGeometry BalanceGeometryOf(const ImagePipeline<TSample>& rec, const RECT& rcIn, const int32_t* pWindow,
                                  uint32_t nDecimation) {
    BalanceGeometry g;
    RECT rc = rcIn;
    int32_t w = rec.nWidth, h = rec.nHeight;
    if (pWindow) {
        const int32_t l = pWindow[0], t = pWindow[1], r = pWindow[2], b = pWindow[3];
        w = r - l;
        h = b - t;
        // A rectangle reaching outside the window is not clipped to it: the zero size ends in the
        // early return below, without a measurement.
        if (rc.left < l || rc.top < t || rc.right > r || rc.bottom > b) w = h = 0;
        rc = {rc.left - l, rc.top - t, rc.right - l, rc.bottom - t};
    }
    // The limit is applied before the cast so that a huge unsigned factor cannot turn negative.
    // Frame sides are divided, then made even: 1003 by 2 gives 501, then 500.
    const int32_t k = nDecimation > 1 ? static_cast<int32_t>(std::min<uint32_t>(nDecimation, 1u << 16)) : 1;
    g.nFrameWidth = k > 1 ? EvenFloor(std::max(w, 0) / k) : std::max(w, 0);
    g.nFrameHeight = k > 1 ? EvenFloor(std::max(h, 0) / k) : std::max(h, 0);
    if (w < 1 || h < 1) return g;
    rc.left = std::max(rc.left, 0);
    rc.top = std::max(rc.top, 0);
    // The right and bottom bounds are exclusive, so limiting them to w - 1 and h - 1 leaves the
    // last column and row out of the sums.
    rc.right = std::min(rc.right, w - 1);
    rc.bottom = std::min(rc.bottom, h - 1);
    if (rc.left >= rc.right || rc.top >= rc.bottom) return g;
    // Taken before decimation, so it counts full-resolution pixels; it serves as the divisor for
    // sums read from the trailer.
    g.nArea = int64_t(rc.right - rc.left) * (rc.bottom - rc.top);
    if (k > 1) rc = {EvenFloor(rc.left / k), EvenFloor(rc.top / k), EvenFloor(rc.right / k), EvenFloor(rc.bottom / k)};
    // Bounds rounded down stay inside the decimated frame; an emptied rectangle sums nothing.
    rc.right = std::min(rc.right, g.nFrameWidth);
    rc.bottom = std::min(rc.bottom, g.nFrameHeight);
    g.rcBuffer = rc;
    g.bMeasure = true;
    return g;
}

// Sums stay in 64-bit integers until the end, so no rounding builds up per pixel. Without a
// measurement the counts stay 0, which ComputeAwbGains rejects.
template <class TSample>
void SumBySite(const TSample* pFrame, const BalanceGeometry& g, uint32_t nCode, uint64_t aCount[3], double aSum[3]) {
    uint64_t aS[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) aCount[c] = 0;
    const RECT& rc = g.rcBuffer;
    if (g.bMeasure && pFrame) {
        for (int32_t y = rc.top; y < rc.bottom; ++y) {
            // The rectangle counts rows from the top while the buffer starts with the bottom row:
            // in a frame of 8 rows, y = 0 reads row 7. The colour is looked up with the buffer
            // row, so nCode must describe the pattern in memory order.
            const int32_t by = g.nFrameHeight - 1 - y;
            const TSample* pRow = pFrame + size_t(by) * size_t(g.nFrameWidth);
            for (int32_t x = rc.left; x < rc.right; ++x) {
                const int32_t c = BayerColorAt(nCode, uint32_t(x), uint32_t(by));
                aS[c] += pRow[x];
                ++aCount[c];
            }
        }
    }
    for (int c = 0; c < 3; ++c) aSum[c] = static_cast<double>(aS[c]);
}

// Reads three 64-bit integers lying nOffset bytes after the samples. memcpy is used because that
// position need not be aligned for int64_t.
bool ReadTrailerTriple(const void* pFrame, size_t nFrameBytes, size_t nSampleBytes, size_t nOffset, double aSum[3]) {
    // The sample size is compared first because the subtraction would wrap around otherwise. With
    // 1000 sample bytes and an offset of 16 the frame needs at least 1040 bytes.
    if (!pFrame || nSampleBytes > nFrameBytes || nFrameBytes - nSampleBytes < nOffset + 24) return false;
    const auto* p = static_cast<const uint8_t*>(pFrame) + nSampleBytes + nOffset;
    for (int i = 0; i < 3; ++i) {
        int64_t v;
        std::memcpy(&v, p + 8 * i, 8);
        aSum[i] = static_cast<double>(v);
    }
    return true;
}

// Returns false, leaving the gains alone, only when a channel has no pixels; a black measurement
// still stores neutral gains and returns true. The settings lock is held until the return,
// covering the temperature, tint and gain writes.
template <class TSample>
bool ComputeAwbGains(ImagePipeline<TSample>& rec, const uint64_t aCount[3], const double aSum[3]) {
    if (aCount[0] == 0 || aCount[1] == 0 || aCount[2] == 0) return false;
    const double meanR = aSum[0] / static_cast<double>(aCount[0]);
    const double meanG = aSum[1] / static_cast<double>(aCount[1]);
    const double meanB = aSum[2] / static_cast<double>(aCount[2]);
    auto settings = rec.LockSettings();
    // Writers of the initial gains hold mtxSettings, so they are stable here.
    const double iR = rec.aInitWbGain[0], iG = rec.aInitWbGain[1], iB = rec.aInitWbGain[2];
    // Each mean is first scaled by its initial gain, with 256 as unity. Means of 50, 100 and 80
    // with unit initial gains give 512 for red and 320 for blue.
    const double dR = 256.0 * (meanG * iG / 256.0) / (meanR * iR / 256.0);
    const double dB = 256.0 * (meanG * iG / 256.0) / (meanB * iB / 256.0);
    int32_t gR = TruncToI32(dR), gB = TruncToI32(dB);
    const int32_t gG = 256;
    // Infinite or undefined ratios (a zero initial gain) count as no usable measurement, like black.
    if (meanR <= kBlackMean || meanB <= kBlackMean || !std::isfinite(dR) || !std::isfinite(dB) || gR < 1 || gB < 1) {
        // Green needs no black test of its own: a green mean of 0 makes the ratios 0 or undefined,
        // and the condition above catches both.
        gR = gB = 256;
    }
    int32_t aGain[3];
    if (rec.bTempTintMode) {
        const TempTint tt = GainsToTempTint(gR, gG, gB);
        if (tt.bInRange) {
            aGain[0] = gR;
            aGain[1] = gG;
            aGain[2] = gB;
            ParamStore(rec.params.nTemp, tt.nTemp);
            ParamStore(rec.params.nTint, tt.nTint);
        } else {
            // The gains are recomputed from the limited pair, so that the stored gains match the
            // temperature and tint that get reported.
            const int32_t nTemp = std::clamp(tt.nTemp, 2000, 15000);
            const int32_t nTint = std::clamp(tt.nTint, 200, 2500);
            ParamStore(rec.params.nTemp, nTemp);
            ParamStore(rec.params.nTint, nTint);
            TempTintToGains(nTemp, nTint, aGain);
        }
    } else if (gR == 256 && gB == 256) {
        aGain[0] = aGain[1] = aGain[2] = 128;
    } else {
        // The largest gain becomes 128 and the others shrink in proportion, rounded to nearest:
        // 512, 256, 320 become 128, 64, 80. The 64-bit type keeps the product with 128 from
        // overflowing for saturated gains.
        const int64_t D = std::max<int64_t>(std::max(gR, 256), gB);
        const int64_t g[3] = {gR, 256, gB};
        // 1..128: a gain of 0 would leave the tables at the identity and report below the range.
        for (int i = 0; i < 3; ++i) aGain[i] = static_cast<int32_t>(std::clamp<int64_t>((g[i] * 128 + D / 2) / D, 1, 128));
    }
    rec.PutWbGain(aGain);
    return true;
}

// Reports the stored values, whether or not a new measurement succeeded. Gains are sent less 128,
// so 128 is reported as 0 and 64 as -64.
template <class TSample>
void NotifyWbResult(ImagePipeline<TSample>& rec) {
    if (rec.bTempTintMode) {
        const int32_t nTemp = ParamLoad(rec.params.nTemp), nTint = ParamLoad(rec.params.nTint);
        if (auto cb = rec.pfnTempTint.Get()) cb.pfn(nTemp, nTint, cb.pCtx);
        return;
    }
    int aOut[3];
    {
        // The gains are copied inside this block so that the table lock is released before the
        // callback runs; a callback needing that lock exclusively would otherwise block.
        auto tables = rec.LockTablesShared();
        for (int i = 0; i < 3; ++i) aOut[i] = rec.aWbGain[i] - 128;
    }
    if (auto cb = rec.pfnWbGain.Get()) cb.pfn(aOut, cb.pCtx);
}

// Returns true when a request was consumed, even if the frame was too short or the rectangle
// unusable; the callback then carries the previous values.
template <class TSample>
bool OnePushWhiteBalance(ImagePipeline<TSample>& rec, const TSample* pFrame, size_t nFrameBytes,
                         const int32_t* pWindow, uint32_t nDecimation, uint32_t nCode) {
    // The atomic exchange lets one caller take the request, and a request raised after it stays
    // pending for a later frame.
    if (rec.bAwbPending.exchange(0) == 0) return false;
    RECT rc;
    {
        auto tables = rec.LockTablesShared();
        rc = rec.rcAwbPix;
    }
    const BalanceGeometry g = BalanceGeometryOf(rec, rc, pWindow, nDecimation);
    if (g.bMeasure) {
        uint64_t aCount[3];
        double aSum[3];
        bool bHave;
        if (rec.bCameraIsp) {
            const size_t nSamples = size_t(g.nFrameWidth) * size_t(g.nFrameHeight) * sizeof(TSample);
            bHave = ReadTrailerTriple(pFrame, nFrameBytes, nSamples, kTrailerWbSums, aSum);
            if (bHave && IsTraceLogEnabled()) LogMessage("WhiteBalanceInit, %f, %f, %f", aSum[0], aSum[1], aSum[2]);
            // The same divisor for all three channels cancels out of the gain ratios, so here it
            // affects just the comparison with the black level.
            aCount[0] = aCount[1] = aCount[2] = static_cast<uint64_t>(g.nArea);
        } else {
            bHave = pFrame && nFrameBytes >= size_t(g.nFrameWidth) * size_t(g.nFrameHeight) * sizeof(TSample);
            if (bHave) SumBySite(pFrame, g, nCode, aCount, aSum);
        }
        if (bHave) ComputeAwbGains(rec, aCount, aSum);
    }
    NotifyWbResult(rec);
    return true;
}

// Works in place on rows packed without padding. Each table is indexed by the sample itself, so it
// must cover every value the frame can hold.
template <class TSample>
void ApplyRawWbLut(uint32_t nCode, const TSample* pLutR, const TSample* pLutG, const TSample* pLutB, int32_t nWidth,
                   int32_t nHeight, TSample* pFrame) {
    if (!pFrame || !pLutR || !pLutG || !pLutB || nWidth < 1 || nHeight < 1) return;
    const TSample* aLut[3] = {pLutR, pLutG, pLutB};
    for (int32_t y = 0; y < nHeight; ++y) {
        TSample* pRow = pFrame + size_t(y) * size_t(nWidth);
        // A Bayer row alternates between two colours, so two tables chosen once per row replace a
        // colour lookup per pixel.
        const TSample* pEven = aLut[BayerColorAt(nCode, 0, uint32_t(y))];
        const TSample* pOdd = aLut[BayerColorAt(nCode, 1, uint32_t(y))];
        if constexpr (sizeof(TSample) == 1) {
            ApplyBytePairLut(pEven, pOdd, pRow, size_t(nWidth));
            continue;
        }
        int32_t x = 0;
        for (; x + 1 < nWidth; x += 2) {
            pRow[x] = pEven[pRow[x]];
            pRow[x + 1] = pOdd[pRow[x + 1]];
        }
        // With an odd width the last pixel sits in an even column and takes the even table.
        if (x < nWidth) pRow[x] = pEven[pRow[x]];
    }
}

// Unlike SumBySite, rows are read from the top without flipping, so the image must start with its
// top row. One count serves all channels because each pixel carries all three.
void SumRgbRect(const uint8_t* pImage, size_t nRowBytes, const BalanceGeometry& g, uint64_t aCount[3],
                double aSum[3]) {
    uint64_t aS[3] = {0, 0, 0};
    uint64_t n = 0;
    const RECT& rc = g.rcBuffer;
    if (g.bMeasure && pImage) {
        for (int32_t y = rc.top; y < rc.bottom; ++y) {
            const uint8_t* p = pImage + size_t(y) * nRowBytes + size_t(rc.left) * 3;
            for (int32_t x = rc.left; x < rc.right; ++x, p += 3) {
                aS[0] += p[0];
                aS[1] += p[1];
                aS[2] += p[2];
            }
            n += uint64_t(rc.right - rc.left);
        }
    }
    for (int c = 0; c < 3; ++c) {
        aCount[c] = n;
        aSum[c] = static_cast<double>(aS[c]);
    }
}

// Follows the raw form, but sums the converted RGB image while trailer sums still come from the
// frame as received. The caller must supply nFrameHeight rows in pImage, since just the row length
// is checked.
bool OnePushWhiteBalanceRgb(ImagePipeline<uint8_t>& rec, const uint8_t* pImage, size_t nRowBytes,
                            const void* pReceived, size_t nReceivedBytes, const int32_t* pWindow,
                            uint32_t nDecimation) {
    if (rec.bAwbPending.exchange(0) == 0) return false;
    RECT rc;
    {
        auto tables = rec.LockTablesShared();
        rc = rec.rcAwbPix;
    }
    const BalanceGeometry g = BalanceGeometryOf(rec, rc, pWindow, nDecimation);
    if (g.bMeasure) {
        uint64_t aCount[3];
        double aSum[3];
        bool bHave;
        if (rec.bCameraIsp) {
            // The received frame holds two bytes per pixel ahead of the trailer, not the three of
            // pImage: 640 x 480 puts the trailer at byte 614400.
            const size_t nSamples = size_t(g.nFrameWidth) * size_t(g.nFrameHeight) * 2;
            bHave = ReadTrailerTriple(pReceived, nReceivedBytes, nSamples, kTrailerWbSums, aSum);
            aCount[0] = aCount[1] = aCount[2] = static_cast<uint64_t>(g.nArea);
        } else {
            bHave = pImage && nRowBytes >= size_t(g.nFrameWidth) * 3;
            if (bHave) SumRgbRect(pImage, nRowBytes, g, aCount, aSum);
        }
        if (bHave) ComputeAwbGains(rec, aCount, aSum);
    }
    NotifyWbResult(rec);
    return true;
}

// Rows are found through nRowBytes, so any padding after the nWidth pixels is left untouched.
void ApplyRgbWbLut(const uint8_t* pLutR, const uint8_t* pLutG, const uint8_t* pLutB, int32_t nWidth, int32_t nHeight,
                   size_t nRowBytes, uint8_t* pImage) {
    if (!pImage || !pLutR || !pLutG || !pLutB || nWidth < 1 || nHeight < 1) return;
    for (int32_t y = 0; y < nHeight; ++y) {
        uint8_t* p = pImage + size_t(y) * nRowBytes;
        for (int32_t x = 0; x < nWidth; ++x, p += 3) {
            p[0] = pLutR[p[0]];
            p[1] = pLutG[p[1]];
            p[2] = pLutB[p[2]];
        }
    }
}

// The template bodies are compiled here, so another sample type needs its own use of this macro to
// link elsewhere.
#define ORVALIX_WB_INSTANTIATE(T)                                                                              \
    template BalanceGeometry BalanceGeometryOf<T>(const ImagePipeline<T>&, const RECT&, const int32_t*,       \
                                                  uint32_t);                                                  \
    template void SumBySite<T>(const T*, const BalanceGeometry&, uint32_t, uint64_t[3], double[3]);           \
    template bool ComputeAwbGains<T>(ImagePipeline<T>&, const uint64_t[3], const double[3]);                  \
    template void NotifyWbResult<T>(ImagePipeline<T>&);                                                       \
    template bool OnePushWhiteBalance<T>(ImagePipeline<T>&, const T*, size_t, const int32_t*, uint32_t,       \
                                         uint32_t);                                                           \
    template void ApplyRawWbLut<T>(uint32_t, const T*, const T*, const T*, int32_t, int32_t, T*);

ORVALIX_WB_INSTANTIATE(uint8_t)
ORVALIX_WB_INSTANTIATE(uint16_t)

#undef ORVALIX_WB_INSTANTIATE

}  // namespace orvalix
