// The per-camera sensor and pipeline helper: the camera's settings with their ranges, the sensor hook
// slots that each camera family fills (through PLHlper<CFam>), the exposure and gain push to the
// sensor, the cooler and fan, the auxiliary-rectangle mapping and the factory data.
//
// Threads. Setters run on application threads; NotifyExposure and AeFeedbackCallback also run on
// the capture thread. Every hook call that writes the device runs under the camera's sequence lock
// (SequenceLock, recursive), so the register sequences of two threads never interleave. Family hook
// bodies that send several requests take it too, and EnsureOpen bodies hold it for their whole run
// (one open at a time). It is never held while an application callback runs: the exposure callback
// is deferred until the outermost SequenceLock of the thread is released. ReadFrame is called
// without it; a body that writes registers after a frame takes it only around those writes, never
// across the grab's waits. The record pointers have a lock of their own (RecordLock), taken after
// the sequence lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "core/callback_slot.h"
#include "helper/defect_list.h"
#include "helper/factory_data.h"
#include "helper/parameter_group.h"
#include "helper/pipeline_seam.h"
#include "helper/still_frame.h"
#include "core/stats_callback.h"
#include "orvalix.h"
#include "pipeline/pipeline_params.h"

namespace orvalix {

struct OrvalixFrameBuffer;

using FieldDoneFn = void (*)(void* pCtx);

// Defect-list index of the families with bin and skip readout, which keep a list per mode:
// 0 stays 0, k becomes 2k - 1, plus 1 when the mode is not 0.
uint32_t BinSkipDefectListIndex(uint32_t nResIndex, uint32_t nMode);

// Highest raw bit depth of a format list: 16, 14, 12, 10 or 8.
uint32_t GetMaxBitDepth(const uint8_t* pFormats, uint32_t nCount);

// Raw pixel formats of two bytes per pixel (1 to 4 and 10): the 16-bit record, high-bit-depth
// sensor register values.
constexpr bool IsHighBitDepthFormat(uint8_t nFormat) {
    return static_cast<uint8_t>(nFormat - 1) <= 3 || nFormat == 10;
}

class PLHlperBase : public ParameterGroup {
public:
    PLHlperBase(const char* pszKey, uint32_t nBayer, uint32_t nWidth, uint32_t nHeight, uint8_t bTempTintMode,
                uint8_t bSoftCurve, uint64_t nModelFlags, uint32_t nResolutionCount, uint16_t nMaxSpeed,
                uint16_t nFanLevels, uint32_t nFrameBytes, uint8_t bDefaultHcg);
    virtual ~PLHlperBase();
    PLHlperBase(const PLHlperBase&) = delete;
    PLHlperBase& operator=(const PLHlperBase&) = delete;

    // ---- sensor hook slots, in slot order (after the two destructors) -------------------------

    // Opens the device when it is closed, loads the factory data once (LoadFactoryData), re-applies
    // the cooler target, fan and cooler; false when the device cannot be opened. Bodies hold a
    // SequenceLock for their whole run.
    virtual bool EnsureOpen() = 0;
    // One raw frame into pFrame: pSensorRect is the frame's sensor rectangle (left, top, right,
    // bottom) or null for the full frame; pRunFlag ends the grab early when it drops to 0.
    // Result: positive for a frame, 0 for none, -3 when the device is gone.
    virtual int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                          const std::atomic<uint8_t>* pRunFlag) = 0;
    virtual bool IsUsb3() = 0;
    // Takes a pending region, normalises and programs it; capture thread, before each grab.
    virtual void ApplyPendingRoi(OrvalixFrameBuffer* pFrame) = 0;
    // Two-format models: the sensor follows put_PixelFormat. Default: nothing.
    virtual void SetBitDepth(bool bHigh);
    // The device object's trigger mode.
    virtual bool IsTriggerMode() = 0;
    // The requested region normalised for the sensor; all zero for the full frame.
    virtual void GetSensorRoi(RECT* pRect) = 0;
    // Default: ApplyHZ.
    virtual int put_HZ(int32_t nMode);
    virtual void SetSpeed(uint16_t nSpeed, bool bForce) = 0;
    // Bin/skip families store the mode in nMode. Default: nothing.
    virtual void SetMode(uint32_t nMode);
    // Default: the resolution index itself.
    virtual uint32_t GetDefectListIndex(uint32_t nResIndex);
    // Level in sensor units. Default: E_NOTIMPL.
    virtual int SetBlackLevel(uint16_t nLevel);
    // Default: E_NOTIMPL.
    virtual int SetConversionGain(uint8_t bOn);
    // Microseconds; the result is not looked at.
    virtual int SetExposureTime(uint32_t nMicroseconds) = 0;
    // Percent, 100 = unity; true when the write succeeded; the result is not looked at.
    virtual bool SetGain(uint16_t nPercent) = 0;
    // Defaults: E_NOTIMPL.
    virtual int SetFanSpeed(uint16_t nLevel);
    virtual int SetTec(int32_t bOn);
    virtual int SetTecTarget(int32_t nTarget);  // 0.1 degC
    // The camera's own image processor (models with MFLAG_RAWCONV).
    virtual int IspSetMatrix(const double aMatrix[9]) = 0;
    virtual int IspSetWB(const int32_t aGain[3]) = 0;
    virtual int IspSetBB(const uint16_t aLevel[3]) = 0;
    virtual int IspSetLut(const uint16_t* pTable) = 0;
    // Window relative to the programmed sensor window; the fifth value is the window's bottom.
    virtual int IspSetAWBRect(uint16_t nXStart, uint16_t nWidth, uint16_t nYStart, uint16_t nHeight,
                              int32_t nWindowBottom) = 0;
    virtual int IspSetAERect(uint16_t nXStart, uint16_t nWidth, uint16_t nYStart, uint16_t nHeight,
                             int32_t nWindowBottom) = 0;
    virtual int IspSetABBRect(uint16_t nXStart, uint16_t nWidth, uint16_t nYStart, uint16_t nHeight,
                              int32_t nWindowBottom) = 0;
    virtual bool IsNewRevision() = 0;
    // Models with three or more formats. Default: nothing.
    virtual void SetPixelFormat(uint8_t nFormat);
    // Output size after region and binning.
    virtual void GetOutputSize(int32_t* pWidth, int32_t* pHeight) = 0;

    // ---- sequence lock -------------------------------------------------------------------------

    class SequenceLock {
    public:
        explicit SequenceLock(PLHlperBase& helper);
        ~SequenceLock();
        SequenceLock(const SequenceLock&) = delete;
        SequenceLock& operator=(const SequenceLock&) = delete;

    private:
        PLHlperBase& m_helper;
    };

    // ---- record lock ---------------------------------------------------------------------------

    // Guards the record pointers against a record being built, swapped or destroyed while another
    // thread uses it: readers of pPipeline8 / pPipeline16 hold it shared, CreatePipeline,
    // StartPipeline, SwitchPipeline, SetGeometry and the destructor hold it exclusive. A thread that
    // already holds it (either way) passes through. Order: a SequenceLock, when one is needed, is
    // taken first; a thread holding it shared never asks for it exclusive. Code outside the helper
    // that works on a record directly holds a SequenceLock and then a RecordLock. An exclusive
    // request from a thread that holds it shared is refused (other readers may be inside the
    // record): the caller must then leave the record alone.
    class RecordLock {
    public:
        explicit RecordLock(const PLHlperBase& helper, bool bExclusive = false);
        ~RecordLock();
        RecordLock(const RecordLock&) = delete;
        RecordLock& operator=(const RecordLock&) = delete;
        bool Refused() const { return m_bRefused; }

    private:
        const PLHlperBase* m_pOwner = nullptr;  // null when an outer hold on this thread covers it
        bool m_bExclusive = false;
        bool m_bRefused = false;
    };

    // ---- pipeline seam -------------------------------------------------------------------------

    // The record operations of the settings; RecordPipelineSeam unless a test replaces it.
    void SetPipelineSeam(PipelineSeam* pSeam) { pSeam_ = pSeam; }
    PipelineSeam* GetPipelineSeam() const { return pSeam_; }
    // The 8-bit record when it exists, else the 16-bit one; empty when there is none. The caller
    // holds a RecordLock.
    PipelineRef ActivePipeline() const;

    // ---- pipeline lifecycle ----------------------------------------------------------------------

    // Builds the record for the current pixel format and frame size from the helper's settings:
    // with a snapshot its settings (clamped), else the defaults. The demosaic methods are taken
    // when 1..3. No record (the pointer stays null) when a size is below 1 or memory is short.
    // Replaces nothing: the caller has destroyed the previous record. The family factory calls it
    // once after writing its constants.
    void CreatePipeline(const PipelineParams* pSnapshot, uint32_t nDemosaicVideo, uint32_t nDemosaicStill);
    // Readies the record for streaming (OpenCL or stripe workers, once per record; AE feedback;
    // the on-camera processor hooks) and re-applies every setting to the sensor. Stream start.
    void StartPipeline();
    // Swaps or rebuilds the record for a new pixel format, carrying its settings across.
    void SwitchPipeline(uint8_t nFormat);
    // The pixel-format option: swap plus sensor reprogramming; nothing when the format is active.
    void put_PixelFormat(uint8_t nFormat);
    // A new resolution (each family's OpenSensor): rebuilds the record at the new size, carrying
    // its settings, or builds one with defaults. Stream start calls StartPipeline afterwards.
    void SetGeometry(uint32_t nIndex, uint32_t nWidth, uint32_t nHeight);

    // Hooks installed in the record, context the helper; nothing with a null context.
    static void ForwardIspMatrix(const double aMatrix[9], void* pCtx);
    static void ForwardIspWB(const int32_t aGain[3], void* pCtx);
    static void ForwardIspBB(const uint16_t aLevel[3], void* pCtx);
    static void ForwardIspLut(const uint16_t* pTable, uint32_t nBits, void* pCtx);
    // Call the current flat- and dark-field done pairs (read at call time).
    static void ForwardFfcDone(void* pCtx);
    static void ForwardDfcDone(void* pCtx);

    // ---- setters -------------------------------------------------------------------------------

    int put_ExpoTime(uint32_t nMicroseconds);
    int put_AutoExpoEnable(int bOn);
    int ApplyHZ(int32_t nMode);
    int put_MaxAutoExpoTimeAGain(uint32_t nTime, uint16_t nGain);
    int PutTecTarget(int32_t nTarget);
    int PutFanSpeed(uint16_t nLevel);
    int PutTec(int32_t bOn);
    int PutBlackLevel(uint16_t nLevel);
    int PutConversionGain(uint8_t bOn);
    int put_Flip(int32_t nFlip);
    int get_Flip(int32_t* pFlip);
    int put_Rotate(int32_t nDegrees);
    int get_Rotate(int32_t* pDegrees);
    bool GetRotateBits();
    int GetConversionGain();
    int GetFormatValue(int32_t nWhich, uint32_t* pValue);
    // The helper copies the tables, so the caller may free or change its own at once: 256 entries
    // for the 8-bit tables, 2^GetMaxBitDepth() for the 16-bit ones (none kept on a model without a
    // deeper format). A null curve returns to the built-in curve; a null linear table of the active
    // record's width leaves the record's table in place.
    void put_Curve(const uint8_t* pCurve8Table, const uint16_t* pCurve16Table);
    void put_Linear(const uint8_t* pLinear8Table, const uint16_t* pLinear16Table);
    void put_ColorMatrix(const double aMatrix[9]);
    void put_InitWBGain(const int32_t aGain[3]);
    // Re-sends the stored initial gains and matrix to the active record (after a switch of
    // bInitWBGainOn / bColorMatrixOn, or a rebuild).
    void ReapplyColour();
    int SetControlWord(int32_t nWord);   // flat field
    int SetControlWord2(int32_t nWord);  // dark field
    int SetPipelineFlag(int bOn);
    void RequestHistogram();
    // The automatic level range of the active record from its last histograms; nothing without one.
    void LevelRangeAuto();
    uint8_t GetPipelineState();
    int GetAeExposure(uint32_t* pTime);
    uint32_t GetFrameTimeout();
    uint32_t GetMaxBitDepth() const { return orvalix::GetMaxBitDepth(bFormat, nFormatCount); }

    // ---- exposure and gain to the sensor ----------------------------------------------------

    void NotifyExposure(bool bForce);
    void ApplyGain();
    void ApplyExposureAndGain();
    void ForceExposure() { NotifyExposure(true); }
    // The application's gain: to the sensor when it differs from the last one, then the exposure
    // callback. The camera object calls it after storing the gain in the pipeline.
    // false when the sensor refused the gain; the refused value is written again on the next push.
    bool PushGain(uint16_t nGain);
    // Installed in the pipeline with the helper as context.
    static void AeFeedbackCallback(uint32_t nExpoTime, uint16_t nGain, void* pCtx);

    void ApplyBlackLevel();

    // ---- auxiliary rectangles to the sensor window ------------------------------------------

    void UpdateAWBAuxRect();
    void UpdateAEAuxRect();
    void UpdateAuxRects();
    // After a change of region and at stream start: only on models with the camera's own processor.
    void RefreshAuxRects();
    // After the application set a measuring rectangle, on models with the camera's own processor.
    void OnAuxRectChanged(AuxRectKind kind);

    // One-push results: take the matching pair, clear it, call it once. Context: the helper.
    static void ForwardTempTint(int nTemp, int nTint, void* pCtx);
    static void ForwardWbGain(const int aGain[3], void* pCtx);
    static void ForwardBlackBalance(const unsigned short aSub[3], void* pCtx);

    // ---- factory data -------------------------------------------------------------------------

    // Reads the record once per camera object, even when the read fails; called by EnsureOpen bodies
    // after a successful open. fnRead(buffer, size) fills up to size bytes (the device's factory-data
    // read) and returns the count read, 0 on failure.
    template <class ReadFn>
    void LoadFactoryData(ReadFn&& fnRead) {
        SequenceLock lock(*this);
        if (bFactoryLoaded.load()) return;
        bFactoryLoaded.store(1);
        std::vector<uint8_t> buffer(kFactoryDataMaxBytes);
        const size_t n = fnRead(buffer.data(), buffer.size());
        if (n > 0) ParseFactoryData(std::span<const uint8_t>(buffer.data(), std::min(n, buffer.size())));
    }
    void ParseFactoryData(std::span<const uint8_t> bytes);
    void ClearDefectLists();
    // At stream start: the list of the current resolution, checked against the raw frame size.
    void SelectDefectList();
    // Makes list nIndex, checked against width x height, the current list.
    void ValidateDefectList(uint32_t nIndex, int32_t nWidth, int32_t nHeight);
    // The list the hot-pixel correction uses; count -1 when there is none. Changed only at stream
    // start, while the capture thread is stopped.
    const DefectList& GetCurrentDefectList() const { return curDefectList; }
    const DefectList& GetDefectList(uint32_t nIndex) const { return aDefectLists.at(nIndex); }
    int get_SerialNumber(char sn[32]);
    int get_ProductionDate(char szDate[10]);

    // ---- presets (the set lives in the ParameterGroup base) -------------------------------------

