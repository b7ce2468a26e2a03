/*
 * Owns three raw frame blocks and passes their buffers between a free list, used as a stack, and a
 * ready list, used as a queue so that frames leave in the order they were appended. Both lists
 * link through pNext under one mutex, so a buffer may be in only one of them at a time. An event
 * holds a single signal, so two pushes before a wait wake it once.
 */
#include "core/frame_buffers.h"

#include <new>

#include "core/resource_seam.h"

namespace orvalix {

CameraBufferImpl::CameraBufferImpl(uint32_t nSize) : nBufferSize(nSize) {
    for (int i = 0; i < kBufferCount; ++i) {
        if (SeamFails(SeamResource::FrameBuffer)) throw std::bad_alloc();
        // A size of 0 still allocates one byte.
        aBlocks[i].reset(new uint8_t[nSize ? nSize : 1]);
        aBuffers[i].pBlock = aBuffers[i].pData = aBlocks[i].get();
    }
    RelinkAll();
}

void CameraBufferImpl::PushBuffer(OrvalixFrameBuffer* pBuffer) {
    FreeListPush(pBuffer);
    pFreeEvent->Set();
}

void CameraBufferImpl::FreeListPush(OrvalixFrameBuffer* pBuffer) {
    std::lock_guard lock(mtxFrames);
    pBuffer->pNext = pFreeList;
    pFreeList = pBuffer;
}

OrvalixFrameBuffer* CameraBufferImpl::FreeListPop() {
    std::lock_guard lock(mtxFrames);
    OrvalixFrameBuffer* p = pFreeList;
    if (p) {
        pFreeList = p->pNext;
        p->pNext = nullptr;
    }
    return p;
}

OrvalixFrameBuffer* CameraBufferImpl::PopBuffer() {
    std::lock_guard lock(mtxFrames);
    OrvalixFrameBuffer* p = pReadyList;
    if (p) {
        pReadyList = p->pNext;
        p->pNext = nullptr;
    }
    return p;
}

void CameraBufferImpl::ReadyListAppend(OrvalixFrameBuffer* pBuffer) {
    {
        std::lock_guard lock(mtxFrames);
        pBuffer->pNext = nullptr;
        OrvalixFrameBuffer** pp = &pReadyList;
        while (*pp) pp = &(*pp)->pNext;
        *pp = pBuffer;
    }
    pReadyEvent->Set();
}

// Buffers currently popped are linked in again too, so no thread may still be using one.
void CameraBufferImpl::RelinkAll() {
    std::lock_guard lock(mtxFrames);
    pReadyList = nullptr;
    for (int i = 0; i < kBufferCount; ++i) {
        aBuffers[i].ResetHeader();
        aBuffers[i].pNext = (i + 1 < kBufferCount) ? &aBuffers[i + 1] : nullptr;
    }
    pFreeList = &aBuffers[0];
}

}  // namespace orvalix
