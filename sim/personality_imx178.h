// The IMX178 cameras' device side: the board's ready word (answered after a configurable number of
// reads), Sony04's sensor reset state in register 0x3037, the frame-output register (generation A:
// the sensor's standby and start registers) and frames whose size follows the programmed output
// window and depth, so a wrongly programmed window makes the grab fail. The scene is the frame
// pattern, or an evenly lit scene darkening towards the corners, with hot pixels on request.
#pragma once

#include <atomic>

#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Imx178Personality : public Personality {
public:
    // A: sensor timing, window from the binning mode; B: board window, optional 4-byte header
    // (info byte nonzero); C: board window.
    enum class Gen : uint8_t { A, B, C };

    Imx178Personality(Gen eGen, uint32_t nBayer) : eGen_(eGen), nBayer_(nBayer) {}
    const char* Name() const override { return "imx178"; }

    // Reads of the ready word answer 0 this many times first; UINT32_MAX: never ready.
    void SetNotReadyReads(uint32_t n) { nNotReadyReads_ = n; }
    // Frames from now on carry a trailer that differs from the header (generation B).
    void SetTrailerMismatch(bool b) { bTrailerMismatch_ = b; }
    // Scene brightness: every 8-bit sample of the pattern is scaled by n / 256 (256 = as generated).
    void SetSceneScale(uint32_t n) { nSceneScale_ = n; }
    // An evenly lit scene in place of the pattern: nLevel (8-bit scale) at the centre, falling with
    // the squared distance from it to nCornerPercent of nLevel in the corners. nLevel 0: the pattern.
    void SetFlatScene(uint32_t nLevel, uint32_t nCornerPercent) {
        nFlatLevel_ = nLevel;
        nCornerPercent_ = nCornerPercent;
    }
    // Sites (x, y) of the output window that read nValue (8-bit scale) in every frame.
    struct Site {
        uint32_t x, y;
    };
    void SetHotPixels(std::vector<Site> sites, uint32_t nValue) {
        hotPixels_ = std::move(sites);
        nHotValue_ = nValue;
    }

    void OnReset(CameraState& state) override;
    uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg) override;
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    void OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The output window the frames now have: width, height, bits.
    struct Window {
        uint32_t nWidth, nHeight, nBits;
    };
    Window OutputWindow(const CameraState& state) const;

private:
    Gen eGen_;
    uint32_t nBayer_;
    // The knobs are set by the test while the handler thread reads them.
    std::atomic<uint32_t> nNotReadyReads_{0};
    uint32_t nReadyReads_ = 0;
    std::atomic<bool> bTrailerMismatch_{false};
    std::atomic<uint32_t> nSceneScale_{256};
    std::atomic<uint32_t> nFlatLevel_{0};
    std::atomic<uint32_t> nCornerPercent_{100};
    std::vector<Site> hotPixels_;
    uint32_t nHotValue_ = 0;

    void PaintScene(std::vector<uint8_t>& image, const Window& w) const;
};

}  // namespace orvalix::sim
