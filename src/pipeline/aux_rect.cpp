/*
 * Turns the stored measuring rectangles into output-image coordinates and marks the auto-exposure
 * rectangle in the work image by complementing its samples. The three getters differ only in the
 * member pointer they hand to GetRect, which copies the rectangle under the shared table lock and
 * converts the copy after releasing it. BlinkAuxRect takes no lock itself and changes the image in
 * place, so its caller must already hold the shared lock.
 */
#include "pipeline/aux_rect.h"

#include <algorithm>

#include "pipeline/stripes.h"

namespace orvalix {

RECT PixelToOutputRect(const RECT& rc, int32_t nWidth, int32_t nHeight, int32_t nOutWidth, int32_t nOutHeight) {
    if (nWidth <= 0 || nHeight <= 0) return RECT{0, 0, 0, 0};
    // 64-bit products: the truncating quotients are those of 32-bit arithmetic wherever it does
    // not overflow.
    auto scale = [](int32_t v, int32_t nTo, int32_t nFrom) {
        return static_cast<int32_t>(int64_t(nTo) * int64_t(v) / int64_t(nFrom));
    };
    RECT out;
    out.left = scale(rc.left, nOutWidth, nWidth);
    out.right = scale(rc.right, nOutWidth, nWidth);
    // The vertical axis is flipped, so the source bottom yields the output top. With a height of
    // 480 shown in 240, top 50 and bottom 150 become 240 - 25 = 215 for the bottom and 240 - 75 =
    // 165 for the top.
    out.top = nOutHeight - scale(rc.bottom, nOutHeight, nHeight);
    out.bottom = nOutHeight - scale(rc.top, nOutHeight, nHeight);
    return out;
}

namespace {

template <class T>
int GetRect(const ImagePipeline<T>* p, RECT* pOut, RECT ImagePipeline<T>::*pRect) {
    if (!p || !pOut) return 0;
    RECT rc;
    {
        auto tables = p->LockTablesShared();
        rc = p->*pRect;
    }
    *pOut = PixelToOutputRect(rc, p->nWidth, p->nHeight, p->nOutWidth, p->nOutHeight);
    return 1;
}

}  // namespace

template <class T>
int GetAeRect(const ImagePipeline<T>* p, RECT* pOut) {
    return GetRect(p, pOut, &ImagePipeline<T>::rcAePix);
}

template <class T>
int GetAwbRect(const ImagePipeline<T>* p, RECT* pOut) {
    return GetRect(p, pOut, &ImagePipeline<T>::rcAwbPix);
}

template <class T>
int GetAbbRect(const ImagePipeline<T>* p, RECT* pOut) {
    return GetRect(p, pOut, &ImagePipeline<T>::rcAbbPix);
}

template <class T>
void BlinkAuxRect(ImagePipeline<T>& rec, uint8_t* pImage, int32_t nWidth, int32_t nHeight) {
    // The counter advances before any early return, so the rhythm follows calls, not drawn frames.
    // fetch_add yields the old value: 0 leaves the image alone, 1, 2 and 3 draw, 4 leaves it alone
    // again.
    const uint32_t c = rec.nBlinkCounter.fetch_add(1, std::memory_order_relaxed);
    if ((c & 3) == 0 || !pImage) return;
    const size_t nRowBytes = WorkRowBytes(rec, nWidth);
    if (nRowBytes == 0 || nHeight < 1) return;
    // The rectangle is in full-frame pixels; the work image holds the frame's window, decimated.
    RECT rc = rec.rcAePix;
    if (const int32_t* pWindow = rec.pFrameRect) {
        rc = {rc.left - pWindow[0], rc.top - pWindow[1], rc.right - pWindow[0], rc.bottom - pWindow[1]};
    }
    if (rec.nDecimation > 1) {
        // The divisor is made signed because edges can be negative after the window shift, and an
        // unsigned division could turn them into large positive ones.
        const int32_t k = static_cast<int32_t>(std::min<uint32_t>(rec.nDecimation, 255));
        rc = {rc.left / k, rc.top / k, rc.right / k, rc.bottom / k};
    }
    const int32_t x0 = std::max(rc.left, 0), x1 = std::min(rc.right, nWidth);
    const int32_t y0 = std::max(rc.top, 0), y1 = std::min(rc.bottom, nHeight);
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t nSamples = WorkPixelSamples(rec);
    const uint32_t nInvert = nSamples >= 3 ? 3 : nSamples;  // the fourth byte of RGB32 stays
    for (int32_t y = y0; y < y1; ++y) {
        T* px = reinterpret_cast<T*>(pImage + size_t(y) * nRowBytes) + size_t(x0) * nSamples;
        for (int32_t x = x0; x < x1; ++x, px += nSamples)
            for (uint32_t k = 0; k < nInvert; ++k) px[k] = static_cast<T>(~px[k]);
    }
}

#define ORVALIX_AUX_RECT_INSTANCE(T)                                          \
    template int GetAeRect<T>(const ImagePipeline<T>*, RECT*);                \
    template int GetAwbRect<T>(const ImagePipeline<T>*, RECT*);               \
    template int GetAbbRect<T>(const ImagePipeline<T>*, RECT*);               \
    template void BlinkAuxRect<T>(ImagePipeline<T>&, uint8_t*, int32_t, int32_t);

ORVALIX_AUX_RECT_INSTANCE(uint8_t)
ORVALIX_AUX_RECT_INSTANCE(uint16_t)

}  // namespace orvalix
