#include "pipeline/geometry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

namespace orvalix {

namespace {

constexpr int32_t kFlipMirror = 0x1;
constexpr int32_t kFlipVertical = 0x2;
constexpr uint32_t kOrientNegative = 0x01;
constexpr uint32_t kOrientRot90 = 0x08;
constexpr uint32_t kOrientRot180 = 0x10;
constexpr uint32_t kOrientRot270 = 0x20;

// Square tile of the blocked transpose, in pixels: 16 x 16 pixels of up to 8 bytes keep a source and a
// destination tile well inside L1.
constexpr int kTile = 16;

// Runs f with the pixel size as a compile-time constant for the sizes the pipeline uses (0: any other
// size, read at run time), so the per-pixel loops unroll.
template <typename F>
void WithPixelSize(int nPixel, F&& f) {
    switch (nPixel) {
        case 1: f(std::integral_constant<int, 1>{}); break;
        case 3: f(std::integral_constant<int, 3>{}); break;
        case 4: f(std::integral_constant<int, 4>{}); break;
        default: f(std::integral_constant<int, 0>{}); break;
    }
}

template <int kP, typename T>
inline void SwapPixel(T* a, T* b, int nPixel) {
    const int p = kP ? kP : nPixel;
    for (int k = 0; k < p; ++k) std::swap(a[k], b[k]);
}

template <int kP, typename T>
inline void CopyPixel(T* pDst, const T* pSrc, int nPixel) {
    const int p = kP ? kP : nPixel;
    for (int k = 0; k < p; ++k) pDst[k] = pSrc[k];
}

template <int kP, typename T>
void MirrorRow(T* pRow, int nWidth, int nPixel) {
    const int p = kP ? kP : nPixel;
    T* a = pRow;
    T* b = pRow + static_cast<size_t>(nWidth - 1) * p;
    for (int x = 0; x < nWidth / 2; ++x, a += p, b -= p) SwapPixel<kP>(a, b, p);
}

template <typename T>
T* RowPtr(const ImageSpan<T>& img, int r) {
    return img.pData + static_cast<size_t>(r) * img.nStride;
}

template <typename T>
constexpr T MaxSample(int nBits) {
    if constexpr (sizeof(T) == 1) {
        (void)nBits;
        return 0xFF;
    } else {
        const int b = std::clamp(nBits, 1, 16);
        return static_cast<T>(0xFFFFu >> (16 - b));
    }
}

// The image after a 90 or 270 degree rotation: width and height exchanged, rows padded for the new
// width, in the same buffer.
template <typename T>
ImageSpan<T> RotatedSpan(const ImageSpan<T>& img) {
    return MakeBitmapSpan(img.pData, img.nSize, img.nHeight, img.nWidth, img.nPixel);
}

// The scratch must hold a copy of the image and must not overlap the image's buffer.
template <typename T>
bool ScratchFits(const ImageSpan<T>& img, const void* pScratch, size_t nScratchBytes) {
    const uintptr_t s = reinterpret_cast<uintptr_t>(pScratch);
    if (pScratch == nullptr || s % alignof(T) != 0) return false;
    const size_t nNeed = RotateScratchSamples(img);
    if (nNeed == 0 || nNeed > nScratchBytes / sizeof(T)) return false;
    const uintptr_t b = reinterpret_cast<uintptr_t>(img.pData);
    return s + nNeed * sizeof(T) <= b || b + img.nSize * sizeof(T) <= s;
}

// Source row i, column j goes to destination row Dr(i, j), column Dc(i, j); the tiles walk the
// destination row by row so that its writes stay sequential.
template <bool bClockwise, typename T>
bool RotateQuarter(ImageSpan<T>* pImg, void* pScratch, size_t nScratchBytes) {
    if (pImg == nullptr || !IsValidSpan(*pImg)) return false;
    const ImageSpan<T> src = *pImg;
    const ImageSpan<T> dst = RotatedSpan(src);
    if (!IsValidSpan(dst) || !ScratchFits(src, pScratch, nScratchBytes)) return false;

    T* pCopy = static_cast<T*>(pScratch);
    std::memcpy(pCopy, src.pData, RotateScratchSamples(src) * sizeof(T));

    const int W = src.nWidth, H = src.nHeight;
    WithPixelSize(src.nPixel, [&](auto kPixel) {
        constexpr int kP = decltype(kPixel)::value;
        const int p = src.nPixel;
        for (int j0 = 0; j0 < W; j0 += kTile) {
            const int j1 = std::min(j0 + kTile, W);
            for (int i0 = 0; i0 < H; i0 += kTile) {
                const int i1 = std::min(i0 + kTile, H);
                for (int j = j0; j < j1; ++j) {
                    // Clockwise: (i, j) -> row W-1-j, column i. Counter-clockwise: row j, column H-1-i.
                    T* pRow = RowPtr(dst, bClockwise ? W - 1 - j : j);
                    const T* s = pCopy + static_cast<size_t>(i0) * src.nStride + static_cast<size_t>(j) * p;
                    for (int i = i0; i < i1; ++i, s += src.nStride) {
                        const int c = bClockwise ? i : H - 1 - i;
                        CopyPixel<kP>(pRow + static_cast<size_t>(c) * p, s, p);
                    }
                }
            }
        }
    });
    *pImg = dst;
    return true;
}

template <typename T>
bool RotateByDegrees(int nDegrees, ImageSpan<T>* pImg, void* pScratch, size_t nScratchBytes) {
    switch (nDegrees) {
        case 90: return Rotate90(pImg, pScratch, nScratchBytes);
        case 180: return Rotate180(*pImg);
        case 270: return Rotate270(pImg, pScratch, nScratchBytes);
        default: return true;
    }
}

// Checks everything the geometry step needs of one image before it changes anything.
template <typename T>
bool GeometryFits(const ImageSpan<T>& img, int nDegrees, const void* pScratch, size_t nScratchBytes) {
    if (!IsValidSpan(img)) return false;
    if (nDegrees != 90 && nDegrees != 270) return true;
    return IsValidSpan(RotatedSpan(img)) && ScratchFits(img, pScratch, nScratchBytes);
}

template <typename T>
bool GeometryOnImage(int32_t nFlip, uint32_t nOrientFlags, int nBits, ImageSpan<T>* pImg, void* pScratch,
                     size_t nScratchBytes) {
    if (pImg == nullptr) return true;
    const int nDegrees = SelectRotation(nOrientFlags);
    if (!GeometryFits(*pImg, nDegrees, pScratch, nScratchBytes)) return false;
    FlipMirror(nFlip, *pImg);
    if (nOrientFlags & kOrientNegative) Invert(*pImg, nBits);
    return RotateByDegrees(nDegrees, pImg, pScratch, nScratchBytes);
}

}  // namespace

template <typename T>
bool MirrorRows(const ImageSpan<T>& img) {
    if (!IsValidSpan(img)) return false;
    WithPixelSize(img.nPixel, [&](auto kPixel) {
        constexpr int kP = decltype(kPixel)::value;
        for (int r = 0; r < img.nHeight; ++r) MirrorRow<kP>(RowPtr(img, r), img.nWidth, img.nPixel);
    });
    return true;
}

template <typename T>
bool FlipVertical(const ImageSpan<T>& img) {
    if (!IsValidSpan(img)) return false;
    const size_t nRow = static_cast<size_t>(img.nWidth) * img.nPixel;
    for (int r = 0; r < img.nHeight / 2; ++r) {
        T* a = RowPtr(img, r);
        std::swap_ranges(a, a + nRow, RowPtr(img, img.nHeight - 1 - r));
    }
    return true;
}

template <typename T>
bool FlipMirror(int32_t nFlip, const ImageSpan<T>& img) {
    if (!IsValidSpan(img)) return false;
    if (nFlip & kFlipMirror) MirrorRows(img);
    if (nFlip & kFlipVertical) FlipVertical(img);
    return true;
}

template <typename T>
bool Invert(const ImageSpan<T>& img, int nBits) {
    if (!IsValidSpan(img)) return false;
    // For v <= max, max - v equals v XOR max; for larger v the XOR, masked, is max - v modulo 2^nBits.
    const T max = MaxSample<T>(nBits);
    const int nColour = ColourSamples(img.nPixel);
    for (int r = 0; r < img.nHeight; ++r) {
        T* pRow = RowPtr(img, r);
        if (nColour == img.nPixel) {
            const size_t n = static_cast<size_t>(img.nWidth) * img.nPixel;
            for (size_t k = 0; k < n; ++k) pRow[k] = static_cast<T>((pRow[k] ^ max) & max);
        } else {
            WithPixelSize(img.nPixel, [&](auto kPixel) {
                constexpr int kP = decltype(kPixel)::value;
                const int p = kP ? kP : img.nPixel;
                T* s = pRow;
                for (int x = 0; x < img.nWidth; ++x, s += p)
                    for (int k = 0; k < 3; ++k) s[k] = static_cast<T>((s[k] ^ max) & max);
            });
        }
    }
    return true;
}

template <typename T>
size_t RotateScratchSamples(const ImageSpan<T>& img) {
    if (img.nWidth < 1 || img.nHeight < 1 || img.nPixel < 1) return 0;
    size_t nLast = 0, nRow = 0, nAll = 0;
    if (__builtin_mul_overflow(img.nStride, static_cast<size_t>(img.nHeight - 1), &nLast) ||
        __builtin_mul_overflow(static_cast<size_t>(img.nWidth), static_cast<size_t>(img.nPixel), &nRow) ||
        __builtin_add_overflow(nLast, nRow, &nAll))
        return 0;
    return nAll;
}

template <typename T>
bool Rotate90(ImageSpan<T>* pImg, void* pScratch, size_t nScratchBytes) {
    return RotateQuarter<true>(pImg, pScratch, nScratchBytes);
}

template <typename T>
bool Rotate270(ImageSpan<T>* pImg, void* pScratch, size_t nScratchBytes) {
    return RotateQuarter<false>(pImg, pScratch, nScratchBytes);
}

template <typename T>
bool Rotate180(const ImageSpan<T>& img) {
    if (!IsValidSpan(img)) return false;
    const int W = img.nWidth, H = img.nHeight;
    WithPixelSize(img.nPixel, [&](auto kPixel) {
        constexpr int kP = decltype(kPixel)::value;
        const int p = img.nPixel;
        for (int r = 0; r < H / 2; ++r) {
            T* a = RowPtr(img, r);
            T* b = RowPtr(img, H - 1 - r) + static_cast<size_t>(W - 1) * p;
            for (int c = 0; c < W; ++c, a += p, b -= p) SwapPixel<kP>(a, b, p);
        }
        if (H % 2) MirrorRow<kP>(RowPtr(img, H / 2), W, p);
    });
    return true;
}

int SelectRotation(uint32_t nOrientFlags) {
    if (nOrientFlags & kOrientRot90) return 90;
    if (nOrientFlags & kOrientRot180) return 180;
    if (nOrientFlags & kOrientRot270) return 270;
    return 0;
}

size_t RotateScratchBytes(int nOutWidth, int nOutHeight, int nMaxWidth, int nMaxHeight, int nPixelBytes) {
    const size_t aSizes[] = {
        BitmapBytes<uint8_t>(nOutWidth, nOutHeight, nPixelBytes),
        BitmapBytes<uint8_t>(nOutHeight, nOutWidth, nPixelBytes),
        BitmapBytes<uint8_t>(nMaxWidth, nMaxHeight, nPixelBytes),
        BitmapBytes<uint8_t>(nMaxHeight, nMaxWidth, nPixelBytes),
    };
    for (size_t n : aSizes)
        if (n == 0) return 0;
    return *std::max_element(std::begin(aSizes), std::end(aSizes));
}

bool ApplyGeometry(int32_t nFlip, uint32_t nOrientFlags, int nBits, ImageSpan<uint8_t>* pImage8,
                   ImageSpan<uint16_t>* pImage16, void* pScratch, size_t nScratchBytes) {
    const bool b8 = GeometryOnImage(nFlip, nOrientFlags, nBits, pImage8, pScratch, nScratchBytes);
    const bool b16 = GeometryOnImage(nFlip, nOrientFlags, nBits, pImage16, pScratch, nScratchBytes);
    return b8 && b16;
}

#define ORVALIX_GEOMETRY_INSTANTIATE(T)                                  \
    template bool MirrorRows<T>(const ImageSpan<T>&);                    \
    template bool FlipVertical<T>(const ImageSpan<T>&);                  \
    template bool FlipMirror<T>(int32_t, const ImageSpan<T>&);           \
    template bool Invert<T>(const ImageSpan<T>&, int);                   \
    template size_t RotateScratchSamples<T>(const ImageSpan<T>&);        \
    template bool Rotate90<T>(ImageSpan<T>*, void*, size_t);             \
    template bool Rotate270<T>(ImageSpan<T>*, void*, size_t);            \
    template bool Rotate180<T>(const ImageSpan<T>&);

ORVALIX_GEOMETRY_INSTANTIATE(uint8_t)
ORVALIX_GEOMETRY_INSTANTIATE(uint16_t)

#undef ORVALIX_GEOMETRY_INSTANTIATE

}  // namespace orvalix
