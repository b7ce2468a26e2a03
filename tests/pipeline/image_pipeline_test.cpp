/*
 * Whole pipelines are created without a camera, as 8-bit or 16-bit records, and driven through
 * their setters. A setter limits its input, stores it in the shared parameters and rebuilds the
 * tables that depend on it, so the tests look at both sides: ParamLoad for the stored value, and
 * the table itself under LockTablesShared. Snapshots exported from one record seed another of a
 * different sample width. Further tests cover buffers allocated on first use, the OpenCL part when
 * no runtime is loaded, the camera's table hooks, and a reader running against a thread that
 * changes settings.
 */
#include "pipeline/image_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "pipeline/pipeline_tables.h"

namespace orvalix {
namespace {

using Pipe8 = ImagePipeline<uint8_t>;
using Pipe16 = ImagePipeline<uint16_t>;

// The model supports 8-bit and 12-bit raw, so a Pipe8 record works at 8 bits and a Pipe16 record
// at 12, while both report a maximum of 12. bTempTint chooses between temperature/tint and
// RGB-gain white balance.
PipelineConfig MakeConfig(bool bColor, bool bTempTint, int32_t w = 640, int32_t h = 480) {
    PipelineConfig c;
    c.nModelFlags = (bColor ? 0 : MFLAG_MONO) | MFLAG_RAW12;
    c.bTempTintMode = bTempTint;
    c.aFormatSupported[PIXFMT_RAW8] = 1;
    c.aFormatSupported[PIXFMT_RAW12] = 1;
    c.nWidth = c.nOutWidth = c.nMaxWidth = w;
    c.nHeight = c.nOutHeight = c.nMaxHeight = h;
    c.nMinGain = 100;
    c.nMaxGain = 800;
    // The starting gain and exposure differ from both limits, so the tests can tell that a new
    // record took them from the configuration.
    c.nGain = 150;
    c.nMinExpoTime = 400;
    c.nMaxExpoTime = 15000000;
    c.nExpoTime = 85000;
    return c;
}

// A snapshot with every field away from its default.
PipelineParams NonDefaultParams() {
    PipelineParams p = DefaultParams(true, true);
    // The top two bits are left clear because they belong to the record's workers and wouldn't
    // survive being applied.
    p.nProcFlags = 0x2b;
    p.nAeTarget = 99;
    p.nAeGain = 321;
    p.bAutoExpo = 0;
    p.nExpoTime = 12345;
    p.nHue = -40;
    p.nSaturation = 200;
    p.nBrightness = 12;
    p.nContrast = -30;
    p.nGamma = 140;
    p.bChrome = 1;
    p.nFlip = FLIP_MIRROR | FLIP_VERTICAL;
    p.nTemp = 4200;
    p.nTint = 1300;
    const uint8_t lo[4] = {10, 20, 30, 40}, hi[4] = {200, 210, 220, 230};
    std::memcpy(p.aLevelLow, lo, 4);
    std::memcpy(p.aLevelHigh, hi, 4);
    p.rcAe = {1000000, 2000000, 3000000, 4000000};
    p.rcAwb = {5000000, 5000000, 9000000, 9000000};
    // The left edge does not fall on a whole pixel: at width 640 it is 6.4, which rounds to 6. The
    // pixel form therefore moves it to 93750 on export.
    p.rcAbb = {100000, 200000, 8000000, 7000000};
    p.bVignetEnable = 1;
    p.dVignetAmount = 0.5;
    p.dVignetMidPoint = 0.2;
    p.nHz = HZ_50;
    p.nOrientFlags = ORIENT_NEGATIVE | ROT_180;
    return p;
}

TEST(ImagePipeline, DefaultsAfterCreation) {
    // Expected values by mode: chrome is on for mono alone, auto exposure is off in RGB-gain mode,
    // and unity gain is 256 in temperature/tint mode but 128 in RGB-gain mode.
    struct Case {
        bool bColor, bTempTint;
        int32_t bChrome, bAutoExpo, nGain;
    };
    const Case cases[] = {
        {false, true, 1, 1, 256},
        {true, true, 0, 1, 256},
        {true, false, 0, 0, 128},
    };
    for (const Case& c : cases) {
        auto p = Pipe8::Create(MakeConfig(c.bColor, c.bTempTint), nullptr);
        ASSERT_TRUE(p);
        const PipelineParams s = LoadParams(p->params);
        EXPECT_EQ(s.nHue, 0);
        EXPECT_EQ(s.nSaturation, 128);
        EXPECT_EQ(s.nBrightness, 0);
        EXPECT_EQ(s.bChrome, c.bChrome);
        EXPECT_EQ(s.nTemp, 6503);
        EXPECT_EQ(s.nTint, 1000);
        EXPECT_EQ(s.nProcFlags, 0x3f);
        EXPECT_EQ(s.nAeTarget, 120);
        EXPECT_EQ(s.nHz, HZ_DC);
        EXPECT_EQ(s.bAutoExpo, c.bAutoExpo);
        EXPECT_EQ(s.nAeGain, 150);
        EXPECT_EQ(s.nExpoTime, 85000);
        if (c.bColor) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(p->aWbGain[i], c.nGain);
        }
        EXPECT_EQ(p->bWbLutActive.load(), 0);
        // The default rectangle runs from 4/10 to 6/10 of each side: 0.4 x 640 = 256 and 0.6 x 480
        // = 288.
        EXPECT_EQ(p->rcAePix.left, 256);
        EXPECT_EQ(p->rcAePix.bottom, 288);
        EXPECT_EQ(p->lastGain, 150);
        EXPECT_EQ(p->aeMaxExpoTime, 15000000u);
        EXPECT_EQ(p->nBits, 8);
        EXPECT_EQ(p->nMaxBits, 12);
        // Large per-pixel buffers wait for their stage.
        EXPECT_EQ(p->pVignetRadius, nullptr);
        EXPECT_EQ(p->pWork, nullptr);
        EXPECT_EQ(p->pRotateScratch, nullptr);
    }
}

TEST(ImagePipeline, CreationRefusesEmptySizesAndSetsConvGainBit) {
    EXPECT_EQ(Pipe8::Create(MakeConfig(true, true, 0, 480), nullptr), nullptr);
    EXPECT_EQ(Pipe16::Create(MakeConfig(true, true, 640, 0), nullptr), nullptr);

    PipelineConfig c = MakeConfig(true, true);
    c.nModelFlags |= MFLAG_CG;
    c.bConvGain = true;
    auto p = Pipe16::Create(c, nullptr);
    ASSERT_TRUE(p);
    EXPECT_EQ(ParamLoad(p->params.nOrientFlags), ORIENT_CONV_GAIN);
    EXPECT_EQ(p->nBits, 12);
    EXPECT_TRUE(p->bConvGainCapable);
    // bConvGain stays true here. Without the model flag it is ignored and the orientation bit
    // stays clear.
    c.nModelFlags &= ~MFLAG_CG;
    auto q = Pipe16::Create(c, nullptr);
    EXPECT_EQ(ParamLoad(q->params.nOrientFlags), 0u);
}

TEST(ImagePipeline, CapabilityBytesFromModelFlags) {
    PipelineConfig c = MakeConfig(true, true);
    c.nModelFlags |= MFLAG_RAWCONV | MFLAG_HZ;
    c.bNewRevision = true;
    c.nOutFormat = 99;  // unknown: the record falls back to 24-bit RGB
    auto p = Pipe8::Create(c, nullptr);
    EXPECT_TRUE(p->bCameraIsp);
    EXPECT_TRUE(p->bCameraBlackLevel);
    EXPECT_TRUE(p->bHzCapable);
    EXPECT_EQ(p->nOutFormat, uint32_t(OUTFMT_RGB24));
    EXPECT_EQ(p->nOutBytes, 3);
    // The new-revision setting is still on, yet the black-level capability goes away too: it
    // depends on the model's raw-conversion flag as well.
    c.nModelFlags &= ~MFLAG_RAWCONV;
    auto q = Pipe8::Create(c, nullptr);
    EXPECT_FALSE(q->bCameraIsp);
    EXPECT_FALSE(q->bCameraBlackLevel);
}

TEST(ImagePipeline, ApplyParamsClampsAndMapsRectangles) {
    auto p = Pipe8::Create(MakeConfig(true, true), nullptr);
    PipelineParams in = DefaultParams(true, true);
    in.nAeTarget = 5;
    in.nHue = 500;
    in.nGamma = 10;
    in.dVignetAmount = 250.0;
    in.dVignetMidPoint = std::numeric_limits<double>::quiet_NaN();
    in.rcAbb = {5, 5, 5, 9};
    // Both axes are reversed, and the vertical values also lie outside the normalised range, so a
    // single rectangle exercises ordering and clamping together.
    in.rcAe = {6000000, 12000000, 4000000, -5};
    ASSERT_EQ(Pipe8::ApplyParams(p.get(), &in), 1);
    const PipelineParams s = LoadParams(p->params);
    EXPECT_EQ(s.nAeTarget, 16);
    EXPECT_EQ(s.nHue, 180);
    EXPECT_EQ(s.nGamma, 20);
    EXPECT_EQ(s.dVignetAmount, 100.0);
    EXPECT_EQ(s.dVignetMidPoint, 0.125);
    EXPECT_EQ(s.rcAbb.left, NORM_RECT_LO);
    // The stored rectangle keeps the caller's numbers. Correction happens in the pixel copy, so
    // code that addresses pixels has to use rcAePix and not params.rcAe.
    EXPECT_EQ(s.rcAe.top, 12000000);
    // The mapping orders and clamps the AE rectangle; a negative bottom lands on the nearest
    // border, the first row.
    EXPECT_EQ(p->rcAePix.left, 256);
    EXPECT_EQ(p->rcAePix.right, 384);
    // 12000000 lies beyond the last row and is limited to 479, -5 is limited to 0, and then the
    // two are put in order.
    EXPECT_EQ(p->rcAePix.top, 0);
    EXPECT_EQ(p->rcAePix.bottom, 479);
    EXPECT_EQ(p->rcAbbPix.left, 256);

    // The static entry points return 0 for a missing record or a missing struct, and 1 on success.
    EXPECT_EQ(Pipe8::ApplyParams(nullptr, &in), 0);
    EXPECT_EQ(Pipe8::ApplyParams(p.get(), nullptr), 0);
    PipelineParams out;
    EXPECT_EQ(Pipe8::ExportParams(nullptr, &out), 0);
    EXPECT_EQ(Pipe8::ExportParams(p.get(), nullptr), 0);
}

TEST(ImagePipeline, ApplyParamsKeepsTheRecordsWorkerBits) {
    auto p = Pipe8::Create(MakeConfig(true, true), nullptr);
    PipelineParams in = DefaultParams(true, true);
    // Bits 0x40 and 0x80 are not taken from the caller. The record has neither set, so 0xFF is
    // stored as 0x3f.
    in.nProcFlags = 0xFF;
    Pipe8::ApplyParams(p.get(), &in);
    EXPECT_EQ(ParamLoad(p->params.nProcFlags), 0x3f);

    ParamStore(p->params.nProcFlags, 0xFF);  // as after a worker start
    in.nProcFlags = 0x3f;
    Pipe8::ApplyParams(p.get(), &in);
    EXPECT_EQ(ParamLoad(p->params.nProcFlags), 0xFF);
    // The record's 0xC0 is combined with the caller's low six bits: 0xC0 | 0x01 = 0xC1. Losing
    // those bits here would make running workers look stopped.
    in.nProcFlags = 0x01;
    Pipe8::ApplyParams(p.get(), &in);
    EXPECT_EQ(ParamLoad(p->params.nProcFlags), 0xC1);
}

TEST(ImagePipeline, SnapshotTravelsBetweenInstancesUnchanged) {
    for (bool bTempTint : {true, false}) {
        auto p8 = Pipe8::Create(MakeConfig(true, bTempTint), nullptr);
        PipelineParams in = NonDefaultParams();
        if (!bTempTint) {
            // Three gains share two fields: 200 in the low half of nTemp, 90 in its high half, and
            // 1 in nTint. Lines further down check that they arrive as separate channel gains.
            in.nTemp = 200 + 90 * 65536;
            in.nTint = 1;
        }
        ASSERT_EQ(Pipe8::ApplyParams(p8.get(), &in), 1);
        PipelineParams a, b, c;
        // The first export is the reference, not the input, because rectangles are rounded to
        // pixels once. From then on the conversion is stable: pixel 6 of 640 gives 93750, which
        // maps back to pixel 6, so later trips can be compared byte for byte.
        ASSERT_EQ(Pipe8::ExportParams(p8.get(), &a), 1);

        // The snapshot passed to Create replaces the defaults, which is how settings move to a
        // record with another sample type.
        auto p16 = Pipe16::Create(MakeConfig(true, bTempTint), &a);
        ASSERT_TRUE(p16);
        ASSERT_EQ(Pipe16::ExportParams(p16.get(), &b), 1);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << bTempTint;

        auto back = Pipe8::Create(MakeConfig(true, bTempTint), &b);
        ASSERT_EQ(Pipe8::ExportParams(back.get(), &c), 1);
        EXPECT_EQ(std::memcmp(&a, &c, sizeof a), 0) << bTempTint;

        // Every setting is the one first applied, rectangles through their pixel form.
        EXPECT_EQ(c.nHue, -40);
        EXPECT_EQ(c.nGamma, 140);
        EXPECT_EQ(c.aLevelHigh[3], 230);
        // An exact comparison works because the value is copied as a double and never recomputed.
        EXPECT_EQ(c.dVignetMidPoint, 0.2);
        EXPECT_EQ(c.nOrientFlags, ORIENT_NEGATIVE | ROT_180);
        EXPECT_EQ(back->rcAwbPix.left, p8->rcAwbPix.left);
        EXPECT_EQ(back->rcAbbPix.bottom, p8->rcAbbPix.bottom);
        if (!bTempTint) {
            EXPECT_EQ(c.nTemp, 200 + 90 * 65536);
            EXPECT_EQ(c.nTint, 1);
            EXPECT_EQ(p16->aWbGain[0], 200);
            EXPECT_EQ(p16->aWbGain[1], 90);
            EXPECT_EQ(p16->aWbGain[2], 1);
        } else {
            EXPECT_EQ(c.nTemp, 4200);
            EXPECT_EQ(c.nTint, 1300);
        }
    }
}

TEST(ImagePipeline, RebuildWithoutUnpackClampsStoredGains) {
    auto p = Pipe8::Create(MakeConfig(true, false), nullptr);
    p->aWbGain[0] = 0;
    p->aWbGain[1] = 300;
    p->aWbGain[2] = 77;
    // With false, the gains already in aWbGain are used instead of being unpacked from nTemp and
    // nTint. They are still limited to 1..255, and the lower bound matters because the smallest
    // gain becomes the divisor.
    Pipe8::RebuildTables(p.get(), false);
    EXPECT_EQ(p->aWbGain[0], 1);
    EXPECT_EQ(p->aWbGain[1], 255);
    EXPECT_EQ(p->aWbGain[2], 77);
    EXPECT_EQ(p->bWbLutActive.load(), 1);
    // Smallest channel keeps unity: red (gain 1) is the reference, green 255 x.
    auto lk = p->LockTablesShared();
    EXPECT_EQ(p->WbLut(0)[100], 100);
    EXPECT_EQ(p->WbLut(1)[1], 255);
}

TEST(ImagePipeline, TemperatureTintGainsAndTables) {
    auto p = Pipe16::Create(MakeConfig(true, true), nullptr);
    // Storing the parameter alone changes no table. The rebuild with true then derives the gains
    // from the new temperature and makes the tables from them.
    ParamStore(p->params.nTemp, 3000);
    Pipe16::RebuildTables(p.get(), true);
    int32_t g[3];
    TempTintToGains(3000, 1000, g);
    EXPECT_EQ(p->aWbGain[0], g[0]);
    EXPECT_EQ(p->aWbGain[2], g[2]);
    EXPECT_EQ(p->bWbLutActive.load(), 1);
    auto lk = p->LockTablesShared();
    // 12-bit tables: every entry limited to 4095, also above the depth.
    EXPECT_EQ(p->WbLut(2)[4095], 4095);
    EXPECT_EQ(p->WbLut(2)[65535], 4095);
}

// In these cases the low six bits come from the argument and bit 0x40 is kept from the record. Bit
// 0x80 follows the argument while 0x40 is set: 0x7f with 0x80 gives 0xC0, but 0x3f with 0xFF stays
// 0x3f.
TEST(ImagePipeline, SetPipelineProcessFlagsTable) {
    struct Case {
        uint8_t nStart, nArg, nWant;
    };
    const Case cases[] = {
        {0xFF, 0x01, 0x41}, {0xFF, 0xFF, 0xFF}, {0x3f, 0xFF, 0x3f}, {0x7f, 0x80, 0xC0}, {0x3f, 0x00, 0x00},
    };
    auto p = Pipe8::Create(MakeConfig(true, true), nullptr);
    for (const Case& c : cases) {
        ParamStore(p->params.nProcFlags, c.nStart);
        SetPipelineProcessFlags(p.get(), c.nArg);
        EXPECT_EQ(ParamLoad(p->params.nProcFlags), c.nWant) << int(c.nStart) << "/" << int(c.nArg);
    }
    // A null record is ignored. The sample type is spelled out because it can't be deduced from
    // nullptr.
    SetPipelineProcessFlags<uint16_t>(nullptr, 0xFF);
}

TEST(ImagePipeline, ColourSetters) {
    auto p = Pipe8::Create(MakeConfig(true, true), nullptr);
    // Out-of-range input still counts as success. The values are limited to 180, 0 and 64 before
    // they are stored, so a caller must read them back to learn what is in force.
    EXPECT_EQ(Pipe8::PutHueSatBright(p.get(), 400, -3, 99), 1);
    int32_t v[3];
    ASSERT_EQ(Pipe8::GetHueSatBright(p.get(), v), 1);
    EXPECT_EQ(v[0], 180);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 64);
    {
        // Saturation 0: a colourless matrix; brightness 64 doubles levels in the tone table.
        auto lk = p->LockTablesShared();
        EXPECT_DOUBLE_EQ(p->aHueSatMatrix[3], 0.299);
        // Brightness 64 multiplies by 255 / 127, and 100 x 255 / 127 = 200.8 is truncated to 200.
        EXPECT_EQ(p->ToneLut()[100], 200);
    }
    EXPECT_EQ(Pipe8::PutHueSatBright(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(Pipe8::GetHueSatBright(nullptr, v), 0);

    auto mono = Pipe8::Create(MakeConfig(false, true), nullptr);
    // The call reports 1 on a mono record although the values are dropped, and the neutral 0, 128,
    // 0 are read back.
    EXPECT_EQ(Pipe8::PutHueSatBright(mono.get(), 50, 10, 10), 1);
    Pipe8::GetHueSatBright(mono.get(), v);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 128);
    EXPECT_EQ(v[2], 0);
}

TEST(ImagePipeline, ToneAndLevelSetters) {
    auto p = Pipe8::Create(MakeConfig(true, true), nullptr);
    EXPECT_EQ(Pipe8::PutContrastGamma(p.get(), 500, 200), 1);
    EXPECT_EQ(ParamLoad(p->params.nContrast), 100);
    EXPECT_EQ(ParamLoad(p->params.nGamma), 180);
    EXPECT_EQ(Pipe8::PutContrastGamma(nullptr, 0, 100), 0);

    // Entries 0 to 2 are the colours and entry 3 is luminance. Pair 1 is empty and pair 3 is
    // inverted; each is replaced by 0..255 on its own, without affecting the valid pair 0.
    const uint8_t lo[4] = {16, 50, 0, 7}, hi[4] = {240, 50, 255, 3};
    Pipe8::PutLevelRange(p.get(), lo, hi);
    const PipelineParams s = LoadParams(p->params);
    EXPECT_EQ(s.aLevelLow[0], 16);
    EXPECT_EQ(s.aLevelHigh[0], 240);
    EXPECT_EQ(s.aLevelLow[1], 0);
    EXPECT_EQ(s.aLevelHigh[1], 255);
    EXPECT_EQ(s.aLevelLow[3], 0);
    EXPECT_EQ(s.aLevelHigh[3], 255);
    EXPECT_TRUE(p->LevelRangeInForce());
    {
        // The block releases the lock before the next PutLevelRange, which has to rebuild the same
        // tables. Keeping it on this thread would block that rebuild.
        auto lk = p->LockTablesShared();
        // The tables are ordered differently from the parameters: table 0 is luminance, from entry
        // 3, and table k + 1 belongs to colour k. The range 16..240 is stretched so that 16 gives
        // 0 and 240 gives 255.
        EXPECT_EQ(p->LevelLut(1)[16], 0);    // colour 0
        EXPECT_EQ(p->LevelLut(1)[240], 255);
        EXPECT_EQ(p->LevelLut(0)[77], 77);   // luminance, entry 3: no range
    }
    const uint8_t off[4] = {0, 0, 0, 0}, full[4] = {255, 255, 255, 255};
    Pipe8::PutLevelRange(p.get(), off, full);
    EXPECT_FALSE(p->LevelRangeInForce());
}

TEST(ImagePipeline, VignettingTablesBuiltOnFirstNeed) {
    auto p = Pipe8::Create(MakeConfig(true, true), nullptr);
    // A NaN midpoint is replaced by the default 0.125 and the call still succeeds. Values are
    // stored while the effect is off, but its large buffers aren't allocated.
    EXPECT_EQ(Pipe8::PutVignetting(p.get(), 1.0, std::numeric_limits<double>::quiet_NaN()), 1);
    EXPECT_EQ(ParamLoad(p->params.dVignetMidPoint), 0.125);
    EXPECT_EQ(p->pVignetRadius, nullptr);  // off: nothing built

    p->PutVignetEnable(true);
    {
        auto lk = p->LockTablesShared();
        ASSERT_NE(p->pVignetRadius, nullptr);
        ASSERT_NE(p->pVignetGain, nullptr);
        // The half-diagonal of 640 x 480 is sqrt(320 x 320 + 240 x 240) = 400, and radius 0 needs
        // an entry as well. The corner pixel therefore indexes the last gain.
        EXPECT_EQ(p->nVignetGain, 401u);
        EXPECT_EQ(p->pVignetRadius[0], 400);
        EXPECT_GT(p->pVignetGain[400], 1.0);
    }
    // The limited midpoint is 0.25. Amount 0 rebuilds the gain table as all ones instead of
    // freeing it, since the effect is still enabled.
    EXPECT_EQ(Pipe8::PutVignetting(p.get(), 0.0, 0.3), 1);
    EXPECT_EQ(ParamLoad(p->params.dVignetMidPoint), 0.25);
    auto lk = p->LockTablesShared();
    EXPECT_EQ(p->pVignetGain[400], 1.0);
    EXPECT_EQ(Pipe8::PutVignetting(nullptr, 0.0, 0.1), 0);
}

TEST(ImagePipeline, WorkBuffersBySize) {
    PipelineConfig c = MakeConfig(true, true, 3, 2);
    // The maximum size is larger than the current one, and buffers are sized for it so that a size
    // change or a rotation can reuse them.
    c.nMaxWidth = 5;
    c.nMaxHeight = 3;
    auto p = Pipe8::Create(c, nullptr);
    // An 8-bit record with 24-bit output can write its samples straight out, so asking for a work
    // image returns null. A caller must be ready for that.
    EXPECT_FALSE(p->NeedsWorkImage());
    EXPECT_EQ(p->WorkImage(), nullptr);
    ASSERT_NE(p->AllocWorkBuffer(), nullptr);
    // Largest of 3x2, 2x3, 5x3, 3x5 RGB24 with rows padded to 4 bytes: 3 rows of 16 bytes or 5 of 12.
    EXPECT_EQ(p->nRotateScratch, 60u);

    c.nOutFormat = OUTFMT_RGB24;
    auto q = Pipe16::Create(c, nullptr);
    EXPECT_TRUE(q->NeedsWorkImage());  // 16-bit samples into an 8-bit output
    ASSERT_NE(q->WorkImage(), nullptr);
    EXPECT_EQ(q->nWorkBytes, 2u * 2u * 10u);  // two rows of 3 x 3 samples rounded to 10, two bytes each
    c.nOutFormat = OUTFMT_RGB48;
    auto r = Pipe16::Create(c, nullptr);
    // 48-bit output holds 16-bit samples, so no separate image is needed before conversion.
    EXPECT_FALSE(r->NeedsWorkImage());

    EXPECT_NE(p->DemosaicWork(7, 100), nullptr);
    EXPECT_EQ(p->nDemosaicWork[7], 100u);
    // Slot 7 is accepted and slot 8 is refused with null, not mapped to another slot.
    EXPECT_EQ(p->DemosaicWork(8, 100), nullptr);
}

TEST(ImagePipeline, TeardownWithNeverInitialisedOpenCl) {
    auto p = Pipe16::Create(MakeConfig(true, true), nullptr);
    EXPECT_FALSE(p->IsOclActive());
    const uint64_t none[3] = {0, 0, 0};
    EXPECT_FALSE(p->StartOcl(none));
    // A texture while no runtime is loaded: the OpenCL part is released and the CPU path runs.
    const uint64_t tex[3] = {0x10, 0x20, uint64_t(5) << 32};
    EXPECT_FALSE(p->StartOcl(tex));
    EXPECT_FALSE(p->IsOclActive());
    // The bit depth and size are filled in from the record even though the start failed.
    EXPECT_EQ(p->ocl.nBitDepth, 12u);
    EXPECT_EQ(p->ocl.nWidth, 640u);
    p->UploadOclTables();
    // The flag stays set, so the table change is not lost and can still be uploaded after a later
    // start.
    EXPECT_EQ(p->aOclDirty[OCL_DIRTY_TONE].load(), 1);  // nothing uploaded while inactive
    // The explicit reset runs the teardown inside the test, after the failed start.
    p.reset();

    auto q = Pipe8::Create(MakeConfig(false, true), nullptr);
    q->ocl.Release();
    q.reset();
}

TEST(ImagePipeline, DestructionNormalisesRectanglesIntoParams) {
    // The normalised rectangles left behind match the pixel ones.
    auto p = Pipe8::Create(MakeConfig(true, true, 1004, 10), nullptr);
    // The stored rectangle is overwritten with unrelated values to show that NormaliseAuxRects
    // takes the pixel rectangle as its source and replaces whatever params held.
    ParamStoreRect(p->params.rcAe, {1, 1, 2, 2});
    Pipe8::NormaliseAuxRects(p.get());
    const NormRect r = ParamLoadRect(p->params.rcAe);
    // 0.4 x 1004 = 401.6 rounds to pixel 402, which converts back to 4003984 and not to the
    // 4000000 it started from. Adding 502, half the width, rounds to nearest, and the ull suffix
    // is needed because 402 x 10000000 exceeds a signed 32-bit integer.
    EXPECT_EQ(r.left, static_cast<int32_t>((402ull * 10000000 + 502) / 1004));
    Pipe8::NormaliseAuxRects(nullptr);
}

TEST(ImagePipeline, SettingsReappliedByTheHelper) {
    auto p = Pipe8::Create(MakeConfig(true, true), nullptr);
    // Method 4 is not accepted and is stored as 0.
    p->SetDemosaicMethods(0, 4);
    EXPECT_EQ(p->nDemosaicVideo.load(), 0u);
    EXPECT_EQ(p->nDemosaicStill.load(), 0u);
    p->SetDemosaicMethods(DEMOSAIC_AHD, DEMOSAIC_VNG);
    EXPECT_EQ(p->nDemosaicVideo.load(), uint32_t(DEMOSAIC_AHD));
    EXPECT_EQ(p->nDemosaicStill.load(), uint32_t(DEMOSAIC_VNG));

    p->LimitAutoExpo(350000, 500);
    EXPECT_EQ(p->aeMaxExpoTime, 350000u);
    EXPECT_EQ(p->aeMaxGain, 500);
    // 1000000 is above the current 350000, and a gain of 0 is below the minimum, so neither
    // changes anything.
    p->LimitAutoExpo(1000000, 0);  // only ever lowered
    EXPECT_EQ(p->aeMaxExpoTime, 350000u);
    // 100 is under the minimum exposure of 400 and 50 is under the minimum gain of 100. Such
    // limits are ignored, not raised to the minimum, so the earlier ones stay.
    p->LimitAutoExpo(100, 50);  // not below the minimum
    EXPECT_EQ(p->aeMaxExpoTime, 350000u);
    EXPECT_EQ(p->aeMaxGain, 500);

    // The initial gains act on top of the user gains, which are at unity here. Red is twice the
    // others, so its table maps 100 to 200.
    const int32_t init[3] = {512, 256, 256};
    p->PutInitWbGain(init);
    EXPECT_EQ(p->bWbLutActive.load(), 1);
    {
        auto lk = p->LockTablesShared();
        EXPECT_EQ(p->WbLut(0)[100], 200);
    }
    const double m[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
    p->PutColorMatrix(m, true);
    EXPECT_EQ(p->bColorMatrix.load(), 1);
    auto lk = p->LockTablesShared();
    // Coefficients are fixed point with 14 fractional bits: 2 x 16384 = 32768. Truncation after
    // the product with the hue/saturation matrix may lose one unit.
    EXPECT_NEAR(p->aColorFixed[0], 32768, 1);
    // The table holds sample times coefficient, so the expected value is built from the
    // coefficient actually stored and needs no tolerance.
    EXPECT_EQ(p->ColorTable(0)[10], 10 * p->aColorFixed[0]);
}

// Receives what the camera hooks are given. The lambdas below capture nothing so that they convert
// to function pointers, and they reach this log through the context pointer.
struct IspLog {
    int nMatrix = 0, nWb = 0, nLut = 0;
    int32_t aWb[3] = {};
    uint32_t nLutBits = 0;
    uint16_t nLutTop = 0;
};

TEST(ImagePipeline, OnCameraProcessorGetsTablesThroughHooks) {
    PipelineConfig c = MakeConfig(true, true);
    c.nModelFlags |= MFLAG_RAWCONV;
    auto p = Pipe8::Create(c, nullptr);
    IspLog log;
    // The hooks are installed after Create, so the counts below come from the three explicit
    // updates and not from the initial table build.
    p->pfnIspMatrix.Set([](const double*, void* ctx) { ++static_cast<IspLog*>(ctx)->nMatrix; }, &log);
    p->pfnIspWb.Set(
        [](const int32_t* g, void* ctx) {
            auto* l = static_cast<IspLog*>(ctx);
            ++l->nWb;
            std::copy(g, g + 3, l->aWb);
        },
        &log);
    p->pfnIspLut.Set(
        [](const uint16_t* lut, uint32_t nBits, void* ctx) {
            auto* l = static_cast<IspLog*>(ctx);
            ++l->nLut;
            l->nLutBits = nBits;
            // The table is valid for indices 0 to 2^nBits - 1, so this reads its last entry, 4095
            // at 12 bits.
            l->nLutTop = lut[(1u << nBits) - 1];
        },
        &log);
    p->UpdateColorMatrix();
    p->UpdateToneLut();
    const int32_t g[3] = {512, 256, 256};
    p->PutWbGain(g);
    // Each count is exactly 1: an update reaches its own hook once and doesn't trigger the other
    // two.
    EXPECT_EQ(log.nMatrix, 1);
    EXPECT_EQ(log.nLut, 1);
    EXPECT_EQ(log.nLutBits, 12u);  // the camera's own depth, not the 8-bit record's
    EXPECT_EQ(log.nLutTop, 4095);
    EXPECT_EQ(log.nWb, 1);
    EXPECT_EQ(log.aWb[0], 512);
    EXPECT_EQ(log.aWb[1], 256);
}

}  // namespace
}  // namespace orvalix

namespace orvalix {
namespace {

// A frame reading the tone table under the shared lock while an application thread rebuilds it
// sees either the old or the new table, whole.
TEST(ImagePipelineConcurrency, FrameSeesWholeTablesWhileSettingsChange) {
    // The record starts with contrast 0, which matches table a, so the reader has a valid table to
    // find before the writer makes its first change.
    auto p = Pipe16::Create(MakeConfig(true, true), nullptr);
    std::vector<uint16_t> a(65536), b(65536);
    MakeToneCurve<uint16_t>(a.data(), 12, 65536, 0, 0, 100, nullptr);
    MakeToneCurve<uint16_t>(b.data(), 12, 65536, 100, 0, 100, nullptr);
    // If the two curves were equal, a half-written table could not be told from a whole one and
    // the test would prove nothing.
    ASSERT_NE(a, b);

    std::atomic<bool> bStop{false};
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i) {
            Pipe16::PutContrastGamma(p.get(), (i & 1) ? 100 : 0, 100);
            // Brightness 0 keeps the tone table equal to a or b, and saturation is always written
            // as 128. Hue changes on every pass, which forces further rebuilds while the expected
            // values stay fixed.
            Pipe16::PutHueSatBright(p.get(), i, 128, 0);
        }
        bStop = true;
    });
    int nSeen = 0, nTorn = 0;
    // The second condition guarantees one look at the tables even if the writer finishes before
    // the loop begins.
    while (!bStop || nSeen == 0) {
        // The lock is held for one pass and released at its end, which lets the writer in between
        // passes. The pointer from ToneLut must not be used beyond that.
        auto lk = p->LockTablesShared();
        const uint16_t* t = p->ToneLut();
        // The comparison covers the 4096 entries that 12-bit samples can reach. A table that
        // matches neither curve in full counts as torn.
        const bool bA = std::equal(a.begin(), a.begin() + 4096, t);
        const bool bB = std::equal(b.begin(), b.begin() + 4096, t);
        nTorn += !(bA || bB);
        const PipelineParams s = LoadParams(p->params);
        nTorn += s.nSaturation != 128;
        ++nSeen;
    }
    // The writer uses p, bStop and the stack frame by reference, so it has to finish before they
    // go away. A std::thread destroyed while still joinable would end the program.
    writer.join();
    EXPECT_EQ(nTorn, 0);
}

}  // namespace
}  // namespace orvalix
