// Device information and hardware access on a camera whose device is never connected: capability
// gates, argument checks, the open refusal and the answers that need no wire.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "orvalix.h"
#include "pipeline/pipeline_params.h"
#include "support/test_camera.h"

using namespace orvalix;
using test::MakeTestModel;
using test::TestCamera;

namespace {

// The camera is a parameter and not a capture, so a table can stand at file scope and be run on a
// camera that each test builds for itself.
struct Call {
    const char* pszName;
    std::function<int(TestCamera&)> fn;
};

// Output targets for the tables, whose lambdas capture nothing and so need static storage. They
// are shared by all tests here and keep what an earlier one left, so a test that checks for an
// unchanged value must set it first.
unsigned char g_aBuf[16];
short g_nShort;
int g_nInt;
unsigned int g_nUint;
// 32 bytes, the full length of a serial number, which is the longest text stored here.
char g_sz[32];
unsigned short g_nRev;

// Every capability-gated operation, with arguments that pass every other check.
const Call kGated[] = {
    {"get_Temperature", [](TestCamera& c) { return c.get_Temperature(&g_nShort); }},
    {"put_FanSpeed", [](TestCamera& c) { return c.put_FanSpeed(0); }},
    {"get_FanSpeed", [](TestCamera& c) { return c.get_FanSpeed(&g_nInt); }},
    {"get_FanMaxSpeed", [](TestCamera& c) { return c.get_FanMaxSpeed(); }},
    {"put_Tec", [](TestCamera& c) { return c.put_Tec(1); }},
    {"get_Tec", [](TestCamera& c) { return c.get_Tec(&g_nInt); }},
    {"put_TecTarget", [](TestCamera& c) { return c.put_TecTarget(0); }},
    {"get_TecTarget", [](TestCamera& c) { return c.get_TecTarget(&g_nInt); }},
    {"put_Temperature", [](TestCamera& c) { return c.put_Temperature(-100); }},
    {"put_HZ", [](TestCamera& c) { return c.put_HZ(HZ_50); }},
    {"get_HZ", [](TestCamera& c) { return c.get_HZ(&g_nInt); }},
    {"put_Mode", [](TestCamera& c) { return c.put_Mode(0); }},
    {"get_Mode", [](TestCamera& c) { return c.get_Mode(&g_nInt); }},
    {"put_TriggerExpoTime", [](TestCamera& c) { return c.put_TriggerExpoTime(1, 1000); }},
    {"get_TriggerExpoTime", [](TestCamera& c) { return c.get_TriggerExpoTime(1, &g_nUint); }},
};

// The model has none of the flags that the table's operations ask for. The helper counts the open
// attempts, and a count of 0 after each call shows that the capability is checked before the
// device is touched.
TEST(DeviceInfo, MissingCapabilityIsNotImplementedAndNeverOpens) {
    auto model = MakeTestModel(MFLAG_RAW8);
    TestCamera cam(&model);
    for (const Call& c : kGated) {
        EXPECT_EQ(c.fn(cam), E_NOTIMPL) << c.pszName;
        EXPECT_EQ(cam.helper.nEnsureOpen.load(), 0) << c.pszName;
    }
}

// Argument refusals come before the device is opened.
TEST(DeviceInfo, BadArgumentsAreRefusedBeforeOpening) {
    // Every capability is present, so a refusal below can only come from the argument check and
    // not from a missing flag.
    auto model = MakeTestModel(MFLAG_RAW8 | MFLAG_GETTEMPERATURE | MFLAG_FAN | MFLAG_TEC | MFLAG_TEC_ONOFF | MFLAG_HZ |
                               MFLAG_BINSKIP | MFLAG_TRIGGER_SOFT);
    TestCamera cam(&model);
    // With three levels, 4 is the first speed above the range. The stored 2 differs from every
    // value tried, so a refused level that was stored anyway would show at the end.
    cam.helper.nFanLevels = 3;
    cam.helper.nFanSpeed = 2;
    // Values such as 0x10000 and 65536 become 0 when cut to 16 bits, and 0x10005 becomes 5, so
    // they prove that the range is checked before the value is narrowed. The cooler target is
    // tried one step outside -300 to 300 on both sides. A guide pulse in direction 3 needs a time
    // above 0, and code 5 is refused whatever its time.
    const struct {
        const char* pszName;
        std::function<int()> fn;
        int nExpected;
    } kCases[] = {
        {"read_EEPROM null", [&] { return cam.read_EEPROM(0, nullptr, 4); }, E_POINTER},
        {"read_EEPROM length 0", [&] { return cam.read_EEPROM(0, g_aBuf, 0); }, E_INVALIDARG},
        {"read_EEPROM address 0x10000", [&] { return cam.read_EEPROM(0x10000, g_aBuf, 4); }, E_INVALIDARG},
        {"read_EEPROM length 0x10000", [&] { return cam.read_EEPROM(0, g_aBuf, 0x10000); }, E_INVALIDARG},
        {"write_EEPROM null", [&] { return cam.write_EEPROM(0, nullptr, 4); }, E_POINTER},
        {"write_EEPROM length 0", [&] { return cam.write_EEPROM(0, g_aBuf, 0); }, E_INVALIDARG},
        {"write_EEPROM address 0x10005", [&] { return cam.write_EEPROM(0x10005, g_aBuf, 4); }, E_INVALIDARG},
        {"read_UART null", [&] { return cam.read_UART(nullptr, 4); }, E_POINTER},
        {"read_UART length 0x10000", [&] { return cam.read_UART(g_aBuf, 0x10000); }, E_INVALIDARG},
        {"write_UART null", [&] { return cam.write_UART(nullptr, 4); }, E_POINTER},
        {"write_UART length 0x10000", [&] { return cam.write_UART(g_aBuf, 0x10000); }, E_INVALIDARG},
        {"ST4PlusGuide (0, 0)", [&] { return cam.ST4PlusGuide(0, 0); }, E_INVALIDARG},
        {"ST4PlusGuide (3, 0)", [&] { return cam.ST4PlusGuide(3, 0); }, E_INVALIDARG},
        {"ST4PlusGuide (5, 100)", [&] { return cam.ST4PlusGuide(5, 100); }, E_INVALIDARG},
        {"get_SerialNumber null", [&] { return cam.get_SerialNumber(nullptr); }, E_POINTER},
        {"get_ProductionDate null", [&] { return cam.get_ProductionDate(nullptr); }, E_POINTER},
        {"get_FwVersion null", [&] { return cam.get_FwVersion(nullptr); }, E_POINTER},
        {"get_HwVersion null", [&] { return cam.get_HwVersion(nullptr); }, E_POINTER},
        {"get_FpgaVersion null", [&] { return cam.get_FpgaVersion(nullptr); }, E_POINTER},
        {"get_Revision null", [&] { return cam.get_Revision(nullptr); }, E_POINTER},
        {"get_Temperature null", [&] { return cam.get_Temperature(nullptr); }, E_POINTER},
        {"put_FanSpeed -1", [&] { return cam.put_FanSpeed(-1); }, E_INVALIDARG},
        {"put_FanSpeed above the levels", [&] { return cam.put_FanSpeed(4); }, E_INVALIDARG},
        {"put_FanSpeed 65536", [&] { return cam.put_FanSpeed(65536); }, E_INVALIDARG},
        {"put_TecTarget -301", [&] { return cam.put_TecTarget(-301); }, E_INVALIDARG},
        {"put_TecTarget 301", [&] { return cam.put_TecTarget(301); }, E_INVALIDARG},
        {"put_HZ -1", [&] { return cam.put_HZ(-1); }, E_INVALIDARG},
        {"put_HZ 3", [&] { return cam.put_HZ(3); }, E_INVALIDARG},
        {"put_TriggerExpoTime below", [&] { return cam.put_TriggerExpoTime(1, 99); }, E_INVALIDARG},
        {"put_TriggerExpoTime above", [&] { return cam.put_TriggerExpoTime(0, 2000001); }, E_INVALIDARG},
        {"get_TriggerExpoTime null", [&] { return cam.get_TriggerExpoTime(1, nullptr); }, E_POINTER},
        {"get_FanSpeed null", [&] { return cam.get_FanSpeed(nullptr); }, E_POINTER},
        {"get_Tec null", [&] { return cam.get_Tec(nullptr); }, E_POINTER},
        {"get_TecTarget null", [&] { return cam.get_TecTarget(nullptr); }, E_POINTER},
        {"get_HZ null", [&] { return cam.get_HZ(nullptr); }, E_POINTER},
        {"get_Mode null", [&] { return cam.get_Mode(nullptr); }, E_POINTER},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.fn(), c.nExpected) << c.pszName;
        // Checked after every row, so the row that opened the device is named in the output.
        EXPECT_EQ(cam.helper.nEnsureOpen.load(), 0) << c.pszName;
    }
    EXPECT_EQ(cam.helper.nFanSpeed.load(), 2);  // no refused level was stored
    // The refused trigger times 99 and 2000001 left no trace either.
    EXPECT_EQ(cam.helper.nTriggerExpoTime.load(), 0u);
}

// With valid arguments and a failing open, each operation in the table answers E_UNEXPECTED, so a
// caller can tell this from a failed transfer, which is E_FAIL.
TEST(DeviceInfo, DeviceThatCannotOpenIsUnexpected) {
    // The temperature flag is needed for that row alone; without it the call would stop at the
    // capability check with E_NOTIMPL.
    auto model = MakeTestModel(MFLAG_RAW8 | MFLAG_GETTEMPERATURE);
    TestCamera cam(&model);
    cam.helper.bOpenFails = true;
    const Call kCalls[] = {
        {"get_SerialNumber", [](TestCamera& c) { return c.get_SerialNumber(g_sz); }},
        {"get_ProductionDate", [](TestCamera& c) { return c.get_ProductionDate(g_sz); }},
        {"get_FwVersion", [](TestCamera& c) { return c.get_FwVersion(g_sz); }},
        {"get_HwVersion", [](TestCamera& c) { return c.get_HwVersion(g_sz); }},
        {"get_FpgaVersion", [](TestCamera& c) { return c.get_FpgaVersion(g_sz); }},
        {"get_Revision", [](TestCamera& c) { return c.get_Revision(&g_nRev); }},
        {"read_EEPROM", [](TestCamera& c) { return c.read_EEPROM(0, g_aBuf, 4); }},
        {"write_EEPROM", [](TestCamera& c) { return c.write_EEPROM(0, g_aBuf, 4); }},
        {"read_UART", [](TestCamera& c) { return c.read_UART(g_aBuf, 4); }},
        {"write_UART", [](TestCamera& c) { return c.write_UART(g_aBuf, 4); }},
        {"put_LEDState", [](TestCamera& c) { return c.put_LEDState(0, 1, 100); }},
        {"ST4PlusGuide", [](TestCamera& c) { return c.ST4PlusGuide(0, 100); }},
        {"get_Temperature", [](TestCamera& c) { return c.get_Temperature(&g_nShort); }},
    };
    for (const Call& c : kCalls) EXPECT_EQ(c.fn(cam), E_UNEXPECTED) << c.pszName;
    // This one returns a state and not a result code, so a device that cannot be opened reads as
    // idle.
    EXPECT_EQ(cam.ST4PlusGuideState(), 0);
}

// Opened as far as the helper knows, but without a connection: nothing may be sent, and no read
// may pass for a value.
TEST(DeviceInfo, NoConnectionAnswersEachOperationsFailure) {
    // Here EnsureOpen succeeds, so each call gets past the open and shows its own answer to a
    // device without a handle. The answers differ by operation, and callers see them as they are.
    auto model = MakeTestModel(MFLAG_RAW8 | MFLAG_GETTEMPERATURE);
    TestCamera cam(&model);
    // The preset text proves that a failed version call leaves the caller's buffer alone.
    char szVersion[16] = "unchanged";
    EXPECT_EQ(cam.get_FwVersion(szVersion), E_FAIL);
    EXPECT_EQ(cam.get_HwVersion(szVersion), E_FAIL);
    EXPECT_STREQ(szVersion, "unchanged");
    // Set again here because the variable is shared with the other tests.
    g_nShort = 1234;
    EXPECT_EQ(cam.get_Temperature(&g_nShort), E_UNEXPECTED);
    EXPECT_EQ(g_nShort, 1234);
    // The same code as for a bad argument, although address and length are valid: here it comes
    // from the missing connection.
    EXPECT_EQ(cam.read_EEPROM(0, g_aBuf, 4), E_INVALIDARG);
    EXPECT_EQ(cam.write_UART(g_aBuf, 4), E_INVALIDARG);
    EXPECT_EQ(cam.ST4PlusGuide(1, 100), E_UNEXPECTED);
    EXPECT_EQ(cam.ST4Guide(1, 100), E_UNEXPECTED);
    EXPECT_EQ(cam.ST4GuideState(), S_FALSE);
    EXPECT_EQ(cam.ST4PlusGuideState(), 0);
    EXPECT_EQ(cam.put_LEDState(0, 1, 100), S_OK);
    // Starts at 7 so that the 0 below is known to have been written. get_Revision succeeds without
    // a connection and answers 0.
    unsigned short nRev = 7;
    EXPECT_EQ(cam.get_Revision(&nRev), S_OK);
    EXPECT_EQ(nRev, 0);
    // The plain TestCamera board has no FPGA version.
    EXPECT_EQ(cam.get_FpgaVersion(g_sz), E_NOTIMPL);
    // No factory data was read.
    EXPECT_EQ(cam.get_SerialNumber(g_sz), E_FAIL);
    // The date is taken from the same factory record as the serial number, so both fail together.
    EXPECT_EQ(cam.get_ProductionDate(g_sz), E_FAIL);
}

