// The ICX618 cameras' device side: a CCD board whose sensor starts once its start-up table (the
// pixel-clock select of the fixed-timing boards, the closing start pulse of the timing-generator
// table) went in and stops on CCD register 0 = 3; whose readout runs while auxiliary register 8 is
// 1 and the capture state is 3; and, on the boards with a trigger, releases the frame count of
// auxiliary register 10. Frames are 640 x 480, one byte a sample, or two when auxiliary register
// 12 selects 12-bit samples on the programmable boards, so a missing start step or a wrong sample
// width shows as a grab that gets nothing or the wrong length.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/personality.h"

namespace orvalix::sim {

class Icx618Personality : public Personality {
public:
    enum class Board : uint8_t {
        Legacy,        // Ccd01: no readout register, frames from capture state 3
        Fixed,         // Ccd02: fixed timing, readout register
        FixedTrigger,  // Ccd03: as Fixed, frames released by count
        Timed,         // Ccd04, Ccd05: timing-generator table, frames released by count, 8 or 12 bits
    };

    Icx618Personality(Board eBoard, uint32_t nBayer) : eBoard_(eBoard), nBayer_(nBayer) {}
    const char* Name() const override { return "icx618"; }

    void OnReset(CameraState& state) override;
    void OnCcdWrite(CameraState& state, uint16_t nReg, uint32_t nValue) override;
    void OnAuxWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    void OnSystemInit(CameraState& state, uint16_t nState) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    // The sensor is started and the readout runs: frames can be made.
    bool Running(const CameraState& state) const;
    // Sample bits of the frames now made: 8, or 12 on the programmable boards with auxiliary 12 = 1.
    uint32_t SampleBits(const CameraState& state) const;
    bool SensorOn() const { return bSensorOn_; }

    static constexpr uint32_t kWidth = 640;
    static constexpr uint32_t kHeight = 480;

private:
    static uint16_t Aux(const CameraState& state, uint16_t nReg);
    bool ReleasesByCount() const { return eBoard_ == Board::FixedTrigger || eBoard_ == Board::Timed; }
    // The boards without a frame count run free while the readout runs.
    void UpdateFreeRunning(CameraState& state) const;

    Board eBoard_;
    uint32_t nBayer_;
    bool bSensorOn_ = false;
};

}  // namespace orvalix::sim
