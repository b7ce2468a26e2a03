// Family personality: what differs between camera families on the device side (ready word,
// register side effects, frame geometry, headers and trailers). The core camera calls these hooks
// with its mutex held; a hook must not call back into SimCamera's public API.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/camera_state.h"

namespace orvalix::sim {

class Personality {
public:
    virtual ~Personality() = default;
    virtual const char* Name() const = 0;

    // Power-on state; also run on VR_RESET_HW.
    virtual void OnReset(CameraState& state);
    // Answer to a board register read (VR_READ_REGISTER in either form).
    virtual uint16_t ReadBoardRegister(CameraState& state, uint16_t nReg);
    // Side effects after the core stored a write.
    virtual void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue);
    virtual void OnAuxWrite(CameraState& state, uint16_t nReg, uint16_t nValue);
    virtual void OnSensorWrite(CameraState& state, uint16_t nReg, uint8_t nValue);
    virtual void OnCcdWrite(CameraState& state, uint16_t nReg, uint32_t nValue);
    virtual void OnSystemInit(CameraState& state, uint16_t nState);
    virtual void OnSetReadout(CameraState& state, uint16_t nRun, uint16_t nMode);
    // The next generated frame (header, samples, trailer), or empty when none can be made.
    virtual std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) = 0;
};

// Fixed geometry, frame output through board register 0x0A00 (CCD boards: VR_SYSTEM_INIT 3 starts
// free-running output and 0 stops it). The header, when present, is the frame number as a
// little-endian 32-bit word; the trailer repeats it and is zero-filled beyond four bytes.
class GenericPersonality : public Personality {
public:
    struct Geometry {
        uint32_t nWidth = 64;
        uint32_t nHeight = 48;
        uint32_t nBits = 8;       // 8: one byte per sample, above 8: 16-bit little-endian
        uint32_t nBayer = 1;      // 0..3 Bayer code, 4 mono
        uint32_t nHeaderBytes = 0;
        uint32_t nTrailerBytes = 0;
    };

    GenericPersonality() = default;
    explicit GenericPersonality(const Geometry& geometry) : geometry_(geometry) {}
    const char* Name() const override { return "generic"; }
    void OnBoardWrite(CameraState& state, uint16_t nReg, uint16_t nValue) override;
    void OnSystemInit(CameraState& state, uint16_t nState) override;
    std::vector<uint8_t> MakeFrame(const CameraState& state, uint32_t nFrame) override;

    const Geometry& geometry() const { return geometry_; }
    void SetGeometry(const Geometry& geometry) { geometry_ = geometry; }
    size_t FrameBytes() const;

private:
    Geometry geometry_;
};

}  // namespace orvalix::sim
