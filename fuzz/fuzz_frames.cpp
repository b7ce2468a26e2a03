// Raw frames through a family's frame entry points after fuzzed image settings, with fuzzed
// windows, decimation, frame lengths (short frames and trailers) and defect points. Every buffer is
// exactly as long as the call is told, so a write or read past a stated length is reported.
#include <algorithm>
#include <cstring>
#include <vector>

#include "catalogue/product_lines.h"
#include "families/framework/frame_decoding.h"
#include "fuzz/fuzz_camera.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/fuzz_input.h"
#include "helper/pl_hlper_base.h"
#include "pipeline/defect_pixels.h"
#include "pipeline/process_frame.h"

using namespace orvalix;

namespace {

// Options that change how a frame is processed (the device side fails without a device and is
// refused, which is part of what is tried).
constexpr unsigned kImageOptions[] = {OPTION_PROCESSMODE, OPTION_RAW,        OPTION_HISTOGRAM,  OPTION_BITDEPTH,
                                      OPTION_LINEAR,      OPTION_CURVE,      OPTION_RGB,        OPTION_COLORMATRIX,
                                      OPTION_WBGAIN,      OPTION_DEMOSAIC,   OPTION_DEMOSAIC_VIDEO,
                                      OPTION_DEMOSAIC_STILL, OPTION_BLACKLEVEL, OPTION_BINNING, OPTION_ROTATE,
                                      OPTION_PIXEL_FORMAT, OPTION_FFC,       OPTION_DFC};

// Takes an operation byte and a signed 16-bit value, then whatever extra the chosen case reads.
// The low four bits pick the case; cases 13 and 14 use bit 0x10 to choose between two setters.
// Results are dropped, so a refused setting does not end the input.
void ApplySetting(OrvalixT* h, fuzz::FuzzInput& in) {
    const uint8_t nOp = in.Take<uint8_t>();
    const int32_t v = in.Take<int16_t>();
    switch (nOp % 16) {
        case 0: (void)Selvarion_put_Option(h, kImageOptions[in.Take<uint8_t>() % std::size(kImageOptions)], v % 32); break;
        case 1: (void)Selvarion_put_Hue(h, v); break;
        case 2: (void)Selvarion_put_Saturation(h, v); break;
        case 3: (void)Selvarion_put_Brightness(h, v); break;
        case 4: (void)Selvarion_put_Contrast(h, v); break;
        case 5: (void)Selvarion_put_Gamma(h, v); break;
        case 6: (void)Selvarion_put_HFlip(h, v & 1); (void)Selvarion_put_VFlip(h, (v >> 1) & 1); break;
        case 7: (void)Selvarion_put_Negative(h, v & 1); (void)Selvarion_put_Chrome(h, (v >> 1) & 1); break;
        case 8: {
            unsigned short aLow[4], aHigh[4];
            for (int i = 0; i < 4; ++i) { aLow[i] = in.Take<uint16_t>(); aHigh[i] = in.Take<uint16_t>(); }
            (void)Selvarion_put_LevelRange(h, aLow, aHigh);
            break;
        }
        case 9: {
            // Braced initialisers are evaluated left to right, so which input bytes reach which
            // channel is fixed.
            const int aGain[3] = {in.Take<int16_t>(), in.Take<int16_t>(), in.Take<int16_t>()};
            (void)Selvarion_put_WhiteBalanceGain(h, aGain);
            break;
        }
        case 10: {
            const unsigned short aSub[3] = {in.Take<uint16_t>(), in.Take<uint16_t>(), in.Take<uint16_t>()};
            (void)Selvarion_put_BlackBalance(h, aSub);
            break;
        }
        case 11:
            (void)Selvarion_put_VignetEnable(h, v & 1);
            (void)Selvarion_put_VignetAmountInt(h, in.Take<int16_t>());
            (void)Selvarion_put_VignetMidPointInt(h, in.Take<int16_t>());
            break;
        case 12: {
            double aMatrix[9];
            for (double& d : aMatrix) d = in.Take<int8_t>() / 32.0;
            (void)Selvarion_put_ColorMatrix(h, aMatrix);
            break;
        }
        case 13: {
            std::vector<uint8_t> t8(256);
            std::vector<uint16_t> t16(65536);
            const auto b = in.Bytes(256);
            std::copy(b.begin(), b.end(), t8.begin());
            // v | 1 is odd, and multiplying by an odd number modulo 65536 gives each 16-bit value
            // once, so the table is a permutation. v = 0 gives the identity; v = 2 gives step 3,
            // and entry 21846 wraps from 65538 to 2.
            for (size_t i = 0; i < t16.size(); ++i) t16[i] = static_cast<uint16_t>(i * (v | 1));
            if (nOp & 0x10) (void)Selvarion_put_Curve(h, t8.data(), t16.data());
            else (void)Selvarion_put_Linear(h, t8.data(), t16.data());
            break;
        }
        case 14: {
            RECT rc{in.Take<int16_t>(), in.Take<int16_t>(), in.Take<int16_t>(), in.Take<int16_t>()};
            if (nOp & 0x10) (void)Selvarion_put_AWBAuxRect(h, &rc);
            else (void)Selvarion_put_AEAuxRect(h, &rc);
            break;
        }
        default: (void)Selvarion_put_TempTint(h, v, in.Take<int16_t>()); break;
    }
}

// Rounds a row up to a multiple of 4 bytes: 10 gives 12, and 12 stays 12.
size_t PaddedRow(size_t nBytes) { return (nBytes + 3) & ~size_t{3}; }

}  // namespace

