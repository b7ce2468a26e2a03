// Ccd14: the ICX829 colour board with programmable line timing and 12-bit samples. A speed or
// sample-width change stops the readout, rewrites the timing-generator table and restarts it.
#include "core/frame_buffers.h"
#include "families/ccd_cmos/ccd_cmos_families.h"
#include "families/ccd_cmos/icx429.h"

namespace orvalix {

namespace {
// One 8-bit frame is 2 x 288 x 748 = 430,848 bytes; 12-bit samples double it.
constexpr size_t kFrameBytes8 = 2 * 288 * size_t{icx429::kRowSamples};
}

int CCcd14::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t, uint32_t, const int32_t*,
                      const std::atomic<uint8_t>* pRunFlag) {
    if (pFrame == nullptr) return 0;
    icx429::FieldContext ctx;
    ctx.bHighBitDepth = IsHighBitDepthFormat(pFrame->nPixelFormat) ? 1 : 0;
    ctx.nFrameCapacity = icx429::FrameCapacity(pFrame->pData, pFrame->pBlock, nFrameBytes);
    if (ctx.nFrameCapacity < kFrameBytes8 * (ctx.bHighBitDepth ? 2 : 1)) return 0;
    // The piece size splits an 8-bit frame into four full packets and one of 47,872 bytes, hence
    // 5. A 12-bit frame fills exactly nine, and a zero-length tenth ends it. ctx lives on this
    // stack frame and comes back to OnGrabPacket as pFamilyArg.
    return GrabFrame(pFrame->pData, pRunFlag, icx429::kPieceBytes, 0, GetFrameTimeout(), ctx.bHighBitDepth ? 10 : 5,
                     &ctx);
}

bool CCcd14::OnGrabPacket(GrabPacketState& ctx, int nIndex, void* pFamilyArg) {
    if (pFamilyArg == nullptr || nIndex < 0 || nIndex >= kTransferCount || ctx.nBytesReturned == nullptr) return false;
    auto& field = *static_cast<icx429::FieldContext*>(pFamilyArg);
    if (!icx429::AssembleFieldPacket(pBuffer[nIndex].get(), ctx.nBytesReturned[nIndex], ctx.nReaded, ctx.nPackets,
                                     ctx.nPacketLength, ctx.pFrame, field.nFrameCapacity, field.bHighBitDepth != 0,
                                     field.field))
        return false;
    // Counted only once the rows are stored, because AssembleFieldPacket tells the shorter last
    // packet by this count.
    ++ctx.nReaded;
    return true;
}

void CCcd14::SetReadoutSpeed(uint16_t nLevel, bool) { ProgramReadout(nLevel, false); }

bool CCcd14::ProgramReadout(uint16_t nLevel, bool bStart) {
    // SetSensorState takes the same lock again further down, so it has to be re-enterable by its
    // holder.
    SequenceLock lock(*this);
    nSpeed = nLevel;
    // A closed device takes the level at the next start.
    if (!bOpened.load()) return !bStart;
    const bool bHigh = IsHighBitDepthFormat(nPixelFormat.load());
    icx429::LineTiming t{};
    // A level above 3 leaves the three timing members as they were, and the table is then built
    // from those.
    if (icx429::LineTimingOf(nLevel, bHigh, &t)) {
        nHBlank = static_cast<uint16_t>(t.nHBlank);
        nLineLength = static_cast<uint16_t>(t.nLineLength);
        nTgHPos = static_cast<uint16_t>(t.nTgHPos);
    }
    usb::DeviceClock& clock = Clock();
    SetSensorState(0);
    clock.SleepMs(5);
    WriteAuxRegister(icx429::aux::kRun, 0);
    const icx429::TimingTable table =
        icx429::TimingTableFor({nHBlank, nLineLength, nVBlank, nFrameLength, nTgHPos});
    const bool bTableWritten = icx429::WriteRows(
        table.data(), table.size(), [this](uint16_t r, uint32_t v) { return WriteRegister(r, v); },
        [&clock](uint32_t ms) { clock.SleepMs(ms); });
    if (bTableWritten) {
        // Registers 0 to 4 are frame length low and high, blanking, line length and vertical
        // blanking; 5 to 7 repeat three of these values.
        const uint16_t aTiming[8] = {nFrameLength, 0, nHBlank, nLineLength, nVBlank, nFrameLength, nHBlank, nLineLength};
        for (uint16_t i = 0; i < 8; ++i) WriteAuxRegister(i, aTiming[i]);
        icx429::Latch(*this, clock);
        WriteAuxRegister(icx429::aux::kSampleWidth, bHigh ? 1 : 0);
        WriteAuxRegister(icx429::aux::kRun, icx429::kRunValue);
    } else if (bStart) {
        return false;
    }
    // Needed after the writes above: they put the frame length back to nFrameLength, and the
    // shutter's line count depends on the new line length and clock. For 10,000 us, level 0 at 8
    // bits gives 113 lines of 1260 clocks, level 3 gives 298 of 960.
    ApplyExposureAndGain();
    if (nTriggerMode.load() == 0) SetSensorState(0xFFFF);
    return bTableWritten;
}

int CCcd14::SetExposureTime(uint32_t nMicroseconds) {
    SequenceLock lock(*this);
    const icx429::Exposure e = icx429::ProgrammableExposure(nMicroseconds, nSpeed.load(), nLineLength, nFrameLength);
    return icx429::WriteExposure(*this, Clock(), e) ? S_OK : E_FAIL;
}

// The argument is ignored: ProgramReadout reads the width from nPixelFormat, which must already
// hold the new format.
void CCcd14::SetBitDepth(bool) {
    SequenceLock lock(*this);
    SetReadoutSpeed(nSpeed.load());
    Sync();
    Clock().SleepMs(30);
}

// The stop writes only the zero; E_FAIL when a write was not acknowledged.
int CCcd14::SetSensorState(uint16_t nState) {
    SequenceLock lock(*this);
    bool bOk = WriteAuxRegister(icx429::aux::kTriggerCount, 0);
    Clock().SleepMs(10);
    // The write stands before bOk so that it is sent even when the zero failed.
    if (nState != 0) bOk = WriteAuxRegister(icx429::aux::kTriggerCount, nState) && bOk;
    return bOk ? S_OK : E_FAIL;
}

void CCcd14::Resync() {
    SequenceLock lock(*this);
    orvalix::Resync(*this, Clock());
}

bool CCcd14::StartSensor(uint32_t) {
    SequenceLock lock(*this);
    // With bStart set, a closed device or a refused table fails the start.
    if (!ProgramReadout(nSpeed.load(), true)) return false;
    Clock().SleepMs(50);
    return bSystemInit(3);
}

void CCcd14::StopSensor() {
    SequenceLock lock(*this);
    SetSensorState(0);
    WriteRegister(0, 3);
}

}  // namespace orvalix
