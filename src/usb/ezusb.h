// CEzusb: the host side of one camera's USB connection. It owns a libusb context and handle of
// its own, re-finds the camera from its id string, proves it is one of the library's cameras
// (ready poll and handshake), keeps the random word that masks register requests, holds the four
// bulk transfers and buffers of the frame grab, and the region-of-interest state shared between the
// API threads and the capture thread. CEzusbCcd, CEzusbCmos and CEzusbSony (ezusb_boards.h) are
// the device bases of the camera families.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>

#include "orvalix.h"
#include "usb/bulk_grab.h"
#include "usb/connection_lock.h"
#include "usb/device_clock.h"
#include "usb/vendor_request.h"

namespace orvalix {

namespace usb {
class DeviceGrabPort;
}

class CEzusb {
public:
    static constexpr int kTransferCount = 4;
    static constexpr size_t kIdBytes = 4096;

    CEzusb(uint32_t nTransferSize, uint8_t nEndpoint, const OrvalixModelInfoV2* pModelInfo, const char* pszId);
    virtual ~CEzusb();
    CEzusb(const CEzusb&) = delete;
    CEzusb& operator=(const CEzusb&) = delete;

    // ---- connection ----
    // Finds the device of szId, checks it is the product the id names, opens it, claims interface
    // 0, prepares the bulk transfers, runs the ready poll and the handshake and, with bSystemInit,
    // the start sequence. A false result has released everything it took.
    bool Open(bool bSystemInit);
    // Ends the connection; safe on a closed object.
    void Close();
    // Releases the handle and the context only.
    void CloseInternalHandle();
    bool IsUsb3() const;
    bool IsUsb2() const;
    // A handle exists (the device is connected), read under the connection lock.
    bool HasHandle();
    // The connection lock. Hold Exclusive to run Open and the family's readiness checks as one step
    // (EnsureOpen); every request takes it shared, so never call a request while holding it shared,
    // and never hold it exclusive inside the grab's event loop.
    usb::ConnectionLock& ConnectionMutex() { return lockConnection; }
    // A LIBUSB_ERROR_NO_DEVICE result was seen on this connection.
    bool IsGone() const { return bGone.load(std::memory_order_relaxed); }
    // A start-up sequence: from Begin to End, the first request that times out or finds no device
    // ends it, and every later request fails at once unsent (a start that cannot reach the device
    // does not wait out each request's time-out). End answers whether the sequence ran through.
    void BeginStartupSequence() {
        bStartupBroken_.store(false);
        bStartupRunning_.store(true);
    }
    bool EndStartupSequence() {
        bStartupRunning_.store(false);
        return !bStartupBroken_.exchange(false);
    }

    // ---- requests (no handle: the failure value, nothing sent) ----
    // One synchronous control transfer with the 1000 ms time-out, under the connection lock;
    // LIBUSB_ERROR_NO_DEVICE without a handle.
    int ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* pData,
                        uint16_t wLength);
    bool bSystemInit(uint8_t nState);
    bool bSysFini();
    void ResetHW();
    bool Sync();
    bool ReadIspRegister(uint16_t nReg, uint16_t* pValue);
    bool WriteIspRegister(uint16_t nReg, uint16_t nValue);
    bool WriteIspRegister2000(uint16_t nValue) { return WriteIspRegister(0x2000, nValue); }
    bool WriteIspRegister0200(uint16_t nValue) { return WriteIspRegister(0x0200, nValue); }
    bool WriteSensorRegister(uint16_t nReg, uint16_t nValue);
    bool ReadSensorRegister(uint16_t nReg, uint16_t* pValue);
    void WriteBlock(uint32_t nLength, const uint8_t* pData);
    uint8_t ReadInfoByte();
    // S_OK, E_UNEXPECTED without a handle, E_FAIL when the transfer fails, E_INVALIDARG for a
    // direction above 4 or a duration whose 30 ms count does not fit 16 bits.
    int ST4PlusGuide(uint32_t nDirection, uint32_t nDurationMs);
    bool ST4PlusGuideState();
    // Fills the 8192-byte buffer; the number of bytes read, 0 when none.
    uint32_t ReadFactoryData(uint8_t* pBuffer);

    // Requests of the camera object's hardware-access operations. EEPROM and UART: the byte count,
    // or the mapped USB error; E_INVALIDARG without a handle and for an address or length that
    // does not fit its 16-bit setup field.
    int ReadEeprom(uint32_t nAddress, uint8_t* pBuffer, uint32_t nLength);
    int WriteEeprom(uint32_t nAddress, const uint8_t* pBuffer, uint32_t nLength);
    int ReadUart(uint8_t* pBuffer, uint32_t nLength);
    int WriteUart(const uint8_t* pBuffer, uint32_t nLength);
    // VR_SET_LED; the outcome is not reported.
    void SetLedState(uint16_t nLed, uint16_t nState, uint16_t nPeriod);
    // VR_GET_FW_VERSION / VR_GET_HW_VERSION into 16 bytes, a zero byte after a shorter answer.
    // S_OK, E_FAIL without a handle, on a failed transfer or an empty answer.
    int GetFwVersion(char aVersion[16]) { return ReadVersion(VR_GET_FW_VERSION, aVersion); }
    int GetHwVersion(char aVersion[16]) { return ReadVersion(VR_GET_HW_VERSION, aVersion); }
    // bcdDevice of the connected device's descriptor, 0 without a handle.
    uint16_t GetDeviceRevision();

    // ---- frame grab (bulk_grab_device.cpp) ----
    // Reads one frame of nFrameLength bytes into pDest (which holds that many) in transfers of
    // nTransferLength bytes (at most nTransferSize), nPacketCount packets (0: F / T + 1), giving up
    // after nTimeoutMs or when *pRunning drops to 0. 1 when every packet of the frame arrived; 0 on
    // a time-out, a stop, a transfer error or too many bad packets; -3 when the device is gone.
    // Capture thread; holds the connection lock shared for the call and returns only when none of
    // its transfers is in flight. The four transfers are the device object's own, so a second grab
    // while one runs is refused at once with 0.
    int GrabFrame(uint8_t* pDest, const std::atomic<uint8_t>* pRunning, uint32_t nTransferLength,
                  uint32_t nFrameLength, uint32_t nTimeoutMs, uint32_t nPacketCount, void* pFamilyArg);
    // The packet hook of the grab, called for every completed transfer while the grab has not
    // failed. Default: usb::CopyGrabPacket on transfer nIndex's buffer. May run on any thread that
    // handles this device's events, inside the grab's lock: it copies, it never sends a request.
    virtual bool OnGrabPacket(GrabPacketState& ctx, int nIndex, void* pFamilyArg);

    // ---- region of interest (API threads write the request, the capture thread takes it) ----
    RECT GetRoi();
    // Unforced with no pending change: false, with the previously taken and normalised rectangles.
    // Otherwise clears bRoiChanged, takes rcRoi and returns true (the caller normalises).
    bool TakeRoi(RECT* pRequested, RECT* pNormal, bool bForce);
    // Takes the request by force, normalises and applies it.
    void UpdateRoi();

    // ---- operations the families override ----
    virtual int SetSensorState(uint16_t nState);
    virtual void Resync();
    virtual void EmptyHook4(void* p1, void* p2, void* p3, void* p4);
    virtual int GetTemperature(int16_t* pTemperature);
    virtual int SetTemperature(int16_t nTemperature);
    virtual uint8_t GetRevisionByte();
    virtual uint32_t GetGrabRetryLimit();
    virtual bool IsLegacyBoard();
    virtual void OnCaptureStart();
    virtual RECT NormalizeRoi(const RECT& rcIn);
    virtual void ApplyRoi(const RECT& rcNormal);
    virtual void EmptyHook13();
    // On-camera ISP (ezusb_isp.cpp).
    virtual bool IspEnWB(uint8_t bOn);
    virtual void IspEnBB(uint8_t bOn);
    virtual bool IspSetWB(int32_t nRed, int32_t nGreen, int32_t nBlue);
    virtual void IspSetBB(uint16_t nRed, uint16_t nGreen, uint16_t nBlue);
    virtual bool IspEnMatrix(uint8_t bOn);
    virtual bool IspSetMatrix(const double aMatrix[9]);
    virtual void IspSetAWBRect(uint16_t nX, uint16_t nWidth, uint16_t nY, uint16_t nHeight);
    virtual void IspSetAERect(uint16_t nX, uint16_t nWidth, uint16_t nY, uint16_t nHeight);
    virtual void IspSetABBRect(uint16_t nX, uint16_t nWidth, uint16_t nY, uint16_t nHeight);
    // Sends 2^nExp entries (at least one full block of 1024; a shorter table is zero-padded).
    virtual void IspSetLut(const uint16_t* pTable, uint32_t nExp);
    virtual bool IsNewRevision();
    virtual int EmptyHook25(unsigned int nIndex, unsigned int nType, int nIn, int* pOut);
    virtual int IspPulse();
    virtual int IspEnAE(uint8_t bOn);

    // ---- state (fields of the device object) ----
    const OrvalixModelInfoV2* pModelInfo = nullptr;
    uint32_t nTransferSize = 0;
    uint8_t nEndpoint = 0;
    char szId[kIdBytes] = {};
    std::atomic<uint8_t> nTriggerMode{0};
    std::atomic<uint8_t> bDeviceFlag{0};
    // Device-open byte: set by the family's EnsureOpen once the board is ready; cleared by Open,
    // Close and CloseInternalHandle.
    std::atomic<uint8_t> bOpened{0};
    uint16_t wRandom = 0;
    std::atomic<uint8_t> bRoiChanged{0};
    std::recursive_mutex mtxDevice;  // guards the three rectangles
    RECT rcRoi{};
    RECT rcRoiTaken{};
    RECT rcRoiNormal{};
    std::atomic<uint8_t> nRevision{0};
    std::atomic<uint8_t> nBin{1};

    // ---- test hooks ----
    // Reseeds the private generator and draws wRandom again (closed object only).
    void SeedRandom(uint32_t nSeed);
    void SetClock(usb::DeviceClock* pClock) { pClock_ = pClock ? pClock : &usb::SystemDeviceClock(); }

protected:
    // How an acknowledged request logs its failures (device-request logging on).
    enum class AckLog {
        Standard,       // "control error" on a failed transfer, "%s: error" on a missing acknowledge
        FunctionOnly,   // "%s: error" on either failure and without a handle
        AckOnly,        // "%s: error" on a missing acknowledge only
        Both,           // both lines on a failed transfer, "%s: error" on a missing acknowledge
    };
    // IN request whose one-byte answer must be 8.
    bool AckRequest(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, const char* pszOperation, int nLine,
                    AckLog eLog = AckLog::Standard);
    // The same with the connection lock already held by the caller.
    bool AckRequestHeld(uint8_t bRequest, uint16_t wValue, uint16_t wIndex, const char* pszOperation, int nLine,
                        AckLog eLog = AckLog::Standard);
    // The mask word of this device's random word.
    uint16_t Mask() const;
    void LogFailedTransfer(int nResult, int nLine);
    usb::DeviceClock& Clock() { return *pClock_; }
    std::atomic<bool> bStartupRunning_{false}, bStartupBroken_{false};

    // The bulk transfers and their buffers (nTransferSize bytes each) for the frame grab; valid
    // while open, used under the connection lock held shared.
    libusb_context* pUsbContext = nullptr;
    libusb_device_handle* pUsbHandle = nullptr;
    libusb_transfer* pTransfer[kTransferCount] = {};
    std::unique_ptr<uint8_t[]> pBuffer[kTransferCount];

    // One control transfer on the handle; the caller holds the connection lock (shared or
    // exclusive). kNoHandle without a handle, nothing sent.
    static constexpr int kNoHandle = -0x10000;
    int Send(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* pData,
             uint16_t wLength);

private:
    friend class usb::DeviceGrabPort;
    int ReadVersion(uint8_t bRequest, char aVersion[16]);
    bool OpenLocked(bool bSystemInit);
    bool ReadyPoll();
    bool Handshake();
    void FreeTransfers();
    void CloseHandleAndContext();

    usb::ConnectionLock lockConnection;
    std::mutex mtxGrab_;  // held by the one grab that owns the transfers
    std::atomic<bool> bGone{false};
    bool bClaimed = false;
    std::mt19937 rng_;
    usb::DeviceClock* pClock_ = &usb::SystemDeviceClock();
};

}  // namespace orvalix
