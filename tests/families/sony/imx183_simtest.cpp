// The IMX183 families against the simulated camera: open, start, speed, exposure, gain, black
// level, region, bit depth, frame output and stop as request sequences. Every register of these
// boards is a board register: B(reg=value), the sensor's as B(1000+page=address x 256 + data),
// written S0(address, data) for page 0; W(ms) for waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/base_impl.h"
#include "core/frame_buffers.h"
#include "core/product_entry.h"
#include "families/sony/sony_families.h"
#include "helper/pl_hlper_base.h"
#include "sim/personality_imx183.h"
#include "support/family_object.h"
#include "support/request_tokens.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;
using Gen = sim::Imx183Personality::Gen;

// One camera model as a test case. AddCam uses nPid, eGen, nBayer and wReady to shape the
// simulated board, while Build uses f to choose the driver object. A test can therefore give the
// two sides different rows, as the wrong-ready-word test does.
struct Row {
    Family f;
    uint16_t nPid;
    Gen eGen;
    uint32_t nBayer;
    // The word the simulated board reports once it is ready. Groups A and B share 0x183A, and
    // group C uses 0x183C except for Sony01, which has its own word.
    uint16_t wReady;
};
constexpr Row kSony19{Family::Sony19, 0x1112, Gen::A, 1, 0x183A};
constexpr Row kSony17{Family::Sony17, 0x11A0, Gen::B, 4, 0x183A};
constexpr Row kSony20{Family::Sony20, 0x11A2, Gen::B, 1, 0x183A};
constexpr Row kSony18{Family::Sony18, 0x11EC, Gen::C, 4, 0x183C};
constexpr Row kSony21{Family::Sony21, 0x11E6, Gen::C, 1, 0x183C};
constexpr Row kSony01{Family::Sony01, 0x0D86, Gen::C, 1, 0x230B};
constexpr Row kRows[] = {kSony19, kSony17, kSony20, kSony18, kSony21, kSony01};

// Shifting binds tighter than the bitwise or, so the address lands in the high byte and the data
// in the low byte. P(0, 0x0B, 0x0F) is B(0x1000, 0x0B0F). The data must fit in 8 bits or it would
// spill into the address.
std::string P(uint32_t nPage, uint32_t a, uint32_t d) { return B(0x1000 + nPage, a << 8 | d); }
std::string S0(uint32_t a, uint32_t d) { return P(0, a, d); }

// The common tuning writes, written out again from the sensor's list.
Tokens Common() {
    // Gives 27 writes: these six, six from the loop, thirteen from the table and two on page 6.
    // The full-start tests compare whole sequences, so the order here matters as much as the
    // values.
    Tokens t = {S0(0x58, 0x37), S0(0x5A, 0x2B), P(3, 0x12, 0x11), P(3, 0x55, 0), P(3, 0x81, 0), P(5, 0x2E, 2)};
    for (uint32_t a = 0x30; a <= 0x35; ++a) t.push_back(P(5, a, 0x0B));
    const uint32_t k5[][2] = {{0x3F, 0x1D}, {0x41, 0x1D}, {0x45, 0}, {0x49, 2}, {0x4B, 0}, {0x55, 2}, {0x63, 5},
                              {0xA4, 0},    {0xA5, 7},    {0xAA, 0}, {0xD1, 0x16}, {0xD2, 0x15}, {0xD3, 0x14}};
    for (auto& p : k5) t.push_back(P(5, p[0], p[1]));
    t.push_back(P(6, 0x5C, 1));
    t.push_back(P(6, 0x5E, 1));
    return t;
}
// The five readout registers 3 to 7 in the order they are written. The set selects the readout for
// a resolution and bit depth, and the same set returns under different indexes: 0x22, 0x19, 0x11,
// 0x50, 0 is index 1 on Sony19 but index 2 on Sony20 and Sony21.
Tokens Readout(uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7) {
    return {S0(3, a3), S0(4, a4), S0(5, a5), S0(6, a6), S0(7, a7)};
}
// Width and horizontal start are in units of several pixels, and the unit depends on the
// resolution and group; height and vertical start are in rows. On group C a width of 1000 pixels
// is written as 250.
Tokens Window(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    return {B(0xA200, w), B(0xA400, h), B(0xA600, x), B(0xA800, y)};
}
// s is the line where exposure begins and f is the frame length in lines, so the exposure lasts f
// - s lines. The start goes to the sensor as low and high byte, the frame length to the board as
// high and low 16 bits. Example: 667 lines in a frame of 3728 give s = 3061.
Tokens Shutter(uint32_t s, uint32_t f) {
    return {S0(0x0B, s & 0xFF), S0(0x0C, s >> 8), B(0x4000, f >> 16), B(0x5000, f & 0xFFFF)};
}
// Closes the start on all groups, after the window and exposure are set. Group A also sends it at
// the end of a resolution switch.
Tokens Pulse() { return {S0(0, 2), W(10), S0(0, 0), W(30), S0(1, 0x11)}; }
// Frame output of groups A and B.
Tokens Output(uint32_t n) { return {B(0x0A00, 0), W(10), B(0x0A00, n)}; }
// Group C: leave long exposure, restart.
Tokens LeaveLong() { return {B(0xB600, 0), S0(8, 0), S0(0, 0)}; }
// The trailing write is left out for n = 0 because the first write has already stopped the output.
// Restart(0) thus leaves the camera stopped, and Restart(3) asks for three frames.
Tokens Restart(uint32_t n) {
    Tokens t = {B(0x0A00, 0), W(1), "Sync", W(1), B(0xE800, 0), W(1), B(0xE800, 1), W(1)};
    if (n != 0) t.push_back(B(0x0A00, n));
    return t;
}
// Group C restarts twice when its output is set in full. A trigger, and a stop that leaves the
// long-exposure mode, restart just once, which is why those tests use Restart directly.
Tokens OutputC(uint32_t n) { return LeaveLong() + Restart(n) + Restart(n); }

