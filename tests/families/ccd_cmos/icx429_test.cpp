// The ICX429 and ICX829 conversions: exposure to shutter and frame length on the fixed and the
// programmable line timing, Ccd14's line timing and timing-generator table, the start-up table's
// speed row, and Ccd14's assembly of interlaced 8- and 12-bit fields.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <set>
#include <vector>

#include "families/ccd_cmos/icx429.h"

namespace orvalix::icx429 {
namespace {

struct FixedCase {
    uint32_t t;
    uint16_t nSpeed;
    uint32_t nShutter, nFrame;
};

TEST(Icx429Exposure, FixedTiming) {
    const FixedCase kCases[] = {
        {100000, 0, 0x1000, 1459},       // e = 1458: the frame stretches
        {5000, 1, 169u << 12, 314},      // e = 145
        {200, 1, 0x135000, 314},         // the floor, 309 << 12
        {200, 0, 0x138000, 314},         // the floor, 312 << 12
        {0, 1, 0x135000, 314},
        {203, 1, 309u << 12, 314},       // e = 5, the same as the floor
        {21462, 0, 2u << 12, 314},       // e = 312
        {21463, 0, 1u << 12, 314},       // e = 313, the last line of a field
        {21532, 0, 0x1000, 315},         // e = 314
        {10732, 1, 1u << 12, 314},       // e = 313 at speed 1
        {3600000000u, 0, 0x1000, 52500001},
        {3600000000u, 1, 0x1000, 105000001},
        // Longer times take the values of 3,600 s.
        {3600000001u, 0, 0x1000, 801u * 65536u + 5665u},
        {4000000000u, 1, 0x1000, 1602u * 65536u + 11329u},
        {0xFFFFFFFFu, 0, 0x1000, 52500001},
    };
    for (const FixedCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "t " << c.t << " speed " << c.nSpeed);
        const Exposure e = FixedTimingExposure(c.t, c.nSpeed);
        EXPECT_EQ(e.nShutter, c.nShutter);
        EXPECT_EQ(e.nFrameLength, c.nFrame);
    }
}

struct ProgCase {
    uint32_t t;
    uint16_t nSpeed;
    uint32_t nLine;
    uint32_t nShutter, nFrame;
};

TEST(Icx429Exposure, ProgrammableTiming) {
    const ProgCase kCases[] = {
        {50000, 0, 1260, 0x1000, 569},               // n = 568
        {100, 0, 1260, 312u << 12, 314},             // 203 us: n = 2
        {202, 0, 1260, 312u << 12, 314},
        {203, 1, 1860, 311u << 12, 314},             // n = 3
        {5000, 3, 960, 165u << 12, 314},             // n = 149
        {3000, 0, 1260, 280u << 12, 314},            // n = 34
        {10526, 3, 960, 1u << 12, 314},              // n = 313
        {10527, 3, 960, 0x1000, 315},                // n = 314
        {20000, 2, 1760, 0x1000, 326},               // 12-bit level 2: n = 325
        {4000000000u, 3, 960, 0x1000, 107386501},    // 3,600 s: n = 107,386,500
        {4000000000u, 0, 1960, 0x1000, 26298735},
    };
    for (const ProgCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "t " << c.t << " speed " << c.nSpeed << " L " << c.nLine);
        const Exposure e = ProgrammableExposure(c.t, c.nSpeed, c.nLine, 314);
        EXPECT_EQ(e.nShutter, c.nShutter);
        EXPECT_EQ(e.nFrameLength, c.nFrame);
    }
}

TEST(Icx429LineTiming, LevelsAndWidths) {
    struct Case {
        uint16_t nLevel;
        bool bHigh;
        LineTiming t;
    };
    const Case kCases[] = {
        {0, false, {512, 1260, 434}},  {1, false, {412, 1160, 334}}, {2, false, {312, 1060, 234}},
        {3, false, {212, 960, 134}},   {0, true, {1212, 1960, 1134}}, {1, true, {1112, 1860, 1034}},
        {2, true, {1012, 1760, 934}},  {3, true, {912, 1660, 834}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.nLevel << " high " << c.bHigh);
        LineTiming t{};
        ASSERT_TRUE(LineTimingOf(c.nLevel, c.bHigh, &t));
        EXPECT_EQ(t.nHBlank, c.t.nHBlank);
        EXPECT_EQ(t.nLineLength, c.t.nLineLength);
        EXPECT_EQ(t.nTgHPos, c.t.nTgHPos);
    }
    LineTiming t{1, 2, 3};
    EXPECT_FALSE(LineTimingOf(4, false, &t));
    EXPECT_EQ(t.nLineLength, 2u);  // untouched
}

