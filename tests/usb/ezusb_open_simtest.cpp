// Opening and closing the device object against the simulated camera.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "log_capture.h"
#include "usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using sim::BoardClass;
using sim::Op;

// Opens and closes device objects against simulated cameras and judges the result by the camera's
// request log, the testbed's count of claims and the device's own handle. A test adds a camera,
// builds a device from its config, sets a fault on the camera where one is wanted, and then calls
// Open. The log grows across calls, so ClearLog comes before a step whose requests are to be
// compared on their own. Failure tests also look at what is left behind, since a failed Open must
// give back its claim and leave the object fit for another try.
class OpenTest : public UsbSimTest {};

TEST_F(OpenTest, RequestSequenceOfOpenAndClose) {
    struct Row {
        bool bSystemInit;
        // Expected vendor requests in order; a true bSystemInit adds three SystemInit requests
        // after the handshake.
        std::vector<Op> openOps;
    };
    const Row rows[] = {
        {true, {Op::Ready, Op::HandshakeOut, Op::HandshakeIn, Op::SystemInit, Op::SystemInit, Op::SystemInit}},
        {false, {Op::Ready, Op::HandshakeOut, Op::HandshakeIn}},
    };
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bSystemInit);
        // Both rows share one camera, and the indices below count from the Ready request, so the
        // log has to start empty here.
        cam.ClearLog();
        auto dev = Device<CEzusbSony>(cam.config());
        ASSERT_TRUE(dev->Open(row.bSystemInit));
        EXPECT_NE(dev->Handle(), nullptr);
        EXPECT_EQ(testbed_->Claims(cam), 1u);
        // Open leaves the device-open byte to the caller's readiness test.
        EXPECT_EQ(dev->bOpened.load(), 0);

        std::vector<sim::LogEntry> log = VendorEntries(cam.Log());
        // This must be an ASSERT: the code below indexes log[0] to log[2] and aStates[i - 3],
        // which is in bounds only for a log of three to six entries.
        ASSERT_EQ(sim::Ops(log), row.openOps);
        EXPECT_EQ(log[0].setup.bmRequestType, 0xC0);
        EXPECT_EQ(log[0].setup.wValue, dev->wRandom);  // the random word travels in clear
        EXPECT_EQ(log[0].setup.wIndex, 0);
        EXPECT_EQ(log[0].setup.wLength, 2);
        EXPECT_EQ(log[1].setup.bmRequestType, 0x40);
        EXPECT_EQ(log[1].setup.wLength, 16);
        EXPECT_EQ(log[2].setup.bmRequestType, 0xC0);
        EXPECT_EQ(log[2].setup.wLength, 16);
        for (size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(log[i].setup.wValue, 0);
            EXPECT_EQ(log[i].setup.wIndex, 0);
        }
        // The start sequence switches on, off and on again, with index 15 each time. In the row
        // without it the log has three entries and the loop does not run.
        const uint16_t aStates[3] = {1, 0, 1};
        for (size_t i = 3; i < log.size(); ++i) {
            EXPECT_EQ(log[i].setup.bmRequestType, 0x40);
            EXPECT_EQ(log[i].setup.wValue, aStates[i - 3]);
            EXPECT_EQ(log[i].setup.wIndex, 15);
        }

        cam.ClearLog();
        dev->Close();
        EXPECT_EQ(dev->Handle(), nullptr);
        // Close sends SystemInit with value 0 and then SystemFini, also in the row where Open sent
        // no SystemInit.
        EXPECT_EQ(sim::Ops(VendorEntries(cam.Log())), (std::vector<Op>{Op::SystemInit, Op::SystemFini}));
        EXPECT_EQ(VendorEntries(cam.Log())[0].setup.wValue, 0);
        EXPECT_EQ(testbed_->Claims(cam), 0u);

        // A second close sends nothing.
        cam.ClearLog();
        dev->Close();
        EXPECT_TRUE(VendorEntries(cam.Log()).empty());
    }
}

