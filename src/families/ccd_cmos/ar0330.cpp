/*
 * Turns speed, exposure and gain settings into AR0330 register values and writes the readout
 * window. The conversions are pure table lookups or integer arithmetic; WriteWindow alone touches
 * the device. Callers feed LineLength's result to ExposureToLines, so a speed change needs the
 * exposure recomputed.
 */
#include "families/ccd_cmos/ar0330.h"

#include <algorithm>
#include <iterator>

#include "usb/ezusb_boards.h"

namespace orvalix::ar0330 {
namespace {

// Rows: speed levels 0, 1, 2; columns: resolution index 0, 1.
constexpr uint16_t kLineLength[3][2] = {{2400, 2400}, {2000, 1800}, {1600, 1500}};

// Upper gain bound (percent) of each code; above the last bound the code is 56.
struct GainRow {
    uint16_t nUpTo;
    uint16_t nCode;
};
// Bounds must stay ascending, since GainCode takes the first match: 200 percent passes 199 and
// gets code 22.
constexpr GainRow kGainRows[] = {
    {103, 6},   {107, 7},   {112, 8},   {117, 9},   {122, 10},  {129, 11},  {136, 12},  {143, 13},
    {152, 14},  {161, 15},  {172, 16},  {185, 18},  {199, 20},  {216, 22},  {235, 24},  {259, 26},
    {288, 28},  {324, 30},  {370, 32},  {433, 36},  {519, 40},  {649, 44},  {866, 48},
};
constexpr uint16_t kGainCodeAbove = 56;

}  // namespace

uint16_t LineLength(uint16_t nSpeed, int32_t nIndex) {
    const size_t nRow = std::min<size_t>(nSpeed, 2);
    return kLineLength[nRow][nIndex == 1 ? 1 : 0];
}

Exposure ExposureToLines(uint32_t nMicroseconds, uint32_t nLineLength) {
    // 20 pixel clocks a microsecond.
    const uint32_t nTicks = nMicroseconds < kExposureMin ? kExposureMin * 20 : 20 * std::min(nMicroseconds, kExposureMax);
    // Avoids a division by zero.
    uint32_t nLL = nLineLength != 0 ? nLineLength : 1;
    uint32_t nLines = nTicks / nLL;
    // At 15 seconds and a line of 1600, 300000000 ticks make 187500 lines; two halvings give 46875
    // lines of 6400.
    while (nLines > 0xFFFF) {
        nLines /= 2;
        nLL *= 2;
    }
    return {static_cast<uint16_t>(nLines), nLL};
}

uint16_t GainCode(uint16_t nPercent) {
    for (const GainRow& r : kGainRows)
        if (nPercent <= r.nUpTo) return r.nCode;
    return kGainCodeAbove;
}

// Index 0 spans columns 134 to 2181, both included, which is 2048.
const Window kWindows[2] = {
    {1, 134, 2181, 4, 1539, 1630, 0x0000},
    {3, 134, 2179, 4, 1537, 830, 0x3000},
};

// Order matters: 0x3064 is written twice and must end at 0x1802.
const RegValue kAnalogSetup[9] = {
    {0x30B0, 0x0000}, {0x3064, 0x1902}, {0x31AC, 0x0C0C}, {0x3082, 0x0009}, {0x30BA, 0x06EC},
    {0x3064, 0x1802}, {0x31AE, 0x0301}, {0x301A, 0x10D8}, {0x305E, 0x00A0},
};

void WriteWindow(CEzusbCmos& dev, int32_t nIndex) {
    if (nIndex != 0 && nIndex != 1) return;
    const Window& w = kWindows[nIndex];
    dev.WriteRegister(0x30A2, w.nOddIncrement);
    dev.WriteRegister(0x30A6, w.nOddIncrement);
    dev.WriteRegister(0x3004, w.nFirstColumn);
    dev.WriteRegister(0x3008, w.nLastColumn);
    dev.WriteRegister(0x3002, w.nFirstRow);
    dev.WriteRegister(0x3006, w.nLastRow);
    dev.WriteRegister(0x300A, w.nFrameLength);
    dev.WriteRegister(0x3040, w.nReadMode);
}

}  // namespace orvalix::ar0330
