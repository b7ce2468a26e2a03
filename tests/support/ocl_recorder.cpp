// The recording stand-in OpenCL runtime; see ocl_recorder.h. Entry points use the OpenCL 1.2
// calling conventions with every object as an opaque pointer. Calls are logged with these numbers:
//   clGetDeviceIDs {type}; clCreateContext {property pairs..., device}; clCreateCommandQueue {props};
//   clCreateFromGLTexture {flags, target, mip, name}; clCreateFromGLRenderbuffer {flags, name};
//   clGetImageInfo {param}; clCreateBuffer {flags, size}; clCreateProgramWithSource {count};
//   clBuildProgram {devices} + options text; clCreateKernel + name; clSetKernelArg {index, size};
//   clEnqueueWriteBuffer / ReadBuffer {blocking, offset, size, waits, event wanted};
//   clEnqueueFillBuffer {pattern size, offset, size, waits, event wanted};
//   clEnqueueAcquireGLObjects / ReleaseGLObjects {objects, waits, event wanted};
//   clEnqueueNDRangeKernel {dims, offset x, offset y, global x, global y, local given, waits}.
#include "support/ocl_recorder.h"

#include <cstring>
#include <memory>
#include <mutex>

// Plays an OpenCL runtime without a device: the entry points take one lock, log the call, check
// their handles and then do the work at once in host memory. A handle is the address of an Object
// held in the state's live map, so a wrong, stale or wrongly typed handle is found by lookup.
// Buffers hold real bytes that transfers copy, and a kernel launch is handed to the test's
// callback with its arguments resolved. A test calls Reset first, then FailCall for planned
// failures, and afterwards reads the log and the leak and error counts.
#define OCL_REC_EXPORT extern "C" __attribute__((visibility("default")))