// The ST4 face sends at once: it does not open the device.
TEST(DeviceInfo, St4FaceDoesNotOpen) {
    auto model = MakeTestModel();
    TestCamera cam(&model);
    // The results do not matter here, only the open counter. ST4PlusGuide differs: it does try to
    // open, and answers E_UNEXPECTED when that fails.
    cam.ST4Guide(0, 100);
    cam.ST4GuideState();
    EXPECT_EQ(cam.helper.nEnsureOpen.load(), 0);
}

TEST(DeviceInfo, InternalHooks) {
    auto model = MakeTestModel();
    TestCamera cam(&model);
    int nOut = 5;
    // The base hook knows no index, so the lowest and the highest are refused alike and the output
    // stays at 5.
    for (unsigned nIndex : {0u, 1u, 0xFFFFFFFFu}) EXPECT_EQ(cam.IoControl(nIndex, 0, 0, &nOut), E_INVALIDARG);
    EXPECT_EQ(nOut, 5);

    // Both flag calls take -4 and refuse the other values tried, 0 and 4. The flag is read after
    // each call to show that a refusal changes nothing.
    EXPECT_EQ(cam.SetDeviceFlag(0), E_INVALIDARG);
    EXPECT_EQ(cam.device.bDeviceFlag.load(), 0);
    EXPECT_EQ(cam.SetDeviceFlag(-4), S_OK);
    EXPECT_EQ(cam.device.bDeviceFlag.load(), 1);
    EXPECT_EQ(cam.ClearDeviceFlag(4), E_INVALIDARG);
    EXPECT_EQ(cam.device.bDeviceFlag.load(), 1);
    EXPECT_EQ(cam.ClearDeviceFlag(-4), S_OK);
    EXPECT_EQ(cam.device.bDeviceFlag.load(), 0);

    // The default hook accepts null for all four arguments and reports success.
    EXPECT_EQ(cam.ForwardToDevice(nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(cam.get_Field(), 1);
}

TEST(DeviceInfo, StoredFanAndCoolerValues) {
    // MFLAG_TEC is left out on purpose: the on/off capability alone lets the calls through the
    // first gate but is not enough to run the cooler.
    auto model = MakeTestModel(MFLAG_RAW8 | MFLAG_FAN | MFLAG_TEC_ONOFF);
    TestCamera cam(&model);
    cam.helper.nFanLevels = 2;
    cam.helper.nFanSpeed = 1;
    // Stored as on, so the 0 read below comes from the missing flag and not from the stored value.
    cam.helper.bTec = 1;
    cam.helper.nTecTarget = -55;
    int n = 0;
    EXPECT_EQ(cam.get_FanMaxSpeed(), 2);
    ASSERT_EQ(cam.get_FanSpeed(&n), S_OK);
    EXPECT_EQ(n, 1);
    // Without MFLAG_TEC the cooler reads as off whatever is stored.
    ASSERT_EQ(cam.get_Tec(&n), S_OK);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(cam.get_TecTarget(&n), S_OK);
    EXPECT_EQ(n, -55);
    // Without MFLAG_TEC the helper refuses the cooler, and put_Temperature goes there.
    EXPECT_EQ(cam.put_Tec(1), E_NOTIMPL);
    // Reaches the same refusal as put_Tec, since setting a temperature goes through the cooler.
    EXPECT_EQ(cam.put_Temperature(-100), E_NOTIMPL);
    // Reading stored values and being refused both happen without opening the device.
    EXPECT_EQ(cam.helper.nEnsureOpen.load(), 0);
}

TEST(DeviceInfo, BinSkipMode) {
    auto model = MakeTestModel(MFLAG_RAW8 | MFLAG_BINSKIP);
    TestCamera cam(&model);
    // Starts at -1, which is no valid mode, so the 1 below must come from the call.
    int n = -1;
    ASSERT_EQ(cam.get_Mode(&n), S_OK);
    EXPECT_EQ(n, 1);
    // The default hook stores nothing; the answer is S_OK whatever it does.
    EXPECT_EQ(cam.put_Mode(0), S_OK);
}

TEST(DeviceInfo, FlickerModeFollowsThePipeline) {
    auto model = MakeTestModel(MFLAG_RAW8 | MFLAG_HZ);
    {
        // The mode lives in the pipeline and not in the camera object, so the first block reads it
        // before and after CreatePipeline: 0 without one, then the value that was put.
        TestCamera cam(&model, 64 * 48 * 2, nullptr, false);
        int n = -1;
        ASSERT_EQ(cam.get_HZ(&n), S_OK);
        EXPECT_EQ(n, 0);  // no pipeline yet
        cam.helper.CreatePipeline(nullptr, 0, 0);
        ASSERT_NE(cam.helper.pPipeline8, nullptr);
        EXPECT_EQ(cam.put_HZ(HZ_50), S_OK);
        ASSERT_EQ(cam.get_HZ(&n), S_OK);
        EXPECT_EQ(n, HZ_50);
    }
    {
        // A record built without flicker control reports direct current.
        TestCamera cam(&model, 64 * 48 * 2, nullptr, false);
        // Cleared in the helper only. The model still has the flag, so put_HZ and get_HZ pass
        // their capability check while the pipeline is built without flicker control. It must
        // happen before CreatePipeline, which builds from the helper's flags.
        cam.helper.nModelFlags &= ~MFLAG_HZ;
        cam.helper.CreatePipeline(nullptr, 0, 0);
        int n = -1;
        // Accepted although the pipeline cannot use it; the read below still gives HZ_DC.
        EXPECT_EQ(cam.put_HZ(HZ_60), S_OK);
        ASSERT_EQ(cam.get_HZ(&n), S_OK);
        EXPECT_EQ(n, HZ_DC);
    }
}

// One stored time per mode; only the time of the current mode is applied to the sensor.
TEST(DeviceInfo, TriggerExposureTimes) {
    auto model = MakeTestModel(MFLAG_RAW8 | MFLAG_TRIGGER_SOFT);
    TestCamera cam(&model);
    // GetAeExposure, used below to see what was applied, is asked only once a pipeline exists.
    cam.helper.CreatePipeline(nullptr, 0, 0);
    ASSERT_NE(cam.helper.pPipeline8, nullptr);
    unsigned int n = 0;

    uint32_t nApplied = 0;
    ASSERT_EQ(cam.helper.GetAeExposure(&nApplied), S_OK);
    // The starting value is kept and not assumed, so the check that nothing was applied does not
    // depend on the default exposure.
    const uint32_t nBefore = nApplied;

    // The first argument picks the stored time: 1 for trigger mode, 0 for video mode. The device
    // starts in video mode, so the 5000 is kept for later and the sensor stays at its old value.
    ASSERT_EQ(cam.put_TriggerExpoTime(1, 5000), S_OK);  // video mode: stored only
    ASSERT_EQ(cam.get_TriggerExpoTime(1, &n), S_OK);
    EXPECT_EQ(n, 5000u);
    ASSERT_EQ(cam.helper.GetAeExposure(&nApplied), S_OK);
    EXPECT_EQ(nApplied, nBefore);

    ASSERT_EQ(cam.put_TriggerExpoTime(0, 7000), S_OK);  // video mode: stored and applied
    ASSERT_EQ(cam.get_TriggerExpoTime(0, &n), S_OK);
    EXPECT_EQ(n, 7000u);
    ASSERT_EQ(cam.helper.GetAeExposure(&nApplied), S_OK);
    EXPECT_EQ(nApplied, 7000u);
    // Setting the video time to 7000 left the trigger time alone.
    EXPECT_EQ(cam.helper.nTriggerExpoTime.load(), 5000u);

    // Only the device's mode is changed. Which time gets applied is decided from it at each call.
    cam.device.nTriggerMode = 1;
    ASSERT_EQ(cam.put_TriggerExpoTime(1, 3000), S_OK);  // trigger mode: stored and applied
    ASSERT_EQ(cam.put_TriggerExpoTime(0, 9000), S_OK);  // the video time is only stored
    ASSERT_EQ(cam.helper.GetAeExposure(&nApplied), S_OK);
    // The later call with 9000 belongs to video mode, so the sensor stays at 3000.
    EXPECT_EQ(nApplied, 3000u);
    // The helper keeps the video time and the trigger time in separate fields, so each mode finds
    // its own value again: 9000 here and 3000 below.
    EXPECT_EQ(cam.helper.nExpoTime.load(), 9000u);
    EXPECT_EQ(cam.helper.nTriggerExpoTime.load(), 3000u);
}

}  // namespace
