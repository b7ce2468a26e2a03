// The sensor classes and camera classes of the families on the CCD and CMOS boards, with the
// first values of their own members.
#pragma once

#include <cstdint>

#include "families/framework/family_impl.h"

namespace orvalix {

class CCcd01 : public CEzusbCcd, public PLHlper<CCcd01> {
    ORVALIX_SENSOR_CLASS(Ccd01, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd01)

class CCcd02 : public CEzusbCcd, public PLHlper<CCcd02> {
    ORVALIX_SENSOR_CLASS(Ccd02, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd02)

class CCcd03 : public CEzusbCcd, public PLHlper<CCcd03> {
    ORVALIX_SENSOR_CLASS(Ccd03, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd03)

class CCcd04 : public CEzusbCcd, public PLHlper<CCcd04> {
    ORVALIX_SENSOR_CLASS(Ccd04, CEzusbCcd)
    uint16_t nHBlank = 205;
    uint16_t nLineLength = 845;
    uint16_t nVBlank = 25;
    uint16_t nFrameLength = 505;
    uint16_t nTgHPos = 116;
};
ORVALIX_FAMILY_IMPL(Ccd04)

class CCcd05 : public CEzusbCcd, public PLHlper<CCcd05> {
    ORVALIX_SENSOR_CLASS(Ccd05, CEzusbCcd)
    uint16_t nHBlank = 205;
    uint16_t nLineLength = 845;
    uint16_t nVBlank = 25;
    uint16_t nFrameLength = 505;
    uint16_t nTgHPos = 116;
};
ORVALIX_FAMILY_IMPL(Ccd05)

class CCcd06 : public CEzusbCcd, public PLHlper<CCcd06> {
    ORVALIX_SENSOR_CLASS(Ccd06, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd06)

class CCcd07 : public CEzusbCcd, public PLHlper<CCcd07> {
    ORVALIX_SENSOR_CLASS(Ccd07, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd07)

class CCcd08 : public CEzusbCcd, public PLHlper<CCcd08> {
    ORVALIX_SENSOR_CLASS(Ccd08, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd08)

class CCcd09 : public CEzusbCcd, public PLHlper<CCcd09> {
    ORVALIX_SENSOR_CLASS(Ccd09, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd09)

class CCcd10 : public CEzusbCcd, public PLHlper<CCcd10> {
    ORVALIX_SENSOR_CLASS(Ccd10, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd10)

class CCcd11 : public CEzusbCcd, public PLHlper<CCcd11> {
    ORVALIX_SENSOR_CLASS(Ccd11, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd11)

class CCcd12 : public CEzusbCcd, public PLHlper<CCcd12> {
    ORVALIX_SENSOR_CLASS(Ccd12, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd12)

class CCcd13 : public CEzusbCcd, public PLHlper<CCcd13> {
    ORVALIX_SENSOR_CLASS(Ccd13, CEzusbCcd)
};
ORVALIX_FAMILY_IMPL(Ccd13)

class CCcd14 : public CEzusbCcd, public PLHlper<CCcd14> {
    ORVALIX_SENSOR_CLASS(Ccd14, CEzusbCcd)
    uint16_t nHBlank = 212;
    uint16_t nLineLength = 960;
    uint16_t nVBlank = 26;
    uint16_t nFrameLength = 314;
    uint16_t nTgHPos = 134;
};
ORVALIX_FAMILY_IMPL(Ccd14)

class CCmos01 : public CEzusbCmos, public PLHlper<CCmos01> {
    ORVALIX_SENSOR_CLASS(Cmos01, CEzusbCmos)
    uint16_t nLineLength = 2700;
    uint16_t nLineLengthSet = 2700;
    uint8_t bLongExpo = 0;
    uint16_t nWinWidth = 0;
};
ORVALIX_FAMILY_IMPL(Cmos01)

class CCmos02 : public CEzusbCmos, public PLHlper<CCmos02> {
    ORVALIX_SENSOR_CLASS(Cmos02, CEzusbCmos)
    uint16_t nLineLength = 2700;
    uint16_t nLineLengthSet = 2700;
    uint8_t bLongExpo = 0;
    uint16_t nWinWidth = 0;
};
ORVALIX_FAMILY_IMPL(Cmos02)

class CCmos03 : public CEzusbCmos, public PLHlper<CCmos03> {
    ORVALIX_SENSOR_CLASS(Cmos03, CEzusbCmos)
    uint16_t nLineLength = 2700;
    uint16_t nLineLengthSet = 2700;
    uint8_t bLongExpo = 0;
    uint16_t nWinWidth = 0;
};
ORVALIX_FAMILY_IMPL(Cmos03)

class CCmos04 : public CEzusbCmos, public PLHlper<CCmos04> {
    ORVALIX_SENSOR_CLASS(Cmos04, CEzusbCmos)
    uint16_t nLineLength = 2700;
    uint16_t nLineLengthSet = 2700;
    uint8_t bLongExpo = 0;
    uint16_t nWinWidth = 0;
};
ORVALIX_FAMILY_IMPL(Cmos04)

class CCmos05 : public CEzusbCmos, public PLHlper<CCmos05> {
    ORVALIX_SENSOR_CLASS(Cmos05, CEzusbCmos)
    uint16_t nLineLength = 2700;
    uint16_t nLineLengthSet = 2700;
    uint8_t bLongExpo = 0;
    uint16_t nWinWidth = 0;
};
ORVALIX_FAMILY_IMPL(Cmos05)

class CCmos06 : public CEzusbCmos, public PLHlper<CCmos06> {
    ORVALIX_SENSOR_CLASS(Cmos06, CEzusbCmos)
    uint16_t nLineLength = 2700;
    uint16_t nLineLengthSet = 2700;
    uint8_t bLongExpo = 0;
    uint16_t nWinWidth = 0;
};
ORVALIX_FAMILY_IMPL(Cmos06)

class CCmos07 : public CEzusbCmos, public PLHlper<CCmos07> {
    ORVALIX_SENSOR_CLASS(Cmos07, CEzusbCmos)
    uint16_t nLineLength = 2700;
    uint16_t nLineLengthSet = 2700;
    uint8_t bLongExpo = 0;
    uint16_t nWinWidth = 0;
};
ORVALIX_FAMILY_IMPL(Cmos07)

class CCmos08 : public CEzusbCmos, public PLHlper<CCmos08> {
    ORVALIX_SENSOR_CLASS(Cmos08, CEzusbCmos)
    uint16_t nLineLength = 2000;
    uint16_t nLineLengthSet = 2000;
};
ORVALIX_FAMILY_IMPL(Cmos08)

class CCmos09 : public CEzusbCmos, public PLHlper<CCmos09> {
    ORVALIX_SENSOR_CLASS(Cmos09, CEzusbCmos)
    uint16_t nLineLength = 2700;
    uint16_t nLineLengthSet = 2700;
    uint8_t bLongExpo = 0;
    uint16_t nWinWidth = 0;
};
ORVALIX_FAMILY_IMPL(Cmos09)

class CCmos10 : public CEzusbCmos, public PLHlper<CCmos10> {
    ORVALIX_SENSOR_CLASS(Cmos10, CEzusbCmos)
    uint16_t nLineLength = 2700;
    uint16_t nLineLengthSet = 2700;
    uint8_t bLongExpo = 0;
    uint16_t nWinWidth = 0;
};
ORVALIX_FAMILY_IMPL(Cmos10)

class CCmos11 : public CEzusbCmos, public PLHlper<CCmos11> {
    ORVALIX_SENSOR_CLASS(Cmos11, CEzusbCmos)
    uint16_t nLineLength = 1900;
    uint16_t nFrameBase = 1100;
    uint16_t nFrameTrim = 0;
    uint16_t nLineTrim = 0;
};
ORVALIX_FAMILY_IMPL(Cmos11)

class CCmos12 : public CEzusbCmos, public PLHlper<CCmos12> {
    ORVALIX_SENSOR_CLASS(Cmos12, CEzusbCmos)
    uint16_t nWinHeight = 1080;
    uint16_t nLineLength = 3400;
};
ORVALIX_FAMILY_IMPL(Cmos12)

class CCmos13 : public CEzusbCmos, public PLHlper<CCmos13> {
    ORVALIX_SENSOR_CLASS(Cmos13, CEzusbCmos)
    uint16_t nWinHeight = 1080;
    uint16_t nLineLength = 3400;
};
ORVALIX_FAMILY_IMPL(Cmos13)

}  // namespace orvalix
