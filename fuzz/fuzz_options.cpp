// Option codes and values, set and read, on the camera object of any catalogue row with no device.
#include "fuzz/fuzz_camera.h"
#include "fuzz/fuzz_init.h"
#include "fuzz/fuzz_input.h"

using namespace orvalix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    fuzz::FuzzInput in(pData, nSize);
    BaseImpl* pCam = fuzz::CameraOfRow(in.Take<uint8_t>());
    if (!pCam) return 0;
    OrvalixT* h = pCam->Handle();
    for (int i = 0; i < 64 && in.Remaining() > 0; ++i) {
        const uint8_t nOp = in.Take<uint8_t>();
        // Mostly codes near the defined ones; sometimes any 32-bit code.
        const unsigned nCode = (nOp & 0x80) ? in.Take<uint32_t>() : unsigned(in.Take<uint8_t>() % 64);
        int nValue = 0;
        if (nOp & 1) {
            nValue = in.Take<int32_t>();
            (void)Selvarion_put_Option(h, nCode, nValue);
        } else {
            (void)Selvarion_get_Option(h, nCode, &nValue);
        }
    }
    return 0;
}
