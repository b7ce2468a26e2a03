// The hook declarations of the IMX290 and IMX385 family classes (Sony28, Sony29, Sony30), placed
// inside the class body of CImx290 in sony_families.h; the bodies are in imx290_hooks_impl.h.
#pragma once

#include <cstdint>

#include "families/sony/imx290.h"
#include "orvalix.h"

// Expands inside a class template whose parameter is called F, so kSensor is fixed per family at
// compile time and the bodies can choose registers with if constexpr. The members marked override
// are entered through the base classes' interface; the others, such as InitSensor and SetWindow,
// need a caller that knows this class. HighBitDepth reads the pixel format afresh at each call, so
// two calls in one sequence may disagree if the format changes between them. A // comment between
// the lines would swallow the rest of the macro, because the backslashes join them first. The
// closing public: leaves whatever follows it public.
#define ORVALIX_IMX290_HOOKS                                                                    \
public:                                                                                         \
    static constexpr ::orvalix::imx290::Sensor kSensor = ::orvalix::imx290::SensorOf(F);       \
    bool EnsureOpen() override;                                                                 \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                       \
    int SetExposureTime(uint32_t nMicroseconds) override;                                       \
    bool SetGain(uint16_t nPercent) override;                                                   \
    int SetBlackLevel(uint16_t nLevel) override;                                                \
    int SetConversionGain(uint8_t bOn) override;                                                \
    int SetSensorState(uint16_t nState) override;                                               \
    void Resync() override;                                                                     \
    int GetTemperature(int16_t* pTemperature) override;                                         \
    RECT NormalizeRoi(const RECT& rcIn) override;                                               \
    void ApplyRoi(const RECT& rcNormal) override;                                               \
    bool StartSensor(uint32_t nIndex);                                                          \
    void StopSensor();                                                                          \
    void InitSensor();                                                                          \
    void SetLineLength(uint16_t nLevel);                                                        \
    int SetExposureLines(uint32_t nMicroseconds);                                               \
    void SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY);                \
    bool HighBitDepth() const { return ::orvalix::IsHighBitDepthFormat(this->nPixelFormat.load()); } \
                                                                                                \
private:                                                                                        \
    bool WaitBoardReady();                                                                      \
                                                                                                \
public:
