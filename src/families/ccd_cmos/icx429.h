// The interlaced ICX429 and ICX829 CCD families (Ccd06 to Ccd14): which family has which board,
// the exposure conversions of the fixed and the programmable line timing, Ccd14's line timing
// by speed level and sample width, its timing-generator table, the fixed start-up table of the
// other eight, and Ccd14's field assembly of 8- and 12-bit rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "catalogue/families.h"
#include "families/framework/device_ops.h"

namespace orvalix {

class CEzusbCcd;
namespace usb {
class DeviceClock;
}

namespace icx429 {

// ---- the families ----

// Rows of a frame: two fields of 289 rows on Ccd06 to Ccd10, of 288 on Ccd11 to Ccd14.
constexpr uint32_t RowsPerFieldOf(Family f) { return f <= Family::Ccd10 ? 289 : 288; }
constexpr uint32_t RowsOf(Family f) { return 2 * RowsPerFieldOf(f); }
// The first-generation boards take a new speed only at sensor start.
constexpr bool IsLegacy(Family f) {
    return f == Family::Ccd06 || f == Family::Ccd08 || f == Family::Ccd10 || f == Family::Ccd12;
}
constexpr bool HasTrigger(Family f) { return !IsLegacy(f); }

inline constexpr uint32_t kRowSamples = 748;
inline constexpr uint32_t kPieceBytes = 95744;  // 128 rows of 748 bytes
inline constexpr uint32_t kFieldLines = 314;    // lines of a field on the fixed timing
inline constexpr uint32_t kMaxExposure = 3600000000u;

// Auxiliary registers of the board's timing controller.
namespace aux {
inline constexpr uint16_t kFrameLengthLow = 0, kFrameLengthHigh = 1, kHBlank = 2, kLineLength = 3, kVBlank = 4;
inline constexpr uint16_t kRun = 8, kLatch = 9, kTriggerCount = 10, kSampleWidth = 12;
}  // namespace aux
inline constexpr uint16_t kRunValue = 2;  // auxiliary 8: readout running
inline constexpr uint16_t kShutterRegister = 100;

// ---- exposure ----

// CCD register 100 (lines swept, in bits 12 and up) and the frame length in lines.
struct Exposure {
    uint32_t nShutter;
    uint32_t nFrameLength;
};

// Ccd06 to Ccd13: 314 lines of 960 clocks, 14 clocks a microsecond at speed 0, else 28.
Exposure FixedTimingExposure(uint32_t nMicroseconds, uint16_t nSpeed);
// Ccd14: nLineLength clocks a line at 14.3182 MHz (speed 0) or 28.6364 MHz, at least
// nFrameLength lines a frame; the time is clamped to 203 .. 3,600,000,000 us.
Exposure ProgrammableExposure(uint32_t nMicroseconds, uint16_t nSpeed, uint32_t nLineLength, uint32_t nFrameLength);

// Register 100, the frame length in auxiliary 0 and 1, the latch; true when the last write
// succeeded.
bool WriteExposure(CEzusbCcd& dev, usb::DeviceClock& clock, const Exposure& e);
// Auxiliary 9 = 1, 10 ms, auxiliary 9 = 0; the outcome of the second write.
bool Latch(CEzusbCcd& dev, usb::DeviceClock& clock);

// ---- Ccd14's line timing ----

struct LineTiming {
    uint32_t nHBlank, nLineLength, nTgHPos;
};
// The timing of a speed level 0..3 at 8 or 12 bits; false for another level.
bool LineTimingOf(uint16_t nLevel, bool bHighBitDepth, LineTiming* pOut);

// bStandIn marks a row whose register and value stand in for the board maker's, which are not at
// hand.
struct RegRow {
    uint16_t nReg;    // 0xFFFF: wait nValue ms
    uint32_t nValue;
    bool bStandIn = false;
};
inline constexpr uint16_t kWaitRow = 0xFFFF;
inline constexpr size_t kTimingRows = 400;
using TimingTable = std::array<RegRow, kTimingRows>;

// Ccd14's timing-generator table with the rows computed from the timing members.
struct TimingMembers {
    uint32_t nHBlank, nLineLength, nVBlank, nFrameLength, nTgHPos;
};
TimingTable TimingTableFor(const TimingMembers& m);

// Rows until the first failed write; false when one failed.
template <class WriteFn, class WaitFn>
bool WriteRows(const RegRow* pRows, size_t nCount, WriteFn&& fnWrite, WaitFn&& fnWait) {
    for (size_t i = 0; i < nCount; ++i) {
        if (pRows[i].nReg == kWaitRow) {
            fnWait(pRows[i].nValue);
            continue;
        }
        if (!fnWrite(pRows[i].nReg, pRows[i].nValue)) return false;
    }
    return true;
}

// ---- the fixed start-up table of Ccd06 to Ccd13 ----

// 400 rows: one table for Ccd06 to Ccd10, one for Ccd11 and Ccd13, one for Ccd12.
inline constexpr size_t kStartupRows = 400;
inline constexpr uint16_t kSpeedRegister = 48;
using StartupTable = std::array<RegRow, kStartupRows>;
// The family's table as stored (its speed row 0).
const StartupTable& StartupTableOf(Family f);
// The family's table with register 48 at 1 unless the speed level is 1.
StartupTable StartupTableFor(Family f, uint16_t nSpeed);
// The rows of a table that are stand-ins.
constexpr size_t StandInRowsOf(const RegRow* pRows, size_t nCount) {
    size_t n = 0;
    for (size_t i = 0; i < nCount; ++i) n += pRows[i].bStandIn ? 1 : 0;
    return n;
}

// ---- frames ----

// What ReadFrame hands to every packet of one frame. The field part starts at parity 1, row 0.
struct FieldContext {
    InterlaceState field;
    uint8_t bHighBitDepth = 0;   // Ccd14: rows of two bytes a sample
    size_t nFrameCapacity = 0;   // bytes behind the frame pointer
};

// Bytes from pData to the end of the frame buffer that starts at pBlock and holds nBufferBytes; 0
// when pData is not inside it.
size_t FrameCapacity(const uint8_t* pData, const uint8_t* pBlock, size_t nBufferBytes);

// Ccd14's packet: a transfer of the expected length (the piece, or for the last transfer
// b x 430,848 modulo the piece: 47,872 bytes at 8 bits, a zero-length packet at 12) whose rows of
// 748 x b bytes go to frame rows 2 x row + parity, the field flipping after 288 rows. True when
// taken (the caller counts the packet); false, with the field reset to parity 1, row 0, for a
// wrong length or a row that would land past the frame.
bool AssembleFieldPacket(const uint8_t* pPacket, size_t nReceived, uint32_t nPacketsTaken, uint32_t nPacketCount,
                         size_t nPieceBytes, uint8_t* pFrame, size_t nFrameCapacity, bool bHighBitDepth,
                         InterlaceState& state);

}  // namespace icx429
}  // namespace orvalix
