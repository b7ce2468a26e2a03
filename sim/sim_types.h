// Plain data shared by the simulated camera's layers: configuration, setup packets, the decoded
// request log entries and the fault knobs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvalix::sim {

// Decides which vendor requests carry masked fields (0x0D is plain on CCD boards only).
enum class BoardClass { Ccd, Cmos, Sony };

const char* BoardClassName(BoardClass eBoard);

struct SetupPacket {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool IsIn() const { return (bmRequestType & 0x80) != 0; }
    bool IsVendor() const { return (bmRequestType & 0x60) == 0x40; }
};

// Vendor request codes the camera understands.
namespace vr {
constexpr uint8_t kSystemInit = 0x01;
constexpr uint8_t kCcdWriteRegister = 0x08;
constexpr uint8_t kReadRegister = 0x0A;
constexpr uint8_t kWriteRegister = 0x0B;
constexpr uint8_t kWriteAuxRegister = 0x0D;
constexpr uint8_t kReadInfoByte = 0x10;
constexpr uint8_t kReady = 0x16;
constexpr uint8_t kSystemFini = 0x17;
constexpr uint8_t kGetFwVersion = 0x1E;
constexpr uint8_t kGetHwVersion = 0x1F;
constexpr uint8_t kReadFactoryData = 0x20;
constexpr uint8_t kSetReadout = 0x22;
constexpr uint8_t kResetHw = 0x25;
constexpr uint8_t kWriteSensorRegister = 0x26;
constexpr uint8_t kReadSensorRegister = 0x27;
constexpr uint8_t kReadTemperature = 0x28;
constexpr uint8_t kSync = 0x2A;
constexpr uint8_t kSt4State = 0x81;
constexpr uint8_t kSt4Guide = 0x82;  // plus the direction code 0..4
constexpr uint8_t kWriteTable = 0xD9;
constexpr uint8_t kWriteBlock = 0xDA;
constexpr uint8_t kReadUart = 0xEB;
constexpr uint8_t kWriteUart = 0xEC;
constexpr uint8_t kSetLed = 0xED;
constexpr uint8_t kWriteEeprom = 0xEE;
constexpr uint8_t kReadEeprom = 0xEF;
constexpr uint8_t kAck = 0x08;
}  // namespace vr

// Board register that gates frame output: 0 stopped, 0xFFFF free-running, n = n more frames.
constexpr uint16_t kRegFrameOutput = 0x0A00;
constexpr uint16_t kRegReadyWord = 0xFFFF;
constexpr uint16_t kFrameOutputFree = 0xFFFF;

// What a logged entry means once its masked fields are decoded.
enum class Op {
    SystemInit,        // nValue = state
    CcdWriteRegister,  // nReg 12-bit, nValue 28-bit (or 24-bit in the no-data form)
    ReadRegister,      // plain form; nReg, nValue answered
    ReadIspRegister,   // masked form (wValue = mask word); nReg, nValue answered
    WriteRegister,     // board/FPGA/ISP register; nReg, nValue
    WriteAuxRegister,  // nReg, nValue
    ReadInfoByte,
    Ready,             // nValue = wRandom
    SystemFini,
    GetFwVersion,
    GetHwVersion,
    ReadFactoryData,   // nReg = offset, nValue = length asked
    SetReadout,        // nValue = wValue, nReg = wIndex
    ResetHw,
    WriteSensorRegister,  // nReg, nValue (8-bit)
    ReadSensorRegister,   // nReg, nValue answered
    ReadTemperature,
    Sync,
    St4State,
    St4Guide,          // nReg = direction, nValue = duration in ms
    WriteTable,        // nReg = wIndex
    WriteBlock,
    ReadUart,
    WriteUart,
    SetLed,            // nReg = index << 8 | state, nValue = period
    WriteEeprom,       // nReg = address
    ReadEeprom,        // nReg = address
    HandshakeOut,      // handshake bytes are never logged
    HandshakeIn,
    Standard,          // a standard (chapter 9) request
    Unknown,
    ClearHalt,         // usbfs CLEAR_HALT; nReg = endpoint address
    ResetDevice,       // usbfs RESET
    Annotation,        // a semantic event added by a personality (see szNote)
};

const char* OpName(Op eOp);

// One entry of the ordered request log.
struct LogEntry {
    uint64_t nSeq = 0;
    uint64_t nTimeUs = 0;  // since the camera was created
    Op eOp = Op::Unknown;
    SetupPacket setup;     // as received (masked fields still masked)
    uint32_t nReg = 0;     // decoded
    uint32_t nValue = 0;   // decoded
    std::vector<uint8_t> data;   // OUT data stage
    std::vector<uint8_t> reply;  // IN reply as sent
    int nStatus = 0;       // 0, or the negative errno the URB completed with (-EPIPE stall)
    bool bWithheld = false;
    std::string szNote;    // personality annotation
};

// Override of one request code: the next nCount requests (0 = every one) are answered this way.
struct RequestFault {
    // ReplyByte: the request is refused (changes nothing) and one reply byte is replaced.
    // ShortReply: the request takes effect but its IN answer stops after nReplyLength bytes.
    enum class Kind { ReplyByte, Stall, Withhold, ShortReply } eKind = Kind::ReplyByte;
    uint8_t nReplyByte = 0x07;  // replaces the first reply byte (a negative acknowledge)
    uint32_t nCount = 0;
    uint8_t nReplyIndex = 0;    // the reply byte that nReplyByte replaces (1: a trailing acknowledge)
    uint16_t nReplyLength = 0;  // ShortReply: the bytes the answer keeps
};

// Bulk stream faults, applied by the frame source and the transport.
struct BulkFaults {
    bool bStalled = false;          // every bulk URB completes with -EPIPE until CLEAR_HALT
    bool bWithhold = false;         // bulk URBs never complete (until discarded)
    uint32_t nSlowMs = 0;           // delay before each packet
    int nShortPacketIndex = -1;     // next frame: packet with this index is cut short...
    uint32_t nShortPacketBytes = 0; // ...to this many bytes (rest follows in later packets)
    bool bFullLengthLast = false;   // next frame: the last packet is padded to full length
};

// Descriptor-level identity of one simulated device.
struct CameraConfig {
    uint16_t nVendorId = 0x0547;
    uint16_t nProductId = 0;
    uint16_t bcdDevice = 0x0100;
    uint8_t nBus = 1;
    uint8_t nAddress = 2;
    uint32_t nSpeed = 480;          // sysfs speed: 480 (USB 2) or 5000 (USB 3)
    BoardClass eBoard = BoardClass::Sony;
    uint8_t nEndpoint = 1;          // bulk IN endpoint 0x80 | nEndpoint
    uint8_t nInfoByte = 0;
    uint16_t wReadyWord = 0;        // board register 0xFFFF
    std::string szFwVersion = "1.0.0";
    std::string szHwVersion = "1.0";
    float fTemperature = 25.0f;     // degC
};

}  // namespace orvalix::sim
