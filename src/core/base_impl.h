// The camera object behind every handle: BaseImpl implements IOrvalix and the secondary interfaces;
// a camera family's class derives from it and supplies the family operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/callback_slot.h"
#include "core/clock.h"
#include "core/frame_buffers.h"
#include "core/frame_rate.h"
#include "core/interfaces.h"
#include "core/resolution_entry.h"
#include "pipeline/defect_xy.h"

namespace orvalix {

class CEzusb;
class PLHlperBase;

struct SnapRequest {
    uint32_t nResolutionIndex;
    uint64_t nReserved;  // always 0 from Snap
};

// Declares every IOrvalix operation with a body that answers "not supported" until the operation's
// own code overrides it in BaseImpl or the family class.
class OrvalixImplBase : public OrvalixT {
public:
#define ORVALIX_DECLARE_PENDING_(slot, ret, name, params, args) ret name params override;
    ORVALIX_IFACE(ORVALIX_DECLARE_PENDING_)
#undef ORVALIX_DECLARE_PENDING_

protected:
    ~OrvalixImplBase() = default;
};

class BaseImpl : public OrvalixImplBase,
                 public IOrvalixStillImage,
                 public IOrvalixSerialNumber,
                 public IOrvalixInternal,
                 public IOrvalixProcessFlag,
                 public IOrvalixPgt,
                 public IOrvalixInternalInternal,
                 public OrvalixImplCallback,
                 public IOrvalixVersion,
                 public IOrvalixST4,
                 public CFrameRate,
                 public CameraBufferImpl {
public:
    // nBufferSize: the family's largest raw frame. Throws std::bad_alloc when a frame block cannot be
    // allocated, so a factory fails instead of building a camera that would grab into nothing.
    BaseImpl(uint32_t nBufferSize, const OrvalixModelInfoV2* pModel, const char* pszKey, const char* pszSensorName,
             const ResolutionEntry* pResolutionTable);
    virtual ~BaseImpl();
    BaseImpl(const BaseImpl&) = delete;
    BaseImpl& operator=(const BaseImpl&) = delete;

    OrvalixT* Handle() { return static_cast<OrvalixT*>(this); }
    static BaseImpl* FromHandle(OrvalixT* h) { return static_cast<BaseImpl*>(static_cast<OrvalixImplBase*>(h)); }

    // IUnknown, on every face.
    int QueryInterface(const OrvalixIid& riid, void** ppv) override;
    unsigned int AddRef() override { return 2; }
    unsigned int Release() override { return 2; }

    // IOrvalix operations built here.
    int Start(OrvalixPushCallback pfnPush, void* pReserved1, void* pReserved2, void* pPushCtx,
              OrvalixEventCallback pfnEvent, void* pEventCtx, const OrvalixOclWithSharedTexture* pTexture,
              int bStartPaused) override;
    int Stop() override;
    void Close() override;
    int Pause(int bPause) override;
    int put_RoiMode(int a, int b, int c) override;
    int get_RoiMode(int* a, int* b, int* c) override;
    int get_FrameRate(unsigned int* nFrame, unsigned int* nTime, unsigned int* nTotalFrame) override;
    int PullImageWithRowPitch(void* pImage, int nBits, int nRowPitch, unsigned int* pW, unsigned int* pH) override;
    int PullStillImageWithRowPitch(void* pImage, int nBits, int nRowPitch, unsigned int* pW, unsigned int* pH) override;
    int Snap(unsigned int nResolutionIndex) override;
    int Trigger(unsigned short nNumber) override;
    int Flush() override;
    int put_RealTime(int bEnable) override;
    int get_RealTime(int* pEnable) override;
    int put_FrameRateLimitBypass(int bBypass) override;
    void put_RawDataCallback(OrvalixRawDataCallback pfn, void* pCtx) override;

    // ---- resolution, size, region of interest, speed, bit depth and pixel format ----
    int put_Size(int nW, int nH) override;
    int get_Size(int* pW, int* pH) override;
    int put_eSize(unsigned int nIndex) override;
    int get_eSize(unsigned int* pIndex) override;
    int get_ResolutionNumber() override;
    int get_Resolution(unsigned int nIndex, int* pW, int* pH) override;
    int get_ResolutionRatio(unsigned int nIndex, int* pNum, int* pDen) override;
    int put_Roi(unsigned int nX, unsigned int nY, unsigned int nW, unsigned int nH) override;
    int get_Roi(unsigned int* pX, unsigned int* pY, unsigned int* pW, unsigned int* pH) override;
    int put_Speed(unsigned short nSpeed) override;
    int get_Speed(unsigned short* pSpeed) override;
    int get_MaxSpeed() override;
    int get_MaxBitDepth() override;
    int get_MonoMode() override;
    int get_RawFormat(unsigned int* pFourCC, unsigned int* pBits) override;
    // Speed level clamped to the maximum; on the first-generation CCD boards a streaming camera is
    // restarted with its sensor closed and reopened (forced: even at the current level).
    int ApplySpeed(uint16_t nLevel, bool bForce);
    // The pixel-format change of the bit-depth and pixel-format options, with a restart while
    // streaming. The caller has checked that the format is available and differs.
    int SwitchPixelFormat(uint8_t nFormat);

    // ---- image settings ----
    // Thin setters and getters over the helper and the active pipeline record; none restarts the
    // stream or looks at the calling thread.
    int LevelRangeAuto() override;
    int GetHistogram(OrvalixHistogramCallback pfn, void* pCtx) override;
    int put_ExpoCallback(OrvalixExpoCallback pfn, void* pCtx) override;
    int get_AutoExpoEnable(int* bEnable) override;
    int put_AutoExpoEnable(int bEnable) override;
    int get_AutoExpoTarget(unsigned short* pTarget) override;
    int put_AutoExpoTarget(unsigned short nTarget) override;
    int AwbInit(OrvalixWhiteBalanceCallback pfn, void* pCtx) override;
    int put_AuxRect(const RECT* pRect) override;
    int get_AuxRect(RECT* pRect) override;
    int put_AuxRectShow(int bShow) override;
    int get_AuxRectShow(int* bShow) override;
    int put_VignetEnable(int bEnable) override;
    int get_VignetEnable(int* bEnable) override;
    int put_VignetAmount(double dAmount) override;
    int get_VignetAmount(double* pAmount) override;
    int put_VignetMidPoint(double dMidPoint) override;
    int get_VignetMidPoint(double* pMidPoint) override;
    int put_WhiteBalanceGain(const int aGain[3]) override;
    int get_WhiteBalanceGain(int aGain[3]) override;
    int put_Hue(int nValue) override;
    int get_Hue(int* pValue) override;
    int put_Saturation(int nValue) override;
    int get_Saturation(int* pValue) override;
    int put_Brightness(int nValue) override;
    int get_Brightness(int* pValue) override;
    int get_ExpoTime(unsigned int* pTime) override;
    int put_ExpoTime(unsigned int nTime) override;
    int get_ExpoAGain(unsigned short* pGain) override;
    int put_ExpoAGain(unsigned short nGain) override;
    int put_LevelRange(const unsigned short aLow[4], const unsigned short aHigh[4]) override;
    int get_LevelRange(unsigned short aLow[4], unsigned short aHigh[4]) override;
    int get_Contrast(int* pValue) override;
    int put_Contrast(int nValue) override;
    int get_Gamma(int* pValue) override;
    int put_Gamma(int nValue) override;
    int get_Chrome(int* bChrome) override;
    int put_Chrome(int bChrome) override;
    int get_VFlip(int* bFlip) override;
    int put_VFlip(int bFlip) override;
    int get_HFlip(int* bFlip) override;
    int put_HFlip(int bFlip) override;
    int put_ChromeCallback(OrvalixChromeCallback pfn, void* pCtx) override;
    int put_TempTint(int nTemp, int nTint) override;
    int get_TempTint(int* pTemp, int* pTint) override;
    // The integer vignetting forms: amount -100..100 for -60..60 degrees, midpoint 0..100 for
    // 0..0.25; the getters round to the nearest integer, so every value set is read back.
    int put_VignetAmountInt(int nAmount) override;
    int get_VignetAmountInt(int* pAmount) override;
    int put_VignetMidPointInt(int nMidPoint) override;
    int get_VignetMidPointInt(int* pMidPoint) override;
    int AwbOnePush(OrvalixTempTintCallback pfn, void* pCtx) override;
    int put_AWBAuxRect(const RECT* pRect) override;
    int get_AWBAuxRect(RECT* pRect) override;
    int put_AEAuxRect(const RECT* pRect) override;
    int get_AEAuxRect(RECT* pRect) override;
    int put_MaxAutoExpoTimeAGain(unsigned int nMaxTime, unsigned short nMaxGain) override;
    int get_EffectiveExpoTime(unsigned int* pTime) override;
    // The helper keeps copies of the tables (see PLHlperBase::put_Curve): 256 entries for the 8-bit
    // tables, 2^(the model's deepest bit depth) for the 16-bit ones.
    int put_Linear(const unsigned char* pLinear8, const unsigned short* pLinear16) override;
    int put_Curve(const unsigned char* pCurve8, const unsigned short* pCurve16) override;
    int put_ColorMatrix(const double aMatrix[9]) override;
    int put_InitWBGain(const unsigned short aGain[3]) override;
    int put_BlackBalance(const unsigned short aSub[3]) override;
    int get_BlackBalance(unsigned short aSub[3]) override;
    int AbbOnePush(OrvalixBlackBalanceCallback pfn, void* pCtx) override;
    int put_ABBAuxRect(const RECT* pRect) override;
    int get_ABBAuxRect(RECT* pRect) override;
    int FfcOnePush() override;
    int DfcOnePush() override;
    int put_Negative(int bNegative) override;
    int get_Negative(int* bNegative) override;
    int put_StatsCallback(OrvalixStatsCallback pfn, void* pCtx) override;
    int put_Demosaic(OrvalixDemosaicCallback pfn, void* pCtx) override;

    // ---- options ----
    int put_Option(unsigned int nOption, int nValue) override;
    int get_Option(unsigned int nOption, int* pValue) override;
    int get_BitDepth(int* pValue) override;
    int put_BitDepth(int nValue) override;
    int get_PixelFormat(int* pValue) override;
    int put_PixelFormat(int nValue) override;
    int get_Ffc(int* pValue) override;
    int put_Ffc(int nValue) override;
    int get_Dfc(int* pValue) override;
    int put_Dfc(int nValue) override;
    int get_ProcessMode(int* pMode) override;
    // The restart procedure when streaming, else the change alone.
    int RestartIfStreaming(bool bOpenSensor, bool bKeepRegion, const std::function<void()>& fnChange);
    int PutTriggerMode(int nValue);
    template <class Fn>
    int OnPipeline(Fn&& fn);

    // ---- device information and hardware access ----
    int get_Field() override;
    int read_EEPROM(unsigned int nAddr, unsigned char* pBuffer, unsigned int nLen) override;
    int write_EEPROM(unsigned int nAddr, const unsigned char* pBuffer, unsigned int nLen) override;
    int read_UART(unsigned char* pBuffer, unsigned int nLen) override;
    int write_UART(const unsigned char* pBuffer, unsigned int nLen) override;
    int put_LEDState(unsigned short nLed, unsigned short nState, unsigned short nPeriod) override;
    int ST4PlusGuide(unsigned int nDirect, unsigned int nDuration) override;
    int ST4PlusGuideState() override;
    int get_Temperature(short* pTemperature) override;
    int put_Temperature(short nTemperature) override;
    int get_FanMaxSpeed() override;
    int put_FanSpeed(int nValue) override;
    int get_FanSpeed(int* pValue) override;
    int put_Tec(int nValue) override;
    int get_Tec(int* pValue) override;
    int put_TecTarget(int nValue) override;
    int get_TecTarget(int* pValue) override;
    int put_HZ(int nHZ) override;
    int get_HZ(int* pHZ) override;
    int put_Mode(int bSkip) override;
    int get_Mode(int* bSkip) override;
    int IoControl(unsigned int nIndex, unsigned int nType, int nIn, int* pOut) override;
    // The board's FPGA version word (high byte major, low byte minor): S_OK, E_FAIL when the read
    // fails; the default, for boards without one, E_NOTIMPL. Called with the device open.
    virtual int ReadFpgaVersion(uint16_t* pVersion);

    // Secondary interfaces.
    int put_StillSize(int nW, int nH) override;
    int get_StillSize(int* pW, int* pH) override;
    int put_eStillSize(unsigned int nIndex) override;
    int get_eStillSize(unsigned int* pIndex) override;
    int get_StillResolutionNumber() override;
    int get_StillResolution(unsigned int nIndex, int* pW, int* pH) override;
    int get_SerialNumber(char sn[32]) override;
    int get_ModelName(char* pName) override;
    int get_FrameErrorState() override;
    unsigned int GetMaxFrameRate() override;
    unsigned int GetMaxFrameRateAt(int nIndex) override;
    int GetHistogramMode(OrvalixHistogramCallback pfn, void* pCtx, int nMode) override;
    int put_TriggerExpoTime(int bTrigger, unsigned int nTime) override;
    int get_TriggerExpoTime(int bTrigger, unsigned int* pTime) override;
    int put_ProcessFlags(unsigned char nFlags) override;
    int get_ProcessFlags(unsigned char* pFlags) override;
    int get_PresetCount() override;
    int get_PresetModelName(char* pName) override;
    int get_Preset(unsigned int nIndex, OrvalixPresetRecord* pRecord) override;
    int SavePreset(const char* pszName) override;
    int LoadPreset(unsigned int nIndex) override;
    int UpdatePreset(unsigned int nIndex) override;
    int put_Presets(const OrvalixPresetRecord* pRecords, unsigned int nCount) override;
    int put_GrabCodeCallback(OrvalixGrabCodeCallback pfn, void* pCtx) override;
    int SetDeviceFlag(int nCode) override;
    int ClearDeviceFlag(int nCode) override;
    int ForwardToDevice(void* p1, void* p2, void* p3, void* p4) override;
    int get_ModelInfo(const OrvalixModelInfoV2** ppModel) override;
    int get_FwVersion(char fwver[16]) override;
    int get_HwVersion(char hwver[16]) override;
    int get_ProductionDate(char pdate[10]) override;
    int get_FpgaVersion(char fpgaver[16]) override;
    int get_Revision(unsigned short* pRevision) override;
    int ST4Guide(unsigned int nDirect, unsigned int nDuration) override;
    int ST4GuideState() override;

    // Event handlers (reported by the pipeline and the helper).
    void OnExposure() override;
    void OnTempTint(int nTemp, int nTint) override;
    void OnWhiteBalance(const int aGain[3]) override;
    void OnChrome() override;
    void OnBlackBalance(const unsigned short aSub[3]) override;
    void OnFfcDone() override;
    void OnDfcDone() override;

    // Calls the event callback, when one is stored.
    void SendEvent(unsigned int nEvent);

    // ---- streaming ----
    // The stream-start core: S_OK, or E_FAIL (device not openable, sensor start failed, no thread).
    int StartStream(bool bOpenSensor, bool bKeepRegion);
    // The stop core: ends both threads and recycles every buffer.
    void StopStream();
    // Stops the threads, applies fnChange and starts them again; a camera no longer started gets the
    // change alone. RPC_E_WRONG_THREAD on the camera's own threads (the stop would wait for the
    // caller); E_FAIL when the stream cannot start again.
    int Restart(bool bOpenSensor, bool bKeepRegion, const std::function<void()>& fnChange);
    // True on this camera's capture or delivery thread or a worker of its pipeline.
    bool IsOwnThread() const;
    // Serialises Start, Stop and the restarts of one camera across application threads.
    std::unique_lock<std::recursive_mutex> LockControl();
    void PushAeToDevice();
    void PutOclSharedTexture(const OrvalixOclWithSharedTexture* pTexture);
    void* GetOclInputBuffer(int nIndex);
    // Stores the texture record; a streaming camera restarts with its sensor so that the GPU part
    // is built again for the new GL object.
    int RestartWithSharedTexture(const OrvalixOclWithSharedTexture* pTexture) override;
    // Draws the oldest frame of the OpenCL ready queue: 1 when drawn, 0 when none is queued or the
    // frame fails. The application calls it on the thread where its GL context is current.
    int SubmitNextOclFrame() override;
    // The frame on the current pipeline record's GPU part; aRect is left, top, right, bottom.
    bool RunOclFrame(void* hInputBuffer, const int32_t aRect[4]);
    bool UploadOclFrame(const uint8_t* pRaw, void* hInputBuffer, uint32_t nWidth, uint32_t nHeight);
    // Gives the GPU objects back when streaming stops; the next start builds them again.
    void ReleaseOcl();
    // Bytes an output buffer needs for an image at a resolution, in either orientation (raw mode:
    // the largest raw frame).
    size_t OutputBufferBytes(uint32_t nResolutionIndex) const;
    uint32_t OutputBits() const;
    bool IsOclActive() override;
    // Thread bodies and their steps.
    // nGen: the stream generation the thread serves; it leaves once a stop core has ended it.
    void CaptureThread(uint64_t nGen);
    bool StreamLeft(uint64_t nGen) const { return nStreamGen.load() != nGen; }
    void ProcessGrabbedFrame(OrvalixFrameBuffer* pBuf, const int32_t* pRect);
    void EndStreamFromCapture(int nCode);
    void DeliveryThread(uint64_t nGen);
    bool PrepareAndDecode(OrvalixFrameBuffer* pBuf, uint8_t* pOut, BITMAPINFOHEADER& hdr);
    // A region frame's rectangles as the family set them (an all-zero sensor window: the whole
    // frame): the region not empty and inside the window, the window starting inside the frame and
    // within what the frame block holds from pData on. A frame that fails is broken: the cut would
    // read past it.
    bool RegionFits(const OrvalixFrameBuffer* pBuf) const;
    void DeliverRawDataOnly(OrvalixFrameBuffer* pBuf);
    // Prepares the frame in place (cut, conversion, raw-data callback), uploads and queues it; false
    // when its region does not lie in its sensor window and the resolution (dropped, untouched).
    bool DeliverToOcl(OrvalixFrameBuffer* pBuf);
    // The rest of PrepareAndDecode for a frame DeliverToOcl prepared.
    bool DecodePreparedFrame(OrvalixFrameBuffer* pBuf, uint8_t* pOut, BITMAPINFOHEADER& hdr);
    void ReturnReadyFrames();
    OrvalixFrameBuffer* TakeReadyFrame();
    void ServeStillAtOtherResolution(uint32_t nIndex);
    void FillHeader(BITMAPINFOHEADER& hdr, uint32_t w, uint32_t h, uint8_t nPixelFormat, uint32_t nFourCC) const;
    uint32_t GetRawFourCC(int32_t nX, int32_t nY);
    // Pull cores shared by video and still queues.
    size_t RecordBytes(uint32_t nWidth, uint32_t nHeight, uint8_t nPixelFormat) const;
    void DropAllButNewest(std::deque<OrvalixFrameRecord>& q, bool bStillQueue);
    int PeekFrameSize(std::deque<OrvalixFrameRecord>& q, bool bStillQueue, unsigned int* pW, unsigned int* pH);
    int PullFrame(std::deque<OrvalixFrameRecord>& q, bool bStillQueue, void* pImage, int nBits, int nRowPitch,
                  unsigned int* pW, unsigned int* pH);
    int CopyImage(const OrvalixFrameRecord& rec, uint8_t* pDst, int nBits, size_t nPitch, uint32_t nOutFormat,
                  bool bRawMode) const;
    // Takes the first record of a pull queue (real time: the newest) with the record generation it
    // belongs to; false when the queue is empty.
    bool TakePullRecord(std::deque<OrvalixFrameRecord>& q, bool bStillQueue, OrvalixFrameRecord& rec,
                        uint64_t& nRecordGen);
    // Gives a taken record back: a still's image is freed; a video record returns to qPullFree unless
    // Stop freed its stream's records meanwhile, and then its image is freed too.
    void ReleasePullRecord(const OrvalixFrameRecord& rec, bool bStillQueue, uint64_t nRecordGen);
    // A finished still into qStill (copied); false, the still dropped, when its buffer cannot be
    // allocated.
    bool QueueStill(const uint8_t* pImage, uint32_t nWidth, uint32_t nHeight, uint8_t nPixelFormat);
    // Joins a streaming thread, or hands it to hEndingThread when it is the calling thread.
    void JoinStreamingThread(std::thread& t);
    // Frees the push and still buffers a Stop from a callback left to its ending thread.
    void FreeRetiredBuffers();

    // ---- family operations ----
    // Programs the sensor for a resolution and starts it; false when that fails.
    virtual bool OpenSensor(uint32_t nResolutionIndex) = 0;
    // Stops the sensor and closes the USB device.
    virtual void CloseSensor() = 0;
    // Fixes a raw frame in place where the sensor needs it.
    virtual void ConvertRawFrame(uint8_t* pData, int32_t nWidth, int32_t nHeight, uint8_t nPixelFormat) = 0;
    // Runs a raw frame through the image pipeline into pOut; false when no image was made.
    virtual bool DecodeFrame(uint8_t* pRaw, uint8_t nPixelFormat, uint8_t* pOut, uint16_t* pWide,
                             const int32_t* pWindow, uint8_t nDecimation) = 0;
    // Reprograms a streaming sensor for another resolution; false when the family cannot.
    virtual bool SwitchResolution(uint32_t nResolutionIndex, bool bKeepBrightness) = 0;
    // Whether the family can switch at all; Snap refuses other resolutions when it cannot.
    virtual bool CanSwitchResolution() const { return true; }
    // Reads and processes one still frame: status in the low 32 bits (negative: failure), pixel
    // format in bits 32 to 39.
    virtual int64_t ReadAndProcessFrame(uint8_t* pOut, uint16_t* pWide, uint8_t nBits,
                                        const std::atomic<uint8_t>* pRun, int32_t nWidth, int32_t nHeight,
                                        int32_t nOutWidth, int32_t nOutHeight, uint32_t nResolutionIndex) = 0;

    // Index of the first resolution matching width and/or height (zero means "any"); -1 if none.
    int FindResolution(int nWidth, int nHeight) const;

    // Fields, in the camera object's order.
    const ResolutionEntry* pResolutions;
    const OrvalixModelInfoV2* pModelInfoV2;
    CEzusb* pUsbDevice = nullptr;
    PLHlperBase* pHelper = nullptr;
    uint8_t bKeyName = 0;
    char szKeyName[4096] = {};
    std::atomic<int32_t> nRunState{0};
    std::atomic<int32_t> nPauseState{2};
    std::atomic<int32_t> nNoFrameSync{1};
    std::atomic<uint8_t> bStarted{0};
    std::atomic<uint8_t> bRealTime{0};
    std::atomic<uint8_t> bNoFrameTimeout{0};
    std::atomic<uint8_t> bNoFrameTimeoutOption{0};
    std::atomic<int32_t> nAeHardware{0};
    std::atomic<int32_t> nCaptureResult{1};
    std::atomic<uint32_t> nSizeIndex{0};
    std::atomic<uint32_t> nStillSizeIndex{0};
    std::thread hCaptureThread;
    std::thread hDeliveryThread;
    std::thread hEndingThread;  // a streaming thread that stopped its own stream; joined later
    std::mutex mtxThreads;      // guards the three thread handles and aRetiredBuffers
    // Output buffers that a stopping callback may still hold; freed once its thread is joined.
    std::vector<uint8_t*> aRetiredBuffers;
    // Bumped by every stop core: a streaming thread of an ended stream leaves at its next check,
    // even when a new stream has started meanwhile.
    std::atomic<uint64_t> nStreamGen{1};
    std::recursive_mutex mtxControl;
    std::vector<DefectXY> aCaptureDefects;  // the capture thread's copy of the current defect list
    std::atomic<uint8_t> bRunning{0};
    std::atomic<uint8_t> bHistogramOption{0};
    std::atomic<uint8_t> bRaw{0};
    uint8_t* pPushBuffer = nullptr;
    uint8_t* pStillBuffer = nullptr;
    std::deque<SnapRequest> qSnap;
    std::atomic<uint8_t> bSnapPending{0};
    std::recursive_mutex mtxSnap;
    OrvalixPushCallback pfnPush = nullptr;
    void* pPushCtx = nullptr;
    CallbackSlot<OrvalixRawDataCallback> pairRawData;
    std::deque<OrvalixFrameRecord> qPullFree;
    std::deque<OrvalixFrameRecord> qPullReady;
    std::deque<OrvalixFrameRecord> qStill;
    // The OpenCL ready queue: one entry per input buffer, its rectangle taken at upload.
    struct OclReadyFrame {
        void* hInput = nullptr;
        int32_t aRect[4] = {};
    };
    std::deque<OclReadyFrame> qOclFrames;
    std::recursive_mutex mtxQueues;
    uint64_t nPullRecordGen = 0;  // under mtxQueues; bumped when Stop frees the pull records
    // Callback pairs are read on the library's threads while the application may set them.
    CallbackSlot<OrvalixEventCallback> pairEvent;
    CallbackSlot<OrvalixExpoCallback> pairExpo;
    CallbackSlot<OrvalixTempTintCallback> pairTempTint;
    CallbackSlot<OrvalixBlackBalanceCallback> pairBlackBalance;
    CallbackSlot<OrvalixChromeCallback> pairChrome;
    CallbackSlot<OrvalixWhiteBalanceCallback> pairWhiteBalance;
    CallbackSlot<OrvalixGrabCodeCallback> pairGrabCode;
    std::atomic<int32_t> nFrameErrorState{0};
    std::atomic<uint32_t> nNoFrameSince{0};
    // Set while no stream runs; never null.
    StreamClock* pStreamClock = &SystemStreamClock();
};

}  // namespace orvalix
