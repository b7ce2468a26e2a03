// A library short of memory or threads, through the exported calls on the simulated camera: the
// seam makes one buffer or thread acquisition fail. The operation that needed it fails cleanly and
// leaves nothing behind, or, in the middle of a stream, only that frame or still is lost.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/resource_seam.h"
#include "orvalix.h"
#include "sim/product_presets.h"
#include "sim/testbed.h"
#include "support/fd_count.h"
#include "support/stream_arrivals.h"
#include "support/thread_count.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::test {
namespace {

constexpr size_t kImageBytes = size_t{1920} * 3 * 1200;  // the largest image of the cameras used here

// Pushed images and stills, and the push with no image that ends a push stream.
struct PushSink {
    Arrivals a;
    int nStills = 0;
    bool bEnded = false;
    static void OnPush(const void* pImage, const BITMAPINFOHEADER* pHeader, int bStill, void* pCtx) {
        auto* s = static_cast<PushSink*>(pCtx);
        {
            std::lock_guard lock(s->a.mtx);
            if (!pImage && !pHeader) s->bEnded = true;
            if (pImage && bStill) ++s->nStills;
        }
        Arrivals::OnPush(pImage, pHeader, bStill, &s->a);
    }
};

class Exhaustion : public ::testing::Test {
protected:
    virtual const char* PresetName() const { return "ProdSony05"; }
    void SetUp() override {
        const sim::ProductPreset* pPreset = sim::FindPreset(PresetName());
        ASSERT_NE(pPreset, nullptr);
        config_ = usb::test::Config(sim::BoardClass::Sony, 1, 2);
        sim::ApplyPreset(*pPreset, config_);
        cam_ = &testbed_->AddCamera(config_, pPreset->pfnPersonality());
        id_ = usb::test::IdOf(config_);
        // Settle the libraries' own helper threads before counting.
        Open();
        Close();
        nThreads0_ = SettledThreadCount();
        nFds0_ = CountFds();
    }
    void TearDown() override {
        DisarmSeams();
        if (h_) Close();
    }
    void Open() {
        h_ = Selvarion_Open(id_.c_str());
        ASSERT_NE(h_, nullptr);
    }
    void Close() {
        Selvarion_Close(h_);
        h_ = nullptr;
    }
    int StartPull(Arrivals& a) { return Selvarion_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a); }
    int StartPush(PushSink& s) { return Selvarion_StartPushMode(h_, &PushSink::OnPush, &s); }
    // Waits for n more images, pulling each in pull mode so that the pull queue never fills.
    bool MoreImages(Arrivals& a, int n) {
        std::vector<uint8_t> image(kImageBytes);
        for (int i = 0; i < n; ++i) {
            const int nSeen = a.nImages + a.Count(EVENT_IMAGE);
            if (!a.Wait([&](Arrivals& x) { return x.nImages + x.Count(EVENT_IMAGE) > nSeen; })) return false;
            unsigned w = 0, h = 0;
            (void)Selvarion_PullImage(h_, image.data(), 24, &w, &h);
        }
        return true;
    }
    // Threads of an open camera that has streamed once: its pipeline workers live with the object.
    int ThreadsAfterAStream() {
        EXPECT_EQ(StartPull(aFirst_), S_OK);
        EXPECT_TRUE(MoreImages(aFirst_, 1));
        EXPECT_EQ(Selvarion_Stop(h_), S_OK);
        return SettledThreadCount();
    }
    static int TerminalEvents(Arrivals& a) {
        return a.Count(EVENT_ERROR) + a.Count(EVENT_DISCONNECTED) + a.Count(EVENT_NOFRAMETIMEOUT);
    }
    // The handle streams again, and once closed the process holds what it held before the test.
    void ExpectStreamsThenNothingLeft() {
        DisarmSeams();
        if (!h_) Open();
        Arrivals a;
        ASSERT_EQ(StartPull(a), S_OK);
        EXPECT_TRUE(MoreImages(a, 2));
        EXPECT_EQ(Selvarion_Stop(h_), S_OK);
        Close();
        EXPECT_EQ(ThreadCountReaching(nThreads0_), nThreads0_);
        EXPECT_EQ(FdCountReaching(nFds0_), nFds0_);
    }

    std::unique_ptr<sim::Testbed> testbed_ = std::make_unique<sim::Testbed>();
    sim::CameraConfig config_;
    sim::SimCamera* cam_ = nullptr;
    std::string id_;
    OrvalixT* h_ = nullptr;
    // The camera keeps a pull stream's event callback for a later start without one: its context
    // lives as long as the handle.
    Arrivals aFirst_;
    int nThreads0_ = 0;
    int nFds0_ = 0;
};

TEST_F(Exhaustion, OpenShortOfAFrameBufferReturnsNullAndLeavesNothing) {
    for (int nSkip = 0; nSkip < 3; ++nSkip) {
        SCOPED_TRACE(nSkip);
        ArmSeam(SeamResource::FrameBuffer, nSkip, 1);
        EXPECT_EQ(Selvarion_Open(id_.c_str()), nullptr);
        EXPECT_EQ(SeamFailuresLeft(SeamResource::FrameBuffer), 0);
        EXPECT_EQ(ThreadCountReaching(nThreads0_), nThreads0_);
        EXPECT_EQ(FdCountReaching(nFds0_), nFds0_);
    }
    ExpectStreamsThenNothingLeft();
}

struct StartCase {
    const char* pszName;
    SeamResource eResource;
    int nSkip;  // acquisitions of the kind that succeed first
    bool bPush;
    int nExpected;
};

class ExhaustedStart : public Exhaustion, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ExhaustedStart, FailsAndLeavesNothingBehind) {
    const StartCase& c = GetParam();
    Open();
    const int nThreadsOpen = ThreadsAfterAStream();
    const int nFdsOpen = CountFds();
    ArmSeam(c.eResource, c.nSkip, 1);
    PushSink s;
    Arrivals a;
    EXPECT_EQ(c.bPush ? StartPush(s) : StartPull(a), c.nExpected);
    EXPECT_EQ(SeamFailuresLeft(c.eResource), 0);
    EXPECT_EQ(ThreadCountReaching(nThreadsOpen), nThreadsOpen);
    EXPECT_EQ(FdCountReaching(nFdsOpen), nFdsOpen);  // the device the start opened is closed again
    EXPECT_EQ(a.Count(EVENT_IMAGE) + TerminalEvents(a), 0);
    EXPECT_EQ(s.a.nImages, 0);
    EXPECT_FALSE(s.bEnded);
    ExpectStreamsThenNothingLeft();
}

const StartCase kStartCases[] = {
    {"FirstPullRecord", SeamResource::PullRecord, 0, false, E_OUTOFMEMORY},
    {"LastPullRecord", SeamResource::PullRecord, 2, false, E_OUTOFMEMORY},
    {"CaptureThreadInPullMode", SeamResource::Thread, 0, false, E_FAIL},
    {"DeliveryThreadInPullMode", SeamResource::Thread, 1, false, E_FAIL},
    {"CaptureThreadInPushMode", SeamResource::Thread, 0, true, E_FAIL},
    {"DeliveryThreadInPushMode", SeamResource::Thread, 1, true, E_FAIL},
};

INSTANTIATE_TEST_SUITE_P(Exhaustion, ExhaustedStart, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.pszName); });

TEST_F(Exhaustion, RestartShortOfAThreadFailsAndStopCleansUp) {
    Open();
    Arrivals a;
    ASSERT_EQ(StartPull(a), S_OK);
    ASSERT_TRUE(MoreImages(a, 1));
    ArmSeam(SeamResource::Thread, 1, 1);  // the delivery thread of the restarted stream
    EXPECT_EQ(Selvarion_put_Roi(h_, 0, 0, 640, 480), E_FAIL);
    EXPECT_EQ(SeamFailuresLeft(SeamResource::Thread), 0);
    EXPECT_EQ(Selvarion_Stop(h_), S_OK);
    EXPECT_EQ(TerminalEvents(a), 0);
    ExpectStreamsThenNothingLeft();
}

