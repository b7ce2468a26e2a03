// The GPU path's host side against the recording stand-in runtime: device choice, object creation
// and build options, failure at each step, release, the per-frame run and its results, and the
// camera object's frame submission. The runtime is loaded once for the whole process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "opencl/ocl_kernel.h"
#include "opencl/ocl_pipeline.h"
#include "opencl/ocl_runtime.h"
#include "orvalix.h"
#include "pipeline/image_pipeline.h"
#include "support/gpu_record_config.h"
#include "support/ocl_recorder.h"
#include "support/test_camera.h"

namespace orvalix::ocl {
namespace {

using ocl_rec::Call;
using ocl_rec::Config;
using ocl_rec::DeviceConfig;
using ocl_rec::PlatformConfig;

// Arbitrary non-null values that nothing in these tests dereferences. The context test looks for
// the same numbers, 0xC0DE and 0xD15B, among the recorded clCreateContext arguments.
void* const kGlContext = reinterpret_cast<void*>(uintptr_t{0xC0DE});
void* const kGlDisplay = reinterpret_cast<void*>(uintptr_t{0xD15B});

// Shared frame of these tests: SetUp points the code at the recording runtime and empties its log,
// a test drives an OclPipeline, a pipeline record or a camera, and then reads back the logged
// calls and the recorder's live objects. The recorder's state is global to the process, so a test
// that loops over cases calls Reset itself before each one.
class OclRecorded : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test although the runtime is loaded once per process, so a repeated
        // call has to report S_OK as well. A fatal failure here makes gtest skip the test body.
        ASSERT_EQ(InitOclFrom(ORVALIX_OCL_RECORDER_PATH), S_OK);
        ASSERT_TRUE(IsOclLoaded());
        // Many checks count calls over the whole log, such as exactly one clCreateContext, so
        // entries of an earlier test would break them.
        ocl_rec::Reset();
    }
    // Checked after each test, so a release the recorder counts as bad fails a test that never
    // looks for one itself.
    void TearDown() override { EXPECT_EQ(ocl_rec::BadReleases(), 0u); }

    // Fills the fields Init works from, but makes no OpenCL call. The defaults give an 8-bit RGGB
    // frame of 16 by 8 pixels drawn into GL texture 7. By the build options expected below, nBayer
    // 0 is GBRG, 1 RGGB, 2 BGGR, and 3 and 4 are both GRBG.
    static void Prepare(OclPipeline& o, uint32_t nBits = 8, uint32_t w = 16, uint32_t h = 8, uint32_t nBayer = 1,
                        bool bRenderbuffer = false, uint32_t nObject = 7) {
        o.pGlContext = kGlContext;
        o.pGlDisplay = kGlDisplay;
        o.bRenderbuffer = bRenderbuffer ? 1 : 0;
        o.nGlObject = nObject;
        o.nBitDepth = nBits;
        o.nWidth = w;
        o.nHeight = h;
        o.nBayerFourCC = BayerFourCC(nBayer);
    }

    // Calls of one entry point, in order.
    static std::vector<Call> CallsOf(const std::string& sName) {
        std::vector<Call> v;
        for (const Call& c : ocl_rec::Calls())
            if (c.sName == sName) v.push_back(c);
        return v;
    }
    // Searches from nFrom but returns the position in the whole log, so the result indexes Calls()
    // directly. SIZE_MAX means no match and must not be used as an index.
    static size_t IndexOf(const std::string& sName, size_t nFrom = 0) {
        const auto calls = ocl_rec::Calls();
        for (size_t i = nFrom; i < calls.size(); ++i)
            if (calls[i].sName == sName) return i;
        return SIZE_MAX;
    }
};

// The trailing space of the version text matters: device choice matches the "OpenCL C <version> "
// form, and the table below expects "OpenCL 1.2" to be refused. nType keeps the default of
// DeviceConfig.
DeviceConfig Gpu(const char* pszVersion = "OpenCL C 1.2 ", bool bShares = true) {
    DeviceConfig d;
    d.sCVersion = pszVersion;
    d.bSharesWithGl = bShares;
    return d;
}

// Carries a version that would qualify, so that its type is the one thing that can rule it out.
DeviceConfig Cpu() {
    DeviceConfig d;
    d.nType = ocl_rec::kTypeCpu;
    d.sCVersion = "OpenCL C 3.0 ";
    return d;
}

// ---- device choice --------------------------------------------------------------------------------

