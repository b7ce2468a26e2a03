/*
 * Routes a raw frame to the mono or colour pipeline call for its depth, and rewrites
 * complementary-colour frames in place. Decoding holds the record lock while it picks the 8-bit or
 * 16-bit pipeline; 4:2:2 colour data first becomes RGB in the output buffer and is then processed
 * there. The in-place rewrite is a separate entry that takes no record lock and needs the helper's
 * work buffer allocated beforehand. Both paths count pixels with the same overflow-checked helper.
 */
#include "families/framework/frame_decoding.h"

#include <cstring>
#include <limits>

#include "core/raw_formats.h"
#include "pipeline/cmyg.h"
#include "pipeline/process_frame.h"
#include "pipeline/yuv422.h"

namespace orvalix::families {

namespace {

// Pixels of a w x h frame; 0 for an empty size or one whose byte counts could overflow.
size_t PixelsOf(int64_t w, int64_t h) {
    if (w < 1 || h < 1) return 0;
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // The quarter limit leaves room for callers to multiply the count by two without wrapping.
    if (n > std::numeric_limits<size_t>::max() / 4) return 0;
    return static_cast<size_t>(n);
}

// The 8-bit colour path. A 4:2:2 frame is converted at the frame's own size (the window's,
// decimated), so a region or binned frame is not read with the full frame's layout.
bool DecodeColor8(PLHlperBase& helper, const DecodeBuffers& b) {
    ImagePipeline<uint8_t>* p = helper.pPipeline8;
    // Loaded once, so the 4:2:2 test and the later choice of converter agree even if the format
    // changes meanwhile.
    const uint8_t nHelperFormat = helper.nPixelFormat.load();
    if (nHelperFormat != PIXFMT_VUYY && nHelperFormat != PIXFMT_UYVY)
        return ProcessRawColorFrame(p, b.pRaw, b.nRawBytes, b.pOut, b.nOutBytes, b.pWindow, b.nDecimation);
    if (p == nullptr || b.pRaw == nullptr || b.pOut == nullptr) return false;
    const FrameSizes sz = FrameSizesOf(*p, b.pWindow, b.nDecimation);
    const size_t nPixels = PixelsOf(sz.nRawWidth, sz.nRawHeight);
    // Dividing the buffer sizes avoids overflow in the products. At 640 x 480, 307200 pixels need
    // 614400 raw bytes and 921600 output bytes.
    if (nPixels == 0 || b.nRawBytes / 2 < nPixels || b.nOutBytes / 3 < nPixels) return false;
    if (nHelperFormat == PIXFMT_VUYY)
        VuyyToRgb24(b.pRaw, b.pOut, sz.nRawWidth, sz.nRawHeight);
    else
        Yuv422ToRgb24(b.pRaw, b.pOut, sz.nRawWidth, sz.nRawHeight);
    return ProcessRgbFrame(p, b.pOut, b.nOutBytes, b.pWindow, b.nDecimation, b.pRaw, b.nRawBytes);
}

}  // namespace

size_t ComplementaryScratchBytes(uint32_t nWidth, uint32_t nHeight) { return PixelsOf(nWidth, nHeight) * 2; }

bool DecodeFrameIn(DecodeForm eForm, PLHlperBase& helper, uint8_t nFormat, const DecodeBuffers& b) {
    // Taken before either pipeline pointer is read and held until return; DecodeColor8 relies on
    // it and takes no lock itself.
    PLHlperBase::RecordLock rec(helper);
    const bool bMono = eForm == DecodeForm::Mono8 || eForm == DecodeForm::Mono;
    if (IsHighBitDepthFormat(nFormat)) {
        if (eForm == DecodeForm::Mono8 || eForm == DecodeForm::Color8) return false;
        auto* pRaw16 = reinterpret_cast<uint16_t*>(b.pRaw);
        // Mono8 was refused above, so only Mono gets here with bMono set.
        if (bMono)
            return ProcessMonoFrame(helper.pPipeline16, pRaw16, b.nRawBytes, b.pOut, b.nOutBytes, b.pWide, b.nWideBytes,
                             b.pWindow, b.nDecimation);
        return ProcessRawColorFrame(helper.pPipeline16, pRaw16, b.nRawBytes, b.pOut, b.nOutBytes, b.pWide,
                                    b.nWideBytes, b.pWindow, b.nDecimation);
    }
    if (bMono)
        return ProcessMonoFrame(helper.pPipeline8, b.pRaw, b.nRawBytes, b.pOut, b.nOutBytes, b.pWindow,
                                b.nDecimation);
    return DecodeColor8(helper, b);
}

void ConvertComplementaryColorFrame(PLHlperBase& helper, uint8_t* pData, size_t nDataBytes, int32_t nWidth,
                                    int32_t nHeight, uint8_t nFormat) {
    // The format bound keeps the kRawBytesPerPixel lookup below in range.
    if (pData == nullptr || nFormat >= 12 || helper.Scratch() == nullptr) return;
    const size_t nPixels = PixelsOf(nWidth, nHeight);
    if (nPixels == 0) return;
    const bool bWide = nFormat == PIXFMT_GMCY12;
    const size_t nConverted = nPixels * (bWide ? 2 : 1);
    const size_t nCopy = nPixels * kRawBytesPerPixel[nFormat];
    // Both buffers must hold the larger of the converted size and the copied size, since the
    // converter fills the work buffer before the copy back. A 720 x 576 PIXFMT_GMCY12 frame
    // converts to 829440 bytes.
    const size_t nNeed = nConverted > nCopy ? nConverted : nCopy;
    if (nNeed > nDataBytes || nNeed > helper.ScratchBytes()) return;
    uint8_t* pScratch = helper.Scratch();
    if (bWide)
        CmyFieldToRgb2(reinterpret_cast<const uint16_t*>(pData), reinterpret_cast<uint16_t*>(pScratch), nWidth,
                       nHeight);
    else
        CmyFieldToRgb(pData, pScratch, nWidth, nHeight);
    std::memcpy(pData, pScratch, nCopy);
}

}  // namespace orvalix::families
