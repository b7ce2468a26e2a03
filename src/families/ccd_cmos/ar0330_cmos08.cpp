// Cmos08: the AR0330 on the CMOS board, programmed through its 16-bit registers. The sensor makes
// its own line and frame timing; the board only forwards register writes and frames.
#include <iterator>

#include "core/frame_buffers.h"
#include "families/ccd_cmos/ar0330.h"
#include "families/ccd_cmos/ccd_cmos_families.h"

namespace orvalix {

namespace {
constexpr uint32_t kReadTransfer = 0x10000;
}  // namespace

// One 8-bit frame of w x h bytes, with no header or trailer; there is no hardware region.
int CCmos08::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t*,
                       const std::atomic<uint8_t>* pRunFlag) {
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const uint64_t nBytes = uint64_t{nWidth} * nHeight;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    if (nBytes == 0 || nOffset > nFrameBytes || nBytes > nFrameBytes - nOffset) return 0;
    return GrabFrame(pFrame->pData, pRunFlag, kReadTransfer, static_cast<uint32_t>(nBytes), GetFrameTimeout(), 0,
                     nullptr);
}

// The new line length takes effect with a frame restart; the exposure in lines follows it.
void CCmos08::SetSpeed(uint16_t nLevel, bool bForce) {
    SequenceLock lock(*this);
    if (!bForce && nLevel == nSpeed.load()) return;
    nSpeed = nLevel;
    nLineLength = ar0330::LineLength(nLevel, nResolutionIndex);
    WriteRegister(ar0330::kRegLineLength, nLineLength);
    nLineLengthSet = nLineLength;
    Clock().SleepMs(10);
    WriteRegister(ar0330::kRegResetControl, ar0330::kRestartStreaming);
    Clock().SleepMs(20);
    ForceExposure();
}

// A long exposure lengthens the line instead of nLineLength, so a shorter exposure later writes
// the speed's line length back.
int CCmos08::SetExposureTime(uint32_t nMicroseconds) {
    SequenceLock lock(*this);
    const ar0330::Exposure e = ar0330::ExposureToLines(nMicroseconds, nLineLength);
    if (e.nLineLength != nLineLengthSet) {
        WriteRegister(ar0330::kRegLineLength, static_cast<uint16_t>(e.nLineLength));
        nLineLengthSet = static_cast<uint16_t>(e.nLineLength);
    }
    WriteRegister(ar0330::kRegExposureLines, e.nLines);
    return S_OK;
}

bool CCmos08::SetGain(uint16_t nPercent) { return WriteRegister(ar0330::kRegAnalogGain, ar0330::GainCode(nPercent)); }

int CCmos08::SetBlackLevel(uint16_t nLevel) {
    WriteRegister(ar0330::kRegBlackLevel, static_cast<uint16_t>(nLevel * 16u));
    return S_OK;
}

// The clock (24 MHz in, x100 / 6, system divider 1, pixel divider 10), the analog settings, the
// window of the index, streaming, then the speed's line length and the exposure.
bool CCmos08::StartSensor(uint32_t) {
    SequenceLock lock(*this);
    usb::DeviceClock& clock = Clock();
    WriteRegister(ar0330::kRegStandby, 1);
    clock.SleepMs(100);
    WriteRegister(ar0330::kRegResetControl, ar0330::kStopped);
    WriteRegister(0x302A, 10);
    WriteRegister(0x302E, 6);
    WriteRegister(0x3030, 100);
    WriteRegister(0x302C, 1);
    clock.SleepMs(10);
    WriteRegister(ar0330::kRegResetControl, ar0330::kRestartStreaming);
    WriteRegister(ar0330::kRegResetControl, 0x00D8);
    clock.SleepMs(100);
    for (const ar0330::RegValue& r : ar0330::kAnalogSetup) WriteRegister(r.nReg, r.nValue);
    clock.SleepMs(100);
    ar0330::WriteWindow(*this, nResolutionIndex);
    WriteRegister(ar0330::kRegResetControl, ar0330::kStreaming);
    clock.SleepMs(10);
    SetSpeed(nSpeed.load(), true);
    return true;
}

void CCmos08::StopSensor() {
    SequenceLock lock(*this);
    WriteRegister(ar0330::kRegStandby, 1);
    Clock().SleepMs(100);
}

}  // namespace orvalix
