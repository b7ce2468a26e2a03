// The board classes that the camera families derive from: CEzusbCcd for the CCD boards,
// CEzusbCmos for the CMOS boards and CEzusbSony (through CEzusbCmos) for the newer FPGA boards.
#pragma once

#include "usb/ezusb.h"

namespace orvalix {

class CEzusbCcd : public CEzusb {
public:
    using CEzusb::CEzusb;

    // Timing-generator write: VR_CCD_WRITE_REGISTER with the 5-byte packed payload (12-bit
    // register, 28-bit value), each byte masked with the low byte of the mask word.
    bool WriteRegister(uint16_t nReg, uint32_t nValue);
    // The same request without data stage, for boards whose bPackedRegWrite is clear: wValue the
    // value bits 8-23, wIndex (register << 8) | value bits 0-7, both masked.
    bool WriteRegisterInSetup(uint8_t nReg, uint32_t nValue);
    // VR_WRITE_AUX_REGISTER, plain on the CCD boards.
    bool WriteAuxRegister(uint16_t nReg, uint16_t nValue);

    // Set: CCD register writes take the 5-byte payload form; clear: the no-data form.
    uint8_t bPackedRegWrite = 0;
};

class CEzusbCmos : public CEzusb {
public:
    using CEzusb::CEzusb;

    virtual uint8_t GetReadRequest();
    virtual uint8_t GetWriteRequest();

    // Register read: wIndex the register in clear, word = reply byte 0 << 8 | byte 1; the word is
    // untouched on failure.
    bool ReadRegister(uint16_t nReg, uint16_t* pValue);
    // Masked register write, acknowledged with 8.
    bool WriteRegister(uint16_t nReg, uint16_t nValue);
    // Masked VR_WRITE_AUX_REGISTER, acknowledged with 8.
    bool WriteAuxRegister(uint16_t nReg, uint16_t nValue);
};

class CEzusbSony : public CEzusbCmos {
public:
    using CEzusbCmos::CEzusbCmos;

    // A 16-bit sensor register through two board writes: wIndex 0x1000 | low byte, then (only
    // after an acknowledge) 0x1100 | high byte, the value in both.
    bool WriteRegister16(uint16_t nReg, uint16_t nValue);
    // The board's temperature sensor in degC: S_OK, E_UNEXPECTED without a handle (nothing is
    // sent), E_FAIL when the transfer fails or answers fewer than two bytes.
    int ReadTemperature(float* pDegC);
};

}  // namespace orvalix
