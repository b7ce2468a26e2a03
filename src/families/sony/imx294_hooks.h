// The hook declarations of Sony12 (IMX294), placed inside its class body in sony_families.h; the
// bodies are in imx294_sony12.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "families/sony/imx294.h"
#include "orvalix.h"

// ReadFrame takes the frame by pointer, so the bare name is enough here; code that reaches into
// the struct needs its full definition. The declaration stands at global scope because the same
// line inside the class body would declare a new nested type.
struct OrvalixFrameBuffer;

// Unlike a family template, this class learns depth and resolution at run time, and CurrentMode
// gathers both with the USB speed for the conversions. The members build on each other:
// StartSensor stores the resolution index before InitSensor uses it, SetWindow stores the height
// and goes on to SetSpeed, which is given SetLineLength as its last step, and SetExposureLines
// then converts with the stored length and height. SetSensorState and SetBitDepth run InitSensor
// again. Only HighBitDepth is private. Each line but the last must end in a backslash, or the
// macro stops short.
#define ORVALIX_IMX294_HOOKS                                                                                 \
public:                                                                                                      \
    bool EnsureOpen() override;                                                                              \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetBitDepth(bool bHigh) override;                                                                   \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetBlackLevel(uint16_t nLevel) override;                                                             \
    int SetConversionGain(uint8_t bOn) override;                                                             \
    bool SetGain(uint16_t nPercent) override;                                                                \
    int SetFanSpeed(uint16_t nLevel) override;                                                               \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    int GetTemperature(int16_t* pTemperature) override;                                                      \
    RECT NormalizeRoi(const RECT& rcIn) override;                                                            \
    void ApplyRoi(const RECT& rcNormal) override;                                                            \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    void InitSensor();                                                                                       \
    void SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nLeft, uint16_t nTop);                        \
    void SetLineChunks(uint32_t nSamples, uint32_t nLines);                                                  \
    void SetLineLength(uint16_t nLevel);                                                                     \
    int SetExposureLines(uint32_t nMicroseconds);                                                            \
    ::orvalix::imx294::Mode CurrentMode();                                                                   \
                                                                                                             \
private:                                                                                                     \
    bool HighBitDepth();                                                                                     \
                                                                                                             \
public:
