// Pulling video and still images with the caller's bit depth and row pitch; Snap, Trigger, Flush and
// the real-time switch.
#include <cstring>
#include <new>

#include "core/base_impl.h"
#include "core/raw_formats.h"
#include "helper/pl_hlper_base.h"
#include "pipeline/color_tables.h"
#include "usb/ezusb.h"

namespace orvalix {

namespace {

// Queued stills and pending snaps are bounded: an application that snaps without pulling must not
// grow memory without end.
constexpr size_t kMaxQueuedStills = 8;
// A full list makes Snap fail with E_FAIL, whereas a full still queue drops its oldest image.
constexpr size_t kMaxPendingSnaps = 16;

// The caller's bits must suit the output format (raw mode ignores them).
bool BitsMatch(int nBits, uint32_t nOutFormat) {
    // 24 and 32 bits suit either RGB format because CopyImage converts between them, and 8 bits
    // can be derived from any format. 48 and 16 bits need the exact output format.
    switch (nBits) {
        case 48: return nOutFormat == OUTFMT_RGB48;
        case 24:
        case 32: return nOutFormat == OUTFMT_RGB24 || nOutFormat == OUTFMT_RGB32;
        case 16: return nOutFormat == OUTFMT_GREY16;
        case 8: return true;
        default: return false;
    }
}

}  // namespace

// Bytes of one queued image. Raw rows are packed, while converted rows have the bitmap row length.
// The cast to size_t comes first so that the product is not computed in 32 bits.
size_t BaseImpl::RecordBytes(uint32_t w, uint32_t h, uint8_t nPixelFormat) const {
    if (bRaw.load()) return static_cast<size_t>(w) * h * kRawBytesPerPixel[nPixelFormat < 12 ? nPixelFormat : 0];
    return static_cast<size_t>(h) * BitmapRowBytes(w, OutputBits());
}

// The caller must hold mtxQueues. In real-time mode a queue of three loses its two oldest frames;
// in a trigger mode nothing is dropped, so each triggered frame can be pulled.
void BaseImpl::DropAllButNewest(std::deque<OrvalixFrameRecord>& q, bool bStillQueue) {
    if (!bRealTime.load() || pUsbDevice->nTriggerMode.load() != 0) return;
    while (q.size() > 1) {
        // A still owns its heap buffer, while a video buffer goes back to the free list for reuse.
        if (bStillQueue) delete[] q.front().pImage;
        else qPullFree.push_back(q.front());
        q.pop_front();
    }
}

// Old frames are dropped here as well, so the reported size belongs to the frame that the next
// pull takes, unless a newer one arrives in between.
int BaseImpl::PeekFrameSize(std::deque<OrvalixFrameRecord>& q, bool bStillQueue, unsigned int* pW, unsigned int* pH) {
    std::lock_guard lock(mtxQueues);
    if (q.empty()) return E_FAIL;
    DropAllButNewest(q, bStillQueue);
    *pW = q.front().nWidth;
    *pH = q.front().nHeight;
    return S_OK;
}

// Takes the front record out under the lock and copies it after unlocking, so a large copy does
// not hold up the threads that fill the queues. A null pImage only asks for the size and removes
// nothing.
int BaseImpl::PullFrame(std::deque<OrvalixFrameRecord>& q, bool bStillQueue, void* pImage, int nBits, int nRowPitch,
                        unsigned int* pW, unsigned int* pH) {
    if (!pImage) {
        if (!pW || !pH) return E_INVALIDARG;
        return PeekFrameSize(q, bStillQueue, pW, pH);
    }
    if (nRowPitch < 0) return E_INVALIDARG;
    // Both settings are read once, so the check and the copy agree on them.
    const bool bRawMode = bRaw.load();
    const uint32_t nOut = pHelper->nOutputFormat.load();
    // Checked before the queue is touched, so a wrong bit depth costs no frame. A pitch that is
    // too small is found only in CopyImage, when the frame has already been taken.
    if (!bRawMode && !BitsMatch(nBits, nOut)) return E_INVALIDARG;

    OrvalixFrameRecord rec;
    {
        std::lock_guard lock(mtxQueues);
        if (q.empty()) return E_FAIL;
        DropAllButNewest(q, bStillQueue);
        rec = q.front();
        q.pop_front();
    }
    // The record goes back (video) or is freed (still) whatever the copy's outcome.
    auto release = [&] {
        if (bStillQueue) {
            delete[] rec.pImage;
        } else {
            // Takes the lock itself, so release must not be called while mtxQueues is held.
            std::lock_guard lock(mtxQueues);
            qPullFree.push_back(rec);
        }
    };
    if (!rec.pImage || rec.nWidth == 0 || rec.nHeight == 0) {
        release();
        return E_FAIL;
    }
    // Written before the copy, so the caller learns the size even when the pitch turns out too
    // small.
    if (pW) *pW = rec.nWidth;
    if (pH) *pH = rec.nHeight;
    const int nResult = CopyImage(rec, static_cast<uint8_t*>(pImage), nBits, static_cast<size_t>(nRowPitch), nOut, bRawMode);
    release();
    return nResult;
}

int BaseImpl::CopyImage(const OrvalixFrameRecord& rec, uint8_t* pDst, int nBits, size_t nPitch, uint32_t nOut,
                        bool bRawMode) const {
    const size_t w = rec.nWidth, h = rec.nHeight;
    size_t nPacked, nSrcRow;
    if (bRawMode) {
        // Raw rows have no padding, so source and packed lengths are the same; the caller's bit
        // depth plays no part.
        nPacked = nSrcRow = w * kRawBytesPerPixel[rec.nPixelFormat < 12 ? rec.nPixelFormat : 0];
    } else {
        // The packed length follows the caller's bits, the source length the output format. At 101
        // pixels and 24 bits a packed row is 303 bytes, whatever padding the source row has.
        nPacked = w * static_cast<size_t>(nBits) / 8;
        nSrcRow = BitmapRowBytes(w, OutputFormatBits(nOut));
    }
    // Zero means rows without padding, not bitmap-aligned rows.
    if (nPitch == 0) nPitch = nPacked;
    // This code stands for a row pitch too short for one row of pixels; nothing has been written
    // by then.
    if (nPitch < nPacked) return E_OUTOFMEMORY;
    const uint8_t* pSrc = rec.pImage;

    const bool bDirect = bRawMode || (nBits == 24 && nOut == OUTFMT_RGB24) || (nBits == 32 && nOut == OUTFMT_RGB32) ||
                         (nBits == 48 && nOut == OUTFMT_RGB48) || (nBits == 16 && nOut == OUTFMT_GREY16) ||
                         (nBits == 8 && nOut == OUTFMT_GREY8);
    if (bDirect) {
        // With equal pitches one copy moves the whole image, padding included. Otherwise only the
        // pixels of each row are copied, and the rest of a longer destination row is left
        // untouched.
        if (nPitch == nSrcRow) {
            std::memcpy(pDst, pSrc, nSrcRow * h);
        } else {
            for (size_t y = 0; y < h; ++y) std::memcpy(pDst + y * nPitch, pSrc + y * nSrcRow, nPacked);
        }
        return S_OK;
    }
    const LuminanceTables& luma = LumaTables();
    const bool bMono = (pModelInfoV2->nFlag & MFLAG_MONO) != 0;
    // Distance from the raw depth to 8 bits: 12-bit data gives 4, and 8-bit data gives 0.
    const uint8_t nShift = static_cast<uint8_t>(pHelper->GetMaxBitDepth() > 8 ? pHelper->GetMaxBitDepth() - 8 : 0);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* s = pSrc + y * nSrcRow;
        uint8_t* d = pDst + y * nPitch;
        if (nBits == 24 && nOut == OUTFMT_RGB32) {
            for (size_t x = 0; x < w; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
        } else if (nBits == 32 && nOut == OUTFMT_RGB24) {
            for (size_t x = 0; x < w; ++x) {
                std::memcpy(d + 4 * x, s + 3 * x, 3);
                d[4 * x + 3] = 0;
            }
        } else if (nBits == 8 && (nOut == OUTFMT_RGB24 || nOut == OUTFMT_RGB32)) {
            const size_t px = nOut == OUTFMT_RGB32 ? 4 : 3;
            for (size_t x = 0; x < w; ++x) {
                const uint8_t* p = s + px * x;  // red, green, blue
                // Mono models take the first sample as it is; for colour, the three table entries
                // sum to the luminance.
                d[x] = bMono ? p[0]
                             : static_cast<uint8_t>(luma.abRed[p[0]] + luma.abGreen[p[1]] + luma.abBlue[p[2]]);
            }
        } else if (nBits == 8 && nOut == OUTFMT_GREY16) {
            // 16-bit images hold the raw depth's bits: shift them down, not take the high byte.
            for (size_t x = 0; x < w; ++x) {
                // Samples are stored low byte first.
                const uint16_t v = static_cast<uint16_t>(s[2 * x] | (s[2 * x + 1] << 8));
                // At 12 bits 0x0FFF becomes 255. The limit keeps a larger sample, such as 0x1FFF
                // (511 after the shift), from wrapping in the cast.
                d[x] = static_cast<uint8_t>(std::min<uint32_t>(v >> nShift, 255));
            }
        } else {
            // 8 bits from a 48-bit image: the luminance of the three samples at the raw depth.
            for (size_t x = 0; x < w; ++x) {
                uint16_t c[3];
                std::memcpy(c, s + 6 * x, 6);
                const uint8_t r = static_cast<uint8_t>(std::min<uint32_t>(c[0] >> nShift, 255));
                const uint8_t g = static_cast<uint8_t>(std::min<uint32_t>(c[1] >> nShift, 255));
                const uint8_t b = static_cast<uint8_t>(std::min<uint32_t>(c[2] >> nShift, 255));
                d[x] = bMono ? r : static_cast<uint8_t>(luma.abRed[r] + luma.abGreen[g] + luma.abBlue[b]);
            }
        }
    }
    return S_OK;
}

int BaseImpl::PullImageWithRowPitch(void* pImage, int nBits, int nRowPitch, unsigned int* pW, unsigned int* pH) {
    return PullFrame(qPullReady, false, pImage, nBits, nRowPitch, pW, pH);
}

int BaseImpl::PullStillImageWithRowPitch(void* pImage, int nBits, int nRowPitch, unsigned int* pW, unsigned int* pH) {
    return PullFrame(qStill, true, pImage, nBits, nRowPitch, pW, pH);
}

// Copies the image, so the caller keeps its buffer, which must hold RecordBytes bytes. Allocation
// and copy happen before the lock; if memory runs out, the still is dropped without an error.
void BaseImpl::QueueStill(const uint8_t* pImage, uint32_t nWidth, uint32_t nHeight, uint8_t nPixelFormat) {
    const size_t n = RecordBytes(nWidth, nHeight, nPixelFormat);
    uint8_t* p = new (std::nothrow) uint8_t[n];
    if (!p) return;
    std::memcpy(p, pImage, n);
    std::lock_guard lock(mtxQueues);
    // The ninth still pushes out the oldest, whose buffer is freed here because nobody pulled it.
    if (qStill.size() >= kMaxQueuedStills) {
        delete[] qStill.front().pImage;
        qStill.pop_front();
    }
    qStill.push_back({p, nWidth, nHeight, nPixelFormat});
}

int BaseImpl::Snap(unsigned int nResolutionIndex) {
    if (pUsbDevice->nTriggerMode.load() != 0 || !bStarted.load()) return E_UNEXPECTED;
    // All bits set selects the configured still size.
    if (nResolutionIndex == 0xFFFFFFFFu) nResolutionIndex = nStillSizeIndex.load();
    // A snap at the current video size needs no still support; only another size must be in the
    // still list and allow a resolution switch.
    if (nResolutionIndex != nSizeIndex.load()) {
        if (pModelInfoV2->nStillCount == 0) return E_NOTIMPL;
        if (nResolutionIndex >= pModelInfoV2->nStillCount) return E_INVALIDARG;
        if (!CanSwitchResolution()) return E_NOTIMPL;
    }
    std::lock_guard lock(mtxSnap);
    if (qSnap.size() >= kMaxPendingSnaps) return E_FAIL;
    qSnap.push_back({nResolutionIndex, 0});
    // Raised under the same lock as the push, after the entry is in the list.
    bSnapPending = 1;
    return S_OK;
}

int BaseImpl::Trigger(unsigned short nNumber) {
    // Single-trigger models take at most one frame per call; 0 passes this test as well.
    if ((pModelInfoV2->nFlag & MFLAG_TRIGGER_SINGLE) && nNumber > 1) return E_INVALIDARG;
    if (!bStarted.load() || pUsbDevice->nTriggerMode.load() == 0) return E_UNEXPECTED;
    return pUsbDevice->SetSensorState(nNumber);
}

// Empties the video path: buffers move to the free list rather than being freed. Queued stills are
// kept.
int BaseImpl::Flush() {
    ReturnReadyFrames();
    {
        std::lock_guard lock(mtxQueues);
        while (!qPullReady.empty()) {
            qPullFree.push_back(qPullReady.back());
            qPullReady.pop_back();
        }
    }
    if (pModelInfoV2->nFlag & MFLAG_HW_AE) return pUsbDevice->IspPulse();
    return S_OK;
}

int BaseImpl::put_RealTime(int bEnable) {
    // Read at each pull or size query, so the change also affects frames already queued.
    bRealTime = bEnable ? 1 : 0;
    return S_OK;
}

int BaseImpl::get_RealTime(int* pEnable) {
    if (!pEnable) return E_POINTER;
    *pEnable = bRealTime.load();
    return S_OK;
}

}  // namespace orvalix
