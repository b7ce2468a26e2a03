/* Orvalix camera library: public interface.
 *
 * Two equivalent function sets are exported. From C++ the Orvalix_ set (C++ linkage); from C and
 * other languages the Selvarion_ set (plain C names), which forwards to the first. The two
 * private-flag functions exist once, with C names.
 *
 * Every handle function returns a result code (S_OK, E_INVALIDARG, ...); functions that return a
 * count, a level or a bit depth return that number, or E_INVALIDARG for a null handle.
 * Images handed out are bottom-up bitmaps, rows padded to 4 bytes, colour pixels red, green, blue.
 */
#ifndef ORVALIX_H
#define ORVALIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(ORVALIX_BUILDING)
#define ORVALIX_EXPORT __attribute__((visibility("default")))
#else
#define ORVALIX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ---------------------------------------------------------------------------- */
#ifndef S_OK
#define S_OK ((int)0)
#define S_FALSE ((int)1)
#define E_NOTIMPL ((int)0x80004001)
#define E_NOINTERFACE ((int)0x80004002)
#define E_POINTER ((int)0x80004003)
#define E_FAIL ((int)0x80004005)
#define E_UNEXPECTED ((int)0x8000FFFF)
#define E_INVALIDARG ((int)0x80070057)
#define E_OUTOFMEMORY ((int)0x8007000E)
#define RPC_E_WRONG_THREAD ((int)0x8001010E)
#endif

/* ---- records ----------------------------------------------------------------------------------- */
/* Windows-style rectangle: right and bottom exclusive. */
typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;

/* Windows-style bitmap header (40 bytes) handed to the push callback. */
typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

typedef struct OrvalixResolution {
    unsigned int width;
    unsigned int height;
} OrvalixResolution;

/* Current model record (176 bytes). */
typedef struct OrvalixModelInfoV2 {
    const char* pName;
    uint64_t nFlag;               /* MFLAG_* */
    unsigned int nMaxSpeed;       /* 0: no speed setting */
    unsigned int nPreviewCount;   /* resolutions in use */
    unsigned int nStillCount;     /* first nStillCount resolutions usable for stills */
    unsigned int nFanLevels;      /* fan levels above off */
    unsigned int nIoControlCount;
    float fPixelSizeX;            /* micrometres */
    float fPixelSizeY;
    OrvalixResolution resolutions[16];
} OrvalixModelInfoV2;

/* Older model record (152 bytes): the low 32 bits of the flag word, no fan, IoControl or pixel size. */
typedef struct OrvalixModelInfo {
    const char* pName;
    unsigned int nFlag;
    unsigned int nMaxSpeed;
    unsigned int nPreviewCount;
    unsigned int nStillCount;
    OrvalixResolution resolutions[16];
} OrvalixModelInfo;

/* One enumerated camera (136 bytes). */
typedef struct OrvalixInstV2 {
    char szDisplayName[64];
    char szId[64];
    const OrvalixModelInfoV2* pModel;
} OrvalixInstV2;

typedef struct OrvalixInst {
    char szDisplayName[64];
    char szId[64];
    const OrvalixModelInfo* pModel;
} OrvalixInst;

/* Shared OpenGL texture description for Orvalix_StartOclWithSharedTexture: the first two words and the
 * 32-bit value in bytes 20..23 must be non-zero. */
typedef struct OrvalixOclWithSharedTexture {
    uint64_t aWord[3];
} OrvalixOclWithSharedTexture;

/* The opaque camera handle. */
typedef struct OrvalixT OrvalixT;

/* ---- model flags ------------------------------------------------------------------------------- */
#define MFLAG_HZ 0x1ULL
#define MFLAG_CCD640 0x2ULL
#define MFLAG_CCD748 0x4ULL
#define MFLAG_REAPPLY_ROI 0x8ULL
#define MFLAG_MONO 0x10ULL
#define MFLAG_BINSKIP 0x20ULL
#define MFLAG_USB3 0x40ULL
#define MFLAG_TEC 0x80ULL
#define MFLAG_USB2 0x100ULL
#define MFLAG_USB 0x200ULL
#define MFLAG_GETTEMPERATURE 0x400ULL
#define MFLAG_PUTTEMPERATURE 0x800ULL
#define MFLAG_RAW10 0x1000ULL
#define MFLAG_RAW12 0x2000ULL
#define MFLAG_RAW14 0x4000ULL
#define MFLAG_RAW16 0x8000ULL
#define MFLAG_FAN 0x10000ULL
#define MFLAG_TEC_ONOFF 0x20000ULL
#define MFLAG_RAWCONV 0x40000ULL
#define MFLAG_TRIGGER_SOFT 0x80000ULL
#define MFLAG_TRIGGER_EXT 0x100000ULL
#define MFLAG_TRIGGER_SINGLE 0x200000ULL
#define MFLAG_BLACKLEVEL 0x400000ULL
#define MFLAG_NO_PMQOS 0x1000000ULL
#define MFLAG_HW_AE 0x2000000ULL
#define MFLAG_CG 0x4000000ULL
#define MFLAG_PIXFMT_5 0x8000000ULL   /* "Y411" */
#define MFLAG_PIXFMT_6 0x10000000ULL  /* "VUYY" */
#define MFLAG_PIXFMT_7 0x20000000ULL  /* "Y444" */
#define MFLAG_PIXFMT_8 0x40000000ULL  /* "RGB8" */
#define MFLAG_RAW8 0x80000000ULL
#define MFLAG_PIXFMT_9 0x100000000ULL
#define MFLAG_PIXFMT_10 0x200000000ULL /* also a 12-bit format where the highest depth is chosen */
#define MFLAG_PIXFMT_11 0x400000000ULL
#define MFLAG_FORMATS (MFLAG_PIXFMT_5 | MFLAG_PIXFMT_6 | MFLAG_PIXFMT_7 | MFLAG_PIXFMT_8 | \
                       MFLAG_PIXFMT_9 | MFLAG_PIXFMT_10 | MFLAG_PIXFMT_11)
/* Other names used for the same bits. */
#define MFLAG_CCD_VGA MFLAG_CCD640
#define MFLAG_CCD_PAL MFLAG_CCD748
#define MFLAG_ROI_RESTORE MFLAG_REAPPLY_ROI

/* ---- raw pixel formats -------------------------------------------------------------------------- */
#define PIXFMT_RAW8 0
#define PIXFMT_RAW10 1
#define PIXFMT_RAW12 2
#define PIXFMT_RAW14 3
#define PIXFMT_RAW16 4
#define PIXFMT_YUV411 5
#define PIXFMT_VUYY 6
#define PIXFMT_YUV444 7
#define PIXFMT_RGB888 8
#define PIXFMT_GMCY8 9
#define PIXFMT_GMCY12 10
#define PIXFMT_UYVY 11

/* ---- option codes of put_Option / get_Option -------------------------------------------------- */
#define OPTION_NOFRAME_TIMEOUT 0x01
#define OPTION_PROCESSMODE 0x03
#define OPTION_RAW 0x04
#define OPTION_HISTOGRAM 0x05
#define OPTION_BITDEPTH 0x06
#define OPTION_FAN 0x07
#define OPTION_TEC 0x08
#define OPTION_LINEAR 0x09
#define OPTION_CURVE 0x0A
#define OPTION_TRIGGER 0x0B
#define OPTION_RGB 0x0C
#define OPTION_COLORMATRIX 0x0D
#define OPTION_WBGAIN 0x0E
#define OPTION_TECTARGET 0x0F
#define OPTION_PIPELINE_BIT2 0x10
#define OPTION_FRAMERATE 0x11
#define OPTION_DEMOSAIC 0x12
#define OPTION_DEMOSAIC_VIDEO 0x13
#define OPTION_DEMOSAIC_STILL 0x14
#define OPTION_BLACKLEVEL 0x15
#define OPTION_WORKER_THREADS 0x16
#define OPTION_BINNING 0x17
#define OPTION_ROTATE 0x18
#define OPTION_CG 0x19
#define OPTION_PIXEL_FORMAT 0x1A
#define OPTION_FFC 0x1B
#define OPTION_AE_HW 0x1C
#define OPTION_DFC 0x1D
#define OPTION_BLACKLEVEL_RAW 0x80000015u

/* Output formats of OPTION_RGB. */
#define OUTFMT_RGB24 0
#define OUTFMT_RGB48 1
#define OUTFMT_RGB32 2
#define OUTFMT_GREY8 3
#define OUTFMT_GREY16 4

/* Demosaic methods of OPTION_DEMOSAIC*. */
#define DEMOSAIC_BILINEAR 0
#define DEMOSAIC_VNG 1
#define DEMOSAIC_EDGE 2
#define DEMOSAIC_AHD 3

