/*
 * Measures black levels on request and subtracts them from raw or RGB images. A one-push function
 * consumes the pending request, works out the geometry, obtains sums either from the frame's
 * trailer or from the samples, and passes them through StoreAndHandOver to SetBlackLevelsFromSums.
 * It then reports the stored levels, whether or not they were renewed. The subtraction functions
 * touch no record: they work in place on the levels their caller supplies.
 */
#include "pipeline/black_balance.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "pipeline/bayer.h"
#include "pipeline/white_balance.h"

namespace orvalix {

namespace {

// Comparing before subtracting keeps the unsigned result from wrapping: 20 less 9 gives 11, while
// 5 less 9 gives 0.
template <class TSample>
TSample SubFloor(TSample s, TSample nLevel) {
    return s > nLevel ? static_cast<TSample>(s - nLevel) : TSample(0);
}

// The hook gets the levels as stored, after truncation and limiting, not the raw sums. They are
// copied to a local array inside the lock's scope so that the hook runs after this lock is
// released.
template <class TSample>
void StoreAndHandOver(ImagePipeline<TSample>& rec, const uint64_t aCount[3], const double aSum[3]) {
    SetBlackLevelsFromSums(rec, aCount, aSum);
    if (!rec.bCameraBlackLevel) return;
    uint16_t aLevel[3];
    {
        auto tables = rec.LockTablesShared();
        for (int i = 0; i < 3; ++i) aLevel[i] = rec.blackLevel[i];
    }
    if (auto hook = rec.pfnIspBb.Get()) hook.pfn(aLevel, hook.pCtx);
}

// The exchange tests and clears the request in one step, so one request serves one frame, and a
// request set after it stays pending for the next. On false, rc is left unwritten and must not be
// used.
template <class TSample>
bool TakeAbbRect(ImagePipeline<TSample>& rec, RECT& rc) {
    if (rec.bAbbPending.exchange(0) == 0) return false;
    auto tables = rec.LockTablesShared();
    rc = rec.rcAbbPix;
    return true;
}

}  // namespace

template <class TSample>
void SubtractBlackLevel(uint32_t nCode, const TSample aLevel[3], int32_t nWidth, int32_t nHeight, TSample* pFrame) {
    if (!pFrame || !aLevel || nWidth < 1 || nHeight < 1) return;
    for (int32_t y = 0; y < nHeight; ++y) {
        TSample* pRow = pFrame + size_t(y) * size_t(nWidth);
        // A row alternates between two colours, so two lookups serve the whole row. For
        // BAYER_RGGB, row 0 takes the levels of colours 0 and 1 (red, green), and row 1 those of 1
        // and 2 (green, blue).
        const TSample nEven = aLevel[BayerColorAt(nCode, 0, uint32_t(y))];
        const TSample nOdd = aLevel[BayerColorAt(nCode, 1, uint32_t(y))];
        int32_t x = 0;
        for (; x + 1 < nWidth; x += 2) {
            pRow[x] = SubFloor(pRow[x], nEven);
            pRow[x + 1] = SubFloor(pRow[x + 1], nOdd);
        }
        // With an odd width the last sample sits in an even column, hence the even level.
        if (x < nWidth) pRow[x] = SubFloor(pRow[x], nEven);
    }
}

template <class TSample>
void SubtractBlackLevelMono(TSample nLevel, size_t nSamples, TSample* pFrame) {
    if (!pFrame) return;
    for (size_t i = 0; i < nSamples; ++i) pFrame[i] = SubFloor(pFrame[i], nLevel);
}

template <class TSample>
void SetBlackLevelsFromSums(ImagePipeline<TSample>& rec, const uint64_t aCount[3], const double aSum[3]) {
    // Device sums may be negative or huge; the level is limited to the sample range.
    const double dMax = static_cast<double>((1u << std::min<unsigned>(rec.nBits, 16)) - 1);
    TSample aLevel[3];
    for (int i = 0; i < 3; ++i) {
        double v = aCount[i] ? aSum[i] / static_cast<double>(aCount[i]) : 0.0;
        // Written as a negated comparison so that a NaN from the device sums also becomes 0; a
        // plain test for v below 0 would let it through.
        if (!(v > 0.0)) v = 0.0;
        // The limit is applied while the value is still a double, because converting an
        // out-of-range double to an integer is undefined. A sum of 1000 over 3 samples gives 333;
        // with 10 bits, larger means stop at 1023.
        aLevel[i] = static_cast<TSample>(std::min(std::trunc(v), dMax));
    }
    rec.PutBlackLevel(aLevel);
}

template <class TSample>
void NotifyBlackBalanceResult(ImagePipeline<TSample>& rec) {
    unsigned short aOut[3];
    {
        // The lock covers only the copy, so the callback below runs without it and sees three
        // levels taken together.
        auto tables = rec.LockTablesShared();
        for (int i = 0; i < 3; ++i) aOut[i] = rec.blackLevel[i];
    }
    if (auto cb = rec.pfnBlackBalance.Get()) cb.pfn(aOut, cb.pCtx);
}

template <class TSample>
bool OnePushBlackBalance(ImagePipeline<TSample>& rec, const TSample* pFrame, size_t nFrameBytes,
                         const int32_t* pWindow, uint32_t nDecimation, uint32_t nCode) {
    RECT rc;
    if (!TakeAbbRect(rec, rc)) return false;
    const BalanceGeometry g = BalanceGeometryOf(rec, rc, pWindow, nDecimation);
    // Despite its name this is a byte count, which is why it can be compared with nFrameBytes.
    const size_t nSamples = size_t(g.nFrameWidth) * size_t(g.nFrameHeight) * sizeof(TSample);
    if (g.bMeasure) {
        uint64_t aCount[3];
        double aSum[3];
        if (rec.bCameraBlackLevel) {
            if (ReadTrailerTriple(pFrame, nFrameBytes, nSamples, kTrailerBbSums, aSum)) {
                if (IsTraceLogEnabled()) LogMessage("BlackBalanceInit, %f, %f, %f", aSum[0], aSum[1], aSum[2]);
                // The trailer read supplies three sums but no counts, so the rectangle's area
                // divides all three. In the other branch SumBySite fills in a count per colour.
                aCount[0] = aCount[1] = aCount[2] = static_cast<uint64_t>(g.nArea);
                StoreAndHandOver(rec, aCount, aSum);
            }
        } else if (pFrame && nFrameBytes >= nSamples) {
            SumBySite(pFrame, g, nCode, aCount, aSum);
            StoreAndHandOver(rec, aCount, aSum);
        }
    }
    // Placed outside the measuring test so that a request is answered even when no levels could be
    // obtained; the report then carries the previous ones. The true result likewise means that a
    // request was taken, not that the levels changed.
    NotifyBlackBalanceResult(rec);
    return true;
}

template <class TSample>
bool OnePushBlackBalanceMono(ImagePipeline<TSample>& rec, const TSample* pFrame, size_t nFrameBytes,
                             const int32_t* pWindow, uint32_t nDecimation) {
    RECT rc;
    if (!TakeAbbRect(rec, rc)) return false;
    const BalanceGeometry g = BalanceGeometryOf(rec, rc, pWindow, nDecimation);
    const size_t nSamples = size_t(g.nFrameWidth) * size_t(g.nFrameHeight) * sizeof(TSample);
    if (g.bMeasure) {
        uint64_t nCount = 0;
        double dSum = 0.0;
        bool bHave = false;
        if (rec.bCameraBlackLevel) {
            double aTrailer[3];
            bHave = ReadTrailerTriple(pFrame, nFrameBytes, nSamples, kTrailerWbSums, aTrailer);
            if (bHave && IsTraceLogEnabled()) LogMessage("BlackBalanceInit, %f, %f, %f", aTrailer[0], aTrailer[1], aTrailer[2]);
            dSum = aTrailer[0];
            nCount = static_cast<uint64_t>(g.nArea);
        } else if (pFrame && nFrameBytes >= nSamples) {
            uint64_t aCount[3];
            double aSum[3];
            // The colour code only decides how samples are split among the three sums. They are
            // added together again below, so the choice does not affect the mean.
            SumBySite(pFrame, g, BAYER_GBRG, aCount, aSum);
            nCount = aCount[0] + aCount[1] + aCount[2];
            dSum = aSum[0] + aSum[1] + aSum[2];
            bHave = true;
        }
        if (bHave) {
            // Repeating one sum and count gives three equal levels, which lets mono frames share
            // the colour path for storing and handing over.
            const uint64_t aCount[3] = {nCount, nCount, nCount};
            const double aSum[3] = {dSum, dSum, dSum};
            StoreAndHandOver(rec, aCount, aSum);
        }
    }
    NotifyBlackBalanceResult(rec);
    return true;
}

bool OnePushBlackBalanceRgb(ImagePipeline<uint8_t>& rec, const uint8_t* pImage, size_t nRowBytes,
                            const void* pReceived, size_t nReceivedBytes, const int32_t* pWindow,
                            uint32_t nDecimation) {
    RECT rc;
    if (!TakeAbbRect(rec, rc)) return false;
    const BalanceGeometry g = BalanceGeometryOf(rec, rc, pWindow, nDecimation);
    if (g.bMeasure) {
        uint64_t aCount[3];
        double aSum[3];
        if (rec.bCameraBlackLevel) {
            // The received frame is counted at two bytes a pixel, unlike the three-byte image
            // measured in the other branch, so the two sizes are not interchangeable.
            const size_t nSamples = size_t(g.nFrameWidth) * size_t(g.nFrameHeight) * 2;
            if (ReadTrailerTriple(pReceived, nReceivedBytes, nSamples, kTrailerBbSums, aSum)) {
                aCount[0] = aCount[1] = aCount[2] = static_cast<uint64_t>(g.nArea);
                StoreAndHandOver(rec, aCount, aSum);
            }
        } else if (pImage && nRowBytes >= size_t(g.nFrameWidth) * 3) {
            SumRgbRect(pImage, nRowBytes, g, aCount, aSum);
            StoreAndHandOver(rec, aCount, aSum);
        }
    }
    NotifyBlackBalanceResult(rec);
    return true;
}

// Levels are matched by byte position within the pixel, and rows are stepped by nRowBytes, so
// padding at a row's end stays untouched.
void SubtractBlackLevelRgb(const uint8_t aLevel[3], int32_t nWidth, int32_t nHeight, size_t nRowBytes,
                           uint8_t* pImage) {
    if (!pImage || !aLevel || nWidth < 1 || nHeight < 1) return;
    for (int32_t y = 0; y < nHeight; ++y) {
        uint8_t* p = pImage + size_t(y) * nRowBytes;
        for (int32_t x = 0; x < nWidth; ++x, p += 3) {
            for (int c = 0; c < 3; ++c) p[c] = SubFloor(p[c], aLevel[c]);
        }
    }
}

// The template bodies live in this source file, so other sources can link only to the sample types
// instantiated here. The RGB functions are ordinary functions and need no entry.
#define ORVALIX_BB_INSTANTIATE(T)                                                                              \
    template void SubtractBlackLevel<T>(uint32_t, const T[3], int32_t, int32_t, T*);                          \
    template void SubtractBlackLevelMono<T>(T, size_t, T*);                                                   \
    template void SetBlackLevelsFromSums<T>(ImagePipeline<T>&, const uint64_t[3], const double[3]);           \
    template void NotifyBlackBalanceResult<T>(ImagePipeline<T>&);                                             \
    template bool OnePushBlackBalance<T>(ImagePipeline<T>&, const T*, size_t, const int32_t*, uint32_t,       \
                                         uint32_t);                                                           \
    template bool OnePushBlackBalanceMono<T>(ImagePipeline<T>&, const T*, size_t, const int32_t*, uint32_t);

ORVALIX_BB_INSTANTIATE(uint8_t)
ORVALIX_BB_INSTANTIATE(uint16_t)

#undef ORVALIX_BB_INSTANTIATE

}  // namespace orvalix
