// The Sony-board personalities check the sensor window a family programs: a region whose
// horizontal and vertical sensor offsets arrive swapped gives no image, the right one gives images
// of its size. The swap happens on the device side, as a family that mixed the two up would send.
// Likewise a window mode or readout mode the board does not expect gives no image.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "orvalix.h"
#include "sim/personality_imx174.h"
#include "sim/personality_imx178.h"
#include "sim/personality_imx183.h"
#include "sim/personality_imx185.h"
#include "sim/personality_imx224.h"
#include "sim/personality_imx287.h"
#include "sim/personality_imx290.h"
#include "sim/personality_imx302.h"
#include "sim/personality_mp16.h"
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

// The device side of a family whose board writes are changed after they arrive: the rewrite sees
// each write once the personality took it and may change registers or pass the personality other
// writes (which it does not see again).
template <class Base>
class RewrittenBoardWrites : public Base {
public:
    using Rewrite = std::function<void(Base&, CameraState&, uint16_t, uint16_t)>;
    template <class... Args>
    explicit RewrittenBoardWrites(Rewrite rewrite, Args... args) : Base(args...), rewrite_(std::move(rewrite)) {}
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override {
        Base::OnBoardWrite(state, nReg, nValue);
        if (!bInside_) {
            bInside_ = true;
            rewrite_(*this, state, nReg, nValue);
            bInside_ = false;
        }
    }

private:
    Rewrite rewrite_;
    bool bInside_ = false;
};

// The device side of a family that sends one sensor register a value of its own choosing.
template <class Base>
class ForcedSensorValue : public Base {
public:
    template <class... Args>
    ForcedSensorValue(uint16_t nReg, uint8_t nValue, Args... args) : Base(args...), nReg_(nReg), nValue_(nValue) {}
    void OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue) override {
        if (nReg == nReg_) state.sensorRegs[nReg] = nValue = nValue_;
        Base::OnSensorWrite(state, nReg, nValue);
    }

private:
    uint16_t nReg_;
    uint8_t nValue_;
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
// then one of the region's size (none asked for when w is 0).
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
    if (w != 0) {
        EXPECT_EQ(Selvarion_put_Roi(hCam, x, y, w, h), S_OK);
        a.bRegion = next(w, h, kImageBound);
    }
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
    EXPECT_EQ(WindowImages("ProdSony27", std::make_unique<Imx287Personality>(), 400, 0, 260, 200), (Arrived{true, true}));
    EXPECT_EQ(WindowImages("ProdSony27", std::make_unique<SwappedOffsets<Imx287Personality>>(0x3312, 0x3310), 400, 0,
                           260, 200),
              (Arrived{true, false}));
}

