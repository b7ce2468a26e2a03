// A camera object over BaseImpl for tests of the camera object and its streaming: a real device
// object that is never connected, a helper whose frame grab is scripted, and family operations that
// record their calls and write a recognisable image.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base_impl.h"
#include "helper/pl_hlper_base.h"
#include "usb/ezusb_boards.h"

namespace orvalix::test {

// Builds a camera that streams without hardware: TestCamera owns a device and a helper, wires them
// into BaseImpl and by default creates the helper's pipeline. ReadFrame fills a raw frame with a
// one-byte tag and DecodeFrame spreads that tag over the output, so an image shows which grab made
// it, modulo 256. Triggers pass through a shared counter that SetSensorState raises and ReadFrame
// lowers. Tests steer outcomes through atomics, which can be changed while a stream is running.
inline const ResolutionEntry kTestResolutions[] = {
    {64, 48, 1, 1}, {32, 24, 2, 1}, {64, 24, 1, 2}, {16, 12, 4, 1}};

inline OrvalixModelInfoV2 MakeTestModel(uint64_t nFlag = MFLAG_RAW8) {
    OrvalixModelInfoV2 m{};
    m.pName = "TestCam";
    m.nFlag = nFlag;
    m.nPreviewCount = 3;  // the fourth entry is outside the model's range
    m.nStillCount = 2;
    for (int i = 0; i < 4; ++i) m.resolutions[i] = {kTestResolutions[i].nWidth, kTestResolutions[i].nHeight};
    return m;
}

// What the scripted grab answers.
enum class GrabScript { Frames, Nothing, DeviceGone };

// A device object that is never connected; in trigger mode it releases the frames it is told to.
class ScriptedDevice : public CEzusbCmos {
public:
    using CEzusbCmos::CEzusbCmos;
    int SetSensorState(uint16_t nFrames) override {
        // Adds rather than stores, so requests made before a grab accumulate: 1 and then 3 leave
        // four frames to release.
        nTriggered += nFrames;
        return S_OK;
    }
    std::atomic<int> nTriggered{0};
};

// Keeps a reference to the device, which must outlive it. The exposure, gain and ISP setters
// report success and store nothing, so their values cannot be read back here.
class ScriptedHelper : public PLHlperBase {
public:
    ScriptedHelper(CEzusb& dev, const OrvalixModelInfoV2& model)
        : PLHlperBase(nullptr, 1, model.resolutions[0].width, model.resolutions[0].height, 1, 0, model.nFlag,
                      model.nPreviewCount, 0, 0, model.resolutions[0].width * model.resolutions[0].height * 2, 0),
          device(dev) {
        nExpoMin = 100;
        nExpoMax = 2000000;
        nExpoDefault = 10000;
        nGainMin = 100;
        nGainMax = 400;
        nGainDefault = 100;
        nFrameWidth = model.resolutions[0].width;
        nFrameHeight = model.resolutions[0].height;
    }

    bool EnsureOpen() override {
        ++nEnsureOpen;
        if (bOpenFails) return false;
        // TestCamera::CloseSensor clears this flag again; a scripted failure leaves it as it was.
        device.bOpened = 1;
        return true;
    }
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t w, uint32_t h, const int32_t*,
                  const std::atomic<uint8_t>* pRun) override {
        // Paces the stream. The run flag is read after the sleep, so a stop made during it yields
        // no frame and uses up no trigger.
        std::this_thread::sleep_for(std::chrono::milliseconds(nFrameIntervalMs.load()));
        if (!pRun->load()) return 0;
        if (pTriggered && device.nTriggerMode.load() != 0) {
            // Trigger mode: a frame only for each one released.
            int n = pTriggered->load();
            // Takes one released frame by compare-exchange, since SetSensorState may add at the
            // same moment; a failed exchange reloads n and retries. With n = 1 the counter drops
            // to 0 while n stays 1, so the check below passes; with n = 0 no frame comes.
            while (n > 0 && !pTriggered->compare_exchange_weak(n, n - 1)) {
            }
            if (n <= 0) return 0;
        }
        // Decided after the trigger was taken, so a released frame is used up even when the answer
        // is Nothing or DeviceGone.
        switch (eScript.load()) {
            case GrabScript::DeviceGone: return -3;
            case GrabScript::Nothing: return 0;
            case GrabScript::Frames: break;
        }
        // The first frame is tagged 1. The count keeps growing but the tag wraps: frame 256 is
        // tagged 0 and frame 257 is tagged 1 again.
        const uint8_t nTag = static_cast<uint8_t>(++nFramesGrabbed);
        // Writes at most 3072 bytes, one per pixel at 64 x 48; a larger request leaves the rest of
        // the buffer untouched.
        std::memset(pFrame->pData, nTag, std::min<size_t>(static_cast<size_t>(w) * h, 64 * 48));
        return 1;
    }
    bool IsUsb3() override { return false; }
    void ApplyPendingRoi(OrvalixFrameBuffer* pFrame) override {
        RECT rq{}, rn{};
        // TakeRoi leaves rn to the caller when it hands over a new request, so the request serves
        // as its own normalised rectangle, without any rounding.
        if (device.TakeRoi(&rq, &rn, false)) rn = rq;
        pFrame->rcRoi[0] = rq.left, pFrame->rcRoi[1] = rq.top, pFrame->rcRoi[2] = rq.right, pFrame->rcRoi[3] = rq.bottom;
        pFrame->rcSensor[0] = rn.left, pFrame->rcSensor[1] = rn.top, pFrame->rcSensor[2] = rn.right,
        pFrame->rcSensor[3] = rn.bottom;
    }
    bool IsTriggerMode() override { return device.nTriggerMode.load() != 0; }
    void GetSensorRoi(RECT* pRect) override { *pRect = device.GetRoi(); }
    void SetSpeed(uint16_t, bool) override {}
    int SetExposureTime(uint32_t) override { return S_OK; }
    bool SetGain(uint16_t) override { return true; }
    int IspSetMatrix(const double*) override { return S_OK; }
    int IspSetWB(const int32_t*) override { return S_OK; }
    int IspSetBB(const uint16_t*) override { return S_OK; }
    int IspSetLut(const uint16_t*) override { return S_OK; }
    int IspSetAWBRect(uint16_t, uint16_t, uint16_t, uint16_t, int32_t) override { return S_OK; }
    int IspSetAERect(uint16_t, uint16_t, uint16_t, uint16_t, int32_t) override { return S_OK; }
    int IspSetABBRect(uint16_t, uint16_t, uint16_t, uint16_t, int32_t) override { return S_OK; }
    bool IsNewRevision() override { return false; }
    int SetConversionGain(uint8_t) override { return S_OK; }
    void GetOutputSize(int32_t* pW, int32_t* pH) override {
        *pW = static_cast<int32_t>(nFrameWidth);
        *pH = static_cast<int32_t>(nFrameHeight);
    }

