// The OpenCL state embedded in every image pipeline record. Its context handle is non-null exactly
// while the record's frames run on the GPU; everything else is private to the OpenCL path.
#pragma once

#include <cstddef>
#include <cstdint>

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

    OclPipeline() = default;
    OclPipeline(const OclPipeline&) = delete;
    OclPipeline& operator=(const OclPipeline&) = delete;

    bool IsActive() const { return hContext != nullptr; }

    // Copies the first four words of the shared-texture description (three 64-bit words: context,
    // display, then renderbuffer flag and object name as two 32-bit values).
    void SetSharedTexture(const uint64_t aWord[3]);

    // True when a GPU context, queue, kernel and buffers exist. False leaves nothing usable: always
    // while the runtime is not loaded, and while the GPU set-up itself is not part of the library.
    bool Init();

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
};

// FourCC of the Bayer order handed to the GPU build: code 0 "GBRG", 1 "RGGB", 2 "BGGR", any other "GRBG".
uint32_t BayerFourCC(uint32_t nBayer);

}  // namespace orvalix::ocl
