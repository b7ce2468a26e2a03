// The camera object's COM-style interfaces. Their slot order is part of the ABI that C++ clients
// see through the handle, so every table here is one X-macro list, in slot order.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/stats_callback.h"
#include "orvalix.h"

namespace orvalix {

// 16-byte interface id; the first three groups are little-endian in memory.
struct OrvalixIid {
    // On a little-endian machine the bytes of IID_IOrvalix begin B5 EA B8 66, then 94 B5, then 41
    // 41; code that copies or compares ids as raw bytes has to expect that order.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
    // Comparing raw bytes works only because the struct has no padding: 4 + 2 + 2 + 8 = 16. A
    // padding byte could differ between two equal ids and make them compare unequal.
    bool operator==(const OrvalixIid& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};
// Stops the build if a changed member or added padding breaks the layout that clients pass by
// reference and operator== reads whole.
static_assert(sizeof(OrvalixIid) == 16);

// The standard COM id 00000000-0000-0000-C000-000000000046; the first two bytes of Data4 form the
// fourth printed group. inline constexpr lets several source files include these ids without
// duplicate definitions at link time.
inline constexpr OrvalixIid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// This id and those below name a face in QueryInterface calls, so they belong to the binary
// contract: after a change, a client built with the old value would no longer match.
inline constexpr OrvalixIid IID_IOrvalix{0x66B8EAB5, 0xB594, 0x4141, {0x95, 0xFC, 0x69, 0x1A, 0x81, 0xB4, 0x45, 0xF6}};
inline constexpr OrvalixIid IID_IOrvalixStillImage{0xE978EEA0, 0xA0FF, 0x465F, {0xAB, 0x35, 0x65, 0x90, 0x7B, 0x8C, 0x62, 0xAC}};
inline constexpr OrvalixIid IID_IOrvalixSerialNumber{0xE12D4B13, 0x333F, 0x4EAE, {0xBC, 0x89, 0x04, 0x46, 0xD1, 0xFC, 0x63, 0x4D}};
inline constexpr OrvalixIid IID_IOrvalixInternal{0xF58A8E13, 0x175A, 0x40DB, {0xA2, 0xB2, 0x41, 0xCA, 0x34, 0x07, 0xCB, 0x96}};
inline constexpr OrvalixIid IID_IOrvalixProcessFlag{0x2F2322C1, 0xC92E, 0x4F50, {0xB6, 0x27, 0x40, 0x41, 0x2E, 0x45, 0xCB, 0xFE}};
inline constexpr OrvalixIid IID_IOrvalixPgt{0x6462E923, 0x5FB3, 0x449B, {0xBA, 0x1B, 0x48, 0xA7, 0x9F, 0xB8, 0x0A, 0x8A}};
inline constexpr OrvalixIid IID_IOrvalixInternalInternal{0x05B1FC36, 0xD1AB, 0x4624, {0x9F, 0xEE, 0xD3, 0x6A, 0x47, 0x25, 0x4F, 0xF1}};
inline constexpr OrvalixIid IID_IOrvalixVersion{0xFC69B0C7, 0x6140, 0x4FE7, {0xB3, 0x85, 0x47, 0x3E, 0x5E, 0xA8, 0x78, 0x87}};
inline constexpr OrvalixIid IID_IOrvalixST4{0x29867037, 0x78A9, 0x432F, {0xBF, 0x33, 0xA3, 0xCF, 0xE0, 0xD6, 0xC9, 0xB3}};

// A preset record as the preset interface exchanges it (288 bytes; get_Preset copies the first 284).
struct OrvalixPresetRecord;

// Grab-code callback of the internal interface: (grab result, context).
using OrvalixGrabCodeCallback = void (*)(int nCode, void* pCtx);

// No virtual destructor: slots 0 to 2 of every face stay QueryInterface, AddRef and Release.
class IUnknown {
public:
    // Entry 0 of the table. ppv is untyped, so the compiler cannot check that the caller reads the
    // result as the interface riid names; a mismatch calls through the wrong table. Under the COM
    // rules a successful query hands out a counted reference, to be given back with Release.
    virtual int QueryInterface(const OrvalixIid& riid, void** ppv) = 0;
    virtual unsigned int AddRef() = 0;
    // Takes the place of delete for whoever holds a pointer: after giving up its last reference, a
    // caller must not use that pointer again.
    virtual unsigned int Release() = 0;

protected:
    // Being protected, it turns delete on an IUnknown pointer into a compile error, so callers
    // have to go through Release. A virtual one would add table entries here and move the methods
    // of every derived interface.
    ~IUnknown() = default;
};

// X(slot, return type, name, (parameters), (arguments)); slot is the 1-based position in IOrvalix.
#define ORVALIX_IFACE(X) \
    X(4, int, put_Size, (int nW, int nH), (nW, nH)) \
    X(5, int, get_Size, (int* pW, int* pH), (pW, pH)) \
    X(6, int, put_eSize, (unsigned int nIndex), (nIndex)) \
    X(7, int, get_eSize, (unsigned int* pIndex), (pIndex)) \
    X(8, int, LevelRangeAuto, (), ()) \
    X(9, int, GetHistogram, (OrvalixHistogramCallback pfn, void* pCtx), (pfn, pCtx)) \
    X(10, int, put_ExpoCallback, (OrvalixExpoCallback pfn, void* pCtx), (pfn, pCtx)) \
    X(11, int, get_AutoExpoEnable, (int* bEnable), (bEnable)) \
    X(12, int, put_AutoExpoEnable, (int bEnable), (bEnable)) \
    X(13, int, get_AutoExpoTarget, (unsigned short* pTarget), (pTarget)) \
    X(14, int, put_AutoExpoTarget, (unsigned short nTarget), (nTarget)) \
    X(15, int, AwbInit, (OrvalixWhiteBalanceCallback pfn, void* pCtx), (pfn, pCtx)) \
    X(16, int, put_AuxRect, (const RECT* pRect), (pRect)) \
    X(17, int, get_AuxRect, (RECT* pRect), (pRect)) \
    X(18, int, put_AuxRectShow, (int bShow), (bShow)) \
    X(19, int, get_AuxRectShow, (int* bShow), (bShow)) \
    X(20, int, put_VignetEnable, (int bEnable), (bEnable)) \
    X(21, int, get_VignetEnable, (int* bEnable), (bEnable)) \
    X(22, int, put_VignetAmount, (double dAmount), (dAmount)) \
    X(23, int, get_VignetAmount, (double* pAmount), (pAmount)) \
    X(24, int, put_VignetMidPoint, (double dMidPoint), (dMidPoint)) \
    X(25, int, get_VignetMidPoint, (double* pMidPoint), (pMidPoint)) \
    X(26, int, put_WhiteBalanceGain, (const int aGain[3]), (aGain)) \
    X(27, int, get_WhiteBalanceGain, (int aGain[3]), (aGain)) \
    X(28, int, put_Hue, (int nValue), (nValue)) \
    X(29, int, get_Hue, (int* pValue), (pValue)) \
    X(30, int, put_Saturation, (int nValue), (nValue)) \
    X(31, int, get_Saturation, (int* pValue), (pValue)) \
    X(32, int, put_Brightness, (int nValue), (nValue)) \
    X(33, int, get_Brightness, (int* pValue), (pValue)) \
    X(34, int, get_ExpoTime, (unsigned int* pTime), (pTime)) \
    X(35, int, put_ExpoTime, (unsigned int nTime), (nTime)) \
    X(36, int, get_ExpoAGain, (unsigned short* pGain), (pGain)) \
    X(37, int, put_ExpoAGain, (unsigned short nGain), (nGain)) \
    X(38, int, put_LevelRange, (const unsigned short aLow[4], const unsigned short aHigh[4]), (aLow, aHigh)) \
    X(39, int, get_LevelRange, (unsigned short aLow[4], unsigned short aHigh[4]), (aLow, aHigh)) \
    X(40, int, get_Contrast, (int* pValue), (pValue)) \
    X(41, int, put_Contrast, (int nValue), (nValue)) \
    X(42, int, get_Gamma, (int* pValue), (pValue)) \
    X(43, int, put_Gamma, (int nValue), (nValue)) \
    X(44, int, get_Chrome, (int* bChrome), (bChrome)) \
    X(45, int, put_Chrome, (int bChrome), (bChrome)) \
    X(46, int, get_VFlip, (int* bFlip), (bFlip)) \
    X(47, int, put_VFlip, (int bFlip), (bFlip)) \
    X(48, int, get_HFlip, (int* bFlip), (bFlip)) \
    X(49, int, put_HFlip, (int bFlip), (bFlip)) \
    X(50, int, put_Speed, (unsigned short nSpeed), (nSpeed)) \
    X(51, int, get_Speed, (unsigned short* pSpeed), (pSpeed)) \
    X(52, int, get_MaxSpeed, (), ()) \
    X(53, int, put_HZ, (int nHZ), (nHZ)) \
    X(54, int, get_HZ, (int* pHZ), (pHZ)) \
    X(55, int, put_Mode, (int bSkip), (bSkip)) \
    X(56, int, get_Mode, (int* bSkip), (bSkip)) \
    X(57, int, put_ChromeCallback, (OrvalixChromeCallback pfn, void* pCtx), (pfn, pCtx)) \
    X(58, int, get_ExpTimeRange, (unsigned int* pMin, unsigned int* pMax, unsigned int* pDef), (pMin, pMax, pDef)) \
    X(59, int, get_ExpoAGainRange, (unsigned short* pMin, unsigned short* pMax, unsigned short* pDef), (pMin, pMax, pDef)) \
    X(60, int, get_ResolutionNumber, (), ()) \
    X(61, int, get_Resolution, (unsigned int nIndex, int* pW, int* pH), (nIndex, pW, pH)) \
    X(62, int, put_TempTint, (int nTemp, int nTint), (nTemp, nTint)) \
    X(63, int, get_TempTint, (int* pTemp, int* pTint), (pTemp, pTint)) \
    X(64, int, put_VignetAmountInt, (int nAmount), (nAmount)) \
    X(65, int, get_VignetAmountInt, (int* pAmount), (pAmount)) \
    X(66, int, put_VignetMidPointInt, (int nMidPoint), (nMidPoint)) \
    X(67, int, get_VignetMidPointInt, (int* pMidPoint), (pMidPoint)) \
    X(68, int, AwbOnePush, (OrvalixTempTintCallback pfn, void* pCtx), (pfn, pCtx)) \
    X(69, int, put_AWBAuxRect, (const RECT* pRect), (pRect)) \
    X(70, int, get_AWBAuxRect, (RECT* pRect), (pRect)) \
    X(71, int, put_AEAuxRect, (const RECT* pRect), (pRect)) \
    X(72, int, get_AEAuxRect, (RECT* pRect), (pRect)) \
    X(73, int, get_MonoMode, (), ()) \
    X(74, int, put_MaxAutoExpoTimeAGain, (unsigned int nMaxTime, unsigned short nMaxGain), (nMaxTime, nMaxGain)) \
    X(75, int, get_EffectiveExpoTime, (unsigned int* pTime), (pTime)) \
    X(76, int, get_MaxBitDepth, (), ()) \
    X(77, int, get_BitDepth, (int* pValue), (pValue)) \
    X(78, int, put_BitDepth, (int nValue), (nValue)) \
    X(79, int, get_Temperature, (short* pTemperature), (pTemperature)) \
    X(80, int, put_Temperature, (short nTemperature), (nTemperature)) \
    X(81, int, put_Roi, (unsigned int nX, unsigned int nY, unsigned int nW, unsigned int nH), (nX, nY, nW, nH)) \
    X(82, int, get_Roi, (unsigned int* pX, unsigned int* pY, unsigned int* pW, unsigned int* pH), (pX, pY, pW, pH)) \
    X(83, int, get_FanSpeed, (int* pValue), (pValue)) \
    X(84, int, put_FanSpeed, (int nValue), (nValue)) \
    X(85, int, get_Tec, (int* pValue), (pValue)) \
    X(86, int, put_Tec, (int nValue), (nValue)) \
    X(87, int, get_ResolutionRatio, (unsigned int nIndex, int* pNum, int* pDen), (nIndex, pNum, pDen)) \
    X(88, int, get_TecTarget, (int* pValue), (pValue)) \
    X(89, int, put_TecTarget, (int nValue), (nValue)) \
    X(90, int, get_Field, (), ()) \
    X(91, int, get_PixelSize, (unsigned int nIndex, float* pX, float* pY), (nIndex, pX, pY)) \
    X(92, int, get_FanMaxSpeed, (), ()) \
    X(93, int, get_FrameRate, (unsigned int* nFrame, unsigned int* nTime, unsigned int* nTotalFrame), (nFrame, nTime, nTotalFrame)) \
    X(94, int, put_Option, (unsigned int nOption, int nValue), (nOption, nValue)) \
    X(95, int, get_Option, (unsigned int nOption, int* pValue), (nOption, pValue)) \
    X(96, int, put_Linear, (const unsigned char* pLinear8, const unsigned short* pLinear16), (pLinear8, pLinear16)) \
    X(97, int, put_Curve, (const unsigned char* pCurve8, const unsigned short* pCurve16), (pCurve8, pCurve16)) \
    X(98, int, put_ColorMatrix, (const double aMatrix[9]), (aMatrix)) \
    X(99, int, put_InitWBGain, (const unsigned short aGain[3]), (aGain)) \
    X(100, int, put_BlackBalance, (const unsigned short aSub[3]), (aSub)) \
    X(101, int, get_BlackBalance, (unsigned short aSub[3]), (aSub)) \
    X(102, int, AbbOnePush, (OrvalixBlackBalanceCallback pfn, void* pCtx), (pfn, pCtx)) \
    X(103, int, put_ABBAuxRect, (const RECT* pRect), (pRect)) \
    X(104, int, get_ABBAuxRect, (RECT* pRect), (pRect)) \
    X(105, int, get_PixelFormat, (int* pValue), (pValue)) \
    X(106, int, put_PixelFormat, (int nValue), (nValue)) \
    X(107, int, FfcOnePush, (), ()) \
    X(108, int, get_Ffc, (int* pValue), (pValue)) \
    X(109, int, put_Ffc, (int nValue), (nValue)) \
    X(110, int, IoControl, (unsigned int nIndex, unsigned int nType, int nIn, int* pOut), (nIndex, nType, nIn, pOut)) \
    X(111, int, DfcOnePush, (), ()) \
    X(112, int, get_Dfc, (int* pValue), (pValue)) \
    X(113, int, put_Dfc, (int nValue), (nValue)) \
    X(114, int, put_RealTime, (int bEnable), (bEnable)) \
    X(115, int, get_RealTime, (int* bEnable), (bEnable)) \
    X(116, int, Flush, (), ()) \
    X(117, int, put_Negative, (int bNegative), (bNegative)) \
    X(118, int, get_Negative, (int* bNegative), (bNegative)) \
    X(119, int, put_LEDState, (unsigned short nLed, unsigned short nState, unsigned short nPeriod), (nLed, nState, nPeriod)) \
    X(120, int, read_EEPROM, (unsigned int nAddr, unsigned char* pBuffer, unsigned int nLen), (nAddr, pBuffer, nLen)) \
    X(121, int, write_EEPROM, (unsigned int nAddr, const unsigned char* pBuffer, unsigned int nLen), (nAddr, pBuffer, nLen)) \
    X(122, int, read_UART, (unsigned char* pBuffer, unsigned int nLen), (pBuffer, nLen)) \
    X(123, int, write_UART, (const unsigned char* pBuffer, unsigned int nLen), (pBuffer, nLen)) \
    X(124, int, Start, (OrvalixPushCallback pfnPush, void* pReserved1, void* pReserved2, void* pPushCtx, OrvalixEventCallback pfnEvent, void* pEventCtx, const OrvalixOclWithSharedTexture* pTexture, int bStartPaused), (pfnPush, pReserved1, pReserved2, pPushCtx, pfnEvent, pEventCtx, pTexture, bStartPaused)) \
    X(125, int, Stop, (), ()) \
    X(126, void, Close, (), ()) \
    X(127, int, Snap, (unsigned int nResolutionIndex), (nResolutionIndex)) \
    X(128, int, Trigger, (unsigned short nNumber), (nNumber)) \
    X(129, int, Pause, (int bPause), (bPause)) \
    X(130, int, PullImageWithRowPitch, (void* pImage, int nBits, int nRowPitch, unsigned int* pW, unsigned int* pH), (pImage, nBits, nRowPitch, pW, pH)) \
    X(131, int, PullStillImageWithRowPitch, (void* pImage, int nBits, int nRowPitch, unsigned int* pW, unsigned int* pH), (pImage, nBits, nRowPitch, pW, pH)) \
    X(132, int, put_ProcessMode, (int nMode), (nMode)) \
    X(133, int, get_ProcessMode, (int* pMode), (pMode)) \
    X(134, int, put_RoiMode, (int a, int b, int c), (a, b, c)) \
    X(135, int, get_RoiMode, (int* a, int* b, int* c), (a, b, c)) \
    X(136, int, get_RawFormat, (unsigned int* pFourCC, unsigned int* pBits), (pFourCC, pBits)) \
    X(137, int, get_DefColorMatrix, (double aMatrix[9]), (aMatrix)) \
    X(138, int, get_DefInitWBGain, (int aGain[3]), (aGain)) \
    X(139, void, put_RawDataCallback, (OrvalixRawDataCallback pfn, void* pCtx), (pfn, pCtx)) \
    X(140, int, put_StatsCallback, (OrvalixStatsCallback pfn, void* pCtx), (pfn, pCtx)) \
    X(141, int, put_Demosaic, (OrvalixDemosaicCallback pfn, void* pCtx), (pfn, pCtx)) \
    X(142, int, ST4PlusGuide, (unsigned int nDirect, unsigned int nDuration), (nDirect, nDuration)) \
    X(143, int, ST4PlusGuideState, (), ()) \
    X(144, int, put_FrameRateLimitBypass, (int bBypass), (bBypass)) \
    X(145, bool, IsOclActive, (), ()) \
    X(146, int, RestartWithSharedTexture, (const OrvalixOclWithSharedTexture* pTexture), (pTexture)) \
    X(147, int, SubmitNextOclFrame, (), ())

// Turns one row into a pure virtual method: row 4 becomes virtual int put_Size(int nW, int nH) =
// 0. params arrives with its own parentheses, so its commas do not split it into further macro
// arguments. slot and args go unused here; the order of the rows alone fixes the table position,
// and the numbers have to be kept in step with it by hand.
#define ORVALIX_DECLARE_PURE_(slot, ret, name, params, args) virtual ret name params = 0;

// The three inherited methods take positions 1 to 3, so the first row is 4, at zero-based index 3,
// and the last, SubmitNextOclFrame, is 147, at index 146. A row inserted, removed or moved in the
// middle shifts the methods after it, and an already built client would then call a different
// function. An added row belongs at the end with the next number.
class IOrvalix : public IUnknown {
public:
    // Expands the whole list in row order. A class that implements the interface has to override
    // all 144 rows with the same parameter types, or it stays abstract.
    ORVALIX_IFACE(ORVALIX_DECLARE_PURE_)

protected:
    ~IOrvalix() = default;
};

// Has a table of its own: put_StillSize is position 4 again, so methods added here leave IOrvalix
// untouched. IUnknown is a non-virtual base, so a class that inherits several of these interfaces
// holds one IUnknown part for each; converting it to IUnknown* is ambiguous until one interface is
// chosen first.
class IOrvalixStillImage : public IUnknown {
public:
    virtual int put_StillSize(int nW, int nH) = 0;
    virtual int get_StillSize(int* pW, int* pH) = 0;
    virtual int put_eStillSize(unsigned int nIndex) = 0;
    virtual int get_eStillSize(unsigned int* pIndex) = 0;
    virtual int get_StillResolutionNumber() = 0;
    virtual int get_StillResolution(unsigned int nIndex, int* pW, int* pH) = 0;

protected:
    ~IOrvalixStillImage() = default;
};

class IOrvalixSerialNumber : public IUnknown {
public:
    // The 32 is not enforced: an array parameter is a plain pointer to the compiler, so a shorter
    // buffer passes unnoticed and sizeof(sn) inside an implementation gives the pointer size. The
    // caller has to provide all 32 bytes.
    virtual int get_SerialNumber(char sn[32]) = 0;
    virtual int get_ModelName(char* pName) = 0;

protected:
    ~IOrvalixSerialNumber() = default;
};

// These methods have no position in the IOrvalix table, so a holder of the handle needs a
// QueryInterface with this interface's own id before calling them.
class IOrvalixInternal : public IUnknown {
public:
    virtual int get_FrameErrorState() = 0;
    virtual unsigned int GetMaxFrameRate() = 0;
    virtual unsigned int GetMaxFrameRateAt(int nIndex) = 0;
    virtual int GetHistogramMode(OrvalixHistogramCallback pfn, void* pCtx, int nMode) = 0;
    virtual int put_TriggerExpoTime(int bTrigger, unsigned int nTime) = 0;
    virtual int get_TriggerExpoTime(int bTrigger, unsigned int* pTime) = 0;

protected:
    ~IOrvalixInternal() = default;
};

class IOrvalixProcessFlag : public IUnknown {
public:
    virtual int put_ProcessFlags(unsigned char nFlags) = 0;
    virtual int get_ProcessFlags(unsigned char* pFlags) = 0;

protected:
    ~IOrvalixProcessFlag() = default;
};

class IOrvalixPgt : public IUnknown {
public:
    virtual int get_PresetCount() = 0;
    virtual int get_PresetModelName(char* pName) = 0;
    // OrvalixPresetRecord is only declared above: code that merely passes the pointer on compiles,
    // but allocating, reading or stepping through records needs the full definition.
    virtual int get_Preset(unsigned int nIndex, OrvalixPresetRecord* pRecord) = 0;
    virtual int SavePreset(const char* pszName) = 0;
    virtual int LoadPreset(unsigned int nIndex) = 0;
    virtual int UpdatePreset(unsigned int nIndex) = 0;
    // The record size is part of the binary contract too, because an array is stepped through by
    // it: at 288 bytes each, the third record starts at byte 576.
    virtual int put_Presets(const OrvalixPresetRecord* pRecords, unsigned int nCount) = 0;

protected:
    ~IOrvalixPgt() = default;
};

class IOrvalixInternalInternal : public IUnknown {
public:
    virtual int put_GrabCodeCallback(OrvalixGrabCodeCallback pfn, void* pCtx) = 0;
    virtual int SetDeviceFlag(int nCode) = 0;
    virtual int ClearDeviceFlag(int nCode) = 0;
    // With four untyped pointers the compiler cannot catch arguments of the wrong type or in the
    // wrong order, so caller and implementation must agree on each position.
    virtual int ForwardToDevice(void* p1, void* p2, void* p3, void* p4) = 0;
    // Hands out a pointer to a record rather than filling one the caller supplies; the const means
    // the record must not be changed through it.
    virtual int get_ModelInfo(const OrvalixModelInfoV2** ppModel) = 0;

protected:
    ~IOrvalixInternalInternal() = default;
};

class IOrvalixVersion : public IUnknown {
public:
    // The buffer bounds in this interface differ, 16, 16, 10 and 16 bytes, and the compiler checks
    // none of them. One buffer reused for all four strings has to have 16.
    virtual int get_FwVersion(char fwver[16]) = 0;
    virtual int get_HwVersion(char hwver[16]) = 0;
    virtual int get_ProductionDate(char pdate[10]) = 0;
    virtual int get_FpgaVersion(char fpgaver[16]) = 0;
    virtual int get_Revision(unsigned short* pRevision) = 0;

protected:
    ~IOrvalixVersion() = default;
};

class IOrvalixST4 : public IUnknown {
public:
    virtual int ST4Guide(unsigned int nDirect, unsigned int nDuration) = 0;
    virtual int ST4GuideState() = 0;

protected:
    ~IOrvalixST4() = default;
};

// The camera object's event handlers, through which the pipeline and the helper report results.
class OrvalixImplCallback {
public:
    // This class does not derive from IUnknown and has no AddRef, so holding a pointer to it does
    // not keep the camera object alive; calls must stop before that object goes. The handler gets
    // no arguments and has to fetch whatever data it needs itself.
    virtual void OnExposure() = 0;
    virtual void OnTempTint(int nTemp, int nTint) = 0;
    // aGain is passed as a pointer, so the sender must supply at least three ints; the const bars
    // the handler from changing them through it.
    virtual void OnWhiteBalance(const int aGain[3]) = 0;
    virtual void OnChrome() = 0;
    // Elements are unsigned short here but int in OnWhiteBalance, so one array cannot serve both.
    // The type matches the parameter of put_BlackBalance.
    virtual void OnBlackBalance(const unsigned short aSub[3]) = 0;
    virtual void OnFfcDone() = 0;
    virtual void OnDfcDone() = 0;

protected:
    // Keeps the reporting side from deleting the camera object through this pointer, which it only
    // borrows.
    ~OrvalixImplCallback() = default;
};

}  // namespace orvalix

// The handle type seen by applications is the camera object's IOrvalix face.
struct OrvalixT : orvalix::IOrvalix {};
