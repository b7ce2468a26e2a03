/*
 * Repairs listed defective pixels in place by averaging or copying neighbours. FixHotPixels checks
 * the format and region, shifts each point into the window the data hold, then hands it to
 * FixRawPoint or FixYuvPoint; FixHotPixel runs the two-byte path directly. Points are handled in
 * list order on the same buffer, so an earlier repair can feed a later one.
 */
#include "pipeline/defect_pixels.h"

namespace orvalix {
namespace {

// One raw point (x, y) of a w x h frame, distance d.
template <class TSample>
void FixRawPoint(TSample* f, int32_t w, int32_t h, int32_t x, int32_t y, int32_t d) {
    // Widening to size_t before multiplying keeps the index of a large frame from overflowing 32
    // bits.
    auto at = [&](int32_t xx, int32_t yy) -> TSample& { return f[size_t(yy) * size_t(w) + size_t(xx)]; };
    // Columns are tested before rows, so a corner pixel copies its horizontal neighbour. If that
    // neighbour falls outside a narrow frame, the pixel stays as it is.
    if (x < d) {
        if (x + d < w) at(x, y) = at(x + d, y);
    } else if (x >= w - d) {
        if (x - d >= 0) at(x, y) = at(x - d, y);
    } else if (y < d) {
        if (y + d < h) at(x, y) = at(x, y + d);
    } else if (y >= h - d) {
        if (y - d >= 0) at(x, y) = at(x, y - d);
    } else {
        // Four 16-bit samples add up to at most 262140, so the 32-bit sum cannot overflow. Samples
        // 10, 11, 12 and 14 give 47 >> 2 = 11.
        const uint32_t s = uint32_t(at(x, y - d)) + at(x, y + d) + at(x - d, y) + at(x + d, y);
        at(x, y) = static_cast<TSample>(s >> 2);
    }
}

void FixYuvPoint(uint8_t* f, int32_t w, int32_t h, int32_t x, int32_t y) {
    // This also leaves frames under 5 pixels wide or high untouched, since no point passes all
    // four tests.
    if (x < 2 || y < 2 || x >= w - 2 || y >= h - 2) return;
    const size_t nRow = 2 * size_t(w);
    uint8_t* p = f + size_t(y) * nRow + 2 * size_t(x);
    const uint32_t above = p[-ptrdiff_t(nRow)], below = p[nRow];
    if (x & 1) {
        *p = uint8_t((above + below) >> 1);
    } else {
        *p = uint8_t((above + below + p[-2] + p[2]) >> 2);
    }
}

bool IsRawFormat(uint8_t f) {
    return f <= PIXFMT_RAW16 || f == PIXFMT_GMCY8 || f == PIXFMT_GMCY12;
}

}  // namespace

void FixHotPixel(size_t nPoints, const DefectXY* pPoints, int32_t nWidth, int32_t nHeight, uint8_t* pFrame) {
    if (!pPoints || !pFrame) return;
    for (size_t i = 0; i < nPoints; ++i) FixYuvPoint(pFrame, nWidth, nHeight, pPoints[i].x, pPoints[i].y);
}

template <class TSample>
void FixHotPixels(const ImagePipeline<TSample>* p, size_t nPoints, const DefectXY* pPoints, int32_t nWidth,
                  int32_t nHeight, void* pData, const RECT* pRegion) {
    if (!p || !pPoints || !pData || nPoints == 0 || nWidth < 1 || nHeight < 1) return;
    const uint8_t fmt = p->nPixelFormat;
    const bool bYuv = fmt == PIXFMT_VUYY || fmt == PIXFMT_UYVY;
    if (!bYuv && !IsRawFormat(fmt)) return;

    // The OR is zero only when all four fields are zero.
    const bool bRegion = pRegion && (pRegion->left | pRegion->top | pRegion->right | pRegion->bottom) != 0;
    int32_t L = 0, T = 0, w = nWidth, h = nHeight;
    if (bRegion) {
        const RECT& r = *pRegion;
        if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > nWidth ||
            r.bottom > nHeight)
            return;
        L = r.left;
        T = r.top;
        w = r.right - r.left;
        h = r.bottom - r.top;
    }
    const int32_t d = bRegion || p->bColor ? 2 : 1;
    for (size_t i = 0; i < nPoints; ++i) {
        // Widening the 16-bit coordinates first lets a point left of or above the window go
        // negative: x = 90 with L = 100 gives -10 and is skipped.
        const int32_t x = int32_t(pPoints[i].x) - L, y = int32_t(pPoints[i].y) - T;
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        if (bYuv) {
            FixYuvPoint(static_cast<uint8_t*>(pData), w, h, x, y);
        } else {
            FixRawPoint(static_cast<TSample*>(pData), w, h, x, y, d);
        }
    }
}

template void FixHotPixels<uint8_t>(const ImagePipeline<uint8_t>*, size_t, const DefectXY*, int32_t, int32_t, void*,
                                    const RECT*);
template void FixHotPixels<uint16_t>(const ImagePipeline<uint16_t>*, size_t, const DefectXY*, int32_t, int32_t,
                                     void*, const RECT*);

}  // namespace orvalix
