// Vendor control request codes and the fixed parts of every request on endpoint 0.
#pragma once

#include <cstdint>

namespace orvalix {

constexpr uint8_t VR_SYSTEM_INIT = 0x01;
constexpr uint8_t VR_CCD_WRITE_REGISTER = 0x08;
constexpr uint8_t VR_READ_REGISTER = 0x0A;
constexpr uint8_t VR_WRITE_REGISTER = 0x0B;
constexpr uint8_t VR_WRITE_AUX_REGISTER = 0x0D;
constexpr uint8_t VR_READ_INFO_BYTE = 0x10;
constexpr uint8_t VR_READY = 0x16;
constexpr uint8_t VR_SYSTEM_FINI = 0x17;
constexpr uint8_t VR_GET_FW_VERSION = 0x1E;
constexpr uint8_t VR_GET_HW_VERSION = 0x1F;
constexpr uint8_t VR_READ_FACTORY_DATA = 0x20;
constexpr uint8_t VR_SET_READOUT = 0x22;
constexpr uint8_t VR_RESET_HW = 0x25;
constexpr uint8_t VR_WRITE_SENSOR_REGISTER = 0x26;
constexpr uint8_t VR_READ_SENSOR_REGISTER = 0x27;
constexpr uint8_t VR_READ_TEMPERATURE = 0x28;
constexpr uint8_t VR_SYNC = 0x2A;
constexpr uint8_t VR_ST4_STATE = 0x81;
constexpr uint8_t VR_ST4_GUIDE = 0x82;  // plus the direction code 0..4
constexpr uint8_t VR_WRITE_TABLE = 0xD9;
constexpr uint8_t VR_WRITE_BLOCK = 0xDA;
constexpr uint8_t VR_READ_UART = 0xEB;
constexpr uint8_t VR_WRITE_UART = 0xEC;
constexpr uint8_t VR_SET_LED = 0xED;
constexpr uint8_t VR_WRITE_EEPROM = 0xEE;
constexpr uint8_t VR_READ_EEPROM = 0xEF;

namespace usb {

constexpr uint8_t kRequestOut = 0x40;  // vendor, device, host to device
constexpr uint8_t kRequestIn = 0xC0;   // vendor, device, device to host
constexpr unsigned kControlTimeoutMs = 1000;
constexpr uint8_t kAck = 8;            // the acknowledge byte of register requests

constexpr uint16_t kSystemInitIndex = 15;
constexpr uint32_t kFactoryDataMax = 8192;
constexpr uint32_t kFactoryChunkMax = 4096;
constexpr uint32_t kSerialRecordBytes = 32;

}  // namespace usb
}  // namespace orvalix
