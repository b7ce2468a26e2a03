/*
 * Lists the API once as X-macro tables, so that declarations, definitions and checks can be
 * generated from the same rows. A user defines a four-argument macro and passes its name to a
 * table, which expands it once per row. The parameter and argument lists keep their parentheses,
 * which hides their commas from the preprocessor and lets them be pasted straight after a function
 * name. The base tables split the operations by whether they take a handle and whether they merely
 * forward, and the combined tables at the end join them. An operation belongs in one base table
 * only, or the combined tables would generate it twice.
 */
#pragma once

#include "orvalix.h"

// The 132 exported operations as X(return type, name, (parameters), (argument names)); handle
// functions take OrvalixT* h first. The library builds both exported sets from these tables, and
// the header's plain prototypes are checked against them at compile time.
#define ORVALIX_API_NOHANDLE(X) \
    X(const char*, Version, (void), ()) \
    X(unsigned int, EnumV2, (OrvalixInstV2 * pInst), (pInst)) \
    X(unsigned int, Enum, (OrvalixInst * pInst), (pInst)) \
    X(OrvalixT*, Open, (const char* pId), (pId)) \
    X(OrvalixT*, OpenByIndex, (unsigned int nIndex), (nIndex)) \
    X(void, HotPlug, (OrvalixHotplugCallback pfn, void* pCtx), (pfn, pCtx)) \
    X(int, InitOcl, (void), ()) \
    X(void, deBayer, (unsigned int nFourCC, int nW, int nH, const void* pInput, void* pOutput, unsigned char nBitDepth), \
      (nFourCC, nW, nH, pInput, pOutput, nBitDepth)) \
    X(double, calc_ClarityFactor, (const void* pImage, int nBits, unsigned int nW, unsigned int nH), (pImage, nBits, nW, nH))

