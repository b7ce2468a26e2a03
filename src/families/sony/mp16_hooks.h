// The hook declarations of the 16-megapixel family classes (C16Mp: Sony13, Sony15; C16MpGen2:
// Sony14, Sony16), placed inside their class bodies in sony_families.h; the bodies are in
// mp16_hooks_impl.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "families/sony/mp16.h"
#include "orvalix.h"
#include "usb/device_clock.h"

// Supplies the member lists for two sets of classes: the first macro serves both generations, and
// the second adds region, window and long-exposure members for the later one. SetExposureTime only
// forwards to SetExposureLines, so a change to the exposure path belongs there. SensorClock calls
// Clock through this->, which a class template with a dependent base needs to find an inherited
// member. The second macro returns to public access after its private helpers, so members declared
// after it are public. Keep // comments out of both, since a continued line would become part of
// the comment.
struct OrvalixFrameBuffer;

// Both generations.
#define ORVALIX_MP16_HOOKS                                                                                   \
public:                                                                                                      \
    bool EnsureOpen() override;                                                                              \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetExposureTime(uint32_t nMicroseconds) override { return SetExposureLines(nMicroseconds); }         \
    bool SetGain(uint16_t nPercent) override;                                                                \
    int SetBlackLevel(uint16_t nLevel) override;                                                             \
    void SetBitDepth(bool bHigh) override;                                                                   \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    bool SetLineLength(uint16_t nLevel);                                                                     \
    int SetExposureLines(uint32_t nMicroseconds);                                                            \
    ::orvalix::mp16::Mode CurrentMode();                                                                     \
    ::orvalix::usb::DeviceClock& SensorClock() { return this->Clock(); }

// The second generation's window, region and long exposure.
#define ORVALIX_MP16_GEN2_HOOKS                                                                              \
public:                                                                                                      \
    RECT NormalizeRoi(const RECT& rcIn) override;                                                            \
    void ApplyRoi(const RECT& rcNormal) override;                                                            \
    void SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nLeft, uint16_t nTop);                        \
                                                                                                             \
private:                                                                                                     \
    bool WritePlainAux(uint16_t nReg, uint16_t nValue);                                                      \
    void WriteWindowRegisters(bool bLongExposure);                                                           \
    void RestoreAfterLongExposure();                                                                         \
    int PlainStart(uint16_t nState);                                                                         \
    int StartLongExposureFrame(uint32_t nExposure);                                                          \
    void AfterLongExposureFrame();                                                                           \
                                                                                                             \
public:
