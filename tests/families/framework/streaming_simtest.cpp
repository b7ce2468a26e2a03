// A family camera from open to image on the simulated camera, through the exported functions: the
// family's open form, its frame read, the capture and delivery threads and the pipeline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "catalogue/product_lines.h"
#include "core/base_impl.h"
#include "core/product_entry.h"
#include "families/framework/board_open.h"
#include "families/framework/device_ops.h"
#include "families/framework/family_impl.h"
#include "sim/personality.h"
#include "sim/request_log.h"
#include "support/family_stream_test.h"
#include "support/stream_arrivals.h"

namespace orvalix::test {

// The 720 x 540 mono family with a start that only switches the board's frame output, which is
// all the simulator's generic camera needs.
class CSony27 : public CEzusbSony, public PLHlper<CSony27> {
    ORVALIX_SENSOR_CLASS(CSony27, Family::Sony27, CEzusbSony)
    // Free-running video, or no frame until a trigger releases some.
    bool StartSensor(uint32_t) { return WriteIspRegister(0x0A00, nTriggerMode.load() ? 0 : 0xFFFF); }
    // Writing 0 stops the frame output, the same value StartSensor writes in trigger mode.
    void StopSensor() { WriteIspRegister(0x0A00, 0); }
    int SetSensorState(uint16_t nState) override { return SetSensorStateIsp(*this, nState); }
};
ORVALIX_FAMILY_IMPL(Sony27)

}  // namespace orvalix::test

namespace orvalix::usb::test {
namespace {

constexpr uint16_t kPid = 0x0D30;
constexpr uint32_t kWidth = 720, kHeight = 540;

using orvalix::test::Arrivals;

class FamilyStreamSim : public FamilyStreamTest {
protected:
    void SetUp() override {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, kPid);
        // The open compares the camera's ready word with the family's board id, so the simulated
        // camera must answer with that id. The last test changes this word to make the start fail.
        c.wReadyWord = families::BoardPollOf(Family::Sony27).nBoardId;
        sim::GenericPersonality::Geometry g;
        g.nWidth = kWidth;
        g.nHeight = kHeight;
        g.nBits = 8;
        g.nBayer = 4;
        // The family's read asks for the pixels and the tail, so the camera must send both: 720 *
        // 540 + 4 = 388,804 bytes at 8 bits.
        g.nTrailerBytes = families::kSharedReadTail;
        AddSimCamera(c, std::make_unique<sim::GenericPersonality>(g));
        const ProductEntry* pRow = FindProduct(kPid);
        ASSERT_NE(pRow, nullptr);
        // Built directly instead of through Orvalix_Open, so that the streaming tests run the
        // CSony27 above with its short start.
        pCamera_ = new orvalix::test::ImplSony27(FamilyArgs{id_.c_str(), nullptr, 1, pRow->pModelV2});
        h_ = pCamera_->Handle();
    }
};

TEST_F(FamilyStreamSim, TheProductOpensByIdAsItsFamily) {
    OrvalixT* h = Orvalix_Open(id_.c_str());
    ASSERT_NE(h, nullptr);
    // Compares addresses: the opened camera must use the catalogue row's own model record, not an
    // equal one.
    EXPECT_EQ(static_cast<BaseImpl*>(h)->pModelInfoV2, FindProduct(kPid)->pModelV2);
    Orvalix_Close(h);
}

TEST_F(FamilyStreamSim, PullModeDeliversImagesOfTheResolution) {
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    // The start opens the device and the stop closes it again, as checked at the end.
    EXPECT_TRUE(DeviceOpen());
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    // A row takes 720 * 3 = 2,160 bytes, already a multiple of four, so padded and unpadded rows
    // have the same length.
    std::vector<uint8_t> image(size_t{kWidth} * 3 * kHeight);
    unsigned w = 0, h = 0;
    ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    ExpectPattern(image, w, h, true);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

TEST_F(FamilyStreamSim, PushModeDeliversImagesOfTheResolution) {
    Arrivals a;
    // Set before the start, so that the callback sees it from the first image on.
    a.bKeepImage = true;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 2; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    // The header and image are read without the mutex, which relies on Orvalix_Stop having ended
    // the callbacks.
    EXPECT_EQ(a.hdr.biWidth, static_cast<int32_t>(kWidth));
    EXPECT_EQ(a.hdr.biHeight, static_cast<int32_t>(kHeight));
    EXPECT_EQ(a.hdr.biBitCount, 24);
    ExpectPattern(a.image, kWidth, kHeight, true);
}

TEST_F(FamilyStreamSim, UnplugEndsTheStreamWithDisconnected) {
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    testbed_->Unplug(*cam_);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_DISCONNECTED) >= 1; }));
    // Losing the device does not replace the stop: the test still calls it before it expects the
    // device to be closed.
    Orvalix_Stop(h_);
    EXPECT_FALSE(DeviceOpen());
}

