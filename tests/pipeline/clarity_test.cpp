#include "pipeline/clarity.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "pipeline/color_tables.h"

namespace orvalix {
namespace {

// A bitmap with rows padded to 4 bytes, pixels set one by one.
struct Dib {
    unsigned nW, nH;
    int nBits;
    size_t nStride;
    std::vector<uint8_t> data;

    Dib(unsigned w, unsigned h, int bits, uint8_t fill = 0)
        : nW(w), nH(h), nBits(bits), nStride((w * bits + 31) / 32 * 4), data(nStride * h, fill) {}
    uint8_t* At(unsigned x, unsigned y) { return data.data() + y * nStride + x * (nBits / 8); }
    double Clarity() const { return CalcClarityFactor(data.data(), nBits, nW, nH); }
};

class ClarityTest : public ::testing::Test {
protected:
    void SetUp() override { InitLumaTables(); }
};

TEST_F(ClarityTest, RejectedInputGivesZero) {
    Dib big(10, 10, 8);
    for (unsigned y = 0; y < 10; ++y)
        for (unsigned x = 0; x < 10; ++x)
            *big.At(x, y) = static_cast<uint8_t>((x * 37 + y * 91) & 0xFF);
    ASSERT_GT(big.Clarity(), 0.0);

    struct Case {
        const void* p;
        int nBits;
        unsigned w, h;
    } cases[] = {
        {nullptr, 8, 10, 10},         {big.data.data(), 16, 10, 10}, {big.data.data(), 0, 10, 10},
        {big.data.data(), -8, 10, 10}, {big.data.data(), 8, 4, 10},  {big.data.data(), 8, 10, 4},
        // Byte counts beyond any address range: refused before the window is located.
        {big.data.data(), 32, UINT_MAX, UINT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalcClarityFactor(c.p, c.nBits, c.w, c.h), 0.0) << c.nBits << " " << c.w << "x" << c.h;
}

TEST_F(ClarityTest, SmallestImageHasOnePixelWindow) {
    Dib d(5, 5, 8, 77);
    *d.At(2, 2) = 200;
    EXPECT_EQ(d.Clarity(), 0.0);
}

TEST_F(ClarityTest, WindowIsCentred) {
    // 10 x 10: a 2 x 2 window at columns 4-5 of rows 4-5. Mark it 0/100 and scramble everything else.
    Dib d(10, 10, 8, 0);
    for (unsigned y = 0; y < 10; ++y)
        for (unsigned x = 0; x < 10; ++x)
            *d.At(x, y) = static_cast<uint8_t>(x * 25 + y * 3);
    *d.At(4, 4) = 0;
    *d.At(5, 4) = 100;
    *d.At(4, 5) = 0;
    *d.At(5, 5) = 100;
    EXPECT_EQ(d.Clarity(), 2500.0);
}

TEST_F(ClarityTest, ColourLuminanceIsTableSum) {
    struct Case {
        int nBits;
        uint8_t b, g, r;
        double dLuma;
    } cases[] = {
        {24, 255, 0, 0, 29}, {24, 0, 0, 255, 76}, {32, 255, 0, 0, 29},
        {32, 0, 0, 255, 76}, {24, 0, 255, 0, 149}, {24, 10, 20, 30, 21},  // 8.97 + 11.74 + 1.14
    };
    for (const Case& c : cases) {
        // 25 x 5: a 5 x 1 window at columns 10-14 of row 2; one coloured pixel among black ones.
        Dib d(25, 5, c.nBits, 0);
        uint8_t* p = d.At(12, 2);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        if (c.nBits == 32)
            d.At(11, 2)[3] = 255;  // the fourth byte is not read
        const double dMean = c.dLuma / 5;
        const double dExpected = ((c.dLuma - dMean) * (c.dLuma - dMean) + 4 * dMean * dMean) / 5;
        EXPECT_DOUBLE_EQ(d.Clarity(), dExpected) << c.nBits << " bits " << int(c.r) << "," << int(c.g) << ","
                                                 << int(c.b);
    }
}

TEST_F(ClarityTest, OddWidthRowsArePadded) {
    // 27 x 10 at 24 bits: 81 bytes of pixels, 84 per row. Window 5 x 2 at columns 11-15 of rows 4-5.
    Dib d(27, 10, 24, 0);
    ASSERT_EQ(d.nStride, 84u);
    for (unsigned y = 0; y < 10; ++y)
        for (unsigned x = 0; x < 27; ++x)
            if (y == 5) {
                uint8_t* p = d.At(x, y);
                p[0] = p[1] = p[2] = 100;
            }
    // Half of the window is black, half grey 100.
    const LuminanceTables& t = LumaTables();
    const double dLuma = static_cast<int>(t.adRed[100] + t.adGreen[100] + t.adBlue[100]);
    EXPECT_DOUBLE_EQ(d.Clarity(), dLuma * dLuma / 4);
}

}  // namespace
}  // namespace orvalix