// Shared fixture. A test adds a camera, builds or opens the driver object for it, calls the driver
// and compares the camera's log with the expected tokens. Take hands over the log and empties it,
// so consecutive checks cover separate calls.
class Imx183Sim : public UsbSimTest {
protected:
    sim::SimCamera& AddCam(const Row& row, sim::Imx183Personality** ppPers = nullptr, uint8_t nAddress = 2,
                           uint32_t nSpeed = 5000, uint16_t nPid = 0) {
        // A nonzero nPid replaces the row's own product id. The USB 2 tests use this together with
        // nSpeed = 480.
        sim::CameraConfig c = Config(sim::BoardClass::Sony, 1, nAddress, nPid ? nPid : row.nPid);
        c.wReadyWord = row.wReady;
        c.nSpeed = nSpeed;
        auto p = std::make_unique<sim::Imx183Personality>(row.eGen, row.nBayer);
        // The raw pointer must be taken before the move below. The camera owns the personality
        // from then on, so *ppPers may be used only while that camera exists.
        if (ppPers) *ppPers = p.get();
        sim::SimCamera& cam = testbed_->AddCamera(c, std::move(p));
        // Waits are logged into the camera the clock points to, which puts them in order between
        // its requests. Adding another camera redirects the clock, so tests with several cameras
        // finish with one before adding the next.
        clock_.pCam = &cam;
        return cam;
    }
    BaseImpl* Build(const Row& row, sim::SimCamera& cam) {
        // The product id comes from the camera's configuration and not from the row, so an id
        // replaced in AddCam reaches the driver as well.
        return BuildFamilyObject(row.f, cam.config().nProductId, cam, clock_);
    }
    // A camera opened and cleared of its open's requests.
    BaseImpl* Opened(const Row& row, sim::SimCamera& cam) {
        BaseImpl* p = Build(row, cam);
        // ASSERT macros cannot be used in a function that returns a value, so a failure is
        // recorded here and null is returned. Callers have to check for null before going on.
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        cam.ClearLog();
        return p;
    }
    // Opened and started at nIndex, log cleared.
    BaseImpl* Started(const Row& row, sim::SimCamera& cam, uint32_t nIndex) {
        BaseImpl* p = Opened(row, cam);
        if (!p) return nullptr;
        EXPECT_TRUE(p->OpenSensor(nIndex));
        // The start's requests are dropped, so the next Take shows just what the test itself
        // causes. A test that checks the start must use Opened and call OpenSensor itself.
        cam.ClearLog();
        return p;
    }
    // Simulated time shared by the driver objects of a test. Its nNow also measures how long an
    // open keeps trying.
    LoggingClock clock_;
};

TEST_F(Imx183Sim, ReadyWordIsPolledInTheGroupsRhythm) {
    uint8_t nAddress = 2;
    for (const Row& row : {kSony19, kSony17, kSony18, kSony01}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::Imx183Personality* pPers = nullptr;
        sim::SimCamera& cam = AddCam(row, &pPers, nAddress++);
        // Four unready answers use up two polls, so the third succeeds. That is why the expected
        // sequences below hold three reads.
        pPers->SetNotReadyReads(4);  // two reads of two requests each
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        const Tokens t = Take(cam);
        const std::string r = "B?(FFFF)";
        Tokens expected;
        // Group A waits 30 ms after a failed poll and not before the first. Sony01 waits 100 ms
        // before a poll and another 30 ms after a failed one. The rest wait 100 ms before a poll
        // and add nothing after a failure.
        if (row.eGen == Gen::A) expected = {r, W(30), r, W(30), r};
        else if (row.f == Family::Sony01) expected = {W(100), r, W(30), W(100), r, W(30), W(100), r};
        else expected = {W(100), r, W(100), r, W(100), r};
        // The poll is searched for inside the log because an open also sends other requests. Waits
        // belong to the pattern, so a changed rhythm fails just as a missing read does.
        const size_t n = Find(t, expected);
        ASSERT_NE(n, std::string::npos) << ::testing::PrintToString(t);
        if (row.eGen == Gen::A) {
            EXPECT_NE(t[n - 1], W(100));
        }
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 1);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx183Sim, BoardNeverReadyClosesAndFailsAfterTwoSeconds) {
    uint8_t nAddress = 2;
    for (const Row& row : {kSony19, kSony20, kSony21, kSony01}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::Imx183Personality* pPers = nullptr;
        sim::SimCamera& cam = AddCam(row, &pPers, nAddress++);
        // With this count the board stays unready for the whole attempt, so the open can end only
        // by its timeout.
        pPers->SetNotReadyReads(UINT32_MAX);
        BaseImpl* p = Build(row, cam);
        ASSERT_NE(p, nullptr);
        // Taken after Build, so the measured span covers the open alone.
        const uint32_t t0 = clock_.nNow;
        EXPECT_FALSE(p->pHelper->EnsureOpen());
        const uint32_t nSpent = clock_.nNow - t0;
        EXPECT_GT(nSpent, 2000u);
        // A poll that begins just before the two seconds are over still finishes its round. The
        // upper bound leaves room for this: a group A round waits 30 ms, the others 100 or 130 ms.
        EXPECT_LE(nSpent, row.eGen == Gen::A ? 2100u : 2300u);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        EXPECT_FALSE(p->pUsbDevice->HasHandle());
        // The next attempt opens afresh once the board answers.
        pPers->SetNotReadyReads(0);
        EXPECT_TRUE(p->pHelper->EnsureOpen());
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx183Sim, WrongReadyWordIsNotReady) {
    sim::SimCamera& cam = AddCam(Row{Family::Sony18, 0x11EC, Gen::C, 4, 0x183A});  // group B's word
    // The object is built from kSony18 and so waits for 0x183C, while the board keeps answering
    // 0x183A. The board responds normally here; what fails the open is the value.
    BaseImpl* p = Build(kSony18, cam);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->pHelper->EnsureOpen());
    EXPECT_FALSE(p->pUsbDevice->HasHandle());
    p->Close();
}

// Index 0 at 8 bits over USB 3, default speed, free-running: the whole start of each group.
TEST_F(Imx183Sim, StartAtFullResolutionIsTheWholeSequence) {
    {
        SCOPED_TRACE("Sony19");
        sim::SimCamera& cam = AddCam(kSony19, nullptr, 2);
        BaseImpl* p = Opened(kSony19, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->OpenSensor(0));
        // Speed 2: 736; 10 ms: (480,000 - 209) / 736 = 651 lines; the 1 ms warm-up 64.
        const Tokens expected = Common() + Tokens{B(0x0200, 0), S0(2, 0)} + Readout(0, 0, 3, 0x10, 0) +
                                Window(544, 3648, 15, 41) + Tokens{B(0x2000, 0), B(0x8000, 736)} +
                                Shutter(3728 - 651, 3728) +
                                Tokens{S0(8, 0), S0(0x0D, 0), S0(0x0E, 0), S0(0x0F, 0), S0(0x10, 0), S0(0x11, 0),
                                       S0(0x1A, 0), S0(0x45, 1), S0(0x6F, 0), S0(0x70, 0), S0(0x71, 0), S0(0x72, 0)} +
                                Pulse() + Tokens{W(20)} + Shutter(3728 - 64, 3728) + Output(0xFFFF) +
                                Tokens{W(600)} + Output(0) + Output(0xFFFF) + Tokens{B(0x0C00, 1)};
        // Equality of the whole list means that an extra, missing or reordered request fails.
        // Group A alone has the warm-up: after the pulse it runs 600 ms with a 1 ms shutter, then
        // the output is stopped and started again. 1 ms is (48,000 - 209) / 736 = 64 lines.
        EXPECT_EQ(Take(cam), expected);
        p->Close();
        testbed_->Unplug(cam);
    }
    {
        SCOPED_TRACE("Sony17");
        sim::SimCamera& cam = AddCam(kSony17, nullptr, 3);
        BaseImpl* p = Opened(kSony17, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->OpenSensor(0));
        // Speed 2: 720; 10 ms: 667 lines in a frame of 3648 + 80.
        const Tokens expected = Tokens{W(100), S0(0, 3), W(10)} + Common() +
                                Tokens{B(0x0200, 0), S0(2, 0), S0(8, 0), S0(0x1A, 0)} + Readout(0, 0, 1, 0x20, 0x50) +
                                Tokens{B(0x2000, 0), S0(0x6F, 0), S0(0x70, 0), S0(0x71, 0), S0(0x72, 0)} +
                                Window(544, 3648, 11, 40) + Tokens{B(0x8000, 720)} + Shutter(3061, 3728) + Pulse() +
                                Output(0xFFFF) + Tokens{B(0x0C00, 2)};
        // Group B first waits 100 ms and writes 3 to register 0 before the tuning, which group A
        // does not do. Its 10 ms are rounded to the nearest line: (480,000 + 360) / 720 = 667, so
        // the shutter starts at 3728 - 667 = 3061.
        EXPECT_EQ(Take(cam), expected);
        p->Close();
        testbed_->Unplug(cam);
    }
    for (const Row& row : {kSony18, kSony01}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, row.f == Family::Sony18 ? 4 : 5);
        BaseImpl* p = Opened(row, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->OpenSensor(0));
        // Speed 3: 720. The window stops and restarts the output around the packet layout.
        const Tokens speed = Tokens{B(0x8000, 720)} + Shutter(3061, 3728);
        // Packet layout of the full frame: a row of 5440 bytes is 10 packets of 512 and 320 bytes
        // over. 320 / 8 = 40 goes in the high byte and 10 in the low byte, giving 40 x 256 + 10 =
        // 10250. A row takes 11 packets, so 3648 rows need 40128. Speed and shutter appear twice,
        // once with the window and once after the output restarts.
        Tokens expected = Tokens{W(100), S0(0, 3), W(10)} + Common() +
                          Tokens{B(0x0200, 0), S0(2, 0), S0(8, 0), S0(0x1A, 0)} + Readout(0, 0, 1, 0x20, 0x50) +
                          Tokens{B(0x2000, 0), B(0x0200, 0)} + OutputC(0) + Tokens{W(1), "Sync", W(1)} +
                          Tokens{S0(0x6F, 0), S0(0x70, 0), S0(0x71, 0), S0(0x72, 0)} + Window(1360, 3648, 30, 41) +
                          speed + Tokens{B(0xE800, 0), B(0x5A00, 10250), B(0x5C00, 40128), B(0x5E00, 0), B(0xE800, 1)} +
                          OutputC(0xFFFF) + speed + Pulse() + OutputC(0xFFFF);
        if (row.f == Family::Sony18) expected.push_back(B(0x0C00, 2));  // the cooled board has no such fan
        EXPECT_EQ(Take(cam), expected);
        // Checks the result as well as the requests: after all the stops and restarts of the
        // start, the board is left running freely.
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0xFFFF); });
        p->Close();
        testbed_->Unplug(cam);
    }
}

