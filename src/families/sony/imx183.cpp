/*
 * Turns a mode, exposure, gain, black level or window into the values the board's registers take,
 * with tables and plain arithmetic; nothing here talks to the device or keeps state. An exposure
 * needs three calls in order: LineLength looks up the line, ExposureToShutter divides the time by
 * it, and ShutterWrites splits the result into four writes. The conversion therefore has to be
 * repeated when the line length or the mode changes.
 */
#include "families/sony/imx183.h"

#include <algorithm>
#include <limits>

namespace orvalix::imx183 {
namespace {

// [speed level][resolution index][8-bit, 12-bit]; USB 2 rows of groups A and B double at 12 bits.
constexpr uint16_t kLineA_Usb3[3][3][2] = {
    {{1472, 2944}, {516, 860}, {428, 428}},
    {{994, 1988}, {348, 580}, {288, 288}},
    {{736, 1472}, {258, 430}, {214, 214}},
};
constexpr uint16_t kLineA_Usb2[3][3] = {
    {14716, 3696, 1632},
    {9934, 2494, 1100},
    {7358, 1848, 816},
};
constexpr uint16_t kLineB_Usb3[3][4][2] = {
    {{1440, 2940}, {1050, 2100}, {510, 870}, {420, 420}},
    {{960, 1920}, {690, 1380}, {360, 540}, {270, 270}},
    {{720, 1440}, {526, 1050}, {270, 450}, {210, 210}},
};
constexpr uint16_t kLineB_Usb2[3][4] = {
    {14400, 10260, 4200, 2400},
    {9600, 6840, 2700, 1200},
    {7200, 5400, 1960, 840},
};
constexpr uint16_t kLineC_Usb3[4][4][2] = {
    {{2160, 4320}, {1560, 3150}, {750, 1260}, {600, 600}},
    {{1440, 2880}, {1040, 2100}, {500, 840}, {400, 400}},
    {{1080, 2160}, {690, 1400}, {380, 630}, {300, 300}},
    {{720, 1440}, {520, 1050}, {250, 420}, {200, 200}},
};
// Both depths are stored because the 12-bit length is not always double: 15600 becomes 31500, not
// 31200.
constexpr uint16_t kLineC_Usb2[4][4][2] = {
    {{21600, 43200}, {15600, 31500}, {6000, 12000}, {2400, 4800}},
    {{14400, 28800}, {10400, 21000}, {4000, 8000}, {1600, 3200}},
    {{10800, 21600}, {6900, 14000}, {3000, 6000}, {1200, 2400}},
    {{7200, 14400}, {5200, 10500}, {2000, 4000}, {800, 1600}},
};

constexpr int32_t LastIndexOf(Group g) { return g == Group::A ? 2 : 3; }

// Clamps instead of rejecting, so table lookups stay in bounds: -1 gives 0, and 7 gives 2 in group
// A or 3 in B and C.
size_t IndexOf(Group g, int32_t nIndex) { return static_cast<size_t>(std::clamp(nIndex, 0, LastIndexOf(g))); }

// The stretch margin: a frame longer than its nominal length ends 15 lines after the exposure.
constexpr uint32_t kStretchShutter = 15;

Shutter Place(uint64_t n, uint32_t nFrame, uint32_t nThreshold) {
    if (n < nThreshold) return {static_cast<uint32_t>(nFrame - n), nFrame};
    // Past this point n + 15 would no longer fit 32 bits, so the frame length saturates.
    if (n > 0xFFFFFFEFu) return {kStretchShutter, 0xFFFFFFFFu};
    return {kStretchShutter, static_cast<uint32_t>(n + kStretchShutter)};
}

}  // namespace

uint16_t LineLength(Group g, const Mode& m, uint16_t nSpeed) {
    const size_t l = std::min<uint16_t>(nSpeed, MaxSpeedOf(g));
    const size_t i = IndexOf(g, m.nIndex);
    const size_t b = m.bHighBitDepth ? 1 : 0;
    switch (g) {
        case Group::A:
            if (m.bUsb2) return static_cast<uint16_t>(kLineA_Usb2[l][i] * (b + 1));
            return kLineA_Usb3[l][i][b];
        case Group::B:
            if (m.bUsb2) return static_cast<uint16_t>(kLineB_Usb2[l][i] * (b + 1));
            return kLineB_Usb3[l][i][b];
        case Group::C:
            break;
    }
    return m.bUsb2 ? kLineC_Usb2[l][i][b] : kLineC_Usb3[l][i][b];
}

Shutter ExposureToShutter(Group g, const Mode& m, uint32_t t, uint32_t nMaxExposure, uint32_t nLineLength,
                          uint16_t nWinHeightRes0) {
    // A line length of 0 counts as 1, which keeps the divisions below defined.
    const uint64_t L = std::max<uint32_t>(nLineLength, 1);
    const size_t i = IndexOf(g, m.nIndex);
    if (g == Group::A) {
        struct Row {
            uint32_t c, F, T, m;
        };
        static constexpr Row kRows[3] = {{209, 3728, 3713, 4}, {157, 3713, 3698, 4}, {135, 3744, 3729, 8}};
        const Row& r = kRows[i];
        // Times 48 gives line-length units, in 64 bits because exposures above about 89 s would
        // overflow 32.
        const uint64_t X = t < kMinExposure ? uint64_t{kMinExposure} * 48 : uint64_t{std::min(t, nMaxExposure)} * 48;
        // Group A takes off an offset per index and rounds down, with r.m lines as the floor. For
        // 10000 us at index 0 and a line of 736, (480000 - 209) / 736 gives 651 lines, so Place
        // returns shutter 3077 in a frame of 3728.
        const uint64_t n = std::max<uint64_t>((X - r.c) / L, r.m);
        return Place(n, r.F, r.T);
    }
    const uint64_t tc = t < kMinExposure ? kMinExposure : std::min(t, nMaxExposure);
    // Groups B and C round to the nearest line: 1000 us at a line of 690 is 48345 / 690, or 70
    // lines.
    uint64_t n = std::max<uint64_t>((tc * 48 + L / 2) / L, 4);
    uint32_t F = 0, T = 0;
    switch (i) {
        case 0:
            if (m.bHighBitDepth) {
                F = 3728;
                T = 3713;
            } else {
                // At 8 bits the sensor crops the rows itself, so the frame follows the window
                // height; 3648 rows give the same 3728 lines as 12 bits.
                F = uint32_t{nWinHeightRes0} + 80;
                T = uint32_t{nWinHeightRes0} + 65;
            }
            break;
        case 1: F = 2240, T = 2225; break;
        case 2: F = 3713, T = 3698; break;
        default:
            F = 3744, T = 3729;
            n = std::max<uint64_t>(n, 8);
            break;
    }
    return Place(n, F, T);
}

void ShutterWrites(const Shutter& s, RegWrite aOut[4]) {
    // Shutter 3077 is 0x0C05, so address 0x0B gets 0x05 and address 0x0C gets 0x0C; a frame of
    // 3728 sends 0 high and 0x0E90 low.
    aOut[0] = Sensor(0, 0x0B, static_cast<uint8_t>(s.nShutter & 0xFF));
    aOut[1] = Sensor(0, 0x0C, static_cast<uint8_t>((s.nShutter >> 8) & 0xFF));
    aOut[2] = {0x4000, static_cast<uint16_t>(s.nFrameLength >> 16)};
    aOut[3] = {0x5000, static_cast<uint16_t>(s.nFrameLength & 0xFFFF)};
}

uint16_t GainCode(uint16_t nPercent) {
    if (nPercent <= 100) return 0;
    // Rounded down: 200 percent gives 1024 and 400 percent 1536. Even 65535 percent gives 2044, so
    // the code fits 11 bits.
    return static_cast<uint16_t>(2048.0 * (1.0 - 100.0 / nPercent));
}

uint8_t BlackLevelCode(uint16_t nLevel, bool bHighBitDepth) {
    // Both depths end on one scale: level 10 at 8 bits and level 160 at 12 bits both give 40.
    const uint32_t w = bHighBitDepth ? nLevel >> 2 : uint32_t{nLevel} * 4;
    return static_cast<uint8_t>(w & 0xFF);
}

const RegWrite kCommonSetup[27] = {
    Sensor(0, 0x58, 0x37), Sensor(0, 0x5A, 0x2B),
    Sensor(3, 0x12, 0x11), Sensor(3, 0x55, 0x00), Sensor(3, 0x81, 0x00),
    Sensor(5, 0x2E, 0x02), Sensor(5, 0x30, 0x0B), Sensor(5, 0x31, 0x0B), Sensor(5, 0x32, 0x0B),
    Sensor(5, 0x33, 0x0B), Sensor(5, 0x34, 0x0B), Sensor(5, 0x35, 0x0B), Sensor(5, 0x3F, 0x1D),
    Sensor(5, 0x41, 0x1D), Sensor(5, 0x45, 0x00), Sensor(5, 0x49, 0x02), Sensor(5, 0x4B, 0x00),
    Sensor(5, 0x55, 0x02), Sensor(5, 0x63, 0x05), Sensor(5, 0xA4, 0x00), Sensor(5, 0xA5, 0x07),
    Sensor(5, 0xAA, 0x00), Sensor(5, 0xD1, 0x16), Sensor(5, 0xD2, 0x15), Sensor(5, 0xD3, 0x14),
    Sensor(6, 0x5C, 0x01), Sensor(6, 0x5E, 0x01),
};

void ReadoutModeValues(Group g, int32_t nIndex, bool bHighBitDepth, uint8_t aOut[5]) {
    static constexpr uint8_t kBinned2[5] = {0x22, 0x19, 0x11, 0x50, 0x00};
    static constexpr uint8_t kBinned3[5] = {0x33, 0x2E, 0x18, 0x10, 0x00};
    static constexpr uint8_t kFullA[5] = {0x00, 0x00, 0x03, 0x10, 0x00};
    static constexpr uint8_t kFull12[5] = {0x00, 0x00, 0x03, 0x10, 0x00};
    static constexpr uint8_t kFull8[5] = {0x00, 0x00, 0x01, 0x20, 0x50};
    static constexpr uint8_t kCrop[5] = {0x00, 0x54, 0x41, 0x00, 0x00};
    const uint8_t* p = nullptr;
    // Unlike IndexOf, an index past the end falls back to 0 here, not to the last one.
    if (nIndex < 0 || nIndex > LastIndexOf(g)) nIndex = 0;
    if (g == Group::A) {
        p = nIndex == 0 ? kFullA : nIndex == 1 ? kBinned2 : kBinned3;
    } else {
        static constexpr const uint8_t* kRest[3] = {kCrop, kBinned2, kBinned3};
        p = nIndex == 0 ? (bHighBitDepth ? kFull12 : kFull8) : kRest[nIndex - 1];
    }
    std::copy(p, p + 5, aOut);
}

void FixedWindowA(int32_t nIndex, uint16_t aOut[4]) {
    static constexpr uint16_t kWindows[3][4] = {{544, 3648, 15, 41}, {456, 1824, 11, 15}, {456, 1216, 11, 15}};
    const uint16_t* p = kWindows[IndexOf(Group::A, nIndex)];
    std::copy(p, p + 4, aOut);
}

WindowWrites WindowOf(Group g, const Mode& m, uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
    WindowWrites out{};
    const size_t i = IndexOf(g, m.nIndex);
    const bool bC = g == Group::C;
    if (i == 0 && !m.bHighBitDepth) {
        // The sensor crops the rows itself; the margin centres the window in its frame.
        const uint32_t d = h < 3648 ? (3648u - h) / 2 : 0;
        out.aWrite[out.nCount++] = Sensor(0, 0x6F, static_cast<uint8_t>(y & 0xFF));
        out.aWrite[out.nCount++] = Sensor(0, 0x70, static_cast<uint8_t>((y >> 8) & 0x0F));
        out.aWrite[out.nCount++] = Sensor(0, 0x71, static_cast<uint8_t>(d & 0xFF));
        out.aWrite[out.nCount++] = Sensor(0, 0x72, static_cast<uint8_t>((d >> 8) & 0x07));
    }
    // Per index: width divisor, horizontal offset and divisor, vertical offset.
    struct Form {
        uint16_t nWidthDiv, nXOffset, nXDiv, nYOffset;
    };
    static constexpr Form kB[4] = {{10, 110, 10, 40}, {10, 110, 10, 16}, {6, 66, 6, 14}, {4, 44, 4, 14}};
    static constexpr Form kC[4] = {{4, 300, 10, 41}, {4, 200, 10, 17}, {4, 102, 6, 15}, {4, 44, 4, 15}};
    const Form& f = bC ? kC[i] : kB[i];
    // When the sensor has already skipped y rows, adding y again would shift the window twice.
    const uint16_t nVertical = i == 0 && !m.bHighBitDepth ? f.nYOffset : static_cast<uint16_t>(y + f.nYOffset);
    out.aWrite[out.nCount++] = {0xA200, static_cast<uint16_t>(w / f.nWidthDiv)};
    out.aWrite[out.nCount++] = {0xA400, h};
    out.aWrite[out.nCount++] = {0xA600, static_cast<uint16_t>((uint32_t{x} + f.nXOffset) / f.nXDiv)};
    out.aWrite[out.nCount++] = {0xA800, nVertical};
    return out;
}

PacketLayout PacketLayoutOf(uint16_t w, uint16_t h, bool bHighBitDepth) {
    const uint32_t R = bHighBitDepth ? uint32_t{w} * 2 : w;
    const uint32_t nWhole = R / 512, nRest = R % 512;
    // A remainder under 8 bytes adds no packet, in line with its count of 0 in 8-byte units.
    const uint32_t Q = nWhole + (nRest >= 8 ? 1 : 0);
    const uint32_t N = uint32_t{h} * Q;
    // For 5440 x 3648 at 12 bits a row is 10880 bytes: 21 whole packets and 128 bytes, so the
    // first word is 0x1015. With 22 packets a row the frame has 80256, split into 0x3980 low and 1
    // high.
    return {static_cast<uint16_t>(((nRest / 8) << 8) | (nWhole & 0xFF)), static_cast<uint16_t>(N & 0xFFFF),
            static_cast<uint16_t>(N >> 16)};
}

}  // namespace orvalix::imx183
