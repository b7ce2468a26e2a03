// PLHlper<CFam>: the sensor-hook side of a camera family. It turns each hook of PLHlperBase into
// work on the device part of the same object (CFam derives from its device class first and from
// PLHlper<CFam> second), storing no pointer: it reaches the device part by a static down-cast.
// It writes the family's construction constants into the helper when it is built.
//
// Hooks a family fills with its own code are ordinary overrides in CFam; the family operations
// the shared bodies call (SetReadoutSpeed, SetLineLength, SetExposureLines, InitSensor) are
// found by concepts, so a family without them keeps the framework's default.
#pragma once

#include <cstdint>

#include "families/framework/board_open.h"
#include "families/framework/ccd_gain.h"
#include "families/framework/family_args.h"
#include "families/framework/family_constants.h"
#include "families/framework/shared_hooks.h"
#include "helper/pl_hlper_base.h"
#include "usb/ezusb_boards.h"

namespace orvalix {

struct OrvalixFrameBuffer;

template <class T>
concept HasReadoutSpeed = requires(T& f) { f.SetReadoutSpeed(uint16_t{}, bool{}); };
template <class T>
concept HasLineLength = requires(T& f) { f.SetLineLength(uint16_t{}); };
template <class T>
concept HasExposureLines = requires(T& f) { { f.SetExposureLines(uint32_t{}) } -> std::convertible_to<int>; };
template <class T>
concept HasInitSensor = requires(T& f) { f.InitSensor(); };

// Whether a family's open ends with the board's start-up state sequence.
constexpr bool OpensWithSystemInit(Family f) {
    return !((f >= Family::Cmos01 && f <= Family::Cmos07) || (f >= Family::Cmos09 && f <= Family::Cmos13));
}

template <class CFam>
class PLHlper : public PLHlperBase {
public:
    // The helper part of the family object; the family's constants are in place when this returns,
    // before the pipeline record is built.
    explicit PLHlper(const FamilyArgs& a)
        : PLHlperBase(a.pszKeyPath, C().nBayer, LargestSizeOf(CFam::kFamily).nWidth,
                      LargestSizeOf(CFam::kFamily).nHeight, static_cast<uint8_t>(a.nOpenFlag & 0xFF),
                      (C().nQuirks & kToneCurve) ? 1 : 0, Line().nFlag, C().nResolutionCount,
                      static_cast<uint16_t>(Line().nMaxSpeed), static_cast<uint16_t>(Line().nFanLevels),
                      C().nFrameBytes, (C().nQuirks & kNoPipeOption) ? 0 : 1) {
        StoreFamilyConstants();
    }

    // ---- hooks with one body in every family ----

    bool IsUsb3() override { return dev().IsUsb3(); }
    bool IsTriggerMode() override { return dev().nTriggerMode.load() != 0; }
    bool IsNewRevision() override { return dev().IsNewRevision(); }

    void ApplyPendingRoi(OrvalixFrameBuffer* pFrame) override;
    void GetSensorRoi(RECT* pRect) override {
        if (pRect == nullptr) return;
        *pRect = dev().NormalizeRoi(dev().GetRoi());
    }
    void GetOutputSize(int32_t* pWidth, int32_t* pHeight) override;

