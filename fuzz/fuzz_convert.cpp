// The stand-alone conversions with fuzzed sizes, depths and formats. Buffers are exactly as large as
// the function may use for the given arguments, so any access past them is reported.
#include <cstring>
#include <vector>

#include "core/library_state.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/fuzz_input.h"
#include "orvalix.h"

using orvalix::fuzz::FuzzInput;

namespace {

constexpr unsigned FourCC(const char s[5]) {
    return unsigned(uint8_t(s[0])) | unsigned(uint8_t(s[1])) << 8 | unsigned(uint8_t(s[2])) << 16 |
           unsigned(uint8_t(s[3])) << 24;
}
constexpr unsigned kFourCCs[] = {FourCC("RGGB"), FourCC("BGGR"), FourCC("GRBG"), FourCC("GBRG"),
                                 FourCC("YYYY"), FourCC("YUY2"), FourCC("YUYV"), 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    FuzzInput in(pData, nSize);
    const uint8_t nWhich = in.Take<uint8_t>();
    unsigned nFourCC = kFourCCs[nWhich % std::size(kFourCCs)];
    if (nWhich & 0x80) nFourCC = in.Take<uint32_t>();
    // Mostly small sizes, with a few negative and zero ones.
    const int nW = in.Range(-2, 70), nH = in.Range(-2, 70);
    const uint8_t nBits = static_cast<uint8_t>(in.Range(0, 20));
    const size_t nPixels = nW > 0 && nH > 0 ? size_t(nW) * size_t(nH) : 0;
    if (nWhich & 0x40) {
        // Sharpness: 8-bit samples up to 8 bits, else 16-bit.
        const size_t nBytes = nPixels * (nBits <= 8 ? 1 : 2);
        std::vector<uint8_t> img(nBytes ? nBytes : 1);
        const auto src = in.Rest();
        std::memcpy(img.data(), src.data(), std::min(src.size(), nBytes));
        (void)Selvarion_calc_ClarityFactor(nBytes ? img.data() : nullptr, nBits, unsigned(nW), unsigned(nH));
        return 0;
    }
    // Input: two bytes a pixel covers every layout at every depth; output: padded 24-bit rows.
    const size_t nIn = nPixels * 2;
    const size_t nOut = nW > 0 ? ((size_t(nW) * 3 + 3) & ~size_t{3}) * size_t(nH > 0 ? nH : 0) : 0;
    std::vector<uint8_t> input(nIn ? nIn : 1), output(nOut ? nOut : 1);
    const auto src = in.Rest();
    std::memcpy(input.data(), src.data(), std::min(src.size(), nIn));
    Selvarion_deBayer(nFourCC, nW, nH, input.data(), output.data(), nBits);
    return 0;
}
