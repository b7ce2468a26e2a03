/* A stand-in "libOpenCL.so" for the GPU path's kernel tests: the real runtime behind the ICD loader
 * (a CPU runtime in CI), presented as a GPU that shares with OpenGL. Only the GL-sharing part is
 * imitated: the GL context properties are accepted and dropped, the shared texture is a real CL image
 * the test sets the size of and reads back, and acquire and release are markers. Everything else is
 * the real runtime's. */
#define CL_TARGET_OPENCL_VERSION 120
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#include <CL/cl.h>
#include <CL/cl_gl.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Forwards OpenCL calls to the real loader, looked up by name, and changes arguments or answers on
   the way only where a GPU with GL sharing has to be imitated. The knobs write plain globals:
   SharedImage reads the texture settings when the library creates its texture, and the release
   call reads the delay when it is enqueued, so a test sets both beforehand. SharedImage keeps the
   newest image for the read-back. With a delay set, a detached thread completes the release, and
   the counters show how far acquires and releases have got. */
#define SHIM_EXPORT __attribute__((visibility("default")))

/* The loader is opened on first use and stays open for the life of the process. RTLD_LOCAL keeps
   its symbols out of the global scope, so its cl functions do not mix with the ones of the same
   name defined here. Returns NULL when the loader or the symbol is not there. */
static void* Real(const char* pszName) {
    static void* hLoader;
    if (!hLoader) hLoader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    return hLoader ? dlsym(hLoader, pszName) : NULL;
}

/* Casts the looked-up address to the type of the header's own prototype, so arguments are still
   checked by the compiler. Inside a wrapper the plain name would mean the wrapper itself and
   recurse without end. */
#define REAL(name) ((__typeof__(&name))Real(#name))

static size_t g_nTexWidth = 64, g_nTexHeight = 48;
static cl_channel_type g_nTexType = CL_UNORM_INT8;
static cl_mem g_hTexture;
/* Copied into each delayed release when it is enqueued; a later change does not affect those
   already pending. */
static unsigned g_nReleaseDelayUs;
/* Atomic because the delayed release adds to its counter on its own thread while the test reads
   it. */
static atomic_uint g_nAcquires, g_nReleasesDone;

/* ---- the test's knobs ---- */

SHIM_EXPORT void OrvalixGlShimSetTexture(size_t nWidth, size_t nHeight, int b16) {
    g_nTexWidth = nWidth;
    g_nTexHeight = nHeight;
    g_nTexType = b16 ? CL_UNORM_INT16 : CL_UNORM_INT8;
}

/* The GL side finishes each release this long after it was enqueued. */
SHIM_EXPORT void OrvalixGlShimSetReleaseDelay(unsigned nMicroseconds) { g_nReleaseDelayUs = nMicroseconds; }

SHIM_EXPORT unsigned OrvalixGlShimAcquires(void) { return atomic_load(&g_nAcquires); }
SHIM_EXPORT unsigned OrvalixGlShimReleasesDone(void) { return atomic_load(&g_nReleasesDone); }

/* Blocking read of the last shared texture as RGBA rows, top row first; 0 on success. */
SHIM_EXPORT int OrvalixGlShimReadTexture(void* pPixels) {
    /* Nothing to read until the library has created a shared texture. */
    if (!g_hTexture) return -1;
    cl_context hContext = NULL;
    cl_device_id hDevice = NULL;
    /* Room for one device only: a context with more makes this query fail, and the read returns
       -1. */
    if (REAL(clGetMemObjectInfo)(g_hTexture, CL_MEM_CONTEXT, sizeof(hContext), &hContext, NULL) != CL_SUCCESS ||
        REAL(clGetContextInfo)(hContext, CL_CONTEXT_DEVICES, sizeof(hDevice), &hDevice, NULL) != CL_SUCCESS)
        return -1;
    cl_int nErr = CL_SUCCESS;
    /* A queue of its own, so the read is not ordered after work still pending in the library's
       queue; that work has to be finished first. */
    cl_command_queue hQueue = REAL(clCreateCommandQueue)(hContext, hDevice, 0, &nErr);
    if (!hQueue) return nErr;
    /* The region comes from the current knob values, not from the image, so the size must not
       change between creating the texture and reading it. */
    const size_t aOrigin[3] = {0, 0, 0}, aRegion[3] = {g_nTexWidth, g_nTexHeight, 1};
    /* Row pitch 0 means tightly packed rows. At the default 64 x 48 the caller's buffer needs 64 *
       48 * 4 = 12288 bytes, and twice that, 24576, with 16-bit channels. */
    nErr = REAL(clEnqueueReadImage)(hQueue, g_hTexture, CL_TRUE, aOrigin, aRegion, 0, 0, pPixels, 0, NULL, NULL);
    REAL(clReleaseCommandQueue)(hQueue);
    return nErr;
}

/* ---- the runtime as the library sees it ---- */

cl_int clGetPlatformIDs(cl_uint n, cl_platform_id* p, cl_uint* pn) { return REAL(clGetPlatformIDs)(n, p, pn); }

cl_int clGetPlatformInfo(cl_platform_id p, cl_platform_info i, size_t n, void* v, size_t* pn) {
    return REAL(clGetPlatformInfo)(p, i, n, v, pn);
}

cl_int clGetDeviceIDs(cl_platform_id p, cl_device_type t, cl_uint n, cl_device_id* d, cl_uint* pn) {
    /* A request that includes GPUs is widened to all devices, so a machine with only a CPU runtime
       still returns one. Other types go through as asked. */
    return REAL(clGetDeviceIDs)(p, (t & CL_DEVICE_TYPE_GPU) ? CL_DEVICE_TYPE_ALL : t, n, d, pn);
}

cl_int clGetDeviceInfo(cl_device_id d, cl_device_info i, size_t n, void* v, size_t* pn) {
    /* The type is answered here without asking the runtime, to match the widened device search. A
       null v is a size query and succeeds; a buffer that is too short gets CL_INVALID_VALUE and
       stays unwritten. */
    if (i == CL_DEVICE_TYPE) {
        const cl_device_type t = CL_DEVICE_TYPE_GPU;
        if (pn) *pn = sizeof(t);
        if (v && n >= sizeof(t)) memcpy(v, &t, sizeof(t));
        return v && n < sizeof(t) ? CL_INVALID_VALUE : CL_SUCCESS;
    }
    if (i != CL_DEVICE_EXTENSIONS) return REAL(clGetDeviceInfo)(d, i, n, v, pn);
    char szExt[16384];
    /* The 32 bytes held back leave room for the 18 characters appended below. */
    cl_int nErr = REAL(clGetDeviceInfo)(d, i, sizeof(szExt) - 32, szExt, NULL);
    if (nErr != CL_SUCCESS) return nErr;
    strcat(szExt, " cl_khr_gl_sharing");
    /* The size reported must be that of the lengthened string, terminator included; the runtime's
       own figure would be 18 bytes short. It is set even when the caller's buffer turns out too
       small. */
    const size_t nLen = strlen(szExt) + 1;
    if (pn) *pn = nLen;
    if (!v) return CL_SUCCESS;
    if (n < nLen) return CL_INVALID_VALUE;
    memcpy(v, szExt, nLen);
    return CL_SUCCESS;
}

cl_context clCreateContext(const cl_context_properties* pProps, cl_uint n, const cl_device_id* d,
                           void(CL_CALLBACK* pfn)(const char*, const void*, size_t, void*), void* pUser, cl_int* pErr) {
    /* The GL properties name objects that do not exist here; the rest go through. */
    cl_context_properties aKept[64];
    size_t k = 0;
    /* The list is key and value pairs ended by a zero key. The bound keeps room for one more pair
       and the terminator: pairs are still added at k = 60, giving k = 62, and the loop then stops. */
    for (size_t i = 0; pProps && pProps[i] && k + 3 < 64; i += 2) {
        const cl_context_properties key = pProps[i];
        if (key == CL_GL_CONTEXT_KHR || key == CL_EGL_DISPLAY_KHR || key == CL_GLX_DISPLAY_KHR ||
            key == CL_WGL_HDC_KHR || key == CL_CGL_SHAREGROUP_KHR)
            continue;
        aKept[k++] = key;
        aKept[k++] = pProps[i + 1];
    }
    aKept[k] = 0;
    /* If only GL properties were given nothing is left, and NULL is passed instead of an empty
       list. */
    return REAL(clCreateContext)(k ? aKept : NULL, n, d, pfn, pUser, pErr);
}

/* Both GL creation calls end here, so a texture and a renderbuffer give the same read-write RGBA
   image, whatever flags, target, mip level or name the library passed. */
static cl_mem SharedImage(cl_context hContext, cl_int* pErr) {
    const cl_image_format format = {CL_RGBA, g_nTexType};
    cl_image_desc desc;
    memset(&desc, 0, sizeof(desc));
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = g_nTexWidth;
    desc.image_height = g_nTexHeight;
    cl_mem h = REAL(clCreateImage)(hContext, CL_MEM_READ_WRITE, &format, &desc, NULL, pErr);
    if (h) {
        /* The test reads the last one back; the library's release then leaves it alive. */
        if (g_hTexture) REAL(clReleaseMemObject)(g_hTexture);
        /* Two references now exist: the creating one belongs to the library, this one to the shim.
           The shim's is dropped when the next shared image replaces it. */
        REAL(clRetainMemObject)(h);
        g_hTexture = h;
    }
    return h;
}

cl_mem clCreateFromGLTexture(cl_context c, cl_mem_flags f, cl_GLenum t, cl_GLint m, cl_GLuint o, cl_int* pErr) {
    (void)f;
    (void)t;
    (void)m;
    (void)o;
    return SharedImage(c, pErr);
}

cl_mem clCreateFromGLRenderbuffer(cl_context c, cl_mem_flags f, cl_GLuint o, cl_int* pErr) {
    (void)f;
    (void)o;
    return SharedImage(c, pErr);
}

cl_int clEnqueueAcquireGLObjects(cl_command_queue q, cl_uint n, const cl_mem* o, cl_uint nw, const cl_event* w,
                                 cl_event* e) {
    (void)n;
    (void)o;
    atomic_fetch_add(&g_nAcquires, 1);
    /* The marker gives the caller a real event that honours its wait list, so the commands that
       follow can depend on it as on a true acquire. */
    return REAL(clEnqueueMarkerWithWaitList)(q, nw, w, e);
}

struct DelayedRelease {
    cl_event hGl;
    unsigned nDelayUs;
};

static void* FinishRelease(void* pArg) {
    /* The thread owns the allocated record: it copies the fields and frees it before sleeping. */
    struct DelayedRelease r = *(struct DelayedRelease*)pArg;
    free(pArg);
    usleep(r.nDelayUs);
    /* Counted before the event completes, so whoever is woken by the event already finds this
       release in the count. */
    atomic_fetch_add(&g_nReleasesDone, 1);
    REAL(clSetUserEventStatus)(r.hGl, CL_COMPLETE);
    /* Drops the reference from clCreateUserEvent, and only after the status is set, because
       commands are still waiting on the event until then. */
    REAL(clReleaseEvent)(r.hGl);
    return NULL;
}

cl_int clEnqueueReleaseGLObjects(cl_command_queue q, cl_uint n, const cl_mem* o, cl_uint nw, const cl_event* w,
                                 cl_event* e) {
    (void)n;
    (void)o;
    if (!g_nReleaseDelayUs) {
        atomic_fetch_add(&g_nReleasesDone, 1);
        return REAL(clEnqueueMarkerWithWaitList)(q, nw, w, e);
    }
    /* The release ends when the GL side is done: a user event completed later by another thread. */
    cl_context hContext = NULL;
    cl_int nErr = REAL(clGetCommandQueueInfo)(q, CL_QUEUE_CONTEXT, sizeof(hContext), &hContext, NULL);
    if (nErr != CL_SUCCESS) return nErr;
    /* Sixteen caller events plus the user event. With nw = 2 the caller's go in slots 0 and 1, the
       user event in slot 2, and the marker waits for three. */
    cl_event aWait[17];
    if (nw > 16) return CL_INVALID_VALUE;
    for (cl_uint i = 0; i < nw; ++i) aWait[i] = w[i];
    aWait[nw] = REAL(clCreateUserEvent)(hContext, &nErr);
    if (!aWait[nw]) return nErr;
    nErr = REAL(clEnqueueMarkerWithWaitList)(q, nw + 1, aWait, e);
    /* Submits the marker now, so a wait on its event from elsewhere does not depend on the library
       flushing the queue. */
    REAL(clFlush)(q);
    struct DelayedRelease* pArg = malloc(sizeof(*pArg));
    pArg->hGl = aWait[nw];
    pArg->nDelayUs = g_nReleaseDelayUs;
    pthread_t t;
    if (pthread_create(&t, NULL, FinishRelease, pArg) == 0) pthread_detach(t);
    return nErr;
}

