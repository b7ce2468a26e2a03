/*
 * Computes the lookup tables and small matrices that the pipeline stages index per sample: white
 * balance, colour matrix, levels, tone curve, vignette and luma. The functions keep no state and
 * write into buffers the caller has sized. Tables that depend on the bit depth are computed up to
 * the largest sample of that depth and then padded, so an index above the depth still reads a
 * defined value. For colour, temperature and tint become gains, and hue and saturation become a
 * matrix that is merged with the camera matrix before its products are tabulated. For the
 * vignette, the sizes come first, then the radius map whose values index the gain table.
 */
#include "pipeline/pipeline_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvalix {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Truncation toward zero limited to 0..nMax; NaN and negative values give 0, so no out-of-range
// double ever reaches an integer conversion.
inline int64_t TruncClamp(double v, int64_t nMax) {
    // Written as a negated test because NaN fails v > 0 and so takes this branch.
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(nMax)) return nMax;
    return static_cast<int64_t>(v);
}

inline int64_t ClampI64(int64_t v, int64_t nMax) { return v < 0 ? 0 : (v > nMax ? nMax : v); }

// Number of entries the depth really uses: 12 bits in a table of 65536 gives 4096, while a depth
// larger than the table is cut to the table size.
inline size_t DepthEntries(unsigned nBits, size_t nEntries) {
    return std::min(nEntries, size_t(1) << nBits);
}

// Entries above the depth's maximum sample repeat the value of the maximum.
template <class T>
void FillBeyondDepth(T* pTable, size_t nUsed, size_t nEntries) {
    // With no used entry there is no last value to repeat, and nUsed - 1 would wrap.
    if (nUsed == 0) return;
    std::fill(pTable + nUsed, pTable + nEntries, pTable[nUsed - 1]);
}

constexpr uint32_t U32Max = 0xFFFFFFFFu;

}  // namespace

const uint8_t g_aToneCurve8[256] = {
    0,   0,   1,   1,   3,   4,   6,   8,   10,  12,  14,  16,  19,  21,  23,  25,
    27,  29,  31,  33,  35,  38,  40,  42,  44,  46,  48,  50,  52,  54,  56,  58,
    60,  62,  63,  65,  67,  69,  71,  73,  75,  76,  78,  80,  82,  84,  85,  87,
    89,  91,  92,  94,  96,  97,  99,  101, 102, 104, 106, 107, 109, 110, 112, 114,
    115, 117, 118, 120, 121, 123, 124, 126, 127, 129, 130, 131, 133, 134, 136, 137,
    138, 140, 141, 143, 144, 145, 147, 148, 149, 150, 152, 153, 154, 156, 157, 158,
    159, 161, 162, 163, 164, 165, 166, 168, 169, 170, 171, 172, 173, 174, 176, 177,
    178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193,
    194, 195, 196, 197, 198, 199, 200, 200, 201, 202, 203, 204, 205, 206, 206, 207,
    208, 209, 210, 211, 211, 212, 213, 214, 214, 215, 216, 217, 217, 218, 219, 220,
    220, 221, 222, 222, 223, 224, 224, 225, 226, 226, 227, 227, 228, 229, 229, 230,
    230, 231, 232, 232, 233, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238, 238,
    239, 239, 240, 240, 241, 241, 241, 242, 242, 243, 243, 243, 244, 244, 245, 245,
    245, 246, 246, 246, 247, 247, 247, 248, 248, 248, 249, 249, 249, 249, 250, 250,
    250, 250, 251, 251, 251, 251, 252, 252, 252, 252, 252, 253, 253, 253, 253, 253,
    253, 254, 254, 254, 254, 254, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255,
};

// Piecewise polynomials in 1/T give the chromaticity x, a parabola gives y, and the colour goes
// through XYZ at Y = 1 to linear RGB. Dividing by the largest channel makes that channel 1. T must
// not be zero; TempTintToGains passes 2000 to 15000.
void TempToRgb(double T, double aRgb[3]) {
    double x;
    if (T <= 4000.0) {
        x = 274750000.0 / (T * T * T) - 985980.0 / (T * T) + 1174.44 / T + 0.145986;
    } else if (T <= 7000.0) {
        x = -4607000000.0 / (T * T * T) + 2967800.0 / (T * T) + 99.11 / T + 0.244063;
    } else {
        x = -2006400000.0 / (T * T * T) + 1901800.0 / (T * T) + 247.48 / T + 0.23704;
    }
    const double y = -3.0 * (x * x) + 2.87 * x - 0.275;
    const double X = x / y;
    const double Y = 1.0;
    const double Z = (1.0 - x - y) / y;
    const double R = 3.24071 * X - 1.53726 * Y - 0.498571 * Z;
    const double G = -0.969258 * X + 1.87599 * Y + 0.0415557 * Z;
    const double B = 0.0556352 * X - 0.203996 * Y + 1.05707 * Z;
    const double m = std::max(std::max(std::max(R, 0.0), G), B);
    aRgb[0] = R / m;
    aRgb[1] = G / m;
    aRgb[2] = B / m;
}

// Gains are in units of 1/256 and are reciprocals of the light's colour, so the channel the light
// is weakest in is raised most. The tint scales green alone: 2000 doubles its gain, 500 halves it.
void TempTintToGains(int32_t nTemp, int32_t nTint, int32_t aGain[3]) {
    // The neutral pair skips the formula so that its gains are exactly equal, the case BuildWbLuts
    // answers with identity tables.
    if (nTemp == 6503 && nTint == 1000) {
        aGain[0] = aGain[1] = aGain[2] = 256;
        return;
    }
    nTemp = std::clamp(nTemp, 2000, 15000);
    nTint = std::clamp(nTint, 200, 2500);
    double rgb[3];
    TempToRgb(static_cast<double>(nTemp), rgb);
    aGain[0] = static_cast<int32_t>(TruncClamp(256.0 / rgb[0], std::numeric_limits<int32_t>::max()));
    aGain[1] = static_cast<int32_t>(
        TruncClamp(256.0 * (static_cast<double>(nTint) / 1000.0) / rgb[1], std::numeric_limits<int32_t>::max()));
    aGain[2] = static_cast<int32_t>(TruncClamp(256.0 / rgb[2], std::numeric_limits<int32_t>::max()));
}

NormRect NormaliseRect(const RECT& rc, int32_t nWidth, int32_t nHeight) {
    auto norm = [](int32_t v, int32_t nSize) -> int32_t {
        if (nSize == 0) return 0;
        const uint64_t s = static_cast<uint32_t>(nSize);
        // Adding half the divisor rounds to nearest: 320 of 1280 gives 2500000. A negative v is
        // read as a huge unsigned number, and for sizes below 10,000,000 its result exceeds 32
        // bits and becomes 0.
        const uint64_t r = (uint64_t(static_cast<uint32_t>(v)) * uint64_t(NORM_RECT_UNITS) + s / 2) / s;
        return r > U32Max ? 0 : static_cast<int32_t>(static_cast<uint32_t>(r));
    };
    return {norm(rc.left, nWidth), norm(rc.top, nHeight), norm(rc.right, nWidth), norm(rc.bottom, nHeight)};
}

RECT MapAuxRect(const NormRect& rc, int32_t nWidth, int32_t nHeight) {
    auto map = [](int32_t v, int32_t nSize) -> int32_t {
        if (nSize <= 0) return 0;
        // An out-of-range value lands on the border it is nearest to; taken as unsigned, a negative
        // one would land on the far border.
        if (v < 0) v = 0;
        if (v > NORM_RECT_UNITS) v = NORM_RECT_UNITS;
        const uint64_t s = static_cast<uint32_t>(nSize);
        const uint64_t r = (s * uint64_t(static_cast<uint32_t>(v)) + 5000000u) / uint64_t(NORM_RECT_UNITS);
        int64_t x = r > U32Max ? 0 : static_cast<int32_t>(static_cast<uint32_t>(r));
        if (x < 0) x = 0;
        // The full 10,000,000 maps to nSize itself, one past the last pixel, so it is pulled back:
        // 1280 becomes 1279.
        if (x >= nSize) x = nSize - 1;
        return static_cast<int32_t>(x);
    };
    RECT out{map(rc.left, nWidth), map(rc.top, nHeight), map(rc.right, nWidth), map(rc.bottom, nHeight)};
    // Reversed edges are swapped, so callers can rely on left <= right and top <= bottom.
    if (out.right < out.left) std::swap(out.left, out.right);
    if (out.bottom < out.top) std::swap(out.top, out.bottom);
    return out;
}

// The input is fixed point with 14 fraction bits: 16384 becomes 1.0.
void MakeColorMatrix(double aOut[9], const int32_t aIn[9]) {
    for (int i = 0; i < 9; ++i) aOut[i] = static_cast<double>(aIn[i]) * (1.0 / 16384.0);
}

// Each row is the luma weights plus a colour part scaled by saturation and turned by hue. Hue 0
// with saturation 128 gives the identity; saturation 0 leaves 0.299, 0.587, 0.114 in all three
// rows, which is grey. The rows sum to 1 within rounding, so grey input stays grey.
void BuildHueSatMatrix(int32_t nHue, int32_t nSaturation, double H[9]) {
    const double t = static_cast<double>(nHue) * kPi / 180.0;
    const double c = std::cos(t);
    const double s = std::sin(t);
    const double S = static_cast<double>(nSaturation) / 128.0;
    H[0] = 0.299 + 0.701 * S * c + 0.16774 * S * s;
    H[1] = 0.587 - 0.587 * S * c + 0.329309 * S * s;
    H[2] = 0.114 - 0.114 * S * c - 0.497049 * S * s;
    H[3] = 0.299 - 0.299 * S * c - 0.328113 * S * s;
    H[4] = 0.587 + 0.413 * S * c + 0.035467 * S * s;
    H[5] = 0.114 - 0.114 * S * c + 0.292646 * S * s;
    H[6] = 0.299 - 0.299 * S * c + 1.249547 * S * s;
    H[7] = 0.587 - 0.587 * S * c - 1.046339 * S * s;
    H[8] = 0.114 + 0.886 * S * c - 0.203207 * S * s;
}

// C is the product H * M, row by row, in 14-bit fixed point: a pixel passes through M first and
// the hue and saturation matrix second.
void BuildColorFixed(const double H[9], const double M[9], int32_t C[9]) {
    for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < 3; ++j) {
            const double v = (H[3 * r + 0] * M[0 + j] + H[3 * r + 1] * M[3 + j] + H[3 * r + 2] * M[6 + j]) * 16384.0;
            // Truncation toward zero; a matrix far outside any sensible range saturates instead of
            // overflowing the conversion.
            constexpr double kLim = 2147483647.0;
            C[3 * r + j] = std::isnan(v) ? 0 : (v >= kLim ? INT32_MAX : (v <= -kLim ? -INT32_MAX : static_cast<int32_t>(v)));
        }
    }
}

// Nine tables of nEntries lie one after another in the order of aC. Products keep their 14
// fraction bits, so a coefficient of 16384 turns sample 100 into 1638400 and the user of the
// tables must scale the sum back.
void BuildColorTables(const int32_t aC[9], unsigned nBits, size_t nEntries, int32_t* pTables) {
    const size_t nUsed = DepthEntries(nBits, nEntries);
    for (int k = 0; k < 9; ++k) {
        int32_t* pT = pTables + size_t(k) * nEntries;
        const int64_t c = aC[k];
        for (size_t v = 0; v < nUsed; ++v) {
            const int64_t p = static_cast<int64_t>(v) * c;
            // At 16 bits a coefficient above 32768, a factor of 2.0, takes the top sample past the
            // int32_t range, where it saturates instead of wrapping.
            pT[v] = static_cast<int32_t>(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX));
        }
        FillBeyondDepth(pT, nUsed, nEntries);
    }
}

template <class T>
void BuildIdentityLut(unsigned nBits, size_t nEntries, T* pLut) {
    const size_t nUsed = DepthEntries(nBits, nEntries);
    for (size_t i = 0; i < nUsed; ++i) pLut[i] = static_cast<T>(i);
    FillBeyondDepth(pLut, nUsed, nEntries);
}

// Returns false when the tables are identities, so the caller can tell that they change nothing.
template <class T>
bool BuildWbLuts(int64_t a, int64_t bb, int64_t c, unsigned nBits, size_t nEntries, T* pR, T* pG, T* pB) {
    if (a == bb && bb == c) {
        BuildIdentityLut(nBits, nEntries, pR);
        BuildIdentityLut(nBits, nEntries, pG);
        BuildIdentityLut(nBits, nEntries, pB);
        return false;
    }
    // Dividing by the smallest gain leaves that channel unchanged and only raises the others, so a
    // full-scale sample stays full scale. Gains 512, 256, 384 at 8 bits turn 100 into 200, 100,
    // 150, and a red of 200 is limited to 255.
    const int64_t d = std::min(std::min(a, bb), c);
    if (d < 1) {
        BuildIdentityLut(nBits, nEntries, pR);
        BuildIdentityLut(nBits, nEntries, pG);
        BuildIdentityLut(nBits, nEntries, pB);
        return false;
    }
    const size_t nUsed = DepthEntries(nBits, nEntries);
    const int64_t M = static_cast<int64_t>(nUsed) - 1;
    const double dd = static_cast<double>(d);
    const double da = static_cast<double>(a), db = static_cast<double>(bb), dc = static_cast<double>(c);
    for (size_t i = 0; i < nUsed; ++i) {
        const double di = static_cast<double>(i);
        pR[i] = static_cast<T>(TruncClamp(di * da / dd, M));
        pG[i] = static_cast<T>(TruncClamp(di * db / dd, M));
        pB[i] = static_cast<T>(TruncClamp(di * dc / dd, M));
    }
    FillBeyondDepth(pR, nUsed, nEntries);
    FillBeyondDepth(pG, nUsed, nEntries);
    FillBeyondDepth(pB, nUsed, nEntries);
    return true;
}

// Maps the low point to 0 and stretches by 255 / (high - low). Points 20 and 220 at 8 bits turn
// 120 into 100 * 255 / 200, truncated to 127.
template <class T>
void BuildLevelLut(uint8_t nLow, uint8_t nHigh, unsigned nBits, size_t nEntries, T* pLut) {
    const size_t nUsed = DepthEntries(nBits, nEntries);
    const int64_t M = static_cast<int64_t>(nUsed) - 1;
    const unsigned s = nBits > 8 ? nBits - 8 : 0;
    // The points are 8-bit values, so the low one is shifted to the depth; the range needs no
    // shift because it only forms a ratio. At 12 bits the high point 220 is sample 3520 and maps
    // to 4080, which is 255 shifted, not 4095.
    const int64_t nLowScaled = int64_t(nLow) << s;
    const double dRange = static_cast<double>(int32_t(nHigh) - int32_t(nLow));
    for (size_t i = 0; i < nUsed; ++i) {
        int64_t v = static_cast<int64_t>(i) - nLowScaled;
        if (v < 0) v = 0;
        // An empty or inverted pair from a snapshot saturates (or gives 0) instead of dividing into NaN.
        pLut[i] = static_cast<T>(TruncClamp(static_cast<double>(v) * 255.0 / dRange, M));
    }
    FillBeyondDepth(pLut, nUsed, nEntries);
}

// Contrast, brightness, gamma and the optional curve are applied in this order, each step
// truncated to an integer within 0..V before the next. pCurve, when given, must have an entry for
// each sample of the depth.
template <class T>
void MakeToneCurve(T* pOut, unsigned nBits, size_t nEntries, int32_t nContrast, int32_t nBrightness,
                   int32_t nGamma, const T* pCurve) {
    const size_t nUsed = DepthEntries(nBits, nEntries);
    const int64_t V = static_cast<int64_t>(nUsed) - 1;
    const double dV = static_cast<double>(V);
    const double dHalf = static_cast<double>(V + 1) / 2.0;
    const int64_t k = 2 * static_cast<int64_t>(nBrightness);
    const double dExp = static_cast<double>(nGamma) / 100.0;
    for (size_t i = 0; i < nUsed; ++i) {
        const double di = static_cast<double>(i);
        // Contrast moves samples away from or towards mid-scale: at 8 bits, 100 turns 200 into 228
        // and -100 turns it into 171.
        const int64_t t1 = TruncClamp(di + (di - dHalf) * static_cast<double>(nContrast) / 255.0, V);
        int64_t t2;
        // Raising divides and lowering multiplies. With t1 = 100, brightness 32 gives 25500 / 191
        // = 133 and -32 gives 100 - 25 = 75. k is even, so 255 - k is never zero.
        if (k > 0) {
            t2 = TruncClamp(static_cast<double>(t1) * 255.0 / static_cast<double>(255 - k), V);
        } else {
            t2 = ClampI64(t1 + (t1 * k) / 255, V);
        }
        // 0 and V stay fixed; an nGamma below 100 brightens what lies between. At 8 bits, 50 turns
        // 64 into 127.
        const int64_t t3 = TruncClamp(dV * std::pow(static_cast<double>(t2) / dV, dExp), V);
        // A caller's curve may hold values above the depth; the table stays within 0..V.
        pOut[i] = static_cast<T>(pCurve ? std::min<int64_t>(pCurve[t3], V) : t3);
    }
    FillBeyondDepth(pOut, nUsed, nEntries);
}

// Half the diagonal, rounded to nearest: 640 x 480 gives 400.
int32_t VignetMaxRadius(int32_t w, int32_t h) {
    const double hw = static_cast<double>(w) / 2.0, hh = static_cast<double>(h) / 2.0;
    return static_cast<int32_t>(std::sqrt(hw * hw + hh * hh) + 0.5);
}

// On false the two outputs are left untouched.
bool VignetTableSizes(int32_t w, int32_t h, size_t* pRadiusEntries, size_t* pGainEntries) {
    if (w < 1 || h < 1) return false;
    const size_t sw = static_cast<size_t>(w), sh = static_cast<size_t>(h);
    // Tested by division, because the byte count of the radius map could itself overflow in a
    // multiplication.
    if (sw > std::numeric_limits<size_t>::max() / sizeof(int32_t) / sh) return false;
    *pRadiusEntries = sw * sh;
    *pGainEntries = static_cast<size_t>(VignetMaxRadius(w, h)) + 1;
    return true;
}

// One entry per pixel, row by row. The distance is truncated and the centre is w / 2, h / 2 in
// whole pixels, so no entry exceeds VignetMaxRadius and each is a valid index into the gain table.
void BuildVignetRadius(int32_t w, int32_t h, int32_t* pRadius) {
    const int64_t cx = w / 2, cy = h / 2;
    size_t k = 0;
    for (int32_t y = 0; y < h; ++y) {
        const int64_t dy = cy - y;
        for (int32_t x = 0; x < w; ++x) {
            const int64_t dx = cx - x;
            pRadius[k++] = static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        }
    }
}

// Writes VignetMaxRadius + 1 entries, the count VignetTableSizes reports. w and h must be at least
// 1, which also keeps the radius above zero for the divisions.
void BuildVignetGain(int32_t w, int32_t h, double dAmount, double dMidPoint, double* pGain) {
    const int32_t R = VignetMaxRadius(w, h);
    const double dR = static_cast<double>(R);
    for (int32_t r = 0; r <= R; ++r) {
        // Inside the mid-point radius d is 0 and the gain 1. With a radius of 400 and a mid-point
        // of 0.125 the change starts at 50.
        const double d = std::max(0.0, static_cast<double>(r) - dMidPoint * dR);
        const double cs = std::cos(dAmount * d / dR);
        const double c = cs * cs * cs * cs;
        // Past a quarter period of the cosine 1 / c grows without bound (infinite at c = 0); the
        // stage converts its products to integers, so the gain stays finite.
        const double g = dAmount >= 0.0 ? 1.0 / c : c;
        pGain[r] = g <= kMaxVignetGain ? g : kMaxVignetGain;
    }
}

// The R, G and B tables follow each other at offsets 0, nEntries and 2 * nEntries. They are filled
// to the end whatever the depth, and the fractions are kept so that truncation happens once, on
// the sum.
void BuildLumaTables(size_t nEntries, double* pLuma) {
    for (size_t v = 0; v < nEntries; ++v) {
        const double dv = static_cast<double>(v);
        pLuma[v] = dv * 0.299;
        pLuma[nEntries + v] = dv * 0.587;
        pLuma[2 * nEntries + v] = dv * 0.114;
    }
}

void BuildLumaExpand(int32_t aOut[256]) {
    // Stretches luma that starts at 16: 16 becomes 0 and 235 becomes 254. Inputs below 16 give
    // negative entries, down to -18, so the user must limit the result.
    for (int v = 0; v < 256; ++v) aOut[v] = static_cast<int32_t>(static_cast<double>(v - 16) * 1.164);
}

// The template bodies are visible only here, so other sources can link just these uint8_t and
// uint16_t versions; another sample type needs its own line.
template bool BuildWbLuts<uint8_t>(int64_t, int64_t, int64_t, unsigned, size_t, uint8_t*, uint8_t*, uint8_t*);
template bool BuildWbLuts<uint16_t>(int64_t, int64_t, int64_t, unsigned, size_t, uint16_t*, uint16_t*, uint16_t*);
template void BuildIdentityLut<uint8_t>(unsigned, size_t, uint8_t*);
template void BuildIdentityLut<uint16_t>(unsigned, size_t, uint16_t*);
template void BuildLevelLut<uint8_t>(uint8_t, uint8_t, unsigned, size_t, uint8_t*);
template void BuildLevelLut<uint16_t>(uint8_t, uint8_t, unsigned, size_t, uint16_t*);
template void MakeToneCurve<uint8_t>(uint8_t*, unsigned, size_t, int32_t, int32_t, int32_t, const uint8_t*);
template void MakeToneCurve<uint16_t>(uint16_t*, unsigned, size_t, int32_t, int32_t, int32_t, const uint16_t*);

}  // namespace orvalix
