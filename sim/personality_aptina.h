// The Aptina 1.2-megapixel cameras' device side (AR0130 and MT9M034 on the CMOS board): the
// sensor's 16-bit registers behind the bridge's register request, its chip id, soft reset and
// stream control, the MT9M034 program load, the board's readout request (sample depth and, on
// the third board generation, the per-frame readout gate) and frames whose size follows the
// programmed sensor window, binning and depth, so a wrongly programmed window fails the grab.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class AptinaPersonality : public Personality {
public:
    // nGeneration 3: frames flow only while the readout request's run flag is 1. bEightBitOnly:
    // the board has no 12-bit readout.
    AptinaPersonality(uint32_t nGeneration, uint32_t nBayer, bool bEightBitOnly = false)
        : nGeneration_(nGeneration), nBayer_(nBayer), bEightBitOnly_(bEightBitOnly) {}
    const char* Name() const override { return "aptina"; }

    // The chip id register answers 0 this many times first; UINT32_MAX: never the sensor's id.
    void SetBadIdReads(uint32_t n) { nBadIdReads_ = n; }
    // The words written to the program port since the last program start (0x3088 = 0x8000).
    const std::vector<uint16_t>& Program() const { return program_; }
    // Soft resets (0x301A = 1) seen.
    uint32_t Resets() const { return nResets_; }

    void OnReset(CameraState& state) override;
    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    void OnSetReadout(CameraState& state, uint16_t nRun, uint16_t nMode) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The frame the programmed window gives: width, height, bits; 0 x 0 when none.
    struct Window {
        uint32_t nWidth, nHeight, nBits;
    };
    Window OutputWindow(const CameraState& state) const;

private:
    void UpdateOutput(CameraState& state) const;

    uint32_t nGeneration_;
    uint32_t nBayer_;
    bool bEightBitOnly_;
    uint32_t nBadIdReads_ = 0;
    uint32_t nIdReads_ = 0;
    bool bProgramPort_ = false;
    std::vector<uint16_t> program_;
    uint32_t nResets_ = 0;
};

}  // namespace orvalix::sim