// One resolution of one model with the register values its start must write. nLineLength is the
// value for register 0x8000 at the default speed over USB 3.
struct IndexCase {
    Row row;
    uint32_t nIndex;
    Tokens readout;
    Tokens window;
    uint32_t nLineLength;
};

TEST_F(Imx183Sim, StartAtEachResolution) {
    const IndexCase kCases[] = {
        {kSony19, 1, Readout(0x22, 0x19, 0x11, 0x50, 0), Window(456, 1824, 11, 15), 258},
        {kSony19, 2, Readout(0x33, 0x2E, 0x18, 0x10, 0), Window(456, 1216, 11, 15), 214},
        {kSony20, 1, Readout(0, 0x54, 0x41, 0, 0), Window(408, 2160, 11, 16), 526},
        {kSony20, 2, Readout(0x22, 0x19, 0x11, 0x50, 0), Window(456, 1824, 11, 14), 270},
        {kSony20, 3, Readout(0x33, 0x2E, 0x18, 0x10, 0), Window(456, 1216, 11, 14), 210},
        {kSony21, 1, Readout(0, 0x54, 0x41, 0, 0), Window(1024, 2160, 20, 17), 520},
        {kSony21, 2, Readout(0x22, 0x19, 0x11, 0x50, 0), Window(684, 1824, 17, 15), 250},
        {kSony21, 3, Readout(0x33, 0x2E, 0x18, 0x10, 0), Window(456, 1216, 11, 15), 200},
    };
    uint8_t nAddress = 2;
    for (const IndexCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << FamilyName(c.row.f) << " index " << c.nIndex);
        sim::SimCamera& cam = AddCam(c.row, nullptr, nAddress++);
        BaseImpl* p = Opened(c.row, cam);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->OpenSensor(c.nIndex));
        const Tokens t = Take(cam);
        // The driver's own frame width must follow the index as well, since the expected size of a
        // frame depends on it.
        EXPECT_EQ(p->pHelper->nFrameWidth, p->pResolutions[c.nIndex].nWidth);
        if (c.row.eGen == Gen::A) {
            // Group A writes readout, window, index and line length in one unbroken run, so a
            // single search covers them.
            EXPECT_NE(Find(t, c.readout + c.window + Tokens{B(0x2000, c.nIndex), B(0x8000, c.nLineLength)}),
                      std::string::npos);
        } else {
            // Groups B and C have other writes between the index and the window, so the two halves
            // are searched for separately.
            EXPECT_NE(Find(t, c.readout + Tokens{B(0x2000, c.nIndex)}), std::string::npos);
            // Away from index 0 the sensor keeps its rows: no vertical window writes.
            EXPECT_EQ(Find(t, {S0(0x6F, 0)}), std::string::npos);
            EXPECT_NE(Find(t, c.window + Tokens{B(0x8000, c.nLineLength)}), std::string::npos);
        }
        // The frames the board now sends have the resolution's size.
        sim::CameraState state;
        // OutputWindow needs the camera state and the personality, which are reached through two
        // separate callbacks. The state is therefore copied out first.
        cam.WithState([&](sim::CameraState& s) { state = s; });
        cam.WithPersonality([&](sim::Personality& pers) {
            // The cast holds because AddCam gives its cameras an Imx183Personality.
            const auto w = static_cast<sim::Imx183Personality&>(pers).OutputWindow(state);
            EXPECT_EQ(w.nWidth, p->pResolutions[c.nIndex].nWidth);
            EXPECT_EQ(w.nHeight, p->pResolutions[c.nIndex].nHeight);
        });
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx183Sim, TriggerModeStartLeavesTheOutputStopped) {
    uint8_t nAddress = 2;
    for (const Row& row : {kSony19, kSony17, kSony18}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, nAddress++);
        BaseImpl* p = Opened(row, cam);
        ASSERT_NE(p, nullptr);
        // Must be set before OpenSensor, because the start decides from it whether to leave the
        // output running or stopped.
        p->pUsbDevice->nTriggerMode = 1;
        // Group A has resolutions 0 to 2, the other groups tested here have an index 3 as well.
        ASSERT_TRUE(p->OpenSensor(row.eGen == Gen::A ? 2 : 3));
        const Tokens t = Take(cam);
        // Group A's warm-up still runs the output once.
        EXPECT_EQ(std::count(t.begin(), t.end(), B(0x0A00, 0xFFFF)), row.eGen == Gen::A ? 1 : 0);
        cam.WithState([](sim::CameraState& s) { EXPECT_EQ(s.nFrameOutput, 0); });
        // Trigger(3): three frames.
        EXPECT_EQ(p->pUsbDevice->SetSensorState(3), S_OK);
        const Tokens trig = Take(cam);
        // At the default 10 ms exposure a group C trigger is one plain restart with the count,
        // without the writes that leave the long-exposure mode.
        EXPECT_EQ(trig, row.eGen == Gen::C ? Restart(3) : Output(3));
        // Resync in trigger mode leaves it stopped again.
        p->pUsbDevice->Resync();
        // Resync goes through the full output sequence, which on group C includes leaving the
        // long-exposure mode and two restarts. The waits and the sync after it are the same for
        // all groups.
        const Tokens stop = row.eGen == Gen::C ? OutputC(0) : Output(0);
        EXPECT_EQ(Take(cam), (stop + Tokens{W(20), "Sync", W(30)}));
        p->pUsbDevice->nTriggerMode = 0;
        p->pUsbDevice->Resync();
        const Tokens run = row.eGen == Gen::C ? OutputC(0xFFFF) : Output(0xFFFF);
        // The same call now starts the output, because Resync looks at the trigger mode at the
        // time it is called.
        EXPECT_EQ(Take(cam), (run + Tokens{W(20), "Sync", W(30)}));
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx183Sim, StopSequences) {
    uint8_t nAddress = 2;
    for (const Row& row : {kSony19, kSony20, kSony21}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, nAddress++);
        BaseImpl* p = Started(row, cam, 1);
        ASSERT_NE(p, nullptr);
        p->CloseSensor();
        Tokens expected;
        // Group A's stop sends no fan write. On groups B and C the fan goes off before the output
        // stops.
        if (row.eGen == Gen::A) expected = Output(0);
        else if (row.eGen == Gen::B) expected = Tokens{B(0x0C00, 0)} + Output(0);
        else expected = Tokens{B(0x0C00, 0)} + OutputC(0);
        expected.push_back("Init(0)");  // the device's close
        EXPECT_EQ(Take(cam), expected);
        EXPECT_EQ(p->pUsbDevice->bOpened.load(), 0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

// Speed, exposure, gain and black level reach the registers at once.
TEST_F(Imx183Sim, SpeedExposureGainAndBlackLevelAreWrittenLive) {
    {
        SCOPED_TRACE("Sony18");
        sim::SimCamera& cam = AddCam(kSony18, nullptr, 2);
        BaseImpl* p = Started(kSony18, cam, 0);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        h.SetSpeed(1, false);  // 1440: (480,000 + 720) / 1440 = 333 lines
        // The exposure time stays the same but a line now takes twice as long, so the shutter must
        // be written again along with the line length.
        EXPECT_EQ(Take(cam), Tokens{B(0x8000, 1440)} + Shutter(3728 - 333, 3728));
        h.SetSpeed(1, false);
        // Setting the speed already in use sends nothing.
        EXPECT_TRUE(Take(cam).empty());
        h.SetSpeed(3, false);
        // Back to 720 per line for the steps below. The requests are discarded because only the
        // state matters here.
        Take(cam);
        h.SetExposureTime(10000000);
        EXPECT_EQ(Take(cam), Shutter(15, 666682));
        h.SetExposureTime(1);
        const Tokens t1 = Take(cam);
        h.SetExposureTime(264);
        // 1 us is raised to the minimum of 264 us, so both calls write the same values. Without
        // the limit 1 us would round to no lines at all, while 264 us is 18 lines.
        EXPECT_EQ(Take(cam), t1);
        EXPECT_TRUE(h.SetGain(150));  // code 682
        // The code is split into low and high byte: 682 is 0x2AA, so 0xAA and 2. The codes in this
        // test fit 2048 x (gain - 100) / gain, cut to a whole number: 150 gives 682, 101 gives 20
        // and 100 gives 0.
        EXPECT_EQ(Take(cam), (Tokens{S0(9, 0xAA), S0(0x0A, 2)}));
        EXPECT_TRUE(h.SetGain(100));
        EXPECT_EQ(Take(cam), (Tokens{S0(9, 0), S0(0x0A, 0)}));
        EXPECT_TRUE(h.SetGain(101));
        EXPECT_EQ(Take(cam), (Tokens{S0(9, 20), S0(0x0A, 0)}));
        EXPECT_EQ(h.SetBlackLevel(6), S_OK);  // 8 bits: x 4
        EXPECT_EQ(Take(cam), Tokens{S0(0x45, 24)});
        // Changing the format field by itself sends nothing. It only changes how the following
        // black level is scaled for the register.
        h.nPixelFormat = 1;
        EXPECT_EQ(h.SetBlackLevel(100), S_OK);  // 12 bits: / 4
        EXPECT_EQ(Take(cam), Tokens{S0(0x45, 25)});
        // The stored level at 8 bits arrives shifted right by 4: 96 / 16 x 4.
        h.nPixelFormat = 0;
        EXPECT_EQ(h.PutBlackLevel(96), S_OK);
        EXPECT_EQ(Take(cam), Tokens{S0(0x45, 24)});
        p->Close();
        testbed_->Unplug(cam);
    }
    {
        SCOPED_TRACE("Sony19");
        sim::SimCamera& cam = AddCam(kSony19, nullptr, 3);
        BaseImpl* p = Started(kSony19, cam, 0);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        h.SetSpeed(1, false);  // 994: 482 lines
        // Group A takes 209 off before dividing and cuts the result: (480,000 - 209) / 994 = 482
        // lines.
        EXPECT_EQ(Take(cam), Tokens{B(0x8000, 994)} + Shutter(3246, 3728));
        h.SetExposureTime(1000000);
        // One second is (48,000,000 - 209) / 994 = 48,289 lines, which exceeds the frame. As on
        // group C the frame becomes the exposure plus 15, here 48,304.
        EXPECT_EQ(Take(cam), Shutter(15, 48304));
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx183Sim, UsbTwoLineLengths) {
    {
        sim::SimCamera& cam = AddCam(kSony19, nullptr, 2, 480, 0x1113);
        // Build is used in place of Opened because the pixel format has to be set before the open
        // and the start for the camera to run at 12 bits.
        BaseImpl* p = Build(kSony19, cam);
        ASSERT_NE(p, nullptr);
        p->pHelper->nPixelFormat = 1;
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        cam.ClearLog();
        p->pHelper->SetSpeed(0, false);
        // The line length is the first write of a speed change, ahead of the shutter. With an
        // empty log at() throws, so a call that sends nothing fails the test.
        EXPECT_EQ(Take(cam).at(0), B(0x8000, 29432));
        p->Close();
        testbed_->Unplug(cam);
    }
    {
        sim::SimCamera& cam = AddCam(kSony21, nullptr, 3, 480, 0x11E7);
        BaseImpl* p = Build(kSony21, cam);
        ASSERT_NE(p, nullptr);
        p->pHelper->nPixelFormat = 1;
        ASSERT_TRUE(p->pHelper->EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(0));
        cam.ClearLog();
        p->pHelper->SetSpeed(0, false);
        // The same check on group C, whose lines at the lowest speed over USB 2 are longer than
        // group A's.
        EXPECT_EQ(Take(cam).at(0), B(0x8000, 43200));
        p->Close();
    }
}

TEST_F(Imx183Sim, FanLevels) {
    uint8_t nAddress = 2;
    for (const Row& row : {kSony19, kSony20}) {
        SCOPED_TRACE(FamilyName(row.f));
        sim::SimCamera& cam = AddCam(row, nullptr, nAddress++);
        BaseImpl* p = Opened(row, cam);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pHelper->SetFanSpeed(1), S_OK);
        EXPECT_EQ(Take(cam), Tokens{B(0x0C00, 1)});
        // Level 2 is tried on group B alone here; group A is checked with level 1, which is also
        // what its start sets.
        if (row.eGen != Gen::A) {
            EXPECT_EQ(p->pHelper->SetFanSpeed(2), S_OK);
            EXPECT_EQ(Take(cam), Tokens{B(0x0C00, 2)});
        }
        cam.SetRequestFault(sim::vr::kWriteRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 1});
        // The fault is armed after the successful writes, so it hits this one. A failed fan write
        // has to reach the caller as an error.
        EXPECT_EQ(p->pHelper->SetFanSpeed(0), E_UNEXPECTED);
        p->Close();
        testbed_->Unplug(cam);
    }
}

TEST_F(Imx183Sim, Temperature) {
    {
        sim::SimCamera& cam = AddCam(kSony20, nullptr, 2);
        cam.WithState([](sim::CameraState& s) { s.config.fTemperature = 26.875f; });
        BaseImpl* p = Opened(kSony20, cam);
        ASSERT_NE(p, nullptr);
        int16_t n = 0;
        ASSERT_EQ(p->pUsbDevice->GetTemperature(&n), S_OK);
        // The result is in tenths of a degree and is cut, not rounded: 26.875 gives 268.
        EXPECT_EQ(n, 268);
        p->Close();
        testbed_->Unplug(cam);
    }
    {
        sim::SimCamera& cam = AddCam(kSony19, nullptr, 3);
        BaseImpl* p = Opened(kSony19, cam);
        ASSERT_NE(p, nullptr);
        int16_t n = 0;
        EXPECT_EQ(p->pUsbDevice->GetTemperature(&n), E_NOTIMPL);
        // Group A refuses before it sends anything, so the unsupported call costs no USB traffic.
        EXPECT_TRUE(Take(cam).empty());
        p->Close();
    }
}

TEST_F(Imx183Sim, GroupASwitchesResolutionForAStill) {
    sim::SimCamera& cam = AddCam(kSony19);
    BaseImpl* p = Started(kSony19, cam, 0);
    ASSERT_NE(p, nullptr);
    p->pUsbDevice->nTriggerMode = 1;
    EXPECT_TRUE(p->SwitchResolution(0, true));
    // Index 0 is already active, so the switch succeeds without touching the camera and the
    // running output is not interrupted.
    EXPECT_TRUE(Take(cam).empty());
    EXPECT_TRUE(p->SwitchResolution(2, true));
    const Tokens t = Take(cam);
    // Speed 2 at index 2: 214; the output runs freely afterwards even in trigger mode.
    const Tokens head = Output(0) + Tokens{S0(0, 3)} + Readout(0x33, 0x2E, 0x18, 0x10, 0) +
                        Window(456, 1216, 11, 15) + Tokens{B(0x2000, 2), B(0x8000, 214)};
    // Guards the comparisons below against reading past the end of t. The head has 15 tokens and
    // the tail 8, so this one check is enough for both.
    ASSERT_GE(t.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), t.begin()));
    const Tokens tail = Pulse() + Output(0xFFFF);
    // Compared backwards from the end, because the number of writes between head and tail is left
    // open. Just the gain is looked for in that middle part.
    EXPECT_TRUE(std::equal(tail.rbegin(), tail.rend(), t.rbegin()));
    EXPECT_NE(Find(t, {S0(9, 0), S0(0x0A, 0)}), std::string::npos);  // the gain again
    // Group A's indexes end at 2, so 3 is refused.
    EXPECT_FALSE(p->SwitchResolution(3, true));
    p->Close();
}

TEST_F(Imx183Sim, BitDepthSwitch) {
    {
        SCOPED_TRACE("Sony19");
        sim::SimCamera& cam = AddCam(kSony19, nullptr, 2);
        BaseImpl* p = Started(kSony19, cam, 0);
        ASSERT_NE(p, nullptr);
        // The tests set the format before calling SetBitDepth, as the scaling and line length of
        // the new depth depend on it.
        p->pHelper->nPixelFormat = 1;
        p->pHelper->SetBitDepth(true);
        // 12 bits at speed 2: 1472; (480,000 - 209) / 1472 = 325 lines.
        EXPECT_EQ(Take(cam), (Tokens{B(0x0200, 1), B(0x8000, 1472)} + Shutter(3728 - 325, 3728)));
        p->Close();
        testbed_->Unplug(cam);
    }
    {
        SCOPED_TRACE("Sony17");
        sim::SimCamera& cam = AddCam(kSony17, nullptr, 3);
        BaseImpl* p = Started(kSony17, cam, 0);
        ASSERT_NE(p, nullptr);
        p->pHelper->nPixelFormat = 1;
        p->pHelper->SetBitDepth(true);
        const Tokens t = Take(cam);
        // Makes sure that front, back and the element before the last exist before they are read.
        ASSERT_GE(t.size(), 4u);
        // Sony17 does not change the depth while running. It closes and goes through a full start
        // again, so the log begins with Init(0) and ends with Init(3).
        EXPECT_EQ(t.front(), "Init(0)");
        EXPECT_EQ(t.back(), "Init(3)");
        EXPECT_EQ(t[t.size() - 2], "Sync");
        // The full start at 12 bits: all-pixel readout mode, the vertical start in the FPGA.
        EXPECT_NE(Find(t, {B(0x0200, 1)}), std::string::npos);
        EXPECT_NE(Find(t, Readout(0, 0, 3, 0x10, 0) + Tokens{B(0x2000, 0)} + Window(544, 3648, 11, 40) +
                              Tokens{B(0x8000, 1440)}),
                  std::string::npos);
        // At 8 bits this start writes the sensor's vertical registers 0x6F to 0x72; at 12 bits
        // these writes must not appear.
        EXPECT_EQ(Find(t, {S0(0x6F, 0)}), std::string::npos);
        p->Close();
        testbed_->Unplug(cam);
    }
    {
        SCOPED_TRACE("Sony21");
        sim::SimCamera& cam = AddCam(kSony21, nullptr, 4);
        BaseImpl* p = Started(kSony21, cam, 0);
        ASSERT_NE(p, nullptr);
        // The region is already aligned, so it can be applied without NormalizeRoi. At 12 bits the
        // expected window is 1000 / 4 = 250 wide, starts at 30 + 1000 / 10 = 130 and at row 41 +
        // 1000 = 1041, because the sensor does not skip the rows above the region itself. At 8
        // bits the vertical start would stay at 41.
        p->pUsbDevice->ApplyRoi(RECT{1000, 1000, 2000, 2804});
        cam.ClearLog();
        p->pHelper->nPixelFormat = 1;
        p->pHelper->SetBitDepth(true);
        const Tokens t = Take(cam);
        // Readout registers of the new depth, the depth, then the same window again, now 12-bit.
        const Tokens head = Tokens{S0(5, 3), S0(6, 0x10), S0(7, 0), B(0x0200, 1)} + OutputC(0);
        ASSERT_GE(t.size(), head.size());
        EXPECT_TRUE(std::equal(head.begin(), head.end(), t.begin()));
        // 1804 rows of 2000 bytes: 3 whole packets and 464 bytes; 4 packets a row.
        EXPECT_NE(Find(t, Window(250, 1804, 130, 1041) + Tokens{B(0x8000, 1440)}), std::string::npos);
        // The remainder goes in units of 8 bytes: 464 / 8 = 58 in the high byte, with the 3 whole
        // packets in the low byte. The packet total is 1804 rows x 4 = 7216.
        EXPECT_NE(Find(t, {B(0xE800, 0), B(0x5A00, 58 * 256 + 3), B(0x5C00, 7216), B(0x5E00, 0), B(0xE800, 1)}),
                  std::string::npos);
        p->Close();
    }
}

