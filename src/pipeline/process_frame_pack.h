// The 48-to-24-bit pack of the frame entries' output step: the result of PackRgb48ToRgb24 (debayer.h),
// same arguments and the same in-place rule, with rows of colour or grey pixels handled as plain
// runs of samples so the compiler can vectorise them.
#pragma once

#include <cstdint>

namespace orvalix {

void PackRgb48Rows(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel, int nBits);

}  // namespace orvalix