/* Handle functions that only forward to the camera object's operation of the same name. */
#define ORVALIX_API_FORWARDED(X) \
    X(int, Pause, (OrvalixT * h, int bPause), (h, bPause)) \
    X(int, Snap, (OrvalixT * h, unsigned int nResolutionIndex), (h, nResolutionIndex)) \
    X(int, Trigger, (OrvalixT * h, unsigned short nNumber), (h, nNumber)) \
    X(int, Flush, (OrvalixT * h), (h)) \
    X(int, put_RealTime, (OrvalixT * h, int bEnable), (h, bEnable)) \
    X(int, get_RealTime, (OrvalixT * h, int* bEnable), (h, bEnable)) \
    X(int, get_FrameRate, (OrvalixT * h, unsigned int* nFrame, unsigned int* nTime, unsigned int* nTotalFrame), (h, nFrame, nTime, nTotalFrame)) \
    X(int, put_Size, (OrvalixT * h, int nW, int nH), (h, nW, nH)) \
    X(int, get_Size, (OrvalixT * h, int* pW, int* pH), (h, pW, pH)) \
    X(int, put_eSize, (OrvalixT * h, unsigned int nIndex), (h, nIndex)) \
    X(int, get_eSize, (OrvalixT * h, unsigned int* pIndex), (h, pIndex)) \
    X(int, get_ResolutionNumber, (OrvalixT * h), (h)) \
    X(int, get_Resolution, (OrvalixT * h, unsigned int nIndex, int* pW, int* pH), (h, nIndex, pW, pH)) \
    X(int, get_ResolutionRatio, (OrvalixT * h, unsigned int nIndex, int* pNum, int* pDen), (h, nIndex, pNum, pDen)) \
    X(int, put_Roi, (OrvalixT * h, unsigned int nX, unsigned int nY, unsigned int nW, unsigned int nH), (h, nX, nY, nW, nH)) \
    X(int, get_Roi, (OrvalixT * h, unsigned int* pX, unsigned int* pY, unsigned int* pW, unsigned int* pH), (h, pX, pY, pW, pH)) \
    X(int, put_RoiMode, (OrvalixT * h, int a, int b, int c), (h, a, b, c)) \
    X(int, get_RoiMode, (OrvalixT * h, int* a, int* b, int* c), (h, a, b, c)) \
    X(int, put_Speed, (OrvalixT * h, unsigned short nSpeed), (h, nSpeed)) \
    X(int, get_Speed, (OrvalixT * h, unsigned short* pSpeed), (h, pSpeed)) \
    X(int, get_MaxSpeed, (OrvalixT * h), (h)) \
    X(int, get_MaxBitDepth, (OrvalixT * h), (h)) \
    X(int, get_MonoMode, (OrvalixT * h), (h)) \
    X(int, get_RawFormat, (OrvalixT * h, unsigned int* pFourCC, unsigned int* pBits), (h, pFourCC, pBits)) \
    X(int, get_PixelSize, (OrvalixT * h, unsigned int nIndex, float* pX, float* pY), (h, nIndex, pX, pY)) \
    X(int, get_AutoExpoEnable, (OrvalixT * h, int* bEnable), (h, bEnable)) \
    X(int, put_AutoExpoEnable, (OrvalixT * h, int bEnable), (h, bEnable)) \
    X(int, get_AutoExpoTarget, (OrvalixT * h, unsigned short* pTarget), (h, pTarget)) \
    X(int, put_AutoExpoTarget, (OrvalixT * h, unsigned short nTarget), (h, nTarget)) \
    X(int, put_MaxAutoExpoTimeAGain, (OrvalixT * h, unsigned int nMaxTime, unsigned short nMaxGain), (h, nMaxTime, nMaxGain)) \
    X(int, get_ExpoTime, (OrvalixT * h, unsigned int* pTime), (h, pTime)) \
    X(int, put_ExpoTime, (OrvalixT * h, unsigned int nTime), (h, nTime)) \
    X(int, get_ExpTimeRange, (OrvalixT * h, unsigned int* pMin, unsigned int* pMax, unsigned int* pDef), (h, pMin, pMax, pDef)) \
    X(int, get_ExpoAGain, (OrvalixT * h, unsigned short* pGain), (h, pGain)) \
    X(int, put_ExpoAGain, (OrvalixT * h, unsigned short nGain), (h, nGain)) \
    X(int, get_ExpoAGainRange, (OrvalixT * h, unsigned short* pMin, unsigned short* pMax, unsigned short* pDef), (h, pMin, pMax, pDef)) \
    X(int, put_ExpoCallback, (OrvalixT * h, OrvalixExpoCallback pfn, void* pCtx), (h, pfn, pCtx)) \
    X(int, put_TempTint, (OrvalixT * h, int nTemp, int nTint), (h, nTemp, nTint)) \
    X(int, get_TempTint, (OrvalixT * h, int* pTemp, int* pTint), (h, pTemp, pTint)) \
    X(int, AwbOnePush, (OrvalixT * h, OrvalixTempTintCallback pfn, void* pCtx), (h, pfn, pCtx)) \
    X(int, AwbInit, (OrvalixT * h, OrvalixWhiteBalanceCallback pfn, void* pCtx), (h, pfn, pCtx)) \
    X(int, put_WhiteBalanceGain, (OrvalixT * h, const int aGain[3]), (h, aGain)) \
    X(int, get_WhiteBalanceGain, (OrvalixT * h, int aGain[3]), (h, aGain)) \
    X(int, put_BlackBalance, (OrvalixT * h, const unsigned short aSub[3]), (h, aSub)) \
    X(int, get_BlackBalance, (OrvalixT * h, unsigned short aSub[3]), (h, aSub)) \
    X(int, AbbOnePush, (OrvalixT * h, OrvalixBlackBalanceCallback pfn, void* pCtx), (h, pfn, pCtx)) \
    X(int, put_Hue, (OrvalixT * h, int nValue), (h, nValue)) \
    X(int, get_Hue, (OrvalixT * h, int* pValue), (h, pValue)) \
    X(int, put_Saturation, (OrvalixT * h, int nValue), (h, nValue)) \
    X(int, get_Saturation, (OrvalixT * h, int* pValue), (h, pValue)) \
    X(int, put_Brightness, (OrvalixT * h, int nValue), (h, nValue)) \
    X(int, get_Brightness, (OrvalixT * h, int* pValue), (h, pValue)) \
    X(int, put_Contrast, (OrvalixT * h, int nValue), (h, nValue)) \
    X(int, get_Contrast, (OrvalixT * h, int* pValue), (h, pValue)) \
    X(int, put_Gamma, (OrvalixT * h, int nValue), (h, nValue)) \
    X(int, get_Gamma, (OrvalixT * h, int* pValue), (h, pValue)) \
    X(int, put_Chrome, (OrvalixT * h, int bChrome), (h, bChrome)) \
    X(int, get_Chrome, (OrvalixT * h, int* bChrome), (h, bChrome)) \
    X(int, put_ChromeCallback, (OrvalixT * h, OrvalixChromeCallback pfn, void* pCtx), (h, pfn, pCtx)) \
    X(int, put_ColorMatrix, (OrvalixT * h, const double aMatrix[9]), (h, aMatrix)) \
    X(int, put_InitWBGain, (OrvalixT * h, const unsigned short aGain[3]), (h, aGain)) \
    X(int, put_LevelRange, (OrvalixT * h, const unsigned short aLow[4], const unsigned short aHigh[4]), (h, aLow, aHigh)) \
    X(int, get_LevelRange, (OrvalixT * h, unsigned short aLow[4], unsigned short aHigh[4]), (h, aLow, aHigh)) \
    X(int, LevelRangeAuto, (OrvalixT * h), (h)) \
    X(int, GetHistogram, (OrvalixT * h, OrvalixHistogramCallback pfn, void* pCtx), (h, pfn, pCtx)) \
    X(int, put_Curve, (OrvalixT * h, const unsigned char* pCurve8, const unsigned short* pCurve16), (h, pCurve8, pCurve16)) \
    X(int, put_Linear, (OrvalixT * h, const unsigned char* pLinear8, const unsigned short* pLinear16), (h, pLinear8, pLinear16)) \
    X(int, put_HFlip, (OrvalixT * h, int bFlip), (h, bFlip)) \
    X(int, get_HFlip, (OrvalixT * h, int* bFlip), (h, bFlip)) \
    X(int, put_VFlip, (OrvalixT * h, int bFlip), (h, bFlip)) \
    X(int, get_VFlip, (OrvalixT * h, int* bFlip), (h, bFlip)) \
    X(int, put_Negative, (OrvalixT * h, int bNegative), (h, bNegative)) \
    X(int, get_Negative, (OrvalixT * h, int* bNegative), (h, bNegative)) \
    X(int, put_AEAuxRect, (OrvalixT * h, const RECT* pRect), (h, pRect)) \
    X(int, get_AEAuxRect, (OrvalixT * h, RECT* pRect), (h, pRect)) \
    X(int, put_AWBAuxRect, (OrvalixT * h, const RECT* pRect), (h, pRect)) \
    X(int, get_AWBAuxRect, (OrvalixT * h, RECT* pRect), (h, pRect)) \
    X(int, put_ABBAuxRect, (OrvalixT * h, const RECT* pRect), (h, pRect)) \
    X(int, get_ABBAuxRect, (OrvalixT * h, RECT* pRect), (h, pRect)) \
    X(int, put_VignetEnable, (OrvalixT * h, int bEnable), (h, bEnable)) \
    X(int, get_VignetEnable, (OrvalixT * h, int* bEnable), (h, bEnable)) \
    X(int, put_VignetAmountInt, (OrvalixT * h, int nAmount), (h, nAmount)) \
    X(int, get_VignetAmountInt, (OrvalixT * h, int* pAmount), (h, pAmount)) \
    X(int, put_VignetMidPointInt, (OrvalixT * h, int nMidPoint), (h, nMidPoint)) \
    X(int, get_VignetMidPointInt, (OrvalixT * h, int* pMidPoint), (h, pMidPoint)) \
    X(int, FfcOnePush, (OrvalixT * h), (h)) \
    X(int, DfcOnePush, (OrvalixT * h), (h)) \
    X(int, read_EEPROM, (OrvalixT * h, unsigned int nAddr, unsigned char* pBuffer, unsigned int nLen), (h, nAddr, pBuffer, nLen)) \
    X(int, write_EEPROM, (OrvalixT * h, unsigned int nAddr, const unsigned char* pBuffer, unsigned int nLen), (h, nAddr, pBuffer, nLen)) \
    X(int, read_UART, (OrvalixT * h, unsigned char* pBuffer, unsigned int nLen), (h, pBuffer, nLen)) \
    X(int, write_UART, (OrvalixT * h, const unsigned char* pBuffer, unsigned int nLen), (h, pBuffer, nLen)) \
    X(int, ST4PlusGuide, (OrvalixT * h, unsigned int nDirect, unsigned int nDuration), (h, nDirect, nDuration)) \
    X(int, get_Temperature, (OrvalixT * h, short* pTemperature), (h, pTemperature)) \
    X(int, put_Temperature, (OrvalixT * h, short nTemperature), (h, nTemperature)) \
    X(int, get_FanMaxSpeed, (OrvalixT * h), (h)) \
    X(int, IoControl, (OrvalixT * h, unsigned int nIndex, unsigned int nType, int nIn, int* pOut), (h, nIndex, nType, nIn, pOut)) \
    X(int, put_HZ, (OrvalixT * h, int nHZ), (h, nHZ)) \
    X(int, get_HZ, (OrvalixT * h, int* pHZ), (h, pHZ)) \
    X(int, put_Mode, (OrvalixT * h, int bSkip), (h, bSkip)) \
    X(int, get_Mode, (OrvalixT * h, int* bSkip), (h, bSkip)) \
    X(int, get_Field, (OrvalixT * h), (h)) \
    X(int, put_Option, (OrvalixT * h, unsigned int nOption, int nValue), (h, nOption, nValue)) \
    X(int, get_Option, (OrvalixT * h, unsigned int nOption, int* pValue), (h, nOption, pValue))

/* Handle functions with checks or routing of their own. */
#define ORVALIX_API_ROUTED(X) \
    X(int, StartPushMode, (OrvalixT * h, OrvalixPushCallback pfn, void* pCtx), (h, pfn, pCtx)) \
    X(int, StartPullModeWithCallback, (OrvalixT * h, OrvalixEventCallback pfn, void* pCtx), (h, pfn, pCtx)) \
    X(int, StartOclWithSharedTexture, (OrvalixT * h, const OrvalixOclWithSharedTexture* pTex, OrvalixEventCallback pfn, void* pCtx), (h, pTex, pfn, pCtx)) \
    X(int, Stop, (OrvalixT * h), (h)) \
    X(void, Close, (OrvalixT * h), (h)) \
    X(int, PullImage, (OrvalixT * h, void* pImage, int nBits, unsigned int* pW, unsigned int* pH), (h, pImage, nBits, pW, pH)) \
    X(int, PullImageWithRowPitch, (OrvalixT * h, void* pImage, int nBits, int nRowPitch, unsigned int* pW, unsigned int* pH), (h, pImage, nBits, nRowPitch, pW, pH)) \
    X(int, PullStillImage, (OrvalixT * h, void* pImage, int nBits, unsigned int* pW, unsigned int* pH), (h, pImage, nBits, pW, pH)) \
    X(int, PullStillImageWithRowPitch, (OrvalixT * h, void* pImage, int nBits, int nRowPitch, unsigned int* pW, unsigned int* pH), (h, pImage, nBits, nRowPitch, pW, pH)) \
    X(int, get_StillResolution, (OrvalixT * h, unsigned int nIndex, int* pW, int* pH), (h, nIndex, pW, pH)) \
    X(int, get_StillResolutionNumber, (OrvalixT * h), (h)) \
    X(int, put_Demosaic, (OrvalixT * h, OrvalixDemosaicCallback pfn, void* pCtx), (h, pfn, pCtx)) \
    X(int, put_LEDState, (OrvalixT * h, unsigned short nLed, unsigned short nState, unsigned short nPeriod), (h, nLed, nState, nPeriod)) \
    X(int, ST4PlusGuideState, (OrvalixT * h), (h)) \
    X(int, get_SerialNumber, (OrvalixT * h, char sn[32]), (h, sn)) \
    X(int, get_FwVersion, (OrvalixT * h, char fwver[16]), (h, fwver)) \
    X(int, get_HwVersion, (OrvalixT * h, char hwver[16]), (h, hwver)) \
    X(int, get_FpgaVersion, (OrvalixT * h, char fpgaver[16]), (h, fpgaver)) \
    X(int, get_ProductionDate, (OrvalixT * h, char pdate[10]), (h, pdate)) \
    X(int, get_Revision, (OrvalixT * h, unsigned short* pRevision), (h, pRevision))

// Joins the rows whose first parameter is h, so an X used here may name h in its body, for example
// to check it before the call. Close is the one row here that returns void; an X that stores the
// result in a variable or returns an error code needs another way to handle it. Where forwarding
// and routed functions need different bodies, expand the two base tables separately with different
// macros. Array parameters such as aGain[3] are plain pointers in the generated functions, so
// their length is not checked by the compiler.
#define ORVALIX_API_HANDLE(X) ORVALIX_API_FORWARDED(X) ORVALIX_API_ROUTED(X)

// Rows come out in table order with nothing between them, so X must supply its own semicolon,
// comma or body. With X(R, N, P, A) defined as R N P; the Flush row becomes int Flush (OrvalixT *
// h); and the Version row becomes const char* Version (void);. X must not use h here, because the
// rows without a handle have no such parameter. It also cannot expand this same table inside
// itself, since the preprocessor does not expand a macro again within its own expansion. Every row
// of a base table but the last needs its trailing backslash, or the table ends early.
#define ORVALIX_API(X) ORVALIX_API_NOHANDLE(X) ORVALIX_API_HANDLE(X)
