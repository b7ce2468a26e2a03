// The hook declarations of Sony27 (IMX287), placed inside its class body in sony_families.h; the
// bodies are in imx287_sony27.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "families/sony/imx287.h"
#include "orvalix.h"

struct OrvalixFrameBuffer;

// Expands to the member declarations inside the class body and switches access as it goes:
// HighBitDepth is private, and the closing label leaves whatever follows the macro public. The
// methods marked override must match a virtual in a base class, so a signature changed here has to
// change there too; StartSensor, StopSensor, SetLineLength and SetWindow carry no such check. Each
// line but the last needs its trailing backslash, and a double-slash comment between them would
// swallow the rest of the macro. Capture settings flow from ApplyRoi or StartSensor into
// SetWindow, then SetSpeed, which uses SetLineLength.
#define ORVALIX_IMX287_HOOKS                                                                                 \
public:                                                                                                      \
    bool EnsureOpen() override;                                                                              \
    void SetBitDepth(bool bHigh) override;                                                                   \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetBlackLevel(uint16_t nLevel) override;                                                             \
    bool SetGain(uint16_t nPercent) override;                                                                \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    int GetTemperature(int16_t* pTemperature) override;                                                      \
    RECT NormalizeRoi(const RECT& rcIn) override;                                                            \
    void ApplyRoi(const RECT& rcNormal) override;                                                            \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    void SetLineLength(uint16_t nLevel);                                                                     \
    void SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nLeft, uint16_t nTop);                        \
                                                                                                             \
private:                                                                                                     \
    bool HighBitDepth();                                                                                     \
                                                                                                             \
public:
