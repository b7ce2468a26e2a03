// Options that restart a running stream, on a real family object streaming from the simulated
// camera: a restarting option starts the capture again, one that does not restart sends no start.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "sim/personality_imx224.h"
#include "support/family_stream_test.h"
#include "support/stream_arrivals.h"

namespace orvalix::usb::test {
namespace {

using orvalix::test::Arrivals;

class RestartSim : public FamilyStreamTest {
protected:
    // Capture starts (system state 3) the camera received so far: the capture thread sends one as
    // it starts, a reopened sensor's start-up sequence more.
    size_t Starts() const {
        size_t n = 0;
        for (const sim::LogEntry& e : sim::Select(cam_->Log(), sim::Op::SystemInit)) n += e.nValue == 3;
        return n;
    }
};

TEST_F(RestartSim, RestartingOptionsStartTheCaptureAgain) {
    sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, 2, 0x0B4D);
    c.wReadyWord = 0x230A;
    c.nSpeed = 5000;
    c.nInfoByte = 1;
    ASSERT_NE(OpenFamily(Family::Sony05, c, std::make_unique<sim::Imx224Personality>(true, 1)), nullptr);
    Arrivals a;
    ASSERT_EQ(Orvalix_StartPushMode(h_, &Arrivals::OnPush, &a), S_OK);
    ASSERT_TRUE(a.Wait([](Arrivals& x) { return x.nImages >= 1; }));
    const struct {
        unsigned nCode;
        int nValue;
        bool bRestarts;
    } kRows[] = {
        {OPTION_BITDEPTH, 1, true},
        {OPTION_BINNING, 2, true},
        {OPTION_ROTATE, 90, true},    // upright to sideways
        {OPTION_ROTATE, 270, false},  // sideways stays sideways
        {OPTION_PIXEL_FORMAT, PIXFMT_RAW8, true},
        {OPTION_FRAMERATE, 20, false},
        {OPTION_DEMOSAIC, 1, false},
        {OPTION_HISTOGRAM, 1, false},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(testing::Message() << "code " << row.nCode << " value " << row.nValue);
        const size_t nBefore = Starts();
        ASSERT_EQ(Orvalix_put_Option(h_, row.nCode, row.nValue), S_OK);
        // A restarted stream delivers again before the next row.
        int nImages = 0;
        {
            std::lock_guard lock(a.mtx);
            nImages = a.nImages;
        }
        ASSERT_TRUE(a.Wait([nImages](Arrivals& x) { return x.nImages > nImages; }));
        if (row.bRestarts) EXPECT_GT(Starts(), nBefore);
        else EXPECT_EQ(Starts(), nBefore);
    }
    EXPECT_EQ(Orvalix_Stop(h_), S_OK);
}

}  // namespace
}  // namespace orvalix::usb::test
