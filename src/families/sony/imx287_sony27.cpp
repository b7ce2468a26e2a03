// Sony27: the IMX287 board. Multi-request sequences hold the helper's sequence lock so that two
// threads' hold brackets (0x3008) never interleave.
#include "families/framework/device_ops.h"
#include "families/framework/shared_hooks.h"
#include "families/sony/imx287.h"
#include "families/sony/ready_word.h"
#include "families/sony/sony_families.h"

namespace orvalix {

namespace {
constexpr uint16_t kReadyWord = 0x287A;
}  // namespace

// Reads the stored pixel format, so a new format must be stored before StartSensor, SetBitDepth or
// SetLineLength runs.
bool CSony27::HighBitDepth() { return IsHighBitDepthFormat(nPixelFormat.load()); }

bool CSony27::EnsureOpen() { return families::EnsureOpenWithReadyWord(*this, *this, Clock(), kReadyWord); }

void CSony27::SetLineLength(uint16_t nLevel) {
    // SetExposureTime reuses this stored value, so the exposure must be sent again after it
    // changes.
    nLineLength = imx287::LineLength(IsUsb2(), HighBitDepth(), nLevel);
    WriteIspRegister(0x8000, nLineLength);
}

void CSony27::SetSpeed(uint16_t nLevel, bool bForce) {
    families::SetSpeedShared(static_cast<CEzusb&>(*this), static_cast<PLHlperBase&>(*this), nLevel, bForce,
                             [this](uint16_t n) { SetLineLength(n); });
}

int CSony27::SetExposureTime(uint32_t nMicroseconds) {
    SequenceLock lock(*this);
    imx287::WriteShutter(*this, imx287::ExposureToShutter(nMicroseconds, nLineLength, nWinHeight));
    return S_OK;
}

bool CSony27::SetGain(uint16_t nPercent) {
    SequenceLock lock(*this);
    return imx287::WriteGain(*this, imx287::GainCode(nPercent));
}

int CSony27::SetBlackLevel(uint16_t nLevel) {
    SequenceLock lock(*this);
    imx287::WriteBlackLevel(*this, nLevel);
    return S_OK;
}

int CSony27::SetSensorState(uint16_t nState) { return SetSensorStateIsp(*this, nState); }

void CSony27::Resync() {
    SequenceLock lock(*this);
    SetSensorState(nTriggerMode.load() == 0 ? 0xFFFF : 0);
    Clock().SleepMs(20);
    Sync();
    Clock().SleepMs(30);
}

// The sensor latches its reading on 0x301D = 1. A read that fails reports the failure rather than
// a temperature made of missing bytes.
int CSony27::GetTemperature(int16_t* pTemperature) {
    if (pTemperature == nullptr) return E_POINTER;
    if (!HasHandle()) return E_UNEXPECTED;
    uint16_t nLow = 0, nHigh = 0;
    {
        // The lock spans the latch pulse and both byte reads, so another thread cannot latch a new
        // reading between the low and the high byte.
        SequenceLock lock(*this);
        WriteSensorRegister(0x301D, 1);
        WriteSensorRegister(0x301D, 0);
        const bool bLow = ReadSensorRegister(0x301E, &nLow);
        const bool bHigh = ReadSensorRegister(0x301F, &nHigh);
        // Both reads are attempted before either result is judged, and on failure the caller's
        // variable stays untouched. Bytes 2 and 188 combine to 700, which converts to 335, or 33.5
        // degrees.
        if (!bLow || !bHigh) return E_FAIL;
    }
    *pTemperature = imx287::TemperatureTenths(uint32_t{nHigh} * 256 + nLow);
    return S_OK;
}

void CSony27::SetWindow(uint16_t nWidth, uint16_t nHeight, uint16_t nLeft, uint16_t nTop) {
    SequenceLock lock(*this);
    // Stored for the next exposure calculation, which derives the frame length from it.
    nWinHeight = nHeight;
    imx287::WriteWindow(*this, nWidth, nHeight, nLeft, nTop);
    // Forced, because the level itself has not changed and the line length still has to be applied
    // after the window.
    SetSpeed(nSpeed.load(), true);
}

RECT CSony27::NormalizeRoi(const RECT& rcIn) { return imx287::NormalizeRoi(rcIn); }

void CSony27::ApplyRoi(const RECT& rc) {
    // An all-zero rectangle asks for the full frame. It has to be caught before the range test,
    // which would reject it as empty.
    if (rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0) {
        SetWindow(imx287::kWidth, imx287::kHeight, 0, 0);
        return;
    }
    // Anything empty or outside the sensor is dropped and the current window stays. The test also
    // keeps the 16-bit casts below in range.
    if (rc.left < 0 || rc.top < 0 || rc.right <= rc.left || rc.bottom <= rc.top || rc.right > imx287::kWidth ||
        rc.bottom > imx287::kHeight)
        return;
    SetWindow(static_cast<uint16_t>(rc.right - rc.left), static_cast<uint16_t>(rc.bottom - rc.top),
              static_cast<uint16_t>(rc.left), static_cast<uint16_t>(rc.top));
}

bool CSony27::StartSensor(uint32_t) {
    SequenceLock lock(*this);
    const bool bHigh = HighBitDepth();
    // The same depth-dependent values for 0x300C, 0x3016, 0x3182 and 0x0200 appear in SetBitDepth;
    // change them in both places.
    const uint16_t h = bHigh ? 1 : 2;
    auto S = [this](uint16_t r, uint16_t v) { WriteSensorRegister(r, v); };
    Clock().SleepMs(100);
    WriteIspRegister0200(bHigh ? 1 : 0);
    S(0x3089, 0x80);
    S(0x308A, 0x0F);
    S(0x308B, 0x80);
    S(0x308C, 0x0C);
    S(0x300C, h);
    S(0x300D, 0x28);
    S(0x3010, 0x4A);
    S(0x3011, 0x02);
    S(0x3016, h);
    S(0x30AF, 0x0D);
    S(0x3182, bHigh ? 4 : 1);
    S(0x321A, 0x00);
    S(0x3005, 0x21);
    S(0x300C, h);
    S(0x3016, h);
    S(0x301B, 0x00);
    S(0x301C, 0x30);
    S(0x3254, 0x00);
    S(0x3255, 0x00);
    S(0x3022, 0xF0);
    S(0x3212, 0x09);
    S(0x3036, 0xF0);
    S(0x3300, 0x03);
    // Window and line length are in place before 0x3000 is cleared below; StopSensor sets that
    // register back to 1.
    SetWindow(imx287::kWidth, imx287::kHeight, 0, 0);
    S(0x3000, 0x00);
    Clock().SleepMs(25);
    // In the trigger modes no state is sent here.
    if (nTriggerMode.load() == 0) SetSensorState(0xFFFF);
    return true;
}

void CSony27::StopSensor() {
    SequenceLock lock(*this);
    SetSensorState(0);
    WriteSensorRegister(0x3000, 1);
}

// The output depth changes without a sensor restart.
void CSony27::SetBitDepth(bool) {
    // The depth comes from the stored pixel format and the argument is ignored, so the caller must
    // store the format first.
    SequenceLock lock(*this);
    const bool bHigh = HighBitDepth();
    const uint16_t h = bHigh ? 1 : 2;
    bSystemInit(0);
    // The hold groups the depth registers, so the sensor does not run on a mix of old and new
    // values.
    WriteSensorRegister(0x3008, 1);
    WriteIspRegister0200(bHigh ? 1 : 0);
    WriteSensorRegister(0x3182, bHigh ? 4 : 1);
    WriteSensorRegister(0x300C, h);
    WriteSensorRegister(0x3016, h);
    WriteSensorRegister(0x3008, 0);
    // Depth selects another line length, for example 1536 instead of 936 at level 0 without USB 2,
    // so the exposure is recomputed right after it.
    SetLineLength(nSpeed.load());
    ForceExposure();
    Sync();
    bSystemInit(3);
}

}  // namespace orvalix
