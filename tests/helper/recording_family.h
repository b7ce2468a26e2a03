// A recording test family for the sensor helper: every hook logs a begin and an end mark, and a
// stand-in pipeline record behind the helper's pipeline seam.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helper/pl_hlper_base.h"

namespace orvalix::test {

// The record state the helper reaches, guarded like the real record's AE state.
struct FakeRecord {
    // Held by the seam methods for exposure time, gain, auto exposure and Hz. Orientation and flip
    // are atomics instead, and the remaining fields are accessed without a lock, so a test must
    // not touch those from two threads at once.
    std::mutex aeMutex;
    // Bounds for the clamp in SetExpoTime; the minimum must not exceed the maximum, or std::clamp
    // is undefined.
    uint32_t sensorMinExpoTime = 100, sensorMaxExpoTime = 1000000;
    // The two 9s differ from what SetExpoTime (0 and 0) and SetAutoExpo (2 and 0) store, so a test
    // can tell whether a reset took place.
    uint32_t nExpoTime = 85000, lastExpoTime = 0, aeFrameCounter = 9, aeStatus = 9;
    uint16_t nGain = 100;
    bool bAutoExpo = false;
    bool bHzCapable = true;
    int32_t nHz = 2;
    uint32_t nFlickerPeriod = 0;  // when non-zero, GetAeExposure rounds down to whole periods
    AeFeedbackFn pfnFeedback = nullptr;
    void* pFeedbackCtx = nullptr;
    std::atomic<uint32_t> nOrientation{0};
    bool bConvGainCapable = true;
    std::atomic<int32_t> nFlip{0};
    uint32_t nDemosaicVideo = 0, nDemosaicStill = 0;
    // Indexed by the numeric value of an AuxRectKind, which must therefore stay within 0 to 2.
    RECT rcAux[3] = {};
    std::vector<std::string> calls;  // other record operations, in order
    double aMatrix[9] = {};
    int32_t aInitWb[3] = {};
    uint32_t nLimitTime = 0;
    uint16_t nLimitGain = 0;
};

// Answers the helper's pipeline calls from a FakeRecord whose address travels inside the
// PipelineRef. State calls read or change the record's fields, while stage calls mostly just
// append their name to its call list.
class FakeSeam : public PipelineSeam {
public:
    // Undoes the cast made by As8. The 8-bit pointer wins when set; otherwise the 16-bit one must
    // be non-null, and either must really point to a FakeRecord.
    static FakeRecord& Rec(PipelineRef r) {
        return r.p8 ? *reinterpret_cast<FakeRecord*>(r.p8) : *reinterpret_cast<FakeRecord*>(r.p16);
    }
    // Only disguises the address: no ImagePipeline lives there, so the result may be passed around
    // and given back to Rec, but not used as a pipeline.
    static ImagePipeline<uint8_t>* As8(FakeRecord& rec) { return reinterpret_cast<ImagePipeline<uint8_t>*>(&rec); }

