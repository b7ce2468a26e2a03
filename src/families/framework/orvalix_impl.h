// OrvalixImpl<CFam, ESize>: the API side of a camera family. It builds the camera object with the
// family's frame size, name and resolution table, answers the family information operations from
// the family's constants and fills the family operations of BaseImpl with the framework's forms.
// The concrete class of a family (Impl<F>, family_impl.h) derives from it and from CFam.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <new>
#include <span>

#include "core/base_impl.h"
#include "core/log.h"
#include "core/raw_formats.h"
#include "families/framework/family_args.h"
#include "families/framework/family_constants.h"
#include "families/framework/frame_decoding.h"
#include "helper/pl_hlper_base.h"
#include "pipeline/image_pipeline.h"

namespace orvalix {

// A family's resolution type: it stands for the family's resolution table, full size first.
template <Family F>
struct eSize {
    static constexpr Family kFamily = F;
    static constexpr std::span<const ResolutionEntry> kTable = ProductLineOf(F).sizes;
};

template <class T>
concept HasSensorStart = requires(T& f) { { f.StartSensor(uint32_t{}) } -> std::convertible_to<bool>; };
template <class T>
concept HasSensorStop = requires(T& f) { f.StopSensor(); };
template <class T>
concept HasResolutionSwitch = requires(T& f) { { f.SwitchSensorResolution(uint32_t{}, bool{}) } -> std::convertible_to<bool>; };

// The range answers of a family: written into every non-null pointer.
inline int WriteExpTimeRange(Family f, unsigned int* pMin, unsigned int* pMax, unsigned int* pDef) {
    const FamilyConstants& c = ConstantsOf(f);
    if (pMin) *pMin = c.nExpoMin;
    if (pMax) *pMax = c.nExpoMax;
    if (pDef) *pDef = c.nExpoDefault;
    return S_OK;
}

inline int WriteExpoAGainRange(Family f, unsigned short* pMin, unsigned short* pMax, unsigned short* pDef) {
    if (pMin) *pMin = 100;
    if (pMax) *pMax = ConstantsOf(f).nGainMax;
    if (pDef) *pDef = 100;
    return S_OK;
}

template <class CFam, class ESize>
class OrvalixImpl : public BaseImpl {
    static_assert(ESize::kFamily == CFam::kFamily);
    static constexpr Family kFamily = ESize::kFamily;

public:
    explicit OrvalixImpl(const FamilyArgs& a)
        : BaseImpl(ConstantsOf(kFamily).nFrameBytes, a.pModel, a.pszKeyRoot, ProductLineOf(kFamily).pszName,
                   ESize::kTable.data()) {}

    // ---- information operations ----

    int get_PixelSize(unsigned int nIndex, float* pX, float* pY) override {
        if (pModelInfoV2 == nullptr || nIndex >= pModelInfoV2->nPreviewCount || nIndex >= ESize::kTable.size())
            return E_INVALIDARG;
        if (pX == nullptr && pY == nullptr) return E_POINTER;
        const ResolutionEntry& e = ESize::kTable[nIndex];
        const ProductLine& line = ProductLineOf(kFamily);
        const float fNum = static_cast<float>(e.nRatioNumerator), fDen = static_cast<float>(e.nRatioDenominator);
        if (pX) *pX = fNum * line.fPixelSizeX / fDen;
        if (pY) *pY = fNum * line.fPixelSizeY / fDen;
        return S_OK;
    }

    int put_ProcessMode(int nMode) override {
        if (nMode == 0) return put_ProcessFlags(0xFF);
        if (nMode == 1) return put_ProcessFlags(0x01);
        return E_INVALIDARG;
    }

    int get_DefColorMatrix(double aMatrix[9]) override {
        if (aMatrix == nullptr) return E_POINTER;
        const ColorDefaults* p = ConstantsOf(kFamily).pColor;
        for (int i = 0; i < 9; ++i) aMatrix[i] = p ? p->aMatrix[i] : 0.0;
        return S_OK;
    }

