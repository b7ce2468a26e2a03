// Sony26: the IMX224 board with the board temperature sensor and a fixed line-length table.
// Multi-request sequences hold the helper's sequence lock so that two threads' hold brackets
// (0x3001) never interleave.
#include <iterator>

#include "core/frame_buffers.h"
#include "families/framework/device_ops.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx224.h"
#include "families/sony/sony_families.h"
#include "usb/connection_lock.h"

namespace orvalix {

namespace {
// WaitBoardReady polls ISP register 0xFFFF until it reads this value.
constexpr uint16_t kReadyWord = 0x224A;
constexpr imx224::Board kBoard = imx224::Board::Sony26;
}  // namespace

// Both the line length and the shutter position are computed from this combination, so a change to
// any of the four inputs makes the stored nLineLength stale until SetLineLength runs again.
imx224::Mode CSony26::CurrentMode() {
    return {IsUsb2(), nResolutionIndex, IsHighBitDepthFormat(nPixelFormat.load()), nMode.load() != 0};
}

// Sleeps 100 ms before each read, the first included, and gives up once more than 2000 ms have
// passed. The word starts at 0 on every pass, so a value from an earlier pass cannot carry over.
// The unsigned tick subtraction stays correct when the tick counter wraps.
bool CSony26::WaitBoardReady() {
    const uint32_t t0 = Clock().TickMs();
    for (;;) {
        Clock().SleepMs(100);
        uint16_t w = 0;
        ReadIspRegister(0xFFFF, &w);
        if (w == kReadyWord) return true;
        if (Clock().TickMs() - t0 > 2000) return false;
    }
}

// A board that never reports ready is closed again, so the next attempt opens afresh instead of
// claiming the interface a second time.
bool CSony26::EnsureOpen() {
    SequenceLock lock(*this);
    if (!bOpened.load()) {
        // Taken inside the sequence lock and held through the open, the ready wait and a possible
        // close; it is released before the factory data and the settings below go out.
        usb::ConnectionLock::Exclusive open(ConnectionMutex());
        if (!Open(true)) return false;
        if (!WaitBoardReady()) {
            Close();
            return false;
        }
        // Set only after the ready word was seen, so a failed attempt leaves the flag at 0 and the
        // next call runs the whole open again.
        bOpened = 1;
    }
    // Everything from here also runs when the camera was already open: factory data until its flag
    // is set, and the cooler and fan settings on each call.
    if (!bFactoryLoaded.load()) LoadFactoryData();
    PutTecTarget(nTecTarget.load());
    PutFanSpeed(nFanSpeed.load());
    PutTec(bTec.load());
    return true;
}

// Pixel bytes + 4, in pieces of 64 KiB for 640-column frames and 128 KiB otherwise.
int CSony26::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                       const std::atomic<uint8_t>* pRunFlag) {
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const size_t nPixelBytes = families::SharedFrameBytes(nWidth, nHeight, pSensorRect, pFrame->nPixelFormat);
    // Leaves room for the 4 extra bytes, so that nTotal still fits the 32-bit length passed to
    // GrabFrame.
    if (nPixelBytes == 0 || nPixelBytes > 0xFFFFFFFFu - 4) return 0;
    const size_t nTotal = nPixelBytes + 4;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    // The offset is tested first, which keeps nFrameBytes - nOffset from wrapping below zero. With
    // 1,228,800 pixel bytes, 1,228,804 must fit between pData and the end of the block.
    if (nOffset > nFrameBytes || nTotal > nFrameBytes - nOffset) return 0;
    const uint32_t nPiece = nWidth == imx224::kBinWidth ? 0x10000 : 0x20000;
    return GrabFrame(pFrame->pData, pRunFlag, nPiece, static_cast<uint32_t>(nTotal), GetFrameTimeout(), 0, nullptr);
}

// Keeps the value in nLineLength as well as sending it, because SetExposureLines divides time into
// lines with the stored copy. After a change here the exposure has to be written again to keep its
// duration.
void CSony26::SetLineLength(uint16_t nLevel) {
    nLineLength = imx224::LineLength(kBoard, CurrentMode(), nLevel, 0);
    WriteIspRegister(0x8000, static_cast<uint16_t>(nLineLength));
}

void CSony26::SetSpeed(uint16_t nLevel, bool bForce) {
    families::SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                             [this](uint16_t n) { SetLineLength(n); });
}

// Reapplies the current level with bForce set, for callers that changed the window or the readout
// while the level stayed the same.
void CSony26::ForceSpeed() { SetSpeed(nSpeed.load(), true); }

// Depends on nLineLength and nWinHeight as they stand now, so the window and the speed must be set
// first. Returns S_OK whatever the writes report.
int CSony26::SetExposureLines(uint32_t nMicroseconds) {
    SequenceLock lock(*this);
    imx224::WriteShutter(*this, kBoard,
                         imx224::ExposureToShutter(kBoard, CurrentMode(), nMicroseconds, nLineLength, nWinHeight));
    return S_OK;
}

int CSony26::SetExposureTime(uint32_t nMicroseconds) { return SetExposureLines(nMicroseconds); }

bool CSony26::SetGain(uint16_t nPercent) {
    SequenceLock lock(*this);
    return imx224::WriteGain(*this, imx224::GainCode(nPercent));
}

int CSony26::SetBlackLevel(uint16_t nLevel) {
    SequenceLock lock(*this);
    imx224::WriteBlackLevel(*this, imx224::BlackLevelCodeSony26(nLevel, IsHighBitDepthFormat(nPixelFormat.load())));
    return S_OK;
}

int CSony26::SetConversionGain(uint8_t bOn) {
    // Register 0x3009 carries two settings, so both are rebuilt on each write: 0x10 for conversion
    // gain and 1 for high bit depth at the first resolution. Gain on gives 0x11 there at high
    // depth and 0x10 at the second resolution. InitSensor and WriteBinBlock compose the same value
    // and must stay in step.
    const bool c = nResolutionIndex == 0 && IsHighBitDepthFormat(nPixelFormat.load());
    WriteSensorRegister(0x3009, (bOn ? 0x10 : 0) | (c ? 1 : 0));
    return S_OK;
}

uint32_t CSony26::GetDefectListIndex(uint32_t nIndex) { return BinSkipDefectListIndex(nIndex, nMode.load()); }

int CSony26::SetSensorState(uint16_t nState) { return SetSensorStateIsp(*this, nState); }

void CSony26::Resync() {
    SequenceLock lock(*this);
    // Trigger mode 0 runs freely and gets 0xFFFF; the other modes get 0 and stay idle.
    SetSensorState(nTriggerMode.load() == 0 ? 0xFFFF : 0);
    Clock().SleepMs(20);
    Sync();
    Clock().SleepMs(30);
}

int CSony26::GetTemperature(int16_t* pTemperature) { return orvalix::GetTemperature(*this, pTemperature); }

RECT CSony26::NormalizeRoi(const RECT& rcIn) {
    constexpr RoiForm form = {4, 4, 2, RoiChecks::AtFirstResolution, imx224::kFullWidth, imx224::kFullHeight, 320, 120};
    const auto& sizes = ProductLineOf(kFamily).sizes;
    const auto nIndex = static_cast<uint32_t>(nResolutionIndex);
    // Guards the table lookups below; an index outside the product line's sizes yields an all-zero
    // rectangle.
    if (nIndex >= sizes.size()) return RECT{};
    RECT out{};
    if (orvalix::NormalizeRoi(form, nIndex, sizes[nIndex].nWidth, sizes[nIndex].nHeight, rcIn, &out) != S_OK)
        return RECT{};
    return out;
}

void CSony26::ApplyRoi(const RECT& rcNormal) {
    orvalix::ApplyRoi(*this, std::span<const ResolutionEntry>(ProductLineOf(kFamily).sizes),
                      static_cast<uint32_t>(nResolutionIndex), rcNormal);
}

// Readout 0 crops on the sensor and leaves the board origin fixed at 2 and 17. Readout 1 leaves
// the sensor window alone and moves the board origin instead. Horizontal board values count groups
// of 4 pixels: a 1280 x 960 window at 0,0 sends 320 to 0xA200, while the sensor gets 1312 x 968
// with its margins.
void CSony26::SetWindow(uint32_t nReadout, uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
    SequenceLock lock(*this);
    if (nReadout == 0) {
        WriteSensorRegister(0x3036, 0x10);
        imx224::WritePair(*this, 0x3038, y + 8u, 3);
        imx224::WritePair(*this, 0x303A, h + 8u, 3);
        imx224::WritePair(*this, 0x303C, x, 7);
        imx224::WritePair(*this, 0x303E, w + 32u, 7);
        WriteIspRegister(0xA200, static_cast<uint16_t>(w / 4));
        WriteIspRegister(0xA400, h);
        WriteIspRegister(0xA600, 2);
        WriteIspRegister(0xA800, 17);
        nWinHeight = h;
    } else if (nReadout == 1) {
        // The board cuts the window out of the sensor's 640 x 480 image.
        WriteIspRegister(0xA200, static_cast<uint16_t>(w / 4));
        WriteIspRegister(0xA400, h);
        // The 2 and 13 are the origin of an uncropped image: x = 8, y = 20 gives 4 and 33.
        WriteIspRegister(0xA600, static_cast<uint16_t>(x / 4 + 2));
        WriteIspRegister(0xA800, static_cast<uint16_t>(y + 13));
    }
    ForceSpeed();
}

void CSony26::WriteBinBlock() {
    const bool s = nMode.load() != 0;
    const uint16_t b = IsHighBitDepthFormat(nPixelFormat.load()) ? 1 : 0;
    WriteSensorRegister(0x3005, 0);
    WriteSensorRegister(0x3006, s ? 0x33 : 0x22);
    WriteSensorRegister(0x3007, 0);
    WriteSensorRegister(0x3009, GetConversionGain() ? 0x10 : 0);
    WriteSensorRegister(0x3044, s ? 0xE0 : 0xE1);
    // Values 0 and 1 belong to the full readout, so this one starts at 2: nMode 0 gives 2 or 3,
    // any other nMode 4 or 5, the odd value being high bit depth.
    WriteIspRegister0200(static_cast<uint16_t>(2 + (s ? 2 : 0) + b));
}

void CSony26::InitSensor() {
    SequenceLock lock(*this);
    const uint16_t b = IsHighBitDepthFormat(nPixelFormat.load()) ? 1 : 0;
    Clock().SleepMs(50);
    WriteSensorRegister(0x3003, 0x01);
    Clock().SleepMs(10);
    WriteSensorRegister(0x305C, 0x2C);
    WriteSensorRegister(0x305D, 0x00);
    WriteSensorRegister(0x305E, 0x2C);
    WriteSensorRegister(0x305F, 0x00);
    Clock().SleepMs(10);
    // The table goes out before the resolution branch, so the branch has the last word on any
    // register that both write.
    imx224::WriteTable(*this, imx224::kTable, std::size(imx224::kTable));
    if (nResolutionIndex == 0) {
        WriteSensorRegister(0x3006, 0x00);
        WriteSensorRegister(0x3007, 0x40);
        WriteIspRegister0200(b);
        WriteSensorRegister(0x3005, b);
        WriteSensorRegister(0x3044, 0xE0 | b);
        WriteSensorRegister(0x3009, b | (GetConversionGain() ? 0x10 : 0));
        // Must precede the SetExposureLines call below, which needs the window height and line
        // length.
        SetWindow(0, imx224::kFullWidth, imx224::kFullHeight, 0, 0);
    } else if (nResolutionIndex == 1) {
        WriteBinBlock();
        SetWindow(1, imx224::kBinWidth, imx224::kBinHeight, 0, 0);
    }
    WriteSensorRegister(0x3054, 0x67);
    WriteSensorRegister(0x300A, 0);
    WriteSensorRegister(0x300B, 0);
    WriteSensorRegister(0x300E, 0);
    WriteSensorRegister(0x3000, 0);
    Clock().SleepMs(30);
    SetExposureLines(1000);
    // Runs the sensor for 100 ms and stops it; only trigger mode 0 starts it again, so a triggered
    // camera ends this routine idle.
    SetSensorState(0xFFFF);
    Clock().SleepMs(100);
    SetSensorState(0);
    if (nTriggerMode.load() == 0) SetSensorState(0xFFFF);
}

bool CSony26::StartSensor(uint32_t) {
    InitSensor();
    return true;
}

void CSony26::StopSensor() {
    SequenceLock lock(*this);
    SetSensorState(0);
    WriteSensorRegister(0x3003, 1);
    Clock().SleepMs(10);
}

// The sensor restarts in the new depth; exposure before gain.
void CSony26::SetBitDepth(bool) {
    // InitSensor and the calls beneath it take this lock again on the same thread, so it has to be
    // re-entrant.
    SequenceLock lock(*this);
    bSystemInit(0);
    InitSensor();
    // InitSensor left the exposure at 1000 microseconds, so the user's exposure has to be put
    // back.
    ForceExposure();
    ApplyGain();
    Sync();
    bSystemInit(3);
}

// At 640 x 480 the readout changes at once; at 1280 x 960 the value waits for the next start of
// the 640 x 480 readout.
void CSony26::SetMode(uint32_t nNewMode) {
    SequenceLock lock(*this);
    // Nonzero values count as one mode: going from 1 to 2 returns here and nMode stays 1.
    if ((nNewMode != 0) == (nMode.load() != 0)) return;
    nMode = nNewMode;
    if (nResIndex == 0) return;
    bSystemInit(0);
    // GetDefectListIndex reads nMode, so the new mode must be stored before the list is selected.
    SelectDefectList();
    WriteSensorRegister(0x3000, 1);
    if (nResolutionIndex == 1) WriteBinBlock();
    WriteSensorRegister(0x3000, 0);
    Clock().SleepMs(50);
    // CurrentMode includes nMode, so the line length is worked out again for the new readout.
    ForceSpeed();
    bSystemInit(3);
}

}  // namespace orvalix
