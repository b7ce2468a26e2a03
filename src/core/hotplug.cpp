#include "core/hotplug.h"

#include <libusb.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/product_entry.h"

namespace orvalix {

namespace {

// One registration. It owns its USB context and thread, so that a registration made while an
// earlier one still winds down (after HotPlug(null) from inside the callback) shares nothing.
struct HotPlugSession {
    std::atomic<OrvalixHotplugCallback> hotPlugCallback{nullptr};
    void* pContext = nullptr;
    libusb_context* pUsbCtx = nullptr;
    libusb_hotplug_callback_handle hHotPlug = -1;
    std::thread thread;
    std::atomic<int> bHotPlugRun{1};
    std::atomic<int> bHotPlugPending{0};
    std::atomic<uint32_t> nHotPlugLastEvent{0};
    std::atomic<bool> bSelfTeardown{false};
};

// Never destroyed: the unload teardown may run after static destructors.
struct HotPlugState {
    std::mutex mtx;  // registration and teardown; the hot-plug thread takes it only when it ends itself
    std::condition_variable cvFinished;
    HotPlugSession* pSession = nullptr;
    HotPlugSession* pForgotten = nullptr;  // a parent's registration, kept reachable in a forked child
    int nFinishing = 0;  // sessions ended from inside their callback whose thread still runs
};

HotPlugState& State() {
    static HotPlugState* pState = new HotPlugState;
    return *pState;
}

thread_local HotPlugSession* t_pOwnSession = nullptr;

constexpr uint32_t kSettleMs = 500;
constexpr long kEventSliceUs = 50000;

uint32_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t nMs = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(nMs);
}

void ReleaseUsb(HotPlugSession* s) {
    if (s->pUsbCtx == nullptr) return;
    if (s->hHotPlug >= 0) {
        libusb_hotplug_deregister_callback(s->pUsbCtx, s->hHotPlug);
        s->hHotPlug = -1;
    }
    libusb_exit(s->pUsbCtx);
    s->pUsbCtx = nullptr;
}

// Arrival and removal count alike, under any vendor id; only the product id must be a table's.
int LIBUSB_CALL HotPlugCallback(libusb_context*, libusb_device* pDevice, libusb_hotplug_event, void* pUser) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(pDevice, &desc) != LIBUSB_SUCCESS) return 0;
    if (desc.idProduct == 0 || FindProduct(desc.idProduct) == nullptr) return 0;
    auto* s = static_cast<HotPlugSession*>(pUser);
    s->nHotPlugLastEvent.store(NowMs());
    s->bHotPlugPending.store(1);
    return 0;
}

void HotPlugThread(HotPlugSession* s) {
    t_pOwnSession = s;
    while (s->bHotPlugRun.load()) {
        timeval tv{0, kEventSliceUs};
        const int nResult = libusb_handle_events_timeout_completed(s->pUsbCtx, &tv, nullptr);
        if (NowMs() - s->nHotPlugLastEvent.load() >= kSettleMs) {
            int nExpected = 1;
            if (s->bHotPlugPending.compare_exchange_strong(nExpected, 0)) {
                const OrvalixHotplugCallback pfn = s->hotPlugCallback.load();
                if (pfn != nullptr) pfn(s->pContext);
            }
        }
        // A failing event loop must not spin.
        if (nResult < 0 && nResult != LIBUSB_ERROR_INTERRUPTED && nResult != LIBUSB_ERROR_TIMEOUT)
            std::this_thread::sleep_for(std::chrono::microseconds(kEventSliceUs));
    }
    t_pOwnSession = nullptr;
    if (!s->bSelfTeardown.load()) return;
    ReleaseUsb(s);
    delete s;
    HotPlugState& st = State();
    std::lock_guard lock(st.mtx);
    --st.nFinishing;
    st.cvFinished.notify_all();
}

// A forked child has no hot-plug thread and an unusable USB context: it forgets the
// registration instead of joining a thread that does not exist there.
void PrepareFork() { State().mtx.lock(); }
void ParentAfterFork() { State().mtx.unlock(); }
void ChildAfterFork() {
    HotPlugState& st = State();
    if (st.pSession != nullptr) st.pForgotten = st.pSession;
    st.pSession = nullptr;
    st.nFinishing = 0;
    st.mtx.unlock();
}

std::once_flag g_onceForkHandlers;

}  // namespace

void HotPlug(OrvalixHotplugCallback pfn, void* pCtx) {
    if (pfn == nullptr) {
        HotPlugTeardown();
        return;
    }
    FillModelRecords();
    std::call_once(g_onceForkHandlers, [] { pthread_atfork(&PrepareFork, &ParentAfterFork, &ChildAfterFork); });

    HotPlugState& st = State();
    std::lock_guard lock(st.mtx);
    if (st.pSession != nullptr) return;
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return;

    // Any failure below leaves nothing registered, so that a later call can succeed.
    auto s = std::make_unique<HotPlugSession>();
    s->hotPlugCallback.store(pfn);
    s->pContext = pCtx;
    if (libusb_init(&s->pUsbCtx) != LIBUSB_SUCCESS) return;
    constexpr int kEvents = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    if (libusb_hotplug_register_callback(s->pUsbCtx, kEvents, 0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, &HotPlugCallback, s.get(),
                                         &s->hHotPlug) != LIBUSB_SUCCESS) {
        s->hHotPlug = -1;
        ReleaseUsb(s.get());
        return;
    }
    try {
        s->thread = std::thread(&HotPlugThread, s.get());
    } catch (const std::system_error&) {
        ReleaseUsb(s.get());
        return;
    }
    st.pSession = s.release();
}

void HotPlugTeardown() {
    HotPlugState& st = State();
    HotPlugSession* s = nullptr;
    {
        std::lock_guard lock(st.mtx);
        s = st.pSession;
        if (s == nullptr) return;
        st.pSession = nullptr;
        s->hotPlugCallback.store(nullptr);
        s->bHotPlugPending.store(0);
        if (s == t_pOwnSession) {
            // Called from inside the callback: the thread cannot join itself. It releases its
            // USB registration and context and frees the session after its loop.
            s->thread.detach();
            ++st.nFinishing;
            s->bSelfTeardown.store(true);
            s->bHotPlugRun.store(0);
            return;
        }
        s->bHotPlugRun.store(0);
    }
    // Joined outside the lock: the callback may itself call HotPlug.
    s->thread.join();
    ReleaseUsb(s);
    delete s;
}

void HotPlugShutdown() {
    HotPlugTeardown();
    if (t_pOwnSession != nullptr) return;
    HotPlugState& st = State();
    std::unique_lock lock(st.mtx);
    st.cvFinished.wait(lock, [&] { return st.nFinishing == 0; });
}

}  // namespace orvalix
