// The OpenCL runtime, loaded by name on request. The library never links against an OpenCL
// runtime: it opens "libOpenCL.so" at run time and keeps the entry points in one process-wide table.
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
using cl_handle = void*;

inline constexpr cl_int CL_SUCCESS = 0;
inline constexpr cl_bool CL_TRUE = 1;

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

// The process-wide OpenCL-loaded byte: set only when the runtime was opened and every entry point found.
bool IsOclLoaded();

// The stored address of one entry point, or null.
void* OclEntryPoint(OclEntry e);

template <class Fn>
Fn OclFn(OclEntry e) {
    return reinterpret_cast<Fn>(OclEntryPoint(e));
}

// Loads "libOpenCL.so" once per process. S_OK when loaded (now or before); E_NOTIMPL when the
// library cannot be opened or lacks an entry point (the byte stays 0, so a later call tries again).
int InitOcl();

// The same with another library name; the seam through which tests reach the failure paths.
int InitOclFrom(const char* pszLibrary);

}  // namespace orvalix::ocl