// Reads the row, the settings, the format, the window, decimation, length and defect points, and
// uses what is left as frame contents. Moving one read changes what a stored input means. The
// camera object outlives the call, so settings from an earlier input on the same row can still be
// in force.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    fuzz::FuzzInput in(pData, nSize);
    const size_t nRow = in.Take<uint8_t>() % kProductCount;
    BaseImpl* pCam = fuzz::CameraOfRow(nRow);
    if (!pCam) return 0;
    PLHlperBase& helper = *pCam->pHelper;
    const int nSettings = in.Take<uint8_t>() % 8;
    for (int i = 0; i < nSettings; ++i) ApplySetting(pCam->Handle(), in);

    const uint8_t nFormat = in.Take<uint8_t>() % 12;
    const bool bDeep = IsHighBitDepthFormat(nFormat);
    // Frame size from the record the decode will use.
    int32_t nW = 0, nH = 0, nOutBytesPixel = 0;
    {
        PLHlperBase::RecordLock lock(helper);
        // A deep format without a 16-bit record falls back to the 8-bit one. With neither, the
        // sizes stay 0 and the check after this block ends the input.
        if (bDeep && helper.pPipeline16) {
            nW = helper.pPipeline16->nWidth, nH = helper.pPipeline16->nHeight;
            nOutBytesPixel = OutputBytesPerPixel(helper.pPipeline16->nOutFormat);
        } else if (helper.pPipeline8) {
            nW = helper.pPipeline8->nWidth, nH = helper.pPipeline8->nHeight;
            nOutBytesPixel = OutputBytesPerPixel(helper.pPipeline8->nOutFormat);
        }
    }
    if (nW <= 0 || nH <= 0 || nW > 8192 || nH > 8192) return 0;
    // A window mostly inside the frame and small (keeps each input fast), sometimes anywhere.
    int32_t aWindow[4];
    // The byte is read in either case. A frame over 262144 pixels gets a window regardless:
    // 512x512 may be decoded whole, 640x480 may not.
    const bool bWindow = in.Take<uint8_t>() & 1 || int64_t{nW} * nH > 4096 * 64;
    const int32_t nWinW = in.Range(0, std::min(nW, 96)), nWinH = in.Range(0, std::min(nH, 96));
    // For a frame 640 wide and a window 96 wide, left runs from -2 to 546 and right from 94 to
    // 642, so either side can overhang by two pixels.
    aWindow[0] = in.Range(-2, nW - nWinW + 2);
    aWindow[1] = in.Range(-2, nH - nWinH + 2);
    aWindow[2] = aWindow[0] + nWinW;
    aWindow[3] = aWindow[1] + nWinH;
    const uint8_t nDecimation = static_cast<uint8_t>(in.Range(0, 4));
    const int32_t nFw = bWindow ? std::max(nWinW, 0) : nW, nFh = bWindow ? std::max(nWinH, 0) : nH;
    const size_t nSample = bDeep ? 2 : 1;
    const size_t nPixels = size_t(nFw) * size_t(nFh);
    // Short frames, exact frames, and frames with a trailer behind the samples.
    const int32_t nSlack = in.Range(-64, 96);
    // The base length is two bytes a pixel for 8-bit formats and four for deep ones. A 10x10 8-bit
    // frame with slack -64 gets 136 bytes; an empty window with negative slack is clamped to 0.
    const size_t nRaw = static_cast<size_t>(std::max<int64_t>(0, int64_t(nPixels * nSample * 2) + nSlack));
    std::vector<uint16_t> raw((nRaw + 1) / 2 + 1);
    // Defect points repaired on the frame before it is decoded, as the capture thread does.
    std::vector<DefectXY> points(in.Take<uint8_t>() % 16);
    // Coordinates reach up to four past the last column or row, so points outside the frame are
    // tried too.
    for (DefectXY& p : points) p = {static_cast<uint16_t>(in.Range(0, nFw + 3)), static_cast<uint16_t>(in.Range(0, nFh + 3))};
    // This must stay the last read, since it takes all that remains. Samples the input does not
    // cover stay zero.
    const auto bytes = in.Rest();
    std::memcpy(raw.data(), bytes.data(), std::min(bytes.size(), nRaw));

    // Room for the image upright or turned by 90 degrees, where the row padding differs: 5x2 at 3
    // bytes a pixel needs 16 * 2 = 32 bytes upright and 8 * 5 = 40 turned.
    const size_t nOutMax = std::max(PaddedRow(size_t(nFw) * nOutBytesPixel) * nFh, PaddedRow(size_t(nFh) * nOutBytesPixel) * nFw);
    std::vector<uint8_t> out(nOutMax ? nOutMax : 1);
    std::vector<uint16_t> wide(nPixels * 3 ? nPixels * 3 : 1);
    {
        PLHlperBase::RecordLock lock(helper);
        // FixHotPixels is given no buffer length, so frames too short for the stated size have to
        // be kept from it here.
        if (nPixels && nRaw >= nPixels * 2) {  // two bytes a pixel covers the packed formats too
            if (bDeep && helper.pPipeline16)
                FixHotPixels(helper.pPipeline16, points.size(), points.data(), nFw, nFh, raw.data(), nullptr);
            else if (helper.pPipeline8)
                FixHotPixels(helper.pPipeline8, points.size(), points.data(), nFw, nFh, raw.data(), nullptr);
        }
    }
    families::DecodeBuffers b;
    b.pRaw = reinterpret_cast<uint8_t*>(raw.data());
    b.nRawBytes = nRaw;
    b.pOut = out.data();
    b.nOutBytes = nOutMax;
    // Odd slack offers the 16-bit buffer and even slack withholds it, which saves an input byte.
    b.pWide = (nSlack & 1) ? wide.data() : nullptr;
    b.nWideBytes = b.pWide ? wide.size() * 2 : 0;
    b.pWindow = bWindow ? aWindow : nullptr;
    b.nDecimation = nDecimation;
    const Family eFamily = kModelRows[nRow].eFamily;
    // Scratch is requested only for families that convert. If it cannot be had, the conversion is
    // skipped and the frame still goes to the decode.
    if (families::ConvertsComplementaryColor(eFamily) && helper.EnsureScratch(families::ComplementaryScratchBytes(nFw, nFh)))
        families::ConvertComplementaryColorFrame(helper, b.pRaw, nRaw, nFw, nFh, nFormat);
    families::DecodeFrameIn(families::DecodeFormOf(eFamily), helper, nFormat, b);
    return 0;
}
