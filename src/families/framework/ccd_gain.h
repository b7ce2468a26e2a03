// The analogue front end's gain code of the CCD families.
#pragma once

#include <cstdint>

namespace orvalix {

// Gain in percent (100 = unity) to the front end's register code; nOutOfRange outside 100..500 %.
uint16_t CcdGainToAfeCode(uint16_t nGain, uint16_t nOutOfRange);

}  // namespace orvalix
