// The 16-megapixel sensor (4640 x 3506, 3.8 um) of Sony13 to Sony16: its conversions, shared by
// its two board generations. The sensor holds the shutter start line, the gain and the black
// level in 16-bit registers; the FPGA makes the line length, the frame length and the window.
#pragma once

#include <cstdint>

#include "orvalix.h"

namespace orvalix::mp16 {

// First: Sony13, Sony15. Second: Sony14, Sony16 (window, region, long exposure).
enum class Gen : uint8_t { First, Second };

inline constexpr uint16_t kFullWidth = 4640, kFullHeight = 3506;

// What the line-length and exposure conversions depend on.
struct Mode {
    bool bUsb2 = false;
    int32_t nIndex = 0;  // resolution index: 0 full frame, 1 binned 2 x 2, 2 binned 3 x 3
    bool bHighBitDepth = false;
};

// FPGA line length of a speed level (0 slowest .. 3 fastest); other levels give 6440, or 12880
// where the table doubles for USB 2 at 12 bits.
uint16_t LineLength(Gen g, const Mode& m, uint16_t nSpeed);

// Nominal frame height in lines; nWinHeight is the second generation's 8-bit full-frame window.
uint32_t FrameHeight(Gen g, const Mode& m, uint16_t nWinHeight);

// The shutter start line (13 bits) and the frame length of one exposure.
struct Shutter {
    uint16_t nShutterLine;
    uint32_t nFrameLength;
};
// Exposures up to 243 us count as 244 us, above 1,000,000,000 us as that.
Shutter ExposureToShutter(Gen g, const Mode& m, uint32_t nMicroseconds, uint32_t nLineLength, uint16_t nWinHeight);

// Sensor gain code of a gain in percent, 160 .. 576 (one step 0.09375 dB).
uint16_t GainCode(uint16_t nPercent, const Mode& m);
// Sensor black-level code of a level already scaled to the output depth.
uint16_t BlackLevelCode(uint16_t nLevel, const Mode& m);
// FPGA readout mode (register 0x1200) of a resolution and depth.
uint16_t ReadoutMode(int32_t nIndex, bool bHighBitDepth);

// ---- second generation ----

// The region the sensor reads at full resolution in 8 bits: left and right to multiples of 24,
// top and bottom to even lines, at least 240 x 240 grown toward the side with more room, all zero
// the full frame. Elsewhere the whole frame of the resolution (nWidth x nHeight). A negative or
// inverted request counts as the full frame.
RECT NormalizeRoiGen2(const Mode& m, uint32_t nWidth, uint32_t nHeight, const RECT& rcIn);

// Bytes of the pixels of one second-generation frame (its 20 extra lines included, the 4 trailer
// bytes not): the window at full resolution in 8 bits, else a fixed count.
uint64_t FramePixelBytesGen2(const Mode& m, uint32_t nWidth, uint32_t nHeight);

// Rows the image of a long-exposure frame starts into the buffer for the footer byte; 0 for a
// footer above 17.
uint32_t LongExposureSkipRows(const Mode& m, uint8_t nFooter);

// The FPGA line length of the long-exposure frame's short start.
uint16_t LongExposureShortLine(const Mode& m);

// FPGA window registers 0xA200, 0xA400, 0xA600, 0xA800 of a window; nWindowMode is the value of
// 0xA800 at index 0 (26 normal, 12 long exposure), binned resolutions take 16 or 3. False for an
// index without window registers.
struct FpgaWindow {
    uint16_t nWidthUnits, nLines, nOffsetUnits, nMode;
};
bool FpgaWindowOf(const Mode& m, bool bLongExposure, uint16_t nWidth, uint16_t nHeight, uint16_t nLeft,
                  FpgaWindow* pOut);

}  // namespace orvalix::mp16