TEST_F(OclRecorded, DeviceChoiceTakesTheFirstSharingGpuOfOpenClC12OrLater) {
    // nPlatform and nDevice index the configured lists, with nDevice counted within its platform.
    // nContextCalls tells a device refused by its version, which costs no context call, from one
    // refused by a failed context.
    struct Case {
        const char* pszName;
        std::vector<PlatformConfig> platforms;
        int nPlatform, nDevice;  // the expected choice; -1: none
        size_t nContextCalls;
    };
    DeviceConfig noVersion = Gpu();
    noVersion.bVersionQueryFails = true;
    // The second member makes the platform's device query fail, so its otherwise suitable GPU must
    // not be chosen.
    PlatformConfig failingQuery{{Gpu()}, true};
    // Sharing shows up only when the context is created. In the row without GL sharing, the GPU of
    // platform 0 passes the version check and costs one failed clCreateContext, then platform 1
    // succeeds: two calls, choice 1/0. In the 1.1 row the version check already refuses both
    // devices, so no context is tried.
    const Case cases[] = {
        {"single GPU", {{{Gpu()}}}, 0, 0, 1},
        {"CPU devices are never asked for", {{{Cpu()}}, {{Gpu("OpenCL C 2.0 ")}}}, 1, 0, 1},
        {"OpenCL C 1.1 does not qualify", {{{Gpu("OpenCL C 1.1 "), Gpu("OpenCL C 1.0 ")}}}, -1, -1, 0},
        {"an unreadable version is skipped", {{{noVersion, Gpu()}}}, 0, 1, 1},
        {"a version text that does not match", {{{Gpu("OpenCL 1.2"), Gpu("OpenCL C 3.0 x")}}}, 0, 1, 1},
        {"a GPU without GL sharing is passed over", {{{Gpu("OpenCL C 1.2 ", false)}}, {{Gpu()}}}, 1, 0, 2},
        {"a failing device query counts as no device", {failingQuery, {{Gpu()}}}, 1, 0, 1},
        {"no platform", {}, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Config cfg;
        cfg.platforms = c.platforms;
        ocl_rec::Reset(cfg);
        OclPipeline o;
        Prepare(o);
        const bool bOk = o.Init();
        EXPECT_EQ(bOk, c.nPlatform >= 0);
        // Holds for each recorded query: the code asks for GPUs by type rather than listing all
        // devices and filtering them afterwards.
        for (const Call& call : CallsOf("clGetDeviceIDs")) EXPECT_EQ(call.args[0], ocl_rec::kTypeGpu);
        EXPECT_EQ(CallsOf("clCreateContext").size(), c.nContextCalls);
        // The expected indices are -1 when nothing qualifies, so they may be turned into size_t
        // only inside this branch.
        if (c.nPlatform >= 0) {
            EXPECT_EQ(o.hPlatform, ocl_rec::PlatformHandle(size_t(c.nPlatform)));
            EXPECT_EQ(o.hDevice, ocl_rec::DeviceHandle(size_t(c.nPlatform), size_t(c.nDevice)));
            EXPECT_TRUE(o.IsActive());
        }
        // Also called after an Init that found no device: Release has to cope with handles that
        // were never set and still leave the object inactive.
        o.Release();
        EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
        EXPECT_FALSE(o.IsActive());
    }
}

TEST_F(OclRecorded, ContextSharesWithTheApplicationsGlContextAndDisplay) {
    OclPipeline o;
    Prepare(o);
    ASSERT_TRUE(o.Init());
    const auto ctx = CallsOf("clCreateContext");
    ASSERT_EQ(ctx.size(), 1u);
    // The recorder logs the properties as key and value in the order given, followed by the device
    // handle. The exact comparison therefore also fixes the order, GL context before GLX display.
    const std::vector<uint64_t> expected = {uint64_t(CL_GL_CONTEXT_KHR), 0xC0DE, uint64_t(CL_GLX_DISPLAY_KHR), 0xD15B,
                                            reinterpret_cast<uint64_t>(ocl_rec::DeviceHandle(0, 0))};
    EXPECT_EQ(ctx[0].args, expected);
    o.Release();
}

TEST_F(OclRecorded, AFailedBuildTriesNoOtherDevice) {
    Config cfg;
    // Two equal GPUs: the second would build without trouble, so a fallback to it would show as a
    // second clCreateContext.
    cfg.platforms = {{{Gpu(), Gpu()}}};
    ocl_rec::Reset(cfg);
    ocl_rec::FailCall("clBuildProgram", 1);
    OclPipeline o;
    Prepare(o);
    EXPECT_FALSE(o.Init());
    // The search moves on to another device only while contexts fail. Once a context exists the
    // device is settled, and a build error ends Init.
    EXPECT_EQ(CallsOf("clCreateContext").size(), 1u);
    o.Release();
    EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
}

// ---- object creation ------------------------------------------------------------------------------

TEST_F(OclRecorded, BuildCreatesEveryObjectInOrderWithItsSizesAt8And12Bits) {
    // nLut, nStats and nInput are buffer sizes in bytes, nTMax is the largest sample value, and
    // pszOptions is the exact option text.
    struct Case {
        uint32_t nBits, nBayer;
        bool bRenderbuffer;
        uint64_t nLut, nStats, nInput;
        uint32_t nTMax;
        const char* pszOptions;
    };
    // With N = 2^bits, the tables take 9N samples plus nine tables of N 4-byte entries. At 8 bits
    // that is 9*256 + 9*1024 = 11520; at 12 bits, with 2-byte samples, 54*4096 = 221184.
    // Statistics are a 40-byte head plus four histograms of N 4-byte counts: 40 + 4*256*4 = 4136.
    // The 16-bit size, 65535*16 + 56, equals 40 + 65536*16.
    const Case cases[] = {
        {8, 1, false, 11520, 4136, 16 * 8, 255, "-DBIT_DEPTH=8 -DT_MAX=255 -DBAYER_RGGB"},
        {12, 4, true, 221184, 65576, 2 * 16 * 8, 4095, "-DBIT_DEPTH=12 -DT_MAX=4095 -DBAYER_GRBG"},
        {16, 0, false, 65536 * 54, 65535 * 16 + 56, 2 * 16 * 8, 65535, "-DBIT_DEPTH=16 -DT_MAX=65535 -DBAYER_GBRG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nBits);
        ocl_rec::Reset();
        OclPipeline o;
        Prepare(o, c.nBits, 16, 8, c.nBayer, c.bRenderbuffer, 42);
        ASSERT_TRUE(o.Init());
        EXPECT_EQ(o.nTMax, c.nTMax);
        EXPECT_EQ(o.nStatsBytes, c.nStats);

        // Keeps the creating calls, the image query, the build and the kernel arguments. The
        // platform and device queries made before them would otherwise have to be part of the
        // expected order.
        std::vector<std::string> creation;
        for (const std::string& s : ocl_rec::CallNames())
            if (s.rfind("clCreate", 0) == 0 || s == "clGetImageInfo" || s == "clBuildProgram" || s == "clSetKernelArg")
                creation.push_back(s);
        const char* pszGl = c.bRenderbuffer ? "clCreateFromGLRenderbuffer" : "clCreateFromGLTexture";
        // The GL image is queried before the first buffer is made, so a wrong format costs nothing
        // more. The three arguments set at the end are those that stay the same for all frames.
        const std::vector<std::string> expected = {
            "clCreateContext", "clCreateCommandQueue", pszGl, "clGetImageInfo", "clCreateBuffer", "clCreateBuffer",
            "clCreateBuffer", "clCreateBuffer", "clCreateBuffer", "clCreateBuffer", "clCreateProgramWithSource",
            "clBuildProgram", "clCreateKernel", "clSetKernelArg", "clSetKernelArg", "clSetKernelArg"};
        EXPECT_EQ(creation, expected);

        // No queue properties are requested; in OpenCL that gives an in-order queue without
        // profiling.
        EXPECT_EQ(CallsOf("clCreateCommandQueue")[0].args[0], 0u);
        if (c.bRenderbuffer) {
            EXPECT_EQ(CallsOf(pszGl)[0].args, (std::vector<uint64_t>{CL_MEM_WRITE_ONLY, 42}));
        } else {
            // A texture needs its target and mip level, here level 0, in front of the GL name 42.
            // A renderbuffer has neither, so its call carries just the flags and the name.
            EXPECT_EQ(CallsOf(pszGl)[0].args, (std::vector<uint64_t>{CL_MEM_WRITE_ONLY, GL_TEXTURE_2D, 0, 42}));
        }
        const auto buffers = CallsOf("clCreateBuffer");
        const uint64_t kHostRead = CL_MEM_READ_ONLY | CL_MEM_ALLOC_HOST_PTR;
        // In creation order: tables, statistics, the 84-byte parameter record, then three input
        // buffers of one frame each. The statistics buffer is the one the kernel both reads and
        // writes; parameters and inputs are filled by the host, hence the host-accessible memory.
        const std::vector<std::vector<uint64_t>> expectedBuffers = {
            {CL_MEM_READ_ONLY, c.nLut}, {CL_MEM_READ_WRITE, c.nStats}, {kHostRead, 84},
            {kHostRead, c.nInput},      {kHostRead, c.nInput},          {kHostRead, c.nInput}};
        for (size_t i = 0; i < expectedBuffers.size(); ++i) EXPECT_EQ(buffers[i].args, expectedBuffers[i]) << i;

        EXPECT_EQ(ocl_rec::Find(o.hProgram)->sSource, KernelSource());
        EXPECT_EQ(CallsOf("clCreateProgramWithSource")[0].args[0], 1u);
        EXPECT_EQ(CallsOf("clBuildProgram")[0].sText, c.pszOptions);
        EXPECT_EQ(CallsOf("clBuildProgram")[0].args[0], 1u);
        EXPECT_EQ(CallsOf("clCreateKernel")[0].sText, "ocl_pipeline");
        const ocl_rec::Object* k = ocl_rec::Find(o.hKernel);
        ASSERT_NE(k, nullptr);
        // Arguments 0 and 3, the input buffer and the GL image, are still missing here because Run
        // sets them for each frame. An object created anew without setting 1, 2 and 4 again would
        // leave the kernel on the old one.
        EXPECT_EQ(k->args.size(), 3u);
        EXPECT_EQ(k->args.at(1), o.hParams);
        EXPECT_EQ(k->args.at(2), o.hLut);
        EXPECT_EQ(k->args.at(4), o.hStats);
        o.Release();
        EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
    }
}

TEST_F(OclRecorded, BuildOptionsFollowVersionExtensionsVendorAndBayerOrder) {
    // nBayer differs between rows so that the pattern define is seen next to the other options.
    struct Case {
        const char* pszName;
        DeviceConfig dev;
        uint32_t nBayer;
        const char* pszOptions;
    };
    DeviceConfig v20 = Gpu("OpenCL C 2.0 ");
    DeviceConfig atomics = Gpu();
    atomics.sExtensions = "cl_khr_gl_sharing cl_khr_int64_base_atomics cl_khr_fp64";
    DeviceConfig nvidia = Gpu();
    nvidia.nVendorId = 0x10DE;
    // Copied from the NVIDIA device after its vendor id was set, so with the extension query
    // failing the id alone has to bring in the atomics define.
    DeviceConfig nvidiaNoExt = nvidia;
    nvidiaNoExt.bExtensionsQueryFails = true;
    // No vendor id is set here: the device keeps the default of DeviceConfig, and with no
    // extension list nothing speaks for 64-bit atomics.
    DeviceConfig amdNoExt = Gpu();
    amdNoExt.bExtensionsQueryFails = true;
    // The texts are compared whole, so order and spacing count: depth and maximum, then the
    // language standard, the Bayer pattern and the atomics define. A 1.2 device gets no -cl-std
    // option at all.
    const Case cases[] = {
        {"1.2", Gpu(), 0, "-DBIT_DEPTH=8 -DT_MAX=255 -DBAYER_GBRG"},
        {"2.0", v20, 2, "-DBIT_DEPTH=8 -DT_MAX=255 -cl-std=CL2.0 -DBAYER_BGGR"},
        {"64-bit atomics", atomics, 3, "-DBIT_DEPTH=8 -DT_MAX=255 -DBAYER_GRBG -DCL_KHR_INT64_BASE_ATOMICS"},
        {"NVIDIA", nvidia, 1, "-DBIT_DEPTH=8 -DT_MAX=255 -DBAYER_RGGB -DCL_KHR_INT64_BASE_ATOMICS"},
        {"NVIDIA, no extension list", nvidiaNoExt, 1, "-DBIT_DEPTH=8 -DT_MAX=255 -DBAYER_RGGB -DCL_KHR_INT64_BASE_ATOMICS"},
        {"other vendor, no extension list", amdNoExt, 1, "-DBIT_DEPTH=8 -DT_MAX=255 -DBAYER_RGGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Config cfg;
        cfg.platforms = {{{c.dev}}};
        ocl_rec::Reset(cfg);
        OclPipeline o;
        Prepare(o, 8, 16, 8, c.nBayer);
        ASSERT_TRUE(o.Init());
        EXPECT_EQ(CallsOf("clBuildProgram")[0].sText, c.pszOptions);
        o.Release();
    }
}

TEST_F(OclRecorded, AFailureAtEachBuildStepLeavesNothingBehind) {
    // nNth counts the calls of that entry point, so clCreateBuffer 1 to 6 stand for tables,
    // statistics, parameters and the three inputs.
    struct Case {
        const char* pszCall;
        int nNth;
    };
    // Follows the order of the build. For clSetKernelArg the first and the last of its three calls
    // are tried.
    const Case cases[] = {
        {"clCreateCommandQueue", 1}, {"clCreateFromGLTexture", 1}, {"clGetImageInfo", 1},
        {"clCreateBuffer", 1},       {"clCreateBuffer", 2},        {"clCreateBuffer", 3},
        {"clCreateBuffer", 4},       {"clCreateBuffer", 5},        {"clCreateBuffer", 6},
        {"clCreateProgramWithSource", 1}, {"clBuildProgram", 1},
        {"clCreateKernel", 1},       {"clSetKernelArg", 1},        {"clSetKernelArg", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszCall) + " #" + std::to_string(c.nNth));
        ocl_rec::Reset();
        ocl_rec::FailCall(c.pszCall, c.nNth);
        OclPipeline o;
        Prepare(o);
        // Init reports the failure but does not clean up, so the caller has to call Release after
        // a failed Init as well as after a good one.
        EXPECT_FALSE(o.Init());
        EXPECT_TRUE(o.IsActive());  // Build leaves the context for the release that follows
        o.Release();
        EXPECT_FALSE(o.IsActive());
        // Release must also clear the members: a handle left behind would be released again by the
        // next Release.
        EXPECT_EQ(o.hQueue, nullptr);
        EXPECT_EQ(o.hInput[0], nullptr);
        EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
    }
}

TEST_F(OclRecorded, AGlObjectThatIsNotRgba8FailsTheSetUp) {
    Config cfg;
    // The recorder now reports 16-bit channels for the shared image, where the set-up accepts
    // 8-bit ones.
    cfg.nImageType = CL_UNORM_INT16;
    ocl_rec::Reset(cfg);
    OclPipeline o;
    Prepare(o, 8, 16, 8, 1, true);
    EXPECT_FALSE(o.Init());
    // The format check comes ahead of the first clCreateBuffer, so just the context, the queue and
    // the image remain to be released.
    EXPECT_EQ(CallsOf("clCreateBuffer").size(), 0u);
    o.Release();
    EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
}

TEST_F(OclRecorded, ReleaseGoesInItsOrderAndOnlyOnce) {
    OclPipeline o;
    Prepare(o);
    ASSERT_TRUE(o.Init());
    // The handles have to be copied before Release, which clears them. The context goes last,
    // after all that was created in it.
    const std::vector<void*> expected = {o.hParams, o.hLut,      o.hStats,    o.hGlImage,  o.hKernel, o.hProgram,
                                         o.hQueue,  o.hInput[0], o.hInput[1], o.hInput[2], o.hContext};
    // Marks the end of the set-up in the log; what follows comes from the two Release calls.
    const size_t nFirst = ocl_rec::Calls().size();
    o.Release();
    // Adds nothing to the log because the first call cleared the handles. The loop below collects
    // the first argument of whatever was logged, so a repeated release or a call of another kind
    // would break the comparison.
    o.Release();
    std::vector<void*> released;
    const auto calls = ocl_rec::Calls();
    for (size_t i = nFirst; i < calls.size(); ++i) released.push_back(reinterpret_cast<void*>(calls[i].args.at(0)));
    EXPECT_EQ(released, expected);
    EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
}

// ---- one frame --------------------------------------------------------------------------------------

OclFrameParams FrameOf(uint32_t w, uint32_t h) {
    // Left and top keep their defaults: FrameOf(12, 6) is expected to launch a range of 12 by 6
    // from offset 0, 0.
    OclFrameParams p;
    p.nRight = w;
    p.nBottom = h;
    return p;
}

TEST_F(OclRecorded, RunEnqueuesParametersStatisticsAndKernelAndReadsTheStatistics) {
    OclPipeline o;
    Prepare(o, 12, 16, 8);
    ASSERT_TRUE(o.Init());
    // The stand-in kernel leaves a mark in the statistics it is given.
    Config cfg;
    // Sized from the record rather than by a constant, since the statistics grow with the bit
    // depth: 65576 bytes at 12 bits.
    std::vector<uint8_t> stats(o.nStatsBytes, 0);
    // The first pass runs a plain frame, the second one with statistics, on the same set of
    // objects, so nothing of a frame may linger into the next.
    for (int bStats = 0; bStats < 2; ++bStats) {
        SCOPED_TRACE(bStats);
        const size_t nLive = ocl_rec::LiveObjects();
        const size_t nFirst = ocl_rec::Calls().size();
        OclFrameParams p = FrameOf(12, 6);
        p.bStatistics = bStats;
        p.bMirror = 1;
        // A value the GPU buffer does not hold, so that a read that never happened cannot pass for
        // a cleared buffer.
        std::fill(stats.begin(), stats.end(), 0xEE);
        ocl_rec::Find(o.hStats)->data[100] = 0x77;  // the fill must clear it before the read
        ASSERT_TRUE(o.Run(o.hInput[1], bStats ? stats.data() : nullptr, p));
        const auto calls = ocl_rec::Calls();
        std::vector<std::string> names;
        for (size_t i = nFirst; i < calls.size(); ++i) names.push_back(calls[i].sName);
        // With statistics the buffer is cleared before the kernel adds to it, and read back only
        // after clFinish. The GL object is given back on both paths, and the second clFinish makes
        // sure the release has completed when Run returns.
        std::vector<std::string> expected = {"clEnqueueWriteBuffer"};
        if (bStats) expected.push_back("clEnqueueFillBuffer");
        for (const char* s : {"clEnqueueAcquireGLObjects", "clSetKernelArg", "clSetKernelArg", "clEnqueueNDRangeKernel",
                              "clFinish"})
            expected.push_back(s);
        if (bStats) expected.push_back("clEnqueueReadBuffer");
        expected.push_back("clEnqueueReleaseGLObjects");
        expected.push_back("clFinish");  // the release is awaited
        // One event each for the parameter upload, the GL acquire and, with statistics, the fill:
        // two or three, the same number the kernel launch waits for.
        for (int i = 0; i < (bStats ? 3 : 2); ++i) expected.push_back("clReleaseEvent");
        EXPECT_EQ(names, expected);

        const Call& write = calls[nFirst];
        // Not blocking, offset 0, 84 bytes, no events to wait for, one event returned. Because the
        // call does not block, the host copy of the parameters must stay untouched until the queue
        // is drained.
        EXPECT_EQ(write.args, (std::vector<uint64_t>{CL_FALSE, 0, 84, 0, 1}));
        OclFrameParams uploaded;
        std::memcpy(&uploaded, ocl_rec::Find(o.hParams)->data.data(), sizeof(uploaded));
        // Compares the whole record, including the mirror flag set above, so a field dropped on
        // the way to the GPU is noticed.
        EXPECT_EQ(std::memcmp(&uploaded, &p, sizeof(p)), 0);
        if (bStats) {
            EXPECT_EQ(calls[nFirst + 1].args, (std::vector<uint64_t>{1, 0, o.nStatsBytes, 0, 1}));
        }
        const Call& range = calls[IndexOf("clEnqueueNDRangeKernel", nFirst)];
        // Two dimensions, offset 0, 0, global size 12 by 6. The last value is the number of events
        // waited for, three with the fill and two without.
        EXPECT_EQ(range.args, (std::vector<uint64_t>{2, 0, 0, 12, 6, 0, bStats ? 3u : 2u}));
        const ocl_rec::Object* k = ocl_rec::Find(o.hKernel);
        // The input passed to Run becomes argument 0, so a frame can come from any of the three
        // buffers without rebuilding the kernel.
        EXPECT_EQ(k->args.at(0), o.hInput[1]);
        EXPECT_EQ(k->args.at(3), o.hGlImage);
        if (bStats) {
            EXPECT_EQ(calls[IndexOf("clEnqueueReadBuffer", nFirst)].args,
                      (std::vector<uint64_t>{CL_TRUE, 0, o.nStatsBytes, 0, 0}));
            // Proves two steps at once: zeros in place of 0xEE mean the read took place, and a
            // zero where 0x77 was planted means the fill ran before it.
            EXPECT_TRUE(std::all_of(stats.begin(), stats.end(), [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(ocl_rec::LiveObjects(), nLive);  // every event released
    }
    o.Release();
}

TEST_F(OclRecorded, AFailedCallOfAFrameFailsItAndReleasesItsEvents) {
    // Covers the enqueue, argument and finish calls of a frame with statistics; each of them has
    // to turn Run into a failure.
    const char* const aCalls[] = {"clEnqueueWriteBuffer",   "clEnqueueFillBuffer", "clEnqueueAcquireGLObjects",
                                  "clSetKernelArg",         "clEnqueueNDRangeKernel", "clFinish",
                                  "clEnqueueReadBuffer",    "clEnqueueReleaseGLObjects"};
    for (const char* pszCall : aCalls) {
        SCOPED_TRACE(pszCall);
        ocl_rec::Reset();
        OclPipeline o;
        Prepare(o);
        // Init already makes three clSetKernelArg calls, and FailCall counts from the last Reset,
        // so Run's own first call of it is the fourth.
        ASSERT_TRUE(o.Init());
        const size_t nLive = ocl_rec::LiveObjects();
        // The build's own calls of clSetKernelArg come first.
        ocl_rec::FailCall(pszCall, std::string(pszCall) == "clSetKernelArg" ? 4 : 1);
        std::vector<uint8_t> stats(o.nStatsBytes);
        OclFrameParams p = FrameOf(16, 8);
        // Asking for the white balance sums is enough to bring in the fill and the read, without
        // bStatistics. Both calls have to occur, or failing them would have no effect.
        p.bAwbSums = 1;
        EXPECT_FALSE(o.Run(o.hInput[0], stats.data(), p));
        EXPECT_EQ(ocl_rec::LiveObjects(), nLive);
        // A frame that was acquired gives the GL object back.
        const std::string sCall = pszCall;
        const size_t nAcquire = CallsOf("clEnqueueAcquireGLObjects").size();
        if (sCall != "clEnqueueReleaseGLObjects") {
            // A frame that fails before the acquire counts 0 for both calls, one that fails after
            // it counts 1 for both. If the acquire itself fails, there is nothing to give back.
            EXPECT_EQ(CallsOf("clEnqueueReleaseGLObjects").size(), sCall == "clEnqueueAcquireGLObjects" ? 0u : nAcquire);
        }
        // The parameter upload is drained before the record's copy can be written again.
        if (sCall != "clEnqueueWriteBuffer") {
            EXPECT_GE(CallsOf("clFinish").size(), 1u);
        }
        // The next frame runs.
        EXPECT_TRUE(o.Run(o.hInput[0], stats.data(), p));
        o.Release();
        EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
    }
}

TEST_F(OclRecorded, RunRefusesForeignInputsAndRectanglesOutsideTheBuffers) {
    OclPipeline o;
    Prepare(o, 8, 16, 8);
    ASSERT_TRUE(o.Init());
    // The refused runs below must add nothing to this count: the checks come before the first
    // OpenCL call.
    const size_t nCalls = ocl_rec::Calls().size();
    int nOther = 0;
    // A pointer that is not null but is none of the three input buffers.
    EXPECT_FALSE(o.Run(&nOther, nullptr, FrameOf(16, 8)));
    EXPECT_FALSE(o.Run(nullptr, nullptr, FrameOf(16, 8)));
    // The buffers hold 16 by 8 pixels, so a right edge of 17 is one column too far; the next line
    // tries a rectangle with no width.
    EXPECT_FALSE(o.Run(o.hInput[0], nullptr, FrameOf(17, 8)));
    EXPECT_FALSE(o.Run(o.hInput[0], nullptr, FrameOf(0, 8)));
    OclFrameParams stats = FrameOf(16, 8);
    stats.bStatistics = 1;
    EXPECT_FALSE(o.Run(o.hInput[0], nullptr, stats));  // no host buffer for the statistics
    EXPECT_EQ(ocl_rec::Calls().size(), nCalls);
    // A region smaller than the frame uploads into the start of the buffer; a larger one is refused.
    std::vector<uint8_t> raw(16 * 8, 0x21);
    EXPECT_TRUE(o.UploadFrame(raw.data(), o.hInput[2], 8, 4));
    // 8 by 4 pixels of one byte make 32 bytes at offset 0. The write is blocking, so the source
    // may be reused as soon as UploadFrame returns.
    EXPECT_EQ(CallsOf("clEnqueueWriteBuffer").back().args, (std::vector<uint64_t>{CL_TRUE, 0, 32, 0, 0}));
    // One row more than the buffer has. It must be refused before the copy, since raw holds just
    // 16 * 8 bytes too.
    EXPECT_FALSE(o.UploadFrame(raw.data(), o.hInput[2], 16, 9));
    EXPECT_EQ(ocl_rec::BoundsErrors(), 0u);
    o.Release();
}

// ---- the pipeline record's frame -------------------------------------------------------------------

PipelineConfig RecordConfig(int32_t w, int32_t h, bool b16) { return test::GpuRecordConfig(w, h, b16 ? 12 : 8, 1); }

// The three words the application hands over: GL context, GL display, and the GL object with its
// name in the upper 32 bits, here 9. Low bits of 0 mean a texture; the restart test sets the low
// bit to 1 for a renderbuffer.
const uint64_t kTexture[3] = {0xC0DE, 0xD15B, uint64_t(9) << 32};

struct Writes {
    std::vector<std::pair<uint64_t, uint64_t>> lut;  // offset, size
};

// Finds the table uploads by their blocking flag: the parameter upload of a frame does not block
// and so drops out. UploadFrame also writes with blocking calls, so the log from nFirst on must
// not contain one.
template <class P>
Writes LutWritesSince(const P& rec, size_t nFirst) {
    Writes w;
    (void)rec;
    const auto calls = ocl_rec::Calls();
    for (size_t i = nFirst; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.sName == "clEnqueueWriteBuffer" && c.args[0] == CL_TRUE) w.lut.emplace_back(c.args[1], c.args[2]);
    }
    return w;
}

TEST_F(OclRecorded, ChangedTableSectionsAreUploadedOnceInTheirOrderAndPlace) {
    auto rec = ImagePipeline<uint8_t>::Create(RecordConfig(16, 8, false), nullptr);
    ASSERT_TRUE(rec);
    ASSERT_TRUE(rec->StartOcl(kTexture));
    EXPECT_EQ(ocl_rec::Find(rec->ocl.hGlImage) != nullptr, true);
    // The upper half of the third word, 9, arrives as the GL texture name.
    EXPECT_EQ(CallsOf("clCreateFromGLTexture")[0].args[3], 9u);
    const int32_t aRect[4] = {0, 0, 16, 8};

    // Taken after StartOcl, so that the first frame's uploads are looked at without the set-up
    // calls.
    size_t nFirst = ocl_rec::Calls().size();
    ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
    // Linear (none set), tone, colour, levels, white balance.
    const std::vector<std::pair<uint64_t, uint64_t>> first = {{1280, 256}, {2304, 9216}, {1536, 768}, {512, 768}};
    EXPECT_EQ(LutWritesSince(*rec, nFirst).lut, first);
    // Refers to the recorder's own copy of the buffer, so it shows later uploads too. It is valid
    // only while the buffer lives, hence no use of it after rec.reset().
    const std::vector<uint8_t>& lut = ocl_rec::Find(rec->ocl.hLut)->data;
    EXPECT_EQ(std::memcmp(lut.data() + 1280, rec->ToneLut(), 256), 0);
    for (unsigned c = 0; c < 3; ++c) {
        EXPECT_EQ(std::memcmp(lut.data() + 512 + 256 * c, rec->WbLut(c), 256), 0) << c;
        // The level tables are taken from index 1 on: the section holds three tables, and
        // LevelLut(0) is not one of them.
        EXPECT_EQ(std::memcmp(lut.data() + 1536 + 256 * c, rec->LevelLut(c + 1), 256), 0) << c;
    }
    for (unsigned k = 0; k < 9; ++k) EXPECT_EQ(std::memcmp(lut.data() + 2304 + 1024 * k, rec->ColorTable(k), 1024), 0) << k;

    nFirst = ocl_rec::Calls().size();
    ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
    // An upload clears the mark of its section, so an unchanged record costs no table transfer in
    // the next frame.
    EXPECT_TRUE(LutWritesSince(*rec, nFirst).lut.empty());

    // A linear table with PROC_LINEAR: its section and the record's switch.
    uint8_t aLinear[256];
    // A falling ramp, 255 down to 0, so the uploaded table cannot be mistaken for an untouched
    // one.
    for (int i = 0; i < 256; ++i) aLinear[i] = static_cast<uint8_t>(255 - i);
    rec->SetLinear(aLinear);
    // The flag is added to the others rather than stored alone, which would switch off the
    // remaining processing steps.
    ParamStore(rec->params.nProcFlags, static_cast<uint8_t>(ParamLoad(rec->params.nProcFlags) | PROC_LINEAR));
    nFirst = ocl_rec::Calls().size();
    ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
    // Just the linear section, 256 bytes at offset 256, goes up; setting this table must not mark
    // the others as changed.
    EXPECT_EQ(LutWritesSince(*rec, nFirst).lut, (std::vector<std::pair<uint64_t, uint64_t>>{{256, 256}}));
    EXPECT_EQ(std::memcmp(lut.data() + 256, aLinear, 256), 0);
    OclFrameParams p;
    std::memcpy(&p, ocl_rec::Find(rec->ocl.hParams)->data.data(), sizeof(p));
    EXPECT_EQ(p.bLinearLut, 1u);
    // Destroying the record has to release its OpenCL objects, since no Stop or Release is called
    // here.
    rec.reset();
    EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
}

TEST_F(OclRecorded, TwelveBitRecordUploadsTwoByteSectionsAt12BitSizes) {
    auto rec = ImagePipeline<uint16_t>::Create(RecordConfig(16, 8, true), nullptr);
    ASSERT_TRUE(rec);
    ASSERT_EQ(rec->nBits, 12);
    ASSERT_TRUE(rec->StartOcl(kTexture));
    EXPECT_EQ(rec->ocl.nTMax, 4095u);
    const int32_t aRect[4] = {0, 0, 16, 8};
    const size_t nFirst = ocl_rec::Calls().size();
    ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
    // Same layout as at 8 bits, but with 4096 entries of two bytes: tone starts at 5 * 4096 * 2 =
    // 40960 and colour at 9 * 4096 * 2 = 73728. Colour entries keep four bytes, so that section
    // has 9 * 4096 * 4 = 147456 bytes.
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {10 * 4096, 2 * 4096}, {73728, 147456}, {12 * 4096, 6 * 4096}, {4 * 4096, 6 * 4096}};
    EXPECT_EQ(LutWritesSince(*rec, nFirst).lut, expected);
    const std::vector<uint8_t>& lut = ocl_rec::Find(rec->ocl.hLut)->data;
    EXPECT_EQ(std::memcmp(lut.data() + 10 * 4096, rec->ToneLut(), 2 * 4096), 0);
    EXPECT_EQ(std::memcmp(lut.data() + 4 * 4096 + 2 * 4096, rec->WbLut(1), 2 * 4096), 0);
    // The last of the nine colour tables: eight tables of 4 * 4096 bytes lie in front of it, which
    // checks the stride as well as the start.
    EXPECT_EQ(std::memcmp(lut.data() + 73728 + 4 * 4096 * 8, rec->ColorTable(8), 4 * 4096), 0);
}

TEST_F(OclRecorded, FrameParametersFollowTheRecordsSettings) {
    auto rec = ImagePipeline<uint8_t>::Create(RecordConfig(16, 8, false), nullptr);
    ASSERT_TRUE(rec);
    ASSERT_TRUE(rec->StartOcl(kTexture));
    ParamStore(rec->params.nFlip, FLIP_MIRROR | FLIP_VERTICAL);
    ParamStore(rec->params.nOrientFlags, ParamLoad(rec->params.nOrientFlags) | ORIENT_NEGATIVE);
    // Just one of the eight bounds, 10 at index 2, differs from the full range 0 to 255, and that
    // is enough to turn the level range on.
    const uint8_t aLow[4] = {0, 0, 10, 0}, aHigh[4] = {255, 255, 255, 255};
    ImagePipeline<uint8_t>::PutLevelRange(rec.get(), aLow, aHigh);
    // Left, top, right, bottom. The offset differs from 0 so that a mix-up of edges and sizes
    // would show.
    const int32_t aRect[4] = {2, 2, 10, 6};
    ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[2], aRect));
    OclFrameParams p;
    std::memcpy(&p, ocl_rec::Find(rec->ocl.hParams)->data.data(), sizeof(p));
    EXPECT_EQ(p.nLeft, 2u);
    EXPECT_EQ(p.nTop, 2u);
    EXPECT_EQ(p.nRight, 10u);
    EXPECT_EQ(p.nBottom, 6u);
    EXPECT_EQ(p.bMirror, 1u);
    EXPECT_EQ(p.bFlip, 1u);
    EXPECT_EQ(p.bNegative, 1u);
    EXPECT_EQ(p.bLevelRange, 1u);
    EXPECT_EQ(p.bLinearLut, 0u);
    // Neither a histogram request, a statistics callback nor a white balance request is pending,
    // so the frame skips the statistics work.
    EXPECT_EQ(p.bStatistics, 0u);
    EXPECT_EQ(p.bAwbSums, 0u);
    // The launch covers the size of the rectangle, 10 - 2 = 8 by 6 - 2 = 4, while its position
    // travels in the parameters.
    EXPECT_EQ(CallsOf("clEnqueueNDRangeKernel").back().args[3], 8u);
    EXPECT_EQ(CallsOf("clEnqueueNDRangeKernel").back().args[4], 4u);
    // Left equals right: an empty rectangle must fail the frame.
    const int32_t aBad[4] = {4, 0, 4, 8};
    EXPECT_FALSE(rec->RunOclFrame(rec->ocl.hInput[2], aBad));
}

// Counts how often each callback ran and keeps what the last statistics call delivered, for checks
// after the frame.
struct Results {
    int nHistogram = 0, nStats = 0, nWb = 0;
    unsigned nStatsBits = 0, nStatsArrayBytes = 0;
    std::vector<uint32_t> statsFirst;
};

TEST_F(OclRecorded, WhiteBalanceSumsFeedTheOnePushResult) {
    Config cfg;
    // Runs in place of the kernel. Argument 4 is the statistics buffer, and the three 64-bit
    // colour sums lie at its very start.
    cfg.onKernel = [](ocl_rec::Launch& l) {
        // Means red 50, green 100, blue 200 over the rectangle's area of 8 pixels.
        uint64_t aSums[3] = {400, 800, 1600};
        std::memcpy(l.args.at(4)->data.data(), aSums, sizeof(aSums));
    };
    for (int bWb = 0; bWb < 2; ++bWb) {
        SCOPED_TRACE(bWb);
        ocl_rec::Reset(cfg);
        PipelineConfig pc = RecordConfig(16, 8, false);
        // Without the temperature and tint mode the result comes as three gains, reported through
        // the gain callback set below.
        pc.bTempTintMode = false;
        auto rec = ImagePipeline<uint8_t>::Create(pc, nullptr);
        ASSERT_TRUE(rec);
        ASSERT_TRUE(rec->StartOcl(kTexture));
        Results res;
        rec->pfnWbGain.Set([](const int[3], void* pCtx) { ++static_cast<Results*>(pCtx)->nWb; }, &res);
        uint8_t nFlags = ParamLoad(rec->params.nProcFlags);
        nFlags = bWb ? (nFlags | PROC_WB) : (nFlags & ~PROC_WB);
        ParamStore(rec->params.nProcFlags, nFlags);
        // The frame has 8 rows, so a rectangle from 1 to 3 counted from the bottom spans 8 - 3 = 5
        // to 8 - 1 = 7 from the top. These are the bounds the parameters must carry below.
        rec->rcAwbPix = RECT{4, 1, 8, 3};  // rows from the bottom: rows 5 and 6 from the top
        rec->bAwbPending = 1;
        // Kept to show that a frame without white balance processing leaves the gains alone.
        const int32_t aBefore[3] = {rec->aWbGain[0], rec->aWbGain[1], rec->aWbGain[2]};
        const int32_t aRect[4] = {0, 0, 16, 8};
        ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
        OclFrameParams p;
        std::memcpy(&p, ocl_rec::Find(rec->ocl.hParams)->data.data(), sizeof(p));
        EXPECT_EQ(p.bAwbSums, uint32_t(bWb));
        // The request is used up only by a frame that could answer it. With PROC_WB off it stays
        // pending for a later one.
        EXPECT_EQ(rec->bAwbPending.load(), bWb ? 0 : 1);
        EXPECT_EQ(res.nWb, bWb);
        if (bWb) {
            EXPECT_EQ((std::vector<uint32_t>{p.nAwbLeft, p.nAwbTop, p.nAwbRight, p.nAwbBottom}),
                      (std::vector<uint32_t>{4, 5, 8, 7}));
            // Red twice the green gain of blue's: green/red = 2, green/blue = 0.5.
            EXPECT_GT(rec->aWbGain[0], rec->aWbGain[2]);
            EXPECT_EQ(CallsOf("clEnqueueReadBuffer").size(), 1u);
        } else {
            EXPECT_EQ((std::vector<int32_t>{rec->aWbGain[0], rec->aWbGain[1], rec->aWbGain[2]}),
                      (std::vector<int32_t>{aBefore[0], aBefore[1], aBefore[2]}));
            // No sums asked for means no readback, which would stall the frame for nothing.
            EXPECT_EQ(CallsOf("clEnqueueReadBuffer").size(), 0u);
        }
    }
}

TEST_F(OclRecorded, HistogramRequestAndStatisticsCallbackReadTheGpuHistograms) {
    Config cfg;
    cfg.onKernel = [](ocl_rec::Launch& l) {
        // 32 pixels: every colour in bin 3 of its table (red 1 count, green 2, blue 3 per pixel
        // scaled), luminance in bin 7.
        std::vector<uint8_t>& s = l.args.at(4)->data;
        auto bin = [&](unsigned nTable, unsigned v, uint32_t n) {
            // Counts start after the 40-byte head, in tables of 256 entries of four bytes.
            // Luminance, table 3, bin 7 lands at 40 + (3 * 256 + 7) * 4 = 3140.
            std::memcpy(s.data() + 40 + (nTable * 256 + v) * 4, &n, 4);
        };
        bin(0, 3, 8);
        bin(1, 3, 16);
        bin(2, 3, 24);
        bin(3, 7, 32);
    };
    ocl_rec::Reset(cfg);
    auto rec = ImagePipeline<uint8_t>::Create(RecordConfig(16, 8, false), nullptr);
    ASSERT_TRUE(rec);
    ASSERT_TRUE(rec->StartOcl(kTexture));
    static Results res;
    // The object is static because the callbacks capture nothing; it is cleared so that a repeated
    // run of the test starts from zero.
    res = Results{};
    rec->pfnHistogram.Set([](const float*, const float*, const float*, const float*, void*) { ++res.nHistogram; },
                          nullptr);
    // An area of 8 * 4 = 32 pixels, the divisor behind the fractions expected below.
    const int32_t aRect[4] = {0, 0, 8, 4};

    // A histogram request: the float histograms over the frame's area, luminance first.
    rec->nHistMode = 1;
    ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
    EXPECT_EQ(res.nHistogram, 1);
    // The request is for a single frame and is cleared once its histograms have been handed over.
    EXPECT_EQ(rec->nHistMode.load(), 0u);
    EXPECT_FLOAT_EQ(rec->aHistogram[0][7], 1.0f);
    // The order changes between the two sides: the GPU stores red, green, blue, luminance, the
    // float histograms put luminance first. Red is table 0 there and 1 here, with 8 / 32 = 0.25;
    // green gives 16 / 32 and blue 24 / 32.
    EXPECT_FLOAT_EQ(rec->aHistogram[1][3], 0.25f);
    EXPECT_FLOAT_EQ(rec->aHistogram[2][3], 0.5f);
    EXPECT_FLOAT_EQ(rec->aHistogram[3][3], 0.75f);
    EXPECT_FLOAT_EQ(rec->aHistogram[0][3], 0.0f);

    // A failed frame keeps the request.
    rec->nHistMode = 1;
    // The frame before was the first launch since Reset, so the second is the one of the next
    // frame.
    ocl_rec::FailCall("clEnqueueNDRangeKernel", 2);
    EXPECT_FALSE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
    EXPECT_EQ(rec->nHistMode.load(), 1u);
    EXPECT_EQ(res.nHistogram, 1);
    // Withdraws the request that the failed frame kept, so the next frame has the statistics
    // callback as its sole reason to read the counts.
    rec->nHistMode = 0;

    // Statistics callback only: the counts are read and handed over; the float histograms stay.
    rec->aHistogram[1][3] = -1.0f;
    rec->pfnStats.Set(
        [](const unsigned int* pCounts, unsigned int nBits, void*, unsigned int nArrayBytes) {
            ++res.nStats;
            res.nStatsBits = nBits;
            res.nStatsArrayBytes = nArrayBytes;
            // Copied inside the callback so that the checks after the frame do not depend on how
            // long pCounts stays valid.
            res.statsFirst.assign(pCounts, pCounts + 4 * 256);
        },
        nullptr);
    ASSERT_TRUE(rec->RunOclFrame(rec->ocl.hInput[0], aRect));
    EXPECT_EQ(res.nStats, 1);
    EXPECT_EQ(res.nHistogram, 1);
    EXPECT_EQ(res.nStatsBits, 8u);
    // One histogram in bytes, 256 counts of four bytes, not the size of all four.
    EXPECT_EQ(res.nStatsArrayBytes, 1024u);
    // Raw pixel counts in the GPU's own order, red, green, blue, luminance, without division by
    // the area.
    EXPECT_EQ(res.statsFirst[3], 8u);
    EXPECT_EQ(res.statsFirst[256 + 3], 16u);
    EXPECT_EQ(res.statsFirst[3 * 256 + 7], 32u);
    // The marker set before the frame is still there: no float histogram is computed when nobody
    // asked for one.
    EXPECT_FLOAT_EQ(rec->aHistogram[1][3], -1.0f);
}

// ---- the camera object -----------------------------------------------------------------------------

void NoEvent(unsigned int, void*) {}

// What the stand-in kernel saw at its last launch; written inside the launch on the drawing thread.
struct SeenLaunch {
    size_t aGlobal[2] = {0, 0};
    void* hInput = nullptr;
    // A copy of the input buffer's bytes, since a later frame may overwrite the buffer and Stop
    // releases it.
    std::vector<uint8_t> input;
};

TEST_F(OclRecorded, CameraDrawsQueuedFramesOverTheResolutionAndReleasesOnStop) {
    static SeenLaunch seen;
    seen = SeenLaunch{};
    Config cfg;
    cfg.onKernel = [](ocl_rec::Launch& l) {
        seen.aGlobal[0] = l.aGlobal[0];
        seen.aGlobal[1] = l.aGlobal[1];
        seen.input = l.args.at(0) ? l.args.at(0)->data : std::vector<uint8_t>{};
    };
    ocl_rec::Reset(cfg);
    const OrvalixModelInfoV2 model = test::MakeTestModel(MFLAG_RAW8);
    test::TestCamera cam(&model);
    // Before Start there is no GPU part, so the call has to return 0 without touching the runtime.
    EXPECT_EQ(cam.SubmitNextOclFrame(), 0);  // nothing queued, nothing called
    EXPECT_TRUE(ocl_rec::Calls().empty());

    OrvalixOclWithSharedTexture tex = test::TestSharedTexture();
    ASSERT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, &NoEvent, nullptr, &tex, 0), S_OK);
    ASSERT_TRUE(cam.IsOclActive());
    void* aInputs[3] = {cam.GetOclInputBuffer(0), cam.GetOclInputBuffer(1), cam.GetOclInputBuffer(2)};
    for (void* h : aInputs) ASSERT_NE(h, nullptr);
    // Fetched while streaming, to look up below which input the last launch was given.
    void* const hKernel = cam.helper.pPipeline8->ocl.hKernel;

    // Frames come in on another thread at a time the test cannot know, so it polls; the deadline
    // turns a stuck camera into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int nDrawn = 0;
    while (nDrawn < 2 && std::chrono::steady_clock::now() < deadline) {
        if (cam.SubmitNextOclFrame() == 1) ++nDrawn;
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(nDrawn, 2);
    // A frame without a region runs over the whole current resolution.
    EXPECT_EQ(seen.aGlobal[0], 64u);
    EXPECT_EQ(seen.aGlobal[1], 48u);
    // The drawn input holds an uploaded frame: the scripted grab tags every byte.
    ASSERT_EQ(seen.input.size(), 64u * 48u);
    EXPECT_NE(seen.input[0], 0xCD);
    // All bytes of a frame share one tag, so equal first and last bytes show that the upload
    // reached the end of the buffer.
    EXPECT_EQ(seen.input[64 * 48 - 1], seen.input[0]);
    const ocl_rec::Object* k = ocl_rec::Find(hKernel);
    ASSERT_NE(k, nullptr);
    // The drawn buffer has to be one of the three the camera handed out, whichever held the frame.
    EXPECT_NE(std::find(aInputs, aInputs + 3, k->args.at(0)), aInputs + 3);

    EXPECT_EQ(cam.Stop(), S_OK);
    EXPECT_FALSE(cam.IsOclActive());
    EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
    // After Stop the queue must not hand out a frame whose input buffer is already released.
    EXPECT_EQ(cam.SubmitNextOclFrame(), 0);
}

TEST_F(OclRecorded, CameraWithoutAQualifyingGpuStreamsOnTheCpu) {
    Config cfg;
    // The sole device is a GPU below OpenCL C 1.2, so device choice finds nothing.
    cfg.platforms = {{{Gpu("OpenCL C 1.1 ")}}};
    ocl_rec::Reset(cfg);
    const OrvalixModelInfoV2 model = test::MakeTestModel(MFLAG_RAW8);
    test::TestCamera cam(&model);
    OrvalixOclWithSharedTexture tex = test::TestSharedTexture();
    // Having no usable GPU is not an error for Start: it still returns S_OK, and the camera
    // streams without the GPU part.
    ASSERT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, &NoEvent, nullptr, &tex, 0), S_OK);
    EXPECT_FALSE(cam.IsOclActive());
    // A null input buffer is how a caller sees that there is nowhere to upload a frame to.
    EXPECT_EQ(cam.GetOclInputBuffer(0), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cam.nDecoded.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(cam.nDecoded.load(), 2);
    EXPECT_EQ(cam.SubmitNextOclFrame(), 0);
    EXPECT_EQ(cam.Stop(), S_OK);
    EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
    EXPECT_EQ(CallsOf("clCreateContext").size(), 0u);
}