TEST(Icx429TimingTable, ShapeAndComputedRows) {
    // Speed 0, 8 bits.
    const TimingTable t = TimingTableFor({512, 1260, 26, 314, 434});
    ASSERT_EQ(t.size(), 400u);
    EXPECT_EQ(t[0].nReg, 0x10);
    EXPECT_EQ(t[1].nReg, kWaitRow);
    EXPECT_EQ(t[1].nValue, 48u);
    EXPECT_EQ(t[2].nReg, 0x90);
    EXPECT_EQ(t[3].nReg, 0x91);
    for (size_t i = 0; i <= 0x143; ++i) EXPECT_EQ(t[4 + i].nReg, 0x400 + i) << i;
    EXPECT_EQ(t[4 + 0x144].nReg, 0x900);
    EXPECT_EQ(t[4 + 0x144].nValue, 0x20u);
    const RegRow tail[] = {{0x16, 1}, {kWaitRow, 30}, {0x15, 1}, {kWaitRow, 48}, {0x11, 1}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(t[395 + i].nReg, tail[i].nReg);
        EXPECT_EQ(t[395 + i].nValue, tail[i].nValue);
    }

    auto valueOf = [](const TimingTable& table, uint16_t nReg) {
        for (const RegRow& r : table)
            if (r.nReg == nReg) return r.nValue;
        return 0xDEADu;
    };
    for (uint16_t r : {0x4C8, 0x4DC, 0x4F0, 0x504, 0x518}) EXPECT_EQ(valueOf(t, r), 10321923u) << r;
    for (uint16_t r : {0x4CC, 0x4E0, 0x4F4, 0x508, 0x51C}) EXPECT_EQ(valueOf(t, r), 10321920u) << r;
    for (uint16_t r : {0x4D2, 0x4E6, 0x4FA, 0x50E, 0x522}) EXPECT_EQ(valueOf(t, r), 3555371u) << r;
    for (uint16_t r : {0x533, 0x53F}) EXPECT_EQ(valueOf(t, r), 2572288u) << r;
    for (uint16_t r : {0x534, 0x540}) EXPECT_EQ(valueOf(t, r), 67101932u) << r;
    EXPECT_EQ(valueOf(t, 0x22), 213504u);
    // Stand-ins: the 324 pattern values but the 19 computed, the 66 set-up rows but 0x22.
    EXPECT_EQ(StandInRowsOf(t.data(), t.size()), 324u - 19u + 65u);
    for (size_t i : {size_t{0}, size_t{3}, size_t{4 + 0x144}, size_t{399}}) EXPECT_FALSE(t[i].bStandIn) << i;

    // Another timing changes those 20 rows and no other.
    const TimingTable u = TimingTableFor({912, 1660, 27, 315, 834});
    std::set<uint16_t> changed;
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].nReg, u[i].nReg);
        if (t[i].nValue != u[i].nValue) changed.insert(t[i].nReg);
    }
    const std::set<uint16_t> expected = {0x4C8, 0x4DC, 0x4F0, 0x504, 0x518, 0x4CC, 0x4E0, 0x4F4, 0x508, 0x51C, 0x4D2,
                                         0x4E6, 0x4FA, 0x50E, 0x522, 0x533, 0x53F, 0x534, 0x540, 0x22};
    EXPECT_EQ(changed, expected);
}

TEST(Icx429TimingTable, WritingStopsAtTheFirstFailure) {
    const RegRow rows[] = {{1, 10}, {kWaitRow, 5}, {2, 20}, {3, 30}, {4, 40}};
    std::vector<uint16_t> written;
    uint32_t nWaited = 0;
    EXPECT_FALSE(WriteRows(
        rows, 5,
        [&](uint16_t r, uint32_t) {
            written.push_back(r);
            return r != 3;
        },
        [&](uint32_t ms) { nWaited += ms; }));
    EXPECT_EQ(written, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(nWaited, 5u);
}

// The stated structure of the fixed start-up tables: 400 rows, the head {0x10, 1}, 48 ms,
// {0x90, 5}, {0x91, 5}, the tail {0x15, 1}, 48 ms, {0x11, 1}, waits of 48, 30 and 48 ms, the speed
// row of register 48 once (1 unless the level is 1); one table for Ccd06 to Ccd10, one for Ccd11
// and Ccd13, one for Ccd12; every other row a marked stand-in.
TEST(Icx429StartupTable, StatedStructure) {
    const struct {
        Family f;
        Family fShares;
    } kCases[] = {{Family::Ccd06, Family::Ccd06}, {Family::Ccd07, Family::Ccd06}, {Family::Ccd08, Family::Ccd06},
                  {Family::Ccd09, Family::Ccd06}, {Family::Ccd10, Family::Ccd06}, {Family::Ccd11, Family::Ccd11},
                  {Family::Ccd12, Family::Ccd12}, {Family::Ccd13, Family::Ccd11}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(FamilyName(c.f));
        EXPECT_EQ(&StartupTableOf(c.f), &StartupTableOf(c.fShares));
        for (Family other : {Family::Ccd06, Family::Ccd11, Family::Ccd12})
            EXPECT_EQ(&StartupTableOf(c.f) == &StartupTableOf(other), other == c.fShares);
        for (const auto& [nSpeed, nValue] : {std::pair<uint16_t, uint32_t>{0, 1}, {1, 0}, {2, 1}}) {
            const StartupTable t = StartupTableFor(c.f, nSpeed);
            ASSERT_EQ(t.size(), 400u);
            const RegRow head[] = {{0x10, 1}, {kWaitRow, 48}, {0x90, 5}, {0x91, 5}};
            const RegRow tail[] = {{0x15, 1}, {kWaitRow, 48}, {0x11, 1}};
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(t[i].nReg, head[i].nReg);
                EXPECT_EQ(t[i].nValue, head[i].nValue);
                EXPECT_FALSE(t[i].bStandIn);
            }
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(t[397 + i].nReg, tail[i].nReg);
                EXPECT_EQ(t[397 + i].nValue, tail[i].nValue);
                EXPECT_FALSE(t[397 + i].bStandIn);
            }
            std::vector<uint32_t> waits;
            size_t nSpeedRows = 0;
            for (const RegRow& r : t) {
                if (r.nReg == kWaitRow) waits.push_back(r.nValue);
                if (r.nReg == kSpeedRegister) {
                    ++nSpeedRows;
                    EXPECT_EQ(r.nValue, nValue) << nSpeed;
                    EXPECT_FALSE(r.bStandIn);
                }
                EXPECT_FALSE(r.bStandIn && r.nReg == 0);  // never the standby register
            }
            EXPECT_EQ(waits, (std::vector<uint32_t>{48, 30, 48}));
            EXPECT_EQ(nSpeedRows, 1u);
            // 400 - 4 - 3 - the 30 ms wait - the speed row.
            EXPECT_EQ(StandInRowsOf(t.data(), t.size()), 391u);
        }
    }
}

// ---- Ccd14's field assembly ----

// A frame of 576 rows whose every row is distinct, and the camera's order of it: the odd rows,
// then the even rows.
struct Fields {
    explicit Fields(size_t nBytesPerSample) : nRow(748 * nBytesPerSample) {
        frame.resize(576 * nRow);
        for (size_t y = 0; y < 576; ++y)
            for (size_t i = 0; i < nRow; ++i) frame[y * nRow + i] = static_cast<uint8_t>(y * 7 + i * 3 + (y >> 8));
        for (size_t p : {1u, 0u})
            for (size_t y = p; y < 576; y += 2) stream.insert(stream.end(), &frame[y * nRow], &frame[y * nRow] + nRow);
    }
    size_t nRow;
    std::vector<uint8_t> frame, stream;
};

// Feeds the stream in pieces of 95,744 bytes (the last one what is left, possibly empty).
bool Feed(const Fields& f, bool bHigh, uint32_t nPackets, std::vector<uint8_t>& out, InterlaceState& st) {
    size_t nOff = 0;
    for (uint32_t i = 0; i < nPackets; ++i) {
        const size_t n = std::min<size_t>(kPieceBytes, f.stream.size() - nOff);
        if (!AssembleFieldPacket(f.stream.data() + nOff, n, i, nPackets, kPieceBytes, out.data(), out.size(), bHigh, st))
            return false;
        nOff += n;
    }
    return nOff == f.stream.size();
}

TEST(Icx429Fields, EightBitFrameInFivePackets) {
    const Fields f(1);
    ASSERT_EQ(f.stream.size(), 430848u);
    std::vector<uint8_t> out(f.frame.size() + 1496, 0xEE);
    InterlaceState st;
    ASSERT_TRUE(Feed(f, false, 5, out, st));
    EXPECT_TRUE(std::equal(f.frame.begin(), f.frame.end(), out.begin()));
    // Row 288 of the stream is the first row of the second field: frame row 0.
    EXPECT_EQ(std::memcmp(out.data(), f.stream.data() + 288 * 748, 748), 0);
    EXPECT_EQ(std::memcmp(out.data() + 748, f.stream.data(), 748), 0);
    EXPECT_EQ(st.nParity, 1u);  // both fields done
    EXPECT_EQ(st.nRow, 0u);
}

TEST(Icx429Fields, TwelveBitFrameEndsWithAnEmptyTenthPacket) {
    const Fields f(2);
    ASSERT_EQ(f.stream.size(), 9u * kPieceBytes);
    std::vector<uint8_t> out(f.frame.size(), 0xEE);
    InterlaceState st;
    ASSERT_TRUE(Feed(f, true, 10, out, st));
    EXPECT_EQ(out, f.frame);

    // A tenth packet that carries data is refused, and the field starts again.
    InterlaceState st2{0, 17};
    EXPECT_FALSE(AssembleFieldPacket(f.stream.data(), 1496, 9, 10, kPieceBytes, out.data(), out.size(), true, st2));
    EXPECT_EQ(st2.nParity, 1u);
    EXPECT_EQ(st2.nRow, 0u);
}

TEST(Icx429Fields, WrongLengthsAndShortBuffersAreRefused) {
    const Fields f(1);
    std::vector<uint8_t> out(f.frame.size(), 0);
    struct Case {
        size_t nReceived;
        uint32_t nTaken, nCount;
        size_t nCapacity;
    };
    const Case kCases[] = {
        {kPieceBytes, 4, 5, out.size()},   // the fifth must be 47,872 bytes
        {47872, 3, 5, out.size()},         // a short packet before the last
        {kPieceBytes - 748, 0, 5, out.size()},
        {kPieceBytes, 5, 5, out.size()},   // more packets than the frame has
        {kPieceBytes, 0, 5, 1000},         // rows that would land past the buffer
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.nReceived << " " << c.nTaken << "/" << c.nCount << " cap " << c.nCapacity);
        std::vector<uint8_t> frame(out.size(), 0x11);
        InterlaceState st{0, 5};
        EXPECT_FALSE(AssembleFieldPacket(f.stream.data(), c.nReceived, c.nTaken, c.nCount, kPieceBytes, frame.data(),
                                         c.nCapacity, false, st));
        EXPECT_EQ(st.nParity, 1u);
        EXPECT_EQ(st.nRow, 0u);
        EXPECT_EQ(frame, std::vector<uint8_t>(out.size(), 0x11));  // nothing copied
    }
    // The same fifth packet at its right length is taken.
    InterlaceState st;
    ASSERT_TRUE(Feed(f, false, 5, out, st));
}

TEST(Icx429Fields, FrameCapacity) {
    uint8_t block[64] = {};
    EXPECT_EQ(FrameCapacity(block, block, 64), 64u);
    EXPECT_EQ(FrameCapacity(block + 4, block, 64), 60u);
    EXPECT_EQ(FrameCapacity(block + 64, block, 64), 0u);
    EXPECT_EQ(FrameCapacity(block, block + 1, 64), 0u);
    EXPECT_EQ(FrameCapacity(nullptr, block, 64), 0u);
}

}  // namespace
}  // namespace orvalix::icx429
