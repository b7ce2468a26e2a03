// Sony12: the IMX294 board. Multi-request sequences hold the helper's sequence lock so that two
// threads' hold brackets (0x302B) never interleave.
#include <iterator>

#include "core/frame_buffers.h"
#include "families/framework/device_ops.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx294.h"
#include "families/sony/ready_word.h"
#include "families/sony/sony_families.h"

namespace orvalix {

namespace {
constexpr uint16_t kReadyWord = 0x294A;
// These bytes follow the pixels in the same transfer, so the frame block must have room for both.
constexpr uint32_t kTrailerBytes = 12;
constexpr uint32_t kUsb3SettleMs = 300;
}  // namespace

bool CSony12::HighBitDepth() { return IsHighBitDepthFormat(nPixelFormat.load()); }

// Fills Mode by position, so this list must follow the order of the fields in the struct.
imx294::Mode CSony12::CurrentMode() { return {IsUsb2(), nResolutionIndex, HighBitDepth()}; }

bool CSony12::EnsureOpen() { return families::EnsureOpenWithReadyWord(*this, *this, Clock(), kReadyWord); }

// The frame (its sensor rectangle when one applies) and a 12-byte trailer. A triggered frame ends
// the sensor's single-frame run: the next one needs the next trigger.
int CSony12::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                       const std::atomic<uint8_t>* pRunFlag) {
    // pData has to lie at or after pBlock, or the offset computed below would wrap to a huge
    // value.
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const size_t nPixelBytes = families::SharedFrameBytes(nWidth, nHeight, pSensorRect, pFrame->nPixelFormat);
    // Keeps the total within 32 bits, the width in which GrabFrame receives it.
    if (nPixelBytes == 0 || nPixelBytes > 0xFFFFFFFFu - kTrailerBytes) return 0;
    const size_t nTotal = nPixelBytes + kTrailerBytes;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    // Testing the offset first and then subtracting it means neither comparison can overflow.
    if (nOffset > nFrameBytes || nTotal > nFrameBytes - nOffset) return 0;
    const int r = GrabFrame(pFrame->pData, pRunFlag, families::kSharedReadTransfer, static_cast<uint32_t>(nTotal),
                            GetFrameTimeout(), 0, nullptr);
    if (r == 1 && nTriggerMode.load() != 0) {
        SequenceLock lock(*this);
        // Sends the opposite of the current depth value, as Resync does. InitSensor writes the
        // right one when the next trigger starts the sensor.
        WriteIspRegister0200(HighBitDepth() ? 0 : 1);
        bSystemInit(0);
        Sync();
    }
    return r;
}

void CSony12::SetLineLength(uint16_t nLevel) {
    nLineLength = imx294::LineLength(CurrentMode(), nLevel);
    imx294::WriteLineLength(*this, nLineLength);
}

void CSony12::SetSpeed(uint16_t nLevel, bool bForce) {
    families::SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                             [this](uint16_t n) { SetLineLength(n); });
}

// Depends on nLineLength and nWinHeight as last stored by SetLineLength and SetWindow, so after
// either changes the exposure has to be written again.
int CSony12::SetExposureLines(uint32_t nMicroseconds) {
    SequenceLock lock(*this);
    const imx294::Shutter s = imx294::ExposureToShutter(nResolutionIndex, nMicroseconds, nLineLength, nWinHeight);
    return imx294::WriteShutter(*this, s) ? S_OK : E_FAIL;
}

int CSony12::SetExposureTime(uint32_t nMicroseconds) { return SetExposureLines(nMicroseconds); }

bool CSony12::SetGain(uint16_t nPercent) {
    SequenceLock lock(*this);
    return imx294::WriteGain(*this, imx294::GainOf(nPercent, GetConversionGain() != 0));
}

int CSony12::SetBlackLevel(uint16_t nLevel) {
    WriteSensorRegister(0x3042, imx294::BlackLevelCode(nLevel, HighBitDepth()));
    return S_OK;
}

// The gain code depends on the conversion gain, so it follows.
int CSony12::SetConversionGain(uint8_t bOn) {
    SequenceLock lock(*this);
    WriteSensorRegister(0x3092, bOn ? 1 : 0);
    ApplyGain();
    return S_OK;
}

int CSony12::SetFanSpeed(uint16_t nLevel) { return WriteIspRegister(0x0C00, nLevel) ? S_OK : E_UNEXPECTED; }