TEST_F(Imx183Sim, RegionWindow) {
    {
        SCOPED_TRACE("Sony18");
        sim::SimCamera& cam = AddCam(kSony18, nullptr, 2);
        BaseImpl* p = Started(kSony18, cam, 0);
        ASSERT_NE(p, nullptr);
        CEzusb& d = *p->pUsbDevice;
        // The rectangle grows outwards so that the requested area stays inside: top 1001 moves up
        // to 1000 and bottom 2801 down to 2804. Left and right are already aligned.
        const RECT rc = d.NormalizeRoi(RECT{1000, 1001, 2000, 2801});
        EXPECT_EQ((std::vector<int32_t>{rc.left, rc.top, rc.right, rc.bottom}),
                  (std::vector<int32_t>{1000, 1000, 2000, 2804}));
        d.ApplyRoi(rc);
        // The frame of 1804 + 80 lines: 667 lines of 720 leave the shutter at 1217.
        const Tokens expected = OutputC(0) + Tokens{W(1), "Sync", W(1)} +
                                Tokens{S0(0x6F, 0xE8), S0(0x70, 3), S0(0x71, 0x9A), S0(0x72, 3)} +
                                Window(250, 1804, 130, 41) + Tokens{B(0x8000, 720)} + Shutter(1884 - 667, 1884) +
                                Tokens{B(0xE800, 0), B(0x5A00, 15617), B(0x5C00, 3608), B(0x5E00, 0), B(0xE800, 1)} +
                                OutputC(0xFFFF);
        // Registers 0x6F and 0x70 hold the top row, 1000 = 0x3E8. 0x71 and 0x72 hold half of the
        // rows left out, (3648 - 1804) / 2 = 922 = 0x39A. The sensor skips the rows itself, so the
        // window still starts at 41. A row of 1000 bytes is one packet and 488 bytes: 488 / 8 =
        // 61, 61 x 256 + 1 = 15617, and 2 packets x 1804 rows = 3608.
        EXPECT_EQ(Take(cam), expected);
        // The full frame again.
        d.ApplyRoi(RECT{});
        // An all-zero rectangle means no region, so the full window is programmed again.
        EXPECT_NE(Find(Take(cam), Window(1360, 3648, 30, 41)), std::string::npos);
        p->Close();
        testbed_->Unplug(cam);
    }
    {
        SCOPED_TRACE("Sony17");
        sim::SimCamera& cam = AddCam(kSony17, nullptr, 3);
        BaseImpl* p = Started(kSony17, cam, 2);
        ASSERT_NE(p, nullptr);
        CEzusb& d = *p->pUsbDevice;
        d.ApplyRoi(d.NormalizeRoi(RECT{100, 100, 200, 200}));  // {96, 100, 240, 200}
        // The output keeps running: window, then the speed and exposure.
        const Tokens t = Take(cam);
        // At index 2 the unit is 6 pixels: 144 / 6 = 24 wide, starting at 11 + 96 / 6 = 27. The
        // vertical start is 14 + 100 = 114, counted from the full window's start for this index.
        EXPECT_EQ(Tokens(t.begin(), t.begin() + 5), Window(24, 100, 27, 114) + Tokens{B(0x8000, 270)});
        // Group C stops its output around a window change, group B must not.
        EXPECT_EQ(std::count(t.begin(), t.end(), B(0x0A00, 0)), 0);
        // A rectangle outside the resolution programs nothing.
        d.ApplyRoi(RECT{0, 0, 4000, 100});
        EXPECT_TRUE(Take(cam).empty());
        p->Close();
    }
}