// The IMX174 sensor reads only a vertical window and the board cuts the columns; the 16-megapixel
// sensor's 8-bit window likewise takes its rows from the sensor and its columns from the board. A
// family that sends the region's left edge as the sensor's first row and its top as the board's
// column offset reads rows beyond the pixel array.
TEST(WindowChecks, SensorTopSwappedWithBoardOffsetGivesNoRegionImage) {
    // IMX174: the sensor's start row in port 0x1003 registers 0x03/0x04, the board's column offset
    // (left + 8) in 0xA600, in pixels on the first board and 8-pixel units on the second at 8 bits.
    auto imx174 = [](uint32_t nUnit) {
        return [nUnit](Imx174Personality& p, CameraState& state, uint16_t nReg, uint16_t nValue) {
            if (nReg != 0xA600) return;
            const uint32_t nTop = Imx174Personality::SensorRegister(state, 0x0303) |
                                  uint32_t{Imx174Personality::SensorRegister(state, 0x0304)} << 8;
            const uint32_t nLeft = nValue * nUnit - 8;
            p.OnBoardWrite(state, 0x1003, static_cast<uint16_t>(0x0300 | (nLeft & 0xFF)));
            p.OnBoardWrite(state, 0x1003, static_cast<uint16_t>(0x0400 | nLeft >> 8));
            state.boardRegs[0xA600] = static_cast<uint16_t>((nTop + 8) / nUnit);
        };
    };
    using I174 = Imx174Personality::Board;
    for (const auto& [pszRow, eBoard, nUnit] : {std::tuple{"ProdSony06@Sony06", I174::First, 1u},
                                               std::tuple{"ProdSony06@Sony07", I174::Second, 8u}}) {
        SCOPED_TRACE(pszRow);
        EXPECT_EQ(WindowImages(pszRow, std::make_unique<Imx174Personality>(eBoard), 1000, 0, 400, 600),
                  (Arrived{true, true}));
        EXPECT_EQ(WindowImages(pszRow, std::make_unique<RewrittenBoardWrites<Imx174Personality>>(imx174(nUnit), eBoard),
                               1000, 0, 400, 600),
                  (Arrived{true, false}));
    }
    // 16-megapixel, second generation, full resolution at 8 bits: the first row in sensor 0x02DC
    // (top + 34) and 0x02DD (height + top + 49), the column offset (left / 8 + 10) in 0xA600.
    auto mp16 = [](Mp16Personality& p, CameraState& state, uint16_t nReg, uint16_t nValue) {
        if (nReg != 0xA600 || state.Board(0x2000) != 0 || state.Board(0x0200) == 1) return;
        const uint32_t nTop = p.SensorRegister(0x02DC) - 34u, nHeight = p.SensorRegister(0x0218) - 28u;
        const uint32_t nLeft = (nValue - 10u) * 8;
        auto sensor = [&](uint16_t nSensorReg, uint32_t v) {
            p.OnBoardWrite(state, static_cast<uint16_t>(0x1000 | (nSensorReg & 0xFF)), static_cast<uint16_t>(v));
            p.OnBoardWrite(state, static_cast<uint16_t>(0x1100 | nSensorReg >> 8), static_cast<uint16_t>(v));
        };
        sensor(0x02DC, nLeft + 34);
        sensor(0x02DD, nHeight + nLeft + 49);
        state.boardRegs[0xA600] = static_cast<uint16_t>(nTop / 8 + 10);
    };
    constexpr auto kGen2 = Mp16Personality::Gen::Second;
    EXPECT_EQ(WindowImages("ProdSony13@Sony14", std::make_unique<Mp16Personality>(kGen2, 4u), 3000, 0, 1200, 1200),
              (Arrived{true, true}));
    EXPECT_EQ(WindowImages("ProdSony13@Sony14", std::make_unique<RewrittenBoardWrites<Mp16Personality>>(mp16, kGen2, 4u),
                           3000, 0, 1200, 1200),
              (Arrived{true, false}));
}

// The IMX185 families read the sensor's whole frame (window mode 0 in register 0x3007) and cut it on
// the board; a family that sends the cropping mode 0x40 without a sensor window gets no frame of the
// size it expects. The IMX302 board reads the full frame in readout mode 0 (board 0x2000).
TEST(WindowChecks, UnexpectedWindowOrReadoutModeGivesNoImage) {
    using I185 = Imx185Personality::Board;
    auto cropMode = [](Imx185Personality& p, CameraState& state, uint16_t nReg, uint16_t nValue) {
        if (nReg == 0x1002 && nValue >> 8 == 0x07) p.OnBoardWrite(state, 0x1002, 0x0740);
    };
    auto binnedReadout = [](Imx302Personality& p, CameraState& state, uint16_t nReg, uint16_t) {
        if (nReg == 0x2000) {
            state.boardRegs[0x2000] = 1;
            p.OnBoardWrite(state, 0x2000, 1);
        }
    };
    struct Case {
        const char* pszRow;
        std::function<std::unique_ptr<Personality>()> good, faulty;
    };
    const Case aCases[] = {
        {"ProdSony02", [] { return std::make_unique<Imx185Personality>(I185::SensorTimed); },
         [] { return std::make_unique<ForcedSensorValue<Imx185Personality>>(0x3007, 0x40, I185::SensorTimed); }},
        {"ProdSony08@Sony08", [] { return std::make_unique<Imx185Personality>(I185::Fpga); },
         [&] { return std::make_unique<RewrittenBoardWrites<Imx185Personality>>(cropMode, I185::Fpga); }},
        {"ProdSony08@Sony09", [] { return std::make_unique<Imx185Personality>(I185::FpgaWindow); },
         [&] { return std::make_unique<RewrittenBoardWrites<Imx185Personality>>(cropMode, I185::FpgaWindow); }},
        {"ProdSony03", [] { return std::make_unique<Imx302Personality>(uint16_t{0x0201}); },
         [&] { return std::make_unique<RewrittenBoardWrites<Imx302Personality>>(binnedReadout, uint16_t{0x0201}); }},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszRow);
        EXPECT_EQ(WindowImages(c.pszRow, c.good(), 0, 0, 0, 0), (Arrived{true, false}));
        EXPECT_EQ(WindowImages(c.pszRow, c.faulty(), 0, 0, 0, 0), (Arrived{false, false}));
    }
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
