#include "pipeline/process_frame_pack.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace orvalix {

namespace {

// Rows of colour or grey pixels as plain runs of samples, F giving each byte from its sample. The
// destination never runs ahead of the source (one byte written per two read), so an in-place call
// reads every sample before it is overwritten.
constexpr size_t kRun = 64;

template <bool bLookup, class F>
void PackRows(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel, int nBits, F f) {
    if (!pSrc || !pDst || nWidth <= 0 || nHeight <= 0 || nBits < 8 || nBits > 16 ||
        (nDstPixel != 1 && nDstPixel != 3 && nDstPixel != 4))
        return;
    const size_t w = static_cast<size_t>(nWidth);
    const size_t nSamples = nDstPixel == 1 ? 1 : 3;
    const size_t nSrcRow = (nSamples * w + 1) & ~static_cast<size_t>(1);
    const size_t nDstRow = (static_cast<size_t>(nDstPixel) * w + 3) & ~static_cast<size_t>(3);
    for (size_t y = 0; y < static_cast<size_t>(nHeight); ++y) {
        const uint16_t* s = pSrc + y * nSrcRow;
        uint8_t* d = pDst + y * nDstRow;
        if (nDstPixel != 4) {
            // Byte lookups gathered in a local run and written out in one copy: single-byte
            // stores to output lines not yet cached would fill the store buffer.
            const size_t n = nSamples * w;
            size_t i = 0;
            if constexpr (bLookup) {
                // Table lookups cannot be vectorised: eight bytes are put together in a register
                // and stored at once (a run of byte stores read back by a wide load waits for them).
                for (; i + 8 <= n; i += 8) {
                    uint64_t v = 0;
                    for (unsigned k = 0; k < 8; ++k) v |= uint64_t(f(s[i + k])) << (8 * k);
                    std::memcpy(d + i, &v, 8);
                }
            } else {
                for (; i + kRun <= n; i += kRun) {
                    uint8_t aRun[kRun];
                    for (size_t k = 0; k < kRun; ++k) aRun[k] = f(s[i + k]);
                    std::memcpy(d + i, aRun, kRun);
                }
            }
            for (; i < n; ++i) d[i] = f(s[i]);
            continue;
        }
        // The fourth byte of each pixel is left as it is.
        for (size_t x = 0; x < w; ++x) {
            d[4 * x] = f(s[3 * x]);
            d[4 * x + 1] = f(s[3 * x + 1]);
            d[4 * x + 2] = f(s[3 * x + 2]);
        }
    }
}

}  // namespace

void PackRgb48Rows(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel, int nBits) {
    const unsigned nShift = static_cast<unsigned>(nBits - 8);
    PackRows<false>(pSrc, pDst, nWidth, nHeight, nDstPixel, nBits,
                    [nShift](uint16_t v) { return uint8_t(v >> nShift); });
}

void BuildPackCurve(const uint16_t* pCurve, size_t nEntries, int nBits, uint8_t* pTable) {
    if (!pCurve || nEntries == 0 || !pTable || nBits < 8 || nBits > 16) return;
    const unsigned nShift = static_cast<unsigned>(nBits - 8);
    for (size_t v = 0; v < kPackCurveEntries; ++v)
        pTable[v] = static_cast<uint8_t>(pCurve[std::min(v, nEntries - 1)] >> nShift);
}

void PackRgb48RowsThroughTable(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel,
                               int nBits, const uint8_t* pTable) {
    if (!pTable) return;
    PackRows<true>(pSrc, pDst, nWidth, nHeight, nDstPixel, nBits, [pTable](uint16_t v) { return pTable[v]; });
}

}  // namespace orvalix