// Frames are read by the region's size plus the group's trailer; group A always reads the whole
// frame.
TEST_F(Imx183Sim, FrameReadCountsTheRegionAndTheTrailer) {
    // bHigh selects pixel format 1, two bytes per pixel. nBytes is what must cross the bus for one
    // frame, trailer included.
    struct Case {
        Row row;
        uint32_t nIndex;
        RECT rc;
        bool bHigh;
        uint64_t nBytes;
    };
    // The trailer is 20 bytes on group C and 4 on groups A and B. The first case reads 192 x 96 +
    // 20 = 18,452 bytes. The last asks for the same region on group A and still reads all 1824 x
    // 1216 + 4 = 2,217,988 bytes.
    const Case kCases[] = {
        {kSony18, 3, RECT{8, 4, 200, 100}, false, 192u * 96u + 20u},
        {kSony21, 3, RECT{}, true, 1824u * 1216u * 2u + 20u},
        {kSony20, 3, RECT{48, 8, 240, 100}, false, 192u * 92u + 4u},
        {kSony19, 2, RECT{8, 4, 200, 100}, false, 1824u * 1216u + 4u},
    };
    uint8_t nAddress = 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(FamilyName(c.row.f));
        sim::SimCamera& cam = AddCam(c.row, nullptr, nAddress++);
        BaseImpl* p = Build(c.row, cam);
        ASSERT_NE(p, nullptr);
        PLHlperBase& h = *p->pHelper;
        h.nPixelFormat = c.bHigh ? 1 : 0;
        ASSERT_TRUE(h.EnsureOpen());
        ASSERT_TRUE(p->OpenSensor(c.nIndex));
        const RECT rc = p->pUsbDevice->NormalizeRoi(c.rc);
        p->pUsbDevice->ApplyRoi(rc);
        // Sized after the region is applied, so it uses the driver's current frame size.
        std::vector<uint8_t> buffer(h.nFrameBytes);
        OrvalixFrameBuffer fb;
        fb.pBlock = buffer.data();
        fb.pData = buffer.data();
        fb.nPixelFormat = h.nPixelFormat.load();
        const int32_t aRect[4] = {rc.left, rc.top, rc.right, rc.bottom};
        // An empty region is passed to ReadFrame as a null pointer, not as a rectangle of zeros.
        const bool bRect = rc.left || rc.top || rc.right || rc.bottom;
        const std::atomic<uint8_t> run{1};
        ASSERT_EQ(h.ReadFrame(&fb, p->pResolutions[c.nIndex].nWidth, p->pResolutions[c.nIndex].nHeight,
                              bRect ? aRect : nullptr, &run),
                  1);
        uint64_t nBytes = 0;
        // Counts the bytes really transferred, so a read that asks for too much or too little
        // shows up. It has to run before the second ReadFrame below.
        for (const sim::PacketRecord& r : cam.Packets()) nBytes += r.nActual;
        EXPECT_EQ(nBytes, c.nBytes);
        // A frame that does not fit the buffer is not read.
        fb.pData = buffer.data() + buffer.size() - 100;
        // Only 100 bytes remain behind pData, less than any of these frames, so ReadFrame must
        // return 0 where a complete frame returns 1.
        EXPECT_EQ(h.ReadFrame(&fb, p->pResolutions[c.nIndex].nWidth, p->pResolutions[c.nIndex].nHeight, nullptr,
                              &run),
                  0);
        p->Close();
        testbed_->Unplug(cam);
    }
}

