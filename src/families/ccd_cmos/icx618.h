// The ICX618 CCD boards' conversions and register tables: exposure to shutter registers and frame
// length for the three board kinds (Ccd01's legacy board, the fixed-timing boards of Ccd02 and
// Ccd03, the programmable line timing of Ccd04 and Ccd05), the front-end gain code of Ccd01, the
// line timing by speed level and the start-up tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvalix::icx618 {

// CCD registers.
inline constexpr uint16_t kCcdStandby = 0;       // 3 stops the sensor
inline constexpr uint16_t kCcdGainCcd01 = 1;
inline constexpr uint16_t kCcdGain = 5;
inline constexpr uint16_t kCcdPixelClock = 48;   // 1: half rate (every level but 1), 0: full rate
inline constexpr uint16_t kCcdFrames = 98;       // Ccd01: whole frames of the exposure
inline constexpr uint16_t kCcdShutterLine = 99;  // Ccd01: shutter line in bits 12 and up
inline constexpr uint16_t kCcdShutter = 100;     // swept lines in bits 12 and up
inline constexpr uint16_t kCcdSubLine = 104;     // Ccd04, Ccd05: two 13-bit shutter positions

// Auxiliary registers of the board's timing controller.
inline constexpr uint16_t kAuxFrameLow = 0;
inline constexpr uint16_t kAuxFrameHigh = 1;
inline constexpr uint16_t kAuxHBlank = 2;
inline constexpr uint16_t kAuxLineLength = 3;
inline constexpr uint16_t kAuxVBlank = 4;
inline constexpr uint16_t kAuxCopyFrame = 5;
inline constexpr uint16_t kAuxCopyHBlank = 6;
inline constexpr uint16_t kAuxCopyLineLength = 7;
inline constexpr uint16_t kAuxReadout = 8;     // 0 stopped, 1 running
inline constexpr uint16_t kAuxLatch = 9;       // 1, then 0 after 10 ms: takes over what was written
inline constexpr uint16_t kAuxFrameCount = 10; // frames released: 0 none, n, 0xFFFF free-running
inline constexpr uint16_t kAuxSampleWidth = 12;  // 1: 12-bit samples

inline constexpr uint32_t kLatchWaitMs = 10;

// Frame bytes of one 640 x 480 frame, one or two bytes a sample.
inline constexpr uint32_t kFrameBytes8 = 640u * 480u;
inline constexpr uint32_t kFrameBytes16 = 2u * 640u * 480u;

// A register table row; register kWaitRow waits its value in milliseconds. bStandIn marks a row
// whose register and value stand in for the board maker's, which are not at hand.
struct TableRow {
    uint32_t nReg;
    uint32_t nValue;
    bool bStandIn = false;
};
inline constexpr uint32_t kWaitRow = 0xFFFF;

// The rows of a table that are stand-ins.
constexpr size_t StandInRowsOf(std::span<const TableRow> table) {
    size_t n = 0;
    for (const TableRow& r : table) n += r.bStandIn ? 1 : 0;
    return n;
}

// ---- Ccd01 ----

// Front-end gain code of a gain in percent: 300 outside 100..500 %.
uint16_t Ccd01GainCode(uint16_t nPercent);

// Register 98 (whole frames) and 99 (shutter line << 12) of an exposure in microseconds at a speed
// level (1 full pixel rate, others half); clamped to 56 .. 60,000,000 us.
struct Ccd01Exposure {
    uint32_t nFrames;
    uint32_t nShutterLine;
};
Ccd01Exposure Ccd01ExposureRegs(uint32_t nMicroseconds, uint16_t nSpeed);

// ---- Ccd02, Ccd03 ----

// Register 100 and the frame length in lines of an exposure on the 505-line frame of 845 pixel
// clocks (speed 0 half rate, others full rate).
struct FrameShutter {
    uint32_t nShutter;
    uint32_t nFrameLength;
};
FrameShutter Ccd02ExposureRegs(uint32_t nMicroseconds, uint16_t nSpeed);

// ---- Ccd04, Ccd05 ----

// Register 100, register 104 and the frame length of an exposure at line length nLineLength and
// nominal frame length nFrameLength (full pixel rate); clamped to 240 s.
struct SubLineShutter {
    uint32_t nShutter;
    uint32_t nSubLine;
    uint32_t nFrameLength;
};
SubLineShutter Ccd04ExposureRegs(uint32_t nMicroseconds, uint32_t nLineLength, uint32_t nFrameLength);

// Horizontal blanking, line length and timing-generator position of a speed level at a sample
// width; false for a level above 3 (the timing stays as it is).
struct LineTiming {
    uint32_t nHBlank;
    uint32_t nLineLength;
    uint32_t nTgHPos;
};
bool LineTimingOf(uint16_t nLevel, bool bHighBitDepth, LineTiming* pOut);

// The timing values the timing-generator table carries.
struct TimingMembers {
    uint32_t nHBlank;
    uint32_t nLineLength;
    uint32_t nVBlank;
    uint32_t nFrameLength;
    uint32_t nTgHPos;
};
inline constexpr size_t kTimingTableRows = 368;
// The timing-generator table with its computed rows filled from t.
std::array<TableRow, kTimingTableRows> TimingGeneratorTable(const TimingMembers& t);

// ---- start-up tables of Ccd01 to Ccd03 ----

// Register 48's value for a speed level.
constexpr uint32_t PixelClockSelect(uint16_t nSpeed) { return nSpeed != 1 ? 1u : 0u; }

// The fixed start-up tables: Ccd01's 169 rows (its registers are written by their low byte; its
// pixel-clock row is register kCcd01PixelClockRow), the 368 rows of Ccd02 and of Ccd03. The
// pixel-clock row is written with PixelClockSelect(nSpeed) to register 48.
inline constexpr size_t kStartRowsCcd01 = 169;
inline constexpr size_t kStartRowsCcd02 = 368;
inline constexpr uint32_t kCcd01PixelClockRow = 0x3030;
std::span<const TableRow> StartTableCcd01();
std::span<const TableRow> StartTableCcd02();
std::span<const TableRow> StartTableCcd03();

}  // namespace orvalix::icx618
