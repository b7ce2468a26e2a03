/*
 * Stateless bit arithmetic that derives the register mask, scrambles a 16-byte block and picks or
 * recognises handshake request codes.
 */
#include "usb/firmware_codec.h"

namespace orvalix::usb {

namespace {
constexpr uint8_t kOutBase = 0x60;  // 0x60..0x67
constexpr uint8_t kInBase = 0x70;   // 0x70..0x77
}  // namespace

uint16_t MaskWord(uint16_t wRandom) {
    // Rotates left by 5, so no bit is lost: 0x0001 becomes 0x0020 and the returned mask 0x5A1C.
    const uint16_t wRot = static_cast<uint16_t>((wRandom << 5) | (wRandom >> 11));
    return static_cast<uint16_t>(wRot ^ 0x5A3C);
}

void Scramble(const uint8_t aIn[16], uint8_t aOut[16]) {
    uint8_t nCarry = 0x9D;
    for (int i = 0; i < 16; ++i) {
        // Since 7 is odd, the index visits each of the 16 input bytes exactly once.
        const uint8_t b = aIn[(i * 7) & 15];
        const uint8_t v = static_cast<uint8_t>(b ^ nCarry ^ static_cast<uint8_t>(0xA5 + 13 * i));
        aOut[i] = static_cast<uint8_t>((v << 3) | (v >> 5));
        nCarry = static_cast<uint8_t>(nCarry + b);
    }
}

uint8_t HandshakeOutCode(uint32_t nRandom) { return static_cast<uint8_t>(kOutBase + (nRandom & 7)); }
uint8_t HandshakeInCode(uint32_t nRandom) { return static_cast<uint8_t>(kInBase + (nRandom & 7)); }
// Clearing the low three bits undoes the 0..7 that HandshakeOutCode added.
bool IsHandshakeOutCode(uint8_t bRequest) { return (bRequest & 0xF8) == kOutBase; }
bool IsHandshakeInCode(uint8_t bRequest) { return (bRequest & 0xF8) == kInBase; }

}  // namespace orvalix::usb
