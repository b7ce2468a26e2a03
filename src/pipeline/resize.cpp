/*
 * Resizes images by whole-number factors, taking a box mean where an axis shrinks and a midpoint
 * of two neighbours where it grows. CopyResize is the combined path: for each output row AxisMap
 * names the input rows, HorizontalValues turns each of those into a chunk of finished horizontal
 * samples, and the chunk is then combined vertically and stored. DownscaleRowsH and UpscaleRowsV
 * do one axis each with the same arithmetic. The entry points check their spans before they write,
 * and they keep no state between calls.
 */
#include "pipeline/resize.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace orvalix {

namespace {

// The input indices behind one output index on one axis.
struct Taps {
    int nFirst;   // first input index
    int nCount;   // box: number of inputs averaged; 1 when interpolating
    int nSecond;  // interpolation partner (equals nFirst when there is none)
};

// The boxes stay inside the input because the offset is half the remainder: 11 inputs to 3 outputs
// gives k = 3 and o = 1, so the boxes are 1..3, 4..6 and 7..9, and inputs 0 and 10 go unused. Both
// sizes must be at least 1, since each may be a divisor.
class AxisMap {
public:
    AxisMap(int nIn, int nOut) : m_nIn(nIn), m_bDown(nOut <= nIn) {
        if (m_bDown) {
            m_nK = nIn / nOut;
            m_nO = (nIn % nOut) / 2;
        } else {
            m_nF = nOut / nIn;
        }
    }

    Taps At(int i) const {
        if (m_bDown) return {m_nO + m_nK * i, m_nK, m_nO + m_nK * i};
        // Both limits matter when the sizes do not divide: 3 inputs to 7 outputs gives f = 2, so i
        // = 6 computes input 3 and is held at 2, and i = 5 pairs input 2 with itself.
        const int a = std::min(i / m_nF, m_nIn - 1);
        const int b = (i % m_nF) ? std::min(a + 1, m_nIn - 1) : a;
        return {a, 1, b};
    }

private:
    int m_nIn;
    bool m_bDown;
    int m_nK = 1, m_nO = 0, m_nF = 1;
};

// Truncating sum / n; n is 1 or more. Powers of two shift, and sums that fit 32 bits divide in 32 bits,
// which is several times cheaper than a 64-bit division.
inline uint64_t DivideSum(uint64_t nSum, int n) {
    const auto d = static_cast<uint32_t>(n);
    // A divisor of 1 also takes this branch and shifts by 0.
    if ((d & (d - 1)) == 0) return nSum >> std::countr_zero(d);
    if (nSum <= UINT32_MAX) return static_cast<uint32_t>(nSum) / d;
    return nSum / d;
}

template <typename T>
const T* InRow(const ImageSpan<const T>& img, int r) {
    return img.pData + static_cast<size_t>(r) * img.nStride;
}

template <typename T>
T* OutRow(const ImageSpan<T>& img, int r) {
    return img.pData + static_cast<size_t>(r) * img.nStride;
}

template <typename T>
bool Overlaps(const ImageSpan<const T>& in, const ImageSpan<T>& out) {
    // The addresses are compared as integers because ordering pointers into different buffers is
    // unspecified. The ranges are half open, so buffers that merely touch do not overlap.
    const uintptr_t a = reinterpret_cast<uintptr_t>(in.pData), b = reinterpret_cast<uintptr_t>(out.pData);
    return a < b + out.nSize * sizeof(T) && b < a + in.nSize * sizeof(T);
}

template <typename T>
bool CompatibleSpans(const ImageSpan<const T>& in, const ImageSpan<T>& out) {
    // Validity is tested first, so the overlap test works on sizes that have been checked.
    return IsValidSpan(in) && IsValidSpan(out) && in.nPixel == out.nPixel && !Overlaps(in, out);
}

// Output pixels are formed in chunks of kChunk, their colour samples held as 32-bit values.
constexpr int kChunk = 256;

// Horizontal values of output pixels x0 .. x0 + n - 1 from one input row: nColour values per pixel,
// each cut to a sample as the separate horizontal pass would store it.
template <int kColour, typename T>
void HorizontalValues(const T* pRow, int nInWidth, int nOutWidth, int p, int x0, int n, uint32_t* pH) {
    constexpr int nColour = kColour;
    if (nOutWidth <= nInWidth) {
        const int k = nInWidth / nOutWidth, o = (nInWidth % nOutWidth) / 2;
        const T* s = pRow + static_cast<size_t>(o + k * x0) * p;
        // With k = 1 the offset still counts: 7 columns to 5 gives o = 1, which copies columns
        // 1..5.
        if (k == 1) {
            for (int x = 0; x < n; ++x, s += p)
                for (int c = 0; c < nColour; ++c) pH[x * nColour + c] = s[c];
            return;
        }
        if (k == 2) {
            for (int x = 0; x < n; ++x, s += 2 * static_cast<size_t>(p))
                for (int c = 0; c < nColour; ++c) pH[x * nColour + c] = (uint32_t{s[c]} + s[p + c]) >> 1;
            return;
        }
        for (int x = 0; x < n; ++x, s += static_cast<size_t>(k) * p)
            for (int c = 0; c < nColour; ++c) {
                uint64_t nSum = 0;
                for (int j = 0; j < k; ++j) nSum += s[static_cast<size_t>(j) * p + c];
                pH[x * nColour + c] = static_cast<uint32_t>(DivideSum(nSum, k));
            }
        return;
    }
    // Interpolation: the partner of the last input column is the column itself, and (v + v) >> 1 = v.
    const int f = nOutWidth / nInWidth;
    // The division is done once per chunk and then carried by counting: x0 = 256 with f = 3 starts
    // at column 85 with remainder 1, in the middle of an interval.
    int a = x0 / f, nRem = x0 % f;
    for (int x = 0; x < n; ++x) {
        const int a0 = std::min(a, nInWidth - 1);
        const int a1 = nRem ? std::min(a0 + 1, nInWidth - 1) : a0;
        const T* s0 = pRow + static_cast<size_t>(a0) * p;
        const T* s1 = pRow + static_cast<size_t>(a1) * p;
        for (int c = 0; c < nColour; ++c) pH[x * nColour + c] = (uint32_t{s0[c]} + s1[c]) >> 1;
        if (++nRem == f) {
            nRem = 0;
            ++a;
        }
    }
}

template <typename T>
bool IsSameImage(const ImageSpan<const T>& in, const ImageSpan<T>& out) {
    return in.pData == out.pData && in.nWidth == out.nWidth && in.nHeight == out.nHeight &&
           in.nPixel == out.nPixel && in.nStride == out.nStride;
}

}  // namespace

