#include "pipeline/geometry.h"

#include <algorithm>
#include <bit>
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

// The transpose walks blocks of kBlock x kBlock pixels, each in tiles of kTile x kTile: a tile's source
// and destination lines stay in L1, and a block's rows (a page each in a large frame) stay in the TLB.
constexpr int kTile = 8;
constexpr int kBlock = 128;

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
inline void CopyPixel(T* pDst, const T* pSrc, int nPixel) {
    if constexpr (kP != 0)
        std::memcpy(pDst, pSrc, kP * sizeof(T));
    else
        std::memcpy(pDst, pSrc, static_cast<size_t>(nPixel) * sizeof(T));
}

// Exchanging pixels in reversed order (mirror, 180 degrees) goes block by block: a block of whole
// pixels is loaded as little-endian words, its pixel order reversed with shifts, and stored. Pixels of
// 3 and 6 bytes use 12-byte blocks, pixels of 1, 2 and 4 bytes 8-byte blocks.
static_assert(std::endian::native == std::endian::little);

template <int kPb>
constexpr int kBlockBytes = (kPb == 3 || kPb == 6) ? 12 : 8;

template <int kPb>
inline void ReverseBlock(uint8_t* pDst, const uint8_t* pSrc) {
    if constexpr (kBlockBytes<kPb> == 8) {
        uint64_t v;
        std::memcpy(&v, pSrc, 8);
        if constexpr (kPb == 1) {
            v = __builtin_bswap64(v);
        } else if constexpr (kPb == 2) {
            v = __builtin_bswap64(v);
            v = ((v >> 8) & 0x00FF00FF00FF00FFull) | ((v & 0x00FF00FF00FF00FFull) << 8);
        } else {
            v = (v >> 32) | (v << 32);
        }
        std::memcpy(pDst, &v, 8);
    } else {
        uint64_t lo;
        uint32_t hi;
        std::memcpy(&lo, pSrc, 8);
        std::memcpy(&hi, pSrc + 8, 4);
        uint64_t rlo;
        uint32_t rhi;
        if constexpr (kPb == 3) {
            constexpr uint64_t m = 0xFFFFFF;
            const uint64_t p0 = lo & m, p1 = (lo >> 24) & m, p2 = ((lo >> 48) | (uint64_t{hi} << 16)) & m;
            const uint64_t p3 = hi >> 8;
            rlo = p3 | (p2 << 24) | (p1 << 48);
            rhi = static_cast<uint32_t>((p1 >> 16) | (p0 << 8));
        } else {
            const uint64_t p0 = lo & 0xFFFFFFFFFFFFull, p1 = (lo >> 48) | (uint64_t{hi} << 16);
            rlo = p1 | (p0 << 48);
            rhi = static_cast<uint32_t>(p0 >> 16);
        }
        std::memcpy(pDst, &rlo, 8);
        std::memcpy(pDst + 8, &rhi, 4);
    }
}

// Exchanges pixel i of the run at pA with pixel i counted backwards from pBEnd, for i < n; the two runs
// must not overlap.
template <int kPb>
void SwapReversedFixed(uint8_t* pA, uint8_t* pBEnd, int n) {
    constexpr int kBlock = kBlockBytes<kPb>, kK = kBlock / kPb;
    int i = 0;
    for (; i + kK <= n; i += kK) {
        uint8_t* a = pA + static_cast<size_t>(i) * kPb;
        uint8_t* b = pBEnd - static_cast<size_t>(i + kK) * kPb;
        uint8_t ta[kBlock], tb[kBlock];
        std::memcpy(ta, a, kBlock);
        std::memcpy(tb, b, kBlock);
        ReverseBlock<kPb>(a, tb);
        ReverseBlock<kPb>(b, ta);
    }
    for (; i < n; ++i) {
        uint8_t* a = pA + static_cast<size_t>(i) * kPb;
        uint8_t* b = pBEnd - static_cast<size_t>(i + 1) * kPb;
        for (int k = 0; k < kPb; ++k) std::swap(a[k], b[k]);
    }
}

void SwapReversed(uint8_t* pA, uint8_t* pBEnd, int n, size_t nPixelBytes) {
    switch (nPixelBytes) {
        case 1: SwapReversedFixed<1>(pA, pBEnd, n); return;
        case 2: SwapReversedFixed<2>(pA, pBEnd, n); return;
        case 3: SwapReversedFixed<3>(pA, pBEnd, n); return;
        case 4: SwapReversedFixed<4>(pA, pBEnd, n); return;
        case 6: SwapReversedFixed<6>(pA, pBEnd, n); return;
        default: break;
    }
    for (int i = 0; i < n; ++i)
        std::swap_ranges(pA + i * nPixelBytes, pA + (i + 1) * nPixelBytes, pBEnd - (i + 1) * nPixelBytes);
}

