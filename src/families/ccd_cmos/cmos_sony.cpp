/*
 * Converts speed levels, exposure times, gains and black levels into register values for the two
 * Sony sensors, and sends the register sequences and frame reads that both camera classes share. A
 * line length is worked out first, the exposure functions divide by it to get a Shutter, and
 * WriteShutter sends that to the sensor and the FPGA. Nothing is remembered between calls, so the
 * caller must pass the line length that is currently programmed. No lock is taken here either:
 * callers hold the sequence lock around the functions that open and close the hold register.
 */
#include "families/ccd_cmos/cmos_sony.h"

#include <algorithm>
#include <cmath>

#include "core/frame_buffers.h"
#include "families/framework/shared_hooks.h"
#include "helper/pl_hlper_base.h"
#include "usb/device_clock.h"
#include "usb/ezusb_boards.h"

namespace orvalix::cmos_sony {
namespace {

// Line lengths of Cmos11 by level 0, 1, 2 (any other level: the last column).
struct Cmos11Lines {
    uint32_t nFull8, nFull12, nHalf;
};
constexpr Cmos11Lines kCmos11Lines[3] = {{3600, 6000, 1900}, {2500, 4800, 1250}, {1900, 3800, 950}};
// Equals level 2 only for the 8-bit full readout; the 12-bit and half columns stay at 1900 instead
// of 3800 and 950.
constexpr Cmos11Lines kCmos11LinesOther = {1900, 1900, 1900};

constexpr uint32_t k1080Lines[3] = {6800, 5100, 3400};

// Exposure clocks in line-length units per microsecond.
constexpr double kCmos11ClockFull = 56.95;
// Half of the full-readout clock, and the skipped clock is a quarter of it, so the same time and
// line length give half or a quarter of the lines.
constexpr double kCmos11ClockBinned = 28.475;
constexpr double kCmos11ClockSkipped = 14.2375;
constexpr double k1080Clock = 66.5;

constexpr uint32_t kCmos11HalfFrame = 550;
// Largest line count whose frame length still stays below the saturated value: 0xFFFFFFF6 + 8 =
// 0xFFFFFFFE.
constexpr uint64_t kLongestLines = 0xFFFFFFF6;
constexpr uint32_t kSaturatedFrame = 0xFFFFFFFF;

// Whole lines of an exposure; a zero line length gives none.
uint64_t LinesOf(uint32_t nMicroseconds, double fClock, uint32_t nLineLength) {
    if (nLineLength == 0) return 0;
    // The cast drops the fraction: 10000 us at clock 56.95 and line length 1900 is 299.7, so 299
    // lines.
    return static_cast<uint64_t>(static_cast<double>(nMicroseconds) * fClock / static_cast<double>(nLineLength));
}

}  // namespace

uint32_t LineLengthCmos11(uint16_t nLevel, int32_t nIndex, bool bHighBitDepth, uint32_t nLineTrim) {
    const Cmos11Lines& row = nLevel < 3 ? kCmos11Lines[nLevel] : kCmos11LinesOther;
    // The half readout ignores both bit depth and trim. SetWindow also clears the trim there.
    if (nIndex != 0) return row.nHalf;
    // For example, level 0 at 8 bits with a 368-pixel window gives 3600 - 912 = 2688.
    const uint32_t nBase = bHighBitDepth ? row.nFull12 : row.nFull8;
    // The trim is at most 1280 - 368 on a normalised window, far below every base.
    return nBase > nLineTrim ? nBase - nLineTrim : 1;
}

uint32_t LineLength1080(uint16_t nLevel, bool bHighBitDepth) {
    const uint32_t n = nLevel < 3 ? k1080Lines[nLevel] : k1080Lines[2];
    // The longest result is 2 * 6800 = 13600, which still fits the 16-bit FPGA register the
    // callers write.
    return bHighBitDepth ? 2 * n : n;
}

Shutter ExposureCmos11(uint32_t nMicroseconds, int32_t nIndex, bool bBinSkip, uint32_t nLineLength,
                       uint32_t nFrameBase, uint32_t nFrameTrim) {
    // An index other than 0 or 1 keeps a zero clock, which gives no lines and so falls to the
    // minimum of one below.
    double fClock = 0;
    if (nIndex == 0) fClock = kCmos11ClockFull;
    else if (nIndex == 1) fClock = bBinSkip ? kCmos11ClockBinned : kCmos11ClockSkipped;
    const uint64_t n = std::max<uint64_t>(LinesOf(nMicroseconds, fClock, nLineLength), 1);
    const uint32_t nFrame = nIndex == 1 ? kCmos11HalfFrame : nFrameBase - nFrameTrim;
    // The shutter line counts back from the end of the frame: 299 lines in a frame of 1100 give
    // shutter 801. The test keeps the shutter at 8 or more; 1092 lines give exactly 8, and from
    // 1093 on the frame grows instead, to 1101.
    if (n + 7 < nFrame) return {static_cast<uint32_t>(nFrame - n), nFrame};
    if (n > kLongestLines) return {8, kSaturatedFrame};
    return {8, static_cast<uint32_t>(n + 8)};
}

Shutter Exposure1080(uint32_t nMicroseconds, uint32_t nLineLength, uint32_t nWinHeight) {
    const uint64_t n = LinesOf(nMicroseconds, k1080Clock, nLineLength);
    const uint32_t nFrame = nWinHeight + 45;
    // Zero lines give the same shutter as one line, 1123 of 1125 at full height, so the shortest
    // exposure is one line.
    if (n == 0) return {nWinHeight + 43, nFrame};
    // At height 1080, 195 lines give shutter 929 in a frame of 1125. The last count that fits is
    // 1117, with shutter 7; 1118 keeps shutter 7 and stretches the frame to 1126.
    if (n < uint64_t{nWinHeight} + 38) return {static_cast<uint32_t>(nWinHeight + 44 - n), nFrame};
    if (n > kLongestLines) return {7, kSaturatedFrame};
    return {7, static_cast<uint32_t>(n + 8)};
}

uint16_t GainCodeCmos11(uint16_t nPercent) {
    if (nPercent <= 100) return 0;
    // 200 percent gives 60.2, cut to 60, which is 6.0 dB. The largest input, 65535, gives 563, so
    // the limit of 1023 is not reached.
    const double v = std::trunc(std::log10(nPercent / 100.0) * 200);
    return static_cast<uint16_t>(std::min(v, 1023.0));
}

uint16_t GainCode1080(uint16_t nPercent) {
    if (nPercent <= 100) return 0;
    // Decibels divided by 0.3: 200 percent is 6.02 dB and gives code 20. The largest input gives
    // 187, which fits the single 8-bit register.
    const double v = std::trunc(std::log10(nPercent / 100.0) * 20 * 10 / 3);
    return static_cast<uint16_t>(std::min(v, 255.0));
}

uint16_t BlackLevelCode(uint16_t nLevel, bool bHighBitDepth) {
    // Level 10 becomes 160 at 8 bits and stays 10 at high bit depth.
    return bHighBitDepth ? nLevel : static_cast<uint16_t>(nLevel * 16u);
}

const RegValue kImx224Clock[4] = {{0x305C, 0x2C}, {0x305D, 0x00}, {0x305E, 0x2C}, {0x305F, 0x00}};

bool CheckChipId(CEzusbCmos& dev, usb::DeviceClock& clock, uint16_t nReg, uint16_t nId, uint32_t nReads,
                 uint32_t nWaitMs) {
    // The wait also follows the last failed read, so a sensor that never matches costs nReads *
    // nWaitMs, 100 ms with the IMX224 values and 900 ms with the IMX290 values. With nReads at
    // zero nothing is read and the result is false.
    for (uint32_t i = 0; i < nReads; ++i) {
        uint16_t w = 0;
        dev.ReadRegister(nReg, &w);
        if (w == nId) return true;
        clock.SleepMs(nWaitMs);
    }
    return false;
}

// The mask applies after the shift. Width 1280 is 0x500, so 0x00 goes to nReg and 0x05 to the next
// register.
void WritePair(CEzusbCmos& dev, uint16_t nReg, uint32_t nValue, uint32_t nHighMask) {
    dev.WriteRegister(nReg, static_cast<uint16_t>(nValue & 0xFF));
    dev.WriteRegister(static_cast<uint16_t>(nReg + 1), static_cast<uint16_t>((nValue >> 8) & nHighMask));
}

// The hold brackets the three shutter bytes, so the sensor does not take up a half-written value.
// The shutter has 17 bits: 801 is 0x321 and goes out as 0x21, 0x03 and 0. The frame length goes to
// the FPGA as two words inside the same bracket.
void WriteShutter(CEzusbCmos& dev, const Shutter& s) {
    dev.WriteRegister(kRegHold, 1);
    dev.WriteRegister(0x3020, static_cast<uint16_t>(s.nShutter & 0xFF));
    dev.WriteRegister(0x3021, static_cast<uint16_t>((s.nShutter >> 8) & 0xFF));
    dev.WriteRegister(0x3022, static_cast<uint16_t>((s.nShutter >> 16) & 1));
    dev.WriteAuxRegister(kFpgaFrameLengthHigh, static_cast<uint16_t>(s.nFrameLength >> 16));
    dev.WriteAuxRegister(kFpgaFrameLengthLow, static_cast<uint16_t>(s.nFrameLength & 0xFFFF));
    dev.WriteRegister(kRegHold, 0);
}

void WriteBlackLevel(CEzusbCmos& dev, uint16_t nCode) {
    dev.WriteRegister(kRegHold, 1);
    dev.WriteRegister(0x300A, static_cast<uint16_t>(nCode & 0xFF));
    // Nine bits are sent in total; bits of the code above bit 8 are dropped.
    dev.WriteRegister(0x300B, static_cast<uint16_t>((nCode >> 8) & 1));
    dev.WriteRegister(kRegHold, 0);
}

int ReadFrame(CEzusbCmos& dev, PLHlperBase& helper, OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight,
              const int32_t* pSensorRect, const std::atomic<uint8_t>* pRunFlag, uint32_t nTransfer) {
    // pData may lie past the start of the block, but not before it, because the offset below is
    // computed as an unsigned difference.
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const size_t nBytes = families::SharedFrameBytes(nWidth, nHeight, pSensorRect, pFrame->nPixelFormat);
    if (nBytes == 0 || nBytes > 0xFFFFFFFFu) return 0;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    // The offset is tested first so that the subtraction in the second test cannot wrap around.
    if (nOffset > helper.nFrameBytes || nBytes > helper.nFrameBytes - nOffset) return 0;
    return dev.GrabFrame(pFrame->pData, pRunFlag, nTransfer, static_cast<uint32_t>(nBytes), helper.GetFrameTimeout(),
                         0, nullptr);
}

}  // namespace orvalix::cmos_sony
