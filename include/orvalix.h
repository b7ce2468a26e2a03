/* Orvalix camera library: public interface.
 *
 * The library finds, opens and streams the supported USB cameras (README lists them) and turns their
 * raw frames into images. Link with `pkg-config --cflags --libs orvalix` or CMake's
 * find_package(orvalix) and the target orvalix::orvalix.
 *
 * Two equivalent function sets are exported: from C and any other language the Selvarion_ set (plain
 * C names), from C++ also the Orvalix_ set (C++ linkage). Each Selvarion_X calls Orvalix_X with the
 * same arguments. The two private-flag functions exist once, with C names. Each function is
 * described once, at its Selvarion_ prototype.
 *
 * Results. Every handle function returns a result code (S_OK, E_INVALIDARG, ...); a null handle gives
 * E_INVALIDARG and nothing else happens. Functions described as giving a number "as the result" (a
 * count, a level, a bit depth) return that number, or the value of E_INVALIDARG for a null handle.
 * Failure codes are negative, S_OK is 0 and S_FALSE 1.
 *
 * Camera id. Written by EnumV2 into szId: "vx-BUS-ADDRESS-VID-PID", four decimal numbers (USB bus,
 * device address, vendor id, product id), for example "vx-1-7-1351-3462". It names one attachment:
 * re-plugging gives a new id. One leading character handed to Open chooses the white-balance mode
 * for the life of the handle: '$' or '@' RGB gains (put_WhiteBalanceGain, AwbInit), '!' or none
 * temperature and tint (put_TempTint, AwbOnePush).
 *
 * Units. Exposure time in microseconds; analogue gain in percent, 100 = 1x; temperatures in tenths of
 * a degree Celsius; ST4 pulses and LED periods in milliseconds; pixel size in micrometres. Settings
 * that need the image pipeline (exposure, gain, colour, tone, flips, vignetting) exist from the first
 * start of the stream on; before it, they give E_UNEXPECTED or E_FAIL.
 *
 * Threads and callbacks.
 * - Each streaming camera has two library threads: the capture thread (USB transfers, auto exposure)
 *   and the delivery thread. The delivery thread runs the push callback (StartPushMode) and the event
 *   callback (StartPullModeWithCallback, StartOclWithSharedTexture).
 * - Pull mode reports EVENT_IMAGE for each image ready to pull (when the application does not pull,
 *   the events pause after three until it does), EVENT_STILLIMAGE for each still, and EVENT_EXPOSURE,
 *   EVENT_TEMPTINT, EVENT_CHROME, EVENT_WBGAIN, EVENT_BLACK, EVENT_FFC, EVENT_DFC when those settings
 *   change or a one-push operation completes. EVENT_ERROR, EVENT_DISCONNECTED and
 *   EVENT_NOFRAMETIMEOUT (with OPTION_NOFRAME_TIMEOUT on) come once, and only when the stream has
 *   ended (the camera failed, was unplugged, or sent no frames); then call Stop or Close from an
 *   application thread.
 * - Push mode hands every image and still to the push callback and reports no events; when the
 *   stream has ended it calls the push callback once with a null image and a null header.
 * - The exposure and chrome callbacks and the one-push results (AwbOnePush, AwbInit, AbbOnePush,
 *   GetHistogram) run on the thread that produced them: the capture thread (auto exposure), a pipeline
 *   worker thread, or the application's own thread for a setter it called.
 * - The hot-plug callback runs on the library's hot-plug thread; it may enumerate and open cameras.
 * - From inside a callback, settings and getters may be called. Calls that restart the stream (put_Roi,
 *   put_Mode while streaming, put_Speed on boards that restart, restarting put_Option codes) answer
 *   RPC_E_WRONG_THREAD when made on this camera's own streaming threads (they work from another
 *   camera's callback). Stop and Close may be called from a callback of the same camera (see
 *   Stop and Close). The library holds none of its locks while it calls a callback.
 * - One handle may be used from several threads: each call is safe on its own, multi-request
 *   sequences to the camera are serialised per camera, and Start, Stop and the restarting calls
 *   are serialised per camera too. Close must be the last call on a handle.
 *
 * Images.
 * - Push images are bottom-up bitmaps (the first row in memory is the bottom row of the picture),
 *   each row padded to a multiple of 4 bytes; the BITMAPINFOHEADER gives width, height (positive),
 *   bit count and the image size. Colour pixels are red, green, blue in that byte order (16 bits per
 *   sample for RGB48); OUTFMT_RGB32 adds a fourth byte.
 * - Pulled images (PullImage...) keep the same stored row order (bottom row first) and copy each row
 *   nRowPitch bytes after the previous; a row pitch of 0 means packed rows with no padding: width x 3
 *   bytes at 24 bits, width x 4 at 32, width x 6 at 48, width x 2 at 16 and width at 8.
 *   To write a picture top row first, start from the last row in the buffer.
 * - Raw mode (OPTION_RAW) hands out the sensor samples, packed, one byte per sample at 8 bits and two
 *   (little-endian) above.
 * - Text outputs: get_SerialNumber writes ORVALIX_SERIAL_LEN (32) bytes, get_FwVersion,
 *   get_HwVersion and get_FpgaVersion at most ORVALIX_VERSION_LEN (16), get_ProductionDate
 *   ORVALIX_PRODUCTIONDATE_LEN (9), each with a terminating zero.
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

/* ---- result codes (each kept when another header defined it first) ---------------------------- */
#ifndef S_OK
#define S_OK ((int)0)
#endif
#ifndef S_FALSE
#define S_FALSE ((int)1)
#endif
#ifndef E_NOTIMPL
#define E_NOTIMPL ((int)0x80004001)
#endif
#ifndef E_NOINTERFACE
#define E_NOINTERFACE ((int)0x80004002)
#endif
#ifndef E_POINTER
#define E_POINTER ((int)0x80004003)
#endif
#ifndef E_FAIL
#define E_FAIL ((int)0x80004005)
#endif
#ifndef E_UNEXPECTED
#define E_UNEXPECTED ((int)0x8000FFFF)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((int)0x80070057)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY ((int)0x8007000E)
#endif
#ifndef RPC_E_WRONG_THREAD
#define RPC_E_WRONG_THREAD ((int)0x8001010E)
#endif

/* ---- buffer sizes -------------------------------------------------------------------------------- */
#define ORVALIX_MAX 16                 /* entries EnumV2 and Enum fill at most; resolutions per model */
#define ORVALIX_SERIAL_LEN 32          /* bytes get_SerialNumber writes */
#define ORVALIX_VERSION_LEN 16         /* bytes the version getters write at most */
#define ORVALIX_PRODUCTIONDATE_LEN 9   /* bytes get_ProductionDate writes */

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

/* One enumerated camera (136 bytes): display name and camera id, each zero-terminated. */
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
#define OPTION_NOFRAME_TIMEOUT 0x01     /* 0 off, 1 end the stream when frames stop */
#define OPTION_PROCESSMODE 0x03         /* 0 full processing, 1 white-balance stage only */
#define OPTION_RAW 0x04                 /* 0 processed images, 1 raw frames (not while streaming) */
#define OPTION_HISTOGRAM 0x05           /* 0 or 1: GetHistogram keeps reporting */
#define OPTION_BITDEPTH 0x06            /* 0 eight-bit samples, 1 the highest bit depth */
#define OPTION_FAN 0x07                 /* fan level 0 to get_FanMaxSpeed */
#define OPTION_TEC 0x08                 /* cooler 0 off, 1 on */
#define OPTION_LINEAR 0x09              /* 0 or 1: the put_Linear table */
#define OPTION_CURVE 0x0A               /* 0 or 1: the put_Curve table */
#define OPTION_TRIGGER 0x0B             /* 0 video, 1 software trigger, 2 external trigger */
#define OPTION_RGB 0x0C                 /* output format OUTFMT_* (not while streaming) */
#define OPTION_COLORMATRIX 0x0D         /* 0 or 1: the put_ColorMatrix matrix */
#define OPTION_WBGAIN 0x0E              /* 0 or 1: the put_InitWBGain gains */
#define OPTION_TECTARGET 0x0F           /* cooler target -300 to 300, tenths of a degree Celsius */
#define OPTION_PIPELINE_BIT2 0x10       /* 0 auto exposure steers time only, 1 time and gain */
#define OPTION_FRAMERATE 0x11           /* frame-rate limit 0 (none) to 63 frames per second */
#define OPTION_DEMOSAIC 0x12            /* DEMOSAIC_* for video and stills */
#define OPTION_DEMOSAIC_VIDEO 0x13      /* DEMOSAIC_* for video */
#define OPTION_DEMOSAIC_STILL 0x14      /* DEMOSAIC_* for stills */
#define OPTION_BLACKLEVEL 0x15          /* black level, in 8-bit units while 8-bit samples are delivered */
#define OPTION_WORKER_THREADS 0x16      /* 0 no pipeline worker threads, 1 allowed */
#define OPTION_BINNING 0x17             /* software binning 1 to 4 summing, 0x81 to 0x84 averaging */
#define OPTION_ROTATE 0x18              /* 0, 90, 180 or 270 degrees */
#define OPTION_CG 0x19                  /* conversion gain 0 low, 1 high */
#define OPTION_PIXEL_FORMAT 0x1A        /* PIXFMT_* the camera offers */
#define OPTION_FFC 0x1B                 /* flat-field control word */
#define OPTION_AE_HW 0x1C               /* -1, 0 or 1: the camera's own auto exposure */
#define OPTION_DFC 0x1D                 /* dark-field control word */
#define OPTION_BLACKLEVEL_RAW 0x80000015u/* black level in units of get_MaxBitDepth */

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
/* pImage: one image (see "Images"); bStill: 1 for a still from Snap, 0 for video. */
typedef void (*OrvalixPushCallback)(const void* pImage, const BITMAPINFOHEADER* pHeader, int bStill, void* pCtx);
/* nEvent: one of EVENT_*. */
typedef void (*OrvalixEventCallback)(unsigned int nEvent, void* pCtx);
typedef void (*OrvalixExpoCallback)(void* pCtx);
typedef void (*OrvalixChromeCallback)(void* pCtx);
typedef void (*OrvalixHotplugCallback)(void* pCtx);
typedef void (*OrvalixTempTintCallback)(int nTemp, int nTint, void* pCtx);
typedef void (*OrvalixWhiteBalanceCallback)(const int aGain[3], void* pCtx);
typedef void (*OrvalixBlackBalanceCallback)(const unsigned short aSub[3], void* pCtx);
/* Four arrays of 256 values: luminance, red, green, blue. */
typedef void (*OrvalixHistogramCallback)(const float* aHistY, const float* aHistR, const float* aHistG,
                                         const float* aHistB, void* pCtx);
/* Arguments as Selvarion_deBayer. */
typedef void (*OrvalixDemosaicCallback)(unsigned int nFourCC, int nW, int nH, const void* pInput, void* pOutput,
                                        unsigned char nBitDepth, void* pCtx);
/* Raw frame, its region within the full image (left, top, right, bottom, rows from the bottom) or null. */
typedef void (*OrvalixRawDataCallback)(const void* pRaw, const int* pRegion, unsigned char nPixelFormat, void* pCtx);

/* ---- private flags -------------------------------------------------------------------------------- */
/* The library-wide PRIVATEFLAG_* word. */
ORVALIX_EXPORT unsigned int DllgetPrivateFlag(void);
/* Clears the bits of nMask, then sets those of nFlag; returns 0. PRIVATEFLAG_DEVICE_LOG and
   PRIVATEFLAG_TRACE_LOG switch the log file on (see README). */
ORVALIX_EXPORT unsigned int DllputPrivateFlag(unsigned int nFlag, unsigned int nMask);

/* ---- Functions without a camera ---------------------------------------------------------------------- */
/* Version text "major.minor.YYYYMMDD" (the build date). Constant storage: never free it. */
ORVALIX_EXPORT const char* Selvarion_Version(void);
/* Lists the attached supported cameras into pInst, which must hold ORVALIX_MAX (16) entries; returns
   the count (0 to 16). Each entry's szId is the camera id for Open; pModel points to constant storage. */
ORVALIX_EXPORT unsigned int Selvarion_EnumV2(OrvalixInstV2* pInst);
/* As EnumV2 with the older model record; pInst must hold ORVALIX_MAX (16) entries. */
ORVALIX_EXPORT unsigned int Selvarion_Enum(OrvalixInst* pInst);
/* Opens the camera with this camera id (see "Camera id" above); a null id opens the first camera
   of EnumV2's list, a lone '$', '@' or '!' the first camera in that white-balance mode.
   Returns the handle, or null when the id is malformed, names no attached camera or the camera
   cannot be opened (everything a failed open took is released again). */
ORVALIX_EXPORT OrvalixT* Selvarion_Open(const char* pId);
/* Opens the nIndex-th camera of EnumV2's list; null when nIndex is not below the count. */
ORVALIX_EXPORT OrvalixT* Selvarion_OpenByIndex(unsigned int nIndex);
/* Registers pfn(pCtx), called on the hot-plug thread once per burst of attach and detach events
   (about half a second after the last); a null pfn unregisters and waits for that thread, so never
   call it with null from inside the callback. */
ORVALIX_EXPORT void Selvarion_HotPlug(OrvalixHotplugCallback pfn, void* pCtx);
/* Loads the OpenCL runtime ("libOpenCL.so", else "libOpenCL.so.1") for the GPU path. S_OK when it
   loaded and also when no runtime is installed (StartOclWithSharedTexture then answers E_NOTIMPL);
   E_NOTIMPL when a runtime lacks an entry point the library needs. */
ORVALIX_EXPORT int Selvarion_InitOcl(void);
/* Converts one nW x nH raw frame to 24-bit RGB, rows padded to 4 bytes, bilinear. nFourCC: 'GBRG',
   'RGGB', 'BGGR', 'GRBG' (nBitDepth 8 to 16; above 8 the samples are 16-bit), 'YYYY' (grey) or
   'YUY2'/'YUYV'. Writes nothing for arguments it cannot use. No camera needed. */
ORVALIX_EXPORT void Selvarion_deBayer(unsigned int nFourCC, int nW, int nH, const void* pInput, void* pOutput,
                                      unsigned char nBitDepth);
/* Sharpness of an nW x nH bottom-up image of nBits 8, 24 or 32 bits per pixel, rows padded to 4
   bytes; larger is sharper; 0 for a null image, other bits or a size below 5 x 5. */
ORVALIX_EXPORT double Selvarion_calc_ClarityFactor(const void* pImage, int nBits, unsigned int nW, unsigned int nH);

/* ---- Streaming and images ---------------------------------------------------------------------------- */
/* Starts the stream in push mode: pfn receives each image (see "Images") on the delivery thread.
   E_INVALIDARG for a null pfn; E_UNEXPECTED when already streaming; E_FAIL when the camera cannot
   stream (the device could not be opened or programmed). */
ORVALIX_EXPORT int Selvarion_StartPushMode(OrvalixT* h, OrvalixPushCallback pfn, void* pCtx);
/* Starts the stream in pull mode: pfn(nEvent, pCtx) reports EVENT_IMAGE, EVENT_STILLIMAGE and the
   other events on the delivery thread, and images are taken with PullImage. A null pfn is allowed
   (no events). E_UNEXPECTED when already streaming; E_FAIL when the camera cannot stream. */
