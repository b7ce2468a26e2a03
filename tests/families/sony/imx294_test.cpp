// The IMX294 conversions: line length and settling wait by speed, exposure to shutter, frame length
// and frame count, gain and black-level codes, FPGA line chunks, region alignment, and the tables.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "families/sony/imx294.h"

namespace orvalix::imx294 {
namespace {


// Every cell of the line-length table as given (speed levels "any other" as 3 and 9, on both
// connections), then the indexes past the table, which take the index-3 column.
TEST(Imx294LineLength, Table) {
    const struct {
        uint16_t nSpeed;
        bool bUsb2;
        uint32_t aCells[8];  // index 0 to 3, each at 8 and 14 bits
    } kTable[] = {
        {0, false, {3900, 7800, 2480, 4960, 2400, 2400, 1620, 1620}},
        {0, true, {39600, 63000, 25500, 42000, 12000, 18000, 3200, 6400}},
        {1, false, {1950, 3900, 1650, 3300, 1200, 1200, 810, 810}},
        {1, true, {19800, 39600, 16800, 33600, 6000, 12000, 1920, 3840}},
        {2, false, {1200, 2400, 1320, 2640, 720, 720, 520, 520}},
        {2, true, {12000, 24000, 12900, 25800, 3300, 6600, 1500, 3000}},
        {3, false, {736, 736, 736, 736, 736, 736, 736, 736}},
        {3, true, {736, 736, 736, 736, 736, 736, 736, 736}},
        {9, false, {736, 736, 736, 736, 736, 736, 736, 736}},
        {9, true, {736, 736, 736, 736, 736, 736, 736, 736}},
    };
    for (const auto& row : kTable)
        for (int32_t nIndex = 0; nIndex < 6; ++nIndex)
            for (const bool bHigh : {false, true})
                EXPECT_EQ(LineLength(Mode{row.bUsb2, nIndex, bHigh}, row.nSpeed),
                          row.aCells[std::min(nIndex, 3) * 2 + (bHigh ? 1 : 0)])
                    << "speed " << row.nSpeed << " usb2 " << row.bUsb2 << " index " << nIndex << " high " << bHigh;
}

TEST(Imx294LineLength, UsbTwoSettlingWait) {
    EXPECT_EQ(Usb2SettleMs(Mode{true, 0, false}, 0), 1300u);
    EXPECT_EQ(Usb2SettleMs(Mode{true, 0, true}, 0), 1800u);
    EXPECT_EQ(Usb2SettleMs(Mode{true, 1, true}, 1), 900u);
    EXPECT_EQ(Usb2SettleMs(Mode{true, 2, true}, 0), 700u);
    EXPECT_EQ(Usb2SettleMs(Mode{true, 0, true}, 2), 900u);
    EXPECT_EQ(Usb2SettleMs(Mode{true, 3, true}, 2), 300u);
    // Other levels: no wait, except index 3.
    EXPECT_EQ(Usb2SettleMs(Mode{true, 1, false}, 3), 0u);
    EXPECT_EQ(Usb2SettleMs(Mode{true, 3, false}, 3), 300u);
}

struct ExpoCase {
    int32_t nIndex;
    uint32_t t;
    uint32_t nLineLength;
    uint16_t nWinHeight;
    uint16_t nShr, nVmax, nFrames;
};

TEST(Imx294Exposure, ShutterFrameLengthAndCount) {
    const ExpoCase kCases[] = {
        // Speed 2, USB 3, index 0, 8 bits: V = 2778 / 2 + 100 = 1489.
        {0, 10000, 1200, 2778, 989, 1489, 0},
        {0, 1000000, 1200, 2778, 8, 50008, 0},
        {0, 100000000, 1200, 2778, 46195, 65535, 76},
        // 50 us counts as 100 us: 6000 / 1200 = 5 lines, at most 7: V - 8.
        {0, 50, 1200, 2778, 1481, 1489, 0},
        {0, 100, 1200, 2778, 1481, 1489, 0},
        // 8 lines move the shutter; V - 9 = 1480 lines still fit, V - 8 stretch the frame.
        {0, 160, 1200, 2778, 1481, 1489, 0},
        {0, 1480 * 20, 1200, 2778, 9, 1489, 0},
        {0, 1481 * 20, 1200, 2778, 8, 1489, 0},
        // 65,526 lines is the last frame length below the cap; 65,535 lines stay in one frame.
        {0, 65526 * 20, 1200, 2778, 8, 65534, 0},
        {0, 65527 * 20, 1200, 2778, 8, 65535, 0},
        {0, 65535 * 20, 1200, 2778, 8, 65535, 0},
        // 65,536 lines: one whole frame and one line: the short form of the shutter.
        {0, 65536 * 20, 1200, 2778, 0xFFF7, 65535, 1},
        {0, 65542 * 20, 1200, 2778, 0xFFF7, 65535, 1},
        {0, 65543 * 20, 1200, 2778, 0xFFFF - 8, 65535, 1},
        // Exactly two whole frames: K = 1, m = 65,535.
        {0, 131070 * 20, 1200, 2778, 0, 65535, 1},
        // The maximum and beyond: 6e10 / 520 = 115,384,615 lines.
        {3, 1000000000, 520, 720, static_cast<uint16_t>(0xFFFF - (115384615u - 1760u * 65535u)), 65535, 1760},
        {3, 4000000000u, 520, 720, static_cast<uint16_t>(0xFFFF - (115384615u - 1760u * 65535u)), 65535, 1760},
        // Binned: V = 1200 whatever the window.
        {2, 10000, 720, 540, 1200 - 833, 1200, 0},
        // Index 1 with a region 1080 rows high: V = 640.
        {1, 10000, 1320, 1080, 640 - 454, 640, 0},
        // No line length: no lines.
        {0, 10000, 0, 2778, 1481, 1489, 0},
    };
    for (const ExpoCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.nIndex << " t " << c.t << " LL " << c.nLineLength);
        const Shutter s = ExposureToShutter(c.nIndex, c.t, c.nLineLength, c.nWinHeight);
        EXPECT_EQ(s.nShr, c.nShr);
        EXPECT_EQ(s.nVmax, c.nVmax);
        EXPECT_EQ(s.nFrames, c.nFrames);
    }
}

TEST(Imx294Codes, GainStepsAndCodes) {
    struct Case {
        uint16_t nPercent;
        bool bHcg;
        uint16_t nCode;
        uint8_t nStep;
    };
    const Case kCases[] = {
        {100, false, 0, 0},       {150, false, 0x2AA, 0},   {1999, false, 0x799, 0}, {2000, false, 0x733, 1},
        {4000, false, 0x733, 2},  {8000, false, 0x733, 3},  {15999, false, 0x799, 3}, {16000, false, 0x799, 3},
        // High conversion gain doubles the gain before the choice.
        {100, true, 0x400, 0},    {1000, true, 0x733, 1},   {8000, true, 0x799, 3},
        // Below unity (outside the range) the code stays 0.
        {50, false, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.nPercent << " hcg " << c.bHcg);
        const Gain g = GainOf(c.nPercent, c.bHcg);
        EXPECT_EQ(g.nCode, c.nCode);
        EXPECT_EQ(g.nStep, c.nStep);
    }
}

TEST(Imx294Codes, BlackLevel) {
    EXPECT_EQ(BlackLevelCode(192, true), 12);
    EXPECT_EQ(BlackLevelCode(3, false), 12);
    EXPECT_EQ(BlackLevelCode(15, true), 0);
    EXPECT_EQ(BlackLevelCode(100, false), 400 & 0xFF);
}

TEST(Imx294Codes, LineChunks) {
    struct Case {
        uint32_t w, h;
        bool bHigh;
        uint16_t n5C, n5E;
    };
    const Case kCases[] = {
        {3704, 2778, false, 0x0F07, 22224},
        {3704, 2778, true, 0x1E0E, 41670},
        {4096, 2160, false, 0x0008, 17280},
        {4096, 540, true, 0x0010, 8640},
        // Remainders of at most one unit add no chunk: 519 = 512 + 7 at 8 bits, 259 = 256 + 3 at 16.
        {519, 10, false, 0x0001, 10},
        {520, 10, false, 0x0101, 20},
        {259, 10, true, 0x0001, 10},
        {260, 10, true, 0x0101, 20},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " high " << c.bHigh);
        const LineChunks l = LineChunksOf(c.w, c.h, c.bHigh);
        EXPECT_EQ(l.n5C00, c.n5C);
        EXPECT_EQ(l.n5E00, c.n5E);
    }
}

TEST(Imx294Region, Normalize) {
    struct Case {
        int32_t nIndex;
        RECT in, out;
    };
    const Case kCases[] = {
        {0, {0, 0, 0, 0}, {0, 0, 3704, 2778}},
        {1, {0, 0, 0, 0}, {0, 0, 4096, 2160}},
        {2, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {0, {0, 0, 100, 100}, {0, 0, 120, 1392}},
        // 120 wide once the right edge is rounded up; extended upwards: 1100 is not below 2160 - 1200.
        {1, {3000, 1100, 3100, 1200}, {3000, 120, 3120, 1200}},
        // Rounding carries the right and bottom edges past 3704 and 2778.
        {0, {3650, 2700, 3704, 2778}, {3600, 1388, 3720, 2780}},
        {0, {50, 10, 2000, 2000}, {48, 8, 2016, 2000}},
        // Binned: rounded only, to 8 columns and 4 rows, however small.
        {2, {3, 5, 101, 99}, {0, 4, 104, 100}},
        {3, {1300, 700, 1302, 702}, {1296, 700, 1304, 704}},
        // A negative or inverted request is the full frame.
        {0, {-8, 0, 100, 100}, {0, 0, 3704, 2778}},
        {3, {20, 20, 10, 30}, {0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.nIndex << " {" << c.in.left << ", " << c.in.top << ", "
                                          << c.in.right << ", " << c.in.bottom << "}");
        const RECT r = NormalizeRoi(c.nIndex, c.in);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.bottom, c.out.bottom);
    }
}

// "reg=value" pairs, hexadecimal, separated by spaces.
std::vector<RegValue> Parse(const char* psz) {
    std::vector<RegValue> out;
    std::istringstream in(psz);
    std::string s;
    while (in >> s) {
        unsigned r = 0, v = 0;
        EXPECT_EQ(std::sscanf(s.c_str(), "%x=%x", &r, &v), 2) << s;
        out.push_back({static_cast<uint16_t>(r), static_cast<uint8_t>(v)});
    }
    return out;
}

void ExpectTable(const RegValue* p, size_t n, const std::vector<RegValue>& expected) {
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(n, expected.size());
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p[i].nReg, expected[i].nReg);
        EXPECT_EQ(p[i].nValue, expected[i].nValue);
    }
}

TEST(Imx294Tables, StartUpTables) {
    ExpectTable(kTableA, std::size(kTableA),
                Parse("31E8=20 31E9=01 3122=02 3129=90 312A=02 311F=00 3123=00 3124=00 3125=01 3127=02 312D=02"));
    ExpectTable(kTableB, std::size(kTableB), Parse(
        "3047=01 304E=0B 304F=24 3062=25 3064=78 3065=33 3067=71 3088=75 308A=09 308B=01 308C=61 3146=00 "
        "3234=32 3235=00 3248=BC 3249=00 3250=BC 3251=00 3258=BC 3259=00 3260=BC 3261=00 3274=13 3275=00 "
        "3276=1F 3277=00 3278=30 3279=00 327C=13 327D=00 327E=1F 327F=00 3280=30 3281=00 3284=13 3285=00 "
        "3286=1F 3287=00 3288=30 3289=00 328C=13 328D=00 328E=1F 328F=00 3290=30 3291=00 32AE=00 32AF=00 "
        "32CA=5A 32CB=00 332F=00 334C=01 335A=79 335B=00 335E=56 335F=00 3360=6A 3361=00 336A=56 336B=00 "
        "33D6=79 33D7=00 340C=6E 340D=00 3448=7E 3449=00 348E=6F 348F=00 3492=11 34C4=5A 34C5=00 3506=56 "
        "3507=00 350C=56 350D=00 350E=58 350F=00 3549=04 355D=03 355E=03 3574=56 3575=00 3587=01 35D0=5E "
        "35D1=00 35D4=63 35D5=00 366A=1A 366B=16 366C=10 366D=09 366E=00 366F=00 3670=00 3671=00 3676=83 "
        "3677=03 3678=00 3679=04 367A=2C 367B=05 367C=00 367D=06 367E=00 367F=07 3680=4B 3681=07 3690=27 "
        "3691=00 3692=65 3693=00 3694=4F 3695=00 3696=A1 3697=00 382B=68 3C00=01 3C01=01 3686=00 3687=00 "
        "36BE=01 36BF=00 36C0=01 36C1=00 36C2=01 36C3=00 36C4=01 36C5=01 36C6=01 3134=AF 3135=00 3136=C7 "
        "3137=00 3138=7F 3139=00 313A=6F 313B=00 313C=6F 313D=00 313E=CF 313F=01 3140=77 3141=00 3142=5F "
        "3143=00"));
}

