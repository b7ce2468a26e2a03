// Sony04: the IMX178 board of generation A, whose sensor generates its own line and frame timing.
#include <iterator>

#include "core/frame_buffers.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx178.h"
#include "families/sony/sony_families.h"
#include "usb/vendor_request.h"

namespace orvalix {

// Runs a board whose sensor holds both line length and frame length, so its timing is written to
// sensor registers. StartSensor resets the sensor, waits for it, loads the tables and writes the
// mode block and speed; SwitchSensorResolution repeats only the mode and timing part. Both store
// the resolution index first, because CurrentMode and the mode block read it, and both end with
// the restart pulse. SetLineLength keeps the length that SetExposureLines later divides by, so it
// must run first.
imx178::Mode CSony04::CurrentMode() { return {IsUsb2(), nResolutionIndex, IsHighBitDepthFormat(nPixelFormat.load())}; }

// The whole frame whatever the region, in transfers of 64 rows.
int CSony04::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t*,
                       const std::atomic<uint8_t>* pRunFlag) {
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const size_t nPixelBytes = families::SharedFrameBytes(nWidth, nHeight, nullptr, pFrame->nPixelFormat);
    const uint64_t nTransfer = uint64_t{nWidth} * 64;
    // The total must fit the 32-bit length given to GrabFrame, and one transfer must not exceed
    // nTransferSize. A width of 3040 makes transfers of 194560 bytes.
    if (nPixelBytes == 0 || nPixelBytes > 0xFFFFFFFFu - 4 || nTransfer == 0 || nTransfer > nTransferSize) return 0;
    // Four bytes follow the pixels and need room in the block too.
    const size_t nTotal = nPixelBytes + 4;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    if (nOffset > nFrameBytes || nTotal > nFrameBytes - nOffset) return 0;
    return GrabFrame(pFrame->pData, pRunFlag, static_cast<uint32_t>(nTransfer), static_cast<uint32_t>(nTotal),
                     GetFrameTimeout(), 0, nullptr);
}

void CSony04::SetLineLength(uint16_t nLevel) {
    // The width is passed as 0 because generation A's line lengths come from tables alone.
    nLineLength = imx178::LineLength(imx178::Gen::A, CurrentMode(), nLevel, 0);
    imx178::WriteSensorLineLength(*this, nLineLength);
}

void CSony04::SetSpeed(uint16_t nLevel, bool bForce) {
    families::SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                             [this](uint16_t n) { SetLineLength(n); });
}

int CSony04::SetExposureLines(uint32_t nMicroseconds) {
    SequenceLock lock(*this);
    // The height is 0 for a similar reason: A's nominal frame lengths are the constants 2145 and
    // 2520.
    const imx178::Shutter s = imx178::ExposureToShutter(imx178::Gen::A, CurrentMode(), nMicroseconds, nLineLength, 0);
    imx178::WriteShutter(*this, imx178::Gen::A, s);
    return S_OK;
}

int CSony04::SetExposureTime(uint32_t nMicroseconds) { return SetExposureLines(nMicroseconds); }

bool CSony04::SetGain(uint16_t nPercent) {
    SequenceLock lock(*this);
    return imx178::WriteGain(*this, imx178::GainCode(nPercent));
}

void CSony04::SetBitDepth(bool bHigh) {
    SequenceLock lock(*this);
    WriteIspRegister0200(bHigh ? 1 : 0);
    // Line lengths differ by depth, 3360 at 8 bits and 4200 at high depth for level 0 at index 0
    // over USB 3, so the speed is forced again. That lookup reads nPixelFormat and not bHigh, so
    // the two must agree.
    SetSpeed(nSpeed.load(), true);
}

void CSony04::SetBinningMode() {
    // Low byte first: 0x0861 is 2145 and 0x09D8 is 2520, the same nominal lengths that
    // ExposureToShutter uses.
    static constexpr uint8_t kFrameLength[2][2] = {{0x61, 0x08}, {0xD8, 0x09}};  // 2145, 2520
    // Any other index leaves the board mode and frame length as they were.
    if (nResolutionIndex != 0 && nResolutionIndex != 1) return;
    const auto i = static_cast<size_t>(nResolutionIndex);
    WriteIspRegister2000(static_cast<uint16_t>(i));
    Clock().SleepMs(10);
    WriteSensorRegister(0x302C, kFrameLength[i][0]);
    WriteSensorRegister(0x302D, kFrameLength[i][1]);
    WriteSensorRegister(0x302E, 0);
}

