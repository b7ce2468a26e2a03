// Events and pushed images as they arrive on the library's threads, for streaming tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "orvalix.h"

namespace orvalix::test {

struct Arrivals {
    std::recursive_mutex mtx;
    std::condition_variable_any cv;
    std::vector<unsigned> events;
    int nImages = 0;
    BITMAPINFOHEADER hdr{};
    bool bKeepImage = false;     // copy each pushed image into `image`
    std::vector<uint8_t> image;

    // Waits until pred holds; the bound only keeps a broken stream from hanging the run.
    template <class Pred>
    bool Wait(Pred pred) {
        std::unique_lock lock(mtx);
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return pred(*this); });
    }
    // The delivery thread appends while the test reads: counted under the lock (recursive, since
    // Wait's predicates count too).
    int Count(unsigned nEvent) {
        std::lock_guard lock(mtx);
        int n = 0;
        for (unsigned e : events) n += e == nEvent;
        return n;
    }
    static void OnEvent(unsigned nEvent, void* pCtx) {
        auto* a = static_cast<Arrivals*>(pCtx);
        std::lock_guard lock(a->mtx);
        a->events.push_back(nEvent);
        a->cv.notify_all();
    }
    static void OnPush(const void* pImage, const BITMAPINFOHEADER* pHeader, int, void* pCtx) {
        auto* a = static_cast<Arrivals*>(pCtx);
        std::lock_guard lock(a->mtx);
        if (pImage && pHeader) {
            a->hdr = *pHeader;
            if (a->bKeepImage) {
                const auto* p = static_cast<const uint8_t*>(pImage);
                a->image.assign(p, p + pHeader->biSizeImage);
            }
            ++a->nImages;
        }
        a->cv.notify_all();
    }
};

}  // namespace orvalix::test