    // The current settings as a record with an empty name; false without a pipeline record.
    bool SnapshotPreset(PresetRecord* pOut);
    // 0; -1 without a pipeline record; -2 for a null, empty or over-long (128 or more) name; -3
    // when a preset of that name exists.
    int SavePreset(const char* pszName);
    // 0; -1 for an index out of range or without a pipeline record. The stored name stays.
    int UpdatePreset(uint32_t nIndex);
    // Applies preset nIndex, every value brought into the model's ranges, then drives the sensor
    // hooks. 0; -1 without a pipeline record, for an index out of range or an unnamed record.
    // The caller restarts the stream around it and handles a change of record kind.
    int LoadPreset(uint32_t nIndex, uint16_t nMaxSpeedLevel = UINT16_MAX);
    // Replaces the set by n records from outside, each sanitised. S_OK, E_POINTER for null records
    // with n > 0, E_INVALIDARG for more than kPresetCountMax, E_OUTOFMEMORY.
    int PutPresets(const PresetRecord* pRecords, size_t nCount);
    // The blob of the current set; the caller owns it; empty when memory is short.
    std::vector<uint8_t> SerializePresets() const;

    // ---- still image ------------------------------------------------------------------------------

    // Reads one raw frame of nRawWidth x nRawHeight through ReadFrame (retried while it answers 0
    // and the run flag is set), corrects the defect pixels of resolution nResIndex and, for output
    // bits 0, copies the raw frame into pOut; for 24 or 48 it copies the corrected frame to pRawCopy
    // (when given) and runs the reduced single-threaded pipeline into pOut at nOutWidth x
    // nOutHeight in the record's output format (16-bit samples for output bits 48 or a 16-bit
    // format, 16-bit record only). Every buffer is checked against its size. The delivery thread,
    // with the capture thread parked.
    StillResult ReadAndProcessFrame(uint8_t* pOut, size_t nOutBytes, uint8_t* pRawCopy, size_t nRawCopyBytes,
                                    uint8_t nOutBits, const std::atomic<uint8_t>* pRunFlag, int32_t nOutWidth,
                                    int32_t nOutHeight, int32_t nRawWidth, int32_t nRawHeight, uint32_t nResIndex);

    // ---- fields --------------------------------------------------------------------------------

    const char* pKey;
    uint8_t bTempTintMode;
    uint8_t bSoftCurve;
    uint8_t bDefaultHcg;
    uint64_t nModelFlags;
    uint32_t nFrameBytes;
    uint32_t nResolutionCount;
    uint32_t nMaxWidth, nMaxHeight;
    uint16_t nMaxSpeed;  // kept as given; nothing reads it
    uint16_t nFanLevels;
    // The helper's copies of the application's tables (put_Curve, put_Linear).
    std::atomic<const uint8_t*> pLinear8{nullptr};
    std::atomic<const uint16_t*> pLinear16{nullptr};
    std::atomic<const uint8_t*> pCurve8{nullptr};
    std::atomic<const uint16_t*> pCurve16{nullptr};
    uint8_t bFormat[12] = {};
    uint8_t nFormatCount = 0;
    int32_t aInitWBGain[3] = {256, 256, 256};  // sequence lock
    double aColorMatrix[9] = {};                // sequence lock
    std::atomic<uint8_t> bFactoryLoaded{0};
    uint8_t bSerialValid = 0;  // sequence lock
    char szSerial[32] = {};    // sequence lock
    std::atomic<uint8_t> nPixelFormat{PIXFMT_RAW8};
    uint16_t nGainMin = 100, nGainMax = 100, nGainDefault = 100;
    uint32_t nExpoMin = 0, nExpoMax = 0, nExpoDefault = 0;

