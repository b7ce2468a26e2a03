/*
 * Checks the helper's setters and getters with a recording sensor on one side and a fake pipeline
 * record on the other. A typical test builds a sensor from a ModelSpec, attaches the record
 * through a seam, makes a call and compares the return code, the stored fields, the logged sensor
 * hooks and the record's own call list. Tests that need no record leave it out. State is often
 * written straight into fields, which sets up a case without leaving entries in the log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recording_family.h"

namespace orvalix::test {
namespace {

using Calls = std::vector<std::string>;

// sensor is declared last so that it is destroyed first: its destructor gives the record back
// through the seam, and both must still be alive then. A second Make in one test replaces the
// sensor but keeps the same seam and rec.
struct HelperFixture : ::testing::Test {
    void Make(const ModelSpec& m) {
        sensor = std::make_unique<TestSensor>(m);
        sensor->AttachRecord(seam, rec);
    }
    FakeSeam seam;
    FakeRecord rec;
    std::unique_ptr<TestSensor> sensor;
};

void CountCallback(void* pCtx) { ++*static_cast<int*>(pCtx); }

// ---- construction ------------------------------------------------------------------------------

TEST(HelperConstruction, DecodesFormatsAndStartValues) {
    ModelSpec m;
    m.nFlags = MFLAG_RAW8 | MFLAG_RAW12 | MFLAG_PIXFMT_5 | MFLAG_TEC_ONOFF | MFLAG_BINSKIP;
    TestSensor s(m);
    // Five flags give three formats, since MFLAG_TEC_ONOFF and MFLAG_BINSKIP are not formats. The
    // 12-bit entry decides the maximum depth.
    ASSERT_EQ(s.nFormatCount, 3);
    EXPECT_EQ(s.bFormat[0], PIXFMT_RAW8);
    EXPECT_EQ(s.bFormat[1], PIXFMT_RAW12);
    EXPECT_EQ(s.bFormat[2], PIXFMT_YUV411);
    EXPECT_EQ(s.GetMaxBitDepth(), 12u);
    EXPECT_EQ(s.bTec.load(), 1);
    EXPECT_EQ(s.nMode.load(), 1u);
    EXPECT_EQ(s.nFanSpeed.load(), 2);
    EXPECT_EQ(s.GetCurrentDefectList().nCount, -1);
    EXPECT_EQ(s.GetDefectList(1).nCount, -1);

    TestSensor plain;
    EXPECT_EQ(plain.bTec.load(), 0);
    EXPECT_EQ(plain.nMode.load(), 0u);
}

TEST(HelperConstruction, MaxBitDepthByFormatList) {
    // The deepest format in the list decides: codes 0, 2 and 4 give 16. A list with nothing
    // deeper, such as 5 and 6, gives 8.
    const struct {
        std::vector<uint8_t> formats;
        uint32_t nBits;
    } rows[] = {{{0}, 8}, {{0, 1}, 10}, {{0, 2}, 12}, {{9, 10}, 12}, {{0, 3}, 14}, {{0, 2, 4}, 16}, {{5, 6}, 8}};
    for (const auto& r : rows)
        EXPECT_EQ(GetMaxBitDepth(r.formats.data(), static_cast<uint32_t>(r.formats.size())), r.nBits);
}

TEST(HelperConstruction, DestroysTheRecordThroughTheSeam) {
    FakeSeam seam;
    FakeRecord rec;
    {
        TestSensor s;
        s.AttachRecord(seam, rec);
    }
    EXPECT_EQ(seam.nDestroyed, 1);
    {
        TestSensor s;  // no record, nothing to destroy
        s.SetPipelineSeam(&seam);
    }
    EXPECT_EQ(seam.nDestroyed, 1);
}

// ---- range table -------------------------------------------------------------------------------

struct RangeRow {
    const char* name;
    uint64_t nFlags;
    int (*call)(TestSensor&);
    int nExpected;
};

// The black level limit is 31 shifted left by the bits above 8: 31 << 2 = 124 for 10 bits, 31 << 4
// = 496 for 12, 31 << 6 = 1984 for 14 and 31 << 8 = 7936 for 16. With both the 10-bit and 16-bit
// flags set, 125 is refused, so the 10-bit limit applies and not the deepest. A missing capability
// flag gives E_NOTIMPL, a value out of range E_INVALIDARG.
const RangeRow kRangeRows[] = {
    {"black level without the flag", MFLAG_RAW8, [](TestSensor& s) { return s.PutBlackLevel(0); }, E_NOTIMPL},
    {"8-bit black 31", MFLAG_BLACKLEVEL, [](TestSensor& s) { return s.PutBlackLevel(31); }, S_OK},
    {"8-bit black 32", MFLAG_BLACKLEVEL, [](TestSensor& s) { return s.PutBlackLevel(32); }, E_INVALIDARG},
    {"10-bit black 124", MFLAG_BLACKLEVEL | MFLAG_RAW10, [](TestSensor& s) { return s.PutBlackLevel(124); }, S_OK},
    {"10-bit black 125", MFLAG_BLACKLEVEL | MFLAG_RAW10, [](TestSensor& s) { return s.PutBlackLevel(125); }, E_INVALIDARG},
    {"12-bit black 496", MFLAG_BLACKLEVEL | MFLAG_RAW12, [](TestSensor& s) { return s.PutBlackLevel(496); }, S_OK},
    {"12-bit black 497", MFLAG_BLACKLEVEL | MFLAG_RAW12, [](TestSensor& s) { return s.PutBlackLevel(497); }, E_INVALIDARG},
    {"format-10 black 496", MFLAG_BLACKLEVEL | MFLAG_PIXFMT_10, [](TestSensor& s) { return s.PutBlackLevel(496); }, S_OK},
    {"format-10 black 497", MFLAG_BLACKLEVEL | MFLAG_PIXFMT_10, [](TestSensor& s) { return s.PutBlackLevel(497); }, E_INVALIDARG},
    {"14-bit black 1984", MFLAG_BLACKLEVEL | MFLAG_RAW14, [](TestSensor& s) { return s.PutBlackLevel(1984); }, S_OK},
    {"14-bit black 1985", MFLAG_BLACKLEVEL | MFLAG_RAW14, [](TestSensor& s) { return s.PutBlackLevel(1985); }, E_INVALIDARG},
    {"16-bit black 7936", MFLAG_BLACKLEVEL | MFLAG_RAW16, [](TestSensor& s) { return s.PutBlackLevel(7936); }, S_OK},
    {"16-bit black 7937", MFLAG_BLACKLEVEL | MFLAG_RAW16, [](TestSensor& s) { return s.PutBlackLevel(7937); }, E_INVALIDARG},
    {"first deep flag rules", MFLAG_BLACKLEVEL | MFLAG_RAW10 | MFLAG_RAW16, [](TestSensor& s) { return s.PutBlackLevel(125); }, E_INVALIDARG},
    {"cooler target -300", MFLAG_TEC | MFLAG_TEC_ONOFF, [](TestSensor& s) { return s.PutTecTarget(-300); }, S_OK},
    {"cooler target 300", MFLAG_TEC | MFLAG_TEC_ONOFF, [](TestSensor& s) { return s.PutTecTarget(300); }, S_OK},
    {"cooler target -301", MFLAG_TEC | MFLAG_TEC_ONOFF, [](TestSensor& s) { return s.PutTecTarget(-301); }, E_INVALIDARG},
    {"cooler target 301", MFLAG_TEC | MFLAG_TEC_ONOFF, [](TestSensor& s) { return s.PutTecTarget(301); }, E_INVALIDARG},
    {"cooler target without on/off", MFLAG_TEC, [](TestSensor& s) { return s.PutTecTarget(0); }, E_NOTIMPL},
    {"cooler without on/off", MFLAG_TEC, [](TestSensor& s) { return s.PutTec(1); }, E_NOTIMPL},
    {"fan at its top level", MFLAG_FAN, [](TestSensor& s) { return s.PutFanSpeed(2); }, S_OK},
    {"fan above its levels", MFLAG_FAN, [](TestSensor& s) { return s.PutFanSpeed(3); }, E_INVALIDARG},
    {"fan without the flag", MFLAG_RAW8, [](TestSensor& s) { return s.PutFanSpeed(1); }, E_NOTIMPL},
    {"conversion gain without the flag", MFLAG_RAW8, [](TestSensor& s) { return s.PutConversionGain(1); }, E_NOTIMPL},
    {"exposure below the minimum", MFLAG_RAW8, [](TestSensor& s) { return s.put_ExpoTime(399); }, E_INVALIDARG},
    {"exposure at the minimum", MFLAG_RAW8, [](TestSensor& s) { return s.put_ExpoTime(400); }, S_OK},
    {"exposure above the maximum", MFLAG_RAW8, [](TestSensor& s) { return s.put_ExpoTime(15000001); }, E_INVALIDARG},
    {"light frequency 3", MFLAG_HZ, [](TestSensor& s) { return s.ApplyHZ(3); }, E_INVALIDARG},
    {"light frequency -1", MFLAG_HZ, [](TestSensor& s) { return s.ApplyHZ(-1); }, E_INVALIDARG},
};

TEST(HelperRanges, SetterTable) {
    for (const auto& row : kRangeRows) {
        SCOPED_TRACE(row.name);
        // Rebuilt for each row so that no stored value carries over; s comes last so that it is
        // destroyed before the seam and record it uses.
        FakeSeam seam;
        FakeRecord rec;
        ModelSpec m;
        m.nFlags = row.nFlags;
        TestSensor s(m);
        s.AttachRecord(seam, rec);
        EXPECT_EQ(row.call(s), row.nExpected);
    }
}

TEST(HelperRanges, RefusedValuesChangeNothing) {
    ModelSpec m;
    m.nFlags = MFLAG_BLACKLEVEL | MFLAG_RAW10 | MFLAG_TEC | MFLAG_TEC_ONOFF | MFLAG_FAN;
    TestSensor s(m);
    // Marker values written past the setters, so a refused call that still stored something would
    // show.
    s.nBlackLevel = 7;
    s.nTecTarget = 5;
    EXPECT_EQ(s.PutBlackLevel(125), E_INVALIDARG);
    EXPECT_EQ(s.PutTecTarget(301), E_INVALIDARG);
    EXPECT_EQ(s.PutFanSpeed(3), E_INVALIDARG);
    EXPECT_EQ(s.nBlackLevel.load(), 7);
    EXPECT_EQ(s.nTecTarget.load(), 5);
    EXPECT_EQ(s.nFanSpeed.load(), 2);
    EXPECT_TRUE(s.Calls().empty());
}

// ---- black level to the sensor -------------------------------------------------------------------

TEST(HelperBlackLevel, SentInTheActiveFormatsUnits) {
    // The level is given in the units of the model's depth and shifted down to the active format
    // before it is sent: 496 on a 12-bit model in an 8-bit format becomes 496 >> 4 = 31. When the
    // active format has the full depth, the value goes out as it is.
    const struct {
        uint64_t nFlags;
        uint8_t nFormat;
        uint16_t nLevel;
        const char* sent;
    } rows[] = {
        {MFLAG_RAW8 | MFLAG_RAW10, PIXFMT_RAW8, 124, "SetBlackLevel(31)"},
        {MFLAG_RAW8 | MFLAG_RAW10, PIXFMT_RAW10, 124, "SetBlackLevel(124)"},
        {MFLAG_RAW8 | MFLAG_RAW12, PIXFMT_RAW8, 496, "SetBlackLevel(31)"},
        {MFLAG_PIXFMT_9 | MFLAG_PIXFMT_10, PIXFMT_GMCY8, 496, "SetBlackLevel(31)"},
        {MFLAG_PIXFMT_9 | MFLAG_PIXFMT_10, PIXFMT_GMCY12, 496, "SetBlackLevel(496)"},
        {MFLAG_RAW8 | MFLAG_RAW14, PIXFMT_RAW8, 1984, "SetBlackLevel(31)"},
        {MFLAG_RAW8 | MFLAG_RAW16, PIXFMT_RAW8, 7936, "SetBlackLevel(31)"},
        {MFLAG_RAW8, PIXFMT_RAW8, 31, "SetBlackLevel(31)"},
    };
    for (const auto& r : rows) {
        ModelSpec m;
        m.nFlags = r.nFlags | MFLAG_BLACKLEVEL;
        TestSensor s(m);
        s.nPixelFormat = r.nFormat;
        ASSERT_EQ(s.PutBlackLevel(r.nLevel), S_OK);
        EXPECT_EQ(s.nBlackLevel.load(), r.nLevel);
        EXPECT_EQ(s.Calls(), Calls{r.sent});
    }
}

TEST(HelperBlackLevel, HookFailureIsNotPassedOn) {
    // The black level setter drops the hook's result, unlike the cooler, fan and conversion gain
    // setters tested further down.
    struct Refusing : TestSensor {
        using TestSensor::TestSensor;
        int SetBlackLevel(uint16_t) override { return E_UNEXPECTED; }
    };
    ModelSpec m;
    m.nFlags = MFLAG_BLACKLEVEL;
    Refusing s(m);
    EXPECT_EQ(s.PutBlackLevel(3), S_OK);
}

// ---- cooler and fan --------------------------------------------------------------------------------

TEST(HelperCooler, FanOffTurnsTheCoolerOffFirst) {
    ModelSpec m;
    m.nFlags = MFLAG_TEC | MFLAG_TEC_ONOFF | MFLAG_FAN;
    TestSensor s(m);
    // The cooler is on from construction with these flags, so stopping the fan has to switch it
    // off first; the reverse order would leave it running for a moment without a fan.
    EXPECT_EQ(s.PutFanSpeed(0), S_OK);
    EXPECT_EQ(s.Calls(), (Calls{"SetTec(0)", "SetFanSpeed(0)"}));
    EXPECT_EQ(s.bTec.load(), 0);
}

TEST(HelperCooler, CoolerOnRaisesAStoppedFanFirst) {
    ModelSpec m;
    m.nFlags = MFLAG_TEC | MFLAG_TEC_ONOFF | MFLAG_FAN;
    TestSensor s(m);
    // Set directly, since PutFanSpeed(0) would also switch the cooler off and add log entries.
    // PutTec then picks the top level, 2, and not the lowest running one.
    s.nFanSpeed = 0;
    EXPECT_EQ(s.PutTec(1), S_OK);
    EXPECT_EQ(s.Calls(), (Calls{"SetFanSpeed(2)", "SetTec(1)"}));
    EXPECT_EQ(s.nFanSpeed.load(), 2);
    s.ClearLog();
    EXPECT_EQ(s.PutTec(1), S_OK);  // fan already running
    EXPECT_EQ(s.Calls(), Calls{"SetTec(1)"});
}

TEST(HelperCooler, CoolerOnWithoutFanLevelsDoesNotLoop) {
    ModelSpec m;
    m.nFlags = MFLAG_TEC | MFLAG_TEC_ONOFF | MFLAG_FAN;
    // With no levels there is no speed above 0 to raise the fan to, and asking for speed 0 would
    // turn the cooler off again. PutTec must go straight to the cooler.
    m.nFanLevels = 0;
    TestSensor s(m);
    EXPECT_EQ(s.PutTec(1), S_OK);
    EXPECT_EQ(s.Calls(), Calls{"SetTec(1)"});
}

TEST(HelperCooler, HookResultIsPassedOn) {
    ModelSpec m;
    m.nFlags = MFLAG_TEC | MFLAG_TEC_ONOFF | MFLAG_FAN;
    // Built straight on PLHlperBase with the cooler, fan, conversion gain and black level hooks
    // left at their defaults; TestSensor has its own and would hide what the defaults answer.
    struct Base : PLHlperBase {
        explicit Base(uint64_t f) : PLHlperBase(nullptr, 0, 8, 8, 1, 0, f, 1, 0, 1, 64, 0) {}
        bool EnsureOpen() override { return true; }
        int ReadFrame(OrvalixFrameBuffer*, uint32_t, uint32_t, const int32_t*, const std::atomic<uint8_t>*) override { return 0; }
        bool IsUsb3() override { return false; }
        void ApplyPendingRoi(OrvalixFrameBuffer*) override {}
        bool IsTriggerMode() override { return false; }
        void GetSensorRoi(RECT* p) override { *p = RECT{}; }
        void SetSpeed(uint16_t, bool) override {}
        int SetExposureTime(uint32_t) override { return 0; }
        bool SetGain(uint16_t) override { return true; }
        int IspSetMatrix(const double*) override { return 0; }
        int IspSetWB(const int32_t*) override { return 0; }
        int IspSetBB(const uint16_t*) override { return 0; }
        int IspSetLut(const uint16_t*) override { return 0; }
        int IspSetAWBRect(uint16_t, uint16_t, uint16_t, uint16_t, int32_t) override { return 0; }
        int IspSetAERect(uint16_t, uint16_t, uint16_t, uint16_t, int32_t) override { return 0; }
        int IspSetABBRect(uint16_t, uint16_t, uint16_t, uint16_t, int32_t) override { return 0; }
        bool IsNewRevision() override { return false; }
        void GetOutputSize(int32_t*, int32_t*) override {}
    };
    // The defaults of the hook slots answer "not implemented", and the setters pass that on.
    Base b(m.nFlags | MFLAG_BLACKLEVEL | MFLAG_CG);
    EXPECT_EQ(b.PutTecTarget(10), E_NOTIMPL);
    EXPECT_EQ(b.PutFanSpeed(1), E_NOTIMPL);
    EXPECT_EQ(b.PutTec(1), E_NOTIMPL);
    EXPECT_EQ(b.PutConversionGain(1), E_NOTIMPL);
    EXPECT_EQ(b.PutBlackLevel(3), S_OK);
    // The target is stored although the hook answered E_NOTIMPL: a hook failure is not rolled
    // back, while a range failure leaves the field alone.
    EXPECT_EQ(b.nTecTarget.load(), 10);
    EXPECT_EQ(b.GetDefectListIndex(5), 5u);
    EXPECT_EQ(b.put_HZ(3), E_INVALIDARG);
}

// ---- exposure and gain ---------------------------------------------------------------------------

TEST_F(HelperFixture, ExposureAboveTheSensorMaximumIsClampedInThePipelineOnly) {
    Make({});
    // The request of 2000000 is within the helper's own range but above this maximum. The record
    // and the sensor hook get 1000000, while nExpoTime keeps the 2000000 asked for, so that field
    // need not match the time in force.
    rec.sensorMaxExpoTime = 1000000;
    ASSERT_EQ(sensor->put_ExpoTime(2000000), S_OK);
    EXPECT_EQ(rec.nExpoTime, 1000000u);
    EXPECT_EQ(rec.lastExpoTime, 1000000u);
    EXPECT_EQ(rec.aeFrameCounter, 0u);
    EXPECT_EQ(rec.aeStatus, 0u);
    EXPECT_EQ(sensor->nExpoTime.load(), 2000000u);
    EXPECT_EQ(sensor->Calls(), Calls{"SetExposureTime(1000000)"});
}

TEST_F(HelperFixture, ExposureIsStoredByTriggerMode) {
    Make({});
    sensor->nExpoTime = 85000;
    // The trigger state at the time of the call picks the field: 5000 goes to nTriggerExpoTime and
    // leaves 85000 alone, then 6000 goes to nExpoTime and leaves 5000 alone.
    sensor->bTrigger = true;
    ASSERT_EQ(sensor->put_ExpoTime(5000), S_OK);
    EXPECT_EQ(sensor->nTriggerExpoTime.load(), 5000u);
    EXPECT_EQ(sensor->nExpoTime.load(), 85000u);
    sensor->bTrigger = false;
    ASSERT_EQ(sensor->put_ExpoTime(6000), S_OK);
    EXPECT_EQ(sensor->nExpoTime.load(), 6000u);
    EXPECT_EQ(sensor->nTriggerExpoTime.load(), 5000u);
}

TEST(HelperExposure, NeedsARecord) {
    TestSensor s;
    EXPECT_EQ(s.put_ExpoTime(1000), E_FAIL);
    EXPECT_EQ(s.put_AutoExpoEnable(1), E_UNEXPECTED);
    EXPECT_EQ(s.put_Rotate(90), E_UNEXPECTED);
    uint32_t t = 0;
    EXPECT_EQ(s.GetAeExposure(&t), E_UNEXPECTED);
    int32_t flip = 5;
    // The output is cleared before the call fails: flip goes from 5 to 0. A null pointer is
    // refused even earlier, since it gives E_POINTER with no record attached.
    EXPECT_EQ(s.get_Flip(&flip), E_UNEXPECTED);
    EXPECT_EQ(flip, 0);
    EXPECT_EQ(s.get_Flip(nullptr), E_POINTER);
    EXPECT_EQ(s.SetControlWord(1), E_UNEXPECTED);
    EXPECT_EQ(s.SetPipelineFlag(1), E_UNEXPECTED);
    EXPECT_EQ(s.GetPipelineState(), 0);
    EXPECT_FALSE(s.GetRotateBits());
}

TEST_F(HelperFixture, NotifyExposureCallsTheHookOnlyOnChangeOrForce) {
    Make({});
    int nCallbacks = 0;
    sensor->pairExpo.Set(&CountCallback, &nCallbacks);
    // The first call writes because nLastExpoTime does not yet hold 85000; after that only force
    // gets past an equal value. The application callback runs in all three cases, so it is no sign
    // that the sensor was written.
    sensor->NotifyExposure(false);
    EXPECT_EQ(sensor->Calls(), Calls{"SetExposureTime(85000)"});
    EXPECT_EQ(nCallbacks, 1);
    sensor->ClearLog();
    sensor->NotifyExposure(false);  // unchanged
    EXPECT_TRUE(sensor->Calls().empty());
    EXPECT_EQ(nCallbacks, 2);
    sensor->NotifyExposure(true);
    EXPECT_EQ(sensor->Calls(), Calls{"SetExposureTime(85000)"});
    EXPECT_EQ(nCallbacks, 3);
}

TEST_F(HelperFixture, NotifyExposureSendsTheFlickerRoundedTime) {
    Make({});
    // The record's 85000 is rounded down to whole periods: 85000 / 10000 gives 8, so 80000 is
    // sent. nLastExpoTime keeps the rounded value, the one the sensor received.
    rec.nFlickerPeriod = 10000;
    sensor->NotifyExposure(false);
    EXPECT_EQ(sensor->Calls(), Calls{"SetExposureTime(80000)"});
    EXPECT_EQ(sensor->nLastExpoTime, 80000u);
}

TEST_F(HelperFixture, ApplyGainAndPushGain) {
    Make({});
    int nCallbacks = 0;
    sensor->pairExpo.Set(&CountCallback, &nCallbacks);
    rec.nGain = 250;
    // ApplyGain sends the record's gain and notes it in nLastGain, so pushing the same 250 writes
    // nothing; its callback still runs, which makes three in all.
    sensor->ApplyGain();
    EXPECT_EQ(sensor->nLastGain, 250);
    sensor->PushGain(250);  // unchanged: no write
    sensor->PushGain(300);
    EXPECT_EQ(sensor->Calls(), (Calls{"SetGain(250)", "SetGain(300)"}));
    EXPECT_EQ(nCallbacks, 3);
    sensor->ClearLog();
    // The gain sent is the record's 250, not the 300 pushed last: PushGain writes to the sensor
    // without changing the record.
    sensor->ApplyExposureAndGain();
    EXPECT_EQ(sensor->Calls(), (Calls{"SetExposureTime(85000)", "SetGain(250)"}));
    EXPECT_EQ(nCallbacks, 4);  // one callback for the whole sequence
}

TEST_F(HelperFixture, AeFeedbackWritesOnlyWhatChanged) {
    Make({});
    int nCallbacks = 0;
    sensor->pairExpo.Set(&CountCallback, &nCallbacks);
    ASSERT_EQ(sensor->put_AutoExpoEnable(1), S_OK);
    EXPECT_TRUE(rec.bAutoExpo);
    EXPECT_EQ(rec.aeFrameCounter, 2u);
    ASSERT_EQ(rec.pfnFeedback, &PLHlperBase::AeFeedbackCallback);
    // Exposure is taken from the record and gain from the argument. Both differ from the last
    // values sent, so both hooks run; the repeat below matches both and writes nothing.
    rec.pfnFeedback(0, 100, rec.pFeedbackCtx);
    EXPECT_EQ(sensor->Calls(), (Calls{"SetExposureTime(85000)", "SetGain(100)"}));
    sensor->ClearLog();
    rec.pfnFeedback(0, 100, rec.pFeedbackCtx);
    EXPECT_TRUE(sensor->Calls().empty());
    rec.nExpoTime = 90000;
    rec.pfnFeedback(12345, 120, rec.pFeedbackCtx);  // the time argument is not used
    EXPECT_EQ(sensor->Calls(), (Calls{"SetExposureTime(90000)", "SetGain(120)"}));
    // One callback for each feedback, the unchanged one included, and none for enabling.
    EXPECT_EQ(nCallbacks, 3);
}

TEST_F(HelperFixture, AutoExpoNotifiesOnlyOnFlickerModels) {
    Make({});
    ASSERT_EQ(sensor->put_AutoExpoEnable(1), S_OK);
    EXPECT_TRUE(sensor->Calls().empty());
    ModelSpec m;
    m.nFlags = MFLAG_RAW8 | MFLAG_HZ;
    // Replaces the sensor with one that has MFLAG_HZ; enabling auto exposure now sends the current
    // exposure at once.
    Make(m);
    ASSERT_EQ(sensor->put_AutoExpoEnable(1), S_OK);
    EXPECT_EQ(sensor->Calls(), Calls{"SetExposureTime(85000)"});
}

TEST_F(HelperFixture, LightFrequencyReappliesExposureOnlyWithAutoExposureOff) {
    Make({});
    // A value that cannot match 85000, so a reapplied exposure must appear in the log. It is set
    // again below, where an equal value would hide an unwanted write.
    sensor->nLastExpoTime = 1;
    ASSERT_EQ(sensor->put_HZ(1), S_OK);
    EXPECT_EQ(rec.nHz, 1);
    EXPECT_EQ(sensor->Calls(), Calls{"SetExposureTime(85000)"});
    sensor->ClearLog();
    sensor->nLastExpoTime = 1;
    ASSERT_EQ(sensor->put_HZ(1), S_OK);  // unchanged
    rec.bAutoExpo = true;
    ASSERT_EQ(sensor->put_HZ(0), S_OK);
    EXPECT_EQ(rec.nHz, 0);
    EXPECT_TRUE(sensor->Calls().empty());
}

TEST_F(HelperFixture, ExposureCallbackRunsAfterTheOutermostSequence) {
    Make({});
    struct Probe {
        TestSensor* s;
        std::vector<std::string> seen;
    } probe{sensor.get(), {}};
    // The callback samples the last raw log entry at the moment it runs. Finding the end mark
    // there proves that SetSpeed had finished, and a single sample proves one callback for the
    // sequence.
    sensor->pairExpo.Set([](void* p) {
        auto* pr = static_cast<Probe*>(p);
        pr->seen.push_back(pr->s->RawLog().back());
    }, &probe);
    sensor->SetSpeed(3, true);
    ASSERT_EQ(probe.seen.size(), 1u);
    EXPECT_EQ(probe.seen[0], "end SetSpeed(3)");
}

TEST_F(HelperFixture, AutoExposureLimitsAreCapped) {
    Make({});
    // Values above the limits are lowered to 15000000 and 800, not refused, in both the helper and
    // the record. Zero is kept and not raised to the 400 minimum of manual exposure.
    sensor->put_MaxAutoExpoTimeAGain(20000000, 900);
    EXPECT_EQ(sensor->nAeMaxExpoTime.load(), 15000000u);
    EXPECT_EQ(sensor->nAeMaxGain.load(), 800);
    EXPECT_EQ(rec.nLimitTime, 15000000u);
    EXPECT_EQ(rec.nLimitGain, 800);
    sensor->put_MaxAutoExpoTimeAGain(0, 0);
    EXPECT_EQ(sensor->nAeMaxExpoTime.load(), 0u);
    EXPECT_EQ(sensor->nAeMaxGain.load(), 0);
}

TEST_F(HelperFixture, FrameTimeout) {
    Make({});
    EXPECT_EQ(sensor->GetFrameTimeout(), 18000u);
    // Trigger mode gives the largest 32-bit value in place of a finite limit, since a frame comes
    // only when a trigger does.
    sensor->bTrigger = true;
    EXPECT_EQ(sensor->GetFrameTimeout(), 0xFFFFFFFFu);
}

// ---- orientation, conversion gain, demosaic ---------------------------------------------------

TEST_F(HelperFixture, Rotation) {
    Make({});
    // Rotation shares nOrientation with the conversion gain and another bit. Both are set here and
    // must still be set at the end, so put_Rotate may touch the rotation bits alone.
    rec.nOrientation = kOrientConvGain | 0x01;
    EXPECT_EQ(sensor->put_Rotate(90), S_OK);
    EXPECT_EQ(sensor->put_Rotate(90), S_FALSE);
    int32_t d = 0;
    EXPECT_EQ(sensor->get_Rotate(&d), S_OK);
    EXPECT_EQ(d, 90);
    EXPECT_TRUE(sensor->GetRotateBits());
    EXPECT_EQ(sensor->put_Rotate(180), S_OK);
    EXPECT_FALSE(sensor->GetRotateBits());
    EXPECT_EQ(sensor->put_Rotate(45), S_OK);  // clears the rotation
    EXPECT_EQ(sensor->get_Rotate(&d), S_OK);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(rec.nOrientation.load(), kOrientConvGain | 0x01);
    EXPECT_EQ(sensor->get_Rotate(nullptr), E_POINTER);
}

TEST_F(HelperFixture, ConversionGain) {
    ModelSpec m;
    m.nFlags = MFLAG_RAW8 | MFLAG_CG;
    Make(m);
    EXPECT_EQ(sensor->PutConversionGain(1), S_OK);
    EXPECT_EQ(sensor->GetConversionGain(), 1);
    EXPECT_EQ(sensor->PutConversionGain(0), S_OK);
    EXPECT_EQ(sensor->GetConversionGain(), 0);
    EXPECT_EQ(sensor->Calls(), (Calls{"SetConversionGain(1)", "SetConversionGain(0)"}));
    // The bit is set but the record is not capable: the getter must check both and answer 0.
    rec.bConvGainCapable = false;
    rec.nOrientation = kOrientConvGain;
    EXPECT_EQ(sensor->GetConversionGain(), 0);
}

TEST_F(HelperFixture, DemosaicMethodRead) {
    Make({});
    // Selector 1 reads the video method and 2 the still method. Selector 0 covers both, so it
    // fails while they differ (1 and 3) and succeeds once both are 1.
    rec.nDemosaicVideo = 1;
    rec.nDemosaicStill = 3;
    uint32_t v = 0;
    EXPECT_EQ(sensor->GetFormatValue(1, &v), S_OK);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(sensor->GetFormatValue(2, &v), S_OK);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(sensor->GetFormatValue(0, &v), E_INVALIDARG);
    EXPECT_EQ(sensor->GetFormatValue(3, &v), E_INVALIDARG);
    EXPECT_EQ(sensor->GetFormatValue(1, nullptr), E_UNEXPECTED);
    rec.nDemosaicStill = 1;
    EXPECT_EQ(sensor->GetFormatValue(0, &v), S_OK);
}

// ---- colour matrix and initial white balance -----------------------------------------------

TEST_F(HelperFixture, ColorMatrixRowsAreNormalised) {
    Make({});
    // A row is divided by its sum unless the sum is 0 or within 0.01 of 1. The first row sums to
    // 4, so 2 becomes 0.5 and 1 becomes 0.25.
    const double m[9] = {2, 1, 1, 0.5, 0.5, 0.004, 1, -1, 0};
    sensor->put_ColorMatrix(m);
    ASSERT_EQ(rec.calls, Calls{"PutColorMatrix"});
    EXPECT_DOUBLE_EQ(rec.aMatrix[0], 0.5);
    EXPECT_DOUBLE_EQ(rec.aMatrix[1], 0.25);
    EXPECT_DOUBLE_EQ(rec.aMatrix[3], 0.5);  // sum 1.004: within 0.01, kept
    EXPECT_DOUBLE_EQ(rec.aMatrix[6], 1.0);  // sum 0: kept as given
    EXPECT_DOUBLE_EQ(rec.aMatrix[7], -1.0);
    // Dividing this 0 by the row sum of 0 would give NaN, so this catches a missing zero test.
    EXPECT_TRUE(std::isfinite(rec.aMatrix[8]));
    EXPECT_DOUBLE_EQ(sensor->aColorMatrix[0], 2.0);
}

TEST_F(HelperFixture, ColorMatrixRefusals) {
    Make({});
    // A first element of 0 is enough to refuse the matrix. The NaN sits in the middle and the
    // infinity at the end, so the finite check has to reach past the first element. A refused
    // matrix neither reaches the record nor changes aColorMatrix.
    const double zeroFirst[9] = {0, 1, 0, 0, 1, 0, 0, 0, 1};
    sensor->put_ColorMatrix(zeroFirst);
    double nan[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    nan[4] = std::numeric_limits<double>::quiet_NaN();
    sensor->put_ColorMatrix(nan);
    double inf[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    inf[8] = std::numeric_limits<double>::infinity();
    sensor->put_ColorMatrix(inf);
    sensor->put_ColorMatrix(nullptr);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_DOUBLE_EQ(sensor->aColorMatrix[0], 0.0);
}

TEST_F(HelperFixture, ColorMatrixOffGivesIdentity) {
    Make({});
    // When switched off, the record still gets a matrix, the identity, so an earlier one does not
    // stay in force.
    sensor->bColorMatrixOn = 0;
    const double m[9] = {2, 1, 1, 1, 2, 1, 1, 1, 2};
    sensor->put_ColorMatrix(m);
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(rec.aMatrix[i], id[i]);
}

TEST_F(HelperFixture, InitialWhiteBalanceGains) {
    Make({});
    // A red gain of 0 refuses the whole set. Negative green and blue gains are raised to 0
    // instead: 300, -5, -7 arrives as 300, 0, 0.
    const int32_t noRed[3] = {0, 300, 300};
    sensor->put_InitWBGain(noRed);
    EXPECT_TRUE(rec.calls.empty());
    const int32_t negative[3] = {300, -5, -7};
    sensor->put_InitWBGain(negative);
    EXPECT_EQ(rec.aInitWb[0], 300);
    EXPECT_EQ(rec.aInitWb[1], 0);
    EXPECT_EQ(rec.aInitWb[2], 0);
    // Switched off, the record gets 256 for red, while the helper still remembers the 400 it was
    // given.
    sensor->bInitWBGainOn = 0;
    const int32_t g[3] = {400, 200, 100};
    sensor->put_InitWBGain(g);
    EXPECT_EQ(rec.aInitWb[0], 256);
    EXPECT_EQ(sensor->aInitWBGain[0], 400);
}

TEST_F(HelperFixture, TablesGoToTheRecordOfTheirWidth) {
    Make({});
    // Static storage keeps the tables valid until the fixture destroys the sensor, after this
    // function has returned.
    static const uint8_t lin8[256] = {};
    static const uint16_t lin16[4] = {};
    sensor->put_Linear(nullptr, lin16);  // the 8-bit record has no table of its width
    EXPECT_TRUE(rec.calls.empty());
    sensor->put_Linear(lin8, nullptr);
    sensor->put_Curve(lin8, nullptr);
    EXPECT_EQ(rec.calls, (Calls{"SetLinear", "SetCurves"}));
    EXPECT_EQ(sensor->pLinear16.load(), nullptr);
}

// ---- auxiliary rectangles ------------------------------------------------------------------------

TEST_F(HelperFixture, AuxRectangleMapping) {
    ModelSpec m;
    m.nFlags = MFLAG_RAW8 | MFLAG_RAWCONV;
    Make(m);
    // Rectangles are sent relative to this region as left, width, top, height, then the region's
    // bottom edge. For 200, 100, 400, 300 that is 200 - 100 = 100, width 200, 100 - 50 = 50,
    // height 200, and 650, the bottom and not the height of 600. Touching the edges is allowed;
    // passing one by 1, or right and bottom lying before left and top, means nothing is sent.
    sensor->rcSensorRoi = RECT{100, 50, 900, 650};
    const struct {
        RECT rc;
        const char* sent;  // null: not sent
    } rows[] = {
        {{200, 100, 400, 300}, "IspSetAWBRect(100,200,50,200,650)"},
        {{100, 50, 900, 650}, "IspSetAWBRect(0,800,0,600,650)"},
        {{99, 50, 900, 650}, nullptr},
        {{100, 49, 900, 650}, nullptr},
        {{100, 50, 901, 650}, nullptr},
        {{100, 50, 900, 651}, nullptr},
        {{400, 300, 200, 100}, nullptr},
    };
    for (const auto& r : rows) {
        sensor->ClearLog();
        rec.rcAux[static_cast<int>(AuxRectKind::Awb)] = r.rc;
        sensor->OnAuxRectChanged(AuxRectKind::Awb);
        EXPECT_EQ(sensor->Calls(), r.sent ? Calls{r.sent} : Calls{});
    }
}

TEST_F(HelperFixture, AuxRectanglesUseTheFullFrameWithoutARegion) {
    ModelSpec m;
    m.nFlags = MFLAG_RAW8 | MFLAG_RAWCONV;
    m.nWidth = 640;
    m.nHeight = 480;
    Make(m);
    // rcSensorRoi is not set here, so the 640 by 480 frame is the reference and offsets stay as
    // given. Indexes 0, 1 and 2 feed the AWB, AE and ABB hooks in that order.
    rec.rcAux[0] = RECT{0, 0, 640, 480};
    rec.rcAux[1] = RECT{10, 20, 30, 40};
    rec.rcAux[2] = RECT{1, 2, 3, 4};
    sensor->RefreshAuxRects();
    EXPECT_EQ(sensor->Calls(), (Calls{"IspSetAWBRect(0,640,0,480,480)", "IspSetAERect(10,20,20,20,480)",
                                      "IspSetABBRect(1,2,2,2,480)"}));
    sensor->ClearLog();
    // Without the new revision, one of the three rectangles is no longer sent.
    sensor->bNewRevision = false;
    sensor->RefreshAuxRects();
    EXPECT_EQ(sensor->Calls().size(), 2u);
}

TEST_F(HelperFixture, AuxRectanglesNeedTheCamerasOwnProcessor) {
    Make({});
    // A well-formed rectangle, so the silence comes from the model: unlike the two tests above,
    // this one does not set MFLAG_RAWCONV.
    rec.rcAux[0] = RECT{0, 0, 10, 10};
    sensor->RefreshAuxRects();
    sensor->OnAuxRectChanged(AuxRectKind::Ae);
    EXPECT_TRUE(sensor->Calls().empty());
}

// ---- one-push forwarders ------------------------------------------------------------------------

TEST(HelperOnePush, ForwardersHandOnTheirValuesOnceEach) {
    TestSensor s;
    struct Seen {
        int nCalls = 0;
        int aValue[3] = {0, 0, 0};
        void* pCtx = nullptr;
    } temp, gain, black;
    s.pairTempTint.Set([](int t, int i, void* p) {
        auto* x = static_cast<Seen*>(p);
        ++x->nCalls, x->aValue[0] = t, x->aValue[1] = i, x->pCtx = p;
    }, &temp);
    s.pairWbGain.Set([](const int g[3], void* p) {
        auto* x = static_cast<Seen*>(p);
        ++x->nCalls, x->pCtx = p;
        for (int k = 0; k < 3; ++k) x->aValue[k] = g[k];
    }, &gain);
    s.pairBlackBalance.Set([](const unsigned short b[3], void* p) {
        auto* x = static_cast<Seen*>(p);
        ++x->nCalls, x->pCtx = p;
        for (int k = 0; k < 3; ++k) x->aValue[k] = b[k];
    }, &black);
    // Without the helper as context nothing is forwarded.
    const int aGain[3] = {300, 256, 180};
    const unsigned short aSub[3] = {11, 22, 33};
    // The forwarders are static and find the helper through their context argument, so null leaves
    // them no pair to call.
    PLHlperBase::ForwardTempTint(6503, 1000, nullptr);
    PLHlperBase::ForwardWbGain(aGain, nullptr);
    PLHlperBase::ForwardBlackBalance(aSub, nullptr);
    EXPECT_EQ(temp.nCalls + gain.nCalls + black.nCalls, 0);

    // Each pair gets the values and its own context, once: a second result finds the pair taken.
    for (int nRound = 0; nRound < 2; ++nRound) {
        // The temperature differs per round, so a second delivery would change aValue[0] to 6504
        // as well as the count.
        PLHlperBase::ForwardTempTint(6503 + nRound, 1000, &s);
        PLHlperBase::ForwardWbGain(aGain, &s);
        PLHlperBase::ForwardBlackBalance(aSub, &s);
    }
    EXPECT_EQ(temp.nCalls, 1);
    EXPECT_EQ(temp.aValue[0], 6503);
    EXPECT_EQ(temp.aValue[1], 1000);
    EXPECT_EQ(temp.pCtx, &temp);
    EXPECT_EQ(gain.nCalls, 1);
    EXPECT_EQ(gain.aValue[0], 300);
    EXPECT_EQ(gain.aValue[1], 256);
    EXPECT_EQ(gain.aValue[2], 180);
    EXPECT_EQ(gain.pCtx, &gain);
    EXPECT_EQ(black.nCalls, 1);
    EXPECT_EQ(black.aValue[0], 11);
    EXPECT_EQ(black.aValue[1], 22);
    EXPECT_EQ(black.aValue[2], 33);
    EXPECT_EQ(black.pCtx, &black);
}

// ---- pipeline forwarding ------------------------------------------------------------------------

TEST_F(HelperFixture, PipelineWordsAreForwarded) {
    Make({});
    // Each of these three setters ends in a different record call, so the list below also proves
    // that they are not crossed.
    EXPECT_EQ(sensor->SetControlWord(-1), S_OK);
    EXPECT_EQ(sensor->SetControlWord2(0xFF05), S_OK);
    EXPECT_EQ(sensor->SetPipelineFlag(1), S_OK);
    // No callback function is set, yet the request must still reach the record.
    sensor->pairHistogram.Set(nullptr, nullptr, 3);
    sensor->RequestHistogram();
    EXPECT_EQ(rec.calls, (Calls{"Flat", "Dark", "SetStartFlag", "SetHistogram"}));
    EXPECT_EQ(sensor->GetPipelineState(), 0x41);
    EXPECT_EQ(sensor->put_Flip(2), S_OK);
    int32_t f = 0;
    EXPECT_EQ(sensor->get_Flip(&f), S_OK);
    EXPECT_EQ(f, 2);
}

}  // namespace
}  // namespace orvalix::test