namespace ocl_rec {
namespace {

using cl_int = int32_t;
using cl_uint = uint32_t;
using h_t = void*;

constexpr cl_int kOk = 0;
constexpr cl_int kFail = -30;  // CL_INVALID_VALUE
// Returned when a platform or device search finds nothing, as distinct from a call that failed.
constexpr cl_int kNotFound = -1;

struct State {
    // Recursive because entry points call helpers that lock again while they hold it, for example
    // clReleaseMemObject through Find and Release.
    std::recursive_mutex mtx;
    Config cfg;
    std::vector<Call> calls;
    // Calls so far by name, since the last Reset; fails holds, by name, which of them are to fail.
    std::map<std::string, int> counts;
    std::map<std::string, std::vector<int>> fails;
    // Owns the objects, keyed by their own address. There are no reference counts: one release
    // destroys an object.
    std::map<void*, std::unique_ptr<Object>> live;
    // Releases of a handle that is not live or is of another kind, and transfers or fills that
    // reach past the end of a buffer.
    size_t nBadReleases = 0, nBoundsErrors = 0;
    // Platform and device handles are addresses inside these arrays; they are not reference counted.
    std::vector<char> platformTags, deviceTags;
    // Index of each platform's first device in the flat device numbering. Platforms with two
    // devices and one device have bases 0 and 2.
    std::vector<size_t> deviceBase;
};

// Built on first use, so a call that arrives before any Reset still finds a valid, empty state.
State& S() {
    static State s;
    return s;
}

// Logs the call and tells whether it is the one to fail.
bool Log(const char* pszName, std::vector<uint64_t> args = {}, std::string sText = {}) {
    State& s = S();
    // Logged before the handles are checked, so rejected calls appear in the log too. The caller
    // must hold the lock.
    s.calls.push_back(Call{pszName, std::move(args), std::move(sText)});
    // Counting starts at 1. After FailCall("clCreateBuffer", 2) the first call gets false, the
    // second true and the third false again.
    const int n = ++s.counts[pszName];
    auto it = s.fails.find(pszName);
    if (it == s.fails.end()) return false;
    for (int k : it->second)
        if (k == n) return true;
    return false;
}

void* NewObject(const char* pszKind, uint64_t nFlags = 0, size_t nBytes = 0) {
    auto p = std::make_unique<Object>();
    p->sKind = pszKind;
    p->nFlags = nFlags;
    // Fresh contents are a recognisable non-zero fill, so a test can tell bytes that were never
    // written from written zeros. Only buffers ask for a size; other objects keep no data.
    p->data.assign(nBytes, 0xCD);
    // The address is taken before the move, which leaves p empty. It is both the map key and the
    // handle given out.
    void* h = p.get();
    S().live[h] = std::move(p);
    return h;
}

// Shared by the release entry points; the log gets the handle as its one number. The answer from
// Log is not used, so FailCall does not make a release fail.
cl_int Release(const char* pszName, void* h, const char* pszKind) {
    State& s = S();
    std::lock_guard lock(s.mtx);
    Log(pszName, {reinterpret_cast<uint64_t>(h)});
    auto it = s.live.find(h);
    // A second release of the same handle, or a release through the wrong function, is counted
    // here, and an object of another kind stays live.
    if (it == s.live.end() || it->second->sKind != pszKind) {
        ++s.nBadReleases;
        return kFail;
    }
    s.live.erase(it);
    return kOk;
}

// Returns -1 for a handle outside the tag array, null included. The array has one spare tag, so
// the result can equal the number of platforms, and the caller has to check that bound as well.
int PlatformIndex(void* h) {
    State& s = S();
    if (s.platformTags.empty()) return -1;
    const char* p = static_cast<const char*>(h);
    if (p < s.platformTags.data() || p >= s.platformTags.data() + s.platformTags.size()) return -1;
    return static_cast<int>(p - s.platformTags.data());
}

const DeviceConfig* DeviceOf(void* h) {
    State& s = S();
    if (s.deviceTags.empty()) return nullptr;
    const char* p = static_cast<const char*>(h);
    if (p < s.deviceTags.data() || p >= s.deviceTags.data() + s.deviceTags.size()) return nullptr;
    // Turns the flat index back into platform and device. With two devices on the first platform
    // and one on the second, index 2 fails 2 < 0 + 2, then fits base 2 and gives the second
    // platform's device 0. The spare tag, index 3, fits none and gives null.
    const size_t nFlat = static_cast<size_t>(p - s.deviceTags.data());
    for (size_t i = 0; i < s.cfg.platforms.size(); ++i) {
        const size_t nBase = s.deviceBase[i];
        if (nFlat >= nBase && nFlat < nBase + s.cfg.platforms[i].devices.size())
            return &s.cfg.platforms[i].devices[nFlat - nBase];
    }
    return nullptr;
}

// Looks a handle up and also checks its kind, so a queue passed where a buffer belongs is refused
// like an unknown handle. It takes no lock; the caller holds it.
Object* Live(void* h, const char* pszKind) {
    auto it = S().live.find(h);
    if (it == S().live.end() || it->second->sKind != pszKind) return nullptr;
    return it->second.get();
}

// The error pointer is optional in the OpenCL creation calls.
void SetErr(cl_int* pErr, cl_int v) {
    if (pErr) *pErr = v;
}

cl_int InfoString(const std::string& s, size_t nBytes, void* pValue, size_t* pRet) {
    // Reported before the buffer is checked, so a null pValue works as a size query. "OpenCL C
    // 1.2" reports 13, its 12 characters and the terminator.
    if (pRet) *pRet = s.size() + 1;
    if (pValue) {
        if (nBytes < s.size() + 1) return kFail;
        std::memcpy(pValue, s.c_str(), s.size() + 1);
    }
    return kOk;
}

// An event exists only if the caller asked for one. It then counts as a live object until
// clReleaseEvent, so a forgotten event shows up as a leak.
void MakeEvent(h_t* pEvent) {
    if (pEvent) *pEvent = NewObject("event");
}

}  // namespace

void Reset(const Config& cfg) {
    State& s = S();
    std::lock_guard lock(s.mtx);
    s.cfg = cfg;
    s.calls.clear();
    s.counts.clear();
    s.fails.clear();
    // Destroys whatever the previous test left behind. Handles and Object pointers from before the
    // Reset are invalid from here on.
    s.live.clear();
    s.nBadReleases = s.nBoundsErrors = 0;
    // One tag more than needed, so the array has a valid address even when there are no platforms;
    // the device tags do the same.
    s.platformTags.assign(cfg.platforms.size() + 1, 0);
    size_t nDevices = 0;
    s.deviceBase.clear();
    for (const PlatformConfig& p : cfg.platforms) {
        s.deviceBase.push_back(nDevices);
        nDevices += p.devices.size();
    }
    s.deviceTags.assign(nDevices + 1, 0);
}

void FailCall(const std::string& sName, int nNth) {
    std::lock_guard lock(S().mtx);
    // The number counts from the last Reset, not from this call: if the name was already called
    // three times, asking for call 1 has no effect. Repeated calls add up, so several calls of one
    // name can be made to fail.
    S().fails[sName].push_back(nNth);
}

std::vector<Call> Calls() {
    std::lock_guard lock(S().mtx);
    // A copy, so the test can walk it while other threads keep logging.
    return S().calls;
}

std::vector<std::string> CallNames() {
    std::lock_guard lock(S().mtx);
    std::vector<std::string> v;
    for (const Call& c : S().calls) v.push_back(c.sName);
    return v;
}

// Everything created and not yet released, events included. Platforms and devices are not in the
// map and do not count.
size_t LiveObjects() {
    std::lock_guard lock(S().mtx);
    return S().live.size();
}

size_t BadReleases() {
    std::lock_guard lock(S().mtx);
    return S().nBadReleases;
}
size_t BoundsErrors() {
    std::lock_guard lock(S().mtx);
    return S().nBoundsErrors;
}

// Finds an object of any kind, or null. The lock is gone once this returns, so the pointer holds
// only until the object is released or the state reset.
Object* Find(void* h) {
    std::lock_guard lock(S().mtx);
    auto it = S().live.find(h);
    return it == S().live.end() ? nullptr : it->second.get();
}

// The handle is the tag's address, so it is valid only for the configuration of the last Reset.
// The index must be below the number of platforms.
void* PlatformHandle(size_t nPlatform) { return S().platformTags.data() + nPlatform; }

void* DeviceHandle(size_t nPlatform, size_t nDevice) {
    return S().deviceTags.data() + S().deviceBase[nPlatform] + nDevice;
}

}  // namespace ocl_rec

using namespace ocl_rec;

OCL_REC_EXPORT cl_int clGetPlatformIDs(cl_uint nEntries, h_t* pPlatforms, cl_uint* pCount) {
    std::lock_guard lock(S().mtx);
    if (Log("clGetPlatformIDs", {nEntries})) return kFail;
    const size_t n = S().cfg.platforms.size();
    // Writes no more than the caller has room for, while the count below reports all platforms, so
    // a first call with no array learns the size.
    for (size_t i = 0; i < n && i < nEntries && pPlatforms; ++i) pPlatforms[i] = PlatformHandle(i);
    if (pCount) *pCount = static_cast<cl_uint>(n);
    return n ? kOk : kNotFound;
}

// Fails whatever is asked, with no need for FailCall.
OCL_REC_EXPORT cl_int clGetPlatformInfo(h_t, cl_uint, size_t, void*, size_t*) {
    std::lock_guard lock(S().mtx);
    Log("clGetPlatformInfo");
    return kFail;
}

OCL_REC_EXPORT cl_int clGetDeviceIDs(h_t hPlatform, uint64_t nType, cl_uint nEntries, h_t* pDevices, cl_uint* pCount) {
    std::lock_guard lock(S().mtx);
    if (Log("clGetDeviceIDs", {nType})) return kFail;
    const int nPlatform = PlatformIndex(hPlatform);
    // The upper bound rejects the spare tag at the end of the array.
    if (nPlatform < 0 || nPlatform >= static_cast<int>(S().cfg.platforms.size())) return kFail;
    const PlatformConfig& p = S().cfg.platforms[static_cast<size_t>(nPlatform)];
    if (p.bDeviceQueryFails) return kFail;
    cl_uint n = 0;
    for (size_t d = 0; d < p.devices.size(); ++d) {
        // The type is a bit mask and any common bit matches. With devices of types 4, 2 and 4, a
        // request for type 4 with room for one writes the first handle and reports a count of 2.
        if (!(p.devices[d].nType & nType)) continue;
        if (pDevices && n < nEntries) pDevices[n] = DeviceHandle(static_cast<size_t>(nPlatform), d);
        ++n;
    }
    if (pCount) *pCount = n;
    return n ? kOk : kNotFound;
}

OCL_REC_EXPORT cl_int clGetDeviceInfo(h_t hDevice, cl_uint nParam, size_t nBytes, void* pValue, size_t* pRet) {
    std::lock_guard lock(S().mtx);
    if (Log("clGetDeviceInfo", {nParam})) return kFail;
    const DeviceConfig* d = DeviceOf(hDevice);
    if (!d) return kFail;
    switch (nParam) {
        case 0x103D:  // CL_DEVICE_OPENCL_C_VERSION
            if (d->bVersionQueryFails) return kFail;
            return InfoString(d->sCVersion, nBytes, pValue, pRet);
        case 0x1030:  // CL_DEVICE_EXTENSIONS
            if (d->bExtensionsQueryFails) return kFail;
            return InfoString(d->sExtensions, nBytes, pValue, pRet);
        case 0x1001:  // CL_DEVICE_VENDOR_ID
            // Unlike the two strings above, this has no size-only query: a null pValue fails.
            if (nBytes < 4 || !pValue) return kFail;
            std::memcpy(pValue, &d->nVendorId, 4);
            return kOk;
        default: return kFail;
    }
}

OCL_REC_EXPORT h_t clCreateContext(const intptr_t* pProps, cl_uint nDevices, const h_t* pDevices, void*, void*,
                                   cl_int* pErr) {
    std::lock_guard lock(S().mtx);
    std::vector<uint64_t> args;
    // Property pairs run up to a zero key and are logged flat, the device last. Two pairs
    // therefore give five numbers.
    for (const intptr_t* p = pProps; p && *p; p += 2) {
        args.push_back(static_cast<uint64_t>(p[0]));
        args.push_back(static_cast<uint64_t>(p[1]));
    }
    // Logged as 0 unless exactly one device was passed; such a context is refused below.
    args.push_back(nDevices == 1 && pDevices ? reinterpret_cast<uint64_t>(pDevices[0]) : 0);
    const bool bFail = Log("clCreateContext", args);
    const DeviceConfig* d = nDevices == 1 && pDevices ? DeviceOf(pDevices[0]) : nullptr;
    // A device configured not to share with GL fails here, at context creation, even if its
    // extension string was accepted earlier.
    if (bFail || !d || !d->bSharesWithGl) {
        SetErr(pErr, kFail);
        return nullptr;
    }
    SetErr(pErr, kOk);
    return NewObject("context");
}

// Needs a live context; the device argument is ignored.
OCL_REC_EXPORT h_t clCreateCommandQueue(h_t hContext, h_t, uint64_t nProps, cl_int* pErr) {
    std::lock_guard lock(S().mtx);
    if (Log("clCreateCommandQueue", {nProps}) || !Live(hContext, "context")) {
        SetErr(pErr, kFail);
        return nullptr;
    }
    return NewObject("queue");
}

OCL_REC_EXPORT h_t clCreateFromGLTexture(h_t hContext, uint64_t nFlags, cl_uint nTarget, cl_int nMip, cl_uint nTex,
                                         cl_int* pErr) {
    std::lock_guard lock(S().mtx);
    if (Log("clCreateFromGLTexture", {nFlags, nTarget, static_cast<uint64_t>(nMip), nTex}) ||
        !Live(hContext, "context")) {
        SetErr(pErr, kFail);
        return nullptr;
    }
    // An image has flags but no pixel data, so a test can follow its handle but not read contents
    // through it.
    return NewObject("image", nFlags);
}

OCL_REC_EXPORT h_t clCreateFromGLRenderbuffer(h_t hContext, uint64_t nFlags, cl_uint nRb, cl_int* pErr) {
    std::lock_guard lock(S().mtx);
    if (Log("clCreateFromGLRenderbuffer", {nFlags, nRb}) || !Live(hContext, "context")) {
        SetErr(pErr, kFail);
        return nullptr;
    }
    return NewObject("image", nFlags);
}

OCL_REC_EXPORT cl_int clGetImageInfo(h_t hImage, cl_uint nParam, size_t nBytes, void* pValue, size_t*) {
    std::lock_guard lock(S().mtx);
    if (Log("clGetImageInfo", {nParam}) || !Live(hImage, "image")) return kFail;
    if (nParam != 0x1110 || nBytes < 8 || !pValue) return kFail;
    // The image format as two 32-bit values, channel order then channel type, taken from the
    // configuration and not from the texture named at creation.
    const uint32_t aFormat[2] = {S().cfg.nImageOrder, S().cfg.nImageType};
    std::memcpy(pValue, aFormat, 8);
    return kOk;
}

OCL_REC_EXPORT h_t clCreateBuffer(h_t hContext, uint64_t nFlags, size_t nBytes, void*, cl_int* pErr) {
    std::lock_guard lock(S().mtx);
    // A size of zero is an error, as in OpenCL. The host pointer is ignored, so the buffer starts
    // with the fill bytes whatever was passed.
    if (Log("clCreateBuffer", {nFlags, nBytes}) || !Live(hContext, "context") || nBytes == 0) {
        SetErr(pErr, kFail);
        return nullptr;
    }
    return NewObject("buffer", nFlags, nBytes);
}

OCL_REC_EXPORT h_t clCreateProgramWithSource(h_t hContext, cl_uint nCount, const char** ppStrings,
                                             const size_t* pLengths, cl_int* pErr) {
    std::lock_guard lock(S().mtx);
    std::string sSource;
    // A missing or zero length means the string ends at its terminator. Lengths {3, 0} take three
    // bytes of the first string and all of the second.
    for (cl_uint i = 0; i < nCount && ppStrings; ++i)
        sSource += pLengths && pLengths[i] ? std::string(ppStrings[i], pLengths[i]) : std::string(ppStrings[i]);
    if (Log("clCreateProgramWithSource", {nCount}) || !Live(hContext, "context")) {
        SetErr(pErr, kFail);
        return nullptr;
    }
    void* h = NewObject("program");
    // Kept for the test to read; nothing here compiles it.
    Find(h)->sSource = sSource;
    return h;
}

OCL_REC_EXPORT cl_int clBuildProgram(h_t hProgram, cl_uint nDevices, const h_t*, const char* pszOptions, void*,
                                     void*) {
    std::lock_guard lock(S().mtx);
    const std::string sOptions = pszOptions ? pszOptions : "";
    // A planned failure returns the build error and not the general one, so it looks to the
    // library like source that did not compile.
    if (Log("clBuildProgram", {nDevices}, sOptions)) return -11;  // CL_BUILD_PROGRAM_FAILURE
    Object* p = Live(hProgram, "program");
    if (!p) return kFail;
    p->sOptions = sOptions;
    return kOk;
}

OCL_REC_EXPORT h_t clCreateKernel(h_t hProgram, const char* pszName, cl_int* pErr) {
    std::lock_guard lock(S().mtx);
    // Any name is accepted, as the source is not parsed. The name is logged and kept on the
    // object.
    if (Log("clCreateKernel", {}, pszName ? pszName : "") || !Live(hProgram, "program")) {
        SetErr(pErr, kFail);
        return nullptr;
    }
    void* h = NewObject("kernel");
    Find(h)->sName = pszName ? pszName : "";
    return h;
}

OCL_REC_EXPORT cl_int clSetKernelArg(h_t hKernel, cl_uint nIndex, size_t nBytes, const void* pValue) {
    std::lock_guard lock(S().mtx);
    if (Log("clSetKernelArg", {nIndex, nBytes})) return kFail;
    Object* k = Live(hKernel, "kernel");
    // Only arguments the size of a pointer are accepted, which suits memory objects; a 4-byte
    // scalar is refused.
    if (!k || nBytes != sizeof(void*) || !pValue) return kFail;
    void* h;
    std::memcpy(&h, pValue, sizeof(h));
    // Stores the handle unresolved; setting an index again replaces it. The lookup happens at
    // launch.
    k->args[nIndex] = h;
    return kOk;
}