// A restarting option restarts the capture (one more capture-start state) without reopening the
// device, and is refused from inside a streaming callback.
TEST_F(FamilyStreamSim, RestartingOptionRestartsTheThreadsWithoutReopening) {
    struct Ctx {
        Arrivals a;
        OrvalixT* h = nullptr;
        // Starts at 1 to mean not tried yet. The first image makes the call and stores its result
        // here, so later images do not repeat it.
        std::atomic<int> nInCallback{1};
        static void OnPush(const void* pImage, const BITMAPINFOHEADER* pHeader, int bStill, void* pCtx) {
            auto* c = static_cast<Ctx*>(pCtx);
            if (pImage && c->nInCallback.load() == 1) c->nInCallback = Orvalix_put_Option(c->h, OPTION_ROTATE, 90);
            Arrivals::OnPush(pImage, pHeader, bStill, &c->a);
        }
    } ctx;
    // Must be set before the start, because the callback uses this handle.
    ctx.h = h_;
    auto count = [&](sim::Op eOp, uint32_t nValue) {
        int n = 0;
        // Ready requests are counted whatever their value, other operations only when the value
        // matches.
        for (const auto& e : sim::Select(cam_->Log(), eOp)) n += e.nValue == nValue || eOp == sim::Op::Ready;
        return n;
    };
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Ctx::OnPush, &ctx), S_OK);
    ASSERT_TRUE(ctx.a.Wait([](Arrivals& x) { return x.nImages >= 2; }));
    EXPECT_EQ(ctx.nInCallback.load(), RPC_E_WRONG_THREAD);
    const int nReady = count(sim::Op::Ready, 0), nCaptureStarts = count(sim::Op::SystemInit, 3);
    {
        std::lock_guard lock(ctx.a.mtx);
        // Reset under the mutex because the delivery thread is still counting. The next wait then
        // needs two more images.
        ctx.a.nImages = 0;
    }
    // The same call that was refused inside the callback succeeds from this thread.
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_ROTATE, 90), S_OK);
    ASSERT_TRUE(ctx.a.Wait([](Arrivals& x) { return x.nImages >= 2; }));
    EXPECT_EQ(count(sim::Op::Ready, 0), nReady);                     // not reopened
    EXPECT_EQ(count(sim::Op::SystemInit, 3), nCaptureStarts + 1);  // one capture restart
    {
        // The stream is still running, so the header is read under the mutex here.
        std::lock_guard lock(ctx.a.mtx);
        EXPECT_EQ(ctx.a.hdr.biWidth, static_cast<int32_t>(kHeight));  // turned sideways
        EXPECT_EQ(ctx.a.hdr.biHeight, static_cast<int32_t>(kWidth));
    }
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

TEST_F(FamilyStreamSim, TriggerDeliversExactlyTheFramesReleased) {
    Arrivals a;
    // Comes before the start because StartSensor picks its register value from the trigger mode at
    // that moment. With the mode on it writes 0, and no frame flows by itself.
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_TRIGGER, 1), S_OK);
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    EXPECT_EQ(Orvalix_Trigger(h_, 2), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 2; }));
    // Waiting for two images cannot show that a third is missing, so the test allows time for one
    // to arrive before it checks the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // no third frame follows
    {
        std::lock_guard lock(a.mtx);
        EXPECT_EQ(a.nImages, 2);
    }
    EXPECT_EQ(Orvalix_Trigger(h_, 1), S_OK);
    // The count is not reset, so 2 + 1 = 3 images are expected.
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 3; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

TEST_F(FamilyStreamSim, AWrongBoardIdFailsTheStartAndLeavesNoConnection) {
    // Changed after SetUp, so the camera exists and can be found, but its ready word no longer
    // matches the family.
    cam_->WithState([](sim::CameraState& s) { s.config.wReadyWord = 0x1234; });
    Arrivals a;
    EXPECT_NE(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_FALSE(DeviceOpen());
    // The failed start must also release its claim on the interface, not just report the device as
    // closed.
    EXPECT_EQ(testbed_->Claims(*cam_), 0u);
}

}  // namespace
}  // namespace orvalix::usb::test
