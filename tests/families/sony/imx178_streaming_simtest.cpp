// IMX178 cameras from open to image through the exported functions, the capture and delivery
// threads and the pipeline: the simulated camera cuts its frames to the window the library
// programmed, so a wrong window or depth shows as a failed grab.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "helper/pl_hlper_base.h"
#include "pipeline/defect_pixels.h"
#include "pipeline/demosaic.h"
#include "pipeline/image_pipeline.h"
#include "sim/factory_data_builder.h"
#include "sim/frame_pattern.h"
#include "sim/personality_imx178.h"
#include "support/family_stream_test.h"
#include "support/sent_frames.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;
using orvalix::test::SentFrameBytes;

class Imx178StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(Family f, uint16_t nPid, sim::Imx178Personality::Gen g, uint32_t nBayer, uint8_t nInfoByte = 0) {
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, nPid);
        c.wReadyWord = 0x230B;
        c.nSpeed = 5000;
        c.nInfoByte = nInfoByte;
        return OpenFamily(f, c, std::make_unique<sim::Imx178Personality>(g, nBayer));
    }

    // Pull mode until two images arrived; then one pulled image of the expected size and pattern.
    void PullTwo(uint32_t w, uint32_t h, bool bGrey) {
        FamilyStreamTest::PullTwo(w, h, [&](const std::vector<uint8_t>& image) { ExpectPattern(image, w, h, bGrey); });
    }
};

constexpr auto kGenB = sim::Imx178Personality::Gen::B;
constexpr auto kGenC = sim::Imx178Personality::Gen::C;

TEST_F(Imx178StreamSim, Sony22PullsFullFramesAtEightBits) {
    ASSERT_NE(Camera(Family::Sony22, 0x0C7A, kGenC, 1), nullptr);
    PullTwo(3040, 2048, false);
    ExpectSent(3040u * 2048u + 4u);
}

TEST_F(Imx178StreamSim, Sony22PullsAtTwelveBits) {
    ASSERT_NE(Camera(Family::Sony22, 0x0C7A, kGenC, 1), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    PullTwo(3040, 2048, false);
    ExpectSent(3040u * 2048u * 2u + 4u);
}

TEST_F(Imx178StreamSim, Sony22PushesImages) {
    ASSERT_NE(Camera(Family::Sony22, 0x0C7A, kGenC, 1), nullptr);
    Arrivals a;
    PushTwo(a, 3040, 2048);
}

TEST_F(Imx178StreamSim, Sony24MonoKeepsThePatternGrey) {
    ASSERT_NE(Camera(Family::Sony24, 0x0C7C, kGenC, 4), nullptr);
    PullTwo(3040, 2048, true);
}

TEST_F(Imx178StreamSim, Sony10WithHeaderDeliversFrames) {
    ASSERT_NE(Camera(Family::Sony10, 0x0C11, kGenB, 4, 1), nullptr);
    PullTwo(3040, 2048, true);
    ExpectSent(3040u * 2048u + 8u);
}

TEST_F(Imx178StreamSim, RegionWhileStreamingReachesTheBoardWithoutReopening) {
    ASSERT_NE(Camera(Family::Sony22, 0x0C7A, kGenC, 1), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    const size_t nOpens = Select(cam_->Log(), sim::Op::Ready).size();
    ASSERT_EQ(Orvalix_put_Roi(h_, 80, 100, 400, 320), S_OK);
    const int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    EXPECT_EQ(Select(cam_->Log(), sim::Op::Ready).size(), nOpens);
    cam_->WithState([](sim::CameraState& s) {
        EXPECT_EQ(s.Board(0xA200), 40);
        EXPECT_EQ(s.Board(0xA400), 320);
    });
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 400u * 320u + 4u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

// The factory record's defect pixels are repaired in every frame the camera delivers: the frame the
// raw-data callback sees equals the simulator's pattern with exactly those pixels repaired.
TEST_F(Imx178StreamSim, FactoryDefectPixelsAreRepairedInDeliveredFrames) {
    ASSERT_NE(Camera(Family::Sony24, 0x0C7C, kGenC, 4), nullptr);
    constexpr uint32_t w = 3040, h = 2048;
    // Spaced along rows so that some fall where the pattern is not linear and a repair shows.
    std::vector<sim::DefectPixel> defects;
    for (uint32_t x = 90; x < 1200; x += 7) defects.push_back({x, 200 + x % 5});
    defects.push_back({2999, 2000});
    std::vector<std::vector<sim::DefectPixel>> lists(pCamera_->pModelInfoV2->nPreviewCount);
    lists[0] = defects;
    cam_->SetFactoryRecord(sim::FactoryRecord(sim::SerialRecord("AB", "170604123456", "0123456789ABCDEF0"), lists));

    struct Raw {
        std::mutex mtx;
        std::condition_variable cv;
        std::vector<uint8_t> frame;
        uint32_t nFrame = 0;
        static void OnRaw(const void* pRaw, const int*, unsigned char, void* pCtx) {
            auto* r = static_cast<Raw*>(pCtx);
            std::lock_guard lock(r->mtx);
            if (!r->frame.empty()) return;
            const auto* p = static_cast<const uint8_t*>(pRaw);
            r->frame.assign(p, p + size_t{w} * h);
            std::memcpy(&r->nFrame, p + size_t{w} * h, 4);  // the frame number trails the image
            r->cv.notify_all();
        }
    } raw;
    pCamera_->put_RawDataCallback(&Raw::OnRaw, &raw);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    {
        std::unique_lock lock(raw.mtx);
        ASSERT_TRUE(raw.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !raw.frame.empty(); }));
    }
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);

    std::vector<uint8_t> expected = sim::PatternImage(w, h, raw.nFrame, 4, 8);
    const std::vector<uint8_t> pattern = expected;
    std::vector<DefectXY> points;
    for (const auto& d : defects) points.push_back({static_cast<uint16_t>(d.x), static_cast<uint16_t>(d.y)});
    {
        PLHlperBase::RecordLock lock(*pCamera_->pHelper);
        FixHotPixels(pCamera_->pHelper->pPipeline8, points.size(), points.data(), w, h, expected.data(), nullptr);
    }
    ASSERT_NE(expected, pattern);  // the repair changes the pattern at some listed pixels
    EXPECT_EQ(raw.frame, expected);
}

// Auto exposure closes its loop through the sensor: a darker scene raises the exposure or gain it
// programs, a brighter one lowers them again.
TEST_F(Imx178StreamSim, AutoExposureFollowsTheSceneThroughTheSensorRegisters) {
    ASSERT_NE(Camera(Family::Sony24, 0x0C7C, kGenC, 4), nullptr);
    auto scene = [&](uint32_t nScale) {
        cam_->WithPersonality([nScale](sim::Personality& p) { static_cast<sim::Imx178Personality&>(p).SetSceneScale(nScale); });
    };
    auto level = [&] {
        unsigned nTime = 0;
        unsigned short nGain = 0;
        Orvalix_get_ExpoTime(h_, &nTime);
        Orvalix_get_ExpoAGain(h_, &nGain);
        return std::pair<uint64_t, uint64_t>{nTime, nGain};
    };
    auto sensorWrites = [&] {
        size_t n = 0;
        for (const auto& e : Select(cam_->Log(), sim::Op::WriteSensorRegister))
            n += e.nReg == 0x3034 || e.nReg == 0x301F;  // shutter and gain
        return n;
    };
    ASSERT_EQ(Orvalix_put_AutoExpoEnable(h_, 1), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    const auto start = level();
    const size_t nWrites = sensorWrites();

    scene(24);  // dark
    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(30); };
    auto until = [&](auto pred) {
        for (const auto end = deadline(); std::chrono::steady_clock::now() < end;) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(until([&] {
        const auto l = level();
        return l.first > start.first || l.second > start.second;
    }));
    EXPECT_GT(sensorWrites(), nWrites);
    const auto dark = level();

    scene(2048);  // bright, saturated
    EXPECT_TRUE(until([&] {
        const auto l = level();
        return l.first < dark.first || l.second < dark.second;
    }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

TEST_F(Imx178StreamSim, Sony10PullsAtTwelveBitsWithTheHeader) {
    ASSERT_NE(Camera(Family::Sony10, 0x0C11, kGenB, 4, 1), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    PullTwo(3040, 2048, true);
    ExpectSent(3040u * 2048u * 2u + 8u);
}

// A bit-depth change while streaming restarts the threads and the frames take the new depth.
TEST_F(Imx178StreamSim, BitDepthChangeWhileStreaming) {
    ASSERT_NE(Camera(Family::Sony22, 0x0C7A, kGenC, 1), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    const int nBefore = ImagesFromHere(a);
    ASSERT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 2; }));
    const std::vector<uint64_t> sent = SentFrameBytes(*cam_);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 3040u * 2048u * 2u + 4u);
    std::vector<uint8_t> image(size_t{3040} * 3 * 2048);
    unsigned w = 0, h = 0;
    EXPECT_EQ(Orvalix_PullImage(h_, image.data(), 24, &w, &h), S_OK);
    EXPECT_EQ(w, 3040u);
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

// With only the white-balance stage (neutral at the default temperature) the delivered image is the
// bilinear demosaic of the frame the camera sent: the pattern arrives intact through the pipeline.
TEST_F(Imx178StreamSim, PatternArrivesIntactThroughThePipeline) {
    ASSERT_NE(Camera(Family::Sony22, 0x0C7A, kGenC, 1), nullptr);
    constexpr uint32_t w = 3040, h = 2048;
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_PROCESSMODE, 1), S_OK);
    struct Check {
        uint32_t nBayer = 0;
        std::vector<uint8_t> raw;
        std::atomic<int> nMismatches{-1};
        static void OnRaw(const void* p, const int*, unsigned char, void* pCtx) {
            auto* c = static_cast<Check*>(pCtx);
            if (c->nMismatches.load() < 0) c->raw.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size_t{w} * h);
        }
        static void OnPush(const void* pImage, const BITMAPINFOHEADER* pHdr, int, void* pCtx) {
            auto* c = static_cast<Check*>(pCtx);
            if (!pImage || c->raw.empty() || c->nMismatches.load() >= 0) return;
            std::vector<uint8_t> expected(pHdr->biSizeImage);
            DemosaicBilinear<uint8_t>(c->nBayer, c->raw.data(), expected.data(), w, h, 8, 3);
            const auto* got = static_cast<const uint8_t*>(pImage);
            int n = 0;
            for (size_t i = 0; i < expected.size(); ++i) n += got[i] != expected[i];
            c->nMismatches = n;
        }
    } check;
    check.nBayer = pCamera_->pHelper->nBayer;
    pCamera_->put_RawDataCallback(&Check::OnRaw, &check);
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Check::OnPush, &check), S_OK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (check.nMismatches.load() < 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_EQ(check.nMismatches.load(), 0);
}

// Flat- and dark-field captures through the exported functions: one event per frame taken, then a
// reference that the state word reports and the correction can use. Frames are processed only
// while the application pulls, so a thread keeps pulling.
TEST_F(Imx178StreamSim, FlatAndDarkFieldCapturesReportEveryFrame) {
    ASSERT_NE(Camera(Family::Sony24, 0x0C7C, kGenC, 4), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    struct Puller {
        std::atomic<bool> bRun{true};
        std::thread t;
        ~Puller() {
            bRun = false;
            if (t.joinable()) t.join();
        }
    } puller;
    puller.t = std::thread([&] {
        std::vector<uint8_t> image(size_t{3040} * 3 * 2048);
        unsigned w, h;
        while (puller.bRun.load())
            if (Orvalix_PullImage(h_, image.data(), 24, &w, &h) != S_OK)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    for (const unsigned nOption : {unsigned(OPTION_FFC), unsigned(OPTION_DFC)}) {
        const unsigned nEvent = nOption == OPTION_FFC ? EVENT_FFC : EVENT_DFC;
        SCOPED_TRACE(nOption);
        int nState = -1;
        ASSERT_EQ(Orvalix_get_Option(h_, nOption, &nState), S_OK);
        EXPECT_EQ(nState & 0xFF, 0);  // no reference yet
        ASSERT_EQ(Orvalix_put_Option(h_, nOption, static_cast<int>(0xFF000003u)), S_OK);  // three frames
        if (nOption == OPTION_FFC) cam_->WithPersonality([](sim::Personality& p) { static_cast<sim::Imx178Personality&>(p).SetSceneScale(256); });
        else cam_->WithPersonality([](sim::Personality& p) { static_cast<sim::Imx178Personality&>(p).SetSceneScale(16); });
        ASSERT_EQ(nOption == OPTION_FFC ? Orvalix_FfcOnePush(h_) : Orvalix_DfcOnePush(h_), S_OK);
        ASSERT_TRUE(a.Wait([nEvent](Arrivals& x) { return x.Count(nEvent) >= 3; }));
        ASSERT_EQ(Orvalix_get_Option(h_, nOption, &nState), S_OK);
        EXPECT_NE(nState & 0xFF, 0);  // a reference exists
        ASSERT_EQ(Orvalix_put_Option(h_, nOption, 1), S_OK);
        ASSERT_EQ(Orvalix_get_Option(h_, nOption, &nState), S_OK);
        EXPECT_EQ(nState & 0xFF, 1);  // and is applied
    }
    const int nBefore = ImagesFromHere(a);
    EXPECT_TRUE(a.Wait([nBefore](Arrivals& x) { return x.Count(EVENT_IMAGE) >= nBefore + 1; }));  // frames go on
    puller.bRun = false;
    puller.t.join();
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

// Pushed images reduced to the smallest and largest first sample of each pixel, for scenes that
// should be (or become) flat.
struct Spread {
    std::mutex mtx;
    std::condition_variable cv;
    int nImages = 0;
    int nMin = 0, nMax = 0;
    std::vector<uint8_t> still;  // the first still pushed, whole
    static void OnPush(const void* pImage, const BITMAPINFOHEADER* pHdr, int bSnap, void* pCtx) {
        auto* s = static_cast<Spread*>(pCtx);
        if (!pImage || !pHdr) return;
        const auto* p = static_cast<const uint8_t*>(pImage);
        std::lock_guard lock(s->mtx);
        if (bSnap) {
            if (s->still.empty()) s->still.assign(p, p + pHdr->biSizeImage);
        } else {
            // 24-bit images only; rows are unpadded at these widths.
            const size_t nPixels = pHdr->biBitCount == 24 ? size_t(pHdr->biSizeImage) / 3 : 0;
            int lo = 255, hi = 0;
            for (size_t i = 0; i < nPixels; ++i) {
                lo = std::min<int>(lo, p[3 * i]);
                hi = std::max<int>(hi, p[3 * i]);
            }
            s->nMin = lo;
            s->nMax = hi;
            ++s->nImages;
        }
        s->cv.notify_all();
    }
    template <class Pred>
    bool Wait(Pred pred) {
        std::unique_lock lock(mtx);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return pred(*this); });
    }
};

// Polls a condition on the application's side, bounded only to keep a broken stream from hanging.
template <class Pred>
bool Eventually(Pred pred) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

class Imx178FieldSim : public Imx178StreamSim, public ::testing::WithParamInterface<bool> {
protected:
    void Scene(uint32_t nLevel, uint32_t nCornerPercent) {
        cam_->WithPersonality([=](sim::Personality& x) {
            static_cast<sim::Imx178Personality&>(x).SetFlatScene(nLevel, nCornerPercent);
        });
    }
    void HotPixels(std::vector<sim::Imx178Personality::Site> sites, uint32_t nValue) {
        cam_->WithPersonality([&](sim::Personality& x) {
            static_cast<sim::Imx178Personality&>(x).SetHotPixels(sites, nValue);
        });
    }
    // Full processing, with the linear table and the curve off: on a mono camera the remaining
    // stages leave a flat image flat and its level unchanged.
    void PointwiseIdentity() {
        ASSERT_EQ(Orvalix_put_Option(h_, OPTION_LINEAR, 0), S_OK);
        ASSERT_EQ(Orvalix_put_Option(h_, OPTION_CURVE, 0), S_OK);
    }
    // Low byte of the state word: 0 no reference, 1 applied, 2 measured and not applied.
    bool HasReference(unsigned nOption) {
        int nState = 0;
        return Orvalix_get_Option(h_, nOption, &nState) == S_OK && (nState & 0xFF) != 0;
    }
};

// A flat-field capture of an evenly lit scene that darkens towards the corners leaves gains that
// flatten it: before, the image spans the vignetting; after, one level within rounding.
TEST_P(Imx178FieldSim, FlatFieldFlattensAVignettedScene) {
    ASSERT_NE(Camera(Family::Sony24, 0x0C7C, kGenC, 4), nullptr);
    if (GetParam()) {
        ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    }
    PointwiseIdentity();
    Scene(250, 40);
    Spread s;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Spread::OnPush, &s), S_OK);
    ASSERT_TRUE(s.Wait([](Spread& x) { return x.nImages >= 1; }));
    {
        std::lock_guard lock(s.mtx);
        EXPECT_GE(s.nMax - s.nMin, GetParam() ? 20 : 100);
    }
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_FFC, static_cast<int>(0xFF000003u)), S_OK);  // three frames
    ASSERT_EQ(Orvalix_FfcOnePush(h_), S_OK);
    ASSERT_TRUE(Eventually([&] { return HasReference(OPTION_FFC); }));
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_FFC, 1), S_OK);
    EXPECT_TRUE(s.Wait([](Spread& x) { return x.nMax - x.nMin <= 1; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

// A dark-field capture of dark frames with injected hot pixels lists exactly those pixels; with the
// correction on, a lit scene arrives flat: the dark level subtracted, the hot pixels repaired.
TEST_P(Imx178FieldSim, DarkFieldFindsAndRepairsInjectedHotPixels) {
    ASSERT_NE(Camera(Family::Sony24, 0x0C7C, kGenC, 4), nullptr);
    if (GetParam()) {
        ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    }
    PointwiseIdentity();
    std::vector<sim::Imx178Personality::Site> hot;
    for (uint32_t i = 0; i < 42; ++i) hot.push_back({5 + i * 71, 3 + i * 47});
    HotPixels(hot, 200);
    Scene(120, 100);
    Spread s;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Spread::OnPush, &s), S_OK);
    // Frames are processed in the order the camera made them: once a dark image arrived, every
    // later frame is dark.
    ASSERT_TRUE(s.Wait([](Spread& x) { return x.nImages >= 1 && x.nMin >= 20; }));
    Scene(4, 100);
    ASSERT_TRUE(s.Wait([](Spread& x) { return x.nMin < 10; }));
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_DFC, static_cast<int>(0xFF000003u)), S_OK);
    ASSERT_EQ(Orvalix_DfcOnePush(h_), S_OK);
    ASSERT_TRUE(Eventually([&] { return HasReference(OPTION_DFC); }));

    std::vector<std::pair<int, int>> listed, injected;
    for (const auto& site : hot) injected.emplace_back(site.x, site.y);
    {
        PLHlperBase::RecordLock lock(*pCamera_->pHelper);
        const auto& defects = GetParam() ? pCamera_->pHelper->pPipeline16->ffcBuffers.defects
                                         : pCamera_->pHelper->pPipeline8->ffcBuffers.defects;
        for (const DefectXY& d : defects) listed.emplace_back(d.x, d.y);
    }
    std::sort(listed.begin(), listed.end());
    std::sort(injected.begin(), injected.end());
    EXPECT_EQ(listed, injected);

    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_DFC, 1), S_OK);
    Scene(120, 100);
    EXPECT_TRUE(s.Wait([](Spread& x) { return x.nMin == x.nMax && x.nMin > 0; }));
    if (!GetParam()) {
        std::lock_guard lock(s.mtx);
        EXPECT_EQ(s.nMin, 120 - 4);  // the lit level less the dark level
    }
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Depth, Imx178FieldSim, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HighDepth" : "EightBits"; });

// A still read at another resolution than the stream's has the factory defect list of its own
// resolution repaired: Sony04 streams binned and reads the full frame for the still.
TEST_F(Imx178StreamSim, FactoryDefectPixelsAreRepairedInStills) {
    constexpr uint32_t w = 3072, h = 2048;
    ASSERT_NE(Camera(Family::Sony04, 0x4000, sim::Imx178Personality::Gen::A, 1), nullptr);
    std::vector<sim::DefectPixel> defects;
    for (uint32_t x = 90; x < 1200; x += 7) defects.push_back({x, 300 + x % 5});
    std::vector<std::vector<sim::DefectPixel>> lists(pCamera_->pModelInfoV2->nPreviewCount);
    lists[0] = defects;
    cam_->SetFactoryRecord(sim::FactoryRecord(sim::SerialRecord("AB", "170604123456", "0123456789ABCDEF0"), lists));
    ASSERT_EQ(Orvalix_put_eSize(h_, 1), S_OK);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_RAW, 1), S_OK);
    Spread s;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Spread::OnPush, &s), S_OK);
    ASSERT_TRUE(s.Wait([](Spread& x) { return x.nImages >= 1; }));
    ASSERT_EQ(Orvalix_Snap(h_, 0), S_OK);
    ASSERT_TRUE(s.Wait([](Spread& x) { return !x.still.empty(); }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    ASSERT_EQ(s.still.size(), size_t{w} * h);

    // The still is one of the full frames the camera sent, with exactly the listed pixels repaired.
    std::vector<DefectXY> points;
    for (const auto& d : defects) points.push_back({static_cast<uint16_t>(d.x), static_cast<uint16_t>(d.y)});
    std::map<uint32_t, uint64_t> sent;
    for (const sim::PacketRecord& r : cam_->Packets()) sent[r.nFrame] += r.nActual;
    bool bFound = false;
    for (const auto& [nFrame, nBytes] : sent) {
        if (nBytes != size_t{w} * h + 4) continue;
        const std::vector<uint8_t> pattern = sim::PatternImage(w, h, nFrame, 1, 8);
        std::vector<uint8_t> expected = pattern;
        {
            PLHlperBase::RecordLock lock(*pCamera_->pHelper);
            FixHotPixels(pCamera_->pHelper->pPipeline8, points.size(), points.data(), w, h, expected.data(), nullptr);
        }
        ASSERT_NE(expected, pattern);  // the repair shows in the pattern
        if (expected == s.still) bFound = true;
    }
    EXPECT_TRUE(bFound);
}

TEST_F(Imx178StreamSim, UnplugMidStreamGivesDisconnected) {
    ASSERT_NE(Camera(Family::Sony22, 0x0C7A, kGenC, 1), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_IMAGE) >= 1; }));
    testbed_->Unplug(*cam_);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.Count(EVENT_DISCONNECTED) >= 1; }));
    Orvalix_Stop(h_);
    EXPECT_FALSE(DeviceOpen());
}

}  // namespace
}  // namespace orvalix::usb::test
