// Aptina 1.2-megapixel cameras from open to image through the exported functions: the simulated
// sensor cuts its frames to the window, binning and depth the library programmed and the board
// passes them on only while its readout is on, so a wrong window, depth or readout state shows
// as a failed grab.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/personality_aptina.h"
#include "support/family_stream_test.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;

int Images(Arrivals& a) {
    std::lock_guard lock(a.mtx);
    return a.Count(EVENT_IMAGE);
}

class AptinaStreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, uint32_t nGeneration, uint32_t nBayer) {
        sim::CameraConfig c = Config(sim::BoardClass::Cmos, 1, 2, nPid);
        c.nEndpoint = 2;
        c.wReadyWord = 0;
        return OpenFamily(f, c, std::make_unique<sim::AptinaPersonality>(nGeneration, nBayer, f == Family::Cmos05));
    }

};

TEST_F(AptinaStreamSim, GenerationThreePullsFullFramesAtEightBits) {
    ASSERT_NE(Camera(Family::Cmos07, 0xB133, 3, 0), nullptr);
    PullTwo(1280, 960);
    ExpectSent(1280u * 960u);
}

TEST_F(AptinaStreamSim, FirstGenerationPushesBinnedImages) {
    ASSERT_NE(Camera(Family::Cmos03, 0xB124, 1, 4), nullptr);
    ASSERT_EQ(Orvalix_put_eSize(h_, 1), S_OK);
    Arrivals a;
    ASSERT_NO_FATAL_FAILURE(PushTwo(a, 640, 480));
    ExpectSent(640u * 480u);
}

// At 12 bits the board sends two bytes a sample and every raw frame the application sees carries
// the samples rotated into the word's upper bits.
TEST_F(AptinaStreamSim, TwelveBitFramesArriveRotated) {
    ASSERT_NE(Camera(Family::Cmos09, 0x1004, 3, 4), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    struct Raw {
        std::mutex mtx;
        std::vector<uint16_t> samples;
        static void OnRaw(const void* p, const int*, unsigned char, void* pCtx) {
            auto* r = static_cast<Raw*>(pCtx);
            std::lock_guard lock(r->mtx);
            if (!r->samples.empty()) return;
            r->samples.resize(size_t{1280} * 960);
            std::memcpy(r->samples.data(), p, r->samples.size() * 2);
        }
    } raw;
    pCamera_->put_RawDataCallback(&Raw::OnRaw, &raw);
    PullTwo(1280, 960);
    ExpectSent(1280u * 960u * 2u);
    std::lock_guard lock(raw.mtx);
    ASSERT_FALSE(raw.samples.empty());
    bool bHigh = false;
    for (const uint16_t v : raw.samples) {
        ASSERT_EQ(v & 0xF, 0);  // the 12 bits moved up by four
        bHigh = bHigh || v >= 0x1000;
    }
    EXPECT_TRUE(bHigh);
}

TEST_F(AptinaStreamSim, RegionChangeWhileStreamingGivesFramesOfTheNewSize) {
    ASSERT_NE(Camera(Family::Cmos03, 0xB124, 1, 4), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_put_Roi(h_, 100, 50, 320, 240), S_OK);
    const int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 320u * 240u);
    std::vector<uint8_t> image(size_t{320} * 3 * 240);
    unsigned w = 0, h = 0;
    EXPECT_EQ(Orvalix_PullImage(h_, image.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

// Generation 3 in trigger mode: the readout stays off until a trigger, which delivers one frame.
TEST_F(AptinaStreamSim, SoftwareTriggerDeliversFramesOnlyWhenTriggered) {
    ASSERT_NE(Camera(Family::Cmos04, 0xB134, 3, 4), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_TRIGGER, 1), S_OK);
    cam_->WithState([](sim::CameraState& s) {
        EXPECT_EQ(s.nRun, 0);
        EXPECT_EQ(s.nFrameOutput, 0);
    });
    EXPECT_EQ(Orvalix_Trigger(h_, 2), E_INVALIDARG);  // one frame per trigger
    const int nBefore = Images(a);
    ASSERT_EQ(Orvalix_Trigger(h_, 1), S_OK);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 1; }));
    // After the triggered frame the readout is off again.
    for (int i = 0; i < 3000 && cam_->WithState([](sim::CameraState& s) { return s.nRun; }) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cam_->WithState([](sim::CameraState& s) { return s.nRun; }), 0);
    // Back to video: frames flow again.
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_TRIGGER, 0), S_OK);
    const int nVideo = Images(a);
    ASSERT_TRUE(a.Wait([nVideo](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nVideo + 2; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

}  // namespace
}  // namespace orvalix::usb::test
