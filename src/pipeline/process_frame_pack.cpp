#include "pipeline/process_frame_pack.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <immintrin.h>

namespace orvalix {

namespace {

// Rows of colour or grey pixels as plain runs of samples, f(v, c) giving each byte from its sample
// v of colour c (0 for grey pixels). The destination never runs ahead of the source (one byte
// written per two read), so an in-place call reads every sample before it is overwritten.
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
            // Bytes gathered and written out together: single-byte stores to output lines not yet
            // cached would fill the store buffer.
            const size_t n = nSamples * w;
            size_t i = 0;
            const unsigned nColours = nDstPixel == 1 ? 1 : 3;
            if constexpr (bLookup) {
                // Table lookups cannot be vectorised: eight bytes are put together in a register
                // and stored at once (a run of byte stores read back by a wide load waits for
                // them). Three words are eight pixels, so each sample's colour is known. The words
                // bypass the cache: the output is not read back here, and a cached store would
                // first read each output line.
                for (; i + 24 <= n; i += 24) {
                    uint64_t aWord[3] = {0, 0, 0};
#pragma GCC unroll 24
                    for (unsigned k = 0; k < 24; ++k)
                        aWord[k / 8] |= uint64_t(f(s[i + k], nColours == 1 ? 0 : k % 3)) << (8 * (k % 8));
                    for (unsigned k = 0; k < 3; ++k)
                        _mm_stream_si64(reinterpret_cast<long long*>(d + i + 8 * k),
                                        static_cast<long long>(aWord[k]));
                }
            } else {
                for (; i + kRun <= n; i += kRun) {
                    uint8_t aRun[kRun];
                    for (size_t k = 0; k < kRun; ++k) aRun[k] = f(s[i + k], 0);
                    std::memcpy(d + i, aRun, kRun);
                }
            }
            for (; i < n; ++i) d[i] = f(s[i], unsigned(i % nColours));
            continue;
        }
        // The fourth byte of each pixel is left as it is.
        for (size_t x = 0; x < w; ++x) {
            d[4 * x] = f(s[3 * x], 0);
            d[4 * x + 1] = f(s[3 * x + 1], 1);
            d[4 * x + 2] = f(s[3 * x + 2], 2);
        }
    }
    // Streaming stores are not ordered with the stores of the frame's hand-over; the fence is.
    if constexpr (bLookup) _mm_sfence();
}

}  // namespace

void PackRgb48Rows(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel, int nBits) {
    const unsigned nShift = static_cast<unsigned>(nBits - 8);
    PackRows<false>(pSrc, pDst, nWidth, nHeight, nDstPixel, nBits,
                    [nShift](uint16_t v, unsigned) { return uint8_t(v >> nShift); });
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
    PackRows<true>(pSrc, pDst, nWidth, nHeight, nDstPixel, nBits,
                   [pTable](uint16_t v, unsigned) { return pTable[v]; });
}

void BuildPackTables(const uint16_t* const aLevel[3], const uint16_t* pCurve, size_t nEntries, int nBits,
                     uint8_t* pTables) {
    if (!aLevel || !aLevel[0] || !aLevel[1] || !aLevel[2] || (pCurve && nEntries == 0) || !pTables || nBits < 8 ||
        nBits > 16)
        return;
    const unsigned nShift = static_cast<unsigned>(nBits - 8);
    for (unsigned c = 0; c < 3; ++c) {
        uint8_t* pTable = pTables + c * kPackCurveEntries;
        for (size_t v = 0; v < kPackCurveEntries; ++v) {
            const uint16_t l = aLevel[c][v];
            pTable[v] = static_cast<uint8_t>((pCurve ? pCurve[std::min<size_t>(l, nEntries - 1)] : l) >> nShift);
        }
    }
}

void PackRgb48RowsThroughTables(const uint16_t* pSrc, uint8_t* pDst, int nWidth, int nHeight, int nDstPixel,
                                int nBits, const uint8_t* pTables) {
    if (!pTables || nDstPixel == 1) return;
    PackRows<true>(pSrc, pDst, nWidth, nHeight, nDstPixel, nBits,
                   [pTables](uint16_t v, unsigned c) { return pTables[c * kPackCurveEntries + v]; });
}

}  // namespace orvalix
