// The analogue front end's gain code of the CCD families.
#pragma once

#include <cstdint>

namespace orvalix {

// The front end's code for a gain outside 100..500 %.
inline constexpr uint16_t kCcdGainOutOfRange = 225;

// Gain in percent (100 = unity) to the front end's register code; kCcdGainOutOfRange outside
// 100..500 %.
uint16_t CcdGainToAfeCode(uint16_t nGain);

}  // namespace orvalix
