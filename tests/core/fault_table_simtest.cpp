// Faults an application meets with a real camera, as one table: each is injected into the simulated
// camera at a stage of the stream (idle, start, streaming, stop), must end in the outcome the
// application is promised (a failed start, a disconnection event, or a stream that recovers by
// itself), and must leave nothing behind: afterwards a fresh open of the camera streams again and
// the process has the threads and file descriptors it had before.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvalix.h"
#include "sim/product_presets.h"
#include "sim/testbed.h"
#include "support/fd_count.h"
#include "support/stream_arrivals.h"
#include "support/thread_count.h"
#include "usb/usb_sim_fixture.h"
#include "usb/vendor_request.h"

namespace orvalix::test {
namespace {

using namespace std::chrono_literals;

bool Failed(int hr) { return hr < 0; }

constexpr unsigned kWidth = 1280, kHeight = 960;  // the camera's default resolution
constexpr size_t kImageBytes = size_t{kWidth} * 3 * kHeight;  // 24 bits, rows already a multiple of 4

class FaultTable : public ::testing::Test {
protected:
    void SetUp() override {
        const sim::ProductPreset* pPreset = sim::FindPreset("ProdSony05");
        ASSERT_NE(pPreset, nullptr);
        preset_ = pPreset;
        config_ = usb::test::Config(sim::BoardClass::Sony, 1, 2);
        sim::ApplyPreset(*preset_, config_);
        Plug();
        id_ = usb::test::IdOf(config_);
    }
    void TearDown() override {
        if (h_) Selvarion_Close(h_);
    }

    void Plug() { cam_ = &testbed_->AddCamera(config_, preset_->pfnPersonality()); }
    void Unplug() {
        testbed_->Unplug(*cam_);
        cam_ = nullptr;
        bUnplugged_ = true;
    }
    void Open() {
        h_ = Selvarion_Open(id_.c_str());
        ASSERT_NE(h_, nullptr);
    }
    void Close() {
        Selvarion_Close(h_);
        h_ = nullptr;
    }
    // Waits for n more images. In pull mode each wait starts by taking what waits in the pull
    // queue: with every record full, no further image event comes until one is pulled.
    bool MoreImages(Arrivals& a, int n) {
        std::vector<uint8_t> image(kImageBytes);
        auto drain = [&] {
            unsigned w = 0, h = 0;
            while (Selvarion_PullImage(h_, image.data(), 24, &w, &h) == S_OK) {
            }
        };
        for (int i = 0; i < n; ++i) {
            int nSeen;
            {
                std::lock_guard lock(a.mtx);
                nSeen = a.nImages + a.Count(EVENT_IMAGE);
            }
            drain();
            if (!a.Wait([&](Arrivals& x) { return x.nImages + x.Count(EVENT_IMAGE) > nSeen; })) return false;
        }
        drain();
        return true;
    }
    bool EventArrives(Arrivals& a, unsigned nEvent) {
        return a.Wait([&](Arrivals& x) { return x.Count(nEvent) > 0; });
    }
    int StartPull(Arrivals& a) { return Selvarion_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a); }
    // A pulled image of the full frame.
    void PullOne() {
        std::vector<uint8_t> image(kImageBytes);
        unsigned w = 0, h = 0;
        EXPECT_EQ(Selvarion_PullImage(h_, image.data(), 24, &w, &h), S_OK);
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kHeight);
    }
    // A start that fails must leave no streaming thread behind.
    void ExpectFailedStart(int nThreadsBefore) {
        Arrivals a;
        EXPECT_TRUE(Failed(StartPull(a)));
        EXPECT_EQ(ThreadCountReaching(nThreadsBefore), nThreadsBefore);
        // Setting events may come from the start's own thread; no image and no end of a stream.
        for (unsigned e : {EVENT_IMAGE, EVENT_ERROR, EVENT_DISCONNECTED}) EXPECT_EQ(a.Count(e), 0) << e;
    }

    std::unique_ptr<sim::Testbed> testbed_ = std::make_unique<sim::Testbed>();
    const sim::ProductPreset* preset_ = nullptr;
    sim::CameraConfig config_;
    sim::SimCamera* cam_ = nullptr;
    std::string id_;
    OrvalixT* h_ = nullptr;
    bool bUnplugged_ = false;
};

class FaultTableCases;
struct FaultCase {
    const char* pszName;
    std::function<void(FaultTableCases&)> run;  // opens the camera, injects, checks the outcome
};
// Test names and failure messages show the case by its name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.pszName; }

// A request fault on the sensor-register writes, once or on every one (nCount 0): refused
// (stalled), or never answered (the request times out).
sim::RequestFault Stalled(uint32_t nCount) {
    sim::RequestFault f;
    f.eKind = sim::RequestFault::Kind::Stall;
    f.nCount = nCount;
    return f;
}
sim::RequestFault Withheld(uint32_t nCount) {
    sim::RequestFault f;
    f.eKind = sim::RequestFault::Kind::Withhold;
    f.nCount = nCount;
    return f;
}