/* ---- event codes of the event callback --------------------------------------------------------- */
#define EVENT_EXPOSURE 0x01
#define EVENT_TEMPTINT 0x02
#define EVENT_CHROME 0x03
#define EVENT_IMAGE 0x04
#define EVENT_STILLIMAGE 0x05
#define EVENT_WBGAIN 0x06
#define EVENT_BLACK 0x08
#define EVENT_FFC 0x09
#define EVENT_DFC 0x0A
#define EVENT_ERROR 0x80
#define EVENT_DISCONNECTED 0x81
#define EVENT_NOFRAMETIMEOUT 0x82

/* ---- private-flag word -------------------------------------------------------------------------- */
#define PRIVATEFLAG_DEVICE_LOG 0x1u
#define PRIVATEFLAG_TRACE_LOG 0x2u
#define PRIVATEFLAG_FLICKER_ALWAYS 0x4u

/* ---- callbacks (all return nothing and take the application's context last) -------------------- */
typedef void (*OrvalixPushCallback)(const void* pImage, const BITMAPINFOHEADER* pHeader, int bStill, void* pCtx);
typedef void (*OrvalixEventCallback)(unsigned int nEvent, void* pCtx);
typedef void (*OrvalixExpoCallback)(void* pCtx);
typedef void (*OrvalixChromeCallback)(void* pCtx);
typedef void (*OrvalixHotplugCallback)(void* pCtx);
typedef void (*OrvalixTempTintCallback)(int nTemp, int nTint, void* pCtx);
typedef void (*OrvalixWhiteBalanceCallback)(const int aGain[3], void* pCtx);
typedef void (*OrvalixBlackBalanceCallback)(const unsigned short aSub[3], void* pCtx);
typedef void (*OrvalixHistogramCallback)(const float* aHistY, const float* aHistR, const float* aHistG,
                                         const float* aHistB, void* pCtx);
typedef void (*OrvalixDemosaicCallback)(unsigned int nFourCC, int nW, int nH, const void* pInput, void* pOutput,
                                        unsigned char nBitDepth, void* pCtx);
/* Raw frame, its region within the full image (left, top, right, bottom, rows from the bottom) or null. */
typedef void (*OrvalixRawDataCallback)(const void* pRaw, const int* pRegion, unsigned char nPixelFormat, void* pCtx);
/* Histogram counts of a processed frame: grey: one array, nBits | 0x8000; colour: three arrays. */
typedef void (*OrvalixStatsCallback)(const unsigned int* pCounts, unsigned int nBits, void* pCtx,
                                     unsigned int nArrayBytes);

ORVALIX_EXPORT unsigned int DllgetPrivateFlag(void);
ORVALIX_EXPORT unsigned int DllputPrivateFlag(unsigned int nFlag, unsigned int nMask);

#ifdef __cplusplus
}
#endif

/* ---- the 132 operations --------------------------------------------------------------------------
 * X(return type, name, (parameters), (argument names)). Handle functions take OrvalixT* h first.
 * Text outputs: get_SerialNumber writes up to 32 bytes, get_FwVersion, get_HwVersion and
 * get_FpgaVersion up to 16, get_ProductionDate up to 10 (with the terminating zero).
 * Snap(0xFFFFFFFF) takes the still at the current still resolution. Snap at another resolution gives
 * E_NOTIMPL when the camera cannot switch resolution while streaming; any other still that cannot be
 * taken is dropped without an event and the stream goes on.
 */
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

#define ORVALIX_API_HANDLE(X) ORVALIX_API_FORWARDED(X) ORVALIX_API_ROUTED(X)

#define ORVALIX_API(X) ORVALIX_API_NOHANDLE(X) ORVALIX_API_HANDLE(X)

#define ORVALIX_DECLARE_SELVARION_(ret, name, params, args) ORVALIX_EXPORT ret Selvarion_##name params;
#ifdef __cplusplus
extern "C" {
#endif
ORVALIX_API(ORVALIX_DECLARE_SELVARION_)
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define ORVALIX_DECLARE_ORVALIX_(ret, name, params, args) ORVALIX_EXPORT ret Orvalix_##name params;
ORVALIX_API(ORVALIX_DECLARE_ORVALIX_)
#undef ORVALIX_DECLARE_ORVALIX_
#endif
#undef ORVALIX_DECLARE_SELVARION_

#endif /* ORVALIX_H */
