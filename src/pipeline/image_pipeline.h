// The image pipeline record: one class template over the sample type, with an 8-bit instance
// (tables of 256 entries) and a 16-bit instance (tables of 65,536 entries, samples of 10 to 16 bits).
//
// Threads and data:
// - `params` is read by the frame thread, the capture thread and the stripe workers while
//   application threads write it. Every access to one of its fields goes through ParamLoad /
//   ParamStore (relaxed atomics); LoadParams takes a whole private copy field by field.
// - The tables and the small derived state next to them (pixel rectangles, gains, black levels,
//   matrices, vignetting tables, the caller's curve and linear tables) are guarded by `mtxTables`,
//   a reader/writer lock. Builders compute a fresh table aside and swap it in under the exclusive
//   lock (bumping nTablesGeneration there), so a frame sees the old or the new table, never a torn
//   one, and a table the frame derives from them knows when to rebuild. The frame thread holds the
//   shared lock (LockTablesShared) over each stage section that reads them; stripe workers run
//   inside that window and take no lock.
// - Writers of that state (setters, builders, a frame's one-push result) serialise among
//   themselves through `mtxSettings` (recursive). Lock order: mtxSettings, aeMutex, mtxTables.
//   The frame thread never holds the shared table lock while it takes mtxSettings, calls a builder
//   or calls a callback.
// - One-shot flags, request words and the demosaic selectors are std::atomic members.
// - Callback pairs live in CallbackSlot (function and context read together).
// - `mtxFrame` is held by a frame entry for the whole frame (EnterFrame); the destructor takes it
//   first, so a frame in progress finishes with its workers, then stops and joins them and frees.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/callback_slot.h"
#include "pipeline/defect_xy.h"
#include "opencl/ocl_pipeline.h"
#include "core/stats_callback.h"
#include "orvalix.h"
#include "pipeline/demosaic_work.h"
#include "pipeline/image_pipeline_workers.h"
#include "pipeline/pipeline_params.h"

namespace orvalix {

template <class TSample>
struct StripeJob;  // pipeline/stripes.h

// The values the sensor helper hands to a new record.
struct PipelineConfig {
    uint64_t nModelFlags = 0;       // MFLAG_* of the model
    bool bNewRevision = false;      // the helper's IsNewRevision (used only with MFLAG_RAWCONV)
    bool bUsb3 = false;
    bool bTempTintMode = true;      // white balance held as temperature and tint, else RGB gains
    bool bToneCurve = false;        // the family's bSoftCurve
    bool bWorkersAllowed = true;    // OPTION_WORKER_THREADS
    bool bConvGain = false;         // the helper's conversion-gain setting (bDefaultHcg)
    uint8_t nPixelFormat = PIXFMT_RAW8;
    uint8_t aFormatSupported[12] = {};  // one flag per raw pixel format 0..11
    uint32_t nBayer = 0;
    uint32_t nOutFormat = OUTFMT_RGB24;
    int32_t nWidth = 0, nHeight = 0;        // raw frame the stages work at
    int32_t nOutWidth = 0, nOutHeight = 0;  // image handed to the caller
    int32_t nMaxWidth = 0, nMaxHeight = 0;  // the model's first (largest) resolution
    uint16_t nMinGain = 100, nMaxGain = 100, nGain = 100;
    uint32_t nMinExpoTime = 0, nMaxExpoTime = 0, nExpoTime = 0;
};

// The model's maximum raw bit depth from its format flags: 16, 14, 12, 10 or 8.
uint8_t MaxBitDepthOf(const uint8_t aFormatSupported[12]);

// Bytes per output pixel of OUTFMT_RGB24, RGB48, RGB32, GREY8, GREY16; 0 for an unknown format.
uint8_t OutputBytesPerPixel(uint32_t nOutFormat);

// Hooks into the owning helper (the context). The helper takes its sequence lock inside them, and
// its lock order is helper first, record second: the record calls the auto-exposure feedback with
// aeMutex released, and the on-camera processor hooks with nothing but mtxSettings held.
using IspMatrixFn = void (*)(const double aMatrix[9], void* pHelper);
using IspWbFn = void (*)(const int32_t aGain[3], void* pHelper);
using IspBbFn = void (*)(const uint16_t aLevel[3], void* pHelper);
using IspLutFn = void (*)(const uint16_t* pLut, uint32_t nBits, void* pHelper);
using AeFeedbackFn = void (*)(uint32_t nExpoTime, uint16_t nGain, void* pCtx);
using PipelineDoneFn = void (*)(void* pCtx);

// The sections of aOclDirty, in record order.
enum OclDirtySection : unsigned { OCL_DIRTY_TONE, OCL_DIRTY_COLOR, OCL_DIRTY_LEVEL, OCL_DIRTY_WB, OCL_DIRTY_LINEAR };


// The frame a flat- or dark-field buffer was filled from: size and samples per pixel (1 raw, 3 for
// three-channel images); all zero while it holds nothing.
struct FieldGeometry {
    int32_t nWidth = 0, nHeight = 0;
    uint8_t nChannels = 0;
    bool operator==(const FieldGeometry&) const = default;
};

template <class TSample>
class ImagePipeline {
    static_assert(std::is_same_v<TSample, uint8_t> || std::is_same_v<TSample, uint16_t>);

public:
    using Sample = TSample;
    static constexpr size_t N = sizeof(TSample) == 1 ? 256 : 65536;

    // The stripe stages a worker runs on stripe nWorker (pStripeData / nStripeRows of that index).
    using StripeStagesFn = void (*)(ImagePipeline& rec, uint32_t nWorker);

    struct WorkerArg {
        ImagePipeline* pRecord = nullptr;
        uint32_t nIndex = 0;
    };

    // ---- creation and destruction -------------------------------------------------------------

    // Null when a size is below 1 or memory is short. With a snapshot the record applies it
    // (clamped); without one it takes the defaults. The helper then installs callbacks, demosaic
    // methods, curves, the linear table, the colour matrix and initial gains through the setters below.
    static std::unique_ptr<ImagePipeline> Create(const PipelineConfig& cfg, const PipelineParams* pSnapshot);

    // Waits for a frame in progress (its stripes complete), stops and joins the workers, normalises
    // the rectangles into params, frees everything, releases OpenCL.
    ~ImagePipeline();
    ImagePipeline(const ImagePipeline&) = delete;
    ImagePipeline& operator=(const ImagePipeline&) = delete;

    // ---- parameter snapshot (null record or pointer: 0) -------------------------------------

    static int ApplyParams(ImagePipeline* p, const PipelineParams* pParams);
    static int ExportParams(const ImagePipeline* p, PipelineParams* pOut);
    static void NormaliseAuxRects(ImagePipeline* p);
    static void RebuildTables(ImagePipeline* p, bool bUnpack);

    // ---- settings (null record: 0 or nothing) ------------------------------------------------

    static int GetHueSatBright(const ImagePipeline* p, int32_t aOut[3]);
    static int PutHueSatBright(ImagePipeline* p, int32_t nHue, int32_t nSaturation, int32_t nBrightness);
    static void PutLevelRange(ImagePipeline* p, const uint8_t aLow[4], const uint8_t aHigh[4]);
    static int PutContrastGamma(ImagePipeline* p, int32_t nContrast, int32_t nGamma);
    static int PutVignetting(ImagePipeline* p, double dAmount, double dMidPoint);
    // On: rebuild the vignetting tables; off leaves them.
    void PutVignetEnable(bool bOn);
    void LimitAutoExpo(uint32_t nMaxTime, uint16_t nMaxGain);
    // A method is stored only when it is 1..3.
    void SetDemosaicMethods(uint32_t nVideo, uint32_t nStill);
    // The caller's tone curves (held by reference) take effect at the next tone-table rebuild.
    void SetCurves(const uint8_t* pCurve8, const uint16_t* pCurve16);
    void SetLinear(const TSample* pLinearTable);
    void PutInitWbGain(const int32_t aGain[3]);
    // Gains in the mode's units; rebuilds the white-balance tables.
    void PutWbGain(const int32_t aGain[3]);
    // The checked colour matrix (row-major); bColorMatrix follows bSupplied.
    void PutColorMatrix(const double aMatrix[9], bool bSupplied);
    void PutBlackLevel(const TSample aLevel[3]);

    // ---- table builders ----------------------------------------------------------------------

    void UpdateLevelLuts();
    void UpdateWbLuts();
    void UpdateColorMatrix();
    void UpdateToneLut();
    // Radius and gain tables for nWidth x nHeight; on allocation failure both are dropped and the
    // stage stays off.
    void BuildVignetTables();

    // ---- buffers (frame thread) -------------------------------------------------------------

    // Rotation scratch, allocated on first use; null on size overflow or allocation failure.
    uint8_t* AllocWorkBuffer();
    // The work image when the output buffer cannot serve (sizes differ, or a 16-bit record with an
    // 8-bit output format), allocated on first use; null when the output buffer is the work image.
    uint8_t* WorkImage();
    bool NeedsWorkImage() const;
    // Demosaic work plane i (0..7) of at least nBytes, kept between frames.
    uint8_t* DemosaicWork(unsigned i, size_t nBytes);

    // ---- workers ------------------------------------------------------------------------------

    // Starts 0, 1 or 3 stripe workers when the record qualifies (no OpenCL context, colour, more
    // than 3 processors, no on-camera processor, workers allowed). Does nothing while workers exist.
    // When any thread fails to start, those that started are joined and the record runs with none.
    // Returns the number of workers.
    uint32_t StartWorkers();
    bool UseWorkers() const;
    // Frame side: hands stripes 0 .. nWorkers-1 of the work image to the workers and returns the
    // first row of the frame thread's own (last) stripe.
    int32_t DispatchStripes(uint8_t* pWorkImage, int32_t nRows, size_t nRowBytes);
    void WaitStripes();

    // ---- OpenCL --------------------------------------------------------------------------------

    // Copies the shared-texture words; when the first is non-zero, prepares and tries the GPU set-up
    // (only with the runtime loaded), releasing the OpenCL part when it fails. True when active.
    // A GPU part left from an earlier start is released first.
    bool StartOcl(const uint64_t aTexture[3]);
    bool IsOclActive() const { return ocl.IsActive(); }
    // Uploads each changed table section while the GPU path is active.
    void UploadOclTables();
    // Releases the GPU part (a frame in progress finishes first); the record runs on the CPU again.
    void ReleaseOcl();
    // One frame on the GPU from an input buffer over aRect (left, top, right, bottom, rows from the
    // top): parameters, changed tables, the kernel into the GL object, then the one-push white
    // balance, histogram and statistics results. False when the GPU part is inactive, the rectangle
    // is empty or negative, or any OpenCL call fails. A pending one-push white balance (with
    // PROC_WB) is consumed even by a frame that fails; a histogram request only by one that succeeds.
    bool RunOclFrame(void* hInputBuffer, const int32_t aRect[4]);

    // ---- locks --------------------------------------------------------------------------------

    std::shared_lock<std::shared_mutex> LockTablesShared() const { return std::shared_lock<std::shared_mutex>(mtxTables); }
    std::unique_lock<std::recursive_mutex> LockSettings() { return std::unique_lock<std::recursive_mutex>(mtxSettings); }
    std::unique_lock<std::mutex> EnterFrame() { return std::unique_lock<std::mutex>(mtxFrame); }

    // Table views (read under the shared table lock).
    const TSample* WbLut(unsigned c) const { return aWbLut.get() + size_t(c) * N; }
    const TSample* LevelLut(unsigned k) const { return aLevelLut.get() + size_t(k) * N; }
    const TSample* ToneLut() const { return aToneLut.get(); }
    const int32_t* ColorTable(unsigned k) const { return aColorTables.get() + size_t(k) * N; }
    const double* Luma(unsigned c) const { return aLuma.get() + size_t(c) * N; }
    bool LevelRangeInForce() const;

    // ================================ fields ================================

    PipelineParams params{};

    // workerBlock
    std::atomic<uint8_t> bWorkersRunning{0};
    std::atomic<uint32_t> nWorkers{0};
    int32_t nStripeChrome = 0;
    WorkerArg workerArgs[3];
    std::thread hWorkerThreads[3];
    std::unique_ptr<StripeEvent> pStartEvents[3];
    std::unique_ptr<StripeEvent> pDoneEvent;
    uint8_t* pStripeData[3] = {nullptr, nullptr, nullptr};
    int32_t nStripeRows[3] = {0, 0, 0};
    // Set before StartWorkers, or by RunStripeStages before it sets the start events (which order
    // the write before the workers' reads).
    StripeStagesFn pfnStripeStages = nullptr;
    // The frame's stripe job while RunStripeStages dispatches it (same ordering).
    const StripeJob<TSample>* pStripeJob = nullptr;
    // The frame entry's settings for the stripe stages, written before the dispatch (same ordering).
    const void* pStripeContext = nullptr;

    // formats (fixed at creation)
    uint8_t nBits = 8;
    uint8_t nMaxBits = 8;
    uint8_t nPixelFormat = 0;
    uint8_t aFormatSupported[12] = {};
    uint8_t bUsb3 = 0;
    uint8_t bCameraIsp = 0;
    uint8_t bCameraBlackLevel = 0;
    uint8_t bColor = 0;
    uint8_t bHzCapable = 0;
    uint8_t bTempTintMode = 0;
    uint8_t bToneCurve = 0;
    uint8_t bWorkersAllowed = 0;
    uint8_t bConvGainCapable = 0;
    uint8_t bConvGain = 0;
    std::atomic<uint8_t> bColorMatrix{0};

    // one-shot flags
    std::atomic<uint8_t> bAwbPending{0};
    std::atomic<uint8_t> bAbbPending{0};
    std::atomic<uint8_t> bShowAuxRect{0};
    std::atomic<uint8_t> bWbLutActive{0};
    std::atomic<uint8_t> bHistPending{0};
    std::atomic<uint8_t> bFfcOn{0}, bFfcCapture{0}, bFfcValid{0};
    std::atomic<uint8_t> bDfcOn{0}, bDfcCapture{0}, bDfcValid{0};
    uint32_t nBayer = 0;
    std::atomic<uint32_t> nDemosaicVideo{0};
    std::atomic<uint32_t> nDemosaicStill{0};
    uint32_t nOutFormat = OUTFMT_RGB24;
    uint8_t nOutBytes = 3;

    // sizes (fixed at creation)
    int32_t nOutWidth = 0, nOutHeight = 0;
    int32_t nWidth = 0, nHeight = 0;
    int32_t nMaxWidth = 0, nMaxHeight = 0;

    // OpenCL block
    std::atomic<uint8_t> aOclDirty[5] = {};
    std::recursive_mutex oclMutex;
    ocl::OclPipeline ocl;

    // tables in use (mtxTables)
    const uint8_t* pCurve8 = nullptr;
    const uint16_t* pCurve16 = nullptr;
    double aColorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    // current frame (frame thread, read by workers between dispatch and done)
    const int32_t* pFrameRect = nullptr;
    uint32_t nDecimation = 1;

    // auxRects (mtxTables)
    RECT rcAePix{}, rcAwbPix{}, rcAbbPix{};
    std::atomic<uint32_t> nBlinkCounter{0};

    // white balance (mtxTables)
    int32_t aWbGain[3] = {256, 256, 256};
    int32_t aInitWbGain[3] = {256, 256, 256};

    // aeState (aeMutex)
    uint16_t lastGain = 0;
    uint16_t sensorMinGain = 0, sensorMaxGain = 0;
    uint16_t nGainAtCreation = 0;
    uint16_t aeMinGain = 0, aeMaxGain = 0;
    uint32_t sensorMinExpoTime = 0, sensorMaxExpoTime = 0;
    uint32_t nExpoTimeAtCreation = 0;
    uint32_t aeMinExpoTime = 0, aeMaxExpoTime = 0;
    uint32_t lastExpoTime = 0;
    uint32_t aeFrameCounter = 0;
    uint32_t aeStatus = 0;
    int32_t aeRefBri[4] = {};
    uint32_t aeRefExpTime[4] = {};
    uint32_t aeRefGain[4] = {};
    int32_t aeLastBri = 0;
    // The controller's last proposal, kept for the states that reuse it.
    uint32_t aeProposedExpoTime = 0;
    uint32_t aeProposedGain = 0;

    // locks
    std::recursive_mutex aeMutex, histMutex, ffcMutex, dfcMutex;
    std::atomic<uint32_t> nHistMode{0};

    // pipelineCallbacks
    CallbackSlot<IspMatrixFn> pfnIspMatrix;
    CallbackSlot<IspWbFn> pfnIspWb;
    CallbackSlot<IspBbFn> pfnIspBb;
    CallbackSlot<IspLutFn> pfnIspLut;
    std::atomic<void*> pHelper{nullptr};
    CallbackSlot<AeFeedbackFn> pfnAeFeedback;
    CallbackSlot<OrvalixTempTintCallback> pfnTempTint;
    CallbackSlot<OrvalixBlackBalanceCallback> pfnBlackBalance;
    CallbackSlot<OrvalixWhiteBalanceCallback> pfnWbGain;
    CallbackSlot<OrvalixHistogramCallback> pfnHistogram;
    CallbackSlot<OrvalixStatsCallback> pfnStats;
    CallbackSlot<OrvalixDemosaicCallback> pfnDemosaic;
    CallbackSlot<PipelineDoneFn> pfnFfcDone;
    CallbackSlot<PipelineDoneFn> pfnDfcDone;

