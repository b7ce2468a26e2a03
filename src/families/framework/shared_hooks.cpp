/*
 * Opens a camera, loads its factory data, reads raw frames and switches the fan for the families
 * that share these steps. EnsureOpenShared calls LoadFactoryDataShared once the device is open,
 * then sends the cooler and fan values stored in the helper, so values stored before the open
 * reach the device. ReadFrameShared sizes its transfer with SharedFrameBytes and checks it against
 * the helper's buffer size before it grabs. The functions keep no state of their own; it lives in
 * the device's open flag and the helper's fields.
 */
#include "families/framework/shared_hooks.h"

#include <limits>

#include "core/frame_buffers.h"
#include "usb/connection_lock.h"

namespace orvalix::families {

bool EnsureOpenShared(CEzusb& device, PLHlperBase& helper, bool bStartupSequence) {
    PLHlperBase::SequenceLock lock(helper);
    if (!device.bOpened.load()) {
        usb::ConnectionLock::Exclusive connection(device.ConnectionMutex());
        // Tested again because another thread may have opened the device between the first test
        // and the exclusive lock; a second Open would then run on an open device.
        if (!device.bOpened.load()) {
            if (device.Open(bStartupSequence))
                device.bOpened.store(1);
            else if (!device.bOpened.load())
                return false;
        }
    }
    if (!helper.bFactoryLoaded.load()) LoadFactoryDataShared(device, helper);
    // Models without a cooler or fan refuse these and change nothing.
    helper.PutTecTarget(helper.nTecTarget.load());
    helper.PutFanSpeed(helper.nFanSpeed.load());
    helper.PutTec(helper.bTec.load());
    return true;
}

void LoadFactoryDataShared(CEzusb& device, PLHlperBase& helper) {
    helper.LoadFactoryData([&device](uint8_t* pBuffer, size_t nSize) -> size_t {
        // The device read fills a buffer of the record's full size.
        if (nSize < kFactoryDataMaxBytes) return 0;
        return device.ReadFactoryData(pBuffer);
    });
}

size_t SharedFrameBytes(uint32_t nWidth, uint32_t nHeight, const int32_t* pSensorRect, uint8_t nPixelFormat) {
    uint64_t nPixels;
    if (pSensorRect) {
        // Widened before subtracting, since the difference of two int32_t values can overflow.
        // Right and bottom are exclusive: {8, 0, 1928, 1200} gives 1920 x 1200.
        const int64_t w = static_cast<int64_t>(pSensorRect[2]) - pSensorRect[0];
        const int64_t h = static_cast<int64_t>(pSensorRect[3]) - pSensorRect[1];
        if (w <= 0 || h <= 0) return 0;
        nPixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    } else {
        nPixels = static_cast<uint64_t>(nWidth) * nHeight;
    }
    const bool bTwoBytes = IsHighBitDepthFormat(nPixelFormat);
    if (bTwoBytes && nPixels > std::numeric_limits<uint64_t>::max() / 2) return std::numeric_limits<size_t>::max();
    const uint64_t nBytes = bTwoBytes ? nPixels * 2 : nPixels;
    if (nBytes > std::numeric_limits<size_t>::max()) return std::numeric_limits<size_t>::max();
    return static_cast<size_t>(nBytes);
}

int ReadFrameShared(CEzusb& device, PLHlperBase& helper, OrvalixFrameBuffer* pFrame, uint32_t nWidth,
                    uint32_t nHeight, const int32_t* pSensorRect, const std::atomic<uint8_t>* pRunFlag) {
    if (!pFrame || !pFrame->pData || !pFrame->pBlock || pFrame->pData < pFrame->pBlock) return 0;
    const size_t nPixelBytes = SharedFrameBytes(nWidth, nHeight, pSensorRect, pFrame->nPixelFormat);
    if (nPixelBytes == 0 || nPixelBytes > 0xFFFFFFFFu - kSharedReadTail) return 0;
    const size_t nTotal = nPixelBytes + kSharedReadTail;
    const size_t nOffset = static_cast<size_t>(pFrame->pData - pFrame->pBlock);
    // The offset is tested first so that the unsigned subtraction after it cannot wrap to a huge
    // remainder.
    if (nOffset > helper.nFrameBytes || nTotal > helper.nFrameBytes - nOffset) return 0;
    return device.GrabFrame(pFrame->pData, pRunFlag, kSharedReadTransfer, static_cast<uint32_t>(nTotal),
                            helper.GetFrameTimeout(), 0, nullptr);
}

int SetFanSpeedShared(CEzusb& device, uint16_t nLevel) {
    return device.WriteIspRegister(0x0C00, nLevel != 0 ? 1 : 0) ? S_OK : E_UNEXPECTED;
}

}  // namespace orvalix::families
