// The OpenCL runtime, loaded by name on request. The library never links against an OpenCL
// runtime: it opens it by name at run time and keeps the entry points in one process-wide table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvalix::ocl {

// Our own declarations of the few OpenCL types the library passes around; every object is an
// opaque handle owned by the runtime.
using cl_int = int32_t;
using cl_uint = uint32_t;
using cl_bool = uint32_t;
using cl_ulong = uint64_t;
using cl_handle = void*;
using cl_context_properties = intptr_t;

struct cl_image_format_rec {
    cl_uint nChannelOrder;
    cl_uint nChannelType;
};

inline constexpr cl_int CL_SUCCESS = 0;
inline constexpr cl_bool CL_FALSE = 0;
inline constexpr cl_bool CL_TRUE = 1;

// The values of the OpenCL 1.2 API and its GL-sharing extension that the GPU path passes.
inline constexpr cl_ulong CL_DEVICE_TYPE_GPU = 1u << 2;
inline constexpr cl_uint CL_DEVICE_VENDOR_ID = 0x1001;
inline constexpr cl_uint CL_DEVICE_EXTENSIONS = 0x1030;
inline constexpr cl_uint CL_DEVICE_OPENCL_C_VERSION = 0x103D;
inline constexpr cl_context_properties CL_GL_CONTEXT_KHR = 0x2008;
inline constexpr cl_context_properties CL_EGL_DISPLAY_KHR = 0x2009;
inline constexpr cl_context_properties CL_GLX_DISPLAY_KHR = 0x200A;
inline constexpr cl_ulong CL_MEM_READ_WRITE = 1u << 0;
inline constexpr cl_ulong CL_MEM_WRITE_ONLY = 1u << 1;
inline constexpr cl_ulong CL_MEM_READ_ONLY = 1u << 2;
inline constexpr cl_ulong CL_MEM_ALLOC_HOST_PTR = 1u << 4;
inline constexpr cl_uint CL_IMAGE_FORMAT = 0x1110;
inline constexpr cl_uint CL_RGBA = 0x10B5;
inline constexpr cl_uint CL_UNORM_INT8 = 0x10D2;
inline constexpr cl_uint CL_UNORM_INT16 = 0x10D3;
inline constexpr cl_uint GL_TEXTURE_2D = 0x0DE1;
inline constexpr cl_uint kNvidiaVendorId = 0x10DE;

// Entry points in lookup order. "clGetPlatformInfo" is only required to exist; every other one is
// stored in the table.
enum OclEntry : unsigned {
    OCL_clGetPlatformIDs,
    OCL_clGetPlatformInfo,
    OCL_clGetDeviceIDs,
    OCL_clGetDeviceInfo,
    OCL_clCreateKernel,
    OCL_clReleaseKernel,
    OCL_clSetKernelArg,
    OCL_clReleaseProgram,
    OCL_clBuildProgram,
    OCL_clReleaseCommandQueue,
    OCL_clEnqueueNDRangeKernel,
    OCL_clCreateContext,
    OCL_clReleaseContext,
    OCL_clCreateCommandQueue,
    OCL_clCreateProgramWithSource,
    OCL_clCreateBuffer,
    OCL_clReleaseMemObject,
    OCL_clEnqueueWriteBuffer,
    OCL_clEnqueueReadBuffer,
    OCL_clFinish,
    OCL_clGetImageInfo,
    OCL_clEnqueueFillBuffer,
    OCL_clReleaseEvent,
    OCL_clCreateFromGLTexture,
    OCL_clCreateFromGLRenderbuffer,
    OCL_clEnqueueAcquireGLObjects,
    OCL_clEnqueueReleaseGLObjects,
    OCL_ENTRY_COUNT
};

extern const char* const g_aOclEntryNames[OCL_ENTRY_COUNT];

// Signatures of the entry points the record-level services call.
using PfnReleaseObject = cl_int (*)(cl_handle);
using PfnEnqueueWriteBuffer = cl_int (*)(cl_handle hQueue, cl_handle hMem, cl_bool bBlocking, size_t nOffset,
                                         size_t nBytes, const void* pData, cl_uint nWaitEvents,
                                         const cl_handle* pWaitList, cl_handle* pEvent);

using PfnGetPlatformIDs = cl_int (*)(cl_uint nEntries, cl_handle* pPlatforms, cl_uint* pCount);
using PfnGetDeviceIDs = cl_int (*)(cl_handle hPlatform, cl_ulong nType, cl_uint nEntries, cl_handle* pDevices,
                                   cl_uint* pCount);
