// The hook declarations of the IMX185 family classes (Sony02, Sony08, Sony09: the class template
// CImx185), placed inside its class body in sony_families.h; the bodies are in
// imx185_hooks_impl.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "families/sony/imx185.h"
#include "orvalix.h"

// Supplies the members that one class template needs to drive all three boards, with the board
// fixed at compile time from the family. EnsureOpen comes first, then StartSensor, which stores
// the resolution index and runs the sensor set-up; StopSensor puts the sensor back in standby.
// SetSpeed leads to SetLineLength, which stores the line length that SetExposureLines later
// divides by, so the speed has to be set before the exposure. SetBitDepth and SetWindow end by
// forcing SetSpeed, because the line length depends on the readout and the sample depth. The
// resolution index and the line length are the state these methods share.
struct OrvalixFrameBuffer;

// Expands inside a class template whose parameter F is the family; kBoard and kPorts are constants
// so that the bodies can choose their branch with if constexpr. Comments in here must use the
// block form, since a line comment would swallow the rest of the joined lines. The closing public
// label keeps later members of the class public. StartSensor calls InitSensor and SetSpeed while
// it holds the sequence lock, and InitSensor and SetLineLength take it again, so that lock must be
// re-entrant. SetBinningMode, WriteOutputSetup and ReleaseAndRun take no lock and rely on their
// caller holding it.
#define ORVALIX_IMX185_HOOKS                                                                                 \
public:                                                                                                      \
    static constexpr ::orvalix::imx185::Board kBoard = ::orvalix::imx185::BoardOf(F);                        \
    static constexpr bool kPorts = kBoard != ::orvalix::imx185::Board::SensorTimed;                          \
    /* Sony09: the FPGA output window last programmed. */                                                    \
    uint16_t nWinWidth = 0;                                                                                  \
    uint16_t nWinHeight = 0;                                                                                 \
    uint16_t nWinX = 0;                                                                                      \
    uint16_t nWinY = 0;                                                                                      \
    bool EnsureOpen() override;                                                                              \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    bool SetGain(uint16_t nPercent) override;                                                                \
    int SetBlackLevel(uint16_t nLevel) override;                                                             \
    void SetBitDepth(bool bHigh) override;                                                                   \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    RECT NormalizeRoi(const RECT& rcIn) override;                                                            \
    void ApplyRoi(const RECT& rcNormal) override;                                                            \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    bool SwitchSensorResolution(uint32_t nIndex, bool bKeepBrightness);                                      \
    void InitSensor();                                                                                       \
    void SetBinningMode();                                                                                   \
    void SetLineLength(uint16_t nLevel);                                                                     \
    int SetExposureLines(uint32_t nMicroseconds);                                                            \
    void SetWindow(int32_t nReadout, uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY);           \
    ::orvalix::imx185::Mode CurrentMode();                                                                   \
                                                                                                             \
private:                                                                                                     \
    bool WriteSensor(uint16_t nReg, uint8_t nValue) {                                                        \
        return ::orvalix::imx185::WriteSensor(*this, kPorts, nReg, nValue);                                  \
    }                                                                                                        \
    bool ChipPresent();                                                                                      \
    void WriteOutputSetup();                                                                                 \
    void ReleaseAndRun();                                                                                    \
                                                                                                             \
public:
