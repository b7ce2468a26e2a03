// The hook declarations of the IMX174 family classes (Sony06, Sony07), placed inside their class
// bodies in sony_families.h; the bodies are in imx174_families.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "families/sony/imx174.h"
#include "orvalix.h"

// Gathers the member declarations that two camera classes share into one macro, which expands
// inside each class body so that both get the same overrides and helpers. The two class macros
// build on it: one passes it on unchanged, the other adds a separate sensor initialisation step.
// The forward declaration above the macros is enough because ReadFrame takes only a pointer to the
// frame buffer.
struct OrvalixFrameBuffer;

// What both boards declare; SetWindow takes width, height, left and top.
#define ORVALIX_IMX174_COMMON_HOOKS                                                                          \
public:                                                                                                      \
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
    void SetLineLength(uint16_t nLevel);                                                                     \
    int SetExposureLines(uint32_t nMicroseconds);                                                            \
    void SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nLeft, uint16_t nTop);                        \
    bool IsHighBitDepth() const;

// Adds nothing to the common list, so a hook put into that list becomes a declaration this class
// must define as well.
#define ORVALIX_SONY06_HOOKS ORVALIX_IMX174_COMMON_HOOKS

// The common list ends with a complete declaration and leaves the access at public, so InitSensor
// can follow it directly and is public too. It carries no override, so the compiler does not tie
// its signature to a base class as it does for the hooks marked override.
#define ORVALIX_SONY07_HOOKS   \
    ORVALIX_IMX174_COMMON_HOOKS \
    void InitSensor();
