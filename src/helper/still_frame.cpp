// Still images: one raw frame read, corrected and run through a reduced, single-threaded pipeline
// at the still's own size, with temporaries of its own, so the record's work image, stripe state,
// vignetting tables and one-shot requests stay as the streamed frames left them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/frame_buffers.h"
#include "core/raw_formats.h"
#include "helper/pl_hlper_base.h"
#include "pipeline/black_balance.h"
#include "pipeline/color_adjust.h"
#include "pipeline/debayer.h"
#include "pipeline/defect_pixels.h"
#include "pipeline/demosaic.h"
#include "pipeline/demosaic_work.h"
#include "pipeline/geometry.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/levels.h"
#include "pipeline/output_convert.h"
#include "pipeline/pipeline_tables.h"
#include "pipeline/tone_curve.h"
#include "pipeline/vignetting.h"
#include "pipeline/white_balance.h"

namespace orvalix {

namespace {

template <class T>
constexpr bool kIs16 = sizeof(T) == 2;

std::unique_ptr<uint8_t[]> Allocate(size_t nBytes) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[nBytes]()); }

// Samples above the depth's maximum would index past the tables of that depth.
void ClampToDepth(uint16_t* p, size_t n, unsigned nBits) {
    if (nBits >= 16) return;
    const uint16_t nMax = static_cast<uint16_t>((1u << nBits) - 1);
    for (size_t i = 0; i < n; ++i) p[i] = std::min(p[i], nMax);
}

// Vignetting with the gain table built for this image and the radius computed row by row (a radius
// table would take four bytes a pixel of the largest frames); the values are those of the record's
// tables for the same size.
template <class T>
bool StillVignetting(T* pWork, size_t nStride, int32_t w, int32_t h, unsigned nStep, unsigned nBits, double dAmount,
                     double dMidPoint) {
    size_t nRadius = 0, nGain = 0;
    if (!VignetTableSizes(w, h, &nRadius, &nGain)) return false;
    std::unique_ptr<double[]> pGain(new (std::nothrow) double[nGain]);
    std::unique_ptr<int32_t[]> pRow(new (std::nothrow) int32_t[size_t(w)]);
    if (!pGain || !pRow) return false;
    BuildVignetGain(w, h, dAmount, dMidPoint, pGain.get());
    const int64_t cx = w / 2, cy = h / 2;
    for (int32_t y = 0; y < h; ++y) {
        const int64_t dy = cy - y;
        for (int32_t x = 0; x < w; ++x) {
            const int64_t dx = cx - x;
            pRow[size_t(x)] = static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        }
        ApplyVignetting(pWork + size_t(y) * nStride, w, 1, nStride, nStep, pRow.get(), pGain.get(), nGain, nBits);
    }
    return true;
}

void GreyTone8(const uint8_t* pLut, int32_t w, int32_t h, uint8_t* pImage, size_t nStride, unsigned nSamples) {
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* px = pImage + size_t(y) * nStride;
        for (int32_t x = 0; x < w; ++x, px += nSamples) {
            const uint8_t v = pLut[px[0]];
            px[0] = v;
            if (nSamples >= 3) px[1] = px[2] = v;
        }
    }
}

// The output format of the still: the record's, in its 16-bit form when 16-bit output is asked for
// (output bits 48 or a 16-bit format), which only the 16-bit record has. Null when it cannot be made:
// besides that, the demosaic writes no grey pixels, so grey formats are for mono sensors only.
template <class T>
const OutputFormatInfo* StillFormat(const ImagePipeline<T>& rec, uint8_t nOutBits) {
    const OutputFormatInfo* pRec = FindOutputFormat(rec.nOutFormat);
    if (pRec == nullptr || (rec.bColor && pRec->nWorkSamples == 1)) return nullptr;
    const bool b16Out = nOutBits == 48 || pRec->b16BitOutput;
    if (!b16Out) return pRec;
    if (!kIs16<T>) return nullptr;
    return FindOutputFormat(pRec->nWorkSamples == 1 ? OUTFMT_GREY16 : OUTFMT_RGB48);
}

