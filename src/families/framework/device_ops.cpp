/*
 * Carries out device steps for several camera families, with the family's differences passed in as
 * arguments. The functions keep no state of their own: what must outlast a call lives in the
 * device, the helper or the caller's InterlaceState. Regions are computed in 64 bits and narrowed
 * only after the range checks, and output parameters are written only on success.
 */
#include "families/framework/device_ops.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "helper/pl_hlper_base.h"
#include "usb/ezusb_boards.h"

namespace orvalix {

namespace {
constexpr uint16_t kSensorStateRegister = 0x0A00;

// Rounds down only for v >= 0, because % keeps the sign of v; NormalizeRoi refuses negative edges
// first. With step 80, 130 becomes 80 here and 160 in AlignUp.
int64_t AlignDown(int64_t v, int64_t step) { return v - v % step; }
int64_t AlignUp(int64_t v, int64_t step) { return AlignDown(v + step - 1, step); }

// Grows [lo, hi) to nMin toward the side with more room within [0, nFull).
void Widen(int64_t& lo, int64_t& hi, int64_t nMin, int64_t nFull) {
    if (hi - lo >= nMin) return;
    // With equal room the low side grows. For a full width of 1920 and a minimum of 368, [1800,
    // 1900) has 1800 free on the left and 20 on the right, so it becomes [1532, 1900). The result
    // may still leave the frame, which the caller has to check.
    if (lo < nFull - hi) hi = lo + nMin;
    else lo = hi - nMin;
}
}  // namespace

int SetSensorStateIsp(CEzusb& dev, uint16_t nState) {
    const bool bStop = dev.WriteIspRegister(kSensorStateRegister, 0);
    // Sent even when the first write failed; the results are combined only afterwards.
    const bool bSet = dev.WriteIspRegister(kSensorStateRegister, nState);
    return bStop && bSet ? S_OK : E_FAIL;
}

int SetSensorStateAux(CEzusbCmos& dev, uint16_t nState) {
    const bool bStop = dev.WriteAuxRegister(kSensorStateRegister, 0);
    const bool bSet = dev.WriteAuxRegister(kSensorStateRegister, nState);
    return bStop && bSet ? S_OK : E_FAIL;
}

void Resync(CEzusb& dev, usb::DeviceClock& clock) {
    dev.SetSensorState(dev.nTriggerMode.load() == 0 ? 0xFFFF : 0);
    clock.SleepMs(20);
    dev.Sync();
    clock.SleepMs(30);
}

int16_t TemperatureTenths(float fDegC) {
    const double t = std::trunc(static_cast<double>(fDegC) * 10.0);
    // The negated comparison also catches NaN, which would pass both plain range tests and make
    // the cast undefined; it comes out as the minimum.
    if (!(t >= std::numeric_limits<int16_t>::min())) return std::numeric_limits<int16_t>::min();
    if (t > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(t);
}

int GetTemperature(CEzusbSony& dev, int16_t* pTemperature) {
    if (!pTemperature) return E_POINTER;
    float fDegC = 0;
    const int hr = dev.ReadTemperature(&fDegC);
    if (hr != S_OK) return hr;
    *pTemperature = TemperatureTenths(fDegC);
    return S_OK;
}

int NormalizeRoi(const RoiForm& form, uint32_t nResIndex, uint32_t nFrameWidth, uint32_t nFrameHeight,
                 const RECT& rcIn, RECT* pOut) {
    if (!pOut) return E_POINTER;
    const bool bChecks = form.eChecks == RoiChecks::Always ||
                         (form.eChecks == RoiChecks::AtFirstResolution && nResIndex == 0);
    // Handled before alignment because an all-zero rectangle would otherwise fail the empty test
    // below. Without the checks it stays all zero, which RoiWindow reads as the whole resolution
    // row.
    if (!rcIn.left && !rcIn.top && !rcIn.right && !rcIn.bottom) {
        *pOut = bChecks ? RECT{0, 0, static_cast<int32_t>(form.nFullWidth), static_cast<int32_t>(form.nFullHeight)}
                        : RECT{};
        return S_OK;
    }
    if (rcIn.left < 0 || rcIn.top < 0 || rcIn.right < rcIn.left || rcIn.bottom < rcIn.top) return E_INVALIDARG;

    const int64_t sx = nResIndex >= 2 ? form.nStepXFrom2 : form.nStepX;
    const int64_t sy = form.nStepY;
    if (sx < 1 || sy < 1) return E_INVALIDARG;
    int64_t l = AlignDown(rcIn.left, sx), r = AlignUp(rcIn.right, sx);
    int64_t t = AlignDown(rcIn.top, sy), b = AlignUp(rcIn.bottom, sy);
    if (bChecks) {
        // Runs after alignment, and the edges stay aligned because the minimum sizes in the forms
        // that use the checks are multiples of their steps.
        Widen(l, r, form.nMinWidth, form.nFullWidth);
        Widen(t, b, form.nMinHeight, form.nFullHeight);
    }
    // Tested last, since rounding up or widening can push an edge past a frame that the request
    // itself fitted.
    if (l < 0 || t < 0 || r <= l || b <= t || r > nFrameWidth || b > nFrameHeight) return E_INVALIDARG;
    *pOut = RECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
    return S_OK;
}

int RoiWindow(std::span<const ResolutionEntry> table, uint32_t nResIndex, const RECT& rc, SensorWindow* pOut) {
    if (!pOut || nResIndex >= table.size()) return E_INVALIDARG;
    const ResolutionEntry& row = table[nResIndex];
    int64_t l = 0, t = 0, w = row.nWidth, h = row.nHeight;
    if (rc.left || rc.top || rc.right || rc.bottom) {
        l = rc.left;
        t = rc.top;
        // Widened before subtracting so that extreme edges cannot overflow 32 bits.
        w = int64_t{rc.right} - rc.left;
        h = int64_t{rc.bottom} - rc.top;
        if (l < 0 || t < 0 || w <= 0 || h <= 0 || l + w > row.nWidth || t + h > row.nHeight) return E_INVALIDARG;
    }
    // The window registers are 16 bits wide.
    *pOut = SensorWindow{static_cast<uint16_t>(w), static_cast<uint16_t>(h), static_cast<uint16_t>(l),
                         static_cast<uint16_t>(t)};
    return S_OK;
}

bool AssembleInterlacedPacket(uint32_t nRowsPerField, const uint8_t* pPacket, size_t nReceived,
                              uint32_t nPacketsTaken, uint32_t nPacketCount, size_t nTransferSize,
                              uint8_t* pFrame, size_t nFrameCapacity, InterlaceState& state) {
    const size_t nFrameBytes = InterlacedFrameBytes(nRowsPerField);
    const bool bLast = nPacketsTaken + 1 == nPacketCount;
    size_t nExpected = nTransferSize;
    // For 289 rows per field the frame has 432344 bytes; with transfers of 95744 bytes, four full
    // ones leave 49368, or 66 rows, for the fifth. When the division is exact, the last packet is
    // a full transfer.
    if (bLast && nTransferSize != 0 && nFrameBytes % nTransferSize != 0) nExpected = nFrameBytes % nTransferSize;
    const bool bShapeOk = nRowsPerField != 0 && nTransferSize != 0 && nPacketsTaken < nPacketCount &&
                          nReceived == nExpected && nReceived % kInterlacedRowBytes == 0 && pPacket && pFrame;
    if (!bShapeOk) {
        state = InterlaceState{};
        return false;
    }
    // Refuse the whole transfer before copying anything when a row would land past the frame.
    InterlaceState probe = state;
    for (size_t n = 0; n < nReceived; n += kInterlacedRowBytes) {
        // Row 0 with parity 1 lands on frame row 1, and row 0 with parity 0 on frame row 0, so the
        // grab fills the odd rows first.
        const size_t nOffset = (2 * size_t{probe.nRow} + probe.nParity) * kInterlacedRowBytes;
        if (probe.nParity > 1 || probe.nRow >= nRowsPerField || nOffset + kInterlacedRowBytes > nFrameCapacity) {
            state = InterlaceState{};
            return false;
        }
        // A transfer may span both fields, so the switch can happen in the middle of a packet.
        if (++probe.nRow == nRowsPerField) {
            probe.nRow = 0;
            probe.nParity ^= 1;
        }
    }
    // Must step exactly as the probe loop does, because the bounds were checked only there.
    for (size_t n = 0; n < nReceived; n += kInterlacedRowBytes) {
        const size_t nOffset = (2 * size_t{state.nRow} + state.nParity) * kInterlacedRowBytes;
        std::memcpy(pFrame + nOffset, pPacket + n, kInterlacedRowBytes);
        if (++state.nRow == nRowsPerField) {
            state.nRow = 0;
            state.nParity ^= 1;
        }
    }
    return true;
}

void SetCmosReadoutSpeed(CEzusb& dev, PLHlperBase& helper, uint16_t nLevel, bool bForce) {
    if (!bForce && nLevel == helper.nSpeed.load()) return;
    // The level is stored before the flag is raised, so that a thread acting on the flag finds the
    // new level.
    helper.nSpeed = nLevel;
    dev.bRoiChanged = 1;
}

}  // namespace orvalix
