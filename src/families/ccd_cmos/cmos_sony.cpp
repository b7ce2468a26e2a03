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
constexpr Cmos11Lines kCmos11LinesOther = {1900, 1900, 1900};

constexpr uint32_t k1080Lines[3] = {6800, 5100, 3400};

// Exposure clocks in line-length units per microsecond.
constexpr double kCmos11ClockFull = 56.95;
constexpr double kCmos11ClockBinned = 28.475;
constexpr double kCmos11ClockSkipped = 14.2375;
constexpr double k1080Clock = 66.5;

constexpr uint32_t kCmos11HalfFrame = 550;
constexpr uint64_t kLongestLines = 0xFFFFFFF6;
constexpr uint32_t kSaturatedFrame = 0xFFFFFFFF;

// Whole lines of an exposure; a zero line length gives none.
uint64_t LinesOf(uint32_t nMicroseconds, double fClock, uint32_t nLineLength) {
    if (nLineLength == 0) return 0;
    return static_cast<uint64_t>(static_cast<double>(nMicroseconds) * fClock / static_cast<double>(nLineLength));
}

}  // namespace

uint32_t LineLengthCmos11(uint16_t nLevel, int32_t nIndex, bool bHighBitDepth, uint32_t nLineTrim) {
    const Cmos11Lines& row = nLevel < 3 ? kCmos11Lines[nLevel] : kCmos11LinesOther;
    if (nIndex != 0) return row.nHalf;
    const uint32_t nBase = bHighBitDepth ? row.nFull12 : row.nFull8;
    // The trim is at most 1280 - 368 on a normalised window, far below every base.
    return nBase > nLineTrim ? nBase - nLineTrim : 1;
}

uint32_t LineLength1080(uint16_t nLevel, bool bHighBitDepth) {
    const uint32_t n = nLevel < 3 ? k1080Lines[nLevel] : k1080Lines[2];
    return bHighBitDepth ? 2 * n : n;
}

Shutter ExposureCmos11(uint32_t nMicroseconds, int32_t nIndex, bool bBinSkip, uint32_t nLineLength,
                       uint32_t nFrameBase, uint32_t nFrameTrim) {
    double fClock = 0;
    if (nIndex == 0) fClock = kCmos11ClockFull;
    else if (nIndex == 1) fClock = bBinSkip ? kCmos11ClockBinned : kCmos11ClockSkipped;
    const uint64_t n = std::max<uint64_t>(LinesOf(nMicroseconds, fClock, nLineLength), 1);
    const uint32_t nFrame = nIndex == 1 ? kCmos11HalfFrame : nFrameBase - nFrameTrim;
    if (n + 7 < nFrame) return {static_cast<uint32_t>(nFrame - n), nFrame};
    if (n > kLongestLines) return {8, kSaturatedFrame};
    return {8, static_cast<uint32_t>(n + 8)};
}

Shutter Exposure1080(uint32_t nMicroseconds, uint32_t nLineLength, uint32_t nWinHeight) {
    const uint64_t n = LinesOf(nMicroseconds, k1080Clock, nLineLength);
    const uint32_t nFrame = nWinHeight + 45;
    if (n == 0) return {nWinHeight + 43, nFrame};
    if (n < uint64_t{nWinHeight} + 38) return {static_cast<uint32_t>(nWinHeight + 44 - n), nFrame};
    if (n > kLongestLines) return {7, kSaturatedFrame};
    return {7, static_cast<uint32_t>(n + 8)};
}

uint16_t GainCodeCmos11(uint16_t nPercent) {
    if (nPercent <= 100) return 0;
    const double v = std::trunc(std::log10(nPercent / 100.0) * 200);
    return static_cast<uint16_t>(std::min(v, 1023.0));
}

uint16_t GainCode1080(uint16_t nPercent) {
    if (nPercent <= 100) return 0;
    const double v = std::trunc(std::log10(nPercent / 100.0) * 20 * 10 / 3);
    return static_cast<uint16_t>(std::min(v, 255.0));
}

uint16_t BlackLevelCode(uint16_t nLevel, bool bHighBitDepth) {
    return bHighBitDepth ? nLevel : static_cast<uint16_t>(nLevel * 16u);
}

const RegValue kImx224Clock[4] = {{0x305C, 0x2C}, {0x305D, 0x00}, {0x305E, 0x2C}, {0x305F, 0x00}};

const RegValue kImx224Table[36] = {
    {0x300F, 0x00}, {0x3012, 0x2C}, {0x3013, 0x01}, {0x3016, 0x09}, {0x301D, 0xC2}, {0x3070, 0x02},
    {0x3071, 0x01}, {0x309E, 0x22}, {0x30A5, 0xFB}, {0x30A6, 0x02}, {0x30B3, 0xFF}, {0x30B4, 0x01},
    {0x30B5, 0x42}, {0x30B8, 0x10}, {0x30C2, 0x01}, {0x310F, 0x0F}, {0x3110, 0x0E}, {0x3111, 0xE7},
    {0x3112, 0x9C}, {0x3113, 0x83}, {0x3114, 0x10}, {0x3115, 0x42}, {0x3128, 0x1E}, {0x31ED, 0x38},
    {0x320C, 0xCF}, {0x324C, 0x40}, {0x324D, 0x03}, {0x3261, 0xE0}, {0x3262, 0x02}, {0x326E, 0x2F},
    {0x326F, 0x30}, {0x3270, 0x03}, {0x3298, 0x00}, {0x329A, 0x12}, {0x329B, 0xF1}, {0x329C, 0x0C},
};

const RegValue kImx290Clock[7] = {{0x305C, 0x18}, {0x305D, 0x00}, {0x305E, 0x20}, {0x305F, 0x01},
                                  {0x315E, 0x1A}, {0x3164, 0x1A}, {0x3480, 0x49}};

const RegValue kImx290Table[41] = {
    {0x300F, 0x00}, {0x3010, 0x21}, {0x3012, 0x64}, {0x3016, 0x09}, {0x3070, 0x02}, {0x3071, 0x11},
    {0x309B, 0x10}, {0x309C, 0x22}, {0x30A2, 0x02}, {0x30A6, 0x20}, {0x30A8, 0x20}, {0x30AA, 0x20},
    {0x30AC, 0x20}, {0x30B0, 0x43}, {0x3119, 0x9E}, {0x311C, 0x1E}, {0x311E, 0x08}, {0x3128, 0x05},
    {0x313D, 0x83}, {0x3150, 0x03}, {0x317E, 0x00}, {0x32B8, 0x50}, {0x32B9, 0x10}, {0x32BA, 0x00},
    {0x32BB, 0x04}, {0x32C8, 0x50}, {0x32C9, 0x10}, {0x32CA, 0x00}, {0x32CB, 0x04}, {0x332C, 0xD3},
    {0x332D, 0x10}, {0x332E, 0x0D}, {0x3358, 0x06}, {0x3359, 0xE1}, {0x335A, 0x11}, {0x3360, 0x1E},
    {0x3361, 0x61}, {0x3362, 0x10}, {0x33B0, 0x50}, {0x33B2, 0x1A}, {0x33B3, 0x04},
};

void WriteTable(CEzusbCmos& dev, const RegValue* pTable, size_t nCount) {
    for (size_t i = 0; i < nCount; ++i) dev.WriteRegister(pTable[i].nReg, pTable[i].nValue);
}

bool CheckChipId(CEzusbCmos& dev, usb::DeviceClock& clock, uint16_t nReg, uint16_t nId, uint32_t nReads,
                 uint32_t nWaitMs) {
    for (uint32_t i = 0; i < nReads; ++i) {
        uint16_t w = 0;
        dev.ReadRegister(nReg, &w);
        if (w == nId) return true;
        clock.SleepMs(nWaitMs);
    }
    return false;
}

void WritePair(CEzusbCmos& dev, uint16_t nReg, uint32_t nValue, uint32_t nHighMask) {
    dev.WriteRegister(nReg, static_cast<uint16_t>(nValue & 0xFF));
    dev.WriteRegister(static_cast<uint16_t>(nReg + 1), static_cast<uint16_t>((nValue >> 8) & nHighMask));
}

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
    dev.WriteRegister(0x300B, static_cast<uint16_t>((nCode >> 8) & 1));
    dev.WriteRegister(kRegHold, 0);
}

int ReadFrame(CEzusbCmos& dev, PLHlperBase& helper, OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight,
              const int32_t* pSensorRect, const std::atomic<uint8_t>* pRunFlag, uint32_t nTransfer) {
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const size_t nBytes = families::SharedFrameBytes(nWidth, nHeight, pSensorRect, pFrame->nPixelFormat);
    if (nBytes == 0 || nBytes > 0xFFFFFFFFu) return 0;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    if (nOffset > helper.nFrameBytes || nBytes > helper.nFrameBytes - nOffset) return 0;
    return dev.GrabFrame(pFrame->pData, pRunFlag, nTransfer, static_cast<uint32_t>(nBytes), helper.GetFrameTimeout(),
                         0, nullptr);
}

}  // namespace orvalix::cmos_sony