// The stages of the still on the corrected raw frame; status as StillResult.
template <class T>
int32_t ProcessStill(ImagePipeline<T>& rec, T* pRaw, int32_t w, int32_t h, uint8_t nOutBits, uint8_t* pOut,
                     size_t nOutBytes, int32_t ow, int32_t oh) {
    const OutputFormatInfo* pFmt = StillFormat(rec, nOutBits);
    if (pFmt == nullptr || ow < 1 || oh < 1) return 0;
    const PipelineParams s = LoadParams(rec.params);
    const int nSamples = kIs16<T> ? pFmt->nWorkSamples : pFmt->nBytesPerPixel;
    const size_t nStride = BitmapRowStride<T>(w, nSamples);
    const size_t nWorkBytes = BitmapBytes<T>(w, h, nSamples);

    // The output image, and its turned form when the geometry turns it, must fit the buffer.
    const int nOutPixel = pFmt->b16BitOutput ? pFmt->nWorkSamples : pFmt->nBytesPerPixel;
    auto outBytes = [&](int32_t cw, int32_t ch) {
        return pFmt->b16BitOutput ? BitmapBytes<uint16_t>(cw, ch, nOutPixel) : BitmapBytes<uint8_t>(cw, ch, nOutPixel);
    };
    const int nRotation = SelectRotation(s.nOrientFlags);
    const size_t nOutImage = outBytes(ow, oh);
    const size_t nTurned = (nRotation == 90 || nRotation == 270) ? outBytes(oh, ow) : nOutImage;
    if (nWorkBytes == 0 || nOutImage == 0 || nTurned == 0 || nOutBytes < std::max(nOutImage, nTurned)) return 0;
    if (pFmt->b16BitOutput && reinterpret_cast<uintptr_t>(pOut) % alignof(uint16_t) != 0) return 0;

    // The output serves as the work image when it has the work image's layout.
    const bool bSameSize = ow == w && oh == h;
    std::unique_ptr<uint8_t[]> pTemp;
    uint8_t* pWorkBytes = pOut;
    if (!bSameSize || (kIs16<T> && !pFmt->b16BitOutput)) {
        pTemp = Allocate(nWorkBytes);
        if (!pTemp) return -1;
        pWorkBytes = pTemp.get();
    }
    T* pWork = reinterpret_cast<T*>(pWorkBytes);

    const size_t n = size_t(w) * size_t(h);
    if constexpr (kIs16<T>) ClampToDepth(pRaw, n, rec.nBits);
    const uint8_t nFlags = s.nProcFlags;
    const uint32_t nCode = rec.nBayer;
    const unsigned nBits = kIs16<T> ? rec.nBits : 8u;

    // 1. Black level.
    if ((nFlags & PROC_BB) && !rec.bCameraBlackLevel) {
        T aLevel[3];
        {
            auto tables = rec.LockTablesShared();
            std::copy(rec.blackLevel, rec.blackLevel + 3, aLevel);
        }
        if (rec.bColor) {
            if (aLevel[0] || aLevel[1] || aLevel[2]) SubtractBlackLevel(nCode, aLevel, w, h, pRaw);
        } else if (aLevel[0]) {
            SubtractBlackLevelMono(aLevel[0], n, pRaw);
        }
    }
    // 2. White-balance tables; 3. raw-domain table.
    if ((nFlags & PROC_WB) && rec.bColor && !rec.bCameraIsp) {
        auto tables = rec.LockTablesShared();
        if (rec.bWbLutActive.load(std::memory_order_relaxed))
            ApplyRawWbLut(nCode, rec.WbLut(0), rec.WbLut(1), rec.WbLut(2), w, h, pRaw);
    }
    if (nFlags & PROC_LINEAR) {
        auto tables = rec.LockTablesShared();
        if (const CurveTable<T> table = LinearTableOf(rec)) ApplyLinearLut(table.pTable, table.nEntries, pRaw, n);
    }

    // 4. Demosaic with the still method, or grey pixels.
    const auto slot = rec.pfnDemosaic.Get();
    DemosaicCallback cb;
    cb.pfn = slot.pfn;
    cb.pCtx = slot.pCtx;
    if (rec.bColor) {
        DemosaicWork work;
        Demosaic<T>(nCode, rec.nDemosaicStill.load(std::memory_order_relaxed), w, h, pRaw, pWork, rec.nBits, nSamples,
                    cb, &work);
    } else {
        MonoToRgb<T>(w, h, pRaw, pWork, rec.nBits, nSamples, cb);
    }

    // 5. Vignetting (colour pixels only).
    if (s.bVignetEnable && nSamples >= 3 &&
        !StillVignetting(pWork, nStride, w, h, static_cast<unsigned>(nSamples), nBits, s.dVignetAmount,
                         s.dVignetMidPoint))
        return -1;

    {
        auto tables = rec.LockTablesShared();
        // 6. Colour adjustment, or the grey tone of a mono sensor.
        if (rec.bColor) {
            if (nFlags & PROC_COLOR) {
                const ColorAdjustState<T> st = ColorAdjustStateOf(rec, s);
                ApplyColorAdjust(st, w, h, pWork, nStride, static_cast<unsigned>(nSamples));
            }
        } else if ((nFlags & PROC_COLOR) && (s.nContrast != 0 || s.nGamma != 100 || s.nBrightness != 0)) {
            if constexpr (kIs16<T>) MonoToRgbLut(rec.ToneLut(), w, h, pWork, nStride, static_cast<unsigned>(nSamples));
            else GreyTone8(rec.ToneLut(), w, h, pWork, nStride, static_cast<unsigned>(nSamples));
        }
        // 7. Level range; tone curve (colour sensors).
        if (rec.LevelRangeInForce()) {
            if (rec.bColor)
                ApplyRecordLevels(rec, s.bChrome != 0, w, h, pWork, nStride, static_cast<unsigned>(nSamples));
            else
                ApplyLut3(rec.LevelLut(0), ImagePipeline<T>::N, w, h, pWork, nStride, static_cast<unsigned>(nSamples));
        }
        if (rec.bColor && rec.bToneCurve && (nFlags & PROC_CURVE) && !rec.bCameraIsp) {
            if (const CurveTable<T> curve = ToneCurveOf(rec))
                ApplyLut3(curve.pTable, curve.nEntries, w, h, pWork, nStride, static_cast<unsigned>(nSamples));
        }
    }

    // 8. Output: copy, pack or resize into the caller's buffer.
    bool bWritten;
    if constexpr (kIs16<T>) {
        bWritten = WriteOutput16(pFmt->nFormat, rec.nBits, pWork, nWorkBytes / sizeof(uint16_t), w, h, pOut, nOutBytes,
                                 ow, oh, &PackRgb48ToRgb24);
    } else {
        bWritten = WriteOutput8(pFmt->nFormat, pWork, nWorkBytes, w, h, pOut, nOutBytes, ow, oh);
    }
    if (!bWritten) return 0;

    // 9. Geometry on the output, as the image of the sample size it holds.
    const bool bFlip = (s.nFlip & (FLIP_MIRROR | FLIP_VERTICAL)) != 0;
    if (!bFlip && !(s.nOrientFlags & ORIENT_NEGATIVE) && nRotation == 0) return 1;
    ImageSpan<uint8_t> img8;
    ImageSpan<uint16_t> img16;
    size_t nScratch = 0;
    if (pFmt->b16BitOutput) {
        img16 = MakeBitmapSpan(reinterpret_cast<uint16_t*>(pOut), nOutBytes / sizeof(uint16_t), ow, oh, nOutPixel);
        nScratch = RotateScratchSamples(img16) * sizeof(uint16_t);
    } else {
        img8 = MakeBitmapSpan(pOut, nOutBytes, ow, oh, nOutPixel);
        nScratch = RotateScratchSamples(img8);
    }
    std::unique_ptr<uint8_t[]> pScratch;
    if (nRotation == 90 || nRotation == 270) {
        pScratch = Allocate(nScratch);
        if (!pScratch) return -1;
    }
    const bool bOk = pFmt->b16BitOutput
                         ? ApplyGeometry(s.nFlip, s.nOrientFlags, static_cast<int>(nBits), nullptr, &img16,
                                         pScratch.get(), pScratch ? nScratch : 0)
                         : ApplyGeometry(s.nFlip, s.nOrientFlags, 8, &img8, nullptr, pScratch.get(),
                                         pScratch ? nScratch : 0);
    return bOk ? 1 : 0;
}

bool CheckedProduct(size_t a, size_t b, size_t c, size_t* pOut) {
    size_t ab = 0;
    return !__builtin_mul_overflow(a, b, &ab) && !__builtin_mul_overflow(ab, c, pOut);
}

}  // namespace

StillResult PLHlperBase::ReadAndProcessFrame(uint8_t* pOut, size_t nOutBytes, uint8_t* pRawCopy, size_t nRawCopyBytes,
                                             uint8_t nOutBits, const std::atomic<uint8_t>* pRunFlag, int32_t nOutWidth,
                                             int32_t nOutHeight, int32_t nRawW, int32_t nRawH, uint32_t nIndex) {
    const uint8_t nFormat = nPixelFormat.load();
    StillResult res{0, nFormat};
    if (pOut == nullptr || pRunFlag == nullptr || nRawW < 1 || nRawH < 1 || nFormat >= 12) return res;
    if (nOutBits != 0 && nOutBits != 24 && nOutBits != 48) return res;
    size_t nRawBytes = 0;
    if (!CheckedProduct(size_t(nRawW), size_t(nRawH), kRawBytesPerPixel[nFormat], &nRawBytes)) return res;

    // 1. The raw buffer: the frame size of the model, and never less than the still frame.
    const size_t nBufferBytes = std::max<size_t>(nFrameBytes, nRawBytes);
    std::unique_ptr<uint8_t[]> pBuffer = Allocate(nBufferBytes);
    if (!pBuffer) return StillResult{-1, kStillNoFormat};

    // 2. Read, in a bounded number of grabs. The hook is given the raw size, the size of the frame
    // it reads.
    OrvalixFrameBuffer frame;
    frame.pBlock = frame.pData = pBuffer.get();
    for (uint32_t nAttempt = 1;; ++nAttempt) {
        const int r = ReadFrame(&frame, static_cast<uint32_t>(nRawW), static_cast<uint32_t>(nRawH), nullptr, pRunFlag);
        if (r < 0) return StillResult{r, nFormat};
        if (r > 0) break;
        if (pRunFlag->load() == 0) return StillResult{kStillStopped, nFormat};
        if (nAttempt >= kStillReadAttempts) return res;
    }
    // A grab may start the pixels past a header; they must still lie inside the buffer.
    if (frame.pData < pBuffer.get() || frame.pData > pBuffer.get() + nBufferBytes) return res;
    const size_t nOffset = static_cast<size_t>(frame.pData - pBuffer.get());
    if (nBufferBytes - nOffset < nRawBytes) return res;
    uint8_t* pRaw = frame.pData;

    // 3. Defect pixels of the still resolution, checked against the still size; the streaming list
    // is selected again afterwards. Taken before the record lock, which comes after the sequence lock.
    std::vector<DefectXY> defects;
    {
        SequenceLock lock(*this);
        ValidateDefectList(GetDefectListIndex(nIndex), nRawW, nRawH);
        for (const DefectPoint& pt : GetCurrentDefectList().points)
            if (pt.x >= 0 && pt.y >= 0 && pt.x <= 0xFFFF && pt.y <= 0xFFFF)
                defects.push_back({static_cast<uint16_t>(pt.x), static_cast<uint16_t>(pt.y)});
        SelectDefectList();
    }

    RecordLock hold(*this);
    const bool bDeep = IsHighBitDepthFormat(nFormat);
    ImagePipeline<uint8_t>* p8 = bDeep ? nullptr : pPipeline8;
    ImagePipeline<uint16_t>* p16 = bDeep ? pPipeline16 : nullptr;
    // 16-bit samples are read in place: they must be aligned (a header of odd length is not).
    if (p16 != nullptr && reinterpret_cast<uintptr_t>(pRaw) % alignof(uint16_t) != 0) return res;
    if (!defects.empty()) {
        if (p16) FixHotPixels(p16, defects.size(), defects.data(), nRawW, nRawH, pRaw, nullptr);
        else if (p8) FixHotPixels(p8, defects.size(), defects.data(), nRawW, nRawH, pRaw, nullptr);
    }

    // 4. The raw frame itself.
    if (nOutBits == 0) {
        if (nOutBytes < nRawBytes) return res;
        std::memcpy(pOut, pRaw, nRawBytes);
        return StillResult{1, nFormat};
    }
    // Only plain Bayer and mono formats go through the raw pipeline.
    if ((p8 == nullptr && p16 == nullptr) || nFormat > PIXFMT_RAW16) return res;

    // 5. The corrected raw frame for the caller.
    if (pRawCopy != nullptr) {
        if (nRawCopyBytes < nRawBytes) return res;
        std::memcpy(pRawCopy, pRaw, nRawBytes);
    }

    // 6 to 9.
    int32_t nStatus;
    if (p16) {
        auto frameLock = p16->EnterFrame();
        nStatus = ProcessStill(*p16, reinterpret_cast<uint16_t*>(pRaw), nRawW, nRawH, nOutBits, pOut, nOutBytes,
                               nOutWidth, nOutHeight);
    } else {
        auto frameLock = p8->EnterFrame();
        nStatus = ProcessStill(*p8, pRaw, nRawW, nRawH, nOutBits, pOut, nOutBytes, nOutWidth, nOutHeight);
    }
    return StillResult{nStatus, nStatus == -1 ? kStillNoFormat : nFormat};
}

}  // namespace orvalix
