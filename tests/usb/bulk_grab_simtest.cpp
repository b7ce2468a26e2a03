// The frame grab against the simulated camera: packet shapes, bad packets, stalls, unplug,
// withheld transfers and stops, with the transport's count of outstanding URBs after each grab.
#include <algorithm>
#include <atomic>
#include <thread>

#include "usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using sim::BoardClass;

constexpr uint32_t T = 0x1000;

std::vector<uint8_t> Pattern(uint32_t nLength, uint8_t nSeed) {
    std::vector<uint8_t> v(nLength);
    for (uint32_t i = 0; i < nLength; ++i) v[i] = static_cast<uint8_t>(nSeed + i * 13 + (i >> 8));
    return v;
}

// Time moves on by a fixed step at every reading, so a grab's time-out passes without waiting.
class SteppingClock : public DeviceClock {
public:
    uint32_t TickMs() override { return nNow.fetch_add(25) + 25; }
    void SleepMs(uint32_t nMs) override { nNow.fetch_add(nMs); }
    std::atomic<uint32_t> nNow{1000};
};

// A Sony board whose retry limit the test chooses.
class RetryBoard : public Exposed<CEzusbSony> {
public:
    using Exposed<CEzusbSony>::Exposed;
    uint32_t GetGrabRetryLimit() override { return nRetryLimit; }
    uint32_t nRetryLimit = 1;
};

class BulkGrabSimTest : public UsbSimTest {
protected:
    void SetUp() override {
        pCam = &Add(Config(BoardClass::Sony));
        dev = std::make_unique<RetryBoard>(0x8000, pCam->config().nEndpoint, nullptr, IdOf(pCam->config()).c_str());
        dev->SetClock(&stepping_);
        ASSERT_TRUE(dev->Open(true));
        pCam->ClearLog();
    }
    void TearDown() override { dev->Close(); }

    int Grab(uint32_t nFrameLength, uint32_t nTimeout = 5000, uint32_t nPacketCount = 0) {
        frame.assign(nFrameLength + 64, 0xEE);
        const int n = dev->GrabFrame(frame.data(), &bRunning, T, nFrameLength, nTimeout, nPacketCount, nullptr);
        EXPECT_EQ(testbed_->UrbsInFlight(*pCam), 0u) << "a URB outlived the grab";
        return n;
    }
    std::vector<uint8_t> Received(uint32_t nLength) const {
        return std::vector<uint8_t>(frame.begin(), frame.begin() + nLength);
    }
    size_t ClearHalts() const {
        return sim::Select(pCam->Log(), sim::Op::ClearHalt).size();
    }

    SteppingClock stepping_;
    sim::SimCamera* pCam = nullptr;
    std::unique_ptr<RetryBoard> dev;
    std::atomic<uint8_t> bRunning{1};
    std::vector<uint8_t> frame;
};

TEST_F(BulkGrabSimTest, EveryPacketShapeArrivesByteExact) {
    struct Case {
        const char* pszName;
        uint32_t nLength;
        uint32_t nLastActual;
        size_t nPackets;
    } cases[] = {
        {"full transfers, zero-length last", 3 * T, 0, 4},
        {"short last transfer", 5 * T / 2, T / 2, 3},
        {"frame shorter than a transfer", T / 4 + 3, T / 4 + 3, 1},
        {"more packets than transfers in flight", 6 * T + 100, 100, 7},
    };
    uint8_t nSeed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::vector<uint8_t> sent = Pattern(c.nLength, nSeed++);
        const size_t nBefore = pCam->Packets().size();
        pCam->QueueFrame(sent);
        ASSERT_EQ(Grab(c.nLength), 1);
        EXPECT_EQ(Received(c.nLength), sent);
        EXPECT_EQ(frame[c.nLength], 0xEE);
        const std::vector<sim::PacketRecord> packets = pCam->Packets();
        ASSERT_EQ(packets.size() - nBefore, c.nPackets);
        EXPECT_EQ(packets.back().nActual, c.nLastActual);
        EXPECT_TRUE(packets.back().bEndOfFrame);
    }
    EXPECT_LE(testbed_->PeakBulkUrbsInFlight(*pCam), 4u);
    EXPECT_EQ(ClearHalts(), 0u);
}

TEST_F(BulkGrabSimTest, FullLengthLastPacketRestartsOntoTheNextFrame) {
    const uint32_t F = 5 * T / 2;
    sim::BulkFaults faults;
    faults.bFullLengthLast = true;
    pCam->SetBulkFaults(faults);
    pCam->QueueFrame(Pattern(F, 1));
    const std::vector<uint8_t> second = Pattern(F, 2);
    pCam->QueueFrame(second);
    ASSERT_EQ(Grab(F), 1);
    EXPECT_EQ(Received(F), second);
}

TEST_F(BulkGrabSimTest, ShortMiddlePacket) {
    // The packets after the short one are the rest of the broken frame, so the attempt after the
    // restart breaks too and with one restart the grab gives up.
    const uint32_t F = 5 * T / 2;
    sim::BulkFaults faults;
    faults.nShortPacketIndex = 1;
    faults.nShortPacketBytes = T / 2;
    pCam->SetBulkFaults(faults);
    pCam->QueueFrame(Pattern(F, 1));
    EXPECT_EQ(Grab(F), 0);

    // Out of step after the failed grab: the stream settles on a frame boundary within a few
    // grabs, and what arrives is a whole frame, never a mix.
    std::vector<std::vector<uint8_t>> queued;
    for (uint8_t n = 2; n < 8; ++n) {
        queued.push_back(Pattern(F, n));
        pCam->QueueFrame(queued.back());
    }
    int nGrabs = 1;
    while (Grab(F) != 1 && nGrabs < 4) ++nGrabs;
    EXPECT_NE(std::find(queued.begin(), queued.end(), Received(F)), queued.end());
}

