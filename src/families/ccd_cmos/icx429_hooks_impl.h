// The hook bodies of Ccd06 to Ccd13, members of the class template CIcx429
// (ccd_cmos_families.h). Multi-request sequences hold the helper's sequence lock, so that an
// exposure's register 100, frame length and latch never interleave with another sequence.
#pragma once

#include "core/frame_buffers.h"
#include "families/ccd_cmos/icx429.h"
#include "families/framework/device_ops.h"

namespace orvalix::families {

template <Family F>
int CIcx429<F>::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t, uint32_t, const int32_t*,
                          const std::atomic<uint8_t>* pRunFlag) {
    if (pFrame == nullptr) return 0;
    icx429::FieldContext ctx;
    ctx.nFrameCapacity = icx429::FrameCapacity(pFrame->pData, pFrame->pBlock, this->nFrameBytes);
    if (ctx.nFrameCapacity < InterlacedFrameBytes(icx429::RowsPerFieldOf(F))) return 0;
    // Frame size 0: the packet hook knows the frame's shape.
    return this->GrabFrame(pFrame->pData, pRunFlag, icx429::kPieceBytes, 0, this->GetFrameTimeout(), 5, &ctx);
}

template <Family F>
bool CIcx429<F>::OnGrabPacket(GrabPacketState& ctx, int nIndex, void* pFamilyArg) {
    if (pFamilyArg == nullptr || nIndex < 0 || nIndex >= kTransferCount || ctx.nBytesReturned == nullptr)
        return false;
    auto& field = *static_cast<icx429::FieldContext*>(pFamilyArg);
    if (!AssembleInterlacedPacket(icx429::RowsPerFieldOf(F), this->pBuffer[nIndex].get(), ctx.nBytesReturned[nIndex],
                                  ctx.nReaded, ctx.nPackets, ctx.nPacketLength, ctx.pFrame, field.nFrameCapacity,
                                  field.field))
        return false;
    ++ctx.nReaded;
    return true;
}

// A legacy board takes a new level only at sensor start: the level is kept for the next start
// while the sensor is stopped (the camera object restarts a running stream with the device
// closed to change it) and left alone while it runs.
template <Family F>
void CIcx429<F>::SetSpeed(uint16_t nLevel, bool bForce) {
    PLHlperBase::SequenceLock lock(*this);
    if constexpr (icx429::IsLegacy(F)) {
        if (!(bSensorRunning.load() && this->bOpened.load())) this->nSpeed = nLevel;
    } else {
        if (!bForce && nLevel == this->nSpeed.load()) return;
        this->nSpeed = nLevel;
        this->ForceExposure();
    }
}

template <Family F>
int CIcx429<F>::SetExposureTime(uint32_t nMicroseconds) {
    PLHlperBase::SequenceLock lock(*this);
    const icx429::Exposure e = icx429::FixedTimingExposure(nMicroseconds, this->nSpeed.load());
    return icx429::WriteExposure(*this, this->Clock(), e) ? S_OK : E_FAIL;
}

// The number of frames the board releases: 0 stops, 0xFFFF runs free. E_FAIL when a write was not
// acknowledged, so a trigger that never reached the camera does not look delivered.
template <Family F>
int CIcx429<F>::SetSensorState(uint16_t nState) {
    if constexpr (!icx429::HasTrigger(F)) {
        return CEzusbCcd::SetSensorState(nState);
    } else {
        PLHlperBase::SequenceLock lock(*this);
        const bool bStop = this->WriteAuxRegister(icx429::aux::kTriggerCount, 0);
        this->Clock().SleepMs(10);
        const bool bSet = this->WriteAuxRegister(icx429::aux::kTriggerCount, nState);
        return bStop && bSet ? S_OK : E_FAIL;
    }
}

// The boards with a trigger follow a mode change; the legacy boards have none.
template <Family F>
void CIcx429<F>::Resync() {
    if constexpr (icx429::HasTrigger(F)) {
        PLHlperBase::SequenceLock lock(*this);
        orvalix::Resync(*this, this->Clock());
    }
}

template <Family F>
bool CIcx429<F>::StartSensor(uint32_t) {
    PLHlperBase::SequenceLock lock(*this);
    usb::DeviceClock& clock = this->Clock();
    this->WriteAuxRegister(icx429::aux::kRun, 0);
    const icx429::StartupTable table = icx429::StartupTableFor(F, this->nSpeed.load());
    // A table the board did not take leaves the sensor unprogrammed: the start fails.
    if (!icx429::WriteRows(
            table.data(), table.size(), [this](uint16_t r, uint32_t v) { return this->WriteRegister(r, v); },
            [&clock](uint32_t ms) { clock.SleepMs(ms); }))
        return false;
    const uint16_t nVBlank = icx429::RowsOf(F) == 576 ? 26 : 25;
    const uint16_t aTiming[8] = {314, 0, 212, 960, nVBlank, 314, 212, 960};
    for (uint16_t i = 0; i < 8; ++i) this->WriteAuxRegister(i, aTiming[i]);
    icx429::Latch(*this, clock);
    this->WriteAuxRegister(icx429::aux::kRun, icx429::kRunValue);
    if constexpr (icx429::HasTrigger(F))
        if (this->nTriggerMode.load() == 0) SetSensorState(0xFFFF);
    bSensorRunning = true;
    clock.SleepMs(50);
    return this->bSystemInit(3);
}

template <Family F>
void CIcx429<F>::StopSensor() {
    PLHlperBase::SequenceLock lock(*this);
    if constexpr (icx429::HasTrigger(F)) SetSensorState(0);
    this->WriteRegister(0, 3);
    bSensorRunning = false;
}

}  // namespace orvalix::families
