// The hook declarations of the ICX429 and ICX829 family classes, placed inside their class bodies
// in ccd_cmos_families.h; the bodies are in icx429_hooks_impl.h (Ccd06 to Ccd13, a class
// template) and icx429_ccd14.cpp (Ccd14).
#pragma once

#include <atomic>
#include <cstdint>

#include "families/ccd_cmos/icx429.h"
#include "orvalix.h"
#include "usb/bulk_grab.h"

struct OrvalixFrameBuffer;

// Ccd06 to Ccd13: fixed line timing.
#define ORVALIX_ICX429_HOOKS                                                                                 \
public:                                                                                                      \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    bool IsLegacyBoard() override { return ::orvalix::icx429::IsLegacy(F); }                                 \
    uint32_t GetGrabRetryLimit() override { return 2; }                                                      \
    bool OnGrabPacket(::orvalix::GrabPacketState& ctx, int nIndex, void* pFamilyArg) override;               \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
                                                                                                             \
private:                                                                                                     \
    /* Set from the end of the start-up sequence to the stop. */                                             \
    std::atomic<bool> bSensorRunning{false};                                                                 \
                                                                                                             \
public:

// Ccd14: programmable line timing, 8- and 12-bit samples.
#define ORVALIX_CCD14_HOOKS                                                                                  \
public:                                                                                                      \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    void SetBitDepth(bool bHigh) override;                                                                   \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    uint32_t GetGrabRetryLimit() override { return 2; }                                                      \
    bool OnGrabPacket(::orvalix::GrabPacketState& ctx, int nIndex, void* pFamilyArg) override;               \
    /* Also the helper's speed hook; the force flag changes nothing. */                                      \
    void SetReadoutSpeed(uint16_t nLevel, bool bForce = false);                                              \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
                                                                                                             \
private:                                                                                                     \
    /* SetReadoutSpeed's body; false when the timing table was not taken. A start (bStart) ends */          \
    /* there; a live change still sends exposure, gain and the free run. */                                 \
    bool ProgramReadout(uint16_t nLevel, bool bStart);                                                       \
                                                                                                             \
public:
