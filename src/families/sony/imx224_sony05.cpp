// Sony05: the IMX224 board with a fan, frames that may carry a 4-byte tag, a USB 2 line length that
// follows the window width and an exposure clock by readout variant. Multi-request sequences hold
// the helper's sequence lock so that two threads' hold brackets (0x3001) never interleave.
#include <cstring>
#include <iterator>

#include "core/frame_buffers.h"
#include "families/framework/device_ops.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx224.h"
#include "families/sony/sony_families.h"
#include "usb/connection_lock.h"

namespace orvalix {

namespace {
constexpr uint16_t kReadyWord = 0x230A;
constexpr imx224::Board kBoard = imx224::Board::Sony05;
}  // namespace

// Taken afresh at each call, so a change of format, resolution or mode shows in the next
// calculation. The values are matched to Mode's fields by position; two swapped bools would still
// compile.
imx224::Mode CSony05::CurrentMode() {
    return {IsUsb2(), nResolutionIndex, IsHighBitDepthFormat(nPixelFormat.load()), nMode.load() != 0};
}

// The ready word is read first and then every 30 ms.
bool CSony05::WaitBoardReady() {
    // Read before the first poll, because ReadFrame derives the length and layout of every frame
    // from it.
    nInfoByte = ReadInfoByte();
    const uint32_t t0 = Clock().TickMs();
    for (;;) {
        // Cleared on each pass, so a read that delivers nothing counts as not ready.
        uint16_t w = 0;
        ReadIspRegister(0xFFFF, &w);
        if (w == kReadyWord) return true;
        if (Clock().TickMs() - t0 > 2000) return false;
        Clock().SleepMs(30);
    }
}

// A board that never reports ready is closed again, so the next attempt opens afresh instead of
// claiming the interface a second time.
bool CSony05::EnsureOpen() {
    SequenceLock lock(*this);
    if (!bOpened.load()) {
        // Held for opening and the ready wait alone; it is released at the end of this block,
        // before the factory data and the settings below. It is taken inside the sequence lock, an
        // order other code must keep to avoid a deadlock.
        usb::ConnectionLock::Exclusive open(ConnectionMutex());
        if (!Open(true)) return false;
        if (!WaitBoardReady()) {
            Close();
            return false;
        }
        bOpened = 1;
    }
    if (!bFactoryLoaded.load()) LoadFactoryData();
    // These three run on every call, also when the board was open already.
    PutTecTarget(nTecTarget.load());
    PutFanSpeed(nFanSpeed.load());
    PutTec(bTec.load());
    return true;
}

// Pixel bytes + 4 in pieces of 256 KiB; a tagged frame (info byte set) has 4 more bytes, and its
// first 4 must equal its last 4, or it is refused. The image then starts 4 bytes in.
int CSony05::ReadFrame(OrvalixFrameBuffer* pFrame, uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect,
                       const std::atomic<uint8_t>* pRunFlag) {
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const size_t nPixelBytes = families::SharedFrameBytes(nWidth, nHeight, pSensorRect, pFrame->nPixelFormat);
    // With 1,228,800 pixel bytes a tagged frame is 1,228,808 bytes long: the pixels start at
    // offset 4 and the closing tag at 1,228,804.
    const size_t nTail = nInfoByte != 0 ? 8 : 4;
    if (nPixelBytes == 0 || nPixelBytes > 0xFFFFFFFFu - nTail) return 0;
    const size_t nTotal = nPixelBytes + nTail;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    // The offset is checked first so that the subtraction cannot wrap.
    if (nOffset > nFrameBytes || nTotal > nFrameBytes - nOffset) return 0;
    const int r = GrabFrame(pFrame->pData, pRunFlag, families::kSharedReadTransfer, static_cast<uint32_t>(nTotal),
                            GetFrameTimeout(), 0, nullptr);
    if (r != 1 || nInfoByte == 0) return r;
    if (std::memcmp(pFrame->pData, pFrame->pData + nTotal - 4, 4) != 0) return 0;
    // Moves the frame's own pointer instead of copying the pixels; pBlock stays at the start of
    // the buffer.
    pFrame->pData += 4;
    return 1;
}

// Stores the line length that SetExposureLines later divides by, and reads the window width that
// SetWindow stores. The order is therefore window, speed, exposure; this method does not rewrite
// the shutter itself.
void CSony05::SetLineLength(uint16_t nLevel) {
    nLineLength = imx224::LineLength(kBoard, CurrentMode(), nLevel, nWinWidth);
    WriteIspRegister(0x8000, static_cast<uint16_t>(nLineLength));
}

void CSony05::SetSpeed(uint16_t nLevel, bool bForce) {
    families::SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                             [this](uint16_t n) { SetLineLength(n); });
}

