// The connection lock: requests on other threads while the connection opens and closes.
#include <thread>

#include "usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using sim::BoardClass;

class ThreadTest : public UsbSimTest {};

// Requests either go out on a whole connection or fail without a handle; they never touch a
// handle that is being closed (ASan would see the freed handle).
TEST_F(ThreadTest, RequestsRaceOpenAndClose) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = Device<CEzusbSony>(cam.config());
    std::atomic<bool> bStop{false};
    std::atomic<uint32_t> nOk{0};
    auto requests = [&] {
        uint16_t w = 0;
        uint8_t aBuf[8];
        while (!bStop.load()) {
            if (dev->WriteIspRegister(0x0A00, 1)) ++nOk;
            dev->ReadIspRegister(0xFFFF, &w);
            dev->WriteRegister16(0x3000, 2);
            dev->ReadEeprom(0, aBuf, sizeof aBuf);
            float f;
            dev->ReadTemperature(&f);
        }
    };
    std::thread t1(requests), t2(requests);
    // Two threads opening at once, one closing.
    std::thread tOpen([&] {
        for (int i = 0; i < 15; ++i) dev->Open(i % 2 == 0);
    });
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(dev->Open(false));
        EXPECT_LE(testbed_->Claims(cam), 1u);
        dev->Close();
    }
    tOpen.join();
    EXPECT_LE(testbed_->Claims(cam), 1u);
    EXPECT_TRUE(dev->Open(true));
    const uint32_t nBefore = nOk.load();
    while (nOk.load() < nBefore + 5) std::this_thread::yield();
    bStop = true;
    t1.join();
    t2.join();
    EXPECT_EQ(testbed_->Claims(cam), 1u);
    dev->Close();
    EXPECT_EQ(testbed_->Claims(cam), 0u);
}

}  // namespace
}  // namespace orvalix::usb::test