namespace {
// Common body of read and write: the write passes only pSource, the read only pHost. The copy is
// done before returning, so the blocking flag is merely logged and an event stands for finished
// work.
cl_int Transfer(const char* pszName, h_t hQueue, h_t hMem, uint32_t bBlocking, size_t nOffset, size_t nBytes,
                void* pHost, const void* pSource, cl_uint nWaits, h_t* pEvent) {
    std::lock_guard lock(S().mtx);
    if (Log(pszName, {bBlocking, nOffset, nBytes, nWaits, pEvent ? 1u : 0u})) return kFail;
    Object* m = Live(hMem, "buffer");
    if (!Live(hQueue, "queue") || !m) return kFail;
    // Written as a subtraction because nOffset + nBytes could wrap; the first test keeps the
    // subtraction from going below zero. With 100 bytes and offset 40, a transfer of 70 exceeds
    // the 60 left and counts as a bounds error.
    if (nOffset > m->data.size() || nBytes > m->data.size() - nOffset) {
        ++S().nBoundsErrors;
        return kFail;
    }
    if (pSource) std::memcpy(m->data.data() + nOffset, pSource, nBytes);
    if (pHost) std::memcpy(pHost, m->data.data() + nOffset, nBytes);
    MakeEvent(pEvent);
    return kOk;
}
}  // namespace

OCL_REC_EXPORT cl_int clEnqueueWriteBuffer(h_t hQueue, h_t hMem, uint32_t bBlocking, size_t nOffset, size_t nBytes,
                                           const void* pData, cl_uint nWaits, const h_t*, h_t* pEvent) {
    return Transfer("clEnqueueWriteBuffer", hQueue, hMem, bBlocking, nOffset, nBytes, nullptr, pData, nWaits, pEvent);
}

OCL_REC_EXPORT cl_int clEnqueueReadBuffer(h_t hQueue, h_t hMem, uint32_t bBlocking, size_t nOffset, size_t nBytes,
                                          void* pData, cl_uint nWaits, const h_t*, h_t* pEvent) {
    return Transfer("clEnqueueReadBuffer", hQueue, hMem, bBlocking, nOffset, nBytes, pData, nullptr, nWaits, pEvent);
}

OCL_REC_EXPORT cl_int clEnqueueFillBuffer(h_t hQueue, h_t hMem, const void* pPattern, size_t nPattern, size_t nOffset,
                                          size_t nBytes, cl_uint nWaits, const h_t*, h_t* pEvent) {
    std::lock_guard lock(S().mtx);
    if (Log("clEnqueueFillBuffer", {nPattern, nOffset, nBytes, nWaits, pEvent ? 1u : 0u})) return kFail;
    Object* m = Live(hMem, "buffer");
    // The length must be a whole number of patterns: a 4-byte pattern fills 8 bytes but not 10. A
    // bad pattern fails without counting as a bounds error.
    if (!Live(hQueue, "queue") || !m || !pPattern || nPattern == 0 || nBytes % nPattern) return kFail;
    if (nOffset > m->data.size() || nBytes > m->data.size() - nOffset) {
        ++S().nBoundsErrors;
        return kFail;
    }
    for (size_t i = 0; i < nBytes; ++i) m->data[nOffset + i] = static_cast<const uint8_t*>(pPattern)[i % nPattern];
    MakeEvent(pEvent);
    return kOk;
}

namespace {
// Acquire and release accept exactly one live image. Nothing remembers whether the image is
// acquired, so a test checks the pairing through the order of the log.
cl_int GlObjects(const char* pszName, h_t hQueue, cl_uint nObjects, const h_t* pObjects, cl_uint nWaits,
                 h_t* pEvent) {
    std::lock_guard lock(S().mtx);
    if (Log(pszName, {nObjects, nWaits, pEvent ? 1u : 0u})) return kFail;
    if (!Live(hQueue, "queue") || nObjects != 1 || !pObjects || !Live(pObjects[0], "image")) return kFail;
    MakeEvent(pEvent);
    return kOk;
}
}  // namespace

