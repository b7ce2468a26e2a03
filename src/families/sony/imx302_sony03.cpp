// Sony03: the IMX302 on a Sony board whose FPGA generates line and frame timing; every sensor
// write goes through a board register of the sensor's page.
#include <iterator>

#include "core/frame_buffers.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx302.h"
#include "families/sony/sony_families.h"
#include "usb/connection_lock.h"

namespace orvalix {

imx302::Mode CSony03::CurrentMode() { return {bFastClock != 0, IsUsb2(), IsHighBitDepthFormat(nPixelFormat.load())}; }

// Reads the board word until it holds the ready word, 30 ms apart, for at most 2000 ms.
bool CSony03::WaitBoardReady() {
    usb::DeviceClock& clock = Clock();
    const uint32_t t0 = clock.TickMs();
    for (;;) {
        uint16_t w = 0;
        ReadIspRegister(0xFFFF, &w);
        if (w == imx302::kReadyWord) return true;
        if (clock.TickMs() - t0 > 2000) return false;
        clock.SleepMs(30);
    }
}

// The FPGA version decides the clock once per open. A board that never reports ready is closed
// again, so the next attempt opens afresh instead of claiming the interface a second time.
bool CSony03::EnsureOpen() {
    SequenceLock lock(*this);
    if (!bOpened.load()) {
        usb::ConnectionLock::Exclusive open(ConnectionMutex());
        if (!Open(true)) return false;
        if (!WaitBoardReady()) {
            Close();
            return false;
        }
        uint16_t nVersion = 0;
        ReadIspRegister(imx302::kRegFpgaVersion, &nVersion);
        const unsigned nMajor = nVersion >> 8;
        if (nMajor == 2 || nMajor == 3) bFastClock = 1;
        bOpened = 1;
    }
    if (!bFactoryLoaded.load()) LoadFactoryData();
    PutTecTarget(nTecTarget.load());
    PutFanSpeed(nFanSpeed.load());
    PutTec(bTec.load());
    return true;
}

// The whole frame and a 4-byte trailer, in transfers of 64 rows; there is no hardware region.
int CSony03::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t*,
                       const std::atomic<uint8_t>* pRunFlag) {
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const size_t nPixelBytes = families::SharedFrameBytes(nWidth, nHeight, nullptr, pFrame->nPixelFormat);
    const uint64_t nTransfer = uint64_t{nWidth} * 64;
    if (nPixelBytes == 0 || nPixelBytes > 0xFFFFFFFFu - 4 || nTransfer == 0 || nTransfer > nTransferSize) return 0;
    const size_t nTotal = nPixelBytes + 4;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    if (nOffset > nFrameBytes || nTotal > nFrameBytes - nOffset) return 0;
    return GrabFrame(pFrame->pData, pRunFlag, static_cast<uint32_t>(nTransfer), static_cast<uint32_t>(nTotal),
                     GetFrameTimeout(), 0, nullptr);
}

void CSony03::SetLineLength(uint16_t nLevel) {
    nLineLength = imx302::LineLength(CurrentMode(), nLevel);
    WriteIspRegister(0x8000, nLineLength);
}

void CSony03::SetSpeed(uint16_t nLevel, bool bForce) {
    families::SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                             [this](uint16_t n) { SetLineLength(n); });
}

int CSony03::SetExposureTime(uint32_t nMicroseconds) {
    SequenceLock lock(*this);
    imx302::WriteShutter(*this, imx302::ExposureToShutter(CurrentMode(), nMicroseconds, nLineLength));
    return S_OK;
}

bool CSony03::SetGain(uint16_t nPercent) {
    SequenceLock lock(*this);
    return imx302::WriteGain(*this, imx302::GainCode(nPercent));
}

// Over USB 2 the line length depends on the output depth.
void CSony03::SetBitDepth(bool bHigh) {
    SequenceLock lock(*this);
    WriteIspRegister0200(bHigh ? 1 : 0);
    SetSpeed(nSpeed.load(), true);
}

// One resolution: the geometry is always that of index 0.
bool CSony03::StartSensor(uint32_t) {
    SequenceLock lock(*this);
    usb::DeviceClock& clock = Clock();
    ResetHW();
    clock.SleepMs(20);
    imx302::WritePages(*this, imx302::kStandbyAndPorts, std::size(imx302::kStandbyAndPorts));
    WriteIspRegister0200(IsHighBitDepthFormat(nPixelFormat.load()) ? 1 : 0);
    imx302::WritePages(*this, imx302::kSetupBeforeClock, std::size(imx302::kSetupBeforeClock));
    if (bFastClock)
        imx302::WritePages(*this, imx302::kClockFast, std::size(imx302::kClockFast));
    else
        imx302::WritePages(*this, imx302::kClockSlow, std::size(imx302::kClockSlow));
    imx302::WritePages(*this, imx302::kSetupAfterClock, std::size(imx302::kSetupAfterClock));
    imx302::WritePages(*this, imx302::kAnalogSetup, std::size(imx302::kAnalogSetup));
    WriteIspRegister2000(0);
    WriteIspRegister(0x4000, 0);
    WriteIspRegister(0x5000, imx302::kNominalFrameLength);
    imx302::WritePages(*this, imx302::kSetupAfterTiming, std::size(imx302::kSetupAfterTiming));
    SetSpeed(nSpeed.load(), true);
    imx302::WritePages(*this, imx302::kRelease, std::size(imx302::kRelease));
    clock.SleepMs(20);
    WriteIspRegister(0x0A00, 1);
    return true;
}

// The board stops, then the sensor goes to standby.
void CSony03::StopSensor() {
    SequenceLock lock(*this);
    WriteIspRegister(0x0A00, 0);
    imx302::WritePage(*this, {2, 0x00, 0x01});
}

}  // namespace orvalix