TEST_F(OclRecorded, ANewSharedTextureWhileStreamingRebuildsTheGpuPart) {
    const OrvalixModelInfoV2 model = test::MakeTestModel(MFLAG_RAW8);
    test::TestCamera cam(&model);
    OrvalixOclWithSharedTexture tex = test::TestSharedTexture();
    // Not streaming: only stored.
    EXPECT_EQ(cam.RestartWithSharedTexture(&tex), S_OK);
    // With no stream running, the new texture must not create any OpenCL object yet.
    EXPECT_TRUE(ocl_rec::Calls().empty());
    ASSERT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, &NoEvent, nullptr, &tex, 0), S_OK);
    ASSERT_TRUE(cam.IsOclActive());
    const size_t nLive = ocl_rec::LiveObjects();
    const int nClosed = cam.nCloseSensor.load();
    // GL name 6 in the upper half; the low bit switches from texture to renderbuffer.
    tex.aWord[2] = (uint64_t(6) << 32) | 1;  // a renderbuffer now
    ASSERT_EQ(cam.RestartWithSharedTexture(&tex), S_OK);
    EXPECT_TRUE(cam.IsOclActive());
    // A restart while streaming closes the sensor exactly once.
    EXPECT_EQ(cam.nCloseSensor.load(), nClosed + 1);
    ASSERT_EQ(CallsOf("clCreateFromGLRenderbuffer").size(), 1u);
    EXPECT_EQ(CallsOf("clCreateFromGLRenderbuffer")[0].args[1], 6u);
    // Both kinds of GL object lead to the same number of OpenCL objects, so an equal count means
    // nothing of the old set is left.
    EXPECT_EQ(ocl_rec::LiveObjects(), nLive);  // the first set was released
    // The handles handed out must be those of the new set; ones fetched before the restart are no
    // longer valid.
    EXPECT_EQ(cam.GetOclInputBuffer(0), cam.helper.pPipeline8->ocl.hInput[0]);
    EXPECT_EQ(cam.Stop(), S_OK);
    EXPECT_EQ(ocl_rec::LiveObjects(), 0u);
}

// ---- the ready queue and the frame preparation ---------------------------------------------------

// A camera whose raw conversion and raw-data callback record the frames (by their tag byte) they
// saw; the grab sends nothing, so only the frames a test hands to DeliverToOcl reach the GPU path.
class PreparingCamera : public test::TestCamera {
public:
    using test::TestCamera::TestCamera;
    // Replaces the conversion and notes the first byte, which is the frame's tag. The lock is
    // needed because streamed frames arrive on a thread other than the test's.
    void ConvertRawFrame(uint8_t* pRaw, int32_t, int32_t, uint8_t) override {
        std::lock_guard lock(mtxSeen);
        converted.push_back(pRaw[0]);
    }
    // Static, as the callback is a plain function pointer; the camera comes back through pCtx.
    static void OnRaw(const void* pRaw, const int*, unsigned char, void* pCtx) {
        auto* cam = static_cast<PreparingCamera*>(pCtx);
        std::lock_guard lock(cam->mtxSeen);
        cam->raw.push_back(static_cast<const uint8_t*>(pRaw)[0]);
    }
    std::mutex mtxSeen;
    std::vector<uint8_t> converted, raw;
};

// A frame buffer of the test resolution filled with its tag.
struct TaggedFrame {
    std::vector<uint8_t> data = std::vector<uint8_t>(64 * 48, 0);
    OrvalixFrameBuffer buf;
    // hInput names the GPU buffer the frame is to be uploaded into. buf points into the object's
    // own data, so the object has to stay alive while its frame is delivered.
    TaggedFrame(void* hInput, uint8_t nTag) {
        std::fill(data.begin(), data.end(), nTag);
        buf.pData = data.data();
        buf.nPixelFormat = PIXFMT_RAW8;
        buf.pOclBuffer = hInput;
    }
};

TEST_F(OclRecorded, ReadyQueueKeepsTheNewestFrameOfEachBufferInUploadOrderWithItsRectangle) {
    static std::vector<std::pair<uint8_t, size_t>> drawn;  // tag and width of each drawn frame
    drawn.clear();
    Config cfg;
    cfg.onKernel = [](ocl_rec::Launch& l) { drawn.emplace_back(l.args.at(0)->data.at(0), l.aGlobal[0]); };
    ocl_rec::Reset(cfg);
    const OrvalixModelInfoV2 model = test::MakeTestModel(MFLAG_RAW8);
    PreparingCamera cam(&model);
    // Keeps the stream silent: a frame from the grab would mix into the queue and spoil the
    // expected order.
    cam.helper.eScript = test::GrabScript::Nothing;
    OrvalixOclWithSharedTexture tex = test::TestSharedTexture();
    ASSERT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, &NoEvent, nullptr, &tex, 0), S_OK);
    ASSERT_TRUE(cam.IsOclActive());
    void* const a = cam.GetOclInputBuffer(0);
    void* const b = cam.GetOclInputBuffer(1);
    void* const c = cam.GetOclInputBuffer(2);

    // The first and the fourth frame share buffer a, so the fourth overwrites the first before
    // anything is drawn.
    TaggedFrame f1(a, 1), f2(b, 2), f3(c, 3), f4(a, 4);
    // The second frame is a region; the capture thread rewrites the buffer's rectangle once it
    // is handed back, before the frame is drawn.
    f2.buf.bRoi = 1;
    // Left, top, right, bottom: a region 40 - 8 = 32 pixels wide, which is the width the launch
    // must show.
    const int32_t aRoi[4] = {8, 4, 40, 20};
    std::copy(aRoi, aRoi + 4, f2.buf.rcRoi);
    for (TaggedFrame* f : {&f1, &f2, &f3, &f4}) cam.DeliverToOcl(&f->buf);
    // Changed after delivery. Had the queue kept a pointer to the frame instead of its rectangle,
    // the launch would be 64 - 8 = 56 wide.
    f2.buf.rcRoi[2] = 64;
    int n = 0;
    while (cam.SubmitNextOclFrame() == 1) ++n;
    EXPECT_EQ(n, 3);
    // Frame 1 is gone, and buffer a moves to the back with frame 4, so the order is b, c, a.
    // Frames without a region run over the full width of 64.
    const std::vector<std::pair<uint8_t, size_t>> expected = {{2, 32}, {3, 64}, {4, 64}};
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(cam.Stop(), S_OK);
}

TEST_F(OclRecorded, ARegionOutsideTheSensorRectangleIsDroppedAsBroken) {
    const OrvalixModelInfoV2 model = test::MakeTestModel(MFLAG_RAW8);
    PreparingCamera cam(&model);
    cam.helper.eScript = test::GrabScript::Nothing;
    cam.pairRawData.Set(&PreparingCamera::OnRaw, &cam);
    OrvalixOclWithSharedTexture tex = test::TestSharedTexture();
    ASSERT_EQ(cam.Start(nullptr, nullptr, nullptr, nullptr, &NoEvent, nullptr, &tex, 0), S_OK);
    ASSERT_TRUE(cam.IsOclActive());
    // Both rectangles are left, top, right, bottom in the same coordinates; bKept says whether the
    // frame is to be drawn.
    struct Case {
        const char* pszName;
        int32_t aRoi[4], aSensor[4];
        bool bKept;
    };
    // A region must have an area and lie wholly inside both the sensor rectangle and the 64 by 48
    // resolution. The third row overlaps the sensor window in part, rows 16 to 24 against an end
    // at 20, and is dropped whole. The fourth fits its sensor rectangle but ends at 96, beyond 64.
    const Case cases[] = {
        {"inside", {8, 4, 40, 20}, {0, 0, 48, 24}, true},
        {"left of the sensor window", {0, 0, 16, 8}, {32, 0, 64, 8}, false},
        {"below the sensor window", {0, 16, 16, 24}, {0, 0, 64, 20}, false},
        {"past the resolution", {32, 0, 96, 8}, {0, 0, 96, 8}, false},
        {"empty", {8, 8, 8, 16}, {0, 0, 64, 48}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        cam.raw.clear();
        TaggedFrame f(cam.GetOclInputBuffer(0), 7);
        f.buf.bRoi = 1;
        std::copy(c.aRoi, c.aRoi + 4, f.buf.rcRoi);
        std::copy(c.aSensor, c.aSensor + 4, f.buf.rcSensor);
        cam.DeliverToOcl(&f.buf);
        // A broken frame is dropped before the raw-data callback, so the application does not see
        // it either.
        EXPECT_EQ(cam.raw.size(), c.bKept ? 1u : 0u);
        // Drawing the kept frame also empties the queue, so the next case starts with nothing
        // waiting.
        EXPECT_EQ(cam.SubmitNextOclFrame(), c.bKept ? 1 : 0);
    }
    EXPECT_EQ(cam.Stop(), S_OK);
}

TEST_F(OclRecorded, AFrameThatIsAlsoDecodedIsPreparedOnce) {
    // Streamed frames reach both the GPU path and the push callback: each is converted once and
    // the raw-data callback sees it once.
    const OrvalixModelInfoV2 model = test::MakeTestModel(MFLAG_RAW8);
    PreparingCamera cam(&model);
    cam.pairRawData.Set(&PreparingCamera::OnRaw, &cam);
    OrvalixOclWithSharedTexture tex = test::TestSharedTexture();
    // Captures nothing, so it converts to the plain callback type. Passing it makes the camera
    // decode frames in addition to feeding the GPU path.
    auto push = [](const void*, const BITMAPINFOHEADER*, int, void*) {};
    ASSERT_EQ(cam.Start(push, nullptr, nullptr, nullptr, nullptr, nullptr, &tex, 0), S_OK);
    ASSERT_TRUE(cam.IsOclActive());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cam.nDecoded.load() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stops before the lists are read, so no further frame is added while they are checked.
    EXPECT_EQ(cam.Stop(), S_OK);
    ASSERT_GE(cam.nDecoded.load(), 4);
    std::lock_guard lock(cam.mtxSeen);
    for (const std::vector<uint8_t>* seen : {&cam.converted, &cam.raw}) {
        std::vector<uint8_t> sorted = *seen;
        // Sorting brings equal tags next to each other, where adjacent_find sees them. This relies
        // on each streamed frame carrying its own tag.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a frame prepared twice";
        // Guards against an empty list, which would contain no duplicates and pass the check above
        // without proving anything.
        EXPECT_GE(sorted.size(), 4u);
    }
}

}  // namespace
}  // namespace orvalix::ocl
