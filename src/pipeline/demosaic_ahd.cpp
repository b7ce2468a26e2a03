// Adaptive homogeneity-directed demosaic. Two candidate images (green interpolated along rows and
// along columns) are converted to YCbCr; per site the candidate whose neighbours stay within
// adaptive luminance and chroma tolerances more often over a 3 x 3 window is taken, and the
// result is cleaned by medians of colour differences.
//
// The candidate, YCbCr and per-site planes are computed per tile with a halo of three sites, which
// gives exactly the values of whole-frame planes: every value depends only on raw samples and on
// the frame pixels written by DemosaicBorder, which the candidates take at frame sites.
#include <algorithm>
#include <cmath>

#include "pipeline/demosaic_common.h"
#include "pipeline/demosaic_steps.h"
#include "pipeline/demosaic_work.h"

namespace orvalix {

namespace {

constexpr int kHalo = 3;

inline int32_t Ad(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

inline void Cas(int32_t& a, int32_t& b) {
    const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    a = lo;
    b = hi;
}

// The sorting networks order the values exactly as a sort does, so the medians equal MedianOf.
inline int32_t Median8(int32_t v[8]) {
    Cas(v[0], v[2]), Cas(v[1], v[3]), Cas(v[4], v[6]), Cas(v[5], v[7]);
    Cas(v[0], v[4]), Cas(v[1], v[5]), Cas(v[2], v[6]), Cas(v[3], v[7]);
    Cas(v[0], v[1]), Cas(v[2], v[3]), Cas(v[4], v[5]), Cas(v[6], v[7]);
    Cas(v[2], v[4]), Cas(v[3], v[5]);
    Cas(v[1], v[4]), Cas(v[3], v[6]);
    Cas(v[1], v[2]), Cas(v[3], v[4]), Cas(v[5], v[6]);
    return (v[4] + v[3]) / 2;
}

inline int32_t Median4(int32_t v[4]) {
    Cas(v[0], v[1]), Cas(v[2], v[3]);
    Cas(v[0], v[2]), Cas(v[1], v[3]);
    Cas(v[1], v[2]);
    return (v[2] + v[1]) / 2;
}

inline size_t Align64(size_t n) { return (n + 63) & ~size_t(63); }

template <typename T>
struct TilePlanes {
    T* c[2][3];    // candidates (rows, columns), red, green, blue
    T* ycc[2][3];  // their Y, Cb, Cr
    T* pLumTol;
    uint32_t* pChromaTol;  // up to sqrt(2) x M: needs more than 16 bits at 16-bit depth
    uint8_t* hom[2];       // homogeneity counts, 0..5

    static size_t Bytes(size_t n) {
        return 13 * Align64(n * sizeof(T)) + Align64(n * sizeof(uint32_t)) + 2 * Align64(n);
    }
    void Carve(void* pBlock, size_t n) {
        auto* p = static_cast<uint8_t*>(pBlock);
        const auto Take = [&](size_t nBytes) {
            uint8_t* q = p;
            p += Align64(nBytes);
            return q;
        };
        for (auto& a : c)
            for (T*& q : a) q = reinterpret_cast<T*>(Take(n * sizeof(T)));
        for (auto& a : ycc)
            for (T*& q : a) q = reinterpret_cast<T*>(Take(n * sizeof(T)));
        pLumTol = reinterpret_cast<T*>(Take(n * sizeof(T)));
        pChromaTol = reinterpret_cast<uint32_t*>(Take(n * sizeof(uint32_t)));
        hom[0] = Take(n);
        hom[1] = Take(n);
    }
};

template <typename T, int P>
class AhdFrame {
public:
    AhdFrame(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int32_t M)
        : nBayer(nBayer), pIn(pIn), pOut(pOut), w(w), h(h), M(M), nRow(demosaic::RowSamples<T>(w, P)),
          coef(demosaic::MakeYccCoefficients(M)) {}

    void Run(const TilePlanes<T>& tp, int tw, int th) {
        planes = tp;
        lw = tw + 2 * kHalo;
        int nCleanNext = 2;
        for (int y0 = 2; y0 < h - 2; y0 += th) {
            const int y1 = std::min(y0 + th, h - 2);
            for (int x0 = 2; x0 < w - 2; x0 += tw) Tile(x0, std::min(x0 + tw, w - 2), y0, y1);
            // A row is cleaned once the row below it holds its chosen values.
            const int nCleanEnd = y1 == h - 2 ? h - 2 : y1 - 1;
            for (; nCleanNext < nCleanEnd; ++nCleanNext) CleanRow(nCleanNext);
        }
    }

private:
    int Color(int x, int y) const { return BayerColorAt(nBayer, uint32_t(x), uint32_t(y)); }
    bool Interior(int x, int y) const { return x >= 2 && x < w - 2 && y >= 2 && y < h - 2; }
    int32_t S(int x, int y) const { return pIn[size_t(y) * size_t(w) + size_t(x)]; }
    T* Out(int x, int y) const { return demosaic::OutRow(pOut, nRow, h, y) + size_t(x) * P; }
    size_t L(int x, int y) const { return size_t(y - oy) * size_t(lw) + size_t(x - ox); }

    void Tile(int x0, int x1, int y0, int y1) {
        ox = x0 - kHalo;
        oy = y0 - kHalo;
        T* const(&c)[2][3] = planes.c;
        // Pass 1 over the tile and three sites around it: greens of interior sites; frame sites
        // take the frame's pixel in both candidates.
        for (int y = std::max(y0 - 3, 0); y < std::min(y1 + 3, h); ++y)
            for (int x = std::max(x0 - 3, 0); x < std::min(x1 + 3, w); ++x) {
                const size_t i = L(x, y);
                if (!Interior(x, y)) {
                    const T* p = Out(x, y);
                    for (int a = 0; a < 2; ++a)
                        for (int k = 0; k < 3; ++k) c[a][k][i] = p[k];
                    continue;
                }
                const uint32_t C = uint32_t(S(x, y));
                if (Color(x, y) == COLOR_GREEN) {
                    c[0][1][i] = c[1][1][i] = T(C);
                    continue;
                }
                const uint32_t l = uint32_t(S(x - 1, y)), r = uint32_t(S(x + 1, y));
                const uint32_t ll = uint32_t(S(x - 2, y)), rr = uint32_t(S(x + 2, y));
                const uint32_t u = uint32_t(S(x, y - 1)), d = uint32_t(S(x, y + 1));
                const uint32_t uu = uint32_t(S(x, y - 2)), dd = uint32_t(S(x, y + 2));
                const int32_t a = int32_t((l >> 1) + (C >> 1) + (r >> 1)) - int32_t(ll >> 2) - int32_t(rr >> 2);
                const int32_t b = int32_t((u >> 1) + (C >> 1) + (d >> 1)) - int32_t(uu >> 2) - int32_t(dd >> 2);
                c[0][1][i] = T(demosaic::Clamp(a, M));
                c[1][1][i] = T(demosaic::Clamp(b, M));
            }
        // Pass 2 over the interior sites within two of the tile: red and blue by colour difference.
        const int ex0 = std::max(x0 - 2, 2), ex1 = std::min(x1 + 2, w - 2);
        const int ey0 = std::max(y0 - 2, 2), ey1 = std::min(y1 + 2, h - 2);
        const ptrdiff_t up = -ptrdiff_t(lw), dn = ptrdiff_t(lw);
        for (int a = 0; a < 2; ++a) {
            const T* g = c[a][1];
            for (int y = ey0; y < ey1; ++y)
                for (int x = ex0; x < ex1; ++x) {
                    const size_t i = L(x, y);
                    const int col = Color(x, y);
                    const int32_t gn = g[i];
                    const auto D = [&](int dx, int dy, ptrdiff_t off) {
                        return S(x + dx, y + dy) - int32_t(g[ptrdiff_t(i) + off + dx]);
                    };
                    if (col == COLOR_GREEN) {
                        c[a][Color(x - 1, y)][i] = T(demosaic::Clamp(gn + D(-1, 0, 0) / 2 + D(1, 0, 0) / 2, M));
                        c[a][Color(x, y - 1)][i] = T(demosaic::Clamp(gn + D(0, -1, up) / 2 + D(0, 1, dn) / 2, M));
                    } else {
                        c[a][col][i] = T(S(x, y));
                        const int32_t v = gn + D(-1, -1, up) / 4 + D(1, -1, up) / 4 + D(-1, 1, dn) / 4 + D(1, 1, dn) / 4;
                        c[a][2 - col][i] = T(demosaic::Clamp(v, M));
                    }
                }
        }
        // Pass 3 over every site within two of the tile.
        const int fx0 = std::max(x0 - 2, 0), fx1 = std::min(x1 + 2, w);
        const int fy0 = std::max(y0 - 2, 0), fy1 = std::min(y1 + 2, h);
        for (int a = 0; a < 2; ++a)
            for (int y = fy0; y < fy1; ++y) {
                const size_t i0 = L(fx0, y);
                const int n = fx1 - fx0;
                const T *pr = c[a][0] + i0, *pg = c[a][1] + i0, *pb = c[a][2] + i0;
                T *py = planes.ycc[a][0] + i0, *pcb = planes.ycc[a][1] + i0, *pcr = planes.ycc[a][2] + i0;
                const double* k = coef.aCoef;
                for (int j = 0; j < n; ++j) {
                    const double r = pr[j], g = pg[j], b = pb[j];
                    py[j] = T(demosaic::YccClamp(k[0] * r + k[1] * g + k[2] * b + coef.aOffset[0], M));
                    pcb[j] = T(demosaic::YccClamp(k[3] * r + k[4] * g + k[5] * b + coef.aOffset[1], M));
                    pcr[j] = T(demosaic::YccClamp(k[6] * r + k[7] * g + k[8] * b + coef.aOffset[2], M));
                }
            }
        // Passes 4 and 5 over the sites within one of the tile (all interior or frame).
        const int hx0 = x0 - 1, hx1 = x1 + 1, hy0 = y0 - 1, hy1 = y1 + 1;
        const T *ya = planes.ycc[0][0], *ba = planes.ycc[0][1], *ra = planes.ycc[0][2];
        const T *yb = planes.ycc[1][0], *bb = planes.ycc[1][1], *rb = planes.ycc[1][2];
        const auto Dist = [](const T* cb, const T* cr, size_t i, size_t j) {
            const int64_t db = int32_t(cb[i]) - int32_t(cb[j]), dr = int32_t(cr[i]) - int32_t(cr[j]);
            return db * db + dr * dr;
        };
        for (int y = hy0; y < hy1; ++y) {
            const bool bRowInside = y >= 2 && y < h - 2;
            for (int x = hx0; x < hx1; ++x) {
                const size_t p = L(x, y);
                if (!bRowInside || x < 2 || x >= w - 2) {
                    planes.hom[0][p] = planes.hom[1][p] = 0;
                    continue;
                }
                const size_t l = p - 1, r = p + 1, u = p - size_t(lw), d = p + size_t(lw);
                const int32_t nLum = std::min(std::max(Ad(ya[l], ya[p]), Ad(ya[r], ya[p])),
                                              std::max(Ad(yb[u], yb[p]), Ad(yb[d], yb[p])));
                const int64_t m = std::min(std::max(Dist(ba, ra, l, p), Dist(ba, ra, r, p)),
                                           std::max(Dist(bb, rb, u, p), Dist(bb, rb, d, p)));
                const int64_t nChroma = int64_t(std::sqrt(double(m)));
                const int64_t nChroma2 = nChroma * nChroma;
                const size_t nb[4] = {d, r, l, u};
                for (int a = 0; a < 2; ++a) {
                    const T *py = planes.ycc[a][0], *pcb = planes.ycc[a][1], *pcr = planes.ycc[a][2];
                    uint8_t nCount = 1;
                    for (size_t q : nb)
                        nCount += uint8_t(Ad(py[q], py[p]) <= nLum && Dist(pcb, pcr, q, p) <= nChroma2);
                    planes.hom[a][p] = nCount;
                }
                planes.pLumTol[p] = T(nLum);
                planes.pChromaTol[p] = uint32_t(nChroma);
            }
        }
        // Pass 6: the candidate with the larger 3 x 3 homogeneity sum.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const size_t p = L(x, y);
                int32_t s[2];
                for (int a = 0; a < 2; ++a) {
                    const uint8_t* q = planes.hom[a];
                    s[a] = q[p - lw - 1] + q[p - lw] + q[p - lw + 1] + q[p - 1] + q[p] + q[p + 1] + q[p + lw - 1] +
                           q[p + lw] + q[p + lw + 1];
                }
                const int a = demosaic::AhdTakesRowCandidate(s[0], s[1]) ? 0 : 1;
                T* o = Out(x, y);
                o[0] = c[a][0][p];
                o[1] = c[a][1][p];
                o[2] = c[a][2][p];
            }
    }

    // Pass 7 on one interior row: reads the cleaned row above and the pixel to the left.
    void CleanRow(int y) {
        T* o = demosaic::OutRow(pOut, nRow, h, y);
        const T* ou = demosaic::OutRow(pOut, nRow, h, y - 1);
        const T* od = demosaic::OutRow(pOut, nRow, h, y + 1);
        for (int x = 2; x < w - 2; ++x) {
            const size_t xl = size_t(x - 1) * P, xc = size_t(x) * P, xr = size_t(x + 1) * P;
            const T* n8[8] = {ou + xl, ou + xc, ou + xr, o + xl, o + xr, od + xl, od + xc, od + xr};
            int32_t aR[8], aB[8];
            for (int i = 0; i < 8; ++i) {
                aR[i] = int32_t(n8[i][0]) - int32_t(n8[i][1]);
                aB[i] = int32_t(n8[i][2]) - int32_t(n8[i][1]);
            }
            T* p = o + xc;
            const int32_t g = p[1];
            const int32_t r = demosaic::Clamp(g + Median8(aR), M);
            const int32_t b = demosaic::Clamp(g + Median8(aB), M);
            const T* n4[4] = {ou + xc, o + xr, od + xc, o + xl};
            int32_t aGR[4], aGB[4];
            for (int i = 0; i < 4; ++i) {
                aGR[i] = int32_t(n4[i][1]) - int32_t(n4[i][0]);
                aGB[i] = int32_t(n4[i][1]) - int32_t(n4[i][2]);
            }
            p[0] = T(r);
            p[2] = T(b);
            p[1] = T(demosaic::Clamp((r + b + Median4(aGR) + Median4(aGB)) / 2, M));
        }
    }

    uint32_t nBayer;
    const T* pIn;
    T* pOut;
    int w, h;
    int32_t M;
    size_t nRow;
    demosaic::YccCoefficients coef;
    TilePlanes<T> planes{};
    int lw = 0;
    int ox = 0, oy = 0;
};

}  // namespace

template <typename T>
bool DemosaicAhd(uint32_t nBayer, const T* pIn, T* pOut, int w, int h, int nBits, int P, DemosaicWork& work) {
    if (!demosaic::IsColorPixel(P) || !demosaic::FrameFits<T>(w, h, P)) return true;
    if (w < 5 || h < 5) {
        DemosaicBorder(nBayer, pIn, pOut, w, h, nBits, P);
        return true;
    }
    const int tw = std::min(work.TileWidth(), w - 4), th = std::min(work.TileHeight(), h - 4);
    const size_t n = size_t(tw + 2 * kHalo) * size_t(th + 2 * kHalo);
    void* pBlock = work.Reserve(TilePlanes<T>::Bytes(n));
    if (!pBlock) {
        DemosaicBilinear(nBayer, pIn, pOut, w, h, nBits, P);
        return false;
    }
    TilePlanes<T> planes;
    planes.Carve(pBlock, n);
    DemosaicBorder(nBayer, pIn, pOut, w, h, nBits, P);
    const int32_t M = DemosaicMaxValue<T>(nBits);
    if (P == 3)
        AhdFrame<T, 3>(nBayer, pIn, pOut, w, h, M).Run(planes, tw, th);
    else
        AhdFrame<T, 4>(nBayer, pIn, pOut, w, h, M).Run(planes, tw, th);
    return true;
}

template bool DemosaicAhd<uint8_t>(uint32_t, const uint8_t*, uint8_t*, int, int, int, int, DemosaicWork&);
template bool DemosaicAhd<uint16_t>(uint32_t, const uint16_t*, uint16_t*, int, int, int, int, DemosaicWork&);

}  // namespace orvalix
