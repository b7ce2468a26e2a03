/*
 * Emulates the usbfs ioctl interface on top of umockdev, so that a USB client can talk to
 * simulated cameras. Each ioctl arrives in OnIoctl on umockdev's thread; a submitted URB is copied
 * into the pending list and acknowledged at once. A worker thread passes pending URBs to their
 * camera and moves finished ones to the done list, from which the client reaps them. One mutex
 * guards the devices, their claims and both lists, while a wake flag that needs no lock tells the
 * worker to look again. Unplugging a camera finishes its pending URBs with an error but keeps its
 * device object until the testbed is destroyed.
 */
#include "sim/testbed.h"

// The usbfs header needs these first.
#include <linux/types.h>
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "sim/usb_descriptors.h"

namespace orvalix::sim {

namespace {

using Clock = std::chrono::steady_clock;

struct Device;

// One submitted URB: the resolved copies of the client's usbdevfs_urb and of its buffer, kept until
// the URB is reaped. Only umockdev's thread touches those copies (it also writes them back to the
// client); the simulator thread works on the plain fields.
struct Urb {
    // Plain pointer: devices stay in Impl's list even after Unplug, so it holds for as long as the
    // URB does.
    Device* pDev = nullptr;
    UMockdevIoctlClient* pClient = nullptr;  // referenced, so the address stays unique
    // Its client_addr is the URB's address in the client, by which Discard finds it.
    UMockdevIoctlData* pUrbData = nullptr;
    // Null for a URB of length 0.
    UMockdevIoctlData* pBuffer = nullptr;
    uint8_t nType = 0;
    uint8_t nEndpoint = 0;
    // Size of the whole buffer; for a control URB this includes the 8 setup bytes.
    uint32_t nLength = 0;
    std::vector<uint8_t> control;  // setup packet and OUT data stage of a control URB
    Clock::time_point tSubmitted;
    bool bProcessed = false;       // a control URB reached the camera (and was withheld)
    int nStatus = 0;               // result, once completed
    std::vector<uint8_t> result;

    // Copes with a partly filled URB, since Submit drops one at whatever step it fails.
    ~Urb() {
        if (pBuffer) umockdev_ioctl_data_unref(pBuffer);
        if (pUrbData) umockdev_ioctl_data_unref(pUrbData);
        if (pClient) g_object_unref(pClient);
    }
};

// A camera with its umockdev handler and the usbfs state kept for it. Apart from pImpl, the
// changing fields are guarded by Impl::mtx.
struct Device {
    std::atomic<Testbed::Impl*> pImpl{nullptr};  // read by the handler thread before it locks
    std::unique_ptr<SimCamera> pCamera;
    UMockdevIoctlBase* pHandler = nullptr;
    std::string szNode;
    std::string szSys;
    // Set once by Unplug and never cleared; from then on new requests on the device fail with
    // ENODEV.
    bool bUnplugged = false;
    // The client holding interface 0, with a reference of its own, or null when the interface is
    // free.
    UMockdevIoctlClient* pClaimOwner = nullptr;
    size_t nBulkInFlight = 0;
    // Highest value nBulkInFlight has had; Submit raises it and nothing resets it.
    size_t nPeakBulkInFlight = 0;
};

}  // namespace

// Private state of the testbed. A URB is in exactly one of the two lists from submission until it
// is reaped or its client is gone; Submit adds to pending, Complete moves it to done, Reap removes
// it.
struct Testbed::Impl {
    UMockdevTestbed* pTestbed = nullptr;
    // Guards the devices, both URB lists and bStop. HandleIoctl and Run hold it while they call
    // the other members, so those must not lock it again.
    mutable std::mutex mtx;
    std::condition_variable cv;
    // Remembers a wake-up until Run consumes it, so one that comes while the worker is busy still
    // cuts its next wait short.
    std::atomic<bool> bWake{false};
    bool bStop = false;
    // Holds pointers so that a Device keeps its address: URBs and the signal connection refer to
    // it directly.
    std::list<std::unique_ptr<Device>> devices;
    // In order of submission, which Service relies on to keep the URBs of one endpoint in
    // sequence.
    std::list<std::unique_ptr<Urb>> pending;
    // In order of completion; Reap hands a client its oldest entry first.
    std::list<std::unique_ptr<Urb>> done;
    std::thread worker;

    static gboolean OnIoctl(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient, gpointer pUser);
    void Prune(Device& dev);

