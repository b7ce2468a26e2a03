/*
 * Splits the work image into row stripes, runs one stage function on all of them and joins their
 * histogram counts. RunStripeStages sizes the rows and calls RunStripeRows, which publishes a job,
 * dispatches the workers, runs the frame thread's own stripe and waits. Workers enter through
 * RunWorkerStripe and rebuild their stripe from the job and their per-worker fields in the record.
 * The counts may be merged only after that wait, when no stripe is still adding to them.
 */
#include "pipeline/stripes.h"


#include "pipeline/demosaic.h"
#include "pipeline/histogram.h"

namespace orvalix {

template <class T>
uint32_t WorkPixelSamples(const ImagePipeline<T>& rec) {
    // The sample type alone tells the two records apart, so the branch is settled at compile time.
    if constexpr (sizeof(T) == 1) {
        return rec.nOutBytes;
    } else {
        return rec.nOutFormat == OUTFMT_GREY8 || rec.nOutFormat == OUTFMT_GREY16 ? 1 : 3;
    }
}

template <class T>
size_t WorkRowBytes(const ImagePipeline<T>& rec, int32_t nWidth) {
    const uint32_t nSamples = WorkPixelSamples(rec);
    if (nWidth < 1 || nSamples == 0) return 0;
    return DemosaicRowSamples<T>(nWidth, static_cast<int>(nSamples)) * sizeof(T);
}

namespace {

// A single-sample image is counted as grey whatever the flag, and the merge must agree.
template <class T>
bool StripeGrey(const ImagePipeline<T>& rec) {
    return rec.nStripeChrome != 0 || WorkPixelSamples(rec) < 3;
}

}  // namespace

template <class T>
void CountStripeHistogram(ImagePipeline<T>& rec, const StripeRows& stripe) {
    if (!stripe.bCountHistogram || !stripe.aHistCount) return;
    AccumulateHistogram(rec, stripe.bGrey, stripe.pRows, stripe.nWidth, stripe.nRows, false, stripe.aHistCount);
}

template <class T>
void RunWorkerStripe(ImagePipeline<T>& rec, uint32_t nWorker) {
    const StripeJob<T>* pJob = rec.pStripeJob;
    // The index limit protects the per-worker arrays and matches the cap of three in
    // MergeStripeHistograms.
    if (!pJob || !pJob->pfnBody || nWorker >= 3) return;
    StripeRows stripe;
    stripe.pRows = rec.pStripeData[nWorker];
    stripe.nRows = rec.nStripeRows[nWorker];
    // Worker stripes are equally tall, so the index gives the start: 10 rows with 3 workers is 2
    // rows each, worker 2 starts at row 4, and the frame thread takes rows 6..9.
    stripe.nFirstRow = rec.nStripeRows[nWorker] * static_cast<int32_t>(nWorker);
    stripe.nWidth = pJob->nWidth;
    stripe.nRowBytes = pJob->nRowBytes;
    stripe.bGrey = StripeGrey(rec);
    stripe.bCountHistogram = pJob->bCountHistogram;
    stripe.aHistCount = rec.aHistCountWorkers[nWorker];
    pJob->pfnBody(rec, stripe);
}

template <class T>
uint32_t RunStripeRows(ImagePipeline<T>& rec, uint8_t* pImage, int32_t nWidth, size_t nRowBytes, int32_t nHeight,
                       bool bCountHistogram, StripeBodyFn<T> pfnBody) {
    if (!pfnBody || !pImage || nHeight < 1 || nRowBytes == 0) return 0;
    // The job lives on this stack frame and workers read it through a pointer, so this function
    // must not return before WaitStripes.
    StripeJob<T> job;
    job.pfnBody = pfnBody;
    job.pImage = pImage;
    job.nWidth = nWidth;
    job.nRowBytes = nRowBytes;
    job.bCountHistogram = bCountHistogram;

    const uint32_t n = rec.UseWorkers() ? rec.nWorkers.load(std::memory_order_acquire) : 0;
    int32_t nOwnFirst = 0;
    if (n > 0) {
        // The job and the hook have to be in place before the dispatch, because a worker may start
        // on its stripe at once.
        rec.pStripeJob = &job;
        rec.pfnStripeStages = &RunWorkerStripe<T>;
        nOwnFirst = rec.DispatchStripes(pImage, nHeight, nRowBytes);  // sets nStripeChrome
    } else {
        // Without a dispatch nothing else refreshes the flag, and StripeGrey reads it just below.
        rec.nStripeChrome = ParamLoad(rec.params.bChrome);
    }

    StripeRows own;
    // With no workers nOwnFirst is 0, so this stripe is the whole image.
    own.pRows = pImage + size_t(nOwnFirst) * nRowBytes;
    own.nFirstRow = nOwnFirst;
    own.nRows = nHeight - nOwnFirst;
    own.nWidth = nWidth;
    own.nRowBytes = nRowBytes;
    own.bGrey = StripeGrey(rec);
    own.bCountHistogram = job.bCountHistogram;
    // The frame thread counts into the record's main arrays and workers into their own, so no
    // count needs a lock.
    own.aHistCount = rec.aHistCount;
    pfnBody(rec, own);

    if (n > 0) {
        rec.WaitStripes();
        // The pointer is cleared after the wait; clearing it earlier could make a late worker skip
        // its rows in RunWorkerStripe.
        rec.pStripeJob = nullptr;
    }
    return n;
}

template <class T>
void RunStripeStages(ImagePipeline<T>& rec, uint8_t* pImage, int32_t nWidth, int32_t nHeight,
                     StripeBodyFn<T> pfnBody) {
    const size_t nRowBytes = WorkRowBytes(rec, nWidth);
    if (!pfnBody || !pImage || nHeight < 1 || nRowBytes == 0) return;
    // One read serves both the stripes and the merge, so a flag that changes during the frame
    // cannot make them disagree.
    const bool bCount = rec.bHistPending.load(std::memory_order_relaxed) != 0;
    const uint32_t n = RunStripeRows(rec, pImage, nWidth, nRowBytes, nHeight, bCount, pfnBody);
    if (bCount) MergeStripeHistograms(rec, n, StripeGrey(rec), nWidth, nHeight);
}

template <class T>
void MergeStripeHistograms(ImagePipeline<T>& rec, uint32_t nWorkers, bool bGrey, int32_t nWidth, int32_t nHeight) {
    if (nWorkers > 3) nWorkers = 3;
    uint64_t aSum[4][256];
    // For grey only array 0 is summed and the rest of aSum stays unset, so bGrey must go to
    // StoreHistogram with it.
    const unsigned nArrays = bGrey ? 1 : 4;
    for (unsigned a = 0; a < nArrays; ++a) {
        for (unsigned v = 0; v < 256; ++v) {
            // Each bin is a plain sum: 5 from the frame thread and 3 and 4 from two workers store
            // 12.
            uint64_t s = rec.aHistCount[a][v];
            for (uint32_t i = 0; i < nWorkers; ++i) s += rec.aHistCountWorkers[i][a][v];
            aSum[a][v] = s;
        }
    }
    // The factors are widened before multiplying so that a large image does not overflow 32 bits.
    const uint64_t nPixels = nWidth > 0 && nHeight > 0 ? uint64_t(nWidth) * uint64_t(nHeight) : 0;
    StoreHistogram(rec, aSum, nPixels, bGrey);
}

#define ORVALIX_STRIPES_INSTANCE(T)                                                                      \
    template uint32_t WorkPixelSamples<T>(const ImagePipeline<T>&);                                      \
    template size_t WorkRowBytes<T>(const ImagePipeline<T>&, int32_t);                                   \
    template void CountStripeHistogram<T>(ImagePipeline<T>&, const StripeRows&);                         \
    template void RunWorkerStripe<T>(ImagePipeline<T>&, uint32_t);                                       \
    template void RunStripeStages<T>(ImagePipeline<T>&, uint8_t*, int32_t, int32_t, StripeBodyFn<T>);    \
    template uint32_t RunStripeRows<T>(ImagePipeline<T>&, uint8_t*, int32_t, size_t, int32_t, bool,            \
                                       StripeBodyFn<T>);                                                     \
    template void MergeStripeHistograms<T>(ImagePipeline<T>&, uint32_t, bool, int32_t, int32_t);

ORVALIX_STRIPES_INSTANCE(uint8_t)
ORVALIX_STRIPES_INSTANCE(uint16_t)

}  // namespace orvalix
