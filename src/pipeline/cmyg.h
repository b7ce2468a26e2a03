#pragma once

#include <cstdint>

namespace orvalix {

// Colour transform of the complementary-colour conversion: first = Y + 2 D1 + (D2 >> 1),
// second = 2 Y - D1 + D2, third = Y - (D1 >> 1) - 2 D2 (arithmetic shifts), each clamped to
// 0 .. 2^nBits - 1 (the callers pass 8 or 12; nBits is held to 1..16).
void YccToRgbClamped(int32_t nY, int32_t nD1, int32_t nD2, int32_t& nFirst, int32_t& nSecond,
                     int32_t& nThird, int nBits);

// Convert a complementary-colour field frame (w x h samples, rows unpadded) into an RGGB mosaic of
// the same size in pOutput. 8-bit samples, and 12-bit samples held in 16 bits. Frames narrower than
// 4 columns or lower than 6 rows, whose border rows would copy rows never computed, are not written.
void CmyFieldToRgb(const uint8_t* pInput, uint8_t* pOutput, int nWidth, int nHeight);
void CmyFieldToRgb2(const uint16_t* pInput, uint16_t* pOutput, int nWidth, int nHeight);

// Rotate each of the w x h 16-bit samples left by 4 bits, in place.
void ShiftNibble16(uint16_t* pSamples, int nWidth, int nHeight);

}  // namespace orvalix
