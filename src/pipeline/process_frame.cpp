#include "pipeline/process_frame.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pipeline/aux_rect.h"
#include "pipeline/black_balance.h"
#include "pipeline/color_adjust.h"
#include "pipeline/demosaic.h"
#include "pipeline/demosaic_bilinear_simd.h"
#include "pipeline/flat_field_stage.h"
#include "pipeline/geometry.h"
#include "pipeline/histogram.h"
#include "pipeline/levels.h"
#include "pipeline/output_convert.h"
#include "pipeline/process_frame_pack.h"
#include "pipeline/resize.h"
#include "pipeline/stripes.h"
#include "pipeline/tone_curve.h"
#include "pipeline/vignetting.h"
#include "pipeline/white_balance.h"

namespace orvalix {

namespace {

constexpr int32_t EvenFloor(int32_t v) { return v & ~int32_t(1); }

template <class T>
constexpr bool kIs16 = sizeof(T) == 2;

// The frame as the stages see it, fixed at the frame's set-up.
template <class T>
struct FrameSetup {
    FrameSizes sz;
    const int32_t* pWindow = nullptr;
    uint32_t nDecimation = 1;
    uint32_t nCode = 0;          // Bayer code of the frame's first sample
    T* pRaw = nullptr;
    size_t nRawBytes = 0;
    unsigned nSamples = 0;       // per work-image pixel
    size_t nRowBytes = 0;        // per work-image row
    uint8_t* pWork = nullptr;    // the work image
    size_t nWorkBytes = 0;
    uint16_t* pWideUsed = nullptr;  // the caller's 16-bit buffer, when it is the work image
    size_t nWideBytes = 0;
    PipelineParams s{};          // the settings this frame runs with
};

// Settings of the stripe stages, read by the frame thread and the workers (pStripeContext).
template <class T>
struct StripeContext {
    bool bVignet = false;
    bool bColor = false;
    bool bLevels = false;
    bool bCurve = false;
    bool bChrome = false;
    int32_t nWidth = 0, nHeight = 0;  // the work image
    unsigned nSamples = 3;
    ColorAdjustState<T> color;
    CurveTable<T> curve;
    // 16-bit record, 8-bit output of the frame's size: each block is packed straight into the
    // output rows of the same index (the output step then has nothing left to do).
    uint8_t* pPackOut = nullptr;
    size_t nPackRowBytes = 0;
    int nPackPixel = 0;
    int nBits = 8;
    // The tone curve runs inside the pack (this table) when nothing reads the 16-bit work image
    // afterwards; with pPackTables the level range too (a table per colour), the curve if it is on.
    const uint8_t* pPackCurve = nullptr;
    const uint8_t* pPackTables = nullptr;
    // Bilinear frame: each block demosaics its own rows from this raw frame first, so the workers
    // share the demosaic and the frame is read once while the block is in cache.
    const T* pDemosaicRaw = nullptr;
    uint32_t nBayer = 0;
    // Nothing reads the work image after the stripe pass: every block of a stripe is made in the
    // rows of the stripe's first block, which stay in cache.
    bool bScratchRows = false;
};

// Rows per block of the stripe stages: about 128 KB of work image, so a block stays in the
// second-level cache while every stage runs over it.
constexpr size_t kBlockBytes = size_t(128) << 10;

// The stages of one block of rows, in the frame's order. All are per-pixel functions, so running
// them block by block gives the same pixels as running each over the whole stripe.
template <class T>
void BlockStages(ImagePipeline<T>& rec, const StripeContext<T>& c, const StripeRows& b) {
    T* pRows = reinterpret_cast<T*>(b.pRows);
    const size_t nStride = b.nRowBytes / sizeof(T);
    if (c.pDemosaicRaw)
        DemosaicBilinearRows(c.nBayer, c.pDemosaicRaw, c.nWidth, c.nHeight, c.nBits, int(c.nSamples), b.nFirstRow,
                             b.nRows, pRows, nStride);
    if (c.bVignet) VignettingStripe(rec, b.pRows, b.nRowBytes, b.nFirstRow, b.nRows, c.nWidth, c.nHeight);
    if (c.bColor) ApplyColorAdjust(c.color, b.nWidth, b.nRows, pRows, nStride, c.nSamples);
    CountStripeHistogram(rec, b);
    if (c.bLevels && !c.pPackTables)
        ApplyRecordLevels(rec, c.bChrome, b.nWidth, b.nRows, pRows, nStride, c.nSamples);
    if (c.bCurve && !c.pPackCurve && !c.pPackTables)
        ApplyLut3(c.curve.pTable, c.curve.nEntries, b.nWidth, b.nRows, pRows, nStride, c.nSamples);
    if constexpr (kIs16<T>) {
        uint8_t* pDst = c.pPackOut ? c.pPackOut + size_t(b.nFirstRow) * c.nPackRowBytes : nullptr;
        if (c.pPackTables)
            PackRgb48RowsThroughTables(pRows, pDst, b.nWidth, b.nRows, c.nPackPixel, c.nBits, c.pPackTables);
        else if (c.pPackCurve)
            PackRgb48RowsThroughTable(pRows, pDst, b.nWidth, b.nRows, c.nPackPixel, c.nBits, c.pPackCurve);
        else if (pDst)
            PackRgb48Rows(pRows, pDst, b.nWidth, b.nRows, c.nPackPixel, c.nBits);
    }
}

template <class T>
void StripeBody(ImagePipeline<T>& rec, const StripeRows& st) {
    // The histogram stage counts afresh on every call, so each block counts into its own set and
    // the stripe's arrays receive the sums. A stripe without rows counts nothing: its arrays are
    // cleared all the same, or the frame's sum would take the previous frame's counts.
    const bool bCount = st.bCountHistogram && st.aHistCount;
    if (bCount) std::memset(st.aHistCount, 0, sizeof(uint32_t) * 4 * 256);
    const auto* c = static_cast<const StripeContext<T>*>(rec.pStripeContext);
    if (!c || st.nRows < 1 || st.nRowBytes == 0) return;
    const int32_t nBlock = static_cast<int32_t>(std::max<size_t>(1, kBlockBytes / st.nRowBytes));
    uint32_t aBlockCount[4][256];
    if (bCount) std::memset(aBlockCount, 0, sizeof(aBlockCount));
    for (int32_t r = 0; r < st.nRows; r += nBlock) {
        StripeRows b = st;
        b.pRows = st.pRows + (c->bScratchRows ? 0 : size_t(r) * st.nRowBytes);
        b.nFirstRow = st.nFirstRow + r;
        b.nRows = std::min(nBlock, st.nRows - r);
        b.aHistCount = bCount ? aBlockCount : nullptr;
        BlockStages(rec, *c, b);
        if (!bCount) continue;
        const unsigned nArrays = st.bGrey ? 1 : 4;
        for (unsigned a = 0; a < nArrays; ++a)
            for (unsigned v = 0; v < 256; ++v) st.aHistCount[a][v] += aBlockCount[a][v];
    }
}

// The raw-domain steps of an 8-bit colour frame (black level, white balance table, raw-domain
// table) in one pass over row pairs, so that every stripe starts on an even row (the Bayer code
// holds for it) and the workers share the pass. Used when no white balance is measured between
// the black level and the tables.
struct RawStepsContext {
    uint32_t nCode = 0;
    int32_t nWidth = 0;
    bool bBlack = false;
    uint8_t aLevel[3] = {0, 0, 0};
    const uint8_t* aWb[3] = {nullptr, nullptr, nullptr};  // all set, or none
    CurveTable<uint8_t> linear;
};

// Row pairs per block: the block stays in the first-level cache through the three steps.
constexpr int32_t kRawBlockPairs = 2;

// nRows raw rows from p, the first an even row of the frame.
void RawStepsRows(const RawStepsContext& c, uint8_t* p, int32_t nRows) {
    if (c.bBlack) SubtractBlackLevel(c.nCode, c.aLevel, c.nWidth, nRows, p);
    if (c.aWb[0]) ApplyRawWbLut(c.nCode, c.aWb[0], c.aWb[1], c.aWb[2], c.nWidth, nRows, p);
    if (c.linear) ApplyLinearLut(c.linear.pTable, c.linear.nEntries, p, size_t(nRows) * size_t(c.nWidth));
}

void RawStepsBody(ImagePipeline<uint8_t>& rec, const StripeRows& st) {
    const auto* c = static_cast<const RawStepsContext*>(rec.pStripeContext);
    if (!c) return;
    for (int32_t r = 0; r < st.nRows; r += kRawBlockPairs)
        RawStepsRows(*c, st.pRows + size_t(r) * st.nRowBytes, 2 * std::min(kRawBlockPairs, st.nRows - r));
}

// Samples above the depth's maximum would index past the tables and histograms of that depth. A
// frame within its depth (the usual case) is only read: a run is written only when one of its
// samples lies above.
void ClampToDepth(uint16_t* p, size_t n, unsigned nBits) {
    if (nBits >= 16) return;
    const uint16_t nMax = static_cast<uint16_t>((1u << nBits) - 1);
    constexpr size_t kRun = 64;
    for (size_t i = 0; i < n; i += kRun) {
        const size_t m = std::min(kRun, n - i);
        uint16_t nTop = 0;
        for (size_t k = 0; k < m; ++k) nTop = std::max(nTop, p[i + k]);
        if (nTop <= nMax) continue;
        for (size_t k = 0; k < m; ++k) p[i + k] = std::min(p[i + k], nMax);
    }
}

bool IsBilinearMethod(uint32_t nMethod) {
    return nMethod != DEMOSAIC_VNG && nMethod != DEMOSAIC_EDGE && nMethod != DEMOSAIC_AHD;
}

template <class T>
DemosaicCallback DemosaicCallbackOf(const ImagePipeline<T>& rec) {
    const auto slot = rec.pfnDemosaic.Get();
    DemosaicCallback cb;
    cb.pfn = slot.pfn;
    cb.pCtx = slot.pCtx;
    return cb;
}

template <class T>
size_t RawSamples(const FrameSetup<T>& f) {
    return size_t(f.sz.nRawWidth) * size_t(f.sz.nRawHeight);
}

// Frame set-up shared by the raw entries: sizes, Bayer code, the 16-bit clamp, the work image.
// pOut16 is the output when it holds 16-bit samples (the 16-bit record's 16-bit formats).
template <class T>
bool SetUpRawFrame(ImagePipeline<T>& rec, T* pRaw, size_t nRawBytes, void* pOut, size_t nOutBytes, uint16_t* pWide,
                   size_t nWideBytes, const int32_t* pWindow, uint8_t nDecimation, FrameSetup<T>& f) {
    if (!pRaw || !pOut) return false;
    f.nDecimation = nDecimation > 1 ? nDecimation : 1;
    f.pWindow = pWindow;
    f.sz = FrameSizesOf(rec, pWindow, f.nDecimation);
    const int32_t w = f.sz.nRawWidth, h = f.sz.nRawHeight;
    if (w < 1 || h < 1 || f.sz.nOutWidth < 1 || f.sz.nOutHeight < 1) return false;
    const size_t nSamples = size_t(w) * size_t(h);
    if (nRawBytes / sizeof(T) < nSamples) return false;
    f.pRaw = pRaw;
    f.nRawBytes = nRawBytes;
    f.nCode = FrameBayerCode(rec, pWindow);
    f.nSamples = WorkPixelSamples(rec);
    f.nRowBytes = WorkRowBytes(rec, w);
    const size_t nWorkNeed = BitmapBytes<T>(w, h, static_cast<int>(f.nSamples));
    if (f.nRowBytes == 0 || nWorkNeed == 0) return false;

    const bool bSameSize = w == f.sz.nOutWidth && h == f.sz.nOutHeight;
    const bool b16Out = !kIs16<T> || rec.nOutFormat == OUTFMT_RGB48 || rec.nOutFormat == OUTFMT_GREY16;
    if (kIs16<T> && !b16Out && pWide && bSameSize && nWideBytes >= nWorkNeed) {
        f.pWork = reinterpret_cast<uint8_t*>(pWide);
        f.nWorkBytes = nWideBytes;
        f.pWideUsed = pWide;
        f.nWideBytes = nWideBytes;
    } else if (rec.NeedsWorkImage()) {
        f.pWork = rec.WorkImage();
        f.nWorkBytes = rec.nWorkBytes;
    } else {
        f.pWork = static_cast<uint8_t*>(pOut);
        f.nWorkBytes = nOutBytes;
    }
    if (!f.pWork || f.nWorkBytes < nWorkNeed || reinterpret_cast<uintptr_t>(f.pWork) % alignof(T) != 0) return false;

    if constexpr (kIs16<T>) ClampToDepth(pRaw, nSamples, rec.nBits);
    f.s = LoadParams(rec.params);
    return true;
}

// Step 4 of the raw entries with a level in every colour (the mono entry stores one level thrice).
template <class T>
bool CopyBlackLevels(const ImagePipeline<T>& rec, T aLevel[3]) {
    auto tables = rec.LockTablesShared();
    std::copy(rec.blackLevel, rec.blackLevel + 3, aLevel);
    return aLevel[0] != 0 || aLevel[1] != 0 || aLevel[2] != 0;
}

template <class T>
void LinearStage(ImagePipeline<T>& rec, const FrameSetup<T>& f, T* p, size_t n) {
    if (!(f.s.nProcFlags & PROC_LINEAR)) return;
    auto tables = rec.LockTablesShared();
    if (const CurveTable<T> table = LinearTableOf(rec)) ApplyLinearLut(table.pTable, table.nEntries, p, n);
}

// Steps 4 to 6 after the measurements (see RawStepsBody): the black level when bBlack, the white
// balance tables when bWb and they are in force, the raw-domain table.
void RawStepsInOnePass(ImagePipeline<uint8_t>& rec, const FrameSetup<uint8_t>& f, bool bBlack,
                       const uint8_t aLevel[3], bool bWb) {
    const int32_t w = f.sz.nRawWidth, h = f.sz.nRawHeight;
    auto tables = rec.LockTablesShared();
    RawStepsContext c;
    c.nCode = f.nCode;
    c.nWidth = w;
    c.bBlack = bBlack;
    if (bBlack) std::copy(aLevel, aLevel + 3, c.aLevel);
    if (bWb && !rec.bCameraIsp && rec.bWbLutActive.load(std::memory_order_relaxed))
        for (unsigned k = 0; k < 3; ++k) c.aWb[k] = rec.WbLut(k);
    if (f.s.nProcFlags & PROC_LINEAR) c.linear = LinearTableOf(rec);
    if (!c.bBlack && !c.aWb[0] && !c.linear) return;
    rec.pStripeContext = &c;
    RunStripeRows(rec, f.pRaw, w, 2 * size_t(w), h / 2, false, &RawStepsBody);
    rec.pStripeContext = nullptr;
    // The last row of an odd height is an even row too.
    if (h % 2 != 0) RawStepsRows(c, f.pRaw + size_t(h - 1) * size_t(w), 1);
}

// Steps 11 to 13: rectangle display (bBlink, read once per frame), output (already written by the
// stripe stages when bPacked), geometry. False when the output is not the finished image.
template <class T>
bool FinishFrame(ImagePipeline<T>& rec, const FrameSetup<T>& f, void* pOut, size_t nOutBytes, bool bBlink,
                 bool bPacked) {
    const int32_t w = f.sz.nRawWidth, h = f.sz.nRawHeight;
    const int32_t ow = f.sz.nOutWidth, oh = f.sz.nOutHeight;
    if (bBlink) {
        auto tables = rec.LockTablesShared();
        BlinkAuxRect(rec, f.pWork, w, h);
    }

    const OutputFormatInfo* pFmt = FindOutputFormat(rec.nOutFormat);
    if (!pFmt) return false;
    if (!bPacked) {
        bool bWritten;
        if constexpr (kIs16<T>) {
            bWritten = WriteOutput16(rec.nOutFormat, rec.nBits, reinterpret_cast<uint16_t*>(f.pWork),
                                     f.nWorkBytes / sizeof(uint16_t), w, h, pOut, nOutBytes, ow, oh, &PackRgb48Rows);
        } else {
            bWritten = WriteOutput8(rec.nOutFormat, f.pWork, f.nWorkBytes, w, h, static_cast<uint8_t*>(pOut),
                                    nOutBytes, ow, oh);
        }
        if (!bWritten) return false;
    }

    const int32_t nFlip = f.s.nFlip;
    const uint32_t nOrient = f.s.nOrientFlags;
    const int nRotation = SelectRotation(nOrient);
    if ((nFlip & (FLIP_MIRROR | FLIP_VERTICAL)) == 0 && (nOrient & ORIENT_NEGATIVE) == 0 && nRotation == 0) return true;
    ImageSpan<uint8_t> img8;
    ImageSpan<uint16_t> img16;
    ImageSpan<uint8_t>* p8 = nullptr;
    ImageSpan<uint16_t>* p16 = nullptr;
    if (pFmt->b16BitOutput) {
        img16 = MakeBitmapSpan(static_cast<uint16_t*>(pOut), nOutBytes / sizeof(uint16_t), ow, oh, pFmt->nWorkSamples);
        p16 = &img16;
    } else {
        img8 = MakeBitmapSpan(static_cast<uint8_t*>(pOut), nOutBytes, ow, oh, pFmt->nBytesPerPixel);
        p8 = &img8;
        if (f.pWideUsed) {
            img16 = MakeBitmapSpan(f.pWideUsed, f.nWideBytes / sizeof(uint16_t), w, h, pFmt->nWorkSamples);
            p16 = &img16;
        }
    }
    void* pScratch = nullptr;
    size_t nScratch = 0;
    if (nRotation == 90 || nRotation == 270) {
        pScratch = rec.AllocWorkBuffer();
        nScratch = pScratch ? rec.nRotateScratch : 0;
    }
    // Without its scratch the geometry changes nothing, while the header would still be turned.
    return ApplyGeometry(nFlip, nOrient, rec.nBits, p8, p16, pScratch, nScratch);
}

// The pack's byte tables for a frame whose pack takes the curve and/or the level range (null when
// it takes neither or memory is short), under the shared table lock. Made from the record's tables
// only when they or what goes into the pack changed since the last build.
const uint8_t* KeptPackTables(ImagePipeline<uint16_t>& rec, bool bCurve, bool bLevels,
                              const CurveTable<uint16_t>& curve) {
    if (!bCurve && !bLevels) return nullptr;
    if (!rec.pPackCurve) rec.pPackCurve.reset(new (std::nothrow) uint8_t[kPackTableBytes]);
    uint8_t* pTables = rec.pPackCurve.get();
    if (!pTables) return nullptr;
    const uint8_t nKind = uint8_t((bCurve ? 1 : 0) | (bLevels ? 2 : 0));
    if (rec.nPackKind == nKind && rec.nPackGeneration == rec.nTablesGeneration) return pTables;
    if (bLevels) {
        const uint16_t* const aLevel[3] = {rec.LevelLut(1), rec.LevelLut(2), rec.LevelLut(3)};
        BuildPackTables(aLevel, bCurve ? curve.pTable : nullptr, curve.nEntries, rec.nBits, pTables);
    } else {
        BuildPackCurve(curve.pTable, curve.nEntries, rec.nBits, pTables);
    }
    rec.nPackKind = nKind;
    rec.nPackGeneration = rec.nTablesGeneration;
    ++rec.nPackBuilds;
    return pTables;
}

// Clears pFrameRect when the frame ends, whichever way it ends.
template <class T>
struct FrameScope {
    ImagePipeline<T>& rec;
    FrameScope(ImagePipeline<T>& r, const int32_t* pWindow, uint32_t nDecimation) : rec(r) {
        rec.pFrameRect = pWindow;
        rec.nDecimation = nDecimation;
    }
    ~FrameScope() {
        rec.pFrameRect = nullptr;
        rec.nDecimation = 1;
    }
};

template <class T>
bool RawColorFrame(ImagePipeline<T>* p, T* pRaw, size_t nRawBytes, void* pOut, size_t nOutBytes, uint16_t* pWide,
                   size_t nWideBytes, const int32_t* pWindow, uint8_t nDecimation) {
    if (!p) return false;
    ImagePipeline<T>& rec = *p;
    auto frame = rec.EnterFrame();
    FrameSetup<T> f;
    if (!SetUpRawFrame(rec, pRaw, nRawBytes, pOut, nOutBytes, pWide, nWideBytes, pWindow, nDecimation, f)) return false;
    FrameScope<T> scope(rec, pWindow, f.nDecimation);
    const int32_t w = f.sz.nRawWidth, h = f.sz.nRawHeight;
    const size_t n = RawSamples(f);
    const uint8_t nFlags = f.s.nProcFlags;

    // 1. A once-request is served by this frame; the every-frame bit stays.
    const uint32_t nHistMode = rec.nHistMode.fetch_and(~1u, std::memory_order_relaxed);
    rec.bHistPending.store(nHistMode != 0 ? 1 : 0, std::memory_order_relaxed);

    // 3. Flat and dark field.
    if (nFlags & PROC_FFC_DFC) FlatDarkFieldRaw(rec, pRaw, w, h, f.nCode);

    // 4. Black balance: measured before the levels are taken off.
    const bool bWb = (nFlags & PROC_WB) && rec.bColor;
    T aLevel[3] = {0, 0, 0};
    bool bBlack = false;
    if (nFlags & PROC_BB) {
        OnePushBlackBalance(rec, pRaw, nRawBytes, pWindow, f.nDecimation, f.nCode);
        bBlack = !rec.bCameraBlackLevel && CopyBlackLevels(rec, aLevel);
    }

    // A white balance measured this frame must see the black-subtracted frame before its tables.
    bool bOnePass = false;
    if constexpr (!kIs16<T>) {
        bOnePass = !(bWb && rec.bAwbPending.load(std::memory_order_relaxed));
        if (bOnePass) RawStepsInOnePass(rec, f, bBlack, aLevel, bWb);
    }
    if (!bOnePass) {
        if (bBlack) SubtractBlackLevel(f.nCode, aLevel, w, h, pRaw);

        // 5. White balance, measured on the black-subtracted frame, which then takes the tables too.
        if (bWb) {
            OnePushWhiteBalance(rec, pRaw, nRawBytes, pWindow, f.nDecimation, f.nCode);
            if (!rec.bCameraIsp) {
                auto tables = rec.LockTablesShared();
                if (rec.bWbLutActive.load(std::memory_order_relaxed))
                    ApplyRawWbLut(f.nCode, rec.WbLut(0), rec.WbLut(1), rec.WbLut(2), w, h, pRaw);
            }
        }

        // 6. Raw-domain table.
        LinearStage(rec, f, pRaw, n);
    }

    // 7. Demosaic into the work image (a bilinear frame: in the stripe pass, block by block).
    T* pWorkT = reinterpret_cast<T*>(f.pWork);
    const uint32_t nMethod = rec.nDemosaicVideo.load(std::memory_order_relaxed);
    const DemosaicCallback demosaicCb = DemosaicCallbackOf(rec);
    const bool bRowDemosaic = !demosaicCb.pfn && IsBilinearMethod(nMethod) && (f.nSamples == 3 || f.nSamples == 4);
    if (!bRowDemosaic)
        Demosaic<T>(f.nCode, nMethod, w, h, pRaw, pWorkT, rec.nBits, static_cast<int>(f.nSamples), demosaicCb,
                    &rec.demosaicWork);

    // 8. Stripe stages.
    const bool bHist = rec.bHistPending.load(std::memory_order_relaxed) != 0;
    const bool bBlink = rec.bShowAuxRect.load(std::memory_order_relaxed) != 0;
    bool bPacked = false;
    // Read once: whether the callback is set decides whether the work image must keep the curve.
    const auto stats = rec.pfnStats.Get();
    {
        auto tables = rec.LockTablesShared();
        StripeContext<T> ctx;
        ctx.bVignet = !pWindow && f.s.bVignetEnable != 0;
        ctx.bColor = (nFlags & PROC_COLOR) != 0;
        ctx.bLevels = rec.LevelRangeInForce();
        ctx.bCurve = rec.bToneCurve && (nFlags & PROC_CURVE) && !rec.bCameraIsp;
        ctx.bChrome = f.s.bChrome != 0;
        ctx.nWidth = w;
        ctx.nHeight = h;
        ctx.nSamples = f.nSamples;
        if (ctx.bColor) ctx.color = ColorAdjustStateOf(rec, f.s);
        if (ctx.bCurve) ctx.curve = ToneCurveOf(rec);
        if constexpr (kIs16<T>) {
            // The pack joins the last stripe pass unless the rectangle display still has to
            // change the work image before the output step.
            const OutputFormatInfo* pFmt = FindOutputFormat(rec.nOutFormat);
            const bool bSameSize = w == f.sz.nOutWidth && h == f.sz.nOutHeight;
            if (pFmt && !pFmt->b16BitOutput && bSameSize && !bBlink &&
                nOutBytes >= BitmapBytes<uint8_t>(w, h, pFmt->nBytesPerPixel) && f.pWork != pOut) {
                ctx.pPackOut = static_cast<uint8_t*>(pOut);
                ctx.nPackRowBytes = BitmapRowStride<uint8_t>(w, pFmt->nBytesPerPixel);
                ctx.nPackPixel = pFmt->nBytesPerPixel;
                ctx.nBits = rec.nBits;
                const bool bPackOnly = !stats && !f.pWideUsed;
                const bool bCurveInPack = bPackOnly && ctx.bCurve && ctx.curve;
                const bool bLevelsInPack =
                    bPackOnly && ctx.bLevels && !ctx.bChrome && f.nSamples == 3 && ctx.nPackPixel != 1;
                if (const uint8_t* pTables = KeptPackTables(rec, bCurveInPack, bLevelsInPack, ctx.curve)) {
                    if (bLevelsInPack)
                        ctx.pPackTables = pTables;
                    else
                        ctx.pPackCurve = pTables;
                }
                bPacked = true;
                ctx.bScratchRows = bRowDemosaic && !stats && !f.pWideUsed;
            }
        }
        if (bRowDemosaic) {
            ctx.pDemosaicRaw = pRaw;
            ctx.nBayer = f.nCode;
            ctx.nBits = rec.nBits;
        }
        if (ctx.bVignet || ctx.bColor || ctx.bLevels || (ctx.bCurve && ctx.curve) || bHist || bPacked ||
            bRowDemosaic) {
            rec.pStripeContext = &ctx;
            RunStripeStages(rec, f.pWork, w, h, &StripeBody<T>);
            rec.pStripeContext = nullptr;
        }
    }

    // 9. Histogram delivery.
    if (bHist) NotifyHistogram(rec);

    // 10. Statistics callback.
    if (stats) DeliverHistogram(rec, f.pWork, w, h, f.s.bChrome != 0, stats.pfn, stats.pCtx);

    // 11 to 13.
    return FinishFrame(rec, f, pOut, nOutBytes, bBlink, bPacked);
}

void GreyTone(const uint8_t* pLut, int32_t w, int32_t h, uint8_t* pImage, size_t nStride, unsigned nSamples) {
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* px = pImage + size_t(y) * nStride;
        for (int32_t x = 0; x < w; ++x, px += nSamples) {
            const uint8_t v = pLut[px[0]];
            px[0] = v;
            if (nSamples >= 3) px[1] = px[2] = v;
        }
    }
}

template <class T>
bool MonoFrame(ImagePipeline<T>* p, T* pRaw, size_t nRawBytes, void* pOut, size_t nOutBytes, uint16_t* pWide,
               size_t nWideBytes, const int32_t* pWindow, uint8_t nDecimation) {
    if (!p) return false;
    ImagePipeline<T>& rec = *p;
    auto frame = rec.EnterFrame();
    FrameSetup<T> f;
    if (!SetUpRawFrame(rec, pRaw, nRawBytes, pOut, nOutBytes, pWide, nWideBytes, pWindow, nDecimation, f)) return false;
    FrameScope<T> scope(rec, pWindow, f.nDecimation);
    const int32_t w = f.sz.nRawWidth, h = f.sz.nRawHeight;
    const size_t n = RawSamples(f);
    const uint8_t nFlags = f.s.nProcFlags;
    T* pWorkT = reinterpret_cast<T*>(f.pWork);
    const size_t nStride = f.nRowBytes / sizeof(T);

    // 1. Flat and dark field (one gain mean for the whole frame).
    if (nFlags & PROC_FFC_DFC) FlatDarkFieldRaw(rec, pRaw, w, h, f.nCode);

    // 2. Black balance: one level.
    if (nFlags & PROC_BB) {
        OnePushBlackBalanceMono(rec, pRaw, nRawBytes, pWindow, f.nDecimation);
        T aLevel[3];
        CopyBlackLevels(rec, aLevel);
        if (!rec.bCameraBlackLevel && aLevel[0] != 0) SubtractBlackLevelMono(aLevel[0], n, pRaw);
    }

    // 3. Raw-domain table; 4. grey pixels.
    LinearStage(rec, f, pRaw, n);
    MonoToRgb<T>(w, h, pRaw, pWorkT, rec.nBits, static_cast<int>(f.nSamples), DemosaicCallbackOf(rec));

    // 5. Vignetting; 6. grey tone.
    {
        auto tables = rec.LockTablesShared();
        if (!pWindow && f.s.bVignetEnable) VignettingStripe(rec, f.pWork, f.nRowBytes, 0, h, w, h);
        const bool bToneSet = f.s.nContrast != 0 || f.s.nGamma != 100 || f.s.nBrightness != 0;
        if ((nFlags & PROC_COLOR) && bToneSet) {
            if constexpr (kIs16<T>) {
                MonoToRgbLut(rec.ToneLut(), w, h, pWorkT, nStride, f.nSamples);
            } else {
                GreyTone(rec.ToneLut(), w, h, pWorkT, nStride, f.nSamples);
            }
        }
    }

    // 7. Histogram of the whole image, grey.
    if (rec.nHistMode.fetch_and(~1u, std::memory_order_relaxed) != 0) {
        AccumulateHistogram(rec, true, f.pWork, w, h, true, rec.aHistCount);
        NotifyHistogram(rec);
    }

    // 8. Statistics, grey, before the levels.
    if (const auto stats = rec.pfnStats.Get()) DeliverHistogram(rec, f.pWork, w, h, true, stats.pfn, stats.pCtx);

    // 9. Level range through the luminance table.
    {
        auto tables = rec.LockTablesShared();
        if (rec.LevelRangeInForce()) ApplyLut3(rec.LevelLut(0), ImagePipeline<T>::N, w, h, pWorkT, nStride, f.nSamples);
    }

    return FinishFrame(rec, f, pOut, nOutBytes, rec.bShowAuxRect.load(std::memory_order_relaxed) != 0, false);
}

// ---- RGB-input entry -----------------------------------------------------------------------

// Top-down rows of 3 x w bytes to bottom-up rows padded to nStride, in place (nStride >= 3 x w, so
// moving the rows apart from the last one never overwrites a row not yet moved).
void ToBitmapLayout(uint8_t* p, size_t nBytes, int32_t w, int32_t h, size_t nStride) {
    const size_t nRow = size_t(w) * 3;
    for (int32_t r = h - 1; r >= 0; --r) {
        std::memmove(p + size_t(r) * nStride, p + size_t(r) * nRow, nRow);
        std::memset(p + size_t(r) * nStride + nRow, 0, nStride - nRow);
    }
    FlipVertical(MakeBitmapSpan(p, nBytes, w, h, 3));
}

// The finished 24-bit bitmap (rows padded to 4 bytes) to 32-bit pixels, in place, the fourth byte
// zero. From the last pixel backwards: each 4-byte pixel lies at or after its 3-byte source, and
// before none of the sources still to be read.
void Rgb24ToRgb32InPlace(uint8_t* p, int32_t w, int32_t h) {
    const size_t nStride = BitmapRowStride<uint8_t>(w, 3), nOutRow = size_t(w) * 4;
    for (int32_t y = h - 1; y >= 0; --y) {
        for (int32_t x = w - 1; x >= 0; --x) {
            const uint8_t* pSrc = p + size_t(y) * nStride + size_t(x) * 3;
            uint8_t* pDst = p + size_t(y) * nOutRow + size_t(x) * 4;
            const uint8_t r = pSrc[0], g = pSrc[1], b = pSrc[2];
            pDst[0] = r, pDst[1] = g, pDst[2] = b, pDst[3] = 0;
        }
    }
}

}  // namespace

template <class TSample>
FrameSizes FrameSizesOf(const ImagePipeline<TSample>& rec, const int32_t* pWindow, uint32_t nDecimation) {
    FrameSizes sz;
    int32_t w = rec.nWidth, h = rec.nHeight, ow = rec.nOutWidth, oh = rec.nOutHeight;
    if (pWindow) {
        const int32_t l = pWindow[0], t = pWindow[1], r = pWindow[2], b = pWindow[3];
        if (l < 0 || t < 0 || r <= l || b <= t || r > rec.nWidth || b > rec.nHeight) return sz;
        w = ow = r - l;
        h = oh = b - t;
    }
    if (nDecimation > 1) {
        const int32_t k = static_cast<int32_t>(std::min<uint32_t>(nDecimation, 255));
        w = EvenFloor(w / k);
        h = EvenFloor(h / k);
        ow = EvenFloor(ow / k);
        oh = EvenFloor(oh / k);
    }
    sz.nRawWidth = w;
    sz.nRawHeight = h;
    sz.nOutWidth = ow;
    sz.nOutHeight = oh;
    return sz;
}

template <class TSample>
uint32_t FrameBayerCode(const ImagePipeline<TSample>& rec, const int32_t* pWindow) {
    if (!pWindow) return rec.nBayer;
    return AdjustBayerCodeForSites(rec.nBayer, pWindow[0], rec.nHeight - pWindow[3]);
}

