// The ICX618 conversions: Ccd01's gain code and exposure registers, the fixed-timing and the
// programmable-timing exposure, the line timing by speed level and the timing-generator table.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "families/ccd_cmos/ccd_cmos_families.h"
#include "families/ccd_cmos/icx618.h"
#include "families/family_open.h"

namespace orvalix::icx618 {
namespace {

TEST(Icx618Ccd01, GainCode) {
    const struct {
        uint16_t nPercent, nCode;
    } kCases[] = {
        {100, 300}, {150, 400}, {200, 471}, {300, 571}, {499, 697}, {500, 698},
        // b outside 671..3355: the unity code.
        {50, 300}, {99, 300}, {501, 300}, {0, 300}, {65535, 300},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nPercent);
        EXPECT_EQ(Ccd01GainCode(c.nPercent), c.nCode);
    }
}

TEST(Icx618Ccd01, ExposureRegisters) {
    const struct {
        uint32_t t;
        uint16_t nSpeed;
        uint32_t nFrames, nShutterLine;
    } kCases[] = {
        // Just under one full-rate frame: c = 389,999 clocks, the shutter at line 0.
        {13619, 1, 0, 0},
        // One whole frame and 28 clocks: at or below 520 clocks the shutter sits at line 499.
        {13620, 1, 1, 0x1F3000},
        // Half rate: the same frame is 27,238 us.
        {27238, 0, 0, 0},
        // Below 56 us counts as 56: 1603 full-rate clocks, one line.
        {0, 1, 0, 498u << 12},
        {56, 0, 0, 0x1F3000},
        {1000, 0, 0, 482u << 12},
        {1000, 1, 0, 463u << 12},
        {30000, 1, 2, 399u << 12},
        {100000, 0, 3, 164u << 12},
        // 60 s is the longest; anything above counts as 60 s.
        {60000000, 0, 2202, 100u << 12},
        {4294967295u, 1, 4405, 200u << 12},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.t << " us at speed " << c.nSpeed);
        const Ccd01Exposure e = Ccd01ExposureRegs(c.t, c.nSpeed);
        EXPECT_EQ(e.nFrames, c.nFrames);
        EXPECT_EQ(e.nShutterLine, c.nShutterLine);
    }
}

TEST(Icx618Ccd02, ExposureRegisters) {
    const struct {
        uint32_t t;
        uint16_t nSpeed;
        uint32_t nShutter, nFrameLength;
    } kCases[] = {
        // 508 lines do not fit the 505-line frame: it grows to 509 lines.
        {30000, 0, 0x1000, 509},
        {126, 1, 501u << 12, 505},
        {125, 0, 0x1F7000, 505},
        {125, 1, 0x1F5000, 505},
        {1000, 1, 472u << 12, 505},
        // 504 lines still fit; 505 stretch the frame.
        {29744, 0, 0x1000, 505},
        {29803, 0, 0x1000, 506},
        // The 240 s frame lengths, also for longer times.
        {240000000, 0, 0x1000, 62u * 65536 + 3476},
        {240000000, 1, 0x1000, 124u * 65536 + 6952},
        {240000001, 1, 0x1000, 124u * 65536 + 6952},
        {4294967295u, 0, 0x1000, 62u * 65536 + 3476},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.t << " us at speed " << c.nSpeed);
        const FrameShutter s = Ccd02ExposureRegs(c.t, c.nSpeed);
        EXPECT_EQ(s.nShutter, c.nShutter);
        EXPECT_EQ(s.nFrameLength, c.nFrameLength);
    }
}

TEST(Icx618Ccd04, ExposureRegisters) {
    const struct {
        uint32_t t, L, F;
        uint32_t nShutter, nSubLine, nFrameLength;
    } kCases[] = {
        // Below 19 us the clocks of 19 us: no whole line, p = 845 - 24 = 821.
        {10, 845, 505, 505u << 12, 821u * 8193 - 18, 505},
        {19, 845, 505, 505u << 12, 821u * 8193 - 18, 505},
        {23, 845, 505, 505u << 12, 707u * 8193 - 18, 505},
        {12000, 845, 505, 99u << 12, 799u * 8193 - 18, 505},
        {12000, 1545, 505, 283u << 12, 1419u * 8193 - 18, 505},
        // 507 lines stretch the frame to 508; p = 234.
        {15000, 845, 505, 0x1000, 234u * 8193 - 18, 508},
        // The longest exposure, and beyond it.
        {240000000, 845, 505, 0x1000, 195u * 8193 - 18, 8133415},
        {300000000, 1745, 505, 0x1000, 1115u * 8193 - 18, 3938531},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.t << " us, line " << c.L);
        const SubLineShutter s = Ccd04ExposureRegs(c.t, c.L, c.F);
        EXPECT_EQ(s.nShutter, c.nShutter);
        EXPECT_EQ(s.nSubLine, c.nSubLine);
        EXPECT_EQ(s.nFrameLength, c.nFrameLength);
    }
}

