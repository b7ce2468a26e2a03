/*
 * Rebuilds an RGGB mosaic from a complementary-colour field by forming a brightness and two colour
 * differences around each inner sample, then keeping the one colour its site needs. The borders
 * are filled afterwards from finished samples. Input and output must be separate buffers, because
 * neighbours are still read after their positions have been written.
 */
#include "pipeline/cmyg.h"

#include <cstddef>
#include <cstring>

namespace orvalix {

namespace {

int32_t Clamp(int32_t v, int32_t nMax) { return v < 0 ? 0 : (v > nMax ? nMax : v); }

template <typename T>
void CmyField(const T* pIn, T* pOut, int nWidth, int nHeight, int nBits) {
    if (!pIn || !pOut || nWidth < 4 || nHeight < 6)
        return;
    const size_t w = static_cast<size_t>(nWidth);
    const size_t h = static_cast<size_t>(nHeight);
    auto P = [&](size_t x, size_t y) -> int32_t { return pIn[y * w + x]; };

    for (size_t y = 2; y + 3 <= h; ++y) {
        T* pRow = pOut + y * w;
        for (size_t x = 1; x + 2 <= w; ++x) {
            const int32_t nY = (P(x, y) + P(x + 1, y) + P(x, y + 2) + P(x + 1, y + 2)) >> 2;
            int32_t nD1 = ((P(x + 1, y) + P(x - 1, y)) >> 1) - P(x, y);
            int32_t nD2 = ((P(x + 1, y + 2) + P(x - 1, y + 2)) >> 1) - P(x, y + 2);
            // The swap ties each difference to fixed rows: nD1 comes from rows with y % 4 equal to
            // 1 or 2, nD2 from 0 or 3. For y = 4, nD1 is thus taken from row 6 and nD2 from row 4.
            if (y % 4 == 0 || y % 4 == 3) {
                const int32_t t = nD1;
                nD1 = nD2;
                nD2 = t;
            }
            // In odd columns centre and neighbours trade places, which reverses the difference;
            // negating restores the sign used in even columns.
            if (x & 1) {
                nD1 = -nD1;
                nD2 = -nD2;
            }
            int32_t nFirst, nSecond, nThird;
            YccToRgbClamped(nY, nD1, nD2, nFirst, nSecond, nThird, nBits);
            // RGGB: red at (even, even), blue at (odd, odd), green elsewhere.
            const bool bOddX = x & 1, bOddY = y & 1;
            pRow[x] = static_cast<T>(bOddX != bOddY ? nSecond : (bOddX ? nThird : nFirst));
        }
        // Copying from two columns away keeps the mosaic colour; the adjacent column would carry
        // another one. The row copies below step by two for the same reason.
        pRow[0] = pRow[2];
        pRow[w - 1] = pRow[w - 3];
    }
    const size_t nRow = w * sizeof(T);
    std::memcpy(pOut, pOut + 2 * w, 2 * nRow);
    std::memcpy(pOut + (h - 2) * w, pOut + (h - 4) * w, 2 * nRow);
}

}  // namespace

void YccToRgbClamped(int32_t nY, int32_t nD1, int32_t nD2, int32_t& nFirst, int32_t& nSecond,
                     int32_t& nThird, int nBits) {
    const int b = nBits < 1 ? 1 : (nBits > 16 ? 16 : nBits);
    const int32_t nMax = (1 << b) - 1;
    // With nY = 100, nD1 = 20, nD2 = -10 and 8 bits, the results are 135, 170 and 110.
    nFirst = Clamp(nY + 2 * nD1 + (nD2 >> 1), nMax);
    nSecond = Clamp(2 * nY - nD1 + nD2, nMax);
    nThird = Clamp(nY - (nD1 >> 1) - 2 * nD2, nMax);
}

void CmyFieldToRgb(const uint8_t* pInput, uint8_t* pOutput, int nWidth, int nHeight) {
    CmyField(pInput, pOutput, nWidth, nHeight, 8);
}

void CmyFieldToRgb2(const uint16_t* pInput, uint16_t* pOutput, int nWidth, int nHeight) {
    CmyField(pInput, pOutput, nWidth, nHeight, 12);
}

// The top four bits return at the bottom, so no bits are lost: 0x1234 becomes 0x2341, and 0x0ABC
// becomes 0xABC0.
void ShiftNibble16(uint16_t* pSamples, int nWidth, int nHeight) {
    if (!pSamples || nWidth <= 0 || nHeight <= 0)
        return;
    const size_t n = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight);
    for (size_t i = 0; i < n; ++i)
        pSamples[i] = static_cast<uint16_t>((pSamples[i] << 4) | (pSamples[i] >> 12));
}

}  // namespace orvalix
