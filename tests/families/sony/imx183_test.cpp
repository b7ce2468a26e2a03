// The IMX183 conversions: line length by speed, exposure to shutter position and frame length,
// gain and black-level codes, window writes, packet layout and region alignment.
#include <gtest/gtest.h>

#include <vector>

#include "families/family_open.h"
#include "families/sony/imx183.h"
#include "families/sony/sony_families.h"

namespace orvalix::imx183 {
namespace {

// Checks the arithmetic that turns camera settings into register values, mostly by running tables
// of hand-worked inputs through free functions that need no camera. The steps build on one
// another: a line length comes from group, connection, index, depth and speed, the exposure
// conversion takes such a length as an argument, and its shutter and frame length are then split
// into register writes. Window writes and packet layouts are compared in the same way. The region
// and report tests instead open a family object and ask it, so they also cover the link from a
// product to its group's rules.
struct LineCase {
    Group g;
    bool bUsb2;
    int32_t nIndex;
    bool bHigh;
    uint16_t nSpeed;
    uint16_t nExpected;
};

// Samples LineLength across groups, connections, depths and speeds. The last two rows pass speed
// 9, beyond both groups' tables, and expect the value of the top level: level 2 for group B and
// level 3 for group C, which both happen to be 720.
TEST(Imx183LineLength, Table) {
    const LineCase kCases[] = {
        // Group A: USB 3 cells of both depths; USB 2 doubles at 12 bits.
        {Group::A, false, 0, false, 0, 1472}, {Group::A, false, 0, true, 0, 2944},
        {Group::A, false, 1, true, 1, 580},   {Group::A, false, 2, true, 2, 214},
        {Group::A, true, 1, false, 1, 2494},  {Group::A, true, 0, true, 0, 29432},
        {Group::A, true, 2, true, 2, 1632},
        // Group B.
        {Group::B, false, 0, true, 0, 2940},  {Group::B, false, 1, false, 2, 526},
        {Group::B, false, 2, true, 1, 540},   {Group::B, false, 3, true, 2, 210},
        {Group::B, true, 1, false, 0, 10260}, {Group::B, true, 3, true, 2, 1680},
        // Group C, with its fourth level; its USB 2 row has its own 12-bit values.
        {Group::C, false, 0, false, 3, 720},  {Group::C, false, 1, true, 2, 1400},
        {Group::C, false, 2, false, 1, 500},  {Group::C, false, 3, true, 0, 600},
        {Group::C, true, 0, true, 0, 43200},  {Group::C, true, 1, true, 3, 10500},
        {Group::C, true, 2, false, 2, 3000},  {Group::C, true, 3, true, 1, 3200},
        // Above the highest level: the highest.
        {Group::B, false, 0, false, 9, 720},  {Group::C, false, 0, false, 9, 720},
    };
    for (const LineCase& c : kCases) {
        // The trace names the row, since all rows share one expectation and a failure would
        // otherwise show only two numbers.
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.g) << " usb2 " << c.bUsb2 << " index " << c.nIndex
                                          << " high " << c.bHigh << " speed " << c.nSpeed);
        EXPECT_EQ(LineLength(c.g, Mode{c.bUsb2, c.nIndex, c.bHigh}, c.nSpeed), c.nExpected);
    }
}

// Every cell of the six line-length tables as given: by group, connection and level, each index
// at 8 and 12 bits (a single value holds for both depths; the USB 2 rows of groups A and B double
// at 12 bits).
TEST(Imx183LineLength, EveryCell) {
    const struct {
        Group g;
        bool bUsb2;
        uint16_t nLevel;
        // Limits the inner loop to the indexes the group has. Group A has three, so the 0 in its
        // fourth column is padding and is not compared.
        int32_t nIndexes;
        uint32_t a8[4], a12[4];
    } kTable[] = {
        {Group::A, false, 0, 3, {1472, 516, 428, 0}, {2944, 860, 428, 0}},
        {Group::A, false, 1, 3, {994, 348, 288, 0}, {1988, 580, 288, 0}},
        {Group::A, false, 2, 3, {736, 258, 214, 0}, {1472, 430, 214, 0}},
        {Group::A, true, 0, 3, {14716, 3696, 1632, 0}, {29432, 7392, 3264, 0}},
        {Group::A, true, 1, 3, {9934, 2494, 1100, 0}, {19868, 4988, 2200, 0}},
        {Group::A, true, 2, 3, {7358, 1848, 816, 0}, {14716, 3696, 1632, 0}},
        {Group::B, false, 0, 4, {1440, 1050, 510, 420}, {2940, 2100, 870, 420}},
        {Group::B, false, 1, 4, {960, 690, 360, 270}, {1920, 1380, 540, 270}},
        {Group::B, false, 2, 4, {720, 526, 270, 210}, {1440, 1050, 450, 210}},
        {Group::B, true, 0, 4, {14400, 10260, 4200, 2400}, {28800, 20520, 8400, 4800}},
        {Group::B, true, 1, 4, {9600, 6840, 2700, 1200}, {19200, 13680, 5400, 2400}},
        {Group::B, true, 2, 4, {7200, 5400, 1960, 840}, {14400, 10800, 3920, 1680}},
        {Group::C, false, 0, 4, {2160, 1560, 750, 600}, {4320, 3150, 1260, 600}},
        {Group::C, false, 1, 4, {1440, 1040, 500, 400}, {2880, 2100, 840, 400}},
        {Group::C, false, 2, 4, {1080, 690, 380, 300}, {2160, 1400, 630, 300}},
        {Group::C, false, 3, 4, {720, 520, 250, 200}, {1440, 1050, 420, 200}},
        {Group::C, true, 0, 4, {21600, 15600, 6000, 2400}, {43200, 31500, 12000, 4800}},
        {Group::C, true, 1, 4, {14400, 10400, 4000, 1600}, {28800, 21000, 8000, 3200}},
        {Group::C, true, 2, 4, {10800, 6900, 3000, 1200}, {21600, 14000, 6000, 2400}},
        {Group::C, true, 3, 4, {7200, 5200, 2000, 800}, {14400, 10500, 4000, 1600}},
    };
    for (const auto& row : kTable)
        for (int32_t i = 0; i < row.nIndexes; ++i) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(row.g) << " usb2 " << row.bUsb2 << " level "
                                              << row.nLevel << " index " << i);
            // Both depths are asked with the same index and level, so a lookup that mixed up the
            // depth columns fails here even where the 8-bit value is right. The exception is a
            // cell with equal values, such as 428 for group A at index 2.
            EXPECT_EQ(LineLength(row.g, Mode{row.bUsb2, i, false}, row.nLevel), row.a8[i]);
            EXPECT_EQ(LineLength(row.g, Mode{row.bUsb2, i, true}, row.nLevel), row.a12[i]);
        }
}

// One exposure conversion. The line length is an input of its own, so an error in the line-length
// tables can't hide or cause a failure here. The window height stays 3648 in the full-window rows
// of indexes 1 to 3 as well, and group A's rows pass 0.
struct ExpoCase {
    Group g;
    int32_t nIndex;
    bool bHigh;
    uint32_t t;
    uint32_t nMax;
    uint32_t nLineLength;
    uint16_t nWinHeightRes0;
    Shutter expected;
};

// The shutter position is the frame length minus the exposed lines, so a longer exposure gives a
// smaller number. It stops at 15: once the lines reach the normal frame length less 15, the frame
// grows instead. For group C at index 1 the frame is 2240 and the threshold 2225; 48198 * 48 + 520
// over 1040 gives 2225 lines and position 15, while 48197 gives 2224 and position 16.
TEST(Imx183Exposure, ShutterAndFrameLength) {
    // An hour in microseconds fits an unsigned 32-bit value but not a signed one. Multiplied by 48
    // it is 172,800,000,000, so the conversion needs 64-bit intermediates to reach the expected
    // 240,000,000 lines.
    constexpr uint32_t k1e9 = 1000000000u, kHour = 3600000000u;
    const ExpoCase kCases[] = {
        // Group C, level 3 (720): (480,000 + 360) / 720 = 667 lines in a frame of 3648 + 80.
        {Group::C, 0, false, 10000, k1e9, 720, 3648, {3061, 3728}},
        // 10 s stretches the frame: 666,667 lines + 15.
        {Group::C, 0, false, 10000000, k1e9, 720, 3648, {15, 666682}},
        // 1 us counts as 264 us: 18 lines.
        {Group::C, 0, false, 1, k1e9, 720, 3648, {3710, 3728}},
        {Group::C, 0, false, 264, k1e9, 720, 3648, {3710, 3728}},
        // A window of 1800 lines: frame 1880.
        {Group::C, 0, false, 10000, k1e9, 720, 1800, {1213, 1880}},
        // At 12 bits index 0 keeps 3728 whatever the window.
        {Group::C, 0, true, 10000, k1e9, 1440, 1800, {3395, 3728}},
        // Index 3: 5 lines count as 8.
        {Group::B, 3, false, 264, k1e9, 2400, 3648, {3736, 3744}},
        // Index 1 at the threshold 2225 and one line below it.
        {Group::C, 1, false, 48198, k1e9, 1040, 3648, {15, 2240}},
        {Group::C, 1, false, 48197, k1e9, 1040, 3648, {16, 2240}},
        {Group::B, 2, true, 10000, k1e9, 450, 3648, {2646, 3713}},
        // The cooled model's hour, and anything above a maximum is the maximum.
        {Group::C, 0, false, kHour, kHour, 720, 3648, {15, 240000015}},
        {Group::C, 0, false, kHour + 1, kHour, 720, 3648, {15, 240000015}},
        {Group::C, 0, false, 4000000000u, k1e9, 720, 3648, {15, 66666682}},
        // Group A, level 1 (994): (480,000 - 209) / 994 = 482.
        {Group::A, 0, false, 10000, k1e9, 994, 0, {3246, 3728}},
        {Group::A, 0, true, 1000000, k1e9, 994, 0, {15, 48304}},
        {Group::A, 0, false, 1, k1e9, 994, 0, {3716, 3728}},
        // Index 2: 7 lines count as 8.
        {Group::A, 2, false, 264, k1e9, 1632, 0, {3736, 3744}},
        // Index 1 at the threshold 3698 and one below.
        {Group::A, 1, false, 26814, k1e9, 348, 0, {15, 3713}},
        {Group::A, 1, false, 26813, k1e9, 348, 0, {16, 3713}},
        {Group::A, 0, false, 2000000000u, k1e9, 994, 0, {15, 48289753}},
    };
    for (const ExpoCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.g) << " index " << c.nIndex << " t " << c.t
                                          << " LL " << c.nLineLength << " H " << c.nWinHeightRes0);
        // The mode says USB 3 in all rows, even where the line length is a USB 2 value such as
        // 2400 or 1632; the length passed in is what sets the line count.
        const Shutter s = ExposureToShutter(c.g, Mode{false, c.nIndex, c.bHigh}, c.t, c.nMax, c.nLineLength,
                                            c.nWinHeightRes0);
        EXPECT_EQ(s.nShutter, c.expected.nShutter);
        EXPECT_EQ(s.nFrameLength, c.expected.nFrameLength);
    }
}

// The shutter goes to the sensor as two bytes, low byte first, and the frame length to two 16-bit
// board registers, high half first. 666682 is 10 * 65536 + 11322, which gives the values for
// 0x4000 and 0x5000.
TEST(Imx183Exposure, WritesSplitTheFrameLength) {
    RegWrite a[4];
    ShutterWrites(Shutter{15, 666682}, a);
    EXPECT_EQ(a[0], Sensor(0, 0x0B, 15));
    EXPECT_EQ(a[1], Sensor(0, 0x0C, 0));
    EXPECT_EQ(a[2], (RegWrite{0x4000, 10}));
    EXPECT_EQ(a[3], (RegWrite{0x5000, 11322}));
    ShutterWrites(Shutter{3061, 3728}, a);
    // Spelled out raw rather than through Sensor, which pins the encoding too: register number in
    // the high byte, value in the low byte. 3061 is 0x0BF5, so register 0x0B gets 0xF5 and
    // register 0x0C gets 0x0B.
    EXPECT_EQ(a[0], (RegWrite{0x1000, 0x0BF5}));
    EXPECT_EQ(a[1], (RegWrite{0x1000, 0x0C0B}));
}

