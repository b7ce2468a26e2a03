// The hook declarations of Sony03, placed inside its class body in sony_families.h; the bodies are
// in imx302_sony03.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "families/sony/imx302.h"

// Declared at global scope, ahead of the macro, because the hooks name the struct inside a class
// body and need it only as a pointer.
struct OrvalixFrameBuffer;

// EnsureOpen relies on WaitBoardReady before it reads the FPGA version that CurrentMode later
// reports as the clock. SetBitDepth forces SetSpeed, which hands SetLineLength to the shared speed
// code; the length stored there is what SetExposureTime divides by. StartSensor, StopSensor,
// SetLineLength and CurrentMode carry no override, so a changed signature there is not checked
// against a base. The list ends in public access, which applies to whatever follows it in the
// class. Each line but the last needs its backslash, and a // comment inside would swallow the
// lines after it.
#define ORVALIX_IMX302_HOOKS                                                                                 \
public:                                                                                                      \
    bool EnsureOpen() override;                                                                              \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetBitDepth(bool bHigh) override;                                                                   \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    bool SetGain(uint16_t nPercent) override;                                                                \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    void SetLineLength(uint16_t nLevel);                                                                     \
    ::orvalix::imx302::Mode CurrentMode();                                                                   \
                                                                                                             \
private:                                                                                                     \
    bool WaitBoardReady();                                                                                   \
                                                                                                             \
public:
