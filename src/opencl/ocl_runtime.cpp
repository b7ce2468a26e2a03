#include "opencl/ocl_runtime.h"

#include <dlfcn.h>

#include <mutex>

#include "orvalix.h"

namespace orvalix::ocl {

const char* const g_aOclEntryNames[OCL_ENTRY_COUNT] = {
    "clGetPlatformIDs",        "clGetPlatformInfo",          "clGetDeviceIDs",
    "clGetDeviceInfo",         "clCreateKernel",             "clReleaseKernel",
    "clSetKernelArg",          "clReleaseProgram",           "clBuildProgram",
    "clReleaseCommandQueue",   "clEnqueueNDRangeKernel",     "clCreateContext",
    "clReleaseContext",        "clCreateCommandQueue",       "clCreateProgramWithSource",
    "clCreateBuffer",          "clReleaseMemObject",         "clEnqueueWriteBuffer",
    "clEnqueueReadBuffer",     "clFinish",                   "clGetImageInfo",
    "clEnqueueFillBuffer",     "clReleaseEvent",             "clCreateFromGLTexture",
    "clCreateFromGLRenderbuffer", "clEnqueueAcquireGLObjects", "clEnqueueReleaseGLObjects",
};

namespace {

std::atomic<uint8_t> g_bOclLoaded{0};
std::atomic<void*> g_aOclEntries[OCL_ENTRY_COUNT];
// Two application threads may call InitOcl at once; the table is filled by one of them at a time.
std::mutex g_mtxOclLoad;

}  // namespace

bool IsOclLoaded() { return g_bOclLoaded.load(std::memory_order_acquire) != 0; }

void* OclEntryPoint(OclEntry e) {
    if (e >= OCL_ENTRY_COUNT) return nullptr;
    return g_aOclEntries[e].load(std::memory_order_acquire);
}

const char* const g_apszOclLibraryNames[kOclLibraryNameCount] = {"libOpenCL.so", "libOpenCL.so.1"};

int InitOclFromAny(const char* const* ppszLibraries, size_t nLibraries) {
    std::lock_guard<std::mutex> lock(g_mtxOclLoad);
    if (IsOclLoaded()) return S_OK;
    // The library is never closed: the addresses already stored stay valid, and a later call finds
    // the same handle again.
    void* hLib = nullptr;
    for (size_t i = 0; i < nLibraries && !hLib; ++i)
        if (ppszLibraries && ppszLibraries[i]) hLib = dlopen(ppszLibraries[i], RTLD_NOW | RTLD_LOCAL);
    // No runtime at all is not a failure: the cameras stream through the CPU pipeline.
    if (!hLib) return S_OK;
    for (unsigned i = 0; i < OCL_ENTRY_COUNT; ++i) {
        void* p = dlsym(hLib, g_aOclEntryNames[i]);
        if (!p) return E_NOTIMPL;
        if (i != OCL_clGetPlatformInfo) g_aOclEntries[i].store(p, std::memory_order_release);
    }
    g_bOclLoaded.store(1, std::memory_order_release);
    return S_OK;
}

int InitOclFrom(const char* pszLibrary) { return InitOclFromAny(&pszLibrary, 1); }

int InitOcl() { return InitOclFromAny(g_apszOclLibraryNames, kOclLibraryNameCount); }

}  // namespace orvalix::ocl
