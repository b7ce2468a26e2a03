/*
 * Runs the camera image pipeline on a GPU through OpenCL and writes the result straight into a
 * shared GL texture or renderbuffer. The GL binding must be stored before Init, which picks a
 * device and hands its new context to Build for the queue, buffers, program and fixed kernel
 * arguments. After that, tables are uploaded by section, a raw frame goes into one of three input
 * buffers, and Run draws it and reads back statistics when asked. The handles live in the object,
 * so a Build that stops halfway leaves its handles where Release can find them.
 */
#include "opencl/ocl_pipeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "opencl/ocl_kernel.h"

namespace orvalix::ocl {

namespace {

// Packs the first character into the lowest byte: 'G','B','R','G' becomes 0x47524247. The casts to
// uint8_t keep a negative char from spreading its sign over the higher bytes.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}

// Takes the handle by reference and clears it, so a repeated Release passes over it.
void ReleaseHandle(cl_handle& h, OclEntry e) {
    if (!h) return;
    if (auto pfn = OclFn<PfnReleaseObject>(e)) pfn(h);
    h = nullptr;
}

}  // namespace

// Codes above 2 share the GRBG answer with code 3, in line with the kernel's #else branch for its
// site table.
uint32_t BayerFourCC(uint32_t nBayer) {
    switch (nBayer) {
        case 0: return MakeFourCC('G', 'B', 'R', 'G');
        case 1: return MakeFourCC('R', 'G', 'G', 'B');
        case 2: return MakeFourCC('B', 'G', 'G', 'R');
        default: return MakeFourCC('G', 'R', 'B', 'G');
    }
}

// The first two words are pointers carried as integers. The third is split: a nonzero low half
// selects a renderbuffer, the high half is the GL object name. 0x0000000700000001 means
// renderbuffer 7, 0x0000000700000000 texture 7.
void OclPipeline::SetSharedTexture(const uint64_t aWord[3]) {
    pGlContext = reinterpret_cast<void*>(static_cast<uintptr_t>(aWord[0]));
    pGlDisplay = reinterpret_cast<void*>(static_cast<uintptr_t>(aWord[1]));
    bRenderbuffer = static_cast<uint32_t>(aWord[2] & 0xFFFFFFFFu);
    nGlObject = static_cast<uint32_t>(aWord[2] >> 32);
}

// Either output pointer may be null, and neither is written unless the whole query and parse
// succeed, so callers' defaults survive a failure.
bool ReadOclCVersion(cl_handle hDevice, unsigned* pMajor, unsigned* pMinor) {
    auto pfnInfo = OclFn<PfnGetInfo>(OCL_clGetDeviceInfo);
    if (!pfnInfo || !hDevice) return false;
    char szText[128] = {};
    if (pfnInfo(hDevice, CL_DEVICE_OPENCL_C_VERSION, sizeof(szText), szText, nullptr) != CL_SUCCESS) return false;
    szText[sizeof(szText) - 1] = '\0';
    unsigned nMajor = 0, nMinor = 0;
    // The standard fixes the prefix and lets vendor text follow the numbers: "OpenCL C 1.2 xyz"
    // yields 1 and 2, and the rest is ignored.
    if (std::sscanf(szText, "OpenCL C %u.%u", &nMajor, &nMinor) != 2) return false;
    if (pMajor) *pMajor = nMajor;
    if (pMinor) *pMinor = nMinor;
    return true;
}

// Needs the GL context and display from SetSharedTexture, since the context properties are built
// from them.
bool OclPipeline::Init() {
    auto pfnPlatforms = OclFn<PfnGetPlatformIDs>(OCL_clGetPlatformIDs);
    auto pfnDevices = OclFn<PfnGetDeviceIDs>(OCL_clGetDeviceIDs);
    auto pfnContext = OclFn<PfnCreateContext>(OCL_clCreateContext);
    if (!pfnPlatforms || !pfnDevices || !pfnContext) return false;
    cl_handle aPlatforms[128] = {};
    cl_uint nPlatforms = 0;
    if (pfnPlatforms(128, aPlatforms, &nPlatforms) != CL_SUCCESS || nPlatforms == 0) return false;
    // The call reports how many platforms exist, which can exceed the array it filled; the device
    // count below is limited for the same reason.
    nPlatforms = std::min<cl_uint>(nPlatforms, 128);
    // The display property of a GLX binding; the record's second word is that context's display.
    const cl_context_properties aProps[] = {
        CL_GL_CONTEXT_KHR, reinterpret_cast<cl_context_properties>(pGlContext),
        CL_GLX_DISPLAY_KHR, reinterpret_cast<cl_context_properties>(pGlDisplay), 0};
    for (cl_uint p = 0; p < nPlatforms; ++p) {
        cl_handle aDevices[128] = {};
        cl_uint nDevices = 0;
        // A platform without a GPU reports an error here, so the search moves on instead of
        // ending.
        if (pfnDevices(aPlatforms[p], CL_DEVICE_TYPE_GPU, 128, aDevices, &nDevices) != CL_SUCCESS) continue;
        nDevices = std::min<cl_uint>(nDevices, 128);
        for (cl_uint d = 0; d < nDevices; ++d) {
            unsigned nMajor = 0, nMinor = 0;
            // Accepts OpenCL C 1.2 and later: 1.1 fails both tests, 1.2 passes on the minor
            // number, 2.0 on the major. The buffer fill and GL texture calls used below came with
            // OpenCL 1.2.
            if (!ReadOclCVersion(aDevices[d], &nMajor, &nMinor) || !(nMajor > 1 || nMinor > 1)) continue;
            cl_int nErr = CL_SUCCESS;
            // Creating the context with the GL properties is also the sharing test: a device that
            // cannot share with this GL context yields no handle and is passed over.
            cl_handle hNew = pfnContext(aProps, 1, &aDevices[d], nullptr, nullptr, &nErr);
            if (!hNew) continue;
            hPlatform = aPlatforms[p];
            hDevice = aDevices[d];
            // The first device that gives a context decides the outcome; when Build fails, no
            // further device is tried.
            return Build(hNew);
        }
    }
    return false;
}

// Uses nTMax and hDevice, so it must run after Build has derived the sample maximum from the bit
// depth.
std::string OclPipeline::BuildOptions() const {
    char szOptions[1024] = {};
    int n = std::snprintf(szOptions, sizeof(szOptions), "-DBIT_DEPTH=%u -DT_MAX=%u", nBitDepth, nTMax);
    auto append = [&](const char* psz) {
        // snprintf returns the length it wanted to write, so n can pass the buffer's end; the test
        // above then skips later appends and keeps the remaining size from wrapping.
        if (n >= 0 && size_t(n) < sizeof(szOptions))
            n += std::snprintf(szOptions + n, sizeof(szOptions) - size_t(n), "%s", psz);
    };
    unsigned nMajor = 0, nMinor = 0;
    if (ReadOclCVersion(hDevice, &nMajor, &nMinor) && nMajor > 1) append(" -cl-std=CL2.0");
    if (nBayerFourCC == BayerFourCC(0)) append(" -DBAYER_GBRG");
    else if (nBayerFourCC == BayerFourCC(1)) append(" -DBAYER_RGGB");
    else if (nBayerFourCC == BayerFourCC(2)) append(" -DBAYER_BGGR");
    else append(" -DBAYER_GRBG");
    if (bMono) append(" -DMONO");

    // Chooses how the kernel's add_sum works: one 64-bit atomic add, or a 32-bit add that carries
    // into the next word. A sum occupies two words in both cases.
    bool bInt64Atomics = false;
    auto pfnInfo = OclFn<PfnGetInfo>(OCL_clGetDeviceInfo);
    if (pfnInfo) {
        // An extension list longer than this buffer makes the query fail, which leaves the
        // decision to the vendor test below.
        std::vector<char> ext(8192, '\0');
        if (pfnInfo(hDevice, CL_DEVICE_EXTENSIONS, ext.size(), ext.data(), nullptr) == CL_SUCCESS) {
            ext.back() = '\0';
            bInt64Atomics = std::strstr(ext.data(), "cl_khr_int64_base_atomics") != nullptr;
        }
        cl_uint nVendor = 0;
        if (!bInt64Atomics && pfnInfo(hDevice, CL_DEVICE_VENDOR_ID, sizeof(nVendor), &nVendor, nullptr) == CL_SUCCESS)
            bInt64Atomics = nVendor == kNvidiaVendorId;
    }
    if (bInt64Atomics) append(" -DCL_KHR_INT64_BASE_ATOMICS");
    return szOptions;
}

// Stores the context before anything can fail, so Release can free it whatever step stops the
// build.
bool OclPipeline::Build(cl_handle hNewContext) {
    hContext = hNewContext;
    auto pfnQueue = OclFn<PfnCreateCommandQueue>(OCL_clCreateCommandQueue);
    auto pfnRenderbuffer = OclFn<PfnCreateFromGLRenderbuffer>(OCL_clCreateFromGLRenderbuffer);
    auto pfnTexture = OclFn<PfnCreateFromGLTexture>(OCL_clCreateFromGLTexture);
    auto pfnImageInfo = OclFn<PfnGetInfo>(OCL_clGetImageInfo);
    auto pfnBuffer = OclFn<PfnCreateBuffer>(OCL_clCreateBuffer);
    auto pfnSource = OclFn<PfnCreateProgramWithSource>(OCL_clCreateProgramWithSource);
    auto pfnBuild = OclFn<PfnBuildProgram>(OCL_clBuildProgram);
    auto pfnKernel = OclFn<PfnCreateKernel>(OCL_clCreateKernel);
    auto pfnArg = OclFn<PfnSetKernelArg>(OCL_clSetKernelArg);
    if (!hContext || !pfnQueue || !pfnRenderbuffer || !pfnTexture || !pfnImageInfo || !pfnBuffer || !pfnSource ||
        !pfnBuild || !pfnKernel || !pfnArg)
        return false;
    // Sizes the buffers are made of; a frame the input buffers cannot describe gets no GPU part.
    if (nWidth == 0 || nHeight == 0 || nBitDepth > 16) return false;
    cl_int nErr = CL_SUCCESS;

    // Without property flags the queue runs in order, so commands complete in the sequence they
    // were enqueued.
    hQueue = pfnQueue(hContext, hDevice, 0, &nErr);
    if (!hQueue) return false;

    hGlImage = bRenderbuffer ? pfnRenderbuffer(hContext, CL_MEM_WRITE_ONLY, nGlObject, &nErr)
                             : pfnTexture(hContext, CL_MEM_WRITE_ONLY, GL_TEXTURE_2D, 0, nGlObject, &nErr);
    if (!hGlImage) return false;
    cl_image_format_rec format{};
    if (pfnImageInfo(hGlImage, CL_IMAGE_FORMAT, sizeof(format), &format, nullptr) != CL_SUCCESS) return false;
    // The kernel writes value / 255 as floats, which a normalised 8-bit RGBA image turns back into
    // the same byte. Another channel type or order would alter the picture.
    if (format.nChannelOrder != CL_RGBA || format.nChannelType != CL_UNORM_INT8) return false;

    nTMax = 255;
    size_t nLutBytes = kLut8Bytes;
    if (nBitDepth > 8) {
        nTMax = 0xFFFFu >> (16 - nBitDepth);
        // Bytes per sample value: nine 2-byte sample tables make 18 and nine 4-byte colour tables
        // 36, together 54. At 12 bits that is 4096 * 54 = 221184 bytes, the end of the colour
        // section in LutSectionRange.
        nLutBytes = (size_t(nTMax) + 1) * 54;
    }
    hLut = pfnBuffer(hContext, CL_MEM_READ_ONLY, nLutBytes, nullptr, &nErr);
    nStatsBytes = StatsBytesFor(nTMax);
    hStats = pfnBuffer(hContext, CL_MEM_READ_WRITE, nStatsBytes, nullptr, &nErr);
    if (!hLut || !hStats) return false;
    hParams = pfnBuffer(hContext, CL_MEM_READ_ONLY | CL_MEM_ALLOC_HOST_PTR, kParamsBytes, nullptr, &nErr);
    if (!hParams) return false;
    // Each frame buffer draws from its own input buffer: a missing one would fail all its frames.
    for (cl_handle& h : hInput) {
        h = pfnBuffer(hContext, CL_MEM_READ_ONLY | CL_MEM_ALLOC_HOST_PTR, InputBytes(), nullptr, &nErr);
        if (!h) return false;
    }

    {
        // The text exists in plain form only while the program is created.
        std::string source = KernelSource();
        const char* pszSource = source.c_str();
        hProgram = pfnSource(hContext, 1, &pszSource, nullptr, &nErr);
    }
    if (!hProgram) return false;
    const std::string options = BuildOptions();
    if (pfnBuild(hProgram, 1, &hDevice, options.c_str(), nullptr, nullptr) != CL_SUCCESS) return false;
    // The name must match the __kernel function in the source text.
    hKernel = pfnKernel(hProgram, "ocl_pipeline", &nErr);
    if (!hKernel) return false;
    // Arguments 0 (input) and 3 (GL image) are set with every frame.
    if (pfnArg(hKernel, 1, sizeof(cl_handle), &hParams) != CL_SUCCESS) return false;
    // Argument values stay with the kernel between runs, and these buffers are not replaced after
    // Build, so setting them once is enough.
    if (pfnArg(hKernel, 2, sizeof(cl_handle), &hLut) != CL_SUCCESS) return false;
    if (pfnArg(hKernel, 4, sizeof(cl_handle), &hStats) != CL_SUCCESS) return false;
    return true;
}

// Blocks until the frame is drawn and the GL object handed back. Every check that can refuse the
// call outright comes before the first enqueue, so those returns leave nothing to undo.
bool OclPipeline::Run(cl_handle hInputBuffer, void* pStats, const OclFrameParams& params) {
    auto pfnWrite = OclFn<PfnEnqueueWriteBuffer>(OCL_clEnqueueWriteBuffer);
    auto pfnFill = OclFn<PfnEnqueueFillBuffer>(OCL_clEnqueueFillBuffer);
    auto pfnAcquire = OclFn<PfnEnqueueGLObjects>(OCL_clEnqueueAcquireGLObjects);
    auto pfnReleaseGl = OclFn<PfnEnqueueGLObjects>(OCL_clEnqueueReleaseGLObjects);
    auto pfnArg = OclFn<PfnSetKernelArg>(OCL_clSetKernelArg);
    auto pfnRange = OclFn<PfnEnqueueNDRangeKernel>(OCL_clEnqueueNDRangeKernel);
    auto pfnFinish = OclFn<PfnFinish>(OCL_clFinish);
    auto pfnRead = OclFn<PfnEnqueueReadBuffer>(OCL_clEnqueueReadBuffer);
    auto pfnReleaseEvent = OclFn<PfnReleaseObject>(OCL_clReleaseEvent);
    if (!IsActive() || !hQueue || !hKernel || !hParams || !hStats || !hGlImage) return false;
    if (!pfnWrite || !pfnFill || !pfnAcquire || !pfnReleaseGl || !pfnArg || !pfnRange || !pfnFinish || !pfnRead ||
        !pfnReleaseEvent)
        return false;
    // The kernel reads the input with the rectangle's width as its row length: the rectangle must
    // describe samples that lie inside one of this record's input buffers.
    if (!hInputBuffer || (hInputBuffer != hInput[0] && hInputBuffer != hInput[1] && hInputBuffer != hInput[2]))
        return false;
    // Tested before the unsigned subtraction, which would otherwise wrap: right 10 and left 20
    // would give 4294967286 columns.
    if (params.nRight <= params.nLeft || params.nBottom <= params.nTop) return false;
    const size_t nCols = params.nRight - params.nLeft, nRows = params.nBottom - params.nTop;
    if (nCols > nWidth || nRows > nHeight || nCols * nRows > size_t(nWidth) * nHeight) return false;
    const bool bReadStats = params.bStatistics || params.bAwbSums;
    if (bReadStats && !pStats) return false;

    // nEvents grows only after a successful enqueue, so the kernel's wait list and the clean-up
    // see valid events only.
    cl_handle aEvents[3] = {};
    cl_uint nEvents = 0;
    auto releaseEvents = [&] {
        for (cl_uint i = 0; i < nEvents; ++i) pfnReleaseEvent(aEvents[i]);
        nEvents = 0;
    };
    // The parameter upload may still be reading frameParams: drain the queue before a later frame
    // writes it again.
    auto fail = [&] {
        if (nEvents > 0) pfnFinish(hQueue);
        releaseEvents();
        return false;
    };

    // The upload below does not block, so its source must outlive the call that enqueues it; the
    // member copy does, whatever the caller does with params.
    frameParams = params;
    if (pfnWrite(hQueue, hParams, CL_FALSE, 0, kParamsBytes, &frameParams, 0, nullptr, &aEvents[nEvents]) != CL_SUCCESS)
        return fail();
    ++nEvents;
    if (bReadStats) {
        const uint8_t nZero = 0;
        // The kernel only adds to these counters, so without clearing them the previous frame's
        // sums and histograms would be counted again.
        if (pfnFill(hQueue, hStats, &nZero, 1, 0, nStatsBytes, 0, nullptr, &aEvents[nEvents]) != CL_SUCCESS)
            return fail();
        ++nEvents;
    }
    if (pfnAcquire(hQueue, 1, &hGlImage, 0, nullptr, &aEvents[nEvents]) != CL_SUCCESS) return fail();
    ++nEvents;

    // Once the image is acquired, failures no longer return early: they only set the result,
    // because the image must still be released to GL below.
    bool bEnqueued = pfnArg(hKernel, 0, sizeof(cl_handle), &hInputBuffer) == CL_SUCCESS &&
                     pfnArg(hKernel, 3, sizeof(cl_handle), &hGlImage) == CL_SUCCESS;
    if (bEnqueued) {
        const size_t aOffset[2] = {0, 0};
        const size_t aGlobal[2] = {nCols, nRows};
        // One work item per pixel of the rectangle, with the work-group size left to the driver.
        // The wait list holds the kernel back until parameters, cleared counters and image are
        // ready.
        bEnqueued = pfnRange(hQueue, hKernel, 2, aOffset, aGlobal, nullptr, nEvents, aEvents, nullptr) == CL_SUCCESS;
    }
    bool bOk = bEnqueued;
    if (bEnqueued) {
        bOk = pfnFinish(hQueue) == CL_SUCCESS;
        if (bOk && bReadStats)
            bOk = pfnRead(hQueue, hStats, CL_TRUE, 0, nStatsBytes, pStats, 0, nullptr, nullptr) == CL_SUCCESS;
    } else {
        // The kernel did not start, but the parameter upload may still be reading frameParams, so
        // the queue is drained here too.
        pfnFinish(hQueue);
    }
    // The application draws the texture once this returns: the GL side must have it back by then.
    if (pfnReleaseGl(hQueue, 1, &hGlImage, 0, nullptr, nullptr) != CL_SUCCESS || pfnFinish(hQueue) != CL_SUCCESS)
        bOk = false;
    releaseEvents();
    return bOk;
}

// Objects made from the context go before the context itself. Cleared or never created handles are
// skipped, so this also serves a partly built record and a second call.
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

// Writes both outputs only on success, and neither may be null. At 10 bits a unit is 1024 * 2 =
// 2048 bytes: the level tables start at 6 * 2048 = 12288 and take 6144, ending at 18432, where the
// colour section begins.
bool OclPipeline::LutSectionRange(unsigned nBits, unsigned nSection, size_t* pOffset, size_t* pBytes) {
    // Offsets and sizes in units of one sample table (N entries of one sample each); the colour
    // section holds nine tables of 32-bit entries.
    static constexpr unsigned aStartUnits[6] = {0, 1, 2, 5, 6, 9};
    // One entry fewer than the start table, because the colour section's size is computed
    // separately and never looked up here.
    static constexpr unsigned aSizeUnits[5] = {1, 1, 3, 1, 3};
    if (nSection > OCL_LUT_COLOR || nBits < 8 || nBits > 16) return false;
    const size_t n = nBits <= 8 ? 256 : (size_t(1) << nBits);
    const size_t nUnit = n * (nBits <= 8 ? 1 : 2);
    *pOffset = size_t(aStartUnits[nSection]) * nUnit;
    *pBytes = nSection == OCL_LUT_COLOR ? 9 * n * sizeof(int32_t) : size_t(aSizeUnits[nSection]) * nUnit;
    return true;
}

// pData must hold the complete section, since the byte count comes from the bit depth and not from
// the caller. The write blocks, so the data may be changed or freed on return.
bool OclPipeline::UploadLut(const void* pData, unsigned nSection) {
    size_t nOffset = 0, nBytes = 0;
    if (!pData || !IsActive() || !hQueue || !hLut) return false;
    if (nSection == OCL_LUT_RESERVED || !LutSectionRange(nBitDepth, nSection, &nOffset, &nBytes)) return false;
    auto pfnWrite = OclFn<PfnEnqueueWriteBuffer>(OCL_clEnqueueWriteBuffer);
    if (!pfnWrite) return false;
    return pfnWrite(hQueue, hLut, CL_TRUE, nOffset, nBytes, pData, 0, nullptr, nullptr) == CL_SUCCESS;
}

// Rows are stored without padding at nFrameWidth, while the kernel steps by the rectangle's width;
// Run therefore needs a rectangle of this same width, or the rows shear. A 640 x 480 frame at 10
// bits takes 614400 bytes.
bool OclPipeline::UploadFrame(const void* pRaw, cl_handle hInputBuffer, uint32_t nFrameWidth, uint32_t nFrameHeight) {
    if (!pRaw || !hInputBuffer || !IsActive() || !hQueue) return false;
    if (hInputBuffer != hInput[0] && hInputBuffer != hInput[1] && hInputBuffer != hInput[2]) return false;
    // The buffers were sized for the record's frame; a region of interest fills only their start.
    const size_t nBytes = size_t(nFrameWidth) * size_t(nFrameHeight) * (nBitDepth >= 9 ? 2 : 1);
    if (nFrameWidth == 0 || nFrameHeight == 0 || nBytes > InputBytes()) return false;
    auto pfnWrite = OclFn<PfnEnqueueWriteBuffer>(OCL_clEnqueueWriteBuffer);
    if (!pfnWrite) return false;
    return pfnWrite(hQueue, hInputBuffer, CL_TRUE, 0, nBytes, pRaw, 0, nullptr, nullptr) == CL_SUCCESS;
}

}  // namespace orvalix::ocl
