// The sensor classes and camera classes of the families on the CCD and CMOS boards, with the
// first values of their own members. Families that share one member set share one class template.
#pragma once

#include <cstdint>

#include "families/ccd_cmos/aptina_hooks.h"
#include "families/ccd_cmos/ar0330_hooks.h"
#include "families/ccd_cmos/cmos_sony_hooks.h"
#include "families/ccd_cmos/icx429_hooks.h"
#include "families/ccd_cmos/icx618_hooks.h"
#include "families/framework/family_impl.h"

namespace orvalix::families {

// The ICX618 families without members of their own.
template <Family F>
class CIcx618 : public CEzusbCcd, public PLHlper<CIcx618<F>> {
    // The class hands itself to PLHlper as a template argument, so each Family value yields a
    // separate class with a separate helper base, even where the hook code is the same.
    ORVALIX_SENSOR_CLASS(CIcx618, F, CEzusbCcd)
    ORVALIX_ICX618_HOOKS
};

// The ICX429 and ICX829 families without members of their own.
template <Family F>
class CIcx429 : public CEzusbCcd, public PLHlper<CIcx429<F>> {
    // The hook bodies are templates, so icx429_hooks_impl.h is included after this class and
    // before the aliases below: the compiler needs the complete class to define its members, and
    // the bodies to instantiate them.
    ORVALIX_SENSOR_CLASS(CIcx429, F, CEzusbCcd)
    ORVALIX_ICX429_HOOKS
};

}  // namespace orvalix::families

#include "families/ccd_cmos/icx429_hooks_impl.h"

namespace orvalix::families {

// The ICX618 families that keep their line and frame timing.
template <Family F>
class CIcx618Timed : public CEzusbCcd, public PLHlper<CIcx618Timed<F>> {
    ORVALIX_SENSOR_CLASS(CIcx618Timed, F, CEzusbCcd)
    uint16_t nHBlank = 205;
    // Starts 640 above nHBlank: 205 + 640 = 845. Changing one of the two alone alters that
    // difference.
    uint16_t nLineLength = 845;
    uint16_t nVBlank = 25;
    // Starts 480 above nVBlank in the same way: 25 + 480 = 505.
    uint16_t nFrameLength = 505;
    uint16_t nTgHPos = 116;
    ORVALIX_ICX618_TIMED_HOOKS
};

}  // namespace orvalix::families

#include "families/ccd_cmos/icx618_hooks_impl.h"

namespace orvalix::families {

// The Aptina 1.2-megapixel families.
template <Family F>
class CAptina : public CEzusbCmos, public PLHlper<CAptina<F>> {
    ORVALIX_SENSOR_CLASS(CAptina, F, CEzusbCmos)
    uint16_t nLineLength = 2700;
    // Starts equal to nLineLength, so the two agree until a hook changes one of them.
    uint16_t nLineLengthSet = 2700;
    uint8_t bLongExpo = 0;
    uint16_t nWinWidth = 0;
    ORVALIX_APTINA_HOOKS
};

}  // namespace orvalix::families

#include "families/ccd_cmos/aptina_hooks_impl.h"

namespace orvalix::families {

// The full-HD Sony-sensor families on the CMOS board.
template <Family F>
class CCmos1080 : public CEzusbCmos, public PLHlper<CCmos1080<F>> {
    // Both members below are inputs of Exposure1080, so their first values must be usable before
    // any window or speed has been set.
    ORVALIX_SENSOR_CLASS(CCmos1080, F, CEzusbCmos)
    uint16_t nWinHeight = 1080;
    // The 8-bit line length of speed level 2. It must not be zero when an exposure is computed,
    // because LinesOf then reports no lines at all.
    uint32_t nLineLength = 3400;
    ORVALIX_CMOS1080_HOOKS
};

}  // namespace orvalix::families

#include "families/ccd_cmos/cmos_sony_hooks_impl.h"

namespace orvalix {

using CCcd01 = families::CIcx618<Family::Ccd01>;
// CCcd01 is an alias of a template instance, not a class of its own, so other headers cannot
// forward-declare it with "class CCcd01;".
ORVALIX_FAMILY_IMPL(Ccd01)

using CCcd02 = families::CIcx618<Family::Ccd02>;
ORVALIX_FAMILY_IMPL(Ccd02)

using CCcd03 = families::CIcx618<Family::Ccd03>;
ORVALIX_FAMILY_IMPL(Ccd03)

using CCcd04 = families::CIcx618Timed<Family::Ccd04>;
// Ccd04 and Ccd05 use the timed variant, so each object carries its own blanking and line and
// frame lengths, which the classes of Ccd01 to Ccd03 do not declare.
ORVALIX_FAMILY_IMPL(Ccd04)

using CCcd05 = families::CIcx618Timed<Family::Ccd05>;
ORVALIX_FAMILY_IMPL(Ccd05)

using CCcd06 = families::CIcx429<Family::Ccd06>;
ORVALIX_FAMILY_IMPL(Ccd06)

using CCcd07 = families::CIcx429<Family::Ccd07>;
ORVALIX_FAMILY_IMPL(Ccd07)

using CCcd08 = families::CIcx429<Family::Ccd08>;
ORVALIX_FAMILY_IMPL(Ccd08)

using CCcd09 = families::CIcx429<Family::Ccd09>;
ORVALIX_FAMILY_IMPL(Ccd09)

using CCcd10 = families::CIcx429<Family::Ccd10>;
ORVALIX_FAMILY_IMPL(Ccd10)

using CCcd11 = families::CIcx429<Family::Ccd11>;
ORVALIX_FAMILY_IMPL(Ccd11)

using CCcd12 = families::CIcx429<Family::Ccd12>;
ORVALIX_FAMILY_IMPL(Ccd12)

using CCcd13 = families::CIcx429<Family::Ccd13>;
ORVALIX_FAMILY_IMPL(Ccd13)

class CCcd14 : public CEzusbCcd, public PLHlper<CCcd14> {
    ORVALIX_SENSOR_CLASS(CCcd14, Family::Ccd14, CEzusbCcd)
    uint16_t nHBlank = 212;
    // 748 above nHBlank (212 + 748 = 960), as nFrameLength is 288 above nVBlank (26 + 288 = 314).
    uint16_t nLineLength = 960;
    uint16_t nVBlank = 26;
    uint16_t nFrameLength = 314;
    uint16_t nTgHPos = 134;
    ORVALIX_CCD14_HOOKS
};
ORVALIX_FAMILY_IMPL(Ccd14)

using CCmos01 = families::CAptina<Family::Cmos01>;
ORVALIX_FAMILY_IMPL(Cmos01)

using CCmos02 = families::CAptina<Family::Cmos02>;
ORVALIX_FAMILY_IMPL(Cmos02)

using CCmos03 = families::CAptina<Family::Cmos03>;
ORVALIX_FAMILY_IMPL(Cmos03)

using CCmos04 = families::CAptina<Family::Cmos04>;
ORVALIX_FAMILY_IMPL(Cmos04)

using CCmos05 = families::CAptina<Family::Cmos05>;
ORVALIX_FAMILY_IMPL(Cmos05)

using CCmos06 = families::CAptina<Family::Cmos06>;
ORVALIX_FAMILY_IMPL(Cmos06)

using CCmos07 = families::CAptina<Family::Cmos07>;
ORVALIX_FAMILY_IMPL(Cmos07)

class CCmos08 : public CEzusbCmos, public PLHlper<CCmos08> {
    // An ordinary class rather than a template, so its hook bodies can be compiled once in a
    // source file instead of being included here.
    ORVALIX_SENSOR_CLASS(CCmos08, Family::Cmos08, CEzusbCmos)
    uint16_t nLineLength = 2000;
    uint16_t nLineLengthSet = 2000;
    ORVALIX_AR0330_HOOKS
};
ORVALIX_FAMILY_IMPL(Cmos08)

using CCmos09 = families::CAptina<Family::Cmos09>;
ORVALIX_FAMILY_IMPL(Cmos09)

using CCmos10 = families::CAptina<Family::Cmos10>;
ORVALIX_FAMILY_IMPL(Cmos10)

class CCmos11 : public CEzusbCmos, public PLHlper<CCmos11> {
    ORVALIX_SENSOR_CLASS(CCmos11, Family::Cmos11, CEzusbCmos)
    uint32_t nLineLength = 1900;
    // Lines of the full readout's frame before trimming. ExposureCmos11 subtracts nFrameTrim from
    // it at index 0; at index 1 it uses the fixed 550 instead, half of this value.
    uint32_t nFrameBase = 1100;
    // SetWindow sets both trims from the window size, and zero stands for an untrimmed window.
    // SetLineLength takes nLineTrim off the line length, and SetExposureLines passes nFrameTrim on
    // to the frame length.
    uint32_t nFrameTrim = 0;
    uint32_t nLineTrim = 0;
    ORVALIX_CMOS11_HOOKS
};
ORVALIX_FAMILY_IMPL(Cmos11)

using CCmos12 = families::CCmos1080<Family::Cmos12>;
// Cmos12 and Cmos13 differ only in the Family argument, which ApplyRoi uses to look up the
// family's size table.
ORVALIX_FAMILY_IMPL(Cmos12)

using CCmos13 = families::CCmos1080<Family::Cmos13>;
ORVALIX_FAMILY_IMPL(Cmos13)

}  // namespace orvalix
