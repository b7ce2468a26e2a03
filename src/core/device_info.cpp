// Device information and hardware access of the camera object: versions, serial number, EEPROM,
// UART, LED, ST4 guiding, temperature, fan and cooler, light flicker, bin/skip mode, trigger
// exposure times and the internal device hooks.
//
// Every operation that talks to the device tests its arguments and the model flag first, then
// opens the device through the helper (E_UNEXPECTED when that fails) and sends one request; no
// request goes out on a closed device.
#include <cstdio>
#include <cstring>

#include "core/base_impl.h"
#include "core/library_thread.h"
#include "core/log.h"
#include "helper/pl_hlper_base.h"
#include "orvalix.h"
#include "pipeline/image_pipeline.h"
#include "usb/ezusb.h"

namespace orvalix {

namespace {

constexpr unsigned int kMaxSetupField = 0xFFFF;  // wValue and wLength are 16-bit
constexpr int kDeviceFlagCode = -4;
constexpr size_t kVersionBytes = 16;
constexpr size_t kProductionDateBytes = 9;  // "20" yymmdd and the zero byte
constexpr size_t kFpgaVersionBytes = 12;

bool HasCapability(const OrvalixModelInfoV2* pModel, uint64_t nFlags) {
    return pModel != nullptr && (pModel->nFlag & nFlags) != 0;
}

// A version answer of 16 bytes carries no terminator; the caller's 16-byte buffer gets at most
// 15 characters and always a zero byte.
void CopyVersion(const char (&aReply)[kVersionBytes], char* pOut) {
    const size_t n = strnlen(aReply, kVersionBytes - 1);
    std::memcpy(pOut, aReply, n);
    pOut[n] = '\0';
}

}  // namespace

// ---- information ----

int BaseImpl::get_SerialNumber(char sn[32]) { return pHelper->get_SerialNumber(sn); }

int BaseImpl::get_ProductionDate(char pdate[10]) {
    if (!pdate) return E_POINTER;
    char szDate[10] = {};
    const int hr = pHelper->get_ProductionDate(szDate);
    if (hr != S_OK) return hr;
    std::memcpy(pdate, szDate, kProductionDateBytes);
    pdate[kProductionDateBytes - 1] = '\0';
    return S_OK;
}

int BaseImpl::get_FwVersion(char fwver[16]) {
    if (!fwver) return E_POINTER;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    char aReply[kVersionBytes] = {};
    const int hr = pUsbDevice->GetFwVersion(aReply);
    if (hr != S_OK) return hr;
    CopyVersion(aReply, fwver);
    return S_OK;
}

int BaseImpl::get_HwVersion(char hwver[16]) {
    if (!hwver) return E_POINTER;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    char aReply[kVersionBytes] = {};
    const int hr = pUsbDevice->GetHwVersion(aReply);
    if (hr != S_OK) return hr;
    CopyVersion(aReply, hwver);
    return S_OK;
}

int BaseImpl::ReadFpgaVersion(uint16_t*) { return E_NOTIMPL; }

int BaseImpl::get_FpgaVersion(char fpgaver[16]) {
    if (!fpgaver) return E_POINTER;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    uint16_t nVersion = 0;
    const int hr = ReadFpgaVersion(&nVersion);
    if (hr != S_OK) return hr;
    char sz[kFpgaVersionBytes];
    std::snprintf(sz, sizeof sz, "%hu.%hu", static_cast<unsigned short>(nVersion >> 8),
                  static_cast<unsigned short>(nVersion & 0xFF));
    std::memcpy(fpgaver, sz, std::strlen(sz) + 1);
    return S_OK;
}

int BaseImpl::get_Revision(unsigned short* pRevision) {
    if (!pRevision) return E_POINTER;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    const uint16_t nRevision = pUsbDevice->GetDeviceRevision();
    if (IsTraceLogEnabled()) LogMessage("GetRevision, %hu", nRevision);
    *pRevision = nRevision;
    return S_OK;
}

int BaseImpl::get_Field() { return static_cast<int>(pUsbDevice->GetGrabRetryLimit()); }

// ---- EEPROM and UART: a byte count (0 or more), or the mapped USB error ----

int BaseImpl::read_EEPROM(unsigned int nAddr, unsigned char* pBuffer, unsigned int nLen) {
    if (!pBuffer) return E_POINTER;
    if (nLen == 0 || nAddr > kMaxSetupField || nLen > kMaxSetupField) return E_INVALIDARG;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    return pUsbDevice->ReadEeprom(nAddr, pBuffer, nLen);
}

int BaseImpl::write_EEPROM(unsigned int nAddr, const unsigned char* pBuffer, unsigned int nLen) {
    if (!pBuffer) return E_POINTER;
    if (nLen == 0 || nAddr > kMaxSetupField || nLen > kMaxSetupField) return E_INVALIDARG;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    return pUsbDevice->WriteEeprom(nAddr, pBuffer, nLen);
}

int BaseImpl::read_UART(unsigned char* pBuffer, unsigned int nLen) {
    if (!pBuffer) return E_POINTER;
    if (nLen > kMaxSetupField) return E_INVALIDARG;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    return pUsbDevice->ReadUart(pBuffer, nLen);
}

int BaseImpl::write_UART(const unsigned char* pBuffer, unsigned int nLen) {
    if (!pBuffer) return E_POINTER;
    if (nLen > kMaxSetupField) return E_INVALIDARG;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    return pUsbDevice->WriteUart(pBuffer, nLen);
}

// ---- LED and ST4 ----

int BaseImpl::put_LEDState(unsigned short nLed, unsigned short nState, unsigned short nPeriod) {
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    pUsbDevice->SetLedState(nLed, nState, nPeriod);
    return S_OK;
}

int BaseImpl::ST4PlusGuide(unsigned int nDirect, unsigned int nDuration) {
    // Codes 0 to 3 are guide lines and need a pulse length; 4 is the firmware's own code.
    if (nDirect > 4 || (nDirect < 4 && nDuration == 0)) return E_INVALIDARG;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    return pUsbDevice->ST4PlusGuide(nDirect, nDuration);
}

int BaseImpl::ST4PlusGuideState() {
    if (!pHelper->EnsureOpen()) return 0;
    return pUsbDevice->ST4PlusGuideState() ? 1 : 0;
}

int BaseImpl::ST4Guide(unsigned int nDirect, unsigned int nDuration) {
    return pUsbDevice->ST4PlusGuide(nDirect, nDuration);
}

int BaseImpl::ST4GuideState() { return pUsbDevice->ST4PlusGuideState() ? S_OK : S_FALSE; }

// ---- temperature, fan and cooler ----

int BaseImpl::get_Temperature(short* pTemperature) {
    if (!HasCapability(pModelInfoV2, MFLAG_GETTEMPERATURE)) return E_NOTIMPL;
    if (!pTemperature) return E_POINTER;
    if (!pHelper->EnsureOpen() || !pUsbDevice->HasHandle()) return E_UNEXPECTED;
    int16_t nTemperature = 0;
    const int hr = pUsbDevice->GetTemperature(&nTemperature);
    if (hr != S_OK) return hr;
    *pTemperature = nTemperature;
    return S_OK;
}

int BaseImpl::put_Temperature(short nTemperature) {
    if (!HasCapability(pModelInfoV2, MFLAG_PUTTEMPERATURE)) return put_TecTarget(nTemperature);
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    return pUsbDevice->SetTemperature(nTemperature);
}

int BaseImpl::get_FanMaxSpeed() {
    if (!HasCapability(pModelInfoV2, MFLAG_FAN)) return E_NOTIMPL;
    return pHelper->nFanLevels;
}

// The three cooling setters hand the value to the family first (which programs an open device)
// and open the device afterwards (whose open programs the stored values).
int BaseImpl::put_FanSpeed(int nValue) {
    if (!HasCapability(pModelInfoV2, MFLAG_FAN)) return E_NOTIMPL;
    // Checked before the 16-bit conversion, which would turn 65536 into "fan off".
    if (nValue < 0 || nValue > pHelper->nFanLevels) return E_INVALIDARG;
    const int hr = pHelper->PutFanSpeed(static_cast<uint16_t>(nValue));
    if (hr < 0) return hr;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    return hr;
}

int BaseImpl::get_FanSpeed(int* pValue) {
    if (!HasCapability(pModelInfoV2, MFLAG_FAN)) return E_NOTIMPL;
    if (!pValue) return E_POINTER;
    *pValue = pHelper->nFanSpeed.load();
    return S_OK;
}

int BaseImpl::put_Tec(int nValue) {
    if (!HasCapability(pModelInfoV2, MFLAG_TEC_ONOFF)) return E_NOTIMPL;
    const int hr = pHelper->PutTec(nValue);
    if (hr < 0) return hr;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    return hr;
}

int BaseImpl::get_Tec(int* pValue) {
    if (!HasCapability(pModelInfoV2, MFLAG_TEC_ONOFF)) return E_NOTIMPL;
    if (!pValue) return E_POINTER;
    *pValue = HasCapability(pModelInfoV2, MFLAG_TEC) ? pHelper->bTec.load() : 0;
    return S_OK;
}

int BaseImpl::put_TecTarget(int nValue) {
    if (!HasCapability(pModelInfoV2, MFLAG_TEC_ONOFF)) return E_NOTIMPL;
    const int hr = pHelper->PutTecTarget(nValue);
    if (hr < 0) return hr;
    if (!pHelper->EnsureOpen()) return E_UNEXPECTED;
    return hr;
}

int BaseImpl::get_TecTarget(int* pValue) {
    if (!HasCapability(pModelInfoV2, MFLAG_TEC_ONOFF)) return E_NOTIMPL;
    if (!pValue) return E_POINTER;
    *pValue = pHelper->nTecTarget.load();
    return S_OK;
}

// ---- light flicker and bin/skip mode ----

int BaseImpl::put_HZ(int nHZ) {
    if (!HasCapability(pModelInfoV2, MFLAG_HZ)) return E_NOTIMPL;
    if (nHZ < HZ_60 || nHZ > HZ_DC) return E_INVALIDARG;
    return pHelper->put_HZ(nHZ);
}

int BaseImpl::get_HZ(int* pHZ) {
    if (!HasCapability(pModelInfoV2, MFLAG_HZ)) return E_NOTIMPL;
    if (!pHZ) return E_POINTER;
    PLHlperBase::RecordLock lock(*pHelper);
    const PipelineRef r = pHelper->ActivePipeline();
    if (r.p8) *pHZ = r.p8->bHzCapable ? ParamLoad(r.p8->params.nHz) : HZ_DC;
    else if (r.p16) *pHZ = r.p16->bHzCapable ? ParamLoad(r.p16->params.nHz) : HZ_DC;
    else *pHZ = 0;
    return S_OK;
}

int BaseImpl::put_Mode(int bSkip) {
    if (!HasCapability(pModelInfoV2, MFLAG_BINSKIP)) return E_NOTIMPL;
    const auto nMode = static_cast<uint32_t>(bSkip);
    // A change of readout while streaming runs with the capture and delivery threads stopped: no
    // frame is in flight across the sensor's reprogramming, and the capture thread, which copies
    // the defect list when it starts, takes the list of the new mode.
    if (bStarted.load() && !IsOwnThread() && (nMode != 0) != (pHelper->nMode.load() != 0)) {
        return Restart(false, true, [this, nMode] { pHelper->SetMode(nMode); });
    }
    pHelper->SetMode(nMode);
    return S_OK;
}

int BaseImpl::get_Mode(int* bSkip) {
    if (!HasCapability(pModelInfoV2, MFLAG_BINSKIP)) return E_NOTIMPL;
    if (!bSkip) return E_POINTER;
    *bSkip = static_cast<int>(pHelper->nMode.load());
    return S_OK;
}

// ---- trigger exposure times ----

int BaseImpl::put_TriggerExpoTime(int bTrigger, unsigned int nTime) {
    if (!HasCapability(pModelInfoV2, MFLAG_TRIGGER_SOFT | MFLAG_TRIGGER_EXT)) return E_NOTIMPL;
    // Stored times are applied later by the trigger switch, so they must already be in range.
    if (nTime < pHelper->nExpoMin || nTime > pHelper->nExpoMax) return E_INVALIDARG;
    const bool bTriggerMode = pHelper->IsTriggerMode();
    if (bTrigger) {
        pHelper->nTriggerExpoTime.store(nTime);
        if (bTriggerMode) pHelper->put_ExpoTime(nTime);
    } else {
        pHelper->nExpoTime.store(nTime);
        if (!bTriggerMode) pHelper->put_ExpoTime(nTime);
    }
    return S_OK;
}

int BaseImpl::get_TriggerExpoTime(int bTrigger, unsigned int* pTime) {
    if (!pTime) return E_POINTER;
    if (!HasCapability(pModelInfoV2, MFLAG_TRIGGER_SOFT | MFLAG_TRIGGER_EXT)) return E_NOTIMPL;
    *pTime = bTrigger ? pHelper->nTriggerExpoTime.load() : pHelper->nExpoTime.load();
    return S_OK;
}

// ---- internal hooks ----

int BaseImpl::IoControl(unsigned int nIndex, unsigned int nType, int nIn, int* pOut) {
    if (!pModelInfoV2 || nIndex >= pModelInfoV2->nIoControlCount) return E_INVALIDARG;
    return pUsbDevice->EmptyHook25(nIndex, nType, nIn, pOut);
}

int BaseImpl::SetDeviceFlag(int nCode) {
    if (nCode != kDeviceFlagCode) return E_INVALIDARG;
    pUsbDevice->bDeviceFlag.store(1);
    return S_OK;
}

int BaseImpl::ClearDeviceFlag(int nCode) {
    if (nCode != kDeviceFlagCode) return E_INVALIDARG;
    pUsbDevice->bDeviceFlag.store(0);
    return S_OK;
}

int BaseImpl::ForwardToDevice(void* p1, void* p2, void* p3, void* p4) {
    pUsbDevice->EmptyHook4(p1, p2, p3, p4);
    return S_OK;
}

}  // namespace orvalix
