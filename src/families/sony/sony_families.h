// The sensor classes and camera classes of the families on the Sony boards, with the first values
// of their own members. Families that share one member set share one class template.
#pragma once

#include <cstdint>

#include "families/framework/family_impl.h"
#include "families/sony/imx174_hooks.h"
#include "families/sony/imx185_hooks.h"
#include "families/sony/imx178_hooks.h"
#include "families/sony/imx183_hooks.h"
#include "families/sony/imx224_hooks.h"
#include "families/sony/imx287_hooks.h"
#include "families/sony/imx290_hooks.h"
#include "families/sony/imx294_hooks.h"
#include "families/sony/imx302_hooks.h"
#include "families/sony/mp16_hooks.h"

namespace orvalix::families {

// The IMX185 families.
template <Family F>
class CImx185 : public CEzusbSony, public PLHlper<CImx185<F>> {
    ORVALIX_SENSOR_CLASS(CImx185, F, CEzusbSony)
    uint16_t nLineLength = 3750;
    ORVALIX_IMX185_HOOKS
};

// The IMX178 families with a binned window size.
template <Family F>
class CImx178 : public CEzusbSony, public PLHlper<CImx178<F>> {
    ORVALIX_SENSOR_CLASS(CImx178, F, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinWidth = 3040;
    uint16_t nWinHeight = 2048;
    // The binned window starts at half the full one in each direction: 3040 / 2 = 1520 columns and
    // 2048 / 2 = 1024 rows.
    uint16_t nBinWinWidth = 1520;
    uint16_t nBinWinHeight = 1024;
    ORVALIX_IMX178_HOOKS
};

}  // namespace orvalix::families

#include "families/sony/imx178_hooks_impl.h"
#include "families/sony/imx185_hooks_impl.h"

namespace orvalix::families {

// The 16-megapixel families.
template <Family F>
class C16Mp : public CEzusbSony, public PLHlper<C16Mp<F>> {
    // The hook helpers reach the device and the helper by static_cast from this class, so
    // CEzusbSony and PLHlperBase must each stay an accessible, unambiguous base.
    ORVALIX_SENSOR_CLASS(C16Mp, F, CEzusbSony)
    uint16_t nLineLength = 6440;
    // The bodies are in mp16_hooks_impl.h, which needs the complete class and is therefore
    // included at the end of this header. SetExposureLines computes the shutter from the current
    // nLineLength, so a start applies the speed before its warm-up exposure. StartSensor holds the
    // sequence lock while SetExposureLines takes it again, so the lock has to allow nesting on one
    // thread.
    ORVALIX_MP16_HOOKS
};

// The 16-megapixel families, second generation.
template <Family F>
class C16MpGen2 : public CEzusbSony, public PLHlper<C16MpGen2<F>> {
    ORVALIX_SENSOR_CLASS(C16MpGen2, F, CEzusbSony)
    uint16_t nLineLength = 6440;
    // Set by StartLongExposureFrame, which SetSensorState reaches for state 1 and an exposure
    // above 5,000,000 us: 6 s takes this path, exactly 5 s does not. While it is set, ReadFrame
    // moves pData past the rows to skip, e.g. 3 rows of 4640 pixels at 8 bits are 13,920 bytes, so
    // the image must be read from pData and not from pBlock. SetWindow and PlainStart clear it; a
    // further long exposure that finds it set does not program the window again.
    uint8_t bLongExpoArmed = 0;  // sequence lock
    // The readout window last programmed; the start programs it first, the full frame until then.
    uint16_t nWinWidth = 4640;
    // Also an input to the shutter calculation, so a new window height needs the exposure computed
    // again. At full resolution and 8 bits the sensor's row registers derive from it: 3506 gives
    // 3534, 3535 and 3534, and with nWinY at 0 the end row register gets 3506 + 0 + 49 = 3555.
    uint16_t nWinHeight = 3506;
    // Reaches the camera through the FPGA window's offset, unlike nWinY, which goes into sensor
    // row registers.
    uint16_t nWinX = 0;
    // Written only at full resolution and 8 bits, as nWinY + 34 and as part of the end row sum.
    uint16_t nWinY = 0;
    // SetWindow stores all four window values before it writes registers, since
    // WriteWindowRegisters reads them from here. The bit-depth switch and the return from long
    // exposure pass the same values back in to restore the window.
    ORVALIX_MP16_HOOKS
    ORVALIX_MP16_GEN2_HOOKS
};

// The IMX183 families whose first window is 3648 rows high.
template <Family F>
class CImx183 : public CEzusbSony, public PLHlper<CImx183<F>> {
    ORVALIX_SENSOR_CLASS(CImx183, F, CEzusbSony)
    uint16_t nLineLength = 2320;
    uint16_t nWinHeightRes0 = 3648;
    ORVALIX_IMX183_HOOKS
    ORVALIX_IMX183_WINDOW_HOOKS
};

// The IMX183 families whose first window is 3728 rows high, with long exposure.
template <Family F>
class CImx183Long : public CEzusbSony, public PLHlper<CImx183Long<F>> {
    ORVALIX_SENSOR_CLASS(CImx183Long, F, CEzusbSony)
    uint16_t nLineLength = 2320;
    uint16_t nWinHeightRes0 = 3728;
    // The window last programmed, for the bit-depth switch; the full frame until then.
    uint16_t nWinWidth = 5440;
    // 80 rows less than nWinHeightRes0, so the two values are not interchangeable.
    uint16_t nWinHeight = 3648;
    uint16_t nWinX = 0;
    uint16_t nWinY = 0;
    uint8_t bLongExpoArmed = 0;
    ORVALIX_IMX183_HOOKS
    ORVALIX_IMX183_WINDOW_HOOKS
};

// The IMX290 and IMX385 families.
template <Family F>
class CImx290 : public CEzusbSony, public PLHlper<CImx290<F>> {
    ORVALIX_SENSOR_CLASS(CImx290, F, CEzusbSony)
    uint32_t nLineLength = 1008;
    uint16_t nWinHeight = 1080;
    ORVALIX_IMX290_HOOKS
};

}  // namespace orvalix::families

#include "families/sony/imx290_hooks_impl.h"

namespace orvalix {

// Has the members and first values of CImx183Long plus bTecOn and the cooler hooks, but does not
// derive from it, so a member added there for the shared IMX183 hooks has to be added here too.
class CSony01 : public CEzusbSony, public PLHlper<CSony01> {
    ORVALIX_SENSOR_CLASS(CSony01, Family::Sony01, CEzusbSony)
    uint16_t nLineLength = 2320;
    uint8_t bTecOn = 0;
    uint16_t nWinHeightRes0 = 3728;
    // The window last programmed, for the bit-depth switch; the full frame until then.
    uint16_t nWinWidth = 5440;
    uint16_t nWinHeight = 3648;
    uint16_t nWinX = 0;
    uint16_t nWinY = 0;
    uint8_t bLongExpoArmed = 0;
    ORVALIX_IMX183_HOOKS
    ORVALIX_IMX183_WINDOW_HOOKS
    ORVALIX_IMX183_COOLER_HOOKS
};
ORVALIX_FAMILY_IMPL(Sony01)

using CSony02 = families::CImx185<Family::Sony02>;
ORVALIX_FAMILY_IMPL(Sony02)

class CSony03 : public CEzusbSony, public PLHlper<CSony03> {
    ORVALIX_SENSOR_CLASS(CSony03, Family::Sony03, CEzusbSony)
    uint16_t nLineLength = 3750;
    uint8_t bFastClock = 0;
    ORVALIX_IMX302_HOOKS
};
ORVALIX_FAMILY_IMPL(Sony03)

class CSony04 : public CEzusbSony, public PLHlper<CSony04> {
    ORVALIX_SENSOR_CLASS(CSony04, Family::Sony04, CEzusbSony)
    uint16_t nLineLength = 3360;
    ORVALIX_SONY04_HOOKS
};
ORVALIX_FAMILY_IMPL(Sony04)

class CSony05 : public CEzusbSony, public PLHlper<CSony05> {
    ORVALIX_SENSOR_CLASS(CSony05, Family::Sony05, CEzusbSony)
    uint32_t nLineLength = 1008;
    uint16_t nWinWidth = 1280;
    uint16_t nWinHeight = 960;
    // Half of the full window, as in CImx178: 1280 / 2 = 640 and 960 / 2 = 480.
    uint16_t nBinWinWidth = 640;
    uint16_t nBinWinHeight = 480;
    ORVALIX_SONY05_HOOKS
};
ORVALIX_FAMILY_IMPL(Sony05)

class CSony06 : public CEzusbSony, public PLHlper<CSony06> {
    ORVALIX_SENSOR_CLASS(CSony06, Family::Sony06, CEzusbSony)
    uint32_t nLineLength = 640;
    uint16_t nWinWidth = 1920;
    uint16_t nWinHeight = 1200;
    ORVALIX_SONY06_HOOKS
};
ORVALIX_FAMILY_IMPL(Sony06)

class CSony07 : public CEzusbSony, public PLHlper<CSony07> {
    ORVALIX_SENSOR_CLASS(CSony07, Family::Sony07, CEzusbSony)
    uint16_t nLineLength = 1500;
    uint16_t nWinHeight = 1200;
    ORVALIX_SONY07_HOOKS
};
ORVALIX_FAMILY_IMPL(Sony07)

using CSony08 = families::CImx185<Family::Sony08>;
ORVALIX_FAMILY_IMPL(Sony08)

using CSony09 = families::CImx185<Family::Sony09>;
ORVALIX_FAMILY_IMPL(Sony09)

using CSony10 = families::CImx178<Family::Sony10>;
ORVALIX_FAMILY_IMPL(Sony10)

using CSony11 = families::CImx178<Family::Sony11>;
ORVALIX_FAMILY_IMPL(Sony11)

class CSony12 : public CEzusbSony, public PLHlper<CSony12> {
    ORVALIX_SENSOR_CLASS(CSony12, Family::Sony12, CEzusbSony)
    uint32_t nLineLength = 2320;
    uint16_t nWinHeight = 2778;
    uint8_t bTriggerStart = 0;
    ORVALIX_IMX294_HOOKS
};
ORVALIX_FAMILY_IMPL(Sony12)

using CSony13 = families::C16Mp<Family::Sony13>;
ORVALIX_FAMILY_IMPL(Sony13)

using CSony14 = families::C16MpGen2<Family::Sony14>;
// Sony14 and Sony16 run the same code; the family argument selects the resolution table, against
// which StartSensor checks its index and from which it takes the first window.
ORVALIX_FAMILY_IMPL(Sony14)

using CSony15 = families::C16Mp<Family::Sony15>;
ORVALIX_FAMILY_IMPL(Sony15)

using CSony16 = families::C16MpGen2<Family::Sony16>;
ORVALIX_FAMILY_IMPL(Sony16)

using CSony17 = families::CImx183<Family::Sony17>;
// Picking CImx183 rather than CImx183Long means a first window of 3648 rows instead of 3728, with
// no stored window and no long-exposure flag.
ORVALIX_FAMILY_IMPL(Sony17)

using CSony18 = families::CImx183Long<Family::Sony18>;
ORVALIX_FAMILY_IMPL(Sony18)

class CSony19 : public CEzusbSony, public PLHlper<CSony19> {
    ORVALIX_SENSOR_CLASS(CSony19, Family::Sony19, CEzusbSony)
    uint16_t nLineLength = 2320;
    // Without the window hooks this class needs no nWinHeightRes0; the classes here that use
    // ORVALIX_IMX183_WINDOW_HOOKS all declare it.
    ORVALIX_IMX183_HOOKS
    ORVALIX_IMX183_SWITCH_HOOK
};
ORVALIX_FAMILY_IMPL(Sony19)

using CSony20 = families::CImx183<Family::Sony20>;
ORVALIX_FAMILY_IMPL(Sony20)

using CSony21 = families::CImx183Long<Family::Sony21>;
ORVALIX_FAMILY_IMPL(Sony21)

using CSony22 = families::CImx178<Family::Sony22>;
ORVALIX_FAMILY_IMPL(Sony22)

using CSony23 = families::CImx178<Family::Sony23>;
ORVALIX_FAMILY_IMPL(Sony23)

using CSony24 = families::CImx178<Family::Sony24>;
ORVALIX_FAMILY_IMPL(Sony24)

using CSony25 = families::CImx178<Family::Sony25>;
ORVALIX_FAMILY_IMPL(Sony25)

class CSony26 : public CEzusbSony, public PLHlper<CSony26> {
    ORVALIX_SENSOR_CLASS(CSony26, Family::Sony26, CEzusbSony)
    uint32_t nLineLength = 1008;
    // The same two members as CImx290, but 960 rows instead of 1080 and a different hook set,
    // hence a class of its own.
    uint16_t nWinHeight = 960;
    ORVALIX_SONY26_HOOKS
};
ORVALIX_FAMILY_IMPL(Sony26)

class CSony27 : public CEzusbSony, public PLHlper<CSony27> {
    ORVALIX_SENSOR_CLASS(CSony27, Family::Sony27, CEzusbSony)
    uint32_t nLineLength = 246;
    uint16_t nWinHeight = 540;
    ORVALIX_IMX287_HOOKS
};
ORVALIX_FAMILY_IMPL(Sony27)

using CSony28 = families::CImx290<Family::Sony28>;
ORVALIX_FAMILY_IMPL(Sony28)

using CSony29 = families::CImx290<Family::Sony29>;
ORVALIX_FAMILY_IMPL(Sony29)

using CSony30 = families::CImx290<Family::Sony30>;
ORVALIX_FAMILY_IMPL(Sony30)

}  // namespace orvalix

#include "families/sony/imx183_hooks_impl.h"
#include "families/sony/mp16_hooks_impl.h"
