/*
 * Builds two process-wide lookup tables, luma products and YUV terms, each filled at most once
 * under its own once flag. The accessors hand out the tables without checking, so the matching
 * Init call must come first; before it they read as zeros.
 */
#include "pipeline/color_tables.h"

#include <mutex>

namespace orvalix {

namespace {

LuminanceTables g_luma;
YuvTables g_yuv;
std::once_flag g_lumaOnce;
std::once_flag g_yuvOnce;

// The cast drops the fraction toward zero, so negative terms are not floored: i = 0 with offset 16
// and factor 1.164 gives -18.624, stored as -18.
int32_t YuvTerm(int i, int nOffset, float fFactor) {
    return static_cast<int32_t>(static_cast<float>(i - nOffset) * fFactor);
}

}  // namespace

void InitLumaTables() {
    std::call_once(g_lumaOnce, [] {
        for (int i = 0; i < 256; ++i) {
            g_luma.adRed[i] = i * 0.299;
            g_luma.adGreen[i] = i * 0.587;
            g_luma.adBlue[i] = i * 0.114;
            g_luma.abRed[i] = static_cast<uint8_t>(g_luma.adRed[i]);
            g_luma.abGreen[i] = static_cast<uint8_t>(g_luma.adGreen[i]);
            g_luma.abBlue[i] = static_cast<uint8_t>(g_luma.adBlue[i]);
        }
    });
}

void InitYuvTables() {
    std::call_once(g_yuvOnce, [] {
        for (int i = 0; i < 256; ++i) {
            g_yuv.anLuma[i] = YuvTerm(i, 16, 1.164f);
            g_yuv.an391[i] = YuvTerm(i, 128, 0.391f);
            g_yuv.an813[i] = YuvTerm(i, 128, 0.813f);
            g_yuv.an1596[i] = YuvTerm(i, 128, 1.596f);
            g_yuv.an2018[i] = YuvTerm(i, 128, 2.018f);
        }
    });
}

const LuminanceTables& LumaTables() { return g_luma; }
const YuvTables& YuvTable() { return g_yuv; }

}  // namespace orvalix
