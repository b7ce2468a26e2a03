// The embedded kernel text: it names what the host builds and binds, and it compiles as OpenCL C
// under every build-option form the host produces (checked with clang where it is installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "opencl/ocl_kernel.h"

namespace orvalix::ocl {
namespace {

TEST(OclKernel, TextNamesTheKernelAndEveryBuildDefine) {
    const std::string s = KernelSource();
    // The reported length must match the text without its terminator, and a zero byte inside the
    // text would cut it short for anything that reads it as a C string.
    EXPECT_EQ(s.size(), KernelSourceLength());
    EXPECT_EQ(s.find('\0'), std::string::npos);
    EXPECT_NE(s.find("__kernel void ocl_pipeline(__global const raw_t* input, __global const frame_params* p, "
                     "__global const raw_t* lut,\n                           __write_only image2d_t image, "
                     "__global uint* stats)"),
              std::string::npos);
    for (const char* psz :
         {"BIT_DEPTH", "T_MAX", "BAYER_RGGB", "BAYER_BGGR", "BAYER_GBRG", "MONO", "CL_KHR_INT64_BASE_ATOMICS"})
        EXPECT_NE(s.find(psz), std::string::npos) << psz;
}

TEST(OclKernel, CompilesAsOpenClCForEveryOptionForm) {
    // A machine without clang skips the test instead of failing it; the shell's lookup prints
    // nothing and only its status counts.
    if (std::system("command -v clang >/dev/null 2>&1") != 0) GTEST_SKIP() << "no clang to check OpenCL C with";
    // The process id keeps two test runs at the same time from writing over each other's file.
    const std::string sPath = testing::TempDir() + "orvalix_ocl_pipeline_" + std::to_string(::getpid()) + ".cl";
    {
        // The inner scope closes the stream, so the whole text is on disk before clang reads it.
        std::ofstream f(sPath);
        f << KernelSource();
    }
    // T_MAX is always 2^BIT_DEPTH - 1, as in 4095 for 12. The mono form still carries a Bayer
    // define.
    const char* const aOptions[] = {
        "-cl-std=CL1.2 -DBIT_DEPTH=8 -DT_MAX=255 -DBAYER_GBRG",
        "-cl-std=CL1.2 -DBIT_DEPTH=12 -DT_MAX=4095 -DBAYER_GRBG -DCL_KHR_INT64_BASE_ATOMICS",
        "-cl-std=CL2.0 -DBIT_DEPTH=16 -DT_MAX=65535 -DBAYER_RGGB",
        "-cl-std=CL2.0 -DBIT_DEPTH=10 -DT_MAX=1023 -DBAYER_BGGR -DCL_KHR_INT64_BASE_ATOMICS",
        "-cl-std=CL1.2 -DBIT_DEPTH=8 -DT_MAX=255 -DBAYER_GRBG -DMONO",
    };
    for (const char* pszOptions : aOptions) {
        // The default header declares the OpenCL built-ins, and -Werror makes a mere warning fail
        // the check.
        const std::string sCommand = std::string("clang -x cl -Xclang -finclude-default-header -fsyntax-only -Werror ") +
                                     pszOptions + " " + sPath + " 2>&1";
        EXPECT_EQ(std::system(sCommand.c_str()), 0) << pszOptions;
    }
    std::remove(sPath.c_str());
}

}  // namespace
}  // namespace orvalix::ocl
