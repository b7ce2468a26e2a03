// Pure encodings of the vendor requests and the EEPROM/UART error mapping.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cmath>
#include <limits>

#include "orvalix.h"
#include "usb/request_encoding.h"

namespace orvalix::usb {
namespace {

// Only the invalid-parameter and not-supported codes have results of their own; the rest map to
// E_FAIL. The last two rows are values without a libusb name: -13, just past NOT_SUPPORTED (-12),
// and the smallest int, which cannot be negated without overflow.
TEST(MapUsbError, EveryLibusbErrorMapsToItsResultCode) {
    struct Case {
        int nLibusb;
        int nExpected;
    };
    const Case cases[] = {
        {LIBUSB_ERROR_IO, E_FAIL},           {LIBUSB_ERROR_INVALID_PARAM, E_INVALIDARG},
        {LIBUSB_ERROR_ACCESS, E_FAIL},       {LIBUSB_ERROR_NO_DEVICE, E_FAIL},
        {LIBUSB_ERROR_NOT_FOUND, E_FAIL},    {LIBUSB_ERROR_BUSY, E_FAIL},
        {LIBUSB_ERROR_TIMEOUT, E_FAIL},      {LIBUSB_ERROR_OVERFLOW, E_FAIL},
        {LIBUSB_ERROR_PIPE, E_FAIL},         {LIBUSB_ERROR_INTERRUPTED, E_FAIL},
        {LIBUSB_ERROR_NO_MEM, E_FAIL},       {LIBUSB_ERROR_NOT_SUPPORTED, E_NOTIMPL},
        {LIBUSB_ERROR_OTHER, E_FAIL},        {-13, E_FAIL},
        {std::numeric_limits<int>::min(), E_FAIL},
    };
    for (const Case& c : cases) EXPECT_EQ(MapUsbError(c.nLibusb), c.nExpected) << c.nLibusb;
}

TEST(DecodeTemperature, ElevenBitTwosComplementInEighthDegrees) {
    struct Case {
        uint8_t b0, b1;
        float fExpected;
    };
    // The first byte is the high one and the top eleven bits of the pair count. 0xFF80 shifted
    // right by five with its sign is -4, and -4 / 8 = -0.5; 0x1900 gives 200, so 25.0.
    const Case cases[] = {
        {0xFF, 0x80, -0.5f}, {0xFF, 0xE0, -0.125f}, {0x19, 0x00, 25.0f},  {0x00, 0x00, 0.0f},
        {0x7F, 0xE0, 127.875f}, {0x80, 0x00, -128.0f}, {0x00, 0x1F, 0.0f},  // the low five bits are not part of it
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeTemperature(c.b0, c.b1), c.fExpected) << int(c.b0) << " " << int(c.b1);
}

TEST(PackCcdRegister, TwelveBitRegisterAndTwentyEightBitValue) {
    uint8_t a[5];
    PackCcdRegister(0xABC, 0x1234567, a);
    EXPECT_EQ(a[0], 0xBC);
    EXPECT_EQ(a[1], 0x7A);  // register bits 8-11 low, value bits 0-3 high
    EXPECT_EQ(a[2], 0x56);
    EXPECT_EQ(a[3], 0x34);
    EXPECT_EQ(a[4], 0x12);
    // Bits beyond the fields do not leak into neighbouring ones.
    PackCcdRegister(0xF000, 0xF0000000, a);
    // Both arguments have bits only above their fields, register bits 12-15 and value bits 28-31,
    // so every byte must come out zero.
    for (uint8_t b : a) EXPECT_EQ(b, 0);
}

TEST(EncodeSt4Duration, QuotientAndRemainderOfThirtyMilliseconds) {
    struct Case {
        uint32_t nMs;
        bool bOk;
        uint16_t wValue, wIndex;
    };
    // 65 ms is 2 * 30 + 5. The quotient has to fit 16 bits, so 65535 * 30 + 29 = 1966079 is the
    // longest duration accepted and one millisecond more yields no value.
    const Case cases[] = {
        {65, true, 2, 5},
        {0, true, 0, 0},
        {29, true, 0, 29},
        {65535u * 30 + 29, true, 0xFFFF, 29},
        {65536u * 30, false, 0, 0},
        {0xFFFFFFFFu, false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto r = EncodeSt4Duration(c.nMs);
        // ASSERT rather than EXPECT: a mismatch ends the test before an empty result can be
        // dereferenced below.
        ASSERT_EQ(r.has_value(), c.bOk) << c.nMs;
        if (!r) continue;
        EXPECT_EQ(r->wValue, c.wValue) << c.nMs;
        EXPECT_EQ(r->wIndex, c.wIndex) << c.nMs;
    }
}

TEST(EncodeLedIndex, StateDoesNotSpillIntoTheIndexByte) {
    // The first argument fills the high byte and the second the low byte. Of 0x1203 only 0x03
    // survives, giving 0x0301.
    EXPECT_EQ(EncodeLedIndex(1, 2), 0x0102);
    EXPECT_EQ(EncodeLedIndex(0, 0x1FF), 0x00FF);
    EXPECT_EQ(EncodeLedIndex(0x1203, 1), 0x0301);
}

TEST(EncodeIspMatrixEntry, TimesTenTwentyThreeTruncatedTowardZero) {
    struct Case {
        double f;
        uint16_t nExpected;
    };
    // -0.5 * 1023 = -511.5 truncates to -511, which is 0xFE01; rounding down would give 0xFE00.
    // Converting an out-of-range or NaN double to an integer is undefined in C++, so those rows
    // need handling before the cast.
    const Case cases[] = {
        {-0.5, 0xFE01},  {1.0, 0x03FF},   {-1.0, 0xFC01},    {0.0, 0x0000},
        {0.9999, 0x03FE}, {-0.0009, 0x0000}, {1000.0, 0x7FFF},  // clamped, not wrapped
        {-1000.0, 0x8000}, {std::numeric_limits<double>::infinity(), 0x7FFF},
        {std::numeric_limits<double>::quiet_NaN(), 0x0000},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeIspMatrixEntry(c.f), c.nExpected) << c.f;
}

TEST(EncodeIspRectBlock, LittleEndianRegisterValuePairs) {
    const uint16_t aReg[4] = {0x7200, 0x7400, 0x7600, 0x7800};
    const uint16_t aValue[4] = {0x0102, 0x0304, 0x0506, 0x0708};
    uint8_t a[16];
    EncodeIspRectBlock(aReg, aValue, a);
    // Each pair takes four bytes, register first: 0x7200 and 0x0102 become 00 72 02 01.
    const uint8_t aExpected[16] = {0x00, 0x72, 0x02, 0x01, 0x00, 0x74, 0x04, 0x03,
                                   0x00, 0x76, 0x06, 0x05, 0x00, 0x78, 0x08, 0x07};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], aExpected[i]) << i;
}

}  // namespace
}  // namespace orvalix::usb
