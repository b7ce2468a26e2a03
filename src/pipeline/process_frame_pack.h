// The 48-to-24-bit pack of the frame entries' output step: the result of PackRgb48ToRgb24 (debayer.h),
// same arguments and the same in-place rule, with rows of colour or grey pixels handled as plain
// runs of samples so the compiler can vectorise them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix {

void PackRgb48Rows(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel, int nBits);

// The same pack through a tone curve in one pass, the source left as it is: the curve's entry of
// each sample (samples past its end take its last entry) shifted to 8 bits, as a table of every
// 16-bit value built by BuildPackCurve.
constexpr size_t kPackCurveEntries = 65536;
void BuildPackCurve(const uint16_t* pCurve, size_t nEntries, int nBits, uint8_t* pTable);
void PackRgb48RowsThroughTable(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel,
                               int nBits, const uint8_t* pTable);

// The same for colour pixels through a table per colour: the colour's level table (every 16-bit
// value), then the curve when there is one (null: none), shifted to 8 bits. BuildPackTables writes
// the three tables one after the other, kPackTableBytes in all.
constexpr size_t kPackTableBytes = 3 * kPackCurveEntries;
void BuildPackTables(const uint16_t* const aLevel[3], const uint16_t* pCurve, size_t nEntries, int nBits,
                     uint8_t* pTables);
void PackRgb48RowsThroughTables(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel,
                                int nBits, const uint8_t* pTables);

}  // namespace orvalix
