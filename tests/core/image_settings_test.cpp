// The camera object's image settings on scripted cameras with real pipeline records: the order of
// the guards and the ranges on mono, colour, temperature/tint and RGB-gain cameras, the value
// transforms, and what the settings do to the stages.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/event_handlers.h"
#include "orvalix.h"
#include "pipeline/color_adjust.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/levels.h"
#include "pipeline/pipeline_tables.h"
#include "pipeline/black_balance.h"
#include "pipeline/white_balance.h"
#include "support/test_camera.h"

using namespace orvalix;
using test::MakeTestModel;
using test::TestCamera;

// Lets EXPECT_EQ compare rectangles. It stands outside the anonymous namespace because gtest's
// templates find the operator by argument-dependent lookup, which searches the namespace of RECT.
static bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {

constexpr uint64_t kColour = MFLAG_RAW8;
constexpr uint64_t kMono = MFLAG_RAW8 | MFLAG_MONO;
constexpr uint64_t kColour12 = MFLAG_RAW8 | MFLAG_RAW12;

// A test camera with or without a pipeline record, in either white-balance mode.
struct Camera {
    explicit Camera(uint64_t nFlags, bool bTempTint = true, bool bPipeline = true, uint8_t nFormat = PIXFMT_RAW8)
        : model(MakeTestModel(nFlags)), cam(std::make_unique<TestCamera>(&model, 64 * 48 * 2, nullptr, false)) {
        // Mode and format are set before CreatePipeline, because the record is built for them:
        // tests that pass PIXFMT_RAW12 read Rec16 straight afterwards.
        cam->helper.bTempTintMode = bTempTint ? 1 : 0;
        cam->helper.nPixelFormat = nFormat;
        if (bPipeline) cam->helper.CreatePipeline(nullptr, 0, 0);
    }
    TestCamera& operator*() { return *cam; }
    TestCamera* operator->() { return cam.get(); }
    ImagePipeline<uint8_t>& Rec8() { return *cam->helper.pPipeline8; }
    ImagePipeline<uint16_t>& Rec16() { return *cam->helper.pPipeline16; }

    // Declared before cam, whose constructor receives its address: members are built in this order
    // and destroyed in reverse, so the model outlives the camera.
    OrvalixModelInfoV2 model;
    std::unique_ptr<TestCamera> cam;
};

// ---- the range and guard table --------------------------------------------------------------------

// The five cameras every row runs on.
enum KindIndex { kMonoTT, kMonoRgb, kColourTT, kColourRgb, kNoPipeline, kKinds };

// The index order must match KindIndex, since the table's expected codes are read by it. The
// default branch is the fifth kind: a colour camera in temperature/tint mode without a record.
std::unique_ptr<Camera> MakeKind(int k) {
    switch (k) {
    case kMonoTT: return std::make_unique<Camera>(kMono, true);
    case kMonoRgb: return std::make_unique<Camera>(kMono, false);
    case kColourTT: return std::make_unique<Camera>(kColour, true);
    case kColourRgb: return std::make_unique<Camera>(kColour, false);
    default: return std::make_unique<Camera>(kColour, true, false);
    }
}

struct GuardRow {
    const char* pszName;
    bool bStreaming;
    std::function<int(BaseImpl&)> fnOp;
    int aExpected[kKinds];  // mono TT, mono RGB, colour TT, colour RGB, no pipeline
};

constexpr int OK = S_OK, INVAL = E_INVALIDARG, NOTIMPL = E_NOTIMPL, PTR = E_POINTER, UNEXP = E_UNEXPECTED,
              FAIL = E_FAIL;

void NoWb(const int*, void*) {}
void NoTempTint(int, int, void*) {}
void NoBlack(const unsigned short*, void*) {}
void NoHist(const float*, const float*, const float*, const float*, void*) {}

std::vector<GuardRow> GuardRows() {
    // These arrays are static because the rows' lambdas use them after this function has returned;
    // it also lets the lambdas name them without a capture.
    static int aGain[3] = {10, 0, -10};
    static const unsigned short aInit[3] = {300, 256, 200};
    static const unsigned short aLevel[4] = {0, 0, 0, 0}, aHigh[4] = {255, 255, 255, 255};
    // A mono camera has one grey channel, so it takes the equal triple and refuses the unequal one
    // with E_INVALIDARG; colour cameras take both.
    static const unsigned short aSame[3] = {10, 10, 10}, aDiffer[3] = {10, 10, 11};
    // Each helper returns a lambda that holds its value by copy, so the row stays valid later. The
    // target row 272 is 256 + 16: cut to its low byte it would be an accepted 16, so its refusal
    // shows that the full value is checked.
    auto target = [](unsigned short n) { return [n](BaseImpl& c) { return c.put_AutoExpoTarget(n); }; };
    // Hue, saturation and brightness show the order of the guards: a mono camera answers E_NOTIMPL
    // even for hue -181, then the range gives E_INVALIDARG, and a missing record gives E_FAIL
    // last, for values in range.
    auto hue = [](int n) { return [n](BaseImpl& c) { return c.put_Hue(n); }; };
    auto sat = [](int n) { return [n](BaseImpl& c) { return c.put_Saturation(n); }; };
    auto bright = [](int n) { return [n](BaseImpl& c) { return c.put_Brightness(n); }; };
    // Contrast and gamma have no mono guard, so mono cameras accept them like colour ones; the
    // limits are -100 to 100 and 20 to 180, both ends included.
    auto contrast = [](int n) { return [n](BaseImpl& c) { return c.put_Contrast(n); }; };
    auto gamma = [](int n) { return [n](BaseImpl& c) { return c.put_Gamma(n); }; };
    // The white-balance mode is checked before the range: a colour camera in RGB-gain mode answers
    // E_NOTIMPL for 1999 as well as 2000. The tint rows hold the temperature at 6503, inside its
    // range, so the tint alone decides.
    auto temptint = [](int t, int n) { return [t, n](BaseImpl& c) { return c.put_TempTint(t, n); }; };
    // Where a call needs streaming, the stopped row gives E_UNEXPECTED, but AwbOnePush tests for
    // mono first, so stopped mono cameras answer E_NOTIMPL. AwbInit tests streaming before the
    // mode: a stopped camera in temperature/tint mode gets E_UNEXPECTED, a running one E_NOTIMPL.
    // LevelRangeAuto and GetHistogram return S_OK on a running camera even without a record.
    return {
        {"target 15", false, target(15), {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"target 16", false, target(16), {OK, OK, OK, OK, FAIL}},
        {"target 220", false, target(220), {OK, OK, OK, OK, FAIL}},
        {"target 221", false, target(221), {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"target 272", false, target(272), {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"hue -181", false, hue(-181), {NOTIMPL, NOTIMPL, INVAL, INVAL, INVAL}},
        {"hue -180", false, hue(-180), {NOTIMPL, NOTIMPL, OK, OK, FAIL}},
        {"hue 180", false, hue(180), {NOTIMPL, NOTIMPL, OK, OK, FAIL}},
        {"hue 181", false, hue(181), {NOTIMPL, NOTIMPL, INVAL, INVAL, INVAL}},
        {"saturation -1", false, sat(-1), {NOTIMPL, NOTIMPL, INVAL, INVAL, INVAL}},
        {"saturation 0", false, sat(0), {NOTIMPL, NOTIMPL, OK, OK, FAIL}},
        {"saturation 255", false, sat(255), {NOTIMPL, NOTIMPL, OK, OK, FAIL}},
        {"saturation 256", false, sat(256), {NOTIMPL, NOTIMPL, INVAL, INVAL, INVAL}},
        {"brightness -65", false, bright(-65), {NOTIMPL, NOTIMPL, INVAL, INVAL, INVAL}},
        {"brightness -64", false, bright(-64), {NOTIMPL, NOTIMPL, OK, OK, FAIL}},
        {"brightness 64", false, bright(64), {NOTIMPL, NOTIMPL, OK, OK, FAIL}},
        {"brightness 65", false, bright(65), {NOTIMPL, NOTIMPL, INVAL, INVAL, INVAL}},
        {"contrast -101", false, contrast(-101), {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"contrast -100", false, contrast(-100), {OK, OK, OK, OK, FAIL}},
        {"contrast 100", false, contrast(100), {OK, OK, OK, OK, FAIL}},
        {"contrast 101", false, contrast(101), {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"gamma 19", false, gamma(19), {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"gamma 20", false, gamma(20), {OK, OK, OK, OK, FAIL}},
        {"gamma 180", false, gamma(180), {OK, OK, OK, OK, FAIL}},
        {"gamma 181", false, gamma(181), {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"temperature 1999", false, temptint(1999, 1000), {NOTIMPL, NOTIMPL, INVAL, NOTIMPL, INVAL}},
        {"temperature 2000", false, temptint(2000, 1000), {NOTIMPL, NOTIMPL, OK, NOTIMPL, FAIL}},
        {"temperature 15000", false, temptint(15000, 1000), {NOTIMPL, NOTIMPL, OK, NOTIMPL, FAIL}},
        {"temperature 15001", false, temptint(15001, 1000), {NOTIMPL, NOTIMPL, INVAL, NOTIMPL, INVAL}},
        {"tint 199", false, temptint(6503, 199), {NOTIMPL, NOTIMPL, INVAL, NOTIMPL, INVAL}},
        {"tint 200", false, temptint(6503, 200), {NOTIMPL, NOTIMPL, OK, NOTIMPL, FAIL}},
        {"tint 2500", false, temptint(6503, 2500), {NOTIMPL, NOTIMPL, OK, NOTIMPL, FAIL}},
        {"tint 2501", false, temptint(6503, 2501), {NOTIMPL, NOTIMPL, INVAL, NOTIMPL, INVAL}},
        {"get_TempTint both null", false, [](BaseImpl& c) { return c.get_TempTint(nullptr, nullptr); },
         {NOTIMPL, NOTIMPL, PTR, PTR, PTR}},
        {"get_TempTint one", false, [](BaseImpl& c) { int t; return c.get_TempTint(&t, nullptr); },
         {NOTIMPL, NOTIMPL, OK, NOTIMPL, UNEXP}},
        {"put_WhiteBalanceGain", false, [](BaseImpl& c) { return c.put_WhiteBalanceGain(aGain); },
         {NOTIMPL, NOTIMPL, NOTIMPL, OK, NOTIMPL}},
        {"put_WhiteBalanceGain null", false, [](BaseImpl& c) { return c.put_WhiteBalanceGain(nullptr); },
         {NOTIMPL, NOTIMPL, PTR, PTR, PTR}},
        {"get_WhiteBalanceGain", false, [](BaseImpl& c) { int a[3]; return c.get_WhiteBalanceGain(a); },
         {NOTIMPL, NOTIMPL, NOTIMPL, OK, NOTIMPL}},
        {"put_InitWBGain", false, [](BaseImpl& c) { return c.put_InitWBGain(aInit); }, {NOTIMPL, NOTIMPL, OK, OK, OK}},
        {"put_InitWBGain null", false, [](BaseImpl& c) { return c.put_InitWBGain(nullptr); },
         {NOTIMPL, NOTIMPL, PTR, PTR, PTR}},
        {"AwbInit stopped", false, [](BaseImpl& c) { return c.AwbInit(NoWb, nullptr); },
         {UNEXP, UNEXP, UNEXP, UNEXP, UNEXP}},
        {"AwbInit", true, [](BaseImpl& c) { return c.AwbInit(NoWb, nullptr); }, {NOTIMPL, OK, NOTIMPL, OK, NOTIMPL}},
        {"AwbOnePush stopped", false, [](BaseImpl& c) { return c.AwbOnePush(NoTempTint, nullptr); },
         {NOTIMPL, NOTIMPL, UNEXP, UNEXP, UNEXP}},
        {"AwbOnePush", true, [](BaseImpl& c) { return c.AwbOnePush(NoTempTint, nullptr); },
         {NOTIMPL, NOTIMPL, OK, NOTIMPL, UNEXP}},
        {"AbbOnePush stopped", false, [](BaseImpl& c) { return c.AbbOnePush(NoBlack, nullptr); },
         {UNEXP, UNEXP, UNEXP, UNEXP, UNEXP}},
        {"AbbOnePush", true, [](BaseImpl& c) { return c.AbbOnePush(NoBlack, nullptr); }, {OK, OK, OK, OK, UNEXP}},
        {"put_BlackBalance equal", false, [](BaseImpl& c) { return c.put_BlackBalance(aSame); }, {OK, OK, OK, OK, FAIL}},
        {"put_BlackBalance unequal", false, [](BaseImpl& c) { return c.put_BlackBalance(aDiffer); },
         {INVAL, INVAL, OK, OK, FAIL}},
        {"put_BlackBalance null", false, [](BaseImpl& c) { return c.put_BlackBalance(nullptr); },
         {PTR, PTR, PTR, PTR, PTR}},
        {"get_BlackBalance", false, [](BaseImpl& c) { unsigned short a[3]; return c.get_BlackBalance(a); },
         {OK, OK, OK, OK, UNEXP}},
        {"put_Chrome", false, [](BaseImpl& c) { return c.put_Chrome(1); }, {NOTIMPL, NOTIMPL, OK, OK, UNEXP}},
        {"get_Chrome", false, [](BaseImpl& c) { int b; return c.get_Chrome(&b); }, {S_FALSE, S_FALSE, OK, OK, UNEXP}},
        {"get_Chrome null", false, [](BaseImpl& c) { return c.get_Chrome(nullptr); }, {PTR, PTR, PTR, PTR, PTR}},
        {"get_Hue", false, [](BaseImpl& c) { int v; return c.get_Hue(&v); }, {NOTIMPL, NOTIMPL, OK, OK, FAIL}},
        {"get_Hue null", false, [](BaseImpl& c) { return c.get_Hue(nullptr); }, {NOTIMPL, NOTIMPL, PTR, PTR, PTR}},
        {"get_Contrast", false, [](BaseImpl& c) { int v; return c.get_Contrast(&v); }, {OK, OK, OK, OK, FAIL}},
        {"put_ColorMatrix null", false, [](BaseImpl& c) { return c.put_ColorMatrix(nullptr); },
         {PTR, PTR, PTR, PTR, PTR}},
        {"put_LevelRange", false, [](BaseImpl& c) { return c.put_LevelRange(aLevel, aHigh); },
         {OK, OK, OK, OK, UNEXP}},
        {"put_LevelRange null", false, [](BaseImpl& c) { return c.put_LevelRange(aLevel, nullptr); },
         {PTR, PTR, PTR, PTR, PTR}},
        {"LevelRangeAuto stopped", false, [](BaseImpl& c) { return c.LevelRangeAuto(); },
         {UNEXP, UNEXP, UNEXP, UNEXP, UNEXP}},
        {"LevelRangeAuto", true, [](BaseImpl& c) { return c.LevelRangeAuto(); }, {OK, OK, OK, OK, OK}},
        {"FfcOnePush stopped", false, [](BaseImpl& c) { return c.FfcOnePush(); }, {UNEXP, UNEXP, UNEXP, UNEXP, UNEXP}},
        {"FfcOnePush", true, [](BaseImpl& c) { return c.FfcOnePush(); }, {OK, OK, OK, OK, UNEXP}},
        {"DfcOnePush", true, [](BaseImpl& c) { return c.DfcOnePush(); }, {OK, OK, OK, OK, UNEXP}},
        {"GetHistogram stopped", false, [](BaseImpl& c) { return c.GetHistogram(NoHist, nullptr); },
         {UNEXP, UNEXP, UNEXP, UNEXP, UNEXP}},
        {"GetHistogram", true, [](BaseImpl& c) { return c.GetHistogram(NoHist, nullptr); }, {OK, OK, OK, OK, OK}},
        {"expo time 99", false, [](BaseImpl& c) { return c.put_ExpoTime(99); }, {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"expo time 100", false, [](BaseImpl& c) { return c.put_ExpoTime(100); }, {OK, OK, OK, OK, FAIL}},
        {"expo time 2000000", false, [](BaseImpl& c) { return c.put_ExpoTime(2000000); }, {OK, OK, OK, OK, FAIL}},
        {"expo time 2000001", false, [](BaseImpl& c) { return c.put_ExpoTime(2000001); },
         {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"gain 99", false, [](BaseImpl& c) { return c.put_ExpoAGain(99); }, {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"gain 100", false, [](BaseImpl& c) { return c.put_ExpoAGain(100); }, {OK, OK, OK, OK, FAIL}},
        {"gain 400", false, [](BaseImpl& c) { return c.put_ExpoAGain(400); }, {OK, OK, OK, OK, FAIL}},
        {"gain 401", false, [](BaseImpl& c) { return c.put_ExpoAGain(401); }, {INVAL, INVAL, INVAL, INVAL, INVAL}},
        {"get_ExpoTime", false, [](BaseImpl& c) { unsigned v; return c.get_ExpoTime(&v); }, {OK, OK, OK, OK, UNEXP}},
        {"get_EffectiveExpoTime", false, [](BaseImpl& c) { unsigned v; return c.get_EffectiveExpoTime(&v); },
         {OK, OK, OK, OK, UNEXP}},
        {"get_EffectiveExpoTime null", false, [](BaseImpl& c) { return c.get_EffectiveExpoTime(nullptr); },
         {PTR, PTR, PTR, PTR, PTR}},
        {"put_AutoExpoEnable", false, [](BaseImpl& c) { return c.put_AutoExpoEnable(1); }, {OK, OK, OK, OK, UNEXP}},
        {"get_AutoExpoTarget", false, [](BaseImpl& c) { unsigned short v; return c.get_AutoExpoTarget(&v); },
         {OK, OK, OK, OK, FAIL}},
        {"put_MaxAutoExpoTimeAGain", false, [](BaseImpl& c) { return c.put_MaxAutoExpoTimeAGain(0xFFFFFFFF, 0xFFFF); },
         {OK, OK, OK, OK, OK}},
        {"put_VignetEnable", false, [](BaseImpl& c) { return c.put_VignetEnable(1); }, {OK, OK, OK, OK, UNEXP}},
        {"put_VignetAmountInt", false, [](BaseImpl& c) { return c.put_VignetAmountInt(50); }, {OK, OK, OK, OK, UNEXP}},
        // A null output still answers with the code of the double getter.
        {"get_VignetAmountInt null", false, [](BaseImpl& c) { return c.get_VignetAmountInt(nullptr); },
         {OK, OK, OK, OK, UNEXP}},
        {"put_HFlip", false, [](BaseImpl& c) { return c.put_HFlip(1); }, {OK, OK, OK, OK, UNEXP}},
        {"get_VFlip null", false, [](BaseImpl& c) { return c.get_VFlip(nullptr); }, {PTR, PTR, PTR, PTR, PTR}},
        {"put_Negative", false, [](BaseImpl& c) { return c.put_Negative(1); }, {OK, OK, OK, OK, UNEXP}},
        {"put_AuxRectShow", false, [](BaseImpl& c) { return c.put_AuxRectShow(1); }, {OK, OK, OK, OK, UNEXP}},
        {"put_Curve", false, [](BaseImpl& c) { return c.put_Curve(nullptr, nullptr); }, {OK, OK, OK, OK, OK}},
        {"put_Demosaic", false, [](BaseImpl& c) { return c.put_Demosaic(nullptr, nullptr); }, {OK, OK, OK, OK, OK}},
    };
}

TEST(ImageSettingsGuards, RangeAndGuardTable) {
    for (const GuardRow& row : GuardRows()) {
        for (int k = 0; k < kKinds; ++k) {
            // A new camera for each row and kind, so a value set by one row cannot change the
            // answer of the next.
            auto cam = MakeKind(k);
            (*cam)->bStarted = row.bStreaming ? 1 : 0;
            EXPECT_EQ(row.fnOp(**cam), row.aExpected[k]) << row.pszName << " on camera kind " << k;
        }
    }
}

// A getter without a record fails and still writes the default to its output, so a caller that
// ignores the code reads that default. The code depends on the setting: E_FAIL for the tone and
// colour values, E_UNEXPECTED for exposure and vignetting.
TEST(ImageSettingsGuards, NoPipelineDefaults) {
    Camera c(kColour, true, false);
    int v = -1;
    EXPECT_EQ(c->get_Hue(&v), E_FAIL);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(c->get_Saturation(&v), E_FAIL);
    EXPECT_EQ(v, 128);
    EXPECT_EQ(c->get_Brightness(&v), E_FAIL);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(c->get_Contrast(&v), E_FAIL);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(c->get_Gamma(&v), E_FAIL);
    EXPECT_EQ(v, 100);
    unsigned t = 0;
    EXPECT_EQ(c->get_ExpoTime(&t), E_UNEXPECTED);
    EXPECT_EQ(t, 10000u);
    unsigned short g = 0;
    EXPECT_EQ(c->get_ExpoAGain(&g), E_UNEXPECTED);
    EXPECT_EQ(g, 100);
    double d = -1;
    EXPECT_EQ(c->get_VignetAmount(&d), E_UNEXPECTED);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(c->get_VignetMidPoint(&d), E_UNEXPECTED);
    // The same midpoint as the integer 50 below: 50 / 100 x 0.25 = 0.125.
    EXPECT_EQ(d, 0.125);
    EXPECT_EQ(c->get_VignetMidPointInt(&v), E_UNEXPECTED);
    EXPECT_EQ(v, 50);
}

TEST(ImageSettingsGuards, MonoReportsGreyWithSFalse) {
    Camera c(kMono);
    int b = 0;
    // S_FALSE counts as success, so a caller testing for failure still gets b = 1; a colour camera
    // returns S_OK for the same call.
    EXPECT_EQ(c->get_Chrome(&b), S_FALSE);
    EXPECT_EQ(b, 1);
}

// ---- value transforms ---------------------------------------------------------------------------

TEST(ImageSettingsValues, WhiteBalanceGainsAreStoredOffsetBy128) {
    Camera c(kColour, false);
    // Traced: 200 is limited to 127 and stored as 127 + 128 = 255, 0 is stored as 128, and -200 is
    // limited to -127 and stored as 1. Reading back subtracts 128, so the caller sees the limited
    // values and not the ones it passed.
    const int aIn[3] = {200, 0, -200};
    ASSERT_EQ(c->put_WhiteBalanceGain(aIn), S_OK);
    EXPECT_EQ(c.Rec8().aWbGain[0], 255);
    EXPECT_EQ(c.Rec8().aWbGain[1], 128);
    EXPECT_EQ(c.Rec8().aWbGain[2], 1);
    int aOut[3] = {};
    ASSERT_EQ(c->get_WhiteBalanceGain(aOut), S_OK);
    EXPECT_EQ(aOut[0], 127);
    EXPECT_EQ(aOut[1], 0);
    EXPECT_EQ(aOut[2], -127);
}

TEST(ImageSettingsValues, TempTintSetsTheModelGains) {
    Camera c(kColour, true);
    ASSERT_EQ(c->put_TempTint(4500, 1300), S_OK);
    int t = 0, n = 0;
    ASSERT_EQ(c->get_TempTint(&t, &n), S_OK);
    EXPECT_EQ(t, 4500);
    EXPECT_EQ(n, 1300);
    int32_t aExpect[3];
    TempTintToGains(4500, 1300, aExpect);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Rec8().aWbGain[i], aExpect[i]);
    EXPECT_EQ(c->get_TempTint(nullptr, &n), S_OK);
}

// The highest allowed offset is the sample maximum, 2^bits - 1, for the format in use and not for
// the model: a 12-bit model running 8-bit samples stops at 255.
TEST(ImageSettingsValues, BlackBalanceLimitFollowsTheSampleDepth) {
    struct Case {
        uint64_t nFlags;
        uint8_t nFormat;
        unsigned short nMax;
    };
    const Case cases[] = {
        {kColour, PIXFMT_RAW8, 255},
        {kColour12, PIXFMT_RAW8, 255},    // the 8-bit samples of a 12-bit model
        {kColour12, PIXFMT_RAW12, 4095},  // high-bit-depth mode
        {MFLAG_RAW8 | MFLAG_RAW10, PIXFMT_RAW10, 1023},
        {MFLAG_RAW8 | MFLAG_RAW14, PIXFMT_RAW14, 16383},
        {MFLAG_RAW8 | MFLAG_RAW16, PIXFMT_RAW16, 65535},
    };
    for (const Case& k : cases) {
        Camera c(k.nFlags, true, true, k.nFormat);
        const unsigned short aTop[3] = {k.nMax, 1, 2};
        EXPECT_EQ(c->put_BlackBalance(aTop), S_OK) << k.nMax;
        unsigned short aOut[3] = {};
        ASSERT_EQ(c->get_BlackBalance(aOut), S_OK);
        EXPECT_EQ(aOut[0], k.nMax);
        EXPECT_EQ(aOut[2], 2);
        // 65535 + 1 does not fit an unsigned short and would wrap to 0, so the 16-bit case has no
        // value above its limit to try.
        if (k.nMax < 65535) {
            const unsigned short aOver[3] = {1, static_cast<unsigned short>(k.nMax + 1), 1};
            EXPECT_EQ(c->put_BlackBalance(aOver), E_INVALIDARG) << k.nMax;
            ASSERT_EQ(c->get_BlackBalance(aOut), S_OK);
            EXPECT_EQ(aOut[1], 1) << "a refused value changes nothing";
        }
    }
}

TEST(ImageSettingsValues, ToneAndColourValuesReadBack) {
    Camera c(kColour);
    ASSERT_EQ(c->put_Hue(-45), S_OK);
    ASSERT_EQ(c->put_Saturation(200), S_OK);
    ASSERT_EQ(c->put_Brightness(-20), S_OK);
    ASSERT_EQ(c->put_Contrast(30), S_OK);
    ASSERT_EQ(c->put_Gamma(150), S_OK);
    int v = 0;
    // The comma runs the getter first and then yields v, so the value is compared and the return
    // code is dropped. Later checks use the same form.
    EXPECT_EQ((c->get_Hue(&v), v), -45);
    EXPECT_EQ((c->get_Saturation(&v), v), 200);
    EXPECT_EQ((c->get_Brightness(&v), v), -20);
    EXPECT_EQ((c->get_Contrast(&v), v), 30);
    EXPECT_EQ((c->get_Gamma(&v), v), 150);
    // Each setter keeps the values it does not own.
    ASSERT_EQ(c->put_Gamma(90), S_OK);
    EXPECT_EQ((c->get_Contrast(&v), v), 30);
    EXPECT_EQ((c->get_Hue(&v), v), -45);
}

TEST(ImageSettingsValues, AutoExposureTargetAndState) {
    Camera c(kColour);
    auto& r = c.Rec8();
    // Seeds a status and counter that a restart would overwrite with 0 and 2, so the checks can
    // tell a restart from no change.
    r.aeStatus = 3;
    r.aeFrameCounter = 7;
    ASSERT_EQ(c->put_AutoExpoTarget(120), S_OK);  // the default: nothing changes
    EXPECT_EQ(r.aeStatus, 3u);
    EXPECT_EQ(r.aeFrameCounter, 7u);
    // 100 differs from the stored 120, so the exposure control starts over: status 0 and frame
    // counter 2.
    ASSERT_EQ(c->put_AutoExpoTarget(100), S_OK);
    EXPECT_EQ(r.aeStatus, 0u);
    EXPECT_EQ(r.aeFrameCounter, 2u);
    unsigned short t = 0;
    EXPECT_EQ((c->get_AutoExpoTarget(&t), t), 100);

    r.aeStatus = 3;
    ASSERT_EQ(c->put_AutoExpoEnable(1), S_OK);
    int b = 0;
    EXPECT_EQ((c->get_AutoExpoEnable(&b), b), 1);
    EXPECT_EQ(r.aeStatus, 0u);
    EXPECT_EQ(r.aeFrameCounter, 2u);
}

void CountCall(void* pCtx) { ++*static_cast<int*>(pCtx); }

TEST(ImageSettingsValues, GainReachesRecordSensorAndExposureCallback) {
    Camera c(kColour);
    int nCalls = 0;
    // Wires the helper's exposure notice to the camera object, which passes it on to the
    // application's callback. The cast comes first because a context pointer keeps the address it
    // is given, so it must already point at the OrvalixImplCallback part of the camera.
    c->helper.pairExpo.Set(CallOnExposure, static_cast<OrvalixImplCallback*>(c.cam.get()));
    ASSERT_EQ(c->put_ExpoCallback(CountCall, &nCalls), S_OK);
    c.Rec8().aeStatus = 4;
    ASSERT_EQ(c->put_ExpoAGain(300), S_OK);
    // One gain call lands in three places, which must agree: the record's parameters, the record's
    // last gain and the helper's last gain. The status set to 4 above must also fall back to 0.
    EXPECT_EQ(ParamLoad(c.Rec8().params.nAeGain), 300);
    EXPECT_EQ(c.Rec8().lastGain, 300);
    EXPECT_EQ(c.Rec8().aeStatus, 0u);
    EXPECT_EQ(c->helper.nLastGain, 300);
    EXPECT_EQ(nCalls, 1);
    unsigned short g = 0;
    EXPECT_EQ((c->get_ExpoAGain(&g), g), 300);
    ASSERT_EQ(c->put_ExpoCallback(nullptr, nullptr), S_OK);
    ASSERT_EQ(c->put_ExpoAGain(200), S_OK);
    EXPECT_EQ(nCalls, 1);
}

TEST(ImageSettingsValues, EffectiveExposureIsFlickerRounded) {
    Camera c(kColour | MFLAG_HZ);
    ASSERT_EQ(c->helper.put_HZ(HZ_60), S_OK);
    // At 60 Hz the light flickers 120 times a second, a step of 8333 us. 4000 is shorter than one
    // step and becomes one whole step, while the time the application asked for stays readable as
    // 4000.
    ASSERT_EQ(c->put_ExpoTime(4000), S_OK);
    unsigned t = 0;
    EXPECT_EQ((c->get_ExpoTime(&t), t), 4000u);
    EXPECT_EQ((c->get_EffectiveExpoTime(&t), t), 8333u);
    EXPECT_EQ(c->helper.nLastExpoTime, 8333u) << "the sensor runs the rounded time";
    ASSERT_EQ(c->helper.put_HZ(HZ_50), S_OK);
    // At 50 Hz the step is 10000 us, so 15000 lies between one and two steps and becomes 20000.
    ASSERT_EQ(c->put_ExpoTime(15000), S_OK);
    EXPECT_EQ((c->get_EffectiveExpoTime(&t), t), 20000u);

    // A model without MFLAG_HZ gets no rounding, so both times are the same.
    Camera plain(kColour);
    ASSERT_EQ(plain->put_ExpoTime(4000), S_OK);
    EXPECT_EQ((plain->get_EffectiveExpoTime(&t), t), 4000u);
}

TEST(ImageSettingsValues, FlipsAndNegativeAreSeparateBits) {
    Camera c(kColour);
    int b = -1;
    ASSERT_EQ(c->put_HFlip(1), S_OK);
    // 5 is taken as true: it sets one bit and reads back as 1. HFlip's bit must survive this call,
    // and VFlip's must survive the put_HFlip(0) below.
    ASSERT_EQ(c->put_VFlip(5), S_OK);
    EXPECT_EQ(ParamLoad(c.Rec8().params.nFlip), FLIP_MIRROR | FLIP_VERTICAL);
    ASSERT_EQ(c->put_HFlip(0), S_OK);
    EXPECT_EQ((c->get_HFlip(&b), b), 0);
    EXPECT_EQ((c->get_VFlip(&b), b), 1);
    const uint32_t nOrient = ParamLoad(c.Rec8().params.nOrientFlags);
    ASSERT_EQ(c->put_Negative(1), S_OK);
    EXPECT_EQ((c->get_Negative(&b), b), 1);
    ASSERT_EQ(c->put_Negative(0), S_OK);
    EXPECT_EQ(ParamLoad(c.Rec8().params.nOrientFlags), nOrient);
}

TEST(ImageSettingsValues, VignettingIntegersRoundTrip) {
    Camera c(kColour);
    // The integers are stored as doubles, for example 100 as about 1.0472. Converting back can
    // land just below the whole number, so a getter that cut off the fraction could lose 1 for
    // some values; the loop tries the whole range.
    for (int a = -100; a <= 100; ++a) {
        ASSERT_EQ(c->put_VignetAmountInt(a), S_OK);
        int v = 999;
        ASSERT_EQ(c->get_VignetAmountInt(&v), S_OK);
        EXPECT_EQ(v, a);
    }
    for (int m = 0; m <= 100; ++m) {
        ASSERT_EQ(c->put_VignetMidPointInt(m), S_OK);
        int v = 999;
        ASSERT_EQ(c->get_VignetMidPointInt(&v), S_OK);
        EXPECT_EQ(v, m);
    }
    // The stored doubles: a x pi / 180 x 0.6 and m / 100 x 0.25; the midpoint keeps the amount.
    double d = 0;
    ASSERT_EQ(c->put_VignetAmountInt(100), S_OK);
    ASSERT_EQ(c->put_VignetMidPointInt(50), S_OK);
    // Compared for exact equality, so the factors must be written in an order that rounds as the
    // setter does; regrouping them can change the last bit.
    EXPECT_EQ((c->get_VignetAmount(&d), d), 100 * M_PI / 180 * 0.6);
    EXPECT_EQ((c->get_VignetMidPoint(&d), d), 0.125);
    // 200 / 100 x 0.25 would be 0.5, twice the largest midpoint, and the record holds it at 0.25.
    // The call itself still returns S_OK.
    ASSERT_EQ(c->put_VignetMidPointInt(200), S_OK);  // limited by the record
    EXPECT_EQ((c->get_VignetMidPoint(&d), d), 0.25);
    ASSERT_EQ(c->put_VignetEnable(1), S_OK);
    int b = 0;
    EXPECT_EQ((c->get_VignetEnable(&b), b), 1);
    EXPECT_NE(c.Rec8().pVignetGain, nullptr);
}

TEST(ImageSettingsValues, LevelRangeTakesTheLowByte) {
    Camera c(kColour);
    // Channel 0 has bits above the low byte: 0x110 becomes 0x10 (16) and 0x1F0 becomes 0xF0 (240).
    // Channel 2 has low 200 above high 100 and is replaced by the full range.
    const unsigned short aLow[4] = {0x110, 20, 200, 0}, aHigh[4] = {0x1F0, 240, 100, 255};
    ASSERT_EQ(c->put_LevelRange(aLow, aHigh), S_OK);
    unsigned short lo[4] = {}, hi[4] = {};
    ASSERT_EQ(c->get_LevelRange(lo, hi), S_OK);
    EXPECT_EQ(lo[0], 0x10);
    EXPECT_EQ(hi[0], 0xF0);
    EXPECT_EQ(lo[1], 20);
    EXPECT_EQ(hi[1], 240);
    EXPECT_EQ(lo[2], 0) << "low >= high becomes (0, 255)";
    EXPECT_EQ(hi[2], 255);
    EXPECT_TRUE(c.Rec8().LevelRangeInForce());
}

// ---- one-push results and callbacks ------------------------------------------------------------

struct ResultSink {
    // Events and results are recorded apart, so a test can tell a result announced by an event
    // from one handed straight to the callback.
    std::vector<unsigned> aEvents;
    int nTempTint = 0, nWb = 0, nBlack = 0, nChrome = 0;
    // Shared by the three result callbacks, so it holds the result of whichever ran last; TempTint
    // fills the first two entries and leaves the third.
    int aLast[3] = {};
    static void Event(unsigned nEvent, void* p) { static_cast<ResultSink*>(p)->aEvents.push_back(nEvent); }
    static void TempTint(int t, int n, void* p) {
        auto* s = static_cast<ResultSink*>(p);
        ++s->nTempTint;
        s->aLast[0] = t, s->aLast[1] = n;
    }
    static void Wb(const int a[3], void* p) {
        auto* s = static_cast<ResultSink*>(p);
        ++s->nWb;
        std::copy(a, a + 3, s->aLast);
    }
    static void Black(const unsigned short a[3], void* p) {
        auto* s = static_cast<ResultSink*>(p);
        ++s->nBlack;
        std::copy(a, a + 3, s->aLast);
    }
    static void Chrome(void* p) { ++static_cast<ResultSink*>(p)->nChrome; }
};

// A raw 8-bit frame of the record's size with every sample v.
std::vector<uint8_t> UniformFrame(const ImagePipeline<uint8_t>& r, uint8_t v) {
    return std::vector<uint8_t>(static_cast<size_t>(r.nWidth) * r.nHeight, v);
}

TEST(ImageSettingsOnePush, TempTintResultGoesThroughTheEventOnce) {
    Camera c(kColour, true);
    ResultSink sink;
    c->pairEvent.Set(ResultSink::Event, &sink);
    // Stands in for a running stream: the one-push calls refuse a stopped camera with
    // E_UNEXPECTED.
    c->bStarted = 1;
    ASSERT_EQ(c->AwbOnePush(ResultSink::TempTint, &sink), S_OK);
    EXPECT_EQ(c.Rec8().bAwbPending.load(), 1);
    const auto frame = UniformFrame(c.Rec8(), 100);
    // The test calls the measuring stage itself in place of the frame path. The result goes into
    // the record and is announced as EVENT_TEMPTINT, and the callback is reached once on that way.
    EXPECT_TRUE(OnePushWhiteBalance(c.Rec8(), frame.data(), frame.size(), nullptr, 1, 1));
    EXPECT_EQ(sink.nTempTint, 1);
    EXPECT_EQ(sink.aEvents, std::vector<unsigned>{EVENT_TEMPTINT});
    int t = 0, n = 0;
    ASSERT_EQ(c->get_TempTint(&t, &n), S_OK);
    EXPECT_EQ(sink.aLast[0], t);
    EXPECT_EQ(sink.aLast[1], n);
    // A second measurement without a new arm reaches nobody.
    c.Rec8().bAwbPending = 1;
    // The flag was set by hand, without AwbOnePush, so no callback is armed: the first result used
    // it up and the count stays at 1.
    OnePushWhiteBalance(c.Rec8(), frame.data(), frame.size(), nullptr, 1, 1);
    EXPECT_EQ(sink.nTempTint, 1);
}

TEST(ImageSettingsOnePush, RgbGainResultGoesStraightToTheCallback) {
    Camera c(kColour, false);
    ResultSink sink;
    c->pairEvent.Set(ResultSink::Event, &sink);
    c->bStarted = 1;
    // In RGB-gain mode AwbInit is the call that arms; AwbOnePush answers E_NOTIMPL there.
    ASSERT_EQ(c->AwbInit(ResultSink::Wb, &sink), S_OK);
    const auto frame = UniformFrame(c.Rec8(), 80);
    EXPECT_TRUE(OnePushWhiteBalance(c.Rec8(), frame.data(), frame.size(), nullptr, 1, 1));
    EXPECT_EQ(sink.nWb, 1);
    // No event in this mode: the callback gets its gains directly, in the same signed form that
    // get_WhiteBalanceGain returns.
    EXPECT_TRUE(sink.aEvents.empty());
    int aGain[3];
    ASSERT_EQ(c->get_WhiteBalanceGain(aGain), S_OK);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sink.aLast[i], aGain[i]);
}

TEST(ImageSettingsOnePush, MonoRgbCameraNeverArmsWhiteBalance) {
    Camera c(kMono, false);
    ResultSink sink;
    c->bStarted = 1;
    // The call reports success although a mono camera has no colour to balance; the pending flag,
    // still 0, shows that nothing was armed.
    ASSERT_EQ(c->AwbInit(ResultSink::Wb, &sink), S_OK);
    EXPECT_EQ(c.Rec8().bAwbPending.load(), 0);
}

TEST(ImageSettingsOnePush, BlackBalanceResultGoesThroughTheEvent) {
    Camera c(kColour);
    ResultSink sink;
    c->pairEvent.Set(ResultSink::Event, &sink);
    c->bStarted = 1;
    ASSERT_EQ(c->AbbOnePush(ResultSink::Black, &sink), S_OK);
    const auto frame = UniformFrame(c.Rec8(), 7);
    EXPECT_TRUE(OnePushBlackBalance(c.Rec8(), frame.data(), frame.size(), nullptr, 1, 1));
    EXPECT_EQ(sink.nBlack, 1);
    EXPECT_EQ(sink.aEvents, std::vector<unsigned>{EVENT_BLACK});
    unsigned short aSub[3] = {};
    ASSERT_EQ(c->get_BlackBalance(aSub), S_OK);
    EXPECT_EQ(aSub[0], 7);
    EXPECT_EQ(sink.aLast[2], 7);
}

TEST(ImageSettingsOnePush, ChromeRaisesTheEventAndCallback) {
    Camera c(kColour);
    ResultSink sink;
    c->pairEvent.Set(ResultSink::Event, &sink);
    // The same wiring as for the exposure notice: the helper tells the camera object, which then
    // raises the event and calls the application.
    c->helper.pairChrome.Set(CallOnChrome, static_cast<OrvalixImplCallback*>(c.cam.get()));
    ASSERT_EQ(c->put_ChromeCallback(ResultSink::Chrome, &sink), S_OK);
    ASSERT_EQ(c->put_Chrome(1), S_OK);
    EXPECT_EQ(sink.nChrome, 1);
    EXPECT_EQ(sink.aEvents, std::vector<unsigned>{EVENT_CHROME});
    int b = 0;
    EXPECT_EQ((c->get_Chrome(&b), b), 1);
}

TEST(ImageSettingsOnePush, FlatFieldArmsACapture) {
    Camera c(kColour);
    c->bStarted = 1;
    ASSERT_EQ(c->FfcOnePush(), S_OK);
    EXPECT_EQ(c.Rec8().bFfcCapture.load(), 1);
    ASSERT_EQ(c->DfcOnePush(), S_OK);
    EXPECT_EQ(c.Rec8().bDfcCapture.load(), 1);
}

TEST(ImageSettingsOnePush, HistogramAndCallbackPairsReachHelperAndRecord) {
    Camera c(kColour);
    c->bStarted = 1;
    ASSERT_EQ(c->GetHistogram(NoHist, &c), S_OK);
    EXPECT_EQ(c.Rec8().nHistMode.load(), 1u);
    EXPECT_EQ(c.Rec8().pfnHistogram.Get().pCtx, &c);
    // With this option set, the same call asks for mode 3 in place of 1; GetHistogramMode below
    // passes its mode through unchanged.
    c->bHistogramOption = 1;
    ASSERT_EQ(c->GetHistogram(NoHist, &c), S_OK);
    EXPECT_EQ(c.Rec8().nHistMode.load(), 3u);
    ASSERT_EQ(c->GetHistogramMode(NoHist, &c, 2), S_OK);
    EXPECT_EQ(c.Rec8().nHistMode.load(), 2u);

    auto stats = [](const unsigned int*, unsigned int, void*, unsigned int) {};
    ASSERT_EQ(c->put_StatsCallback(stats, &c), S_OK);
    EXPECT_EQ(c.Rec8().pfnStats.Get().pCtx, &c);
    EXPECT_EQ(c->helper.pairStats.Get().pCtx, &c);
    auto demosaic = [](unsigned int, int, int, const void*, void*, unsigned char, void*) {};
    ASSERT_EQ(c->put_Demosaic(demosaic, &c), S_OK);
    EXPECT_EQ(c.Rec8().pfnDemosaic.Get().pCtx, &c);
    EXPECT_EQ(c->helper.pairDemosaic.Get().pCtx, &c);
}

// ---- automatic level range ---------------------------------------------------------------------

void SetHistograms(ImagePipeline<uint8_t>& r, std::initializer_list<std::pair<int, float>> bins) {
    std::lock_guard<std::recursive_mutex> lock(r.histMutex);
    std::memset(r.aHistogram, 0, sizeof(r.aHistogram));
    for (auto& h : r.aHistogram)
        for (const auto& [nBin, f] : bins) h[nBin] = f;
}

TEST(ImageSettingsLevelRangeAuto, FromTheLastHistograms) {
    struct Case {
        const char* pszName;
        // The list does not own its bins: they live as long as the cases array because the rows
        // are written inside its braces. Do not fill a Case from a temporary list elsewhere.
        std::initializer_list<std::pair<int, float>> bins;
        unsigned short nLow, nHigh;
    };
    // Low is the first filled bin and high the last, as in 10 and 200. A single bin at 100 gives
    // low = high = 100, which the rule for low >= high turns into 0 and 255.
    const Case cases[] = {
        {"single bin: low = high, stored as no range", {{100, 1.0f}}, 0, 255},
        {"two bins", {{10, 0.5f}, {200, 0.5f}}, 10, 200},
        {"end bins", {{0, 0.5f}, {255, 0.5f}}, 0, 255},
    };
    for (const Case& k : cases) {
        Camera c(kColour);
        c->bStarted = 1;
        SetHistograms(c.Rec8(), k.bins);
        ASSERT_EQ(c->LevelRangeAuto(), S_OK);
        unsigned short lo[4] = {}, hi[4] = {};
        ASSERT_EQ(c->get_LevelRange(lo, hi), S_OK);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(lo[i], k.nLow) << k.pszName;
            EXPECT_EQ(hi[i], k.nHigh) << k.pszName;
        }
    }
}

TEST(ImageSettingsLevelRangeAuto, WithoutPipelineChangesNothing) {
    Camera c(kColour, true, false);
    c->bStarted = 1;
    // Success without a record: there is nothing to measure, and the call must not create a record
    // as a side effect.
    EXPECT_EQ(c->LevelRangeAuto(), S_OK);
    EXPECT_EQ(c->helper.pPipeline8, nullptr);
}

// ---- tables the application passes ---------------------------------------------------------------

TEST(ImageSettingsTables, CurveAndLinearTablesAreCopied) {
    Camera c(kColour12, true, true, PIXFMT_RAW12);
    auto& r = c.Rec16();
    auto p8 = std::make_unique<uint8_t[]>(256);
    auto p16 = std::make_unique<uint16_t[]>(4096);
    // A falling table differs from an identity curve at each index, so an identity table cannot
    // pass for it: index 0 holds 4095 and index 4095 holds 0.
    for (int i = 0; i < 4096; ++i) p16[i] = static_cast<uint16_t>(4095 - i);
    ASSERT_EQ(c->put_Curve(p8.get(), p16.get()), S_OK);
    ASSERT_EQ(c->put_Linear(nullptr, p16.get()), S_OK);
    // The checks after this would read freed memory if the record had kept the caller's pointers.
    p16.reset();  // the application frees its tables at once
    p8.reset();
    {
        auto tables = r.LockTablesShared();
        ASSERT_NE(r.pCurve16, nullptr);
        ASSERT_NE(r.pLinear, nullptr);
        // A step of 455 divides 4095 into 9 parts, so the loop visits 10 entries, including the
        // first and the last.
        for (int i = 0; i < 4096; i += 455) {
            EXPECT_EQ(r.pCurve16[i], 4095 - i);
            EXPECT_EQ(r.pLinear[i], 4095 - i);
        }
        EXPECT_EQ(r.pCurve16[4095], 0);
    }
    // A null linear table leaves the record's table in place and readable.
    ASSERT_EQ(c->put_Linear(nullptr, nullptr), S_OK);
    {
        auto tables = r.LockTablesShared();
        ASSERT_NE(r.pLinear, nullptr);
        // Null means different things to the two setters: the linear table stays, as this old
        // value shows, while a null curve below drops the stored one and leaves the pointer null.
        EXPECT_EQ(r.pLinear[4095], 0);
    }
    // A null curve returns to the built-in one.
    ASSERT_EQ(c->put_Curve(nullptr, nullptr), S_OK);
    EXPECT_EQ(r.pCurve16, nullptr);
}

TEST(ImageSettingsTables, EightBitModelKeepsNoWideTable) {
    Camera c(kColour);
    // With four entries, a setter that copied a full wide table would read past the end, which a
    // sanitizer build reports.
    static const uint16_t aShort[4] = {1, 2, 3, 4};  // never read on a model without deep formats
    const uint8_t a8[256] = {7};
    ASSERT_EQ(c->put_Curve(a8, aShort), S_OK);
    EXPECT_EQ(c->helper.pCurve16.load(), nullptr);
    EXPECT_EQ(c.Rec8().pCurve8[0], 7);
}

TEST(ImageSettingsTables, ColourMatrixReachesTheRecord) {
    Camera c(kColour);
    const double aMatrix[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(c->put_ColorMatrix(aMatrix), S_OK);
    EXPECT_EQ(c.Rec8().bColorMatrix.load(), 1);
    const unsigned short aInit[3] = {300, 256, 200};
    ASSERT_EQ(c->put_InitWBGain(aInit), S_OK);
    EXPECT_EQ(c.Rec8().aInitWbGain[0], 300);
    EXPECT_EQ(c.Rec8().aInitWbGain[2], 200);
}

// ---- what the settings do to an image -------------------------------------------------------------

// The colour and level stages of a frame on an RGB image of w x h pixels.
template <class T>
void RunColourAndLevels(ImagePipeline<T>& r, std::vector<T>& image, int32_t w, int32_t h) {
    // One shared lock covers both stages, so the tables cannot be swapped between the colour stage
    // and the level stage.
    auto tables = r.LockTablesShared();
    // A single snapshot of the parameters serves both stages, so they work from the same settings.
    const PipelineParams s = LoadParams(r.params);
    ApplyColorAdjust(ColorAdjustStateOf(r, s), w, h, image.data(), size_t(w) * 3, 3);
    if (r.LevelRangeInForce()) ApplyRecordLevels(r, s.bChrome != 0, w, h, image.data(), size_t(w) * 3, 3);
}

// A fixed seed gives the same image on each run. The first pixel is set to black and the second to
// full scale, for example 4095 at 12 bits, so both ends of the range are tested; the image
// therefore needs at least two pixels.
template <class T>
std::vector<T> RandomImage(int32_t w, int32_t h, unsigned nBits) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<uint32_t> dist(0, (1u << nBits) - 1);
    std::vector<T> v(size_t(w) * h * 3);
    for (T& s : v) s = static_cast<T>(dist(rng));
    v[0] = v[1] = v[2] = 0;
    v[3] = v[4] = v[5] = static_cast<T>((1u << nBits) - 1);
    return v;
}

// Every setting moved away and back to its neutral value, so the tables were rebuilt by the setters.
void SetNeutralThroughTheSetters(BaseImpl& cam) {
    // The first six calls move each setting off neutral and the next six bring it back, so
    // leftovers in a rebuilt table would show in the image. An ASSERT failing here leaves this
    // function but not the test that called it.
    const unsigned short aLow[4] = {10, 10, 10, 10}, aHigh[4] = {200, 200, 200, 200};
    const unsigned short aNoLow[4] = {0, 0, 0, 0}, aNoHigh[4] = {255, 255, 255, 255};
    ASSERT_EQ(cam.put_Hue(30), S_OK);
    ASSERT_EQ(cam.put_Saturation(10), S_OK);
    ASSERT_EQ(cam.put_Brightness(20), S_OK);
    ASSERT_EQ(cam.put_Contrast(-40), S_OK);
    ASSERT_EQ(cam.put_Gamma(60), S_OK);
    ASSERT_EQ(cam.put_LevelRange(aLow, aHigh), S_OK);
    // Neutral is not 0 throughout: saturation rests at 128, gamma at 100, and the level range at 0
    // to 255.
    ASSERT_EQ(cam.put_Hue(0), S_OK);
    ASSERT_EQ(cam.put_Saturation(128), S_OK);
    ASSERT_EQ(cam.put_Brightness(0), S_OK);
    ASSERT_EQ(cam.put_Contrast(0), S_OK);
    ASSERT_EQ(cam.put_Gamma(100), S_OK);
    ASSERT_EQ(cam.put_LevelRange(aNoLow, aNoHigh), S_OK);
}

TEST(ImageSettingsImages, NeutralSettingsLeaveImagesUnchanged) {
    {
        Camera c(kColour);
        SetNeutralThroughTheSetters(*c);
        auto img = RandomImage<uint8_t>(16, 8, 8);
        const auto before = img;
        RunColourAndLevels(c.Rec8(), img, 16, 8);
        EXPECT_EQ(img, before);
    }
    {
        Camera c(kColour12, true, true, PIXFMT_RAW12);
        SetNeutralThroughTheSetters(*c);
        auto img = RandomImage<uint16_t>(16, 8, 12);
        const auto before = img;
        RunColourAndLevels(c.Rec16(), img, 16, 8);
        EXPECT_EQ(img, before);
    }
}

// Saturation 0 must leave three equal channels whose value is the luma of the old pixel: pure red
// at 255 gives 0.299 x 255 = 76.2, so about 76.
template <class T>
void ExpectGrey(const std::vector<T>& img, const std::vector<T>& before) {
    for (size_t i = 0; i < img.size(); i += 3) {
        ASSERT_EQ(img[i], img[i + 1]) << i;
        ASSERT_EQ(img[i], img[i + 2]) << i;
        // The stage's weights are 14-bit fixed point and its terms truncated: within one step of
        // 1 / 16384 per sample unit and one per term of the luma.
        const double y = 0.299 * before[i] + 0.587 * before[i + 1] + 0.114 * before[i + 2];
        const double dSum = double(before[i]) + before[i + 1] + before[i + 2];
        // The allowance grows with the samples: for 8-bit white the sum is 765 and adds 0.05, for
        // 16-bit white it is 196605 and adds 12.
        EXPECT_NEAR(img[i], y, 3.0 + dSum / 16384) << i;
    }
}

TEST(ImageSettingsImages, SaturationZeroGivesGrey) {
    {
        Camera c(kColour);
        ASSERT_EQ(c->put_Saturation(0), S_OK);
        auto img = RandomImage<uint8_t>(16, 8, 8);
        const auto before = img;
        RunColourAndLevels(c.Rec8(), img, 16, 8);
        ExpectGrey(img, before);
    }
    {
        Camera c(MFLAG_RAW8 | MFLAG_RAW16, true, true, PIXFMT_RAW16);
        ASSERT_EQ(c->put_Saturation(0), S_OK);
        ASSERT_EQ(c->put_Hue(90), S_OK);  // no hue is left once the colour is gone
        auto img = RandomImage<uint16_t>(16, 8, 16);
        const auto before = img;
        RunColourAndLevels(c.Rec16(), img, 16, 8);
        ExpectGrey(img, before);
    }
}

// ---- measuring rectangles -------------------------------------------------------------------------

// A helper that records the rectangles sent to the camera's own processor.
class RectHelper : public test::ScriptedHelper {
public:
    using ScriptedHelper::ScriptedHelper;
    // The arguments come as position and size per axis, x, w, y, h, and Sent keeps that order.
    // Returning S_OK lets the setter succeed.
    int IspSetAERect(uint16_t x, uint16_t w, uint16_t y, uint16_t h, int32_t) override {
        aSent.push_back({"AE", x, w, y, h});
        return S_OK;
    }
    int IspSetAWBRect(uint16_t x, uint16_t w, uint16_t y, uint16_t h, int32_t) override {
        aSent.push_back({"AWB", x, w, y, h});
        return S_OK;
    }
    struct Sent {
        std::string sKind;
        uint16_t x, w, y, h;
    };
    std::vector<Sent> aSent;
};

// Output 64 x 48, frame 32 x 24; the camera uses a recording helper.
struct RectCamera {
    explicit RectCamera(uint64_t nFlags)
        : model(MakeTestModel(nFlags)), cam(std::make_unique<TestCamera>(&model, 64 * 48 * 2, nullptr, false)), helper(cam->device, model) {
        // Half the output size in each direction, so mapped coordinates are half the given ones.
        // Set before CreatePipeline, so the record is built for this size.
        helper.nRawWidth = 32;
        helper.nRawHeight = 24;
        // The camera now calls this recording helper in place of its own, so the record must be
        // created on this one too.
        cam->pHelper = &helper;
        helper.CreatePipeline(nullptr, 0, 0);
    }
    ImagePipeline<uint8_t>& Rec() { return *helper.pPipeline8; }
    OrvalixModelInfoV2 model;
    std::unique_ptr<TestCamera> cam;
    RectHelper helper;
};

TEST(ImageSettingsRects, ValidationBounds) {
    RectCamera c(kColour);
    struct Case {
        RECT rc;
        int nExpected;
    };
    // On a 64 x 48 output the bounds are not symmetric: top must be at least 1 and bottom may
    // equal 48, while right must stay below 64. An empty rectangle, with left = right or top =
    // bottom, is refused too.
    const Case cases[] = {
        {{8, 12, 40, 36}, S_OK},         {{8, 0, 40, 36}, E_INVALIDARG},   // top 0 refused
        {{8, 1, 40, 48}, S_OK},          // bottom = H accepted
        {{8, 1, 40, 49}, E_INVALIDARG},  {{8, 1, 64, 36}, E_INVALIDARG},   // right = W refused
        {{8, 1, 63, 36}, S_OK},          {{40, 12, 40, 36}, E_INVALIDARG}, {{8, 36, 40, 36}, E_INVALIDARG},
        {{-1, 12, 40, 36}, E_INVALIDARG},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.cam->put_AEAuxRect(&k.rc), k.nExpected) << k.rc.left << "," << k.rc.top << "," << k.rc.right
                                                             << "," << k.rc.bottom;
        EXPECT_EQ(c.cam->put_AuxRect(&k.rc), k.nExpected);
    }
    // Null counts as a bad rectangle for the setters and gives E_INVALIDARG; the getter answers
    // E_POINTER.
    EXPECT_EQ(c.cam->put_AWBAuxRect(nullptr), E_INVALIDARG);
    EXPECT_EQ(c.cam->put_AuxRect(nullptr), E_INVALIDARG);
    EXPECT_EQ(c.cam->get_AEAuxRect(nullptr), E_POINTER);
}

TEST(ImageSettingsRects, MappingToBottomUpFramePixels) {
    RectCamera c(kColour);
    // Odd edges make the rounding visible. The y axis is turned over, so the bottom edge 41 gives
    // the frame's top: 7 x 24 / 48 = 3.5, cut to 3; left 2.5 is cut to 2, right 16.5 to 16 and
    // bottom 20.5 to 20.
    const RECT rc{5, 7, 33, 41};
    ASSERT_EQ(c.cam->put_AEAuxRect(&rc), S_OK);
    // left 5 x 32 / 64, top (48 - 41) x 24 / 48, right 33 x 32 / 64, bottom (48 - 7) x 24 / 48.
    EXPECT_EQ(c.Rec().rcAePix, (RECT{2, 3, 16, 20}));
    RECT out{};
    ASSERT_EQ(c.cam->get_AEAuxRect(&out), S_OK);
    // Reading back doubles the stored pixels and turns y over again: left 2 x 2 = 4, top 48 - 20 x
    // 2 = 8, bottom 48 - 3 x 2 = 42. The half pixels cut off before are not recovered.
    EXPECT_EQ(out, (RECT{4, 8, 32, 42}));
    // Even edges divide exactly into 4, 6, 20 and 18, so this rectangle comes back unchanged from
    // each getter.
    const RECT even{8, 12, 40, 36};
    ASSERT_EQ(c.cam->put_AuxRect(&even), S_OK);
    for (RECT* p : {&c.Rec().rcAePix, &c.Rec().rcAwbPix, &c.Rec().rcAbbPix}) EXPECT_EQ(*p, (RECT{4, 6, 20, 18}));
    for (auto get : {&BaseImpl::get_AEAuxRect, &BaseImpl::get_AWBAuxRect, &BaseImpl::get_ABBAuxRect,
                     &BaseImpl::get_AuxRect}) {
        ASSERT_EQ(((*c.cam).*get)(&out), S_OK);
        EXPECT_EQ(out, even);
    }
    EXPECT_TRUE(c.helper.aSent.empty()) << "no camera processor";
}

TEST(ImageSettingsRects, CameraProcessorReceivesTheSingleRectangles) {
    RectCamera c(kColour | MFLAG_RAWCONV);
    // Becomes 4, 6, 20, 18 in frame pixels, so the processor is sent x 4 with width 20 - 4 = 16
    // and y 6 with height 18 - 6 = 12.
    const RECT rc{8, 12, 40, 36};
    ASSERT_EQ(c.cam->put_AEAuxRect(&rc), S_OK);
    ASSERT_EQ(c.cam->put_ABBAuxRect(&rc), S_OK);  // the black-balance window goes as the white-balance one
    ASSERT_EQ(c.cam->put_AuxRect(&rc), S_OK);     // not sent
    // Three setters ran but two calls arrived; put_AuxRect changes the record's windows without
    // telling the camera.
    ASSERT_EQ(c.helper.aSent.size(), 2u);
    EXPECT_EQ(c.helper.aSent[0].sKind, "AE");
    EXPECT_EQ(c.helper.aSent[0].x, 4);
    EXPECT_EQ(c.helper.aSent[0].w, 16);
    EXPECT_EQ(c.helper.aSent[0].y, 6);
    EXPECT_EQ(c.helper.aSent[0].h, 12);
    EXPECT_EQ(c.helper.aSent[1].sKind, "AWB");
}

TEST(ImageSettingsRects, NoPipelineAndShowFlag) {
    Camera none(kColour, true, false);
    const RECT rc{8, 12, 40, 36};
    RECT out{};
    // Without a record the codes differ between setters: the same rectangle is refused with
    // E_INVALIDARG by the single-window one and with E_UNEXPECTED by put_AuxRect.
    EXPECT_EQ(none->put_AEAuxRect(&rc), E_INVALIDARG);
    EXPECT_EQ(none->put_AuxRect(&rc), E_UNEXPECTED);
    EXPECT_EQ(none->get_AWBAuxRect(&out), E_UNEXPECTED);
    int b = 0;
    EXPECT_EQ(none->get_AuxRectShow(&b), E_UNEXPECTED);

    Camera c(kColour);
    ASSERT_EQ(c->put_AuxRectShow(5), S_OK);
    EXPECT_EQ((c->get_AuxRectShow(&b), b), 1);
    ASSERT_EQ(c->put_AuxRectShow(0), S_OK);
    EXPECT_EQ((c->get_AuxRectShow(&b), b), 0);
}

}  // namespace

// ---- records replaced while the settings run ---------------------------------------------------

namespace {

// Setters and getters on one thread while another swaps the 8-bit and 16-bit records: every call
// finds a whole record or none (the sanitizer build sees any use of a freed one).
TEST(ImageSettingsConcurrency, SettersDuringRecordSwaps) {
    // Needs both depths, because the main thread switches between RAW12 and RAW8 and the records
    // are swapped with the format.
    Camera c(kColour12);
    std::atomic<bool> bDone{false};
    std::thread setter([&] {
        const unsigned short aLow[4] = {10, 10, 10, 10}, aHigh[4] = {200, 200, 200, 200};
        const RECT rc{8, 12, 40, 36};
        for (int i = 0; !bDone.load(); ++i) {
            int v = 0;
            // Return codes are ignored, since a call may meet a moment without a record; the test
            // is about memory access, not results.
            c->put_Saturation(i % 256);
            c->get_Hue(&v);
            // Gives 20 to 179, inside the accepted 20 to 180, so each call gets past the range
            // check and on to the record.
            c->put_Gamma(20 + i % 160);
            c->put_LevelRange(aLow, aHigh);
            c->put_AEAuxRect(&rc);
            const unsigned short aSub[3] = {1, 2, 3};
            c->put_BlackBalance(aSub);
            c->put_VignetAmountInt(i % 100);
        }
    });
    // Ends with i = 9, an odd number, so the last format is RAW8; that is why the 8-bit record
    // must exist at the end.
    for (int i = 0; i < 10; ++i) c->helper.put_PixelFormat(i % 2 == 0 ? PIXFMT_RAW12 : PIXFMT_RAW8);
    // Must come before the join, because the setter thread loops until it sees this flag.
    bDone = true;
    setter.join();
    int v = 0;
    EXPECT_EQ(c->get_Gamma(&v), S_OK);
    EXPECT_NE(c->helper.pPipeline8, nullptr);
}

}  // namespace
