// IMX224 cameras from open to image through the exported functions, the capture and delivery
// threads and the pipeline: the simulated camera cuts its frames to the window and depth the
// library programmed, so a wrong window or depth shows as a failed grab.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "helper/pl_hlper_base.h"
#include "pipeline/defect_pixels.h"
#include "pipeline/image_pipeline.h"
#include "sim/factory_data_builder.h"
#include "sim/frame_pattern.h"
#include "sim/personality_imx224.h"
#include "support/family_stream_test.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;

class Imx224StreamSim : public FamilyStreamTest {
protected:
    OrvalixT* Camera(bool bSony05, uint8_t nInfoByte = 0) {
        const uint16_t nPid = bSony05 ? 0x0B4D : 0x0C82;
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, nPid);
        c.wReadyWord = bSony05 ? 0x230A : 0x224A;
        c.nSpeed = 5000;
        c.nInfoByte = nInfoByte;
        return OpenFamily(bSony05 ? Family::Sony05 : Family::Sony26, c,
                          std::make_unique<sim::Imx224Personality>(bSony05, 1));
    }

    // Pulls images as they are announced until one is w x h and not one flat value; the bound only
    // keeps a broken stream from hanging.
    bool PullUntilSize(Arrivals& a, uint32_t w, uint32_t h) {
        std::vector<uint8_t> image(Rgb24Bytes(1280, 960));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int nSeen = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (!a.Wait([nSeen](Arrivals& x) { return x.Count(EVENT_IMAGE) > nSeen; })) return false;
            nSeen = a.Count(EVENT_IMAGE);
            unsigned nW = 0, nH = 0;
            if (Orvalix_PullImage(h_, image.data(), 24, &nW, &nH) != S_OK || nW != w || nH != h) continue;
            const size_t nBytes = Rgb24Bytes(w, h);
            for (size_t i = 1; i < nBytes; ++i)
                if (image[i] != image[0]) return true;
        }
        return false;
    }
};

TEST_F(Imx224StreamSim, Sony26PullsFullFramesAtEightBits) {
    ASSERT_NE(Camera(false), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    EXPECT_TRUE(DeviceOpen());
    EXPECT_TRUE(PullUntilSize(a, 1280, 960));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
    ExpectSent(1280u * 960u + 4u);
}

// Tagged 12-bit frames: 1280 x 960 x 2 + 8 bytes each, delivered without their tags.
TEST_F(Imx224StreamSim, Sony05PushesTaggedTwelveBitFrames) {
    ASSERT_NE(Camera(true, 1), nullptr);
    ASSERT_EQ(Orvalix_put_Option(h_, OPTION_BITDEPTH, 1), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 2; }));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_EQ(a.hdr.biWidth, 1280);
    EXPECT_EQ(a.hdr.biHeight, 960);
    ExpectSent(1280u * 960u * 2u + 8u);
}

// At 640 x 480 a region is the board's crop of the binned image; frames of the region's size
// follow while streaming, and the whole image comes back the same way.
TEST_F(Imx224StreamSim, Sony05RegionAtTheBinnedReadout) {
    ASSERT_NE(Camera(true), nullptr);
    ASSERT_EQ(Orvalix_put_eSize(h_, 1), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(PullUntilSize(a, 640, 480));
    ASSERT_EQ(Orvalix_put_Roi(h_, 40, 20, 320, 240), S_OK);
    EXPECT_TRUE(PullUntilSize(a, 320, 240));
    cam_->WithState([](sim::CameraState& s) {
        EXPECT_EQ(s.Board(0xA200), 320);
        EXPECT_EQ(s.Board(0xA600), 48);
    });
    ASSERT_EQ(Orvalix_put_Roi(h_, 0, 0, 0, 0), S_OK);
    EXPECT_TRUE(PullUntilSize(a, 640, 480));
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

// A bin/skip change while a small region of the 640 x 480 readout streams: the readout is
// reprogrammed for the new mode and images of the region's size go on.
TEST_F(Imx224StreamSim, Sony05BinSkipChangeWhileARegionStreams) {
    ASSERT_NE(Camera(true, 1), nullptr);
    ASSERT_EQ(Orvalix_put_eSize(h_, 1), S_OK);
    ASSERT_EQ(Orvalix_put_Roi(h_, 40, 20, 320, 240), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(PullUntilSize(a, 320, 240));
    for (const int nMode : {0, 1}) {
        SCOPED_TRACE(nMode);
        ASSERT_EQ(Orvalix_put_Mode(h_, nMode), S_OK);
        cam_->WithState([nMode](sim::CameraState& s) {
            EXPECT_EQ(s.sensorRegs[0x3006], nMode ? 0x33 : 0x22);
            EXPECT_EQ(s.Board(0x0200), nMode ? 0 : 3);
            EXPECT_EQ(s.Board(0xA200), 320);  // the region stays
        });
        EXPECT_TRUE(PullUntilSize(a, 320, 240));
    }
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
    EXPECT_FALSE(DeviceOpen());
}

// A bin/skip change while the 640 x 480 readout streams: the readout is reprogrammed, images go
// on, and the frames are repaired with the defect list of the new mode.
TEST_F(Imx224StreamSim, Sony26BinSkipChangeWhileStreaming) {
    ASSERT_NE(Camera(false), nullptr);
    constexpr uint32_t w = 640, h = 480;
    std::vector<sim::DefectPixel> bin, skip;
    for (uint32_t x = 20; x < 600; x += 9) bin.push_back({x, 100 + x % 7});
    for (uint32_t x = 24; x < 600; x += 11) skip.push_back({x, 300 + x % 5});
    std::vector<std::vector<sim::DefectPixel>> lists(3);
    lists[1] = bin;
    lists[2] = skip;
    cam_->SetFactoryRecord(sim::FactoryRecord(sim::SerialRecord("AB", "170604123456", "0123456789ABCDEF0"), lists));

    struct Raw {
        std::mutex mtx;
        std::condition_variable cv;
        bool bArmed = false;
        std::vector<uint8_t> frame;
        uint32_t nFrame = 0;
        static void OnRaw(const void* pRaw, const int*, unsigned char, void* pCtx) {
            auto* r = static_cast<Raw*>(pCtx);
            std::lock_guard lock(r->mtx);
            if (!r->bArmed || !r->frame.empty()) return;
            const auto* p = static_cast<const uint8_t*>(pRaw);
            r->frame.assign(p, p + size_t{w} * h);
            std::memcpy(&r->nFrame, p + size_t{w} * h, 4);  // the frame number trails the image
            r->cv.notify_all();
        }
    } raw;
    pCamera_->put_RawDataCallback(&Raw::OnRaw, &raw);
    ASSERT_EQ(Orvalix_put_eSize(h_, 1), S_OK);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPullModeWithCallback(h_, &Arrivals::OnEvent, &a), S_OK);
    ASSERT_TRUE(PullUntilSize(a, w, h));
    cam_->WithState([](sim::CameraState& s) { EXPECT_EQ(s.Board(0x0200), 4); });  // skip, 8 bits

    ASSERT_EQ(Orvalix_put_Mode(h_, 0), S_OK);
    {
        std::lock_guard lock(raw.mtx);
        raw.bArmed = true;
    }
    int nMode = -1;
    EXPECT_EQ(Orvalix_get_Mode(h_, &nMode), S_OK);
    EXPECT_EQ(nMode, 0);
    cam_->WithState([](sim::CameraState& s) {
        EXPECT_EQ(s.Board(0x0200), 2);  // bin, 8 bits
        EXPECT_EQ(s.sensorRegs[0x3006], 0x22);
    });
    EXPECT_TRUE(PullUntilSize(a, w, h));
    // The same truth value again reprograms no readout and restarts nothing. (Exposure and gain
    // writes of the running stream may still appear in the log meanwhile.)
    cam_->ClearLog();
    ASSERT_EQ(Orvalix_put_Mode(h_, 0), S_OK);
    EXPECT_TRUE(Select(cam_->Log(), sim::Op::SystemInit).empty());
    for (const sim::LogEntry& e : cam_->Log()) {
        const bool bModeSensor = e.eOp == sim::Op::WriteSensorRegister &&
                                 (e.nReg == 0x3005 || e.nReg == 0x3006 || e.nReg == 0x3007 || e.nReg == 0x3044);
        const bool bModeBoard = e.eOp == sim::Op::WriteRegister && e.nReg == 0x0200;
        EXPECT_FALSE(bModeSensor || bModeBoard) << std::hex << e.nReg;
    }
    {
        std::unique_lock lock(raw.mtx);
        ASSERT_TRUE(raw.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !raw.frame.empty(); }));
    }
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);

    auto repaired = [&](const std::vector<sim::DefectPixel>& list) {
        std::vector<uint8_t> img = sim::PatternImage(w, h, raw.nFrame, 1, 8);
        std::vector<DefectXY> points;
        for (const auto& d : list) points.push_back({static_cast<uint16_t>(d.x), static_cast<uint16_t>(d.y)});
        PLHlperBase::RecordLock lock(*pCamera_->pHelper);
        FixHotPixels(pCamera_->pHelper->pPipeline8, points.size(), points.data(), w, h, img.data(), nullptr);
        return img;
    };
    const std::vector<uint8_t> withBin = repaired(bin);
    ASSERT_NE(withBin, repaired(skip));
    EXPECT_EQ(raw.frame, withBin);
}

}  // namespace
}  // namespace orvalix::usb::test