    // buffers
    std::unique_ptr<int32_t[]> pVignetRadius;  // mtxTables
    std::unique_ptr<double[]> pVignetGain;     // mtxTables
    size_t nVignetGain = 0;
    std::unique_ptr<uint8_t[]> pRotateScratch;
    size_t nRotateScratch = 0;
    // 16-bit records: the pack's byte tables (kPackTableBytes), the curve alone or a table per colour
    // of the level range and the curve, allocated on first use (frame thread). Built from the tables
    // of generation nPackGeneration for what nPackKind says goes into the pack (0: nothing built yet),
    // and rebuilt only when either differs from the frame's; nPackBuilds counts the builds.
    std::unique_ptr<uint8_t[]> pPackCurve;
    uint64_t nPackGeneration = 0;
    uint8_t nPackKind = 0;
    uint32_t nPackBuilds = 0;
    std::unique_ptr<uint32_t[]> pFfcAccum, pDfcAccum;  // ffcMutex, dfcMutex
    size_t nFfcAccum = 0, nDfcAccum = 0;

    // colour (mtxTables)
    double aHueSatMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int32_t aColorFixed[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};

    // flat/dark field (ffcMutex / dfcMutex)
    uint8_t nFfcFrames = 0, nFfcCount = 0, nDfcFrames = 0, nDfcCount = 0;

    // histograms: aHistogram under histMutex; the counts belong to their thread during a frame
    float aHistogram[4][256] = {};
    uint32_t aHistCount[4][256] = {};
    uint32_t aHistCountWorkers[3][4][256] = {};
    // Full-depth counts of the statistics callback (3 x 2^nBits), allocated on first use (frame thread).
    std::unique_ptr<uint32_t[]> pStatsCounts;
    int32_t aLumaExpand[256] = {};
    TSample blackLevel[3] = {0, 0, 0};  // mtxTables
    const TSample* pLinear = nullptr;   // mtxTables
    std::unique_ptr<uint8_t[]> pWork;
    size_t nWorkBytes = 0;
    std::unique_ptr<uint8_t[]> pDemosaicWork[8];
    size_t nDemosaicWork[8] = {};
    // Tiles of the homogeneity-directed demosaic, kept between frames (frame thread).
    orvalix::DemosaicWork demosaicWork;  // qualified: the DemosaicWork accessor hides the class name

    struct FfcBuffers {
        std::unique_ptr<uint32_t[]> pGain;         // 16.16 per sample
        std::unique_ptr<uint32_t[]> pGainCh[3];    // per channel, three-channel formats
        std::unique_ptr<TSample[]> pDark;          // one sample per pixel
        std::unique_ptr<uint8_t[]> pDarkCh[3];     // per channel, three-channel formats
        std::vector<DefectXY> defects;             // dark-field defect list
        size_t nGain = 0, nGainCh = 0, nDark = 0, nDarkCh = 0;  // entries allocated per table
        FieldGeometry ffcAccumGeom, gainGeom;      // ffcMutex
        FieldGeometry dfcAccumGeom, darkGeom;      // dfcMutex; darkGeom also describes the defect list
    } ffcBuffers;

    // sampleTables (mtxTables); N entries per table
    std::unique_ptr<int32_t[]> aColorTables;  // 9 x N
    std::unique_ptr<TSample[]> aWbLut;        // 3 x N
    std::unique_ptr<TSample[]> aToneLut;      // N
    std::unique_ptr<TSample[]> aLevelLut;     // 4 x N: luminance, then colours 0, 1, 2
    std::unique_ptr<double[]> aLuma;          // 3 x N

    // Bumped under the exclusive table lock by every writer of a table or of what one is built from,
    // so a table derived from them on the frame thread is rebuilt only when it changed (mtxTables).
    uint64_t nTablesGeneration = 0;

    // Guards the tables and derived state listed above; see the top of this file.
    mutable std::shared_mutex mtxTables;
    std::recursive_mutex mtxSettings;
    std::mutex mtxFrame;

private:
    ImagePipeline() = default;
    void Init(const PipelineConfig& cfg, const PipelineParams* pSnapshot);
    void StopWorkers();
    void MarkOclDirty(unsigned nSection);
    static void WorkerMain(void* pArg);
};

// When PROC_THREADED is set the new byte is bits | PROC_THREADED, else bits & 0x3f; null ignored.
template <class TSample>
void SetPipelineProcessFlags(ImagePipeline<TSample>* p, uint8_t nBits);

extern template class ImagePipeline<uint8_t>;
extern template class ImagePipeline<uint16_t>;
extern template void SetPipelineProcessFlags<uint8_t>(ImagePipeline<uint8_t>*, uint8_t);
extern template void SetPipelineProcessFlags<uint16_t>(ImagePipeline<uint16_t>*, uint8_t);

}  // namespace orvalix
