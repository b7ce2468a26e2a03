// The hook declarations of the Sony-sensor families on the CMOS board, placed inside their class
// bodies in ccd_cmos_families.h; the bodies are in cmos_sony_cmos11.cpp (Cmos11) and
// cmos_sony_hooks_impl.h (Cmos12 and Cmos13, one class template).
#pragma once

#include <atomic>
#include <cstdint>

#include "families/ccd_cmos/cmos_sony.h"
#include "orvalix.h"

// In the macros below, the common set switches to private for HighBitDepth and back to public at
// its end, so the hooks that each family adds after it are public. SetWindow stays out of the
// common set because its signature differs: Cmos11 takes a resolution index first, since its two
// readouts crop in different places, while Cmos12 and Cmos13 have one readout and need none.
// SetWindow, SetLineLength, SetExposureLines, StartSensor and StopSensor are not overrides, so a
// changed signature is not checked against a base class.
struct OrvalixFrameBuffer;

// The hooks both groups declare.
#define ORVALIX_CMOS_SONY_COMMON_HOOKS                                                                       \
public:                                                                                                      \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    bool SetGain(uint16_t nPercent) override;                                                                \
    int SetBlackLevel(uint16_t nLevel) override;                                                             \
    int SetConversionGain(uint8_t bOn) override;                                                             \
    void SetBitDepth(bool bHigh) override;                                                                   \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    RECT NormalizeRoi(const RECT& rcIn) override;                                                            \
    void ApplyRoi(const RECT& rcNormal) override;                                                            \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    void SetLineLength(uint16_t nLevel);                                                                     \
    int SetExposureLines(uint32_t nMicroseconds);                                                            \
                                                                                                             \
private:                                                                                                     \
    bool HighBitDepth();                                                                                     \
                                                                                                             \
public:

// Cmos11 (IMX224): two readouts, the second with the bin/skip choice.
#define ORVALIX_CMOS11_HOOKS                                                                                 \
    ORVALIX_CMOS_SONY_COMMON_HOOKS                                                                           \
    void SetMode(uint32_t nMode) override;                                                                   \
    uint32_t GetDefectListIndex(uint32_t nResIndex) override;                                                \
    void SetWindow(int32_t nIndex, uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY);

// Cmos12, Cmos13 (IMX290).
#define ORVALIX_CMOS1080_HOOKS                                                                               \
    ORVALIX_CMOS_SONY_COMMON_HOOKS                                                                           \
    void SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY);