TEST_F(OpenTest, NeverReadyFailsAfterThePollWindowAndTheRetryWorks) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = Device<CEzusbSony>(cam.config());
    cam.SetNeverReady(true);
    // The fixture's clock is compared as a difference, so its starting value does not matter.
    const uint32_t nStart = clock_.nNow;
    EXPECT_FALSE(dev->Open(true));
    // Polls at 0, 200, ..., 1000 ms; the time test before the seventh fails.
    EXPECT_EQ(sim::Select(cam.Log(), Op::Ready).size(), 6u);
    // Six polls with a 200 ms pause after each make 6 * 200 = 1200. An exact comparison is
    // possible because this is the fixture's clock and not real time.
    EXPECT_EQ(clock_.nNow - nStart, 1200u);
    // The handshake must wait for a ready answer, so a camera that is not ready sees polls and
    // nothing further.
    EXPECT_TRUE(sim::Select(cam.Log(), Op::HandshakeOut).empty());
    // Everything was released: no handle, no claim, nothing in flight.
    EXPECT_EQ(dev->Handle(), nullptr);
    EXPECT_EQ(dev->Transfer(0), nullptr);
    EXPECT_EQ(testbed_->Claims(cam), 0u);
    EXPECT_EQ(testbed_->UrbsInFlight(cam), 0u);

    // The same object is opened again, which shows that the failed attempt left no state that
    // blocks a later one.
    cam.SetNeverReady(false);
    cam.ClearLog();
    ASSERT_TRUE(dev->Open(true));
    EXPECT_EQ(testbed_->Claims(cam), 1u);
    // Transfer(0) was null after the failure, so a successful Open has to set up the whole set of
    // transfers and buffers anew.
    for (int i = 0; i < CEzusb::kTransferCount; ++i) {
        EXPECT_NE(dev->Transfer(i), nullptr);
        EXPECT_NE(dev->Buffer(i), nullptr);
    }
    // The bulk endpoint streams on the new connection.
    cam.QueueFrame(std::vector<uint8_t>(100, 0x5A));
    // The buffer is larger than the 100-byte frame, so the transfer ends early on the short frame
    // and nActual gives the true length; aBuf[99] is its last byte.
    uint8_t aBuf[512] = {};
    int nActual = 0;
    ASSERT_EQ(libusb_bulk_transfer(dev->Handle(), 0x81, aBuf, sizeof aBuf, &nActual, 1000), 0);
    EXPECT_EQ(nActual, 100);
    EXPECT_EQ(aBuf[99], 0x5A);
    dev->Close();
    EXPECT_EQ(testbed_->Claims(cam), 0u);
}

// Three polls answered "not ready" and the one that succeeds make four Ready requests.
TEST_F(OpenTest, ReadyAfterSomePollsOpens) {
    sim::SimCamera& cam = Add(Config(BoardClass::Cmos));
    auto dev = Device<CEzusbCmos>(cam.config());
    cam.SetNotReadyPolls(3);
    ASSERT_TRUE(dev->Open(false));
    EXPECT_EQ(sim::Select(cam.Log(), Op::Ready).size(), 4u);
}

// An empty handler is needed: an ignored signal would not interrupt a sleep, and the default
// action of SIGUSR1 would end the process.
void OnSignal(int) {}

