// White balance of raw Bayer frames: the temperature/tint model's inverse, the one-push
// measurement and its result, the white-balance LUT stage, and the Bayer code of a shifted window.
// The forward model (TempToRgb, TempTintToGains) and the LUT builder (UpdateWbLuts) live with the
// other table builders in pipeline_tables.h / image_pipeline.h.
//
// Threads: the one-push functions run on the frame thread and must be called without the shared
// table lock held (they take mtxSettings to store their result and call the result callback);
// ApplyRawWbLut reads the record's tables, so its caller holds LockTablesShared around it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvalix.h"
#include "pipeline/image_pipeline.h"

namespace orvalix {

// Trailer offsets of the white-balance and black-balance sum triples; the trailer follows the
// frame's samples.
inline constexpr size_t kTrailerWbSums = 24;
inline constexpr size_t kTrailerBbSums = 48;

// Code of a window starting at column x and row y, as the raw FourCC report names it: even offsets
// keep the code; odd offsets follow the fixed table of the library (codes above 3 count as 3).
uint32_t AdjustBayerCode(uint32_t nCode, int32_t x, int32_t y);
// Code whose site table (BayerSiteTable) gives the colours of the shifted window, for the stages
// that read colours through that table.
uint32_t AdjustBayerCodeForSites(uint32_t nCode, int32_t x, int32_t y);

struct TempTint {
    int32_t nTemp = 6503;
    int32_t nTint = 1000;
    bool bInRange = true;  // 2000..15000 K and 200..2500
};

// Temperature and tint of three 256-based gains, by bisection on the daylight model (10 K).
TempTint GainsToTempTint(int32_t gR, int32_t gG, int32_t gB);

// ---- one-push measurement geometry --------------------------------------------------------------

struct BalanceGeometry {
    int32_t nFrameWidth = 0, nFrameHeight = 0;  // samples of the buffer (after decimation)
    int64_t nArea = 0;                          // pixels of the clipped rectangle before decimation
    RECT rcBuffer{};                            // the rectangle in buffer pixels, rows from the bottom
    bool bMeasure = false;                      // false: outside the window or empty after clipping
};

// The frame is the window (left, top, right, bottom in frame pixels, rows from the bottom like the
// rectangle) or, without one, nWidth x nHeight; a decimation k > 1 divides every size and bound by k
// and rounds it down to even. The rectangle must lie inside the window and is made relative to it,
// then clipped (left/top at least 0, right at most width - 1, bottom at most height - 1).
template <class TSample>
BalanceGeometry BalanceGeometryOf(const ImagePipeline<TSample>& rec, const RECT& rc, const int32_t* pWindow,
                                  uint32_t nDecimation);

// Samples of the rectangle added up by the colour of their site (code nCode, buffer row and column
// parities), with their counts.
template <class TSample>
void SumBySite(const TSample* pFrame, const BalanceGeometry& g, uint32_t nCode, uint64_t aCount[3], double aSum[3]);

// Reads the triple at nOffset of the trailer behind nSampleBytes of samples; false when the frame of
// nFrameBytes does not hold it.
bool ReadTrailerTriple(const void* pFrame, size_t nFrameBytes, size_t nSampleBytes, size_t nOffset, double aSum[3]);

// ---- one-push result ----------------------------------------------------------------------------

// Gains from per-colour sums and counts. A count of 0 is no measurement: nothing changes and false
// is returned. Otherwise stores the gains (and, in temperature/tint mode, nTemp and nTint) and
// rebuilds the LUTs.
template <class TSample>
bool ComputeAwbGains(ImagePipeline<TSample>& rec, const uint64_t aCount[3], const double aSum[3]);

// Reports the current result: temperature/tint mode through pfnTempTint, RGB-gain mode through
// pfnWbGain with the gains minus 128.
template <class TSample>
void NotifyWbResult(ImagePipeline<TSample>& rec);

// The one-push white balance of a raw colour frame. Does nothing and returns false unless
// bAwbPending was set; otherwise clears it, measures inside rcAwbPix (trailer sums with
// bCameraIsp), computes the gains and reports, also when nothing could be measured.
// pFrame: the frame's samples (nFrameBytes long, trailer included); pWindow / nDecimation as in
// BalanceGeometryOf; nCode: the frame's Bayer code.
template <class TSample>
bool OnePushWhiteBalance(ImagePipeline<TSample>& rec, const TSample* pFrame, size_t nFrameBytes,
                         const int32_t* pWindow, uint32_t nDecimation, uint32_t nCode);

// The RGB-input form (8-bit record): pImage holds three-byte pixels red, green, blue, rows bottom-up
// (rectangle row y is image row y) nRowBytes apart, of the frame size BalanceGeometryOf gives; the
// trailer sums come from the frame as received (two bytes per pixel, nReceivedBytes long).
bool OnePushWhiteBalanceRgb(ImagePipeline<uint8_t>& rec, const uint8_t* pImage, size_t nRowBytes,
                            const void* pReceived, size_t nReceivedBytes, const int32_t* pWindow,
                            uint32_t nDecimation);

// Sums and counts of the three channels of the rectangle of such an image.
void SumRgbRect(const uint8_t* pImage, size_t nRowBytes, const BalanceGeometry& g, uint64_t aCount[3],
                double aSum[3]);

// ---- stage ------------------------------------------------------------------------------------

// Every sample through the LUT of its site's colour; each LUT covers every value of the sample
// type (256 or 65,536 entries, as the record's tables do).
template <class TSample>
void ApplyRawWbLut(uint32_t nCode, const TSample* pLutR, const TSample* pLutG, const TSample* pLutB, int32_t nWidth,
                   int32_t nHeight, TSample* pFrame);

// The RGB-input form: every sample of a three-byte pixel through the LUT of its channel.
void ApplyRgbWbLut(const uint8_t* pLutR, const uint8_t* pLutG, const uint8_t* pLutB, int32_t nWidth, int32_t nHeight,
                   size_t nRowBytes, uint8_t* pImage);

}  // namespace orvalix
