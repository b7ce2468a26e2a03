// The pipeline's parameter snapshot: 136 bytes, little-endian, a stored format (presets carry it,
// bit-depth swaps copy it between the two records).
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orvalix {

// Processing-flag bits of nProcFlags.
inline constexpr uint8_t PROC_WB = 0x01;
inline constexpr uint8_t PROC_CURVE = 0x02;
inline constexpr uint8_t PROC_LINEAR = 0x04;
inline constexpr uint8_t PROC_COLOR = 0x08;
inline constexpr uint8_t PROC_FFC_DFC = 0x10;
inline constexpr uint8_t PROC_BB = 0x20;
inline constexpr uint8_t PROC_THREADED = 0x40;
inline constexpr uint8_t PROC_USE_WORKERS = 0x80;
inline constexpr uint8_t PROC_STAGE_MASK = 0x3f;
inline constexpr uint8_t PROC_WORKER_MASK = PROC_THREADED | PROC_USE_WORKERS;

inline constexpr int32_t FLIP_MIRROR = 0x1;
inline constexpr int32_t FLIP_VERTICAL = 0x2;

inline constexpr int32_t HZ_60 = 0;
inline constexpr int32_t HZ_50 = 1;
inline constexpr int32_t HZ_DC = 2;

// nOrientFlags bits.
inline constexpr uint32_t ORIENT_NEGATIVE = 0x01;
inline constexpr uint32_t ORIENT_AE_NO_GAIN = 0x04;
inline constexpr uint32_t ROT_90 = 0x08;
inline constexpr uint32_t ROT_180 = 0x10;
inline constexpr uint32_t ROT_270 = 0x20;
inline constexpr uint32_t ORIENT_CONV_GAIN = 0x40;

// Normalised rectangles are in units of 1/10,000,000 of the frame width and height.
inline constexpr int32_t NORM_RECT_UNITS = 10000000;
inline constexpr int32_t NORM_RECT_LO = 4000000;
inline constexpr int32_t NORM_RECT_HI = 6000000;

struct NormRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct PipelineParams {
    uint8_t nProcFlags;
    uint8_t nAeTarget;
    uint16_t nAeGain;
    int32_t bAutoExpo;
    int32_t nExpoTime;
    int32_t nHue;
    int32_t nSaturation;
    int32_t nBrightness;
    int32_t nContrast;
    int32_t nGamma;
    int32_t bChrome;
    int32_t nFlip;
    int32_t nTemp;
    int32_t nTint;
    uint8_t aLevelLow[4];
    uint8_t aLevelHigh[4];
    NormRect rcAe;
    NormRect rcAwb;
    int32_t bVignetEnable;
    uint8_t aReserved[4];
    double dVignetAmount;
    double dVignetMidPoint;
    int32_t nHz;
    uint32_t nOrientFlags;
    NormRect rcAbb;
};

static_assert(std::endian::native == std::endian::little, "the stored snapshot is little-endian");
static_assert(sizeof(double) == 8 && sizeof(NormRect) == 16);
static_assert(std::is_standard_layout_v<PipelineParams> && std::is_trivially_copyable_v<PipelineParams>);
static_assert(sizeof(PipelineParams) == 136);
static_assert(offsetof(PipelineParams, nProcFlags) == 0);
static_assert(offsetof(PipelineParams, nAeTarget) == 1);
static_assert(offsetof(PipelineParams, nAeGain) == 2);
static_assert(offsetof(PipelineParams, bAutoExpo) == 4);
static_assert(offsetof(PipelineParams, nExpoTime) == 8);
static_assert(offsetof(PipelineParams, nHue) == 12);
static_assert(offsetof(PipelineParams, nSaturation) == 16);
static_assert(offsetof(PipelineParams, nBrightness) == 20);
static_assert(offsetof(PipelineParams, nContrast) == 24);
static_assert(offsetof(PipelineParams, nGamma) == 28);
static_assert(offsetof(PipelineParams, bChrome) == 32);
static_assert(offsetof(PipelineParams, nFlip) == 36);
static_assert(offsetof(PipelineParams, nTemp) == 40);
static_assert(offsetof(PipelineParams, nTint) == 44);
static_assert(offsetof(PipelineParams, aLevelLow) == 48);
static_assert(offsetof(PipelineParams, aLevelHigh) == 52);
static_assert(offsetof(PipelineParams, rcAe) == 56);
static_assert(offsetof(PipelineParams, rcAwb) == 72);
static_assert(offsetof(PipelineParams, bVignetEnable) == 88);
static_assert(offsetof(PipelineParams, aReserved) == 92);
static_assert(offsetof(PipelineParams, dVignetAmount) == 96);
static_assert(offsetof(PipelineParams, dVignetMidPoint) == 104);
static_assert(offsetof(PipelineParams, nHz) == 112);
static_assert(offsetof(PipelineParams, nOrientFlags) == 116);
static_assert(offsetof(PipelineParams, rcAbb) == 120);

inline constexpr size_t PIPELINE_PARAMS_BYTES = sizeof(PipelineParams);

// Stored form: 136 bytes copied as they stand (the host is little-endian).
inline void SerialiseParams(const PipelineParams& p, uint8_t (&aOut)[PIPELINE_PARAMS_BYTES]) {
    std::memcpy(aOut, &p, PIPELINE_PARAMS_BYTES);
}
inline PipelineParams DeserialiseParams(const uint8_t* pBytes) {
    PipelineParams p;
    std::memcpy(&p, pBytes, PIPELINE_PARAMS_BYTES);
    return p;
}

// The record's own copy of the snapshot is read by the frame thread, the capture thread and the
// workers while application threads write it. Every access to a field of that copy goes through
// these relaxed atomic accessors, so no word is ever torn; a reader may see a mix of old and new
// values of different fields.
template <class T>
inline T ParamLoad(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <class T, class U>
inline void ParamStore(T& field, U value) {
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}

inline NormRect ParamLoadRect(const NormRect& r) {
    return {ParamLoad(r.left), ParamLoad(r.top), ParamLoad(r.right), ParamLoad(r.bottom)};
}
inline void ParamStoreRect(NormRect& r, const NormRect& v) {
    ParamStore(r.left, v.left);
    ParamStore(r.top, v.top);
    ParamStore(r.right, v.right);
    ParamStore(r.bottom, v.bottom);
}

// Field-by-field atomic copies between a shared snapshot and a private one.
PipelineParams LoadParams(const PipelineParams& shared);
void StoreParams(PipelineParams& shared, const PipelineParams& value);

// The defaults of a freshly built record (before the helper's exposure, gain and orientation values).
PipelineParams DefaultParams(bool bColor, bool bTempTintMode);

// Clamps a copy as the record's ApplyParams does: ranges, NaN doubles to their defaults, the mono
// record's fixed colour values, and an empty black-balance rectangle to the centre fifth. Bits 6-7 of
// nProcFlags describe the record's own threads and are left to the caller.
PipelineParams ClampParams(const PipelineParams& in, bool bColor, bool bTempTintMode);

}  // namespace orvalix
