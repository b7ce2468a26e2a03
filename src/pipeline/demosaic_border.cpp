// The two-pixel frame shared by every demosaic method: each missing colour is the mean of the
// eight neighbours of that colour that lie inside the image.
#include <algorithm>

#include "pipeline/demosaic_common.h"

namespace orvalix {

namespace {

// floor(s / n) for n = 1 .. 8 and s < 2^29 as a multiply: with m = ceil(2^32 / n) the error term
// s x (m n - 2^32) / (n 2^32) stays below 1 / n, so the quotient is exact.
constexpr uint64_t kReciprocal[9] = {0,           1ull << 32,  2147483648u, 1431655766u, 1073741824u,
                                     858993460u,  715827883u,  613566757u,  536870912u};
inline uint32_t Quotient(uint32_t s, uint32_t n) { return uint32_t((uint64_t(s) * kReciprocal[n]) >> 32); }

template <typename T>
inline void PutMeans(T* p, int c, T own, const uint32_t (&aSum)[3], const uint32_t (&aCount)[3], int32_t nMax) {
    for (int k = 0; k < 3; ++k) {
        if (k == c) {
            p[k] = own;
        } else {
            const uint32_t q = aCount[k] ? Quotient(aSum[k], aCount[k]) : 0;
            p[k] = T(q > uint32_t(nMax) ? uint32_t(nMax) : q);
        }
    }
}

// Any border site: the neighbours that lie inside the image.
template <typename T>
void BorderSite(const int (&aColor)[2][2], const T* pIn, T* pOutRow, int w, int h, int x, int y, int32_t nMax, int P) {
    const int c = aColor[y & 1][x & 1];
    uint32_t aSum[3] = {0, 0, 0};
    uint32_t aCount[3] = {0, 0, 0};
    const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, h - 1);
    const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, w - 1);
    for (int ny = y0; ny <= y1; ++ny) {
        const T* pRow = pIn + size_t(ny) * size_t(w);
        for (int nx = x0; nx <= x1; ++nx) {
            const int nc = aColor[ny & 1][nx & 1];
            if (nc == c) continue;  // also skips the site itself
            aSum[nc] += pRow[nx];
            ++aCount[nc];
        }
    }
    PutMeans(pOutRow + size_t(x) * size_t(P), c, pIn[size_t(y) * size_t(w) + size_t(x)], aSum, aCount, nMax);
}

// A border site whose eight neighbours all lie inside the image (rows and columns 1 and size - 2):
// two or four of each missing colour, by the site's kind.
template <typename T>
void InnerBorderSite(const int (&aColor)[2][2], const T* pIn, T* pOutRow, int w, int x, int y, int32_t nMax, int P) {
    const int c = aColor[y & 1][x & 1];
    const T* s = pIn + size_t(y) * size_t(w) + size_t(x);
    const T* up = s - w;
    const T* dn = s + w;
    uint32_t aSum[3] = {0, 0, 0};
    uint32_t aCount[3] = {0, 0, 0};
    if (c == COLOR_GREEN) {
        const int nRow = aColor[y & 1][(x + 1) & 1], nCol = aColor[(y + 1) & 1][x & 1];
        aSum[nRow] = uint32_t(s[-1]) + s[1];
        aSum[nCol] = uint32_t(up[0]) + dn[0];
        aCount[nRow] = aCount[nCol] = 2;
    } else {
        aSum[COLOR_GREEN] = uint32_t(up[0]) + dn[0] + s[-1] + s[1];
        aSum[2 - c] = uint32_t(up[-1]) + up[1] + dn[-1] + dn[1];
        aCount[COLOR_GREEN] = aCount[2 - c] = 4;
    }
    PutMeans(pOutRow + size_t(x) * size_t(P), c, s[0], aSum, aCount, nMax);
}

}  // namespace

template <typename T>
size_t DemosaicRowSamples(int nWidth, int nPixelSamples) {
    return demosaic::RowSamples<T>(nWidth, nPixelSamples);
}

template <typename T>
void DemosaicBorderRow(uint32_t nBayer, const T* pIn, T* pOutRow, int w, int h, int nBits, int P, int y) {
    if (!demosaic::IsColorPixel(P) || !demosaic::FrameFits<T>(w, h, P) || std::min(w, h) / 2 <= 1) return;
    if (y < 0 || y >= h) return;
    const int32_t nMax = DemosaicMaxValue<T>(nBits);
    int aColor[2][2];
    for (int yy = 0; yy < 2; ++yy)
        for (int xx = 0; xx < 2; ++xx) aColor[yy][xx] = BayerColorAt(nBayer, uint32_t(xx), uint32_t(yy));
    const auto site = [&](int x) {
        if (x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2)
            InnerBorderSite(aColor, pIn, pOutRow, w, x, y, nMax, P);
        else
            BorderSite(aColor, pIn, pOutRow, w, h, x, y, nMax, P);
    };
    if (y < 2 || y > h - 3) {
        for (int x = 0; x < w; ++x) site(x);
    } else {
        const int aX[4] = {0, 1, w - 2, w - 1};
        for (int x : aX) site(x);
    }
}

template <typename T>
void DemosaicBorder(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    if (!demosaic::IsColorPixel(P) || !demosaic::FrameFits<T>(w, h, P) || std::min(w, h) / 2 <= 1) return;
    const size_t nRow = demosaic::RowSamples<T>(w, P);
    for (int y = 0; y < h; ++y) DemosaicBorderRow(nBayer, pIn, demosaic::OutRow(pOut, nRow, h, y), w, h, nBits, P, y);
}

template size_t DemosaicRowSamples<uint8_t>(int, int);
template size_t DemosaicRowSamples<uint16_t>(int, int);
template void DemosaicBorder<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicBorder<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int);
template void DemosaicBorderRow<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int, int);
template void DemosaicBorderRow<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int, int);

}  // namespace orvalix