struct StillCase {
    const char* pszName;
    bool bPush;
    unsigned nIndex;  // 0 the video resolution, 1 a smaller still resolution
};

class ExhaustedStill : public Exhaustion, public ::testing::WithParamInterface<StillCase> {
protected:
    const char* PresetName() const override { return "ProdSony02"; }  // a camera with still resolutions
    int Stills(PushSink& s, Arrivals& a) { return GetParam().bPush ? s.nStills : a.Count(EVENT_STILLIMAGE); }
};

TEST_P(ExhaustedStill, DropsThatStillAndTheStreamGoesOn) {
    const StillCase& c = GetParam();
    Open();
    PushSink s;
    Arrivals& a = s.a;  // pushed images, or the events of pull mode
    ASSERT_EQ(c.bPush ? StartPush(s) : StartPull(a), S_OK);
    ASSERT_TRUE(MoreImages(a, 1));
    ArmSeam(SeamResource::StillBuffer, 0, 1);
    ASSERT_EQ(Selvarion_Snap(h_, c.nIndex), S_OK);
    // The stream goes on past the lost still.
    EXPECT_TRUE(MoreImages(a, 3));
    EXPECT_EQ(SeamFailuresLeft(SeamResource::StillBuffer), 0);
    {
        std::lock_guard lock(a.mtx);
        EXPECT_EQ(Stills(s, a), 0);
        EXPECT_EQ(TerminalEvents(a), 0);
        EXPECT_FALSE(s.bEnded);
    }
    // The next still is made.
    ASSERT_EQ(Selvarion_Snap(h_, c.nIndex), S_OK);
    EXPECT_TRUE(a.Wait([&](Arrivals&) { return Stills(s, a) == 1; }));
    if (!c.bPush) {
        std::vector<uint8_t> image(kImageBytes);
        unsigned w = 0, h = 0;
        EXPECT_EQ(Selvarion_PullStillImage(h_, image.data(), 24, &w, &h), S_OK);
        int nW = 0, nH = 0;
        ASSERT_EQ(Selvarion_get_StillResolution(h_, c.nIndex, &nW, &nH), S_OK);
        EXPECT_EQ(w, static_cast<unsigned>(nW));
    }
    EXPECT_EQ(Selvarion_Stop(h_), S_OK);
    {
        std::lock_guard lock(a.mtx);
        EXPECT_EQ(TerminalEvents(a), 0);
    }
    ExpectStreamsThenNothingLeft();
}

const StillCase kStillCases[] = {
    {"PullAtTheVideoResolution", false, 0},
    {"PullAtAnotherResolution", false, 1},
    {"PushAtAnotherResolution", true, 1},
};

INSTANTIATE_TEST_SUITE_P(Exhaustion, ExhaustedStill, ::testing::ValuesIn(kStillCases),
                         [](const ::testing::TestParamInfo<StillCase>& i) { return std::string(i.param.pszName); });

TEST_F(Exhaustion, PushBufferShortOfMemoryEndsTheStreamAndItsThreads) {
    Open();
    // The process's threads while a push stream runs.
    int nStreaming = 0;
    {
        PushSink s;
        ASSERT_EQ(StartPush(s), S_OK);
        ASSERT_TRUE(MoreImages(s.a, 2));
        nStreaming = SettledThreadCount();
        EXPECT_EQ(Selvarion_Stop(h_), S_OK);
    }
    ArmSeam(SeamResource::PushBuffer, 0, 1);
    PushSink s;
    ASSERT_EQ(StartPush(s), S_OK);
    EXPECT_TRUE(s.a.Wait([&](Arrivals&) { return s.bEnded; }));
    EXPECT_EQ(SeamFailuresLeft(SeamResource::PushBuffer), 0);
    EXPECT_EQ(s.a.nImages, 0);
    // Both streaming threads have ended before the application stops the stream.
    EXPECT_EQ(ThreadCountReaching(nStreaming - 2), nStreaming - 2);
    EXPECT_EQ(Selvarion_Stop(h_), S_OK);
    ExpectStreamsThenNothingLeft();
}

}  // namespace
}  // namespace orvalix::test