// Group C: above 5 s only a single triggered frame is taken, in the long-exposure mode.
TEST_F(Imx183Sim, LongExposureSingleFrame) {
    sim::SimCamera& cam = AddCam(kSony21);
    BaseImpl* p = Started(kSony21, cam, 3);
    ASSERT_NE(p, nullptr);
    // The flag that tells whether the long-exposure mode is armed belongs to the family class, so
    // the base pointer is not enough.
    auto* pFam = dynamic_cast<ImplSony21*>(p);
    ASSERT_NE(pFam, nullptr);
    PLHlperBase& h = *p->pHelper;
    CEzusb& d = *p->pUsbDevice;
    d.nTriggerMode = 1;
    ASSERT_EQ(h.put_ExpoTime(5000000), S_OK);
    // Setting the exposure writes registers too. They are cleared so that the checks below see the
    // trigger alone.
    cam.ClearLog();
    // Exactly 5 s is not long.
    EXPECT_EQ(d.SetSensorState(1), S_OK);
    EXPECT_EQ(Take(cam), Restart(1));
    ASSERT_EQ(h.put_ExpoTime(5000001), S_OK);
    cam.ClearLog();
    // A count above one cannot be met this long: refused, nothing sent.
    for (uint16_t n : {2, 3, 0xFFFE}) EXPECT_EQ(d.SetSensorState(n), E_INVALIDARG) << n;
    EXPECT_TRUE(Take(cam).empty());
    // A refused trigger must not leave the mode half entered.
    EXPECT_EQ(pFam->bLongExpoArmed, 0);
    EXPECT_EQ(d.SetSensorState(1), S_OK);
    // Arming starts the output briefly and stops it after 10 ms, then switches the sensor and
    // board over and starts the one frame. It sets sensor registers 8 and 0 and board register
    // 0xB600, the three that LeaveLong puts back to 0.
    const Tokens arm = {S0(8, 0),     B(0xE600, 0), B(0x0A00, 0), B(0x0A00, 1), W(10),        B(0x0A00, 0),
                        W(1),         B(0xE600, 1), "Sync",       W(1),         S0(8, 1),     B(0xB600, 1),
                        B(0xE800, 0), W(1),         B(0xE800, 1), W(1),         B(0x0A00, 1), W(10),
                        S0(0, 0x10),  B(0xB600, 1)};
    EXPECT_EQ(Take(cam), arm);
    EXPECT_EQ(pFam->bLongExpoArmed, 1);
    EXPECT_EQ(d.SetSensorState(2), E_INVALIDARG);
    EXPECT_TRUE(Take(cam).empty());
    // A refusal while a long exposure is armed must not disturb it: nothing is sent and the mode
    // stays armed.
    EXPECT_EQ(pFam->bLongExpoArmed, 1);
    // Stopping leaves the mode; a long exposure needs no second restart.
    EXPECT_EQ(d.SetSensorState(0), S_OK);
    // One restart, where an ordinary group C stop has two.
    EXPECT_EQ(Take(cam), LeaveLong() + Restart(0));
    EXPECT_EQ(pFam->bLongExpoArmed, 0);
    // Back below 5 s with the mode armed: it is left before the restart.
    d.SetSensorState(1);
    ASSERT_EQ(h.put_ExpoTime(10000), S_OK);
    // The mode was armed again by the trigger before this. Its requests and those of the new
    // exposure are dropped here, so the next check sees only the short trigger.
    cam.ClearLog();
    EXPECT_EQ(d.SetSensorState(1), S_OK);
    EXPECT_EQ(Take(cam), LeaveLong() + Restart(1));
    EXPECT_EQ(pFam->bLongExpoArmed, 0);
    // A frame-output write the board does not acknowledge is reported.
    cam.SetRequestFault(sim::vr::kWriteRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 0});
    // Comes last because the stalled register writes would spoil the earlier checks.
    EXPECT_EQ(d.SetSensorState(1), E_FAIL);
    p->Close();
}

TEST_F(Imx183Sim, GroupsAAndBReportAnUnacknowledgedTrigger) {
    sim::SimCamera& cam = AddCam(kSony17);
    BaseImpl* p = Started(kSony17, cam, 3);
    ASSERT_NE(p, nullptr);
    // Armed after the start, so the start succeeds and the trigger is what fails.
    cam.SetRequestFault(sim::vr::kWriteRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 0});
    EXPECT_EQ(p->pUsbDevice->SetSensorState(1), E_FAIL);
    p->Close();
}

}  // namespace
}  // namespace orvalix::usb::test