class FaultTableCases : public FaultTable, public ::testing::WithParamInterface<FaultCase> {
public:
    // Accessors for the case bodies.
    sim::SimCamera& Cam() { return *cam_; }
    OrvalixT* H() { return h_; }
    using FaultTable::Close;
    using FaultTable::EventArrives;
    using FaultTable::ExpectFailedStart;
    using FaultTable::MoreImages;
    using FaultTable::Open;
    using FaultTable::PullOne;
    using FaultTable::StartPull;
    using FaultTable::Unplug;
    int nThreads0 = 0;
};

TEST_P(FaultTableCases, EndsAsPromisedAndLeavesNothingBehind) {
    // Settle the libraries' own helper threads before counting.
    {
        Open();
        Close();
    }
    nThreads0 = SettledThreadCount();
    int nFds0 = CountFds();

    GetParam().run(*this);
    if (h_) Close();

    if (bUnplugged_) {
        // Plugged in again, the camera comes back at a new address, as USB gives it one.
        ++config_.nAddress;
        id_ = usb::test::IdOf(config_);
        // The testbed's own descriptor for the new device node is not the library's.
        const int nFdsPlug = CountFds();
        Plug();
        nFds0 += CountFds() - nFdsPlug;
    } else {
        cam_->ClearRequestFaults();
        cam_->SetBulkFaults({});
        cam_->SetNeverReady(false);
        cam_->SetCorruptHandshake(false);
    }
    // A fresh open streams.
    Open();
    Arrivals a;
    ASSERT_EQ(StartPull(a), S_OK);
    ASSERT_TRUE(MoreImages(a, 1));
    int nSeen;
    {
        std::lock_guard lock(a.mtx);
        nSeen = a.Count(EVENT_IMAGE);
    }
    // The queue was emptied: the next image event is an image to pull.
    ASSERT_TRUE(a.Wait([&](Arrivals& x) { return x.Count(EVENT_IMAGE) > nSeen; }));
    PullOne();
    EXPECT_EQ(Selvarion_Stop(h_), S_OK);
    Close();
    EXPECT_EQ(ThreadCountReaching(nThreads0), nThreads0);
    EXPECT_EQ(FdCountReaching(nFds0), nFds0);
}

// Push mode reports the end of a stream by a push call with no image.
struct PushEnd {
    Arrivals a;
    bool bEnded = false;
    static void OnPush(const void* pImage, const BITMAPINFOHEADER* pHeader, int bStill, void* pCtx) {
        auto* e = static_cast<PushEnd*>(pCtx);
        if (pImage == nullptr && pHeader == nullptr) {
            std::lock_guard lock(e->a.mtx);
            e->bEnded = true;
            e->a.cv.notify_all();
            return;
        }
        Arrivals::OnPush(pImage, pHeader, bStill, &e->a);
    }
};

const FaultCase kCases[] = {
    // ---- idle ----
    {"UnplugWhileIdleFailsTheStart",
     [](FaultTableCases& t) {
         t.Open();
         char szFw[16];
         ASSERT_EQ(Selvarion_get_FwVersion(t.H(), szFw), S_OK);  // the device is open now
         t.Unplug();
         EXPECT_TRUE(Failed(Selvarion_get_FwVersion(t.H(), szFw)));
         t.ExpectFailedStart(t.nThreads0);
     }},
    {"CorruptHandshakeFailsTheStart",
     [](FaultTableCases& t) {
         t.Cam().SetCorruptHandshake(true);
         t.Open();
         t.ExpectFailedStart(t.nThreads0);
     }},
    {"NeverReadyBoardFailsTheStart",
     [](FaultTableCases& t) {
         t.Cam().SetNeverReady(true);
         t.Open();
         t.ExpectFailedStart(t.nThreads0);
     }},
    // ---- start ----
    {"SensorWriteTimingOutOnceFailsTheStart",
     [](FaultTableCases& t) {
         t.Open();
         t.Cam().SetRequestFault(VR_WRITE_SENSOR_REGISTER, Withheld(1));
         t.ExpectFailedStart(t.nThreads0);
         // The next start, with the camera answering again, streams on the same handle.
         Arrivals a;
         ASSERT_EQ(t.StartPull(a), S_OK);
         EXPECT_TRUE(t.MoreImages(a, 1));
         EXPECT_EQ(Selvarion_Stop(t.H()), S_OK);
     }},
    {"SensorWritesAlwaysTimingOutFailTheStart",
     [](FaultTableCases& t) {
         t.Open();
         t.Cam().SetRequestFault(VR_WRITE_SENSOR_REGISTER, Withheld(0));
         t.ExpectFailedStart(t.nThreads0);
     }},
    {"UnplugDuringTheStartFailsIt",
     [](FaultTableCases& t) {
         t.Open();
         // The first sensor write hangs until its time-out; the camera goes away meanwhile.
         t.Cam().SetRequestFault(VR_WRITE_SENSOR_REGISTER, Withheld(0));
         std::thread unplug([&t] {
             std::this_thread::sleep_for(100ms);
             t.Unplug();
         });
         Arrivals a;
         EXPECT_TRUE(Failed(t.StartPull(a)));
         unplug.join();
         EXPECT_EQ(ThreadCountReaching(t.nThreads0), t.nThreads0);
     }},
    // ---- streaming ----
    {"UnplugWhilePullingDisconnects",
     [](FaultTableCases& t) {
         t.Open();
         Arrivals a;
         ASSERT_EQ(t.StartPull(a), S_OK);
         ASSERT_TRUE(t.MoreImages(a, 1));
         t.Unplug();
         EXPECT_TRUE(t.EventArrives(a, EVENT_DISCONNECTED));
         EXPECT_EQ(Selvarion_Stop(t.H()), S_OK);
         std::lock_guard lock(a.mtx);
         EXPECT_EQ(a.Count(EVENT_ERROR), 0);
     }},
    {"UnplugWhilePushingDisconnects",
     [](FaultTableCases& t) {
         t.Open();
         PushEnd e;
         ASSERT_EQ(Selvarion_StartPushMode(t.H(), &PushEnd::OnPush, &e), S_OK);
         ASSERT_TRUE(t.MoreImages(e.a, 1));
         t.Unplug();
         EXPECT_TRUE(e.a.Wait([&e](Arrivals&) { return e.bEnded; }));
         EXPECT_EQ(Selvarion_Stop(t.H()), S_OK);
     }},
    {"BulkStallRecovers",
     [](FaultTableCases& t) {
         t.Open();
         Arrivals a;
         ASSERT_EQ(t.StartPull(a), S_OK);
         ASSERT_TRUE(t.MoreImages(a, 1));
         t.Cam().StallBulk();
         EXPECT_TRUE(t.MoreImages(a, 2));
         EXPECT_EQ(Selvarion_Stop(t.H()), S_OK);
     }},
    {"WithheldTransfersRecover",
     [](FaultTableCases& t) {
         t.Open();
         Arrivals a;
         ASSERT_EQ(t.StartPull(a), S_OK);
         ASSERT_TRUE(t.MoreImages(a, 1));
         t.Cam().WithholdBulk(true);
         std::this_thread::sleep_for(300ms);
         t.Cam().WithholdBulk(false);
         EXPECT_TRUE(t.MoreImages(a, 2));
         EXPECT_EQ(Selvarion_Stop(t.H()), S_OK);
     }},
    {"SlowShortAndPaddedPacketsKeepTheStream",
     [](FaultTableCases& t) {
         t.Open();
         Arrivals a;
         ASSERT_EQ(t.StartPull(a), S_OK);
         ASSERT_TRUE(t.MoreImages(a, 1));
         for (const sim::BulkFaults& b : {sim::BulkFaults{.nSlowMs = 1}, sim::BulkFaults{.nShortPacketIndex = 3, .nShortPacketBytes = 100},
                                          sim::BulkFaults{.bFullLengthLast = true}}) {
             t.Cam().SetBulkFaults(b);
             EXPECT_TRUE(t.MoreImages(a, 2));
         }
         t.Cam().SetBulkFaults({});
         EXPECT_EQ(Selvarion_Stop(t.H()), S_OK);
         std::lock_guard lock(a.mtx);
         EXPECT_EQ(a.Count(EVENT_ERROR) + a.Count(EVENT_DISCONNECTED), 0);
     }},
    {"RefusedRequestsWhileStreamingFailTheCallNotTheStream",
     [](FaultTableCases& t) {
         t.Open();
         ASSERT_EQ(Selvarion_put_AutoExpoEnable(t.H(), 0), S_OK);
         Arrivals a;
         ASSERT_EQ(t.StartPull(a), S_OK);
         ASSERT_TRUE(t.MoreImages(a, 1));
         t.Cam().SetRequestFault(VR_WRITE_SENSOR_REGISTER, Stalled(1));
         EXPECT_EQ(Selvarion_put_ExpoAGain(t.H(), 200), E_FAIL);
         EXPECT_EQ(Selvarion_put_ExpoAGain(t.H(), 200), S_OK);
         t.Cam().SetRequestFault(VR_WRITE_SENSOR_REGISTER, Stalled(0));
         EXPECT_EQ(Selvarion_put_ExpoAGain(t.H(), 300), E_FAIL);
         EXPECT_TRUE(t.MoreImages(a, 2));
         t.Cam().ClearRequestFaults();
         EXPECT_EQ(Selvarion_put_ExpoAGain(t.H(), 300), S_OK);
         EXPECT_EQ(Selvarion_Stop(t.H()), S_OK);
         std::lock_guard lock(a.mtx);
         EXPECT_EQ(a.Count(EVENT_ERROR) + a.Count(EVENT_DISCONNECTED), 0);
     }},
    // ---- stop ----
    {"UnplugDuringTheStopReturns",
     [](FaultTableCases& t) {
         t.Open();
         Arrivals a;
         ASSERT_EQ(t.StartPull(a), S_OK);
         ASSERT_TRUE(t.MoreImages(a, 1));
         std::thread unplug([&t] { t.Unplug(); });
         EXPECT_EQ(Selvarion_Stop(t.H()), S_OK);
         unplug.join();
     }},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTableCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.pszName); });

}  // namespace
}  // namespace orvalix::test
