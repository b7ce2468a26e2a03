// The construction constants and information answers of the 57 camera families, one row per
// family, plus what follows from the family's product line (name, flag word, sizes, speed, fans).
// Everything the shared family code varies on is read from here at compile time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "catalogue/families.h"
#include "catalogue/product_lines.h"
#include "core/resolution_entry.h"
#include "orvalix.h"

namespace orvalix {

enum class DeviceKind : uint8_t { Ccd, Cmos, Sony };

// Maximum frame rate by resolution index: aAt[i] for i = 0..3, nOther for any other index.
struct FrameRateRule {
    uint32_t aAt[4];
    uint32_t nOther;

    constexpr uint32_t At(int32_t nIndex) const {
        return (nIndex >= 0 && nIndex < 4) ? aAt[nIndex] : nOther;
    }
};

constexpr FrameRateRule Fps(uint32_t n) { return {{n, n, n, n}, n}; }
// n1 at index 1, nElse elsewhere.
constexpr FrameRateRule FpsAt1(uint32_t n1, uint32_t nElse) { return {{nElse, n1, nElse, nElse}, nElse}; }

// A family's own default colour matrix (row-major) and white-balance gains (256 = 1.0).
struct ColorDefaults {
    double aMatrix[9];
    int32_t aGain[3];
};

inline constexpr ColorDefaults kColorCcd10{
    {1.568119, -0.439574, -0.128545, -0.016967, 1.172030, -0.155063, 0.051713, -0.836313, 1.784600}, {310, 256, 454}};
inline constexpr ColorDefaults kColorCcd11{
    {1.003128, -0.281329, 0.278201, -0.165548, 1.248416, -0.082868, -0.074785, -0.279399, 1.354184}, {298, 256, 480}};
inline constexpr ColorDefaults kColorSony02{
    {1.242792, -0.148056, -0.094737, -0.408063, 1.540885, -0.132822, -0.125065, -0.458971, 1.584036}, {425, 256, 433}};
inline constexpr ColorDefaults kColorSony03{
    {1.380930, -0.290931, -0.089999, -0.123706, 1.111394, 0.012312, 0.103921, -0.559410, 1.455489}, {523, 256, 415}};
inline constexpr ColorDefaults kColorSony04{
    {1.575507, -0.448450, -0.127056, -0.282863, 1.765960, -0.483097, 0.107493, -0.632901, 1.525408}, {514, 256, 414}};

// Departures from the common construction values.
enum FamilyQuirk : uint8_t {
    kToneCurve = 0x01,       // tone-curve flag set; 2 s trigger exposure
    kNoPipeOption = 0x02,    // pipeline option 0
    kPackedRegWrite = 0x04,  // CCD register writes take the 5-byte payload form
    kRevisionOne = 0x08,     // the device's revision byte starts at 1 (replaced at open)
    kRawFormat9 = 0x10,      // starts with raw format 9, its only one
};

struct FamilyConstants {
    uint32_t nFrameBytes;
    uint32_t nTransferBytes;
    uint8_t nBayer;  // 0 GBRG, 1 RGGB, 2 BGGR, 3 GRBG, 4 mono
    uint32_t nResolutionCount;
    uint16_t nGainMax;
    uint32_t nExpoMin, nExpoMax, nExpoDefault;
    uint16_t nSpeed;
    FrameRateRule fps;
    uint8_t nQuirks = 0;
    const ColorDefaults* pColor = nullptr;
};

namespace bayer {
inline constexpr uint8_t GBRG = 0, RGGB = 1, BGGR = 2, GRBG = 3, Mono = 4;
}

// clang-format off
inline constexpr FamilyConstants kFamilyConstants[kFamilyCount] = {
// frame bytes, transfer bytes, Bayer, res. count, gain max, exposure min / max / default, speed, fps
    /* Ccd01  */ {308352, 20480, bayer::Mono, 1, 500, 56, 60000000, 13000, 1, Fps(90)},
    /* Ccd02  */ {308352, 40960, bayer::Mono, 1, 500, 126, 240000000, 12000, 1, Fps(15)},
    /* Ccd03  */ {308352, 40960, bayer::Mono, 1, 500, 126, 240000000, 12000, 1, Fps(15), kPackedRegWrite},
    /* Ccd04  */ {616704, 40960, bayer::Mono, 1, 500, 19, 240000000, 12000, 3, Fps(15), kPackedRegWrite},
    /* Ccd05  */ {616704, 40960, bayer::GBRG, 1, 500, 19, 240000000, 12000, 3, Fps(15), kPackedRegWrite},
    /* Ccd06  */ {433604, 95744, bayer::Mono, 1, 500, 203, 3600000000u, 50000, 1, Fps(25), kPackedRegWrite},
    /* Ccd07  */ {433604, 95744, bayer::Mono, 1, 500, 203, 3600000000u, 50000, 1, Fps(25), kPackedRegWrite},
    /* Ccd08  */ {457540, 95744, bayer::Mono, 1, 500, 203, 3600000000u, 50000, 1, Fps(25), kPackedRegWrite},
    /* Ccd09  */ {457540, 95744, bayer::Mono, 1, 500, 203, 3600000000u, 50000, 1, Fps(25), kPackedRegWrite},
    /* Ccd10  */ {457540, 95744, bayer::GBRG, 1, 500, 203, 3600000000u, 50000, 1, Fps(25), kPackedRegWrite, &kColorCcd10},
    /* Ccd11  */ {456044, 95744, bayer::RGGB, 1, 500, 203, 3600000000u, 50000, 1, Fps(25), kPackedRegWrite | kRawFormat9, &kColorCcd11},
    /* Ccd12  */ {456044, 95744, bayer::RGGB, 1, 500, 203, 3600000000u, 50000, 1, Fps(25), kPackedRegWrite | kRawFormat9, &kColorCcd11},
    /* Ccd13  */ {456044, 95744, bayer::RGGB, 1, 500, 203, 3600000000u, 50000, 1, Fps(25), kPackedRegWrite | kRawFormat9, &kColorCcd11},
    /* Ccd14  */ {912088, 95744, bayer::RGGB, 1, 500, 203, 3600000000u, 50000, 3, Fps(25), kPackedRegWrite},
    /* Cmos01 */ {2461184, 81920, bayer::Mono, 2, 1000, 180, 800000000, 85000, 4, FpsAt1(38, 19)},
    /* Cmos02 */ {2461184, 81920, bayer::Mono, 2, 1000, 180, 800000000, 85000, 4, FpsAt1(38, 19)},
    /* Cmos03 */ {2461184, 81920, bayer::Mono, 2, 1000, 180, 800000000, 85000, 4, FpsAt1(38, 19)},
    /* Cmos04 */ {2461184, 81920, bayer::Mono, 2, 1000, 180, 800000000, 85000, 4, FpsAt1(38, 19)},
    /* Cmos05 */ {1230592, 81920, bayer::GBRG, 2, 600, 180, 800000000, 85000, 4, FpsAt1(38, 19)},
    /* Cmos06 */ {2461184, 81920, bayer::GBRG, 2, 1000, 180, 800000000, 85000, 4, FpsAt1(38, 19)},
    /* Cmos07 */ {2461184, 81920, bayer::GBRG, 2, 1000, 180, 800000000, 85000, 4, FpsAt1(38, 19)},
    /* Cmos08 */ {3148288, 65536, bayer::GBRG, 2, 800, 400, 15000000, 85000, 2, {{19, 38, 38, 38}, 38}},
    /* Cmos09 */ {2461184, 81920, bayer::Mono, 2, 1000, 115, 800000000, 85000, 4, FpsAt1(38, 19)},
    /* Cmos10 */ {2461184, 81920, bayer::RGGB, 2, 1000, 115, 800000000, 85000, 4, FpsAt1(38, 19)},
    /* Cmos11 */ {2461184, 32768, bayer::RGGB, 3, 5000, 105, 1000000000, 10000, 2, FpsAt1(53, 26)},
    /* Cmos12 */ {4152064, 131072, bayer::Mono, 1, 5000, 105, 1000000000, 10000, 2, Fps(16)},
    /* Cmos13 */ {4152064, 131072, bayer::RGGB, 1, 5000, 105, 1000000000, 10000, 2, Fps(16)},
    /* Sony01 */ {39702144, 262144, bayer::RGGB, 4, 5000, 264, 3600000000u, 10000, 3, {{17, 40, 50, 60}, 17}},
    /* Sony02 */ {4612864, 122880, bayer::GRBG, 2, 5000, 244, 2000000, 94000, 1, FpsAt1(65, 30), kToneCurve, &kColorSony02},
    /* Sony03 */ {4612864, 122880, bayer::BGGR, 1, 5000, 244, 2000000, 94000, 1, Fps(30), kToneCurve, &kColorSony03},
    /* Sony04 */ {12590080, 196608, bayer::GRBG, 2, 5000, 244, 2000000, 94000, 2, FpsAt1(25, 15), kToneCurve, &kColorSony04},
    /* Sony05 */ {2461184, 262144, bayer::RGGB, 3, 5000, 105, 1000000000, 10000, 2, FpsAt1(120, 60), kRevisionOne},
    /* Sony06 */ {4612864, 262144, bayer::Mono, 1, 5000, 25, 1000000000, 10000, 2, Fps(60), kRevisionOne},
    /* Sony07 */ {4612864, 262144, bayer::Mono, 1, 5000, 25, 1000000000, 10000, 2, Fps(60)},
    /* Sony08 */ {4612864, 122880, bayer::GRBG, 2, 5000, 25, 1000000000, 94000, 1, FpsAt1(65, 30)},
    /* Sony09 */ {4612864, 122880, bayer::GRBG, 2, 5000, 25, 1000000000, 94000, 1, FpsAt1(65, 30)},
    /* Sony10 */ {12458944, 262144, bayer::Mono, 2, 5000, 244, 1000000000, 10000, 2, FpsAt1(25, 15), kRevisionOne},
    /* Sony11 */ {12458944, 262144, bayer::RGGB, 2, 5000, 244, 1000000000, 10000, 2, FpsAt1(25, 15), kRevisionOne},
    /* Sony12 */ {22766592, 262144, bayer::RGGB, 4, 16000, 100, 1000000000, 10000, 2, {{32, 40, 60, 95}, 32}, kNoPipeOption},
    /* Sony13 */ {32545984, 262144, bayer::Mono, 3, 2000, 244, 1000000000, 10000, 3, {{19, 30, 40, 19}, 19}},
    /* Sony14 */ {32842432, 262144, bayer::Mono, 3, 2000, 244, 1000000000, 10000, 3, {{19, 30, 40, 19}, 19}},
    /* Sony15 */ {32545984, 262144, bayer::BGGR, 3, 2000, 244, 1000000000, 10000, 3, {{19, 30, 40, 19}, 19}},
    /* Sony16 */ {32842432, 262144, bayer::BGGR, 3, 2000, 244, 1000000000, 10000, 3, {{19, 30, 40, 19}, 19}},
    /* Sony17 */ {39702144, 262144, bayer::Mono, 4, 5000, 264, 1000000000, 10000, 2, {{17, 40, 50, 60}, 17}},
    /* Sony18 */ {39702144, 262144, bayer::Mono, 4, 5000, 264, 1000000000, 10000, 3, {{17, 40, 50, 60}, 17}},
    /* Sony19 */ {39702144, 262144, bayer::RGGB, 3, 5000, 264, 1000000000, 10000, 2, {{18, 26, 26, 18}, 18}},
    /* Sony20 */ {39702144, 262144, bayer::RGGB, 4, 5000, 264, 1000000000, 10000, 2, {{17, 40, 50, 60}, 17}},
    /* Sony21 */ {39702144, 262144, bayer::RGGB, 4, 5000, 264, 1000000000, 10000, 3, {{17, 40, 50, 60}, 17}},
    /* Sony22 */ {12458944, 262144, bayer::RGGB, 2, 5000, 244, 1000000000, 10000, 2, Fps(25)},
    /* Sony23 */ {12458944, 262144, bayer::RGGB, 2, 5000, 244, 1000000000, 10000, 2, Fps(25)},
    /* Sony24 */ {12458944, 262144, bayer::Mono, 2, 5000, 244, 1000000000, 10000, 2, Fps(25)},
    /* Sony25 */ {12458944, 262144, bayer::Mono, 2, 5000, 244, 1000000000, 10000, 2, Fps(25)},
    /* Sony26 */ {2461184, 131072, bayer::RGGB, 3, 5000, 105, 1000000000, 10000, 2, Fps(120)},
    /* Sony27 */ {780064, 262144, bayer::Mono, 1, 5000, 100, 1000000000, 1000, 2, Fps(300)},
    /* Sony28 */ {4152064, 262144, bayer::RGGB, 1, 5000, 244, 1000000000, 10000, 2, Fps(120)},
    /* Sony29 */ {4152064, 262144, bayer::Mono, 1, 5000, 244, 1000000000, 10000, 2, Fps(120)},
    /* Sony30 */ {4152064, 262144, bayer::RGGB, 1, 5000, 244, 1000000000, 10000, 2, Fps(120)},
};
// clang-format on

constexpr const FamilyConstants& ConstantsOf(Family f) { return kFamilyConstants[static_cast<size_t>(f)]; }

constexpr const ProductLine& ProductLineOf(Family f) {
    for (const ProductLine& line : kProductLines)
        if (line.eFamily == f) return line;
    return kProductLines[0];  // unreachable: every family has a line (checked below)
}

constexpr DeviceKind DeviceOf(Family f) {
    return f >= Family::Sony01 ? DeviceKind::Sony : f >= Family::Cmos01 ? DeviceKind::Cmos : DeviceKind::Ccd;
}

// Bulk IN endpoint number: 0x82 on the CCD and CMOS boards, 0x81 on the Sony boards.
constexpr uint8_t BulkEndpointOf(Family f) { return DeviceOf(f) == DeviceKind::Sony ? 1 : 2; }

// Families with a raw format above 8 bits: they may hold a 16-bit pipeline record.
constexpr bool IsHighBitDepthFamily(Family f) {
    return (ProductLineOf(f).nFlag & (MFLAG_RAW10 | MFLAG_RAW12 | MFLAG_RAW14 | MFLAG_RAW16 | MFLAG_PIXFMT_10)) != 0;
}

constexpr bool IsColorFamily(Family f) { return ConstantsOf(f).nBayer != bayer::Mono; }

// Base-two logarithm of the entry count of the on-camera lookup table.
constexpr uint32_t IspLutBitsOf(Family f) {
    if (!IsHighBitDepthFamily(f)) return 8;
    return (ProductLineOf(f).nFlag & MFLAG_RAW14) ? 14 : 12;
}

// 3 in 8-bit units scaled to the first deeper raw format, on models with a black-level setting.
constexpr uint16_t FirstBlackLevelOf(Family f) {
    const uint64_t nFlag = ProductLineOf(f).nFlag;
    if (!(nFlag & MFLAG_BLACKLEVEL)) return 0;
    if (nFlag & MFLAG_RAW10) return 12;
    if (nFlag & MFLAG_RAW12) return 48;
    if (nFlag & MFLAG_RAW14) return 192;
    if (nFlag & MFLAG_RAW16) return 768;
    return 3;
}

// What a family programs with stand-in values in place of the board or sensor maker's own,
// which are not at hand (marked at the tables), or null when it programs none.
constexpr const char* StandInValuesOf(Family f) {
    if (f >= Family::Ccd01 && f <= Family::Ccd14) return "the CCD board's start-up and timing-generator tables";
    if (f == Family::Cmos01 || f == Family::Cmos02) return "the MT9M034 readout program";
    if (f == Family::Sony02 || f == Family::Sony08 || f == Family::Sony09) return "the IMX185 start-up table";
    return nullptr;
}

// Families whose fan is one on/off register of the bridge.
constexpr bool HasSwitchedFan(Family f) {
    return (f >= Family::Sony05 && f <= Family::Sony11) || (f >= Family::Sony13 && f <= Family::Sony16) ||
           f == Family::Sony19;
}

// Families that restart the sensor in the new output depth when the bit depth changes.
constexpr bool RestartsForBitDepth(Family f) {
    return f == Family::Sony07 || f == Family::Sony17 || f == Family::Sony20 ||
           (f >= Family::Sony22 && f <= Family::Sony26) || (f >= Family::Sony28 && f <= Family::Sony30);
}

// Families whose gain is the CCD front end's code in board register 5.
constexpr bool HasCcdFrontEndGain(Family f) { return f >= Family::Ccd02 && f <= Family::Ccd14; }

constexpr uint32_t TriggerExpoTimeOf(Family f) { return (ConstantsOf(f).nQuirks & kToneCurve) ? 2000000 : 5000000; }

struct SensorSize {
    uint32_t nWidth, nHeight;
};

// The largest width and the largest height over the family's resolutions (not always one row).
constexpr SensorSize LargestSizeOf(Family f) {
    SensorSize s{0, 0};
    for (const ResolutionEntry& e : ProductLineOf(f).sizes) {
        s.nWidth = std::max(s.nWidth, e.nWidth);
        s.nHeight = std::max(s.nHeight, e.nHeight);
    }
    return s;
}

namespace detail {
constexpr bool EveryFamilyHasALine() {
    for (size_t i = 0; i < kFamilyCount; ++i) {
        bool bFound = false;
        for (const ProductLine& line : kProductLines) bFound = bFound || line.eFamily == static_cast<Family>(i);
        if (!bFound) return false;
    }
    return true;
}
constexpr size_t CountHighBitDepthFamilies() {
    size_t n = 0;
    for (size_t i = 0; i < kFamilyCount; ++i) n += IsHighBitDepthFamily(static_cast<Family>(i)) ? 1 : 0;
    return n;
}
// The preview resolutions a model record offers must all have a row in the family's table.
constexpr bool PreviewCountsFitTables() {
    for (const ProductLine& line : kProductLines)
        if (line.nPreviewCount > line.sizes.size()) return false;
    return true;
}
}  // namespace detail

static_assert(detail::EveryFamilyHasALine());
static_assert(detail::CountHighBitDepthFamilies() == 44);
static_assert(detail::PreviewCountsFitTables());

}  // namespace orvalix