template <typename T>
uint8_t* Bytes(T* p) {
    return reinterpret_cast<uint8_t*>(p);
}

template <typename T>
void MirrorRow(T* pRow, int nWidth, int nPixel) {
    const size_t nPb = static_cast<size_t>(nPixel) * sizeof(T);
    SwapReversed(Bytes(pRow), Bytes(pRow) + nWidth * nPb, nWidth / 2, nPb);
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

template <typename T>
struct TransposeFrame {
    const T* pSrc;
    size_t nSrcStride;
    T* pDst;
    size_t nDstStride;
    int nWidth, nHeight, nPixel;
};

// One tile of source rows i0..i1-1 and columns j0..j1-1, walked destination row by destination row so
// that the writes stay sequential. The frame is taken by value: with byte samples every store may
// alias anything in memory, so nothing the loop needs may live there.
template <bool bClockwise, int kP, typename T>
void TransposeTile(const TransposeFrame<T> f, int i0, int i1, int j0, int j1) {
    const int p = kP ? kP : f.nPixel;
    for (int j = j0; j < j1; ++j) {
        // Clockwise: (i, j) -> row W-1-j, column i. Counter-clockwise: row j, column H-1-i.
        T* pRow = f.pDst + static_cast<size_t>(bClockwise ? f.nWidth - 1 - j : j) * f.nDstStride;
        const T* pCol = f.pSrc + static_cast<size_t>(j) * p;
        for (int i = i0; i < i1; ++i) {
            const int c = bClockwise ? i : f.nHeight - 1 - i;
            CopyPixel<kP>(pRow + static_cast<size_t>(c) * p, pCol + static_cast<size_t>(i) * f.nSrcStride, p);
        }
    }
}

// Source row i, column j goes to destination row W-1-j, column i (clockwise) or row j, column H-1-i.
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
        const TransposeFrame<T> f{pCopy, src.nStride, dst.pData, dst.nStride, W, H, p};
        for (int J0 = 0; J0 < W; J0 += kBlock)
            for (int I0 = 0; I0 < H; I0 += kBlock) {
                const int J1 = std::min(J0 + kBlock, W), I1 = std::min(I0 + kBlock, H);
                for (int j0 = J0; j0 < J1; j0 += kTile)
                    for (int i0 = I0; i0 < I1; i0 += kTile)
                        TransposeTile<bClockwise, kP>(f, i0, std::min(i0 + kTile, I1), j0,
                                                      std::min(j0 + kTile, J1));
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
    for (int r = 0; r < img.nHeight; ++r) MirrorRow(RowPtr(img, r), img.nWidth, img.nPixel);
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
        } else if (sizeof(T) == 1 && img.nPixel == 4) {
            // The spare byte is the most significant of a little-endian 32-bit pixel: XOR leaves it.
            for (int x = 0; x < img.nWidth; ++x) {
                uint32_t v;
                std::memcpy(&v, pRow + 4 * static_cast<size_t>(x), 4);
                v ^= 0x00FFFFFFu;
                std::memcpy(pRow + 4 * static_cast<size_t>(x), &v, 4);
            }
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
    const size_t nPb = static_cast<size_t>(img.nPixel) * sizeof(T);
    for (int r = 0; r < H / 2; ++r)
        SwapReversed(Bytes(RowPtr(img, r)), Bytes(RowPtr(img, H - 1 - r)) + W * nPb, W, nPb);
    if (H % 2) MirrorRow(RowPtr(img, H / 2), W, img.nPixel);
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

#define ORVALIX_GEOMETRY_INSTANTIATE(T)                           \
    template bool MirrorRows<T>(const ImageSpan<T>&);             \
    template bool FlipVertical<T>(const ImageSpan<T>&);           \
    template bool FlipMirror<T>(int32_t, const ImageSpan<T>&);    \
    template bool Invert<T>(const ImageSpan<T>&, int);            \
    template size_t RotateScratchSamples<T>(const ImageSpan<T>&); \
    template bool Rotate90<T>(ImageSpan<T>*, void*, size_t);      \
    template bool Rotate270<T>(ImageSpan<T>*, void*, size_t);     \
    template bool Rotate180<T>(const ImageSpan<T>&);

ORVALIX_GEOMETRY_INSTANTIATE(uint8_t)
ORVALIX_GEOMETRY_INSTANTIATE(uint16_t)

#undef ORVALIX_GEOMETRY_INSTANTIATE

}  // namespace orvalix
