// The on-camera image processor: white-balance gains, colour matrix, tone table, statistics
// windows, hardware auto exposure.
#include <algorithm>
#include <vector>

#include "core/log.h"
#include "usb/ezusb.h"
#include "usb/request_encoding.h"

namespace orvalix {

namespace {

constexpr uint16_t kRegWbEnable = 0xFC00;
constexpr uint16_t kRegMatrixEnable = 0xF800;
constexpr uint16_t kRegAeEnable = 0xB000;
constexpr uint16_t kRegPulse = 0xB200;
constexpr uint16_t kRegWbGain[3] = {0xD400, 0xD600, 0xD800};
constexpr uint16_t kRegMatrix0 = 0x6000;
constexpr uint16_t kRegAwbRect[4] = {0x3200, 0x3400, 0x3600, 0x3800};  // x / 4, y, width / 4, height
// Same field order as kRegAwbRect, since SendRect pairs registers and values by position.
constexpr uint16_t kRegAeRect[4] = {0x7200, 0x7400, 0x7600, 0x7800};
constexpr uint16_t kTableIndex0 = 0x2200;
constexpr uint32_t kTableBlockEntries = 1024;
constexpr uint32_t kTableMaxExp = 16;  // keeps 0x2200 + 512 k within 16 bits

// Revisions above 50 take a statistics window in one block request.
constexpr uint8_t kBlockRectRevision = 50;

const char* OnOff(uint8_t b) { return b ? "true" : "false"; }

}  // namespace

bool CEzusb::IspEnWB(uint8_t bOn) {
    if (IsTraceLogEnabled()) LogMessage("IspEnWB = %s", OnOff(bOn));
    // bOn is written as given, not reduced to 0 or 1, though the trace shows any nonzero value as
    // "true".
    return WriteIspRegister(kRegWbEnable, bOn);
}

// Only traces the call; no register is written.
void CEzusb::IspEnBB(uint8_t bOn) {
    if (IsTraceLogEnabled()) LogMessage("IspEnBB = %s", OnOff(bOn));
}

// Each gain is cut to its low 16 bits, so -1 goes out as 0xFFFF. All three writes are attempted
// whatever the earlier ones return, and the result is that of the blue write.
bool CEzusb::IspSetWB(int32_t nRed, int32_t nGreen, int32_t nBlue) {
    if (IsTraceLogEnabled()) LogMessage("IspSetWB = %d, %d, %d", nRed, nGreen, nBlue);
    WriteIspRegister(kRegWbGain[0], static_cast<uint16_t>(nRed & 0xFFFF));
    WriteIspRegister(kRegWbGain[1], static_cast<uint16_t>(nGreen & 0xFFFF));
    return WriteIspRegister(kRegWbGain[2], static_cast<uint16_t>(nBlue & 0xFFFF));
}

void CEzusb::IspSetBB(uint16_t nRed, uint16_t nGreen, uint16_t nBlue) {
    if (IsTraceLogEnabled()) LogMessage("IspSetBB = %hu, %hu, %hu", nRed, nGreen, nBlue);
}

bool CEzusb::IspEnMatrix(uint8_t bOn) {
    if (IsTraceLogEnabled()) LogMessage("IspEnMatrix = %s", OnOff(bOn));
    return WriteIspRegister(kRegMatrixEnable, bOn);
}

bool CEzusb::IspSetMatrix(const double aMatrix[9]) {
    if (!aMatrix) return false;
    if (IsTraceLogEnabled())
        LogMessage("IspSetMatrix = %f, %f, %f, %f, %f, %f, %f, %f, %f", aMatrix[0], aMatrix[1], aMatrix[2],
                   aMatrix[3], aMatrix[4], aMatrix[5], aMatrix[6], aMatrix[7], aMatrix[8]);
    bool bOK = false;
    // The nine entries go to registers 0x200 apart, from 0x6000 for entry 0 to 0x7000 for entry 8.
    // As with the gains, the loop does not stop on a failure and the result is that of the last
    // write.
    for (int i = 0; i < 9; ++i)
        bOK = WriteIspRegister(static_cast<uint16_t>(kRegMatrix0 + 0x200 * i), usb::EncodeIspMatrixEntry(aMatrix[i]));
    return bOK;
}

namespace {

// Sends one statistics window: a block above revision 50, else four acknowledged writes in the
// order x start, y start, width, height.
template <class WriteBlockFn, class WriteRegFn>
void SendRect(uint8_t nRevision, const uint16_t aReg[4], uint16_t nX, uint16_t nWidth, uint16_t nY, uint16_t nHeight,
              WriteBlockFn writeBlock, WriteRegFn writeReg) {
    // The arguments come as x, width, y, height but the registers want x, y, width, height, so
    // they are reordered here. The horizontal values go out in units of four pixels, rounded down:
    // x 1283, width 640, y 100, height 480 become 320, 100, 160, 480.
    const uint16_t aValue[4] = {static_cast<uint16_t>(nX >> 2), nY, static_cast<uint16_t>(nWidth >> 2), nHeight};
    if (nRevision > kBlockRectRevision) {
        uint8_t aBlock[16];
        usb::EncodeIspRectBlock(aReg, aValue, aBlock);
        writeBlock(aBlock);
    } else {
        for (int i = 0; i < 4; ++i) writeReg(aReg[i], aValue[i]);
    }
}

}  // namespace

void CEzusb::IspSetAWBRect(uint16_t nX, uint16_t nWidth, uint16_t nY, uint16_t nHeight) {
    if (IsTraceLogEnabled()) LogMessage("IspSetAWBRect = %hu, %hu, %hu, %hu", nX, nWidth, nY, nHeight);
    // The revision is read once and passed by value, so a window goes out wholly in one form even
    // if nRevision changes meanwhile.
    SendRect(
        nRevision.load(std::memory_order_relaxed), kRegAwbRect, nX, nWidth, nY, nHeight,
        [this](const uint8_t* p) { WriteBlock(16, p); }, [this](uint16_t r, uint16_t v) { WriteIspRegister(r, v); });
}

void CEzusb::IspSetAERect(uint16_t nX, uint16_t nWidth, uint16_t nY, uint16_t nHeight) {
    if (IsTraceLogEnabled()) LogMessage("IspSetAERect = %hu, %hu, %hu, %hu", nX, nWidth, nY, nHeight);
    SendRect(
        nRevision.load(std::memory_order_relaxed), kRegAeRect, nX, nWidth, nY, nHeight,
        [this](const uint8_t* p) { WriteBlock(16, p); }, [this](uint16_t r, uint16_t v) { WriteIspRegister(r, v); });
}

void CEzusb::IspSetABBRect(uint16_t nX, uint16_t nWidth, uint16_t nY, uint16_t nHeight) {
    // The cameras have no black-balance window register.
    if (IsTraceLogEnabled()) LogAbbRect(nX, nWidth, nY, nHeight);
}

void CEzusb::IspSetLut(const uint16_t* pTable, uint32_t nExp) {
    // At the largest exponent, 16, the table has 64 blocks and the last index is 0x2200 + 512 * 63
    // = 0xA000, which still fits wIndex.
    if (!pTable || nExp > kTableMaxExp) return;
    const uint32_t nEntries = 1u << nExp;
    // Rounds up to whole blocks: exponent 8 gives 256 entries and one block, exponent 12 gives
    // 4096 entries and four blocks.
    const uint32_t nBlocks = std::max<uint32_t>(1, (nEntries + kTableBlockEntries - 1) / kTableBlockEntries);
    // One hold covers the whole table, so a close cannot fall between blocks. The loop therefore
    // calls Send, as ControlTransfer would take the lock a second time.
    usb::ConnectionLock::Shared lock(lockConnection);
    uint8_t aBlock[kTableBlockEntries * 2];
    for (uint32_t k = 0; k < nBlocks; ++k) {
        // Entries past the caller's table (a 256-entry table of the 8-bit pipeline) go out as zero.
        const uint32_t nFirst = k * kTableBlockEntries;
        // Keeps the copy inside the caller's table: with 256 entries nHere is 256, and the other
        // 768 stay zero.
        const uint32_t nHere = std::min(kTableBlockEntries, nEntries - nFirst);
        std::fill(std::begin(aBlock), std::end(aBlock), uint8_t{0});
        for (uint32_t i = 0; i < nHere; ++i) {
            // The low byte goes first whatever the host's byte order, so 0x0FFF is sent as 0xFF,
            // 0x0F.
            aBlock[2 * i] = static_cast<uint8_t>(pTable[nFirst + i] & 0xFF);
            aBlock[2 * i + 1] = static_cast<uint8_t>(pTable[nFirst + i] >> 8);
        }
        // The index advances by 512 for each block of 1024 entries: 0x2200, 0x2400, 0x2600 and so
        // on. The full 2048 bytes are sent even for a short table.
        const int r = Send(usb::kRequestOut, VR_WRITE_TABLE, 0, static_cast<uint16_t>(kTableIndex0 + 512 * k), aBlock,
                           sizeof aBlock);
        // Only a missing handle ends the loop; after a failed transfer the next block is still
        // sent.
        if (r == kNoHandle) return;
    }
}

// Writes 1 and then 0 to the same register, so the order matters. The result is S_OK whatever the
// writes return.
int CEzusb::IspPulse() {
    WriteIspRegister(kRegPulse, 1);
    WriteIspRegister(kRegPulse, 0);
    return S_OK;
}

int CEzusb::IspEnAE(uint8_t bOn) {
    // The result stays S_OK as callers expect; a failed write is logged by the write itself.
    WriteIspRegister(kRegAeEnable, bOn);
    return S_OK;
}

}  // namespace orvalix
