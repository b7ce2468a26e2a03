#include "families/ccd_cmos/icx429.h"

#include <cstring>

#include "usb/device_clock.h"
#include "usb/ezusb_boards.h"

namespace orvalix::icx429 {
namespace {

// ---- Ccd14's timing-generator table ----
//
// Known: the head, the pattern block's registers 0x400 to 0x543 in ascending order, 0x900 = 0x20,
// the start tail and the rows computed from the timing members (TimingTableFor fills them). The
// pattern block's other values and the 65 set-up rows after 0x900 (other than the computed 0x22)
// are stand-ins, marked bStandIn: 370 rows.

constexpr uint16_t kPatternFirst = 0x400, kPatternLast = 0x543;

struct CountingTable {
    TimingTable rows{};
    size_t n = 0;
    bool bStandIn = false;  // the rows added now are stand-ins
    constexpr void Add(uint16_t nReg, uint32_t nValue) {
        if (n < rows.size()) rows[n] = RegRow{nReg, nValue, bStandIn};
        ++n;
    }
};

constexpr CountingTable BuildBaseTable() {
    CountingTable t;
    t.Add(0x10, 1);
    t.Add(kWaitRow, 48);
    t.Add(0x90, 5);
    t.Add(0x91, 5);
    // Stand-in pattern values: zero with a two-field word every 20 registers.
    t.bStandIn = true;
    for (uint32_t r = kPatternFirst; r <= kPatternLast; ++r)
        t.Add(static_cast<uint16_t>(r), (r - kPatternFirst) % 20 == 1 ? 0x3FFFFFFu : 0u);
    t.bStandIn = false;
    t.Add(0x900, 0x20);
    // Stand-in set-up rows, in the shape of the ICX618 board's.
    t.bStandIn = true;
    t.Add(0x880, 0);
    for (uint16_t r = 0x40; r <= 0x45; ++r) t.Add(r, 0x1FFEFFF);
    t.Add(0x50, 0xFF);
    t.Add(0x60, 0x60A);
    t.Add(0x61, 0xCF);
    t.Add(0x64, 0x64000);
    t.Add(0x66, 1);
    t.Add(0x67, 0xD6059);
    t.Add(0x68, 0x3FFFFFF);
    t.Add(0x00, 0xF004);
    t.Add(0x01, 8);
    t.Add(0x05, 0xF);
    t.Add(0x22, 0);  // computed
    for (uint16_t r = 0x31; r <= 0x33; ++r) t.Add(r, 0x12000);
    t.Add(0x34, 0x11000);
    t.Add(0x35, 3);
    t.Add(0x36, 0x700077);
    t.Add(0x37, 0x20);
    t.Add(0x38, 0x41E);
    t.Add(0xEA, 0x60);
    for (uint16_t r = 0x70; r <= 0x7F; ++r) t.Add(r, 0);
    for (uint16_t r = 0xA0; r <= 0xB6; ++r) t.Add(r, 0);
    t.bStandIn = false;
    t.Add(0x16, 1);
    t.Add(kWaitRow, 30);
    t.Add(0x15, 1);
    t.Add(kWaitRow, 48);
    t.Add(0x11, 1);
    return t;
}

constexpr CountingTable kBase = BuildBaseTable();
static_assert(kBase.n == kTimingRows);

constexpr uint16_t kLineRows3[] = {0x4C8, 0x4DC, 0x4F0, 0x504, 0x518};
constexpr uint16_t kLineRows[] = {0x4CC, 0x4E0, 0x4F4, 0x508, 0x51C};
constexpr uint16_t kTgRows[] = {0x4D2, 0x4E6, 0x4FA, 0x50E, 0x522};
constexpr uint16_t kFrameRows[] = {0x533, 0x53F};
constexpr uint16_t kLineTailRows[] = {0x534, 0x540};
constexpr uint16_t kBlankRow = 0x22;

// Each computed register stands in the table once.
constexpr size_t CountOf(uint16_t nReg) {
    size_t n = 0;
    for (const RegRow& r : kBase.rows) n += r.nReg == nReg;
    return n;
}
constexpr bool EachComputedRowOnce() {
    for (const auto* pList : {kLineRows3, kLineRows, kTgRows})
        for (size_t i = 0; i < 5; ++i)
            if (CountOf(pList[i]) != 1) return false;
    for (const auto* pList : {kFrameRows, kLineTailRows})
        for (size_t i = 0; i < 2; ++i)
            if (CountOf(pList[i]) != 1) return false;
    return CountOf(kBlankRow) == 1;
}
static_assert(EachComputedRowOnce());

// A computed row: its value is exact.
void Set(TimingTable& t, uint16_t nReg, uint32_t nValue) {
    for (RegRow& r : t)
        if (r.nReg == nReg) r = RegRow{nReg, nValue, false};
}

// ---- the fixed start-up tables of Ccd06 to Ccd13 ----
//
// What is known of them is their length, the head {0x10, 1}, 48 ms, {0x90, 5}, {0x91, 5}, the
// tail {0x15, 1}, 48 ms, {0x11, 1}, the 30 ms wait between and the speed row of register 48; the
// other rows are stand-ins (value 0 at registers that no other step uses), and so are the places
// of the speed row and of the 30 ms wait. The three tables differ on the boards; with their
// differences not at hand their stand-in rows are alike.

constexpr StartupTable BuildStartup() {
    StartupTable t{};
    for (size_t i = 0; i < kStartupRows; ++i) t[i] = RegRow{static_cast<uint16_t>(0x600 + i), 0, true};
    const struct {
        size_t nIndex;
        RegRow row;
    } known[] = {
        {0, {0x10, 1}},         {1, {kWaitRow, 48}},  {2, {0x90, 5}},   {3, {0x91, 5}},    {8, {kSpeedRegister, 0}},
        {396, {kWaitRow, 30}}, {397, {0x15, 1}},     {398, {kWaitRow, 48}}, {399, {0x11, 1}},
    };
    for (const auto& k : known) t[k.nIndex] = k.row;
    return t;
}

constexpr StartupTable kStartupCcd06 = BuildStartup();  // Ccd06 to Ccd10
constexpr StartupTable kStartupCcd11 = BuildStartup();  // Ccd11 and Ccd13
constexpr StartupTable kStartupCcd12 = BuildStartup();
constexpr size_t kSpeedRow = 8;
static_assert(kStartupCcd06[kSpeedRow].nReg == kSpeedRegister);
static_assert(StandInRowsOf(kStartupCcd06.data(), kStartupRows) == 391);

}  // namespace

Exposure FixedTimingExposure(uint32_t t, uint16_t nSpeed) {
    if (t <= 202) return {nSpeed == 0 ? 0x138000u : 0x135000u, kFieldLines};
    if (t > kMaxExposure)
        return {0x1000u, nSpeed == 0 ? 801u * 65536u + 5665u : 1602u * 65536u + 11329u};
    const uint64_t nClocks = nSpeed == 0 ? 14 : 28;
    const auto e = static_cast<uint32_t>(uint64_t{t} * nClocks / 960);
    if (e <= kFieldLines - 1) return {(kFieldLines - e) << 12, kFieldLines};
    return {0x1000u, e + 1};
}

Exposure ProgrammableExposure(uint32_t t, uint16_t nSpeed, uint32_t nLineLength, uint32_t nFrameLength) {
    if (t <= 202) t = 203;
    if (t > kMaxExposure) t = kMaxExposure;
    if (nLineLength == 0) nLineLength = 1;
    const double dClock = nSpeed == 0 ? 14.3182 : 28.6364;
    const auto n = static_cast<uint32_t>(static_cast<double>(t) * dClock / static_cast<double>(nLineLength));
    const uint32_t f = nFrameLength <= n ? n + 1 : nFrameLength;
    return {(f - n) << 12, f};
}

bool Latch(CEzusbCcd& dev, usb::DeviceClock& clock) {
    dev.WriteAuxRegister(aux::kLatch, 1);
    clock.SleepMs(10);
    return dev.WriteAuxRegister(aux::kLatch, 0);
}

bool WriteExposure(CEzusbCcd& dev, usb::DeviceClock& clock, const Exposure& e) {
    dev.WriteRegister(kShutterRegister, e.nShutter);
    dev.WriteAuxRegister(aux::kFrameLengthLow, static_cast<uint16_t>(e.nFrameLength & 0xFFFF));
    dev.WriteAuxRegister(aux::kFrameLengthHigh, static_cast<uint16_t>(e.nFrameLength >> 16));
    return Latch(dev, clock);
}

size_t FrameCapacity(const uint8_t* pData, const uint8_t* pBlock, size_t nBufferBytes) {
    if (pData == nullptr || pBlock == nullptr || pData < pBlock) return 0;
    const auto nOffset = static_cast<size_t>(pData - pBlock);
    return nOffset < nBufferBytes ? nBufferBytes - nOffset : 0;
}

bool LineTimingOf(uint16_t nLevel, bool bHighBitDepth, LineTiming* pOut) {
    static constexpr LineTiming k8[4] = {{512, 1260, 434}, {412, 1160, 334}, {312, 1060, 234}, {212, 960, 134}};
    static constexpr LineTiming k12[4] = {
        {1212, 1960, 1134}, {1112, 1860, 1034}, {1012, 1760, 934}, {912, 1660, 834}};
    if (nLevel > 3 || pOut == nullptr) return false;
    *pOut = bHighBitDepth ? k12[nLevel] : k8[nLevel];
    return true;
}

TimingTable TimingTableFor(const TimingMembers& m) {
    TimingTable t = kBase.rows;
    for (uint16_t r : kLineRows3) Set(t, r, (m.nLineLength << 13) + 3);
    for (uint16_t r : kLineRows) Set(t, r, m.nLineLength << 13);
    for (uint16_t r : kTgRows) Set(t, r, (m.nTgHPos << 13) + 43);
    for (uint16_t r : kFrameRows) Set(t, r, m.nFrameLength << 13);
    for (uint16_t r : kLineTailRows) Set(t, r, m.nLineLength + 0x3FFE000);
    Set(t, kBlankRow, (m.nVBlank << 13) + m.nHBlank);
    return t;
}

const StartupTable& StartupTableOf(Family f) {
    if (f == Family::Ccd12) return kStartupCcd12;
    return f == Family::Ccd11 || f == Family::Ccd13 ? kStartupCcd11 : kStartupCcd06;
}

StartupTable StartupTableFor(Family f, uint16_t nSpeed) {
    StartupTable t = StartupTableOf(f);
    t[kSpeedRow].nValue = nSpeed != 1 ? 1 : 0;
    return t;
}

bool AssembleFieldPacket(const uint8_t* pPacket, size_t nReceived, uint32_t nPacketsTaken, uint32_t nPacketCount,
                         size_t nPieceBytes, uint8_t* pFrame, size_t nFrameCapacity, bool bHighBitDepth,
                         InterlaceState& state) {
    constexpr uint32_t kRowsPerField = 288;
    const size_t b = bHighBitDepth ? 2 : 1;
    const size_t nRowBytes = kRowSamples * b;
    const size_t nFrameBytes = b * 2 * kRowsPerField * kRowSamples;
    const bool bLast = nPacketsTaken + 1 == nPacketCount;
    const size_t nExpected = nPieceBytes == 0 ? 0 : bLast ? nFrameBytes % nPieceBytes : nPieceBytes;
    const bool bShapeOk = nPieceBytes != 0 && nPacketsTaken < nPacketCount && nReceived == nExpected &&
                          nReceived % nRowBytes == 0 && pFrame != nullptr && (pPacket != nullptr || nReceived == 0);
    if (!bShapeOk) {
        state = InterlaceState{};
        return false;
    }
    // Refuse the whole packet before copying anything when a row would land past the frame.
    InterlaceState probe = state;
    for (size_t n = 0; n < nReceived; n += nRowBytes) {
        const size_t nOffset = (2 * size_t{probe.nRow} + probe.nParity) * nRowBytes;
        if (probe.nParity > 1 || probe.nRow >= kRowsPerField || nOffset > nFrameCapacity ||
            nRowBytes > nFrameCapacity - nOffset) {
            state = InterlaceState{};
            return false;
        }
        if (++probe.nRow == kRowsPerField) {
            probe.nRow = 0;
            probe.nParity ^= 1;
        }
    }
    for (size_t n = 0; n < nReceived; n += nRowBytes) {
        std::memcpy(pFrame + (2 * size_t{state.nRow} + state.nParity) * nRowBytes, pPacket + n, nRowBytes);
        if (++state.nRow == kRowsPerField) {
            state.nRow = 0;
            state.nParity ^= 1;
        }
    }
    return true;
}

}  // namespace orvalix::icx429