    CEzusb& device;
    // While null, trigger mode does not limit the grab and ReadFrame delivers as in free running.
    std::atomic<int>* pTriggered = nullptr;  // frames released by a trigger, when the device counts them
    std::atomic<bool> bOpenFails{false};
    std::atomic<int> nEnsureOpen{0};
    std::atomic<int> nFramesGrabbed{0};
    std::atomic<int> nFrameIntervalMs{2};
    std::atomic<GrabScript> eScript{GrabScript::Frames};
};

class TestCamera : public BaseImpl {
public:
    // The model is dereferenced for the helper, so pModel must not be null. With bCreatePipeline
    // false, creating the pipeline is left to the test.
    explicit TestCamera(const OrvalixModelInfoV2* pModel, uint32_t nBufferSize = 64 * 48 * 2,
                        const char* pszKey = nullptr, bool bCreatePipeline = true)
        : BaseImpl(nBufferSize, pModel, pszKey, "TestSensor", kTestResolutions),
          device(0x5000, 1, pModel, "vx-1-2-1351-3460"),
          helper(device, *pModel) {
        pUsbDevice = &device;
        pHelper = &helper;
        helper.pTriggered = &device.nTriggered;
        if (bCreatePipeline) helper.CreatePipeline(nullptr, 0, 0);
    }
    ~TestCamera() override {
        // Set on entry to the destructor, while device and helper still exist; the flag itself
        // must outlive the camera.
        if (pDestroyed) pDestroyed->store(true);
    }

    bool OpenSensor(uint32_t nIndex) override {
        ++nOpenSensor;
        nOpenedIndex = nIndex;
        return !bSensorFails.load();
    }
    void CloseSensor() override {
        ++nCloseSensor;
        device.bOpened = 0;
    }
    void ConvertRawFrame(uint8_t*, int32_t, int32_t, uint8_t) override {}
    // The output image: every byte the first raw byte (the frame's tag), over the bitmap size.
    bool DecodeFrame(uint8_t* pRaw, uint8_t, uint8_t* pOut, uint16_t*, const int32_t*, uint8_t) override {
        ++nDecoded;
        if (bDecodeFails.load()) return false;
        const ResolutionEntry& r = pResolutions[nSizeIndex.load()];
        // Rows are padded to four bytes: 64 pixels at 24 bits take 192 bytes, so a 64 x 48 image
        // takes 9216. pOut must hold that whole size.
        std::memset(pOut, pRaw[0], r.nHeight * (((r.nWidth * OutputBits() + 31) / 32) * 4));
        return true;
    }
    bool SwitchResolution(uint32_t nIndex, bool bKeep) override {
        std::lock_guard lock(mtxLog);
        // Index 2 is logged as "2k" with bKeep and as "2" without it, also when the switch is
        // scripted to fail.
        aSwitches.push_back(std::to_string(nIndex) + (bKeep ? "k" : ""));
        return !bSwitchFails.load();
    }
    int64_t ReadAndProcessFrame(uint8_t* pOut, uint16_t*, uint8_t nBits, const std::atomic<uint8_t>*, int32_t w,
                                int32_t h, int32_t, int32_t, uint32_t) override {
        // A negative status is returned alone, because its sign extension would overwrite the
        // pixel format that a normal result carries in the high 32 bits.
        if (nStillStatus.load() < 0) return nStillStatus.load();
        // Zero bits count as 8. Rows are padded here too: w = 10 at 8 bits gives 12 bytes per row.
        std::memset(pOut, 0x5A, static_cast<size_t>(h) * (((w * (nBits ? nBits : 8) + 31) / 32) * 4));
        return static_cast<int64_t>(nStillStatus.load()) | (static_cast<int64_t>(PIXFMT_RAW8) << 32);
    }

    // Must stay declared before helper: members are built in declaration order, and helper's
    // constructor binds a reference to this device.
    ScriptedDevice device;
    ScriptedHelper helper;
    std::atomic<int> nOpenSensor{0}, nCloseSensor{0}, nDecoded{0};
    std::atomic<bool> bDecodeFails{false};  // the pipeline makes no image
    std::atomic<uint32_t> nOpenedIndex{0xFFFFFFFF};
    std::atomic<bool> bSensorFails{false}, bSwitchFails{false};
    std::atomic<int> nStillStatus{1};
    // Guards aSwitches; a test reading the list while a stream may still switch needs it as well.
    std::mutex mtxLog;
    std::vector<std::string> aSwitches;
    std::atomic<bool>* pDestroyed = nullptr;
};

}  // namespace orvalix::test