    // Counts the request and frees nothing, because the test owns the record.
    void Destroy(PipelineRef) override { ++nDestroyed; }
    void SetExpoTime(PipelineRef r, uint32_t t) override {
        FakeRecord& rec = Rec(r);
        std::lock_guard<std::mutex> lock(rec.aeMutex);
        // Both times receive the clamped value: with the default limits, 50 is stored as 100 and
        // 2000000 as 1000000.
        rec.nExpoTime = rec.lastExpoTime = std::clamp(t, rec.sensorMinExpoTime, rec.sensorMaxExpoTime);
        rec.aeFrameCounter = rec.aeStatus = 0;
    }
    uint32_t GetAeExposure(PipelineRef r) override {
        FakeRecord& rec = Rec(r);
        std::lock_guard<std::mutex> lock(rec.aeMutex);
        // Integer division drops the partial period: 85000 with a period of 10000 gives 80000, and
        // an exposure shorter than one period gives 0. The zero test also prevents a division by
        // zero.
        return rec.nFlickerPeriod ? rec.nExpoTime / rec.nFlickerPeriod * rec.nFlickerPeriod : rec.nExpoTime;
    }
    uint16_t GetGain(PipelineRef r) override {
        FakeRecord& rec = Rec(r);
        std::lock_guard<std::mutex> lock(rec.aeMutex);
        return rec.nGain;
    }
    void SetAutoExpo(PipelineRef r, bool bOn, AeFeedbackFn pfn, void* pCtx) override {
        FakeRecord& rec = Rec(r);
        std::lock_guard<std::mutex> lock(rec.aeMutex);
        // Only switching on restarts the counters; switching off leaves them alone. The callback
        // and its context are replaced in both cases.
        if (bOn) {
            rec.aeStatus = 0;
            rec.aeFrameCounter = 2;
        }
        rec.bAutoExpo = bOn;
        rec.pfnFeedback = pfn;
        rec.pFeedbackCtx = pCtx;
    }
    bool GetAutoExpo(PipelineRef r) override {
        FakeRecord& rec = Rec(r);
        std::lock_guard<std::mutex> lock(rec.aeMutex);
        return rec.bAutoExpo;
    }
    bool PutHz(PipelineRef r, int32_t nMode) override {
        FakeRecord& rec = Rec(r);
        std::lock_guard<std::mutex> lock(rec.aeMutex);
        // False means that nothing changed, either because the record lacks the capability or
        // because the mode is already set, as with mode 2 on a new record.
        if (!rec.bHzCapable || rec.nHz == nMode) return false;
        rec.nHz = nMode;
        return true;
    }
    void LimitAutoExpo(PipelineRef r, uint32_t t, uint16_t g) override {
        // The limits are only stored for inspection; they do not alter the exposure time or gain
        // that the getters return.
        Rec(r).nLimitTime = t;
        Rec(r).nLimitGain = g;
    }
    uint32_t GetOrientation(PipelineRef r) override { return Rec(r).nOrientation.load(); }
    void PutOrientation(PipelineRef r, uint32_t n) override { Rec(r).nOrientation.store(n); }
    bool HasConvGain(PipelineRef r) override { return Rec(r).bConvGainCapable; }
    int32_t GetFlip(PipelineRef r) override { return Rec(r).nFlip.load(); }
    void PutFlip(PipelineRef r, int32_t n) override { Rec(r).nFlip.store(n); }
    void GetDemosaicMethods(PipelineRef r, uint32_t* v, uint32_t* s) override {
        *v = Rec(r).nDemosaicVideo;
        *s = Rec(r).nDemosaicStill;
    }
    void SetCurves(PipelineRef r, const uint8_t*, const uint16_t*) override { Rec(r).calls.push_back("SetCurves"); }
    void SetLinear(PipelineRef r, const uint8_t*, const uint16_t*) override { Rec(r).calls.push_back("SetLinear"); }
    void PutColorMatrix(PipelineRef r, const double m[9], bool) override {
        // Copies nine values, so the caller's array need not outlive the call.
        std::copy(m, m + 9, Rec(r).aMatrix);
        Rec(r).calls.push_back("PutColorMatrix");
    }
    void PutInitWbGain(PipelineRef r, const int32_t g[3]) override {
        std::copy(g, g + 3, Rec(r).aInitWb);
        Rec(r).calls.push_back("PutInitWbGain");
    }
    bool SetFieldControl(PipelineRef r, FieldKind k, int32_t n) override {
        Rec(r).calls.push_back(k == FieldKind::Flat ? "Flat" : "Dark");
        // Only -1 counts as success; any other value is still logged but returns false.
        return n == -1;
    }
    void SetStartFlag(PipelineRef r, bool) override { Rec(r).calls.push_back("SetStartFlag"); }
    void SetHistogram(PipelineRef r, OrvalixHistogramCallback, void*, uint32_t) override {
        Rec(r).calls.push_back("SetHistogram");
    }
    uint8_t GetProcessFlags(PipelineRef) override { return 0x41; }
    RECT GetAuxRect(PipelineRef r, AuxRectKind k) override { return Rec(r).rcAux[static_cast<int>(k)]; }
    void LevelRangeAuto(PipelineRef r) override { Rec(r).calls.push_back("LevelRangeAuto"); }

