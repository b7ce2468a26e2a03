/*
 * Tests PackRgb48ToRgb24, which narrows samples of up to 16 bits to bytes, and DeBayer, which
 * turns mono, 4:2:2 or Bayer frames into 24-bit RGB. For Bayer input the expected image comes from
 * DemosaicBilinear, shifted down to 8 bits where the depth is greater, so both paths must agree
 * exactly. The DeBayer tests share a fixture that builds the luma and YUV tables first. Output
 * buffers are often filled with 0xEE, which exposes writes to padding and writes by refused calls.
 */
#include "pipeline/debayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "pipeline/bayer.h"
#include "pipeline/color_tables.h"
#include "pipeline/demosaic.h"

namespace orvalix {
namespace {

// The sample is shifted right by nBits - 8 and its low byte kept: at 12 bits 0x1ABC becomes 0x1AB
// and then 0xAB, and at 10 bits 1023 becomes 255.
TEST(PackRgb48ToRgb24Test, ShiftsAndTruncates) {
    struct Case {
        int nBits;
        uint16_t nSample;
        uint8_t nExpected;
    } cases[] = {
        {16, 0xABCD, 0xAB}, {12, 0x0ABC, 0xAB}, {10, 1023, 255}, {8, 200, 200},
        {12, 0x1ABC, 0xAB},  // bits above the depth are cut, not saturated
        {8, 0x0123, 0x23},
    };
    for (const Case& c : cases) {
        // 3 x 1: 9 samples, rows rounded to 10; destination rows of 12 bytes.
        std::vector<uint16_t> src(10, c.nSample);
        std::vector<uint8_t> dst(12, 0xEE);
        PackRgb48ToRgb24(src.data(), dst.data(), 3, 1, 3, c.nBits);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(dst[i], c.nExpected) << c.nBits << " bits, byte " << i;
        for (int i = 9; i < 12; ++i)
            EXPECT_EQ(dst[i], 0xEE) << "padding byte " << i;
    }
}

TEST(PackRgb48ToRgb24Test, RowLayouts) {
    // 5 x 2: source rows of 16 samples (15 rounded to even); destination rows of 16 bytes at 3 bytes
    // per pixel, 20 at 4 (fourth byte untouched) and 8 at 1 (one grey sample per pixel, source rows of 6).
    struct Case {
        int nPixel;
        size_t nSrcRow, nDstRow;
    } cases[] = {{3, 16, 16}, {4, 16, 20}, {1, 6, 8}};
    for (const Case& c : cases) {
        const int nSamples = c.nPixel == 1 ? 1 : 3;
        std::vector<uint16_t> src(2 * c.nSrcRow);
        // Shifting left by 4 cancels the 12-bit reduction, so the byte expected is y * 50 + i. The
        // largest is 65, which cannot be mistaken for 0xEE.
        for (size_t y = 0; y < 2; ++y)
            for (size_t i = 0; i < c.nSrcRow; ++i)
                src[y * c.nSrcRow + i] = static_cast<uint16_t>((y * 50 + i) << 4);
        std::vector<uint8_t> dst(2 * c.nDstRow, 0xEE);
        PackRgb48ToRgb24(src.data(), dst.data(), 5, 2, c.nPixel, 12);
        for (size_t y = 0; y < 2; ++y)
            for (size_t x = 0; x < c.nDstRow; ++x) {
                const size_t px = x / c.nPixel, k = x % c.nPixel;
                const bool bWritten = px < 5 && static_cast<int>(k) < nSamples;
                // The source holds no fourth sample for 4-byte pixels, so the sample index uses
                // nSamples and not nPixel: destination byte 5 is pixel 1, channel 1, and comes
                // from sample 4.
                const int nExpected = bWritten ? static_cast<int>(y * 50 + px * nSamples + k) : 0xEE;
                EXPECT_EQ(dst[y * c.nDstRow + x], nExpected) << c.nPixel << ": row " << y << " byte " << x;
            }
    }
}

TEST(PackRgb48ToRgb24Test, InPlace) {
    const int w = 7, h = 3;
    const size_t nSrcRow = 22;  // 21 rounded to even
    std::vector<uint16_t> buf(nSrcRow * h);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<uint16_t>((i * 13) & 0xFFFF);
    std::vector<uint8_t> expected(24 * h);
    // The expected bytes are made first, while the source is intact. The in-place call can work
    // front to back because packed rows take 24 bytes and source rows 44, so writing does not
    // overtake reading.
    PackRgb48ToRgb24(buf.data(), expected.data(), w, h, 3, 14);
    PackRgb48ToRgb24(buf.data(), reinterpret_cast<uint8_t*>(buf.data()), w, h, 3, 14);
    const uint8_t* pPacked = reinterpret_cast<const uint8_t*>(buf.data());
    for (int y = 0; y < h; ++y)  // padding bytes are not written
        EXPECT_EQ(0, memcmp(pPacked + 24 * y, expected.data() + 24 * y, 3 * w)) << "row " << y;
}

TEST(PackRgb48ToRgb24Test, RefusedArgumentsWriteNothing) {
    std::vector<uint16_t> src(16, 0x1234);
    struct Case {
        int w, h, nPixel, nBits;
    } cases[] = {{2, 2, 3, 7}, {2, 2, 3, 17}, {2, 2, 2, 12}, {0, 2, 3, 12}, {2, -1, 3, 12}};
    for (const Case& c : cases) {
        std::vector<uint8_t> dst(16, 0xEE);
        PackRgb48ToRgb24(src.data(), dst.data(), c.w, c.h, c.nPixel, c.nBits);
        EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xEE)) << c.w << "x" << c.h << " " << c.nPixel << " " << c.nBits;
    }
    std::vector<uint8_t> dst(16, 0xEE);
    PackRgb48ToRgb24(nullptr, dst.data(), 2, 2, 3, 12);
    PackRgb48ToRgb24(src.data(), nullptr, 2, 2, 3, 12);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xEE));
}



// The first character is in the lowest byte: 0x59, 0x55, 0x59, 0x32 spell YUY2.
constexpr uint32_t kFourCCYuy2 = 0x32595559u;
constexpr uint32_t kFourCCYuyv = 0x56595559u;
constexpr uint32_t kFourCCMono = 0x59595959u;
constexpr uint32_t kFourCCRggb = 0x42474752u;
constexpr uint32_t kFourCCBggr = 0x52474742u;
constexpr uint32_t kFourCCGrbg = 0x47425247u;
constexpr uint32_t kFourCCGbrg = 0x47524247u;

// Bytes in a row of w pixels, rounded up to a multiple of 4: width 9 gives 27, then 28. The 4:2:2
// output does not use this padding.
size_t RgbRow(int w) { return (3 * size_t(w) + 3) & ~size_t(3); }

// The fixed seed gives the same frame on every run. nMax must be below the largest unsigned value,
// or nMax + 1 wraps to a modulus of zero.
template <typename T>
std::vector<T> RandomFrame(int w, int h, unsigned nMax, unsigned nSeed) {
    std::mt19937 rng(nSeed);
    std::vector<T> v(size_t(w) * size_t(h));
    for (auto& s : v)
        s = static_cast<T>(rng() % (nMax + 1));
    return v;
}

class DeBayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitLumaTables();
        InitYuvTables();
    }
};

// Every FourCC selects the Bayer code whose demosaic the output must equal, sample for sample.
TEST_F(DeBayerTest, EqualsPipelineDemosaic) {
    // A code that is not recognised is not refused: 0x12345678 and 0 both decode as BAYER_GBRG.
    struct Case {
        uint32_t nFourCC;
        uint32_t nBayer;
    } cases[] = {
        {kFourCCRggb, BAYER_RGGB}, {kFourCCBggr, BAYER_BGGR}, {kFourCCGrbg, BAYER_GRBG},
        {kFourCCGbrg, BAYER_GBRG}, {0x12345678u, BAYER_GBRG}, {0u, BAYER_GBRG},
    };
    const int w = 9, h = 7;
    const size_t nRow = RgbRow(w);
    for (const Case& c : cases) {
        const auto in8 = RandomFrame<uint8_t>(w, h, 255, 11);
        std::vector<uint8_t> out(nRow * h, 0), ref(nRow * h, 0);
        DeBayer(c.nFourCC, w, h, in8.data(), out.data(), 8);
        DemosaicBilinear<uint8_t>(c.nBayer, in8.data(), ref.data(), w, h, 8, 3);
        EXPECT_EQ(out, ref) << std::hex << c.nFourCC << " at 8 bits";

        for (int nBits : {10, 12, 16}) {
            const auto in16 = RandomFrame<uint16_t>(w, h, (1u << nBits) - 1, 12);
            std::vector<uint16_t> work(DemosaicRowSamples<uint16_t>(w, 3) * h, 0);
            DemosaicBilinear<uint16_t>(c.nBayer, in16.data(), work.data(), w, h, nBits, 3);
            // ref still holds the previous result. Both buffers are cleared because padding bytes
            // are not written and whole vectors are compared.
            std::fill(ref.begin(), ref.end(), 0);
            for (int y = 0; y < h; ++y)
                for (int i = 0; i < 3 * w; ++i)
                    ref[y * nRow + i] = static_cast<uint8_t>(work[y * DemosaicRowSamples<uint16_t>(w, 3) + i] >> (nBits - 8));
            std::fill(out.begin(), out.end(), 0);
            DeBayer(c.nFourCC, w, h, in16.data(), out.data(), static_cast<unsigned char>(nBits));
            EXPECT_EQ(out, ref) << std::hex << c.nFourCC << std::dec << " at " << nBits << " bits";
        }
    }
}

TEST_F(DeBayerTest, Uniform12BitGives128) {
    const int w = 8, h = 6;
    std::vector<uint16_t> in(w * h, 2048);
    std::vector<uint8_t> out(RgbRow(w) * h, 0);
    DeBayer(kFourCCRggb, w, h, in.data(), out.data(), 12);
    // 2048 >> 4 is 128. Eight pixels take 24 bytes, so the rows have no padding and the whole
    // buffer can be compared.
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 128));
}

TEST_F(DeBayerTest, RowOrderMonoTopDownBayerBottomUp) {
    const int w = 8, h = 8;
    std::vector<uint8_t> in(w * h, 200);
    std::fill(in.begin(), in.begin() + 4 * w, 10);  // upper half dark
    const size_t nRow = RgbRow(w);
    std::vector<uint8_t> mono(nRow * h), bayer(nRow * h);
    DeBayer(kFourCCMono, w, h, in.data(), mono.data(), 8);
    DeBayer(kFourCCRggb, w, h, in.data(), bayer.data(), 8);
    // Bayer output starts with the bottom input row, mono output with the top one. Only the
    // outermost rows are compared, because interpolation mixes the two levels where the halves
    // meet.
    for (size_t i = 0; i < 3 * size_t(w); ++i) {
        EXPECT_EQ(mono[i], 10);
        EXPECT_EQ(mono[(h - 1) * nRow + i], 200);
        EXPECT_EQ(bayer[i], 200);
        EXPECT_EQ(bayer[(h - 1) * nRow + i], 10);
    }
}

TEST_F(DeBayerTest, MonoShiftsByDepth) {
    struct Case {
        unsigned char nBits;
        uint16_t nSample;
        uint8_t nExpected;
    } cases[] = {{16, 0xABCD, 0xAB}, {12, 0x0ABC, 0xAB}, {9, 0x01FF, 0xFF}, {12, 0x1ABC, 0xAB}};
    for (const Case& c : cases) {
        std::vector<uint16_t> in(4 * 2, c.nSample);
        std::vector<uint8_t> out(RgbRow(4) * 2, 0);
        DeBayer(kFourCCMono, 4, 2, in.data(), out.data(), c.nBits);
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), c.nExpected)) << int(c.nBits);
    }
    // For mono, a depth of 8 or less means one byte per sample copied as it is, 0 included. Bayer
    // input refuses depths below 8, as RefusedArgumentsWriteNothing shows.
    for (unsigned char nBits : {0, 1, 8}) {
        std::vector<uint8_t> in(4 * 2, 0x9C), out(RgbRow(4) * 2, 0);
        DeBayer(kFourCCMono, 4, 2, in.data(), out.data(), nBits);
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0x9C)) << int(nBits);
    }
}