int CSony12::GetTemperature(int16_t* pTemperature) { return orvalix::GetTemperature(*this, pTemperature); }

void CSony12::SetLineChunks(uint32_t nSamples, uint32_t nLines) {
    const imx294::LineChunks c = imx294::LineChunksOf(nSamples, nLines, HighBitDepth());
    WriteIspRegister(0x5C00, c.n5C00);
    WriteIspRegister(0x5E00, c.n5E00);
}

void CSony12::SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nLeft, uint16_t nTop) {
    SequenceLock lock(*this);
    // Stored before anything else, as the exposure conversion derives the shortest frame from it
    // at indexes 0 and 1.
    nWinHeight = nHeight;
    if (nResolutionIndex == 0 || nResolutionIndex == 1) {
        imx294::WriteSensorWindow(*this, nResolutionIndex, nWidth, nHeight, nLeft, nTop);
        WriteIspRegister(0xA200, static_cast<uint16_t>(nWidth >> 3));
        WriteIspRegister(0xA400, nHeight);
        WriteIspRegister(0xA600, 4);
        WriteIspRegister(0xA800, 10);
        SetLineChunks(nWidth, nHeight);
    } else if (nResolutionIndex == 2 || nResolutionIndex == 3) {
        // Binned: the FPGA cuts the window out of two-column, half-height lines.
        WriteIspRegister(0xA200, static_cast<uint16_t>(nWidth >> 3));
        WriteIspRegister(0xA400, nHeight);
        // The offsets 4 and 10 match the branch above, where the sensor has already moved the
        // window. A 1024 x 512 window at left 256, top 100 gives 36 and 110 here, and chunks for
        // 2048 samples by 256 lines.
        WriteIspRegister(0xA600, static_cast<uint16_t>((nLeft >> 3) + 4));
        WriteIspRegister(0xA800, static_cast<uint16_t>(nTop + 10));
        SetLineChunks(2u * nWidth, nHeight / 2u);
    }
    SetSpeed(nSpeed.load(), true);
}

RECT CSony12::NormalizeRoi(const RECT& rcIn) { return imx294::NormalizeRoi(nResolutionIndex, rcIn); }

void CSony12::ApplyRoi(const RECT& rc) {
    const auto& sizes = ProductLineOf(kFamily).sizes;
    // StartSensor casts an unsigned index to int32_t, so a very large one arrives here as
    // negative.
    if (nResolutionIndex < 0 || static_cast<size_t>(nResolutionIndex) >= sizes.size()) return;
    if (rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0) {
        const ResolutionEntry& e = sizes[static_cast<size_t>(nResolutionIndex)];
        SetWindow(static_cast<uint16_t>(e.nWidth), static_cast<uint16_t>(e.nHeight), 0, 0);
        return;
    }
    // Edges must fit in 16 bits, or the casts below would cut them. An empty or inverted rectangle
    // sends nothing.
    if (rc.left < 0 || rc.top < 0 || rc.right <= rc.left || rc.bottom <= rc.top || rc.right > 0xFFFF ||
        rc.bottom > 0xFFFF)
        return;
    SetWindow(static_cast<uint16_t>(rc.right - rc.left), static_cast<uint16_t>(rc.bottom - rc.top),
              static_cast<uint16_t>(rc.left), static_cast<uint16_t>(rc.top));
}

