// The per-stripe stages of a colour frame, shared between the frame thread and the stripe workers.
//
// The work image is split by whole rows in memory order: with n workers and H rows, U = H / (n + 1);
// worker i takes rows U x i .. U x (i + 1) - 1, the frame thread rows n x U .. H - 1 (the top of the
// bottom-up image). Every stripe gets the same grey flag (nStripeChrome, read once per frame) and a
// count set of its own thread, so the result does not depend on the number of workers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/image_pipeline.h"

namespace orvalix {

// Samples per pixel of the work image: the 8-bit record steps by nOutBytes, the 16-bit record by
// three samples for the colour formats and one for the grey formats.
template <class T>
uint32_t WorkPixelSamples(const ImagePipeline<T>& rec);

// Bytes per work-image row of nWidth pixels (padded to a multiple of 4 bytes); 0 when nWidth is
// below 1 or the size overflows.
template <class T>
size_t WorkRowBytes(const ImagePipeline<T>& rec, int32_t nWidth);

// One stripe of the work image as a stage sees it.
struct StripeRows {
    uint8_t* pRows = nullptr;             // first row of the stripe in memory
    int32_t nFirstRow = 0;                // its row index in the work image (rows from the bottom)
    int32_t nRows = 0;                    // may be 0 when the image has fewer rows than stripes
    int32_t nWidth = 0;                   // pixels per row
    size_t nRowBytes = 0;
    bool bGrey = false;                   // the frame's nStripeChrome, or a single-sample image
    bool bCountHistogram = false;         // the frame's bHistPending, read once per frame
    uint32_t (*aHistCount)[256] = nullptr;  // this thread's four count arrays (luminance, R, G, B)
};

// The stages of one stripe, in the frame's stage order. Runs on the frame thread or a worker, so it
// may write only the stripe's rows and its own count arrays, and take no lock. Its histogram stage
// is CountStripeHistogram, which the merge relies on.
template <class T>
using StripeBodyFn = void (*)(ImagePipeline<T>& rec, const StripeRows& stripe);

template <class TSample>
struct StripeJob {
    StripeBodyFn<TSample> pfnBody = nullptr;
    uint8_t* pImage = nullptr;
    int32_t nWidth = 0;
    size_t nRowBytes = 0;
    bool bCountHistogram = false;
};

// The histogram stage of a stripe: when stripe.bCountHistogram, counts its rows into its own arrays
// with its grey flag, without normalising.
template <class T>
void CountStripeHistogram(ImagePipeline<T>& rec, const StripeRows& stripe);

// Runs pfnBody over every row of the work image (nWidth x nHeight pixels, WorkRowBytes rows):
// split between the workers and the frame thread when rec.UseWorkers(), else once over the whole
// image. Then, when bHistPending was set, the counts of all stripes become aHistogram
// (MergeStripeHistograms); the histogram callback is NotifyHistogram's.
// Frame thread only, inside EnterFrame and under the shared table lock (the workers read the tables
// inside that window).
template <class T>
void RunStripeStages(ImagePipeline<T>& rec, uint8_t* pImage, int32_t nWidth, int32_t nHeight,
                     StripeBodyFn<T> pfnBody);

// Runs pfnBody over nHeight rows of nRowBytes from pImage, split as RunStripeStages splits the work
// image, with no histogram merge (bCountHistogram only reaches the stripes); returns the number of
// workers that took a stripe. The same thread and lock conditions as RunStripeStages.
template <class T>
uint32_t RunStripeRows(ImagePipeline<T>& rec, uint8_t* pImage, int32_t nWidth, size_t nRowBytes, int32_t nHeight,
                       bool bCountHistogram, StripeBodyFn<T> pfnBody);

// The worker hook RunStripeStages installs in pfnStripeStages: runs the frame's body on stripe i.
template <class T>
void RunWorkerStripe(ImagePipeline<T>& rec, uint32_t nWorker);

// aHistogram := (aHistCount + the counts of workers 0 .. nWorkers - 1) / (nWidth x nHeight), under
// histMutex; with bGrey all four arrays receive the luminance result.
template <class T>
void MergeStripeHistograms(ImagePipeline<T>& rec, uint32_t nWorkers, bool bGrey, int32_t nWidth, int32_t nHeight);

}  // namespace orvalix