TEST_F(DeBayerTest, RowLengthsOfWidthFive) {
    // Mono and Bayer rows of 16 bytes (15 rounded up, the pad byte untouched); 4:2:2 rows of 15.
    const int w = 5, h = 4;
    for (uint32_t nFourCC : {kFourCCMono, kFourCCRggb}) {
        std::vector<uint8_t> in(w * h, 90), out(16 * h, 0xEE);
        DeBayer(nFourCC, w, h, in.data(), out.data(), 8);
        for (int y = 0; y < h; ++y) {
            for (int i = 0; i < 15; ++i)
                EXPECT_EQ(out[y * 16 + i], 90) << std::hex << nFourCC << std::dec << " row " << y;
            EXPECT_EQ(out[y * 16 + 15], 0xEE) << std::hex << nFourCC << std::dec << " row " << y;
        }
    }
    // The 40 input bytes hold 20 pixels, which take 60 output bytes without row padding. The 4
    // extra bytes detect a write past the end.
    std::vector<uint8_t> in(w * h * 2), out(15 * h + 4, 0xEE);
    for (size_t i = 0; i < in.size(); i += 4) {
        in[i] = in[i + 2] = 235;
        in[i + 1] = in[i + 3] = 128;
    }
    DeBayer(kFourCCYuy2, w, h, in.data(), out.data(), 8);
    for (size_t i = 0; i < 15 * size_t(h); ++i)
        EXPECT_EQ(out[i], 254) << i;
    for (size_t i = 15 * size_t(h); i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << i;
}

TEST_F(DeBayerTest, Yuy2AndYuyvTakeLumaFromBytesZeroAndTwo) {
    // Y0 U Y1 V: white then black, then a red pair (Y 81, U 90, V 240).
    const uint8_t in[8] = {235, 128, 16, 128, 81, 90, 81, 240};
    for (uint32_t nFourCC : {kFourCCYuy2, kFourCCYuyv}) {
        uint8_t out[12];
        DeBayer(nFourCC, 4, 1, in, out, 0);
        // For the red pair the luma entry is 75. Red is 75 + 178 = 253, green is 75 + 14 - 91 = -2
        // and blue is 75 - 76 = -1, and both negatives clamp to 0.
        const uint8_t expected[12] = {254, 254, 254, 0, 0, 0, 253, 0, 0, 253, 0, 0};
        EXPECT_EQ(0, memcmp(out, expected, sizeof out)) << std::hex << nFourCC;
    }
}

// Covers null buffers, empty and negative sizes, sizes whose products overflow, depths outside the
// accepted range, and Bayer frames with a side of 3. Two negative sides get a row of their own
// because their product is positive and would pass a check on the area alone.
TEST_F(DeBayerTest, RefusedArgumentsWriteNothing) {
    struct Case {
        const char* pszWhat;
        uint32_t nFourCC;
        int w, h;
        unsigned char nBits;
        bool bNullIn, bNullOut;
    } cases[] = {
        {"null input", kFourCCRggb, 8, 8, 8, true, false},
        {"null output", kFourCCRggb, 8, 8, 8, false, true},
        {"null input 4:2:2", kFourCCYuy2, 8, 8, 8, true, false},
        {"null input mono", kFourCCMono, 8, 8, 8, true, false},
        {"zero width", kFourCCRggb, 0, 8, 8, false, false},
        {"zero height", kFourCCMono, 8, 0, 8, false, false},
        {"negative width", kFourCCYuy2, -8, 8, 8, false, false},
        {"negative both", kFourCCRggb, -8, -8, 12, false, false},
        {"huge 4:2:2", kFourCCYuyv, INT_MAX, INT_MAX, 8, false, false},
        {"huge mono", kFourCCMono, INT_MAX, INT_MAX, 8, false, false},
        {"huge mono 16", kFourCCMono, INT_MAX, INT_MAX, 16, false, false},
        {"huge bayer", kFourCCRggb, INT_MAX, INT_MAX, 8, false, false},
        {"huge bayer 12", kFourCCBggr, INT_MAX, INT_MAX, 12, false, false},
        {"work image overflows", kFourCCGrbg, INT_MAX, 1000000000, 12, false, false},
        {"bayer 7 bits", kFourCCRggb, 8, 8, 7, false, false},
        {"bayer 17 bits", kFourCCRggb, 8, 8, 17, false, false},
        {"bayer 0 bits", kFourCCGbrg, 8, 8, 0, false, false},
        {"mono 17 bits", kFourCCMono, 8, 8, 17, false, false},
        {"bayer 3x8", kFourCCRggb, 3, 8, 8, false, false},
        {"bayer 8x3 at 12 bits", kFourCCRggb, 8, 3, 12, false, false},
    };
    // The buffers suit an 8 x 8 frame at most, so a huge size that was not refused would run far
    // beyond them.
    const std::vector<uint16_t> in(64, 0x0123);
    for (const Case& c : cases) {
        std::vector<uint8_t> out(RgbRow(8) * 8, 0xEE);
        DeBayer(c.nFourCC, c.w, c.h, c.bNullIn ? nullptr : in.data(), c.bNullOut ? nullptr : out.data(), c.nBits);
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE)) << c.pszWhat;
    }
}

TEST_F(DeBayerTest, ConcurrentCallsAgree) {
    const int w = 64, h = 48;
    const auto in = RandomFrame<uint16_t>(w, h, 4095, 5);
    const size_t nBytes = RgbRow(w) * h;
    std::vector<uint8_t> ref(nBytes);
    DeBayer(kFourCCBggr, w, h, in.data(), ref.data(), 12);
    // The outer vector gets its full size before any thread starts, so the references captured
    // below stay valid.
    std::vector<std::vector<uint8_t>> outs(8, std::vector<uint8_t>(nBytes));
    std::vector<std::thread> threads;
    // The threads share the constant input and write to separate outputs, so a difference from ref
    // would point to state shared inside DeBayer. The results are read after the joins.
    for (auto& out : outs)
        threads.emplace_back([&in, &out] {
            for (int i = 0; i < 20; ++i)
                DeBayer(kFourCCBggr, w, h, in.data(), out.data(), 12);
        });
    for (auto& t : threads)
        t.join();
    for (const auto& out : outs)
        EXPECT_EQ(out, ref);
}

}  // namespace
}  // namespace orvalix