ORVALIX_EXPORT int Selvarion_StartPullModeWithCallback(OrvalixT* h, OrvalixEventCallback pfn, void* pCtx);
/* Starts the stream through the GPU path into a shared OpenGL texture. E_NOTIMPL while InitOcl has
   not loaded a runtime (tested first); E_INVALIDARG for a null handle or record, or a record whose
   tested parts are zero; otherwise as StartPullModeWithCallback. */
ORVALIX_EXPORT int Selvarion_StartOclWithSharedTexture(OrvalixT* h, const OrvalixOclWithSharedTexture* pTex,
                                                       OrvalixEventCallback pfn, void* pCtx);
/* Stops the stream and waits for the library's streaming threads; always S_OK. From one of this
   camera's own callbacks it ends the stream without waiting for the calling thread, which leaves
   as soon as the callback returns; a Start from another thread may follow at once. */
ORVALIX_EXPORT int Selvarion_Stop(OrvalixT* h);
/* bPause non-zero holds delivery of images, zero resumes it. S_OK. */
ORVALIX_EXPORT int Selvarion_Pause(OrvalixT* h, int bPause);
/* Asks for one still image at still resolution nResolutionIndex (0xFFFFFFFF: the current one); it
   arrives as EVENT_STILLIMAGE (pull) or a push call with bStill 1. An index equal to the
   video resolution's is always allowed. E_UNEXPECTED when not streaming or in trigger mode; E_INVALIDARG
   for an index not below get_StillResolutionNumber; E_NOTIMPL when the camera has no still
   resolutions or its family cannot switch to the asked one; E_FAIL when too many stills are pending.
   A still that cannot be taken otherwise is dropped without a terminal event. */
ORVALIX_EXPORT int Selvarion_Snap(OrvalixT* h, unsigned int nResolutionIndex);
/* In trigger mode (OPTION_TRIGGER 1) asks for nNumber frames, 0xFFFF meaning without limit, 0 to stop.
   E_UNEXPECTED when not streaming or not in trigger mode; E_INVALIDARG above 1 on cameras that take
   single triggers only (MFLAG_TRIGGER_SINGLE). */
ORVALIX_EXPORT int Selvarion_Trigger(OrvalixT* h, unsigned short nNumber);
/* Drops the images waiting to be pulled. S_OK (on cameras with MFLAG_HW_AE the result of the
   camera request that resets its auto exposure). */
ORVALIX_EXPORT int Selvarion_Flush(OrvalixT* h);
/* Stops the stream if it runs and frees the camera; the handle is invalid afterwards. A null handle
   is ignored. From one of this camera's own callbacks the camera is freed once the callback has
   returned. */
ORVALIX_EXPORT void Selvarion_Close(OrvalixT* h);
/* PullImageWithRowPitch with row pitch 0 (packed rows). */
ORVALIX_EXPORT int Selvarion_PullImage(OrvalixT* h, void* pImage, int nBits, unsigned int* pW, unsigned int* pH);
/* Takes the next video image in pull mode into pImage (see "Images"). nBits: 24 or 32 with
   OUTFMT_RGB24/RGB32, 48 with OUTFMT_RGB48, 16 with OUTFMT_GREY16, 8 with any (grey); raw mode
   (OPTION_RAW) ignores nBits. nRowPitch: bytes between rows, 0 for packed rows. The buffer must hold
   height rows of that pitch. A null pImage with both pW and pH set only reports the size of the next
   image. E_INVALIDARG for a bits value the output format does not give, or a null pImage with pW or
   pH null; E_FAIL when no image waits; E_OUTOFMEMORY when nRowPitch is non-zero and shorter than a
   packed row (the image is consumed). */
ORVALIX_EXPORT int Selvarion_PullImageWithRowPitch(OrvalixT* h, void* pImage, int nBits, int nRowPitch,
                                                   unsigned int* pW, unsigned int* pH);
/* PullStillImageWithRowPitch with row pitch 0 (packed rows). */
ORVALIX_EXPORT int Selvarion_PullStillImage(OrvalixT* h, void* pImage, int nBits, unsigned int* pW, unsigned int* pH);
/* As PullImageWithRowPitch for the next still image (after EVENT_STILLIMAGE). */
ORVALIX_EXPORT int Selvarion_PullStillImageWithRowPitch(OrvalixT* h, void* pImage, int nBits, int nRowPitch,
                                                        unsigned int* pW, unsigned int* pH);
/* bEnable non-zero: the pull queue keeps only the newest image. Allowed at any time; S_OK. */
ORVALIX_EXPORT int Selvarion_put_RealTime(OrvalixT* h, int bEnable);
/* Reads the real-time flag (0 or 1). E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_RealTime(OrvalixT* h, int* bEnable);
/* Frames counted (nFrame) over the last measuring time (nTime, milliseconds) and frames since the
   start (nTotalFrame); frame rate = nFrame * 1000 / nTime. Null pointers are skipped; E_POINTER when
   all three are null. */
ORVALIX_EXPORT int Selvarion_get_FrameRate(OrvalixT* h, unsigned int* nFrame, unsigned int* nTime,
                                           unsigned int* nTotalFrame);

/* ---- Size, region, speed and format ------------------------------------------------------------------ */
/* Selects the video resolution of this width and height (nH 0: the first of that width).
   E_INVALIDARG when no resolution matches; E_UNEXPECTED while streaming. */
ORVALIX_EXPORT int Selvarion_put_Size(OrvalixT* h, int nW, int nH);
/* Width and height of the current video resolution. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_Size(OrvalixT* h, int* pW, int* pH);
/* Selects video resolution nIndex (0 to get_ResolutionNumber - 1) and clears the region of interest.
   E_INVALIDARG for an index out of range; E_UNEXPECTED while streaming (the same index: S_OK). */
ORVALIX_EXPORT int Selvarion_put_eSize(OrvalixT* h, unsigned int nIndex);
/* Index of the current video resolution. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_eSize(OrvalixT* h, unsigned int* pIndex);
/* Number of video resolutions (1 to 16), as the result. */
ORVALIX_EXPORT int Selvarion_get_ResolutionNumber(OrvalixT* h);
/* Width and height of video resolution nIndex. E_INVALIDARG for an index out of range. */
ORVALIX_EXPORT int Selvarion_get_Resolution(OrvalixT* h, unsigned int nIndex, int* pW, int* pH);
/* Binning ratio pNum / pDen of video resolution nIndex against the full frame. E_INVALIDARG for an
   index out of range. */
ORVALIX_EXPORT int Selvarion_get_ResolutionRatio(OrvalixT* h, unsigned int nIndex, int* pNum, int* pDen);
/* Width and height of still resolution nIndex. E_INVALIDARG for an index out of range; E_NOTIMPL
   when the camera has no still interface. */
ORVALIX_EXPORT int Selvarion_get_StillResolution(OrvalixT* h, unsigned int nIndex, int* pW, int* pH);
/* Number of still resolutions (0 when the camera takes no stills), as the result. */
ORVALIX_EXPORT int Selvarion_get_StillResolutionNumber(OrvalixT* h);
/* Region of interest in pixels of the current resolution, top row first; all four even, width and
   height at least 16 and inside the frame; (0, 0, 0, 0) or the whole frame switches it off. While
   streaming the stream restarts. E_INVALIDARG for a region out of range; RPC_E_WRONG_THREAD on this
   camera's own streaming threads; E_FAIL when the restart fails. */
ORVALIX_EXPORT int Selvarion_put_Roi(OrvalixT* h, unsigned int nX, unsigned int nY, unsigned int nW, unsigned int nH);
/* The region of interest (the whole frame when none is set). Null pointers are skipped. */
ORVALIX_EXPORT int Selvarion_get_Roi(OrvalixT* h, unsigned int* pX, unsigned int* pY, unsigned int* pW,
                                     unsigned int* pH);
/* Not supported: E_NOTIMPL. */
ORVALIX_EXPORT int Selvarion_put_RoiMode(OrvalixT* h, int a, int b, int c);
/* Not supported: E_NOTIMPL. */
ORVALIX_EXPORT int Selvarion_get_RoiMode(OrvalixT* h, int* a, int* b, int* c);
/* Readout speed level 0 to get_MaxSpeed (above: the maximum). Some boards restart the stream.
   E_UNEXPECTED when the camera has no speed setting; RPC_E_WRONG_THREAD on this camera's own streaming
   threads when a restart is needed; E_FAIL when the restart fails. */
ORVALIX_EXPORT int Selvarion_put_Speed(OrvalixT* h, unsigned short nSpeed);
/* The current speed level. E_UNEXPECTED without a speed setting; E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_Speed(OrvalixT* h, unsigned short* pSpeed);
/* Highest speed level (0: no speed setting), as the result. */
ORVALIX_EXPORT int Selvarion_get_MaxSpeed(OrvalixT* h);
/* Highest sample depth of the sensor: 8, 10, 12, 14 or 16, as the result. */
ORVALIX_EXPORT int Selvarion_get_MaxBitDepth(OrvalixT* h);
/* S_OK for a monochrome camera, S_FALSE for a colour one. */
ORVALIX_EXPORT int Selvarion_get_MonoMode(OrvalixT* h);
/* FourCC of the raw samples (a Bayer order such as 'GBRG', or 'YYYY' for mono) and bits per pixel
   of the current pixel format. E_UNEXPECTED when the Bayer order is not known yet. */
ORVALIX_EXPORT int Selvarion_get_RawFormat(OrvalixT* h, unsigned int* pFourCC, unsigned int* pBits);
/* Pixel size in micrometres at resolution nIndex (binned resolutions have larger pixels).
   E_INVALIDARG for an index out of range; E_POINTER when both pointers are null. */
ORVALIX_EXPORT int Selvarion_get_PixelSize(OrvalixT* h, unsigned int nIndex, float* pX, float* pY);

/* ---- Exposure and gain ------------------------------------------------------------------------------- */
/* Reads the auto-exposure switch (0 or 1). E_POINTER for a null pointer; E_UNEXPECTED without a
   pipeline (the camera was never started). */
ORVALIX_EXPORT int Selvarion_get_AutoExpoEnable(OrvalixT* h, int* bEnable);
/* Switches auto exposure on (non-zero) or off. E_UNEXPECTED without a pipeline. */
ORVALIX_EXPORT int Selvarion_put_AutoExpoEnable(OrvalixT* h, int bEnable);
/* Reads the auto-exposure brightness target (16 to 220). E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_AutoExpoTarget(OrvalixT* h, unsigned short* pTarget);
/* Auto-exposure brightness target, 16 to 220 (mean 8-bit level). E_INVALIDARG outside that range. */
ORVALIX_EXPORT int Selvarion_put_AutoExpoTarget(OrvalixT* h, unsigned short nTarget);
/* Upper limits of auto exposure: time in microseconds and gain in percent (100 = 1x); 0 means no
   limit, values beyond the sensor's maxima become those maxima. S_OK. */
ORVALIX_EXPORT int Selvarion_put_MaxAutoExpoTimeAGain(OrvalixT* h, unsigned int nMaxTime, unsigned short nMaxGain);
/* Current exposure time in microseconds. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_ExpoTime(OrvalixT* h, unsigned int* pTime);
/* Exposure time in microseconds, within get_ExpTimeRange. E_INVALIDARG outside the range; reports
   EVENT_EXPOSURE. */
ORVALIX_EXPORT int Selvarion_put_ExpoTime(OrvalixT* h, unsigned int nTime);
/* Minimum, maximum and default exposure time of the sensor, in microseconds. */
ORVALIX_EXPORT int Selvarion_get_ExpTimeRange(OrvalixT* h, unsigned int* pMin, unsigned int* pMax,
                                              unsigned int* pDef);
/* Current analogue gain in percent (100 = 1x). E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_ExpoAGain(OrvalixT* h, unsigned short* pGain);
/* Analogue gain in percent (100 = 1x), within get_ExpoAGainRange. E_INVALIDARG outside the range;
   reports EVENT_EXPOSURE. */
ORVALIX_EXPORT int Selvarion_put_ExpoAGain(OrvalixT* h, unsigned short nGain);
/* Minimum, maximum and default gain in percent (100 = 1x). */
ORVALIX_EXPORT int Selvarion_get_ExpoAGainRange(OrvalixT* h, unsigned short* pMin, unsigned short* pMax,
                                                unsigned short* pDef);
/* pfn(pCtx) is called after each exposure or gain change (by the application or auto exposure);
   null switches it off. Starting in pull mode forgets it. S_OK. */
ORVALIX_EXPORT int Selvarion_put_ExpoCallback(OrvalixT* h, OrvalixExpoCallback pfn, void* pCtx);

/* ---- White balance, black balance and colour --------------------------------------------------------- */
/* White balance as colour temperature 2000 to 15000 (kelvin) and tint 200 to 2500.
   E_NOTIMPL on a mono camera or one opened in RGB-gain mode; E_INVALIDARG outside the ranges. */
ORVALIX_EXPORT int Selvarion_put_TempTint(OrvalixT* h, int nTemp, int nTint);
/* Reads temperature and tint (either pointer may be null, not both: E_POINTER). E_NOTIMPL on a mono
   camera or in RGB-gain mode. */
ORVALIX_EXPORT int Selvarion_get_TempTint(OrvalixT* h, int* pTemp, int* pTint);
/* One-push white balance in temperature/tint mode: the result goes to pfn(nTemp, nTint, pCtx) from a
   pipeline thread. E_UNEXPECTED when not streaming; E_NOTIMPL on a mono camera or in RGB-gain mode. */
ORVALIX_EXPORT int Selvarion_AwbOnePush(OrvalixT* h, OrvalixTempTintCallback pfn, void* pCtx);
/* One-push white balance in RGB-gain mode: the three gains go to pfn(aGain, pCtx) from a pipeline
   thread. E_UNEXPECTED when not streaming; E_NOTIMPL in temperature/tint mode. */
ORVALIX_EXPORT int Selvarion_AwbInit(OrvalixT* h, OrvalixWhiteBalanceCallback pfn, void* pCtx);
/* RGB-gain white balance: red, green, blue each -127 to 127 (0 = unity; values outside are limited).
   E_NOTIMPL on a mono camera or in temperature/tint mode; E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_put_WhiteBalanceGain(OrvalixT* h, const int aGain[3]);
/* Reads the three RGB gains (-127 to 127). E_NOTIMPL on a mono camera or in temperature/tint mode. */
ORVALIX_EXPORT int Selvarion_get_WhiteBalanceGain(OrvalixT* h, int aGain[3]);
/* Black levels to subtract from red, green, blue: 0 to 255 for 8-bit samples, else up to the maximum
   of get_MaxBitDepth (1023, 4095, 16383, 65535). On a mono camera the three must be equal.
   E_INVALIDARG otherwise; E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_put_BlackBalance(OrvalixT* h, const unsigned short aSub[3]);
/* Reads the three black levels. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_BlackBalance(OrvalixT* h, unsigned short aSub[3]);
/* One-push black balance: the three levels go to pfn(aSub, pCtx) from a pipeline thread. E_UNEXPECTED
   when not streaming. */
ORVALIX_EXPORT int Selvarion_AbbOnePush(OrvalixT* h, OrvalixBlackBalanceCallback pfn, void* pCtx);
/* Hue shift -180 to 180 degrees. E_NOTIMPL on a mono camera; E_INVALIDARG outside the range. */
ORVALIX_EXPORT int Selvarion_put_Hue(OrvalixT* h, int nValue);
/* Reads the hue shift. E_NOTIMPL on a mono camera; E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_Hue(OrvalixT* h, int* pValue);
/* Saturation 0 to 255, 128 neutral. E_NOTIMPL on a mono camera; E_INVALIDARG outside the range. */
ORVALIX_EXPORT int Selvarion_put_Saturation(OrvalixT* h, int nValue);
/* Reads the saturation. E_NOTIMPL on a mono camera; E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_Saturation(OrvalixT* h, int* pValue);
/* Brightness -64 to 64, 0 neutral. E_NOTIMPL on a mono camera; E_INVALIDARG outside the range. */
ORVALIX_EXPORT int Selvarion_put_Brightness(OrvalixT* h, int nValue);
/* Reads the brightness. E_NOTIMPL on a mono camera; E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_Brightness(OrvalixT* h, int* pValue);
/* Contrast -100 to 100, 0 neutral. E_INVALIDARG outside the range. */
ORVALIX_EXPORT int Selvarion_put_Contrast(OrvalixT* h, int nValue);
/* Reads the contrast. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_Contrast(OrvalixT* h, int* pValue);
/* Gamma 20 to 180 in hundredths (100 = linear). E_INVALIDARG outside the range. */
ORVALIX_EXPORT int Selvarion_put_Gamma(OrvalixT* h, int nValue);
/* Reads the gamma. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_Gamma(OrvalixT* h, int* pValue);
/* Non-zero: colour camera delivers grey images. Reports EVENT_CHROME. E_NOTIMPL on a mono camera. */
ORVALIX_EXPORT int Selvarion_put_Chrome(OrvalixT* h, int bChrome);
/* Reads the grey switch; a mono camera reports 1 with S_FALSE. */
ORVALIX_EXPORT int Selvarion_get_Chrome(OrvalixT* h, int* bChrome);
/* pfn(pCtx) is called after each put_Chrome; null switches it off. S_OK. */
ORVALIX_EXPORT int Selvarion_put_ChromeCallback(OrvalixT* h, OrvalixChromeCallback pfn, void* pCtx);
/* 3 x 3 colour matrix, row-major (identity is neutral), used while OPTION_COLORMATRIX is on. S_OK. */
ORVALIX_EXPORT int Selvarion_put_ColorMatrix(OrvalixT* h, const double aMatrix[9]);
/* Camera-side white-balance gains for red, green, blue, used while OPTION_WBGAIN is on.
   E_NOTIMPL on a mono camera; E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_put_InitWBGain(OrvalixT* h, const unsigned short aGain[3]);
/* pfn replaces the library's demosaic: it receives each raw frame and writes the RGB image (same
   arguments as deBayer) on a pipeline thread; null restores the library's own. S_OK. */
ORVALIX_EXPORT int Selvarion_put_Demosaic(OrvalixT* h, OrvalixDemosaicCallback pfn, void* pCtx);

/* ---- Tone, levels and geometry ----------------------------------------------------------------------- */
/* Input level range low..high (0 to 255) for red, green, blue and luminance. E_POINTER for a null
   pointer. */
ORVALIX_EXPORT int Selvarion_put_LevelRange(OrvalixT* h, const unsigned short aLow[4], const unsigned short aHigh[4]);
/* Reads the four low and four high levels. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_LevelRange(OrvalixT* h, unsigned short aLow[4], unsigned short aHigh[4]);
/* Sets the level range once from the next image. E_UNEXPECTED when not streaming. */
ORVALIX_EXPORT int Selvarion_LevelRangeAuto(OrvalixT* h);
/* Asks for the histogram of the next image: pfn(aHistY, aHistR, aHistG, aHistB, pCtx), four arrays of
   256 floats, called once from a pipeline thread. E_UNEXPECTED when not streaming. */
ORVALIX_EXPORT int Selvarion_GetHistogram(OrvalixT* h, OrvalixHistogramCallback pfn, void* pCtx);
/* Tone curve used while OPTION_CURVE is on: pCurve8 of 256 entries for 8-bit output, pCurve16 of
   1 << get_MaxBitDepth entries for deeper output; either may be null (built-in curve). The tables
   are copied: the caller may free them on return. S_OK. */
ORVALIX_EXPORT int Selvarion_put_Curve(OrvalixT* h, const unsigned char* pCurve8, const unsigned short* pCurve16);
/* Linear table used while OPTION_LINEAR is on: pLinear8 of 256 entries, pLinear16 of
   1 << get_MaxBitDepth entries; either may be null. The tables are copied. S_OK. */
ORVALIX_EXPORT int Selvarion_put_Linear(OrvalixT* h, const unsigned char* pLinear8, const unsigned short* pLinear16);
/* Mirrors the image left to right (non-zero) or not. */
ORVALIX_EXPORT int Selvarion_put_HFlip(OrvalixT* h, int bFlip);
/* Reads the horizontal flip (0 or 1). E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_HFlip(OrvalixT* h, int* bFlip);
/* Turns the image upside down (non-zero) or not. */
ORVALIX_EXPORT int Selvarion_put_VFlip(OrvalixT* h, int bFlip);
/* Reads the vertical flip (0 or 1). E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_VFlip(OrvalixT* h, int* bFlip);
/* Delivers the negative image (non-zero) or not. */
ORVALIX_EXPORT int Selvarion_put_Negative(OrvalixT* h, int bNegative);
/* Reads the negative switch (0 or 1). E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_Negative(OrvalixT* h, int* bNegative);

/* ---- Measuring rectangles (auto exposure, white balance, black balance) ------------------------------ */
/* Rectangle that auto exposure measures, in pixels of the output image, top row first, right and
   bottom exclusive. E_INVALIDARG for a null pointer or a rectangle outside the image (left >= right,
   top >= bottom, top 0, right at or past the width, bottom past the height). */
ORVALIX_EXPORT int Selvarion_put_AEAuxRect(OrvalixT* h, const RECT* pRect);
/* Reads the auto-exposure rectangle. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_AEAuxRect(OrvalixT* h, RECT* pRect);
/* Rectangle that the one-push white balance measures; as put_AEAuxRect. */
ORVALIX_EXPORT int Selvarion_put_AWBAuxRect(OrvalixT* h, const RECT* pRect);
/* Reads the white-balance rectangle. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_AWBAuxRect(OrvalixT* h, RECT* pRect);
/* Rectangle that the one-push black balance measures; as put_AEAuxRect. */
ORVALIX_EXPORT int Selvarion_put_ABBAuxRect(OrvalixT* h, const RECT* pRect);
/* Reads the black-balance rectangle. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_ABBAuxRect(OrvalixT* h, RECT* pRect);

/* ---- Vignetting, flat field and dark field ----------------------------------------------------------- */
/* Switches vignetting correction on (non-zero) or off. */
ORVALIX_EXPORT int Selvarion_put_VignetEnable(OrvalixT* h, int bEnable);
/* Reads the vignetting switch. E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_VignetEnable(OrvalixT* h, int* bEnable);
/* Vignetting amount in degrees (the strength of the fall-off). */
ORVALIX_EXPORT int Selvarion_put_VignetAmountInt(OrvalixT* h, int nAmount);
/* Reads the vignetting amount in degrees. */
ORVALIX_EXPORT int Selvarion_get_VignetAmountInt(OrvalixT* h, int* pAmount);
/* Vignetting midpoint in percent of the image radius. */
ORVALIX_EXPORT int Selvarion_put_VignetMidPointInt(OrvalixT* h, int nMidPoint);
/* Reads the vignetting midpoint in percent. */
ORVALIX_EXPORT int Selvarion_get_VignetMidPointInt(OrvalixT* h, int* pMidPoint);
/* Takes the next images as the flat field (reports EVENT_FFC when done). E_UNEXPECTED when not
   streaming. */
ORVALIX_EXPORT int Selvarion_FfcOnePush(OrvalixT* h);
/* Takes the next images as the dark field (reports EVENT_DFC when done). E_UNEXPECTED when not
   streaming. */
