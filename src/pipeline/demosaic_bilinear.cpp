// Bilinear demosaic: integer means of the nearest samples of each missing colour.
#include <algorithm>

#include "pipeline/demosaic_bilinear_simd.h"
#include "pipeline/demosaic_common.h"

namespace orvalix {

namespace {

// One interior row whose non-green sites carry colour X. The row kind and the pixel size are
// template parameters so that the inner loop has no per-site decisions.
template <typename T, int P, bool bEvenGreen, int X>
void BilinearRow(const T* __restrict s, size_t w, T* __restrict o, int x0, int x1) {
    // The red and blue sample indices add up to 2, so this picks the other one: 0 gives 2 and 2
    // gives 0.
    constexpr int Y = 2 - X;
    const T* __restrict up = s - w;
    const T* __restrict dn = s + w;
    // A green site has X to its left and right and Y above and below. Its green is averaged with
    // the green diagonally up and left, so even the measured sample is not passed through: 10 and
    // 13 give 11.
    const auto Green = [&](int x) {
        T* p = o + size_t(x) * P;
        p[COLOR_GREEN] = T((uint32_t(s[x]) + up[x - 1]) >> 1);
        p[X] = T((uint32_t(s[x - 1]) + s[x + 1]) >> 1);
        p[Y] = T((uint32_t(up[x]) + dn[x]) >> 1);
    };
    // A colour site keeps its own sample; its edge neighbours are green and its corners carry Y.
    // One final shift truncates the sum of four: 1 + 2 + 2 + 2 = 7 gives 1.
    const auto Color = [&](int x) {
        T* p = o + size_t(x) * P;
        p[X] = s[x];
        p[COLOR_GREEN] = T((uint32_t(up[x]) + s[x + 1] + dn[x] + s[x - 1]) >> 2);
        p[Y] = T((uint32_t(up[x - 1]) + up[x + 1] + dn[x - 1] + dn[x + 1]) >> 2);
    };
    // The template's row kind is tied to even columns, so an odd start would swap the two site
    // types.
    int x = x0;  // even
    for (; x + 1 <= x1; x += 2) {
        if constexpr (bEvenGreen) {
            Green(x);
            Color(x + 1);
        } else {
            Color(x);
            Green(x + 1);
        }
    }
    // An odd number of columns leaves one even column. With w = 7 the interior is 2 .. 4: the pair
    // 2, 3, then 4 alone.
    if (x <= x1) {
        if constexpr (bEvenGreen)
            Green(x);
        else
            Color(x);
    }
}

// Interior rows yFirst .. yLast (within 2 .. h - 3).
template <typename T, int P>
void BilinearInterior(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, demosaic::SimdLevel eLevel,
                      int yFirst = 2, int yLast = -1) {
    const size_t nRow = demosaic::RowSamples<T>(w, P);
    // A negative last row stands for the full interior, so callers must rule out an empty range
    // themselves.
    if (yLast < 0) yLast = h - 3;
    for (int y = yFirst; y <= yLast; ++y) {
        const T* s = pIn + size_t(y) * size_t(w);
        T* o = demosaic::OutRow(pOut, nRow, h, y);
        const demosaic::RowKind k = demosaic::RowKindOf(nBayer, y);
        const bool bEvenGreen = k.nEven == COLOR_GREEN;
        const int nX = bEvenGreen ? k.nOdd : k.nEven;
        // The vector rows take whole blocks from column 2 on; the scalar row finishes the row.
        int x0 = 2;
        if constexpr (sizeof(T) == 1) {
            if (eLevel == demosaic::SimdLevel::Avx2)
                x0 += demosaic::BilinearRow8Avx2(s, size_t(w), o, x0, w - 3, P, bEvenGreen, nX);
            // This also runs after the AVX2 row and takes a 16-pixel block from what that left.
            // With w = 60, columns 2 .. 57 split into 32 by AVX2, 16 here and 8 for the scalar
            // row. Even block sizes keep x0 even.
            if (eLevel >= demosaic::SimdLevel::Sse41)
                x0 += demosaic::BilinearRow8Sse41(s, size_t(w), o, x0, w - 3, P, bEvenGreen, nX);
        } else {
            if (eLevel == demosaic::SimdLevel::Avx2)
                x0 += demosaic::BilinearRow16Avx2(s, size_t(w), o, x0, w - 3, P, bEvenGreen, nX);
            // Blocks hold half as many 16-bit samples: with w = 60, AVX2 takes 48 columns and this
            // takes the last 8, so the scalar row gets x0 = 58 and does nothing.
            if (eLevel >= demosaic::SimdLevel::Sse41)
                x0 += demosaic::BilinearRow16Sse41(s, size_t(w), o, x0, w - 3, P, bEvenGreen, nX);
        }
        if (bEvenGreen) {
            if (nX == COLOR_RED)
                BilinearRow<T, P, true, COLOR_RED>(s, size_t(w), o, x0, w - 3);
            else
                BilinearRow<T, P, true, COLOR_BLUE>(s, size_t(w), o, x0, w - 3);
        } else if (nX == COLOR_RED) {
            BilinearRow<T, P, false, COLOR_RED>(s, size_t(w), o, x0, w - 3);
        } else {
            BilinearRow<T, P, false, COLOR_BLUE>(s, size_t(w), o, x0, w - 3);
        }
    }
}

}  // namespace

namespace demosaic {

template <typename T>
void DemosaicBilinearAt(SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    // Rejected arguments return silently with the output untouched.
    if (!IsColorPixel(P) || !FrameFits<T>(w, h, P)) return;
    DemosaicBorder(nBayer, pIn, pOut, w, h, nBits, P);
    // The interior starts two samples in from each edge, so a side of 4 would give the empty range
    // 2 .. 1.
    if (w < 5 || h < 5) return;
    if (P == 3)
        BilinearInterior<T, 3>(nBayer, pIn, pOut, w, h, eLevel);
    else
        BilinearInterior<T, 4>(nBayer, pIn, pOut, w, h, eLevel);
}

template void DemosaicBilinearAt<uint8_t>(SimdLevel, uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicBilinearAt<uint16_t>(SimdLevel, uint32_t, const uint16_t*, uint16_t*, int, int, int, int);

template <typename T>
void BilinearInteriorRowsAt(SimdLevel eLevel, uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int P, int y0,
                            int y1) {
    if (!IsColorPixel(P) || !FrameFits<T>(w, h, P) || w < 5 || h < 5) return;
    // The half-open range y0 .. y1 becomes inclusive and is clipped to the interior. With h = 10,
    // bands 0 .. 4 and 4 .. 10 give rows 2 .. 3 and 4 .. 7, without overlap. Border pixels are not
    // written here.
    const int yFirst = std::max(y0, 2), yLast = std::min(y1 - 1, h - 3);
    // Needed for more than speed: y0 = y1 = 0 gives yLast = -1, which BilinearInterior would take
    // as the whole interior.
    if (yFirst > yLast) return;
    if (P == 3)
        BilinearInterior<T, 3>(nBayer, pIn, pOut, w, h, eLevel, yFirst, yLast);
    else
        BilinearInterior<T, 4>(nBayer, pIn, pOut, w, h, eLevel, yFirst, yLast);
}

template <typename T>
void BilinearInteriorRows(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int P, int y0, int y1) {
    // Detected on the first call for each sample type, then reused by every later band.
    static const SimdLevel eLevel = DetectSimdLevel();
    BilinearInteriorRowsAt(eLevel, nBayer, pIn, pOut, w, h, P, y0, y1);
}

template void BilinearInteriorRowsAt<uint8_t>(SimdLevel, uint32_t, const uint8_t*, uint8_t*, int, int, int, int, int);
template void BilinearInteriorRowsAt<uint16_t>(SimdLevel, uint32_t, const uint16_t*, uint16_t*, int, int, int, int,
                                               int);
template void BilinearInteriorRows<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int, int);
template void BilinearInteriorRows<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int, int);

}  // namespace demosaic

template <typename T>
void DemosaicBilinear(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    static const demosaic::SimdLevel eLevel = demosaic::DetectSimdLevel();
    demosaic::DemosaicBilinearAt(eLevel, nBayer, pIn, pOut, w, h, nBits, P);
}

template void DemosaicBilinear<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicBilinear<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int);

}  // namespace orvalix
