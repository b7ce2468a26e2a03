// The level stage (black and white points per channel, or one grey pair), its grey variant, and
// the automatic level range from the frame histograms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix {

template <class TSample>
class ImagePipeline;

// The level stage in place on nRows rows of nStride samples from pRows, nWidth pixels of nSamples
// (3 or 4) samples, R, G, B in samples 0..2. Chrome: all three samples become pLutY[y], y = the
// truncated luma sum pLuma[0][R] + pLuma[1][G] + pLuma[2][B] (8-bit: RgbToGreyLut; 16-bit: y limited
// to the table). Otherwise each sample goes through the table of its channel. Tables have
// ImagePipeline<TSample>::N entries (the record's LevelLut(0..3) and Luma(0..2)).
template <class TSample>
void ApplyLevelLuts(bool bChrome, const TSample* pLutY, const double* const pLuma[3], const TSample* pLutR,
                    const TSample* pLutG, const TSample* pLutB, int32_t nWidth, int32_t nRows, TSample* pRows,
                    size_t nStride, unsigned nSamples);

// 8-bit grey through a table: y = the truncated luma sum modulo 256; all three samples := pLut[y].
void RgbToGreyLut(const uint8_t* pLut, const double* const pLuma[3], int32_t nWidth, int32_t nRows, uint8_t* pRows,
                  size_t nStride, unsigned nSamples);

// The level stage of a record (tables read under the shared table lock, which the caller holds).
template <class TSample>
void ApplyRecordLevels(const ImagePipeline<TSample>& rec, bool bChrome, int32_t nWidth, int32_t nRows,
                       TSample* pRows, size_t nStride, unsigned nSamples);

// Low and high points of four 256-bin histograms (fractions of the pixel count): the bins where the
// running sums from either end come nearest 0.006, the smallest low and the largest high.
void LevelRangeFromHistograms(const float aHist[4][256], uint8_t* pLow, uint8_t* pHigh);

// The automatic level range on a record: copies its histograms under histMutex (all zero when p is
// null), computes the points and, with a record, sets (low x 4, high x 4) through PutLevelRange.
// pLow and pHigh, when not null, receive the points. Takes mtxSettings; call with no table lock held.
template <class TSample>
void LevelRangeAutoOn(ImagePipeline<TSample>* p, uint8_t* pLow, uint8_t* pHigh);

}  // namespace orvalix
