/*
 * Converts between host values and the bytes or setup fields of vendor requests. The functions
 * keep no state, so each result depends on the arguments alone.
 */
#include "usb/request_encoding.h"

#include <libusb.h>

#include <cmath>

#include "orvalix.h"

namespace orvalix::usb {

int MapUsbError(int nLibusbResult) {
    switch (nLibusbResult) {
        case LIBUSB_ERROR_NOT_SUPPORTED: return E_NOTIMPL;
        case LIBUSB_ERROR_INVALID_PARAM: return E_INVALIDARG;
        default: return E_FAIL;
    }
}

float DecodeTemperature(uint8_t b0, uint8_t b1) {
    // Dropping the low 5 bits leaves 0..2047, whose upper half is negative: 0x19, 0x00 gives 200
    // or 25 degC, and 0xFF, 0xE0 gives 2047, then -1 or -0.125 degC.
    int nCount = ((b0 << 8) | b1) >> 5;
    if (nCount > 1023) nCount -= 2048;
    return static_cast<float>(nCount) * 0.125f;
}

void PackCcdRegister(uint16_t nReg, uint32_t nValue, uint8_t aOut[5]) {
    aOut[0] = static_cast<uint8_t>(nReg & 0xFF);
    // The two fields share this byte: register 0x123 with value 0x4567 packs as 23 71 56 04 00.
    aOut[1] = static_cast<uint8_t>(((nReg >> 8) & 0x0F) | ((nValue & 0x0F) << 4));
    aOut[2] = static_cast<uint8_t>((nValue >> 4) & 0xFF);
    aOut[3] = static_cast<uint8_t>((nValue >> 12) & 0xFF);
    aOut[4] = static_cast<uint8_t>((nValue >> 20) & 0xFF);
}

std::optional<St4Setup> EncodeSt4Duration(uint32_t nMs) {
    const uint32_t nQuot = nMs / 30;
    // The longest duration that fits is 65535 * 30 + 29 = 1966079 ms.
    if (nQuot > 0xFFFF) return std::nullopt;
    return St4Setup{static_cast<uint16_t>(nQuot), static_cast<uint16_t>(nMs % 30)};
}

uint16_t EncodeLedIndex(uint16_t nLed, uint16_t nState) {
    return static_cast<uint16_t>(((nLed & 0xFF) << 8) | (nState & 0xFF));
}

uint16_t EncodeIspMatrixEntry(double fEntry) {
    if (std::isnan(fEntry)) return 0;
    // For example, -0.5 gives -511.5, then -511, sent as 0xFE01.
    double f = std::trunc(fEntry * 1023.0);
    if (f > 32767.0) f = 32767.0;
    if (f < -32768.0) f = -32768.0;
    return static_cast<uint16_t>(static_cast<int16_t>(f));
}

void EncodeIspRectBlock(const uint16_t aReg[4], const uint16_t aValue[4], uint8_t aOut[16]) {
    for (int i = 0; i < 4; ++i) {
        aOut[4 * i + 0] = static_cast<uint8_t>(aReg[i] & 0xFF);
        aOut[4 * i + 1] = static_cast<uint8_t>(aReg[i] >> 8);
        aOut[4 * i + 2] = static_cast<uint8_t>(aValue[i] & 0xFF);
        aOut[4 * i + 3] = static_cast<uint8_t>(aValue[i] >> 8);
    }
}

}  // namespace orvalix::usb