// Inside the hold bracket: binning mode, output depth and the readout mode of the index.
void CSony04::WriteModeBlock() {
    const bool b1 = nResolutionIndex != 0;
    SetBinningMode();
    WriteIspRegister0200(IsHighBitDepthFormat(nPixelFormat.load()) ? 1 : 0);
    // One row per register, with the binned value before the full-readout value. The rows for
    // 0x3015 and 0x3016 clear the black level on every mode change.
    static constexpr struct {
        uint16_t nReg;
        uint8_t nIndex1, nIndex0;
    } kModeWrites[] = {
        {0x3004, 0x01, 0x01}, {0x300D, 0x05, 0x02}, {0x3059, 0x12, 0x12}, {0x300E, 0x23, 0x00}, {0x300F, 0x02, 0x02},
        {0x3010, 0x01, 0x00}, {0x3066, 0x06, 0x06}, {0x3101, 0x31, 0x30}, {0x305C, 0x30, 0x30}, {0x305B, 0x30, 0x30},
        {0x301B, 0x1E, 0x1E}, {0x3015, 0x00, 0x00}, {0x3016, 0x00, 0x00},
    };
    for (const auto& w : kModeWrites) WriteSensorRegister(w.nReg, b1 ? w.nIndex1 : w.nIndex0);
}

// The sensor's restart pulse after a mode change.
void CSony04::Restart() {
    WriteSensorRegister(0x305E, 0x0A);
    WriteSensorRegister(0x3000, 0x06);
    Clock().SleepMs(3);
    WriteSensorRegister(0x3000, 0x00);
    Clock().SleepMs(25);
    WriteSensorRegister(0x3008, 0x00);
}

// Loads only the first table and takes no lock of its own; StartSensor and StopSensor hold it
// around the call.
void CSony04::InitSensor() {
    WriteSensorRegister(0x3009, 0x01);
    Clock().SleepMs(20);
    imx178::WriteTable(*this, imx178::kTableA, std::size(imx178::kTableA));
    Clock().SleepMs(5);
}

// A sensor that never reports its reset state is treated like a board that never reports ready:
// the device is closed before the failure is reported.
bool CSony04::StartSensor(uint32_t nIndex) {
    SequenceLock lock(*this);
    nResolutionIndex = static_cast<int32_t>(nIndex);
    if (HasHandle()) {
        // A failed reset is only logged; the polling below decides whether the start succeeds.
        const int r = ControlTransfer(usb::kRequestOut, VR_RESET_HW, 0, 0, nullptr, 0);
        if (r < 0) LogFailedTransfer(r, __LINE__);
    }
    Clock().SleepMs(30);
    const uint32_t t0 = Clock().TickMs();
    for (;;) {
        uint16_t w = 0;
        ReadSensorRegister(0x3037, &w);
        // Must be checked before InitSensor, whose table writes 8 to this same register. Reading 7
        // thus tells a freshly reset sensor from one already programmed.
        if (w == 7) break;
        if (Clock().TickMs() - t0 > 2000) {
            CEzusb::Close();
            return false;
        }
        Clock().SleepMs(30);
    }
    InitSensor();
    imx178::WriteTable(*this, imx178::kTableB, std::size(imx178::kTableB));
    Clock().SleepMs(5);
    WriteSensorRegister(0x3007, 0x01);
    WriteModeBlock();
    // Last inside the bracket, because writing the sensor line length ends with 0x3007 = 0 and so
    // releases the hold itself. A mode write placed after it would fall outside the hold.
    SetSpeed(nSpeed.load(), true);
    WriteSensorRegister(0x3007, 0x00);
    Restart();
    return true;
}

void CSony04::StopSensor() {
    SequenceLock lock(*this);
    // Stopping reuses the first start-up stage, so the sensor is left with 0x3009 at 1 and the
    // first table loaded.
    InitSensor();
}

bool CSony04::SwitchSensorResolution(uint32_t nIndex, bool bForStill) {
    SequenceLock lock(*this);
    // Nothing is written for the current index, so repeated calls cause no restart.
    if (static_cast<int32_t>(nIndex) == nResolutionIndex) return true;
    nResolutionIndex = static_cast<int32_t>(nIndex);
    WriteSensorRegister(0x3007, 0x01);
    WriteModeBlock();
    WriteSensorRegister(0x3007, 0x00);
    if (bForStill) {
        // Starts from the stored exposure, which stands if GetAeExposure writes nothing.
        uint32_t nExposure = nExpoTime.load();
        GetAeExposure(&nExposure);
        // A still uses level 0, the longest line in each of A's rows, whatever speed is selected.
        // nSpeed itself is not changed, so a later switch without bForStill goes back to the
        // user's level. The exposure is converted afterwards, with the new line length.
        SetLineLength(0);
        Clock().SleepMs(5);
        SetExposureLines(nExposure);
    } else {
        SetSpeed(nSpeed.load(), true);
    }
    Restart();
    return true;
}

}  // namespace orvalix
