/* A stand-in OpenCL runtime for tests: every entry point the loader looks up exists, and the runtime
 * reports no platform, so a pipeline falls back to the CPU. Built with ORVALIX_STUB_WITHOUT_LAST it
 * lacks the last name the loader looks up. */
#define STUB(name) int name(void) { return -1; }
STUB(clGetPlatformIDs) STUB(clGetPlatformInfo) STUB(clGetDeviceIDs) STUB(clGetDeviceInfo)
STUB(clCreateKernel) STUB(clReleaseKernel) STUB(clSetKernelArg) STUB(clReleaseProgram)
STUB(clBuildProgram) STUB(clReleaseCommandQueue) STUB(clEnqueueNDRangeKernel) STUB(clCreateContext)
STUB(clReleaseContext) STUB(clCreateCommandQueue) STUB(clCreateProgramWithSource) STUB(clCreateBuffer)
STUB(clReleaseMemObject) STUB(clEnqueueWriteBuffer) STUB(clEnqueueReadBuffer) STUB(clFinish)
STUB(clGetImageInfo) STUB(clEnqueueFillBuffer) STUB(clReleaseEvent) STUB(clCreateFromGLTexture)
STUB(clCreateFromGLRenderbuffer) STUB(clEnqueueAcquireGLObjects)
#ifndef ORVALIX_STUB_WITHOUT_LAST
STUB(clEnqueueReleaseGLObjects)
#endif
