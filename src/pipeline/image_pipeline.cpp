/*
 * Builds and owns the lookup tables, settings, scratch buffers, worker threads and OpenCL part
 * that one image record needs to process frames. A setter clamps its input and stores it under the
 * settings lock, then calls a builder that computes a new table aside and swaps it in under the
 * exclusive table lock, so frames reading under the shared lock see whole tables. Locks nest in
 * one order: frame, settings, oclMutex, then tables. CPU frames hand stripes to the workers
 * through DispatchStripes and collect them with WaitStripes. GPU frames go through RunOclFrame,
 * which first uploads the tables marked dirty since the last upload. Both StartWorkers and
 * StartOcl may decline, which leaves the work to the calling frame thread.
 */
#include "pipeline/image_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>

#include "core/library_thread.h"
#include "pipeline/histogram.h"
#include "pipeline/pipeline_tables.h"
#include "pipeline/tone_curve.h"
#include "pipeline/white_balance.h"

namespace orvalix {

namespace {

constexpr size_t kSizeMax = std::numeric_limits<size_t>::max();

// a x b, false on overflow.
bool MulSize(size_t a, size_t b, size_t* pOut) {
    // Dividing the maximum by a detects the overflow before it happens; the test for zero keeps
    // the division valid. On failure *pOut is not written.
    if (a != 0 && b > kSizeMax / a) return false;
    *pOut = a * b;
    return true;
}

// Bytes of one image: rows x row bytes, rows padded to 4 bytes (8-bit) or to an even number of
// samples of two bytes (16-bit).
bool ImageBytes(bool b16, size_t nWidth, size_t nRows, size_t nPerPixel, size_t* pOut) {
    size_t n = 0;
    // The margin of 3 keeps the rounding on the next line from wrapping around.
    if (!MulSize(nWidth, nPerPixel, &n) || n > kSizeMax - 3) return false;
    // For 5 pixels of 3 samples n is 15. An 8-bit row becomes 16 bytes; a 16-bit row becomes 16
    // samples, which the next step doubles to 32 bytes, again a multiple of 4.
    size_t nRowBytes = b16 ? ((n + 1) & ~size_t(1)) : ((n + 3) & ~size_t(3));
    if (b16 && !MulSize(nRowBytes, 2, &nRowBytes)) return false;
    return MulSize(nRowBytes, nRows, pOut);
}

template <class T>
std::unique_ptr<T[]> NewTable(size_t nEntries) {
    // The trailing parentheses zero the entries. A failed allocation throws bad_alloc, which
    // Create turns into a null record.
    return std::unique_ptr<T[]>(new T[nEntries]());
}

template <class TSample>
const TSample* BuiltInToneCurve(unsigned nBits) {
    if constexpr (std::is_same_v<TSample, uint8_t>) {
        // The 8-bit built-in curve exists for depth 8 alone; at another depth the result is null
        // and the tone table is built without a curve.
        return nBits == 8 ? g_aToneCurve8 : nullptr;
    } else {
        return BuiltInToneCurve16(nBits, nullptr);
    }
}

}  // namespace

uint8_t MaxBitDepthOf(const uint8_t a[12]) {
    // Tested from the deepest format down, so a camera offering both RAW10 and RAW12 yields 12.
    // With none of these formats the depth is 8.
    if (a[PIXFMT_RAW16]) return 16;
    if (a[PIXFMT_RAW14]) return 14;
    if (a[PIXFMT_RAW12] || a[PIXFMT_GMCY12]) return 12;
    if (a[PIXFMT_RAW10]) return 10;
    return 8;
}

uint8_t OutputBytesPerPixel(uint32_t nOutFormat) {
    static constexpr uint8_t aBytes[5] = {3, 6, 4, 1, 2};
    // Zero marks an unknown format; Init relies on it to fall back to RGB24.
    return nOutFormat < 5 ? aBytes[nOutFormat] : 0;
}

// ---------------------------------------------------------------------------------------------
// creation and destruction

template <class TSample>
std::unique_ptr<ImagePipeline<TSample>> ImagePipeline<TSample>::Create(const PipelineConfig& cfg,
                                                                      const PipelineParams* pSnapshot) {
    // The maximum resolution is not tested here because Init accepts it as absent and raises
    // negative values to 0.
    if (cfg.nWidth < 1 || cfg.nHeight < 1 || cfg.nOutWidth < 1 || cfg.nOutHeight < 1) return nullptr;
    try {
        std::unique_ptr<ImagePipeline> p(new ImagePipeline());
        // Init allocates with throwing new. If it fails half way, p destroys the partly filled
        // record, so the destructor must cope with events, threads and tables that were not
        // created yet.
        p->Init(cfg, pSnapshot);
        return p;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template <class TSample>
void ImagePipeline<TSample>::Init(const PipelineConfig& cfg, const PipelineParams* pSnapshot) {
    // Formats.
    std::copy(std::begin(cfg.aFormatSupported), std::end(cfg.aFormatSupported), aFormatSupported);
    // The formats come first because nBits, derived from them, sets the value range of the tables
    // built further down.
    nMaxBits = MaxBitDepthOf(aFormatSupported);
    // An 8-bit record works at 8 bits even on a deeper camera. nMaxBits keeps the camera's depth,
    // which UpdateToneLut needs for the table it sends to the camera.
    nBits = sizeof(TSample) == 1 ? 8 : nMaxBits;
    nPixelFormat = cfg.nPixelFormat;
    bUsb3 = cfg.bUsb3;
    bTempTintMode = cfg.bTempTintMode;
    bToneCurve = cfg.bToneCurve;
    bWorkersAllowed = cfg.bWorkersAllowed;
    bConvGain = cfg.bConvGain;
    bCameraIsp = (cfg.nModelFlags & MFLAG_RAWCONV) != 0;
    bCameraBlackLevel = bCameraIsp && cfg.bNewRevision;
    bColor = (cfg.nModelFlags & MFLAG_MONO) == 0;
    bHzCapable = (cfg.nModelFlags & MFLAG_HZ) != 0;
    bConvGainCapable = (cfg.nModelFlags & MFLAG_CG) != 0;
    nBayer = cfg.nBayer;
    nOutFormat = OutputBytesPerPixel(cfg.nOutFormat) ? cfg.nOutFormat : OUTFMT_RGB24;
    nOutBytes = OutputBytesPerPixel(nOutFormat);

    // Sizes.
    nWidth = cfg.nWidth;
    nHeight = cfg.nHeight;
    nOutWidth = cfg.nOutWidth;
    nOutHeight = cfg.nOutHeight;
    nMaxWidth = std::max(cfg.nMaxWidth, 0);
    nMaxHeight = std::max(cfg.nMaxHeight, 0);

    // Fixed tables; the derived ones are filled by the rebuild below.
    aColorTables = NewTable<int32_t>(9 * N);
    aWbLut = NewTable<TSample>(3 * N);
    aToneLut = NewTable<TSample>(N);
    aLevelLut = NewTable<TSample>(4 * N);
    aLuma = NewTable<double>(3 * N);
    BuildLumaTables(N, aLuma.get());
    BuildLumaExpand(aLumaExpand);
    // The three white balance tables lie back to back with N entries each, so channel c starts at
    // c * N.
    for (unsigned c = 0; c < 3; ++c) BuildIdentityLut<TSample>(nBits, N, aWbLut.get() + c * N);

    // Centre fifth; RebuildTables maps the normalised rectangles over it at once.
    const RECT rcCentre{2 * nWidth / 5, 2 * nHeight / 5, 3 * nWidth / 5, 3 * nHeight / 5};
    // For a 1920 x 1080 frame this is left 768, top 432, right 1152, bottom 648.
    rcAePix = rcAwbPix = rcAbbPix = rcCentre;

    // Auto-exposure limits and the helper's current exposure and gain.
    sensorMinGain = aeMinGain = cfg.nMinGain;
    sensorMaxGain = aeMaxGain = cfg.nMaxGain;
    sensorMinExpoTime = aeMinExpoTime = cfg.nMinExpoTime;
    sensorMaxExpoTime = aeMaxExpoTime = cfg.nMaxExpoTime;
    lastGain = nGainAtCreation = cfg.nGain;
    lastExpoTime = nExpoTimeAtCreation = cfg.nExpoTime;

    PipelineParams def = DefaultParams(bColor != 0, bTempTintMode != 0);
    def.nAeGain = cfg.nGain;
    def.nExpoTime = static_cast<int32_t>(cfg.nExpoTime);
    if (bConvGainCapable && bConvGain) def.nOrientFlags |= ORIENT_CONV_GAIN;
    // The defaults have to be in place before a snapshot is applied, because ApplyParams keeps the
    // worker bits it finds in the current flags.
    StoreParams(params, def);

    if (pSnapshot) {
        // ApplyParams ends with its own table rebuild, so the rebuild at the end of Init would be
        // a second one.
        ApplyParams(this, pSnapshot);
        return;
    }
    // Must precede the rebuild: with bUnpack false it takes the gains from aWbGain and not from
    // the packed temperature and tint fields.
    if (!bTempTintMode && bColor) aWbGain[0] = aWbGain[1] = aWbGain[2] = 128;
    RebuildTables(this, false);
}

template <class TSample>
ImagePipeline<TSample>::~ImagePipeline() {
    // A frame still inside an entry point finishes first: its workers are still running, so the
    // stripes it waits for complete, and no worker writes the image after the frame moved on.
    std::lock_guard<std::mutex> frame(mtxFrame);
    // The workers wait on the start events and signal the done event, so they have to be joined
    // before those events are destroyed.
    StopWorkers();
    for (auto& pEvent : pStartEvents) pEvent.reset();
    pDoneEvent.reset();
    NormaliseAuxRects(this);
    // Called directly because ReleaseOcl may enter the frame again, and mtxFrame, already held
    // here, is not recursive.
    ocl.Release();
}

template <class TSample>
void ImagePipeline<TSample>::StopWorkers() {
    // Cleared before the start events are set, so a worker woken below finds the flag at 0, skips
    // its stripe and leaves its loop.
    bWorkersRunning.store(0, std::memory_order_release);
    const uint32_t n = nWorkers.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < 3; ++i) {
        // Slots that hold no running thread are passed over, which lets StartWorkers call this
        // after a partly failed start.
        if (!hWorkerThreads[i].joinable()) continue;
        if (pStartEvents[i]) pStartEvents[i]->Set(1);
        hWorkerThreads[i].join();
    }
    // Released only after the joins, so a frame thread that waits without holding mtxFrame never
    // runs on while a worker still writes its stripe.
    if (pDoneEvent) {
        // Supplies the n completions a WaitStripes call may still be waiting for, since stopped
        // workers will not deliver a full set again.
        pDoneEvent->Add(n);
        pDoneEvent->Abort();
    }
    nWorkers.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// parameter snapshot

template <class TSample>
int ImagePipeline<TSample>::ApplyParams(ImagePipeline* p, const PipelineParams* pParams) {
    if (!p || !pParams) return 0;
    auto settings = p->LockSettings();
    // The clamp works on a copy; the caller's snapshot stays unchanged.
    PipelineParams c = ClampParams(*pParams, p->bColor != 0, p->bTempTintMode != 0);
    {
        std::lock_guard<std::recursive_mutex> ae(p->aeMutex);
        // Bits 6-7 describe this record's own threads, not a setting the snapshot may carry over.
        const uint8_t nOwn = ParamLoad(p->params.nProcFlags) & PROC_WORKER_MASK;
        // Without this merge a snapshot taken from a record with threads could switch on workers
        // in a record that has none, or the reverse.
        c.nProcFlags = static_cast<uint8_t>((c.nProcFlags & PROC_STAGE_MASK) | nOwn);
        StoreParams(p->params, c);
    }
    // Unpacking is requested because, outside temperature/tint mode, a snapshot carries the three
    // gains packed into nTemp and nTint, as ExportParams writes them.
    RebuildTables(p, true);
    return 1;
}

template <class TSample>
int ImagePipeline<TSample>::ExportParams(const ImagePipeline* p, PipelineParams* pOut) {
    if (!p || !pOut) return 0;
    PipelineParams c = LoadParams(p->params);
    {
        // RebuildTables replaces the pixel rectangles and gains under the exclusive lock, so the
        // shared lock gives a matching set.
        auto tables = p->LockTablesShared();
        // The pixel rectangles are the live ones; the normalised copies loaded above may be older
        // and are overwritten.
        c.rcAe = NormaliseRect(p->rcAePix, p->nWidth, p->nHeight);
        c.rcAwb = NormaliseRect(p->rcAwbPix, p->nWidth, p->nHeight);
        c.rcAbb = NormaliseRect(p->rcAbbPix, p->nWidth, p->nHeight);
        if (!p->bTempTintMode) {
            // Red goes into the low 16 bits and green into the high 16. Gains 100, 128, 90 give
            // nTemp = 128 * 65536 + 100 = 8388708 and nTint = 90; RebuildTables splits them back
            // the same way.
            const uint32_t r = static_cast<uint32_t>(p->aWbGain[0]) & 0xFFFFu;
            const uint32_t g = static_cast<uint32_t>(p->aWbGain[1]) << 16;
            c.nTemp = static_cast<int32_t>(r | g);
            c.nTint = p->aWbGain[2];
        }
    }
    *pOut = c;
    return 1;
}

template <class TSample>
void ImagePipeline<TSample>::NormaliseAuxRects(ImagePipeline* p) {
    if (!p) return;
    auto settings = p->LockSettings();
    auto tables = p->LockTablesShared();
    // Brings the stored parameters up to date with the live rectangles, using the same conversion
    // as ExportParams.
    ParamStoreRect(p->params.rcAe, NormaliseRect(p->rcAePix, p->nWidth, p->nHeight));
    ParamStoreRect(p->params.rcAwb, NormaliseRect(p->rcAwbPix, p->nWidth, p->nHeight));
    ParamStoreRect(p->params.rcAbb, NormaliseRect(p->rcAbbPix, p->nWidth, p->nHeight));
}

template <class TSample>
void ImagePipeline<TSample>::RebuildTables(ImagePipeline* p, bool bUnpack) {
    if (!p) return;
    // Held to the end, so no other setter can slip in between the builders. The tables still
    // change one after another, each under its own exclusive lock, so a frame that takes the
    // shared lock in between can meet some new and some old ones.
    auto settings = p->LockSettings();
    const PipelineParams s = LoadParams(p->params);

    const RECT rcAe = MapAuxRect(s.rcAe, p->nWidth, p->nHeight);
    const RECT rcAwb = MapAuxRect(s.rcAwb, p->nWidth, p->nHeight);
    const RECT rcAbb = MapAuxRect(s.rcAbb, p->nWidth, p->nHeight);

    int32_t g[3];
    if (p->bTempTintMode) {
        // Gains computed from temperature and tint are used as returned; the clamp to 1..255
        // applies to the unpacked or existing gains.
        TempTintToGains(s.nTemp, s.nTint, g);
    } else {
        if (bUnpack) {
            g[0] = s.nTemp & 0xFFFF;
            g[1] = s.nTemp >> 16;
            g[2] = s.nTint;
        } else {
            std::copy(p->aWbGain, p->aWbGain + 3, g);
        }
        // The lower limit of 1 also catches a zero or negative gain from a damaged or empty packed
        // field.
        for (int32_t& v : g) v = std::clamp(v, 1, 255);
    }
    {
        std::unique_lock<std::shared_mutex> tables(p->mtxTables);
        // Each exclusive section in this code raises the generation number along with its change,
        // so a new section that alters table data has to do the same.
        ++p->nTablesGeneration;
        p->rcAePix = rcAe;
        p->rcAwbPix = rcAwb;
        p->rcAbbPix = rcAbb;
        std::copy(g, g + 3, p->aWbGain);
    }
    // The builders run after the block above because UpdateWbLuts reads the gains just stored. The
    // table lock must be free by then, since each builder takes it exclusively itself.
    p->UpdateLevelLuts();
    p->UpdateWbLuts();
    p->UpdateColorMatrix();
    p->UpdateToneLut();
    if (s.bVignetEnable) p->BuildVignetTables();
}

// ---------------------------------------------------------------------------------------------
// settings

template <class TSample>
int ImagePipeline<TSample>::GetHueSatBright(const ImagePipeline* p, int32_t aOut[3]) {
    if (!p || !aOut) return 0;
    // No lock is taken and the values are read one by one, so a call during PutHueSatBright can
    // return the new hue with the old brightness.
    aOut[0] = ParamLoad(p->params.nHue);
    aOut[1] = ParamLoad(p->params.nSaturation);
    aOut[2] = ParamLoad(p->params.nBrightness);
    return 1;
}

template <class TSample>
int ImagePipeline<TSample>::PutHueSatBright(ImagePipeline* p, int32_t nHue, int32_t nSat, int32_t nBright) {
    if (!p) return 0;
    // A mono record has no colour stage to adjust: the call succeeds and stores nothing,
    // brightness included.
    if (!p->bColor) return 1;
    auto settings = p->LockSettings();
    // Read before the stores below, which would otherwise hide whether the brightness changed.
    const int32_t nOldBright = ParamLoad(p->params.nBrightness);
    nBright = std::clamp(nBright, -64, 64);
    ParamStore(p->params.nHue, std::clamp(nHue, -180, 180));
    ParamStore(p->params.nSaturation, std::clamp(nSat, 0, 255));
    ParamStore(p->params.nBrightness, nBright);
    p->UpdateColorMatrix();
    // Brightness feeds the tone curve and not the colour matrix, so the tone table is rebuilt only
    // when it has really changed.
    if (nBright != nOldBright) p->UpdateToneLut();
    return 1;
}

template <class TSample>
void ImagePipeline<TSample>::PutLevelRange(ImagePipeline* p, const uint8_t aLow[4], const uint8_t aHigh[4]) {
    if (!p || !aLow || !aHigh) return;
    auto settings = p->LockSettings();
    for (int i = 0; i < 4; ++i) {
        // A pair whose low end is not below its high end is replaced by the full range: low 200
        // with high 100 is stored as 0 and 255, and so is an equal pair. The other entries are not
        // affected.
        const bool bOk = aLow[i] < aHigh[i];
        ParamStore(p->params.aLevelLow[i], bOk ? aLow[i] : uint8_t(0));
        ParamStore(p->params.aLevelHigh[i], bOk ? aHigh[i] : uint8_t(255));
    }
    p->UpdateLevelLuts();
}

template <class TSample>
int ImagePipeline<TSample>::PutContrastGamma(ImagePipeline* p, int32_t nContrast, int32_t nGamma) {
    if (!p) return 0;
    auto settings = p->LockSettings();
    nContrast = std::clamp(nContrast, -100, 100);
    nGamma = std::clamp(nGamma, 20, 180);
    // The comparison uses the clamped values, so asking for contrast 150 on a record already at
    // 100 rebuilds nothing.
    if (nContrast != ParamLoad(p->params.nContrast) || nGamma != ParamLoad(p->params.nGamma)) {
        ParamStore(p->params.nContrast, nContrast);
        ParamStore(p->params.nGamma, nGamma);
        p->UpdateToneLut();
    }
    return 1;
}

template <class TSample>
int ImagePipeline<TSample>::PutVignetting(ImagePipeline* p, double dAmount, double dMidPoint) {
    if (!p) return 0;
    auto settings = p->LockSettings();
    // The clamp of a snapshot, NaN included.
    PipelineParams c = LoadParams(p->params);
    c.dVignetAmount = dAmount;
    c.dVignetMidPoint = dMidPoint;
    // The whole parameter set passes through the clamp, but just the two vignetting values are
    // written back.
    c = ClampParams(c, p->bColor != 0, p->bTempTintMode != 0);
    ParamStore(p->params.dVignetAmount, c.dVignetAmount);
    ParamStore(p->params.dVignetMidPoint, c.dVignetMidPoint);
    // While the correction is off the new values are merely stored; PutVignetEnable builds the
    // tables from them when it is switched on.
    if (ParamLoad(p->params.bVignetEnable)) p->BuildVignetTables();
    return 1;
}

template <class TSample>
void ImagePipeline<TSample>::PutVignetEnable(bool bOn) {
    auto settings = LockSettings();
    ParamStore(params.bVignetEnable, bOn ? 1 : 0);
    // Switching off leaves the tables allocated, and switching on computes the gain afresh from
    // the current parameters.
    if (bOn) BuildVignetTables();
}

template <class TSample>
void ImagePipeline<TSample>::LimitAutoExpo(uint32_t nMaxTime, uint16_t nMaxGain) {
    std::lock_guard<std::recursive_mutex> ae(aeMutex);
    // Zero means no change to this limit. Otherwise the maximum can only shrink: with a range of
    // 100..1000, a limit of 500 sets 500, a later 800 keeps 500, and 50 is ignored because it is
    // not above the minimum. Gain follows the same rule.
    if (nMaxTime != 0) {
        const uint32_t t = std::min(nMaxTime, aeMaxExpoTime);
        if (t > aeMinExpoTime) aeMaxExpoTime = t;
    }
    if (nMaxGain != 0) {
        const uint16_t g = std::min(nMaxGain, aeMaxGain);
        if (g > aeMinGain) aeMaxGain = g;
    }
}

template <class TSample>
void ImagePipeline<TSample>::SetDemosaicMethods(uint32_t nVideo, uint32_t nStill) {
    // Each method is judged alone; a number outside the range leaves that setting as it was.
    if (nVideo >= DEMOSAIC_VNG && nVideo <= DEMOSAIC_AHD) nDemosaicVideo.store(nVideo, std::memory_order_relaxed);
    if (nStill >= DEMOSAIC_VNG && nStill <= DEMOSAIC_AHD) nDemosaicStill.store(nStill, std::memory_order_relaxed);
}

template <class TSample>
void ImagePipeline<TSample>::SetCurves(const uint8_t* p8, const uint16_t* p16) {
    auto settings = LockSettings();
    // Taken before the table lock, the same order UploadOclTables uses; the opposite order in one
    // place could deadlock the two.
    std::lock_guard<std::recursive_mutex> gpu(oclMutex);
    {
        std::unique_lock<std::shared_mutex> tables(mtxTables);
        ++nTablesGeneration;
        // Only the pointers are kept, so the arrays must outlive their use here. The tone table is
        // not rebuilt at this point: UpdateToneLut picks the curve up the next time it runs.
        pCurve8 = p8;
        pCurve16 = p16;
    }
    aOclDirty[OCL_DIRTY_TONE].store(1, std::memory_order_relaxed);
}

template <class TSample>
void ImagePipeline<TSample>::SetLinear(const TSample* pTable) {
    auto settings = LockSettings();
    std::lock_guard<std::recursive_mutex> gpu(oclMutex);
    {
        std::unique_lock<std::shared_mutex> tables(mtxTables);
        ++nTablesGeneration;
        // The pointer is kept, not the contents. A null table switches the linear stage of the GPU
        // frame off, whatever the process flags say.
        pLinear = pTable;
    }
    aOclDirty[OCL_DIRTY_LINEAR].store(1, std::memory_order_relaxed);
}

template <class TSample>
void ImagePipeline<TSample>::PutInitWbGain(const int32_t aGain[3]) {
    if (!aGain) return;
    auto settings = LockSettings();
    {
        std::unique_lock<std::shared_mutex> tables(mtxTables);
        ++nTablesGeneration;
        // UpdateWbLuts multiplies these channel by channel with aWbGain, so either set can change
        // without disturbing the other.
        std::copy(aGain, aGain + 3, aInitWbGain);
    }
    UpdateWbLuts();
}

template <class TSample>
void ImagePipeline<TSample>::PutWbGain(const int32_t aGain[3]) {
    if (!aGain) return;
    auto settings = LockSettings();
    {
        std::unique_lock<std::shared_mutex> tables(mtxTables);
        ++nTablesGeneration;
        // Written under both locks: the settings lock lets UpdateWbLuts read the gains without the
        // table lock, and the exclusive lock protects readers such as ExportParams.
        std::copy(aGain, aGain + 3, aWbGain);
    }
    UpdateWbLuts();
}

template <class TSample>
void ImagePipeline<TSample>::PutColorMatrix(const double aMatrix[9], bool bSupplied) {
    if (!aMatrix) return;
    auto settings = LockSettings();
    {
        std::unique_lock<std::shared_mutex> tables(mtxTables);
        ++nTablesGeneration;
        // This matrix is kept apart from the hue and saturation matrix; UpdateColorMatrix combines
        // the two again whenever either changes.
        std::copy(aMatrix, aMatrix + 9, aColorMatrix);
    }
    bColorMatrix.store(bSupplied ? 1 : 0, std::memory_order_relaxed);
    UpdateColorMatrix();
}

template <class TSample>
void ImagePipeline<TSample>::PutBlackLevel(const TSample aLevel[3]) {
    if (!aLevel) return;
    auto settings = LockSettings();
    // No table is derived from the black level, so the exclusive lock alone is enough to keep a
    // reader from seeing a half-copied triple.
    std::unique_lock<std::shared_mutex> tables(mtxTables);
    ++nTablesGeneration;
    std::copy(aLevel, aLevel + 3, blackLevel);
}

template <class TSample>
bool ImagePipeline<TSample>::LevelRangeInForce() const {
    for (int i = 0; i < 4; ++i) {
        // One entry off the full range 0..255 is enough, the luminance entry included. Pairs
        // refused by PutLevelRange are stored as the full range and therefore do not count.
        if (ParamLoad(params.aLevelLow[i]) != 0 || ParamLoad(params.aLevelHigh[i]) != 255) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// table builders: each computes aside, then swaps under the exclusive table lock

template <class TSample>
void ImagePipeline<TSample>::MarkOclDirty(unsigned nSection) {
    // Relaxed order suffices because the flag carries no data: the tables it refers to are
    // synchronised by the locks.
    aOclDirty[nSection].store(1, std::memory_order_relaxed);
}

template <class TSample>
void ImagePipeline<TSample>::UpdateLevelLuts() {
    auto settings = LockSettings();
    auto pNew = NewTable<TSample>(4 * N);
    // Table 0 is driven by entry 3 (luminance), tables 1..3 by entries 0..2.
    static constexpr int aEntry[4] = {3, 0, 1, 2};
    for (int k = 0; k < 4; ++k) {
        BuildLevelLut<TSample>(ParamLoad(params.aLevelLow[aEntry[k]]), ParamLoad(params.aLevelHigh[aEntry[k]]), nBits,
                               N, pNew.get() + size_t(k) * N);
    }
    // Held over both the swap and the mark. Otherwise an upload could pack the old table, miss the
    // swap, and then clear the mark set for the new one, which would stay off the GPU.
    std::lock_guard<std::recursive_mutex> gpu(oclMutex);
    {
        std::unique_lock<std::shared_mutex> tables(mtxTables);
        ++nTablesGeneration;
        // pNew now owns the previous table and frees it on return. No reader can still be using
        // it, because the exclusive lock waited for the shared holders.
        aLevelLut.swap(pNew);
    }
    MarkOclDirty(OCL_DIRTY_LEVEL);
}

template <class TSample>
void ImagePipeline<TSample>::UpdateWbLuts() {
    auto settings = LockSettings();
    // Writers hold mtxSettings, so the gains read here cannot change under us.
    const int64_t a = int64_t(aWbGain[0]) * aInitWbGain[0];
    const int64_t bb = int64_t(aWbGain[1]) * aInitWbGain[1];
    const int64_t c = int64_t(aWbGain[2]) * aInitWbGain[2];
    auto pNew = NewTable<TSample>(3 * N);
    const bool bActive = BuildWbLuts<TSample>(a, bb, c, nBits, N, pNew.get(), pNew.get() + N, pNew.get() + 2 * N);
    {
        std::lock_guard<std::recursive_mutex> gpu(oclMutex);
        {
            std::unique_lock<std::shared_mutex> tables(mtxTables);
            ++nTablesGeneration;
            aWbLut.swap(pNew);
            // Changed under the same lock as the tables, so a reader holding the shared lock gets
            // a flag that matches them.
            bWbLutActive.store(bActive ? 1 : 0, std::memory_order_relaxed);
        }
        MarkOclDirty(OCL_DIRTY_WB);
    }
    if (bCameraIsp) {
        // 256 stands for a factor of 1, and this neutral triple is what the camera gets when no
        // usable ratio exists.
        int32_t aHw[3] = {256, 256, 256};
        const int64_t d = std::min(std::min(a, bb), c);
        // The camera receives each product relative to the smallest. Products 150, 100, 200 give d
        // = 100 and 384, 256, 512. If the products are equal, one is below 1 or a ratio exceeds
        // 65535, all three channels stay at 256 so the colours are not skewed by a partial set.
        if (!(a == bb && bb == c) && d >= 1) {
            const int64_t h[3] = {a * 256 / d, bb * 256 / d, c * 256 / d};
            if (h[0] <= 65535 && h[1] <= 65535 && h[2] <= 65535) {
                for (int i = 0; i < 3; ++i) aHw[i] = static_cast<int32_t>(h[i]);
            }
        }
        // The hook runs after the GPU and table locks are released, but still under the settings
        // lock, so the camera receives the updates in the order they were made.
        if (auto hook = pfnIspWb.Get()) hook.pfn(aHw, hook.pCtx);
    }
}

template <class TSample>
void ImagePipeline<TSample>::UpdateColorMatrix() {
    auto settings = LockSettings();
    double aH[9];
    int32_t aC[9];
    BuildHueSatMatrix(ParamLoad(params.nHue), ParamLoad(params.nSaturation), aH);
    BuildColorFixed(aH, aColorMatrix, aC);
    auto pNew = NewTable<int32_t>(9 * N);
    BuildColorTables(aC, nBits, N, pNew.get());
    {
        std::lock_guard<std::recursive_mutex> gpu(oclMutex);
        {
            std::unique_lock<std::shared_mutex> tables(mtxTables);
            ++nTablesGeneration;
            // The two matrices and the tables are replaced in one exclusive section, so a reader
            // cannot combine coefficients of different settings.
            std::copy(aH, aH + 9, aHueSatMatrix);
            std::copy(aC, aC + 9, aColorFixed);
            aColorTables.swap(pNew);
        }
        MarkOclDirty(OCL_DIRTY_COLOR);
    }
    if (bCameraIsp) {
        double aHw[9];
        // The camera matrix is made from aC, the same fixed-point coefficients the tables were
        // built from, so camera and tables share one source.
        MakeColorMatrix(aHw, aC);
        if (auto hook = pfnIspMatrix.Get()) hook.pfn(aHw, hook.pCtx);
    }
}

template <class TSample>
void ImagePipeline<TSample>::UpdateToneLut() {
    auto settings = LockSettings();
    const int32_t nContrast = ParamLoad(params.nContrast);
    const int32_t nBright = ParamLoad(params.nBrightness);
    const int32_t nGamma = ParamLoad(params.nGamma);
    const TSample* pCurve = nullptr;
    if (bToneCurve) {
        if constexpr (std::is_same_v<TSample, uint8_t>) {
            pCurve = pCurve8;
        } else {
            pCurve = pCurve16;
        }
        // A supplied curve wins over the built-in one. If the depth has no built-in curve, or
        // bToneCurve is off, pCurve remains null.
        if (!pCurve) pCurve = BuiltInToneCurve<TSample>(nBits);
    }
    auto pNew = NewTable<TSample>(N);
    MakeToneCurve<TSample>(pNew.get(), nBits, N, nContrast, nBright, nGamma, pCurve);

    if (!bCameraIsp) {
        std::lock_guard<std::recursive_mutex> gpu(oclMutex);
        {
            std::unique_lock<std::shared_mutex> tables(mtxTables);
            ++nTablesGeneration;
            aToneLut.swap(pNew);
        }
        MarkOclDirty(OCL_DIRTY_TONE);
        return;
    }

    // The camera applies the tone table itself; it gets the table at the depth of its own output.
    const unsigned nHwBits = (sizeof(TSample) == 1 && nMaxBits > 8) ? nMaxBits : nBits;
    // An 8-bit record on a 12-bit camera gets 2^12 = 4096 entries here, while its own table stays
    // at 8 bits. In a 16-bit record both depths are the same.
    const size_t nHwEntries = size_t(1) << nHwBits;
    std::vector<uint16_t> hw(nHwEntries);
    if (nHwBits == nBits) {
        // Has to happen before the swap below, after which pNew holds the previous table.
        for (size_t i = 0; i < nHwEntries; ++i) hw[i] = pNew[i];
    } else {
        const uint16_t* pHwCurve = nullptr;
        if (bToneCurve) pHwCurve = pCurve16 ? pCurve16 : BuiltInToneCurve16(nHwBits, nullptr);
        // Computed anew at the camera's depth, since stretching the 8-bit table would leave just
        // 256 distinct levels.
        MakeToneCurve<uint16_t>(hw.data(), nHwBits, nHwEntries, nContrast, nBright, nGamma, pHwCurve);
    }
    {
        std::unique_lock<std::shared_mutex> tables(mtxTables);
        ++nTablesGeneration;
        aToneLut.swap(pNew);
    }
    // hw is local, so the pointer given to the hook is good only for the duration of the call.
    if (auto hook = pfnIspLut.Get()) hook.pfn(hw.data(), nHwBits, hook.pCtx);
}

template <class TSample>
void ImagePipeline<TSample>::BuildVignetTables() {
    auto settings = LockSettings();
    size_t nRadius = 0, nGain = 0;
    std::unique_ptr<int32_t[]> pRadius;
    std::unique_ptr<double[]> pGain;
    // When no sizes can be found pGain stays null, and the code below then treats it like a failed
    // allocation.
    if (VignetTableSizes(nWidth, nHeight, &nRadius, &nGain)) {
        try {
            // The radius table depends on the frame size only: built once, on first need.
            if (!pVignetRadius) {
                // pVignetRadius can be tested and built outside the table lock because its writers
                // hold the settings lock, as this method does.
                pRadius.reset(new int32_t[nRadius]);
                BuildVignetRadius(nWidth, nHeight, pRadius.get());
            }
            pGain.reset(new double[nGain]);
            BuildVignetGain(nWidth, nHeight, ParamLoad(params.dVignetAmount), ParamLoad(params.dVignetMidPoint),
                            pGain.get());
        } catch (const std::bad_alloc&) {
            // A new radius table is dropped as well if the gain table could not be had, so the two
            // are installed or removed together.
            pRadius.reset();
            pGain.reset();
            nGain = 0;
        }
    }
    std::unique_lock<std::shared_mutex> tables(mtxTables);
    ++nTablesGeneration;
    // Without a new gain table the old one is removed too, as it was built for earlier parameters.
    if (!pGain) {
        pVignetRadius.reset();
        pVignetGain.reset();
        nVignetGain = 0;
        return;
    }
    // pRadius is empty when the existing radius table was reused; swapping then would throw that
    // table away.
    if (pRadius) pVignetRadius.swap(pRadius);
    pVignetGain.swap(pGain);
    nVignetGain = nGain;
}

// ---------------------------------------------------------------------------------------------
// buffers

template <class TSample>
uint8_t* ImagePipeline<TSample>::AllocWorkBuffer() {
    // Allocated once and reused, so the pointer remains the same for the rest of the record's
    // life.
    if (pRotateScratch) return pRotateScratch.get();
    const bool b16 = sizeof(TSample) == 2;
    const bool bGrey = nOutFormat == OUTFMT_GREY8 || nOutFormat == OUTFMT_GREY16;
    // ImageBytes counts samples for a 16-bit record and doubles them itself, hence 1 or 3 here;
    // for an 8-bit record the count is already in bytes.
    const size_t nPerPixel = b16 ? (bGrey ? 1 : 3) : nOutBytes;
    const size_t w[2] = {size_t(nOutWidth), size_t(nMaxWidth)};
    const size_t h[2] = {size_t(nOutHeight), size_t(nMaxHeight)};
    size_t nMax = 0;
    for (int i = 0; i < 2; ++i) {
        size_t a = 0, b = 0;
        // Both orientations are measured because the row padding differs. An 8-bit RGB image of 5
        // x 2 needs 16 * 2 = 32 bytes, but turned to 2 x 5 it needs 8 * 5 = 40. A missing maximum
        // size of 0 adds nothing.
        if (!ImageBytes(b16, w[i], h[i], nPerPixel, &a) || !ImageBytes(b16, h[i], w[i], nPerPixel, &b)) return nullptr;
        nMax = std::max({nMax, a, b});
    }
    try {
        pRotateScratch.reset(new uint8_t[nMax ? nMax : 1]);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    nRotateScratch = nMax;
    return pRotateScratch.get();
}

template <class TSample>
bool ImagePipeline<TSample>::NeedsWorkImage() const {
    // An intermediate image is needed when the frame must be resized, or when a 16-bit record has
    // to deliver a format that is not 16 bits per sample.
    if (nWidth != nOutWidth || nHeight != nOutHeight) return true;
    return sizeof(TSample) == 2 && nOutFormat != OUTFMT_RGB48 && nOutFormat != OUTFMT_GREY16;
}

template <class TSample>
uint8_t* ImagePipeline<TSample>::WorkImage() {
    // Null has two meanings here: no work image is needed, or it could not be allocated.
    // NeedsWorkImage tells a caller which one applies.
    if (!NeedsWorkImage()) return nullptr;
    if (pWork) return pWork.get();
    const bool b16 = sizeof(TSample) == 2;
    size_t nOut = 0, nRaw = 0;
    if (!ImageBytes(b16, size_t(nOutWidth), size_t(nOutHeight), nOutBytes, &nOut) ||
        !ImageBytes(b16, size_t(nWidth), size_t(nHeight), nOutBytes, &nRaw)) {
        return nullptr;
    }
    // The larger of the two sizes is taken so that the buffer can hold the image at frame size as
    // well as at output size.
    const size_t n = std::max(nOut, nRaw);
    try {
        pWork.reset(new uint8_t[n]());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    nWorkBytes = n;
    return pWork.get();
}

template <class TSample>
uint8_t* ImagePipeline<TSample>::DemosaicWork(unsigned i, size_t nBytes) {
    if (i >= 8) return nullptr;
    // A block is kept until a larger one is asked for: after a request for 1000 bytes, one for 600
    // returns the same block. Growing discards the contents and invalidates pointers from earlier
    // calls for that slot.
    if (!pDemosaicWork[i] || nDemosaicWork[i] < nBytes) {
        // The old block goes before the new one is allocated, which keeps both from existing at
        // once. If the allocation then fails, the slot is left empty with size 0.
        pDemosaicWork[i].reset();
        nDemosaicWork[i] = 0;
        try {
            pDemosaicWork[i].reset(new uint8_t[nBytes ? nBytes : 1]);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        nDemosaicWork[i] = nBytes;
    }
    return pDemosaicWork[i].get();
}

// ---------------------------------------------------------------------------------------------
// workers

template <class TSample>
void ImagePipeline<TSample>::WorkerMain(void* pArg) {
    const WorkerArg* pA = static_cast<const WorkerArg*>(pArg);
    ImagePipeline* p = pA->pRecord;
    const uint32_t i = pA->nIndex;
    MarkOwnThread(p->pHelper.load());  // the camera's own thread: it may not stop or restart it
    for (;;) {
        if (!p->bWorkersRunning.load(std::memory_order_acquire)) return;
        // Each wait consumes one start signal, so one DispatchStripes call makes this worker run
        // one stripe.
        p->pStartEvents[i]->WaitAndReset(1);
        // The flag is read again because StopWorkers also sets the start event, and that wake-up
        // carries no stripe to process.
        if (p->bWorkersRunning.load(std::memory_order_acquire) && p->pfnStripeStages) p->pfnStripeStages(*p, i);
        // Signalled after every wake-up, even when the stripe was skipped; otherwise the frame
        // thread would wait for a count that is not reached.
        p->pDoneEvent->Add(1);
    }
}

template <class TSample>
uint32_t ImagePipeline<TSample>::StartWorkers() {
    // A second start on the same record must not create more threads over the running ones.
    if (nWorkers.load(std::memory_order_acquire) > 0) return nWorkers.load(std::memory_order_acquire);
    const uint32_t nProc = GetProcessorCount();
    // The frame thread does all rows itself when the GPU is active, the record is mono, the
    // machine has three processors or fewer, the camera processes the image, or the configuration
    // forbids workers.
    if (ocl.IsActive() || !bColor || nProc <= 3 || bCameraIsp || !bWorkersAllowed) return 0;
    const uint32_t nWanted = WorkerCountFor(nProc);
    const WorkerThreadCreateFn pfnCreate = GetWorkerThreadCreate();

    // Set before the first thread is created: a worker tests it at once and would leave its loop
    // if it still read 0.
    bWorkersRunning.store(1, std::memory_order_release);
    pDoneEvent = std::make_unique<StripeEvent>();
    // Arguments and start events are complete before any thread exists, because WorkerMain uses
    // them without a check.
    for (uint32_t i = 0; i < nWanted; ++i) {
        workerArgs[i] = {this, i};
        pStartEvents[i] = std::make_unique<StripeEvent>();
    }
    bool bAllStarted = true;
    for (uint32_t i = 0; i < nWanted && bAllStarted; ++i)
        bAllStarted = pfnCreate(&hWorkerThreads[i], &WorkerMain, &workerArgs[i]) && hWorkerThreads[i].joinable();
    if (!bAllStarted) {
        // No partial set: the threads that did start are stopped and joined, and the frame thread
        // does every row.
        StopWorkers();
        for (auto& pEvent : pStartEvents) pEvent.reset();
        pDoneEvent.reset();
        return 0;
    }
    // Published last, once the set is complete, since DispatchStripes and UseWorkers take a
    // non-zero count as permission to use the workers.
    nWorkers.store(nWanted, std::memory_order_release);
    auto settings = LockSettings();
    // The settings lock makes this read and write one step, so a concurrent change of the stage
    // bits is not lost.
    ParamStore(params.nProcFlags, ParamLoad(params.nProcFlags) | PROC_WORKER_MASK);
    return nWanted;
}

template <class TSample>
bool ImagePipeline<TSample>::UseWorkers() const {
    // Workers exist as a whole set or not at all, so a non-zero count means the first worker
    // exists; the thread objects themselves are not read here, the destructor joins them.
    return nWorkers.load(std::memory_order_acquire) > 0 && (ParamLoad(params.nProcFlags) & PROC_USE_WORKERS) != 0;
}

template <class TSample>
int32_t ImagePipeline<TSample>::DispatchStripes(uint8_t* pWorkImage, int32_t nRows, size_t nRowBytes) {
    const uint32_t n = nWorkers.load(std::memory_order_acquire);
    if (n == 0 || nRows < 0) return 0;
    // Copied once before the workers start, so a change in the middle of a frame cannot give its
    // stripes different chrome settings.
    nStripeChrome = ParamLoad(params.bChrome);
    // The rows are split into n + 1 parts and the frame thread takes the last. With 3 workers and
    // 1082 rows U is 270: the workers get rows 0-269, 270-539 and 540-809, the result is 810, and
    // the caller does the remaining 272 rows itself.
    const int32_t U = nRows / static_cast<int32_t>(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
        nStripeRows[i] = U;
        pStripeData[i] = pWorkImage + size_t(U) * i * nRowBytes;
        // The stripe's fields must be filled in before the signal, as the worker may read them
        // immediately. Workers are woken even if U is 0, so WaitStripes is still due afterwards.
        if (pStartEvents[i]) pStartEvents[i]->Set(1);
    }
    return U * static_cast<int32_t>(n);
}

template <class TSample>
void ImagePipeline<TSample>::WaitStripes() {
    const uint32_t n = nWorkers.load(std::memory_order_acquire);
    if (n == 0 || !pDoneEvent) return;
    // Takes n completions off the event. Call it once for each DispatchStripes that woke the
    // workers: without a dispatch the count does not arrive, and without the wait old completions
    // would satisfy the next frame too early.
    pDoneEvent->WaitAndReset(n);
}

// ---------------------------------------------------------------------------------------------
// OpenCL

template <class TSample>
bool ImagePipeline<TSample>::StartOcl(const uint64_t aTexture[3]) {
    if (!aTexture) return false;
    // A stream restart starts the pipeline again: the objects of the previous start must not leak.
    ReleaseOcl();
    ocl.SetSharedTexture(aTexture);
    // A zero first texture entry means the frame is to run without the GPU; the previous objects
    // have been released by then.
    if (aTexture[0] == 0) return false;
    ocl.nBitDepth = nBits;
    ocl.nWidth = static_cast<uint32_t>(nWidth);
    ocl.nHeight = static_cast<uint32_t>(nHeight);
    ocl.nBayerFourCC = ocl::BayerFourCC(nBayer);
    ocl.bMono = bColor ? 0 : 1;
    if (ocl::IsOclLoaded() && ocl.Init()) {
        // A new table buffer: every section goes up with the first frame.
        ocl.nStagesPacked = ~0u;
        for (unsigned s = OCL_DIRTY_TONE; s <= OCL_DIRTY_LINEAR; ++s) MarkOclDirty(s);
        return true;
    }
    ocl.Release();
    return false;
}

template <class TSample>
void ImagePipeline<TSample>::UploadOclTables() {
    if (!ocl.IsActive()) return;
    const size_t nGpu = ocl.nBitDepth <= 8 ? 256 : (size_t(1) << std::min<uint32_t>(ocl.nBitDepth, 16));
    // At 12 bits the kernel's tables have 4096 entries. If a record table is shorter than that,
    // its last entry is repeated for the remaining indexes.
    const size_t nEntries = std::min(nGpu, N);
    const bool b8 = ocl.nBitDepth <= 8;
    // The kernel runs every table; a stage the CPU frame would skip gets identity tables, packed
    // again whenever its switch changes.
    const uint8_t nFlags = ParamLoad(params.nProcFlags);
    const bool bWbOn = bColor && (nFlags & PROC_WB) && !bCameraIsp && bWbLutActive.load(std::memory_order_relaxed);
    const bool bColorOn = (nFlags & PROC_COLOR) != 0;
    // One bit for white balance and one for colour; the tone table shares the colour bit.
    const uint32_t nStages = (bWbOn ? 1u : 0u) | (bColorOn ? 2u : 0u);
    if (nStages != ocl.nStagesPacked) {
        MarkOclDirty(OCL_DIRTY_WB);
        MarkOclDirty(OCL_DIRTY_COLOR);
        MarkOclDirty(OCL_DIRTY_TONE);
        ocl.nStagesPacked = nStages;
    }
    std::vector<uint8_t> buf;
    // Entries are held to the sample range: the kernel indexes the next table with them. A null
    // table packs as the identity.
    auto packSamples = [&](std::initializer_list<const TSample*> tables) {
        buf.assign(tables.size() * nGpu * (b8 ? 1 : 2), 0);
        size_t o = 0;
        for (const TSample* t : tables) {
            for (size_t i = 0; i < nGpu; ++i) {
                // A null table yields the index itself, and the limit nTMax applies to that value
                // too.
                const uint32_t v = std::min<uint32_t>(t ? t[std::min(i, nEntries - 1)] : uint32_t(i), ocl.nTMax);
                if (b8) {
                    buf[o++] = static_cast<uint8_t>(v);
                } else {
                    // Samples wider than 8 bits are stored low byte first: 0x0ABC becomes BC, 0A.
                    buf[o++] = static_cast<uint8_t>(v & 0xFF);
                    buf[o++] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
    };
    // Sections in upload order: linear, tone, colour, levels, white balance.
    static constexpr unsigned aOrder[5] = {OCL_DIRTY_LINEAR, OCL_DIRTY_TONE, OCL_DIRTY_COLOR, OCL_DIRTY_LEVEL,
                                           OCL_DIRTY_WB};
    for (unsigned s : aOrder) {
        // A cheap test that spares the lock for unchanged sections. It is repeated under oclMutex
        // because another thread may have uploaded the section in the meantime.
        if (!aOclDirty[s].load(std::memory_order_relaxed)) continue;
        std::lock_guard<std::recursive_mutex> gpu(oclMutex);
        if (!aOclDirty[s].load(std::memory_order_relaxed)) continue;
        auto tables = LockTablesShared();
        unsigned nSection = ocl::OCL_LUT_RESERVED;
        bool bHave = true;
        switch (s) {
            case OCL_DIRTY_LINEAR:
                nSection = ocl::OCL_LUT_LINEAR;
                // Without a linear table nothing is uploaded and the mark is simply cleared;
                // RunOclFrame then tells the kernel not to use that section.
                bHave = pLinear != nullptr;
                if (bHave) packSamples({pLinear});
                break;
            case OCL_DIRTY_TONE:
                nSection = ocl::OCL_LUT_TONE;
                packSamples({bColorOn ? ToneLut() : nullptr});
                break;
            case OCL_DIRTY_LEVEL:
                nSection = ocl::OCL_LUT_LEVELS;
                // A mono frame takes the grey level table in every channel, as on the CPU.
                if (bColor) packSamples({LevelLut(1), LevelLut(2), LevelLut(3)});
                else packSamples({LevelLut(0), LevelLut(0), LevelLut(0)});
                break;
            case OCL_DIRTY_WB:
                nSection = ocl::OCL_LUT_WB;
                if (bWbOn) packSamples({WbLut(0), WbLut(1), WbLut(2)});
                else packSamples({nullptr, nullptr, nullptr});
                break;
            case OCL_DIRTY_COLOR: {
                nSection = ocl::OCL_LUT_COLOR;
                buf.assign(9 * nGpu * sizeof(int32_t), 0);
                for (unsigned k = 0; k < 9; ++k) {
                    const int32_t* t = ColorTable(k);
                    // Tables 0, 4 and 8 lie on the diagonal of the 3 x 3 matrix. With the stage
                    // off they hold i shifted left by 14, for example 100 * 16384 = 1638400, and
                    // the others hold 0, so each channel passes through unchanged.
                    const bool bDiagonal = k % 4 == 0;
                    for (size_t i = 0; i < nGpu; ++i) {
                        const int32_t v = bColorOn ? t[std::min(i, nEntries - 1)]
                                                   : (bDiagonal ? static_cast<int32_t>(i) << 14 : 0);
                        std::memcpy(buf.data() + (k * nGpu + i) * sizeof(int32_t), &v, sizeof(int32_t));
                    }
                }
                break;
            }
            default:
                bHave = false;
                break;
        }
        // After a failed upload the section stays marked and the next call tries again.
        if (bHave && !ocl.UploadLut(buf.data(), nSection)) continue;
        aOclDirty[s].store(0, std::memory_order_relaxed);
    }
}

namespace {
// The record whose GPU frame this thread is running: its result callbacks may stop the stream,
// which releases the GPU part on this thread while the frame entry still holds mtxFrame.
thread_local const void* tl_pOclFrameRecord = nullptr;

// Restores the earlier record instead of null, so a callback that runs a frame of another record
// on this thread does not erase the outer mark. Copying is disabled because a copy's destructor
// would restore it at the wrong time.
struct OclFrameMark {
    const void* pPrevious;
    explicit OclFrameMark(const void* pRecord) : pPrevious(tl_pOclFrameRecord) { tl_pOclFrameRecord = pRecord; }
    ~OclFrameMark() { tl_pOclFrameRecord = pPrevious; }
    OclFrameMark(const OclFrameMark&) = delete;
    OclFrameMark& operator=(const OclFrameMark&) = delete;
};
}  // namespace

template <class TSample>
void ImagePipeline<TSample>::ReleaseOcl() {
    // Without a GPU part there is nothing to wait for (and a CPU frame's callback may be the caller).
    if (!ocl.IsActive()) {
        ocl.Release();
        return;
    }
    // Entering the frame here would wait for a lock that this same thread holds further up its
    // call stack.
    if (tl_pOclFrameRecord == this) {
        ocl.Release();  // the frame's OpenCL work is done once its callbacks run
        return;
    }
    // A different thread waits until the running frame has finished, so the objects are not
    // released under the kernel.
    auto frame = EnterFrame();
    ocl.Release();
}

template <class TSample>
bool ImagePipeline<TSample>::RunOclFrame(void* hInputBuffer, const int32_t aRect[4]) {
    if (!aRect) return false;
    // Frames do not overlap: kernel arguments 0 and 3 are set per frame on the one kernel.
    auto frame = EnterFrame();
    OclFrameMark mark(this);
    // Tested only after entering the frame, because another thread may have released the GPU part
    // while this one waited.
    if (!ocl.IsActive()) return false;
    if (aRect[0] < 0 || aRect[1] < 0 || aRect[2] <= aRect[0] || aRect[3] <= aRect[1]) return false;

    ocl::OclFrameParams fp;
    const uint8_t nFlags = ParamLoad(params.nProcFlags);
    RECT rcAwb{};
    {
        // The rectangle is copied out so the shared lock can be dropped before the kernel runs.
        auto tables = LockTablesShared();
        fp.bLinearLut = (pLinear != nullptr && (nFlags & PROC_LINEAR)) ? 1 : 0;
        rcAwb = rcAwbPix;
    }
    fp.bNegative = (ParamLoad(params.nOrientFlags) & ORIENT_NEGATIVE) ? 1 : 0;
    const bool bHistPending = nHistMode.load(std::memory_order_relaxed) != 0;
    const auto stats = pfnStats.Get();
    fp.bStatistics = (stats || bHistPending) ? 1 : 0;
    fp.bLevelRange = LevelRangeInForce() ? 1 : 0;
    // The exchange takes the request and clears it in one step, so it is served by one frame. With
    // the white balance stage off it is not evaluated and the request stays pending.
    if ((nFlags & PROC_WB) && bAwbPending.exchange(0)) {
        fp.bAwbSums = 1;
        // The rectangle counts rows from the bottom; the kernel counts them from the top.
        const int32_t l = std::clamp<int32_t>(rcAwb.left, 0, nWidth), r = std::clamp<int32_t>(rcAwb.right, l, nWidth);
        const int32_t t = std::clamp<int32_t>(rcAwb.top, 0, nHeight), b = std::clamp<int32_t>(rcAwb.bottom, t, nHeight);
        fp.nAwbLeft = static_cast<uint32_t>(l);
        fp.nAwbRight = static_cast<uint32_t>(r);
        // Top and bottom change places when the row order is reversed: in a frame of 1000 rows,
        // rows 200 to 300 from the bottom become 700 to 800 from the top.
        fp.nAwbTop = static_cast<uint32_t>(nHeight - b);
        fp.nAwbBottom = static_cast<uint32_t>(nHeight - t);
    }
    fp.nLeft = static_cast<uint32_t>(aRect[0]);
    fp.nTop = static_cast<uint32_t>(aRect[1]);
    fp.nRight = static_cast<uint32_t>(aRect[2]);
    fp.nBottom = static_cast<uint32_t>(aRect[3]);
    const int32_t nFlip = ParamLoad(params.nFlip);
    fp.bMirror = (nFlip & FLIP_MIRROR) ? 1 : 0;
    fp.bFlip = (nFlip & FLIP_VERTICAL) ? 1 : 0;

    std::unique_ptr<uint32_t[]> pStats;
    if (fp.bStatistics || fp.bAwbSums) {
        // Zero-filled, with room for the sums and the histograms alike. A failed allocation ends
        // the frame with false before the kernel is started.
        pStats.reset(new (std::nothrow) uint32_t[ocl.nStatsBytes / sizeof(uint32_t)]());
        if (!pStats) return false;
    }
    // Must come before the run so the kernel works with the current settings.
    UploadOclTables();
    if (!ocl.Run(hInputBuffer, pStats.get(), fp)) return false;

    if (fp.bAwbSums) {
        uint64_t aSums[3];
        // Copied bytewise because the 64-bit sums lie inside an array of 32-bit words, which may
        // not be aligned for them.
        std::memcpy(aSums, reinterpret_cast<const uint8_t*>(pStats.get()) + ocl::kStatsSumsOffset, sizeof(aSums));
        // The area serves as the pixel count of all three channels, since the kernel sums each
        // channel over the same rectangle.
        const uint64_t a = uint64_t(fp.nAwbRight - fp.nAwbLeft) * (fp.nAwbBottom - fp.nAwbTop);
        const uint64_t aCount[3] = {a, a, a};
        const double aSum[3] = {static_cast<double>(aSums[0]), static_cast<double>(aSums[1]),
                                static_cast<double>(aSums[2])};
        ComputeAwbGains(*this, aCount, aSum);
        NotifyWbResult(*this);
    }
    if (fp.bStatistics) {
        // The kernel counts at full depth, before the level tables; the float histograms take
        // those counts folded to 256 bins, the statistics callback the CPU frame's form.
        const size_t nBins = size_t(ocl.nTMax) + 1;
        // At 12 bits the shift is 4, so the values 4080 to 4095 all fall into bin 255; at 8 bits
        // nothing is folded.
        const unsigned nShift = ocl.nBitDepth > 8 ? ocl.nBitDepth - 8 : 0;
        const uint32_t* pHist = pStats.get() + ocl::kStatsHistOffset / sizeof(uint32_t);
        if (bHistPending) {
            uint64_t aFolded[4][256] = {};
            // Float order: luminance, then the colours; the GPU tables keep luminance last.
            static constexpr unsigned aTable[4] = {3, 0, 1, 2};
            for (unsigned a = 0; a < 4; ++a)
                for (size_t v = 0; v < nBins; ++v) aFolded[a][(v >> nShift) & 0xFF] += pHist[aTable[a] * nBins + v];
            // The bins are divided by the area of the processed rectangle and not by the frame
            // size, so they become fractions of the pixels counted.
            const double dArea = double(fp.nRight - fp.nLeft) * double(fp.nBottom - fp.nTop);
            {
                // Released before NotifyHistogram, so the client's callback does not run with
                // histMutex held.
                std::lock_guard<std::recursive_mutex> hist(histMutex);
                for (unsigned a = 0; a < 4; ++a)
                    for (size_t v = 0; v < 256; ++v) aHistogram[a][v] = static_cast<float>(double(aFolded[a][v]) / dArea);
            }
            // A once-request is served; the every-frame bit stays.
            nHistMode.fetch_and(~1u, std::memory_order_relaxed);
            NotifyHistogram(*this);
        }
        if (stats) {
            const unsigned nArrayBytes = static_cast<unsigned>(nBins * sizeof(uint32_t));
            if (!bColor) {
                // Grey: one array, counted before the levels.
                stats.pfn(pHist, nBits | 0x8000u, stats.pCtx, nArrayBytes);
            } else if (!fp.bLevelRange) {
                // The kernel already stores the three colour arrays one behind the other, so
                // without levels they can be passed on as they are.
                stats.pfn(pHist, nBits, stats.pCtx, nArrayBytes);
            } else {
                // The CPU counts colour after the levels: move each count through its level table.
                std::vector<uint32_t> counts(3 * nBins, 0);
                {
                    auto tables = LockTablesShared();
                    for (unsigned k = 0; k < 3; ++k) {
                        const TSample* pLevel = LevelLut(k + 1);
                        for (size_t v = 0; v < nBins; ++v)
                            counts[k * nBins + std::min<size_t>(pLevel[v], nBins - 1)] += pHist[k * nBins + v];
                    }
                }
                // Called after the table lock is released, so the callback may change settings.
                // The counts exist only during the call.
                stats.pfn(counts.data(), nBits, stats.pCtx, nArrayBytes);
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

template <class TSample>
void SetPipelineProcessFlags(ImagePipeline<TSample>* p, uint8_t nNewBits) {
    if (!p) return;
    auto settings = p->LockSettings();
    const uint8_t nCur = ParamLoad(p->params.nProcFlags);
    // With threads present PROC_THREADED is kept whatever the caller passes, while the remaining
    // bits are taken over. Without threads just the stage bits are accepted, so a caller cannot
    // turn on workers that do not exist.
    const uint8_t nNew = (nCur & PROC_THREADED) ? static_cast<uint8_t>(nNewBits | PROC_THREADED)
                                                : static_cast<uint8_t>(nNewBits & PROC_STAGE_MASK);
    ParamStore(p->params.nProcFlags, nNew);
}

// The member bodies are in a source file, so other sources can link against these two sample types
// and no others.
template class ImagePipeline<uint8_t>;
template class ImagePipeline<uint16_t>;
template void SetPipelineProcessFlags<uint8_t>(ImagePipeline<uint8_t>*, uint8_t);
template void SetPipelineProcessFlags<uint16_t>(ImagePipeline<uint16_t>*, uint8_t);

}  // namespace orvalix
