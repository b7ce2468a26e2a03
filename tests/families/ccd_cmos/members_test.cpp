// First values of the family members of the CCD and CMOS families.
#include <gtest/gtest.h>

#include "families/ccd_cmos/ccd_cmos_families.h"
#include "families/family_open.h"

namespace orvalix::test {
namespace {

// Checks the members right after opening, before any other call on the object, so the numbers are
// its starting values. ASSERT_TRUE must come before the reads: when the object is not a TImpl,
// operator-> yields null.
template <class TImpl>
void ExpectCcdTiming(uint16_t nPid, uint16_t hb, uint16_t ll, uint16_t vb, uint16_t fl, uint16_t tg) {
    auto p = OpenFamily<TImpl>(nPid);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->nResolutionIndex, 0);
    EXPECT_EQ(p->nHBlank, hb);
    EXPECT_EQ(p->nLineLength, ll);
    EXPECT_EQ(p->nVBlank, vb);
    EXPECT_EQ(p->nFrameLength, fl);
    EXPECT_EQ(p->nTgHPos, tg);
}

TEST(CcdCmosMembers, CcdTiming) {
    // Ccd04 and Ccd05 start with the line timing that LineTimingOf gives for level 3 without the
    // high flag: 205 + 640 = 845 and 205 - 89 = 116.
    ExpectCcdTiming<ImplCcd04>(0x0B8F, 205, 845, 25, 505, 116);
    ExpectCcdTiming<ImplCcd05>(0x0C10, 205, 845, 25, 505, 116);
    ExpectCcdTiming<ImplCcd14>(0x805A, 212, 960, 26, 314, 134);
}

// The trace adds the product id to a failure, because the same lines run for nine families.
// nLineLength and nLineLengthSet must start out equal.
template <class TImpl>
void ExpectAptina(uint16_t nPid) {
    SCOPED_TRACE(nPid);
    auto p = OpenFamily<TImpl>(nPid);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->nResolutionIndex, 0);
    EXPECT_EQ(p->nLineLength, 2700);
    EXPECT_EQ(p->nLineLengthSet, 2700);
    EXPECT_EQ(p->bLongExpo, 0);
    EXPECT_EQ(p->nWinWidth, 0);
}

// Each class must be paired with an id whose product row creates that class; with a wrong pair the
// cast in FamilyCamera fails and ExpectAptina stops at its ASSERT_TRUE.
TEST(CcdCmosMembers, AptinaFamilies) {
    ExpectAptina<ImplCmos01>(0xB121);
    ExpectAptina<ImplCmos02>(0xB135);
    ExpectAptina<ImplCmos03>(0xB124);
    ExpectAptina<ImplCmos04>(0xB134);
    ExpectAptina<ImplCmos05>(0xB122);
    ExpectAptina<ImplCmos06>(0xB123);
    ExpectAptina<ImplCmos07>(0xB133);
    ExpectAptina<ImplCmos09>(0x1004);
    ExpectAptina<ImplCmos10>(0x1003);
}

TEST(CcdCmosMembers, OtherCmosFamilies) {
    auto p08 = OpenFamily<ImplCmos08>(0xB310);
    ASSERT_TRUE(p08);
    EXPECT_EQ(p08->nResolutionIndex, 0);
    EXPECT_EQ(p08->nLineLength, 2000);
    EXPECT_EQ(p08->nLineLengthSet, 2000);
    auto p11 = OpenFamily<ImplCmos11>(0x0B8C);
    ASSERT_TRUE(p11);
    EXPECT_EQ(p11->nLineLength, 1900);
    EXPECT_EQ(p11->nFrameBase, 1100);
    EXPECT_EQ(p11->nFrameTrim, 0);
    EXPECT_EQ(p11->nLineTrim, 0);
    auto p12 = OpenFamily<ImplCmos12>(0x0C79);
    auto p13 = OpenFamily<ImplCmos13>(0x10FE);
    ASSERT_TRUE(p12);
    ASSERT_TRUE(p13);
    EXPECT_EQ(p12->nWinHeight, 1080);
    EXPECT_EQ(p12->nLineLength, 3400);
    EXPECT_EQ(p13->nWinHeight, 1080);
    EXPECT_EQ(p13->nLineLength, 3400);
}

}  // namespace
}  // namespace orvalix::test
