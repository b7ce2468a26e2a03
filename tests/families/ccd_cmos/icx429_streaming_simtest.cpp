// ICX429 and ICX829 cameras from open to image through the exported functions, the capture and
// delivery threads and the pipeline. The simulated camera sends each frame as two fields and
// starts a frame only while the programmed line timing is one it can run, so a wrong timing or
// sample width shows as frames that never come or do not fit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "helper/pl_hlper_base.h"
#include "sim/frame_pattern.h"
#include "sim/personality_icx429.h"
#include "support/family_stream_test.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;
using Board = sim::Icx429Personality::Board;

class Icx429StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, Board eBoard, uint32_t nRows, uint32_t nBayer) {
        sim::CameraConfig c = Config(sim::BoardClass::Ccd, 1, 2, nPid);
        c.nEndpoint = 2;
        return OpenFamily(f, c, std::make_unique<sim::Icx429Personality>(eBoard, nRows, nBayer));
    }
    uint16_t LatchedLineLength() {
        uint16_t n = 0;
        cam_->WithPersonality([&n](sim::Personality& p) { n = static_cast<sim::Icx429Personality&>(p).Latched(3); });
        return n;
    }
};

// The first raw frame the capture thread hands on, as the pipeline receives it.
struct RawFrame {
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<uint8_t> frame;
    size_t nBytes = 0;
    static void OnRaw(const void* pRaw, const int*, unsigned char, void* pCtx) {
        auto* r = static_cast<RawFrame*>(pCtx);
        std::lock_guard lock(r->mtx);
        if (!r->frame.empty()) return;
        const auto* p = static_cast<const uint8_t*>(pRaw);
        r->frame.assign(p, p + r->nBytes);
        r->cv.notify_all();
    }
    bool Wait() {
        std::unique_lock lock(mtx);
        return cv.wait_for(lock, std::chrono::seconds(30), [this] { return !frame.empty(); });
    }
};

TEST_F(Icx429StreamSim, Ccd06PullsInterlacedFramesWhole) {
    ASSERT_NE(Camera(Family::Ccd06, 0x8045, Board::Legacy, 578, 4), nullptr);
    RawFrame raw;
    raw.nBytes = 748 * 578;
    pCamera_->put_RawDataCallback(&RawFrame::OnRaw, &raw);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(raw.Wait());
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    std::vector<uint8_t> image(Rgb24Bytes(748, 578));
    unsigned nW = 0, nH = 0;
    ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, &nW, &nH), S_OK);
    EXPECT_EQ(nW, 748u);
    EXPECT_EQ(nH, 578u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());

    // Every row in its place: the raw frame is one of the camera's images.
    bool bMatch = false;
    for (uint32_t n = 0; n < 64 && !bMatch; ++n) bMatch = sim::PatternImage(748, 578, n, 4, 8) == raw.frame;
    EXPECT_TRUE(bMatch);
    for (uint64_t n : SentFrameBytes(*cam_)) EXPECT_EQ(n, 432344u);
}

TEST_F(Icx429StreamSim, Ccd13PushesColourImages) {
    ASSERT_NE(Camera(Family::Ccd13, 0x804A, Board::Trigger, 576, 1), nullptr);
    Arrivals a;
    ASSERT_NO_FATAL_FAILURE(PushTwo(a, 748, 576));
    for (uint64_t n : SentFrameBytes(*cam_)) EXPECT_EQ(n, 430848u);
}

TEST_F(Icx429StreamSim, Ccd14PullsAtTwelveBits) {
    ASSERT_NE(Camera(Family::Ccd14, 0x805A, Board::Programmable, 576, 1), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    std::vector<uint8_t> image(Rgb24Bytes(748, 576));
    unsigned nW = 0, nH = 0;
    ASSERT_EQ(Orvalix_PullImage(h_, image.data(), 24, &nW, &nH), S_OK);
    EXPECT_EQ(nW, 748u);
    EXPECT_EQ(nH, 576u);
    EXPECT_EQ(LatchedLineLength(), 1660);  // speed 3 at 12 bits
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    ExpectSent(861696u);
}

// Ccd14 changes its line timing while streaming: the readout stops, the table is rewritten and the
// readout restarts, and frames keep coming at the new timing. Only what must eventually hold is
// asserted.
TEST_F(Icx429StreamSim, Ccd14SpeedChangeWhileStreaming) {
    ASSERT_NE(Camera(Family::Ccd14, 0x805A, Board::Programmable, 576, 1), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 1; }));
    EXPECT_EQ(LatchedLineLength(), 960);
    const size_t nOpens = Select(cam_->Log(), sim::Op::Ready).size();
    ASSERT_EQ(Orvalix_put_Speed(h_, 0), S_OK);
    EXPECT_EQ(LatchedLineLength(), 1260);
    int nBefore = 0;
    {
        std::lock_guard lock(a.mtx);
        nBefore = a.nImages;
    }
    // More images than the three frame buffers can hold from before the change.
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.nImages >= nBefore + 4; }));
    EXPECT_EQ(Select(cam_->Log(), sim::Op::Ready).size(), nOpens);  // live: no reopening
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    for (uint64_t n : SentFrameBytes(*cam_)) EXPECT_EQ(n, 430848u);
}

// A legacy board takes a new speed only at sensor start: the camera object restarts the stream with
// the device closed, and the reopened sensor runs at the new level.
TEST_F(Icx429StreamSim, Ccd12SpeedChangeRestartsTheStream) {
    ASSERT_NE(Camera(Family::Ccd12, 0x8046, Board::Legacy, 576, 1), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 1; }));
    cam_->WithState([](sim::CameraState& s) { EXPECT_EQ(s.ccdRegs[48], 0u); });  // speed 1
    const size_t nOpens = Select(cam_->Log(), sim::Op::Ready).size();
    ASSERT_EQ(Orvalix_put_Speed(h_, 0), S_OK);
    EXPECT_GT(Select(cam_->Log(), sim::Op::Ready).size(), nOpens);
    cam_->WithState([](sim::CameraState& s) { EXPECT_EQ(s.ccdRegs[48], 1u); });
    int nBefore = 0;
    {
        std::lock_guard lock(a.mtx);
        nBefore = a.nImages;
    }
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.nImages >= nBefore + 4; }));
    unsigned short nSpeed = 9;
    EXPECT_EQ(Orvalix_get_Speed(h_, &nSpeed), S_OK);
    EXPECT_EQ(nSpeed, 0);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

// Trigger(n) on a board with a frame-trigger count delivers n frames.
TEST_F(Icx429StreamSim, Ccd07TriggerDeliversTheFramesAsked) {
    ASSERT_NE(Camera(Family::Ccd07, 0x804D, Board::Trigger, 578, 4), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_TRIGGER, 1), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_EQ(Orvalix_Trigger(h_, 2), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 2; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_EQ(SentFrameBytes(*cam_).size(), 2u);
}

}  // namespace
}  // namespace orvalix::usb::test
