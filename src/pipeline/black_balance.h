// Black balance: the black-level stage on raw frames and the one-push measurement of the levels.
// Threads as in white_balance.h: the one-push functions run on the frame thread without the shared
// table lock held; the stages get the levels from their caller (copied under LockTablesShared).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/image_pipeline.h"

namespace orvalix {

// Every sample of a site of colour k becomes s - aLevel[k] when s > aLevel[k], else 0.
template <class TSample>
void SubtractBlackLevel(uint32_t nCode, const TSample aLevel[3], int32_t nWidth, int32_t nHeight, TSample* pFrame);

// The mono form: nLevel off each of nSamples samples, floor 0.
template <class TSample>
void SubtractBlackLevelMono(TSample nLevel, size_t nSamples, TSample* pFrame);

// Levels sum / count per colour, truncated and limited to 0 .. 2^nBits - 1; a count of 0 gives 0.
// Stores them as the record's black levels.
template <class TSample>
void SetBlackLevelsFromSums(ImagePipeline<TSample>& rec, const uint64_t aCount[3], const double aSum[3]);

// Reports the current levels through pfnBlackBalance.
template <class TSample>
void NotifyBlackBalanceResult(ImagePipeline<TSample>& rec);

// The one-push black balance of a raw colour frame (before the black-level stage). Does nothing and
// returns false unless bAbbPending was set; otherwise clears it, measures inside rcAbbPix (the
// trailer's black-balance sums with bCameraBlackLevel, then also hands the levels to pfnIspBb) and
// reports, also when nothing could be measured. Arguments as OnePushWhiteBalance.
template <class TSample>
bool OnePushBlackBalance(ImagePipeline<TSample>& rec, const TSample* pFrame, size_t nFrameBytes,
                         const int32_t* pWindow, uint32_t nDecimation, uint32_t nCode);

// The mono form: one mean over the rectangle (with bCameraBlackLevel the trailer's sum at byte 24
// divided by the rectangle's area) stored in all three levels.
template <class TSample>
bool OnePushBlackBalanceMono(ImagePipeline<TSample>& rec, const TSample* pFrame, size_t nFrameBytes,
                             const int32_t* pWindow, uint32_t nDecimation);

// The RGB-input form (8-bit record), image and received frame as OnePushWhiteBalanceRgb: the three
// channel means (with bCameraBlackLevel the trailer's black-balance sums over the area).
bool OnePushBlackBalanceRgb(ImagePipeline<uint8_t>& rec, const uint8_t* pImage, size_t nRowBytes,
                            const void* pReceived, size_t nReceivedBytes, const int32_t* pWindow,
                            uint32_t nDecimation);

// Each sample of a three-byte pixel minus the level of its channel, floor 0.
void SubtractBlackLevelRgb(const uint8_t aLevel[3], int32_t nWidth, int32_t nHeight, size_t nRowBytes,
                           uint8_t* pImage);

}  // namespace orvalix
