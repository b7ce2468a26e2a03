// Presets in the sensor helper: the blob format and its checks, the group name from the key path,
// save / update / load with their result codes, what a load makes of values out of range, and the
// order in which a load drives the sensor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "helper/parameter_group.h"
#include "helper/presets.h"
#include "pipeline/image_pipeline.h"
#include "recording_family.h"

namespace orvalix::test {
namespace {

using Calls = std::vector<std::string>;

// A record whose bytes follow a pattern, so every byte of a blob is predictable.
PresetRecord PatternRecord(int nSeed) {
    // Byte j holds (j * 7 + nSeed * 13) mod 256. Seed 0 starts 0, 7, 14 and wraps at byte 37 (259
    // gives 3); seed 1 starts 13, 20, 27. The two seeds therefore give different records, and a
    // swap of the two in a blob would show.
    PresetRecord rec;
    auto* p = reinterpret_cast<uint8_t*>(&rec);
    for (size_t j = 0; j < sizeof(rec); ++j) p[j] = static_cast<uint8_t>(j * 7 + static_cast<size_t>(nSeed) * 13);
    return rec;
}

// The full 32 bytes matter: the group name takes a fixed field of that size in the blob, and the
// initialiser fills the bytes after "TestCam" with zeros.
const char kGroup[32] = "TestCam";

// The result for these nine digits is the published check value of the common CRC-32. The length
// is given as 9 so that the string's terminator stays out of the sum.
TEST(PresetBlob, Crc32PassesTheCheckValue) {
    const char* psz = "123456789";
    EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t*>(psz), 9}), 0xCBF43926u);
    EXPECT_EQ(Crc32({}), 0u);
}

// The size is 16 tag bytes, 32 bytes of group name and 4 bytes of CRC. With no records the CRC
// field stays zero and does not hold the checksum of the 48 header bytes.
TEST(PresetBlob, EmptySetIs52BytesWithAZeroCrc) {
    const std::vector<uint8_t> blob = SerializePresetBlob(kGroup, {});
    ASSERT_EQ(blob.size(), 52u);
    const uint8_t aTags[16] = {0xC5, 0xF5, 0x7D, 0x7B, 0xF3, 0xD0, 0x55, 0x4E,
                               0xBB, 0x74, 0xB8, 0xAD, 0x97, 0xEE, 0xB2, 0x88};
    EXPECT_EQ(std::memcmp(blob.data(), aTags, 16), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(blob.data() + 16), "TestCam");
    // The OR of the four bytes is zero only if each of them is zero.
    EXPECT_EQ(blob[48] | blob[49] | blob[50] | blob[51], 0);
}

// The size is 48 + 2 * 288 + 4 = 628, which puts the records at 48 and 336 and the CRC at 624. A
// change to the record's size or to the order of its fields makes stored blobs unreadable and
// shows up here.
TEST(PresetBlob, TwoRecordsMatchTheGoldenChecksum) {
    const PresetRecord recs[2] = {PatternRecord(0), PatternRecord(1)};
    const std::vector<uint8_t> blob = SerializePresetBlob(kGroup, recs);
    ASSERT_EQ(blob.size(), 628u);
    EXPECT_EQ(std::memcmp(blob.data() + 48, &recs[0], 288), 0);
    EXPECT_EQ(std::memcmp(blob.data() + 336, &recs[1], 288), 0);
    // The CRC is stored low byte first. The top byte is widened to uint32_t before the shift,
    // since a value such as 0x8B moved up by 24 bits does not fit a signed int.
    const uint32_t nCrc = blob[624] | blob[625] << 8 | blob[626] << 16 | uint32_t(blob[627]) << 24;
    // The fixed number catches a change of layout or algorithm that the writer and Crc32 would
    // share. The comparison after it shows that the sum covers everything before the CRC field,
    // header included.
    EXPECT_EQ(nCrc, 0x8B116C8Fu);
    EXPECT_EQ(nCrc, Crc32({blob.data(), 624}));
}

