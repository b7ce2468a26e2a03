// Device-class operations that groups of camera families share: sensor state and resync, board
// temperature, region alignment and window programming, interlaced CCD frame assembly and the CMOS
// readout-speed hand-over. Free functions taking the device object explicitly; each family's
// override of the matching CEzusb operation forwards to them with its own constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/resolution_entry.h"
#include "orvalix.h"

namespace orvalix {

class CEzusb;
class CEzusbCmos;
class CEzusbSony;
class PLHlperBase;
namespace usb {
class DeviceClock;
}

// ---- sensor state and resync ----

// Writes 0 and then nState to bridge register 0x0A00 through the ISP register request. S_OK, or
// E_FAIL when a write is not acknowledged (a trigger that never reached the camera must not look
// delivered).
int SetSensorStateIsp(CEzusb& dev, uint16_t nState);
// The same through the CMOS auxiliary-register request.
int SetSensorStateAux(CEzusbCmos& dev, uint16_t nState);

// Restarts acquisition in the current trigger mode: the device's SetSensorState with 0xFFFF in
// video mode, 0 in a trigger mode; 20 ms; Sync; 30 ms, on the device's clock.
void Resync(CEzusb& dev, usb::DeviceClock& clock);

// ---- temperature ----

// Degrees Celsius to tenths of a degree, truncated toward zero, saturated to 16 bits.
int16_t TemperatureTenths(float fDegC);
// The board temperature in tenths of a degree. E_POINTER for a null pointer, E_UNEXPECTED when the
// device is not connected, E_FAIL when the read fails; the value is written only on S_OK.
int GetTemperature(CEzusbSony& dev, int16_t* pTemperature);

// ---- region alignment ----

enum class RoiChecks : uint8_t {
    Never,            // aligned only; all zero stays all zero
    AtFirstResolution,  // full frame and minimum size at resolution index 0 only
    Always,
};

// One family group's alignment rule.
struct RoiForm {
    uint32_t nStepX;       // horizontal step at resolution index 0 and 1
    uint32_t nStepXFrom2;  // horizontal step at resolution index 2 and above
    uint32_t nStepY;
    RoiChecks eChecks;
    uint32_t nFullWidth, nFullHeight;  // what an all-zero rectangle becomes where the checks apply
    uint32_t nMinWidth, nMinHeight;
};

// Cmos01 to Cmos07, Cmos09, Cmos10.
inline constexpr RoiForm kRoiFormCmos2 = {2, 2, 2, RoiChecks::Never, 0, 0, 0, 0};
// Sony10, Sony11.
inline constexpr RoiForm kRoiFormSony10 = {20, 20, 2, RoiChecks::AtFirstResolution, 3040, 2048, 360, 320};
// Sony22 to Sony25.
inline constexpr RoiForm kRoiFormSony22 = {80, 80, 2, RoiChecks::AtFirstResolution, 3040, 2048, 400, 320};
// Cmos12, Cmos13.
inline constexpr RoiForm kRoiFormCmos12 = {4, 4, 4, RoiChecks::Always, 1920, 1080, 368, 304};
// Sony17, Sony20.
inline constexpr RoiForm kRoiFormSony17 = {80, 48, 4, RoiChecks::AtFirstResolution, 5440, 3648, 240, 1800};
// Sony18, Sony21.
inline constexpr RoiForm kRoiFormSony18 = {8, 8, 4, RoiChecks::AtFirstResolution, 5440, 3648, 240, 1800};
// Sony28, Sony29.
inline constexpr RoiForm kRoiFormSony28 = {8, 8, 2, RoiChecks::Always, 1920, 1080, 320, 120};

// Aligns a requested rectangle (all zero = full frame) to the form at resolution nResIndex, whose
// frame is nFrameWidth x nFrameHeight: left and top lowered, right and bottom raised to the steps,
// then, where the checks apply, an all-zero rectangle becomes the form's full frame and a rectangle
// below the minimum grows toward the side with more room. S_OK with *pOut set; E_INVALIDARG
// (*pOut untouched) for a negative or inverted input, or when the result is empty or reaches past
// the frame: the grab length follows the rectangle, the frame buffer does not.
int NormalizeRoi(const RoiForm& form, uint32_t nResIndex, uint32_t nFrameWidth, uint32_t nFrameHeight,
                 const RECT& rcIn, RECT* pOut);

// The window ApplyRoi programs: the resolution row at nResIndex for an all-zero rectangle, else the
// rectangle's own. E_INVALIDARG for an index outside the table or a rectangle that is empty,
// negative or outside the row.
struct SensorWindow {
    uint16_t nWidth, nHeight, nLeft, nTop;
};
int RoiWindow(std::span<const ResolutionEntry> table, uint32_t nResIndex, const RECT& rc, SensorWindow* pOut);

// Programs the sensor window through the family's SetWindow(index, width, height, left, top).
// A rectangle RoiWindow refuses programs nothing and gives E_INVALIDARG.
template <class Dev>
int ApplyRoi(Dev& dev, std::span<const ResolutionEntry> table, uint32_t nResIndex, const RECT& rc) {
    SensorWindow w{};
    const int hr = RoiWindow(table, nResIndex, rc, &w);
    if (hr != S_OK) return hr;
    dev.SetWindow(nResIndex, w.nWidth, w.nHeight, w.nLeft, w.nTop);
    return S_OK;
}

// ---- interlaced CCD frames ----

inline constexpr size_t kInterlacedRowBytes = 748;
inline constexpr uint32_t kRowsPerFieldCcd06 = 289;  // Ccd06 to Ccd10
inline constexpr uint32_t kRowsPerFieldCcd11 = 288;  // Ccd11 to Ccd13

// Bytes of a whole interlaced frame: two fields of nRowsPerField rows.
constexpr size_t InterlacedFrameBytes(uint32_t nRowsPerField) { return 2 * size_t{nRowsPerField} * kInterlacedRowBytes; }

// Where the next row of the frame goes; a grab starts with parity 1, row 0.
struct InterlaceState {
    uint32_t nParity = 1;
    uint32_t nRow = 0;
};

// One received transfer of an interlaced frame. The transfer must have the expected length (the
// frame's remainder for the last packet, else nTransferSize); its rows go, one field after the
// other, to destination rows 2 x row + parity of pFrame (nFrameCapacity bytes). True when taken
// (the caller counts the packet); false, with the state reset to the grab start, for a transfer
// of the wrong length or one that would write past the frame.
bool AssembleInterlacedPacket(uint32_t nRowsPerField, const uint8_t* pPacket, size_t nReceived,
                              uint32_t nPacketsTaken, uint32_t nPacketCount, size_t nTransferSize,
                              uint8_t* pFrame, size_t nFrameCapacity, InterlaceState& state);

// ---- readout speed ----

// The CMOS families' speed change: when forced or different, the helper's level is stored and the
// device's region-changed flag set, so that the capture thread's next region update programs the
// window and the timing for it. Nothing is sent from the caller's thread.
void SetCmosReadoutSpeed(CEzusb& dev, PLHlperBase& helper, uint16_t nLevel, bool bForce);

}  // namespace orvalix
