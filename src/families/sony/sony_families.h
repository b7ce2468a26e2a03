// The sensor classes and camera classes of the families on the Sony boards, with the first values
// of their own members.
#pragma once

#include <cstdint>

#include "families/framework/family_impl.h"

namespace orvalix {

class CSony01 : public CEzusbSony, public PLHlper<CSony01> {
    ORVALIX_SENSOR_CLASS(Sony01, CEzusbSony)
    uint16_t nLineLength = 2320;
    uint8_t bTecOn = 0;
    uint16_t nWinHeightRes0 = 3728;
    uint8_t bLongExpoArmed = 0;
};
ORVALIX_FAMILY_IMPL(Sony01)

class CSony02 : public CEzusbSony, public PLHlper<CSony02> {
    ORVALIX_SENSOR_CLASS(Sony02, CEzusbSony)
    uint16_t nLineLength = 3750;
};
ORVALIX_FAMILY_IMPL(Sony02)

class CSony03 : public CEzusbSony, public PLHlper<CSony03> {
    ORVALIX_SENSOR_CLASS(Sony03, CEzusbSony)
    uint16_t nLineLength = 3750;
    uint8_t bFastClock = 0;
};
ORVALIX_FAMILY_IMPL(Sony03)

class CSony04 : public CEzusbSony, public PLHlper<CSony04> {
    ORVALIX_SENSOR_CLASS(Sony04, CEzusbSony)
    uint16_t nLineLength = 3360;
};
ORVALIX_FAMILY_IMPL(Sony04)

class CSony05 : public CEzusbSony, public PLHlper<CSony05> {
    ORVALIX_SENSOR_CLASS(Sony05, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinWidth = 1280;
    uint16_t nWinHeight = 960;
    uint16_t nBinWinWidth = 640;
    uint16_t nBinWinHeight = 480;
};
ORVALIX_FAMILY_IMPL(Sony05)

class CSony06 : public CEzusbSony, public PLHlper<CSony06> {
    ORVALIX_SENSOR_CLASS(Sony06, CEzusbSony)
    uint32_t nLineLength = 640;
    uint16_t nWinWidth = 1920;
    uint16_t nWinHeight = 1200;
};
ORVALIX_FAMILY_IMPL(Sony06)

class CSony07 : public CEzusbSony, public PLHlper<CSony07> {
    ORVALIX_SENSOR_CLASS(Sony07, CEzusbSony)
    uint16_t nLineLength = 1500;
    uint16_t nWinHeight = 1200;
};
ORVALIX_FAMILY_IMPL(Sony07)

class CSony08 : public CEzusbSony, public PLHlper<CSony08> {
    ORVALIX_SENSOR_CLASS(Sony08, CEzusbSony)
    uint16_t nLineLength = 3750;
};
ORVALIX_FAMILY_IMPL(Sony08)

class CSony09 : public CEzusbSony, public PLHlper<CSony09> {
    ORVALIX_SENSOR_CLASS(Sony09, CEzusbSony)
    uint16_t nLineLength = 3750;
};
ORVALIX_FAMILY_IMPL(Sony09)

class CSony10 : public CEzusbSony, public PLHlper<CSony10> {
    ORVALIX_SENSOR_CLASS(Sony10, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinWidth = 3040;
    uint16_t nWinHeight = 2048;
    uint16_t nBinWinWidth = 1520;
    uint16_t nBinWinHeight = 1024;
};
ORVALIX_FAMILY_IMPL(Sony10)

class CSony11 : public CEzusbSony, public PLHlper<CSony11> {
    ORVALIX_SENSOR_CLASS(Sony11, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinWidth = 3040;
    uint16_t nWinHeight = 2048;
    uint16_t nBinWinWidth = 1520;
    uint16_t nBinWinHeight = 1024;
};
ORVALIX_FAMILY_IMPL(Sony11)

class CSony12 : public CEzusbSony, public PLHlper<CSony12> {
    ORVALIX_SENSOR_CLASS(Sony12, CEzusbSony)
    uint16_t nLineLength = 2320;
    uint16_t nWinHeight = 2778;
    uint8_t bTriggerStart = 0;
};
ORVALIX_FAMILY_IMPL(Sony12)

class CSony13 : public CEzusbSony, public PLHlper<CSony13> {
    ORVALIX_SENSOR_CLASS(Sony13, CEzusbSony)
    uint16_t nLineLength = 6440;
};
ORVALIX_FAMILY_IMPL(Sony13)

class CSony14 : public CEzusbSony, public PLHlper<CSony14> {
    ORVALIX_SENSOR_CLASS(Sony14, CEzusbSony)
    uint16_t nLineLength = 6440;
    uint8_t bLongExpoArmed = 0;
};
ORVALIX_FAMILY_IMPL(Sony14)

class CSony15 : public CEzusbSony, public PLHlper<CSony15> {
    ORVALIX_SENSOR_CLASS(Sony15, CEzusbSony)
    uint16_t nLineLength = 6440;
};
ORVALIX_FAMILY_IMPL(Sony15)

class CSony16 : public CEzusbSony, public PLHlper<CSony16> {
    ORVALIX_SENSOR_CLASS(Sony16, CEzusbSony)
    uint16_t nLineLength = 6440;
    uint8_t bLongExpoArmed = 0;
};
ORVALIX_FAMILY_IMPL(Sony16)

class CSony17 : public CEzusbSony, public PLHlper<CSony17> {
    ORVALIX_SENSOR_CLASS(Sony17, CEzusbSony)
    uint16_t nLineLength = 2320;
    uint16_t nWinHeightRes0 = 3648;
};
ORVALIX_FAMILY_IMPL(Sony17)

class CSony18 : public CEzusbSony, public PLHlper<CSony18> {
    ORVALIX_SENSOR_CLASS(Sony18, CEzusbSony)
    uint16_t nLineLength = 2320;
    uint16_t nWinHeightRes0 = 3728;
    uint8_t bLongExpoArmed = 0;
};
ORVALIX_FAMILY_IMPL(Sony18)

class CSony19 : public CEzusbSony, public PLHlper<CSony19> {
    ORVALIX_SENSOR_CLASS(Sony19, CEzusbSony)
    uint16_t nLineLength = 2320;
};
ORVALIX_FAMILY_IMPL(Sony19)

class CSony20 : public CEzusbSony, public PLHlper<CSony20> {
    ORVALIX_SENSOR_CLASS(Sony20, CEzusbSony)
    uint16_t nLineLength = 2320;
    uint16_t nWinHeightRes0 = 3648;
};
ORVALIX_FAMILY_IMPL(Sony20)

class CSony21 : public CEzusbSony, public PLHlper<CSony21> {
    ORVALIX_SENSOR_CLASS(Sony21, CEzusbSony)
    uint16_t nLineLength = 2320;
    uint16_t nWinHeightRes0 = 3728;
    uint8_t bLongExpoArmed = 0;
};
ORVALIX_FAMILY_IMPL(Sony21)

class CSony22 : public CEzusbSony, public PLHlper<CSony22> {
    ORVALIX_SENSOR_CLASS(Sony22, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinWidth = 3040;
    uint16_t nWinHeight = 2048;
    uint16_t nBinWinWidth = 1520;
    uint16_t nBinWinHeight = 1024;
};
ORVALIX_FAMILY_IMPL(Sony22)

class CSony23 : public CEzusbSony, public PLHlper<CSony23> {
    ORVALIX_SENSOR_CLASS(Sony23, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinWidth = 3040;
    uint16_t nWinHeight = 2048;
    uint16_t nBinWinWidth = 1520;
    uint16_t nBinWinHeight = 1024;
};
ORVALIX_FAMILY_IMPL(Sony23)

class CSony24 : public CEzusbSony, public PLHlper<CSony24> {
    ORVALIX_SENSOR_CLASS(Sony24, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinWidth = 3040;
    uint16_t nWinHeight = 2048;
    uint16_t nBinWinWidth = 1520;
    uint16_t nBinWinHeight = 1024;
};
ORVALIX_FAMILY_IMPL(Sony24)

class CSony25 : public CEzusbSony, public PLHlper<CSony25> {
    ORVALIX_SENSOR_CLASS(Sony25, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinWidth = 3040;
    uint16_t nWinHeight = 2048;
    uint16_t nBinWinWidth = 1520;
    uint16_t nBinWinHeight = 1024;
};
ORVALIX_FAMILY_IMPL(Sony25)

class CSony26 : public CEzusbSony, public PLHlper<CSony26> {
    ORVALIX_SENSOR_CLASS(Sony26, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinHeight = 960;
};
ORVALIX_FAMILY_IMPL(Sony26)

class CSony27 : public CEzusbSony, public PLHlper<CSony27> {
    ORVALIX_SENSOR_CLASS(Sony27, CEzusbSony)
    uint16_t nLineLength = 246;
    uint16_t nWinHeight = 540;
};
ORVALIX_FAMILY_IMPL(Sony27)

class CSony28 : public CEzusbSony, public PLHlper<CSony28> {
    ORVALIX_SENSOR_CLASS(Sony28, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinHeight = 1080;
};
ORVALIX_FAMILY_IMPL(Sony28)

class CSony29 : public CEzusbSony, public PLHlper<CSony29> {
    ORVALIX_SENSOR_CLASS(Sony29, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinHeight = 1080;
};
ORVALIX_FAMILY_IMPL(Sony29)

class CSony30 : public CEzusbSony, public PLHlper<CSony30> {
    ORVALIX_SENSOR_CLASS(Sony30, CEzusbSony)
    uint16_t nLineLength = 1008;
    uint16_t nWinHeight = 1080;
};
ORVALIX_FAMILY_IMPL(Sony30)

}  // namespace orvalix
