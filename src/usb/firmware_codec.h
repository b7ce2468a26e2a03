// The two routines that a camera's firmware and the host must agree on: the register mask derived
// from the device object's random word, and the scramble of the open handshake.
//
// The real firmware's routines are not available to this project. This module holds a stand-in
// that the library and the simulated camera share; a real camera needs the firmware's own routines
// here and nowhere else. Nothing here is ever logged.
#pragma once

#include <cstdint>

namespace orvalix::usb {

// Mask applied (XOR) to the masked fields of register requests.
uint16_t MaskWord(uint16_t wRandom);

// Handshake: the host sends 16 random bytes and expects their scramble back.
void Scramble(const uint8_t aIn[16], uint8_t aOut[16]);

// Request codes of the two handshake transfers, drawn from disjoint sets that collide with no other
// vendor request code.
uint8_t HandshakeOutCode(uint32_t nRandom);
uint8_t HandshakeInCode(uint32_t nRandom);
bool IsHandshakeOutCode(uint8_t bRequest);
bool IsHandshakeInCode(uint8_t bRequest);

}  // namespace orvalix::usb