TEST(Icx618Ccd04, SubLinePositionHasAFloor) {
    // A position of 124 or less is programmed as position 107.
    for (uint32_t t = 19; t < 20000; ++t) {
        const SubLineShutter s = Ccd04ExposureRegs(t, 845, 505);
        const uint32_t p = (s.nSubLine + 18) / 8193;
        if (s.nSubLine == 0xD6059) continue;
        ASSERT_GT(p, 124u) << t;
        ASSERT_LE(p, 845u) << t;
        ASSERT_EQ(p * 8193 - 18, s.nSubLine) << t;
    }
    // 238 us: 6295.5 clocks, 7 lines and 380 clocks, p = 465; 250 us leaves p = 121, 254 us p = 7.
    EXPECT_EQ(Ccd04ExposureRegs(238, 845, 505).nSubLine, 465u * 8193 - 18);
    EXPECT_EQ(Ccd04ExposureRegs(250, 845, 505).nSubLine, 0xD6059u);
    EXPECT_EQ(Ccd04ExposureRegs(254, 845, 505).nSubLine, 0xD6059u);
}

TEST(Icx618Ccd04, LineTimingByLevel) {
    const struct {
        uint16_t nLevel;
        bool bHigh;
        LineTiming t;
    } kCases[] = {
        {0, false, {505, 1145, 416}}, {1, false, {405, 1045, 316}}, {2, false, {305, 945, 216}},
        {3, false, {205, 845, 116}},  {0, true, {1105, 1745, 1016}}, {1, true, {1005, 1645, 916}},
        {2, true, {905, 1545, 816}},  {3, true, {805, 1445, 716}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.nLevel << " high " << c.bHigh);
        LineTiming t{};
        ASSERT_TRUE(LineTimingOf(c.nLevel, c.bHigh, &t));
        EXPECT_EQ(t.nHBlank, c.t.nHBlank);
        EXPECT_EQ(t.nLineLength, c.t.nLineLength);
        EXPECT_EQ(t.nTgHPos, c.t.nTgHPos);
        // The line is the blanking plus 640 active clocks; the position trails the blanking by 89.
        EXPECT_EQ(t.nLineLength, t.nHBlank + 640);
        EXPECT_EQ(t.nTgHPos, t.nHBlank - 89);
    }
    LineTiming kept{1, 2, 3};
    EXPECT_FALSE(LineTimingOf(4, false, &kept));
    EXPECT_EQ(kept.nLineLength, 2u);
}

TEST(Icx618Ccd04, TimingTableShapeAndComputedRows) {
    // Speed 2 at 12 bits.
    const TimingMembers m{905, 1545, 25, 505, 816};
    const auto t = TimingGeneratorTable(m);
    ASSERT_EQ(t.size(), 368u);
    EXPECT_EQ(t[0].nReg, 0x10u);
    EXPECT_EQ(t[0].nValue, 1u);
    EXPECT_EQ(t[1].nReg, kWaitRow);
    EXPECT_EQ(t[1].nValue, 48u);
    EXPECT_EQ(t[2].nReg, 0x90u);
    EXPECT_EQ(t[3].nReg, 0x91u);
    // The pattern block: 0x400 to 0x537 in order.
    for (uint32_t i = 0; i < 0x138; ++i) ASSERT_EQ(t[4 + i].nReg, 0x400 + i);
    EXPECT_EQ(t[4 + 0x138].nReg, 0x880u);
    // The closing start pulses.
    EXPECT_EQ(t[363].nReg, 0x16u);
    EXPECT_EQ(t[364].nReg, kWaitRow);
    EXPECT_EQ(t[364].nValue, 30u);
    EXPECT_EQ(t[365].nReg, 0x15u);
    EXPECT_EQ(t[366].nValue, 48u);
    EXPECT_EQ(t[367].nReg, 0x11u);

    auto valueOf = [&t](uint32_t nReg) {
        uint32_t n = 0, v = 0;
        for (const TableRow& r : t)
            if (r.nReg == nReg) {
                ++n;
                v = r.nValue;
            }
        EXPECT_EQ(n, 1u) << std::hex << nReg;
        return v;
    };
    for (uint32_t r : {0x4C8u, 0x4DCu, 0x4F0u, 0x504u, 0x518u}) EXPECT_EQ(valueOf(r), (1545u << 13) + 3);
    for (uint32_t r : {0x4CCu, 0x4E0u, 0x4F4u, 0x508u, 0x51Cu}) EXPECT_EQ(valueOf(r), 1545u << 13);
    for (uint32_t r : {0x4D2u, 0x4E6u, 0x4FAu, 0x50Eu, 0x522u}) EXPECT_EQ(valueOf(r), (816u << 13) + 44);
    EXPECT_EQ(valueOf(0x533), (505u << 13) + 0xFFF);
    EXPECT_EQ(valueOf(0x534), 1545u + 0x3FFE000);
    EXPECT_EQ(valueOf(0x22), (25u << 13) + 905);
    // Rows named by the board.
    EXPECT_EQ(valueOf(0x67), 0xD6059u);
    EXPECT_EQ(valueOf(0x36), 0x700077u);
    EXPECT_EQ(valueOf(0x00), 0xF004u);
    for (uint32_t r = 0x40; r <= 0x45; ++r) EXPECT_EQ(valueOf(r), 0x1FFEFFFu);

    // Every value fits the 28 bits of the board's register write; registers fit 12 bits.
    for (const TableRow& r : t) {
        if (r.nReg == kWaitRow) continue;
        EXPECT_LT(r.nReg, 0x1000u);
        EXPECT_LT(r.nValue, 1u << 28);
    }

    // The pattern block's values other than the 17 computed and the 20 rows 0x06..0x0A and
    // 0x20..0x2F other than 0x22 are stand-ins.
    EXPECT_EQ(StandInRowsOf(t), 312u - 17u + 20u);
    for (uint32_t nReg : {0x10u, 0x880u, 0x67u, 0x22u, 0x4C8u, 0x533u, 0x534u, 0x11u})
        for (const TableRow& r : t)
            EXPECT_FALSE(r.nReg == nReg && r.bStandIn) << std::hex << nReg;

    // Another camera's timing does not leak into this table.
    const auto t8 = TimingGeneratorTable({205, 845, 25, 505, 116});
    EXPECT_EQ(t8[4 + 0xC8].nValue, (845u << 13) + 3);
    EXPECT_EQ(t[4 + 0xC8].nValue, (1545u << 13) + 3);
}

// The stated structure of the fixed start-up tables: length, first and last rows, the waits in
// order, the pixel-clock row once, the row where Ccd02 and Ccd03 differ; every other row is a
// marked stand-in.
TEST(Icx618StartTables, StatedStructure) {
    using Rows = std::vector<std::pair<uint32_t, uint32_t>>;
    const struct {
        const char* pszName;
        std::span<const TableRow> table;
        size_t nRows;
        Rows head, tail;
        std::vector<uint32_t> waits;
        uint32_t nClockRow;
        Rows known;  // other rows given, anywhere
        size_t nStandIns;
    } kCases[] = {
        {"Ccd01", StartTableCcd01(), 169, {{0x7F, 0}, {0x10, 1}, {0x15, 0}, {0x00, 4}, {0x16, 1}, {kWaitRow, 1}}, {},
         {1, 1, 48}, 0x3030, {}, 160},
        {"Ccd02", StartTableCcd02(), 368, {{0x10, 1}, {kWaitRow, 48}, {0x90, 5}, {0x91, 5}},
         {{0x15, 1}, {kWaitRow, 48}, {0x11, 1}}, {48, 30, 48}, 0x30, {{0x37, 0x2A}}, 358},
        {"Ccd03", StartTableCcd03(), 368, {{0x10, 1}, {kWaitRow, 48}, {0x90, 5}, {0x91, 5}},
         {{0x15, 1}, {kWaitRow, 48}, {0x11, 1}}, {48, 30, 48}, 0x30, {{0x37, 0x20}}, 358},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::span<const TableRow> t = c.table;
        ASSERT_EQ(t.size(), c.nRows);
        for (size_t i = 0; i < c.head.size(); ++i) {
            EXPECT_EQ(t[i].nReg, c.head[i].first) << i;
            EXPECT_EQ(t[i].nValue, c.head[i].second) << i;
            EXPECT_FALSE(t[i].bStandIn) << i;
        }
        for (size_t i = 0; i < c.tail.size(); ++i) {
            const TableRow& r = t[t.size() - c.tail.size() + i];
            EXPECT_EQ(r.nReg, c.tail[i].first) << i;
            EXPECT_EQ(r.nValue, c.tail[i].second) << i;
            EXPECT_FALSE(r.bStandIn) << i;
        }
        std::vector<uint32_t> waits;
        size_t nClock = 0, nKnown = 0;
        for (const TableRow& r : t) {
            if (r.nReg == kWaitRow) waits.push_back(r.nValue);
            nClock += r.nReg == c.nClockRow;
            for (const auto& k : c.known) nKnown += r.nReg == k.first && r.nValue == k.second && !r.bStandIn;
            if (r.bStandIn) {
                EXPECT_NE(r.nReg, kWaitRow);
                EXPECT_NE(r.nReg, c.nClockRow);
                // Never the standby register (Ccd01 writes the low byte).
                EXPECT_NE(c.nClockRow == 0x3030 ? r.nReg & 0xFF : r.nReg, 0u);
            }
            // Ccd01 sends the register's low byte and the value in the setup fields.
            EXPECT_TRUE(r.nReg == kWaitRow || r.nValue <= 0xFFFFFFu);
        }
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(nClock, 1u);
        EXPECT_EQ(nKnown, c.known.size());
        // Every row not given is a stand-in: Ccd01 169 - 6 - 2 waits - the clock row; Ccd02 and
        // Ccd03 368 - 4 - 3 - the 30 ms wait - the clock row - 0x37.
        EXPECT_EQ(StandInRowsOf(t), c.nStandIns);
    }
    EXPECT_EQ(PixelClockSelect(0), 1u);
    EXPECT_EQ(PixelClockSelect(1), 0u);
    EXPECT_EQ(PixelClockSelect(2), 1u);
}

template <class TImpl>
void ExpectRanges(uint16_t nPid, unsigned nMin, unsigned nMax, unsigned nDef) {
    SCOPED_TRACE(nPid);
    auto p = test::OpenFamily<TImpl>(nPid);
    ASSERT_TRUE(p);
    unsigned a = 0, b = 0, c = 0;
    EXPECT_EQ(p->get_ExpTimeRange(&a, &b, &c), S_OK);
    EXPECT_EQ(a, nMin);
    EXPECT_EQ(b, nMax);
    EXPECT_EQ(c, nDef);
    EXPECT_EQ(p->get_ExpTimeRange(nullptr, nullptr, nullptr), S_OK);
    unsigned short g0 = 0, g1 = 0, g2 = 0;
    EXPECT_EQ(p->get_ExpoAGainRange(&g0, &g1, &g2), S_OK);
    EXPECT_EQ(g0, 100);
    EXPECT_EQ(g1, 500);
    EXPECT_EQ(g2, 100);
    // Only Ccd01 is the legacy board whose speed waits for a restart.
    EXPECT_EQ(static_cast<CEzusb*>(p.operator->())->IsLegacyBoard(), nPid == 0x8031);
}

TEST(Icx618Families, ExposureAndGainRanges) {
    ExpectRanges<ImplCcd01>(0x8031, 56, 60000000, 13000);
    ExpectRanges<ImplCcd02>(0x8306, 126, 240000000, 12000);
    ExpectRanges<ImplCcd03>(0x8307, 126, 240000000, 12000);
    ExpectRanges<ImplCcd04>(0x0B8F, 19, 240000000, 12000);
    ExpectRanges<ImplCcd05>(0x0C10, 19, 240000000, 12000);
}

}  // namespace
}  // namespace orvalix::icx618
