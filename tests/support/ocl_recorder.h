// A recording stand-in OpenCL runtime (tests/support/ocl_recorder.cpp, built as a shared library with
// every entry point the loader looks up). It answers from a configuration of platforms and GPUs,
// logs every call in order, keeps each created object with its contents, and fails the n-th call of
// a chosen entry point on request. A test links it and loads the same file through the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ocl_rec {

inline constexpr uint64_t kTypeCpu = 1u << 1;
inline constexpr uint64_t kTypeGpu = 1u << 2;

struct DeviceConfig {
    uint64_t nType = kTypeGpu;
    std::string sCVersion = "OpenCL C 1.2 ";
    bool bVersionQueryFails = false;
    std::string sExtensions = "cl_khr_gl_sharing";
    bool bExtensionsQueryFails = false;
    uint32_t nVendorId = 0x1002;
    bool bSharesWithGl = true;  // false: clCreateContext refuses it
};

struct PlatformConfig {
    std::vector<DeviceConfig> devices;
    bool bDeviceQueryFails = false;
};

struct Object {
    std::string sKind;  // "context", "queue", "buffer", "image", "program", "kernel", "event"
    uint64_t nFlags = 0;
    std::vector<uint8_t> data;       // buffers
    std::string sSource, sOptions;   // programs
    std::string sName;               // kernels
    std::map<unsigned, void*> args;  // kernels: handle arguments
};

struct Call {
    std::string sName;
    std::vector<uint64_t> args;  // the numeric arguments that matter, per entry point (see the .cpp)
    std::string sText;
};

// One kernel launch as the hook sees it: the kernel's handle arguments resolved to their objects.
struct Launch {
    size_t aGlobal[2] = {0, 0};
    std::map<unsigned, Object*> args;
};

struct Config {
    std::vector<PlatformConfig> platforms{PlatformConfig{{DeviceConfig{}}}};
    uint32_t nImageOrder = 0x10B5;  // CL_RGBA
    uint32_t nImageType = 0x10D2;   // CL_UNORM_INT8
    std::function<void(Launch&)> onKernel;
};

// Forgets every object and call and takes a new configuration.
void Reset(const Config& cfg = Config{});
// The n-th call (1-based, counted from the last Reset) of the entry point fails.
void FailCall(const std::string& sName, int nNth);
// Copies, taken under the recorder's lock (streaming threads may be calling in).
std::vector<Call> Calls();
std::vector<std::string> CallNames();
// Objects created and not yet released, and releases of a handle that was not live.
size_t LiveObjects();
size_t BadReleases();
// Writes outside a buffer.
size_t BoundsErrors();
Object* Find(void* h);
void* PlatformHandle(size_t nPlatform);
void* DeviceHandle(size_t nPlatform, size_t nDevice);

}  // namespace ocl_rec