    gboolean HandleIoctl(Device& dev, UMockdevIoctlClient* pClient);
    void Submit(Device& dev, UMockdevIoctlClient* pClient, UMockdevIoctlData* pArg);
    void Reap(Device& dev, UMockdevIoctlClient* pClient, UMockdevIoctlData* pArg);
    void Discard(UMockdevIoctlClient* pClient, UMockdevIoctlData* pArg);
    void Complete(std::list<std::unique_ptr<Urb>>::iterator it, int nStatus, const std::vector<uint8_t>& bytes);
    bool Service();
    void Run();
    // Takes no lock, because Submit calls it with mtx held and cameras may call it from other
    // threads.
    void Wake() {
        bWake = true;
        cv.notify_all();
    }
};

namespace {

// Resolves the value an ioctl argument points to (nBytes of it); null on failure.
UMockdevIoctlData* ResolveArg(UMockdevIoctlData* pArg, size_t nBytes) {
    // The result carries a reference that its user must drop with umockdev_ioctl_data_unref.
    return umockdev_ioctl_data_resolve(pArg, 0, nBytes, nullptr);
}

// Reads a 32-bit argument. bOk reports success apart from the value, since 0 is a valid answer,
// such as interface 0.
uint32_t ReadU32Arg(UMockdevIoctlData* pArg, bool& bOk) {
    UMockdevIoctlData* p = ResolveArg(pArg, sizeof(uint32_t));
    bOk = p != nullptr;
    uint32_t n = 0;
    if (p) {
        std::memcpy(&n, p->data, sizeof n);
        umockdev_ioctl_data_unref(p);
    }
    return n;
}

}  // namespace

// Signal handler for all devices; pUser is the Device that AddCamera gave when connecting. The
// acquire load pairs with the store made there, before any lock is taken.
gboolean Testbed::Impl::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* pClient, gpointer pUser) {
    Device& dev = *static_cast<Device*>(pUser);
    return dev.pImpl.load(std::memory_order_acquire)->HandleIoctl(dev, pClient);
}

// A closed fd drops its claim and its URBs, as the kernel does. umockdev reports the close only
// through the client's connected flag, so this runs before claims are tested or counted.
void Testbed::Impl::Prune(Device& dev) {
    // The caller holds mtx. The reference kept on the owner makes it possible to ask about the
    // connection after the client has closed.
    if (dev.pClaimOwner && !umockdev_ioctl_client_get_connected(dev.pClaimOwner)) {
        g_object_unref(dev.pClaimOwner);
        dev.pClaimOwner = nullptr;
    }
    auto drop = [&](std::list<std::unique_ptr<Urb>>& urbs) {
        // Removing an entry destroys the Urb, which releases its references to the client and the
        // copied data.
        urbs.remove_if([&](const std::unique_ptr<Urb>& u) {
            if (u->pDev != &dev || umockdev_ioctl_client_get_connected(u->pClient)) return false;
            if (u->nType == USBDEVFS_URB_TYPE_BULK && u->pDev->nBulkInFlight) --u->pDev->nBulkInFlight;
            return true;
        });
    };
    drop(pending);
    drop(done);
}

