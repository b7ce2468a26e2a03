// The helper template's shared hook bodies: region take and output size, the exposure and speed
// forms, and the hooks reached through the helper and device faces.
#include <gtest/gtest.h>

#include <memory>

#include "core/frame_buffers.h"
#include "families/framework/ccd_gain.h"
#include "families/framework/test_family.h"

namespace orvalix::test {
namespace {

class HelperTemplate : public ::testing::Test {
protected:
    void SetUp() override { g_instruments = {}; }
    void TearDown() override {
        if (p_) p_->Handle()->Close();
    }
    void Request(RECT rc) {
        std::lock_guard lock(p_->mtxDevice);
        p_->rcRoi = rc;
        p_->bRoiChanged = 1;
    }
    ImplSony12* p_ = MakeTestCamera();
};

TEST_F(HelperTemplate, OutputSizeFollowsRegionAndBinning) {
    struct Case {
        RECT rc;
        uint8_t nBin;
        int32_t w, h;
    } kCases[] = {
        {{0, 0, 0, 0}, 1, 3704, 2778},       // no region: the resolution's size
        {{10, 20, 1012, 622}, 1, 1002, 602}, // the requested region, not the normalised one
        {{10, 20, 1012, 622}, 2, 500, 300},  // 501 x 301 lowered to even
        {{0, 0, 0, 0}, 2, 1852, 1388},
        {{10, 20, 1012, 622}, 0x81, 1002, 602},  // high bit set, factor 1
        {{10, 20, 1012, 622}, 0x83, 334, 200},
    };
    for (const Case& c : kCases) {
        Request(c.rc);
        p_->nBin = c.nBin;
        int32_t w = 0, h = 0;
        static_cast<PLHlperBase*>(p_)->GetOutputSize(&w, &h);
        EXPECT_EQ(w, c.w) << c.rc.right << " bin " << int{c.nBin};
        EXPECT_EQ(h, c.h);
        // Reading the size leaves the change pending for the capture thread.
        EXPECT_EQ(p_->bRoiChanged.load(), 1);
    }
}

TEST_F(HelperTemplate, PendingRegionIsProgrammedOncePerChange) {
    PLHlperBase* pHelper = p_;
    OrvalixFrameBuffer frame;
    pHelper->ApplyPendingRoi(&frame);
    EXPECT_EQ(p_->nApplyRoi, 0);  // nothing requested yet

    Request({11, 21, 1001, 601});
    pHelper->ApplyPendingRoi(&frame);
    EXPECT_EQ(p_->nApplyRoi, 1);
    const int32_t aReq[4] = {11, 21, 1001, 601}, aNorm[4] = {10, 20, 1002, 602};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frame.rcRoi[i], aReq[i]);
        EXPECT_EQ(frame.rcSensor[i], aNorm[i]);
    }
    EXPECT_EQ(p_->rcRoiNormal.right, 1002);

    OrvalixFrameBuffer next;
    pHelper->ApplyPendingRoi(&next);
    EXPECT_EQ(p_->nApplyRoi, 1);  // unchanged: the last rectangles, no programming
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(next.rcRoi[i], aReq[i]);
        EXPECT_EQ(next.rcSensor[i], aNorm[i]);
    }

    Request({0, 0, 0, 0});  // cleared: the full frame
    pHelper->ApplyPendingRoi(&next);
    EXPECT_EQ(p_->nApplyRoi, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(next.rcSensor[i], 0);
}

TEST_F(HelperTemplate, SensorRegionIsTheNormalisedRequest) {
    Request({3, 5, 99, 77});
    RECT rc{};
    static_cast<PLHlperBase*>(p_)->GetSensorRoi(&rc);
    EXPECT_EQ(rc.left, 2);
    EXPECT_EQ(rc.top, 4);
    EXPECT_EQ(rc.right, 100);
    EXPECT_EQ(rc.bottom, 78);
    EXPECT_EQ(p_->bRoiChanged.load(), 1);
}

TEST_F(HelperTemplate, HooksReachTheDevicePartAndFamilyOperations) {
    PLHlperBase* pHelper = p_;
    CEzusb* pDevice = p_;
    p_->nRevision = 55;
    EXPECT_FALSE(pHelper->IsNewRevision());
    p_->nRevision = 56;
    EXPECT_TRUE(pHelper->IsNewRevision());
    EXPECT_TRUE(pHelper->IsUsb3());
    EXPECT_FALSE(pHelper->IsTriggerMode());
    p_->nTriggerMode = 1;
    EXPECT_TRUE(pHelper->IsTriggerMode());
    // The family's device-class operation, through the device face.
    const RECT rc = pDevice->NormalizeRoi({1, 1, 3, 3});
    EXPECT_EQ(rc.left, 0);
    EXPECT_EQ(rc.right, 4);
    // Exposure goes to the family's line computation.
    EXPECT_EQ(pHelper->SetExposureTime(1234), 7);
    EXPECT_EQ(p_->nLastLines, 1234u);
    EXPECT_FALSE(pHelper->SetGain(200));  // this family writes no gain
    EXPECT_EQ(pHelper->ReadFrame(nullptr, 1, 1, nullptr, nullptr), 0);
}

TEST_F(HelperTemplate, SpeedChangeSetsLineLengthAndReprogramsExposure) {
    PLHlperBase* pHelper = p_;
    ASSERT_EQ(p_->nSpeed.load(), 2);
    pHelper->SetSpeed(2, false);
    EXPECT_EQ(p_->nLineLengthCalls, 0);
    pHelper->SetSpeed(2, true);
    EXPECT_EQ(p_->nLineLengthCalls, 1);
    p_->nLastLines = 0;
    pHelper->SetSpeed(1, false);
    EXPECT_EQ(p_->nLineLengthCalls, 2);
    EXPECT_EQ(p_->nLastLineLength, 1);
    EXPECT_EQ(p_->nSpeed.load(), 1);
    EXPECT_EQ(p_->nLastLines, 10000u);  // the record's exposure, forced out again
}

TEST_F(HelperTemplate, OpenFailsWithoutDevice) {
    EXPECT_FALSE(static_cast<PLHlperBase*>(p_)->EnsureOpen());
    EXPECT_EQ(p_->bOpened.load(), 0);
    EXPECT_EQ(p_->bFactoryLoaded.load(), 0);
    char sz[16] = "unchanged";
    EXPECT_EQ(p_->get_FpgaVersion(sz), E_UNEXPECTED);
    EXPECT_STREQ(sz, "unchanged");
}

TEST(CcdGainToAfeCode, UnityToFiveTimesAndOutOfRange) {
    struct Case {
        uint16_t nGain, nCode;
    } kCases[] = {{0, 0xFFFF}, {99, 0xFFFF}, {100, 224}, {101, 227}, {150, 325}, {200, 396},
                  {250, 451}, {500, 623}, {501, 0xFFFF}, {65535, 0xFFFF}};
    for (const Case& c : kCases) EXPECT_EQ(CcdGainToAfeCode(c.nGain), c.nCode == 0xFFFF ? 225 : c.nCode) << c.nGain;
}

}  // namespace
}  // namespace orvalix::test
