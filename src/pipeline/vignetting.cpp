#include "pipeline/vignetting.h"

namespace orvalix {
namespace {

// Truncation limited to 0 .. nMax; NaN gives 0.
inline uint32_t TruncLimit(double v, double dMax, uint32_t nMax) {
    if (!(v > 0.0)) return 0;
    if (v >= dMax) return nMax;
    return static_cast<uint32_t>(v);
}

// The coefficients of one gain: per output channel the factors of r, g and b, then the term
// 18.6304 g and the channel's constant, added in that order.
struct VignetCoeffs {
    double a[3][3];
    double k;
    explicit VignetCoeffs(double g) : k(18.6304 * g) {
        const double lr = 0.29901792 * g, lg = 0.58697404 * g, lb = 0.11399476 * g;
        a[0][0] = lr + 0.70096;
        a[0][1] = lg - 0.58701;
        a[0][2] = lb - 0.11395;
        a[1][0] = lr - 0.299;
        a[1][1] = lg + 0.41304;
        a[1][2] = lb - 0.11403;
        a[2][0] = lr - 0.29895;
        a[2][1] = lg - 0.58701;
        a[2][2] = lb + 0.88595;
    }
};

constexpr double kVignetConst[3] = {18.634, 18.639, 18.635};

}  // namespace

template <class TSample>
void ApplyVignetting(TSample* pBuffer, int32_t nWidth, int32_t nRows, size_t nRowSamples, unsigned nPixelStep,
                     const int32_t* pRadiusRows, const double* pGain, size_t nGainEntries, unsigned nBits) {
    if (!pBuffer || !pRadiusRows || !pGain || nGainEntries == 0 || nWidth < 1 || nRows < 1 || nPixelStep < 3 ||
        nBits < 1 || nBits > 8 * sizeof(TSample))
        return;
    const uint32_t nMax = (1u << nBits) - 1u;
    const double dMax = static_cast<double>(nMax);
    const size_t nLast = nGainEntries - 1;
    for (int32_t y = 0; y < nRows; ++y) {
        TSample* p = pBuffer + size_t(y) * nRowSamples;
        const int32_t* pRadius = pRadiusRows + size_t(y) * size_t(nWidth);
        size_t nCached = SIZE_MAX;
        VignetCoeffs c(1.0);
        for (int32_t x = 0; x < nWidth; ++x, p += nPixelStep) {
            const int32_t r = pRadius[x];
            const size_t idx = r < 0 ? 0 : (size_t(r) > nLast ? nLast : size_t(r));
            if (idx != nCached) {
                c = VignetCoeffs(pGain[idx]);
                nCached = idx;
            }
            const double p0 = p[0], p1 = p[1], p2 = p[2];
            double out[3];
            for (int k = 0; k < 3; ++k)
                out[k] = c.a[k][0] * p0 + c.a[k][1] * p1 + c.a[k][2] * p2 + c.k - kVignetConst[k];
            for (int k = 0; k < 3; ++k) p[k] = static_cast<TSample>(TruncLimit(out[k], dMax, nMax));
        }
    }
}

template <class TSample>
void VignettingStripe(const ImagePipeline<TSample>& rec, uint8_t* pStripe, size_t nRowBytes, int32_t nFirstRow,
                      int32_t nRows, int32_t nWidth, int32_t nHeight) {
    if (!pStripe || !rec.pVignetRadius || !rec.pVignetGain || rec.nVignetGain == 0) return;
    if (nWidth != rec.nWidth || nHeight != rec.nHeight || nFirstRow < 0 || nRows < 1 || nFirstRow > nHeight - nRows)
        return;
    const bool bGrey = rec.nOutFormat == OUTFMT_GREY8 || rec.nOutFormat == OUTFMT_GREY16;
    if (bGrey) return;
    // The 16-bit work image holds three samples per colour pixel whatever the output format.
    const unsigned nStep = sizeof(TSample) == 1 ? rec.nOutBytes : 3u;
    if (nStep < 3 || nRowBytes % sizeof(TSample) != 0 || nRowBytes < size_t(nWidth) * nStep * sizeof(TSample))
        return;
    const unsigned nBits = sizeof(TSample) == 1 ? 8u : rec.nBits;
    ApplyVignetting(reinterpret_cast<TSample*>(pStripe), nWidth, nRows, nRowBytes / sizeof(TSample), nStep,
                    rec.pVignetRadius.get() + size_t(nFirstRow) * size_t(nWidth), rec.pVignetGain.get(),
                    rec.nVignetGain, nBits);
}

template void ApplyVignetting<uint8_t>(uint8_t*, int32_t, int32_t, size_t, unsigned, const int32_t*, const double*,
                                       size_t, unsigned);
template void ApplyVignetting<uint16_t>(uint16_t*, int32_t, int32_t, size_t, unsigned, const int32_t*,
                                        const double*, size_t, unsigned);
template void VignettingStripe<uint8_t>(const ImagePipeline<uint8_t>&, uint8_t*, size_t, int32_t, int32_t, int32_t,
                                        int32_t);
template void VignettingStripe<uint16_t>(const ImagePipeline<uint16_t>&, uint8_t*, size_t, int32_t, int32_t,
                                         int32_t, int32_t);

}  // namespace orvalix