    int IspSetMatrix(const double aMatrix[9]) override { return dev().IspSetMatrix(aMatrix) ? S_OK : E_FAIL; }
    int IspSetWB(const int32_t aGain[3]) override {
        return dev().IspSetWB(aGain[0], aGain[1], aGain[2]) ? S_OK : E_FAIL;
    }
    int IspSetBB(const uint16_t aLevel[3]) override {
        dev().IspSetBB(aLevel[0], aLevel[1], aLevel[2]);
        return S_OK;
    }
    int IspSetLut(const uint16_t* pTable) override {
        dev().IspSetLut(pTable, IspLutBitsOf(CFam::kFamily));
        return S_OK;
    }
    int IspSetAWBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h, int32_t) override {
        dev().IspSetAWBRect(x, w, y, h);
        return S_OK;
    }
    int IspSetAERect(uint16_t x, uint16_t w, uint16_t y, uint16_t h, int32_t) override {
        dev().IspSetAERect(x, w, y, h);
        return S_OK;
    }
    int IspSetABBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h, int32_t) override {
        dev().IspSetABBRect(x, w, y, h);
        return S_OK;
    }

    // ---- framework forms (a family with its own body overrides them) ----

    // Opens a closed device in the family's form (start sequence, board poll), loads the factory
    // data once and re-applies the cooler settings.
    bool EnsureOpen() override;

    // One raw frame of the frame's size (its sensor rectangle when given) behind a 4-byte tail.
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                  const std::atomic<uint8_t>* pRunFlag) override {
        return families::ReadFrameShared(dev(), *this, pFrame, nWidth, nHeight, pSensorRect, pRunFlag);
    }

    void SetSpeed(uint16_t nLevel, bool bForce) override;

    int SetExposureTime(uint32_t nMicroseconds) override {
        if constexpr (HasExposureLines<CFam>) return self().SetExposureLines(nMicroseconds);
        return E_NOTIMPL;
    }

    // The CCD front end's gain code; a family with its own gain overrides this.
    bool SetGain(uint16_t nPercent) override {
        constexpr Family f = CFam::kFamily;
        if constexpr (HasCcdFrontEndGain(f))
            return dev().WriteRegister(5, CcdGainToAfeCode(nPercent));
        return false;
    }

    // Restarts the sensor with the start-up tables of the pixel format now in use, in the
    // families that do so; no step's result is looked at.
    void SetBitDepth(bool bHigh) override {
        if constexpr (RestartsForBitDepth(CFam::kFamily) && HasInitSensor<CFam>) {
            SequenceLock lock(*this);
            dev().bSystemInit(0);
            self().InitSensor();
            ApplyGain();
            ForceExposure();
            dev().Sync();
            dev().bSystemInit(3);
        } else {
            PLHlperBase::SetBitDepth(bHigh);
        }
    }

    // The bridge's fan switch on the families that have one; every non-zero level is on.
    int SetFanSpeed(uint16_t nLevel) override {
        if constexpr (HasSwitchedFan(CFam::kFamily))
            return dev().WriteIspRegister(0x0C00, nLevel != 0 ? 1 : 0) ? S_OK : E_UNEXPECTED;
        return PLHlperBase::SetFanSpeed(nLevel);
    }

    // Reads the factory record with the device's request, once per camera object.
    void LoadFactoryData() {
        PLHlperBase::LoadFactoryData([this](uint8_t* pBuffer, size_t nSize) -> size_t {
            return nSize >= kFactoryDataMaxBytes ? dev().ReadFactoryData(pBuffer) : 0;
        });
    }

protected:
    CFam& self() noexcept { return static_cast<CFam&>(*this); }
    // 'auto': CFam is incomplete where PLHlper<CFam> is its base.
    auto& dev() noexcept { return static_cast<typename CFam::Device&>(self()); }

private:
    // Used only in member bodies, where CFam is complete.
    static constexpr const FamilyConstants& C() { return ConstantsOf(CFam::kFamily); }
    static constexpr const ProductLine& Line() { return ProductLineOf(CFam::kFamily); }
    void StoreFamilyConstants();
};

