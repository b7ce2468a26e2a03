// The 48-to-24-bit pack of the frame entries' output step: the result of PackRgb48ToRgb24 (debayer.h),
// same arguments and the same in-place rule, with rows of colour or grey pixels handled as plain
// runs of samples so the compiler can vectorise them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix {

void PackRgb48Rows(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel, int nBits);

// The same pack of each sample's entry in a 16-bit curve (samples past its end take its last entry):
// the tone curve and the pack in one pass, the source left as it was.
void PackRgb48RowsThroughCurve(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel,
                               int nBits, const uint16_t* pCurve, size_t nEntries);

}  // namespace orvalix