template <typename T>
bool DownscaleRowsH(const ImageSpan<const T>& in, const ImageSpan<T>& out) {
    if (!CompatibleSpans(in, out) || in.nHeight != out.nHeight || out.nWidth > in.nWidth) return false;
    const int p = in.nPixel, nColour = ColourSamples(p);
    const int k = in.nWidth / out.nWidth, o = (in.nWidth % out.nWidth) / 2;
    for (int r = 0; r < in.nHeight; ++r) {
        // The row starts past the unused left columns; s then moves k pixels for each single pixel
        // d moves.
        const T* s = InRow(in, r) + static_cast<size_t>(o) * p;
        T* d = OutRow(out, r);
        for (int x = 0; x < out.nWidth; ++x, d += p) {
            for (int c = 0; c < nColour; ++c) {
                uint64_t nSum = 0;
                for (int j = 0; j < k; ++j) nSum += s[static_cast<size_t>(j) * p + c];
                d[c] = static_cast<T>(DivideSum(nSum, k));
            }
            s += static_cast<size_t>(k) * p;
        }
    }
    return true;
}

template <typename T>
bool UpscaleRowsV(const ImageSpan<const T>& in, const ImageSpan<T>& out) {
    if (!CompatibleSpans(in, out) || in.nWidth != out.nWidth || out.nHeight < in.nHeight) return false;
    const int p = in.nPixel, nColour = ColourSamples(p);
    const int f = out.nHeight / in.nHeight;
    for (int r = 0; r < out.nHeight; ++r) {
        // Growing 4 rows to 10 gives f = 2, so row 9 computes input 4, is held at 3, and is paired
        // with itself.
        const int a = std::min(r / f, in.nHeight - 1);
        const int b = (r % f) ? std::min(a + 1, in.nHeight - 1) : a;
        const T* s0 = InRow(in, a);
        const T* s1 = InRow(in, b);
        T* d = OutRow(out, r);
        for (int x = 0; x < out.nWidth; ++x) {
            const size_t i = static_cast<size_t>(x) * p;
            for (int c = 0; c < nColour; ++c)
                d[i + c] = static_cast<T>((static_cast<uint32_t>(s0[i + c]) + s1[i + c]) >> 1);
        }
    }
    return true;
}

template <typename T>
bool CopyResizeFits(const ImageSpan<const T>& in, const ImageSpan<T>& out) {
    // The same image has to be recognised before CompatibleSpans, which would refuse it as
    // overlapping.
    if (IsSameImage(in, out)) return IsValidSpan(in) && IsValidSpan(out);
    return CompatibleSpans(in, out);
}

template <typename T>
bool CopyResize(const ImageSpan<const T>& in, const ImageSpan<T>& out) {
    if (!CopyResizeFits(in, out)) return false;
    if (IsSameImage(in, out)) return true;

    // Whole rows may be copied only when each sample is a colour sample; otherwise the general
    // path below runs even at equal size, so that the extra sample of the output is left alone.
    if (in.nWidth == out.nWidth && in.nHeight == out.nHeight && ColourSamples(in.nPixel) == in.nPixel) {
        const size_t nRow = static_cast<size_t>(in.nWidth) * in.nPixel;
        for (int r = 0; r < in.nHeight; ++r) std::memcpy(OutRow(out, r), InRow(in, r), nRow * sizeof(T));
        return true;
    }

    // Only the row axis uses AxisMap here; HorizontalValues derives the same mapping for columns
    // itself.
    const AxisMap rows(in.nHeight, out.nHeight);
    const int p = in.nPixel, nColour = ColourSamples(p);
    uint32_t aH[kChunk * 3], aH2[kChunk * 3];
    // Sums are 64-bit because 16-bit samples from more than 65,537 rows could exceed 32 bits.
    uint64_t aSum[kChunk * 3];
    for (int r = 0; r < out.nHeight; ++r) {
        const Taps t = rows.At(r);
        T* pOut = OutRow(out, r);
        for (int x0 = 0; x0 < out.nWidth; x0 += kChunk) {
            // The last chunk may be short: a width of 600 gives chunks of 256, 256 and 88 pixels.
            const int n = std::min(kChunk, out.nWidth - x0), m = n * nColour;
            auto horizontal = [&](int nRow, uint32_t* pH) {
                const T* pRow = InRow(in, nRow);
                if (nColour == 3)
                    HorizontalValues<3>(pRow, in.nWidth, out.nWidth, p, x0, n, pH);
                else if (nColour == 1)
                    HorizontalValues<1>(pRow, in.nWidth, out.nWidth, p, x0, n, pH);
                else
                    HorizontalValues<2>(pRow, in.nWidth, out.nWidth, p, x0, n, pH);
            };
            // The mean is taken over horizontal values that are already truncated, and this order
            // shows in the result: rows (1, 2) and (2, 3) give 1 and 2, then 3 / 2 = 1, while one
            // mean over all four would give 8 / 4 = 2.
            if (t.nCount > 1) {
                std::fill(aSum, aSum + m, uint64_t{0});
                for (int k = 0; k < t.nCount; ++k) {
                    horizontal(t.nFirst + k, aH);
                    for (int i = 0; i < m; ++i) aSum[i] += aH[i];
                }
                for (int i = 0; i < m; ++i) aH[i] = static_cast<uint32_t>(DivideSum(aSum[i], t.nCount));
            } else {
                horizontal(t.nFirst, aH);
                // When both taps name one row its values are final, because (v + v) >> 1 = v, so
                // the second horizontal pass is saved.
                if (t.nSecond != t.nFirst) {
                    horizontal(t.nSecond, aH2);
                    for (int i = 0; i < m; ++i) aH[i] = (aH[i] + aH2[i]) >> 1;
                }
            }
            T* d = pOut + static_cast<size_t>(x0) * p;
            for (int x = 0; x < n; ++x)
                for (int c = 0; c < nColour; ++c)
                    d[static_cast<size_t>(x) * p + c] = static_cast<T>(aH[x * nColour + c]);
        }
    }
    return true;
}

#define ORVALIX_RESIZE_INSTANTIATE(T)                                                \
    template bool DownscaleRowsH<T>(const ImageSpan<const T>&, const ImageSpan<T>&); \
    template bool UpscaleRowsV<T>(const ImageSpan<const T>&, const ImageSpan<T>&);   \
    template bool CopyResize<T>(const ImageSpan<const T>&, const ImageSpan<T>&);     \
    template bool CopyResizeFits<T>(const ImageSpan<const T>&, const ImageSpan<T>&);

// The template bodies live in this source file, so other sources can link only against the sample
// types instantiated here.
ORVALIX_RESIZE_INSTANTIATE(uint8_t)
ORVALIX_RESIZE_INSTANTIATE(uint16_t)

#undef ORVALIX_RESIZE_INSTANTIATE

}  // namespace orvalix
