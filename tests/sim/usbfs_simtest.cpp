/*
 * Drives a simulated camera through libusb's synchronous control and bulk calls, including a read
 * that is already waiting when its data is queued.
 */
#include <libusb.h>

#include <thread>

#include "sim_fixture.h"

namespace orvalix::sim::test {
namespace {

TEST_F(SimTest, ControlInRoundTrip) {
    SimCamera& cam = Add(SonyConfig());
    libusb_device_handle* h = OpenFirst(cam);
    ASSERT_NE(h, nullptr);
    uint8_t reply[2] = {};
    ASSERT_EQ(Ready(h, 0x1234, reply), 2);
    EXPECT_EQ(reply[0], 8);
}

TEST_F(SimTest, BulkCompletedLater) {
    SimCamera& cam = Add(SonyConfig());
    libusb_device_handle* h = OpenFirst(cam);
    ASSERT_NE(h, nullptr);
    // The delay of 50 ms lets the read below normally start first, well within its 2000 ms
    // timeout.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cam.QueueFrame(std::vector<uint8_t>(100, 7));
    });
    uint8_t buf[512];
    int n = -1;
    EXPECT_EQ(libusb_bulk_transfer(h, 0x81, buf, sizeof buf, &n, 2000), 0);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[99], 7);
    t.join();
}

}  // namespace
}  // namespace orvalix::sim::test
