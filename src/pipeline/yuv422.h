#pragma once

#include <cstdint>

namespace orvalix {

// Packed 4:2:2 to 24-bit pixels (red, green, blue), width x height / 2 groups of four bytes
// converted in input order with no row padding; an odd pixel count leaves the last pixel unwritten.
// Nothing is written for null buffers or a width or height of 0 or less. Needs InitYuvTables().

// Groups b0..b3 = Cr, Y0, Cb, Y1 (the camera's UYVY frame format).
void Yuv422ToRgb24(const uint8_t* pInput, uint8_t* pOutput, int nWidth, int nHeight);

// Groups b0..b3 = Cb, Cr, Y1, Y0 (the camera's VUYY frame format).
void VuyyToRgb24(const uint8_t* pInput, uint8_t* pOutput, int nWidth, int nHeight);

// Groups b0..b3 = Y0, Cb, Y1, Cr: what the FourCCs "YUY2" and "YUYV" denote.
void YuyvToRgb24(const uint8_t* pInput, uint8_t* pOutput, int nWidth, int nHeight);

}  // namespace orvalix
