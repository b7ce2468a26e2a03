#pragma once

#include <cstdint>

namespace orvalix {

// Stand-alone reconstruction of an application's raw buffer into 24-bit red, green, blue pixels.
// By FourCC: "YUY2"/"YUYV" packed 4:2:2 (Y0 U Y1 V) to unpadded rows in input order; "YYYY" mono
// (bytes up to 8 bits, 16-bit samples shifted down from 9 to 16 bits) to padded rows in input order;
// any other FourCC a Bayer mosaic ("RGGB", "BGGR", "GRBG", else the GBRG layout) of 8 to 16 bits
// through the bilinear demosaic to padded bottom-up rows. Null buffers, sizes of 0 or less, sizes
// whose byte counts do not fit an address range, unsupported depths and mosaics below 4 x 4 are
// refused with nothing written. Needs InitYuvTables().
void DeBayer(unsigned nFourCC, int nW, int nH, const void* pInput, void* pOutput, unsigned char nBitDepth);

// Packs a 16-bit work image into 8-bit pixels: each sample shifted right by (nBits - 8) and cut to
// its low 8 bits (truncation, not saturation). nDstPixel 3 or 4: the source holds 3 samples per pixel
// and destination bytes 0..2 are written (a fourth byte is left alone); nDstPixel 1: the source holds
// one grey sample per pixel. Source rows are rounded up to an even sample count, destination rows to
// a multiple of 4 bytes; row order is kept. Source and destination may be one buffer. Other pixel
// sizes, nBits outside 8..16, null buffers or sizes of 0 or less write nothing.
void PackRgb48ToRgb24(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel,
                      int nBits);

}  // namespace orvalix
