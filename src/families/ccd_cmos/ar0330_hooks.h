// The hook declarations of Cmos08, placed inside its class body in ccd_cmos_families.h; the
// bodies are in ar0330_cmos08.cpp.
#pragma once

#include <atomic>
#include <cstdint>

// The hooks only pass a pointer to the frame buffer, so the incomplete type is enough here; code
// that reads its fields needs the full definition.
struct OrvalixFrameBuffer;

// The macro leaves the access at public, so members written after it in the class body are public
// too. StartSensor and StopSensor carry no override, unlike the other hooks, so the compiler does
// not check their signatures against a base class.
#define ORVALIX_AR0330_HOOKS                                                                                 \
public:                                                                                                      \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    bool SetGain(uint16_t nPercent) override;                                                                \
    int SetBlackLevel(uint16_t nLevel) override;                                                             \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();
