// Tone curves: the built-in curve tables of each bit depth, the choice of the curve a record
// applies, and the curve stage on the rows of a stripe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix {

template <class TSample>
class ImagePipeline;

// The built-in curve at nBits of 10, 12, 14 or 16 (2^nBits entries); any other depth above 8 gets
// the 16-bit table. The deeper tables are a monotone cubic (PCHIP) through the 8-bit table
// g_aToneCurve8, sampled at i x 255 / (2^b - 1) and scaled by (2^b - 1) / 255, rounded. Built on
// first use; safe from any thread. *pEntries receives the table's entry count when not null.
const uint16_t* BuiltInToneCurve16(unsigned nBits, size_t* pEntries);

// A curve table and its entry count; pTable null means no curve.
template <class TSample>
struct CurveTable {
    const TSample* pTable = nullptr;
    size_t nEntries = 0;
    explicit operator bool() const { return pTable != nullptr; }
};

// The curve a record uses in its tone table and curve stage: none unless bToneCurve, then the
// caller's curve of the record's form (pCurve8 for the 8-bit record, 256 entries; pCurve16 for the
// 16-bit record, 2^nBits entries) when set, else the built-in curve of nBits. Reads pCurve8 and
// pCurve16: call with the table lock held (shared or exclusive) or under mtxSettings.
template <class TSample>
CurveTable<TSample> ToneCurveOf(const ImagePipeline<TSample>& rec);

// The curve stage, in place on nRows rows of nStride samples from pRows: samples 0..2 of each of
// nWidth pixels (nSamples 3 or 4), or the single sample (nSamples 1), become pLut[sample]. Samples
// at or beyond nEntries read the table's last entry, so a table of 2^b entries is safe against any
// sample value. Nothing is done for other nSamples, sizes below 1, or an empty table.
template <class TSample>
void ApplyLut3(const TSample* pLut, size_t nEntries, int32_t nWidth, int32_t nRows, TSample* pRows, size_t nStride,
               unsigned nSamples);

// The caller's raw-domain linear table of a record (pLinear: 256 entries for the 8-bit record,
// 2^nBits for the 16-bit one), or none. Same locking as ToneCurveOf.
template <class TSample>
CurveTable<TSample> LinearTableOf(const ImagePipeline<TSample>& rec);

// The raw-domain linear stage: each of nCount samples s becomes pTable[s]; samples at or beyond
// nEntries read the last entry (raw frames may carry bits above the depth).
template <class TSample>
void ApplyLinearLut(const TSample* pTable, size_t nEntries, TSample* pSamples, size_t nCount);

// The 16-bit mono grey-tone step: each pixel's samples 0..2 become pLut[sample 0] (nSamples 3 or
// 4), or the single sample becomes pLut[sample] (nSamples 1). pLut has 65,536 entries (aToneLut).
void MonoToRgbLut(const uint16_t* pLut, int32_t nWidth, int32_t nRows, uint16_t* pRows, size_t nStride,
                  unsigned nSamples);

}  // namespace orvalix