// Sends the current level again, needed after a change of window, depth or mode because the line
// length depends on them although the level is the same.
void CSony05::ForceSpeed() { SetSpeed(nSpeed.load(), true); }

int CSony05::SetExposureLines(uint32_t nMicroseconds) {
    SequenceLock lock(*this);
    imx224::WriteShutter(*this, kBoard,
                         imx224::ExposureToShutter(kBoard, CurrentMode(), nMicroseconds, nLineLength, nWinHeight));
    return S_OK;
}

int CSony05::SetExposureTime(uint32_t nMicroseconds) { return SetExposureLines(nMicroseconds); }

bool CSony05::SetGain(uint16_t nPercent) {
    SequenceLock lock(*this);
    return imx224::WriteGain(*this, imx224::GainCode(nPercent));
}

// The level follows the sensor's output width as programmed (bit 0 of 0x3044: 12-bit output).
// When the read fails, the width the readout block last wrote; with none written, E_FAIL.
int CSony05::SetBlackLevel(uint16_t nLevel) {
    SequenceLock lock(*this);
    uint16_t nOutput = 0;
    if (!ReadSensorRegister(0x3044, &nOutput)) {
        const int32_t nProgrammed = nOutputFormat.load();
        if (nProgrammed < 0) return E_FAIL;
        nOutput = static_cast<uint16_t>(nProgrammed);
    }
    // An output format of 0xE1 has bit 0 set and turns an 8-bit level of 10 into 160; 0xE0 turns
    // it into 40.
    const uint16_t w =
        imx224::BlackLevelCodeSony05(nLevel, IsHighBitDepthFormat(nPixelFormat.load()), (nOutput & 1) != 0);
    imx224::WriteBlackLevel(*this, w);
    return S_OK;
}

int CSony05::SetConversionGain(uint8_t bOn) {
    uint16_t c = 0;
    // The low bits belong to the readout and must survive a gain switch, since both share register
    // 0x3009. At 640 x 480 with skip off this gives 0x11 or 0x01, the same values as FinishNoSkip.
    if (nResolutionIndex == 0) c = IsHighBitDepthFormat(nPixelFormat.load()) ? 1 : 0;
    else if (nResolutionIndex == 1 && nMode.load() == 0) c = 1;
    WriteSensorRegister(0x3009, (bOn ? 0x10 : 0) | c);
    return S_OK;
}

uint32_t CSony05::GetDefectListIndex(uint32_t nIndex) { return BinSkipDefectListIndex(nIndex, nMode.load()); }

int CSony05::SetSensorState(uint16_t nState) { return SetSensorStateIsp(*this, nState); }

void CSony05::Resync() {
    SequenceLock lock(*this);
    SetSensorState(nTriggerMode.load() == 0 ? 0xFFFF : 0);
    Clock().SleepMs(20);
    Sync();
    Clock().SleepMs(30);
}

RECT CSony05::NormalizeRoi(const RECT& rcIn) {
    constexpr RoiForm form = {4, 4, 2, RoiChecks::AtFirstResolution, imx224::kFullWidth, imx224::kFullHeight, 320, 120};
    const auto& sizes = ProductLineOf(kFamily).sizes;
    const auto nIndex = static_cast<uint32_t>(nResolutionIndex);
    // A negative index has become a huge unsigned number by now, so this one check covers both
    // ends.
    if (nIndex >= sizes.size()) return RECT{};
    RECT out{};
    if (orvalix::NormalizeRoi(form, nIndex, sizes[nIndex].nWidth, sizes[nIndex].nHeight, rcIn, &out) != S_OK)
        return RECT{};
    return out;
}

void CSony05::ApplyRoi(const RECT& rcNormal) {
    orvalix::ApplyRoi(*this, std::span<const ResolutionEntry>(ProductLineOf(kFamily).sizes),
                      static_cast<uint32_t>(nResolutionIndex), rcNormal);
}

void CSony05::SetWindow(uint32_t nReadout, uint16_t w, uint16_t h, uint16_t x, uint16_t y) {
    SequenceLock lock(*this);
    if (nReadout == 0) {
        // The full readout crops on the sensor and leaves the board's offsets fixed at 8 and 22.
        // The 640 x 480 readout below leaves these sensor registers alone and moves the board's
        // offsets instead: x = 16, y = 20 gives 24 and 32.
        imx224::WritePair(*this, 0x3038, y, 3);
        imx224::WritePair(*this, 0x303A, h + 16u, 3);
        imx224::WritePair(*this, 0x303C, x, 7);
        imx224::WritePair(*this, 0x303E, w + 16u, 7);
        WriteIspRegister(0xA200, w);
        WriteIspRegister(0xA400, h);
        WriteIspRegister(0xA600, 8);
        WriteIspRegister(0xA800, 22);
        nWinWidth = w;
        nWinHeight = h;
    } else if (nReadout == 1) {
        WriteIspRegister(0xA200, w);
        WriteIspRegister(0xA400, h);
        WriteIspRegister(0xA600, static_cast<uint16_t>(x + 8));
        WriteIspRegister(0xA800, static_cast<uint16_t>(y + 12));
        nBinWinWidth = w;
        nBinWinHeight = h;
    }
    // Comes after the sizes are stored, because Sony05's USB 2 line length is computed from
    // nWinWidth.
    ForceSpeed();
}

void CSony05::WriteBinBlock(bool bWith2000) {
    const uint16_t b = IsHighBitDepthFormat(nPixelFormat.load()) ? 1 : 0;
    const bool bHcg = GetConversionGain() != 0;
    if (nMode.load() != 0) {
        WriteIspRegister0200(b);
        if (bWith2000) WriteIspRegister2000(0);
        WriteSensorRegister(0x3007, 0);
        WriteSensorRegister(0x3005, b);
        WriteOutputFormat(0xE0 | b);
        WriteSensorRegister(0x3006, 0x33);
        WriteSensorRegister(0x3009, bHcg ? 0x10 : 0);
    } else {
        if (bWith2000) WriteIspRegister2000(0);
        WriteSensorRegister(0x3007, 0);
        WriteSensorRegister(0x3005, 0);
        // With skip off the output format is 0xE1 at either depth, so the camera's depth shows
        // only in the 0x0200 value below: 1 for high, 3 for low. This is why SetBlackLevel asks
        // for the output width separately.
        WriteOutputFormat(0xE1);
        WriteSensorRegister(0x3006, 0x22);
        WriteSensorRegister(0x3009, bHcg ? 0x12 : 0x02);
        WriteIspRegister0200(b ? 1 : 3);
    }
}

// Writes to 0x3044 go through here; a direct one would leave SetBlackLevel's fallback with an
// outdated value.
void CSony05::WriteOutputFormat(uint16_t nValue) {
    WriteSensorRegister(0x3044, nValue);
    nOutputFormat.store(nValue);
}

// The skip-off readout's last step, once the stream has run.
void CSony05::FinishNoSkip() { WriteSensorRegister(0x3009, GetConversionGain() ? 0x11 : 0x01); }

