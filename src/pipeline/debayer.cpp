/*
 * Converts a raw image to 24-bit RGB, choosing the path by FourCC: packed YUV, mono, or Bayer for
 * the rest. Bayer data of 8 bits is reconstructed straight into the output; deeper data goes
 * through a temporary 16-bit image that is then shifted down to bytes. Sizes are checked before
 * pixels are written, and a refused input returns silently with the output untouched.
 */
#include "pipeline/debayer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "pipeline/bayer.h"
#include "pipeline/demosaic.h"
#include "pipeline/yuv422.h"

namespace orvalix {

namespace {

constexpr uint32_t FOURCC_YUY2 = 0x32595559u;
constexpr uint32_t FOURCC_YUYV = 0x56595559u;

// The code whose FourCC matches ("GBRG", "RGGB", "BGGR", "GRBG"); any other FourCC is code 0.
uint32_t BayerCodeOfFourCC(uint32_t nFourCC) {
    for (uint32_t nBayer = BAYER_RGGB; nBayer <= BAYER_GRBG; ++nBayer)
        if (BayerFourCCOf(nBayer) == nFourCC)
            return nBayer;
    return BAYER_GBRG;
}

// a x b, or 0 when the product does not fit an address range.
size_t CheckedBytes(size_t a, size_t b) {
    size_t n = 0;
    // Callers pass nonzero factors or an earlier result, so 0 can serve as the failure mark.
    if (__builtin_mul_overflow(a, b, &n) || n > static_cast<size_t>(PTRDIFF_MAX))
        return 0;
    return n;
}

// Rounds a row up to a multiple of 4 bytes: 5 pixels need 15 and take 16.
size_t PaddedRgbRow(size_t w) { return (3 * w + 3) & ~static_cast<size_t>(3); }

// Input rows are unpadded, output rows are nOutRow apart. Above 8 bits the samples are 16-bit
// words and the top eight bits are kept: 4095 at 12 bits becomes 255.
void MonoToRgb24(const void* pInput, uint8_t* pOut, size_t w, size_t h, size_t nOutRow, unsigned nBits) {
    for (size_t y = 0; y < h; ++y) {
        uint8_t* d = pOut + y * nOutRow;
        for (size_t x = 0; x < w; ++x) {
            const size_t i = y * w + x;
            const uint8_t v = nBits <= 8 ? static_cast<const uint8_t*>(pInput)[i]
                                         : static_cast<uint8_t>(static_cast<const uint16_t*>(pInput)[i] >> (nBits - 8));
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
        }
    }
}

}  // namespace

void DeBayer(unsigned nFourCC, int nW, int nH, const void* pInput, void* pOutput, unsigned char nBitDepth) {
    if (!pInput || !pOutput || nW <= 0 || nH <= 0)
        return;
    const size_t w = static_cast<size_t>(nW);
    const size_t h = static_cast<size_t>(nH);
    // An overflow gives 0, which stays 0 in the products below, so their checks catch it too.
    const size_t nPixels = CheckedBytes(w, h);
    uint8_t* pOut = static_cast<uint8_t*>(pOutput);

    if (nFourCC == FOURCC_YUY2 || nFourCC == FOURCC_YUYV) {
        if (CheckedBytes(nPixels, 2) == 0 || CheckedBytes(nPixels, 3) == 0)
            return;
        YuyvToRgb24(static_cast<const uint8_t*>(pInput), pOut, nW, nH);
        return;
    }

    const unsigned nBits = nBitDepth;
    const size_t nOutRow = PaddedRgbRow(w);
    if (CheckedBytes(nPixels, nBits > 8 ? 2 : 1) == 0 || CheckedBytes(nOutRow, h) == 0)
        return;

    if (nFourCC == FOURCC_YYYY) {
        if (nBits <= 16)
            MonoToRgb24(pInput, pOut, w, h, nOutRow, nBits);
        return;
    }

    // Below 4 x 4 the reconstruction writes no site; keep both depths writing nothing.
    if (nBits < 8 || nBits > 16 || nW < 4 || nH < 4)
        return;
    const uint32_t nBayer = BayerCodeOfFourCC(nFourCC);
    if (nBits == 8) {
        DemosaicBilinear<uint8_t>(nBayer, static_cast<const uint8_t*>(pInput), pOut, nW, nH, 8, 3);
        return;
    }
    // The work image uses the demosaic's own row length, which must agree with the source row
    // PackRgb48ToRgb24 computes, or rows would shift.
    const size_t nWorkRow = DemosaicRowSamples<uint16_t>(nW, 3);
    const size_t nWorkSamples = CheckedBytes(nWorkRow, h);
    if (nWorkRow == 0 || nWorkSamples == 0 || CheckedBytes(nWorkSamples, sizeof(uint16_t)) == 0)
        return;
    // The nothrow form gives null when memory is short, so the call ends without an exception.
    std::unique_ptr<uint16_t[]> pWork(new (std::nothrow) uint16_t[nWorkSamples]);
    if (!pWork)
        return;
    DemosaicBilinear<uint16_t>(nBayer, static_cast<const uint16_t*>(pInput), pWork.get(), nW, nH, nBits, 3);
    PackRgb48ToRgb24(pWork.get(), pOut, nW, nH, 3, static_cast<int>(nBits));
}

// Keeps the top eight of nBits bits of each sample. With a destination pixel of 4 bytes the fourth
// byte is left as it was; with 1 the source is single-channel.
void PackRgb48ToRgb24(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel,
                      int nBits) {
    if (!pSrc || !pDst || nWidth <= 0 || nHeight <= 0 || nBits < 8 || nBits > 16 ||
        (nDstPixel != 1 && nDstPixel != 3 && nDstPixel != 4))
        return;
    const size_t w = static_cast<size_t>(nWidth);
    const size_t nSamples = nDstPixel == 1 ? 1 : 3;
    // Source rows are padded to an even number of samples, destination rows to 4 bytes: 5 RGB
    // pixels take 16 samples and 16 bytes.
    const size_t nSrcRow = (nSamples * w + 1) & ~static_cast<size_t>(1);
    const size_t nDstRow = (static_cast<size_t>(nDstPixel) * w + 3) & ~static_cast<size_t>(3);
    const unsigned nShift = static_cast<unsigned>(nBits - 8);
    // Row by row and left to right the destination never overtakes the source (at least 2 bytes
    // per sample read against at most 4/3 bytes per sample written), so one buffer may serve both.
    for (size_t y = 0; y < static_cast<size_t>(nHeight); ++y) {
        const uint16_t* s = pSrc + y * nSrcRow;
        uint8_t* d = pDst + y * nDstRow;
        for (size_t x = 0; x < w; ++x)
            for (size_t k = 0; k < nSamples; ++k)
                d[x * nDstPixel + k] = static_cast<uint8_t>(s[x * nSamples + k] >> nShift);
    }
}

}  // namespace orvalix
