#pragma once

namespace orvalix {

// Sharpness of a bitmap (rows padded to 4 bytes; 8-bit grey, 24-bit or 32-bit blue-green-red): the
// population variance of the luminance over the centred window of a fifth of each side. Returns 0.0
// for a null image, a side below 5, bits other than 8, 24 or 32, or a size whose byte count
// overflows. Needs InitLumaTables().
double CalcClarityFactor(const void* pImage, int nBits, unsigned nW, unsigned nH);

}  // namespace orvalix
