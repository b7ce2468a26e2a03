/*
 * Moves buffers by hand between the free and ready lists of one camera buffer object, then wakes
 * two threads through an event, to fix which buffer comes out next and how many waits one signal
 * releases.
 */
#include "core/frame_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvalix;

TEST(FrameBuffers, ListsMoveBuffersInOrder) {
    CameraBufferImpl cb(64);
    OrvalixFrameBuffer* a = cb.FreeListPop();
    OrvalixFrameBuffer* b = cb.FreeListPop();
    EXPECT_EQ(a, &cb.aBuffers[0]);
    EXPECT_EQ(b, &cb.aBuffers[1]);
    cb.ReadyListAppend(a);
    cb.ReadyListAppend(b);
    EXPECT_EQ(cb.PopBuffer(), a);  // grab order
    EXPECT_EQ(cb.PopBuffer(), b);
    EXPECT_EQ(cb.PopBuffer(), nullptr);
    cb.PushBuffer(b);  // free list is a stack
    EXPECT_EQ(cb.FreeListPop(), b);

    // Changes buffer 0 before the relink so that a reset is visible: format 2 must return to 12
    // and the ROI value 5 to 0.
    a->nPixelFormat = 2;
    a->rcRoi[2] = 5;
    a->pData = a->pBlock + 10;
    cb.ReadyListAppend(a);
    cb.RelinkAll();
    EXPECT_EQ(cb.pReadyList, nullptr);
    EXPECT_EQ(cb.pFreeList, &cb.aBuffers[0]);
    EXPECT_EQ(cb.aBuffers[0].nPixelFormat, 12);
    EXPECT_EQ(cb.aBuffers[0].rcRoi[2], 0);
    EXPECT_EQ(cb.aBuffers[0].pData, cb.aBuffers[0].pBlock + 10);  // data pointers are not touched
}

TEST(OrvalixEventTest, OneSetReleasesOneWait) {
    OrvalixEvent ev(false);
    std::atomic<int> nWoken{0};
    std::thread t1([&] { ev.Wait(); ++nWoken; });
    std::thread t2([&] { ev.Wait(); ++nWoken; });
    ev.Set();
    while (nWoken.load() < 1) std::this_thread::yield();
    ev.Reset();  // wakes nobody for good
    EXPECT_EQ(nWoken.load(), 1);
    // Without this second signal the thread still waiting would keep one of the joins below from
    // returning.
    ev.Set();
    t1.join();
    t2.join();
    EXPECT_EQ(nWoken.load(), 2);
    EXPECT_FALSE(ev.IsSignalled());  // each wait consumed its signal
}
