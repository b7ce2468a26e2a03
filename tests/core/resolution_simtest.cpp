// Region and speed changes of a streaming camera as the simulated camera sees them: which changes
// restart the capture and which reopen the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/pm_qos.h"
#include "support/test_camera.h"
#include "support/wait_for.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::WaitFor;

using namespace std::chrono_literals;
using sim::Op;

class SimDevice : public Exposed<CEzusbCcd> {
public:
    using Exposed<CEzusbCcd>::Exposed;
    bool IsLegacyBoard() override { return bLegacy; }
    bool bLegacy = false;
};

// The scripted helper over a real connection: the open hook opens the device as a family does,
// and the speed hook keeps the level as the first-generation boards do (taken at sensor start).
class OpeningHelper : public orvalix::test::ScriptedHelper {
public:
    using ScriptedHelper::ScriptedHelper;
    bool EnsureOpen() override {
        ++nEnsureOpen;
        if (!device.bOpened.load()) {
            if (!device.Open(true)) return false;
            device.bOpened = 1;
        }
        return true;
    }
    void SetSpeed(uint16_t nLevel, bool) override { nSpeed = nLevel; }
};

// A camera whose sensor close closes the connection, as the families' CloseSensor does.
class ClosingCamera : public orvalix::test::TestCamera {
public:
    using TestCamera::TestCamera;
    void CloseSensor() override {
        TestCamera::CloseSensor();
        pUsbDevice->Close();
    }
};

class ResolutionSimTest : public UsbSimTest {
protected:
    void SetUp() override {
        SetPmQosPathForTest("/nonexistent/cpu_dma_latency");
        model.nMaxSpeed = 3;
        cam_ = &Add(Config(sim::BoardClass::Ccd));
        dev = Device<SimDevice>(cam_->config());
        helper = std::make_unique<OpeningHelper>(*dev, model);
        camera = std::make_unique<ClosingCamera>(&model);
        camera->pUsbDevice = dev.get();
        camera->pHelper = helper.get();
    }
    void TearDown() override {
        camera->Stop();
        camera.reset();
        helper.reset();
        dev.reset();
    }
    int Count(Op eOp, int nValue = -1) {
        const auto log = cam_->Log();
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const sim::LogEntry& e) {
            return e.eOp == eOp && (nValue < 0 || e.nValue == static_cast<uint32_t>(nValue));
        }));
    }
    // Capture starts seen by the camera once a grab after this call has begun.
    int CaptureStarts() {
        const int n = helper->nFramesGrabbed.load();
        EXPECT_TRUE(WaitFor([&] { return helper->nFramesGrabbed.load() > n; }));
        return Count(Op::SystemInit, 3);
    }
    int Start() { return Orvalix_StartPullModeWithCallback(camera->Handle(), nullptr, nullptr); }

    OrvalixModelInfoV2 model = orvalix::test::MakeTestModel();
    sim::SimCamera* cam_ = nullptr;
    std::unique_ptr<SimDevice> dev;
    std::unique_ptr<OpeningHelper> helper;
    std::unique_ptr<ClosingCamera> camera;
};

TEST_F(ResolutionSimTest, LiveRegionRestartsTheCaptureWithoutReopening) {
    ASSERT_EQ(Start(), S_OK);
    ASSERT_EQ(CaptureStarts(), 1);
    const int nReady = Count(Op::Ready);
    EXPECT_EQ(nReady, 1);

    ASSERT_EQ(camera->put_Roi(2, 2, 32, 16), S_OK);
    EXPECT_EQ(CaptureStarts(), 2);
    ASSERT_EQ(camera->put_Roi(2, 2, 32, 16), S_OK);  // the same region: no restart
    EXPECT_EQ(CaptureStarts(), 2);
    EXPECT_EQ(Count(Op::Ready), nReady);
    EXPECT_EQ(Count(Op::SystemFini), 0);
}

TEST_F(ResolutionSimTest, SpeedOnAFirstGenerationBoardClosesAndReopens) {
    dev->bLegacy = true;
    ASSERT_EQ(Start(), S_OK);
    ASSERT_EQ(CaptureStarts(), 1);
    ASSERT_EQ(camera->put_Speed(0), S_OK);  // the current level
    EXPECT_EQ(CaptureStarts(), 1);
    EXPECT_EQ(Count(Op::SystemFini), 0);

    ASSERT_EQ(camera->put_Speed(2), S_OK);
    EXPECT_EQ(CaptureStarts(), 2);
    EXPECT_EQ(Count(Op::SystemFini), 1);
    EXPECT_EQ(Count(Op::Ready), 2);
    // The close (system init 0, fini) comes before the second ready poll.
    const std::vector<sim::LogEntry> log = VendorEntries(cam_->Log());
    const auto itFini = std::find_if(log.begin(), log.end(), [](const sim::LogEntry& e) { return e.eOp == Op::SystemFini; });
    ASSERT_NE(itFini, log.begin());
    EXPECT_EQ(std::prev(itFini)->eOp, Op::SystemInit);
    EXPECT_EQ(std::prev(itFini)->nValue, 0u);
    EXPECT_NE(std::find_if(itFini, log.end(), [](const sim::LogEntry& e) { return e.eOp == Op::Ready; }), log.end());
    EXPECT_EQ(helper->nSpeed.load(), 2);
}

TEST_F(ResolutionSimTest, SpeedOnANewerBoardKeepsTheConnection) {
    ASSERT_EQ(Start(), S_OK);
    ASSERT_EQ(CaptureStarts(), 1);
    ASSERT_EQ(camera->put_Speed(2), S_OK);
    EXPECT_EQ(CaptureStarts(), 1);
    EXPECT_EQ(Count(Op::Ready), 1);
    EXPECT_EQ(Count(Op::SystemFini), 0);
    EXPECT_EQ(helper->nSpeed.load(), 2);
}

}  // namespace
}  // namespace orvalix::usb::test
