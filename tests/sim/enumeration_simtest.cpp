// Enumeration, claims and unplug through plain libusb.
#include <libusb.h>

#include <algorithm>
#include <thread>

#include "sim_fixture.h"

namespace orvalix::sim::test {
namespace {

// Identity of one listed device. The defaulted comparison checks each field and lets whole vectors
// be compared, and the brace initializers below depend on the field order.
struct Seen {
    uint8_t nBus, nAddress;
    uint16_t nVid, nPid, bcd;
    bool operator==(const Seen&) const = default;
};

// Copies out the fields of each listed device, since freeing the list with unref 1 drops its
// device references. The sort looks at the bus alone, so the order is predictable only when each
// device sits on its own bus.
std::vector<Seen> ListDevices(libusb_context* ctx) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    std::vector<Seen> seen;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(list[i], &d);
        seen.push_back({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]), d.idVendor,
                        d.idProduct, d.bcdDevice});
    }
    libusb_free_device_list(list, 1);
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.nBus < b.nBus; });
    return seen;
}

// Both cameras share address 5 and the product ID, so the bus number has to keep them apart, both
// in the listing and when opening.
TEST_F(SimTest, TwoCamerasWithOneProductIdOnTwoBuses) {
    CameraConfig a = SonyConfig(1, 5, 0x0D84);
    a.bcdDevice = 0x0102;
    CameraConfig b = SonyConfig(2, 5, 0x0D84);
    b.nVendorId = 0x16D0;
    b.bcdDevice = 0x0203;
    Add(a);
    Add(b);
    const std::vector<Seen> expected = {{1, 5, 0x0547, 0x0D84, 0x0102}, {2, 5, 0x16D0, 0x0D84, 0x0203}};
    EXPECT_EQ(ListDevices(ctx_), expected);

    // Both are reachable: each answers on its own handle.
    for (const auto& s : expected) {
        libusb_device_handle* h = Open(s.nBus, s.nAddress);
        ASSERT_NE(h, nullptr) << int(s.nBus);
        uint8_t reply[2] = {};
        EXPECT_EQ(Ready(h, 1, reply), 2);
        EXPECT_EQ(reply[0], 8);
        libusb_close(h);
    }
    // One entry means that this camera saw its own Ready and not the one sent to bus 1, and that
    // listing and opening left nothing in its log.
    EXPECT_EQ(testbed_->Find(2, 5)->Log().size(), 1u);
}

