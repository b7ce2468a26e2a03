// The device side of the Sony sensors on the CMOS board: the IMX224 (Cmos11) and the IMX290
// (Cmos12, Cmos13). Sensor registers arrive as board register writes, the FPGA's as auxiliary
// writes. The sensor answers its identification word, returns to standby on its software reset
// (0x3003 = 1) and streams once released from standby (0x3000 = 0) while FPGA register 0x0A00
// lets frames out (0 stop, 0xFFFF free-running, n = n frames). The FPGA cuts its output window
// (0x8200 width, 0x8400 height at 0x8600, 0x8800) from what the sensor reads out: the programmed
// sensor window behind the sensor's margin lines and columns, or the 640 x 480 image of the
// IMX224's 2 x 2 readout. A window the sensor cannot deliver gives no frames, so a wrong window
// shows as a failed grab. Samples are 8-bit, or 12-bit in two bytes when FPGA 0x0200 is 1.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class CmosSonyPersonality : public Personality {
public:
    enum class Sensor : uint8_t { Imx224, Imx290 };

    CmosSonyPersonality(Sensor eSensor, uint32_t nBayer) : eSensor_(eSensor), nBayer_(nBayer) {}
    const char* Name() const override { return eSensor_ == Sensor::Imx224 ? "imx224-cmos" : "imx290-cmos"; }

    // The identification register answers 0 this many times first; UINT32_MAX: never its word.
    void SetWrongIdReads(uint32_t n) { nWrongIdReads_ = n; }

    void OnReset(CameraState& state) override;
    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    void OnAuxWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The frames' size and depth now; 0 x 0 when no frame can be made.
    struct Window {
        uint32_t nWidth, nHeight, nBits;
    };
    Window OutputWindow(const CameraState& state) const;

private:
    Sensor eSensor_;
    uint32_t nBayer_;
    uint32_t nWrongIdReads_ = 0;
    uint32_t nIdReads_ = 0;
};

}  // namespace orvalix::sim
