// ICX618 cameras from open to image through the exported functions, the capture and delivery
// threads and the pipeline: the simulated board sends frames only once the start sequence ran and
// at the sample width the library programmed, so a missing step or a wrong width shows as a failed
// grab.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "helper/pl_hlper_base.h"
#include "sim/personality_icx618.h"
#include "support/family_stream_test.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;
using Board = sim::Icx618Personality::Board;

// Bytes of each frame the camera began after its first nSkip bulk completions and sent to its end
// (a frame cut off by a stop is finished by the next stream's first transfers).
std::vector<uint64_t> FramesBegunAfter(const sim::SimCamera& cam, size_t nSkip) {
    const std::vector<sim::PacketRecord> packets = cam.Packets();
    std::map<uint32_t, uint64_t> bytes;
    std::map<uint32_t, bool> begun, ended;
    for (size_t i = 0; i < packets.size(); ++i) {
        const sim::PacketRecord& r = packets[i];
        if (r.nStatus != 0) continue;
        if (r.nIndex == 0) begun[r.nFrame] = i >= nSkip;
        bytes[r.nFrame] += r.nActual;
        if (r.bEndOfFrame) ended[r.nFrame] = true;
    }
    std::vector<uint64_t> out;
    for (const auto& [n, b] : bytes)
        if (begun[n] && ended[n]) out.push_back(b);
    return out;
}

class Icx618StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, Board eBoard, uint32_t nBayer) {
        sim::CameraConfig c = Config(sim::BoardClass::Ccd, 1, 2, nPid);
        c.nEndpoint = 2;
        c.wReadyWord = 0;
        return OpenFamily(f, c, std::make_unique<sim::Icx618Personality>(eBoard, nBayer));
    }

    // Pulls images as they are announced until one has the size w x h; false when none had it
    // within nTries announcements.
    bool PullUntilSize(Arrivals& a, uint32_t w, uint32_t h, int nTries = 20) {
        std::vector<uint8_t> image(RowBytes(640) * 480);
        for (int i = 0; i < nTries; ++i) {
            const int nSeen = a.Count(EVENT_IMAGE);
            if (!a.Wait([nSeen](Arrivals& x) { return x.Count(EVENT_IMAGE) > nSeen; })) return false;
            unsigned nW = 0, nH = 0;
            if (Orvalix_PullImage(h_, image.data(), 24, &nW, &nH) == S_OK && nW == w && nH == h) return true;
        }
        return false;
    }
};

TEST_F(Icx618StreamSim, Ccd04PullsAtEightThenTwelveBits) {
    ASSERT_NE(Camera(Family::Ccd04, 0x0B8F, Board::Timed, 4), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(DeviceOpen());
    EXPECT_TRUE(PullUntilSize(a, 640, 480));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    for (uint64_t n : sent) EXPECT_EQ(n, 307200u);
    const size_t nPackets = cam_->Packets().size();

    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals b;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &b), S_OK);
    EXPECT_TRUE(PullUntilSize(b, 640, 480));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    sent = FramesBegunAfter(*cam_, nPackets);
    ASSERT_FALSE(sent.empty());
    for (uint64_t n : sent) EXPECT_EQ(n, 614400u);
    cam_->WithState([](sim::CameraState& s) { EXPECT_EQ(s.auxRegs[12], 1); });
}

TEST_F(Icx618StreamSim, Ccd05PushesColourImages) {
    ASSERT_NE(Camera(Family::Ccd05, 0x0C10, Board::Timed, 0), nullptr);
    Arrivals a;
    PushTwo(a, 640, 480);
}

// The legacy board: a speed change while streaming restarts the stream, and the new start table
// carries the level's pixel clock.
TEST_F(Icx618StreamSim, Ccd01SpeedChangeWhileStreamingRestartsWithTheNewClock) {
    ASSERT_NE(Camera(Family::Ccd01, 0x8031, Board::Legacy, 4), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(PullUntilSize(a, 640, 480));
    cam_->WithState([](sim::CameraState& s) { EXPECT_EQ(s.ccdRegs[48], 0u); });
    const size_t nOpens = Select(cam_->Log(), sim::Op::Ready).size();
    ASSERT_EQ(Orvalix_put_Speed(h_, 0), S_OK);
    unsigned short nSpeed = 9;
    ASSERT_EQ(Orvalix_get_Speed(h_, &nSpeed), S_OK);
    EXPECT_EQ(nSpeed, 0);
    cam_->WithState([](sim::CameraState& s) { EXPECT_EQ(s.ccdRegs[48], 1u); });
    EXPECT_GT(Select(cam_->Log(), sim::Op::Ready).size(), nOpens);  // reopened
    EXPECT_TRUE(PullUntilSize(a, 640, 480));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

// The board always sends the whole frame; a region while streaming is cut from it.
TEST_F(Icx618StreamSim, RegionWhileStreamingGivesImagesOfTheNewSize) {
    ASSERT_NE(Camera(Family::Ccd02, 0x8306, Board::Fixed, 4), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(PullUntilSize(a, 640, 480));
    ASSERT_EQ(Orvalix_put_Roi(h_, 80, 100, 320, 240), S_OK);
    EXPECT_TRUE(PullUntilSize(a, 320, 240));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    for (uint64_t n : SentFrameBytes(*cam_)) EXPECT_EQ(n, 307200u);
}

// Switching to the software trigger while streaming holds the board's frames until Trigger
// releases them.
TEST_F(Icx618StreamSim, Ccd03TriggerModeWhileStreamingHoldsFramesUntilTriggered) {
    ASSERT_NE(Camera(Family::Ccd03, 0x8307, Board::FixedTrigger, 4), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(PullUntilSize(a, 640, 480));
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_TRIGGER, 1), S_OK);
    cam_->WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
    const int nBefore = a.Count(EVENT_IMAGE);
    ASSERT_EQ(Orvalix_Trigger(h_, 2), S_OK);
    EXPECT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_TRIGGER, 0), S_OK);
    cam_->WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0xFFFF); });
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

}  // namespace
}  // namespace orvalix::usb::test
