// The hook declarations of the ICX618 family classes, placed inside their class bodies in
// ccd_cmos_families.h; the bodies are in icx618_hooks_impl.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "families/ccd_cmos/icx618.h"
#include "orvalix.h"

struct OrvalixFrameBuffer;

// Ccd01 (legacy board), Ccd02 and Ccd03 (fixed timing table).
#define ORVALIX_ICX618_HOOKS                                                                                 \
public:                                                                                                      \
    static constexpr bool kLegacy = F == ::orvalix::Family::Ccd01;                                           \
    static constexpr bool kTrigger = F == ::orvalix::Family::Ccd03;                                          \
    bool IsLegacyBoard() override { return kLegacy; }                                                        \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    bool SetGain(uint16_t nPercent) override;                                                                \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    /* Ccd01's CCD register write: the 5-byte form when bPackedRegWrite is set, else the value in */        \
    /* the setup fields (register numbers up to 255, values up to 24 bits). */                              \
    bool WriteCcdRegister(uint16_t nReg, uint32_t nValue);                                                   \
                                                                                                             \
private:                                                                                                     \
    /* A CCD register in the family's form: Ccd01 through WriteCcdRegister, the others packed. */            \
    bool WriteCcd(uint16_t nReg, uint32_t nValue);                                                           \
    /* Auxiliary 9 = 1, 10 ms, 0: the board takes over the values written; the last write's outcome. */     \
    bool Latch();                                                                                            \
    /* Set from the sensor start to its stop; the legacy board takes a speed only while it is clear. */      \
    std::atomic<bool> bSensorRunning{false};                                                                 \
                                                                                                             \
public:

// Ccd04 and Ccd05 (programmable line timing).
#define ORVALIX_ICX618_TIMED_HOOKS                                                                           \
public:                                                                                                      \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetSpeed(uint16_t nLevel, bool bForce) override;                                                    \
    int SetExposureTime(uint32_t nMicroseconds) override;                                                    \
    void SetBitDepth(bool bHigh) override;                                                                   \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    /* The speed level's line timing: readout stopped, timing table and board timing rewritten, */          \
    /* readout restarted, exposure and gain again. Only stores the level while the device is closed. */     \
    void SetReadoutSpeed(uint16_t nLevel);                                                                   \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
                                                                                                             \
private:                                                                                                     \
    /* Auxiliary 9 = 1, 10 ms, 0: the board takes over the values written; the last write's outcome. */     \
    bool Latch();                                                                                            \
    /* False at the first write the board did not take. */                                                  \
    bool WriteTimingTable();                                                                                 \
    /* SetReadoutSpeed's body; false when the timing table was not taken. A start (bStart) ends */          \
    /* there; a live change still sends exposure, gain and the free run. */                                 \
    bool ProgramReadout(uint16_t nLevel, bool bStart);                                                       \
                                                                                                             \
public:
