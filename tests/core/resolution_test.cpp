// Resolution, still size, region of interest, speed, bit depth and pixel format of the camera
// object, on a camera whose frame grab is scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/pm_qos.h"
#include "core/raw_formats.h"
#include "orvalix.h"
#include "pipeline/image_pipeline.h"
#include "support/test_camera.h"
#include "support/wait_for.h"

using namespace orvalix;
using test::MakeTestModel;
using test::TestCamera;

namespace {

using test::WaitFor;

using namespace std::chrono_literals;

// An all-zero RECT stands for "no region" in these tests, so comparing with RECT{} asks whether a
// region is stored.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A device whose board generation is configurable and which counts capture starts.
class FamilyDevice : public CEzusbCmos {
public:
    explicit FamilyDevice(const OrvalixModelInfoV2* pModel) : CEzusbCmos(0x5000, 1, pModel, "vx-1-2-1351-3460") {}
    bool IsLegacyBoard() override { return bLegacy.load(); }
    // The running count doubles as a generation number: the first start makes it 1, and
    // RecordingHelper stamps it on each frame it records, so a frame can be matched to the capture
    // run that grabbed it.
    void OnCaptureStart() override { ++nCaptureStarts; }
    std::atomic<bool> bLegacy{false};
    std::atomic<int> nCaptureStarts{0};
};

// The scripted helper, recording the region each frame was grabbed with and the hook calls.
class RecordingHelper : public test::ScriptedHelper {
public:
    // The base takes the same device, and fam keeps it under its derived type so that the start
    // counter can be read. The device must outlive the helper.
    RecordingHelper(FamilyDevice& dev, const OrvalixModelInfoV2& model) : ScriptedHelper(dev, model), fam(dev) {}
    void ApplyPendingRoi(OrvalixFrameBuffer* pFrame) override {
        // The base call comes first because the region is read from the frame after it. It runs
        // outside mtx, which guards just the recorded lists.
        ScriptedHelper::ApplyPendingRoi(pFrame);
        std::lock_guard lock(mtx);
        // rcRoi is copied in the order left, top, right, bottom, the order RECT is initialised in.
        aFrames.push_back({fam.nCaptureStarts.load(),
                           RECT{pFrame->rcRoi[0], pFrame->rcRoi[1], pFrame->rcRoi[2], pFrame->rcRoi[3]}});
    }
    // As the families do: the level is stored; legacy boards take it at the next sensor start.
    void SetSpeed(uint16_t nLevel, bool bForce) override {
        // The lists are locked because hooks can run on a streaming thread while the test thread
        // reads them.
        std::lock_guard lock(mtx);
        aSpeedCalls.push_back({nLevel, bForce});
        nSpeed = nLevel;
    }
    // Records the request and does nothing else: true asks for a deep format, false for an 8-bit
    // one, as the pixel format test shows.
    void SetBitDepth(bool bHigh) override {
        std::lock_guard lock(mtx);
        aBitDepthCalls.push_back(bHigh);
    }
    struct Frame {
        int nGeneration;
        RECT rcRoi;
    };
    // Returns a copy made under the lock, so a test can loop over it while the capture thread goes
    // on appending.
    std::vector<Frame> Frames() {
        std::lock_guard lock(mtx);
        return aFrames;
    }
    std::vector<std::pair<uint16_t, bool>> SpeedCalls() {
        std::lock_guard lock(mtx);
        return aSpeedCalls;
    }

    FamilyDevice& fam;
    std::mutex mtx;
    std::vector<Frame> aFrames;
    std::vector<std::pair<uint16_t, bool>> aSpeedCalls;
    std::vector<bool> aBitDepthCalls;
};

// Receiver for push mode, handed to the camera as the callback's context pointer. The camera keeps
// using it until the stream stops, so it must live at least that long.
struct PushSink {
    std::atomic<int> nFrames{0};
    // Optional hook that runs inside the callback. It has no lock, so set it before the stream
    // starts.
    std::function<void()> onFrame;
    static void Callback(const void* pImage, const BITMAPINFOHEADER*, int, void* pCtx) {
        auto* s = static_cast<PushSink*>(pCtx);
        // A call without an image is no frame: it neither runs the hook nor counts.
        if (!pImage) return;
        // The hook runs before the count goes up, so a test that has seen nFrames reach 1 knows
        // that the hook for the first frame has finished and its results can be read.
        if (s->onFrame) s->onFrame();
        ++s->nFrames;
    }
};

// A TestCamera over the recording device and helper.
struct Rig {
    // A nMaxSpeed of 0 makes a camera without a speed setting. The camera gets the address of the
    // Rig's own model record, so a test can edit r.model afterwards and the getters follow.
    explicit Rig(uint64_t nFlags = MFLAG_RAW8, uint32_t nMaxSpeed = 0) : model(Model(nFlags, nMaxSpeed)), cam(&model),
                                                                       dev(&model), helper(dev, model) {
        // TestCamera is redirected to the recording device and helper here, before any call is
        // made, so that the start counts, regions and hook calls seen by the tests come from these
        // two.
        cam.pUsbDevice = &dev;
        cam.pHelper = &helper;
    }
    // The destructor body runs before the members are destroyed, so the streaming threads end
    // while dev and helper still exist. A sink declared after the Rig in a test is destroyed
    // before this runs, which is why such tests call Stop themselves.
    ~Rig() { cam.Stop(); }
    static OrvalixModelInfoV2 Model(uint64_t nFlags, uint32_t nMaxSpeed) {
        OrvalixModelInfoV2 m = MakeTestModel(nFlags);
        m.nMaxSpeed = nMaxSpeed;
        return m;
    }
    int Start(PushSink& sink) { return Orvalix_StartPushMode(cam.Handle(), PushSink::Callback, &sink); }
    RECT Roi() { return dev.GetRoi(); }
    // The capture thread counts its start before its first grab; a grab that begins after a call
    // returned therefore shows whether that call restarted the capture.
    int CaptureStartsAfterNextGrab() {
        // Waits for one frame more than were recorded on entry: with 5 recorded it returns once
        // there are 6. If none comes, the expectation fails and the current count is still
        // returned.
        const size_t n = helper.Frames().size();
        EXPECT_TRUE(WaitFor([&] { return helper.Frames().size() > n; }));
        return dev.nCaptureStarts.load();
    }

    // The order of these members matters: cam and dev take the address of model, and helper takes
    // dev, so each must be declared after what it refers to.
    OrvalixModelInfoV2 model;
    TestCamera cam;
    FamilyDevice dev;
    RecordingHelper helper;
};

class ResolutionTest : public ::testing::Test {
protected:
    // Points the latency setting at a path that does not exist, so that streaming in these tests
    // leaves the machine's own power management alone.
    void SetUp() override { SetPmQosPathForTest("/nonexistent/cpu_dma_latency"); }
};

}  // namespace

TEST_F(ResolutionTest, ResolutionGettersFollowTheModelRecord) {
    // The tests rely on this table: entry 0 is 64 x 48, entry 1 is 32 x 24 and entry 2 is 64 x 24.
    // The count is 3, and a further 16 x 12 entry lies behind it to prove that the count, not the
    // table, sets the limit.
    Rig r;
    EXPECT_EQ(r.cam.get_ResolutionNumber(), 3);
    int w = -1, h = -1;
    ASSERT_EQ(r.cam.get_Resolution(2, &w, &h), S_OK);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 24);
    // Either output pointer may be null; the other value is still written.
    EXPECT_EQ(r.cam.get_Resolution(1, nullptr, &h), S_OK);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(r.cam.get_Resolution(3, &w, &h), E_INVALIDARG);  // in the table, beyond the model's count
    int n = 0, d = 0;
    ASSERT_EQ(r.cam.get_ResolutionRatio(1, &n, &d), S_OK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(r.cam.get_ResolutionRatio(3, &n, &d), E_INVALIDARG);
    // Starts outside the valid range, so that reading 0 afterwards proves the getter wrote it.
    unsigned idx = 9;
    EXPECT_EQ(r.cam.get_eSize(nullptr), E_POINTER);
    ASSERT_EQ(r.cam.get_eSize(&idx), S_OK);
    EXPECT_EQ(idx, 0u);
    ASSERT_EQ(r.cam.get_Size(&w, &h), S_OK);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
}

TEST_F(ResolutionTest, SizeSelectionAndTheRegionItDrops) {
    Rig r;
    ASSERT_EQ(r.cam.put_Roi(2, 2, 16, 16), S_OK);
    EXPECT_EQ(r.cam.put_eSize(0), S_OK);  // the current index keeps the region
    // The region is stored as edges, not as a size: x 2 plus width 16 gives a right edge of 18,
    // and the bottom edge follows in the same way.
    EXPECT_TRUE(SameRect(r.Roi(), RECT{2, 2, 18, 18}));
    EXPECT_EQ(r.cam.put_eSize(3), E_INVALIDARG);
    ASSERT_EQ(r.cam.put_eSize(1), S_OK);  // another index clears it
    EXPECT_TRUE(SameRect(r.Roi(), RECT{}));
    // put_Roi had raised this flag for the stored region; dropping the region must lower it too,
    // or a change would stay pending with nothing behind it.
    EXPECT_EQ(r.dev.bRoiChanged.load(), 0);
    unsigned idx = 0;
    r.cam.get_eSize(&idx);
    EXPECT_EQ(idx, 1u);

    // A zero dimension matches anything. Width 64 fits entries 0 and 2 and the lower index wins;
    // below, height 24 fits entries 1 and 2 and gives 1. With both zero there is nothing to search
    // for.
    EXPECT_EQ(r.cam.put_Size(64, 0), S_OK);  // the first entry of that width
    r.cam.get_eSize(&idx);
    EXPECT_EQ(idx, 0u);
    EXPECT_EQ(r.cam.put_Size(0, 24), S_OK);
    r.cam.get_eSize(&idx);
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(r.cam.put_Size(0, 0), E_INVALIDARG);
    EXPECT_EQ(r.cam.put_Size(16, 12), E_INVALIDARG);  // beyond the model's count
}

TEST_F(ResolutionTest, SizeIsRefusedWhileStreaming) {
    Rig r;
    PushSink sink;
    ASSERT_EQ(r.Start(sink), S_OK);
    EXPECT_EQ(r.cam.put_eSize(1), E_UNEXPECTED);
    EXPECT_EQ(r.cam.put_eSize(0), E_UNEXPECTED);  // the streaming test comes before the equality test
    // 32 x 24 is a valid entry, so the refusal comes from the running stream and not from the
    // size.
    EXPECT_EQ(r.cam.put_Size(32, 24), E_UNEXPECTED);
    r.cam.Stop();
    EXPECT_EQ(r.cam.put_eSize(1), S_OK);
}

TEST_F(ResolutionTest, StillSizes) {
    Rig r;
    // Stills use the first entries of the same table, here 0 and 1, under a count of their own.
    EXPECT_EQ(r.cam.get_StillResolutionNumber(), 2);
    int w = 0, h = 0;
    ASSERT_EQ(r.cam.get_StillResolution(1, &w, &h), S_OK);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(r.cam.get_StillResolution(2, &w, &h), E_INVALIDARG);
    EXPECT_EQ(r.cam.put_eStillSize(2), E_INVALIDARG);
    ASSERT_EQ(r.cam.put_eStillSize(1), S_OK);
    unsigned idx = 0;
    EXPECT_EQ(r.cam.get_eStillSize(nullptr), E_POINTER);
    ASSERT_EQ(r.cam.get_eStillSize(&idx), S_OK);
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(r.cam.put_StillSize(64, 24), E_INVALIDARG);  // a preview size beyond the still ones
    EXPECT_EQ(r.cam.put_StillSize(64, 0), S_OK);
    ASSERT_EQ(r.cam.get_StillSize(&w, &h), S_OK);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);

    PushSink sink;  // allowed while streaming
    ASSERT_EQ(r.Start(sink), S_OK);
    EXPECT_EQ(r.cam.put_eStillSize(1), S_OK);
    r.cam.Stop();

    // The camera reads the record at each call. With the still count at 0, the index 1 selected
    // before is out of range, and both getters report that instead of using it.
    r.model.nStillCount = 0;
    EXPECT_EQ(r.cam.get_eStillSize(&idx), E_INVALIDARG);
    EXPECT_EQ(r.cam.get_StillSize(&w, &h), E_INVALIDARG);
}