    int get_DefInitWBGain(int aGain[3]) override {
        if (aGain == nullptr) return E_POINTER;
        const ColorDefaults* p = ConstantsOf(kFamily).pColor;
        for (int i = 0; i < 3; ++i) aGain[i] = p ? p->aGain[i] : 0;
        return S_OK;
    }

    // ---- family operations ----

    // The complementary-colour CCD families turn their frame into a Bayer mosaic in place; the
    // other families' frames need no fixing.
    void ConvertRawFrame(uint8_t* pData, int32_t nWidth, int32_t nHeight, uint8_t nPixelFormat) override {
        if constexpr (families::ConvertsComplementaryColor(kFamily))
            families::ConvertComplementaryColorFrame(Helper(), pData, Helper().nFrameBytes, nWidth, nHeight,
                                                     nPixelFormat);
    }

    // The frame through the pipeline entry point of the family's form into pOut, a buffer of the
    // delivery thread (push or pull, whichever is smaller). pWide is passed on with no size, so
    // the entry points never write it.
    bool DecodeFrame(uint8_t* pRaw, uint8_t nPixelFormat, uint8_t* pOut, uint16_t* pWide, const int32_t* pWindow,
                     uint8_t nDecimation) override {
        families::DecodeBuffers b;
        b.pRaw = pRaw;
        b.nRawBytes = Helper().nFrameBytes;
        b.pOut = pOut;
        b.nOutBytes = std::min(OutputBufferBytes(0), OutputBufferBytes(nSizeIndex.load()));
        b.pWide = pWide;
        b.pWindow = pWindow;
        b.nDecimation = nDecimation;
        return families::DecodeFrameIn(families::DecodeFormOf(kFamily), Helper(), nPixelFormat, b);
    }

    // The helper's geometry for the resolution (and, in the complementary-colour families, the work
    // buffer for their largest frame), then the family's start-up sequence; false when the family
    // has none, memory is short or the start fails. A family of one size always opens at it; an
    // index beyond a larger table is refused.
    bool OpenSensor(uint32_t nResolutionIndex) override {
        if constexpr (ESize::kTable.size() == 1) {
            nResolutionIndex = 0;
        } else {
            if (nResolutionIndex >= ESize::kTable.size()) return false;
            pSensor->nResolutionIndex = static_cast<int32_t>(nResolutionIndex);
        }
        const ResolutionEntry& e = ESize::kTable[nResolutionIndex];
        pSensor->SetGeometry(nResolutionIndex, e.nWidth, e.nHeight);
        if constexpr (families::ConvertsComplementaryColor(kFamily)) {
            constexpr SensorSize s = LargestSizeOf(kFamily);
            if (!Helper().EnsureScratch(families::ComplementaryScratchBytes(s.nWidth, s.nHeight))) return false;
        }
        if constexpr (StandInValuesOf(kFamily) != nullptr)
            if (!bStandInsLogged.exchange(true))
                LogMessage("%s: %s hold stand-in values, not the maker's", FamilyName(kFamily),
                           StandInValuesOf(kFamily));
        if constexpr (HasSensorStart<CFam>) {
            pSensor->BeginStartupSequence();
            const bool bStarted = pSensor->StartSensor(nResolutionIndex);
            return pSensor->EndStartupSequence() && bStarted;
        }
        return false;
    }

    // The family's stop sequence, then the device closes.
    void CloseSensor() override {
        if constexpr (HasSensorStop<CFam>) pSensor->StopSensor();
        pSensor->CEzusb::Close();
    }

    // A family without a switch cannot read a frame at another resolution: its sensor keeps
    // sending frames of the streaming size.
    bool SwitchResolution(uint32_t nResolutionIndex, bool bKeepBrightness) override {
        if constexpr (HasResolutionSwitch<CFam>) return pSensor->SwitchSensorResolution(nResolutionIndex, bKeepBrightness);
        return false;
    }
    bool CanSwitchResolution() const override { return HasResolutionSwitch<CFam>; }

