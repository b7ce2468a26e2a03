// The hook declarations of the IMX183 family classes, placed inside their class bodies in
// sony_families.h. Each forwards to one function template of imx183_hooks_impl.h that takes the
// family object, so the six families (four classes) share one body per hook and differ only where
// their group or family says so.
#pragma once

#include <atomic>
#include <cstdint>

#include "families/sony/imx183.h"
#include "orvalix.h"
#include "usb/device_clock.h"

struct OrvalixFrameBuffer;

namespace orvalix::imx183::hooks {

// The shared open routine is given a check that polls the board for its ready word.
template <class C> bool EnsureOpen(C& c);
// Returns 0 without a grab when a buffer pointer is null, the size comes out as 0 or the frame
// does not fit; otherwise the result of GrabFrame.
template <class C>
int ReadFrame(C& c, OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
              const std::atomic<uint8_t>* pRunFlag);
// Hands the shared speed routine SetLineLength as the step that programs a level. After a mode
// change the other hooks call it with the current level and bForce set, since the line length
// depends on the mode too.
template <class C> void SetSpeed(C& c, uint16_t nLevel, bool bForce);
// Stores the new length in nLineLength, where the next exposure conversion picks it up.
template <class C> bool SetLineLength(C& c, uint16_t nLevel);
// Converts with nLineLength as it stands, so a line length has to be set first, and an exposure
// keeps its time across a length change only once it is set again.
template <class C> int SetExposureLines(C& c, uint32_t nMicroseconds);
// A percentage of 100 or less sends code 0.
template <class C> bool SetGain(C& c, uint16_t nPercent);
template <class C> int SetBlackLevel(C& c, uint16_t nLevel);
// The helper's pixel format must already be the new one, because line length, readout values and
// window are derived from it and not from bHigh.
template <class C> void SetBitDepth(C& c, bool bHigh);
// Sony01 knows only on and off, group A sends 0 or 1, and the other families send the level
// itself.
template <class C> int SetFanSpeed(C& c, uint16_t nLevel);
// State 0 stops the output, 0xFFFF runs it freely, and another value is a count of triggered
// frames.
template <class C> int SetSensorState(C& c, uint16_t nState);
// Restarts the output freely in trigger mode 0; in the other trigger modes it is left stopped.
template <class C> void Resync(C& c);
// Group A answers E_NOTIMPL, Sony01 reads a board register, and the rest use the library's shared
// reading.
template <class C> int GetTemperature(C& c, int16_t* pTemperature);
// Returns false only for an index outside the family's sizes, before anything is written.
template <class C> bool StartSensor(C& c, uint32_t nIndex);
template <class C> void StopSensor(C& c);
// Works from nResolutionIndex, so callers set that first. In group A it leaves out the start
// pulse, which the caller has to send afterwards.
template <class C> void InitSensor(C& c);
// An unchanged index returns true with no request sent.
template <class C> bool SwitchSensorResolution(C& c, uint32_t nIndex);
// Returns an empty RECT when the current index is outside the size list.
template <class C> RECT NormalizeRoi(C& c, const RECT& rcIn);
// Expects the output of NormalizeRoi; a rectangle that yields no window leaves the current one in
// place.
template <class C> void ApplyRoi(C& c, const RECT& rcNormal);
// Also renews the line length, and in group C stops the output and reprograms the packet layout,
// so it is more than a change of position.
template <class C> int SetWindow(C& c, uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY);
template <class C> int SetTec(C& c, int32_t bOn);
// The low 16 bits of nTarget are sent, so a negative target goes out in two's complement.
template <class C> int SetTecTarget(C& c, int32_t nTarget);
// Takes no sequence lock itself; its callers in these hooks already hold it.
template <class C> bool SwitchTec(C& c, uint8_t bOn);
template <class C> int IspPulse(C& c);
// A single request, so it needs no sequence lock.
template <class C> int IspEnAE(C& c, uint8_t bOn);

}  // namespace orvalix::imx183::hooks

// Every IMX183 family.
#define ORVALIX_IMX183_HOOKS                                                                                 \
public:                                                                                                      \
    static constexpr ::orvalix::imx183::Group kGroup = ::orvalix::imx183::GroupOf(kFamily);                  \
    bool EnsureOpen() override { return ::orvalix::imx183::hooks::EnsureOpen(*this); }                       \
    int ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, \
                  const std::atomic<uint8_t>* pRunFlag) override {                                           \
        return ::orvalix::imx183::hooks::ReadFrame(*this, pFrame, nWidth, nHeight, pSensorRect, pRunFlag);   \
    }                                                                                                        \
    void SetSpeed(uint16_t nLevel, bool bForce) override {                                                   \
        ::orvalix::imx183::hooks::SetSpeed(*this, nLevel, bForce);                                           \
    }                                                                                                        \
    int SetExposureTime(uint32_t nMicroseconds) override { return SetExposureLines(nMicroseconds); }         \
    bool SetGain(uint16_t nPercent) override { return ::orvalix::imx183::hooks::SetGain(*this, nPercent); }  \
    int SetBlackLevel(uint16_t nLevel) override { return ::orvalix::imx183::hooks::SetBlackLevel(*this, nLevel); } \
    void SetBitDepth(bool bHigh) override { ::orvalix::imx183::hooks::SetBitDepth(*this, bHigh); }           \
    int SetFanSpeed(uint16_t nLevel) override { return ::orvalix::imx183::hooks::SetFanSpeed(*this, nLevel); } \
    int SetSensorState(uint16_t nState) override { return ::orvalix::imx183::hooks::SetSensorState(*this, nState); } \
    void Resync() override { ::orvalix::imx183::hooks::Resync(*this); }                                     \
    int GetTemperature(int16_t* pTemperature) override {                                                     \
        return ::orvalix::imx183::hooks::GetTemperature(*this, pTemperature);                                \
    }                                                                                                        \
    bool StartSensor(uint32_t nIndex) { return ::orvalix::imx183::hooks::StartSensor(*this, nIndex); }       \
    void StopSensor() { ::orvalix::imx183::hooks::StopSensor(*this); }                                       \
    void InitSensor() { ::orvalix::imx183::hooks::InitSensor(*this); }                                       \
    bool SetLineLength(uint16_t nLevel) { return ::orvalix::imx183::hooks::SetLineLength(*this, nLevel); }   \
    int SetExposureLines(uint32_t nMicroseconds) {                                                           \
        return ::orvalix::imx183::hooks::SetExposureLines(*this, nMicroseconds);                             \
    }                                                                                                        \
    ::orvalix::usb::DeviceClock& SensorClock() { return this->Clock(); }

// Groups B and C: the region of interest in the FPGA window.
#define ORVALIX_IMX183_WINDOW_HOOKS                                                                          \
public:                                                                                                      \
    RECT NormalizeRoi(const RECT& rcIn) override { return ::orvalix::imx183::hooks::NormalizeRoi(*this, rcIn); } \
    void ApplyRoi(const RECT& rcNormal) override { ::orvalix::imx183::hooks::ApplyRoi(*this, rcNormal); }    \
    int SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nX, uint16_t nY) {                             \
        return ::orvalix::imx183::hooks::SetWindow(*this, nWidth, nHeight, nX, nY);                          \
    }

// Group A: a still at another resolution reprograms the sensor.
#define ORVALIX_IMX183_SWITCH_HOOK                                                                           \
public:                                                                                                      \
    bool SwitchSensorResolution(uint32_t nIndex, bool) {                                                     \
        return ::orvalix::imx183::hooks::SwitchSensorResolution(*this, nIndex);                              \
    }

// Sony01: cooler, strobe and hardware auto exposure.
#define ORVALIX_IMX183_COOLER_HOOKS                                                                          \
public:                                                                                                      \
    int SetTec(int32_t bOn) override { return ::orvalix::imx183::hooks::SetTec(*this, bOn); }                \
    int SetTecTarget(int32_t nTarget) override { return ::orvalix::imx183::hooks::SetTecTarget(*this, nTarget); } \
    bool SwitchTec(uint8_t bOn) { return ::orvalix::imx183::hooks::SwitchTec(*this, bOn); }                  \
    int IspPulse() override { return ::orvalix::imx183::hooks::IspPulse(*this); }                            \
    int IspEnAE(uint8_t bOn) override { return ::orvalix::imx183::hooks::IspEnAE(*this, bOn); }
