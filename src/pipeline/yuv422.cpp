/*
 * Expands packed 4:2:2 groups, two pixels sharing one Cb/Cr pair, into red, green, blue triples.
 * Each public converter passes its own layout of byte positions to one shared loop, which looks up
 * the luma and chroma terms in the tables of YuvTable(), adds them and clamps the sums.
 */
#include "pipeline/yuv422.h"

#include <cstddef>

#include "pipeline/color_tables.h"

namespace orvalix {

namespace {

// Byte positions inside a four-byte group; the three converters differ only in these.
struct Yuv422Layout {
    int nY0;
    int nY1;
    int nCb;
    int nCr;
};

constexpr Yuv422Layout kUyvyLayout{1, 3, 2, 0};
constexpr Yuv422Layout kVuyyLayout{3, 2, 0, 1};
constexpr Yuv422Layout kYuyvLayout{0, 2, 1, 3};

uint8_t Clamp8(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void ConvertGroups(const Yuv422Layout& layout, const uint8_t* pInput, uint8_t* pOutput, int nWidth,
                   int nHeight) {
    if (!pInput || !pOutput || nWidth <= 0 || nHeight <= 0)
        return;
    const YuvTables& t = YuvTable();
    // Groups ignore row ends: 3 x 3 pixels give 9 / 2 = 4 groups, and the second one spans rows 0
    // and 1.
    const size_t nGroups = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) / 2;
    for (size_t g = 0; g < nGroups; ++g) {
        const uint8_t* s = pInput + 4 * g;
        // Output outruns input, so the buffers must not overlap: in place, group 0 would write
        // bytes 0 to 5 over group 1, which starts at byte 4.
        uint8_t* d = pOutput + 6 * g;
        const uint8_t cb = s[layout.nCb];
        const uint8_t cr = s[layout.nCr];
        const int32_t nRed = t.an1596[cr];
        const int32_t nGreen = -t.an813[cr] - t.an391[cb];
        const int32_t nBlue = t.an2018[cb];
        const int32_t l0 = t.anLuma[s[layout.nY0]];
        const int32_t l1 = t.anLuma[s[layout.nY1]];
        d[0] = Clamp8(l0 + nRed);
        d[1] = Clamp8(l0 + nGreen);
        d[2] = Clamp8(l0 + nBlue);
        d[3] = Clamp8(l1 + nRed);
        d[4] = Clamp8(l1 + nGreen);
        d[5] = Clamp8(l1 + nBlue);
    }
}

}  // namespace

void Yuv422ToRgb24(const uint8_t* pInput, uint8_t* pOutput, int nWidth, int nHeight) {
    ConvertGroups(kUyvyLayout, pInput, pOutput, nWidth, nHeight);
}

void VuyyToRgb24(const uint8_t* pInput, uint8_t* pOutput, int nWidth, int nHeight) {
    ConvertGroups(kVuyyLayout, pInput, pOutput, nWidth, nHeight);
}

void YuyvToRgb24(const uint8_t* pInput, uint8_t* pOutput, int nWidth, int nHeight) {
    ConvertGroups(kYuyvLayout, pInput, pOutput, nWidth, nHeight);
}

}  // namespace orvalix