template <class CFam>
void PLHlper<CFam>::StoreFamilyConstants() {
    constexpr Family f = CFam::kFamily;
    constexpr const FamilyConstants& c = ConstantsOf(f);
    constexpr const ResolutionEntry& first = ProductLineOf(f).sizes[0];
    nGainMin = 100;
    nGainMax = c.nGainMax;
    nGainDefault = 100;
    nExpoMin = c.nExpoMin;
    nExpoMax = c.nExpoMax;
    nExpoDefault = c.nExpoDefault;
    nExpoTime = c.nExpoDefault;
    nTriggerExpoTime = TriggerExpoTimeOf(f);
    nAeMaxExpoTime = 350000;
    nAeMaxGain = 500;
    nSpeed = c.nSpeed;
    nTecTarget = 0;
    nResIndex = 0;
    nFrameWidth = first.nWidth;
    nFrameHeight = first.nHeight;
    nRawWidth = static_cast<int32_t>(first.nWidth);
    nRawHeight = static_cast<int32_t>(first.nHeight);
    nBlackLevel = FirstBlackLevelOf(f);
    if (c.pColor != nullptr)
        for (int i = 0; i < 3; ++i) aInitWBGain[i] = c.pColor->aGain[i];
    if constexpr ((c.nQuirks & kRawFormat9) != 0) nPixelFormat = PIXFMT_GMCY8;
}

template <class CFam>
void PLHlper<CFam>::ApplyPendingRoi(OrvalixFrameBuffer* pFrame) {
    RECT rcRequested{}, rcNormal{};
    const bool bChanged = dev().TakeRoi(&rcRequested, &rcNormal, false);
    if (bChanged) {
        rcNormal = dev().NormalizeRoi(rcRequested);
        std::lock_guard lock(dev().mtxDevice);
        dev().rcRoiNormal = rcNormal;
    }
    if (pFrame != nullptr) {
        const int32_t aReq[4] = {rcRequested.left, rcRequested.top, rcRequested.right, rcRequested.bottom};
        const int32_t aNorm[4] = {rcNormal.left, rcNormal.top, rcNormal.right, rcNormal.bottom};
        for (int i = 0; i < 4; ++i) {
            pFrame->rcRoi[i] = aReq[i];
            pFrame->rcSensor[i] = aNorm[i];
        }
    }
    if (bChanged) dev().ApplyRoi(rcNormal);
}

template <class CFam>
void PLHlper<CFam>::GetOutputSize(int32_t* pWidth, int32_t* pHeight) {
    const RECT rc = dev().GetRoi();
    int64_t w = nFrameWidth, h = nFrameHeight;
    if (rc.left != 0 || rc.top != 0 || rc.right != 0 || rc.bottom != 0) {
        w = int64_t{rc.right} - rc.left;
        h = int64_t{rc.bottom} - rc.top;
    }
    const int32_t nBin = dev().nBin.load() & 0x7F;
    if (nBin > 1) {
        w /= nBin;
        h /= nBin;
        w -= w & 1;
        h -= h & 1;
    }
    if (pWidth != nullptr) *pWidth = static_cast<int32_t>(w);
    if (pHeight != nullptr) *pHeight = static_cast<int32_t>(h);
}

template <class CFam>
bool PLHlper<CFam>::EnsureOpen() {
    constexpr Family f = CFam::kFamily;
    constexpr families::BoardPoll poll = families::BoardPollOf(f);
    if constexpr (poll.nBoardId != 0 || families::SendsOwnStartSequence(f)) {
        constexpr families::OpenForm form{!families::SendsOwnStartSequence(f) && OpensWithSystemInit(f),
                                          families::SendsOwnStartSequence(f), poll};
        return families::EnsureOpenWithForm(dev(), *this, form);
    } else {
        return families::EnsureOpenShared(dev(), *this, OpensWithSystemInit(f));
    }
}

template <class CFam>
void PLHlper<CFam>::SetSpeed(uint16_t nLevel, bool bForce) {
    if constexpr (HasReadoutSpeed<CFam>) {
        self().SetReadoutSpeed(nLevel, bForce);
    } else {
        if (!bForce && nLevel == nSpeed.load()) return;
        nSpeed = nLevel;
        if constexpr (HasLineLength<CFam>) self().SetLineLength(nLevel);
        ForceExposure();
    }
}

}  // namespace orvalix
