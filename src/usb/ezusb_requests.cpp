// The vendor requests of CEzusb: system state, ISP/sensor registers, ST4, factory data, EEPROM,
// UART, LED and versions. Each holds the connection lock shared for its transfers.
#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "usb/ezusb.h"
#include "usb/request_encoding.h"

namespace orvalix {

using usb::kAck;
using usb::kRequestIn;
using usb::kRequestOut;

void CEzusb::LogFailedTransfer(int nResult, int nLine) { LogControlErrorChecked(nResult, nLine); }

// Takes the connection lock shared and leaves the exchange to AckRequestHeld, which takes no lock
// itself and so must run under one that is already held.
bool CEzusb::AckRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, const char* pszOperation, int nLine,
                        AckLog eLog) {
    usb::ConnectionLock::Shared lock(lockConnection);
    return AckRequestHeld(bRequest, wValue, wIndex, pszOperation, nLine, eLog);
}

// Even a register write goes out as an IN transfer: the parameters travel in wValue and wIndex,
// and the single byte read back is the device's answer. True means exactly that one byte arrived
// and equals kAck (8).
bool CEzusb::AckRequestHeld(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, const char* pszOperation, int nLine,
                            AckLog eLog) {
    uint8_t nReply = 0;
    const int r = Send(kRequestIn, bRequest, wValue, wIndex, &nReply, 1);
    const bool bLog = IsDeviceLogEnabled();
    // With no handle nothing was sent, so there is no libusb code to report; only FunctionOnly
    // callers get a log entry.
    if (r == kNoHandle) {
        if (bLog && eLog == AckLog::FunctionOnly) LogFunctionError(pszOperation);
        return false;
    }
    if (r < 0) {
        if (bLog) {
            if (eLog == AckLog::Standard || eLog == AckLog::Both) LogControlError(r, nLine);
            if (eLog == AckLog::FunctionOnly || eLog == AckLog::Both) LogFunctionError(pszOperation);
        }
        return false;
    }
    // The transfer itself worked but the reply is empty or another byte. No libusb error exists
    // here, so the operation is logged by name whatever eLog says.
    if (r < 1 || nReply != kAck) {
        if (bLog) LogFunctionError(pszOperation);
        return false;
    }
    return true;
}

// The request has no data stage, so success is a result of 0; only a negative result is a failure.
bool CEzusb::bSystemInit(uint8_t nState) {
    usb::ConnectionLock::Shared lock(lockConnection);
    if (!pUsbHandle) return false;
    if (IsDeviceLogEnabled()) LogMessage("bSystemInit, %hhu", nState);
    const int r = Send(kRequestOut, VR_SYSTEM_INIT, nState, usb::kSystemInitIndex, nullptr, 0);
    if (r < 0) LogFailedTransfer(r, __LINE__);
    return r >= 0;
}

// The two reply bytes are not examined: a transfer that does not fail counts as success, whatever
// it returned.
bool CEzusb::bSysFini() {
    usb::ConnectionLock::Shared lock(lockConnection);
    if (!pUsbHandle) return false;
    if (IsDeviceLogEnabled()) LogMessage("bSysFini");
    uint8_t aReply[2] = {};
    return Send(kRequestIn, VR_SYSTEM_FINI, 0, 0, aReply, sizeof aReply) >= 0;
}

// The result of the transfer is dropped, so the caller cannot tell whether the request arrived.
void CEzusb::ResetHW() {
    usb::ConnectionLock::Shared lock(lockConnection);
    if (!pUsbHandle) return;
    if (IsDeviceLogEnabled()) LogMessage("ResetHW");
    Send(kRequestOut, VR_RESET_HW, 0, 0, nullptr, 0);
}

bool CEzusb::Sync() { return AckRequest(VR_SYNC, 0, 0, "Sync", __LINE__, AckLog::Both); }