// Answers one ioctl. Each path completes the client once, with a return value and an errno, and
// returns TRUE to mark the request as handled. The lock is held throughout, so Submit, Reap and
// Discard run under it.
gboolean Testbed::Impl::HandleIoctl(Device& dev, UMockdevIoctlClient* pClient) {
    const gulong nRequest = umockdev_ioctl_client_get_request(pClient);
    UMockdevIoctlData* pArg = umockdev_ioctl_client_get_arg(pClient);
    std::lock_guard lock(mtx);

    switch (nRequest) {
        case USBDEVFS_GET_CAPABILITIES: {
            UMockdevIoctlData* p = ResolveArg(pArg, sizeof(uint32_t));
            if (!p) {
                umockdev_ioctl_client_complete(pClient, -1, EFAULT);
                return TRUE;
            }
            // Scatter-gather: one libusb transfer is one URB.
            const uint32_t nCaps = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_ZERO_PACKET |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(p->data, &nCaps, sizeof nCaps);
            umockdev_ioctl_data_unref(p);
            umockdev_ioctl_client_complete(pClient, 0, 0);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            bool bOk = false;
            // Interface 0 is the only one offered; other numbers are refused below with EINVAL.
            const uint32_t nInterface = ReadU32Arg(pArg, bOk);
            if (!bOk) {
                umockdev_ioctl_client_complete(pClient, -1, EFAULT);
            } else if (dev.bUnplugged) {
                umockdev_ioctl_client_complete(pClient, -1, ENODEV);
            } else if (nInterface != 0) {
                umockdev_ioctl_client_complete(pClient, -1, EINVAL);
            } else if (nRequest == USBDEVFS_CLAIMINTERFACE) {
                Prune(dev);
                if (dev.pClaimOwner && dev.pClaimOwner != pClient) {
                    umockdev_ioctl_client_complete(pClient, -1, EBUSY);
                } else {
                    // A second claim by the same client succeeds without taking another reference,
                    // so a single release frees the interface.
                    if (!dev.pClaimOwner) dev.pClaimOwner = static_cast<UMockdevIoctlClient*>(g_object_ref(pClient));
                    umockdev_ioctl_client_complete(pClient, 0, 0);
                }
            } else if (dev.pClaimOwner == pClient) {
                g_object_unref(dev.pClaimOwner);
                dev.pClaimOwner = nullptr;
                umockdev_ioctl_client_complete(pClient, 0, 0);
            } else {
                umockdev_ioctl_client_complete(pClient, -1, EINVAL);
            }
            return TRUE;
        }
        case USBDEVFS_SUBMITURB:
            Submit(dev, pClient, pArg);
            return TRUE;
        // Both forms are answered at once; with nothing to reap the client gets EAGAIN.
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            Reap(dev, pClient, pArg);
            return TRUE;
        case USBDEVFS_DISCARDURB:
            Discard(pClient, pArg);
            return TRUE;
        case USBDEVFS_CLEAR_HALT: {
            bool bOk = false;
            const uint32_t nEndpoint = ReadU32Arg(pArg, bOk);
            if (!bOk) {
                umockdev_ioctl_client_complete(pClient, -1, EFAULT);
            } else if (dev.bUnplugged) {
                umockdev_ioctl_client_complete(pClient, -1, ENODEV);
            } else {
                dev.pCamera->OnClearHalt(static_cast<uint8_t>(nEndpoint));
                umockdev_ioctl_client_complete(pClient, 0, 0);
            }
            return TRUE;
        }
        case USBDEVFS_RESET:
            if (dev.bUnplugged) {
                umockdev_ioctl_client_complete(pClient, -1, ENODEV);
            } else {
                dev.pCamera->OnResetDevice();
                umockdev_ioctl_client_complete(pClient, 0, 0);
            }
            return TRUE;
        // ENODATA is how usbfs says that no kernel driver is bound to the interface.
        case USBDEVFS_GETDRIVER:
            umockdev_ioctl_client_complete(pClient, -1, dev.bUnplugged ? ENODEV : ENODATA);
            return TRUE;
        default:
            umockdev_ioctl_client_complete(pClient, -1, dev.bUnplugged ? ENODEV : ENOTTY);
            return TRUE;
    }
}

// Copies the client's URB and queues it. Success here means only that it was accepted; the
// transfer's own result comes through Reap. A URB that fails a check is destroyed without being
// queued or counted.
void Testbed::Impl::Submit(Device& dev, UMockdevIoctlClient* pClient, UMockdevIoctlData* pArg) {
    if (dev.bUnplugged) {
        umockdev_ioctl_client_complete(pClient, -1, ENODEV);
        return;
    }
    auto urb = std::make_unique<Urb>();
    urb->pDev = &dev;
    urb->pClient = static_cast<UMockdevIoctlClient*>(g_object_ref(pClient));
    urb->pUrbData = ResolveArg(pArg, sizeof(usbdevfs_urb));
    if (!urb->pUrbData) {
        umockdev_ioctl_client_complete(pClient, -1, EFAULT);
        return;
    }
    const usbdevfs_urb* pHeader = reinterpret_cast<const usbdevfs_urb*>(urb->pUrbData->data);
    urb->nType = pHeader->type;
    urb->nEndpoint = pHeader->endpoint;
    // Accepts bulk and control URBs without isochronous packets. A control buffer must hold the
    // 8-byte setup packet; Service and Reap subtract 8 from its length and depend on this check.
    if (pHeader->buffer_length < 0 || pHeader->number_of_packets != 0 ||
        (urb->nType != USBDEVFS_URB_TYPE_CONTROL && urb->nType != USBDEVFS_URB_TYPE_BULK) ||
        (urb->nType == USBDEVFS_URB_TYPE_CONTROL && pHeader->buffer_length < 8)) {
        umockdev_ioctl_client_complete(pClient, -1, EINVAL);
        return;
    }
    urb->nLength = static_cast<uint32_t>(pHeader->buffer_length);
    if (urb->nLength > 0) {
        // Follows the buffer pointer stored inside the client's URB structure.
        urb->pBuffer = umockdev_ioctl_data_resolve(urb->pUrbData, offsetof(usbdevfs_urb, buffer), urb->nLength, nullptr);
        if (!urb->pBuffer) {
            umockdev_ioctl_client_complete(pClient, -1, EFAULT);
            return;
        }
        // Copied here because the worker must not touch umockdev's data; Service reads the setup
        // packet and OUT data from this copy.
        if (urb->nType == USBDEVFS_URB_TYPE_CONTROL) urb->control.assign(urb->pBuffer->data, urb->pBuffer->data + urb->nLength);
    }
    urb->tSubmitted = Clock::now();
    if (urb->nType == USBDEVFS_URB_TYPE_BULK) {
        ++dev.nBulkInFlight;
        dev.nPeakBulkInFlight = std::max(dev.nPeakBulkInFlight, dev.nBulkInFlight);
    }
    // Still under mtx, so the worker cannot see the URB before the client has its answer.
    pending.push_back(std::move(urb));
    umockdev_ioctl_client_complete(pClient, 0, 0);
    Wake();
}

// Hands the client its oldest finished URB: writes data, status and length into the client's
// memory and returns the URB's address. This still works after Unplug; ENODEV appears once nothing
// is left to reap.
void Testbed::Impl::Reap(Device& dev, UMockdevIoctlClient* pClient, UMockdevIoctlData* pArg) {
    auto it = std::find_if(done.begin(), done.end(), [&](const std::unique_ptr<Urb>& u) { return u->pClient == pClient; });
    if (it == done.end()) {
        umockdev_ioctl_client_complete(pClient, -1, dev.bUnplugged ? ENODEV : EAGAIN);
        return;
    }
    UMockdevIoctlData* pPtr = ResolveArg(pArg, sizeof(void*));
    // The URB stays in the done list, so a later reap can still fetch it.
    if (!pPtr) {
        umockdev_ioctl_client_complete(pClient, -1, EFAULT);
        return;
    }
    Urb& urb = **it;
    const bool bControl = urb.nType == USBDEVFS_URB_TYPE_CONTROL;
    // usbfs places control data behind the setup packet in the same buffer, so a reply starts at
    // byte 8.
    const size_t nOffset = bControl ? 8 : 0;
    // Never writes past the client's buffer: a control URB of 72 bytes has room for 64, and a
    // 4-byte reply copies 4. For an empty buffer this is 0 and pBuffer, then null, is not used.
    const size_t nCopy = std::min(urb.nLength - nOffset, urb.result.size());
    if (nCopy) umockdev_ioctl_data_update(urb.pBuffer, nOffset, urb.result.data(), static_cast<gint>(nCopy));
    int nActual = static_cast<int>(nCopy);
    // An OUT request returns no bytes, so on success the length of its data stage is reported
    // instead: 4 for a 12-byte buffer.
    if (bControl && urb.nStatus == 0 && !(urb.control[0] & 0x80)) nActual = static_cast<int>(urb.nLength - 8);
    umockdev_ioctl_data_update(urb.pUrbData, offsetof(usbdevfs_urb, status), reinterpret_cast<guint8*>(&urb.nStatus),
                               sizeof(int));
    umockdev_ioctl_data_update(urb.pUrbData, offsetof(usbdevfs_urb, actual_length), reinterpret_cast<guint8*>(&nActual),
                               sizeof(int));
    // The client receives the address of the URB it submitted, which is how it recognises the
    // transfer.
    umockdev_ioctl_data_set_ptr(pPtr, 0, urb.pUrbData);
    umockdev_ioctl_client_complete(pClient, 0, 0);
    umockdev_ioctl_data_unref(pPtr);
    // Comes last because it destroys the Urb that the lines above still use.
    done.erase(it);
}

// Cancels a pending URB. It is not freed but moved to the done list, and the client still has to
// reap it.
void Testbed::Impl::Discard(UMockdevIoctlClient* pClient, UMockdevIoctlData* pArg) {
    gulong nAddr = 0;
    // The argument itself is the URB's address in the client, so it is read directly and not
    // resolved. If it is too short, the address stays 0.
    if (pArg->data_len >= static_cast<gint>(sizeof nAddr)) std::memcpy(&nAddr, pArg->data, sizeof nAddr);
    // The client is compared as well, since two processes may use the same address for different
    // URBs.
    auto it = std::find_if(pending.begin(), pending.end(), [&](const std::unique_ptr<Urb>& u) {
        return u->pClient == pClient && u->pUrbData->client_addr == nAddr;
    });
    // A URB that has already completed is no longer pending; it gets EINVAL and is reaped with its
    // real result.
    if (it == pending.end()) {
        umockdev_ioctl_client_complete(pClient, -1, EINVAL);
        return;
    }
    // ENOENT is the status usbfs gives a cancelled URB.
    Complete(it, -ENOENT, {});
    umockdev_ioctl_client_complete(pClient, 0, 0);
}

// Records the result and moves the URB from pending to done. The caller holds mtx, and must fetch
// the next pending iterator beforehand: after the splice, the iterator passed in belongs to the
// done list.
void Testbed::Impl::Complete(std::list<std::unique_ptr<Urb>>::iterator it, int nStatus,
                             const std::vector<uint8_t>& bytes) {
    Urb& urb = **it;
    urb.nStatus = nStatus;
    urb.result = bytes;
    if (urb.nType == USBDEVFS_URB_TYPE_BULK && urb.pDev->nBulkInFlight) --urb.pDev->nBulkInFlight;
    done.splice(done.end(), pending, it);
}

// Makes one pass over the pending URBs in order of submission and offers each to its camera.
// Returns true if at least one completed, which tells Run to make another pass. The caller holds
// mtx.
bool Testbed::Impl::Service() {
    bool bProgress = false;
    std::set<std::pair<Device*, uint8_t>> blocked;  // bulk endpoints whose head URB must wait
    for (auto it = pending.begin(); it != pending.end();) {
        // Taken first because Complete may move the current entry to the other list.
        auto next = std::next(it);
        Urb& urb = **it;
        Device& dev = *urb.pDev;
        if (urb.nType == USBDEVFS_URB_TYPE_CONTROL) {
            // A request must reach the camera once. A withheld one stays pending and is passed
            // over here until it is discarded, its client closes or the device is unplugged.
            if (!urb.bProcessed) {
                SetupPacket setup;
                const uint8_t* b = urb.control.data();
                setup.bmRequestType = b[0];
                setup.bRequest = b[1];
                // Setup fields are little-endian: bytes 0x34 0x12 give 0x1234.
                setup.wValue = static_cast<uint16_t>(b[2] | (b[3] << 8));
                setup.wIndex = static_cast<uint16_t>(b[4] | (b[5] << 8));
                setup.wLength = static_cast<uint16_t>(b[6] | (b[7] << 8));
                // The data stage is limited by both wLength and the bytes present: a 12-byte
                // buffer with wLength 16 passes 4.
                const size_t nData = std::min<size_t>(setup.wLength, urb.nLength - 8);
                ControlResult r = dev.pCamera->OnControl(setup, b + 8, setup.IsIn() ? 0 : nData);
                urb.bProcessed = true;
                if (!r.bWithhold) {
                    Complete(it, r.nStatus, r.reply);
                    bProgress = true;
                }
            }
        } else {
            const auto key = std::make_pair(&dev, urb.nEndpoint);
            // Keeps the order within an endpoint. If the first URB on 0x81 has to wait, a second
            // one there is not offered in this pass and cannot overtake it, while other endpoints
            // and cameras go on.
            if (!blocked.count(key)) {
                std::optional<BulkResult> r;
                if (urb.nEndpoint & 0x80) r = dev.pCamera->OnBulkIn(urb.nEndpoint, urb.nLength, urb.tSubmitted);
                else r = BulkResult{-EPIPE, {}};  // the camera has no OUT endpoint
                if (r) {
                    Complete(it, r->nStatus, r->bytes);
                    bProgress = true;
                } else {
                    // No data yet; the URB stays pending and is offered again in a later pass.
                    blocked.insert(key);
                }
            }
        }
        it = next;
    }
    return bProgress;
}

// Body of the worker thread. It holds mtx except while waiting, so ioctls get their turn once a
// pass completes nothing.
void Testbed::Impl::Run() {
    std::unique_lock lock(mtx);
    while (!bStop) {
        // A completion may let the next URB of the same endpoint proceed, so passes repeat without
        // a wait until one brings no progress.
        if (Service()) continue;
        // Wake-ups from camera state changes arrive without the lock; the short wait bounds a
        // missed one.
        cv.wait_for(lock, std::chrono::milliseconds(1), [this] { return bStop || bWake.exchange(false); });
    }
}

Testbed::Testbed() : p_(std::make_unique<Impl>()) {
    p_->pTestbed = umockdev_testbed_new();
    if (!p_->pTestbed) throw std::runtime_error("umockdev testbed could not be created");
    // Started last: if the testbed cannot be created, the constructor throws with no thread left
    // to join.
    p_->worker = std::thread([this] { p_->Run(); });
}

// Tears down in order of use: first the worker, then the signal handlers, then the URBs, and last
// the objects they referred to.
Testbed::~Testbed() {
    {
        std::lock_guard lock(p_->mtx);
        p_->bStop = true;
    }
    p_->cv.notify_all();
    // Service works on devices and URBs through plain pointers, so the thread must have ended
    // before these are released.
    p_->worker.join();
    for (auto& dev : p_->devices) {
        // From here on no new ioctl is directed to this Device.
        g_signal_handlers_disconnect_by_data(dev->pHandler, dev.get());
        if (!dev->bUnplugged) umockdev_testbed_detach_ioctl(p_->pTestbed, dev->szNode.c_str(), nullptr);
    }
    {
        std::lock_guard lock(p_->mtx);
        p_->pending.clear();
        p_->done.clear();
    }
    for (auto& dev : p_->devices) {
        if (dev->pClaimOwner) g_object_unref(dev->pClaimOwner);
        g_clear_object(&dev->pHandler);
    }
    g_clear_object(&p_->pTestbed);
}

// Checks the configuration, registers the camera and then makes its device appear. Bad or
// duplicate settings throw before the device is added to the list.
SimCamera& Testbed::AddCamera(const CameraConfig& config, std::unique_ptr<Personality> pPersonality) {
    if (config.nVendorId == 0 || config.nProductId == 0) throw std::invalid_argument("AddCamera: zero vendor or product id");
    if (config.nBus == 0 || config.nAddress == 0) throw std::invalid_argument("AddCamera: zero bus or address");
    if (config.nEndpoint < 1 || config.nEndpoint > 15) throw std::invalid_argument("AddCamera: endpoint out of range");
    auto dev = std::make_unique<Device>();
    dev->pImpl = p_.get();
    dev->pCamera = std::make_unique<SimCamera>(config, std::move(pPersonality));
    dev->szNode = DevNode(config);
    dev->szSys = SysPath(config);
    // Kept because dev is moved into the list below; the object itself does not move.
    Device* pDev = dev.get();
    {
        std::lock_guard lock(p_->mtx);
        // Unplugged cameras are still in the list, so their bus and address remain in use.
        for (auto& d : p_->devices) {
            const CameraConfig& c = d->pCamera->config();
            if (c.nBus == config.nBus && c.nAddress == config.nAddress)
                throw std::invalid_argument("AddCamera: bus and address already in use");
        }
        p_->devices.push_back(std::move(dev));
    }
    {
        // The handler thread learns of the device through glib, whose locks the race detector does
        // not see; it takes this lock before it reads the device, so everything set here is seen.
        std::lock_guard lock(p_->mtx);
        // The plain pointer to Impl holds, since Impl owns the camera that stores this callback.
        pDev->pCamera->SetWake([impl = p_.get()] { impl->Wake(); });
        pDev->pHandler = umockdev_ioctl_base_new();
        g_signal_connect_after(pDev->pHandler, "handle-ioctl", G_CALLBACK(&Impl::OnIoctl), pDev);
    }
    GError* pError = nullptr;
    // The handler must be in place before the device appears, so that an open right after the
    // arrival event reaches it.
    if (!umockdev_testbed_attach_ioctl(p_->pTestbed, pDev->szNode.c_str(), pDev->pHandler, &pError)) {
        // The message is copied before g_clear_error frees it.
        std::string sz = pError ? pError->message : "attach_ioctl failed";
        g_clear_error(&pError);
        throw std::runtime_error(sz);
    }
    if (!umockdev_testbed_add_from_string(p_->pTestbed, DeviceRecord(config).c_str(), &pError)) {
        std::string sz = pError ? pError->message : "add_from_string failed";
        g_clear_error(&pError);
        throw std::runtime_error(sz);
    }
    // Valid until the testbed is destroyed, also after Unplug.
    return *pDev->pCamera;
}

