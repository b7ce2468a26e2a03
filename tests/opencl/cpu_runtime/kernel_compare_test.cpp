// The kernel on a CPU OpenCL runtime (through the GL-sharing stand-in) against the CPU pipeline:
// the same record, the same raw frame, the GL image read back and compared with the CPU's RGB24
// image sample by sample. The runtime is loaded once for the process; each record builds the
// program for its own bit depth and Bayer order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "opencl/ocl_pipeline.h"
#include "opencl/ocl_runtime.h"
#include "orvalix.h"
#include "pipeline/image_pipeline.h"
#include "pipeline/process_frame.h"
#include "support/gpu_record_config.h"
#include "support/test_camera.h"

namespace orvalix::ocl {
namespace {

// At 24 pixels an RGB24 row takes 72 bytes, already a multiple of four, so the CPU rows carry no
// padding here. Both sizes are even, which keeps the two-by-two mosaic whole.
constexpr int32_t kW = 24, kH = 16;

// The stand-in's knobs, found in the library the loader opened.
struct Shim {
    // Width, height and a channel switch: 0 gives a texture that StartOcl accepts, 1 gives the
    // sixteen-bit channels it refuses.
    void (*pfnSetTexture)(size_t, size_t, int) = nullptr;
    void (*pfnSetReleaseDelay)(unsigned) = nullptr;
    unsigned (*pfnReleasesDone)() = nullptr;
    // Returns 0 on success and fills width * height * 4 bytes, so the buffer must be sized for
    // four channels.
    int (*pfnReadTexture)(void*) = nullptr;
};

// RTLD_NOLOAD yields a handle only when the library is already in the process, so the first call
// has to come after InitOclFrom. The static is filled once: a call made too early would leave the
// pointers null for the rest of the run. The handle is kept open, so the pointers stay valid.
Shim& TheShim() {
    static Shim s = [] {
        Shim r;
        void* h = dlopen(ORVALIX_OCL_GL_SHIM_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (!h) return r;
        r.pfnSetTexture = reinterpret_cast<void (*)(size_t, size_t, int)>(dlsym(h, "OrvalixGlShimSetTexture"));
        r.pfnSetReleaseDelay = reinterpret_cast<void (*)(unsigned)>(dlsym(h, "OrvalixGlShimSetReleaseDelay"));
        r.pfnReleasesDone = reinterpret_cast<unsigned (*)()>(dlsym(h, "OrvalixGlShimReleasesDone"));
        r.pfnReadTexture = reinterpret_cast<int (*)(void*)>(dlsym(h, "OrvalixGlShimReadTexture"));
        return r;
    }();
    return s;
}

class OclKernelOnCpu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An absent library also gives S_OK, so this check alone does not prove that a runtime is
        // there; the flag checked next does.
        ASSERT_EQ(InitOclFrom(ORVALIX_OCL_GL_SHIM_PATH), S_OK);
        ASSERT_TRUE(IsOclLoaded()) << "the CPU OpenCL runtime (pocl-opencl-icd) is not installed";
    }
    // The shim's state belongs to the process and some tests change it, so each test starts again
    // from the small eight-bit texture and no release delay.
    void SetUp() override {
        ASSERT_TRUE(IsOclLoaded());
        ASSERT_NE(TheShim().pfnReadTexture, nullptr);
        TheShim().pfnSetTexture(kW, kH, 0);
        TheShim().pfnSetReleaseDelay(0);
    }
};

// The third word holds the GL object number in its upper half, here 3, and the renderbuffer flag
// in its lower half, here clear.
const uint64_t kTexture[3] = {0xC0DE, 0xD15B, uint64_t(3) << 32};

// nBayer 4: a mono camera. White-balance gains in RGB units (128 is 1).
PipelineConfig Config(unsigned nBits, uint32_t nBayer) {
    PipelineConfig c = test::GpuRecordConfig(kW, kH, nBits, nBayer);
    c.bTempTintMode = false;
    return c;
}

// A flat mosaic: red, green and blue sites hold their 8-bit value scaled to the depth; mono sites
// hold the grey value.
template <class T>
std::vector<T> FlatMosaic(unsigned nBits, uint32_t nBayer, const unsigned aRgb[3], unsigned nGrey) {
    // One row per Bayer code, indexed by column parity * 2 + row parity; 0 is red, 1 green, 2
    // blue. For code 1 the pixel at x = 1, y = 0 has index 2 and is green, and x = 1, y = 1 has
    // index 3 and is blue.
    static constexpr int aSites[4][4] = {{1, 2, 0, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}};
    std::vector<T> v(size_t(kW) * kH);
    // The factor is 1 at 8 bits, 16 at 12 bits and 256 at 16 bits, so 200 becomes 3200 or 51200.
    // Even 255 * 256 = 65280 fits a 16-bit sample.
    const unsigned nScale = 1u << (nBits - 8);
    // Code 4 has no row in the site table, so the mono test has to come before the lookup.
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            v[size_t(y) * kW + x] = static_cast<T>(
                (nBayer > 3 ? nGrey : aRgb[aSites[nBayer][((x & 1) << 1) | (y & 1)]]) * nScale);
    return v;
}

template <class T>
std::vector<T> RandomFrame(unsigned nBits, uint32_t nSeed) {
    std::mt19937 gen(nSeed);
    // The bounds are inclusive: 0 to 4095 at 12 bits. The distribution works in uint32_t because
    // the standard does not allow it a byte type; the cast loses nothing, as the range already
    // fits T.
    std::uniform_int_distribution<uint32_t> d(0, (1u << nBits) - 1);
    std::vector<T> v(size_t(kW) * kH);
    for (T& s : v) s = static_cast<T>(d(gen));
    return v;
}

template <class T>
using Setting = std::function<void(ImagePipeline<T>&)>;

template <class T>
void Flags(ImagePipeline<T>& rec, uint8_t nOn) {
    // The bits are added to those already set, so a stage switched on earlier stays on. The OR is
    // computed as int, hence the cast back.
    ParamStore(rec.params.nProcFlags, static_cast<uint8_t>(ParamLoad(rec.params.nProcFlags) | nOn));
}

// The stages the table switches on one at a time, by name.
template <class T>
std::vector<std::pair<const char*, Setting<T>>> Settings() {
    // The order matters: the entries are applied to one record in turn, and the two that switch a
    // stage off come last so that they act on a record with everything before them in place.
    return {
        {"defaults", [](ImagePipeline<T>&) {}},
        {"white balance",
         [](ImagePipeline<T>& r) {
             Flags(r, PROC_WB);
             // Red is scaled by 160 / 128 = 1.25 and blue by 96 / 128 = 0.75. The flat mosaic's
             // 200 becomes 250 and its 40 becomes 30, so neither is clipped.
             const int32_t aGain[3] = {160, 128, 96};
             r.PutWbGain(aGain);
         }},
        {"contrast and gamma", [](ImagePipeline<T>& r) { ImagePipeline<T>::PutContrastGamma(&r, 40, 150); }},
        {"levels",
         [](ImagePipeline<T>& r) {
             // All the limits differ from one another, so a channel that took its neighbour's
             // range would show up in the comparison.
             const uint8_t aLow[4] = {10, 20, 30, 15}, aHigh[4] = {240, 230, 220, 235};
             ImagePipeline<T>::PutLevelRange(&r, aLow, aHigh);
         }},
        {"colour matrix",
         [](ImagePipeline<T>& r) {
             // Each group of three sums to 1, so grey stays grey while saturated colours move.
             const double aMatrix[9] = {1.4, -0.3, -0.1, -0.2, 1.3, -0.1, 0.05, -0.45, 1.4};
             r.PutColorMatrix(aMatrix, true);
         }},
        {"hue and saturation", [](ImagePipeline<T>& r) { ImagePipeline<T>::PutHueSatBright(&r, 30, 170, 0); }},
        {"negative",
         [](ImagePipeline<T>& r) {
             ParamStore(r.params.nOrientFlags, ParamLoad(r.params.nOrientFlags) | ORIENT_NEGATIVE);
         }},
        {"flip and mirror", [](ImagePipeline<T>& r) { ParamStore(r.params.nFlip, FLIP_MIRROR | FLIP_VERTICAL); }},
        {"white balance switched off",
         [](ImagePipeline<T>& r) {
             // Only the white-balance bit is cleared; the gains set earlier stay in the record, so
             // the flag alone must take the stage out.
             ParamStore(r.params.nProcFlags, static_cast<uint8_t>(ParamLoad(r.params.nProcFlags) & ~PROC_WB));
         }},
        {"colour stage switched off",
         [](ImagePipeline<T>& r) {
             // White balance is already off by now, so this entry shows the effect of the colour
             // bit alone.
             ParamStore(r.params.nProcFlags, static_cast<uint8_t>(ParamLoad(r.params.nProcFlags) & ~PROC_COLOR));
         }},
    };
}

// The frame is taken by value because the pipeline gets a writable pointer; the caller's frame
// stays as it was uploaded to the GPU. The caller sizes the output beforehand, since its size is
// passed on as the room available.
void CpuFrame(ImagePipeline<uint8_t>& rec, std::vector<uint8_t> raw, std::vector<uint8_t>& out) {
    if (rec.bColor) ProcessRawColorFrame(&rec, raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
    else ProcessMonoFrame(&rec, raw.data(), raw.size(), out.data(), out.size(), nullptr, 1);
}

// The length is passed in bytes, so the sample count is doubled: 384 samples are 768 bytes.
void CpuFrame(ImagePipeline<uint16_t>& rec, std::vector<uint16_t> raw, std::vector<uint8_t>& out) {
    if (rec.bColor)
        ProcessRawColorFrame(&rec, raw.data(), raw.size() * 2, out.data(), out.size(), nullptr, 0, nullptr, 1);
    else ProcessMonoFrame(&rec, raw.data(), raw.size() * 2, out.data(), out.size(), nullptr, 0, nullptr, 1);
}

// The frame on the GPU, then on the CPU; the number of samples more than nTolerance apart, with
// the first few reported. pCpu receives the CPU's image.
template <class T>
size_t Compare(ImagePipeline<T>& rec, const std::vector<T>& raw, unsigned nTolerance = 0,
               std::vector<uint8_t>* pCpu = nullptr) {
    const int32_t aRect[4] = {0, 0, kW, kH};
    // Both sides draw from the same record with no setting changed in between, so any difference
    // comes from the pipelines. These are EXPECT checks because the function returns a value,
    // which the ASSERT macros do not permit.
    EXPECT_TRUE(rec.ocl.UploadFrame(raw.data(), rec.ocl.hInput[1], kW, kH));
    EXPECT_TRUE(rec.RunOclFrame(rec.ocl.hInput[1], aRect));
    std::vector<uint8_t> gpu(size_t(kW) * kH * 4);
    EXPECT_EQ(TheShim().pfnReadTexture(gpu.data()), 0);

    // Rows are rounded up to four bytes: 72 stays 72, while a width of 25 would give 75 and be
    // padded to 76.
    const size_t nStride = (size_t(kW) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> cpu(nStride * kH, 0);
    CpuFrame(rec, raw, cpu);
    size_t nBad = 0;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                // The GPU image is packed with four bytes to a pixel and its fourth channel is not
                // compared; the CPU image steps by its stride. Both are widened to int so that the
                // difference can go negative.
                const int g = gpu[(size_t(y) * kW + x) * 4 + c], e = cpu[size_t(y) * nStride + size_t(x) * 3 + c];
                if (unsigned(std::abs(g - e)) <= nTolerance) continue;
                // Every bad sample is counted but only four are printed; a wholly wrong frame
                // would otherwise report 24 * 16 * 3 = 1152 failures.
                if (++nBad <= 4) {
                    ADD_FAILURE() << "row " << y << " column " << x << " sample " << c << ": GPU " << g << ", CPU " << e;
                }
            }
    if (pCpu) *pCpu = cpu;
    return nBad;
}

template <class T>
std::unique_ptr<ImagePipeline<T>> StartRecord(unsigned nBits, uint32_t nBayer) {
    // Null stands for a failure of either step, so the callers assert on the pointer before they
    // draw anything on the GPU.
    auto rec = ImagePipeline<T>::Create(Config(nBits, nBayer), nullptr);
    if (!rec || !rec->StartOcl(kTexture)) return nullptr;
    return rec;
}

template <class T>
void RunTable(unsigned nBits) {
    const unsigned aRgb[3] = {200, 100, 40};
    for (uint32_t nBayer = 0; nBayer <= 4; ++nBayer) {
        // A new record for each code also brings the settings back to their defaults, so nothing
        // carries over from the previous code.
        auto rec = StartRecord<T>(nBits, nBayer);
        ASSERT_TRUE(rec) << "code " << nBayer;
        // The stages add up, so the late cases run them all at once; each one must change the
        // image (mono frames take no white balance, matrix or hue), and a stage switched off again
        // must leave the GPU image too.
        std::vector<uint8_t> before, after;
        for (const auto& [pszName, apply] : Settings<T>()) {
            const std::string sName(pszName);
            SCOPED_TRACE(sName + ", " + std::to_string(nBits) + " bits, code " + std::to_string(nBayer));
            apply(*rec);
            EXPECT_EQ(Compare(*rec, FlatMosaic<T>(nBits, nBayer, aRgb, 226)), 0u);
            // The seed depends on the code but not on the stage, so consecutive images come from
            // the same raw frame and can differ only through the setting. The random frame is the
            // one kept, because a flip would not show on a flat one.
            EXPECT_EQ(Compare(*rec, RandomFrame<T>(nBits, 17 + nBayer), 0, &after), 0u);
            // Switching the colour stage off is not excused for mono: it has to change that image
            // as well. The defaults are excused because there is no earlier image to compare with.
            const bool bNoEffect =
                sName == "defaults" || (nBayer > 3 && (sName == "white balance" || sName == "colour matrix" ||
                                                       sName == "hue and saturation" ||
                                                       sName == "white balance switched off"));
            if (!bNoEffect) {
                EXPECT_NE(after, before);
            }
            before = after;
        }
    }
}

TEST_F(OclKernelOnCpu, EightBitFramesDrawTheCpuImageForEveryCodeAndStage) { RunTable<uint8_t>(8); }
// Twelve-bit samples are stored in 16-bit words like the 16-bit ones, but the largest sample is
// 4095 rather than 65535, so tables and scaling differ.
TEST_F(OclKernelOnCpu, TwelveBitFramesDrawTheCpuImageForEveryCodeAndStage) { RunTable<uint16_t>(12); }
TEST_F(OclKernelOnCpu, SixteenBitFramesDrawTheCpuImageForEveryCodeAndStage) { RunTable<uint16_t>(16); }

TEST_F(OclKernelOnCpu, FlatMosaicKeepsItsColoursAndGreyStaysGrey) {
    // The plain statement of what the table above checks against the CPU: red stays red.
    const unsigned aRgb[3] = {200, 100, 40};
    for (uint32_t nBayer = 0; nBayer <= 4; ++nBayer) {
        SCOPED_TRACE(nBayer);
        auto rec = StartRecord<uint8_t>(8, nBayer);
        ASSERT_TRUE(rec);
        const auto raw = FlatMosaic<uint8_t>(8, nBayer, aRgb, 226);
        const int32_t aRect[4] = {0, 0, kW, kH};
        ASSERT_TRUE(rec->ocl.UploadFrame(raw.data(), rec->ocl.hInput[0], kW, kH));
        ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
        std::vector<uint8_t> gpu(size_t(kW) * kH * 4);
        ASSERT_EQ(TheShim().pfnReadTexture(gpu.data()), 0);
        // The centre pixel, row 8 and column 12, starts at byte (8 * 24 + 12) * 4 = 816. It lies
        // well away from the borders, so edge handling has no part in the result.
        const size_t i = (size_t(kH / 2) * kW + kW / 2) * 4;
        const std::vector<int> expected = nBayer > 3 ? std::vector<int>{226, 226, 226} : std::vector<int>{200, 100, 40};
        EXPECT_EQ((std::vector<int>{gpu[i], gpu[i + 1], gpu[i + 2]}), expected);
    }
}

TEST_F(OclKernelOnCpu, ASecondStartOfTheSameRecordUploadsEveryTableAgain) {
    // A stream restart builds the GPU part of the record anew: its fresh table buffer must be filled.
    auto rec = StartRecord<uint16_t>(12, 2);
    ASSERT_TRUE(rec);
    for (const auto& [pszName, apply] : Settings<uint16_t>()) apply(*rec);
    const auto raw = RandomFrame<uint16_t>(12, 3);
    EXPECT_EQ(Compare(*rec, raw), 0u);
    // No setting changes between the two comparisons, so only the restart itself can cause the
    // tables to be sent again.
    ASSERT_TRUE(rec->StartOcl(kTexture));
    EXPECT_EQ(Compare(*rec, raw), 0u);
}

TEST_F(OclKernelOnCpu, ATextureOfSixteenBitChannelsLeavesTheRecordOnTheCpu) {
    // The format has to be set before StartOcl, which is where the texture is examined.
    TheShim().pfnSetTexture(kW, kH, 1);
    auto rec = ImagePipeline<uint8_t>::Create(Config(8, 1), nullptr);
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->StartOcl(kTexture));
    EXPECT_FALSE(rec->IsOclActive());
    // A refused start must leave no queue behind, not just a clear active flag.
    EXPECT_EQ(rec->ocl.hQueue, nullptr);
}

TEST_F(OclKernelOnCpu, LinearTableBeyondTheSampleRangeDrawsLikeTheLargestSample) {
    // A 12-bit record with a 16-bit application table: the upper half of the entries lies above
    // 4095. The GPU draws what the CPU draws with those entries held at 4095.
    auto rec = StartRecord<uint16_t>(12, 1);
    ASSERT_TRUE(rec);
    std::vector<uint16_t> table(4096), held(4096);
    for (size_t i = 0; i < table.size(); ++i) {
        // Entry 255 becomes 4080 and is the same in both tables; entry 256 becomes 4096, so from
        // there on the second table holds 4095 while the first climbs to 65520.
        table[i] = static_cast<uint16_t>(i * 16);
        held[i] = static_cast<uint16_t>(std::min<size_t>(i * 16, 4095));
    }
    Flags(*rec, PROC_LINEAR);
    const auto raw = RandomFrame<uint16_t>(12, 5);
    const int32_t aRect[4] = {0, 0, kW, kH};
    rec->SetLinear(table.data());
    ASSERT_TRUE(rec->ocl.UploadFrame(raw.data(), rec->ocl.hInput[0], kW, kH));
    ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
    std::vector<uint8_t> gpu(size_t(kW) * kH * 4);
    ASSERT_EQ(TheShim().pfnReadTexture(gpu.data()), 0);

    rec->SetLinear(held.data());
    // This also redraws the GPU image with the held table, which is what the next read returns. As
    // that image matches the CPU's and the first GPU image must equal it, the unheld table is tied
    // to the CPU result too.
    EXPECT_EQ(Compare(*rec, raw), 0u);
    std::vector<uint8_t> again(gpu.size());
    ASSERT_EQ(TheShim().pfnReadTexture(again.data()), 0);
    EXPECT_EQ(gpu, again);
}

// What a statistics callback received.
struct Stats {
    int nCalls = 0;
    unsigned nBits = 0, nArrayBytes = 0;
    std::vector<uint32_t> counts;
};

void KeepStats(const unsigned int* pCounts, unsigned int nBits, void* pCtx, unsigned int nArrayBytes) {
    auto* s = static_cast<Stats*>(pCtx);
    ++s->nCalls;
    s->nBits = nBits;
    s->nArrayBytes = nArrayBytes;
    // Bit 0x8000 of the depth word marks a single array; without it three arrays follow one
    // another, each nArrayBytes long. Colour at 12 bits gives 3 * 16384 / 4 = 12288 counts.
    const size_t nArrays = (nBits & 0x8000u) ? 1 : 3;
    // The counts are copied so that the test can still compare them once the callback has
    // returned.
    s->counts.assign(pCounts, pCounts + nArrays * nArrayBytes / sizeof(uint32_t));
}

TEST_F(OclKernelOnCpu, TwelveBitStatisticsReachTheCallbackInTheCpuForm) {
    const unsigned aRgb[3] = {200, 100, 40};
    struct Case {
        uint32_t nBayer;
        bool bLevels;
    };
    // The cases cover three arrays and one array, each with and without level ranges, since the
    // ranges may change what is counted.
    for (const Case c : {Case{1, false}, Case{3, true}, Case{4, false}, Case{4, true}}) {
        SCOPED_TRACE(std::to_string(c.nBayer) + (c.bLevels ? " with levels" : ""));
        auto rec = StartRecord<uint16_t>(12, c.nBayer);
        ASSERT_TRUE(rec);
        if (c.bLevels) {
            const uint8_t aLow[4] = {10, 20, 30, 15}, aHigh[4] = {240, 230, 220, 235};
            ImagePipeline<uint16_t>::PutLevelRange(rec.get(), aLow, aHigh);
        }
        Stats gpu, cpu;
        rec->pfnStats.Set(&KeepStats, &gpu);
        const auto raw = FlatMosaic<uint16_t>(12, c.nBayer, aRgb, 226);
        const int32_t aRect[4] = {0, 0, kW, kH};
        ASSERT_TRUE(rec->ocl.UploadFrame(raw.data(), rec->ocl.hInput[2], kW, kH));
        ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[2], aRect));
        // The same callback is pointed at a second holder before the CPU run, so neither run can
        // overwrite or add to the other's result.
        rec->pfnStats.Set(&KeepStats, &cpu);
        std::vector<uint8_t> out(((size_t(kW) * 3 + 3) & ~size_t(3)) * kH);
        CpuFrame(*rec, raw, out);
        ASSERT_EQ(gpu.nCalls, 1);
        ASSERT_EQ(cpu.nCalls, 1);
        EXPECT_EQ(gpu.nBits, cpu.nBits);
        EXPECT_EQ(gpu.nArrayBytes, cpu.nArrayBytes);
        EXPECT_EQ(gpu.counts, cpu.counts);
        if (c.nBayer == 1 && !c.bLevels) {
            // Flat 12-bit mosaic: the interior of each channel sits at its full-depth value.
            EXPECT_EQ(cpu.nBits, 12u);
            ASSERT_EQ(gpu.counts.size(), 3u * 4096u);
            // With a factor of 16, red 200 lands in bin 3200, green 100 in bin 1600 of the second
            // array and blue 40 in bin 640 of the third.
            EXPECT_GT(gpu.counts[3200], 0u);
            EXPECT_GT(gpu.counts[4096 + 1600], 0u);
            EXPECT_GT(gpu.counts[2 * 4096 + 640], 0u);
        }
    }
}

