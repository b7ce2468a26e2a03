// The Sony-board personalities check the sensor window a family programs: a region whose
// horizontal and vertical sensor offsets arrive swapped gives no image, the right one gives images
// of its size. The swap happens on the device side, as a family that mixed the two up would send.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "orvalix.h"
#include "sim/personality_imx178.h"
#include "sim/personality_imx183.h"
#include "sim/personality_imx224.h"
#include "sim/personality_imx290.h"
#include "sim/product_presets.h"
#include "sim/testbed.h"

namespace orvalix::sim {
namespace {

using namespace std::chrono_literals;

// How long a right window may take to give its image: instrumented builds make each large frame
// several times slower to send and process.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kImageBound = 8000ms;
#else
constexpr auto kImageBound = 1500ms;
#endif

// The device side of a family that writes the vertical start pair where the horizontal one
// belongs and the other way round.
template <class Base>
class SwappedOffsets : public Base {
public:
    template <class... Args>
    SwappedOffsets(uint16_t nVStart, uint16_t nHStart, Args... args)
        : Base(args...), nVStart_(nVStart), nHStart_(nHStart) {}
    void OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue) override {
        Base::OnSensorWrite(state, nReg, nValue);
        if (nReg == 0x3003 && (nValue & 1) != 0) sent_.clear();  // the sensor's reset
        for (uint16_t k = 0; k < 2; ++k) {
            const uint16_t v = static_cast<uint16_t>(nVStart_ + k), h = static_cast<uint16_t>(nHStart_ + k);
            if (nReg != v && nReg != h) continue;
            const uint16_t nOther = nReg == v ? h : v;
            sent_[nReg] = nValue;
            state.sensorRegs[nOther] = nValue;
            const auto it = sent_.find(nOther);
            if (it != sent_.end()) state.sensorRegs[nReg] = it->second;
            else state.sensorRegs.erase(nReg);
        }
    }

private:
    uint16_t nVStart_, nHStart_;
    std::map<uint16_t, uint8_t> sent_;
};

// The device side of an IMX183 family that never sends the sensor's vertical margin.
class NoVerticalMargin : public Imx183Personality {
public:
    using Imx183Personality::Imx183Personality;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override {
        const uint16_t nSensorReg = nValue >> 8;
        if (nReg == 0x1000 && (nSensorReg == 0x71 || nSensorReg == 0x72)) return;
        Imx183Personality::OnBoardWrite(state, nReg, nValue);
    }
};

struct Images {
    std::mutex mtx;
    std::condition_variable cv;
    int n = 0;
    static void OnEvent(unsigned nEvent, void* pCtx) {
        auto* p = static_cast<Images*>(pCtx);
        std::lock_guard lock(p->mtx);
        p->n += nEvent == EVENT_IMAGE;
        p->cv.notify_all();
    }
};

struct Arrived {
    bool bFull, bRegion;
    bool operator==(const Arrived&) const = default;
};

// Streams, sets the region while streaming and reports which images came: the full frame first,
// then one of the region's size.
Arrived WindowImages(const char* pszRow, std::unique_ptr<Personality> pPersonality, unsigned x, unsigned y,
                     unsigned w, unsigned h) {
    Testbed testbed;
    CameraConfig c;
    ApplyPreset(*FindPreset(pszRow), c);
    testbed.AddCamera(c, std::move(pPersonality));
    OrvalixInstV2 aInst[16]{};
    EXPECT_EQ(Selvarion_EnumV2(aInst), 1u);
    OrvalixT* hCam = Selvarion_Open(aInst[0].szId);
    EXPECT_NE(hCam, nullptr);
    if (!hCam) return {};
    Images images;
    std::vector<uint8_t> buf(size_t{5440} * 3648 * 3);
    // The next image pulled (one already queued, else the next to come) is w x h.
    auto next = [&](unsigned nW, unsigned nH, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            int nSeen;
            {
                std::lock_guard lock(images.mtx);
                nSeen = images.n;
            }
            unsigned gw = 0, gh = 0;
            if (Selvarion_PullImage(hCam, buf.data(), 24, &gw, &gh) == S_OK) {
                if (gw == nW && gh == nH) return true;
                continue;
            }
            std::unique_lock lock(images.mtx);
            if (!images.cv.wait_until(lock, deadline, [&] { return images.n > nSeen; })) return false;
        }
    };
    EXPECT_EQ(Selvarion_StartPullModeWithCallback(hCam, &Images::OnEvent, &images), S_OK);
    int nW = 0, nH = 0;
    Selvarion_get_Size(hCam, &nW, &nH);
    // A right window gives its image within a few frames; a wrong one none.
    Arrived a{next(unsigned(nW), unsigned(nH), kImageBound), false};
    EXPECT_EQ(Selvarion_put_Roi(hCam, x, y, w, h), S_OK);
    a.bRegion = next(w, h, kImageBound);
    Selvarion_Close(hCam);
    return a;
}

// Regions whose horizontal start lies beyond the sensor's height: swapped, the window leaves the
// pixel array. The IMX290's full frame starts 8 rows down and the IMX178's 10 columns in, so
// swapped they already leave it.
TEST(WindowChecks, SwappedSensorOffsetsGiveNoImage) {
    using Sony05 = Imx224Personality;
    using Sony28 = Imx290Personality;
    EXPECT_EQ(WindowImages("ProdSony05", std::make_unique<Sony05>(true, 1), 640, 0, 640, 480), (Arrived{true, true}));
    EXPECT_EQ(WindowImages("ProdSony05", std::make_unique<SwappedOffsets<Sony05>>(0x3038, 0x303C, true, 1u), 640, 0,
                           640, 480),
              (Arrived{true, false}));
    EXPECT_EQ(WindowImages("ProdSony28", std::make_unique<Sony28>(false, 1), 1000, 0, 800, 480), (Arrived{true, true}));
    EXPECT_EQ(WindowImages("ProdSony28", std::make_unique<SwappedOffsets<Sony28>>(0x303C, 0x3040, false, 1u), 1000, 0,
                           800, 480),
              (Arrived{false, false}));
    using Sony22 = Imx178Personality;
    constexpr auto kGenC = Imx178Personality::Gen::C;
    EXPECT_EQ(WindowImages("ProdSony22", std::make_unique<Sony22>(kGenC, 1), 2000, 0, 1000, 1000), (Arrived{true, true}));
    EXPECT_EQ(WindowImages("ProdSony22", std::make_unique<SwappedOffsets<Sony22>>(0x31A0, 0x319C, kGenC, 1u), 2000, 0,
                           1000, 1000),
              (Arrived{false, false}));
}

// The IMX183's full readout at 8 bits takes its rows from the sensor window: without its margin a
// region's rows do not match the board's, while the full frame (margin 0) still does.
TEST(WindowChecks, MissingVerticalMarginGivesNoRegionImage) {
    using Gen = Imx183Personality::Gen;
    EXPECT_EQ(WindowImages("ProdSony21", std::make_unique<Imx183Personality>(Gen::C, 1), 1000, 1000, 1000, 1804),
              (Arrived{true, true}));
    EXPECT_EQ(WindowImages("ProdSony21", std::make_unique<NoVerticalMargin>(Gen::C, 1), 1000, 1000, 1000, 1804),
              (Arrived{true, false}));
}

}  // namespace
}  // namespace orvalix::sim