// Adds a 480 Mbit/s and a 5000 Mbit/s camera and checks that the USB version, packet size and
// reported speed follow nSpeed, while the bulk IN endpoint number follows nEndpoint.
TEST_F(SimTest, DescriptorsFollowSpeed) {
    struct Case {
        uint32_t nSpeed;
        uint8_t nEndpoint;
        uint16_t bcdUsb;
        uint16_t wMaxPacket;
        libusb_speed eSpeed;
    };
    const Case cases[] = {{480, 2, 0x0200, 512, LIBUSB_SPEED_HIGH}, {5000, 1, 0x0300, 1024, LIBUSB_SPEED_SUPER}};
    uint8_t nAddress = 2;
    for (const Case& c : cases) {
        CameraConfig cfg = SonyConfig(1, nAddress++);
        cfg.nSpeed = c.nSpeed;
        cfg.nEndpoint = c.nEndpoint;
        Add(cfg);
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    // Must hold before the loop, which turns each address into an index into cases and would go
    // out of range for any other device.
    ASSERT_EQ(n, 2);
    for (ssize_t i = 0; i < n; ++i) {
        // Addresses were handed out from 2 in case order, so address - 2 finds the case whatever
        // order libusb lists the devices in.
        const Case& c = cases[libusb_get_device_address(list[i]) - 2];
        libusb_device_descriptor d{};
        ASSERT_EQ(libusb_get_device_descriptor(list[i], &d), 0);
        EXPECT_EQ(d.bcdUSB, c.bcdUsb);
        EXPECT_EQ(d.bNumConfigurations, 1);
        EXPECT_EQ(libusb_get_device_speed(list[i]), c.eSpeed);
        libusb_config_descriptor* pConfig = nullptr;
        ASSERT_EQ(libusb_get_active_config_descriptor(list[i], &pConfig), 0);
        ASSERT_EQ(pConfig->bNumInterfaces, 1);
        const libusb_interface_descriptor& alt = pConfig->interface[0].altsetting[0];
        EXPECT_EQ(alt.bInterfaceClass, 0xFF);
        ASSERT_EQ(alt.bNumEndpoints, 1);
        EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x80 | c.nEndpoint);
        EXPECT_EQ(alt.endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
        EXPECT_EQ(alt.endpoint[0].wMaxPacketSize, c.wMaxPacket);
        libusb_free_config_descriptor(pConfig);
    }
    libusb_free_device_list(list, 1);
}

// An address is taken per bus and address pair: the second camera at 1/3 is refused although its
// product ID differs.
TEST_F(SimTest, AddCameraRejectsZeroIdsAndDuplicateAddresses) {
    CameraConfig c = SonyConfig();
    c.nProductId = 0;
    EXPECT_THROW(Add(c), std::invalid_argument);
    Add(SonyConfig(1, 3));
    EXPECT_THROW(Add(SonyConfig(1, 3, 0x0D85)), std::invalid_argument);
}

// OpenFirst also claims the interface, hence one claim at the start. A second connection may open
// the device, but it can claim the interface only after the first has released it.
TEST_F(SimTest, SecondClaimFromAnotherConnectionIsBusy) {
    SimCamera& cam = Add(SonyConfig());
    libusb_device_handle* h1 = OpenFirst(cam);
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(testbed_->Claims(cam), 1u);

    // A context of its own gives the second handle a separate connection, as another process would
    // have.
    libusb_context* ctx2 = nullptr;
    ASSERT_EQ(libusb_init(&ctx2), 0);
    libusb_device_handle* h2 = libusb_open_device_with_vid_pid(ctx2, 0x0547, 0x0D84);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(libusb_claim_interface(h2, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_release_interface(h1, 0), 0);
    EXPECT_EQ(libusb_claim_interface(h2, 0), 0);
    // Closed without releasing first, so that the close itself has to drop the claim. The handle
    // must be closed before its context is shut down.
    libusb_close(h2);
    libusb_exit(ctx2);
    // Closing the fd drops its claim; the testbed learns of it asynchronously.
    for (int i = 0; i < 500 && testbed_->Claims(cam) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(testbed_->Claims(cam), 0u);
}

// Counts departures in the int behind pUser. Returning 0 keeps the callback registered; any other
// value would deregister it.
int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event eEvent, void* pUser) {
    if (eEvent == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) ++*static_cast<int*>(pUser);
    return 0;
}

// Stores the bus of the arriving device. The test treats 0 as "nothing yet", so the added camera
// needs a nonzero bus.
int LIBUSB_CALL OnArrival(libusb_context*, libusb_device* pDev, libusb_hotplug_event eEvent, void* pUser) {
    if (eEvent == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) *static_cast<int*>(pUser) = libusb_get_bus_number(pDev);
    return 0;
}

// The callback is registered before the camera is added, as without the enumerate flag libusb
// doesn't report devices already present. Callbacks run while events are handled, which is why the
// test pumps.
TEST_F(SimTest, AddedCameraArrivesAsHotplugEvent) {
    int nBus = 0;
    libusb_hotplug_callback_handle hCb;
    ASSERT_EQ(libusb_hotplug_register_callback(ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_NO_FLAGS,
                                               LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                               LIBUSB_HOTPLUG_MATCH_ANY, OnArrival, &nBus, &hCb),
              0);
    Add(SonyConfig(4, 2));
    EXPECT_TRUE(PumpUntil([&] { return nBus != 0; }));
    EXPECT_EQ(nBus, 4);
    // The callback holds a pointer to the local nBus, so it must be deregistered before the test
    // returns.
    libusb_hotplug_deregister_callback(ctx_, hCb);
}

// Stores the final status. libusb transfer statuses start at 0, so the test can use -1 for "still
// in flight".
void LIBUSB_CALL OnTransfer(libusb_transfer* t) { *static_cast<int*>(t->user_data) = t->status; }

// Unplugs a camera while a bulk transfer is waiting, then checks that the transfer fails, that one
// leave event arrives and that new requests are refused at once.
TEST_F(SimTest, UnplugFailsFlyingAndLaterTransfersAndSignalsLeave) {
    ASSERT_TRUE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG));
    SimCamera& cam = Add(SonyConfig());
    libusb_device_handle* h = OpenFirst(cam);
    ASSERT_NE(h, nullptr);
    int nLeft = 0;
    libusb_hotplug_callback_handle hCb;
    ASSERT_EQ(libusb_hotplug_register_callback(ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS, 0x0547,
                                               0x0D84, LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, &nLeft, &hCb),
              0);

    std::vector<uint8_t> buf(4096);
    libusb_transfer* t = libusb_alloc_transfer(0);
    int nStatus = -1;
    // A timeout of 0 means no limit, so the transfer can't end by timing out before the unplug
    // reaches it.
    libusb_fill_bulk_transfer(t, h, 0x81, buf.data(), static_cast<int>(buf.size()), OnTransfer, &nStatus, 0);
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    testbed_->Unplug(cam);

    // Waits for both signals together, because the test assumes no order between the failed
    // transfer and the leave event.
    EXPECT_TRUE(PumpUntil([&] { return nStatus != -1 && nLeft > 0; }));
    EXPECT_EQ(nStatus, LIBUSB_TRANSFER_NO_DEVICE);
    EXPECT_EQ(nLeft, 1);
    uint8_t reply[2];
    EXPECT_EQ(Ready(h, 1, reply), LIBUSB_ERROR_NO_DEVICE);
    // The refused resubmission leaves the transfer idle, so it can be freed next; freeing one that
    // is still in flight isn't allowed.
    EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_NO_DEVICE);
    libusb_free_transfer(t);
    libusb_hotplug_deregister_callback(ctx_, hCb);
}

}  // namespace
}  // namespace orvalix::sim::test
