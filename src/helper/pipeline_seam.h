// The narrow set of image-pipeline record operations that the sensor helper's settings use.
//
// The helper holds its two record slots (pPipeline8, pPipeline16) as pointers to the record
// template. Its settings reach a record only through one PipelineSeam, by default the seam over the
// real records (RecordPipelineSeam); tests of the settings replace it (SetPipelineSeam) and attach
// stand-in records. Only the pipeline lifecycle (CreatePipeline and the operations built on it)
// works on the real records directly, and it needs the default seam.
//
// Every operation gets the active record (the 8-bit one when it exists, else the 16-bit one) as a
// PipelineRef that is never empty, and takes the record lock its field needs (AE lock, table lock,
// flat/dark-field locks) inside. The helper calls it holding its record lock (PLHlperBase::RecordLock).
// Lock order: the helper's sequence lock, its record lock, then any lock inside the record. The
// record calls the AE feedback without holding its AE lock, and the on-camera processor hooks
// (which take the sequence lock) with its settings lock held; so every call of a record operation
// that takes the settings lock (colour matrix, initial gains, any table rebuild) is made with the
// sequence lock already held.
#pragma once

#include <cstdint>

#include "orvalix.h"

namespace orvalix {

template <class TSample>
class ImagePipeline;

struct PipelineRef {
    ImagePipeline<uint8_t>* p8 = nullptr;
    ImagePipeline<uint16_t>* p16 = nullptr;
    explicit operator bool() const { return p8 != nullptr || p16 != nullptr; }
};

// Feedback of the record's auto exposure: new exposure time (not used by the helper), new gain.
using AeFeedbackFn = void (*)(uint32_t nExpoTime, uint16_t nGain, void* pCtx);

// Bits of the record's orientation word (nOrientFlags).
inline constexpr uint32_t kOrientRot90 = 0x08;
inline constexpr uint32_t kOrientRot180 = 0x10;
inline constexpr uint32_t kOrientRot270 = 0x20;
inline constexpr uint32_t kOrientRotMask = kOrientRot90 | kOrientRot180 | kOrientRot270;
inline constexpr uint32_t kOrientConvGain = 0x40;

enum class AuxRectKind { Awb, Ae, Abb };
enum class FieldKind { Flat, Dark };

class PipelineSeam {
public:
    virtual ~PipelineSeam() = default;

    // Frees whichever records exist (stops their workers first).
    virtual void Destroy(PipelineRef r) = 0;

    // Auto-exposure state, under the record's AE lock.
    // The time clamped to the sensor range becomes nExpoTime and lastExpoTime; AE counter and state 0.
    virtual void SetExpoTime(PipelineRef r, uint32_t nTime) = 0;
    // nExpoTime passed through RoundToFlickerPeriod.
    virtual uint32_t GetAeExposure(PipelineRef r) = 0;
    // The current analog gain in percent.
    virtual uint16_t GetGain(PipelineRef r) = 0;
    // Switching on resets the AE state (0) and counter (2); stores bAutoExpo; installs the feedback pair.
    virtual void SetAutoExpo(PipelineRef r, bool bOn, AeFeedbackFn pfn, void* pCtx) = 0;
    virtual bool GetAutoExpo(PipelineRef r) = 0;
    // Stores the light-frequency mode when the record has flicker control and the value differs;
    // true when it changed.
    virtual bool PutHz(PipelineRef r, int32_t nMode) = 0;
    virtual void LimitAutoExpo(PipelineRef r, uint32_t nMaxTime, uint16_t nMaxGain) = 0;

    // Orientation word and flip word of the parameters.
    virtual uint32_t GetOrientation(PipelineRef r) = 0;
    virtual void PutOrientation(PipelineRef r, uint32_t nFlags) = 0;
    virtual bool HasConvGain(PipelineRef r) = 0;
    virtual int32_t GetFlip(PipelineRef r) = 0;
    virtual void PutFlip(PipelineRef r, int32_t nFlip) = 0;

    virtual void GetDemosaicMethods(PipelineRef r, uint32_t* pVideo, uint32_t* pStill) = 0;

    // Tables, handed over with their table-changed mark (under the table lock while OpenCL is active).
    // The record keeps the caller's pointers.
    virtual void SetCurves(PipelineRef r, const uint8_t* pCurve8, const uint16_t* pCurve16) = 0;
    // The table of the record's own sample width; the other pointer is ignored.
    virtual void SetLinear(PipelineRef r, const uint8_t* pLinear8, const uint16_t* pLinear16) = 0;
    // A checked matrix; the colour tables are rebuilt and marked changed.
    virtual void PutColorMatrix(PipelineRef r, const double aMatrix[9], bool bSupplied) = 0;
    // The white-balance tables are rebuilt.
    virtual void PutInitWbGain(PipelineRef r, const int32_t aGain[3]) = 0;

    // Flat- or dark-field control word under the field's lock (-1 clear, 0 off, 1 on,
    // 0xFFnn frames to average). True when a captured field was cleared: the caller reports it
    // through the done callback once it holds no lock.
    virtual bool SetFieldControl(PipelineRef r, FieldKind kind, int32_t nWord) = 0;
    virtual void SetStartFlag(PipelineRef r, bool bOn) = 0;
    virtual void SetHistogram(PipelineRef r, OrvalixHistogramCallback pfn, void* pCtx, uint32_t nMode) = 0;
    virtual uint8_t GetProcessFlags(PipelineRef r) = 0;

    // A measuring rectangle in the record's output pixel coordinates.
    virtual RECT GetAuxRect(PipelineRef r, AuxRectKind kind) = 0;

    // The automatic level range from the record's last histograms (LevelRangeAutoOn); takes the
    // settings lock.
    virtual void LevelRangeAuto(PipelineRef r) = 0;
};

// The seam over the real ImagePipeline<uint8_t> / ImagePipeline<uint16_t> records; every helper
// starts with it.
PipelineSeam& RecordPipelineSeam();

}  // namespace orvalix
