/*
 * Turns a finished work image into the caller's output image. A table lookup by format code gives
 * the pixel layout, both buffers are wrapped as spans with their sizes, and CopyResize moves the
 * pixels. The 16-bit path resizes 16-bit samples as they are or packs them to 8 bits, straight
 * into the output when the sizes match and inside the work image when they differ. Packing in
 * place destroys the 16-bit samples, so the size checks have to come before it.
 */
#include "pipeline/output_convert.h"

#include "orvalix.h"
#include "pipeline/resize.h"

namespace orvalix {

namespace {

// The second column is bytes per output pixel, the third 16-bit samples per work pixel.
// OUTFMT_RGB32 has 4 bytes but 3 work samples, so its fourth byte has no source sample in a 16-bit
// work image.
constexpr OutputFormatInfo kOutputFormats[] = {
    {OUTFMT_RGB24, 3, 3, false}, {OUTFMT_RGB48, 6, 3, true},  {OUTFMT_RGB32, 4, 3, false},
    {OUTFMT_GREY8, 1, 1, false}, {OUTFMT_GREY16, 2, 1, true},
};

}  // namespace

const OutputFormatInfo* FindOutputFormat(uint32_t nOutFormat) {
    for (const OutputFormatInfo& f : kOutputFormats)
        if (f.nFormat == nOutFormat) return &f;
    return nullptr;
}

bool WriteOutput8(uint32_t nOutFormat, uint8_t* pWork, size_t nWorkBytes, int nRawWidth, int nRawHeight,
                  uint8_t* pOut, size_t nOutBytes, int nOutWidth, int nOutHeight) {
    const OutputFormatInfo* pFmt = FindOutputFormat(nOutFormat);
    if (pFmt == nullptr || pFmt->b16BitOutput) return false;
    const int p = pFmt->nBytesPerPixel;
    const auto work = MakeBitmapSpan<const uint8_t>(pWork, nWorkBytes, nRawWidth, nRawHeight, p);
    const auto out = MakeBitmapSpan(pOut, nOutBytes, nOutWidth, nOutHeight, p);
    return CopyResize(work, out);
}

bool WriteOutput16(uint32_t nOutFormat, int nBits, uint16_t* pWork, size_t nWorkSamples, int nRawWidth,
                   int nRawHeight, void* pOut, size_t nOutBytes, int nOutWidth, int nOutHeight,
                   PackRgb48Fn pfnPack) {
    const OutputFormatInfo* pFmt = FindOutputFormat(nOutFormat);
    if (pFmt == nullptr || nBits < 8 || nBits > 16) return false;
    const auto work = MakeBitmapSpan(pWork, nWorkSamples, nRawWidth, nRawHeight, pFmt->nWorkSamples);
    if (!IsValidSpan(work)) return false;

    if (pFmt->b16BitOutput) {
        // The output arrives as void* and is written as uint16_t below, so an odd address is
        // refused.
        if (reinterpret_cast<uintptr_t>(pOut) % alignof(uint16_t) != 0) return false;
        // The division rounds down: an odd trailing byte does not count as room for a sample.
        const auto out = MakeBitmapSpan(static_cast<uint16_t*>(pOut), nOutBytes / sizeof(uint16_t), nOutWidth,
                                        nOutHeight, pFmt->nWorkSamples);
        return CopyResize(AsConst(work), out);
    }

    if (pfnPack == nullptr) return false;
    const int p = pFmt->nBytesPerPixel;
    const auto out = MakeBitmapSpan(static_cast<uint8_t*>(pOut), nOutBytes, nOutWidth, nOutHeight, p);
    if (!IsValidSpan(out)) return false;
    if (nRawWidth == nOutWidth && nRawHeight == nOutHeight) {
        // The pack may run in place, but not between buffers that only partly overlap.
        const auto w = reinterpret_cast<uintptr_t>(pWork), o = reinterpret_cast<uintptr_t>(pOut);
        if (w != o && w < o + nOutBytes && o < w + nWorkSamples * sizeof(uint16_t)) return false;
        pfnPack(pWork, out.pData, nRawWidth, nRawHeight, p, nBits);
        return true;
    }

    // The packed rows are never longer than the 16-bit rows they come from, so they fit the work buffer.
    auto* pPacked = reinterpret_cast<uint8_t*>(pWork);
    const auto packed =
        MakeBitmapSpan<const uint8_t>(pPacked, nWorkSamples * sizeof(uint16_t), nRawWidth, nRawHeight, p);
    // Last point at which failure leaves the work image intact, so the resize is tested before the
    // pack overwrites it.
    if (!IsValidSpan(packed) || !CopyResizeFits(packed, out)) return false;
    pfnPack(pWork, pPacked, nRawWidth, nRawHeight, p, nBits);
    return CopyResize(packed, out);
}

}  // namespace orvalix
