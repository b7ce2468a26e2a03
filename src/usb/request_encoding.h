// The pure encodings of the vendor requests: no libusb handle, no state, so they are tested alone.
#pragma once

#include <cstdint>
#include <optional>

namespace orvalix::usb {

// Result code of a failed EEPROM or UART transfer (a negative libusb result).
int MapUsbError(int nLibusbResult);

// VR_READ_TEMPERATURE reply: a big-endian word whose top 11 bits are a two's-complement count of
// 0.125 degC.
float DecodeTemperature(uint8_t b0, uint8_t b1);

// VR_CCD_WRITE_REGISTER payload before masking: 12-bit register, 28-bit value.
void PackCcdRegister(uint16_t nReg, uint32_t nValue, uint8_t aOut[5]);

// VR_ST4_GUIDE setup fields: wValue = ms / 30, wIndex = ms % 30. Empty when the quotient does not
// fit the 16-bit wValue (the pulse would be sent with the wrong length).
struct St4Setup {
    uint16_t wValue;
    uint16_t wIndex;
};
std::optional<St4Setup> EncodeSt4Duration(uint32_t nMs);

// VR_SET_LED wIndex: LED index in the high byte, state in the low byte. Both are cut to 8 bits so
// a large state cannot spill into the index byte.
uint16_t EncodeLedIndex(uint16_t nLed, uint16_t nState);

// Colour-matrix register value: the entry times 1023 truncated toward zero, as 16-bit two's
// complement. Entries beyond the 16-bit range are clamped (a plain cast would wrap or be
// undefined), and NaN is written as 0.
uint16_t EncodeIspMatrixEntry(double fEntry);

// The 16-byte rectangle block of VR_WRITE_BLOCK: four little-endian {register, value} pairs in the
// order x start, y start, width, height.
void EncodeIspRectBlock(const uint16_t aReg[4], const uint16_t aValue[4], uint8_t aOut[16]);

}  // namespace orvalix::usb