/* ---- passed through unchanged ---- */

cl_kernel clCreateKernel(cl_program p, const char* s, cl_int* e) { return REAL(clCreateKernel)(p, s, e); }
cl_int clReleaseKernel(cl_kernel k) { return REAL(clReleaseKernel)(k); }
cl_int clSetKernelArg(cl_kernel k, cl_uint i, size_t n, const void* v) { return REAL(clSetKernelArg)(k, i, n, v); }
cl_int clReleaseProgram(cl_program p) { return REAL(clReleaseProgram)(p); }
cl_int clBuildProgram(cl_program p, cl_uint n, const cl_device_id* d, const char* o,
                      void(CL_CALLBACK* f)(cl_program, void*), void* u) {
    return REAL(clBuildProgram)(p, n, d, o, f, u);
}
cl_int clReleaseCommandQueue(cl_command_queue q) { return REAL(clReleaseCommandQueue)(q); }
cl_int clEnqueueNDRangeKernel(cl_command_queue q, cl_kernel k, cl_uint n, const size_t* o, const size_t* g,
                              const size_t* l, cl_uint nw, const cl_event* w, cl_event* e) {
    return REAL(clEnqueueNDRangeKernel)(q, k, n, o, g, l, nw, w, e);
}
cl_int clReleaseContext(cl_context c) { return REAL(clReleaseContext)(c); }
cl_command_queue clCreateCommandQueue(cl_context c, cl_device_id d, cl_command_queue_properties p, cl_int* e) {
    return REAL(clCreateCommandQueue)(c, d, p, e);
}
cl_program clCreateProgramWithSource(cl_context c, cl_uint n, const char** s, const size_t* l, cl_int* e) {
    return REAL(clCreateProgramWithSource)(c, n, s, l, e);
}
cl_mem clCreateBuffer(cl_context c, cl_mem_flags f, size_t n, void* h, cl_int* e) {
    return REAL(clCreateBuffer)(c, f, n, h, e);
}
/* For the shared texture this drops only the library's reference. */
cl_int clReleaseMemObject(cl_mem m) { return REAL(clReleaseMemObject)(m); }
cl_int clEnqueueWriteBuffer(cl_command_queue q, cl_mem m, cl_bool b, size_t o, size_t n, const void* p, cl_uint nw,
                            const cl_event* w, cl_event* e) {
    return REAL(clEnqueueWriteBuffer)(q, m, b, o, n, p, nw, w, e);
}
cl_int clEnqueueReadBuffer(cl_command_queue q, cl_mem m, cl_bool b, size_t o, size_t n, void* p, cl_uint nw,
                           const cl_event* w, cl_event* e) {
    return REAL(clEnqueueReadBuffer)(q, m, b, o, n, p, nw, w, e);
}
/* After a delayed release this returns only once FinishRelease has completed the user event, since
   the marker in the queue waits for it. */
cl_int clFinish(cl_command_queue q) { return REAL(clFinish)(q); }
/* The shared texture is a real image, so its format query reports CL_RGBA with the channel type
   chosen by the knob. */
cl_int clGetImageInfo(cl_mem m, cl_image_info i, size_t n, void* v, size_t* pn) {
    return REAL(clGetImageInfo)(m, i, n, v, pn);
}
cl_int clEnqueueFillBuffer(cl_command_queue q, cl_mem m, const void* p, size_t np, size_t o, size_t n, cl_uint nw,
                           const cl_event* w, cl_event* e) {
    return REAL(clEnqueueFillBuffer)(q, m, p, np, o, n, nw, w, e);
}
cl_int clReleaseEvent(cl_event e) { return REAL(clReleaseEvent)(e); }
