// The device-class operations the camera families share: region alignment and programming,
// interlaced frame assembly, sensor state, resync, temperature and the CMOS speed hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "catalogue/resolution_tables.h"
#include "families/framework/device_ops.h"
#include "support/test_camera.h"
#include "usb/ezusb_boards.h"

using namespace orvalix;

namespace {

// RECT is a plain struct without operator==, so the four edges are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Keeps a printable name beside each form, so that a failure inside the nested loops says which
// form it came from.
struct NamedForm {
    const char* pszName;
    const RoiForm* pForm;
};
const NamedForm kForms[] = {
    {"Cmos2", &kRoiFormCmos2},   {"Sony10", &kRoiFormSony10}, {"Sony22", &kRoiFormSony22}, {"Cmos12", &kRoiFormCmos12},
    {"Sony17", &kRoiFormSony17}, {"Sony18", &kRoiFormSony18}, {"Sony28", &kRoiFormSony28},
};

}  // namespace

// nIndex matters twice: from index 2 on a form uses its other horizontal step, and some forms
// apply the minimum size at index 0 only. nW and nH are the frame that the result has to fit.
TEST(NormalizeRoi, AlignmentTable) {
    struct Case {
        const RoiForm* pForm;
        uint32_t nIndex, nW, nH;
        RECT in;
        int hr;
        RECT out;
    };
    // First row: left 101 and top 3 go down to 100 and 2, right 250 goes up to 260. That is 160
    // wide, below the minimum of 360, so right moves on to 460; the height grows to 320 the same
    // way. In the Cmos12 row 1800..1900 there are only 20 columns free on the right, so left moves
    // down to 1532 instead. An all-zero region becomes the full frame where the checks apply and
    // stays all zero where they do not.
    const Case cases[] = {
        // Aligned, then widened toward the side with more room.
        {&kRoiFormSony10, 0, 3040, 2048, {101, 3, 250, 100}, S_OK, {100, 2, 460, 322}},
        {&kRoiFormSony10, 1, 1520, 1024, {0, 0, 0, 0}, S_OK, {0, 0, 0, 0}},
        {&kRoiFormSony10, 0, 3040, 2048, {0, 0, 0, 0}, S_OK, {0, 0, 3040, 2048}},
        {&kRoiFormSony10, 1, 1520, 1024, {101, 3, 250, 100}, S_OK, {100, 2, 260, 100}},  // no checks above 0
        {&kRoiFormCmos12, 0, 1920, 1080, {1800, 1000, 1900, 1060}, S_OK, {1532, 756, 1900, 1060}},
        {&kRoiFormCmos12, 0, 1920, 1080, {0, 0, 0, 0}, S_OK, {0, 0, 1920, 1080}},
        {&kRoiFormCmos2, 0, 1280, 960, {1, 1, 3, 3}, S_OK, {0, 0, 4, 4}},
        {&kRoiFormCmos2, 0, 1280, 960, {0, 0, 0, 0}, S_OK, {0, 0, 0, 0}},
        {&kRoiFormSony17, 2, 2736, 1824, {100, 0, 196, 16}, S_OK, {96, 0, 240, 16}},
        {&kRoiFormSony17, 1, 4080, 2160, {100, 0, 196, 16}, S_OK, {80, 0, 240, 16}},
        {&kRoiFormSony17, 0, 5440, 3648, {5200, 3600, 5440, 3648}, S_OK, {5200, 1848, 5440, 3648}},
        {&kRoiFormSony22, 0, 3040, 2048, {2, 2, 18, 18}, S_OK, {0, 2, 400, 322}},
        {&kRoiFormSony18, 0, 5440, 3648, {2, 2, 18, 18}, S_OK, {0, 0, 240, 1800}},
        {&kRoiFormSony28, 0, 1920, 1080, {1900, 2, 1918, 18}, S_OK, {1600, 2, 1920, 122}},
        // Refused: negative, inverted, reaching past the frame after alignment, larger than the frame.
        {&kRoiFormCmos2, 0, 1280, 960, {-2, 0, 16, 16}, E_INVALIDARG, {}},
        {&kRoiFormCmos2, 0, 1280, 960, {16, 0, 2, 16}, E_INVALIDARG, {}},
        {&kRoiFormCmos2, 0, 1280, 960, {0, 0, 1281, 16}, E_INVALIDARG, {}},
        {&kRoiFormSony17, 1, 4096, 2160, {4000, 0, 4096, 16}, E_INVALIDARG, {}},  // 4096 is no multiple of 80
        {&kRoiFormCmos12, 0, 960, 540, {900, 0, 960, 16}, E_INVALIDARG, {}},     // minimum width past the frame
        {&kRoiFormCmos2, 0, 1280, 960, {0x7FFFFFFF, 0, 0x7FFFFFFF, 16}, E_INVALIDARG, {}},
        {&kRoiFormSony10, 0, 3040, 2048, {0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFFF, 0x7FFFFFFF}, E_INVALIDARG, {}},
        {&kRoiFormCmos2, 0, 1280, 960, {4, 4, 4, 8}, E_INVALIDARG, {}},  // empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Str(c.in));
        // The -9 values are a marker: a refused region must leave the output as it was, which the
        // else branch below verifies.
        RECT out{-9, -9, -9, -9};
        ASSERT_EQ(NormalizeRoi(*c.pForm, c.nIndex, c.nW, c.nH, c.in, &out), c.hr);
        if (c.hr == S_OK) EXPECT_TRUE(SameRect(out, c.out)) << Str(out);
        else EXPECT_TRUE(SameRect(out, RECT{-9, -9, -9, -9}));
    }
}

// Every region the camera object accepts, at every catalogue resolution: refused, or aligned,
// inside the frame and at least the minimum where the checks apply.
TEST(NormalizeRoi, AcceptedRegionsStayInsideTheFrame) {
    const std::span<const ResolutionEntry> tables[] = {kSizesA, kSizesB, kSizesC, kSizesD, kSizesE, kSizesF,
                                                       kSizesG, kSizesH, kSizesI, kSizesJ, kSizesK, kSizesL,
                                                       kSizesM, kSizesN, kSizesO, kSizesP, kSizesQ};
    // Crosses every form with every table, including sizes that do not suit the form's steps or
    // minimum, which is why refusals are allowed further down.
    for (const NamedForm& f : kForms) {
        for (const auto& table : tables) {
            for (uint32_t idx = 0; idx < table.size(); ++idx) {
                const int32_t W = static_cast<int32_t>(table[idx].nWidth), H = static_cast<int32_t>(table[idx].nHeight);
                // ~1 clears the lowest bit and so makes a coordinate even, for example 911 becomes
                // 910.
                const int32_t even = ~1;
                // The starts cover the origin, one step off it, the middle, and the last places
                // where a 16 or an 18 wide region still fits.
                const int32_t xs[] = {0, 2, (W / 2) & even, W - 16, W - 18};
                const int32_t ys[] = {0, 2, (H / 2) & even, H - 16, H - 18};
                for (int32_t x : xs)
                    for (int32_t y : ys)
                        for (int32_t w : {16, 18, (W - x) & even})
                            for (int32_t h : {16, 18, (H - y) & even}) {
                                // The combinations overshoot on purpose, for example x = W - 16
                                // with a width of 18. Those past the frame or below 16 are not
                                // valid input for this test and are skipped.
                                if (x + w > W || y + h > H || w < 16 || h < 16) continue;
                                const RECT in{x, y, x + w, y + h};
                                RECT out{};
                                const int hr = NormalizeRoi(*f.pForm, idx, W, H, in, &out);
                                // A refusal is a valid outcome here, but only with E_INVALIDARG;
                                // the checks on out below hold for accepted regions alone.
                                if (hr != S_OK) {
                                    EXPECT_EQ(hr, E_INVALIDARG);
                                    continue;
                                }
                                SCOPED_TRACE(std::string(f.pszName) + " " + std::to_string(W) + "x" +
                                             std::to_string(H) + " " + Str(in) + " -> " + Str(out));
                                // The expected step has to follow the same rule as the aligned
                                // result: nStepXFrom2 from the third resolution on, nStepX before
                                // it. The vertical step does not depend on the index.
                                const uint32_t sx = idx >= 2 ? f.pForm->nStepXFrom2 : f.pForm->nStepX;
                                EXPECT_EQ(out.left % sx, 0u);
                                EXPECT_EQ(out.right % sx, 0u);
                                EXPECT_EQ(out.top % f.pForm->nStepY, 0u);
                                EXPECT_EQ(out.bottom % f.pForm->nStepY, 0u);
                                EXPECT_TRUE(out.left >= 0 && out.top >= 0 && out.right <= W && out.bottom <= H);
                                // Left and top are rounded down, and widening can only move them
                                // further toward zero, so neither may end up beyond the requested
                                // edge.
                                EXPECT_TRUE(out.left <= in.left && out.top <= in.top);
                                // Restates when the minimum size applies: at every resolution, or
                                // at the first one only, depending on the form.
                                const bool bChecks = f.pForm->eChecks == RoiChecks::Always ||
                                                     (f.pForm->eChecks == RoiChecks::AtFirstResolution && idx == 0);
                                if (bChecks) {
                                    EXPECT_GE(out.right - out.left, static_cast<int32_t>(f.pForm->nMinWidth));
                                    EXPECT_GE(out.bottom - out.top, static_cast<int32_t>(f.pForm->nMinHeight));
                                } else {
                                    // Without the minimum size, right and bottom are only rounded
                                    // up, so the result must still cover the whole requested
                                    // region.
                                    EXPECT_TRUE(out.right >= in.right && out.bottom >= in.bottom);
                                }
                            }
            }
        }
    }
}

// The families' own frame sizes take every accepted region.
TEST(NormalizeRoi, MatchingFramesNeverRefuse) {
    struct Pair {
        const RoiForm* pForm;
        std::span<const ResolutionEntry> table;
    };
    const Pair pairs[] = {{&kRoiFormSony10, kSizesI}, {&kRoiFormSony22, kSizesI}, {&kRoiFormCmos12, kSizesK},
                          {&kRoiFormSony28, kSizesK}, {&kRoiFormCmos2, kSizesA}};
    for (const Pair& p : pairs) {
        const int32_t W = static_cast<int32_t>(p.table[0].nWidth), H = static_cast<int32_t>(p.table[0].nHeight);
        // The steps of 74 columns and 58 rows sample the frame and keep the starts even. The loop
        // conditions leave at least 16 pixels to the edge, so clipping cannot make a region
        // smaller than that.
        for (int32_t x = 0; x + 16 <= W; x += 2 * 37)
            for (int32_t y = 0; y + 16 <= H; y += 2 * 29) {
                RECT out{};
                // Sizes vary with the position: x = 74 gives 74 % 7 = 4 and a width of 16 + 8 =
                // 24. std::min clips the region at the frame edge.
                const RECT in{x, y, std::min(W, x + 16 + 2 * (x % 7)), std::min(H, y + 16 + 2 * (y % 5))};
                EXPECT_EQ(NormalizeRoi(*p.pForm, 0, W, H, in, &out), S_OK) << Str(in);
            }
    }
}

namespace {
// Records window calls in place of a camera. ApplyRoi accepts this unrelated struct, so SetWindow
// with these arguments is all it needs from a device.
struct WindowDevice {
    std::vector<std::vector<uint32_t>> aCalls;
    void SetWindow(uint32_t nIndex, uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
        aCalls.push_back({nIndex, w, h, x, y});
    }
};
}  // namespace

TEST(ApplyRoi, ProgramsTheWindowOrNothing) {
    WindowDevice dev;
    // An empty region stands for the whole resolution row, here 1520 x 1024 at 0, 0.
    EXPECT_EQ(ApplyRoi(dev, kSizesI, 1, RECT{}), S_OK);
    EXPECT_EQ(ApplyRoi(dev, kSizesI, 0, RECT{100, 2, 460, 322}), S_OK);
    // The same empty region that passes at index 1 is refused at index 2, so the index is checked
    // even when the whole frame is asked for.
    EXPECT_EQ(ApplyRoi(dev, kSizesI, 2, RECT{}), E_INVALIDARG);
    EXPECT_EQ(ApplyRoi(dev, kSizesI, 1, RECT{0, 0, 1522, 16}), E_INVALIDARG);  // wider than the row
    EXPECT_EQ(ApplyRoi(dev, kSizesI, 0, RECT{10, 0, 10, 16}), E_INVALIDARG);
    EXPECT_EQ(ApplyRoi(dev, kSizesI, 0, RECT{-2, 0, 16, 16}), E_INVALIDARG);
    // This region is only 15 wide but lies far outside the frame; checking the size alone would
    // let it through, and SetWindow takes 16-bit positions.
    EXPECT_EQ(ApplyRoi(dev, kSizesI, 0, RECT{0x7FFFFFF0, 0, 0x7FFFFFFF, 16}), E_INVALIDARG);
    // Only the two accepted regions reach the device, the second as size 460 - 100 = 360 by 322 -
    // 2 = 320 at 100, 2. A refusal must not program anything.
    EXPECT_EQ(dev.aCalls, (std::vector<std::vector<uint32_t>>{{1, 1520, 1024, 0, 0}, {0, 360, 320, 100, 2}}));
}

namespace {
// A frame of nRows rows in camera order, each row tagged with its number.
std::vector<uint8_t> CameraOrder(uint32_t nRows) {
    // Bytes wrap at 256, so the k >> 8 term is what keeps row k and row k + 256 apart: row 0
    // starts with 0 and row 256 with 1.
    std::vector<uint8_t> v(nRows * kInterlacedRowBytes);
    for (uint32_t k = 0; k < nRows; ++k)
        for (size_t i = 0; i < kInterlacedRowBytes; ++i) v[k * kInterlacedRowBytes + i] = static_cast<uint8_t>(k + i * 7 + (k >> 8));
    return v;
}
// Exactly 128 rows of 748 bytes, so a full packet never ends in the middle of a row.
constexpr size_t kTransfer = 95744;
}  // namespace

TEST(InterlacedPacket, FieldsInterleaveIntoTheFrame) {
    for (const uint32_t nRows : {kRowsPerFieldCcd06, kRowsPerFieldCcd11}) {
        SCOPED_TRACE(nRows);
        const size_t nBytes = InterlacedFrameBytes(nRows);
        EXPECT_EQ(nBytes, nRows == 289 ? 432344u : 430848u);
        const std::vector<uint8_t> src = CameraOrder(2 * nRows);
        std::vector<uint8_t> frame(nBytes, 0xEE);
        // One state serves all five packets, because packets do not line up with fields: the third
        // one holds camera rows 256 to 383 and so crosses the field change at row 288 or 289.
        InterlaceState st;
        for (uint32_t p = 0, off = 0; p < 5; ++p) {
            // The last packet is what remains after four full ones: 432344 - 4 * 95744 = 49368
            // bytes, or 66 rows, with 289 rows per field, and 64 rows with 288.
            const size_t n = std::min(kTransfer, nBytes - off);
            EXPECT_EQ(n, p < 4 ? kTransfer : (nRows == 289 ? 49368u : 47872u));
            ASSERT_TRUE(AssembleInterlacedPacket(nRows, src.data() + off, n, p, 5, kTransfer, frame.data(), frame.size(), st));
            off += static_cast<uint32_t>(n);
        }
        // After two fields the state is back where a new frame starts, so the next frame needs no
        // reset.
        EXPECT_EQ(st.nParity, 1u);  // two fields done
        EXPECT_EQ(st.nRow, 0u);
        for (uint32_t k = 0; k < 2 * nRows; ++k) {
            // The first field fills the odd frame rows and the second the even ones. With 289 rows
            // per field, camera row 0 lands in frame row 1, row 288 in row 577 and row 289 in row
            // 0.
            const uint32_t nDest = 2 * (k % nRows) + (k < nRows ? 1 : 0);
            ASSERT_EQ(0, std::memcmp(frame.data() + nDest * kInterlacedRowBytes, src.data() + k * kInterlacedRowBytes,
                                     kInterlacedRowBytes))
                << "camera row " << k;
        }
    }
}

