#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "opencl/ocl_pipeline.h"
#include "opencl/ocl_runtime.h"
#include "orvalix.h"

namespace orvalix::ocl {
namespace {

TEST(OclRuntime, MissingLibraryIsNotImplementedAndStaysUnloaded) {
    EXPECT_EQ(InitOclFrom("liborvalix-no-such-opencl.so"), E_NOTIMPL);
    EXPECT_FALSE(IsOclLoaded());
    EXPECT_EQ(InitOclFrom(nullptr), E_NOTIMPL);
    EXPECT_FALSE(IsOclLoaded());
}

TEST(OclRuntime, LibraryWithoutEntryPointsIsNotImplementedEveryTime) {
    // A library that opens but has none of the names.
    EXPECT_EQ(InitOclFrom("libm.so.6"), E_NOTIMPL);
    EXPECT_EQ(InitOclFrom("libm.so.6"), E_NOTIMPL);
    EXPECT_FALSE(IsOclLoaded());
    EXPECT_EQ(OclEntryPoint(OCL_clGetPlatformIDs), nullptr);
}

TEST(OclRuntime, DefaultRuntimeAbsentGivesNotImplemented) {
    if (void* h = dlopen("libOpenCL.so", RTLD_NOW | RTLD_LOCAL)) {
        dlclose(h);
        GTEST_SKIP() << "an OpenCL runtime is installed";
    }
    EXPECT_EQ(InitOcl(), E_NOTIMPL);
    EXPECT_FALSE(IsOclLoaded());
}

TEST(OclRuntime, EntryTableHasTheLookupNames) {
    EXPECT_STREQ(g_aOclEntryNames[OCL_clGetPlatformIDs], "clGetPlatformIDs");
    EXPECT_STREQ(g_aOclEntryNames[OCL_clGetPlatformInfo], "clGetPlatformInfo");
    EXPECT_STREQ(g_aOclEntryNames[OCL_clEnqueueReleaseGLObjects], "clEnqueueReleaseGLObjects");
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
    const uint64_t aWord[3] = {0x1111, 0x2222, (uint64_t(7) << 32) | 1};
    ocl.SetSharedTexture(aWord);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ocl.pGlContext), 0x1111u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ocl.pGlDisplay), 0x2222u);
    EXPECT_EQ(ocl.bRenderbuffer, 1u);
    EXPECT_EQ(ocl.nGlObject, 7u);
}

TEST(OclPipeline, BayerFourCCByCode) {
    auto name = [](uint32_t f) { return std::string(reinterpret_cast<const char*>(&f), 4); };
    EXPECT_EQ(name(BayerFourCC(0)), "GBRG");
    EXPECT_EQ(name(BayerFourCC(1)), "RGGB");
    EXPECT_EQ(name(BayerFourCC(2)), "BGGR");
    EXPECT_EQ(name(BayerFourCC(3)), "GRBG");
    EXPECT_EQ(name(BayerFourCC(4)), "GRBG");
}

TEST(OclPipeline, TableSectionsFillTheBuffer) {
    struct Case {
        unsigned nBits, nSection;
        size_t nOffset, nBytes;
    };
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
    EXPECT_FALSE(OclPipeline::LutSectionRange(8, 6, &nOffset, &nBytes));
}

}  // namespace
}  // namespace orvalix::ocl