    CallbackSlot<OrvalixExpoCallback> pairExpo;
    CallbackSlot<OrvalixChromeCallback> pairChrome;
    CallbackSlot<OrvalixTempTintCallback> pairTempTint;
    CallbackSlot<OrvalixHistogramCallback> pairHistogram;  // with its mode
    CallbackSlot<OrvalixWhiteBalanceCallback> pairWbGain;
    CallbackSlot<OrvalixBlackBalanceCallback> pairBlackBalance;
    CallbackSlot<FieldDoneFn> pairFfcDone;
    CallbackSlot<FieldDoneFn> pairDfcDone;
    uint32_t nBayer;
    CallbackSlot<OrvalixStatsCallback> pairStats;
    CallbackSlot<OrvalixDemosaicCallback> pairDemosaic;

    std::atomic<uint16_t> nBlackLevel{0};  // units of the model's deepest bit depth
    std::atomic<uint16_t> nFanSpeed;
    std::atomic<uint16_t> nSpeed{0};
    uint16_t nLastGain = 0;  // sequence lock
    std::atomic<int32_t> bTec;
    std::atomic<uint32_t> nMode;
    std::atomic<int32_t> nTecTarget{0};
    uint32_t nLastExpoTime = 0;  // sequence lock
    std::atomic<uint32_t> nTriggerExpoTime{0};
    std::atomic<uint32_t> nExpoTime{0};
    // Set while the capture and delivery threads are stopped.
    uint32_t nResIndex = 0;
    uint32_t nFrameWidth, nFrameHeight;
    int32_t nRawWidth, nRawHeight;
    std::atomic<uint32_t> nAeMaxExpoTime{0};
    std::atomic<uint16_t> nAeMaxGain{0};
    uint64_t aOclTexture[3] = {};
    std::atomic<uint32_t> nOutputFormat{OUTFMT_RGB24};
    std::atomic<uint8_t> bInitWBGainOn{1};
    std::atomic<uint8_t> bColorMatrixOn{1};
    std::atomic<uint8_t> bWorkerThreads{1};
    // Owned; at most one exists. Changed only while the capture and delivery threads are stopped,
    // under the exclusive RecordLock.
    ImagePipeline<uint8_t>* pPipeline8 = nullptr;
    ImagePipeline<uint16_t>* pPipeline16 = nullptr;

    // Work buffer of the families that convert a raw frame before delivery; owned, grown only
    // while the capture and delivery threads are stopped. False when memory is short (the old
    // buffer stays).
    bool EnsureScratch(size_t nBytes);
    uint8_t* Scratch() const noexcept { return pScratch_.get(); }
    size_t ScratchBytes() const noexcept { return nScratchBytes_; }

protected:
    std::vector<DefectList> aDefectLists;  // one per resolution
    DefectList curDefectList;

private:
    void UpdateAuxRect(AuxRectKind kind);
    void CallExposureCallback();
    void CallFieldDone(FieldKind kind);
    void DestroyPipelines();
    bool HasTecControl() const { return (nModelFlags & MFLAG_TEC) && (nModelFlags & MFLAG_TEC_ONOFF); }

    template <class T>
    using SharedTable = std::shared_ptr<const T[]>;
    // Copy of nEntries of pTable, or of nothing; the current copy when pTable is it.
    template <class T>
    SharedTable<T> CopyTable(const T* pTable, size_t nEntries, const SharedTable<T>& current) const;
    size_t WideTableEntries() const;

    // Owners of the copies behind pCurve8 .. pLinear16, and of the linear table the record reads
    // (a null put_Linear leaves it there). Sequence lock.
    SharedTable<uint8_t> spCurve8_, spLinear8_, spRecordLinear8_;
    SharedTable<uint16_t> spCurve16_, spLinear16_, spRecordLinear16_;
    PipelineSeam* pSeam_;
    std::unique_ptr<uint8_t[]> pScratch_;
    size_t nScratchBytes_ = 0;
    std::recursive_mutex mtxSequence_;
    mutable std::shared_mutex mtxRecord_;
    // Owned by the thread holding mtxSequence_.
    int nSequenceDepth_ = 0;
    bool bExpoCallbackPending_ = false;
};

}  // namespace orvalix
