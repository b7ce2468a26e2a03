/*
 * Copies, initialises and limits the parameter snapshot. LoadParams and StoreParams move it
 * between the shared copy and a private one, one atomic access per field, while DefaultParams and
 * ClampParams work on private values only. A caller can therefore load, edit and clamp a private
 * snapshot and then store it, with readers of the shared copy seeing single fields change rather
 * than the whole set at once.
 */
#include "pipeline/pipeline_params.h"

#include <cmath>

namespace orvalix {

namespace {

template <class T>
T ClampTo(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// NaN fails every comparison, so it is tested first and replaced by the default.
double ClampDouble(double v, double lo, double hi, double dDefault) {
    if (std::isnan(v)) return dDefault;
    return v < lo ? lo : (v > hi ? hi : v);
}

constexpr NormRect kCentreFifth = {NORM_RECT_LO, NORM_RECT_LO, NORM_RECT_HI, NORM_RECT_HI};

}  // namespace

// A field added to PipelineParams must be added here and in StoreParams: left out here it reads as
// zero, because p starts zeroed, and left out there the shared copy keeps its old value.
PipelineParams LoadParams(const PipelineParams& s) {
    PipelineParams p{};
    p.nProcFlags = ParamLoad(s.nProcFlags);
    p.nAeTarget = ParamLoad(s.nAeTarget);
    p.nAeGain = ParamLoad(s.nAeGain);
    p.bAutoExpo = ParamLoad(s.bAutoExpo);
    p.nExpoTime = ParamLoad(s.nExpoTime);
    p.nHue = ParamLoad(s.nHue);
    p.nSaturation = ParamLoad(s.nSaturation);
    p.nBrightness = ParamLoad(s.nBrightness);
    p.nContrast = ParamLoad(s.nContrast);
    p.nGamma = ParamLoad(s.nGamma);
    p.bChrome = ParamLoad(s.bChrome);
    p.nFlip = ParamLoad(s.nFlip);
    p.nTemp = ParamLoad(s.nTemp);
    p.nTint = ParamLoad(s.nTint);
    for (int i = 0; i < 4; ++i) {
        p.aLevelLow[i] = ParamLoad(s.aLevelLow[i]);
        p.aLevelHigh[i] = ParamLoad(s.aLevelHigh[i]);
        p.aReserved[i] = ParamLoad(s.aReserved[i]);
    }
    p.rcAe = ParamLoadRect(s.rcAe);
    p.rcAwb = ParamLoadRect(s.rcAwb);
    p.bVignetEnable = ParamLoad(s.bVignetEnable);
    p.dVignetAmount = ParamLoad(s.dVignetAmount);
    p.dVignetMidPoint = ParamLoad(s.dVignetMidPoint);
    p.nHz = ParamLoad(s.nHz);
    p.nOrientFlags = ParamLoad(s.nOrientFlags);
    p.rcAbb = ParamLoadRect(s.rcAbb);
    return p;
}

void StoreParams(PipelineParams& s, const PipelineParams& p) {
    // This overwrites the whole byte, bits 6 and 7 included, so the caller must have put the
    // record's own thread bits into p first.
    ParamStore(s.nProcFlags, p.nProcFlags);
    ParamStore(s.nAeTarget, p.nAeTarget);
    ParamStore(s.nAeGain, p.nAeGain);
    ParamStore(s.bAutoExpo, p.bAutoExpo);
    ParamStore(s.nExpoTime, p.nExpoTime);
    ParamStore(s.nHue, p.nHue);
    ParamStore(s.nSaturation, p.nSaturation);
    ParamStore(s.nBrightness, p.nBrightness);
    ParamStore(s.nContrast, p.nContrast);
    ParamStore(s.nGamma, p.nGamma);
    ParamStore(s.bChrome, p.bChrome);
    ParamStore(s.nFlip, p.nFlip);
    ParamStore(s.nTemp, p.nTemp);
    ParamStore(s.nTint, p.nTint);
    for (int i = 0; i < 4; ++i) {
        ParamStore(s.aLevelLow[i], p.aLevelLow[i]);
        ParamStore(s.aLevelHigh[i], p.aLevelHigh[i]);
        ParamStore(s.aReserved[i], p.aReserved[i]);
    }
    ParamStoreRect(s.rcAe, p.rcAe);
    ParamStoreRect(s.rcAwb, p.rcAwb);
    ParamStore(s.bVignetEnable, p.bVignetEnable);
    ParamStore(s.dVignetAmount, p.dVignetAmount);
    ParamStore(s.dVignetMidPoint, p.dVignetMidPoint);
    ParamStore(s.nHz, p.nHz);
    ParamStore(s.nOrientFlags, p.nOrientFlags);
    ParamStoreRect(s.rcAbb, p.rcAbb);
}

// nAeGain, nExpoTime and aReserved are not assigned and keep the zero from the initialiser.
PipelineParams DefaultParams(bool bColor, bool bTempTintMode) {
    PipelineParams p{};
    p.nProcFlags = PROC_STAGE_MASK;
    p.nAeTarget = 120;
    p.bAutoExpo = bTempTintMode ? 1 : 0;
    p.nHue = 0;
    // 128 is a saturation factor of 1.0 in BuildHueSatMatrix, which together with hue 0 gives the
    // identity matrix.
    p.nSaturation = 128;
    p.nBrightness = 0;
    p.nContrast = 0;
    p.nGamma = 100;
    p.bChrome = bColor ? 0 : 1;
    p.nFlip = 0;
    // 6503 with 1000 is the pair for which TempTintToGains returns unity gains, so a new record
    // has a neutral balance.
    p.nTemp = 6503;
    p.nTint = 1000;
    for (int i = 0; i < 4; ++i) {
        p.aLevelLow[i] = 0;
        p.aLevelHigh[i] = 255;
    }
    p.rcAe = kCentreFifth;
    p.rcAwb = kCentreFifth;
    p.rcAbb = kCentreFifth;
    p.bVignetEnable = 0;
    p.dVignetAmount = 0.0;
    p.dVignetMidPoint = 0.125;
    p.nHz = HZ_DC;
    p.nOrientFlags = 0;
    return p;
}

// The level points, the flip, and rcAe and rcAwb pass through as they came.
PipelineParams ClampParams(const PipelineParams& in, bool bColor, bool bTempTintMode) {
    PipelineParams p = in;
    // The type is named because the int limits would otherwise conflict with the uint8_t field in
    // template deduction.
    p.nAeTarget = ClampTo<uint8_t>(p.nAeTarget, 16, 220);
    if (bColor) {
        p.nHue = ClampTo(p.nHue, -180, 180);
        p.nSaturation = ClampTo(p.nSaturation, 0, 255);
        // MakeToneCurve divides by 255 minus twice the brightness; a limit of 64 keeps that
        // divisor at 127 or more.
        p.nBrightness = ClampTo(p.nBrightness, -64, 64);
        // Outside this mode the two values are kept unchanged; TempTintToGains applies the same
        // limits itself.
        if (bTempTintMode) {
            p.nTemp = ClampTo(p.nTemp, 2000, 15000);
            p.nTint = ClampTo(p.nTint, 200, 2500);
        }
    } else {
        p.nHue = 0;
        p.nSaturation = 128;
        p.nBrightness = 0;
        p.bChrome = 1;
        p.nTemp = 6503;
        p.nTint = 1000;
    }
    p.nContrast = ClampTo(p.nContrast, -100, 100);
    p.nGamma = ClampTo(p.nGamma, 20, 180);
    p.dVignetAmount = ClampDouble(p.dVignetAmount, -100.0, 100.0, 0.0);
    p.dVignetMidPoint = ClampDouble(p.dVignetMidPoint, 0.0, 0.25, 0.125);
    // Equal edges count as empty too, so a rectangle of zero width or height is replaced as a
    // whole.
    if (p.rcAbb.right <= p.rcAbb.left || p.rcAbb.bottom <= p.rcAbb.top) p.rcAbb = kCentreFifth;
    return p;
}

}  // namespace orvalix