ORVALIX_EXPORT int Selvarion_DfcOnePush(OrvalixT* h);

/* ---- Hardware access --------------------------------------------------------------------------------- */
/* Reads nLen bytes at EEPROM address nAddr into pBuffer; returns the bytes read (0 or more) or a
   result code. E_POINTER for a null buffer; E_INVALIDARG for nLen 0 or an address or length above
   0xFFFF; E_UNEXPECTED when the device cannot be opened; E_NOTIMPL or E_FAIL when the transfer fails. */
ORVALIX_EXPORT int Selvarion_read_EEPROM(OrvalixT* h, unsigned int nAddr, unsigned char* pBuffer, unsigned int nLen);
/* Writes nLen bytes from pBuffer at EEPROM address nAddr; returns the bytes written or a result
   code, as read_EEPROM. */
ORVALIX_EXPORT int Selvarion_write_EEPROM(OrvalixT* h, unsigned int nAddr, const unsigned char* pBuffer,
                                          unsigned int nLen);
/* Reads up to nLen bytes (at most 0xFFFF) from the camera's serial port; returns the bytes read or a
   result code as read_EEPROM (nLen 0 is allowed). */
ORVALIX_EXPORT int Selvarion_read_UART(OrvalixT* h, unsigned char* pBuffer, unsigned int nLen);
/* Writes nLen bytes (at most 0xFFFF) to the camera's serial port; returns the bytes written or a
   result code as read_UART. */
ORVALIX_EXPORT int Selvarion_write_UART(OrvalixT* h, const unsigned char* pBuffer, unsigned int nLen);
/* LED nLed: state 0 off, 1 on, 2 blinking with period nPeriod milliseconds (at least 500).
   E_UNEXPECTED when the device cannot be opened. */
ORVALIX_EXPORT int Selvarion_put_LEDState(OrvalixT* h, unsigned short nLed, unsigned short nState,
                                          unsigned short nPeriod);
/* Guide pulse on the ST4 port: nDirect 0 to 3 (the four guide lines) for nDuration
   milliseconds (not 0), or 4 to stop. E_INVALIDARG otherwise; E_FAIL when the transfer fails. */
ORVALIX_EXPORT int Selvarion_ST4PlusGuide(OrvalixT* h, unsigned int nDirect, unsigned int nDuration);
/* S_OK while a guide pulse runs, S_FALSE otherwise (also when the camera cannot be reached). */
ORVALIX_EXPORT int Selvarion_ST4PlusGuideState(OrvalixT* h);
/* Sensor temperature in tenths of a degree Celsius. E_NOTIMPL without a temperature sensor. */
ORVALIX_EXPORT int Selvarion_get_Temperature(OrvalixT* h, short* pTemperature);
/* Cooler target in tenths of a degree Celsius, -300 to 300. E_NOTIMPL without a cooler;
   E_INVALIDARG outside the range; E_UNEXPECTED when the device cannot be opened. */
ORVALIX_EXPORT int Selvarion_put_Temperature(OrvalixT* h, short nTemperature);
/* Number of fan levels above off, as the result; E_NOTIMPL's value without a fan. */
ORVALIX_EXPORT int Selvarion_get_FanMaxSpeed(OrvalixT* h);
/* Reserved: no camera has IoControl entries, so E_INVALIDARG. */
ORVALIX_EXPORT int Selvarion_IoControl(OrvalixT* h, unsigned int nIndex, unsigned int nType, int nIn, int* pOut);
/* Mains frequency the exposure avoids flicker of: 0 60 Hz, 1 50 Hz, 2 direct current (none).
   E_NOTIMPL without flicker control; E_INVALIDARG above 2. */
ORVALIX_EXPORT int Selvarion_put_HZ(OrvalixT* h, int nHZ);
/* Reads the flicker setting (0, 1 or 2). E_NOTIMPL without flicker control. */
ORVALIX_EXPORT int Selvarion_get_HZ(OrvalixT* h, int* pHZ);
/* Bin (0) or skip (1) readout. While streaming the stream restarts and the restart's result is
   returned (RPC_E_WRONG_THREAD on this camera's own streaming threads, E_FAIL when it fails).
   E_NOTIMPL without bin/skip readout. */
ORVALIX_EXPORT int Selvarion_put_Mode(OrvalixT* h, int bSkip);
/* Reads the bin/skip mode. E_NOTIMPL without bin/skip readout; E_POINTER for a null pointer. */
ORVALIX_EXPORT int Selvarion_get_Mode(OrvalixT* h, int* bSkip);

/* ---- Device information ------------------------------------------------------------------------------ */
/* Serial number: writes ORVALIX_SERIAL_LEN (32) bytes, the zero-terminated text. E_POINTER for a null
   buffer; E_UNEXPECTED when the device cannot be opened; E_FAIL when the factory data has none. */
ORVALIX_EXPORT int Selvarion_get_SerialNumber(OrvalixT* h, char sn[32]);
/* Firmware version text: writes at most 16 bytes; a 16-byte answer is handed out as 15 characters
   and a zero. E_POINTER for a null buffer; E_UNEXPECTED when the device cannot be opened; E_FAIL
   when the transfer fails. */
ORVALIX_EXPORT int Selvarion_get_FwVersion(OrvalixT* h, char fwver[16]);
/* Hardware version text, as get_FwVersion (at most 16 bytes). */
ORVALIX_EXPORT int Selvarion_get_HwVersion(OrvalixT* h, char hwver[16]);
/* FPGA version text: writes at most 16 bytes with the zero. E_NOTIMPL on cameras without an FPGA. */
ORVALIX_EXPORT int Selvarion_get_FpgaVersion(OrvalixT* h, char fpgaver[16]);
/* Production date "YYYYMMDD" from the serial number: writes 9 bytes (8 digits and a zero).
   Result codes as get_SerialNumber. */
ORVALIX_EXPORT int Selvarion_get_ProductionDate(OrvalixT* h, char pdate[9]);
/* USB device revision (bcdDevice). E_POINTER for a null pointer; E_UNEXPECTED when the device cannot
   be opened. */
ORVALIX_EXPORT int Selvarion_get_Revision(OrvalixT* h, unsigned short* pRevision);
/* Fields per frame (1, or 2 on interlaced CCD cameras), as the result. */
ORVALIX_EXPORT int Selvarion_get_Field(OrvalixT* h);

/* ---- Options ----------------------------------------------------------------------------------------- */
/* Sets option nOption (OPTION_*) to nValue; the ranges are listed with the OPTION_ codes above.
   E_INVALIDARG for an unknown code or a value out of range; E_NOTIMPL when the camera lacks the
   feature; E_UNEXPECTED for options that cannot change while streaming; options that restart the
   stream give RPC_E_WRONG_THREAD on this camera's own streaming threads and E_FAIL when the restart
   fails. */
ORVALIX_EXPORT int Selvarion_put_Option(OrvalixT* h, unsigned int nOption, int nValue);
/* Reads option nOption. E_POINTER for a null pointer; E_INVALIDARG for an unknown code; E_NOTIMPL
   when the camera lacks the feature. */
ORVALIX_EXPORT int Selvarion_get_Option(OrvalixT* h, unsigned int nOption, int* pValue);
#ifdef __cplusplus
}

/* ---- the Orvalix_ set: C++ linkage, each exactly as its Selvarion_ twin above ------------------- */
/* Functions without a camera */
ORVALIX_EXPORT const char* Orvalix_Version(void);
ORVALIX_EXPORT unsigned int Orvalix_EnumV2(OrvalixInstV2* pInst);
ORVALIX_EXPORT unsigned int Orvalix_Enum(OrvalixInst* pInst);
ORVALIX_EXPORT OrvalixT* Orvalix_Open(const char* pId);
ORVALIX_EXPORT OrvalixT* Orvalix_OpenByIndex(unsigned int nIndex);
ORVALIX_EXPORT void Orvalix_HotPlug(OrvalixHotplugCallback pfn, void* pCtx);
ORVALIX_EXPORT int Orvalix_InitOcl(void);
ORVALIX_EXPORT void Orvalix_deBayer(unsigned int nFourCC, int nW, int nH, const void* pInput, void* pOutput,
                                    unsigned char nBitDepth);
