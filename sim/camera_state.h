// The simulated camera's device-side state: register spaces, EEPROM, UART, LED, ST4, frame output.
// Personalities read and change it from their hooks; the camera's mutex is held throughout.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_types.h"

namespace orvalix::sim {

class RequestLog;

struct LedState {
    uint8_t nIndex = 0;
    uint8_t nState = 0;
    uint16_t nPeriod = 0;
};

struct CameraState {
    static constexpr size_t kEepromBytes = 64 * 1024;

    // Settable copy of the configuration: ready word, info byte, versions and temperature are read
    // from here; the descriptors and the board class stay as the camera was created.
    CameraConfig config;
    std::map<uint16_t, uint16_t> boardRegs;   // 16-bit -> 16-bit (board, FPGA, ISP)
    std::map<uint16_t, uint16_t> auxRegs;     // 16-bit -> 16-bit
    std::map<uint16_t, uint8_t> sensorRegs;   // 16-bit -> 8-bit
    std::map<uint16_t, uint32_t> ccdRegs;     // 12-bit -> 28-bit
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(kEepromBytes, 0xFF);
    std::deque<uint8_t> uartRx;               // fed by tests, drained by VR_READ_UART
    std::vector<uint8_t> uartTx;              // everything VR_WRITE_UART sent
    LedState led;
    std::chrono::steady_clock::time_point tSt4End{};
    std::vector<uint8_t> factoryRecord;       // served by VR_READ_FACTORY_DATA
    std::vector<std::vector<uint8_t>> blocks; // VR_WRITE_BLOCK payloads in order
    std::map<uint16_t, std::vector<uint8_t>> tables;  // VR_WRITE_TABLE payload by wIndex
    uint8_t nSystemState = 0;                 // last VR_SYSTEM_INIT state
    uint16_t nReadout = 0;                    // last VR_SET_READOUT mode (wIndex)
    uint16_t nRun = 0;                        // last VR_SET_READOUT run flag (wValue)

    // Mask state: known after the first VR_READY.
    std::optional<uint16_t> wRandom;
    uint16_t wMask = 0;

    // Frame output: 0 stopped, 0xFFFF free-running, n = n more frames.
    uint16_t nFrameOutput = 0;

    uint16_t Board(uint16_t nReg) const {
        auto it = boardRegs.find(nReg);
        return it == boardRegs.end() ? 0 : it->second;
    }
    uint8_t Sensor(uint16_t nReg) const {
        auto it = sensorRegs.find(nReg);
        return it == sensorRegs.end() ? 0 : it->second;
    }
    // A sensor value kept in a register pair: the low byte at nReg, the high bits at nReg + 1.
    uint32_t SensorPair(uint16_t nReg, uint8_t nHighMask) const {
        return Sensor(nReg) | static_cast<uint32_t>(Sensor(static_cast<uint16_t>(nReg + 1)) & nHighMask) << 8;
    }

    RequestLog* pLog = nullptr;  // for personality annotations
    void Annotate(const std::string& szNote, uint32_t nReg, uint32_t nValue);
};

}  // namespace orvalix::sim