TEST(Imx294Tables, ModeTables) {
    const char* kTail = " 3846=00 3847=00 384A=00 384B=00";
    struct Case {
        int32_t nIndex;
        bool bHigh;
        std::string sz;
    };
    const Case kCases[] = {
        {0, false, "3004=00 3005=06 3006=02 3007=A0 3030=77 3068=1A 3069=00 3080=01 3081=01 30A8=02 357F=0C "
                   "3580=0A 3581=08 3583=72 3600=7D 3601=00"},
        {0, true, "3004=00 3005=0B 3006=02 3007=A0 3030=77 3068=44 3069=00 3080=00 3081=01 30A8=03 357F=0A "
                  "3580=09 3581=07 3583=51 3600=90 3601=00"},
        {1, false, "3004=01 3005=06 3006=00 3007=A0 3030=77 3068=1A 3069=00 3080=01 3081=01 30A8=02 357F=0C "
                   "3580=0A 3581=08 3583=72 3600=7D 3601=00"},
        {2, true, "3004=0A 3005=26 3006=00 3007=A1 3030=33 3034=00 3035=01 3036=30 3037=00 3038=80 3039=10 "
                  "30E2=03 312F=04 3130=4C 3131=04 3132=48 3133=04 3068=1A 3069=00 3080=00 3081=00 30A8=02 "
                  "357F=0C 3580=0A 3581=08 3583=72 3600=90 3601=00"},
        {3, false, "3004=4F 3005=35 3006=00 3007=A0 3030=77 3034=00 3035=01 3036=30 3037=00 3038=80 3039=10 "
                   "30E2=05 312F=04 3130=E4 3131=02 3132=E0 3133=02 3068=44 3069=00 3080=00 3081=01 30A8=02 "
                   "357F=0C 3580=0A 3581=0A 3583=75 3600=90 3601=00"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "index " << c.nIndex << " high " << c.bHigh);
        size_t n = 0;
        const RegValue* p = ModeTable(c.nIndex, c.bHigh, &n);
        ExpectTable(p, n, Parse((c.sz + kTail).c_str()));
    }
    // Indexes 1 to 3 have one table for both depths; none past 3.
    size_t n1 = 0, n2 = 0;
    EXPECT_EQ(ModeTable(1, true, &n1), ModeTable(1, false, &n2));
    EXPECT_EQ(ModeTable(4, false, &n1), nullptr);
    EXPECT_EQ(n1, 0u);
}

}  // namespace
}  // namespace orvalix::imx294