    int nDestroyed = 0;
};

// Defaults of a small colour model; tests change the fields they need.
struct ModelSpec {
    uint64_t nFlags = MFLAG_RAW8;
    uint32_t nWidth = 1920, nHeight = 1080;
    uint32_t nResolutions = 2;
    uint16_t nFanLevels = 2;
    uint8_t bTempTint = 1;
};

class TestSensor : public PLHlperBase {
public:
    // The size argument is computed in 32 bits, so width * height * 2 must stay below 2^32; the
    // default 1920 x 1080 gives 4147200.
    explicit TestSensor(const ModelSpec& m = {})
        : PLHlperBase(nullptr, 1, m.nWidth, m.nHeight, m.bTempTint, 0, m.nFlags, m.nResolutions, 0, m.nFanLevels,
                      m.nWidth * m.nHeight * 2, 0) {
        // These are inherited members, so they are assigned here, after the base constructor has
        // run, and replace whatever it left in them.
        nExpoMin = 400;
        nExpoMax = 15000000;
        nExpoDefault = 85000;
        nGainMin = 100;
        nGainMax = 800;
        nGainDefault = 100;
    }

    // Attaches a stand-in record as the 8-bit record.
    void AttachRecord(FakeSeam& seam, FakeRecord& rec) {
        // The seam goes in first, so the disguised pointer is never paired with a seam that would
        // treat it as a real pipeline. Both objects must outlive their use by the sensor.
        SetPipelineSeam(&seam);
        pPipeline8 = FakeSeam::As8(rec);
    }

    bool EnsureOpen() override {
        // Held to the end, so concurrent callers run one after another and only the first
        // successful one opens the sensor.
        SequenceLock lock(*this);
        Mark("EnsureOpen");
        if (!bOpened) {
            ++nOpenCalls;
            // Invites other threads in at the critical moment; without the lock they could also
            // find bOpened false and raise nOpenCalls.
            std::this_thread::yield();
            if (!bOpenSucceeds) {
                // The failure path writes its end mark too, keeping the log paired. bOpened stays
                // false, so the next call tries again.
                Mark("end EnsureOpen");
                return false;
            }
            bOpened = true;
        }
        LoadFactoryData([this](uint8_t* p, size_t n) {
            ++nFactoryReads;
            // Copies no more than was asked for or is present and returns that count: a request
            // for 16 bytes with 10 available yields 10.
            const size_t k = std::min(n, factoryBytes.size());
            std::copy(factoryBytes.begin(), factoryBytes.begin() + static_cast<std::ptrdiff_t>(k), p);
            return k;
        });
        // Runs on each successful call, not just the one that opens, with the target set before
        // the TEC is switched.
        PutTecTarget(nTecTarget.load());
        PutFanSpeed(nFanSpeed.load());
        PutTec(bTec.load());
        Mark("end EnsureOpen");
        return true;
    }
    int ReadFrame(OrvalixFrameBuffer*, uint32_t, uint32_t, const int32_t*, const std::atomic<uint8_t>*) override { return 1; }
    bool IsUsb3() override { return false; }
    void ApplyPendingRoi(OrvalixFrameBuffer*) override {}
    bool IsTriggerMode() override { return bTrigger.load(); }
    void GetSensorRoi(RECT* p) override { *p = rcSensorRoi; }
    void SetSpeed(uint16_t nNew, bool bForce) override {
        SequenceLock lock(*this);
        const std::string name = "SetSpeed(" + std::to_string(nNew) + ")";
        Mark(name);
        if (bForce || nNew != nSpeed.load()) {
            // Stored before ForceExposure, so that the exposure is redone with the new speed. An
            // unchanged, unforced speed still leaves its two marks in the log.
            nSpeed.store(nNew);
            ForceExposure();
        }
        Mark("end " + name);
    }
    uint32_t GetDefectListIndex(uint32_t nIndex) override {
        return bBinSkipIndex ? BinSkipDefectListIndex(nIndex, nMode.load()) : nIndex;
    }
    // The setters from here on log their arguments and report success without storing the value.
    int SetBlackLevel(uint16_t n) override { return Hook("SetBlackLevel(" + std::to_string(n) + ")", S_OK); }
    int SetConversionGain(uint8_t b) override { return Hook("SetConversionGain(" + std::to_string(b) + ")", S_OK); }
    int SetExposureTime(uint32_t t) override { return Hook("SetExposureTime(" + std::to_string(t) + ")", S_OK); }
    // This hook returns bool, so the status is compared with S_OK rather than converted.
    bool SetGain(uint16_t g) override { return Hook("SetGain(" + std::to_string(g) + ")", S_OK) == S_OK; }
    int SetFanSpeed(uint16_t n) override { return Hook("SetFanSpeed(" + std::to_string(n) + ")", S_OK); }
    int SetTec(int32_t b) override { return Hook("SetTec(" + std::to_string(b) + ")", S_OK); }
    int SetTecTarget(int32_t t) override { return Hook("SetTecTarget(" + std::to_string(t) + ")", S_OK); }
    // The Isp table hooks never read their pointer, so the log shows the call but not its
    // contents.
    int IspSetMatrix(const double*) override { return Hook("IspSetMatrix", S_OK); }
    int IspSetWB(const int32_t*) override { return Hook("IspSetWB", S_OK); }
    int IspSetBB(const uint16_t*) override { return Hook("IspSetBB", S_OK); }
    int IspSetLut(const uint16_t*) override { return Hook("IspSetLut", S_OK); }
    int IspSetAWBRect(uint16_t a, uint16_t b, uint16_t c, uint16_t d, int32_t e) override {
        return Hook("IspSetAWBRect" + Args(a, b, c, d, e), S_OK);
    }
    int IspSetAERect(uint16_t a, uint16_t b, uint16_t c, uint16_t d, int32_t e) override {
        return Hook("IspSetAERect" + Args(a, b, c, d, e), S_OK);
    }
    int IspSetABBRect(uint16_t a, uint16_t b, uint16_t c, uint16_t d, int32_t e) override {
        return Hook("IspSetABBRect" + Args(a, b, c, d, e), S_OK);
    }
    bool IsNewRevision() override { return bNewRevision; }
    void GetOutputSize(int32_t* w, int32_t* h) override {
        *w = static_cast<int32_t>(nFrameWidth);
        *h = static_cast<int32_t>(nFrameHeight);
    }

