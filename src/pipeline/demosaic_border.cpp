// The two-pixel frame shared by every demosaic method: each missing colour is the mean of the
// eight neighbours of that colour that lie inside the image.
#include <algorithm>

#include "pipeline/demosaic_common.h"

namespace orvalix {

namespace {

template <typename T>
void BorderSite(uint32_t nBayer, const T* pIn, T* pOutRow, int w, int h, int x, int y, int32_t nMax, int P) {
    const int c = BayerColorAt(nBayer, uint32_t(x), uint32_t(y));
    uint64_t aSum[3] = {0, 0, 0};
    uint32_t aCount[3] = {0, 0, 0};
    const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, h - 1);
    const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, w - 1);
    for (int ny = y0; ny <= y1; ++ny) {
        const T* pRow = pIn + size_t(ny) * size_t(w);
        for (int nx = x0; nx <= x1; ++nx) {
            const int nc = BayerColorAt(nBayer, uint32_t(nx), uint32_t(ny));
            if (nc == c) continue;  // also skips the site itself
            aSum[nc] += pRow[nx];
            ++aCount[nc];
        }
    }
    T* p = pOutRow + size_t(x) * size_t(P);
    for (int k = 0; k < 3; ++k) {
        if (k == c) {
            p[k] = pIn[size_t(y) * size_t(w) + size_t(x)];
        } else {
            // An integer quotient of at most eight terms equals the truncated double quotient.
            const uint64_t q = aCount[k] ? aSum[k] / aCount[k] : 0;
            p[k] = T(q > uint64_t(nMax) ? uint64_t(nMax) : q);
        }
    }
}

}  // namespace

template <typename T>
size_t DemosaicRowSamples(int nWidth, int nPixelSamples) {
    return demosaic::RowSamples<T>(nWidth, nPixelSamples);
}

template <typename T>
void DemosaicBorder(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P) {
    if (!demosaic::IsColorPixel(P) || !demosaic::FrameFits<T>(w, h, P) || std::min(w, h) / 2 <= 1) return;
    const int32_t nMax = DemosaicMaxValue<T>(nBits);
    const size_t nRow = demosaic::RowSamples<T>(w, P);
    for (int y = 0; y < h; ++y) {
        T* pOutRow = demosaic::OutRow(pOut, nRow, h, y);
        if (y < 2 || y > h - 3) {
            for (int x = 0; x < w; ++x) BorderSite(nBayer, pIn, pOutRow, w, h, x, y, nMax, P);
        } else {
            const int aX[4] = {0, 1, w - 2, w - 1};
            for (int x : aX) BorderSite(nBayer, pIn, pOutRow, w, h, x, y, nMax, P);
        }
    }
}

template size_t DemosaicRowSamples<uint8_t>(int, int);
template size_t DemosaicRowSamples<uint16_t>(int, int);
template void DemosaicBorder<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int);
template void DemosaicBorder<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int);

}  // namespace orvalix