// W x H = 64 x 48 at index 0.
TEST_F(ResolutionTest, RegionTable) {
    // The arguments of put_Roi, its expected result and the edges the device should then hold; an
    // empty rectangle means no region.
    struct Case {
        unsigned x, y, w, h;
        int hr;
        RECT stored;
    };
    // The rows pin the rules: an odd x is refused, each side is at least 16, and the region ends
    // within the frame, so 48 + 16 = 64 passes and 50 + 16 = 66 fails. A zero size clears the
    // region just with zero offsets. The huge values guard against wrapping: in 32 bits 0xFFFFFFFE
    // + 16 is 14, which a plain check of the sum would accept.
    const Case cases[] = {
        {2, 2, 16, 16, S_OK, {2, 2, 18, 18}},
        {48, 0, 16, 16, S_OK, {48, 0, 64, 16}},  // W - 16
        {0, 32, 64, 16, S_OK, {0, 32, 64, 48}},
        {0, 0, 64, 48, S_OK, {}},  // the full frame is no region
        {0, 0, 0, 0, S_OK, {}},
        {1, 0, 16, 16, E_INVALIDARG, {}},
        {0, 0, 14, 16, E_INVALIDARG, {}},
        {0, 0, 16, 14, E_INVALIDARG, {}},
        {50, 0, 16, 16, E_INVALIDARG, {}},  // W - 14
        {0, 34, 16, 16, E_INVALIDARG, {}},
        {64, 0, 16, 16, E_INVALIDARG, {}},
        {0, 48, 16, 16, E_INVALIDARG, {}},
        {0, 0, 66, 16, E_INVALIDARG, {}},
        {0, 0, 16, 50, E_INVALIDARG, {}},
        {2, 0, 0, 0, E_INVALIDARG, {}},
        {0xFFFFFFFE, 0, 16, 16, E_INVALIDARG, {}},
        {2, 0, 0xFFFFFFFE, 16, E_INVALIDARG, {}},
        {2, 2, 0xFFFFFFF0, 0xFFFFFFF0, E_INVALIDARG, {}},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, E_INVALIDARG, {}},
    };
    for (const Case& c : cases) {
        // A new camera for each row, so that no region or flag is left from the row before.
        Rig r;
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        EXPECT_EQ(r.cam.put_Roi(c.x, c.y, c.w, c.h), c.hr);
        EXPECT_TRUE(SameRect(r.Roi(), c.stored));
        // The conditional covers the whole condition: 1 is expected when the call succeeded and
        // left a region, else 0. Clearing a region that was never set therefore raises no flag.
        EXPECT_EQ(r.dev.bRoiChanged.load(), c.hr == S_OK && !SameRect(c.stored, RECT{}) ? 1 : 0);
        unsigned x = 1, y = 1, w = 1, h = 1;
        ASSERT_EQ(r.cam.get_Roi(&x, &y, &w, &h), S_OK);
        // Without a region the getter reports the full frame at offset 0, not zeros.
        if (SameRect(r.Roi(), RECT{})) {
            EXPECT_EQ(x, 0u);
            EXPECT_EQ(y, 0u);
            EXPECT_EQ(w, 64u);
            EXPECT_EQ(h, 48u);
        } else {
            EXPECT_EQ(x, c.x);
            EXPECT_EQ(y, c.y);
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
}

TEST_F(ResolutionTest, RegionIsCheckedAgainstTheCurrentResolution) {
    Rig r;
    ASSERT_EQ(r.cam.put_eSize(1), S_OK);  // 32 x 24
    // Fits exactly: 16 + 16 = 32 and 8 + 16 = 24. The next call ends at 18 + 16 = 34 and is
    // refused, although it would fit the 64 x 48 entry.
    EXPECT_EQ(r.cam.put_Roi(16, 8, 16, 16), S_OK);
    EXPECT_EQ(r.cam.put_Roi(18, 0, 16, 16), E_INVALIDARG);
    // The full frame of the current resolution clears the region set above, just as four zeros do.
    EXPECT_EQ(r.cam.put_Roi(0, 0, 32, 24), S_OK);
    EXPECT_TRUE(SameRect(r.Roi(), RECT{}));
    unsigned w = 0, h = 0;
    r.cam.get_Roi(nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 24u);
}

TEST_F(ResolutionTest, RegionWhileStreamingRestartsTheCaptureWithTheRegion) {
    Rig r;
    PushSink sink;
    ASSERT_EQ(r.Start(sink), S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.nFrames.load() >= 2; }));
    // The baseline: one start so far, so the frames grabbed up to here belong to generation 1.
    ASSERT_EQ(r.CaptureStartsAfterNextGrab(), 1);

    ASSERT_EQ(r.cam.put_Roi(2, 4, 32, 16), S_OK);
    EXPECT_EQ(r.CaptureStartsAfterNextGrab(), 2);
    EXPECT_EQ(r.cam.nOpenSensor.load(), 1);  // the sensor keeps running
    EXPECT_EQ(r.cam.nCloseSensor.load(), 0);
    // The edges for x 2, y 4, width 32, height 16: 2 + 32 = 34 and 4 + 16 = 20.
    const RECT rcNew{2, 4, 34, 20};
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& f : r.helper.Frames())
            if (f.nGeneration == 2) return true;
        return false;
    }));
    // Every recorded frame of the second run must carry the region, the first one included, so the
    // region has to be in place before the restarted capture grabs.
    for (const auto& f : r.helper.Frames())
        if (f.nGeneration == 2) {
            EXPECT_TRUE(SameRect(f.rcRoi, rcNew));
        }

    // The same region again: nothing happens.
    EXPECT_EQ(r.cam.put_Roi(2, 4, 32, 16), S_OK);
    EXPECT_EQ(r.CaptureStartsAfterNextGrab(), 2);
    // Back to the full frame: one more restart, frames without a region.
    ASSERT_EQ(r.cam.put_Roi(0, 0, 0, 0), S_OK);
    EXPECT_EQ(r.CaptureStartsAfterNextGrab(), 3);
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& f : r.helper.Frames())
            if (f.nGeneration == 3) return true;
        return false;
    }));
    for (const auto& f : r.helper.Frames())
        if (f.nGeneration == 3) {
            EXPECT_TRUE(SameRect(f.rcRoi, RECT{}));
        }
    // Grabs alone do not prove delivery, so the sink must also receive a new image after the
    // restarts.
    const int n = sink.nFrames.load();
    EXPECT_TRUE(WaitFor([&] { return sink.nFrames.load() > n; }));
    r.cam.Stop();  // before the sink the callback uses goes away
}

TEST_F(ResolutionTest, RestartingChangesFromACallbackAreRefused) {
    Rig r(MFLAG_RAW8, 3);
    // On a newer board put_Speed is applied live and needs no restart, so the speed call is one of
    // the restarting changes on a legacy board alone.
    r.dev.bLegacy = true;
    PushSink sink;
    std::atomic<int> nRoi{0}, nSpeed{0}, nFormat{0}, nCalls{0};
    sink.onFrame = [&] {
        // Just the first frame makes the calls; later frames return at once and show that the
        // stream survived them.
        if (nCalls++ != 0) return;
        nRoi = r.cam.put_Roi(2, 2, 16, 16);
        nSpeed = r.cam.put_Speed(2);
        nFormat = r.cam.SwitchPixelFormat(PIXFMT_RAW8);
    };
    ASSERT_EQ(r.Start(sink), S_OK);
    ASSERT_TRUE(WaitFor([&] { return sink.nFrames.load() >= 3; }));  // the stream goes on
    EXPECT_EQ(nRoi.load(), RPC_E_WRONG_THREAD);
    EXPECT_EQ(nSpeed.load(), RPC_E_WRONG_THREAD);
    EXPECT_EQ(nFormat.load(), RPC_E_WRONG_THREAD);
    EXPECT_TRUE(SameRect(r.Roi(), RECT{}));  // nothing changed
    EXPECT_TRUE(r.helper.SpeedCalls().empty());
    EXPECT_EQ(r.CaptureStartsAfterNextGrab(), 1);
    r.cam.Stop();  // before the sink the callback uses goes away
}

TEST_F(ResolutionTest, SpeedWithoutASpeedSetting) {
    Rig r(MFLAG_RAW8, 0);
    unsigned short s = 7;
    EXPECT_EQ(r.cam.get_MaxSpeed(), 0);
    EXPECT_EQ(r.cam.put_Speed(1), E_UNEXPECTED);
    EXPECT_EQ(r.cam.get_Speed(&s), E_UNEXPECTED);
    // A failed getter leaves the caller's variable as it was.
    EXPECT_EQ(s, 7);
    EXPECT_TRUE(r.helper.SpeedCalls().empty());
}

TEST_F(ResolutionTest, SpeedIsClampedAndAppliedLiveOnNewerBoards) {
    Rig r(MFLAG_RAW8, 3);
    EXPECT_EQ(r.cam.get_MaxSpeed(), 3);
    // 9 is above the maximum of 3, so 3 is stored and 3 is what the hook receives.
    ASSERT_EQ(r.cam.put_Speed(9), S_OK);
    unsigned short s = 0;
    EXPECT_EQ(r.cam.get_Speed(nullptr), E_POINTER);
    ASSERT_EQ(r.cam.get_Speed(&s), S_OK);
    EXPECT_EQ(s, 3);

    PushSink sink;
    ASSERT_EQ(r.Start(sink), S_OK);
    ASSERT_EQ(r.cam.put_Speed(1), S_OK);
    ASSERT_EQ(r.cam.put_Speed(1), S_OK);  // the hook decides about repeats
    EXPECT_EQ(r.CaptureStartsAfterNextGrab(), 1);
    EXPECT_EQ(r.cam.nOpenSensor.load(), 1);
    using Calls = std::vector<std::pair<uint16_t, bool>>;
    // One entry per put_Speed call, the one before the start included: 9 arrives clamped as 3,
    // then 1 twice. None is forced.
    EXPECT_EQ(r.helper.SpeedCalls(), (Calls{{3, false}, {1, false}, {1, false}}));
    r.cam.Stop();  // before the sink the callback uses goes away
}

TEST_F(ResolutionTest, SpeedOnALegacyBoardReopensTheSensor) {
    Rig r(MFLAG_RAW8, 3);
    r.dev.bLegacy = true;
    PushSink sink;
    ASSERT_EQ(r.Start(sink), S_OK);
    ASSERT_EQ(r.cam.nOpenSensor.load(), 1);

    ASSERT_EQ(r.cam.put_Speed(0), S_OK);  // the current level: nothing
    EXPECT_EQ(r.cam.nCloseSensor.load(), 0);
    EXPECT_EQ(r.CaptureStartsAfterNextGrab(), 1);
    EXPECT_TRUE(r.helper.SpeedCalls().empty());

    ASSERT_EQ(r.cam.put_Speed(2), S_OK);
    // A legacy board takes the level through one close and one open of the sensor, and the capture
    // starts a second time with it.
    EXPECT_EQ(r.cam.nCloseSensor.load(), 1);
    EXPECT_EQ(r.cam.nOpenSensor.load(), 2);
    EXPECT_EQ(r.CaptureStartsAfterNextGrab(), 2);
    using Calls = std::vector<std::pair<uint16_t, bool>>;
    EXPECT_EQ(r.helper.SpeedCalls(), (Calls{{2, false}}));

    // Without the force argument, level 2 would be ignored here because it is already the current
    // one.
    ASSERT_EQ(r.cam.ApplySpeed(2, true), S_OK);  // forced: reopened at the same level
    EXPECT_EQ(r.cam.nOpenSensor.load(), 3);
    EXPECT_TRUE(WaitFor([&] { return sink.nFrames.load() >= 1; }));

    r.cam.bSensorFails = true;  // a reopen that fails is reported
    EXPECT_EQ(r.cam.put_Speed(1), E_FAIL);
    r.cam.Stop();  // before the sink the callback uses goes away
}

TEST_F(ResolutionTest, MaxBitDepthAndMonoModeFromTheFlags) {
    // hrMono is a yes or no given as a result code: S_OK for a mono camera, S_FALSE for a colour
    // one. S_FALSE is not a failure.
    struct Case {
        uint64_t nFlags;
        int nMaxBits;
        int hrMono;
    };
    // Without a deep format flag the answer is 8, and the mono flag does not alter the depth.
    const Case cases[] = {
        {MFLAG_RAW8, 8, S_FALSE},
        {MFLAG_RAW8 | MFLAG_MONO, 8, S_OK},
        {MFLAG_RAW8 | MFLAG_RAW10, 10, S_FALSE},
        {MFLAG_RAW8 | MFLAG_RAW12, 12, S_FALSE},
        {MFLAG_PIXFMT_9 | MFLAG_PIXFMT_10, 12, S_FALSE},
        {MFLAG_RAW8 | MFLAG_RAW14 | MFLAG_MONO, 14, S_OK},
        {MFLAG_RAW8 | MFLAG_RAW16, 16, S_FALSE},
        {MFLAG_RAW8 | MFLAG_PIXFMT_8, 8, S_FALSE},
        // Two deep formats (no product has them): the first deep flag in ascending order decides.
        {MFLAG_RAW8 | MFLAG_RAW10 | MFLAG_RAW14, 10, S_FALSE},
    };
    for (const Case& c : cases) {
        Rig r(c.nFlags);
        SCOPED_TRACE(c.nFlags);
        EXPECT_EQ(r.cam.get_MaxBitDepth(), c.nMaxBits);
        EXPECT_EQ(r.cam.get_MonoMode(), c.hrMono);
    }
}

TEST_F(ResolutionTest, RawFormatTable) {
    // nBayer 0 to 3 selects GBRG, RGGB, BGGR or GRBG for the raw formats. On a colour camera 4
    // means the order is not known yet; a mono camera answers YYYY with it, and formats with a
    // fixed code of their own do not need the order.
    struct Case {
        uint64_t nFlags;
        uint8_t nFormat;
        uint32_t nBayer;
        int hr;
        uint32_t nFourCC;
        uint32_t nBits;
    };
    const Case cases[] = {
        {MFLAG_RAW8, PIXFMT_RAW8, 0, S_OK, MakeFourCC("GBRG"), 8},
        {MFLAG_RAW8, PIXFMT_RAW10, 1, S_OK, MakeFourCC("RGGB"), 10},
        {MFLAG_RAW8, PIXFMT_RAW12, 2, S_OK, MakeFourCC("BGGR"), 12},
        {MFLAG_RAW8, PIXFMT_RAW14, 3, S_OK, MakeFourCC("GRBG"), 14},
        {MFLAG_RAW8, PIXFMT_RAW16, 1, S_OK, MakeFourCC("RGGB"), 16},
        {MFLAG_RAW8 | MFLAG_MONO, PIXFMT_RAW12, 4, S_OK, MakeFourCC("YYYY"), 12},
        {MFLAG_RAW8, PIXFMT_YUV411, 4, S_OK, MakeFourCC("Y411"), 12},
        {MFLAG_RAW8, PIXFMT_VUYY, 4, S_OK, MakeFourCC("VUYY"), 16},
        {MFLAG_RAW8, PIXFMT_YUV444, 4, S_OK, MakeFourCC("Y444"), 24},
        {MFLAG_RAW8, PIXFMT_RGB888, 4, S_OK, MakeFourCC("RGB8"), 24},
        {MFLAG_RAW8, PIXFMT_GMCY8, 4, S_OK, MakeFourCC("RGGB"), 8},
        {MFLAG_RAW8, PIXFMT_GMCY12, 4, S_OK, MakeFourCC("RGGB"), 12},
        {MFLAG_RAW8, PIXFMT_UYVY, 4, S_OK, MakeFourCC("UYVY"), 12},
        {MFLAG_RAW8, 12, 0, E_UNEXPECTED, 0, 0},
        {MFLAG_RAW8 | MFLAG_MONO, 200, 4, E_UNEXPECTED, 0, 0},
    };
    for (const Case& c : cases) {
        Rig r(c.nFlags);
        // The cast makes the trace show a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << int(c.nFormat));
        r.helper.nPixelFormat = c.nFormat;
        r.helper.nBayer = c.nBayer;
        unsigned f = 0xDEAD, b = 0xDEAD;
        ASSERT_EQ(r.cam.get_RawFormat(&f, &b), c.hr);
        // For a refused format the outputs are not checked, since the table holds no meaningful
        // values for them.
        if (c.hr != S_OK) continue;
        EXPECT_EQ(f, c.nFourCC);
        EXPECT_EQ(b, c.nBits);
        EXPECT_EQ(r.cam.get_RawFormat(nullptr, &b), S_OK);
    }
}

TEST_F(ResolutionTest, RawFormatOpensTheCameraWhileTheBayerOrderIsUnknown) {
    Rig r;
    r.helper.nPixelFormat = PIXFMT_RAW8;
    r.helper.nBayer = 4;
    unsigned f = 0, b = 0;
    EXPECT_EQ(r.cam.get_RawFormat(&f, &b), E_UNEXPECTED);  // still unknown after the open
    // With an unknown order the getter opens the camera once to learn it. The scripted open leaves
    // nBayer at 4, so the call still fails afterwards.
    EXPECT_EQ(r.helper.nEnsureOpen.load(), 1);
}

TEST_F(ResolutionTest, BitDepthReflectsThePixelFormat) {
    Rig r(MFLAG_RAW8 | MFLAG_RAW12);
    int v = 7;
    EXPECT_EQ(r.cam.get_BitDepth(nullptr), E_POINTER);
    ASSERT_EQ(r.cam.get_BitDepth(&v), S_OK);
    // The value is a switch, not a number of bits: 0 for 8 bits per sample and 1 for anything
    // deeper, so RAW10 and RAW16 both give 1. RGB888 gives 0 despite its 24 bits per pixel.
    EXPECT_EQ(v, 0);
    for (uint8_t f : {PIXFMT_RAW10, PIXFMT_RAW12, PIXFMT_RAW14, PIXFMT_RAW16, PIXFMT_GMCY12}) {
        r.helper.nPixelFormat = f;
        ASSERT_EQ(r.cam.get_BitDepth(&v), S_OK);
        EXPECT_EQ(v, 1);
    }
    r.helper.nPixelFormat = PIXFMT_RGB888;
    ASSERT_EQ(r.cam.get_BitDepth(&v), S_OK);
    EXPECT_EQ(v, 0);
}

TEST_F(ResolutionTest, PixelFormatSwitchSwapsTheRecordAndKeepsItsSettings) {
    for (const bool bStreaming : {false, true}) {
        SCOPED_TRACE(bStreaming);
        Rig r(MFLAG_RAW8 | MFLAG_RAW12);
        // Creates the 8-bit pipeline by hand, because in the idle pass no stream has done so.
        r.helper.CreatePipeline(nullptr, 0, 0);
        ASSERT_NE(r.helper.pPipeline8, nullptr);
        // Video and still get different methods, so a switch that mixed up the two or fell back to
        // one value would show.
        r.helper.pPipeline8->SetDemosaicMethods(DEMOSAIC_VNG, DEMOSAIC_AHD);
        PushSink sink;
        if (bStreaming) {
            ASSERT_EQ(r.Start(sink), S_OK);
            ASSERT_EQ(r.CaptureStartsAfterNextGrab(), 1);
        }

        ASSERT_EQ(r.cam.SwitchPixelFormat(PIXFMT_RAW12), S_OK);
        if (bStreaming) {
            EXPECT_EQ(r.CaptureStartsAfterNextGrab(), 2);
        }
        // One pipeline exists at a time: the switch to a deep format replaces pPipeline8 by
        // pPipeline16, and the switch back reverses it.
        ASSERT_EQ(r.helper.pPipeline8, nullptr);
        ASSERT_NE(r.helper.pPipeline16, nullptr);
        EXPECT_EQ(r.helper.pPipeline16->nDemosaicVideo.load(), uint32_t(DEMOSAIC_VNG));
        EXPECT_EQ(r.helper.nPixelFormat.load(), PIXFMT_RAW12);
        int v = 0;
        r.cam.get_BitDepth(&v);
        EXPECT_EQ(v, 1);
        ASSERT_EQ(r.cam.SwitchPixelFormat(PIXFMT_RAW8), S_OK);
        ASSERT_NE(r.helper.pPipeline8, nullptr);
        // The still method has now been carried over twice, from 8 to 16 bits and back.
        EXPECT_EQ(r.helper.pPipeline8->nDemosaicStill.load(), uint32_t(DEMOSAIC_AHD));
        // One hook call per switch: true for RAW12, then false for RAW8.
        EXPECT_EQ(r.helper.aBitDepthCalls, (std::vector<bool>{true, false}));
        if (bStreaming) {
            EXPECT_EQ(r.CaptureStartsAfterNextGrab(), 3);
        }
        // A format switch restarts the capture but not the sensor, so the single open is the one
        // from the start of the stream; an idle camera is not opened at all.
        EXPECT_EQ(r.cam.nOpenSensor.load(), bStreaming ? 1 : 0);
        if (bStreaming) {
            const int n = sink.nFrames.load();
            EXPECT_TRUE(WaitFor([&] { return sink.nFrames.load() > n; }));
        }
        r.cam.Stop();
    }
}