template FrameSizes FrameSizesOf<uint8_t>(const ImagePipeline<uint8_t>&, const int32_t*, uint32_t);
template FrameSizes FrameSizesOf<uint16_t>(const ImagePipeline<uint16_t>&, const int32_t*, uint32_t);
template uint32_t FrameBayerCode<uint8_t>(const ImagePipeline<uint8_t>&, const int32_t*);
template uint32_t FrameBayerCode<uint16_t>(const ImagePipeline<uint16_t>&, const int32_t*);

bool ProcessMonoFrame(ImagePipeline<uint8_t>* p, uint8_t* pRaw, size_t nRawBytes, uint8_t* pOut, size_t nOutBytes,
                      const int32_t* pWindow, uint8_t nDecimation) {
    return MonoFrame<uint8_t>(p, pRaw, nRawBytes, pOut, nOutBytes, nullptr, 0, pWindow, nDecimation);
}

bool ProcessMonoFrame(ImagePipeline<uint16_t>* p, uint16_t* pRaw, size_t nRawBytes, void* pOut, size_t nOutBytes,
                      uint16_t* pWide, size_t nWideBytes, const int32_t* pWindow, uint8_t nDecimation) {
    return MonoFrame<uint16_t>(p, pRaw, nRawBytes, pOut, nOutBytes, pWide, nWideBytes, pWindow, nDecimation);
}

bool ProcessRawColorFrame(ImagePipeline<uint8_t>* p, uint8_t* pRaw, size_t nRawBytes, uint8_t* pOut,
                          size_t nOutBytes, const int32_t* pWindow, uint8_t nDecimation) {
    return RawColorFrame<uint8_t>(p, pRaw, nRawBytes, pOut, nOutBytes, nullptr, 0, pWindow, nDecimation);
}

bool ProcessRawColorFrame(ImagePipeline<uint16_t>* p, uint16_t* pRaw, size_t nRawBytes, void* pOut,
                          size_t nOutBytes, uint16_t* pWide, size_t nWideBytes, const int32_t* pWindow,
                          uint8_t nDecimation) {
    return RawColorFrame<uint16_t>(p, pRaw, nRawBytes, pOut, nOutBytes, pWide, nWideBytes, pWindow, nDecimation);
}

bool ProcessRgbFrame(ImagePipeline<uint8_t>* p, uint8_t* pImage, size_t nImageBytes, const int32_t* pWindow,
                     uint8_t nDecimation, const uint8_t* pReceived, size_t nReceivedBytes) {
    // The converter writes 24-bit pixels; RGB32 is made of them at the end.
    if (!p || !pImage || (p->nOutFormat != OUTFMT_RGB24 && p->nOutFormat != OUTFMT_RGB32)) return false;
    const bool bRgb32 = p->nOutFormat == OUTFMT_RGB32;
    ImagePipeline<uint8_t>& rec = *p;
    auto frame = rec.EnterFrame();
    FrameSetup<uint8_t> f;
    f.nDecimation = nDecimation > 1 ? nDecimation : 1;
    f.pWindow = pWindow;
    f.sz = FrameSizesOf(rec, pWindow, f.nDecimation);
    const int32_t w = f.sz.nRawWidth, h = f.sz.nRawHeight;
    const int32_t ow = f.sz.nOutWidth, oh = f.sz.nOutHeight;
    if (w < 1 || h < 1 || ow < 1 || oh < 1) return false;
    const size_t nImage = BitmapBytes<uint8_t>(w, h, 3), nOutImage = BitmapBytes<uint8_t>(ow, oh, bRgb32 ? 4 : 3);
    if (nImage == 0 || nOutImage == 0 || nImageBytes < std::max(nImage, nOutImage)) return false;
    const bool bResize = w != ow || h != oh;
    uint8_t* pResize = nullptr;
    if (bResize) {
        pResize = rec.WorkImage();
        if (!pResize || rec.nWorkBytes < nImage) return false;
    }
    FrameScope<uint8_t> scope(rec, pWindow, f.nDecimation);
    f.s = LoadParams(rec.params);
    f.nSamples = 3;
    f.nRowBytes = BitmapRowStride<uint8_t>(w, 3);
    f.pWork = pImage;
    f.nWorkBytes = nImageBytes;
    const size_t nStride = f.nRowBytes;
    const uint8_t nFlags = f.s.nProcFlags;
    const bool bChrome = f.s.bChrome != 0;

    // 1. The converter's layout becomes the pipeline's.
    ToBitmapLayout(pImage, nImageBytes, w, h, nStride);

    // 2. Flat and dark field on the three channels.
    if (nFlags & PROC_FFC_DFC) FlatDarkFieldRgb(rec, pImage, w, h, nStride);

    // 3. Black balance per channel.
    if (nFlags & PROC_BB) {
        OnePushBlackBalanceRgb(rec, pImage, nStride, pReceived, nReceivedBytes, pWindow, f.nDecimation);
        uint8_t aLevel[3];
        if (!rec.bCameraBlackLevel && CopyBlackLevels(rec, aLevel)) SubtractBlackLevelRgb(aLevel, w, h, nStride, pImage);
    }

    // 4. White balance: a measured frame does not take the tables.
    if ((nFlags & PROC_WB) && rec.bColor) {
        const bool bMeasured =
            OnePushWhiteBalanceRgb(rec, pImage, nStride, pReceived, nReceivedBytes, pWindow, f.nDecimation);
        if (!bMeasured && !rec.bCameraIsp) {
            auto tables = rec.LockTablesShared();
            if (rec.bWbLutActive.load(std::memory_order_relaxed))
                ApplyRgbWbLut(rec.WbLut(0), rec.WbLut(1), rec.WbLut(2), w, h, nStride, pImage);
        }
    }

    // 5. Raw-domain table on every sample.
    if (nFlags & PROC_LINEAR) {
        auto tables = rec.LockTablesShared();
        if (const CurveTable<uint8_t> table = LinearTableOf(rec)) {
            for (int32_t y = 0; y < h; ++y)
                ApplyLinearLut(table.pTable, table.nEntries, pImage + size_t(y) * nStride, size_t(w) * 3);
        }
    }

    // 6. The per-pixel stages on the whole image.
    const bool bHist = rec.nHistMode.fetch_and(~1u, std::memory_order_relaxed) != 0;
    {
        auto tables = rec.LockTablesShared();
        if (!pWindow && f.s.bVignetEnable) VignettingStripe(rec, pImage, nStride, 0, h, w, h);
        if (nFlags & PROC_COLOR) ApplyColorAdjust(ColorAdjustStateOf(rec, f.s), w, h, pImage, nStride, 3);
        if (bHist) AccumulateHistogram(rec, bChrome, pImage, w, h, true, rec.aHistCount);
    }
    if (bHist) NotifyHistogram(rec);
    if (const auto stats = rec.pfnStats.Get()) DeliverHistogram(rec, pImage, w, h, bChrome, stats.pfn, stats.pCtx);
    {
        auto tables = rec.LockTablesShared();
        if (rec.LevelRangeInForce()) ApplyRecordLevels(rec, bChrome, w, h, pImage, nStride, 3);
        if (rec.bToneCurve && (nFlags & PROC_CURVE) && !rec.bCameraIsp) {
            const CurveTable<uint8_t> curve = ToneCurveOf(rec);
            if (curve) ApplyLut3(curve.pTable, curve.nEntries, w, h, pImage, nStride, 3);
        }
        if (rec.bShowAuxRect.load(std::memory_order_relaxed)) BlinkAuxRect(rec, pImage, w, h);
    }

    // 7. Resize within the buffer (through the work image), then the geometry.
    if (bResize) {
        std::memcpy(pResize, pImage, nImage);
        if (!CopyResize(MakeBitmapSpan<const uint8_t>(pResize, rec.nWorkBytes, w, h, 3),
                        MakeBitmapSpan(pImage, nImageBytes, ow, oh, 3)))
            return false;
    }
    const int nRotation = SelectRotation(f.s.nOrientFlags);
    void* pScratch = nullptr;
    size_t nScratch = 0;
    if (nRotation == 90 || nRotation == 270) {
        pScratch = rec.AllocWorkBuffer();
        nScratch = pScratch ? rec.nRotateScratch : 0;
    }
    ImageSpan<uint8_t> img = MakeBitmapSpan(pImage, nImageBytes, ow, oh, 3);
    if (!ApplyGeometry(f.s.nFlip, f.s.nOrientFlags, 8, &img, nullptr, pScratch, nScratch)) return false;
    // A turned image has the same pixel count, so the 32-bit image fits either way.
    if (bRgb32) Rgb24ToRgb32InPlace(pImage, img.nWidth, img.nHeight);
    return true;
}

}  // namespace orvalix