    // The hook calls, without their end marks.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mtxLog);
        std::vector<std::string> out;
        // rfind with position 0 matches only at the start of the string, so "end SetGain(100)" is
        // dropped and "SetGain(100)" kept.
        for (const auto& s : log)
            if (s.rfind("end ", 0) != 0) out.push_back(s);
        return out;
    }
    // Keeps the end marks, for tests of interleaving: A, end A, B, end B is serial, while A, B,
    // end A is not.
    std::vector<std::string> RawLog() {
        std::lock_guard<std::mutex> lock(mtxLog);
        return log;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> lock(mtxLog);
        log.clear();
    }

    std::atomic<bool> bTrigger{false};
    RECT rcSensorRoi{};
    bool bNewRevision = true;
    bool bBinSkipIndex = false;
    bool bOpenSucceeds = true;
    bool bOpened = false;
    std::atomic<int> nOpenCalls{0};
    int nFactoryReads = 0;
    std::vector<uint8_t> factoryBytes;

private:
    static std::string Args(int a, int b, int c, int d, int e) {
        return "(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d) +
               "," + std::to_string(e) + ")";
    }
    void Mark(const std::string& s) {
        // Locked for one entry only, not for a whole hook; a longer hold would hide the overlaps
        // the marks are meant to reveal.
        std::lock_guard<std::mutex> lock(mtxLog);
        log.push_back(s);
    }
    // A device write of several requests: the end mark comes after a yield, so an unlocked caller
    // on another thread would show up between the marks.
    int Hook(const std::string& s, int nResult) {
        Mark(s);
        std::this_thread::yield();
        Mark("end " + s);
        return nResult;
    }

    // Taken inside the sequence lock by EnsureOpen and SetSpeed, so code holding it must not ask
    // for the sequence lock.
    std::mutex mtxLog;
    std::vector<std::string> log;
};

}  // namespace orvalix::test