    // The helper's still read into pOut (the delivery thread's still buffer of OutputBufferBytes(0)
    // bytes); pRawCopy, when given, must hold the raw frame at the helper's current format.
    int64_t ReadAndProcessFrame(uint8_t* pOut, uint16_t* pRawCopy, uint8_t nBits, const std::atomic<uint8_t>* pRun,
                                int32_t nOutWidth, int32_t nOutHeight, int32_t nRawWidth, int32_t nRawHeight,
                                uint32_t nResolutionIndex) override {
        size_t nRawCopyBytes = 0;
        if (pRawCopy != nullptr && nRawWidth > 0 && nRawHeight > 0) {
            const uint8_t f = Helper().nPixelFormat.load();
            nRawCopyBytes = static_cast<size_t>(nRawWidth) * static_cast<size_t>(nRawHeight) *
                            kRawBytesPerPixel[f < 12 ? f : 0];
        }
        const StillResult r = Helper().ReadAndProcessFrame(pOut, OutputBufferBytes(0),
                                                          reinterpret_cast<uint8_t*>(pRawCopy), nRawCopyBytes, nBits,
                                                          pRun, nOutWidth, nOutHeight, nRawWidth, nRawHeight,
                                                          nResolutionIndex);
        return static_cast<int64_t>(r.Packed());
    }

    int get_FpgaVersion(char fpgaver[16]) override {
        if (fpgaver == nullptr) return E_POINTER;
        if (!pSensor->EnsureOpen()) return E_UNEXPECTED;
        if constexpr (DeviceOf(kFamily) != DeviceKind::Sony) {
            return E_NOTIMPL;
        } else {
            uint16_t nWord = 0;
            if (!pSensor->ReadIspRegister(0xFEFF, &nWord)) return E_FAIL;
            std::snprintf(fpgaver, 8, "%hu.%hu", static_cast<unsigned short>(nWord >> 8),
                          static_cast<unsigned short>(nWord & 0xFF));
            return S_OK;
        }
    }

    unsigned int GetMaxFrameRate() override {
        return ConstantsOf(kFamily).fps.At(static_cast<int32_t>(nSizeIndex.load()));
    }
    unsigned int GetMaxFrameRateAt(int nIndex) override { return ConstantsOf(kFamily).fps.At(nIndex); }

    int put_ProcessFlags(unsigned char nFlags) override {
        PLHlperBase::RecordLock rec(*pSensor);
        if (pSensor->pPipeline8 != nullptr) {
            SetPipelineProcessFlags(pSensor->pPipeline8, nFlags);
            return S_OK;
        }
        if constexpr (IsHighBitDepthFamily(kFamily)) {
            if (pSensor->pPipeline16 != nullptr) {
                SetPipelineProcessFlags(pSensor->pPipeline16, nFlags);
                return S_OK;
            }
        }
        return E_UNEXPECTED;
    }

protected:
    // The family's part of the object; set at the end of construction.
    CFam* pSensor = nullptr;
    // The stand-in note is logged once per camera object (once per open).
    std::atomic<bool> bStandInsLogged{false};

    PLHlperBase& Helper() noexcept { return static_cast<PLHlperBase&>(*pSensor); }

    // The factory's arguments with the key path this object built (null when it built none).
    FamilyArgs WithKeyPath(FamilyArgs a) const {
        a.pszKeyPath = bKeyName ? szKeyName : nullptr;
        return a;
    }

    // The construction steps after both parts exist: the pipeline record, the pointers between
    // the parts, the board settings. A record that cannot be built fails the construction.
    void FinishConstruction(CFam& sensor) {
        sensor.CreatePipeline(nullptr, 0, 0);
        if (sensor.pPipeline8 == nullptr && sensor.pPipeline16 == nullptr) throw std::bad_alloc();
        pSensor = &sensor;
        pUsbDevice = static_cast<CEzusb*>(&sensor);
        pHelper = static_cast<PLHlperBase*>(&sensor);
        constexpr uint8_t nQuirks = ConstantsOf(kFamily).nQuirks;
        if constexpr ((nQuirks & kPackedRegWrite) != 0) sensor.bPackedRegWrite = 1;
        if constexpr ((nQuirks & kRevisionOne) != 0) sensor.nRevision = 1;
    }
};

}  // namespace orvalix