namespace orvalix::usb::test {
namespace {

using namespace orvalix::test::tokens;

// One switch of the cooler with its pauses: 20 ms before the write and 100 ms after it.
Tokens SwitchTec(uint32_t bOn) { return {W(20), B(0x2700, bOn), W(100)}; }
// The cooler is switched off first even when it is about to go on. From the off write to the on
// write the pauses add up to 100 + 5 x 20 = 200 ms. The three registers between them are written
// while the cooler is off.
Tokens TecOn() {
    return SwitchTec(0) + Tokens{W(20), B(0xB000, 0), W(20), B(0xD000, 0), W(20), B(0xA000, 0x30), W(20)} +
           SwitchTec(1);
}
// The cooler is switched off before the fan registers are cleared, so it does not run without the
// fan.
Tokens FanOff() { return SwitchTec(0) + Tokens{W(20), B(0xE000, 0), W(20), B(0xF000, 0)}; }

// Fixture for the cooled camera. It builds the object but leaves the open to the test, because the
// requests of the open are themselves checked.
class Sony01Sim : public Imx183Sim {
protected:
    void SetUp() override {
        Imx183Sim::SetUp();
        cam_ = &AddCam(kSony01, &pPers_);
        p_ = Build(kSony01, *cam_);
        ASSERT_NE(p_, nullptr);
        pFam_ = dynamic_cast<ImplSony01*>(p_);
        ASSERT_NE(pFam_, nullptr);
    }
    void TearDown() override {
        // p_ is null when SetUp failed early. The object is closed before the base class takes the
        // simulated bus down, while its camera still exists.
        if (p_) p_->Close();
        Imx183Sim::TearDown();
    }
    sim::SimCamera* cam_ = nullptr;
    sim::Imx183Personality* pPers_ = nullptr;
    BaseImpl* p_ = nullptr;
    ImplSony01* pFam_ = nullptr;
};

// The stored target, fan level and cooler switch go to the board at every open: the factory's
// fan level 1 and cooler on.
TEST_F(Sony01Sim, OpenReappliesTheCoolerSettings) {
    ASSERT_TRUE(p_->pHelper->EnsureOpen());
    const Tokens t = Take(*cam_);
    const Tokens expected = Tokens{W(20), B(0x2600, 0)} + Tokens{W(20), B(0xB000, 0)} + TecOn();
    ASSERT_GE(t.size(), expected.size());
    // Compared from the end, since the cooler settings come last in the open. What the open sends
    // before them is not checked here.
    EXPECT_TRUE(std::equal(expected.rbegin(), expected.rend(), t.rbegin())) << ::testing::PrintToString(t);
    EXPECT_EQ(pFam_->bTecOn, 1);
}

TEST_F(Sony01Sim, TargetIsWrittenAsTwosComplement) {
    PLHlperBase& h = *p_->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    cam_->ClearLog();
    const struct {
        int32_t nTarget;
        uint32_t nWord;
    } kCases[] = {{-1, 0xFFFF}, {-300, 65236}, {300, 300}, {0, 0}};
    // A negative target is sent as 65536 plus the value: -300 becomes 65236. Both limits, -300 and
    // 300, are accepted.
    for (const auto& c : kCases) {
        EXPECT_EQ(h.PutTecTarget(c.nTarget), S_OK);
        EXPECT_EQ(Take(*cam_), (Tokens{W(20), B(0x2600, c.nWord)}));
    }
    EXPECT_EQ(h.PutTecTarget(301), E_INVALIDARG);
    EXPECT_EQ(h.PutTecTarget(-301), E_INVALIDARG);
    EXPECT_TRUE(Take(*cam_).empty());
    // A refused target must not replace the stored one, which would be sent at the next open. 0 is
    // left from the last accepted case.
    EXPECT_EQ(h.nTecTarget.load(), 0);
}

TEST_F(Sony01Sim, CoolerSwitchesOffBeforeItSwitchesOn) {
    PLHlperBase& h = *p_->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    cam_->ClearLog();
    // On while on: about 200 ms between the off and the on write.
    EXPECT_EQ(h.SetTec(1), S_OK);
    EXPECT_EQ(Take(*cam_), TecOn());
    EXPECT_EQ(h.SetTec(0), S_OK);
    // Switching the cooler off clears 0xF000 but not 0xE000, which belongs to switching the fan
    // off. The fan thus keeps running.
    EXPECT_EQ(Take(*cam_), (SwitchTec(0) + Tokens{W(20), B(0xF000, 0)}));
    EXPECT_EQ(pFam_->bTecOn, 0);
    // Switching on with the fan off raises the fan to its level first.
    EXPECT_EQ(h.PutFanSpeed(0), S_OK);
    cam_->ClearLog();
    EXPECT_EQ(h.PutTec(1), S_OK);
    // The fan write comes before the cooler sequence, so the cooler never starts with the fan at
    // rest.
    EXPECT_EQ(Take(*cam_), (Tokens{W(20), B(0xB000, 0)} + TecOn()));
    // The raised fan level is stored as well, so the next open brings fan and cooler back
    // together.
    EXPECT_EQ(h.nFanSpeed.load(), 1);
}

// The fan off takes the cooler with it; the temperature of a cooler at rest is read after two
// writes that wake its sensor.
TEST_F(Sony01Sim, FanOffStopsTheCoolerAndTheTemperatureFollows) {
    PLHlperBase& h = *p_->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    pPers_->SetTemperatureWord(65336);  // -20.0 degC
    cam_->ClearLog();
    int16_t n = 0;
    EXPECT_EQ(p_->pUsbDevice->GetTemperature(&n), S_OK);  // cooler on: one read
    // The word is a signed 16-bit number in tenths of a degree: 65336 - 65536 = -200.
    EXPECT_EQ(n, -200);
    EXPECT_EQ(Take(*cam_), Tokens{"B?(6000)"});
    EXPECT_EQ(h.SetFanSpeed(0), S_OK);
    EXPECT_EQ(Take(*cam_), (Tokens{W(20)} + FanOff()));
    // bTecOn must follow the fan, because the temperature read below uses the longer sequence for
    // a cooler at rest.
    EXPECT_EQ(pFam_->bTecOn, 0);
    pPers_->SetTemperatureWord(253);
    EXPECT_EQ(p_->pUsbDevice->GetTemperature(&n), S_OK);
    EXPECT_EQ(n, 253);
    EXPECT_EQ(Take(*cam_), (Tokens{B(0x6000, 0), W(1), B(0x6000, 0), W(1), "B?(6000)"}));
    EXPECT_EQ(p_->pUsbDevice->GetTemperature(nullptr), E_POINTER);
    // A read the board does not answer is no temperature.
    cam_->SetRequestFault(sim::vr::kReadRegister, sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 0});
    // A marker value: a failed read must leave the caller's variable untouched.
    n = 7;
    EXPECT_EQ(p_->pUsbDevice->GetTemperature(&n), E_FAIL);
    EXPECT_EQ(n, 7);
}

TEST_F(Sony01Sim, StopSwitchesFanAndCoolerOff) {
    ASSERT_TRUE(p_->pHelper->EnsureOpen());
    ASSERT_TRUE(p_->OpenSensor(3));
    cam_->ClearLog();
    p_->CloseSensor();
    // The output stops before the fan and cooler are switched off, and the device closes last. The
    // other group C board tested for its stop switches the fan off first.
    EXPECT_EQ(Take(*cam_), (OutputC(0) + FanOff() + Tokens{"Init(0)"}));
    // The stored settings stay for the next open.
    EXPECT_EQ(p_->pHelper->nFanSpeed.load(), 1);
    EXPECT_EQ(p_->pHelper->bTec.load(), 1);
}

TEST_F(Sony01Sim, StrobeHardwareExposureAndTheHourLongExposure) {
    PLHlperBase& h = *p_->pHelper;
    ASSERT_TRUE(h.EnsureOpen());
    ASSERT_TRUE(p_->OpenSensor(0));
    cam_->ClearLog();
    EXPECT_EQ(p_->pUsbDevice->IspPulse(), S_OK);
    EXPECT_EQ(Take(*cam_), (Tokens{B(0xE800, 0), W(1), B(0xE800, 1), W(1)}));
    EXPECT_EQ(p_->pUsbDevice->IspEnAE(1), S_OK);
    EXPECT_EQ(Take(*cam_), Tokens{B(0xEA00, 1)});
    h.SetExposureTime(3600000000u);
    const Tokens hour = Take(*cam_);
    // 720 at speed 3: 240,000,000 lines + 15.
    EXPECT_EQ(hour, (Tokens{B(0x1000, 0x0B0F), B(0x1000, 0x0C00), B(0x4000, 240000015u >> 16),
                            B(0x5000, 240000015u & 0xFFFF)}));
    h.SetExposureTime(3600000001u);
    // One microsecond over the maximum is cut back to the hour, so the same values are written.
    EXPECT_EQ(Take(*cam_), hour);
    unsigned nMin = 0, nMax = 0, nDef = 0;
    EXPECT_EQ(p_->get_ExpTimeRange(&nMin, &nMax, &nDef), S_OK);
    EXPECT_EQ(nMin, 264u);
    EXPECT_EQ(nMax, 3600000000u);
    EXPECT_EQ(nDef, 10000u);
    // The exposure in milliseconds plus 3 s: 3,600,000 + 3000. A timeout shorter than the exposure
    // would give up on a frame that is still being exposed.
    EXPECT_EQ(h.GetFrameTimeout(), 3603000u);
}

}  // namespace
}  // namespace orvalix::usb::test
