// Slot order of IOrvalix as C++ clients see it through the handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_camera.h"

namespace {

// The 147 operations in interface order.
const char* const kSlotNames =
    "QueryInterface AddRef Release put_Size get_Size put_eSize get_eSize LevelRangeAuto GetHistogram "
    "put_ExpoCallback get_AutoExpoEnable put_AutoExpoEnable get_AutoExpoTarget put_AutoExpoTarget AwbInit "
    "put_AuxRect get_AuxRect put_AuxRectShow get_AuxRectShow put_VignetEnable get_VignetEnable put_VignetAmount "
    "get_VignetAmount put_VignetMidPoint get_VignetMidPoint put_WhiteBalanceGain get_WhiteBalanceGain put_Hue "
    "get_Hue put_Saturation get_Saturation put_Brightness get_Brightness get_ExpoTime put_ExpoTime get_ExpoAGain "
    "put_ExpoAGain put_LevelRange get_LevelRange get_Contrast put_Contrast get_Gamma put_Gamma get_Chrome "
    "put_Chrome get_VFlip put_VFlip get_HFlip put_HFlip put_Speed get_Speed get_MaxSpeed put_HZ get_HZ put_Mode "
    "get_Mode put_ChromeCallback get_ExpTimeRange get_ExpoAGainRange get_ResolutionNumber get_Resolution "
    "put_TempTint get_TempTint put_VignetAmountInt get_VignetAmountInt put_VignetMidPointInt get_VignetMidPointInt "
    "AwbOnePush put_AWBAuxRect get_AWBAuxRect put_AEAuxRect get_AEAuxRect get_MonoMode put_MaxAutoExpoTimeAGain "
    "get_EffectiveExpoTime get_MaxBitDepth get_BitDepth put_BitDepth get_Temperature put_Temperature put_Roi "
    "get_Roi get_FanSpeed put_FanSpeed get_Tec put_Tec get_ResolutionRatio get_TecTarget put_TecTarget get_Field "
    "get_PixelSize get_FanMaxSpeed get_FrameRate put_Option get_Option put_Linear put_Curve put_ColorMatrix "
    "put_InitWBGain put_BlackBalance get_BlackBalance AbbOnePush put_ABBAuxRect get_ABBAuxRect get_PixelFormat "
    "put_PixelFormat FfcOnePush get_Ffc put_Ffc IoControl DfcOnePush get_Dfc put_Dfc put_RealTime get_RealTime "
    "Flush put_Negative get_Negative put_LEDState read_EEPROM write_EEPROM read_UART write_UART Start Stop Close "
    "Snap Trigger Pause PullImageWithRowPitch PullStillImageWithRowPitch put_ProcessMode get_ProcessMode "
    "put_RoiMode get_RoiMode get_RawFormat get_DefColorMatrix get_DefInitWBGain put_RawDataCallback "
    "put_StatsCallback put_Demosaic ST4PlusGuide ST4PlusGuideState put_FrameRateLimitBypass IsOclActive "
    "RestartWithSharedTexture SubmitNextOclFrame";

}  // namespace

// Slots count from 1, and the interface list starts at slot 4 because QueryInterface, AddRef and
// Release are not in it. That is why 147 expected names stand against 144 listed ones.
TEST(Interfaces, SlotListMatchesInterfaceOrder) {
    std::vector<std::string> expected;
    // Here i is the start of a word and j the space after it. For the last word find gives npos, j
    // becomes the string size, and i = j + 1 then ends the loop. Names must be separated by
    // exactly one space, also across the joined literals: a missing space fuses two names and a
    // double one adds an empty name, and both change the count.
    for (size_t i = 0, j; i < std::string(kSlotNames).size(); i = j + 1) {
        std::string s(kSlotNames);
        j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        expected.push_back(s.substr(i, j - i));
    }
    ASSERT_EQ(expected.size(), 147u);
    std::vector<std::pair<int, std::string>> listed;
// Turns each interface entry into a pair of slot number and name text; the return type, parameters
// and arguments are dropped.
#define ORVALIX_LIST_(slot, ret, name, params, args) listed.push_back({slot, #name});
    ORVALIX_IFACE(ORVALIX_LIST_)
#undef ORVALIX_LIST_
    ASSERT_EQ(listed.size(), 144u);
    // Both sizes were asserted before this loop, so expected[i + 3] ends at index 146 and stays in
    // range. For i = 0 the entry must be slot 4, put_Size.
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].first, static_cast<int>(i) + 4);
        EXPECT_EQ(listed[i].second, expected[i + 3]);
    }
}

// A client written against a plain table of function pointers must reach the same operations.
TEST(Interfaces, RawVtableSlotsReachTheirOperations) {
    orvalix::test::FakeCamera cam;
    OrvalixT* h = &cam;
    using Fn0 = int (*)(OrvalixT*);
    using FnU = int (*)(OrvalixT*, unsigned, int);
    using FnP3 = int (*)(OrvalixT*, unsigned*, unsigned*, unsigned*);
    // Relies on the object's first word being the pointer to its function table. Table indexes
    // count from 0, so slot n sits at vtbl[n - 1], and the object has to be passed explicitly as
    // the first argument.
    void** vtbl = *reinterpret_cast<void***>(h);
    unsigned a, b, c;
    // The fake's operations are expected to return their own slot number, so index 92 must give
    // 93. An operation inserted or removed earlier in the table would shift this result.
    EXPECT_EQ(reinterpret_cast<FnP3>(vtbl[92])(h, &a, &b, &c), 93);  // get_FrameRate
    EXPECT_EQ(reinterpret_cast<FnU>(vtbl[93])(h, 5, 1), 94);         // put_Option
    // The whole vector is compared, so nothing from the preceding get_FrameRate call may remain in
    // it.
    EXPECT_EQ(cam.aArgs, (std::vector<uint64_t>{5, 1}));
    EXPECT_EQ(reinterpret_cast<Fn0>(vtbl[124])(h), 125);  // Stop
    EXPECT_EQ(reinterpret_cast<Fn0>(vtbl[146])(h), 147);  // SubmitNextOclFrame
}
