/*
 * Runs the two corrections on one frame in place. Each capture comes before its own correction, so
 * flat-field counters get uncorrected samples and the frame that completes a capture can already
 * use the new gains. The dark-field steps see the flat-field output.
 */
#include "pipeline/flat_field_stage.h"

#include "pipeline/dark_field.h"
#include "pipeline/flat_field.h"

namespace orvalix {

template <class TSample>
void FlatDarkFieldRaw(ImagePipeline<TSample>& rec, TSample* pFrame, int32_t w, int32_t h, uint32_t nBayer) {
    // These unlocked reads spare idle frames the mutex; CaptureFfc and ApplyFfc test the flags
    // again under it.
    if (rec.bFfcCapture.load()) CaptureFfc(rec, pFrame, w, h, nBayer);
    if (rec.bFfcOn.load() && rec.bFfcValid.load()) ApplyFfc(rec, pFrame, w, h);
    if (rec.bDfcCapture.load()) CaptureDfc(rec, pFrame, w, h, nBayer);
    if (rec.bDfcOn.load() && rec.bDfcValid.load()) ApplyDfc(rec, pFrame, w, h);
}

void FlatDarkFieldRgb(ImagePipeline<uint8_t>& rec, uint8_t* pImage, int32_t w, int32_t h, size_t nRowBytes) {
    if (rec.bFfcCapture.load()) CaptureFfcRgb(rec, pImage, w, h, nRowBytes);
    if (rec.bFfcOn.load() && rec.bFfcValid.load()) ApplyFfcRgb(rec, pImage, w, h, nRowBytes);
    if (rec.bDfcCapture.load()) CaptureDfcRgb(rec, pImage, w, h, nRowBytes);
    if (rec.bDfcOn.load() && rec.bDfcValid.load()) ApplyDfcRgb(rec, pImage, w, h, nRowBytes);
}

template void FlatDarkFieldRaw<uint8_t>(ImagePipeline<uint8_t>&, uint8_t*, int32_t, int32_t, uint32_t);
template void FlatDarkFieldRaw<uint16_t>(ImagePipeline<uint16_t>&, uint16_t*, int32_t, int32_t, uint32_t);

}  // namespace orvalix
