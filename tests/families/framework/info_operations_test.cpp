// The family information operations that depend on state: the processing flags on whichever
// record exists, pixel sizes by resolution ratio, frame rate at the current resolution.
#include <gtest/gtest.h>

#include "families/framework/test_family.h"
#include "pipeline/image_pipeline.h"

namespace orvalix::test {
namespace {

// These tests drive a Sony12 test camera through its information calls and compare the results
// with fixed values. The calls depend on state a test can change first: the flags byte in the
// 8-bit pipeline record, the geometry and the resolution index. SetUp resets the shared
// instruments, and TearDown closes the camera through its handle.
class InfoOperations : public ::testing::Test {
protected:
    void SetUp() override { g_instruments = {}; }
    void TearDown() override { p_->Handle()->Close(); }
    uint8_t Flags() { return ParamLoad(p_->pPipeline8->params.nProcFlags); }
    ImplSony12* p_ = MakeTestCamera();
};

TEST_F(InfoOperations, ProcessModeKeepsTheThreadedBit) {
    ASSERT_NE(p_->pPipeline8, nullptr);
    EXPECT_EQ(p_->put_ProcessMode(2), E_INVALIDARG);
    EXPECT_EQ(p_->put_ProcessMode(-1), E_INVALIDARG);
    ParamStore(p_->pPipeline8->params.nProcFlags, uint8_t{0x40});
    // Mode 0 gives 0xFF when bit 0x40 was set and 0x3F when it was clear, while mode 1 turns 0xFF
    // into 0x41, so 0x40 survives both. put_ProcessFlags below replaces the whole byte.
    EXPECT_EQ(p_->put_ProcessMode(0), S_OK);
    EXPECT_EQ(Flags(), 0xFF);
    EXPECT_EQ(p_->put_ProcessMode(1), S_OK);
    EXPECT_EQ(Flags(), 0x41);
    ParamStore(p_->pPipeline8->params.nProcFlags, uint8_t{0x00});
    EXPECT_EQ(p_->put_ProcessMode(0), S_OK);
    EXPECT_EQ(Flags(), 0x3F);
    EXPECT_EQ(p_->put_ProcessFlags(0x05), S_OK);
    EXPECT_EQ(Flags(), 0x05);
}

TEST_F(InfoOperations, NoRecordGivesUnexpected) {
    p_->SetGeometry(0, 0, 0);  // a geometry no record can be built for
    ASSERT_EQ(p_->pPipeline8, nullptr);
    ASSERT_EQ(p_->pPipeline16, nullptr);
    EXPECT_EQ(p_->put_ProcessFlags(0x01), E_UNEXPECTED);
    EXPECT_EQ(p_->put_ProcessMode(0), E_UNEXPECTED);
    // The mode is checked before the record, so a bad mode gives E_INVALIDARG even here.
    EXPECT_EQ(p_->put_ProcessMode(3), E_INVALIDARG);
}

TEST_F(InfoOperations, PixelSizeScalesWithTheResolutionRatio) {
    float x = 0, y = 0;
    ASSERT_EQ(p_->get_PixelSize(1, &x, &y), S_OK);  // 4096 x 2160, ratio 1/1
    EXPECT_FLOAT_EQ(x, 4.63f);
    EXPECT_FLOAT_EQ(y, 4.63f);
    ASSERT_EQ(p_->get_PixelSize(2, &x, nullptr), S_OK);  // ratio 2/1
    EXPECT_FLOAT_EQ(x, 9.26f);
    y = -1;
    // Either output pointer may be null. Ratio 3/1 gives 4.63 * 3 = 13.89.
    ASSERT_EQ(p_->get_PixelSize(3, nullptr, &y), S_OK);
    EXPECT_FLOAT_EQ(y, 13.89f);
}

TEST_F(InfoOperations, MaxFrameRateFollowsTheCurrentResolution) {
    const uint32_t kAt[] = {32, 40, 60, 95, 32};
    for (uint32_t i = 0; i < 5; ++i) {
        p_->nSizeIndex = i;
        EXPECT_EQ(p_->GetMaxFrameRate(), kAt[i]);
    }
    EXPECT_EQ(p_->GetMaxFrameRateAt(-1), 32u);
}

}  // namespace
}  // namespace orvalix::test
