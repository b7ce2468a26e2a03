// The hook declarations of the Aptina 1.2-megapixel family classes, placed inside their class
// body in ccd_cmos_families.h; the bodies are in aptina_hooks_impl.h (a class template).
#pragma once

#include <atomic>
#include <cstdint>

#include "families/ccd_cmos/aptina.h"
#include "orvalix.h"

// Supplies a class template over Family F with its sensor and board hooks as one macro, so that
// the members can be placed inside a class body. The overrides are reached through the base
// classes; they rely on the non-virtual members and the private loaders, which write 16-bit sensor
// registers through WriteSensor. SetSensorState arms a trigger, ReadFrame uses it up, and
// StartSensor and StopSensor clear the armed flag. The trigger fields are plain members, not
// atomics, so code that changes them must hold the sequence lock. kTraits is fixed at compile time
// from F, and the bodies branch on it.
struct OrvalixFrameBuffer;

// The expansion needs a template parameter named F and base classes with WriteRegister and virtual
// methods matching the overrides. It ends with public, so members that follow it are public. Notes
// inside must be block comments, because a line comment would swallow the rest of the joined text.
// The two counters start equal, meaning that no frame is awaited, and are compared only for
// equality, so wrapping at 32 bits does no harm. Two triggers before the first read give nArmCount
// 2: the first frame makes nArmServed 1 and leaves the readout on, the second makes it 2 and
// switches it off.
#define ORVALIX_APTINA_HOOKS                                                                                 \
public:                                                                                                      \
    static constexpr ::orvalix::aptina::Traits kTraits = ::orvalix::aptina::TraitsOf(F);                     \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override;                                            \
    void SetReadoutSpeed(uint16_t nLevel, bool bForce);                                                      \
    int SetExposureLines(uint32_t nMicroseconds);                                                            \
    bool SetGain(uint16_t nPercent) override;                                                                \
    int SetBlackLevel(uint16_t nLevel) override;                                                             \
    void SetBitDepth(bool bHigh) override;                                                                   \
    void OnCaptureStart() override;                                                                          \
    int SetSensorState(uint16_t nState) override;                                                            \
    void Resync() override;                                                                                  \
    RECT NormalizeRoi(const RECT& rcIn) override;                                                            \
    void ApplyRoi(const RECT& rcNormal) override;                                                            \
    bool StartSensor(uint32_t nIndex);                                                                       \
    void StopSensor();                                                                                       \
    void InitSensor();                                                                                       \
    void SoftResetSensor();                                                                                  \
    void SetTiming(int32_t nIndex, uint16_t nSpeed, bool bLong);                                             \
    void SetReadout(bool bHigh, bool bKeepSpeed, bool bRun);                                                 \
    bool HighBitDepth();                                                                                     \
                                                                                                             \
private:                                                                                                     \
    /* A trigger whose frame has not been read yet (generation 3, sequence lock). */                         \
    bool bTriggerArmed = false;                                                                              \
    /* Triggers armed in trigger mode and triggered frames read (generation 3, sequence lock): a */         \
    /* frame's readout-off is skipped while a later trigger is still waiting for its frame. */              \
    uint32_t nArmCount = 0;                                                                                  \
    uint32_t nArmServed = 0;                                                                                 \
    bool ReadoutRunFlag();                                                                                   \
    void WriteSensor(uint16_t nReg, uint16_t nValue) { this->WriteRegister(nReg, nValue); }                  \
    void ChipCheck(uint32_t nWaitMs);                                                                        \
    void LoadAr0130Program(uint32_t nChipCheckWaitMs, uint32_t nResetWaitMs);                                \
    void LoadMt9m034Program();                                                                               \
    void SwitchExposureMode(bool bLong);                                                                     \
                                                                                                             \
public:
