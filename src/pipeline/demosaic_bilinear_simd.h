// Vector forms of the bilinear interior rows. Each computes exactly the scalar row's integer means
// for the pixels [x0, x0 + n * block) of one interior row and returns how many pixels it wrote (a
// multiple of its block: 8 to 32 pixels); the caller finishes the row with the scalar code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvalix::demosaic {

enum class SimdLevel : uint8_t { Scalar, Sse41, Avx2 };

// The best level this processor runs.
SimdLevel DetectSimdLevel();

// s: the row's samples (rows w apart), o: the row's output, x0 even, x1 the last pixel to write.
// bEvenGreen: the even columns are green; nX: colour of the other sites (COLOR_RED or COLOR_BLUE).
// P = 4 leaves the fourth sample of every pixel untouched.
int BilinearRow8Sse41(const uint8_t* s, size_t w, uint8_t* o, int x0, int x1, int P, bool bEvenGreen, int nX);
int BilinearRow8Avx2(const uint8_t* s, size_t w, uint8_t* o, int x0, int x1, int P, bool bEvenGreen, int nX);
int BilinearRow16Sse41(const uint16_t* s, size_t w, uint16_t* o, int x0, int x1, int P, bool bEvenGreen, int nX);
int BilinearRow16Avx2(const uint16_t* s, size_t w, uint16_t* o, int x0, int x1, int P, bool bEvenGreen, int nX);

// The bilinear demosaic with the vector rows of at most eLevel (tests compare every level).
template <typename T>
void DemosaicBilinearAt(SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P);

// Only the interior rows (2 .. h - 3) among input rows y0 .. y1 - 1 of the bilinear demosaic, so
// that disjoint row ranges can be demosaiced apart (on different threads, or block by block just
// before the next stages read them). DemosaicBorder once plus every interior row gives exactly
// the whole-frame demosaic. The frame checks are the whole demosaic's; nothing is written outside
// the rows' interior columns.
template <typename T>
void BilinearInteriorRowsAt(SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int P, int y0,
                            int y1);
template <typename T>
void BilinearInteriorRows(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int P, int y0, int y1);

}  // namespace orvalix::demosaic