TEST(InterlacedPacket, WrongLengthsResetTheState) {
    const size_t nBytes = InterlacedFrameBytes(kRowsPerFieldCcd06);
    const std::vector<uint8_t> src = CameraOrder(2 * kRowsPerFieldCcd06);
    std::vector<uint8_t> frame(nBytes);
    InterlaceState st;
    ASSERT_TRUE(AssembleInterlacedPacket(289, src.data(), kTransfer, 0, 5, kTransfer, frame.data(), frame.size(), st));
    // 95744 / 748 = 128 rows taken, all still in the first field.
    EXPECT_EQ(st.nRow, 128u);
    // A short middle packet.
    EXPECT_FALSE(AssembleInterlacedPacket(289, src.data(), kTransfer - 748, 1, 5, kTransfer, frame.data(), frame.size(), st));
    // A failed packet puts both members back to the start of a frame, so rows of a broken frame do
    // not shift the next one.
    EXPECT_EQ(st.nParity, 1u);
    EXPECT_EQ(st.nRow, 0u);
    // The last packet must be the remainder; a packet beyond the count is refused.
    EXPECT_FALSE(AssembleInterlacedPacket(289, src.data(), kTransfer, 4, 5, kTransfer, frame.data(), frame.size(), st));
    EXPECT_FALSE(AssembleInterlacedPacket(289, src.data(), kTransfer, 5, 5, kTransfer, frame.data(), frame.size(), st));
    // A frame buffer too small for the rows is never written past.
    std::vector<uint8_t> small(kTransfer);
    // The buffer is as large as the packet, yet too small: the rows go to every other frame row,
    // so 128 of them reach frame row 255 and need 256 * 748 bytes.
    st = InterlaceState{};
    EXPECT_FALSE(AssembleInterlacedPacket(289, src.data(), kTransfer, 0, 5, kTransfer, small.data(), small.size(), st));
    EXPECT_EQ(st.nRow, 0u);
    // A packet that is no whole number of rows.
    EXPECT_FALSE(AssembleInterlacedPacket(289, src.data(), 1000, 0, 5, 1000, frame.data(), frame.size(), st));
}

TEST(InterlacedPacket, FieldChangesAfterTheLastRowOfAField) {
    // The 289th row: on Ccd11 the first row of the other field, on Ccd06 still the same field.
    for (const uint32_t nRows : {kRowsPerFieldCcd06, kRowsPerFieldCcd11}) {
        // Starts in the odd field with 287 rows done, so the first of the two rows goes to frame
        // row 2 * 287 + 1 = 575 and the second shows where the field changes.
        InterlaceState st{1, 287};
        std::vector<uint8_t> frame(InterlacedFrameBytes(nRows));
        const std::vector<uint8_t> rows = CameraOrder(2);
        // Two rows as one last packet of a frame whose transfer size leaves 2 rows over.
        const size_t nTransfer = InterlacedFrameBytes(nRows) - 2 * kInterlacedRowBytes;
        ASSERT_TRUE(AssembleInterlacedPacket(nRows, rows.data(), 2 * kInterlacedRowBytes, 1, 2, nTransfer, frame.data(),
                                             frame.size(), st));
        // With 288 rows per field the first row completed the field, so the second opens the even
        // field at frame row 0. With 289 it is still in the odd field, at row 577.
        const size_t nSecond = nRows == 288 ? 0 : 2 * 288 + 1;
        EXPECT_EQ(0, std::memcmp(frame.data() + nSecond * kInterlacedRowBytes, rows.data() + kInterlacedRowBytes,
                                 kInterlacedRowBytes));
        // Both cases end in the even field: one row into it with 288 rows per field, at its very
        // start with 289.
        EXPECT_EQ(st.nParity, 0u);
        EXPECT_EQ(st.nRow, nRows == 288 ? 1u : 0u);
    }
}

namespace {
// Notes each requested state instead of writing it and reports success, so Resync can be followed
// on a device that was never opened.
class StateDevice : public CEzusbSony {
public:
    StateDevice() : CEzusbSony(0x5000, 1, nullptr, "vx-1-2-1351-3460") {}
    int SetSensorState(uint16_t nState) override {
        aStates.push_back(nState);
        return S_OK;
    }
    std::vector<uint16_t> aStates;
};
}  // namespace