// Interrupts one thread with a signal every 2 ms while it lives (no SA_RESTART: sleeps see EINTR).
class SignalStorm {
public:
    // The handler is installed before the thread starts, so the first signal cannot meet the
    // default action. The target thread must outlive this object.
    explicit SignalStorm(pthread_t target) {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigaction(SIGUSR1, &sa, &old_);
        // The lambda keeps a pointer to this object, so the object has to stay in place while the
        // thread runs.
        thread_ = std::thread([this, target] {
            while (!bStop_.load()) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~SignalStorm() {
        // The order matters: stop, join, then restore. With the old action back before the join, a
        // late signal could still be sent and meet that old action.
        bStop_ = true;
        thread_.join();
        sigaction(SIGUSR1, &old_, nullptr);
    }

private:
    // The action found at construction, put back by the destructor.
    struct sigaction old_ {};
    std::atomic<bool> bStop_{false};
    std::thread thread_;
};

// The poll's 200 ms pauses run to their end, also when signals keep interrupting them.
TEST_F(OpenTest, ReadyPollWindowInRealTime) {
    for (bool bSignals : {false, true}) {
        SCOPED_TRACE(bSignals ? "signal every 2 ms" : "no signals");
        // The quiet run uses address 2 and the signal run address 3, so the two cameras do not
        // share a place on the bus.
        sim::SimCamera& cam = Add(Config(BoardClass::Sony, 1, bSignals ? 3 : 2));
        // Unlike the other tests this one passes false as the second argument and measures with
        // steady_clock, so the pauses take real time.
        auto dev = Device<CEzusbSony>(cam.config(), false);
        cam.SetNeverReady(true);
        const auto t0 = std::chrono::steady_clock::now();
        {
            // The storm lives in this inner block, so its thread is joined and the old handler is
            // back before the time is read. It is built in place because its thread points at it.
            std::optional<SignalStorm> storm;
            if (bSignals) storm.emplace(pthread_self());
            EXPECT_FALSE(dev->Open(true));
        }
        const auto nMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // Pauses cut to about 2 ms would break one of these two bounds: a window counted in polls
        // would end far too early, and one measured in time would hold hundreds of polls.
        EXPECT_GE(nMs, 1000);
        const size_t nPolls = sim::Select(cam.Log(), Op::Ready).size();
        EXPECT_LE(nPolls, 7u);
        // The storm also slows each request down (and a sanitizer build more so): only the quiet
        // run pins the window's other ends.
        if (bSignals) continue;
        // The nominal values are 1200 ms and 6 polls; together with the bounds above this leaves
        // 200 ms and one poll of slack on either side.
        EXPECT_LE(nMs, 1400);
        EXPECT_GE(nPolls, 5u);
    }
}

TEST_F(OpenTest, HandshakeMismatchFailsBeforeTheStartSequence) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = Device<CEzusbSony>(cam.config());
    cam.SetCorruptHandshake(true);
    EXPECT_FALSE(dev->Open(true));
    // The exact list shows that the failed Open also sends no SystemInit or SystemFini on its way
    // out, unlike Close.
    EXPECT_EQ(sim::Ops(VendorEntries(cam.Log())), (std::vector<Op>{Op::Ready, Op::HandshakeOut, Op::HandshakeIn}));
    EXPECT_EQ(testbed_->Claims(cam), 0u);
    EXPECT_EQ(dev->Handle(), nullptr);

    // A handshake answer that stalls is a mismatch too.
    cam.SetCorruptHandshake(false);
    cam.ClearLog();
    // The answers for all eight codes from HandshakeInCode(0) to HandshakeInCode(7) are stalled,
    // so the outcome does not depend on which code this Open picks.
    cam.SetRequestFault(usb::HandshakeInCode(0) , sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 0});
    for (uint32_t i = 1; i < 8; ++i)
        cam.SetRequestFault(usb::HandshakeInCode(i), sim::RequestFault{sim::RequestFault::Kind::Stall, 0, 0});
    EXPECT_FALSE(dev->Open(true));
    EXPECT_TRUE(sim::Select(cam.Log(), Op::SystemInit).empty());
    cam.ClearRequestFaults();
    // With the faults gone the same object opens, after two failed attempts in a row.
    EXPECT_TRUE(dev->Open(true));
}

TEST_F(OpenTest, ForeignDeviceAtTheAddressIsNotTouched) {
    // The camera sits at the very bus and address the device looks for and differs in the product
    // id alone: 0x0D85 against the wanted 0x0D84.
    sim::SimCamera& cam = Add(Config(BoardClass::Sony, 1, 2, 0x0D85));
    sim::CameraConfig wanted = cam.config();
    wanted.nProductId = 0x0D84;
    auto dev = Device<CEzusbSony>(wanted);
    EXPECT_FALSE(dev->Open(true));
    EXPECT_TRUE(VendorEntries(cam.Log()).empty());
    EXPECT_EQ(testbed_->Claims(cam), 0u);
}

TEST_F(OpenTest, MissingDeviceFails) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony, 1, 2));
    sim::CameraConfig other = cam.config();
    // Nothing is at address 3. The camera at address 2 has the same product id, and Open must not
    // turn to it instead.
    other.nAddress = 3;
    auto dev = Device<CEzusbSony>(other);
    EXPECT_FALSE(dev->Open(true));
    EXPECT_TRUE(VendorEntries(cam.Log()).empty());
}

TEST_F(OpenTest, TwoCamerasWithOneProductIdAreToldApartByBus) {
    // Both cameras have address 2 and the same product id, so the bus number, 1 or 2, is what
    // separates them. The register write must then show up in the second camera's log alone.
    sim::SimCamera& cam1 = Add(Config(BoardClass::Sony, 1, 2));
    sim::SimCamera& cam2 = Add(Config(BoardClass::Sony, 2, 2));
    auto dev = Device<CEzusbSony>(cam2.config());
    ASSERT_TRUE(dev->Open(true));
    EXPECT_TRUE(dev->WriteIspRegister(0x0A00, 1));
    EXPECT_TRUE(VendorEntries(cam1.Log()).empty());
    EXPECT_EQ(sim::Select(cam2.Log(), Op::WriteRegister).size(), 1u);
    EXPECT_EQ(testbed_->Claims(cam1), 0u);
    EXPECT_EQ(testbed_->Claims(cam2), 1u);
}