OCL_REC_EXPORT cl_int clEnqueueAcquireGLObjects(h_t hQueue, cl_uint nObjects, const h_t* pObjects, cl_uint nWaits,
                                                const h_t*, h_t* pEvent) {
    return GlObjects("clEnqueueAcquireGLObjects", hQueue, nObjects, pObjects, nWaits, pEvent);
}

OCL_REC_EXPORT cl_int clEnqueueReleaseGLObjects(h_t hQueue, cl_uint nObjects, const h_t* pObjects, cl_uint nWaits,
                                                const h_t*, h_t* pEvent) {
    return GlObjects("clEnqueueReleaseGLObjects", hQueue, nObjects, pObjects, nWaits, pEvent);
}

OCL_REC_EXPORT cl_int clEnqueueNDRangeKernel(h_t hQueue, h_t hKernel, cl_uint nDims, const size_t* pOffset,
                                             const size_t* pGlobal, const size_t* pLocal, cl_uint nWaits,
                                             const h_t* pWaitList, h_t* pEvent) {
    std::lock_guard lock(S().mtx);
    const bool b2 = nDims == 2 && pGlobal;
    // A missing offset is logged as 99 to tell it from an explicit 0, and so is the second offset
    // of a one-dimensional launch. Global sizes are logged as 0 unless the launch has two
    // dimensions.
    if (Log("clEnqueueNDRangeKernel",
            {nDims, pOffset ? pOffset[0] : 99, pOffset && nDims > 1 ? pOffset[1] : 99, b2 ? pGlobal[0] : 0,
             b2 ? pGlobal[1] : 0, pLocal ? 1u : 0u, nWaits}))
        return kFail;
    Object* k = Live(hKernel, "kernel");
    if (!Live(hQueue, "queue") || !k || !b2) return kFail;
    // The events themselves are looked up here, so waiting on one that was already released fails
    // the launch. The other enqueue calls only log how many there were.
    for (cl_uint i = 0; i < nWaits; ++i)
        if (!pWaitList || !Live(pWaitList[i], "event")) return kFail;
    Launch launch;
    launch.aGlobal[0] = pGlobal[0];
    launch.aGlobal[1] = pGlobal[1];
    for (const auto& [nIndex, h] : k->args) {
        auto it = S().live.find(h);
        // Resolved now and not when the argument was set: a buffer released in between reaches the
        // callback as null.
        launch.args[nIndex] = it == S().live.end() ? nullptr : it->second.get();
    }
    // Runs on the calling thread with the lock held, which the recursive mutex allows to call Find
    // and the other accessors. What it writes into buffers is there for the next read.
    if (S().cfg.onKernel) S().cfg.onKernel(launch);
    MakeEvent(pEvent);
    return kOk;
}

OCL_REC_EXPORT cl_int clFinish(h_t hQueue) {
    std::lock_guard lock(S().mtx);
    // There is nothing to wait for, as work is done when it is enqueued; only the queue handle is
    // checked.
    if (Log("clFinish") || !Live(hQueue, "queue")) return kFail;
    return kOk;
}

OCL_REC_EXPORT cl_int clReleaseEvent(h_t h) { return Release("clReleaseEvent", h, "event"); }
OCL_REC_EXPORT cl_int clReleaseMemObject(h_t h) {
    std::lock_guard lock(S().mtx);
    Object* p = Find(h);
    // One OpenCL call releases both images and buffers, so the kind is looked up first. An unknown
    // handle, or one of another kind, is passed on as a buffer and Release counts it as bad.
    return Release("clReleaseMemObject", h, p && p->sKind == "image" ? "image" : "buffer");
}
OCL_REC_EXPORT cl_int clReleaseKernel(h_t h) { return Release("clReleaseKernel", h, "kernel"); }
OCL_REC_EXPORT cl_int clReleaseProgram(h_t h) { return Release("clReleaseProgram", h, "program"); }
OCL_REC_EXPORT cl_int clReleaseCommandQueue(h_t h) { return Release("clReleaseCommandQueue", h, "queue"); }
// Only the context goes; objects created in it stay live until they are released themselves, and
// still count as leaks.
OCL_REC_EXPORT cl_int clReleaseContext(h_t h) { return Release("clReleaseContext", h, "context"); }