// The gain codes fit 2048 - 204800 / gain with the whole difference rounded down: 150 gives 2048 -
// 1365.33 = 682.67, so 682. Rounding the quotient down first would give 683.
TEST(Imx183Codes, GainAndBlackLevel) {
    EXPECT_EQ(GainCode(100), 0);
    EXPECT_EQ(GainCode(101), 20);
    EXPECT_EQ(GainCode(150), 682);
    EXPECT_EQ(GainCode(5000), 2007);
    EXPECT_EQ(GainCode(0), 0);  // below unity: no division by zero
    EXPECT_EQ(GainCode(65535), 2044);
    // The flag selects the scale: 100 becomes a quarter of itself when it is true, and 6 becomes
    // four times itself when it is false. 255 * 4 is 1020, or 0x3FC, and the expected code is its
    // low byte.
    EXPECT_EQ(BlackLevelCode(100, true), 25);
    EXPECT_EQ(BlackLevelCode(6, false), 24);
    EXPECT_EQ(BlackLevelCode(255, false), 0xFC);
}

// Spot checks by position, so a row inserted into or removed from the setup table ahead of a
// checked entry shows up here. The readout values are compared as vectors because comparing the
// arrays themselves would compare addresses.
TEST(Imx183Tables, SetupAndReadoutModes) {
    EXPECT_EQ(kCommonSetup[0], Sensor(0, 0x58, 0x37));
    EXPECT_EQ(kCommonSetup[5], Sensor(5, 0x2E, 0x02));
    EXPECT_EQ(kCommonSetup[26], Sensor(6, 0x5E, 0x01));
    uint8_t a[5];
    ReadoutModeValues(Group::B, 0, false, a);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 5), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x20, 0x50}));
    ReadoutModeValues(Group::C, 0, true, a);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 5), (std::vector<uint8_t>{0x00, 0x00, 0x03, 0x10, 0x00}));
    ReadoutModeValues(Group::C, 1, true, a);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 5), (std::vector<uint8_t>{0x00, 0x54, 0x41, 0x00, 0x00}));
    ReadoutModeValues(Group::A, 1, false, a);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 5), (std::vector<uint8_t>{0x22, 0x19, 0x11, 0x50, 0x00}));
    ReadoutModeValues(Group::B, 3, false, a);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 5), (std::vector<uint8_t>{0x33, 0x2E, 0x18, 0x10, 0x00}));
    uint16_t w[4];
    FixedWindowA(1, w);
    EXPECT_EQ(std::vector<uint16_t>(w, w + 4), (std::vector<uint16_t>{456, 1824, 11, 15}));
}

// One window and the complete list of writes it must produce, in order.
struct WindowCase {
    Group g;
    int32_t nIndex;
    bool bHigh;
    uint16_t w, h, x, y;
    std::vector<RegWrite> expected;
};

// Register 0xA200 takes the width divided by a step that depends on group and index: 1000 / 4 =
// 250 for group C, 240 / 10 = 24 for group B at index 0, and 2736 / 6 = 456 at index 2. The height
// goes to 0xA400 unscaled. The centring margin is half the unused rows, (3648 - 1804) / 2 = 922 =
// 0x039A, split into two sensor bytes.
TEST(Imx183Window, Writes) {
    const WindowCase kCases[] = {
        // Vertical start and centring margin (922) in the sensor, the FPGA row offset fixed.
        {Group::C, 0, false, 1000, 1804, 1000, 1000,
         {Sensor(0, 0x6F, 0xE8), Sensor(0, 0x70, 0x03), Sensor(0, 0x71, 0x9A), Sensor(0, 0x72, 0x03),
          {0xA200, 250}, {0xA400, 1804}, {0xA600, 130}, {0xA800, 41}}},
        {Group::B, 0, false, 240, 1800, 80, 1000,
         {Sensor(0, 0x6F, 0xE8), Sensor(0, 0x70, 0x03), Sensor(0, 0x71, 0x9C), Sensor(0, 0x72, 0x03),
          {0xA200, 24}, {0xA400, 1800}, {0xA600, 19}, {0xA800, 40}}},
        // At 12 bits the vertical start goes to the FPGA.
        {Group::B, 0, true, 5440, 3648, 0, 0, {{0xA200, 544}, {0xA400, 3648}, {0xA600, 11}, {0xA800, 40}}},
        {Group::C, 0, true, 1000, 1804, 1000, 1000, {{0xA200, 250}, {0xA400, 1804}, {0xA600, 130}, {0xA800, 1041}}},
        {Group::B, 1, false, 4080, 2160, 0, 4, {{0xA200, 408}, {0xA400, 2160}, {0xA600, 11}, {0xA800, 20}}},
        {Group::C, 1, false, 4096, 2160, 0, 4, {{0xA200, 1024}, {0xA400, 2160}, {0xA600, 20}, {0xA800, 21}}},
        {Group::B, 2, false, 2736, 1824, 96, 100, {{0xA200, 456}, {0xA400, 1824}, {0xA600, 27}, {0xA800, 114}}},
        {Group::C, 2, true, 2736, 1824, 96, 100, {{0xA200, 684}, {0xA400, 1824}, {0xA600, 33}, {0xA800, 115}}},
        {Group::B, 3, false, 1824, 1216, 48, 8, {{0xA200, 456}, {0xA400, 1216}, {0xA600, 23}, {0xA800, 22}}},
        {Group::C, 3, false, 1824, 1216, 8, 4, {{0xA200, 456}, {0xA400, 1216}, {0xA600, 13}, {0xA800, 19}}},
    };
    for (const WindowCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.g) << " index " << c.nIndex << " high " << c.bHigh);
        const WindowWrites ww = WindowOf(c.g, Mode{false, c.nIndex, c.bHigh}, c.w, c.h, c.x, c.y);
        // Copies just the first nCount entries, so a missing, additional or reordered write fails.
        // The count varies: eight writes for index 0 at 8 bits, four in the other rows.
        EXPECT_EQ(std::vector<RegWrite>(ww.aWrite, ww.aWrite + ww.nCount), c.expected);
    }
}

TEST(Imx183Window, PacketLayout) {
    // A row of 1000 bytes is one whole packet of 512 and a rest of 488, which is 61 units of 8.
    // The first field holds 61 * 256 + 1 = 15617, and two packets a row make 3608.
    EXPECT_EQ(PacketLayoutOf(1000, 1804, false), (PacketLayout{15617, 3608, 0}));
    // At 12 bits a pixel takes two bytes, so a row is 10880 bytes: 21 whole packets and 16 units
    // of 8, or 16 * 256 + 21 = 4117. The 22 * 3648 = 80256 packets exceed 16 bits and split into
    // 14720 and a carry of 1.
    EXPECT_EQ(PacketLayoutOf(5440, 3648, true), (PacketLayout{4117, 14720, 1}));
    EXPECT_EQ(PacketLayoutOf(5440, 3648, false), (PacketLayout{10250, 40128, 0}));
    // No partial packet: 16 packets a row.
    EXPECT_EQ(PacketLayoutOf(4096, 2160, true), (PacketLayout{16, 34560, 0}));
    // Fewer than 8 bytes beyond the whole packets add no packet.
    EXPECT_EQ(PacketLayoutOf(516, 10, false), (PacketLayout{1, 10, 0}));
}

// A requested region and the one the camera would use, with right and bottom one past the last
// column and row.
struct RoiCase {
    int32_t nIndex;
    RECT in;
    RECT out;
};

// Opens one object of the family and runs all cases on it. A failed open ends only this helper,
// not the calling test, so a second call in the same test still runs.
template <class TImpl>
void ExpectNormalized(uint16_t nPid, const std::vector<RoiCase>& cases) {
    auto cam = test::OpenFamily<TImpl>(nPid);
    ASSERT_TRUE(cam);
    for (const RoiCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.nIndex << " {" << c.in.left << ", " << c.in.top << ", "
                                          << c.in.right << ", " << c.in.bottom << "}");
        // Set directly, without a resolution switch, because the alignment depends on the index;
        // it must be set before each call as the object is shared between cases.
        cam->nResolutionIndex = c.nIndex;
        const RECT r = cam->pUsbDevice->NormalizeRoi(c.in);
        // Compared as vectors so that a mismatch prints all four edges together.
        EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}),
                  (std::vector<int32_t>{c.out.left, c.out.top, c.out.right, c.out.bottom}));
    }
}

// Left rounds down and right rounds up to the column step, then the minimum size applies. At index
// 0 the step is 80 and the minimum 240 x 1800: 5300 to 5400 becomes 5280 to 5440, only 160 wide,
// so left moves to 5200. At index 2 the step is 48, which turns 100 to 200 into 96 to 240. An
// all-zero request means the full frame at index 0, but index 1 answers all zero.
TEST(Imx183Region, GroupBAlignsToItsSteps) {
    ExpectNormalized<ImplSony17>(0x11A0, {
        {0, {100, 100, 200, 200}, {80, 100, 320, 1900}},
        {2, {100, 100, 200, 200}, {96, 100, 240, 200}},
        // At the right edge the region grows to the left; at the bottom upwards.
        {0, {5300, 3500, 5400, 3600}, {5200, 1800, 5440, 3600}},
        {0, {0, 0, 800, 4}, {0, 0, 800, 1800}},
        {0, {0, 0, 0, 0}, {0, 0, 5440, 3648}},
        {1, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {3, {10, 10, 20, 21}, {0, 8, 48, 24}},
    });
}

// Rows round to steps of 4, so 1001 to 2801 becomes 1000 to 2804.
TEST(Imx183Region, GroupCAlignsToEightColumns) {
    const std::vector<RoiCase> cases = {
        {0, {1000, 1001, 2000, 2801}, {1000, 1000, 2000, 2804}},
        {0, {5300, 3500, 5400, 3600}, {5160, 1800, 5400, 3600}},
        // Equal margins: the width grows to the left.
        {0, {2640, 0, 2800, 1800}, {2560, 0, 2800, 1800}},
        {3, {10, 10, 20, 20}, {8, 8, 24, 20}},
        // A region reaching past the frame is refused: the full frame.
        {3, {0, 0, 1900, 100}, {0, 0, 0, 0}},
    };
    // Both products must give identical results from one table, so a change to the shared rules
    // has to suit both.
    ExpectNormalized<ImplSony18>(0x11EC, cases);
    ExpectNormalized<ImplSony01>(0x0D86, cases);
}

TEST(Imx183Region, GroupAHasNone) {
    auto cam = test::OpenFamily<ImplSony19>(0x1112);
    ASSERT_TRUE(cam);
    const RECT r = cam->pUsbDevice->NormalizeRoi(RECT{0, 0, 800, 600});
    // The OR is zero only if all four edges are zero, the answer for a group whose window is
    // fixed.
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
}

TEST(Imx183Reports, FrameRatesAndPixelSizes) {
    auto a = test::OpenFamily<ImplSony19>(0x1112);
    auto b = test::OpenFamily<ImplSony20>(0x11A2);
    auto c = test::OpenFamily<ImplSony21>(0x11E6);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->GetMaxFrameRateAt(0), 18u);
    EXPECT_EQ(a->GetMaxFrameRateAt(2), 26u);
    // An index outside the list, here 9 and below -1, reports the rate of index 0 instead of
    // failing.
    EXPECT_EQ(a->GetMaxFrameRateAt(9), 18u);
    EXPECT_EQ(b->GetMaxFrameRateAt(0), 17u);
    EXPECT_EQ(c->GetMaxFrameRateAt(3), 60u);
    EXPECT_EQ(c->GetMaxFrameRateAt(-1), 17u);
    float x = 0, y = 0;
    ASSERT_EQ(b->get_PixelSize(2, &x, &y), S_OK);
    EXPECT_FLOAT_EQ(x, 4.8f);
    EXPECT_FLOAT_EQ(y, 4.8f);
    // Unlike the frame rate, the pixel size refuses a bad index. Group A has indexes 0 to 2, so 3
    // is the first one out of range.
    EXPECT_EQ(a->get_PixelSize(3, &x, &y), E_INVALIDARG);
    EXPECT_EQ(c->get_PixelSize(0, nullptr, nullptr), E_POINTER);
    unsigned short nMin = 0, nMax = 0, nDef = 0;
    EXPECT_EQ(c->get_ExpoAGainRange(&nMin, &nMax, &nDef), S_OK);
    EXPECT_EQ(nMax, 5000);
}

}  // namespace
}  // namespace orvalix::imx183
