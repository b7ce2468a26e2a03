/*
 * Sends register reads and writes in the form each board class expects. CCD register writes use a
 * masked five-byte payload or carry everything in the setup fields, CMOS writes use masked setup
 * fields and wait for an acknowledge, and CEzusbSony splits a 16-bit register address over two
 * such writes. Methods that call Send take the connection lock shared themselves, while those
 * built on AckRequest leave the locking to it.
 */
#include "usb/ezusb_boards.h"

#include "core/log.h"
#include "usb/request_encoding.h"

namespace orvalix {

using usb::kRequestIn;
using usb::kRequestOut;

// ---- CEzusbCcd ----

bool CEzusbCcd::WriteRegister(uint16_t nReg, uint32_t nValue) {
    uint8_t aPayload[5];
    usb::PackCcdRegister(nReg, nValue, aPayload);
    // With the mask word 0x12A5, all five bytes are XORed with 0xA5.
    const uint8_t nMask = static_cast<uint8_t>(Mask() & 0xFF);
    for (uint8_t& b : aPayload) b ^= nMask;
    usb::ConnectionLock::Shared lock(ConnectionMutex());
    const int r = Send(kRequestOut, VR_CCD_WRITE_REGISTER, 0, 0, aPayload, sizeof aPayload);
    // Tested before the general error check because kNoHandle is negative too and would otherwise
    // be logged as a failed transfer.
    if (r == kNoHandle) return false;
    if (r < 0) LogFailedTransfer(r, __LINE__);
    return r >= 0;
}

bool CEzusbCcd::WriteRegisterInSetup(uint8_t nReg, uint32_t nValue) {
    const uint16_t wMask = Mask();
    // Register 0x12 with value 0x345678 gives wValue 0x3456 and wIndex 0x1278 before masking;
    // value bits above 23 are dropped.
    const uint16_t wValue = static_cast<uint16_t>(((nValue >> 8) & 0xFFFF) ^ wMask);
    const uint16_t wIndex = static_cast<uint16_t>(((nReg << 8) | (nValue & 0xFF)) ^ wMask);
    usb::ConnectionLock::Shared lock(ConnectionMutex());
    const int r = Send(kRequestOut, VR_CCD_WRITE_REGISTER, wValue, wIndex, nullptr, 0);
    if (r == kNoHandle) return false;
    if (r < 0) LogFailedTransfer(r, __LINE__);
    return r >= 0;
}

bool CEzusbCcd::WriteAuxRegister(uint16_t nReg, uint16_t nValue) {
    return AckRequest(VR_WRITE_AUX_REGISTER, nValue, nReg, "WriteAuxRegister", __LINE__, AckLog::FunctionOnly);
}

// ---- CEzusbCmos ----

uint8_t CEzusbCmos::GetReadRequest() { return VR_READ_REGISTER; }
uint8_t CEzusbCmos::GetWriteRequest() { return VR_WRITE_REGISTER; }

bool CEzusbCmos::ReadRegister(uint16_t nReg, uint16_t* pValue) {
    if (!pValue) return false;
    // Asked before the lock is taken, so an override does not run inside the shared hold.
    const uint8_t bRequest = GetReadRequest();
    usb::ConnectionLock::Shared lock(ConnectionMutex());
    uint8_t aReply[3] = {};
    const int r = Send(kRequestIn, bRequest, 0, nReg, aReply, sizeof aReply);
    if (r == kNoHandle) return false;
    // Three bytes are requested but two are enough, and the third is ignored. A short answer fails
    // without a log line.
    if (r < 2) {
        if (r < 0) LogFailedTransfer(r, __LINE__);
        return false;
    }
    *pValue = static_cast<uint16_t>((aReply[0] << 8) | aReply[1]);
    return true;
}

bool CEzusbCmos::WriteRegister(uint16_t nReg, uint16_t nValue) {
    const uint16_t wMask = Mask();
    return AckRequest(GetWriteRequest(), static_cast<uint16_t>(nValue ^ wMask), static_cast<uint16_t>(nReg ^ wMask),
                      "WriteRegister", __LINE__);
}

bool CEzusbCmos::WriteAuxRegister(uint16_t nReg, uint16_t nValue) {
    const uint16_t wMask = Mask();
    return AckRequest(VR_WRITE_AUX_REGISTER, static_cast<uint16_t>(nValue ^ wMask),
                      static_cast<uint16_t>(nReg ^ wMask), "WriteAuxRegister", __LINE__, AckLog::FunctionOnly);
}

// ---- CEzusbSony ----

bool CEzusbSony::WriteRegister16(uint16_t nReg, uint16_t nValue) {
    const uint16_t wMask = Mask();
    const uint16_t wValue = static_cast<uint16_t>(nValue ^ wMask);
    // Both halves go out under one hold of the connection, so a close cannot fall between them.
    usb::ConnectionLock::Shared lock(ConnectionMutex());
    // Register 0x3012 goes out as 0x1012, then 0x1130, before masking. AckRequestHeld is needed
    // because this thread already holds the lock shared and must not take it again.
    if (!AckRequestHeld(VR_WRITE_REGISTER, wValue, static_cast<uint16_t>((0x1000 | (nReg & 0xFF)) ^ wMask),
                        "WriteRegister16", __LINE__, AckLog::AckOnly))
        return false;
    return AckRequestHeld(VR_WRITE_REGISTER, wValue, static_cast<uint16_t>((0x1100 | (nReg >> 8)) ^ wMask),
                          "WriteRegister16", __LINE__, AckLog::AckOnly);
}

int CEzusbSony::ReadTemperature(float* pDegC) {
    usb::ConnectionLock::Shared lock(ConnectionMutex());
    uint8_t aReply[2] = {};
    const int r = Send(kRequestIn, VR_READ_TEMPERATURE, 0, 0, aReply, sizeof aReply);
    if (r == kNoHandle) return E_UNEXPECTED;
    if (r < 2) {
        if (r < 0) LogFailedTransfer(r, __LINE__);
        return E_FAIL;
    }
    // A null pDegC still runs the request, so the caller can learn just the status.
    if (pDegC) *pDegC = usb::DecodeTemperature(aReply[0], aReply[1]);
    return S_OK;
}

}  // namespace orvalix
