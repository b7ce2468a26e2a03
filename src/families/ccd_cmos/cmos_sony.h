// The Sony sensors on the CMOS board: the IMX224 of Cmos11 and the IMX290 of Cmos12 and Cmos13.
// Sensor registers go through the board's register write, the timing and output window through
// its FPGA (auxiliary) registers. Line lengths, exposure to shutter and frame length, gain and
// black-level codes and the fixed start-up tables.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "families/framework/device_ops.h"
#include "families/sony/imx224.h"
#include "families/sony/imx290.h"
#include "usb/ezusb_boards.h"

namespace orvalix {

struct OrvalixFrameBuffer;
class CEzusbCmos;
class PLHlperBase;
namespace usb {
class DeviceClock;
}

namespace cmos_sony {

// FPGA registers.
inline constexpr uint16_t kFpgaSampleFormat = 0x0200;  // 1: 12-bit samples, 0: 8-bit
inline constexpr uint16_t kFpgaLineLength = 0x8000;
inline constexpr uint16_t kFpgaFrameLengthHigh = 0x4000;
inline constexpr uint16_t kFpgaFrameLengthLow = 0x5000;
inline constexpr uint16_t kFpgaWidth = 0x8200;
inline constexpr uint16_t kFpgaHeight = 0x8400;
inline constexpr uint16_t kFpgaLeft = 0x8600;
inline constexpr uint16_t kFpgaTop = 0x8800;

// Sensor registers both sensors share.
inline constexpr uint16_t kRegStandby = 0x3000;
inline constexpr uint16_t kRegHold = 0x3001;
inline constexpr uint16_t kRegReset = 0x3003;
inline constexpr uint16_t kRegConversionGain = 0x3009;

// Identification words and how often they are read.
inline constexpr uint16_t kImx224IdRegister = 0x3382;
inline constexpr uint16_t kImx224Id = 0x5700;
inline constexpr uint32_t kImx224IdReads = 5;
inline constexpr uint32_t kImx224IdWaitMs = 20;
inline constexpr uint16_t kImx290IdRegister = 0x301E;
inline constexpr uint16_t kImx290Id = 0xB200;
inline constexpr uint32_t kImx290IdReads = 30;
inline constexpr uint32_t kImx290IdWaitMs = 30;

inline constexpr uint32_t kCmos11Width = 1280, kCmos11Height = 960;
inline constexpr uint32_t kCmos1080Width = 1920, kCmos1080Height = 1080;

// Transfer size of a frame read.
inline constexpr uint32_t kCmos11Transfer = 32768;
inline constexpr uint32_t kCmos1080Transfer = 131072;

// Region rules: Cmos11 aligns to 2 and, at full resolution only, makes an all-zero region the full
// frame and widens a small one to 368 x 304; Cmos12 and Cmos13 use kRoiFormCmos12.
inline constexpr RoiForm kRoiFormCmos11 = {2, 2, 2, RoiChecks::AtFirstResolution, kCmos11Width, kCmos11Height,
                                           368, 304};

// Line length of a speed level. Cmos11: at index 0 the table of the depth less the width trim,
// at any other index the 2 x 2 readout's. Cmos12, Cmos13: doubled at high bit depth.
uint32_t LineLengthCmos11(uint16_t nLevel, int32_t nIndex, bool bHighBitDepth, uint32_t nLineTrim);
uint32_t LineLength1080(uint16_t nLevel, bool bHighBitDepth);

// The shutter line and the frame length of one exposure; a frame length of 0xFFFFFFFF stands for
// both frame-length words at 0xFFFF.
struct Shutter {
    uint32_t nShutter;
    uint32_t nFrameLength;
};
// Cmos11: nFrameBase - nFrameTrim lines at index 0, 550 at index 1; the exposure clock depends on
// the index and, at index 1, on the bin/skip mode.
Shutter ExposureCmos11(uint32_t nMicroseconds, int32_t nIndex, bool bBinSkip, uint32_t nLineLength,
                       uint32_t nFrameBase, uint32_t nFrameTrim);
Shutter Exposure1080(uint32_t nMicroseconds, uint32_t nLineLength, uint32_t nWinHeight);

// Gain codes of a gain in percent (100 and below give 0): 0.1 dB steps (Cmos11), 0.3 dB steps
// (Cmos12, Cmos13).
uint16_t GainCodeCmos11(uint16_t nPercent);
uint16_t GainCode1080(uint16_t nPercent);
// Black-level code: 12-bit units at high bit depth, an 8-bit level times 16 otherwise.
uint16_t BlackLevelCode(uint16_t nLevel, bool bHighBitDepth);

struct RegValue {
    uint16_t nReg;
    uint8_t nValue;
};
// The IMX224's clock rows on this board. Its tuning table and the IMX290's clock and tuning
// tables are the Sony board's (imx224::kTable, imx290::kImx290Clock, imx290::kImx290Table).
extern const RegValue kImx224Clock[4];
// Rows of {nReg, nValue} as sensor register writes, in order.
template <class Row>
void WriteTable(CEzusbCmos& dev, const Row* pTable, size_t nCount) {
    for (size_t i = 0; i < nCount; ++i) dev.WriteRegister(pTable[i].nReg, pTable[i].nValue);
}

// Reads the identification register up to nReads times until it holds nId, waiting nWaitMs after
// each other answer; true when it matched.
bool CheckChipId(CEzusbCmos& dev, usb::DeviceClock& clock, uint16_t nReg, uint16_t nId, uint32_t nReads,
                 uint32_t nWaitMs);

// A sensor register pair: the low byte, then the bits of nHighMask above it.
void WritePair(CEzusbCmos& dev, uint16_t nReg, uint32_t nValue, uint32_t nHighMask);

// Shutter and frame length under the sensor's hold.
void WriteShutter(CEzusbCmos& dev, const Shutter& s);
// The black-level code under the sensor's hold.
void WriteBlackLevel(CEzusbCmos& dev, uint16_t nCode);

// One frame of the region's pixels (the resolution's without one), two bytes a pixel at high bit
// depth, no header or trailer, in transfers of nTransfer bytes; the grab's result. A frame that does
// not fit the helper's nFrameBytes behind pData is not grabbed (0).
int ReadFrame(CEzusbCmos& dev, PLHlperBase& helper, OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight,
              const int32_t* pSensorRect, const std::atomic<uint8_t>* pRunFlag, uint32_t nTransfer);

}  // namespace cmos_sony
}  // namespace orvalix
