// The hook declarations of the IMX224 family classes (Sony05, Sony26), placed inside their class
// bodies in sony_families.h; the bodies are in imx224_sony05.cpp and imx224_sony26.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "families/sony/imx224.h"
#include "orvalix.h"

// A forward declaration is enough, because ReadFrame's declaration below only passes a pointer to
// it; code that looks into the frame has to include the full definition itself.
struct OrvalixFrameBuffer;

// Expands to member declarations, so it belongs inside a class whose bases declare the overridden
// virtual functions with these exact signatures. Each line but the last needs its trailing
// backslash, and a comment in here must use the block form: a line comment ending in a backslash
// would swallow the line after it. The macro switches to private for WaitBoardReady and ForceSpeed
// and ends in public, so whatever follows it in the class is public until another label. A
// function added here must get a body in both families.
#define ORVALIX_IMX224_COMMON_HOOKS                                                                          \
public:                                                                                                      \
    bool EnsureOpen() override;                                                                              \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    bool SetGain(uint16_t nPercent) override;                                                                \
    int SetBlackLevel(uint16_t nLevel) override;                                                             \
    int SetConversionGain(uint8_t bOn) override;                                                             \
    void SetBitDepth(bool bHigh) override;                                                                   \
    void SetMode(uint32_t nMode) override;                                                                   \
    uint32_t GetDefectListIndex(uint32_t nResIndex) override;                                                \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    RECT NormalizeRoi(const RECT& rcIn) override;                                                            \
    void ApplyRoi(const RECT& rcNormal) override;                                                            \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    void InitSensor();                                                                                       \
    void SetLineLength(uint16_t nLevel);                                                                     \
    int SetExposureLines(uint32_t nMicroseconds);                                                            \
    void SetWindow(uint32_t nReadout, uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY);          \
    ::orvalix::imx224::Mode CurrentMode();                                                                   \
                                                                                                             \
private:                                                                                                     \
    bool WaitBoardReady();                                                                                   \
    void ForceSpeed();                                                                                       \
                                                                                                             \
public:

// Adds Sony05's own members to the common set. nInfoByte comes right after the common macro and is
// therefore public; its initial 1 makes frames count as tagged until the open sequence has read
// the real byte. nOutputFormat is wider than the 16-bit register value so that -1 can never be
// mistaken for one that was written. WriteBinBlock stays out of the common macro because the two
// families declare it with different parameters.
#define ORVALIX_SONY05_HOOKS                                                                   \
    ORVALIX_IMX224_COMMON_HOOKS                                                                \
    /* The byte read at open; nonzero frames carry a 4-byte tag in front and behind. */        \
    uint8_t nInfoByte = 1;                                                                     \
                                                                                               \
private:                                                                                       \
    /* The 640 x 480 readout block of the current bin/skip value, with or without 0x2000. */   \
    void WriteBinBlock(bool bWith2000);                                                        \
    void FinishNoSkip();                                                                       \
    /* Register 0x3044 (output format); the value is kept for the black level. */              \
    void WriteOutputFormat(uint16_t nValue);                                                   \
    /* The last output format programmed, or -1 before any readout was. */                    \
    std::atomic<int32_t> nOutputFormat{-1};                                                    \
                                                                                               \
public:

// Adds a temperature override and a WriteBinBlock without a parameter to the common set. It
// declares neither nInfoByte nor nOutputFormat, so code shared by both families cannot count on
// those members.
#define ORVALIX_SONY26_HOOKS                    \
    ORVALIX_IMX224_COMMON_HOOKS                 \
    int GetTemperature(int16_t* pTemperature) override; \
                                                \
private:                                        \
    void WriteBinBlock();                       \
                                                \
public:
