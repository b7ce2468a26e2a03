// Raw frame buffers of a camera object, the free and ready lists they pass between, and the record of
// a finished image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/event.h"

namespace orvalix {

inline constexpr uint8_t kPixelFormatNone = 12;

struct OrvalixFrameBuffer {
    OrvalixFrameBuffer* pNext = nullptr;
    uint8_t nPixelFormat = kPixelFormatNone;
    uint8_t bRoi = 0;
    uint8_t nBinMode = 0;    // 1 average, 0 sum
    uint8_t nBinFactor = 0;  // 1 means none
    int32_t rcRoi[4] = {};     // as requested: left, top, right, bottom (exclusive)
    int32_t rcSensor[4] = {};  // as the sensor delivers it; all zero when not set
    uint8_t* pData = nullptr;  // first pixel byte; a grab may move it past a header
    uint8_t* pBlock = nullptr;
    void* pOclBuffer = nullptr;

    // Header back to its initial state; the data pointers stay.
    void ResetHeader() {
        nPixelFormat = kPixelFormatNone;
        bRoi = nBinMode = nBinFactor = 0;
        for (int i = 0; i < 4; ++i) rcRoi[i] = rcSensor[i] = 0;
    }
};

struct OrvalixFrameRecord {
    uint8_t* pImage = nullptr;
    uint32_t nWidth = 0;
    uint32_t nHeight = 0;
    uint8_t nPixelFormat = kPixelFormatNone;
};

class CameraBufferImpl {
public:
    static constexpr int kBufferCount = 3;

    // Allocates the three data blocks; throws std::bad_alloc, so that a camera object never exists
    // with a missing block.
    explicit CameraBufferImpl(uint32_t nSize);
    CameraBufferImpl(const CameraBufferImpl&) = delete;
    CameraBufferImpl& operator=(const CameraBufferImpl&) = delete;

    void PushBuffer(OrvalixFrameBuffer* pBuffer);  // to the free list, then signal pFreeEvent
    OrvalixFrameBuffer* PopBuffer();               // head of the ready list, or null
    void FreeListPush(OrvalixFrameBuffer* pBuffer);  // to the free list without signalling
    OrvalixFrameBuffer* FreeListPop();               // head of the free list, or null
    void ReadyListAppend(OrvalixFrameBuffer* pBuffer);  // at the tail, then signal pReadyEvent
    // Empties the ready list and relinks all three buffers into the free list in construction order
    // with fresh headers.
    void RelinkAll();

    uint32_t nBufferSize;
    std::recursive_mutex mtxFrames;
    OrvalixFrameBuffer* pReadyList = nullptr;
    OrvalixFrameBuffer* pFreeList = nullptr;
    OrvalixFrameBuffer aBuffers[kBufferCount];
    OrvalixEvent evFree{true};
    OrvalixEvent evReady{false};
    OrvalixEvent* const pFreeEvent = &evFree;
    OrvalixEvent* const pReadyEvent = &evReady;

private:
    std::unique_ptr<uint8_t[]> aBlocks[kBufferCount];
};

}  // namespace orvalix
