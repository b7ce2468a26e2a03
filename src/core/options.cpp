// put_Option and get_Option: the camera object's switchboard of option codes.
#include "core/base_impl.h"
#include "core/deep_format.h"
#include "core/library_thread.h"
#include "core/raw_formats.h"
#include "helper/pl_hlper_base.h"
#include "pipeline/flat_field_control.h"
#include "pipeline/image_pipeline.h"
#include "usb/ezusb.h"

namespace orvalix {

namespace {

constexpr uint64_t kMflagFormat9 = MFLAG_PIXFMT_9;
// Demosaic values run from 0 to this number inclusive; put_Option answers E_INVALIDARG for others.
constexpr uint32_t kMaxDemosaic = 3;

// Which option codes exist.
bool IsOption(unsigned nCode) {
    // Codes fill one range with a hole at 2, and OPTION_BLACKLEVEL_RAW is tested on its own.
    // get_Option asks here before its switch, so a new code needs both a case there and a place in
    // this test; put_Option relies on its default case instead.
    return (nCode >= OPTION_NOFRAME_TIMEOUT && nCode <= OPTION_DFC && nCode != 2) || nCode == OPTION_BLACKLEVEL_RAW;
}

// Quarter turns swap the image's width and height; 0 and 180 do not. OPTION_ROTATE compares the
// old and new angle with this to decide whether the stream must restart.
bool IsSideways(int nDegrees) { return nDegrees == 90 || nDegrees == 270; }

}  // namespace

// Runs fn on the pipeline record in use (the 8-bit one when it exists, else the 16-bit one) under
// the helper's locks; E_UNEXPECTED without a record.
template <class Fn>
int BaseImpl::OnPipeline(Fn&& fn) {
    // Both locks stay held until fn returns, so fn should be short. Keep the order, sequence lock
    // before record lock: a path that took them the other way round could deadlock with this one.
    PLHlperBase::SequenceLock seq(*pHelper);
    PLHlperBase::RecordLock rec(*pHelper);
    if (pHelper->pPipeline8) return fn(*pHelper->pPipeline8);
    if (pHelper->pPipeline16) return fn(*pHelper->pPipeline16);
    return E_UNEXPECTED;
}

// A stopped camera takes the change at once and gets S_OK; a running one hands it to Restart.
// Callers capture locals by reference in fnChange, so it must not be kept beyond this call.
int BaseImpl::RestartIfStreaming(bool bOpenSensor, bool bKeepRegion, const std::function<void()>& fnChange) {
    if (!bStarted.load()) {
        fnChange();
        return S_OK;
    }
    return Restart(bOpenSensor, bKeepRegion, fnChange);
}

int BaseImpl::get_ProcessFlags(unsigned char* pFlags) {
    if (!pFlags) return E_POINTER;
    *pFlags = 0;
    // The result of OnPipeline is dropped on purpose of the contract here: without a pipeline
    // record the flags stay 0 and the caller still gets S_OK.
    OnPipeline([&](auto& p) {
        *pFlags = ParamLoad(p.params.nProcFlags);
        return S_OK;
    });
    return S_OK;
}

// The answers follow a pattern: E_NOTIMPL when the model lacks the feature, E_INVALIDARG for a bad
// value, E_UNEXPECTED when the state forbids the change, and S_FALSE where a case finds the value
// already in force. Switch-like options fold any nonzero value to 1.
int BaseImpl::put_Option(unsigned int nOption, int nValue) {
    const uint64_t nFlags = pModelInfoV2->nFlag;
    const bool bDeepModel = (nFlags & kDeepFormatFlags) != 0;
    switch (nOption) {
        case OPTION_NOFRAME_TIMEOUT:
            bNoFrameTimeoutOption = nValue ? 1 : 0;
            nNoFrameSync = 0;
            return S_OK;
        case OPTION_PROCESSMODE: return put_ProcessMode(nValue);
        case OPTION_RAW:
            // Raw mode decides how many bytes a queued frame holds and how CopyImage reads it, so
            // it cannot change under a running stream.
            if (bStarted.load()) return E_UNEXPECTED;
            bRaw = nValue ? 1 : 0;
            return S_OK;
        case OPTION_HISTOGRAM:
            bHistogramOption = nValue ? 1 : 0;
            return S_OK;
        // The option is only 0 or nonzero, so it is first turned into a concrete pixel format that
        // the model has, then handled like a format switch.
        case OPTION_BITDEPTH: {
            if (!bDeepModel) return E_NOTIMPL;
            int nTarget = -1;
            if (nValue == 0) {
                // Zero asks for 8 bits: RAW8 is preferred, and PIXFMT_GMCY8 is used only by models
                // without it.
                if (nFlags & MFLAG_RAW8) nTarget = PIXFMT_RAW8;
                else if (nFlags & kMflagFormat9) nTarget = PIXFMT_GMCY8;
            } else {
                static constexpr struct { uint64_t nFlag; int nFormat; } kDeep[] = {
                    {MFLAG_RAW10, PIXFMT_RAW10}, {MFLAG_RAW12, PIXFMT_RAW12}, {MFLAG_RAW14, PIXFMT_RAW14},
                    {MFLAG_RAW16, PIXFMT_RAW16}, {MFLAG_PIXFMT_10, PIXFMT_GMCY12}};
                // The first row whose flag the model carries wins, so the table order is a
                // preference: a model with both RAW10 and RAW12 gets RAW10.
                for (const auto& d : kDeep)
                    if (nFlags & d.nFlag) {
                        nTarget = d.nFormat;
                        break;
                    }
            }
            // Still -1 when a deep model has no format of the requested kind, for example no 8-bit
            // format for the value 0.
            if (nTarget < 0) return E_INVALIDARG;
            if (nTarget == pHelper->nPixelFormat.load()) return S_FALSE;
            return SwitchPixelFormat(static_cast<uint8_t>(nTarget));
        }
        case OPTION_FAN:
            if (nValue < 0 || nValue > 0xFFFF) return E_INVALIDARG;
            return put_FanSpeed(nValue);
        case OPTION_TEC: return put_Tec(nValue ? 1 : 0);
        case OPTION_LINEAR:
        case OPTION_CURVE: {
            // One bit is changed and the whole flag byte written back, so the other stages keep
            // their setting. With flags 0 from a missing record, the byte passed on holds this bit
            // alone or nothing.
            unsigned char nProc = 0;
            get_ProcessFlags(&nProc);
            const uint8_t nBit = nOption == OPTION_LINEAR ? PROC_LINEAR : PROC_CURVE;
            nProc = static_cast<unsigned char>(nValue ? (nProc | nBit) : (nProc & ~nBit));
            return put_ProcessFlags(nProc);
        }
        case OPTION_TRIGGER: return PutTriggerMode(nValue);
        case OPTION_RGB: {
            if (nValue < 0 || nValue > OUTFMT_GREY16) return E_INVALIDARG;
            // The two 16-bit outputs need a deep model and the two grey ones a mono model, so
            // OUTFMT_GREY16 must pass both tests.
            if ((nValue == OUTFMT_RGB48 || nValue == OUTFMT_GREY16) && !bDeepModel) return E_NOTIMPL;
            if ((nValue == OUTFMT_GREY8 || nValue == OUTFMT_GREY16) && !(nFlags & MFLAG_MONO)) return E_NOTIMPL;
            // Queued frames carry no output format of their own; pulling reads it from the helper,
            // so it may change only while the stream is stopped.
            if (bStarted.load()) return E_UNEXPECTED;
            pHelper->nOutputFormat = static_cast<uint32_t>(nValue);
            return S_OK;
        }
        case OPTION_COLORMATRIX: {
            const uint8_t bOn = nValue ? 1 : 0;
            // The exchange stores the switch and fetches the old state in one atomic step, so the
            // matrix is sent only on a real flip. Off sends the identity, which leaves the three
            // channels unmixed.
            if (pHelper->bColorMatrixOn.exchange(bOn) != bOn) {
                static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
                pHelper->put_ColorMatrix(bOn ? pHelper->aColorMatrix : kIdentity);
            }
            return S_OK;
        }
        case OPTION_WBGAIN: {
            const uint8_t bOn = nValue ? 1 : 0;
            // Same scheme as the colour matrix: only a flip sends gains, and off sends the unity
            // value 256 for the three channels.
            if (pHelper->bInitWBGainOn.exchange(bOn) != bOn) {
                static constexpr int32_t kUnity[3] = {256, 256, 256};
                pHelper->put_InitWBGain(bOn ? pHelper->aInitWBGain : kUnity);
            }
            return S_OK;
        }
        case OPTION_TECTARGET: return put_TecTarget(nValue);
        case OPTION_PIPELINE_BIT2:
            return OnPipeline([&](auto& p) {
                // The option is the inverse of the stored bit: 0 sets ORIENT_AE_NO_GAIN and
                // anything else clears it. The remaining orientation bits in the same word are
                // kept.
                const uint32_t n = ParamLoad(p.params.nOrientFlags);
                ParamStore(p.params.nOrientFlags, nValue == 0 ? (n | ORIENT_AE_NO_GAIN) : (n & ~ORIENT_AE_NO_GAIN));
                return S_OK;
            });
        case OPTION_FRAMERATE: return SetLimit(nValue);
        case OPTION_DEMOSAIC:
        case OPTION_DEMOSAIC_VIDEO:
        case OPTION_DEMOSAIC_STILL: {
            if (nFlags & MFLAG_MONO) return E_NOTIMPL;
            // The still setting exists only for models that list still resolutions; the combined
            // option is accepted without them.
            if (nOption == OPTION_DEMOSAIC_STILL && pModelInfoV2->nStillCount == 0) return E_NOTIMPL;
            return OnPipeline([&](auto& p) {
                // This check sits inside the lambda, so a camera without a pipeline record answers
                // E_UNEXPECTED even for a value out of range.
                if (nValue < 0 || static_cast<uint32_t>(nValue) > kMaxDemosaic) return E_INVALIDARG;
                const uint32_t v = static_cast<uint32_t>(nValue);
                if (nOption == OPTION_DEMOSAIC_VIDEO) {
                    p.nDemosaicVideo = v;
                    return S_OK;
                }
                if (nOption == OPTION_DEMOSAIC_STILL) {
                    p.nDemosaicStill = v;
                    return S_OK;
                }
                // The combined option is unchanged only if both paths already hold the value. With
                // video 1 and still 2, putting 1 is still a change and sets still to 1.
                if (p.nDemosaicVideo.load() == v && p.nDemosaicStill.load() == v) return S_FALSE;
                p.nDemosaicVideo = v;
                p.nDemosaicStill = v;
                return S_OK;
            });
        }
        case OPTION_BLACKLEVEL: {
            if (!(pHelper->nModelFlags & MFLAG_BLACKLEVEL)) return E_NOTIMPL;
            if (nValue < 0 || nValue > 0xFFFF) return E_INVALIDARG;
            uint32_t nLevel = static_cast<uint32_t>(nValue);
            // In an 8-bit format the value is in 8-bit units; the helper keeps the deepest depth's.
            if (bDeepModel && !IsHighBitDepthFormat(pHelper->nPixelFormat.load()))
                nLevel <<= DeepestFormatOf(nFlags).nShiftTo8;
            // The shift can push a value that passed the first test beyond 16 bits. With a shift
            // of 4, 0x0FFF becomes 0xFFF0 and passes, while 0x1000 becomes 0x10000 and is refused
            // instead of being cut to 0 by the cast.
            if (nLevel > 0xFFFF) return E_INVALIDARG;
            return pHelper->PutBlackLevel(static_cast<uint16_t>(nLevel));
        }
        case OPTION_BLACKLEVEL_RAW:
            if (!(pHelper->nModelFlags & MFLAG_BLACKLEVEL)) return E_NOTIMPL;
            if (nValue < 0 || nValue > 0xFFFF) return E_INVALIDARG;
            // The value is already in the helper's stored units, so no shift is applied whatever
            // the pixel format.
            return pHelper->PutBlackLevel(static_cast<uint16_t>(nValue));
        case OPTION_WORKER_THREADS:
            if (bStarted.load()) return E_UNEXPECTED;
            pHelper->bWorkerThreads = nValue ? 1 : 0;
            return S_OK;
        case OPTION_BINNING: {
            // 0x81 is stored as 1, so the two spellings compare equal below. The low seven bits
            // must be 1 to 4 and bit 7 may be set: 0x82 passes with 2, while 0x80 (0) and 0x85 (5)
            // are refused.
            const int nBin = nValue == 0x81 ? 1 : nValue;
            if (nBin < 0 || nBin > 0xFF || (nBin & 0x7F) < 1 || (nBin & 0x7F) > 4) return E_INVALIDARG;
            if (nBin == pUsbDevice->nBin.load()) return S_FALSE;
            // The new bin and the two control words change as one step, inside the restart when
            // streaming. These are the same two setters that OPTION_FFC and OPTION_DFC use.
            return RestartIfStreaming(false, false, [&] {
                pUsbDevice->nBin = static_cast<uint8_t>(nBin);
                pHelper->SetControlWord(-1);
                pHelper->SetControlWord2(-1);
            });
        }
        case OPTION_ROTATE: {
            if (nValue != 0 && nValue != 90 && nValue != 180 && nValue != 270) return E_INVALIDARG;
            int32_t nOld = 0;
            if (pHelper->get_Rotate(&nOld) != S_OK) return E_UNEXPECTED;
            // A change between upright and sideways swaps the image size and so needs a restart
            // when streaming: 0 to 90 does, while 0 to 180 or 90 to 270 is applied to the running
            // stream.
            if (IsSideways(nOld) != IsSideways(nValue)) {
                const int r = RestartIfStreaming(false, false, [&] { pHelper->put_Rotate(nValue); });
                return r == S_FALSE ? S_OK : r;
            }
            // The frame size stays the same here, so the stream keeps running. S_FALSE from the
            // helper is reported as S_OK.
            const int r = pHelper->put_Rotate(nValue);
            return r == S_FALSE ? S_OK : r;
        }
        case OPTION_CG:
            if (!(nFlags & (MFLAG_HZ | MFLAG_REAPPLY_ROI | MFLAG_MONO))) return E_NOTIMPL;
            // The helper's argument is the inverse of the option: 0 passes 1 and anything else
            // passes 0. get_Option inverts it back.
            return pHelper->PutConversionGain(nValue == 0 ? 1 : 0);
        case OPTION_PIXEL_FORMAT: {
            if (nValue < 0 || nValue > PIXFMT_UYVY) return E_INVALIDARG;
            // The format must be in the helper's own list; the range test before it only guards
            // the cast to 8 bits.
            if (!FormatListHas(pHelper->bFormat, pHelper->nFormatCount, static_cast<uint8_t>(nValue))) return E_NOTIMPL;
            // With a single format in the list there is nothing to switch to, so this too counts
            // as no change.
            if (nValue == pHelper->nPixelFormat.load() || pHelper->nFormatCount <= 1) return S_FALSE;
            return SwitchPixelFormat(static_cast<uint8_t>(nValue));
        }
        case OPTION_FFC:
        case OPTION_DFC:
            // The helper calls the done callback after its locks are released.
            return nOption == OPTION_FFC ? pHelper->SetControlWord(nValue) : pHelper->SetControlWord2(nValue);
        case OPTION_AE_HW:
            if (!(nFlags & (MFLAG_CCD748 | MFLAG_REAPPLY_ROI | MFLAG_MONO))) return E_NOTIMPL;
            if (nValue < -1 || nValue > 1) return E_INVALIDARG;
            if (nValue == nAeHardware.load()) return S_FALSE;
            nAeHardware = nValue;
            // The value is stored on each model that passes the tests, but only those with
            // MFLAG_HW_AE have it sent to the device.
            if (nFlags & MFLAG_HW_AE) PushAeToDevice();
            return S_OK;
        default: return E_INVALIDARG;
    }
}

// Changes the trigger mode with the stream stopped, then starts it again if it was running. The
// checks all come before the first side effect, so a refused call leaves the stream and the mode
// as they were.
int BaseImpl::PutTriggerMode(int nValue) {
    const uint64_t nFlags = pModelInfoV2->nFlag;
    if (nValue < 0 || nValue > 2) return E_INVALIDARG;
    if (!(nFlags & (MFLAG_TRIGGER_SOFT | MFLAG_TRIGGER_EXT))) return E_NOTIMPL;
    // Mode 1 needs the software trigger and mode 2 the external one; a model with just one of them
    // refuses the other. Mode 0 passes for either.
    if ((nValue == 1 && !(nFlags & MFLAG_TRIGGER_SOFT)) || (nValue == 2 && !(nFlags & MFLAG_TRIGGER_EXT)))
        return E_NOTIMPL;
    if (nValue == pUsbDevice->nTriggerMode.load()) return S_FALSE;
    // A call from one of the library's own threads may not stop and restart the stream. Asking for
    // the current mode is answered before this test, so it gets S_FALSE there too.
    if (IsLibraryThread()) return RPC_E_WRONG_THREAD;
    // Taken before the stop, since it decides further down whether the stream is started again.
    const bool bWasStarted = bStarted.load();
    if (bWasStarted) StopStream();
    ResetCounting();
    pUsbDevice->nTriggerMode = static_cast<uint8_t>(nValue);
    // The exposure stored for the new mode reaches the sensor.
    pHelper->put_ExpoTime(nValue ? pHelper->nTriggerExpoTime.load() : pHelper->nExpoTime.load());
    // Sent after the mode and exposure are stored, so the push comes when both are in place.
    if (nFlags & MFLAG_HW_AE) PushAeToDevice();
    if (!bWasStarted) return S_OK;
    // The started flag is raised and the device resynchronised before the stream starts, not
    // after.
    bStarted = 1;
    pUsbDevice->Resync();
    // A failed start leaves the camera stopped but in the new trigger mode. The caller sees E_FAIL
    // whatever code StartStream gave.
    if (StartStream(false, false) != S_OK) {
        StopStream();
        return E_FAIL;
    }
    return S_OK;
}

// Reads back in the form put_Option takes, undoing the same inversions and shifts. An unknown code
// is refused before the model is looked at, and the cases handled here write *pValue only on
// success.
int BaseImpl::get_Option(unsigned int nOption, int* pValue) {
    if (!pValue) return E_POINTER;
    if (!IsOption(nOption)) return E_INVALIDARG;
    const uint64_t nFlags = pModelInfoV2->nFlag;
    const bool bDeepModel = (nFlags & kDeepFormatFlags) != 0;
    switch (nOption) {
        case OPTION_NOFRAME_TIMEOUT: *pValue = bNoFrameTimeoutOption.load(); return S_OK;
        case OPTION_PROCESSMODE: return get_ProcessMode(pValue);
        case OPTION_RAW: *pValue = bRaw.load(); return S_OK;
        case OPTION_HISTOGRAM: *pValue = bHistogramOption.load(); return S_OK;
        case OPTION_BITDEPTH:
            if (!bDeepModel) return E_NOTIMPL;
            *pValue = IsHighBitDepthFormat(pHelper->nPixelFormat.load()) ? 1 : 0;
            return S_OK;
        case OPTION_FAN: return get_FanSpeed(pValue);
        case OPTION_TEC: {
            // Read into a local, so a failed read leaves the caller's value alone and any nonzero
            // state comes back as 1.
            int n = 0;
            const int r = get_Tec(&n);
            if (r == S_OK) *pValue = n ? 1 : 0;
            return r;
        }
        case OPTION_LINEAR:
        case OPTION_CURVE: {
            // Without a pipeline record the flags read as 0, so both options report 0 with S_OK
            // rather than an error.
            unsigned char nProc = 0;
            get_ProcessFlags(&nProc);
            *pValue = (nProc & (nOption == OPTION_LINEAR ? PROC_LINEAR : PROC_CURVE)) ? 1 : 0;
            return S_OK;
        }
        case OPTION_TRIGGER: *pValue = pUsbDevice->nTriggerMode.load(); return S_OK;
        case OPTION_RGB: *pValue = static_cast<int>(pHelper->nOutputFormat.load()); return S_OK;
        case OPTION_COLORMATRIX: *pValue = pHelper->bColorMatrixOn.load(); return S_OK;
        case OPTION_WBGAIN: *pValue = pHelper->bInitWBGainOn.load(); return S_OK;
        case OPTION_TECTARGET: return get_TecTarget(pValue);
        case OPTION_PIPELINE_BIT2:
            return OnPipeline([&](auto& p) {
                *pValue = (ParamLoad(p.params.nOrientFlags) & ORIENT_AE_NO_GAIN) ? 0 : 1;
                return S_OK;
            });
        case OPTION_FRAMERATE: *pValue = static_cast<int>(GetLimit()); return S_OK;
        case OPTION_DEMOSAIC:
        case OPTION_DEMOSAIC_VIDEO:
        case OPTION_DEMOSAIC_STILL:
            if (nFlags & MFLAG_MONO) return E_NOTIMPL;
            if (nOption == OPTION_DEMOSAIC_STILL && pModelInfoV2->nStillCount == 0) return E_NOTIMPL;
            // The combined option has one answer only when both paths agree. Video 1 with still 2
            // gives E_INVALIDARG, unless the model has no still resolutions, in which case the
            // video value is returned.
            return OnPipeline([&](auto& p) {
                const uint32_t nVideo = p.nDemosaicVideo.load(), nStill = p.nDemosaicStill.load();
                if (nOption == OPTION_DEMOSAIC_VIDEO) *pValue = static_cast<int>(nVideo);
                else if (nOption == OPTION_DEMOSAIC_STILL) *pValue = static_cast<int>(nStill);
                else if (pModelInfoV2->nStillCount == 0) *pValue = static_cast<int>(nVideo);
                else if (nVideo != nStill) return E_INVALIDARG;
                else *pValue = static_cast<int>(nVideo);
                return S_OK;
            });
        case OPTION_BLACKLEVEL: {
            if (!(pHelper->nModelFlags & MFLAG_BLACKLEVEL)) return E_NOTIMPL;
            // Undoes the shift of put_Option in an 8-bit format: with a shift of 4, a stored
            // 0x0FF0 reads as 0xFF. Bits below the shift are lost, so 0x0FF7 reads as 0xFF too;
            // OPTION_BLACKLEVEL_RAW returns the whole value.
            uint32_t n = pHelper->nBlackLevel.load();
            if (bDeepModel && !IsHighBitDepthFormat(pHelper->nPixelFormat.load())) n >>= DeepestFormatOf(nFlags).nShiftTo8;
            *pValue = static_cast<int>(n);
            return S_OK;
        }
        case OPTION_BLACKLEVEL_RAW:
            if (!(pHelper->nModelFlags & MFLAG_BLACKLEVEL)) return E_NOTIMPL;
            *pValue = pHelper->nBlackLevel.load();
            return S_OK;
        case OPTION_WORKER_THREADS: *pValue = pHelper->bWorkerThreads.load(); return S_OK;
        case OPTION_BINNING: *pValue = pUsbDevice->nBin.load(); return S_OK;
        case OPTION_ROTATE: {
            int32_t n = 0;
            const int r = pHelper->get_Rotate(&n);
            if (r == S_OK) *pValue = n;
            return r;
        }
        case OPTION_CG:
            if (!(pHelper->nModelFlags & MFLAG_CG)) return E_NOTIMPL;
            *pValue = pHelper->GetConversionGain() ? 0 : 1;
            return S_OK;
        case OPTION_PIXEL_FORMAT: *pValue = pHelper->nPixelFormat.load(); return S_OK;
        case OPTION_FFC:
        case OPTION_DFC:
            // Both states are derived from the pipeline record, so without one the answer is
            // E_UNEXPECTED.
            return OnPipeline([&](auto& p) {
                *pValue = static_cast<int>(nOption == OPTION_FFC ? GetFfcOption(&p) : GetDfcOption(&p));
                return S_OK;
            });
        case OPTION_AE_HW: *pValue = nAeHardware.load(); return S_OK;
        default: return E_INVALIDARG;
    }
}

// The operations that are options.
int BaseImpl::get_BitDepth(int* pValue) { return get_Option(OPTION_BITDEPTH, pValue); }
int BaseImpl::put_BitDepth(int nValue) { return put_Option(OPTION_BITDEPTH, nValue ? 1 : 0); }
int BaseImpl::get_PixelFormat(int* pValue) { return get_Option(OPTION_PIXEL_FORMAT, pValue); }
int BaseImpl::put_PixelFormat(int nValue) { return put_Option(OPTION_PIXEL_FORMAT, nValue); }
int BaseImpl::get_Ffc(int* pValue) { return get_Option(OPTION_FFC, pValue); }
int BaseImpl::put_Ffc(int nValue) { return put_Option(OPTION_FFC, nValue); }
int BaseImpl::get_Dfc(int* pValue) { return get_Option(OPTION_DFC, pValue); }
int BaseImpl::put_Dfc(int nValue) { return put_Option(OPTION_DFC, nValue); }

// Mode 1 means that white balance is the one stage set under the mask; with a further stage bit
// set the comparison fails and the mode is 0.
int BaseImpl::get_ProcessMode(int* pMode) {
    if (!pMode) return E_POINTER;
    unsigned char nProc = 0;
    get_ProcessFlags(&nProc);
    *pMode = (nProc & PROC_STAGE_MASK) == PROC_WB ? 1 : 0;
    return S_OK;
}

}  // namespace orvalix
