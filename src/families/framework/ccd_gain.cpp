/*
 * Turns a percent gain into decibels and then a register code: 100 gives b = 495, 13.89 dB, code
 * 224.
 */
#include "families/framework/ccd_gain.h"

#include <cmath>

namespace orvalix {

uint16_t CcdGainToAfeCode(uint16_t nGain) {
    const uint32_t b = (uint32_t{nGain} * 495 + 50) / 100;
    if (b < 495 || b > 2475) return kCcdGainOutOfRange;
    const double dDecibel = 20.0 * std::log10(static_cast<double>(b) / 100.0);
    return static_cast<uint16_t>((dDecibel - 6.0) / 0.0351);
}

}  // namespace orvalix
