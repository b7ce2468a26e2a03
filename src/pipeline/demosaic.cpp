// Demosaic dispatch and the mono path.
#include "pipeline/demosaic.h"

#include "pipeline/demosaic_common.h"
#include "pipeline/demosaic_work.h"

namespace orvalix {

// An installed callback replaces everything, including the kernels' own size and pixel checks, and
// is not told P. Without one, the chosen kernel writes both border and interior.
template <typename T>
void Demosaic(uint32_t nBayer, uint32_t nMethod, int w, int h, const T* pIn, T* pOut, int nBits, int P,
              const DemosaicCallback& callback, DemosaicWork* pWork) {
    if (callback.pfn) {
        callback.pfn(BayerFourCCOf(nBayer), w, h, pIn, pOut, uint8_t(nBits), callback.pCtx);
        return;
    }
    switch (nMethod) {
        case DEMOSAIC_VNG:
            DemosaicVng(nBayer, pIn, pOut, w, h, nBits, P);
            break;
        case DEMOSAIC_EDGE:
            DemosaicEdge(nBayer, pIn, pOut, w, h, nBits, P);
            break;
        case DEMOSAIC_AHD:
            if (pWork) {
                // The result can be ignored: when the tiles cannot be allocated, the kernel has
                // already written a bilinear frame.
                DemosaicAhd(nBayer, pIn, pOut, w, h, nBits, P, *pWork);
            } else {
                // This work object lasts for one call, so its tiles are not reused for the next
                // frame as those of a caller's pWork can be.
                DemosaicWork work;
                DemosaicAhd(nBayer, pIn, pOut, w, h, nBits, P, work);
            }
            break;
        default:
            DemosaicBilinear(nBayer, pIn, pOut, w, h, nBits, P);
            break;
    }
}

// Without a callback nBits has no effect: samples keep their raw scale, so a 12-bit 4095 stays
// 4095 in a 16-bit output.
template <typename T>
void MonoToRgb(int w, int h, const T* pIn, T* pOut, int nBits, int P, const DemosaicCallback& callback) {
    if (callback.pfn) {
        callback.pfn(FOURCC_YYYY, w, h, pIn, pOut, uint8_t(nBits), callback.pCtx);
        return;
    }
    // Must come before the row size and pointer arithmetic below, which rely on an accepted size.
    if ((P != 1 && !demosaic::IsColorPixel(P)) || !demosaic::FrameFits<T>(w, h, P)) return;
    const size_t nRow = demosaic::RowSamples<T>(w, P);
    for (int y = 0; y < h; ++y) {
        // Input rows are unpadded and step by w, while output rows step by nRow: 5 RGB pixels of 8
        // bits take 15 samples, padded to 16.
        const T* s = pIn + size_t(y) * size_t(w);
        T* o = demosaic::OutRow(pOut, nRow, h, y);
        if (P == 1) {
            for (int x = 0; x < w; ++x) o[x] = s[x];
        } else {
            for (int x = 0; x < w; ++x) {
                T* p = o + size_t(x) * size_t(P);
                p[0] = p[1] = p[2] = s[x];
            }
        }
    }
}

template void Demosaic<uint8_t>(uint32_t, uint32_t, int, int, const uint8_t*, uint8_t*, int, int,
                                const DemosaicCallback&, DemosaicWork*);
template void Demosaic<uint16_t>(uint32_t, uint32_t, int, int, const uint16_t*, uint16_t*, int, int,
                                 const DemosaicCallback&, DemosaicWork*);
template void MonoToRgb<uint8_t>(int, int, const uint8_t*, uint8_t*, int, int, const DemosaicCallback&);
template void MonoToRgb<uint16_t>(int, int, const uint16_t*, uint16_t*, int, int, const DemosaicCallback&);

}  // namespace orvalix