// Simulates pulling the cable: marks the device, drops its claim, fails its pending URBs and then
// announces the removal.
void Testbed::Unplug(SimCamera& camera) {
    std::string szSys;
    {
        std::lock_guard lock(p_->mtx);
        auto itDev = std::find_if(p_->devices.begin(), p_->devices.end(),
                                  [&](const std::unique_ptr<Device>& d) { return d->pCamera.get() == &camera; });
        // An unknown camera or a second call does nothing.
        if (itDev == p_->devices.end() || (*itDev)->bUnplugged) return;
        Device* pDev = itDev->get();
        pDev->bUnplugged = true;
        if (pDev->pClaimOwner) g_object_unref(pDev->pClaimOwner);
        pDev->pClaimOwner = nullptr;
        for (auto it = p_->pending.begin(); it != p_->pending.end();) {
            auto next = std::next(it);
            // The URBs move to the done list with ENODEV, where the client can still reap them, as
            // the reported REAP_AFTER_DISCONNECT capability promises.
            if ((*it)->pDev == pDev) p_->Complete(it, -ENODEV, {});
            it = next;
        }
        // Copied so that the umockdev calls below can run without the lock.
        szSys = pDev->szSys;
    }
    // The event is sent while the device still exists in the testbed; its entry is removed
    // afterwards.
    umockdev_testbed_uevent(p_->pTestbed, szSys.c_str(), "remove");
    umockdev_testbed_remove_device(p_->pTestbed, szSys.c_str());
}

// Returns null if no camera has this bus and address. An unplugged camera is still found.
SimCamera* Testbed::Find(uint8_t nBus, uint8_t nAddress) {
    std::lock_guard lock(p_->mtx);
    for (auto& d : p_->devices) {
        const CameraConfig& c = d->pCamera->config();
        if (c.nBus == nBus && c.nAddress == nAddress) return d->pCamera.get();
    }
    return nullptr;
}

// In the order they were added, unplugged ones included. The testbed keeps ownership.
std::vector<SimCamera*> Testbed::Cameras() {
    std::lock_guard lock(p_->mtx);
    std::vector<SimCamera*> out;
    for (auto& d : p_->devices) out.push_back(d->pCamera.get());
    return out;
}

// Counts URBs submitted but not yet reaped, so completed ones in the done list are included. Those
// of closed clients are dropped first.
size_t Testbed::UrbsInFlight(const SimCamera& camera) const {
    std::lock_guard lock(p_->mtx);
    for (auto& d : p_->devices)
        if (d->pCamera.get() == &camera) p_->Prune(*d);
    size_t n = 0;
    for (auto* pList : {&p_->pending, &p_->done})
        for (auto& u : *pList)
            if (u->pDev->pCamera.get() == &camera) ++n;
    return n;
}

// Highest number of bulk URBs outstanding at one time since the camera was added; 0 for an unknown
// camera.
size_t Testbed::PeakBulkUrbsInFlight(const SimCamera& camera) const {
    std::lock_guard lock(p_->mtx);
    for (auto& d : p_->devices)
        if (d->pCamera.get() == &camera) return d->nPeakBulkInFlight;
    return 0;
}

// Gives 1 or 0, as there is one interface with at most one owner. Pruning first keeps a closed
// client from being counted.
size_t Testbed::Claims(const SimCamera& camera) const {
    std::lock_guard lock(p_->mtx);
    for (auto& d : p_->devices) {
        if (d->pCamera.get() != &camera) continue;
        p_->Prune(*d);
        return d->pClaimOwner ? 1 : 0;
    }
    return 0;
}

// umockdev returns an allocated string, which is copied and freed here; null becomes an empty
// string.
std::string Testbed::RootDir() const {
    gchar* psz = umockdev_testbed_get_root_dir(p_->pTestbed);
    std::string sz = psz ? psz : "";
    g_free(psz);
    return sz;
}

}  // namespace orvalix::sim
