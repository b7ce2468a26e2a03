// The OpenCL state embedded in every image pipeline record. Its context handle is non-null exactly
// while the record's frames run on the GPU; everything else is private to the OpenCL path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "opencl/ocl_runtime.h"

namespace orvalix::ocl {

// Sections of the GPU table buffer, by code; code 0 is never uploaded.
enum OclLutSection : unsigned {
    OCL_LUT_RESERVED = 0,
    OCL_LUT_LINEAR = 1,
    OCL_LUT_WB = 2,
    OCL_LUT_TONE = 3,
    OCL_LUT_LEVELS = 4,
    OCL_LUT_COLOR = 5,
};

// The per-frame parameter record of the kernel (argument 1), built zeroed for every frame.
struct OclFrameParams {
    uint32_t nLeft = 0, nTop = 0, nRight = 0, nBottom = 0;  // frame rectangle, right and bottom exclusive
    // White-balance rectangle in frame pixels, rows counted from the top like the frame rectangle;
    // zero unless bAwbSums.
    uint32_t nAwbLeft = 0, nAwbTop = 0, nAwbRight = 0, nAwbBottom = 0;
    uint32_t aReserved0[5] = {};
    uint32_t bLinearLut = 0;
    uint32_t bNegative = 0;
    uint32_t bStatistics = 0;
    uint32_t bAwbSums = 0;
    uint32_t nReserved1 = 0;
    uint32_t bLevelRange = 0;
    uint32_t bMirror = 0;
    uint32_t bFlip = 0;
};
static_assert(sizeof(OclFrameParams) == 84);
static_assert(offsetof(OclFrameParams, nAwbLeft) == 16);
static_assert(offsetof(OclFrameParams, nAwbBottom) == 28);
static_assert(offsetof(OclFrameParams, bLinearLut) == 52);
static_assert(offsetof(OclFrameParams, bAwbSums) == 64);
static_assert(offsetof(OclFrameParams, bLevelRange) == 72);
static_assert(offsetof(OclFrameParams, bFlip) == 80);

// Layout of the statistics buffer (argument 4): three unsigned 64-bit white-balance sums (red,
// green, blue), 16 reserved bytes, then four histograms of nTMax + 1 unsigned 32-bit bins: the
// three colours in the pipeline's channel order, then luminance.
inline constexpr size_t kStatsSumsOffset = 0;
inline constexpr size_t kStatsHistOffset = 40;
inline constexpr size_t kParamsBytes = sizeof(OclFrameParams);
inline constexpr size_t kLut8Bytes = 11520;

// Bytes of the statistics buffer for a largest sample value.
constexpr uint32_t StatsBytesFor(uint32_t nTMax) { return nTMax * 16 + 56; }

struct OclPipeline {
    // Copied from the application's shared-texture description before Init.
    void* pGlContext = nullptr;
    void* pGlDisplay = nullptr;
    uint32_t bRenderbuffer = 0;
    uint32_t nGlObject = 0;

    cl_handle hPlatform = nullptr;
    cl_handle hDevice = nullptr;
    cl_handle hContext = nullptr;
    cl_handle hQueue = nullptr;
    cl_handle hInput[3] = {nullptr, nullptr, nullptr};
    cl_handle hGlImage = nullptr;
    cl_handle hKernel = nullptr;
    cl_handle hProgram = nullptr;
    cl_handle hParams = nullptr;
    cl_handle hLut = nullptr;
    cl_handle hStats = nullptr;
    uint32_t nStatsBytes = 0;
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    uint32_t nTMax = 0;
    uint32_t nBitDepth = 0;
    uint32_t nBayerFourCC = 0;
    uint32_t bMono = 0;  // a mono camera: the kernel copies the sample to the three channels
    // The host's stage switches the white-balance, colour and tone sections were last packed for.
    uint32_t nStagesPacked = ~0u;

    OclPipeline() = default;
    OclPipeline(const OclPipeline&) = delete;
    OclPipeline& operator=(const OclPipeline&) = delete;

    bool IsActive() const { return hContext != nullptr; }

    // Copies the first four words of the shared-texture description (three 64-bit words: context,
    // display, then renderbuffer flag and object name as two 32-bit values).
    void SetSharedTexture(const uint64_t aWord[3]);

    // Chooses the first GPU (OpenCL C 1.2 or later) that gives a context sharing with the GL
    // context, then Build. False when none does or Build fails; the caller then releases.
    bool Init();

    // Creates the queue, the GL image, the buffers, the program and the kernel on hContext = context.
    bool Build(cl_handle hNewContext);

    // One frame: parameters, statistics reset, GL acquire, kernel over the frame rectangle, wait,
    // statistics read into pStats (nStatsBytes) when the record asks for them, GL release, waited for.
    // False when any call fails, for an input that is not one of hInput, or an empty rectangle or
    // one larger than the input buffers.
    bool Run(cl_handle hInputBuffer, void* pStats, const OclFrameParams& params);

    // Releases each OpenCL object that exists and nulls its handle; nothing when the runtime was
    // never loaded. Safe on a never-initialised record and when called twice.
    void Release();

    // Blocking write of one table section at its offset; nothing for an unknown code or while inactive.
    bool UploadLut(const void* pData, unsigned nSection);

    // Blocking write of a raw frame (one byte a sample at 8 bits, two above) into one of the input
    // buffers; false while inactive, for a buffer that is not one of this record's, or a size that
    // is not the record's frame size.
    bool UploadFrame(const void* pRaw, cl_handle hInputBuffer, uint32_t nFrameWidth, uint32_t nFrameHeight);

    // Offset and size in bytes of a table section for the current bit depth; false for an unknown code.
    static bool LutSectionRange(unsigned nBitDepth, unsigned nSection, size_t* pOffset, size_t* pBytes);

    // The build options for the record's bit depth, sample range, Bayer order and mono flag on hDevice.
    std::string BuildOptions() const;

    // Bytes of each input buffer: one or two bytes a sample of nWidth x nHeight.
    size_t InputBytes() const { return size_t(nWidth) * nHeight * (nBitDepth > 8 ? 2 : 1); }

private:
    // The parameter upload does not wait; its source lives here until the frame's queue is drained.
    OclFrameParams frameParams{};
};

// clGetDeviceInfo(CL_DEVICE_OPENCL_C_VERSION) as "OpenCL C major.minor"; false when the query fails
// or the text does not match.
bool ReadOclCVersion(cl_handle hDevice, unsigned* pMajor, unsigned* pMinor);

// FourCC of the Bayer order handed to the GPU build: code 0 "GBRG", 1 "RGGB", 2 "BGGR", any other "GRBG".
uint32_t BayerFourCC(uint32_t nBayer);

}  // namespace orvalix::ocl