ORVALIX_EXPORT double Orvalix_calc_ClarityFactor(const void* pImage, int nBits, unsigned int nW, unsigned int nH);

/* Streaming and images */
ORVALIX_EXPORT int Orvalix_StartPushMode(OrvalixT* h, OrvalixPushCallback pfn, void* pCtx);
ORVALIX_EXPORT int Orvalix_StartPullModeWithCallback(OrvalixT* h, OrvalixEventCallback pfn, void* pCtx);
ORVALIX_EXPORT int Orvalix_StartOclWithSharedTexture(OrvalixT* h, const OrvalixOclWithSharedTexture* pTex,
                                                     OrvalixEventCallback pfn, void* pCtx);
ORVALIX_EXPORT int Orvalix_Stop(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_Pause(OrvalixT* h, int bPause);
ORVALIX_EXPORT int Orvalix_Snap(OrvalixT* h, unsigned int nResolutionIndex);
ORVALIX_EXPORT int Orvalix_Trigger(OrvalixT* h, unsigned short nNumber);
ORVALIX_EXPORT int Orvalix_Flush(OrvalixT* h);
ORVALIX_EXPORT void Orvalix_Close(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_PullImage(OrvalixT* h, void* pImage, int nBits, unsigned int* pW, unsigned int* pH);
ORVALIX_EXPORT int Orvalix_PullImageWithRowPitch(OrvalixT* h, void* pImage, int nBits, int nRowPitch,
                                                 unsigned int* pW, unsigned int* pH);
ORVALIX_EXPORT int Orvalix_PullStillImage(OrvalixT* h, void* pImage, int nBits, unsigned int* pW, unsigned int* pH);
ORVALIX_EXPORT int Orvalix_PullStillImageWithRowPitch(OrvalixT* h, void* pImage, int nBits, int nRowPitch,
                                                      unsigned int* pW, unsigned int* pH);
ORVALIX_EXPORT int Orvalix_put_RealTime(OrvalixT* h, int bEnable);
ORVALIX_EXPORT int Orvalix_get_RealTime(OrvalixT* h, int* bEnable);
ORVALIX_EXPORT int Orvalix_get_FrameRate(OrvalixT* h, unsigned int* nFrame, unsigned int* nTime,
                                         unsigned int* nTotalFrame);

/* Size, region, speed and format */
ORVALIX_EXPORT int Orvalix_put_Size(OrvalixT* h, int nW, int nH);
ORVALIX_EXPORT int Orvalix_get_Size(OrvalixT* h, int* pW, int* pH);
ORVALIX_EXPORT int Orvalix_put_eSize(OrvalixT* h, unsigned int nIndex);
ORVALIX_EXPORT int Orvalix_get_eSize(OrvalixT* h, unsigned int* pIndex);
ORVALIX_EXPORT int Orvalix_get_ResolutionNumber(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_get_Resolution(OrvalixT* h, unsigned int nIndex, int* pW, int* pH);
ORVALIX_EXPORT int Orvalix_get_ResolutionRatio(OrvalixT* h, unsigned int nIndex, int* pNum, int* pDen);
ORVALIX_EXPORT int Orvalix_get_StillResolution(OrvalixT* h, unsigned int nIndex, int* pW, int* pH);
ORVALIX_EXPORT int Orvalix_get_StillResolutionNumber(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_put_Roi(OrvalixT* h, unsigned int nX, unsigned int nY, unsigned int nW, unsigned int nH);
ORVALIX_EXPORT int Orvalix_get_Roi(OrvalixT* h, unsigned int* pX, unsigned int* pY, unsigned int* pW,
                                   unsigned int* pH);
ORVALIX_EXPORT int Orvalix_put_RoiMode(OrvalixT* h, int a, int b, int c);
ORVALIX_EXPORT int Orvalix_get_RoiMode(OrvalixT* h, int* a, int* b, int* c);
ORVALIX_EXPORT int Orvalix_put_Speed(OrvalixT* h, unsigned short nSpeed);
ORVALIX_EXPORT int Orvalix_get_Speed(OrvalixT* h, unsigned short* pSpeed);
ORVALIX_EXPORT int Orvalix_get_MaxSpeed(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_get_MaxBitDepth(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_get_MonoMode(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_get_RawFormat(OrvalixT* h, unsigned int* pFourCC, unsigned int* pBits);
ORVALIX_EXPORT int Orvalix_get_PixelSize(OrvalixT* h, unsigned int nIndex, float* pX, float* pY);

/* Exposure and gain */
ORVALIX_EXPORT int Orvalix_get_AutoExpoEnable(OrvalixT* h, int* bEnable);
ORVALIX_EXPORT int Orvalix_put_AutoExpoEnable(OrvalixT* h, int bEnable);
ORVALIX_EXPORT int Orvalix_get_AutoExpoTarget(OrvalixT* h, unsigned short* pTarget);
ORVALIX_EXPORT int Orvalix_put_AutoExpoTarget(OrvalixT* h, unsigned short nTarget);
ORVALIX_EXPORT int Orvalix_put_MaxAutoExpoTimeAGain(OrvalixT* h, unsigned int nMaxTime, unsigned short nMaxGain);
ORVALIX_EXPORT int Orvalix_get_ExpoTime(OrvalixT* h, unsigned int* pTime);
ORVALIX_EXPORT int Orvalix_put_ExpoTime(OrvalixT* h, unsigned int nTime);
ORVALIX_EXPORT int Orvalix_get_ExpTimeRange(OrvalixT* h, unsigned int* pMin, unsigned int* pMax, unsigned int* pDef);
ORVALIX_EXPORT int Orvalix_get_ExpoAGain(OrvalixT* h, unsigned short* pGain);
ORVALIX_EXPORT int Orvalix_put_ExpoAGain(OrvalixT* h, unsigned short nGain);
ORVALIX_EXPORT int Orvalix_get_ExpoAGainRange(OrvalixT* h, unsigned short* pMin, unsigned short* pMax,
                                              unsigned short* pDef);
ORVALIX_EXPORT int Orvalix_put_ExpoCallback(OrvalixT* h, OrvalixExpoCallback pfn, void* pCtx);

/* White balance, black balance and colour */
ORVALIX_EXPORT int Orvalix_put_TempTint(OrvalixT* h, int nTemp, int nTint);
ORVALIX_EXPORT int Orvalix_get_TempTint(OrvalixT* h, int* pTemp, int* pTint);
ORVALIX_EXPORT int Orvalix_AwbOnePush(OrvalixT* h, OrvalixTempTintCallback pfn, void* pCtx);
ORVALIX_EXPORT int Orvalix_AwbInit(OrvalixT* h, OrvalixWhiteBalanceCallback pfn, void* pCtx);
ORVALIX_EXPORT int Orvalix_put_WhiteBalanceGain(OrvalixT* h, const int aGain[3]);
ORVALIX_EXPORT int Orvalix_get_WhiteBalanceGain(OrvalixT* h, int aGain[3]);
ORVALIX_EXPORT int Orvalix_put_BlackBalance(OrvalixT* h, const unsigned short aSub[3]);
ORVALIX_EXPORT int Orvalix_get_BlackBalance(OrvalixT* h, unsigned short aSub[3]);
ORVALIX_EXPORT int Orvalix_AbbOnePush(OrvalixT* h, OrvalixBlackBalanceCallback pfn, void* pCtx);
ORVALIX_EXPORT int Orvalix_put_Hue(OrvalixT* h, int nValue);
ORVALIX_EXPORT int Orvalix_get_Hue(OrvalixT* h, int* pValue);
ORVALIX_EXPORT int Orvalix_put_Saturation(OrvalixT* h, int nValue);
ORVALIX_EXPORT int Orvalix_get_Saturation(OrvalixT* h, int* pValue);
ORVALIX_EXPORT int Orvalix_put_Brightness(OrvalixT* h, int nValue);
ORVALIX_EXPORT int Orvalix_get_Brightness(OrvalixT* h, int* pValue);
ORVALIX_EXPORT int Orvalix_put_Contrast(OrvalixT* h, int nValue);
ORVALIX_EXPORT int Orvalix_get_Contrast(OrvalixT* h, int* pValue);
ORVALIX_EXPORT int Orvalix_put_Gamma(OrvalixT* h, int nValue);
ORVALIX_EXPORT int Orvalix_get_Gamma(OrvalixT* h, int* pValue);
ORVALIX_EXPORT int Orvalix_put_Chrome(OrvalixT* h, int bChrome);
ORVALIX_EXPORT int Orvalix_get_Chrome(OrvalixT* h, int* bChrome);
ORVALIX_EXPORT int Orvalix_put_ChromeCallback(OrvalixT* h, OrvalixChromeCallback pfn, void* pCtx);
ORVALIX_EXPORT int Orvalix_put_ColorMatrix(OrvalixT* h, const double aMatrix[9]);
ORVALIX_EXPORT int Orvalix_put_InitWBGain(OrvalixT* h, const unsigned short aGain[3]);
ORVALIX_EXPORT int Orvalix_put_Demosaic(OrvalixT* h, OrvalixDemosaicCallback pfn, void* pCtx);

/* Tone, levels and geometry */
ORVALIX_EXPORT int Orvalix_put_LevelRange(OrvalixT* h, const unsigned short aLow[4], const unsigned short aHigh[4]);
ORVALIX_EXPORT int Orvalix_get_LevelRange(OrvalixT* h, unsigned short aLow[4], unsigned short aHigh[4]);
ORVALIX_EXPORT int Orvalix_LevelRangeAuto(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_GetHistogram(OrvalixT* h, OrvalixHistogramCallback pfn, void* pCtx);
ORVALIX_EXPORT int Orvalix_put_Curve(OrvalixT* h, const unsigned char* pCurve8, const unsigned short* pCurve16);
ORVALIX_EXPORT int Orvalix_put_Linear(OrvalixT* h, const unsigned char* pLinear8, const unsigned short* pLinear16);
ORVALIX_EXPORT int Orvalix_put_HFlip(OrvalixT* h, int bFlip);
ORVALIX_EXPORT int Orvalix_get_HFlip(OrvalixT* h, int* bFlip);
ORVALIX_EXPORT int Orvalix_put_VFlip(OrvalixT* h, int bFlip);
ORVALIX_EXPORT int Orvalix_get_VFlip(OrvalixT* h, int* bFlip);
ORVALIX_EXPORT int Orvalix_put_Negative(OrvalixT* h, int bNegative);
ORVALIX_EXPORT int Orvalix_get_Negative(OrvalixT* h, int* bNegative);

/* Measuring rectangles (auto exposure, white balance, black balance) */
ORVALIX_EXPORT int Orvalix_put_AEAuxRect(OrvalixT* h, const RECT* pRect);
ORVALIX_EXPORT int Orvalix_get_AEAuxRect(OrvalixT* h, RECT* pRect);
ORVALIX_EXPORT int Orvalix_put_AWBAuxRect(OrvalixT* h, const RECT* pRect);
ORVALIX_EXPORT int Orvalix_get_AWBAuxRect(OrvalixT* h, RECT* pRect);
ORVALIX_EXPORT int Orvalix_put_ABBAuxRect(OrvalixT* h, const RECT* pRect);
ORVALIX_EXPORT int Orvalix_get_ABBAuxRect(OrvalixT* h, RECT* pRect);

/* Vignetting, flat field and dark field */
ORVALIX_EXPORT int Orvalix_put_VignetEnable(OrvalixT* h, int bEnable);
ORVALIX_EXPORT int Orvalix_get_VignetEnable(OrvalixT* h, int* bEnable);
ORVALIX_EXPORT int Orvalix_put_VignetAmountInt(OrvalixT* h, int nAmount);
ORVALIX_EXPORT int Orvalix_get_VignetAmountInt(OrvalixT* h, int* pAmount);
ORVALIX_EXPORT int Orvalix_put_VignetMidPointInt(OrvalixT* h, int nMidPoint);
ORVALIX_EXPORT int Orvalix_get_VignetMidPointInt(OrvalixT* h, int* pMidPoint);
ORVALIX_EXPORT int Orvalix_FfcOnePush(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_DfcOnePush(OrvalixT* h);

/* Hardware access */
ORVALIX_EXPORT int Orvalix_read_EEPROM(OrvalixT* h, unsigned int nAddr, unsigned char* pBuffer, unsigned int nLen);
ORVALIX_EXPORT int Orvalix_write_EEPROM(OrvalixT* h, unsigned int nAddr, const unsigned char* pBuffer,
                                        unsigned int nLen);
ORVALIX_EXPORT int Orvalix_read_UART(OrvalixT* h, unsigned char* pBuffer, unsigned int nLen);
ORVALIX_EXPORT int Orvalix_write_UART(OrvalixT* h, const unsigned char* pBuffer, unsigned int nLen);
ORVALIX_EXPORT int Orvalix_put_LEDState(OrvalixT* h, unsigned short nLed, unsigned short nState,
                                        unsigned short nPeriod);
ORVALIX_EXPORT int Orvalix_ST4PlusGuide(OrvalixT* h, unsigned int nDirect, unsigned int nDuration);
ORVALIX_EXPORT int Orvalix_ST4PlusGuideState(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_get_Temperature(OrvalixT* h, short* pTemperature);
ORVALIX_EXPORT int Orvalix_put_Temperature(OrvalixT* h, short nTemperature);
ORVALIX_EXPORT int Orvalix_get_FanMaxSpeed(OrvalixT* h);
ORVALIX_EXPORT int Orvalix_IoControl(OrvalixT* h, unsigned int nIndex, unsigned int nType, int nIn, int* pOut);
ORVALIX_EXPORT int Orvalix_put_HZ(OrvalixT* h, int nHZ);
ORVALIX_EXPORT int Orvalix_get_HZ(OrvalixT* h, int* pHZ);
ORVALIX_EXPORT int Orvalix_put_Mode(OrvalixT* h, int bSkip);
ORVALIX_EXPORT int Orvalix_get_Mode(OrvalixT* h, int* bSkip);

/* Device information */
ORVALIX_EXPORT int Orvalix_get_SerialNumber(OrvalixT* h, char sn[32]);
ORVALIX_EXPORT int Orvalix_get_FwVersion(OrvalixT* h, char fwver[16]);
ORVALIX_EXPORT int Orvalix_get_HwVersion(OrvalixT* h, char hwver[16]);
ORVALIX_EXPORT int Orvalix_get_FpgaVersion(OrvalixT* h, char fpgaver[16]);
ORVALIX_EXPORT int Orvalix_get_ProductionDate(OrvalixT* h, char pdate[9]);
ORVALIX_EXPORT int Orvalix_get_Revision(OrvalixT* h, unsigned short* pRevision);
ORVALIX_EXPORT int Orvalix_get_Field(OrvalixT* h);

/* Options */
ORVALIX_EXPORT int Orvalix_put_Option(OrvalixT* h, unsigned int nOption, int nValue);
ORVALIX_EXPORT int Orvalix_get_Option(OrvalixT* h, unsigned int nOption, int* pValue);
#endif

#endif /* ORVALIX_H */
