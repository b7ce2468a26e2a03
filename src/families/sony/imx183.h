// The IMX183 sensor's conversions and fixed register sequences, shared by its three board
// generations: A (Sony19, fixed readout windows), B (Sony17, Sony20, a region in the FPGA window)
// and C (Sony18, Sony21 and the cooled Sony01: packet layout, a fourth speed level and the
// long-exposure single frame). Every register of these boards goes through the board-register
// request; the sensor's own registers are board registers 0x1000 + page with the value
// address x 256 + data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalogue/families.h"

namespace orvalix::imx183 {

enum class Group : uint8_t { A, B, C };

constexpr Group GroupOf(Family f) {
    if (f == Family::Sony19) return Group::A;
    if (f == Family::Sony17 || f == Family::Sony20) return Group::B;
    return Group::C;
}

// The board's answer in register 0xFFFF once its FPGA is ready.
constexpr uint16_t ReadyWordOf(Family f) {
    if (f == Family::Sony01) return 0x230B;
    return GroupOf(f) == Group::C ? 0x183C : 0x183A;
}

// Highest speed level: 2 in groups A and B, 3 in group C.
constexpr uint16_t MaxSpeedOf(Group g) { return g == Group::C ? 3 : 2; }

// Exposures above this use the long-exposure single frame (group C).
inline constexpr uint32_t kLongExposure = 5000000;
inline constexpr uint32_t kMinExposure = 264;

// What the line length and the exposure conversion depend on.
struct Mode {
    bool bUsb2 = false;
    int32_t nIndex = 0;  // resolution index
    bool bHighBitDepth = false;
};

// One board-register write.
struct RegWrite {
    uint16_t nReg;
    uint16_t nValue;
    bool operator==(const RegWrite&) const = default;
};

// A sensor register as a board-register write.
constexpr RegWrite Sensor(uint16_t nPage, uint8_t nAddress, uint8_t nData) {
    return {static_cast<uint16_t>(0x1000 + nPage), static_cast<uint16_t>(nAddress * 256u + nData)};
}

// Line length in 1/48 us of a speed level at the mode; a level above the group's highest is taken
// as the highest, an index outside the group's resolutions as the last.
uint16_t LineLength(Group g, const Mode& m, uint16_t nSpeed);

// The shutter position (line at which the exposure starts) and the frame length in lines.
struct Shutter {
    uint32_t nShutter;
    uint32_t nFrameLength;
    bool operator==(const Shutter&) const = default;
};
// Exposure in microseconds (raised to 264, lowered to nMaxExposure) at line length nLineLength;
// nWinHeightRes0 sets the frame of index 0 at 8 bits in groups B and C.
Shutter ExposureToShutter(Group g, const Mode& m, uint32_t nMicroseconds, uint32_t nMaxExposure,
                          uint32_t nLineLength, uint16_t nWinHeightRes0);
// The four writes of a shutter: 0:0x0B, 0:0x0C, frame length high and low.
void ShutterWrites(const Shutter& s, RegWrite aOut[4]);

// Analog gain code of a gain in percent: 2048 / (2048 - code) is the gain; 0 at or below 100.
uint16_t GainCode(uint16_t nPercent);
// The black-level register byte of a level already scaled to the pixel format.
uint8_t BlackLevelCode(uint16_t nLevel, bool bHighBitDepth);

// The sensor's tuning writes common to every start-up (pages 0, 3, 5 and 6).
extern const RegWrite kCommonSetup[27];

// Sensor registers 0:0x03 to 0:0x07 of the readout mode of an index (group A: 0..2, B and C:
// 0..3; another index gives index 0's).
void ReadoutModeValues(Group g, int32_t nIndex, bool bHighBitDepth, uint8_t aOut[5]);

// Group A's fixed output window of an index: 0xA200, 0xA400, 0xA600, 0xA800.
void FixedWindowA(int32_t nIndex, uint16_t aOut[4]);

// The window writes of SetWindow (groups B and C): sensor vertical window first (index 0 at 8
// bits only), then the four FPGA window registers.
struct WindowWrites {
    RegWrite aWrite[8];
    size_t nCount;
};
WindowWrites WindowOf(Group g, const Mode& m, uint16_t w, uint16_t h, uint16_t x, uint16_t y);

// Group C's packet layout: 0x5A00 (partial packet in 8-byte units << 8 | whole 512-byte packets
// of a row), then the packets of a frame in 0x5C00 (low) and 0x5E00 (high).
struct PacketLayout {
    uint16_t n5A00, n5C00, n5E00;
    bool operator==(const PacketLayout&) const = default;
};
PacketLayout PacketLayoutOf(uint16_t w, uint16_t h, bool bHighBitDepth);

// Bytes the board appends to a frame.
constexpr uint32_t TrailerBytesOf(Group g) { return g == Group::C ? 20 : 4; }

}  // namespace orvalix::imx183