// Programs the sensor from the beginning for the stored resolution index and depth: tables first,
// then window and line length, then a short exposure and the gain, and the user's exposure once
// the sensor is running. The lock is held through all the waits, so other sequences block until it
// ends.
void CSony12::InitSensor() {
    SequenceLock lock(*this);
    usb::DeviceClock& clock = Clock();
    // In software-trigger mode the sensor starts with each trigger.
    if (nTriggerMode.load() == 1 && !bTriggerStart) {
        // SetSensorState raises bTriggerStart around its own call, so in trigger mode 1 that call
        // gets past this test while a plain start does not.
        clock.SleepMs(50);
        return;
    }
    const bool bHigh = HighBitDepth();
    auto S = [this](uint16_t r, uint16_t v) { WriteSensorRegister(r, v); };
    WriteIspRegister2000(static_cast<uint16_t>(nResolutionIndex));
    clock.SleepMs(10);
    WriteIspRegister0200(bHigh ? 1 : 0);
    clock.SleepMs(50);
    S(0x3000, 0x13);
    S(0x3008, 0x00);
    S(0x3019, 0x00);
    ApplyBlackLevel();
    // Written directly and not through SetConversionGain, which would also apply the gain;
    // ApplyGain follows further down.
    S(0x3092, GetConversionGain() ? 1 : 0);
    S(0x3033, 0x30);
    S(0x303C, 0x01);
    imx294::SendTable(*this, imx294::kTableA, std::size(imx294::kTableA));
    clock.SleepMs(10);
    S(0x3000, 0x12);
    S(0x3A43, 0x00);
    S(0x310B, 0x00);
    imx294::SendTable(*this, imx294::kTableB, std::size(imx294::kTableB));
    size_t nModeRows = 0;
    const imx294::RegValue* pMode = imx294::ModeTable(nResolutionIndex, bHigh, &nModeRows);
    // ModeTable gives null outside indexes 0 to 3, which also keeps a negative index away from the
    // sizes lookup below.
    if (pMode != nullptr) {
        imx294::SendTable(*this, pMode, nModeRows);
        const ResolutionEntry& e = ProductLineOf(kFamily).sizes[static_cast<size_t>(nResolutionIndex)];
        // Comes before SetExposureLines because this call sets the window height and leads to the
        // line length that the exposure needs.
        SetWindow(static_cast<uint16_t>(e.nWidth), static_cast<uint16_t>(e.nHeight), 0, 0);
    }
    // One microsecond counts as 100 in ExposureToShutter, so this is the shortest exposure;
    // ForceExposure follows after the start-up writes.
    SetExposureLines(1);
    ApplyGain();
    clock.SleepMs(20);
    S(0x3000, 0x02);
    S(0x35E5, 0x92);
    S(0x35E5, 0x9A);
    S(0x3000, 0x00);
    clock.SleepMs(10);
    S(0x3033, 0x20);
    S(0x3017, 0xA8);
    clock.SleepMs(100);
    ForceExposure();
    clock.SleepMs(IsUsb2() ? imx294::Usb2SettleMs(CurrentMode(), nSpeed.load()) : kUsb3SettleMs);
    // StopSensor sets this register to 0, so the stored fan level has to be sent again.
    WriteIspRegister(0x0C00, nFanSpeed.load());
}

bool CSony12::StartSensor(uint32_t nIndex) {
    // InitSensor and SetWindow take the same lock again on this thread, so it must be re-entrant.
    SequenceLock lock(*this);
    nResolutionIndex = static_cast<int32_t>(nIndex);
    InitSensor();
    return true;
}

void CSony12::StopSensor() {
    SequenceLock lock(*this);
    WriteIspRegister(0x0C00, 0);
    WriteSensorRegister(0x3033, 0x30);
}

// The sensor restarts in the new depth; in trigger mode the next trigger's start takes it. A
// closed device is started with the stream, so nothing is sent to it here.
void CSony12::SetBitDepth(bool) {
    SequenceLock lock(*this);
    if (nTriggerMode.load() != 0 || !bOpened.load()) return;
    bSystemInit(0);
    InitSensor();
    bSystemInit(3);
}

// A software trigger: one full sensor start, whatever the count. A count of 0 asks for no frame:
// the sensor stops after each triggered frame anyway, so nothing is sent.
int CSony12::SetSensorState(uint16_t nState) {
    if (nState == 0) return S_OK;
    SequenceLock lock(*this);
    // Must be set before InitSensor, which in trigger mode 1 would otherwise wait 50 ms and return
    // with nothing programmed.
    bTriggerStart = 1;
    bSystemInit(0);
    IspPulse();
    InitSensor();
    bSystemInit(3);
    bTriggerStart = 0;
    return S_OK;
}

void CSony12::Resync() {
    SequenceLock lock(*this);
    usb::DeviceClock& clock = Clock();
    WriteIspRegister0200(HighBitDepth() ? 0 : 1);
    clock.SleepMs(20);
    bSystemInit(0);
    clock.SleepMs(20);
    Sync();
    clock.SleepMs(30);
    // In a trigger mode register 0x0200 keeps the opposite depth value until the next trigger runs
    // InitSensor.
    if (nTriggerMode.load() != 0) return;
    InitSensor();
    bSystemInit(3);
}

}  // namespace orvalix