void CSony05::InitSensor() {
    // The callers and several callees take this lock too, so it has to allow the same thread to
    // enter again.
    SequenceLock lock(*this);
    const uint16_t b = IsHighBitDepthFormat(nPixelFormat.load()) ? 1 : 0;
    WriteSensorRegister(0x3003, 0x01);
    Clock().SleepMs(10);
    imx224::WriteTable(*this, imx224::kTable, std::size(imx224::kTable));
    WriteSensorRegister(0x305C, 0x2C);
    WriteSensorRegister(0x305D, 0x10);
    WriteSensorRegister(0x305E, 0x2C);
    WriteSensorRegister(0x305F, 0x10);
    Clock().SleepMs(10);
    WriteSensorRegister(0x3054, 0x67);
    // Overwrites the black level with 0, whatever was set before.
    WriteSensorRegister(0x300A, 0);
    WriteSensorRegister(0x300B, 0);
    WriteSensorRegister(0x300E, 0);
    WriteIspRegister2000(0);
    Clock().SleepMs(10);
    if (nResolutionIndex == 0) {
        WriteSensorRegister(0x3006, 0x00);
        WriteSensorRegister(0x3007, 0x40);
        WriteIspRegister0200(b);
        WriteSensorRegister(0x3005, b);
        WriteOutputFormat(0xE0 | b);
        WriteSensorRegister(0x3009, b | (GetConversionGain() ? 0x10 : 0));
        SetWindow(0, imx224::kFullWidth, imx224::kFullHeight, 0, 0);
    } else if (nResolutionIndex == 1) {
        WriteBinBlock(true);
        SetWindow(1, imx224::kBinWidth, imx224::kBinHeight, 0, 0);
    }
    // SetWindow has already done this for indexes 0 and 1; for another index this is the only call
    // that sets the line length here.
    ForceSpeed();
    WriteSensorRegister(0x3000, 0);
    Clock().SleepMs(25);
    SetExposureLines(1000);
    SetSensorState(0xFFFF);
    Clock().SleepMs(100);
    // Replaces the 0x12 or 0x02 that WriteBinBlock put in 0x3009, after the stream has had 100 ms.
    if (nResolutionIndex == 1 && nMode.load() == 0) FinishNoSkip();
    Clock().SleepMs(25);
    SetSensorState(0);
    // The sensor was just stopped; it runs on only with trigger mode 0.
    if (nTriggerMode.load() == 0) SetSensorState(0xFFFF);
    WriteIspRegister(0x0C00, nFanSpeed.load() != 0 ? 1 : 0);
}

bool CSony05::StartSensor(uint32_t) {
    InitSensor();
    return true;
}

void CSony05::StopSensor() {
    SequenceLock lock(*this);
    SetSensorState(0);
    WriteIspRegister(0x0C00, 0);
    WriteSensorRegister(0x3003, 1);
    Clock().SleepMs(10);
}

// The argument is ignored: InitSensor takes the depth from nPixelFormat, which must hold the new
// format before the call. Gain is applied afterwards because InitSensor does not write it.
void CSony05::SetBitDepth(bool) {
    SequenceLock lock(*this);
    bSystemInit(0);
    bSysFini();
    Clock().SleepMs(20);
    bSystemInit(3);
    Clock().SleepMs(20);
    InitSensor();
    ForceSpeed();
    ApplyGain();
    Sync();
}

// At 640 x 480 the readout changes at once; at 1280 x 960 the value waits for the next start of
// the 640 x 480 readout.
void CSony05::SetMode(uint32_t nNewMode) {
    SequenceLock lock(*this);
    // Only zero against non-zero counts, so going from 1 to 2 returns here and nMode stays 1.
    if ((nNewMode != 0) == (nMode.load() != 0)) return;
    nMode = nNewMode;
    if (nResIndex == 0) return;
    // Paired with bSystemInit(3) at the end; both early returns come before it, so neither leaves
    // the pair half done.
    bSystemInit(0);
    SelectDefectList();
    if (nResolutionIndex == 1) {
        WriteBinBlock(false);
        if (nNewMode == 0) {
            SetExposureLines(1000);
            Clock().SleepMs(25);
            FinishNoSkip();
            Clock().SleepMs(25);
        }
    }
    SetExposureLines(1000);
    SetSensorState(0xFFFF);
    Clock().SleepMs(100);
    SetSensorState(0);
    Sync();
    if (nTriggerMode.load() == 0) SetSensorState(0xFFFF);
    ForceSpeed();
    bSystemInit(3);
}

}  // namespace orvalix
