// The hook declarations of the IMX178 family classes, placed inside their class bodies in
// sony_families.h; the bodies are in imx178_hooks_impl.h (generations B and C, a class template)
// and imx178_sony04.cpp (Sony04).
#pragma once

#include <atomic>
#include <cstdint>

#include "families/sony/imx178.h"
#include "orvalix.h"

// Declares the members of two kinds of IMX178 class: a template whose generation is worked out
// from F at compile time, and the single class Sony04. In both, CurrentMode supplies the inputs
// for line length and exposure, and SetExposureTime goes through SetExposureLines. The first macro
// needs a template parameter named F in scope. Each macro opens a private section for its helpers
// and returns to public, so members declared after it stay public. Comments inside the macros must
// be block comments, since a line comment would swallow the continued lines.
struct OrvalixFrameBuffer;

// Generations B and C.
#define ORVALIX_IMX178_HOOKS                                                                                 \
public:                                                                                                      \
    static constexpr ::orvalix::imx178::Gen kGen = ::orvalix::imx178::GenOf(F);                              \
    /* Sony10, Sony11: the byte read at open; nonzero frames carry a 4-byte header and trailer. */           \
    uint8_t nInfoByte = 1;                                                                                   \
    bool EnsureOpen() override;                                                                              \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    bool SetGain(uint16_t nPercent) override;                                                                \
    int SetBlackLevel(uint16_t nLevel) override;                                                             \
    void SetBitDepth(bool bHigh) override;                                                                   \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    int GetTemperature(int16_t* pTemperature) override;                                                      \
    RECT NormalizeRoi(const RECT& rcIn) override;                                                            \
    void ApplyRoi(const RECT& rcNormal) override;                                                            \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    void InitSensor();                                                                                       \
    void SetLineLength(uint16_t nLevel);                                                                     \
    int SetExposureLines(uint32_t nMicroseconds);                                                            \
    void SetWindow(int32_t nMode, uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY);              \
    ::orvalix::imx178::Mode CurrentMode();                                                                   \
                                                                                                             \
private:                                                                                                     \
    bool WaitBoardReady();                                                                                   \
                                                                                                             \
public:

// Sony04.
#define ORVALIX_SONY04_HOOKS                                                                                 \
public:                                                                                                      \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    bool SetGain(uint16_t nPercent) override;                                                                \
    void SetBitDepth(bool bHigh) override;                                                                   \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    bool SwitchSensorResolution(uint32_t nIndex, bool bForStill);                                            \
    void InitSensor();                                                                                       \
    void SetLineLength(uint16_t nLevel);                                                                     \
    int SetExposureLines(uint32_t nMicroseconds);                                                            \
    void SetBinningMode();                                                                                   \
    ::orvalix::imx178::Mode CurrentMode();                                                                   \
                                                                                                             \
private:                                                                                                     \
    void WriteModeBlock();                                                                                   \
    void Restart();                                                                                          \
                                                                                                             \
public:
