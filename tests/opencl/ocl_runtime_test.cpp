/*
 * Checks how the OpenCL library is found and its entry points resolved, and how the pipeline
 * object behaves with no runtime behind it. Loader state belongs to the process and a successful
 * load persists, so each test that loads a library with entry points does so in a forked child and
 * reports through its exit status. The parent therefore stays unloaded, which the pipeline tests
 * rely on. The remaining tests check pure calculations: splitting the texture words, naming Bayer
 * codes and laying out the table buffer.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "opencl/ocl_pipeline.h"
#include "opencl/ocl_runtime.h"
#include "orvalix.h"

namespace orvalix::ocl {
namespace {

TEST(OclRuntime, AbsentRuntimeIsSuccessWithTheFlagClear) {
    // A missing library is no error, so callers must ask IsOclLoaded before they use OpenCL; a
    // null name and a list in which nothing opens are treated alike.
    EXPECT_EQ(InitOclFrom("liborvalix-no-such-opencl.so"), S_OK);
    EXPECT_FALSE(IsOclLoaded());
    EXPECT_EQ(InitOclFrom(nullptr), S_OK);
    EXPECT_FALSE(IsOclLoaded());
    const char* const apszNone[] = {"liborvalix-no-such-opencl.so", "liborvalix-no-such-opencl.so.1"};
    EXPECT_EQ(InitOclFromAny(apszNone, 2), S_OK);
    EXPECT_FALSE(IsOclLoaded());
}

TEST(OclRuntime, LibraryWithoutEntryPointsIsNotImplementedEveryTime) {
    // A library that opens but has none of the names.
    EXPECT_EQ(InitOclFrom("libm.so.6"), E_NOTIMPL);
    // The second call shows that a failed attempt is not remembered as done, which would turn it
    // into a success.
    EXPECT_EQ(InitOclFrom("libm.so.6"), E_NOTIMPL);
    EXPECT_FALSE(IsOclLoaded());
    EXPECT_EQ(OclEntryPoint(OCL_clGetPlatformIDs), nullptr);
}

TEST(OclRuntime, TheUnversionedNameComesFirstThenTheRuntimePackagesName) {
    ASSERT_EQ(kOclLibraryNameCount, 2u);
    EXPECT_STREQ(g_apszOclLibraryNames[0], "libOpenCL.so");
    EXPECT_STREQ(g_apszOclLibraryNames[1], "libOpenCL.so.1");
}

// Runs fn in a child process, whose loader state starts from this one's (never loaded here);
// fn's result is the child's exit status.
template <class Fn>
int InChild(Fn fn) {
    const pid_t pid = fork();
    // _exit leaves without running the parent's exit handlers or flushing its copied output
    // buffers, so nothing is printed twice.
    if (pid == 0) _exit(fn());
    int nStatus = 0;
    if (pid < 0 || waitpid(pid, &nStatus, 0) != pid) return -1;
    // A child killed by a signal gives -1, which no step number uses; otherwise 0 means that every
    // step passed and another value names the one that failed.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

TEST(OclRuntime, OnlyTheVersionedRuntimeLoads) {
    // A machine with the runtime package only: the first name does not open, the second does.
    const int nStep = InChild([] {
        const char* const apszNames[] = {"liborvalix-no-such-opencl.so", ORVALIX_OCL_GL_SHIM_PATH};
        if (InitOclFromAny(apszNames, 2) != S_OK) return 1;
        if (!IsOclLoaded()) return 2;
        return OclEntryPoint(OCL_clEnqueueReleaseGLObjects) ? 0 : 3;
    });
    EXPECT_EQ(nStep, 0);
}

TEST(OclRuntime, RuntimeMissingTheLastEntryPointIsNotImplementedAgainAndAgain) {
    const int nStep = InChild([] {
        if (InitOclFrom(ORVALIX_OCL_STUB_SHORT_PATH) != E_NOTIMPL) return 1;
        if (IsOclLoaded()) return 2;
        // The names found before the missing one stay in the table.
        if (!OclEntryPoint(OCL_clEnqueueAcquireGLObjects) || OclEntryPoint(OCL_clEnqueueReleaseGLObjects)) return 3;
        if (InitOclFrom(ORVALIX_OCL_STUB_SHORT_PATH) != E_NOTIMPL) return 4;
        if (IsOclLoaded()) return 5;
        OclPipeline ocl;
        ocl.Release();  // the table is incomplete: nothing is called
        return 0;
    });
    EXPECT_EQ(nStep, 0);
}

TEST(OclRuntime, ASecondCallAfterSuccessOpensNothing) {
    const int nStep = InChild([] {
        if (InitOclFrom(ORVALIX_OCL_GL_SHIM_PATH) != S_OK || !IsOclLoaded()) return 1;
        void* pFirst = OclEntryPoint(OCL_clGetPlatformIDs);
        if (InitOclFrom(ORVALIX_OCL_STUB_SHORT_PATH) != S_OK) return 2;
        // With RTLD_NOLOAD the call returns null unless the library is already resident, so a
        // handle here would mean that the second InitOclFrom had opened it.
        if (dlopen(ORVALIX_OCL_STUB_SHORT_PATH, RTLD_NOW | RTLD_NOLOAD)) return 3;  // never opened
        if (InitOcl() != S_OK || OclEntryPoint(OCL_clGetPlatformIDs) != pFirst) return 4;
        return 0;
    });
    EXPECT_EQ(nStep, 0);
}

TEST(OclRuntime, EntryTableHasTheLookupNames) {
    EXPECT_STREQ(g_aOclEntryNames[OCL_clGetPlatformIDs], "clGetPlatformIDs");
    EXPECT_STREQ(g_aOclEntryNames[OCL_clGetPlatformInfo], "clGetPlatformInfo");
    EXPECT_STREQ(g_aOclEntryNames[OCL_clEnqueueReleaseGLObjects], "clEnqueueReleaseGLObjects");
    // The count is one past the last valid index and must yield null rather than a read beyond the
    // table.
    EXPECT_EQ(OclEntryPoint(OCL_ENTRY_COUNT), nullptr);
}

TEST(OclPipeline, NeverInitialisedStateReleasesAsNoOp) {
    OclPipeline ocl;
    ocl.Release();
    ocl.Release();
    EXPECT_FALSE(ocl.IsActive());
    EXPECT_EQ(ocl.hQueue, nullptr);
    EXPECT_EQ(ocl.hInput[2], nullptr);
}

TEST(OclPipeline, InitFailsWithoutRuntime) {
    OclPipeline ocl;
    EXPECT_FALSE(ocl.Init());
    EXPECT_FALSE(ocl.IsActive());
    const uint8_t table[16] = {};
    EXPECT_FALSE(ocl.UploadLut(table, OCL_LUT_TONE));
    EXPECT_FALSE(ocl.UploadFrame(table, ocl.hInput[0], 4, 4));
}

TEST(OclPipeline, SharedTextureWordsSplitIntoFields) {
    OclPipeline ocl;
    // The upper half of the third word is the object number, 7, and the lower half the
    // renderbuffer flag, 1.
    const uint64_t aWord[3] = {0x1111, 0x2222, (uint64_t(7) << 32) | 1};
    ocl.SetSharedTexture(aWord);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ocl.pGlContext), 0x1111u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ocl.pGlDisplay), 0x2222u);
    EXPECT_EQ(ocl.bRenderbuffer, 1u);
    EXPECT_EQ(ocl.nGlObject, 7u);
}

TEST(OclPipeline, BayerFourCCByCode) {
    // The code's bytes are read in memory order, so on a little-endian machine the first letter is
    // the lowest byte.
    auto name = [](uint32_t f) { return std::string(reinterpret_cast<const char*>(&f), 4); };
    EXPECT_EQ(name(BayerFourCC(0)), "GBRG");
    EXPECT_EQ(name(BayerFourCC(1)), "RGGB");
    EXPECT_EQ(name(BayerFourCC(2)), "BGGR");
    EXPECT_EQ(name(BayerFourCC(3)), "GRBG");
    // Mono has no mosaic but still gets a valid name, the same as code 3.
    EXPECT_EQ(name(BayerFourCC(4)), "GRBG");
}

TEST(OclPipeline, TableSectionsFillTheBuffer) {
    struct Case {
        unsigned nBits, nSection;
        size_t nOffset, nBytes;
    };
    // Sections follow one another without gaps: at 8 bits 512 + 768 = 1280, where the tone table
    // starts. At 12 bits there are 4096 entries of two bytes, so the linear table takes 8192. The
    // colour section needs 36 bytes per sample value at either depth: 36 * 256 = 9216 and 36 *
    // 4096 = 147456.
    const Case cases[] = {
        {8, OCL_LUT_RESERVED, 0, 256},   {8, OCL_LUT_LINEAR, 256, 256},   {8, OCL_LUT_WB, 512, 768},
        {8, OCL_LUT_TONE, 1280, 256},    {8, OCL_LUT_LEVELS, 1536, 768},  {8, OCL_LUT_COLOR, 2304, 9216},
        {12, OCL_LUT_LINEAR, 8192, 8192}, {12, OCL_LUT_COLOR, 73728, 147456},
    };
    for (const Case& c : cases) {
        size_t nOffset = 0, nBytes = 0;
        ASSERT_TRUE(OclPipeline::LutSectionRange(c.nBits, c.nSection, &nOffset, &nBytes)) << c.nSection;
        EXPECT_EQ(nOffset, c.nOffset) << c.nBits << "/" << c.nSection;
        EXPECT_EQ(nBytes, c.nBytes) << c.nBits << "/" << c.nSection;
    }
    size_t nOffset = 0, nBytes = 0;
    ASSERT_TRUE(OclPipeline::LutSectionRange(12, OCL_LUT_COLOR, &nOffset, &nBytes));
    EXPECT_EQ(nOffset + nBytes, 54u * 4096u);  // 221,184 bytes at 12 bits
    // Section 6 lies just past the six valid ones and is refused.
    EXPECT_FALSE(OclPipeline::LutSectionRange(8, 6, &nOffset, &nBytes));
}

}  // namespace
}  // namespace orvalix::ocl
