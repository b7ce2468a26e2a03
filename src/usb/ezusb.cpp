/*
 * Opens and closes one camera connection and carries its control requests. Open takes the
 * connection lock exclusive, drops any leftover connection and lets OpenLocked find and claim the
 * device, allocate the transfers, poll for readiness and run the handshake; a step that fails just
 * returns false, and Open does the cleanup in one place. Send passes the poll, the handshake and
 * ordinary requests to libusb and notes a vanished device in bGone, which later decides whether
 * the interface is released. The neutral defaults at the end answer for families that override
 * nothing.
 */
#include "usb/ezusb.h"

#include <cstring>

#include "core/camera_id.h"
#include "core/log.h"
#include "usb/firmware_codec.h"

namespace orvalix {

namespace {
constexpr uint32_t kReadyWindowMs = 1000;
constexpr uint32_t kReadyPeriodMs = 200;
constexpr uint32_t kHandshakePauseMs = 10;
}  // namespace

CEzusb::CEzusb(uint32_t nTransferSize_, uint8_t nEndpoint_, const OrvalixModelInfoV2* pModelInfo_, const char* pszId)
    : pModelInfo(pModelInfo_), nTransferSize(nTransferSize_), nEndpoint(nEndpoint_), rng_(std::random_device{}()) {
    if (pszId) {
        std::strncpy(szId, pszId, kIdBytes - 1);
        // strncpy leaves a source of 4095 or more characters unterminated, so the last byte is set
        // by hand.
        szId[kIdBytes - 1] = '\0';
    }
    wRandom = static_cast<uint16_t>(rng_() & 0xFFFF);
}

CEzusb::~CEzusb() { Close(); }

void CEzusb::SeedRandom(uint32_t nSeed) {
    usb::ConnectionLock::Exclusive lock(lockConnection);
    // wRandom has gone to the board in the ready poll and masks later requests, so it must not
    // change while a handle exists.
    if (pUsbHandle) return;
    rng_.seed(nSeed);
    wRandom = static_cast<uint16_t>(rng_() & 0xFFFF);
}

bool CEzusb::IsUsb3() const { return pModelInfo && (pModelInfo->nFlag & MFLAG_USB3) != 0; }
bool CEzusb::IsUsb2() const { return !IsUsb3(); }

bool CEzusb::HasHandle() {
    usb::ConnectionLock::Shared lock(lockConnection);
    return pUsbHandle != nullptr;
}

uint16_t CEzusb::Mask() const { return usb::MaskWord(wRandom); }

int CEzusb::Send(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* pData,
                 uint16_t wLength) {
    if (!pUsbHandle) return kNoHandle;
    // Read once, so the checks before and after the transfer agree even if the sequence begins or
    // ends in between.
    const bool bStartup = bStartupRunning_.load();
    if (bStartup && bStartupBroken_.load()) return LIBUSB_ERROR_TIMEOUT;
    const int r = libusb_control_transfer(pUsbHandle, bmRequestType, bRequest, wValue, wIndex, pData, wLength,
                                          usb::kControlTimeoutMs);
    if (r == LIBUSB_ERROR_NO_DEVICE) bGone.store(true, std::memory_order_relaxed);
    // Other errors, such as a stalled request, leave the start-up sequence running.
    if (bStartup && (r == LIBUSB_ERROR_TIMEOUT || r == LIBUSB_ERROR_NO_DEVICE)) bStartupBroken_.store(true);
    return r;
}

int CEzusb::ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                            uint8_t* pData, uint16_t wLength) {
    usb::ConnectionLock::Shared lock(lockConnection);
    const int r = Send(bmRequestType, bRequest, wValue, wIndex, pData, wLength);
    // kNoHandle lies outside libusb's error range, so callers of Send can tell "nothing sent" from
    // a lost device; outside callers get the libusb code instead.
    return r == kNoHandle ? LIBUSB_ERROR_NO_DEVICE : r;
}

bool CEzusb::Open(bool bSystemInit_) {
    usb::ConnectionLock::Exclusive lock(lockConnection);
    bOpened.store(0);
    // A connection still held (an open without a close) is dropped first, so there is never more
    // than one claim on the device from this object.
    FreeTransfers();
    if (pUsbHandle || pUsbContext) CloseHandleAndContext();
    // Cleared only after the old handle is closed, because CloseHandleAndContext reads the flag to
    // decide whether to release the interface.
    bGone.store(false);
    if (OpenLocked(bSystemInit_)) return true;
    FreeTransfers();
    CloseHandleAndContext();
    return false;
}

bool CEzusb::OpenLocked(bool bSystemInit_) {
    const std::optional<CameraId> id = ParseCameraId(szId);
    if (!id) return false;
    if (libusb_init(&pUsbContext) != 0) {
        // Keeps the cleanup in Open from passing an uninitialised context to libusb_exit.
        pUsbContext = nullptr;
        return false;
    }

    libusb_device** ppList = nullptr;
    const ssize_t nDevices = libusb_get_device_list(pUsbContext, &ppList);
    if (nDevices < 0) return false;
    for (ssize_t i = 0; i < nDevices; ++i) {
        libusb_device* pDevice = ppList[i];
        if (libusb_get_bus_number(pDevice) != id->nBus || libusb_get_device_address(pDevice) != id->nAddress)
            continue;
        // Beyond bus and address the vendor and product id must match too: after a re-plug the
        // address may belong to a foreign device, which must not receive the ready poll.
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(pDevice, &desc) == 0 && desc.idVendor == id->nVid &&
            desc.idProduct == id->nPid) {
            if (libusb_open(pDevice, &pUsbHandle) != 0) pUsbHandle = nullptr;
        }
        // A bus and address name a single device, so the search ends here even when the ids differ
        // or the open failed.
        break;
    }
    // The 1 also drops the list's device references; an opened handle keeps its own, so pUsbHandle
    // stays valid.
    libusb_free_device_list(ppList, 1);
    if (!pUsbHandle) return false;

    const int nClaim = libusb_claim_interface(pUsbHandle, 0);
    bClaimed = nClaim == 0;
    if (nClaim != 0) {
        if (nClaim == LIBUSB_ERROR_NO_DEVICE) bGone.store(true);
        LogFailedTransfer(nClaim, __LINE__);
        return false;
    }

    for (int i = 0; i < kTransferCount; ++i) {
        pTransfer[i] = libusb_alloc_transfer(0);
        if (!pTransfer[i]) return false;
    }
    for (int i = 0; i < kTransferCount; ++i) {
        pBuffer[i].reset(new (std::nothrow) uint8_t[nTransferSize]);
        if (!pBuffer[i]) return false;
    }

    if (!ReadyPoll()) return false;
    Clock().SleepMs(kHandshakePauseMs);
    if (!Handshake()) return false;
    if (!bSystemInit_) return true;
    // The states 1, 0, 1 go out in this order, and the first failure stops the rest and makes Open
    // drop the connection.
    return bSystemInit(1) && bSystemInit(0) && bSystemInit(1);
}

bool CEzusb::ReadyPoll() {
    const uint32_t nStart = Clock().TickMs();
    for (;;) {
        // The unsigned difference survives the tick wrap: from 0xFFFFFF00 to 0x00000100 it gives
        // 512. With instant refusals, requests go out at about 0, 200, 400, 600, 800 and 1000 ms.
        // The window is checked only between requests, so a slow one can run past it.
        if (Clock().TickMs() - nStart > kReadyWindowMs) {
            if (IsDeviceLogEnabled()) LogFunctionError("Open");
            return false;
        }
        uint8_t aReply[2] = {};
        const int r = Send(usb::kRequestIn, VR_READY, wRandom, 0, aReply, sizeof aReply);
        if (r >= 1 && aReply[0] == usb::kAck) return true;
        Clock().SleepMs(kReadyPeriodMs);
    }
}

// Sends 16 random bytes and accepts the device only if it returns the same scrambled form as
// computed here. The draws run in a fixed order, challenge, out code, in code, so a given seed
// repeats the exchange.
bool CEzusb::Handshake() {
    uint8_t aChallenge[16];
    uint8_t aExpected[16];
    uint8_t aAnswer[16] = {};
    for (uint8_t& b : aChallenge) b = static_cast<uint8_t>(rng_() & 0xFF);
    usb::Scramble(aChallenge, aExpected);
    const uint8_t nOutCode = usb::HandshakeOutCode(static_cast<uint32_t>(rng_()));
    const uint8_t nInCode = usb::HandshakeInCode(static_cast<uint32_t>(rng_()));
    if (Send(usb::kRequestOut, nOutCode, 0, 0, aChallenge, sizeof aChallenge) != 16) return false;
    // A short or failed answer is a mismatch, never a comparison with unread bytes.
    if (Send(usb::kRequestIn, nInCode, 0, 0, aAnswer, sizeof aAnswer) != 16) return false;
    return std::memcmp(aAnswer, aExpected, sizeof aAnswer) == 0;
}

void CEzusb::Close() {
    usb::ConnectionLock::Exclusive lock(lockConnection);
    bOpened.store(0);
    if (!pUsbHandle) {
        // CloseInternalHandle leaves the transfers and buffers allocated, so they can still exist
        // without a handle.
        FreeTransfers();
        if (pUsbContext) CloseHandleAndContext();
        return;
    }
    // Both requests need the handle, so they come before the teardown; their results are ignored
    // because the close goes ahead anyway.
    bSystemInit(0);
    bSysFini();
    if (IsDeviceLogEnabled()) LogMessage("Close");
    FreeTransfers();
    CloseHandleAndContext();
}

void CEzusb::CloseInternalHandle() {
    usb::ConnectionLock::Exclusive lock(lockConnection);
    bOpened.store(0);
    CloseHandleAndContext();
}

// No transfer may be in flight here. Open and Close hold the lock exclusive, which waits out a
// running GrabFrame. Cleared pointers make a second call harmless.
void CEzusb::FreeTransfers() {
    for (int i = 0; i < kTransferCount; ++i) {
        if (pTransfer[i]) libusb_free_transfer(pTransfer[i]);
        pTransfer[i] = nullptr;
        pBuffer[i].reset();
    }
}

void CEzusb::CloseHandleAndContext() {
    if (IsDeviceLogEnabled()) LogMessage("CloseInternalHandle");
    if (pUsbHandle) {
        // Released explicitly so the claim is gone when the close returns, not when the kernel
        // gets round to the closed file.
        if (bClaimed && !bGone.load()) libusb_release_interface(pUsbHandle, 0);
        bClaimed = false;
        libusb_close(pUsbHandle);
        pUsbHandle = nullptr;
    }
    // libusb needs the handle closed before its context is destroyed.
    if (pUsbContext) {
        libusb_exit(pUsbContext);
        pUsbContext = nullptr;
    }
}

// ---- defaults of the family operations ----

int CEzusb::SetSensorState(uint16_t) { return E_NOTIMPL; }
void CEzusb::Resync() {}
void CEzusb::EmptyHook4(void*, void*, void*, void*) {}
int CEzusb::GetTemperature(int16_t*) { return E_NOTIMPL; }
int CEzusb::SetTemperature(int16_t) { return E_NOTIMPL; }
uint8_t CEzusb::GetRevisionByte() { return 0; }
uint32_t CEzusb::GetGrabRetryLimit() { return 1; }
bool CEzusb::IsLegacyBoard() { return false; }
void CEzusb::OnCaptureStart() {}
RECT CEzusb::NormalizeRoi(const RECT&) { return RECT{}; }
void CEzusb::ApplyRoi(const RECT&) {}
void CEzusb::EmptyHook13() {}
// Revision 55 still counts as old, 56 as new.
bool CEzusb::IsNewRevision() { return nRevision.load(std::memory_order_relaxed) > 55; }
int CEzusb::EmptyHook25(unsigned int, unsigned int, int, int*) { return E_NOTIMPL; }

}  // namespace orvalix
