// Table builders of the image pipeline record: pure functions of the settings, so a record can build
// a fresh table aside and swap it in whole. Floating point keeps the operand order of the formulas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvalix.h"
#include "pipeline/pipeline_params.h"

namespace orvalix {

// Normalised linear RGB of a daylight illuminant of nTemp kelvin.
void TempToRgb(double dTemp, double aRgb[3]);

// White-balance gains (256 = x1) of a temperature and tint; exactly 6503 K / 1000 gives 256 each.
void TempTintToGains(int32_t nTemp, int32_t nTint, int32_t aGain[3]);

// Pixel rectangle (rows from the bottom) to normalised units of 1/10,000,000, and back.
NormRect NormaliseRect(const RECT& rc, int32_t nWidth, int32_t nHeight);
RECT MapAuxRect(const NormRect& rc, int32_t nWidth, int32_t nHeight);

// Each entry x 2^-14.
void MakeColorMatrix(double aOut[9], const int32_t aIn[9]);

// Hue/saturation matrix H of a hue in degrees and a saturation (128 = unchanged), rows R, G, B.
void BuildHueSatMatrix(int32_t nHue, int32_t nSaturation, double aH[9]);

// C = H x M x 16384, truncated.
void BuildColorFixed(const double aH[9], const double aM[9], int32_t aC[9]);

// Nine tables of nEntries: table[3r + j][v] = v x C[r][j] for v = 0 .. 2^bits - 1. Entries above
// the depth's maximum repeat the maximum's value; products beyond 32 bits saturate.
void BuildColorTables(const int32_t aC[9], unsigned nBits, size_t nEntries, int32_t* pTables);

// Three white-balance tables from the products a, bb, c of gain and initial gain; returns whether
// they differ from the identity.
template <class T>
bool BuildWbLuts(int64_t a, int64_t bb, int64_t c, unsigned nBits, size_t nEntries, T* pR, T* pG, T* pB);

template <class T>
void BuildIdentityLut(unsigned nBits, size_t nEntries, T* pLut);

// One level table: v = i - (low << (bits - 8)), floored at 0, times 255 / (high - low).
template <class T>
void BuildLevelLut(uint8_t nLow, uint8_t nHigh, unsigned nBits, size_t nEntries, T* pLut);

// Tone table from contrast, brightness and gamma, through the curve table when one is given
// (a table of 2^bits entries of the same sample type).
template <class T>
void MakeToneCurve(T* pOut, unsigned nBits, size_t nEntries, int32_t nContrast, int32_t nBrightness,
                   int32_t nGamma, const T* pCurve);

// The built-in 8-bit tone curve.
extern const uint8_t g_aToneCurve8[256];

// Vignetting: R = half-diagonal rounded; the radius table has nWidth x nHeight entries, the gain
// table R + 1. Sizes are checked by the caller (VignetTableSizes).
// Gains are limited to kMaxVignetGain (amounts beyond the quarter period would reach infinity).
inline constexpr double kMaxVignetGain = 1e4;
int32_t VignetMaxRadius(int32_t nWidth, int32_t nHeight);
bool VignetTableSizes(int32_t nWidth, int32_t nHeight, size_t* pRadiusEntries, size_t* pGainEntries);
void BuildVignetRadius(int32_t nWidth, int32_t nHeight, int32_t* pRadius);
void BuildVignetGain(int32_t nWidth, int32_t nHeight, double dAmount, double dMidPoint, double* pGain);

// Luminance weights per sample value (three tables) and the YUV luma expansion of 256 entries.
void BuildLumaTables(size_t nEntries, double* pLuma);
void BuildLumaExpand(int32_t aOut[256]);

}  // namespace orvalix