// A valid blob of two sane records, for the hostile cases to damage.
std::vector<uint8_t> SaneBlob() {
    PresetRecord recs[2] = {};
    for (int i = 0; i < 2; ++i) {
        recs[i].params = DefaultParams(true, true);
        std::snprintf(recs[i].szName, sizeof(recs[i].szName), "preset %d", i);
    }
    return SerializePresetBlob(kGroup, recs);
}

// Writes a fresh CRC into the last four bytes, low byte first, so that a damaged blob passes the
// checksum and has to be refused by another check. The blob must hold at least four bytes.
void Reseal(std::vector<uint8_t>& blob) {
    const uint32_t c = Crc32({blob.data(), blob.size() - 4});
    for (int i = 0; i < 4; ++i) blob[blob.size() - 4 + i] = static_cast<uint8_t>(c >> (8 * i));
}

TEST(PresetBlob, HostileBlobsAreRefused) {
    struct Case {
        const char* pszWhat;
        void (*damage)(std::vector<uint8_t>&);
    };
    // Cases that reseal aim at the tag and size checks; the flipped bytes leave the old CRC in
    // place and aim at the checksum. The partial record makes 728 bytes, and the 676 left after
    // header and CRC are no multiple of 288. The last case has the exact size of an empty set,
    // whose CRC field must be zero, so a 1 there is enough to refuse it.
    const Case cases[] = {
        {"first tag", [](std::vector<uint8_t>& b) { b[0] ^= 1; Reseal(b); }},
        {"second tag", [](std::vector<uint8_t>& b) { b[15] ^= 0x80; Reseal(b); }},
        {"shorter than the header", [](std::vector<uint8_t>& b) { b.resize(51); }},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
        {"a byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"a byte long", [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"a partial record, resealed", [](std::vector<uint8_t>& b) { b.insert(b.end() - 4, 100, 0); Reseal(b); }},
        {"flipped record byte", [](std::vector<uint8_t>& b) { b[200] ^= 0x10; }},
        {"flipped CRC byte", [](std::vector<uint8_t>& b) { b.back() ^= 1; }},
        {"empty set with a CRC", [](std::vector<uint8_t>& b) { b.resize(52); b[48] = 1; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> blob = SaneBlob();
        c.damage(blob);
        // Both outputs start with recognisable contents, a name and one element, to prove that a
        // refused blob writes to neither of them.
        std::string name = "unchanged";
        std::vector<PresetRecord> out(1);
        EXPECT_FALSE(ParsePresetBlob(blob, &name, &out)) << c.pszWhat;
        EXPECT_EQ(name, "unchanged") << c.pszWhat;
        EXPECT_EQ(out.size(), 1u) << c.pszWhat;
    }
    // The undamaged blob has to parse, otherwise the refusals above could come from a fault in
    // SaneBlob and not from the damage.
    std::string name;
    std::vector<PresetRecord> out;
    ASSERT_TRUE(ParsePresetBlob(SaneBlob(), &name, &out));
    EXPECT_EQ(name, "TestCam");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_STREQ(out[1].szName, "preset 1");
}

TEST(PresetBlob, ImportedRecordsAreSanitised) {
    PresetRecord rec{};
    rec.params = DefaultParams(true, true);
    std::memset(rec.szName, 'x', sizeof(rec.szName));  // no terminator
    rec.params.dVignetAmount = std::numeric_limits<double>::quiet_NaN();
    rec.params.dVignetMidPoint = std::numeric_limits<double>::infinity();
    // Channel 0 has an empty range (5 to 5) and channel 3 a reversed one (200 to 100). Either way
    // the pair is replaced as a whole by 0 and 255, not repaired one end at a time.
    rec.params.aLevelLow[0] = rec.params.aLevelHigh[0] = 5;
    rec.params.aLevelLow[3] = 200;
    rec.params.aLevelHigh[3] = 100;
    rec.params.nHz = -7;
    rec.nHz = 0x7E;
    rec.bTec = 9;
    rec.nTecTarget = -5000;
    rec.nZero1 = 0xDEADBEEF;
    char szGroup[32];
    std::memset(szGroup, 'g', sizeof(szGroup));  // no terminator either
    // The serializer computes the CRC over these odd values, so the blob itself is valid. Parsing
    // must then accept it and correct the fields one by one instead of refusing the set.
    const std::vector<uint8_t> blob = SerializePresetBlob(szGroup, {&rec, 1});
    std::string name;
    std::vector<PresetRecord> out;
    ASSERT_TRUE(ParsePresetBlob(blob, &name, &out));
    ASSERT_EQ(out.size(), 1u);
    const PresetRecord& r = out[0];
    // One byte of each name field goes to the terminator, so the unterminated names come back one
    // character shorter than their fields: 127 and 31.
    EXPECT_EQ(strnlen(r.szName, sizeof(r.szName)), 127u);
    EXPECT_EQ(name.size(), 31u);
    // The two vignetting fields have different fallbacks: the NaN amount becomes 0.0, the infinite
    // midpoint 0.125.
    EXPECT_EQ(r.params.dVignetAmount, 0.0);
    EXPECT_EQ(r.params.dVignetMidPoint, 0.125);
    EXPECT_EQ(r.params.aLevelLow[0], 0);
    EXPECT_EQ(r.params.aLevelHigh[0], 255);
    EXPECT_EQ(r.params.aLevelLow[3], 0);
    EXPECT_EQ(r.params.aLevelHigh[3], 255);
    EXPECT_EQ(r.params.aLevelLow[1], 0);  // sane pairs stay
    EXPECT_EQ(r.params.nHz, HZ_DC);
    EXPECT_EQ(r.nHz, HZ_DC);
    EXPECT_EQ(r.bTec, 1);
    // The target is clamped to the near end of its range, so -5000 becomes -300.
    EXPECT_EQ(r.nTecTarget, -300);
    EXPECT_EQ(r.nZero1, 0u);
}

// The name is what follows the last backslash; a key without one, or with nothing after it, gives
// an empty name. With bTempTint at 0 the name gets the suffix "@WBRGB", so presets of the two
// white balance modes land in different groups. A parent component that is exactly "capi", itself
// below another component, turns vignetting off for the group.
TEST(ParameterGroupName, FollowsTheKeyPath) {
    struct Case {
        const char* pszKey;
        uint8_t bTempTint;
        const char* pszName;
        int32_t bVignet;
    };
    // Forty characters are more than a group name holds. Without a suffix the name is cut to 31;
    // with one it is cut further so that all six characters of the suffix still fit. These strings
    // must outlive kCases, which keeps only pointers into them.
    const std::string sLong(40, 'L');
    const std::string sLongKey = "Root\\" + sLong;
    const std::string sHugeKey = std::string(600, 'a') + "\\Tail";  // the backslash lies past 511
    const Case cases[] = {
        {nullptr, 1, "", 1},
        {"Model", 1, "", 1},
        {"Root\\Model", 1, "Model", 1},
        {"R\\capi\\Model", 1, "Model", 0},
        {"R\\capi\\Model", 0, "Model@WBRGB", 0},
        {"R\\capix\\Model", 1, "Model", 1},
        {"capi\\Model", 1, "Model", 1},  // no parent component before "capi"
        {"Root\\", 1, "", 1},
        {sLongKey.c_str(), 1, "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL", 1},
        {sLongKey.c_str(), 0, "LLLLLLLLLLLLLLLLLLLLLLLLL@WBRGB", 1},
        {sHugeKey.c_str(), 1, "", 1},
    };
    for (const Case& c : cases) {
        const ParameterGroup g(c.pszKey, c.bTempTint);
        EXPECT_STREQ(g.szGroupName, c.pszName) << (c.pszKey ? c.pszKey : "(null)");
        EXPECT_EQ(g.bVignetInPresets, c.bVignet) << (c.pszKey ? c.pszKey : "(null)");
        EXPECT_EQ(g.PresetCount(), 0u);
    }
}

// Logs the sensor side of a load in one list.
class PresetSensor : public TestSensor {
public:
    using TestSensor::TestSensor;
    // This override logs and then runs the base version. The ones below replace the base version,
    // so any state a test reads afterwards has to be stored by the override itself.
    int put_HZ(int32_t n) override {
        sensorLog.push_back("put_HZ(" + std::to_string(n) + ")");
        return TestSensor::put_HZ(n);
    }
    void SetSpeed(uint16_t n, bool bForce) override {
        sensorLog.push_back("SetSpeed(" + std::to_string(n) + (bForce ? ",force)" : ")"));
        // Stored here because the base version is not called, and the speed cap test reads nSpeed
        // after a load.
        nSpeed.store(n);
    }
    void SetMode(uint32_t n) override { sensorLog.push_back("SetMode(" + std::to_string(n) + ")"); }
    int SetBlackLevel(uint16_t n) override { return Log("SetBlackLevel", n); }
    int SetConversionGain(uint8_t b) override { return Log("SetConversionGain", b); }
    int SetExposureTime(uint32_t t) override { return Log("SetExposureTime", t); }
    bool SetGain(uint16_t g) override { return Log("SetGain", g) == S_OK; }
    int SetFanSpeed(uint16_t n) override { return Log("SetFanSpeed", n); }
    int SetTec(int32_t b) override { return Log("SetTec", b); }
    int SetTecTarget(int32_t t) override { return Log("SetTecTarget", t); }

    // Reads whichever record exists, since a load can swap the 8-bit record for a 16-bit one.
    // Without a record the result is all zeros.
    PipelineParams Exported() {
        PipelineParams p{};
        if (pPipeline8) ImagePipeline<uint8_t>::ExportParams(pPipeline8, &p);
        else if (pPipeline16) ImagePipeline<uint16_t>::ExportParams(pPipeline16, &p);
        return p;
    }
    // Valid only while the 8-bit record exists; a switch to a deep format leaves the pointer null.
    ImagePipeline<uint8_t>& Record8() { return *pPipeline8; }

    std::vector<std::string> sensorLog;

private:
    // The value is taken as int64_t so that a large unsigned exposure time and a negative cooler
    // target both print as they are.
    int Log(const char* psz, int64_t v) {
        sensorLog.push_back(std::string(psz) + "(" + std::to_string(v) + ")");
        return S_OK;
    }
};

// Two bit depths let a load change the record kind, and the other flags give the model the cooler,
// fan, black level, conversion gain and light frequency settings that a load can drive.
constexpr uint64_t kCooledFlags = MFLAG_RAW8 | MFLAG_RAW12 | MFLAG_FAN | MFLAG_TEC | MFLAG_TEC_ONOFF |
                                  MFLAG_BLACKLEVEL | MFLAG_CG | MFLAG_HZ;

ModelSpec Small(uint64_t nFlags = kCooledFlags) {
    ModelSpec m;
    m.nFlags = nFlags;
    m.nWidth = 64;
    m.nHeight = 48;
    // Fan values above this are brought down to 3 in the snapshot and load tests.
    m.nFanLevels = 3;
    return m;
}

class HelperPresets : public ::testing::Test {
protected:
    // Saving and loading both need a pipeline record; tests of the refusals build a second sensor
    // that skips this step.
    void SetUp() override { sensor.CreatePipeline(nullptr, 0, 0); }

    // Saves the current settings with fields changed by fn, through the import path.
    template <class Fn>
    void StoreModified(Fn&& fn) {
        // A snapshot has no name and an unnamed preset cannot be loaded, so a name is set before
        // fn runs. PutPresets replaces the whole set, which leaves the edited record at index 0. A
        // failed ASSERT here leaves only this function, and the calling test goes on.
        PresetRecord rec;
        ASSERT_TRUE(sensor.SnapshotPreset(&rec));
        std::strcpy(rec.szName, "edited");
        fn(rec);
        ASSERT_EQ(sensor.PutPresets(&rec, 1), S_OK);
    }

    PresetSensor sensor{Small()};
};

// The codes are -1 for a helper without a record, -2 for a null, empty or overlong name, and -3
// for a name already in the set. Names are compared with case, so "day" and "Day" are two presets.
TEST_F(HelperPresets, SaveCodes) {
    PresetSensor bare(Small());
    EXPECT_EQ(bare.SavePreset("a"), -1);
    EXPECT_EQ(sensor.SavePreset(""), -2);
    EXPECT_EQ(sensor.SavePreset(nullptr), -2);
    EXPECT_EQ(sensor.SavePreset("day"), 0);
    EXPECT_EQ(sensor.SavePreset("day"), -3);
    EXPECT_EQ(sensor.SavePreset("Day"), 0);
    const std::string s127(127, 'n'), s128(128, 'n');
    EXPECT_EQ(sensor.SavePreset(s127.c_str()), 0);
    EXPECT_EQ(sensor.SavePreset(s128.c_str()), -2);
    // Only "day", "Day" and the name of 127 characters were stored. New presets go to the end, so
    // the long name is at index 2.
    ASSERT_EQ(sensor.PresetCount(), 3u);
    PresetRecord rec;
    ASSERT_TRUE(sensor.GetPreset(2, &rec));
    EXPECT_EQ(std::string(rec.szName), s127);
}

TEST_F(HelperPresets, SnapshotCarriesSensorAndCoolerSettings) {
    // The fields are set directly, without a sensor call, to show that the snapshot reads the
    // helper's own state and brings it into range: mode 5 becomes 1, fan 7 becomes 3, target -450
    // becomes -300.
    sensor.nSpeed = 2;
    sensor.nMode = 5;
    sensor.nFanSpeed = 7;  // above the model's levels
    sensor.bTec = 1;
    sensor.nTecTarget = -450;
    sensor.nBlackLevel = 40;
    sensor.nTriggerExpoTime = 123;
    sensor.nExpoTime = 4567;
    // Only the field changes and the 8-bit record stays, so the format stored in the preset comes
    // from this field and not from the kind of record.
    sensor.nPixelFormat = PIXFMT_RAW12;
    PresetRecord rec;
    ASSERT_TRUE(sensor.SnapshotPreset(&rec));
    EXPECT_EQ(rec.szName[0], '\0');
    EXPECT_EQ(rec.nSpeed, 2);
    EXPECT_EQ(rec.nMode, 1);
    EXPECT_EQ(rec.nHz, HZ_DC);
    EXPECT_EQ(rec.nFanSpeed, 3);
    EXPECT_EQ(rec.bTec, 1);
    EXPECT_EQ(rec.nBlackLevel, 40);
    EXPECT_EQ(rec.nTecTarget, -300);
    EXPECT_EQ(rec.nTriggerExpoTime, 123u);
    EXPECT_EQ(rec.nExpoTime, 4567u);
    // Bits 16 to 19 of nOrientFlags carry the pixel format, next to the orientation flags in the
    // low bits.
    EXPECT_EQ((rec.params.nOrientFlags >> 16) & 0xF, PIXFMT_RAW12);
    EXPECT_EQ(rec.nZero0 | rec.nZero1, 0u);

    PresetSensor plain(Small(MFLAG_RAW8));
    plain.CreatePipeline(nullptr, 0, 0);
    plain.nBlackLevel = 40;
    ASSERT_TRUE(plain.SnapshotPreset(&rec));
    EXPECT_EQ(rec.nBlackLevel, 0);  // a model without a black-level setting stores none
}

TEST_F(HelperPresets, UpdateKeepsTheName) {
    ASSERT_EQ(sensor.SavePreset("night"), 0);
    // The set holds one preset, so index 1 is just past its end.
    EXPECT_EQ(sensor.UpdatePreset(1), -1);
    sensor.nExpoTime = 777;
    EXPECT_EQ(sensor.UpdatePreset(0), 0);
    PresetRecord rec;
    ASSERT_TRUE(sensor.GetPreset(0, &rec));
    EXPECT_STREQ(rec.szName, "night");
    EXPECT_EQ(rec.nExpoTime, 777u);
}

// A load is refused for an index outside the set, for a preset without a name and for a helper
// without a record. PutPresets accepts the second and third setups, so the refusal falls to the
// load.
TEST_F(HelperPresets, LoadRefusals) {
    EXPECT_EQ(sensor.LoadPreset(0), -1);
    PresetRecord rec{};
    rec.params = DefaultParams(true, true);
    ASSERT_EQ(sensor.PutPresets(&rec, 1), S_OK);  // unnamed
    EXPECT_EQ(sensor.LoadPreset(0), -1);
    PresetSensor bare(Small());
    std::strcpy(rec.szName, "n");
    ASSERT_EQ(bare.PutPresets(&rec, 1), S_OK);
    EXPECT_EQ(bare.LoadPreset(0), -1);
    // The refusal comes before the first sensor call, so no setting is half applied.
    EXPECT_TRUE(bare.sensorLog.empty());
}

TEST_F(HelperPresets, PutPresetsChecksItsArguments) {
    EXPECT_EQ(sensor.PutPresets(nullptr, 1), E_POINTER);
    // A null pointer is an error only when records are announced; with a count of 0 it is the way
    // to empty the set, as the end of this test shows.
    EXPECT_EQ(sensor.PutPresets(nullptr, 0), S_OK);
    PresetRecord rec{};
    // The pointer leads to a single record, so the count has to be refused before any record is
    // read.
    EXPECT_EQ(sensor.PutPresets(&rec, kPresetCountMax + 1), E_INVALIDARG);
    ASSERT_EQ(sensor.SavePreset("kept"), 0);
    EXPECT_EQ(sensor.PutPresets(nullptr, 0), S_OK);
    EXPECT_EQ(sensor.PresetCount(), 0u);
}

// The lambda edits the record after the snapshot, so the values must be cleared between PutPresets
// and GetPreset. The midpoint becomes 0.0 here, not the 0.125 that replaces an infinite one on
// parsing.
TEST_F(HelperPresets, VignettingIsClearedWhereTheGroupKeepsNone) {
    sensor.bVignetInPresets = 0;
    StoreModified([](PresetRecord& r) {
        r.params.bVignetEnable = 1;
        r.params.dVignetAmount = 40.0;
        r.params.dVignetMidPoint = 0.2;
    });
    PresetRecord rec;
    ASSERT_TRUE(sensor.GetPreset(0, &rec));
    EXPECT_EQ(rec.params.bVignetEnable, 0);
    EXPECT_EQ(rec.params.dVignetAmount, 0.0);
    EXPECT_EQ(rec.params.dVignetMidPoint, 0.0);
}

// Each case takes a good snapshot, spoils a field or two, imports it and loads it. The load must
// succeed and correct the value, either to the nearest limit (gamma 10 to 20, hue 200 to 180) or
// to a default (light frequency 9 to HZ_DC).
TEST_F(HelperPresets, LoadBringsValuesIntoRange) {
    struct Case {
        const char* pszWhat;
        void (*edit)(PresetRecord&);
        void (*check)(PresetSensor&, const PipelineParams&);
    };
    // Formats 12 and 5 are not available on this model and leave RAW8 active. Flags of 0x2 have 0
    // in the format bits but the deep mark set, and the load then picks RAW12. A black level of
    // 9000 ends at 496, which is 31 in 8-bit units.
    const Case cases[] = {
        {"gamma 10", [](PresetRecord& r) { r.params.nGamma = 10; },
         [](PresetSensor&, const PipelineParams& p) { EXPECT_EQ(p.nGamma, 20); }},
        {"hue 200", [](PresetRecord& r) { r.params.nHue = 200; },
         [](PresetSensor&, const PipelineParams& p) { EXPECT_EQ(p.nHue, 180); }},
        {"level 5/5", [](PresetRecord& r) { r.params.aLevelLow[2] = r.params.aLevelHigh[2] = 5; },
         [](PresetSensor&, const PipelineParams& p) {
             EXPECT_EQ(p.aLevelLow[2], 0);
             EXPECT_EQ(p.aLevelHigh[2], 255);
         }},
        {"NaN amount", [](PresetRecord& r) { r.params.dVignetAmount = std::nan(""); },
         [](PresetSensor&, const PipelineParams& p) { EXPECT_EQ(p.dVignetAmount, 0.0); }},
        {"exposure 0",
         [](PresetRecord& r) {
             // The preset holds three exposure times, and each is clamped on its own: 0 and -5
             // rise to 400, 0xFFFFFFFF falls to 15000000.
             r.nExpoTime = 0;
             r.nTriggerExpoTime = 0xFFFFFFFF;
             r.params.nExpoTime = -5;
         },
         [](PresetSensor& s, const PipelineParams& p) {
             EXPECT_EQ(s.nExpoTime.load(), 400u);
             EXPECT_EQ(s.nTriggerExpoTime.load(), 15000000u);
             EXPECT_EQ(p.nExpoTime, 400);
         }},
        {"gain 5000", [](PresetRecord& r) { r.params.nAeGain = 5000; },
         [](PresetSensor&, const PipelineParams& p) { EXPECT_EQ(p.nAeGain, 800); }},
        {"light frequency 9", [](PresetRecord& r) { r.params.nHz = 9; },
         [](PresetSensor&, const PipelineParams& p) { EXPECT_EQ(p.nHz, HZ_DC); }},
        {"format 12", [](PresetRecord& r) { r.params.nOrientFlags = (r.params.nOrientFlags & 0xFFFF) | (12u << 16); },
         [](PresetSensor& s, const PipelineParams&) { EXPECT_EQ(s.nPixelFormat.load(), PIXFMT_RAW8); }},
        {"unsupported format 5", [](PresetRecord& r) { r.params.nOrientFlags = 5u << 16; },
         [](PresetSensor& s, const PipelineParams&) { EXPECT_EQ(s.nPixelFormat.load(), PIXFMT_RAW8); }},
        {"supported format 2", [](PresetRecord& r) { r.params.nOrientFlags = 2u << 16; },
         [](PresetSensor& s, const PipelineParams&) { EXPECT_EQ(s.nPixelFormat.load(), PIXFMT_RAW12); }},
        {"8-bit format marked deep", [](PresetRecord& r) { r.params.nOrientFlags = 0x2; },
         [](PresetSensor& s, const PipelineParams&) { EXPECT_EQ(s.nPixelFormat.load(), PIXFMT_RAW12); }},
        {"undefined orientation bits",
         [](PresetRecord& r) { r.params.nOrientFlags = 0xFFF0FFFFu; },
         [](PresetSensor&, const PipelineParams& p) { EXPECT_EQ(p.nOrientFlags, 0x7Du); }},
        {"black level 9000", [](PresetRecord& r) { r.nBlackLevel = 9000; },
         [](PresetSensor& s, const PipelineParams&) { EXPECT_EQ(s.nBlackLevel.load(), 496); }},
        {"cooler on, fan 0",
         [](PresetRecord& r) {
             r.bTec = 1;
             r.nFanSpeed = 0;
         },
         [](PresetSensor& s, const PipelineParams&) {
             // The cooler does not run with the fan stopped: the load raises fan 0 to the model's
             // top level, 3, and leaves the cooler on.
             EXPECT_EQ(s.nFanSpeed.load(), 3);
             EXPECT_EQ(s.bTec.load(), 1);
         }},
        {"fan 200", [](PresetRecord& r) { r.nFanSpeed = 200; },
         [](PresetSensor& s, const PipelineParams&) { EXPECT_EQ(s.nFanSpeed.load(), 3); }},
        {"cooler target", [](PresetRecord& r) { r.nTecTarget = 1000; },
         [](PresetSensor& s, const PipelineParams&) { EXPECT_EQ(s.nTecTarget.load(), 300); }},
    };
    for (const Case& c : cases) {
        // A new helper for each case keeps the format or fan speed left by one load out of the
        // next.
        PresetSensor s(Small());
        s.CreatePipeline(nullptr, 0, 0);
        PresetRecord rec;
        ASSERT_TRUE(s.SnapshotPreset(&rec));
        std::strcpy(rec.szName, c.pszWhat);
        c.edit(rec);
        ASSERT_EQ(s.PutPresets(&rec, 1), S_OK);
        ASSERT_EQ(s.LoadPreset(0), 0) << c.pszWhat;
        // The checks run inside lambdas shared by one loop, so the trace is what names the case in
        // a failure message.
        SCOPED_TRACE(c.pszWhat);
        c.check(s, s.Exported());
    }
}

// The second argument limits the speed: the stored 9 is above 3, so 3 is used.
TEST_F(HelperPresets, SpeedIsCappedByTheCaller) {
    StoreModified([](PresetRecord& r) { r.nSpeed = 9; });
    ASSERT_EQ(sensor.LoadPreset(0, 3), 0);
    EXPECT_EQ(sensor.nSpeed.load(), 3);
}

TEST(HelperPresetTransfer, LoadOnAnotherHelperDrivesTheSensorInOrder) {
    PresetSensor src(Small()), dst(Small());
    src.CreatePipeline(nullptr, 0, 0);
    dst.CreatePipeline(nullptr, 0, 0);
    // Settings unlike the defaults.
    ImagePipeline<uint8_t>::PutHueSatBright(&src.Record8(), 25, 180, -7);
    ImagePipeline<uint8_t>::PutContrastGamma(&src.Record8(), 12, 140);
    const uint8_t aLow[4] = {3, 4, 5, 6}, aHigh[4] = {250, 251, 252, 253};
    ImagePipeline<uint8_t>::PutLevelRange(&src.Record8(), aLow, aHigh);
    // This goes through the setter so that the helper's exposure time and the one in the record's
    // parameters agree. The fields below are written directly and reach the sensor of src in no
    // way; saving picks them up.
    ASSERT_EQ(src.put_ExpoTime(33000), S_OK);
    src.nSpeed = 2;
    src.nMode = 1;
    src.nFanSpeed = 1;
    src.bTec = 1;
    src.nTecTarget = -100;
    src.nBlackLevel = 20;
    src.nTriggerExpoTime = 5000;
    ASSERT_EQ(src.PutConversionGain(1), S_OK);
    ASSERT_EQ(src.SavePreset("evening"), 0);

    const std::vector<uint8_t> blob = src.SerializePresets();
    ASSERT_EQ(blob.size(), 52u + 288u);
    std::vector<PresetRecord> imported;
    // The name output may be null when the caller does not need the group name.
    ASSERT_TRUE(ParsePresetBlob(blob, nullptr, &imported));
    ASSERT_EQ(dst.PutPresets(imported.data(), imported.size()), S_OK);
    // The log then holds nothing but the calls of the load itself.
    dst.sensorLog.clear();
    ASSERT_EQ(dst.LoadPreset(0), 0);

    // The black level goes to the sensor in 8-bit units (20 >> 4) while an 8-bit format is active.
    const Calls expected = {"put_HZ(2)",          "SetExposureTime(33000)", "SetGain(100)",    "SetSpeed(2)",
                            "SetMode(1)",         "SetFanSpeed(1)",         "SetTec(1)",       "SetTecTarget(-100)",
                            "SetBlackLevel(1)",   "SetConversionGain(1)"};
    // The lists are compared whole, so a missing, extra or reordered call fails. The fan is set
    // before the cooler is switched on, and the target follows.
    EXPECT_EQ(dst.sensorLog, expected);
    const PipelineParams a = src.Exported(), b = dst.Exported();
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(dst.nExpoTime.load(), 33000u);
    // The trigger exposure is restored in the helper only; no call in the expected list carries
    // 5000.
    EXPECT_EQ(dst.nTriggerExpoTime.load(), 5000u);
}

}  // namespace
}  // namespace orvalix::test
