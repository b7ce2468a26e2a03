#include "opencl/ocl_pipeline.h"

namespace orvalix::ocl {

namespace {

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}

void ReleaseHandle(cl_handle& h, OclEntry e) {
    if (!h) return;
    if (auto pfn = OclFn<PfnReleaseObject>(e)) pfn(h);
    h = nullptr;
}

}  // namespace

uint32_t BayerFourCC(uint32_t nBayer) {
    switch (nBayer) {
        case 0: return MakeFourCC('G', 'B', 'R', 'G');
        case 1: return MakeFourCC('R', 'G', 'G', 'B');
        case 2: return MakeFourCC('B', 'G', 'G', 'R');
        default: return MakeFourCC('G', 'R', 'B', 'G');
    }
}

void OclPipeline::SetSharedTexture(const uint64_t aWord[3]) {
    pGlContext = reinterpret_cast<void*>(static_cast<uintptr_t>(aWord[0]));
    pGlDisplay = reinterpret_cast<void*>(static_cast<uintptr_t>(aWord[1]));
    bRenderbuffer = static_cast<uint32_t>(aWord[2] & 0xFFFFFFFFu);
    nGlObject = static_cast<uint32_t>(aWord[2] >> 32);
}

bool OclPipeline::Init() {
    // Without the runtime there is no GPU to qualify. The device choice, kernel build and buffer
    // creation belong to the OpenCL path; until it is part of the library no GPU qualifies either,
    // and the record runs on the CPU.
    return false;
}

void OclPipeline::Release() {
    // The release entry points exist only once the whole table was found.
    if (!IsOclLoaded() || !OclEntryPoint(OCL_clGetPlatformIDs)) return;
    ReleaseHandle(hParams, OCL_clReleaseMemObject);
    ReleaseHandle(hLut, OCL_clReleaseMemObject);
    ReleaseHandle(hStats, OCL_clReleaseMemObject);
    ReleaseHandle(hGlImage, OCL_clReleaseMemObject);
    ReleaseHandle(hKernel, OCL_clReleaseKernel);
    ReleaseHandle(hProgram, OCL_clReleaseProgram);
    ReleaseHandle(hQueue, OCL_clReleaseCommandQueue);
    for (cl_handle& h : hInput) ReleaseHandle(h, OCL_clReleaseMemObject);
    ReleaseHandle(hContext, OCL_clReleaseContext);
}

bool OclPipeline::LutSectionRange(unsigned nBits, unsigned nSection, size_t* pOffset, size_t* pBytes) {
    // Offsets and sizes in units of one sample table (N entries of one sample each); the colour
    // section holds nine tables of 32-bit entries.
    static constexpr unsigned aStartUnits[6] = {0, 1, 2, 5, 6, 9};
    static constexpr unsigned aSizeUnits[5] = {1, 1, 3, 1, 3};
    if (nSection > OCL_LUT_COLOR || nBits < 8 || nBits > 16) return false;
    const size_t n = nBits <= 8 ? 256 : (size_t(1) << nBits);
    const size_t nUnit = n * (nBits <= 8 ? 1 : 2);
    *pOffset = size_t(aStartUnits[nSection]) * nUnit;
    *pBytes = nSection == OCL_LUT_COLOR ? 9 * n * sizeof(int32_t) : size_t(aSizeUnits[nSection]) * nUnit;
    return true;
}

bool OclPipeline::UploadLut(const void* pData, unsigned nSection) {
    size_t nOffset = 0, nBytes = 0;
    if (!pData || !IsActive() || !hQueue || !hLut) return false;
    if (nSection == OCL_LUT_RESERVED || !LutSectionRange(nBitDepth, nSection, &nOffset, &nBytes)) return false;
    auto pfnWrite = OclFn<PfnEnqueueWriteBuffer>(OCL_clEnqueueWriteBuffer);
    if (!pfnWrite) return false;
    return pfnWrite(hQueue, hLut, CL_TRUE, nOffset, nBytes, pData, 0, nullptr, nullptr) == CL_SUCCESS;
}

bool OclPipeline::UploadFrame(const void* pRaw, cl_handle hInputBuffer, uint32_t nFrameWidth, uint32_t nFrameHeight) {
    if (!pRaw || !hInputBuffer || !IsActive() || !hQueue) return false;
    if (hInputBuffer != hInput[0] && hInputBuffer != hInput[1] && hInputBuffer != hInput[2]) return false;
    // The buffers were sized for the record's frame; a larger frame would write past them.
    if (nFrameWidth != nWidth || nFrameHeight != nHeight) return false;
    const size_t nBytes = size_t(nFrameWidth) * size_t(nFrameHeight) * (nBitDepth >= 9 ? 2 : 1);
    auto pfnWrite = OclFn<PfnEnqueueWriteBuffer>(OCL_clEnqueueWriteBuffer);
    if (!pfnWrite) return false;
    return pfnWrite(hQueue, hInputBuffer, CL_TRUE, 0, nBytes, pRaw, 0, nullptr, nullptr) == CL_SUCCESS;
}

}  // namespace orvalix::ocl