// Sends the same read twice and takes the value from the second. wValue carries the mask itself
// and wIndex the register XORed with it: with mask 0x5A3C, register 0x0010 goes out as 0x5A2C.
// *pValue is written only on success.
bool CEzusb::ReadIspRegister(uint16_t nReg, uint16_t* pValue) {
    if (!pValue) return false;
    usb::ConnectionLock::Shared lock(lockConnection);
    if (!pUsbHandle) return false;
    const uint16_t wMask = Mask();
    const uint16_t wIndex = static_cast<uint16_t>(nReg ^ wMask);
    uint8_t aReply[2] = {};
    int r = Send(kRequestIn, VR_READ_REGISTER, wMask, wIndex, aReply, sizeof aReply);
    // One byte is enough here because the content of the first reply is thrown away.
    if (r < 1) {
        LogFailedTransfer(r, __LINE__);
        return false;
    }
    // The shared lock stays held during the pause, so an exclusive holder cannot come between the
    // two reads.
    Clock().SleepMs(1);
    // The value comes from the second read; both of its bytes must have arrived.
    std::memset(aReply, 0, sizeof aReply);
    r = Send(kRequestIn, VR_READ_REGISTER, wMask, wIndex, aReply, sizeof aReply);
    // The reply is big-endian, so bytes 0x12, 0x34 give 0x1234; a lone first byte would yield
    // 0x1200.
    if (r < 2) {
        LogFailedTransfer(r, __LINE__);
        return false;
    }
    *pValue = static_cast<uint16_t>((aReply[0] << 8) | aReply[1]);
    return true;
}

// Value and register are XORed with one mask word, fetched once so that both fields agree. With
// mask 0x5A3C, writing 1 to register 0x0010 sends wValue 0x5A3D and wIndex 0x5A2C.
bool CEzusb::WriteIspRegister(uint16_t nReg, uint16_t nValue) {
    const uint16_t wMask = Mask();
    return AckRequest(VR_WRITE_REGISTER, static_cast<uint16_t>(nValue ^ wMask), static_cast<uint16_t>(nReg ^ wMask),
                      "WriteIspRegister", __LINE__);
}

bool CEzusb::WriteSensorRegister(uint16_t nReg, uint16_t nValue) {
    const uint16_t wMask = Mask();
    return AckRequest(VR_WRITE_SENSOR_REGISTER, static_cast<uint16_t>(nValue ^ wMask),
                      static_cast<uint16_t>(nReg ^ wMask), "WriteSensorRegister", __LINE__);
}

// Unlike WriteSensorRegister, this sends the register number unmasked. The reply is a value byte
// followed by an acknowledge byte, so the result lies in 0..255.
bool CEzusb::ReadSensorRegister(uint16_t nReg, uint16_t* pValue) {
    if (!pValue) return false;
    usb::ConnectionLock::Shared lock(lockConnection);
    uint8_t aReply[2] = {};
    const int r = Send(kRequestIn, VR_READ_SENSOR_REGISTER, 0, nReg, aReply, sizeof aReply);
    if (r == kNoHandle) return false;
    if (r < 0) {
        LogFailedTransfer(r, __LINE__);
        return false;
    }
    // The value is stored before the acknowledge is looked at.
    if (r >= 1) *pValue = aReply[0];
    // After a false return from here *pValue may already have changed, so callers must go by the
    // return value.
    if (r < 2 || aReply[1] != kAck) {
        if (IsDeviceLogEnabled()) LogFunctionError("ReadSensorRegister");
        return false;
    }
    return true;
}

// Nothing is returned: a refused block leaves no trace, and a failed transfer shows only in the
// log. A zero length is sent even with a null pointer.
void CEzusb::WriteBlock(uint32_t nLength, const uint8_t* pData) {
    // The length travels as the 16-bit wLength; a longer block would be cut, so it is not sent.
    if (nLength > 0xFFFF || (nLength && !pData)) return;
    usb::ConnectionLock::Shared lock(lockConnection);
    // The cast only satisfies the non-const buffer parameter; an OUT transfer reads from the
    // buffer.
    const int r = Send(kRequestOut, VR_WRITE_BLOCK, 0, 0, const_cast<uint8_t*>(pData), static_cast<uint16_t>(nLength));
    if (r < 0 && r != kNoHandle) LogFailedTransfer(r, __LINE__);
}

// A result of 0 is ambiguous: it is either the byte itself or a failed or empty transfer.
uint8_t CEzusb::ReadInfoByte() {
    usb::ConnectionLock::Shared lock(lockConnection);
    uint8_t nByte = 0;
    const int r = Send(kRequestIn, VR_READ_INFO_BYTE, 0, 0, &nByte, 1);
    return r >= 1 ? nByte : 0;
}

// The pulse length is split into units of 30 ms and a remainder: 1000 ms becomes wValue 33 and
// wIndex 10. Arguments are checked before the handle, so bad ones give E_INVALIDARG even when no
// device is open.
int CEzusb::ST4PlusGuide(uint32_t nDirection, uint32_t nDurationMs) {
    const std::optional<usb::St4Setup> setup = usb::EncodeSt4Duration(nDurationMs);
    // The direction is part of the request code; beyond 4 it would name another request.
    if (nDirection > 4 || !setup) return E_INVALIDARG;
    usb::ConnectionLock::Shared lock(lockConnection);
    const int r = Send(kRequestOut, static_cast<uint8_t>(VR_ST4_GUIDE + nDirection), setup->wValue, setup->wIndex,
                       nullptr, 0);
    if (r == kNoHandle) return E_UNEXPECTED;
    if (r < 0) {
        LogFailedTransfer(r, __LINE__);
        return E_FAIL;
    }
    return S_OK;
}

// A failed or empty transfer reads the same as a device that reports no pulse.
bool CEzusb::ST4PlusGuideState() {
    usb::ConnectionLock::Shared lock(lockConnection);
    uint8_t nState = 0;
    const int r = Send(kRequestIn, VR_ST4_STATE, 0, 0, &nState, 1);
    return r >= 1 && nState != 0;
}

// One request code serves two steps: a 4-byte read at offset 0 gives the length, then chunked
// reads fetch the data. pBuffer_ must hold kFactoryDataMax bytes, since all of it is cleared
// first. After a 0 return it may still contain chunks that arrived before the failure.
uint32_t CEzusb::ReadFactoryData(uint8_t* pBuffer_) {
    if (!pBuffer_) return 0;
    std::memset(pBuffer_, 0, usb::kFactoryDataMax);
    usb::ConnectionLock::Shared lock(lockConnection);
    uint8_t aLength[4] = {};
    if (Send(kRequestIn, VR_READ_FACTORY_DATA, 0, 0, aLength, sizeof aLength) != 4) return 0;
    const uint32_t nLength = static_cast<uint32_t>(aLength[0]) | (static_cast<uint32_t>(aLength[1]) << 8) |
                             (static_cast<uint32_t>(aLength[2]) << 16) | (static_cast<uint32_t>(aLength[3]) << 24);
    // Bounding the length before the addition below keeps a huge value from wrapping around there.
    if (nLength < 1 || nLength > usb::kFactoryDataMax) return 0;
    // The serial record's 32 bytes are read beyond the stated length, within the buffer: length
    // 100 reads 132 bytes, while 8180 is capped at 8192.
    const uint32_t nTotal = std::min(nLength + usb::kSerialRecordBytes, usb::kFactoryDataMax);
    uint32_t nOffset = 0;
    while (nOffset < nTotal) {
        const uint16_t nChunk = static_cast<uint16_t>(std::min(nTotal - nOffset, usb::kFactoryChunkMax));
        const int r = Send(kRequestIn, VR_READ_FACTORY_DATA, static_cast<uint16_t>(nOffset), 0, pBuffer_ + nOffset,
                           nChunk);
        // An empty chunk must end the loop as well, since the offset would never advance.
        if (r <= 0) {
            if (r < 0 && r != kNoHandle) LogFailedTransfer(r, __LINE__);
            return 0;
        }
        // A short chunk advances by what arrived; libusb never reports more than was asked.
        nOffset += static_cast<uint32_t>(r);
    }
    return nTotal;
}

// The range checks make the casts to 16 bits lossless. A non-negative result is the number of
// bytes transferred, which may be less than nLength; a closed device gives the same E_INVALIDARG
// as a bad argument.
int CEzusb::ReadEeprom(uint32_t nAddress, uint8_t* pBuffer_, uint32_t nLength) {
    if (nAddress > 0xFFFF || nLength > 0xFFFF || (nLength && !pBuffer_)) return E_INVALIDARG;
    usb::ConnectionLock::Shared lock(lockConnection);
    const int r = Send(kRequestIn, VR_READ_EEPROM, static_cast<uint16_t>(nAddress), 0, pBuffer_,
                       static_cast<uint16_t>(nLength));
    if (r == kNoHandle) return E_INVALIDARG;
    return r < 0 ? usb::MapUsbError(r) : r;
}

// Returns like ReadEeprom: a byte count, or a code from MapUsbError.
int CEzusb::WriteEeprom(uint32_t nAddress, const uint8_t* pBuffer_, uint32_t nLength) {
    if (nAddress > 0xFFFF || nLength > 0xFFFF || (nLength && !pBuffer_)) return E_INVALIDARG;
    usb::ConnectionLock::Shared lock(lockConnection);
    const int r = Send(kRequestOut, VR_WRITE_EEPROM, static_cast<uint16_t>(nAddress), 0,
                       const_cast<uint8_t*>(pBuffer_), static_cast<uint16_t>(nLength));
    if (r == kNoHandle) return E_INVALIDARG;
    return r < 0 ? usb::MapUsbError(r) : r;
}

// The count returned may be short or 0, so callers must use it rather than nLength.
int CEzusb::ReadUart(uint8_t* pBuffer_, uint32_t nLength) {
    if (nLength > 0xFFFF || (nLength && !pBuffer_)) return E_INVALIDARG;
    usb::ConnectionLock::Shared lock(lockConnection);
    const int r = Send(kRequestIn, VR_READ_UART, 0, 0, pBuffer_, static_cast<uint16_t>(nLength));
    if (r == kNoHandle) return E_INVALIDARG;
    return r < 0 ? usb::MapUsbError(r) : r;
}

int CEzusb::WriteUart(const uint8_t* pBuffer_, uint32_t nLength) {
    if (nLength > 0xFFFF || (nLength && !pBuffer_)) return E_INVALIDARG;
    usb::ConnectionLock::Shared lock(lockConnection);
    const int r = Send(kRequestOut, VR_WRITE_UART, 0, 0, const_cast<uint8_t*>(pBuffer_),
                       static_cast<uint16_t>(nLength));
    if (r == kNoHandle) return E_INVALIDARG;
    return r < 0 ? usb::MapUsbError(r) : r;
}

// The period travels in wValue, while LED and state share wIndex: LED 3 in state 2 gives 0x0302.
// Failures are not reported.
void CEzusb::SetLedState(uint16_t nLed, uint16_t nState, uint16_t nPeriod) {
    usb::ConnectionLock::Shared lock(lockConnection);
    Send(kRequestOut, VR_SET_LED, nPeriod, usb::EncodeLedIndex(nLed, nState), nullptr, 0);
}

// The array parameter is really a pointer, hence the null check; it must have room for 16 bytes.
// On failure it is left untouched.
int CEzusb::ReadVersion(uint8_t bRequest, char aVersion[16]) {
    if (!aVersion) return E_POINTER;
    usb::ConnectionLock::Shared lock(lockConnection);
    uint8_t aReply[16] = {};
    const int r = Send(kRequestIn, bRequest, 0, 0, aReply, sizeof aReply);
    if (r <= 0) {
        if (r < 0 && r != kNoHandle) LogFailedTransfer(r, __LINE__);
        return E_FAIL;
    }
    // A full 16-byte answer carries no terminator of its own; a shorter one gets one.
    std::memcpy(aVersion, aReply, static_cast<size_t>(r));
    // Callers must limit their reading to 16 characters, because a full answer stays unterminated.
    if (r < 16) aVersion[r] = '\0';
    return S_OK;
}

// Takes the number from the USB device descriptor, not from a vendor request. It is binary-coded
// decimal, so 0x0210 means 2.10; 0 also stands for no handle or a failed read.
uint16_t CEzusb::GetDeviceRevision() {
    usb::ConnectionLock::Shared lock(lockConnection);
    if (!pUsbHandle) return 0;
    libusb_device* pDevice = libusb_get_device(pUsbHandle);
    libusb_device_descriptor desc{};
    if (!pDevice || libusb_get_device_descriptor(pDevice, &desc) != 0) return 0;
    return desc.bcdDevice;
}

}  // namespace orvalix