using PfnGetInfo = cl_int (*)(cl_handle hObject, cl_uint nParam, size_t nBytes, void* pValue, size_t* pBytesRet);
using PfnContextNotify = void (*)(const char* pszError, const void* pInfo, size_t nInfo, void* pUser);
using PfnCreateContext = cl_handle (*)(const cl_context_properties* pProps, cl_uint nDevices, const cl_handle* pDevices,
                                       PfnContextNotify pfnNotify, void* pUser, cl_int* pErr);
using PfnCreateCommandQueue = cl_handle (*)(cl_handle hContext, cl_handle hDevice, cl_ulong nProps, cl_int* pErr);
using PfnCreateFromGLRenderbuffer = cl_handle (*)(cl_handle hContext, cl_ulong nFlags, cl_uint nRenderbuffer,
                                                  cl_int* pErr);
using PfnCreateFromGLTexture = cl_handle (*)(cl_handle hContext, cl_ulong nFlags, cl_uint nTarget, cl_int nMipLevel,
                                             cl_uint nTexture, cl_int* pErr);
using PfnCreateBuffer = cl_handle (*)(cl_handle hContext, cl_ulong nFlags, size_t nBytes, void* pHost, cl_int* pErr);
using PfnCreateProgramWithSource = cl_handle (*)(cl_handle hContext, cl_uint nStrings, const char** ppStrings,
                                                 const size_t* pLengths, cl_int* pErr);
using PfnBuildNotify = void (*)(cl_handle hProgram, void* pUser);
using PfnBuildProgram = cl_int (*)(cl_handle hProgram, cl_uint nDevices, const cl_handle* pDevices,
                                   const char* pszOptions, PfnBuildNotify pfnNotify, void* pUser);
using PfnCreateKernel = cl_handle (*)(cl_handle hProgram, const char* pszName, cl_int* pErr);
using PfnSetKernelArg = cl_int (*)(cl_handle hKernel, cl_uint nIndex, size_t nBytes, const void* pValue);
using PfnEnqueueReadBuffer = cl_int (*)(cl_handle hQueue, cl_handle hMem, cl_bool bBlocking, size_t nOffset,
                                        size_t nBytes, void* pData, cl_uint nWaitEvents, const cl_handle* pWaitList,
                                        cl_handle* pEvent);
using PfnEnqueueFillBuffer = cl_int (*)(cl_handle hQueue, cl_handle hMem, const void* pPattern, size_t nPatternBytes,
                                        size_t nOffset, size_t nBytes, cl_uint nWaitEvents,
                                        const cl_handle* pWaitList, cl_handle* pEvent);
using PfnEnqueueGLObjects = cl_int (*)(cl_handle hQueue, cl_uint nObjects, const cl_handle* pObjects,
                                       cl_uint nWaitEvents, const cl_handle* pWaitList, cl_handle* pEvent);
using PfnEnqueueNDRangeKernel = cl_int (*)(cl_handle hQueue, cl_handle hKernel, cl_uint nDims, const size_t* pOffset,
                                           const size_t* pGlobal, const size_t* pLocal, cl_uint nWaitEvents,
                                           const cl_handle* pWaitList, cl_handle* pEvent);
using PfnFinish = cl_int (*)(cl_handle hQueue);

// The process-wide OpenCL-loaded byte: set only when the runtime was opened and every entry point found.
bool IsOclLoaded();

// The stored address of one entry point, or null.
void* OclEntryPoint(OclEntry e);

template <class Fn>
Fn OclFn(OclEntry e) {
    return reinterpret_cast<Fn>(OclEntryPoint(e));
}

// The names the runtime is opened by, in order: the development link name, then the runtime
// package's versioned name (a machine may have only the latter).
inline constexpr size_t kOclLibraryNameCount = 2;
extern const char* const g_apszOclLibraryNames[kOclLibraryNameCount];

// Loads the runtime once per process. S_OK when loaded (now or before) and when no runtime is
// present (the byte stays 0); E_NOTIMPL when the library opens but lacks an entry point (the byte
// stays 0, so a later call tries again).
int InitOcl();

// The same with other library names, tried in order until one opens; the seam through which tests
// reach the other paths. A null name counts as one that does not open.
int InitOclFromAny(const char* const* ppszLibraries, size_t nLibraries);
int InitOclFrom(const char* pszLibrary);

}  // namespace orvalix::ocl