TEST_F(OpenTest, OpenAgainWithoutCloseHoldsOneConnection) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = Device<CEzusbSony>(cam.config());
    ASSERT_TRUE(dev->Open(true));
    ASSERT_TRUE(dev->Open(true));
    EXPECT_EQ(testbed_->Claims(cam), 1u);
    // The log is not cleared between the two calls, so one poll for each Open makes two: the
    // second call runs the sequence again instead of returning early.
    EXPECT_EQ(sim::Select(cam.Log(), Op::Ready).size(), 2u);
    EXPECT_TRUE(dev->WriteIspRegister(0x0A00, 1));
}

TEST_F(OpenTest, DestructorClosesAnOpenDevice) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    {
        // The inner block ends the device's life while the camera lives on, so the log can be read
        // afterwards. The exact list below also shows that OpenDevice leaves an empty log.
        auto dev = OpenDevice<CEzusbSony>(cam);
        EXPECT_EQ(testbed_->Claims(cam), 1u);
    }
    EXPECT_EQ(sim::Ops(VendorEntries(cam.Log())), (std::vector<Op>{Op::SystemInit, Op::SystemFini}));
    EXPECT_EQ(testbed_->Claims(cam), 0u);
}

TEST_F(OpenTest, CloseInternalHandleReleasesTheConnection) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    // Open itself leaves this at 0, so it is set here to make the reset visible.
    dev->bOpened = 1;
    dev->CloseInternalHandle();
    EXPECT_EQ(dev->bOpened.load(), 0);
    EXPECT_FALSE(dev->HasHandle());
    EXPECT_EQ(testbed_->Claims(cam), 0u);
    // This is the difference from Close: the handle and claim go, but the camera is sent no
    // shutdown requests.
    EXPECT_TRUE(VendorEntries(cam.Log()).empty());
    EXPECT_FALSE(dev->Sync());
    ASSERT_TRUE(dev->Open(false));
    EXPECT_TRUE(dev->Sync());
}

// The helper's open: the connection held exclusive across Open and the board's ready word, the
// requests of that step passing through the held lock; a closed device's requests send nothing.
TEST_F(OpenTest, OpenAndReadinessCheckAsOneStep) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = Device<CEzusbSony>(cam.config());
    {
        // If Open or the register read waited for this lock, the test would hang here and not
        // merely fail.
        ConnectionLock::Exclusive lock(dev->ConnectionMutex());
        ASSERT_TRUE(dev->Open(false));
        uint16_t wReady = 0;
        ASSERT_TRUE(dev->ReadIspRegister(0xFFFF, &wReady));
        EXPECT_EQ(wReady, 0x294A);
        // Set while the lock is still held, so another holder of the lock cannot find the device
        // marked open before its ready word has been checked.
        dev->bOpened = 1;
    }
    EXPECT_TRUE(dev->Sync());
    dev->Close();
    cam.ClearLog();
    uint16_t w = 0;
    EXPECT_FALSE(dev->Sync());
    EXPECT_FALSE(dev->ReadIspRegister(0xFFFF, &w));
    float f = 0;
    // A closed device gives E_UNEXPECTED, which sets it apart from a request that was sent and
    // failed.
    EXPECT_EQ(dev->ReadTemperature(&f), E_UNEXPECTED);
    EXPECT_TRUE(VendorEntries(cam.Log()).empty());
}

TEST_F(OpenTest, LogLinesOfOpenAndClose) {
    LogCapture& log = LogCapture::Get();
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = Device<CEzusbSony>(cam.config());
    LogCapture::Enable(PRIVATEFLAG_DEVICE_LOG);
    cam.SetNeverReady(true);
    log.Mark();
    EXPECT_FALSE(dev->Open(false));
    // A failed Open logs its error first and then releases the connection through
    // CloseInternalHandle, which logs its own line.
    EXPECT_EQ(log.SinceMark(), "Open: error\nCloseInternalHandle\n");
    cam.SetNeverReady(false);
    ASSERT_TRUE(dev->Open(true));
    // The mark is set after the second Open, so that call's own lines stay out of the comparison.
    log.Mark();
    dev->Close();
    // Logging is switched off before the check and before the device is destroyed; the setting
    // belongs to the shared capture object and would otherwise carry over into later tests.
    LogCapture::Enable(0);
    EXPECT_EQ(log.SinceMark(), "bSystemInit, 0\nbSysFini\nClose\nCloseInternalHandle\n");
}

}  // namespace
}  // namespace orvalix::usb::test
