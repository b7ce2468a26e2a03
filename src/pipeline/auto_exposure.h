// Software auto exposure: brightness metering of raw frames, light-flicker rounding and the
// five-state exposure/gain controller.
//
// The controller is a pure function of an AeState snapshot and one measured brightness, so it can
// be driven without a pipeline. AeProcessFrame is the capture thread's per-frame entry: it meters,
// runs the controller on a snapshot taken under the record's aeMutex, writes the result back under
// the same lock and calls the record's pfnAeFeedback only after the lock is released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvalix.h"
#include "pipeline/image_pipeline.h"

namespace orvalix {

// Brightness at and above which a frame counts as saturated.
inline constexpr int32_t kAeSaturated = 230;
// |brightness - target| at or below which the loop is settled.
inline constexpr int32_t kAeTolerance = 4;
// Bytes of the auto-exposure sums at the start of the frame trailer.
inline constexpr size_t kAeTrailerBytes = 24;

// ---- metering ---------------------------------------------------------------------------------
//
// Each returns the brightness 0..255 inside rc, or -1 when the rectangle is empty after clipping
// (left/top below 0 become 0, right is capped at width - 1 and bottom at height - 1) or when the
// frame of nFrameBytes is too short for the samples (and, with hardware sums, the 24 trailer bytes
// behind them). Rectangle rows count from the bottom of the image: row y is buffer row height-1-y.

// 8-bit raw samples. nSumBits: bit depth of the trailer sums (each sum is divided by
// 2^(nSumBits-8) above 8 bits).
int32_t GetAverageIntensityByte(int32_t nWidth, int32_t nHeight, const RECT& rc, uint32_t nSumBits, bool bHwSums,
                                const uint8_t* pFrame, size_t nFrameBytes);

// Raw samples of 9..16 bits in 16-bit words; the mean is divided by 2^(nBits-8).
int32_t GetAverageIntensityUshort(int32_t nWidth, int32_t nHeight, const RECT& rc, uint32_t nBits, bool bHwSums,
                                  const uint16_t* pFrame, size_t nFrameBytes);

// Packed YUV of pixel format 6 (luma in bytes 2 and 3 of every 4-byte group) or 11 (luma in the
// second byte of every pair); rows are 2 x width bytes. Luma goes through aLumaExpand.
int32_t GetAverageIntensityYuv(int32_t nWidth, int32_t nHeight, const RECT& rc, const uint8_t* pFrame,
                               const int32_t aLumaExpand[256], bool bHwSums, uint32_t nPixelFormat, uint32_t nSumBits,
                               size_t nFrameBytes);

// First plane of pixel formats 9 (bytes) and 10 (16-bit samples of nBits, scaled down to 8 bits);
// the value is (3 x sum / 2) / pixel count.
int32_t GetAverageIntensityPlane(int32_t nWidth, int32_t nHeight, const RECT& rc, const uint8_t* pFrame,
                                 uint32_t nPixelFormat, uint32_t nBits, size_t nFrameBytes);

// ---- light-flicker rounding ---------------------------------------------------------------------

struct FlickerConfig {
    bool bPipeline = true;        // a pipeline exists
    bool bHzCapable = false;      // the model has light-flicker control
    bool bFlickerAlways = false;  // PRIVATEFLAG_FLICKER_ALWAYS
    bool bAutoExpo = false;
    int32_t nHz = HZ_DC;
    uint32_t nSensorMaxExpoTime = 0;
};

// The time to be programmed for t microseconds. A sensor maximum below one period leaves t unchanged
// (no whole period fits).
uint32_t RoundToFlickerPeriod(const FlickerConfig& cfg, uint32_t t);
bool IsAntiFlickerActive(const FlickerConfig& cfg);

// The same on a live record (null: no pipeline), reading the private flag and the record's settings.
template <class TSample>
FlickerConfig FlickerConfigOf(const ImagePipeline<TSample>* p);
template <class TSample>
uint32_t RoundToFlickerPeriod(const ImagePipeline<TSample>* p, uint32_t t);
template <class TSample>
bool IsAntiFlickerActive(const ImagePipeline<TSample>* p);

// ---- controller -------------------------------------------------------------------------------

// Everything the controller reads and writes, copied out of a record under aeMutex.
struct AeState {
    // settings
    int32_t nTarget = 120;
    bool bGainAllowed = true;
    FlickerConfig flicker;
    uint32_t aeMinExpoTime = 0, aeMaxExpoTime = 0;
    uint16_t aeMinGain = 100, aeMaxGain = 100;
    // operating point
    uint32_t nExpoTime = 0;
    uint16_t nGain = 100;
    uint32_t lastExpoTime = 0;
    uint16_t lastGain = 0;
    // controller
    uint32_t aeFrameCounter = 0;
    uint32_t aeStatus = 0;
    int32_t aeRefBri[4] = {};
    uint32_t aeRefExpTime[4] = {};
    uint32_t aeRefGain[4] = {};
    int32_t aeLastBri = 0;
    uint32_t nProposedExpoTime = 0;
    uint32_t nProposedGain = 0;
};

struct AeStepResult {
    bool bChanged = false;  // the result callback is to be called with (nExpoTime, nGain)
    uint32_t nExpoTime = 0;
    uint16_t nGain = 0;
};

// One frame of brightness nBri (-1: not metered) through the controller.
AeStepResult AeControllerStep(AeState& s, int32_t nBri);

// The controller's two decisions, exposed for tests; both read the state as it stands.
bool AeNeedsAdjust(const AeState& s, int32_t nBri, bool bGainAllowed);
// Writes nTn (always, for states 1..4) and nGn (only while gain is allowed); nothing for other states.
void AeComputeExposure(const AeState& s, uint32_t& nTn, uint32_t& nGn, bool bGainAllowed);

// ---- record glue ------------------------------------------------------------------------------

template <class TSample>
AeState AeLoadState(const ImagePipeline<TSample>& rec);  // caller holds aeMutex
template <class TSample>
void AeStoreState(ImagePipeline<TSample>& rec, const AeState& s);  // caller holds aeMutex

// Brightness of one frame with the metering function of the record's pixel format and bit depth,
// or -1 (not metered, also for pixel formats 5, 7 and 8). pRegion: the frame's region in bottom-up
// rows, or null for the whole frame.
template <class TSample>
int32_t AeMeterFrame(ImagePipeline<TSample>& rec, const void* pData, size_t nFrameBytes, const RECT* pRegion);

// The capture thread's per-frame step, called after defect correction and before the frame is
// queued, only when auto exposure is on and the camera is not in trigger mode. pData is the raw
// frame as grabbed (nFrameBytes long, trailer included); pRegion is the frame's region of interest
// with top and bottom counted from the bottom of the image, or null. When the exposure time or gain
// changed it calls pfnAeFeedback (outside every record lock) with the new pair. Returns true when
// it did.
template <class TSample>
bool AeProcessFrame(ImagePipeline<TSample>& rec, const void* pData, size_t nFrameBytes, const RECT* pRegion);

extern template FlickerConfig FlickerConfigOf<uint8_t>(const ImagePipeline<uint8_t>*);
extern template FlickerConfig FlickerConfigOf<uint16_t>(const ImagePipeline<uint16_t>*);
extern template uint32_t RoundToFlickerPeriod<uint8_t>(const ImagePipeline<uint8_t>*, uint32_t);
extern template uint32_t RoundToFlickerPeriod<uint16_t>(const ImagePipeline<uint16_t>*, uint32_t);
extern template bool IsAntiFlickerActive<uint8_t>(const ImagePipeline<uint8_t>*);
extern template bool IsAntiFlickerActive<uint16_t>(const ImagePipeline<uint16_t>*);
extern template AeState AeLoadState<uint8_t>(const ImagePipeline<uint8_t>&);
extern template AeState AeLoadState<uint16_t>(const ImagePipeline<uint16_t>&);
extern template void AeStoreState<uint8_t>(ImagePipeline<uint8_t>&, const AeState&);
extern template void AeStoreState<uint16_t>(ImagePipeline<uint16_t>&, const AeState&);
extern template int32_t AeMeterFrame<uint8_t>(ImagePipeline<uint8_t>&, const void*, size_t, const RECT*);
extern template int32_t AeMeterFrame<uint16_t>(ImagePipeline<uint16_t>&, const void*, size_t, const RECT*);
extern template bool AeProcessFrame<uint8_t>(ImagePipeline<uint8_t>&, const void*, size_t, const RECT*);
extern template bool AeProcessFrame<uint16_t>(ImagePipeline<uint16_t>&, const void*, size_t, const RECT*);

}  // namespace orvalix
