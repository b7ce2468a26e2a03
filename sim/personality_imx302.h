// The IMX302 camera's device side: the board's ready word (answered after a configurable number of
// reads) and FPGA version word, sensor writes through the page registers 0x1000 + page (kept in
// the sensor register file as page << 8 | register), the run register 0x0A00 (nonzero runs), and
// 1920 x 1200 BGGR frames with a 4-byte trailer at the depth of board register 0x0200, sent only
// while the sensor is out of standby (page 2 register 0x00 = 0) and the board reads the full frame
// (readout mode 0 in board register 0x2000; the family programs no window).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Imx302Personality : public Personality {
public:
    static constexpr uint32_t kWidth = 1920, kHeight = 1200;

    explicit Imx302Personality(uint16_t nFpgaVersion = 0x0105) : nFpgaVersion_(nFpgaVersion) {}
    const char* Name() const override { return "imx302"; }

    // Reads of the ready word answer 0 this many times first; UINT32_MAX: never ready.
    void SetNotReadyReads(uint32_t n) { nNotReadyReads_ = n; }

    void OnReset(CameraState& state) override;
    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The value last written to register nReg of sensor page nPage; -1 when never written.
    static int PageRegister(const CameraState& state, uint8_t nPage, uint8_t nReg);

private:
    uint16_t nFpgaVersion_;
    uint32_t nNotReadyReads_ = 0;
    uint32_t nReadyReads_ = 0;
};

}  // namespace orvalix::sim
