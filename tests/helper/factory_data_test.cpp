// Factory-data records generated here with libbz2: well-formed ones, a table of malformed ones, the
// serial-number rules, defect-list selection and validation, and the read-once rule.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstring>
#include <functional>
#include <optional>

#include "recording_family.h"

namespace orvalix::test {
namespace {

const char kSerial[] = "AB170604123456" "0123456789ABCDEF0";  // 31 characters and the terminator
static_assert(sizeof(kSerial) == 32);

struct Bytes {
    std::vector<uint8_t> v;
    Bytes& U8(uint32_t x) {
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    Bytes& U16(uint32_t x) { return U8(x).U8(x >> 8); }
    Bytes& U32(uint32_t x) { return U16(x).U16(x >> 16); }
};

struct Pt {
    int x, y;
};

// One list: its count, then one group per run of points sharing hiX and hiY.
void AppendList(Bytes& b, const std::vector<Pt>& pts) {
    b.U32(static_cast<uint32_t>(pts.size()));
    size_t i = 0;
    while (i < pts.size()) {
        const int hx = pts[i].x / 255, hy = pts[i].y / 255;
        size_t j = i;
        while (j < pts.size() && pts[j].x / 255 == hx && pts[j].y / 255 == hy) ++j;
        b.U8(hx).U8(hy).U16(static_cast<uint32_t>(j - i));
        for (size_t k = i; k < j; ++k) b.U8(pts[k].y - hy * 255);
        for (size_t k = i; k < j; ++k) b.U8(pts[k].x - hx * 255);
        i = j;
    }
}

std::vector<uint8_t> Payload(const std::vector<std::vector<Pt>>& lists) {
    Bytes b;
    b.U8('2').U16(static_cast<uint32_t>(lists.size()));
    for (const auto& l : lists) AppendList(b, l);
    return b.v;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& in) {
    std::vector<char> src(in.begin(), in.end());
    unsigned int n = static_cast<unsigned>(in.size() + in.size() / 100 + 700);
    std::vector<uint8_t> out(n);
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n, src.data(),
                                       static_cast<unsigned>(src.size()), 9, 0, 30),
              BZ_OK);
    out.resize(n);
    return out;
}

struct RecordLayout {
    std::vector<uint8_t> payload;
    std::optional<std::vector<uint8_t>> compressed;  // instead of compressing the payload
    std::optional<uint32_t> nL, nN;
    uint8_t nVersion = '2';
    bool bSerial = true;
    size_t nDropTail = 0;  // bytes cut from the end of the finished record
};

RecordLayout Layout(std::vector<uint8_t> payload) {
    RecordLayout s;
    s.payload = std::move(payload);
    return s;
}

std::vector<uint8_t> BuildRecord(const RecordLayout& s) {
    const std::vector<uint8_t> z = s.compressed ? *s.compressed : Compress(s.payload);
    Bytes b;
    b.U32(s.nL.value_or(static_cast<uint32_t>(9 + z.size())))
        .U8(s.nVersion)
        .U32(s.nN.value_or(static_cast<uint32_t>(s.payload.size())));
    b.v.insert(b.v.end(), z.begin(), z.end());
    if (s.bSerial) b.v.insert(b.v.end(), kSerial, kSerial + 32);
    b.v.resize(b.v.size() - std::min(s.nDropTail, b.v.size()));
    return b.v;
}

const std::vector<std::vector<Pt>> kTwoLists = {{{10, 20}, {300, 5}, {5, 20}, {256, 600}}, {{1, 1}}};

// ---- well-formed records ------------------------------------------------------------------------

TEST(FactoryRecordParse, RoundTrip) {
    RecordLayout layout;
    layout.payload = Payload(kTwoLists);
    const auto bytes = BuildRecord(layout);
    const FactoryRecord rec = ParseFactoryRecord(bytes, 2);
    ASSERT_TRUE(rec.bSerialValid);
    EXPECT_EQ(std::memcmp(rec.szSerial, kSerial, 32), 0);
    ASSERT_TRUE(rec.bListsValid);
    ASSERT_EQ(rec.lists.size(), 2u);
    const auto& l = rec.lists[0];
    ASSERT_EQ(l.size(), 4u);  // sorted by y, then x
    EXPECT_EQ(l[0].x, 300);
    EXPECT_EQ(l[0].y, 5);
    EXPECT_EQ(l[1].x, 5);
    EXPECT_EQ(l[1].y, 20);
    EXPECT_EQ(l[2].x, 10);
    EXPECT_EQ(l[3].x, 256);
    EXPECT_EQ(l[3].y, 600);
    EXPECT_EQ(rec.lists[1].size(), 1u);
}

TEST(FactoryRecordParse, Multiplier255) {
    Bytes b;
    b.U8('2').U16(1).U32(2).U8(1).U8(0).U16(2).U8(7).U8(7).U8(0).U8(1);
    RecordLayout layout;
    layout.payload = b.v;
    const FactoryRecord rec = ParseFactoryRecord(BuildRecord(layout), 1);
    ASSERT_TRUE(rec.bListsValid);
    ASSERT_EQ(rec.lists[0].size(), 2u);
    EXPECT_EQ(rec.lists[0][0].x, 255);
    EXPECT_EQ(rec.lists[0][1].x, 256);
}

TEST(FactoryRecordParse, EmptyListsAndNoLists) {
    RecordLayout layout;
    layout.payload = Payload({{}, {}});
    FactoryRecord rec = ParseFactoryRecord(BuildRecord(layout), 2);
    ASSERT_TRUE(rec.bListsValid);
    EXPECT_TRUE(rec.lists[0].empty());
    layout.payload = Payload({});
    rec = ParseFactoryRecord(BuildRecord(layout), 0);
    EXPECT_TRUE(rec.bListsValid);
    EXPECT_TRUE(rec.lists.empty());
}

TEST(FactoryRecordParse, FullSizeListAndSerialBeyondTheRecordLimit) {
    std::vector<Pt> pts;
    for (int i = 0; i < 2047; ++i) pts.push_back({i % 2000, i / 7});
    RecordLayout layout;
    layout.payload = Payload({pts});
    FactoryRecord rec = ParseFactoryRecord(BuildRecord(layout), 1);
    ASSERT_TRUE(rec.bListsValid);
    EXPECT_EQ(rec.lists[0].size(), 2047u);

    // A serial record that would start beyond 8160 is not looked for.
    RecordLayout padded;
    padded.payload = Payload({{}});
    auto z = Compress(padded.payload);
    z.resize(8161 - 9, 0);  // trailing bytes after the stream end
    padded.compressed = z;
    rec = ParseFactoryRecord(BuildRecord(padded), 1);
    EXPECT_FALSE(rec.bSerialValid);
}

// ---- malformed records --------------------------------------------------------------------------

struct MalformedRow {
    const char* name;
    std::function<std::vector<uint8_t>()> build;
    bool bSerialKept;
};

std::vector<uint8_t> WithPayload(std::vector<uint8_t> payload) {
    RecordLayout s;
    s.payload = std::move(payload);
    return BuildRecord(s);
}

const MalformedRow kMalformed[] = {
    {"empty", [] { return std::vector<uint8_t>{}; }, false},
    {"shorter than the header", [] { auto r = BuildRecord(Layout(Payload(kTwoLists))); r.resize(8); return r; }, false},
    {"version byte 1", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.nVersion = '1'; return BuildRecord(s); }, false},
    {"L = 8", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.nL = 8; return BuildRecord(s); }, false},
    {"L past the bytes read", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.nL = 9000; return BuildRecord(s); }, false},
    {"L one past the bytes read", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.bSerial = false; auto r = BuildRecord(s);
         const uint32_t l = static_cast<uint32_t>(r.size() + 1); std::memcpy(r.data(), &l, 4); return r; }, false},
    {"N = 0", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.nN = 0; return BuildRecord(s); }, true},
    {"N = 131073", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.nN = 131073; return BuildRecord(s); }, true},
    {"N one short of the payload", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.nN = static_cast<uint32_t>(s.payload.size() - 1); return BuildRecord(s); }, true},
    {"N one past the payload", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.nN = static_cast<uint32_t>(s.payload.size() + 1); return BuildRecord(s); }, true},
    {"bzip2 stream cut short", [] { RecordLayout s = Layout(Payload(kTwoLists)); auto z = Compress(s.payload); z.resize(z.size() - 6);
         s.compressed = z; return BuildRecord(s); }, true},
    {"bzip2 stream of 0 bytes", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.compressed = std::vector<uint8_t>{}; return BuildRecord(s); }, true},
    {"bzip2 stream corrupt", [] { RecordLayout s = Layout(Payload(kTwoLists)); auto z = Compress(s.payload); z[z.size() / 2] ^= 0x5A;
         s.compressed = z; return BuildRecord(s); }, true},
    {"not a bzip2 stream", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.compressed = std::vector<uint8_t>(40, 0x42); return BuildRecord(s); }, true},
    {"record truncated inside the stream", [] { RecordLayout s = Layout(Payload(kTwoLists)); s.nDropTail = 32 + 5; return BuildRecord(s); }, false},
    {"payload version byte", [] { auto p = Payload(kTwoLists); p[0] = '3'; return WithPayload(p); }, true},
    {"R above the resolution count", [] { return WithPayload(Payload({{}, {}, {}})); }, true},
    {"R below the resolution count", [] { return WithPayload(Payload({{}})); }, true},
    {"payload of 2 bytes", [] { return WithPayload({'2', 2}); }, true},
    {"M = 2048", [] { Bytes b; b.U8('2').U16(2).U32(2048); return WithPayload(b.v); }, true},
    {"group carries the count past M", [] { Bytes b; b.U8('2').U16(2).U32(1).U8(0).U8(0).U16(2).U8(1).U8(2).U8(3).U8(4).U32(0);
         return WithPayload(b.v); }, true},
    {"groups end short of M", [] { Bytes b; b.U8('2').U16(2).U32(3).U8(0).U8(0).U16(2).U8(1).U8(2).U8(3).U8(4);
         return WithPayload(b.v); }, true},
    {"group header past N", [] { Bytes b; b.U8('2').U16(2).U32(1).U8(0).U8(0); return WithPayload(b.v); }, true},
    {"group points past N", [] { Bytes b; b.U8('2').U16(2).U32(3).U8(0).U8(0).U16(3).U8(1).U8(2).U8(3).U8(4).U8(5);
         return WithPayload(b.v); }, true},
    {"second list count past N", [] { Bytes b; b.U8('2').U16(2).U32(0).U8(0).U8(0); return WithPayload(b.v); }, true},
    {"huge K", [] { Bytes b; b.U8('2').U16(2).U32(2047).U8(0).U8(0).U16(0xFFFF); return WithPayload(b.v); }, true},
};

TEST(FactoryRecordParse, MalformedRecordsGiveNoLists) {
    for (const auto& row : kMalformed) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = row.build();
        const FactoryRecord rec = ParseFactoryRecord(bytes, 2);
        EXPECT_FALSE(rec.bListsValid);
        EXPECT_TRUE(rec.lists.empty());
        EXPECT_EQ(rec.bSerialValid, row.bSerialKept);
    }
}

TEST(FactoryRecordParse, ExactHeapCopiesAreReadInBounds) {
    // Each record copied into a block of exactly its size, so a read past the end trips ASan.
    for (const auto& row : kMalformed) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = row.build();
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        ParseFactoryRecord(std::span<const uint8_t>(exact.get(), bytes.size()), 2);
    }
}

// ---- serial record ---------------------------------------------------------------------------------

TEST(FactorySerial, Rules) {
    const struct {
        const char* name;
        size_t at;
        char c;
        bool bValid;
    } rows[] = {
        {"as built", 0, 'A', true},
        {"year 10", 2, '1', false},  // with byte 3 set to 0 below
        {"lower-case hex", 20, 'a', false},
        {"hex G", 30, 'G', false},
        {"no terminating zero", 31, 'X', false},
        {"digit in the letters", 0, '1', false},
        {"lower-case letter", 1, 'b', false},
        {"space among the digits", 5, ' ', false},
        {"sign among the digits", 2, '+', false},
        {"month 13", 4, '1', false},  // "13" with byte 5 = '3'
        {"hour 24", 8, '2', false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t rec[32];
        std::memcpy(rec, kSerial, 32);
        rec[r.at] = static_cast<uint8_t>(r.c);
        if (std::string(r.name) == "year 10") rec[3] = '0';
        if (std::string(r.name) == "month 13") rec[5] = '3';
        if (std::string(r.name) == "hour 24") rec[9] = '4';
        EXPECT_EQ(IsValidSerialRecord(std::span<const uint8_t, 32>(rec, 32)), r.bValid);
    }
}

TEST(FactorySerial, YearAndTimeLimits) {
    const struct {
        const char* digits;  // twelve digits: year, month, day, hour, minute, second
        bool bValid;
    } rows[] = {
        {"110101000000", true},  {"381231235959", true}, {"100101000000", false}, {"390101000000", false},
        {"170001000000", false}, {"170100000000", false}, {"170132000000", false}, {"170131240000", false},
        {"170131236000", false}, {"170131230060", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.digits);
        uint8_t rec[32];
        std::memcpy(rec, kSerial, 32);
        std::memcpy(rec + 2, r.digits, 12);
        EXPECT_EQ(IsValidSerialRecord(std::span<const uint8_t, 32>(rec, 32)), r.bValid);
    }
}

TEST(FactorySerial, BadSerialKeepsTheLists) {
    RecordLayout s = Layout(Payload(kTwoLists));
    auto bytes = BuildRecord(s);
    bytes[bytes.size() - 1] = 'Z';
    const FactoryRecord rec = ParseFactoryRecord(bytes, 2);
    EXPECT_FALSE(rec.bSerialValid);
    EXPECT_TRUE(rec.bListsValid);
}

TEST(FactorySerial, ProductionDate) {
    char date[10];
    FormatProductionDate(kSerial, date);
    EXPECT_STREQ(date, "20170604");
}

// ---- the helper's lists --------------------------------------------------------------------------

struct FactoryFixture : ::testing::Test {
    void Load(const std::vector<uint8_t>& bytes) {
        sensor.factoryBytes = bytes;
        ASSERT_TRUE(sensor.EnsureOpen());
    }
    TestSensor sensor;
};

TEST_F(FactoryFixture, SerialNumberAndProductionDate) {
    Load(BuildRecord(Layout(Payload(kTwoLists))));
    char sn[32];
    ASSERT_EQ(sensor.get_SerialNumber(sn), S_OK);
    EXPECT_EQ(std::memcmp(sn, kSerial, 32), 0);
    char date[10];
    ASSERT_EQ(sensor.get_ProductionDate(date), S_OK);
    EXPECT_STREQ(date, "20170604");
    EXPECT_EQ(sensor.get_SerialNumber(nullptr), E_POINTER);
}

TEST_F(FactoryFixture, NoSerialNumber) {
    Load({});
    char sn[32];
    EXPECT_EQ(sensor.get_SerialNumber(sn), E_FAIL);
    char date[10];
    EXPECT_EQ(sensor.get_ProductionDate(date), E_FAIL);
    sensor.bOpened = false;
    sensor.bOpenSucceeds = false;
    EXPECT_EQ(sensor.get_SerialNumber(sn), E_UNEXPECTED);
    EXPECT_EQ(sensor.get_ProductionDate(date), E_UNEXPECTED);
}

TEST_F(FactoryFixture, ReadOnceEvenWhenTheFirstReadFailed) {
    Load({});
    sensor.bOpened = false;  // closed
    sensor.factoryBytes = BuildRecord(Layout(Payload(kTwoLists)));
    ASSERT_TRUE(sensor.EnsureOpen());
    EXPECT_EQ(sensor.nOpenCalls.load(), 2);
    EXPECT_EQ(sensor.nFactoryReads, 1);
    EXPECT_EQ(sensor.GetDefectList(0).nCount, -1);
}

TEST_F(FactoryFixture, FailedOpenDoesNotConsumeTheRead) {
    sensor.bOpenSucceeds = false;
    sensor.factoryBytes = BuildRecord(Layout(Payload(kTwoLists)));
    EXPECT_FALSE(sensor.EnsureOpen());
    sensor.bOpenSucceeds = true;
    ASSERT_TRUE(sensor.EnsureOpen());
    EXPECT_EQ(sensor.nFactoryReads, 1);
    EXPECT_EQ(sensor.GetDefectList(0).nCount, 4);
}

TEST_F(FactoryFixture, MalformedRecordLeavesNoList) {
    RecordLayout s = Layout(Payload(kTwoLists));
    s.nN = 3;
    Load(BuildRecord(s));
    EXPECT_EQ(sensor.GetDefectList(0).nCount, -1);
    sensor.SelectDefectList();
    EXPECT_EQ(sensor.GetCurrentDefectList().nCount, -1);
    char sn[32];
    EXPECT_EQ(sensor.get_SerialNumber(sn), S_OK);
}

TEST(FactoryLists, DefectListIndexOfBinSkipFamilies) {
    const struct {
        uint32_t nRes, nMode, nIndex;
    } rows[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 2}, {2, 0, 3}, {2, 1, 4}, {3, 1, 6}};
    for (const auto& r : rows) EXPECT_EQ(BinSkipDefectListIndex(r.nRes, r.nMode), r.nIndex);
}

TEST_F(FactoryFixture, SelectsTheListOfTheResolution) {
    Load(BuildRecord(Layout(Payload(kTwoLists))));
    sensor.nResIndex = 1;
    sensor.nRawWidth = 640;
    sensor.nRawHeight = 480;
    sensor.SelectDefectList();
    ASSERT_EQ(sensor.GetCurrentDefectList().nCount, 1);
    EXPECT_EQ(sensor.GetCurrentDefectList().points[0].x, 1);
    EXPECT_EQ(sensor.GetCurrentDefectList().points[0].bCorrectable, 0);

    // A mapped index beyond the table selects no list.
    sensor.bBinSkipIndex = true;
    sensor.nMode = 1;
    sensor.SelectDefectList();  // 2 * 1 - 1 + 1 = 2, table of 2
    EXPECT_EQ(sensor.GetCurrentDefectList().nCount, -1);
    sensor.nMode = 0;
    sensor.SelectDefectList();  // index 1
    EXPECT_EQ(sensor.GetCurrentDefectList().nCount, 1);
}

TEST_F(FactoryFixture, ValidationAtTheBorder) {
    constexpr int W = 100, H = 80;
    Load(BuildRecord(Layout(Payload({{{W - 3, 40}, {W - 2, 40}, {W - 1, 40}, {W, 40}, {1, 40}, {2, 40},
                               {50, H - 3}, {50, H - 2}, {50, H - 1}, {50, H}, {50, 1}, {50, 2}},
                              {}}))));
    sensor.nResIndex = 0;
    sensor.nRawWidth = W;
    sensor.nRawHeight = H;
    sensor.SelectDefectList();
    const DefectList& cur = sensor.GetCurrentDefectList();
    ASSERT_EQ(cur.nCount, 10);  // (W, 40) and (50, H) are outside the frame
    std::vector<std::tuple<int, int, int>> got;
    for (const auto& p : cur.points) got.emplace_back(p.x, p.y, p.bCorrectable);
    const std::vector<std::tuple<int, int, int>> want = {
        {50, 1, 0},  {50, 2, 1},  {1, 40, 0},     {2, 40, 1},     {W - 3, 40, 1},
        {W - 2, 40, 0}, {W - 1, 40, 0}, {50, H - 3, 1}, {50, H - 2, 0}, {50, H - 1, 0},
    };
    EXPECT_EQ(got, want);

    // Another frame size for the same list is checked afresh from the stored points.
    sensor.nRawWidth = W + 10;
    sensor.nRawHeight = H + 10;
    sensor.SelectDefectList();
    EXPECT_EQ(sensor.GetCurrentDefectList().nCount, 12);
    EXPECT_EQ(sensor.GetDefectList(0).nCount, 12);
}

TEST_F(FactoryFixture, ClearDefectLists) {
    Load(BuildRecord(Layout(Payload(kTwoLists))));
    sensor.SelectDefectList();
    sensor.ClearDefectLists();
    EXPECT_EQ(sensor.GetDefectList(0).nCount, -1);
    EXPECT_EQ(sensor.GetDefectList(1).nCount, -1);
    EXPECT_EQ(sensor.GetCurrentDefectList().nCount, -1);
}

}  // namespace
}  // namespace orvalix::test
