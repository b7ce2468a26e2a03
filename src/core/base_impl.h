// The camera object behind every handle: BaseImpl implements IOrvalix and the secondary interfaces;
// a camera family's class derives from it and supplies the family operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "core/callback_slot.h"
#include "core/frame_buffers.h"
#include "core/frame_rate.h"
#include "core/interfaces.h"
#include "core/resolution_entry.h"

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
    int Stop() override;
    void Close() override;
    int Pause(int bPause) override;
    int put_RoiMode(int a, int b, int c) override;
    int get_RoiMode(int* a, int* b, int* c) override;
    int get_FrameRate(unsigned int* nFrame, unsigned int* nTime, unsigned int* nTotalFrame) override;
    int put_FrameRateLimitBypass(int bBypass) override;
    void put_RawDataCallback(OrvalixRawDataCallback pfn, void* pCtx) override;

    // Secondary interfaces. Operations not yet built answer E_NOTIMPL.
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
    std::deque<OrvalixFrameBuffer*> qOclFrames;
    std::recursive_mutex mtxQueues;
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
};

}  // namespace orvalix
