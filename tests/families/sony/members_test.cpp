// First values of the family members of the Sony-board families.
#include <gtest/gtest.h>

#include "families/family_open.h"
#include "families/sony/sony_families.h"

namespace orvalix::test {
namespace {

// Pins the values that family objects hold right after they are opened, before a test sets
// anything on them. Each helper opens one family by its product id, gives up if there is no
// object, and compares a few members; the tests call the helpers with one row per family. The
// helpers are templates because they reach the members by name on the concrete type, so each
// compiles only for families that have the members it reads. The last test reads its flags
// directly.
template <class TImpl>
void ExpectWindowed(uint16_t nPid, uint16_t ll, uint16_t ww, uint16_t wh, uint16_t bw, uint16_t bh) {
    // The helper's checks sit on the same lines for every family, so the trace adds the product id
    // to a failure. It prints in decimal: 0x0B4D shows as 2893.
    SCOPED_TRACE(nPid);
    auto p = OpenFamily<TImpl>(nPid);
    // A fatal failure returns from this helper only; the calling test still goes on to its next
    // family.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->nResolutionIndex, 0);
    EXPECT_EQ(p->nLineLength, ll);
    EXPECT_EQ(p->nWinWidth, ww);
    EXPECT_EQ(p->nWinHeight, wh);
    EXPECT_EQ(p->nBinWinWidth, bw);
    EXPECT_EQ(p->nBinWinHeight, bh);
}

TEST(SonyMembers, BinWindowFamilies) {
    // In each row the binned window is half the full one in both directions, such as 1280 x 960
    // and 640 x 480.
    ExpectWindowed<ImplSony05>(0x0B4D, 1008, 1280, 960, 640, 480);
    ExpectWindowed<ImplSony10>(0x0C11, 1008, 3040, 2048, 1520, 1024);
    ExpectWindowed<ImplSony11>(0x100B, 1008, 3040, 2048, 1520, 1024);
    ExpectWindowed<ImplSony22>(0x0C7A, 1008, 3040, 2048, 1520, 1024);
    ExpectWindowed<ImplSony23>(0x0D80, 1008, 3040, 2048, 1520, 1024);
    ExpectWindowed<ImplSony24>(0x0C7C, 1008, 3040, 2048, 1520, 1024);
    ExpectWindowed<ImplSony25>(0x0D82, 1008, 3040, 2048, 1520, 1024);
}

template <class TImpl>
void ExpectLineLength(uint16_t nPid, uint32_t ll) {
    SCOPED_TRACE(nPid);
    auto p = OpenFamily<TImpl>(nPid);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->nResolutionIndex, 0);
    EXPECT_EQ(p->nLineLength, ll);
}

TEST(SonyMembers, LineLengths) {
    ExpectLineLength<ImplSony02>(0x3723, 3750);
    ExpectLineLength<ImplSony08>(0xE317, 3750);
    ExpectLineLength<ImplSony09>(0x0D3A, 3750);
    ExpectLineLength<ImplSony04>(0x4000, 3360);
    ExpectLineLength<ImplSony13>(0x1104, 6440);
    ExpectLineLength<ImplSony15>(0x1102, 6440);
    ExpectLineLength<ImplSony19>(0x1112, 2320);
}

template <class TImpl>
void ExpectLongExpo(uint16_t nPid, uint32_t ll) {
    SCOPED_TRACE(nPid);
    auto p = OpenFamily<TImpl>(nPid);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->nLineLength, ll);
    // A fresh object must not count as armed, since no long exposure has been started on it yet.
    EXPECT_EQ(p->bLongExpoArmed, 0);
}

TEST(SonyMembers, LongExposureFamilies) {
    ExpectLongExpo<ImplSony14>(0x1184, 6440);
    ExpectLongExpo<ImplSony16>(0x1182, 6440);
    ExpectLongExpo<ImplSony18>(0x11EC, 2320);
    ExpectLongExpo<ImplSony21>(0x11E6, 2320);
    ExpectLongExpo<ImplSony01>(0x0D86, 2320);
}

template <class TImpl>
void ExpectWinHeightRes0(uint16_t nPid, uint16_t h) {
    auto p = OpenFamily<TImpl>(nPid);
    ASSERT_TRUE(p);
    // The line length is fixed here because all the families passed to this helper share 2320.
    EXPECT_EQ(p->nLineLength, 2320);
    EXPECT_EQ(p->nWinHeightRes0, h);
}

template <class TImpl>
void ExpectWinHeight(uint16_t nPid, uint32_t ll, uint16_t h) {
    SCOPED_TRACE(nPid);
    auto p = OpenFamily<TImpl>(nPid);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->nLineLength, ll);
    EXPECT_EQ(p->nWinHeight, h);
}

TEST(SonyMembers, WindowHeights) {
    ExpectWinHeightRes0<ImplSony17>(0x11A0, 3648);
    ExpectWinHeightRes0<ImplSony20>(0x11A2, 3648);
    // Sony18, Sony21 and Sony01 also appear in the long-exposure test with the same 2320, so a new
    // line length has to be entered in both places.
    ExpectWinHeightRes0<ImplSony18>(0x11EC, 3728);
    ExpectWinHeightRes0<ImplSony21>(0x11E6, 3728);
    ExpectWinHeightRes0<ImplSony01>(0x0D86, 3728);
    ExpectWinHeight<ImplSony07>(0x0D36, 1500, 1200);
    ExpectWinHeight<ImplSony12>(0x0D84, 2320, 2778);
    ExpectWinHeight<ImplSony26>(0x0C82, 1008, 960);
    ExpectWinHeight<ImplSony27>(0x0D30, 246, 540);
    ExpectWinHeight<ImplSony28>(0x0C7E, 1008, 1080);
    ExpectWinHeight<ImplSony29>(0x0C80, 1008, 1080);
    ExpectWinHeight<ImplSony30>(0x0D32, 1008, 1080);
}

TEST(SonyMembers, FamilyFlags) {
    auto p01 = OpenFamily<ImplSony01>(0x0D86);
    auto p03 = OpenFamily<ImplSony03>(0x4006);
    auto p06 = OpenFamily<ImplSony06>(0x0B8D);
    auto p12 = OpenFamily<ImplSony12>(0x0D84);
    // One null among the four ends the test here, before a member is read through it.
    ASSERT_TRUE(p01 && p03 && p06 && p12);
    EXPECT_EQ(p01->bTecOn, 0);
    // The Sony03 values are also checked in the IMX302 report test; a change has to reach both.
    EXPECT_EQ(p03->nLineLength, 3750);
    EXPECT_EQ(p03->bFastClock, 0);
    EXPECT_EQ(p06->nLineLength, 640u);
    EXPECT_EQ(p06->nWinWidth, 1920);
    EXPECT_EQ(p06->nWinHeight, 1200);
    EXPECT_EQ(p12->bTriggerStart, 0);
}

}  // namespace
}  // namespace orvalix::test