TEST_F(OclKernelOnCpu, HistogramRequestFoldsFullDepthCountsIntoTheCpuBins) {
    auto rec = StartRecord<uint16_t>(12, 2);
    ASSERT_TRUE(rec);
    const auto raw = RandomFrame<uint16_t>(12, 9);
    const int32_t aRect[4] = {0, 0, kW, kH};
    // The request serves one frame: drawing sets it back to 0, so it has to be made again before
    // the CPU frame below.
    rec->nHistMode = 1;
    ASSERT_TRUE(rec->ocl.UploadFrame(raw.data(), rec->ocl.hInput[0], kW, kH));
    ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
    EXPECT_EQ(rec->nHistMode.load(), 0u);
    float gpu[4][256];
    // Both pipelines write to the same array in the record, so the GPU's result is copied out
    // before the CPU frame replaces it.
    std::memcpy(gpu, rec->aHistogram, sizeof(gpu));
    rec->nHistMode = 1;
    std::vector<uint8_t> out(((size_t(kW) * 3 + 3) & ~size_t(3)) * kH);
    CpuFrame(*rec, raw, out);
    // The colours agree bin for bin; luminance, which the CPU sums in double, within a bin.
    for (unsigned a = 1; a < 4; ++a)
        for (unsigned v = 0; v < 256; ++v) EXPECT_FLOAT_EQ(gpu[a][v], rec->aHistogram[a][v]) << a << "/" << v;
    float fMoved = 0;
    // A pixel that falls into the next bin counts twice in this sum, once where it is missing and
    // once where it is extra.
    for (unsigned v = 0; v < 256; ++v) fMoved += std::abs(gpu[0][v] - rec->aHistogram[0][v]);
    EXPECT_LT(fMoved, 0.1f);
}

TEST_F(OclKernelOnCpu, AFrameReturnsOnlyOnceTheGlSideHasTheImageBack) {
    auto rec = StartRecord<uint8_t>(8, 1);
    ASSERT_TRUE(rec);
    // With a slow release, a call that returned without waiting would find the counter still at
    // its old value.
    TheShim().pfnSetReleaseDelay(20000);
    const int32_t aRect[4] = {0, 0, kW, kH};
    for (int i = 0; i < 2; ++i) {
        const unsigned nBefore = TheShim().pfnReleasesDone();
        // The image content does not matter here, so no frame is uploaded.
        ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
        EXPECT_EQ(TheShim().pfnReleasesDone(), nBefore + 1);
    }
    // SetUp clears the delay as well, which covers the case where an assertion above ends the test
    // early.
    TheShim().pfnSetReleaseDelay(0);
}

void NoEvent(unsigned int, void*) {}

TEST_F(OclKernelOnCpu, SubmittingWhileTheStreamStopsAndRestartsIsSafe) {
    // The application's drawing thread keeps submitting while the camera stops, starts again and
    // restarts for a new texture; every restart builds the GPU part anew under the drawing thread.
    TheShim().pfnSetTexture(64, 48, 0);
    const OrvalixModelInfoV2 model = test::MakeTestModel(MFLAG_RAW8);
    test::TestCamera cam(&model);
    OrvalixOclWithSharedTexture tex = test::TestSharedTexture();
    ASSERT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, &NoEvent, nullptr, &tex, 0), S_OK);
    ASSERT_TRUE(cam.IsOclActive());
    std::atomic<bool> bDone{false};
    std::atomic<int> nDrawn{0};
    // From here to the join the test uses EXPECT only: an ASSERT would return with the thread
    // still joinable, and its destructor would then end the process. A result of 1 counts as a
    // drawn frame; on anything else the thread yields and tries again.
    std::thread drawing([&] {
        while (!bDone.load()) {
            if (cam.SubmitNextOclFrame() == 1) ++nDrawn;
            else std::this_thread::yield();
        }
    });
    // The target is an absolute count, so callers add to the current value. The deadline turns a
    // stalled stream into a failed check rather than a hang.
    auto waitForFrames = [&](int nAtLeast) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (nDrawn.load() < nAtLeast && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return nDrawn.load() >= nAtLeast;
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Two more frames are awaited because one may have been in progress when the stream last
        // changed; the second must have begun after it.
        EXPECT_TRUE(waitForFrames(nDrawn.load() + 2));
        if (i % 2) {
            // Round 1 gives object 7 as a texture, round 3 object 9 with the renderbuffer flag
            // set. The stop and start in round 2 reuse the words from round 1.
            tex.aWord[2] = (uint64_t(6 + i) << 32) | uint64_t(i & 2 ? 1 : 0);
            EXPECT_EQ(cam.RestartWithSharedTexture(&tex), S_OK);
        } else {
            EXPECT_EQ(cam.Stop(), S_OK);
            EXPECT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, &NoEvent, nullptr, &tex, 0), S_OK);
        }
        EXPECT_TRUE(cam.IsOclActive());
    }
    EXPECT_TRUE(waitForFrames(nDrawn.load() + 2));
    // The camera stops while the other thread is still submitting; only afterwards is that thread
    // told to end, and it is joined before the camera goes out of scope.
    EXPECT_EQ(cam.Stop(), S_OK);
    bDone = true;
    drawing.join();
    EXPECT_FALSE(cam.IsOclActive());
    EXPECT_EQ(cam.SubmitNextOclFrame(), 0);
}

}  // namespace
}  // namespace orvalix::ocl