// With two restarts the third attempt reads the next frame whole.
TEST_F(BulkGrabSimTest, ShortMiddlePacketWithTwoRestarts) {
    const uint32_t F = 5 * T / 2;
    dev->nRetryLimit = 2;
    sim::BulkFaults faults;
    faults.nShortPacketIndex = 1;
    faults.nShortPacketBytes = T / 2;
    pCam->SetBulkFaults(faults);
    pCam->QueueFrame(Pattern(F, 9));
    const std::vector<uint8_t> next = Pattern(F, 10);
    pCam->QueueFrame(next);
    ASSERT_EQ(Grab(F), 1);
    EXPECT_EQ(Received(F), next);
}

TEST_F(BulkGrabSimTest, StallResetsThePipeOnce) {
    pCam->StallBulk();
    const std::vector<uint8_t> sent = Pattern(2 * T + 7, 3);
    pCam->QueueFrame(sent);
    EXPECT_EQ(Grab(2 * T + 7), 0);
    EXPECT_EQ(ClearHalts(), 1u);
    EXPECT_EQ(pCam->ClearHaltCount(), 1u);
    ASSERT_EQ(Grab(2 * T + 7), 1) << "the endpoint works again after the reset";
    EXPECT_EQ(Received(2 * T + 7), sent);
    EXPECT_EQ(ClearHalts(), 1u);
}

TEST_F(BulkGrabSimTest, WithheldTransfersTimeOut) {
    pCam->WithholdBulk(true);
    const uint32_t nStart = stepping_.nNow.load();
    EXPECT_EQ(Grab(3 * T, 200), 0);
    EXPECT_GE(stepping_.nNow.load() - nStart, 200u);
    EXPECT_TRUE(pCam->Packets().empty());
    EXPECT_EQ(ClearHalts(), 0u);
}

TEST_F(BulkGrabSimTest, StopDuringAnEndlessGrabReturnsNoFrame) {
    // Trigger mode: no time-out and no frame coming; only the run flag ends the grab.
    std::atomic<int> nResult{99};
    std::thread grab([&] { nResult = Grab(3 * T, 0xFFFFFFFFu); });
    while (testbed_->UrbsInFlight(*pCam) < 4) std::this_thread::yield();
    bRunning = 0;
    grab.join();
    EXPECT_EQ(nResult.load(), 0);
    EXPECT_EQ(testbed_->PeakBulkUrbsInFlight(*pCam), 4u);
    EXPECT_EQ(ClearHalts(), 0u);
}

TEST_F(BulkGrabSimTest, StopMidFrameIsNoFrame) {
    sim::BulkFaults faults;
    faults.nSlowMs = 20;
    pCam->SetBulkFaults(faults);
    pCam->QueueFrame(Pattern(40 * T, 4));
    std::atomic<int> nResult{99};
    std::thread grab([&] { nResult = Grab(40 * T, 0xFFFFFFFFu); });
    while (pCam->Packets().size() < 2) std::this_thread::yield();
    bRunning = 0;
    grab.join();
    EXPECT_EQ(nResult.load(), 0);
    EXPECT_LT(pCam->Packets().size(), 41u);
}

TEST_F(BulkGrabSimTest, UnplugMidFrameIsDeviceGone) {
    pCam->WithholdBulk(true);
    frame.assign(3 * T, 0);
    std::atomic<int> nResult{99};
    std::thread grab(
        [&] { nResult = dev->GrabFrame(frame.data(), &bRunning, T, 3 * T, 0xFFFFFFFFu, 0, nullptr); });
    while (testbed_->UrbsInFlight(*pCam) < 4) std::this_thread::yield();
    testbed_->Unplug(*pCam);
    grab.join();
    EXPECT_EQ(nResult.load(), -3);
    EXPECT_TRUE(dev->IsGone());
    EXPECT_EQ(ClearHalts(), 0u);
    EXPECT_EQ(dev->GrabFrame(frame.data(), &bRunning, T, 3 * T, 1000, 0, nullptr), -3);
}

// The transfers belong to the device object: a second grab while one is in flight is refused at
// once and leaves the first one's transfers to it.
TEST_F(BulkGrabSimTest, SecondGrabAtOnceIsRefused) {
    pCam->WithholdBulk(true);
    std::atomic<int> nResult{99};
    std::thread grab([&] { nResult = Grab(3 * T, 0xFFFFFFFFu); });
    while (testbed_->UrbsInFlight(*pCam) < 4) std::this_thread::yield();
    std::vector<uint8_t> other(3 * T, 0xEE);
    EXPECT_EQ(dev->GrabFrame(other.data(), &bRunning, T, 3 * T, 1000, 0, nullptr), 0);
    EXPECT_EQ(testbed_->PeakBulkUrbsInFlight(*pCam), 4u);
    EXPECT_EQ(other, std::vector<uint8_t>(3 * T, 0xEE));
    pCam->QueueFrame(Pattern(3 * T, 6));
    pCam->WithholdBulk(false);
    grab.join();
    EXPECT_EQ(nResult.load(), 1);
    EXPECT_EQ(Received(3 * T), Pattern(3 * T, 6));
}

TEST_F(BulkGrabSimTest, TransferLongerThanTheBuffersIsRefused) {
    pCam->QueueFrame(Pattern(T, 5));
    frame.assign(0x10000, 0);
    EXPECT_EQ(dev->GrabFrame(frame.data(), &bRunning, 0x8001, 0x8001, 1000, 0, nullptr), 0);
    EXPECT_TRUE(pCam->Packets().empty());
}

}  // namespace
}  // namespace orvalix::usb::test