TEST(SensorState, UnacknowledgedWritesAreReported) {
    StateDevice dev;  // never connected: every write fails
    // E_FAIL must come from the register writes themselves, since the overridden SetSensorState
    // would have returned S_OK.
    EXPECT_EQ(SetSensorStateIsp(dev, 0xFFFF), E_FAIL);
    EXPECT_EQ(SetSensorStateAux(dev, 0xFFFF), E_FAIL);
}

TEST(SensorState, ResyncFollowsTheTriggerMode) {
    // The waits pass on the given clock.
    struct : usb::DeviceClock {
        uint32_t TickMs() override { return nSlept; }
        void SleepMs(uint32_t n) override { nSlept += n; }
        uint32_t nSlept = 0;
    } clock;
    StateDevice dev;
    Resync(dev, clock);
    dev.nTriggerMode = 1;
    Resync(dev, clock);
    dev.nTriggerMode = 2;
    Resync(dev, clock);
    // One state request per Resync: 0xFFFF in the initial mode, and 0 for trigger mode 1 as well
    // as 2.
    EXPECT_EQ(dev.aStates, (std::vector<uint16_t>{0xFFFF, 0, 0}));
    EXPECT_EQ(clock.nSlept, 150u);
}

// The negative cases tell truncation from flooring: -0.125 is -1.25 tenths, which floors to -2 but
// truncates to -1. Likewise 23.875 is 238.75 tenths and would round to 239.
TEST(Temperature, TenthsTruncateTowardZero) {
    EXPECT_EQ(TemperatureTenths(-0.125f), -1);
    EXPECT_EQ(TemperatureTenths(23.875f), 238);
    EXPECT_EQ(TemperatureTenths(-23.875f), -238);
    EXPECT_EQ(TemperatureTenths(0.0f), 0);
    EXPECT_EQ(TemperatureTenths(127.875f), 1278);
    EXPECT_EQ(TemperatureTenths(-128.0f), -1280);
    // Values beyond int16_t are held at its limits. The limit has to be applied before the
    // conversion, because converting an out-of-range float to an integer is undefined in C++.
    EXPECT_EQ(TemperatureTenths(1e9f), 32767);
    EXPECT_EQ(TemperatureTenths(-1e9f), -32768);
}

TEST(Temperature, ClosedDeviceIsNoReading) {
    StateDevice dev;
    int16_t t = 77;
    // The null check comes before the check for an open device: this device is closed too, yet the
    // answer is E_POINTER.
    EXPECT_EQ(GetTemperature(dev, nullptr), E_POINTER);
    EXPECT_EQ(GetTemperature(dev, &t), E_UNEXPECTED);
    // A failed reading leaves the caller's value alone.
    EXPECT_EQ(t, 77);
}

// A speed change does not program the window itself; it raises bRoiChanged and leaves the work to
// the next frame. The level is kept in the helper, the flag in the device.
TEST(ReadoutSpeed, TheNextFrameProgramsTheWindow) {
    OrvalixModelInfoV2 model = test::MakeTestModel();
    CEzusbCmos dev(0x5000, 1, &model, "vx-1-2-1351-3460");
    test::ScriptedHelper helper(dev, model);
    SetCmosReadoutSpeed(dev, helper, 0, false);  // the current level: nothing
    EXPECT_EQ(dev.bRoiChanged.load(), 0);
    SetCmosReadoutSpeed(dev, helper, 2, false);
    EXPECT_EQ(helper.nSpeed.load(), 2);
    EXPECT_EQ(dev.bRoiChanged.load(), 1);
    // Lowered by hand so that the next check can only be met by the forced call.
    dev.bRoiChanged = 0;
    // The level is already 2, so without the force argument this call would change nothing, like
    // the first one with level 0.
    SetCmosReadoutSpeed(dev, helper, 2, true);  // forced
    EXPECT_EQ(dev.bRoiChanged.load(), 1);
    // The region itself is untouched.
    EXPECT_TRUE(SameRect(dev.GetRoi(), RECT{}));
}
