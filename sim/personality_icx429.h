// The ICX429 and ICX829 cameras' device side: the CCD board's timing controller (auxiliary
// registers, taken over on the latch), the readout run and frame-trigger count, and interlaced
// frames sent one field after the other (the odd frame rows first). A frame starts only while
// the programmed timing is one the board can run, so a wrong line timing, a missing latch or a
// wrong sample width shows as frames that never come or do not fit.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Icx429Personality : public Personality {
public:
    // Legacy: frames run free while the readout runs; Trigger: the frame-trigger count gates
    // them; Programmable (the Ccd14 board): trigger count, line timing and 12-bit samples.
    enum class Board : uint8_t { Legacy, Trigger, Programmable };

    // nRows: 578 or 576 frame rows; nBayer: pattern colour code (4 mono).
    Icx429Personality(Board eBoard, uint32_t nRows, uint32_t nBayer)
        : eBoard_(eBoard), nRows_(nRows), nBayer_(nBayer) {}
    const char* Name() const override { return "icx429"; }

    void OnReset(CameraState& state) override;
    void OnAuxWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The readout runs (capture state 3, auxiliary 8 = 2) with a timing the board accepts.
    bool Running(const CameraState& state) const;
    bool TimingAccepted(const CameraState& state) const;
    // Bits of the samples the board sends now: 8, or 12 on the programmable board with
    // auxiliary 12 = 1.
    uint32_t SampleBits(const CameraState& state) const;
    // The auxiliary register as the last latch took it over (0 before any latch).
    uint16_t Latched(uint16_t nReg) const;

    static constexpr uint32_t kWidth = 748;

private:
    Board eBoard_;
    uint32_t nRows_;
    uint32_t nBayer_;
    std::map<uint16_t, uint16_t> latched_;
    bool bLatchHigh_ = false;
};

}  // namespace orvalix::sim
