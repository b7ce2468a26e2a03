// Opens every product-table row by a hand-written id and checks the object its family's factory
// builds: the family class, the camera object's constants, the device part, the helper's
// construction constants, the pipeline record and the family's information answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/factories.h"
#include "core/open_camera.h"
#include "core/product_entry.h"
#include "families/ccd_cmos/ccd_cmos_families.h"
#include "families/sony/sony_families.h"

namespace orvalix {
namespace {

// The expected constants of one family, written out by hand.
struct Expected {
    Family eFamily;
    const char* pszName;
    // nFrameBytes is more than width times height: Ccd01 has 640 x 480 = 307200 but expects
    // 308352. Ccd04, with the same size and a 12-bit table, expects exactly twice that, 616704.
    uint32_t nFrameBytes, nTransferBytes;
    uint8_t nBayer;
    // The maximum and the size the camera starts in are separate values. They differ only for
    // Sony12 here, with a width of 4096 against 3704.
    uint32_t nMaxW, nMaxH, nFirstW, nFirstH;
    // The flag word the helper keeps, which is that of the USB 3 row where a family has two rows.
    // The opened row's own word is in its model record.
    uint64_t nFlag;
    uint32_t nResCount;
    // nFans is used twice, as the number of fan levels and as the speed the fan starts at.
    uint16_t nMaxSpeed, nFans, nGainMax;
    // Unsigned matters here: the largest maximum, 3600000000, is above the signed 32-bit limit of
    // 2147483647.
    uint32_t nExpoMin, nExpoMax, nExpoDef;
    uint16_t nSpeed, nBlack;
    uint32_t nLutBits;
    // Pixel size at a ratio of 1/1. The expected size for each resolution is scaled from it by
    // that entry's ratio.
    float fPx, fPy;
    // Some indexes lie past the family's own sizes on purpose. Sony01 has four sizes and expects
    // 17 again at 4 and 7, while Cmos08 has two and expects 38 from index 2 on, so no single
    // fallback fits all families.
    uint32_t aFps[6];  // at index 0, 1, 2, 3, 4, 7
};

// Values as the helper stores them in nBayer. In the table below, M goes with flag bit 0x10:
// Ccd01's 0x80000012 has it, Ccd05's 0x80082002 does not.
constexpr uint8_t M = 4, GB = 0, RG = 1, BG = 2, GR = 3;

// clang-format off
const Expected kExpected[] = {
    {Family::Ccd01, "ProdCcd01", 308352, 20480, M, 640, 480, 640, 480, 0x80000012, 1, 1, 0, 500, 56, 60000000, 13000, 1, 0, 8, 5.6f, 5.6f, {90, 90, 90, 90, 90, 90}},
    {Family::Ccd02, "ProdCcd01", 308352, 40960, M, 640, 480, 640, 480, 0x80000012, 1, 1, 0, 500, 126, 240000000, 12000, 1, 0, 8, 5.6f, 5.6f, {15, 15, 15, 15, 15, 15}},
    {Family::Ccd03, "ProdCcd01", 308352, 40960, M, 640, 480, 640, 480, 0x80080012, 1, 1, 0, 500, 126, 240000000, 12000, 1, 0, 8, 5.6f, 5.6f, {15, 15, 15, 15, 15, 15}},
    {Family::Ccd04, "ProdCcd04", 616704, 40960, M, 640, 480, 640, 480, 0x80082012, 1, 3, 0, 500, 19, 240000000, 12000, 3, 0, 12, 5.6f, 5.6f, {15, 15, 15, 15, 15, 15}},
    {Family::Ccd05, "ProdCcd05", 616704, 40960, GB, 640, 480, 640, 480, 0x80082002, 1, 3, 0, 500, 19, 240000000, 12000, 3, 0, 12, 5.6f, 5.6f, {15, 15, 15, 15, 15, 15}},
    {Family::Ccd06, "ProdCcd06", 433604, 95744, M, 748, 578, 748, 578, 0x80000014, 1, 1, 0, 500, 203, 3600000000u, 50000, 1, 0, 8, 8.6f, 8.3f, {25, 25, 25, 25, 25, 25}},
    {Family::Ccd07, "ProdCcd06", 433604, 95744, M, 748, 578, 748, 578, 0x80080014, 1, 1, 0, 500, 203, 3600000000u, 50000, 1, 0, 8, 8.6f, 8.3f, {25, 25, 25, 25, 25, 25}},
    {Family::Ccd08, "ProdCcd08", 457540, 95744, M, 748, 578, 748, 578, 0x80000014, 1, 1, 0, 500, 203, 3600000000u, 50000, 1, 0, 8, 8.6f, 8.3f, {25, 25, 25, 25, 25, 25}},
    {Family::Ccd09, "ProdCcd08", 457540, 95744, M, 748, 578, 748, 578, 0x80080014, 1, 1, 0, 500, 203, 3600000000u, 50000, 1, 0, 8, 8.6f, 8.3f, {25, 25, 25, 25, 25, 25}},
    {Family::Ccd10, "ProdCcd10", 457540, 95744, GB, 748, 578, 748, 578, 0x80000004, 1, 1, 0, 500, 203, 3600000000u, 50000, 1, 0, 8, 8.6f, 8.3f, {25, 25, 25, 25, 25, 25}},
    {Family::Ccd11, "ProdCcd10", 456044, 95744, RG, 748, 576, 748, 576, 0x100080004, 1, 1, 0, 500, 203, 3600000000u, 50000, 1, 0, 8, 8.6f, 8.3f, {25, 25, 25, 25, 25, 25}},
    {Family::Ccd12, "ProdCcd12", 456044, 95744, RG, 748, 576, 748, 576, 0x100000004, 1, 1, 0, 500, 203, 3600000000u, 50000, 1, 0, 8, 8.6f, 8.3f, {25, 25, 25, 25, 25, 25}},
    {Family::Ccd13, "ProdCcd12", 456044, 95744, RG, 748, 576, 748, 576, 0x100080004, 1, 1, 0, 500, 203, 3600000000u, 50000, 1, 0, 8, 8.6f, 8.3f, {25, 25, 25, 25, 25, 25}},
    {Family::Ccd14, "ProdCcd12", 912088, 95744, RG, 748, 576, 748, 576, 0x300080004, 1, 3, 0, 500, 203, 3600000000u, 50000, 3, 0, 12, 8.6f, 8.3f, {25, 25, 25, 25, 25, 25}},
    {Family::Cmos01, "ProdCmos01", 2461184, 81920, M, 1280, 960, 1280, 960, 0x80402219, 2, 4, 0, 1000, 180, 800000000, 85000, 4, 48, 12, 3.75f, 3.75f, {19, 38, 19, 19, 19, 19}},
    {Family::Cmos02, "ProdCmos01", 2461184, 81920, M, 1280, 960, 1280, 960, 0x80682219, 2, 4, 0, 1000, 180, 800000000, 85000, 4, 48, 12, 3.75f, 3.75f, {19, 38, 19, 19, 19, 19}},
    {Family::Cmos03, "ProdCmos03", 2461184, 81920, M, 1280, 960, 1280, 960, 0x80402219, 2, 4, 0, 1000, 180, 800000000, 85000, 4, 48, 12, 3.75f, 3.75f, {19, 38, 19, 19, 19, 19}},
    {Family::Cmos04, "ProdCmos03", 2461184, 81920, M, 1280, 960, 1280, 960, 0x80682219, 2, 4, 0, 1000, 180, 800000000, 85000, 4, 48, 12, 3.75f, 3.75f, {19, 38, 19, 19, 19, 19}},
    {Family::Cmos05, "ProdCmos05", 1230592, 81920, GB, 1280, 960, 1280, 960, 0x80400209, 2, 4, 0, 600, 180, 800000000, 85000, 4, 3, 8, 3.75f, 3.75f, {19, 38, 19, 19, 19, 19}},
    {Family::Cmos06, "ProdCmos05", 2461184, 81920, GB, 1280, 960, 1280, 960, 0x80402209, 2, 4, 0, 1000, 180, 800000000, 85000, 4, 48, 12, 3.75f, 3.75f, {19, 38, 19, 19, 19, 19}},
    {Family::Cmos07, "ProdCmos05", 2461184, 81920, GB, 1280, 960, 1280, 960, 0x80682209, 2, 4, 0, 1000, 180, 800000000, 85000, 4, 48, 12, 3.75f, 3.75f, {19, 38, 19, 19, 19, 19}},
    {Family::Cmos08, "ProdCmos08", 3148288, 65536, GB, 2048, 1536, 2048, 1536, 0x80400201, 2, 2, 0, 800, 400, 15000000, 85000, 2, 3, 8, 2.2f, 2.2f, {19, 38, 38, 38, 38, 38}},
    {Family::Cmos09, "ProdCmos09", 2461184, 81920, M, 1280, 960, 1280, 960, 0x80682219, 2, 4, 0, 1000, 115, 800000000, 85000, 4, 48, 12, 3.75f, 3.75f, {19, 38, 19, 19, 19, 19}},
    {Family::Cmos10, "ProdCmos10", 2461184, 81920, RG, 1280, 960, 1280, 960, 0x80682209, 2, 4, 0, 1000, 115, 800000000, 85000, 4, 48, 12, 3.75f, 3.75f, {19, 38, 19, 19, 19, 19}},
    {Family::Cmos11, "ProdCmos11", 2461184, 32768, RG, 1280, 960, 1280, 960, 0x84482229, 3, 2, 0, 5000, 105, 1000000000, 10000, 2, 48, 12, 3.75f, 3.75f, {26, 53, 26, 26, 26, 26}},
    {Family::Cmos12, "ProdCmos12", 4152064, 131072, M, 1920, 1080, 1920, 1080, 0x84482219, 1, 2, 0, 5000, 105, 1000000000, 10000, 2, 48, 12, 2.9f, 2.9f, {16, 16, 16, 16, 16, 16}},
    {Family::Cmos13, "ProdCmos13", 4152064, 131072, RG, 1920, 1080, 1920, 1080, 0x84482209, 1, 2, 0, 5000, 105, 1000000000, 10000, 2, 48, 12, 2.9f, 2.9f, {16, 16, 16, 16, 16, 16}},
    {Family::Sony01, "ProdSony01", 39702144, 262144, RG, 5440, 3648, 5440, 3648, 0x836B24C1, 4, 3, 1, 5000, 264, 3600000000u, 10000, 3, 48, 12, 2.4f, 2.4f, {17, 40, 50, 60, 17, 17}},
    {Family::Sony02, "ProdSony02", 4612864, 122880, GR, 1920, 1200, 1920, 1200, 0x81002041, 2, 2, 0, 5000, 244, 2000000, 94000, 1, 0, 12, 3.75f, 3.75f, {30, 65, 30, 30, 30, 30}},
    {Family::Sony03, "ProdSony03", 4612864, 122880, BG, 1920, 1200, 1920, 1200, 0x81002041, 1, 2, 0, 5000, 244, 2000000, 94000, 1, 0, 12, 5.86f, 5.86f, {30, 30, 30, 30, 30, 30}},
    {Family::Sony04, "ProdSony04", 12590080, 196608, GR, 3072, 2048, 3072, 2048, 0x81004041, 2, 2, 0, 5000, 244, 2000000, 94000, 2, 0, 14, 2.4f, 2.4f, {15, 25, 15, 15, 15, 15}},
    {Family::Sony05, "ProdSony05", 2461184, 262144, RG, 1280, 960, 1280, 960, 0x85492269, 3, 2, 1, 5000, 105, 1000000000, 10000, 2, 48, 12, 3.75f, 3.75f, {60, 120, 60, 60, 60, 60}},
    {Family::Sony06, "ProdSony06", 4612864, 262144, M, 1920, 1200, 1920, 1200, 0x81492259, 1, 2, 1, 5000, 25, 1000000000, 10000, 2, 48, 12, 5.86f, 5.86f, {60, 60, 60, 60, 60, 60}},
    {Family::Sony07, "ProdSony06", 4612864, 262144, M, 1920, 1200, 1920, 1200, 0x81492259, 1, 2, 1, 5000, 25, 1000000000, 10000, 2, 48, 12, 5.86f, 5.86f, {60, 60, 60, 60, 60, 60}},
    {Family::Sony08, "ProdSony08", 4612864, 122880, GR, 1920, 1200, 1920, 1200, 0x81492241, 2, 2, 1, 5000, 25, 1000000000, 94000, 1, 48, 12, 3.75f, 3.75f, {30, 65, 30, 30, 30, 30}},
    {Family::Sony09, "ProdSony08", 4612864, 122880, GR, 1920, 1200, 1920, 1200, 0x81492249, 2, 2, 1, 5000, 25, 1000000000, 94000, 1, 48, 12, 3.75f, 3.75f, {30, 65, 30, 30, 30, 30}},
    {Family::Sony10, "ProdSony10", 12458944, 262144, M, 3040, 2048, 3040, 2048, 0x81494259, 2, 2, 1, 5000, 244, 1000000000, 10000, 2, 192, 14, 2.4f, 2.4f, {15, 25, 15, 15, 15, 15}},
    {Family::Sony11, "ProdSony11", 12458944, 262144, RG, 3040, 2048, 3040, 2048, 0x81494249, 2, 2, 1, 5000, 244, 1000000000, 10000, 2, 192, 14, 2.4f, 2.4f, {15, 25, 15, 15, 15, 15}},
    {Family::Sony12, "ProdSony12", 22766592, 262144, RG, 4096, 2778, 3704, 2778, 0x87694649, 4, 2, 2, 16000, 100, 1000000000, 10000, 2, 192, 14, 4.63f, 4.63f, {32, 40, 60, 95, 32, 32}},
    {Family::Sony13, "ProdSony13", 32545984, 262144, M, 4640, 3506, 4640, 3506, 0x81492251, 3, 3, 1, 2000, 244, 1000000000, 10000, 3, 48, 12, 3.8f, 3.8f, {19, 30, 40, 19, 19, 19}},
    {Family::Sony14, "ProdSony13", 32842432, 262144, M, 4640, 3506, 4640, 3506, 0x81692251, 3, 3, 1, 2000, 244, 1000000000, 10000, 3, 48, 12, 3.8f, 3.8f, {19, 30, 40, 19, 19, 19}},
    {Family::Sony15, "ProdSony15", 32545984, 262144, BG, 4640, 3506, 4640, 3506, 0x81492241, 3, 3, 1, 2000, 244, 1000000000, 10000, 3, 48, 12, 3.8f, 3.8f, {19, 30, 40, 19, 19, 19}},
    {Family::Sony16, "ProdSony15", 32842432, 262144, BG, 4640, 3506, 4640, 3506, 0x81692241, 3, 3, 1, 2000, 244, 1000000000, 10000, 3, 48, 12, 3.8f, 3.8f, {19, 30, 40, 19, 19, 19}},
    {Family::Sony17, "ProdSony17", 39702144, 262144, M, 5440, 3648, 5440, 3648, 0x81492659, 4, 2, 2, 5000, 264, 1000000000, 10000, 2, 48, 12, 2.4f, 2.4f, {17, 40, 50, 60, 17, 17}},
    {Family::Sony18, "ProdSony18", 39702144, 262144, M, 5440, 3648, 5440, 3648, 0x83492659, 4, 3, 2, 5000, 264, 1000000000, 10000, 3, 48, 12, 2.4f, 2.4f, {17, 40, 50, 60, 17, 17}},
    {Family::Sony19, "ProdSony19", 39702144, 262144, RG, 5440, 3648, 5440, 3648, 0x81492241, 3, 2, 1, 5000, 264, 1000000000, 10000, 2, 48, 12, 2.4f, 2.4f, {18, 26, 26, 18, 18, 18}},
    {Family::Sony20, "ProdSony19", 39702144, 262144, RG, 5440, 3648, 5440, 3648, 0x81492649, 4, 2, 2, 5000, 264, 1000000000, 10000, 2, 48, 12, 2.4f, 2.4f, {17, 40, 50, 60, 17, 17}},
    {Family::Sony21, "ProdSony21", 39702144, 262144, RG, 5440, 3648, 5440, 3648, 0x83492649, 4, 3, 2, 5000, 264, 1000000000, 10000, 3, 48, 12, 2.4f, 2.4f, {17, 40, 50, 60, 17, 17}},
    {Family::Sony22, "ProdSony22", 12458944, 262144, RG, 3040, 2048, 3040, 2048, 0x81484249, 2, 2, 0, 5000, 244, 1000000000, 10000, 2, 192, 14, 2.4f, 2.4f, {25, 25, 25, 25, 25, 25}},
    {Family::Sony23, "ProdSony22", 12458944, 262144, RG, 3040, 2048, 3040, 2048, 0x81484649, 2, 2, 0, 5000, 244, 1000000000, 10000, 2, 192, 14, 2.4f, 2.4f, {25, 25, 25, 25, 25, 25}},
    {Family::Sony24, "ProdSony24", 12458944, 262144, M, 3040, 2048, 3040, 2048, 0x81484259, 2, 2, 0, 5000, 244, 1000000000, 10000, 2, 192, 14, 2.4f, 2.4f, {25, 25, 25, 25, 25, 25}},
    {Family::Sony25, "ProdSony24", 12458944, 262144, M, 3040, 2048, 3040, 2048, 0x81484659, 2, 2, 0, 5000, 244, 1000000000, 10000, 2, 192, 14, 2.4f, 2.4f, {25, 25, 25, 25, 25, 25}},
    {Family::Sony26, "ProdSony26", 2461184, 131072, RG, 1280, 960, 1280, 960, 0x85482669, 3, 2, 0, 5000, 105, 1000000000, 10000, 2, 48, 12, 3.75f, 3.75f, {120, 120, 120, 120, 120, 120}},
    {Family::Sony27, "ProdSony27", 780064, 262144, M, 720, 540, 720, 540, 0x81482659, 1, 2, 0, 5000, 100, 1000000000, 1000, 2, 48, 12, 6.9f, 6.9f, {300, 300, 300, 300, 300, 300}},
    {Family::Sony28, "ProdSony28", 4152064, 262144, RG, 1920, 1080, 1920, 1080, 0x85482649, 1, 2, 0, 5000, 244, 1000000000, 10000, 2, 48, 12, 2.9f, 2.9f, {120, 120, 120, 120, 120, 120}},
    {Family::Sony29, "ProdSony29", 4152064, 262144, M, 1920, 1080, 1920, 1080, 0x85482659, 1, 2, 0, 5000, 244, 1000000000, 10000, 2, 48, 12, 2.9f, 2.9f, {120, 120, 120, 120, 120, 120}},
    {Family::Sony30, "ProdSony30", 4152064, 262144, RG, 1920, 1080, 1920, 1080, 0x85482649, 1, 2, 0, 5000, 244, 1000000000, 10000, 2, 48, 12, 3.75f, 3.75f, {120, 120, 120, 120, 120, 120}},
};
// clang-format on
static_assert(std::size(kExpected) == kFamilyCount);

// Colour defaults of the seven families that have them: gains, then the matrix rows.
struct ColorExpected {
    Family eFamily;
    int32_t aGain[3];
    // Nine values, row by row. Each row adds up to about 1, which is a quick check after an edit:
    // 1.568119 - 0.439574 - 0.128545 = 1.
    double aMatrix[9];
};
const ColorExpected kColors[] = {
    {Family::Ccd10, {310, 256, 454}, {1.568119, -0.439574, -0.128545, -0.016967, 1.17203, -0.155063, 0.051713, -0.836313, 1.7846}},
    {Family::Ccd11, {298, 256, 480}, {1.003128, -0.281329, 0.278201, -0.165548, 1.248416, -0.082868, -0.074785, -0.279399, 1.354184}},
    {Family::Ccd12, {298, 256, 480}, {1.003128, -0.281329, 0.278201, -0.165548, 1.248416, -0.082868, -0.074785, -0.279399, 1.354184}},
    {Family::Ccd13, {298, 256, 480}, {1.003128, -0.281329, 0.278201, -0.165548, 1.248416, -0.082868, -0.074785, -0.279399, 1.354184}},
    {Family::Sony02, {425, 256, 433}, {1.242792, -0.148056, -0.094737, -0.408063, 1.540885, -0.132822, -0.125065, -0.458971, 1.584036}},
    {Family::Sony03, {523, 256, 415}, {1.38093, -0.290931, -0.089999, -0.123706, 1.111394, 0.012312, 0.103921, -0.55941, 1.455489}},
    {Family::Sony04, {514, 256, 414}, {1.575507, -0.44845, -0.127056, -0.282863, 1.76596, -0.483097, 0.107493, -0.632901, 1.525408}},
};

// Null means the family has no colour defaults. CheckObject then expects neutral values, which are
// not the same in the helper as in the getters.
const ColorExpected* ColorsOf(Family f) {
    for (const ColorExpected& c : kColors)
        if (c.eFamily == f) return &c;
    return nullptr;
}

bool In(Family f, std::initializer_list<Family> set) { return std::find(set.begin(), set.end(), f) != set.end(); }

// The family macro makes one case per family, each casting to that family's Impl class. A null
// pointer gives false, and so does an object of another family, unless its class derives from the
// one asked for.
bool IsDynamicallyOfFamily(BaseImpl* p, Family f) {
    switch (f) {
#define ORVALIX_TEST_FAMILY_CASE_(F) \
    case Family::F:                  \
        return dynamic_cast<Impl##F*>(p) != nullptr;
        ORVALIX_CAMERA_FAMILIES(ORVALIX_TEST_FAMILY_CASE_)
#undef ORVALIX_TEST_FAMILY_CASE_
    }
    return false;
}

struct CsvRow {
    int nRow;
    std::string family, name;
    uint16_t nPid;
};

// Reads only the first four columns. The cells are indexed without a check, so each data row needs
// at least those four.
std::vector<CsvRow> ReadRows() {
    std::ifstream in(std::string(ORVALIX_TEST_DATA) + "/catalogue_products.csv");
    EXPECT_TRUE(in.good());
    std::vector<CsvRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        // Base 0 accepts hexadecimal and decimal ids alike; the value is then narrowed to the 16
        // bits of a product id.
        rows.push_back({std::stoi(cells[0]), cells[1], cells[2], static_cast<uint16_t>(std::stoul(cells[3], nullptr, 0))});
    }
    return rows;
}

// An unknown name records a failure but still has to return a reference, so the first entry is
// handed back. Mismatches reported after that failure are only its consequence.
const Expected& ExpectedOf(const std::string& family) {
    for (const Expected& e : kExpected)
        if (family == FamilyName(e.eFamily)) return e;
    ADD_FAILURE() << "no expectation for " << family;
    return kExpected[0];
}

// A camera is given back through Close(), not through delete. unique_ptr skips the deleter for
// null, so a failed open needs no special handling.
struct Closer {
    void operator()(BaseImpl* p) const { p->Close(); }
};
using CameraPtr = std::unique_ptr<BaseImpl, Closer>;

// The id ends in the product id written in decimal: 0x0D84 is 3460 and gives "vx-1-2-1351-3460". A
// prefix goes in front of the whole id. The result is null when the open fails, so callers assert
// on it before use.
CameraPtr OpenPid(uint16_t nPid, const char* pszPrefix = "") {
    char szId[64];
    std::snprintf(szId, sizeof szId, "%svx-1-2-1351-%u", pszPrefix, nPid);
    return CameraPtr(OpenById(szId));
}

// The family constants come from e and the record of the opened row from row; the two must stay
// apart because both rows of a USB pair share one e. A failed ASSERT leaves only this function, so
// the calling loop goes on with the next row.
void CheckObject(BaseImpl* p, const Expected& e, const ProductEntry& row) {
    const Family f = e.eFamily;
    SCOPED_TRACE(FamilyName(f));
    ASSERT_TRUE(IsDynamicallyOfFamily(p, f));
    // The handle is the object's address; the three parts are wired.
    EXPECT_EQ(static_cast<void*>(p->Handle()), static_cast<void*>(dynamic_cast<IOrvalix*>(p->Handle())));
    ASSERT_NE(p->pUsbDevice, nullptr);
    ASSERT_NE(p->pHelper, nullptr);
    // Casting each part back to BaseImpl must give p itself, which shows that the device and
    // helper parts belong to the camera object rather than being allocated on their own.
    EXPECT_EQ(dynamic_cast<BaseImpl*>(p->pUsbDevice), p);
    EXPECT_EQ(dynamic_cast<BaseImpl*>(p->pHelper), p);

    // Camera object.
    EXPECT_EQ(p->pModelInfoV2, row.pModelV2);
    // Same address, not just equal values: the object refers to the product line's table and holds
    // no copy.
    EXPECT_EQ(p->pResolutions, ProductLineOf(f).sizes.data());
    EXPECT_EQ(p->pResolutions[0].nWidth, e.nFirstW);
    EXPECT_EQ(p->pResolutions[0].nHeight, e.nFirstH);
    EXPECT_EQ(p->bKeyName, 0);

    // Device part.
    CEzusb& d = *p->pUsbDevice;
    EXPECT_EQ(d.nTransferSize, e.nTransferBytes);
    EXPECT_EQ(d.nEndpoint, IsSonyBoard(f) ? 1 : 2);
    EXPECT_EQ(d.pModelInfo, row.pModelV2);
    EXPECT_FALSE(d.HasHandle());  // nothing opened, nothing sent
    EXPECT_EQ(d.bOpened.load(), 0);
    // These range tests depend on the Family enumerators being declared in order, CCD first, then
    // CMOS, then Sony. A family inserted elsewhere would be checked against the wrong device
    // class.
    if (f <= Family::Ccd14) {
        ASSERT_NE(dynamic_cast<CEzusbCcd*>(&d), nullptr);
        // Only Ccd01 and Ccd02 expect 0; from Ccd03 on the value is 1.
        EXPECT_EQ(dynamic_cast<CEzusbCcd&>(d).bPackedRegWrite, f >= Family::Ccd03 ? 1 : 0);
    } else if (f <= Family::Cmos13) {
        EXPECT_NE(dynamic_cast<CEzusbCmos*>(&d), nullptr);
        // Passing the first cast is not enough: a CMOS family must not be given the Sony device
        // part.
        EXPECT_EQ(dynamic_cast<CEzusbSony*>(&d), nullptr);
    } else {
        EXPECT_NE(dynamic_cast<CEzusbSony*>(&d), nullptr);
    }
    EXPECT_EQ(d.nRevision.load(), In(f, {Family::Sony05, Family::Sony06, Family::Sony10, Family::Sony11}) ? 1 : 0);

    // Helper part.
    PLHlperBase& h = *p->pHelper;
    // These three families differ from the others in two start values checked below, the soft
    // curve and the trigger exposure time.
    const bool bSony0204 = In(f, {Family::Sony02, Family::Sony03, Family::Sony04});
    // OpenPid passes no key root, so there is no settings path. The path itself is tested with the
    // open flag further down.
    EXPECT_EQ(h.pKey, nullptr);
    EXPECT_EQ(h.nBayer, e.nBayer);
    EXPECT_EQ(h.nMaxWidth, e.nMaxW);
    EXPECT_EQ(h.nMaxHeight, e.nMaxH);
    EXPECT_EQ(h.bTempTintMode, 1);
    EXPECT_EQ(h.bSoftCurve, bSony0204 ? 1 : 0);
    // Compared with e and not with row.pModelV2->nFlag, which differs from it on a USB 2.0 row.
    EXPECT_EQ(h.nModelFlags, e.nFlag);
    EXPECT_EQ(h.nResolutionCount, e.nResCount);
    EXPECT_EQ(h.nMaxSpeed, e.nMaxSpeed);
    EXPECT_EQ(h.nFanLevels, e.nFans);
    EXPECT_EQ(h.nFanSpeed.load(), e.nFans);
    EXPECT_EQ(h.nFrameBytes, e.nFrameBytes);
    EXPECT_EQ(h.bDefaultHcg, f == Family::Sony12 ? 0 : 1);  // the pipeline option
    EXPECT_EQ(h.nGainMin, 100);
    EXPECT_EQ(h.nGainMax, e.nGainMax);
    EXPECT_EQ(h.nGainDefault, 100);
    EXPECT_EQ(h.nExpoMin, e.nExpoMin);
    EXPECT_EQ(h.nExpoMax, e.nExpoMax);
    EXPECT_EQ(h.nExpoDefault, e.nExpoDef);
    EXPECT_EQ(h.nExpoTime.load(), e.nExpoDef);
    EXPECT_EQ(h.nTriggerExpoTime.load(), bSony0204 ? 2000000u : 5000000u);
    EXPECT_EQ(h.nAeMaxExpoTime.load(), 350000u);
    EXPECT_EQ(h.nAeMaxGain.load(), 500);
    EXPECT_EQ(h.nSpeed.load(), e.nSpeed);
    EXPECT_EQ(h.nTecTarget.load(), 0);
    EXPECT_EQ(h.nResIndex, 0u);
    // The starting frame is the first entry of the size table, not the maximum, so Sony12 starts
    // at 3704 wide although nMaxWidth is 4096.
    EXPECT_EQ(h.nFrameWidth, e.nFirstW);
    EXPECT_EQ(h.nFrameHeight, e.nFirstH);
    EXPECT_EQ(h.nBlackLevel.load(), e.nBlack);
    // Ccd14 shares flag bit 0x100000000 with Ccd11 to Ccd13 but starts in RAW8, so the start
    // format cannot be derived from that bit.
    EXPECT_EQ(h.nPixelFormat.load(), In(f, {Family::Ccd11, Family::Ccd12, Family::Ccd13}) ? PIXFMT_GMCY8 : PIXFMT_RAW8);
    const ColorExpected* pColor = ColorsOf(f);
    // Without colour defaults the helper starts at 256 for each channel, the value that the middle
    // gain has in every kColors entry.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.aInitWBGain[i], pColor ? pColor->aGain[i] : 256);
    // Every family starts with the 8-bit record: no family starts in a deep raw format.
    EXPECT_NE(h.pPipeline8, nullptr);
    EXPECT_EQ(h.pPipeline16, nullptr);
    EXPECT_EQ(IspLutBitsOf(f), e.nLutBits);

    // Information answers.
    unsigned int nMin = 0, nMax = 0, nDef = 0;
    EXPECT_EQ(p->get_ExpTimeRange(&nMin, &nMax, &nDef), S_OK);
    EXPECT_EQ(nMin, e.nExpoMin);
    EXPECT_EQ(nMax, e.nExpoMax);
    EXPECT_EQ(nDef, e.nExpoDef);
    // Each output pointer is optional here, and leaving out all three is still a success.
    EXPECT_EQ(p->get_ExpTimeRange(nullptr, nullptr, nullptr), S_OK);
    unsigned short nGMin = 0, nGMax = 0, nGDef = 0;
    EXPECT_EQ(p->get_ExpoAGainRange(&nGMin, &nGMax, &nGDef), S_OK);
    EXPECT_EQ(nGMin, 100);
    EXPECT_EQ(nGMax, e.nGainMax);
    EXPECT_EQ(nGDef, 100);
    const unsigned nPreview = row.pModelV2->nPreviewCount;
    for (unsigned i = 0; i < nPreview; ++i) {
        float x = 0, y = 0;
        ASSERT_EQ(p->get_PixelSize(i, &x, &y), S_OK);
        const ResolutionEntry& r = p->pResolutions[i];
        // The ratio scales the base pixel size: with a base of 3.75, a ratio of 2/1 would give
        // 7.5. Both axes use the same ratio.
        EXPECT_FLOAT_EQ(x, e.fPx * static_cast<float>(r.nRatioNumerator) / static_cast<float>(r.nRatioDenominator));
        EXPECT_FLOAT_EQ(y, e.fPy * static_cast<float>(r.nRatioNumerator) / static_cast<float>(r.nRatioDenominator));
    }
    float x = -1;
    // nPreview is the first index out of range. The index is judged before the pointers: a bad
    // index gives E_INVALIDARG even with both pointers null, and E_POINTER needs a good index.
    EXPECT_EQ(p->get_PixelSize(nPreview, &x, nullptr), E_INVALIDARG);
    EXPECT_EQ(p->get_PixelSize(nPreview, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(p->get_PixelSize(0, nullptr, nullptr), E_POINTER);
    // A rejected call must leave the caller's output alone, so the -1 set before it is still
    // there.
    EXPECT_EQ(x, -1);
    const int aAt[6] = {0, 1, 2, 3, 4, 7};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(p->GetMaxFrameRateAt(aAt[k]), e.aFps[k]) << "index " << aAt[k];
    EXPECT_EQ(p->GetMaxFrameRate(), e.aFps[0]);
    // Left without initial values on purpose of the check below: the getters have to write every
    // element themselves, zeros included.
    double aMatrix[9];
    int aGain[3];
    EXPECT_EQ(p->get_DefColorMatrix(aMatrix), S_OK);
    EXPECT_EQ(p->get_DefInitWBGain(aGain), S_OK);
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(aMatrix[i], pColor ? pColor->aMatrix[i] : 0.0);
    // The getter reports 0 for a family without defaults, while the helper's own gains are 256 in
    // that case. A caller cannot take the getter's zeros as the gains in use.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(aGain[i], pColor ? pColor->aGain[i] : 0);
    EXPECT_EQ(p->get_DefColorMatrix(nullptr), E_POINTER);
    EXPECT_EQ(p->get_DefInitWBGain(nullptr), E_POINTER);
}

TEST(Factories, EveryRowOpensIntoItsFamilyObject) {
    const auto rows = ReadRows();
    ASSERT_EQ(rows.size(), 87u);
    const auto table = ProductTable();
    for (const CsvRow& r : rows) {
        SCOPED_TRACE("row " + std::to_string(r.nRow) + " " + r.name);
        const Expected& e = ExpectedOf(r.family);
        const ProductEntry& row = table[static_cast<size_t>(r.nRow)];
        // The camera is closed at the end of each pass, before the next row is opened.
        CameraPtr p = OpenPid(r.nPid);
        ASSERT_NE(p, nullptr);
        // Ties the CSV row to the table row by name before the object is checked, so a shifted
        // table stops here instead of giving a long list of mismatches.
        ASSERT_STREQ(row.pModelV2->pName, r.name.c_str());
        CheckObject(p.get(), e, row);
        // The camera object keeps the family's first row's name for the settings key.
        EXPECT_STREQ(ProductLineOf(e.eFamily).pszName, e.pszName);
    }
}

TEST(Factories, PairRowsBuildTheSameObjectButForTheModelRecord) {
    const auto table = ProductTable();
    for (size_t i = 0; i + 1 < table.size(); ++i) {
        const ProductEntry& a = table[i];
        const ProductEntry& b = table[i + 1];
        // Neighbours with the same factory are taken as a pair. The two flag checks then require
        // the USB 3 row to come first.
        if (a.pfnCreate != b.pfnCreate) continue;
        SCOPED_TRACE(a.pModelV2->pName);
        EXPECT_TRUE(a.pModelV2->nFlag & MFLAG_USB3);
        EXPECT_TRUE(b.pModelV2->nFlag & MFLAG_USB2);
        CameraPtr p3 = OpenPid(a.nPid), p2 = OpenPid(b.nPid);
        ASSERT_NE(p3, nullptr);
        ASSERT_NE(p2, nullptr);
        // typeid of the dereferenced pointers compares the classes of the actual objects, not the
        // BaseImpl type of the pointers.
        EXPECT_EQ(typeid(*p3), typeid(*p2));
        EXPECT_EQ(p3->pModelInfoV2, a.pModelV2);
        EXPECT_EQ(p2->pModelInfoV2, b.pModelV2);
        EXPECT_EQ(p2->pUsbDevice->pModelInfo, b.pModelV2);
        // IsUsb3() follows the opened row, although both helpers hold the same nModelFlags. Code
        // that needs to tell the two connections apart must therefore not test MFLAG_USB3 in
        // nModelFlags.
        EXPECT_TRUE(p3->pHelper->IsUsb3());
        EXPECT_FALSE(p2->pHelper->IsUsb3());
        // The helper keeps the USB 3 row's flag word also for the USB 2.0 row.
        EXPECT_EQ(p2->pHelper->nModelFlags, p3->pHelper->nModelFlags);
        EXPECT_EQ(p2->pHelper->nModelFlags, a.pModelV2->nFlag);
        EXPECT_EQ(p2->pUsbDevice->nTransferSize, p3->pUsbDevice->nTransferSize);
        EXPECT_EQ(p2->pResolutions, p3->pResolutions);
    }
}

TEST(Factories, Sony12UsbTwoRowKeepsTheUsbThreeFlagWordAndItsLargestSize) {
    CameraPtr p = OpenPid(0x0D85);
    ASSERT_NE(p, nullptr);
    // The record's word and the helper's differ in two bits: 0x709 has 0x100 where 0x649 has 0x40.
    EXPECT_EQ(p->pModelInfoV2->nFlag, 0x87694709u);
    EXPECT_EQ(p->pHelper->nModelFlags, 0x87694649u);
    EXPECT_EQ(p->pHelper->nMaxWidth, 4096u);
    EXPECT_EQ(p->pHelper->nFrameWidth, 3704u);
}

// Calls the factory directly instead of going through an id, because only then can the key root
// and the raw open flag be chosen freely.
TEST(Factories, OpenFlagKeepsOnlyItsLowByteAndKeyRootMakesTheKeyPath) {
    const ProductEntry* pRow = FindProduct(0x0D84);
    ASSERT_NE(pRow, nullptr);
    struct Case {
        // Null and the empty string both mean that no settings path is made.
        const char* pszKey;
        // Only the low byte counts: 0x100 becomes 0 although it is not zero, and 0x101 becomes 1.
        int nOpenFlag;
        uint8_t bTempTint;
        bool bKeyPath;
    } kCases[] = {{nullptr, 0x100, 0, false}, {"", 0x101, 1, false}, {"Root", 1, 1, true}, {"Root", 0, 0, true}};
    for (const Case& c : kCases) {
        CameraPtr p(pRow->pfnCreate("vx-1-2-1351-3460", c.pszKey, c.nOpenFlag, pRow->pModelV2));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pHelper->bTempTintMode, c.bTempTint);
        if (c.bKeyPath) {
            // The path is the root, a backslash and the product line's name, here "ProdSony12".
            EXPECT_STREQ(p->szKeyName, "Root\\ProdSony12");
            // The helper points into the camera object's own buffer, so the path is valid only as
            // long as the camera is open.
            EXPECT_EQ(p->pHelper->pKey, p->szKeyName);
        } else {
            EXPECT_EQ(p->pHelper->pKey, nullptr);
        }
    }
    // A leading "$" turns the temperature and tint mode off, which is otherwise 1 for an id opened
    // this way. It is removed before the id is stored in the device part.
    CameraPtr p = OpenPid(0x0D84, "$");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pHelper->bTempTintMode, 0);
    EXPECT_STREQ(p->pUsbDevice->szId, "vx-1-2-1351-3460");
}

}  // namespace
}  // namespace orvalix

namespace orvalix {
namespace {

// Resident bytes of this process.
size_t ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    // The second number in statm is the count of resident pages; the first, the total size, is
    // read only to get past it.
    size_t nPages = 0, nResident = 0;
    in >> nPages >> nResident;
    // Counts a page as 4096 bytes.
    return nResident * 4096;
}

TEST(Factories, OpeningTheLargestSensorLeavesItsFrameBuffersUntouched) {
    const size_t nBefore = ResidentBytes();
    // Allocated memory becomes resident only when it is touched, so 3 x 39,702,144 = 119,106,432
    // bytes can be reserved here with hardly any growth. Clearing or filling the buffers during
    // the open would show up.
    CameraPtr p = OpenPid(0x0D86);  // Sony01: three raw frame buffers of 39,702,144 bytes
    ASSERT_NE(p, nullptr);
    const size_t nAfter = ResidentBytes();
    // The limit is 41,943,040 bytes, a little more than one buffer and far less than two. The min
    // keeps the unsigned difference at 0 when resident memory shrinks during the open; otherwise
    // it would wrap to a huge number and fail.
    EXPECT_LT(nAfter - std::min(nAfter, nBefore), size_t{40} << 20) << nBefore << " -> " << nAfter;
}

}  // namespace
}  // namespace orvalix
