#include "families/ccd_cmos/icx618.h"

#include <cmath>
#include <limits>

namespace orvalix::icx618 {
namespace {

// Pixel clocks in MHz: full and half rate.
constexpr double kFullRateMHz = 28.6364;
constexpr double kHalfRateMHz = 14.3182;

// Ccd01: a frame of 500 lines of 780 pixel clocks (390,000 clocks).
constexpr double kCcd01FramePeriodFull = 13619.030325040858;
constexpr double kCcd01FramePeriodHalf = 27238.060650081716;
constexpr uint32_t kCcd01ExpoMin = 56;
constexpr uint32_t kCcd01ExpoMax = 60000000;
constexpr uint32_t kCcd01LineClocks = 780;
constexpr uint32_t kCcd01ShutterOffset = 520;
constexpr uint32_t kCcd01LastLine = 499;

// Ccd02, Ccd03: 505 lines of 845 pixel clocks.
constexpr double kCcd02LineTimeHalf = 59.01579807517705;
constexpr double kCcd02LineTimeFull = 29.507899037588526;
constexpr uint32_t kCcd02Lines = 505;
constexpr uint32_t kExpoMax240s = 240000000;

// Ccd04, Ccd05.
constexpr double kCcd04ShortestClocks = 24.0916;  // the clocks of 19 us
constexpr double kCcd04ShutterOffset = 520.0;
constexpr uint32_t kCcd04SubLineFloor = 124;
constexpr uint32_t kCcd04SubLineAtFloor = 0xD6059;  // the value of position 107

// Truncation of a non-negative double to 32 bits, saturating.
uint32_t Trunc32(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// Timing by level: 8-bit and 12-bit (horizontal blanking, line length, timing-generator position).
constexpr LineTiming kLineTiming[4][2] = {
    {{505, 1145, 416}, {1105, 1745, 1016}},
    {{405, 1045, 316}, {1005, 1645, 916}},
    {{305, 945, 216}, {905, 1545, 816}},
    {{205, 845, 116}, {805, 1445, 716}},
};

// Registers of the timing-generator table whose values come from the timing.
constexpr uint32_t kLineEndRows[5] = {0x4C8, 0x4DC, 0x4F0, 0x504, 0x518};    // (L << 13) + 3
constexpr uint32_t kLineStartRows[5] = {0x4CC, 0x4E0, 0x4F4, 0x508, 0x51C};  // L << 13
constexpr uint32_t kHPosRows[5] = {0x4D2, 0x4E6, 0x4FA, 0x50E, 0x522};       // (HPos << 13) + 44
constexpr uint32_t kFrameRow = 0x533;                                         // (F << 13) + 0xFFF
constexpr uint32_t kLineRow = 0x534;                                          // L + 0x3FFE000
constexpr uint32_t kBlankRow = 0x22;                                          // (VB << 13) + HB

// The timing-generator table with zero in the computed rows. Its board data is not published:
// the rows named here (head, 0x880, 0x40..0x68, 0x00..0x05, 0x31..0xEA and the closing start
// pulses) are the board's; the pattern block's other values (one two-field word every 20
// registers) and the rows 0x06..0x0A and 0x20..0x2F other than the computed row 0x22 are
// stand-ins that keep the table's length and order, marked bStandIn: 315 rows.
constexpr std::array<TableRow, kTimingTableRows> BaseTimingTable() {
    std::array<TableRow, kTimingTableRows> t{};
    size_t i = 0;
    auto add = [&t, &i](uint32_t r, uint32_t v, bool bStandIn = false) { t[i++] = TableRow{r, v, bStandIn}; };
    add(0x10, 1);
    add(kWaitRow, 48);
    add(0x90, 5);
    add(0x91, 5);
    for (uint32_t r = 0x400; r <= 0x537; ++r) add(r, (r - 0x400) % 20 == 1 ? 0x3FFFFFFu : 0u, true);
    add(0x880, 0);
    for (uint32_t r = 0x40; r <= 0x45; ++r) add(r, 0x1FFEFFF);
    add(0x50, 0xFF);
    add(0x60, 0x60A);
    add(0x61, 0xCF);
    add(0x64, 0x64000);
    add(0x66, 1);
    add(0x67, 0xD6059);
    add(0x68, 0x3FFFFFF);
    add(0x00, 0xF004);
    add(0x01, 8);
    add(0x05, 0xF);
    for (uint32_t r = 0x06; r <= 0x0A; ++r) add(r, 0, true);
    for (uint32_t r = 0x20; r <= 0x2F; ++r) add(r, 0, true);
    for (uint32_t r = 0x31; r <= 0x33; ++r) add(r, 0x12000);
    add(0x34, 0x11000);
    add(0x35, 3);
    add(0x36, 0x700077);
    add(0x37, 0x20);
    add(0x38, 0x41E);
    add(0xEA, 0x60);
    add(0x16, 1);
    add(kWaitRow, 30);
    add(0x15, 1);
    add(kWaitRow, 48);
    add(0x11, 1);
    if (i != kTimingTableRows) throw "timing table length";  // fails the constant evaluation
    return t;
}
constexpr std::array<TableRow, kTimingTableRows> kBaseTimingTable = BaseTimingTable();

// The fixed start-up tables. What is known of them is their length, their first and last rows,
// their waits, the pixel-clock row and the one row in which Ccd02 and Ccd03 differ; the other rows
// are stand-ins (value 0 at registers that no other step uses) in the places the known rows leave.
struct KnownRow {
    size_t nIndex;
    TableRow row;
};
template <size_t N, size_t K>
constexpr std::array<TableRow, N> FixedTable(const KnownRow (&known)[K], uint32_t nStandInFirst, uint32_t nStandInSpan) {
    std::array<TableRow, N> t{};
    size_t nStandIn = 0;
    for (size_t i = 0; i < N; ++i) t[i] = TableRow{nStandInFirst + static_cast<uint32_t>(nStandIn++ % nStandInSpan), 0, true};
    for (const KnownRow& k : known) {
        if (k.nIndex >= N || !t[k.nIndex].bStandIn) throw "known row out of place";  // fails the constant evaluation
        t[k.nIndex] = k.row;
    }
    return t;
}

// Ccd01: the head of six rows with the first of its three waits (1, 1 and 48 ms); the places of
// the pixel-clock row and of the two later waits are stand-ins. Registers fit one byte, the limit
// of its setup-field write.
constexpr KnownRow kKnownCcd01[] = {
    {0, {0x7F, 0}}, {1, {0x10, 1}}, {2, {0x15, 0}}, {3, {0x00, 4}}, {4, {0x16, 1}}, {5, {kWaitRow, 1}},
    {86, {kCcd01PixelClockRow, 0}}, {87, {kWaitRow, 1}}, {168, {kWaitRow, 48}},
};
constexpr auto kStartCcd01 = FixedTable<kStartRowsCcd01>(kKnownCcd01, 0x80, 0x60);

// Ccd02 and Ccd03: the head {0x10, 1}, 48 ms, {0x90, 5}, {0x91, 5}; the tail {0x15, 1}, 48 ms,
// {0x11, 1}; the 30 ms wait between; register 0x37 is 0x2A on Ccd02 and 0x20 on Ccd03. The places
// of the pixel-clock row, of 0x37 and of the 30 ms wait are stand-ins.
template <uint32_t N37>
constexpr auto FixedTableCcd02() {
    constexpr KnownRow known[] = {
        {0, {0x10, 1}},          {1, {kWaitRow, 48}},     {2, {0x90, 5}},   {3, {0x91, 5}},
        {304, {kCcdPixelClock, 0}}, {333, {0x37, N37}},   {364, {kWaitRow, 30}},
        {365, {0x15, 1}},        {366, {kWaitRow, 48}},   {367, {0x11, 1}},
    };
    return FixedTable<kStartRowsCcd02>(known, 0x400, 0x200);
}
constexpr auto kStartCcd02 = FixedTableCcd02<0x2A>();
constexpr auto kStartCcd03 = FixedTableCcd02<0x20>();
static_assert(StandInRowsOf(kStartCcd01) == 160 && StandInRowsOf(kStartCcd02) == 358 &&
              StandInRowsOf(kStartCcd03) == 358);

}  // namespace

uint16_t Ccd01GainCode(uint16_t nPercent) {
    const uint32_t b = (uint32_t{nPercent} * 671 + 50) / 100;
    if (b < 671 || b > 3355) return 300;
    const double dDecibel = 20.0 * std::log10(static_cast<double>(b) / 100.0);
    return static_cast<uint16_t>(static_cast<uint32_t>((dDecibel - 6.0) / 0.0351));
}

Ccd01Exposure Ccd01ExposureRegs(uint32_t t, uint16_t nSpeed) {
    if (t < kCcd01ExpoMin) t = kCcd01ExpoMin;
    if (t > kCcd01ExpoMax) t = kCcd01ExpoMax;
    const double fPeriod = nSpeed == 1 ? kCcd01FramePeriodFull : kCcd01FramePeriodHalf;
    const uint32_t n = Trunc32(t / fPeriod);
    const double r = static_cast<double>(t) - std::trunc(fPeriod * n);
    const uint32_t c = Trunc32(r * (nSpeed == 0 ? kHalfRateMHz : kFullRateMHz));
    Ccd01Exposure e{n, 0x1F3000};
    if (c > kCcd01ShutterOffset) {
        const uint16_t q = static_cast<uint16_t>((c - kCcd01ShutterOffset) / kCcd01LineClocks);
        // The remainder is below one frame, so q stays within the frame's lines.
        e.nShutterLine = (q >= kCcd01LastLine ? 0u : kCcd01LastLine - q) << 12;
    }
    return e;
}

FrameShutter Ccd02ExposureRegs(uint32_t t, uint16_t nSpeed) {
    if (t <= 125) return {nSpeed == 0 ? 0x1F7000u : 0x1F5000u, kCcd02Lines};
    if (t > kExpoMax240s) return {0x1000, nSpeed == 0 ? 62u * 65536u + 3476u : 124u * 65536u + 6952u};
    const uint32_t e = Trunc32(t / (nSpeed == 0 ? kCcd02LineTimeHalf : kCcd02LineTimeFull));
    if (e <= kCcd02Lines - 1) return {(kCcd02Lines - e) << 12, kCcd02Lines};
    return {0x1000, e + 1};
}

SubLineShutter Ccd04ExposureRegs(uint32_t t, uint32_t L, uint32_t F) {
    const double x = t <= 18 ? kCcd04ShortestClocks
                             : static_cast<double>(t < kExpoMax240s ? t : kExpoMax240s) * kFullRateMHz -
                                   kCcd04ShutterOffset;
    if (L == 0) return {F << 12, kCcd04SubLineAtFloor, F};
    const uint32_t n = Trunc32(x / L);
    const uint32_t f = F <= n ? n + 1 : F;
    const uint32_t p = L - Trunc32(x - static_cast<double>(L) * n);
    SubLineShutter s;
    s.nShutter = (f - n) << 12;
    s.nSubLine = p <= kCcd04SubLineFloor ? kCcd04SubLineAtFloor : p * 8193 - 18;
    s.nFrameLength = f;
    return s;
}

bool LineTimingOf(uint16_t nLevel, bool bHighBitDepth, LineTiming* pOut) {
    if (nLevel > 3 || pOut == nullptr) return false;
    *pOut = kLineTiming[nLevel][bHighBitDepth ? 1 : 0];
    return true;
}

std::array<TableRow, kTimingTableRows> TimingGeneratorTable(const TimingMembers& m) {
    std::array<TableRow, kTimingTableRows> t = kBaseTimingTable;
    auto set = [&t](uint32_t nReg, uint32_t nValue) {
        for (TableRow& row : t)
            if (row.nReg == nReg) row = TableRow{nReg, nValue, false};
    };
    for (uint32_t r : kLineEndRows) set(r, (m.nLineLength << 13) + 3);
    for (uint32_t r : kLineStartRows) set(r, m.nLineLength << 13);
    for (uint32_t r : kHPosRows) set(r, (m.nTgHPos << 13) + 44);
    set(kFrameRow, (m.nFrameLength << 13) + 0xFFF);
    set(kLineRow, m.nLineLength + 0x3FFE000);
    set(kBlankRow, (m.nVBlank << 13) + m.nHBlank);
    return t;
}

std::span<const TableRow> StartTableCcd01() { return kStartCcd01; }
std::span<const TableRow> StartTableCcd02() { return kStartCcd02; }
std::span<const TableRow> StartTableCcd03() { return kStartCcd03; }

}  // namespace orvalix::icx618
