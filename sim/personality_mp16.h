// The 16-megapixel cameras' device side: the board's ready word (answered after a configurable
// number of reads), 16-bit sensor registers written as two board writes (0x1000 | low byte, then
// 0x1100 | high byte, the value in both), auxiliary writes sent in clear, the frame-output
// register, and frames whose size follows the programmed resolution, readout mode, depth and (on
// the second generation) window, so a wrongly programmed camera makes the grab fail.
#pragma once

#include <atomic>

#include <cstdint>
#include <map>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Mp16Personality : public Personality {
public:
    // First: whole frames of 4640 x 3506, 2304 x 1750, 1536 x 1168 and a 4-byte trailer. Second:
    // the FPGA window with 20 extra lines (4640 x 3526, 2304 x 1770, 1536 x 1180 when fixed) and
    // a 4-byte trailer whose first byte is the footer.
    enum class Gen : uint8_t { First, Second };

    Mp16Personality(Gen eGen, uint32_t nBayer) : eGen_(eGen), nBayer_(nBayer) {}
    const char* Name() const override { return "mp16"; }

    // Reads of the ready word answer 0 this many times first; UINT32_MAX: never ready.
    void SetNotReadyReads(uint32_t n) {
        nNotReadyReads_ = n;
        nReadyReads_ = 0;
    }
    // The first trailer byte of the second generation's frames.
    void SetFooter(uint8_t n) { nFooter_ = n; }

    void OnReset(CameraState& state) override;
    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    void OnAuxWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The frame the camera now sends; a zero size when the registers disagree with each other.
    struct Window {
        uint32_t nWidth, nHeight, nBits;
    };
    Window OutputWindow(const CameraState& state) const;

    // A 16-bit sensor register and an auxiliary register as last written (0 when never).
    uint16_t SensorRegister(uint16_t nReg) const;
    uint16_t AuxRegister(uint16_t nReg) const;

private:
    Gen eGen_;
    uint32_t nBayer_;
    std::atomic<uint32_t> nNotReadyReads_{0};  // set by the test while the handler reads
    std::atomic<uint32_t> nReadyReads_{0};
    std::atomic<uint8_t> nFooter_{20};
    int32_t nPendingLow_ = -1;  // low byte of a sensor register whose first half arrived
    uint16_t nPendingValue_ = 0;
    std::map<uint16_t, uint16_t> sensor_;
    std::map<uint16_t, uint16_t> aux_;
};

}  // namespace orvalix::sim
