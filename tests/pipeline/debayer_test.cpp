#include "pipeline/debayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace orvalix {
namespace {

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
        for (size_t y = 0; y < 2; ++y)
            for (size_t i = 0; i < c.nSrcRow; ++i)
                src[y * c.nSrcRow + i] = static_cast<uint16_t>((y * 50 + i) << 4);
        std::vector<uint8_t> dst(2 * c.nDstRow, 0xEE);
        PackRgb48ToRgb24(src.data(), dst.data(), 5, 2, c.nPixel, 12);
        for (size_t y = 0; y < 2; ++y)
            for (size_t x = 0; x < c.nDstRow; ++x) {
                const size_t px = x / c.nPixel, k = x % c.nPixel;
                const bool bWritten = px < 5 && static_cast<int>(k) < nSamples;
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

}  // namespace
}  // namespace orvalix
