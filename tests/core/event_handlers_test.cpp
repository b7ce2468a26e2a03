/*
 * Fires a test camera's event handlers and compares the complete, ordered record of the callbacks
 * they reach. The callbacks are stored in the camera's pairs and append a text to one shared list,
 * which is cleared before use. Where a handler has its own callback, the general event must come
 * first; the FFC and DFC handlers add only their event, 9 and 10.
 */
#include "core/event_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_camera.h"

using namespace orvalix;

namespace {

std::vector<std::string> g_aCalls;

void OnEvent(unsigned n, void*) { g_aCalls.push_back("event " + std::to_string(n)); }
void OnExpo(void*) { g_aCalls.push_back("expo"); }
void OnChromeCb(void*) { g_aCalls.push_back("chrome"); }
void OnTempTintCb(int t, int n, void*) { g_aCalls.push_back("temptint " + std::to_string(t) + " " + std::to_string(n)); }
void OnBlack(const unsigned short* a, void*) { g_aCalls.push_back("black " + std::to_string(a[2])); }
void OnWb(const int* a, void*) { g_aCalls.push_back("wb " + std::to_string(a[0])); }

}  // namespace

TEST(EventHandlers, EventFirstThenOwnCallbackThroughTheTrampolines) {
    auto model = test::MakeTestModel();
    test::TestCamera cam(&model);
    // Converted to the callback base before becoming void*, because a void* carries no type by
    // which a base class offset could be corrected later.
    void* pFace = static_cast<OrvalixImplCallback*>(&cam);
    g_aCalls.clear();
    CallOnExposure(pFace);  // nothing stored: nothing called
    EXPECT_TRUE(g_aCalls.empty());

    cam.pairEvent.Set(OnEvent, nullptr);
    cam.pairExpo.Set(OnExpo, nullptr);
    cam.pairChrome.Set(OnChromeCb, nullptr);
    cam.pairTempTint.Set(OnTempTintCb, nullptr);
    cam.pairBlackBalance.Set(OnBlack, nullptr);
    cam.pairWhiteBalance.Set(OnWb, nullptr);
    const unsigned short aLevels[3] = {1, 2, 3};
    const int aGains[3] = {7, 8, 9};
    CallOnExposure(pFace);
    CallOnTempTint(6503, 1000, pFace);
    CallOnChrome(pFace);
    CallOnBlackBalance(aLevels, pFace);
    CallOnFfcDone(pFace);
    CallOnDfcDone(pFace);
    // Called directly on the camera, unlike the handlers above, which go through the free
    // functions.
    cam.OnWhiteBalance(aGains);
    EXPECT_EQ(g_aCalls, (std::vector<std::string>{"event 1", "expo", "event 2", "temptint 6503 1000", "event 3",
                                                  "chrome", "event 8", "black 3", "event 9", "event 10", "event 6",
                                                  "wb 7"}));
}
