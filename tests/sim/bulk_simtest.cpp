// Bulk frames through plain libusb: the packet rule, URBs in flight, gating and stream faults.
#include <libusb.h>

#include <cerrno>
#include <thread>

#include "sim/frame_pattern.h"
#include "sim_fixture.h"

namespace orvalix::sim::test {
namespace {

constexpr uint32_t kT = 4096;  // transfer length of these tests

std::vector<uint8_t> Frame(size_t nBytes, uint8_t nSeed) {
    std::vector<uint8_t> f(nBytes);
    // i x 13 alone would repeat every 256 bytes. The i / 251 term shifts later blocks, so data
    // taken from the wrong offset is noticed: with seed 9, bytes 0 and 4096 are 9 and 25.
    for (size_t i = 0; i < nBytes; ++i) f[i] = static_cast<uint8_t>(nSeed + i * 13 + i / 251);
    return f;
}

// Gives each test one simulated camera and an open libusb handle to it. A null handle ends SetUp
// with a fatal failure, so the test body does not run.
class BulkTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        cam_ = &Add(SonyConfig());
        h_ = OpenFirst(*cam_);
        ASSERT_NE(h_, nullptr);
    }

    // Reads nCount transfers of kT bytes; returns the lengths (or the error) and appends the data.
    std::vector<int> Read(int nCount, std::vector<uint8_t>* pData = nullptr, unsigned nTimeoutMs = kTimeoutMs) {
        std::vector<int> lengths;
        std::vector<uint8_t> buf(kT);
        for (int i = 0; i < nCount; ++i) {
            int n = 0;
            const int r = libusb_bulk_transfer(h_, 0x81, buf.data(), static_cast<int>(kT), &n, nTimeoutMs);
            // libusb error codes are negative, so they can share the list with lengths, including
            // a length of 0. A failed transfer does not end the loop, and its bytes are not
            // appended.
            lengths.push_back(r == 0 ? n : r);
            if (r == 0 && pData) pData->insert(pData->end(), buf.begin(), buf.begin() + n);
        }
        return lengths;
    }

    SimCamera* cam_ = nullptr;
    libusb_device_handle* h_ = nullptr;
};

TEST_F(BulkTest, PacketRule) {
    struct Case {
        size_t nFrame;
        std::vector<int> lengths;
    };
    // A transfer shorter than requested marks the end of a frame. When the frame is an exact
    // multiple of the transfer length, an empty transfer has to do that job.
    const Case cases[] = {
        {kT * 5 / 2, {kT, kT, kT / 2}},  // F = 2.5 T: the last of three is short
        {kT * 2, {kT, kT, 0}},           // F = 2 T: a zero-length transfer ends the frame
        {100, {100}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> frame = Frame(c.nFrame, 1);
        cam_->QueueFrame(frame);
        std::vector<uint8_t> data;
        EXPECT_EQ(Read(static_cast<int>(c.lengths.size()), &data), c.lengths) << c.nFrame;
        // Comparing the joined data shows that splitting lost, repeated and reordered nothing.
        EXPECT_EQ(data, frame) << c.nFrame;
    }
    EXPECT_EQ(cam_->FramesCompleted(), std::size(cases));
}

TEST_F(BulkTest, UrbCompletedAfterSubmitReturnedIsReaped) {
    // The frame is queued about 30 ms later, normally while Read is already waiting, so the
    // completion has to wake a pending transfer.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        cam_->QueueFrame(Frame(100, 5));
    });
    std::vector<uint8_t> data;
    EXPECT_EQ(Read(1, &data), std::vector<int>{100});
    later.join();
    EXPECT_EQ(data, Frame(100, 5));
}

TEST_F(BulkTest, LargeTransferIsOneUrb) {
    constexpr int kLarge = 0x40000;
    // Four bytes more than one transfer: the first is filled completely and the second carries the
    // remaining 4.
    const std::vector<uint8_t> frame = Frame(kLarge + 4, 2);
    cam_->QueueFrame(frame);
    std::vector<uint8_t> buf(kLarge), data;
    for (int nExpected : {kLarge, 4}) {
        int n = 0;
        ASSERT_EQ(libusb_bulk_transfer(h_, 0x81, buf.data(), kLarge, &n, kTimeoutMs), 0);
        EXPECT_EQ(n, nExpected);
        data.insert(data.end(), buf.begin(), buf.begin() + n);
    }
    EXPECT_EQ(data, frame);
    const std::vector<PacketRecord> packets = cam_->Packets();
    ASSERT_EQ(packets.size(), 2u);
    // The camera saw the full 262144 bytes in a single request, so the transfer was not split on
    // its way.
    EXPECT_EQ(packets[0].nRequested, uint32_t(kLarge));
}

TEST_F(BulkTest, FramesDoNotRunTogether) {
    cam_->QueueFrame(Frame(kT * 3 / 2, 1));
    cam_->QueueFrame(Frame(kT * 3 / 2, 2));
    // Each frame has 6144 bytes. The second read stops at 2048 although the next frame is already
    // queued, instead of being filled from it.
    EXPECT_EQ(Read(4), (std::vector<int>{kT, kT / 2, kT, kT / 2}));
    const std::vector<PacketRecord> packets = cam_->Packets();
    ASSERT_EQ(packets.size(), 4u);
    // The third packet belongs to the second frame, and the packet index starts again at 0.
    EXPECT_EQ(packets[2].nFrame, 1u);
    EXPECT_EQ(packets[2].nIndex, 0u);
    EXPECT_TRUE(packets[3].bEndOfFrame);
}

// Runs while libusb handles events. A failure is stored as -100 minus the status, so a timeout,
// status 2, becomes -102 and can't be taken for a length.
void LIBUSB_CALL OnDone(libusb_transfer* t) {
    auto* pLengths = static_cast<std::vector<int>*>(t->user_data);
    pLengths->push_back(t->status == LIBUSB_TRANSFER_COMPLETED ? t->actual_length : -100 - t->status);
}

TEST_F(BulkTest, FourUrbsInFlight) {
    std::vector<std::vector<uint8_t>> bufs(4, std::vector<uint8_t>(kT));
    std::vector<libusb_transfer*> transfers;
    std::vector<int> lengths;
    for (auto& b : bufs) {
        libusb_transfer* t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(t, h_, 0x81, b.data(), static_cast<int>(kT), OnDone, &lengths, kTimeoutMs);
        // All four transfers are submitted before a frame exists, so they stay pending and can be
        // counted. Buffers and the lengths list must outlive them.
        ASSERT_EQ(libusb_submit_transfer(t), 0);
        transfers.push_back(t);
    }
    EXPECT_EQ(testbed_->UrbsInFlight(*cam_), 4u);
    EXPECT_EQ(testbed_->PeakBulkUrbsInFlight(*cam_), 4u);
    const std::vector<uint8_t> frame = Frame(kT * 7 / 2, 9);
    cam_->QueueFrame(frame);
    EXPECT_TRUE(PumpUntil([&] { return lengths.size() == 4; }));
    EXPECT_EQ(lengths, (std::vector<int>{kT, kT, kT, kT / 2}));
    // The first byte of each buffer shows that transfers were filled in the order of submission.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bufs[i][0], frame[i * kT]);
    // A transfer may be freed only when it is no longer active, so this comes after the wait for
    // all four callbacks.
    for (libusb_transfer* t : transfers) libusb_free_transfer(t);
    EXPECT_EQ(testbed_->UrbsInFlight(*cam_), 0u);
}

TEST_F(BulkTest, FrameOutputGatesGeneratedFrames) {
    GenericPersonality::Geometry g;
    g.nWidth = 32;
    g.nHeight = 16;
    g.nBits = 12;
    g.nBayer = 1;
    g.nTrailerBytes = 4;
    // The cast is valid only while the camera's personality is a GenericPersonality. 12-bit
    // samples take two bytes each.
    cam_->WithPersonality([&](Personality& p) { static_cast<GenericPersonality&>(p).SetGeometry(g); });
    const size_t nFrame = 32 * 16 * 2 + 4;  // 1028 bytes: one short packet
    EXPECT_EQ(Read(1, nullptr, 50), std::vector<int>{LIBUSB_ERROR_TIMEOUT});  // stopped

    uint8_t reply[2];
    // The write below uses the same value 7, through MaskWord, that is passed to Ready here.
    ASSERT_EQ(Ready(h_, 7, reply), 2);
    EXPECT_EQ(WriteRegister(h_, usb::MaskWord(7), kRegFrameOutput, 2), 8);  // two frames
    std::vector<uint8_t> data;
    EXPECT_EQ(Read(2, &data), (std::vector<int>{int(nFrame), int(nFrame)}));
    // The output count of 2 is used up, so a third read finds no frame.
    EXPECT_EQ(Read(1, nullptr, 50), std::vector<int>{LIBUSB_ERROR_TIMEOUT});
    ASSERT_EQ(data.size(), 2 * nFrame);
    const std::vector<uint8_t> image0 = PatternImage(32, 16, 0, 1, 12);
    EXPECT_TRUE(std::equal(image0.begin(), image0.end(), data.begin()));
    // The trailer is the last 4 bytes of a frame, so this is byte 2052 of the joined data. Frames
    // are numbered from 0.
    EXPECT_EQ(data[nFrame + nFrame - 4], 1);  // trailer of frame 1 carries its number

    cam_->SetFrameOutput(kFrameOutputFree);
    // In free mode frames keep coming without a count.
    EXPECT_EQ(Read(3), (std::vector<int>(3, int(nFrame))));
}

TEST_F(BulkTest, StallUntilClearHalt) {
    cam_->StallBulk();
    // Two reads show that the stall persists: a failed transfer does not clear it, only the
    // clear-halt request below does.
    EXPECT_EQ(Read(2), (std::vector<int>{LIBUSB_ERROR_PIPE, LIBUSB_ERROR_PIPE}));
    EXPECT_EQ(libusb_clear_halt(h_, 0x81), 0);
    cam_->QueueFrame(Frame(10, 0));
    EXPECT_EQ(Read(1), std::vector<int>{10});
    const std::vector<LogEntry> halts = Select(cam_->Log(), Op::ClearHalt);
    ASSERT_EQ(halts.size(), 1u);
    // The log entry for a clear-halt holds the endpoint address in nReg, and the request must
    // reach the camera exactly once.
    EXPECT_EQ(halts[0].nReg, 0x81u);
    EXPECT_EQ(cam_->ClearHaltCount(), 1u);
}

TEST_F(BulkTest, WrongEndpointStalls) {
    uint8_t buf[64];
    int n = 0;
    // 0x82 is IN endpoint 2, while frames come from 0x81. The transfer fails with a pipe error and
    // does not wait for the timeout.
    EXPECT_EQ(libusb_bulk_transfer(h_, 0x82, buf, sizeof buf, &n, kTimeoutMs), LIBUSB_ERROR_PIPE);
}

TEST_F(BulkTest, WithheldUrbIsDiscardedAfterTheCallersTimeout) {
    cam_->QueueFrame(Frame(100, 0));
    cam_->WithholdBulk(true);
    EXPECT_EQ(Read(1, nullptr, 50), std::vector<int>{LIBUSB_ERROR_TIMEOUT});
    // On timeout libusb cancels the transfer, and the withheld URB must leave the in-flight count
    // with it.
    EXPECT_EQ(testbed_->UrbsInFlight(*cam_), 0u);
    cam_->WithholdBulk(false);
    EXPECT_EQ(Read(1), std::vector<int>{100});  // the frame was not consumed by the withheld URB
}

TEST_F(BulkTest, PacketFaults) {
    struct Case {
        const char* pszName;
        BulkFaults faults;
        size_t nFrame;
        std::vector<int> lengths;
    };
    // The 10240-byte frame goes out as 4096, 1000 and 4096 bytes, which leaves 1048, the kT / 2 -
    // 1000 of the table. The short packet shifts the rest and loses no data.
    BulkFaults shortMiddle;
    shortMiddle.nShortPacketIndex = 1;
    shortMiddle.nShortPacketBytes = 1000;
    BulkFaults fullLast;
    // The last packet is extended to the full transfer length, so the frame's end can't be
    // recognised by a short transfer.
    fullLast.bFullLengthLast = true;
    BulkFaults slow;
    slow.nSlowMs = 2;
    const Case cases[] = {
        {"short middle", shortMiddle, kT * 5 / 2, {kT, 1000, kT, kT / 2 - 1000}},
        {"full-length last", fullLast, kT * 5 / 2, {kT, kT, kT}},
        {"full-length instead of zero-length", fullLast, kT * 2, {kT, kT, kT}},
        {"slow", slow, kT * 3 / 2, {kT, kT / 2}},
    };
    for (const Case& c : cases) {
        cam_->SetBulkFaults(c.faults);
        cam_->QueueFrame(Frame(c.nFrame, 3));
        EXPECT_EQ(Read(static_cast<int>(c.lengths.size())), c.lengths) << c.pszName;
        // Frame faults apply to one frame only.
        cam_->SetBulkFaults(BulkFaults{});
        cam_->QueueFrame(Frame(kT / 2, 4));
        // A clean half-length frame right after the faulty one shows that nothing of the earlier
        // frame is left to be read.
        EXPECT_EQ(Read(1), std::vector<int>{kT / 2}) << c.pszName;
    }
}

TEST_F(BulkTest, AConnectionWithoutTheClaimIsRefusedTheEndpoint) {
    // A second libusb context opens the same device but holds no claim: the kernel answers EBUSY
    // to its bulk URBs and to CLEAR_HALT while the first connection holds interface 0.
    libusb_context* ctx2 = nullptr;
    ASSERT_EQ(libusb_init(&ctx2), 0);
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx2, &list);
    libusb_device_handle* h2 = nullptr;
    // Bus 1, address 2 is where the simulated camera is found in the second context's list.
    for (ssize_t i = 0; i < n && !h2; ++i)
        if (libusb_get_bus_number(list[i]) == 1 && libusb_get_device_address(list[i]) == 2) libusb_open(list[i], &h2);
    // The 1 drops the list's device references. The opened handle holds its own reference, so h2
    // remains valid.
    libusb_free_device_list(list, 1);
    ASSERT_NE(h2, nullptr);

    cam_->QueueFrame(Frame(100, 7));
    uint8_t buf[512] = {};
    int nActual = -1;
    EXPECT_NE(libusb_bulk_transfer(h2, 0x81, buf, sizeof buf, &nActual, 200), 0);
    EXPECT_NE(libusb_clear_halt(h2, 0x81), 0);
    // The refused request must not reach the camera, so its counter stays at 0.
    EXPECT_EQ(cam_->ClearHaltCount(), 0u);
    EXPECT_EQ(testbed_->UrbsInFlight(*cam_), 0u);
    // The frame is still there for the connection that holds the claim.
    std::vector<uint8_t> data;
    EXPECT_EQ(Read(1, &data), std::vector<int>{100});
    EXPECT_EQ(data, Frame(100, 7));

    // Once the claim is given up, the other connection takes the free interface, as the kernel does.
    ASSERT_EQ(libusb_release_interface(h_, 0), 0);
    cam_->QueueFrame(Frame(100, 9));
    ASSERT_EQ(libusb_bulk_transfer(h2, 0x81, buf, sizeof buf, &nActual, 1000), 0);
    EXPECT_EQ(nActual, 100);
    // Still one claim, now held by the second connection, so the first one gets BUSY when it asks
    // again.
    EXPECT_EQ(testbed_->Claims(*cam_), 1u);
    EXPECT_EQ(libusb_claim_interface(h_, 0), LIBUSB_ERROR_BUSY);
    // The handle has to be closed before its context is shut down.
    libusb_close(h2);
    libusb_exit(ctx2);
}

TEST(FramePattern, SamplesFollowTheBayerSites) {
    struct Case {
        uint32_t nBayer, x, y;
        int nColour;
    };
    const Case cases[] = {{1, 0, 0, 0}, {1, 1, 0, 1}, {1, 0, 1, 1}, {1, 1, 1, 2}, {0, 1, 0, 0},
                          {2, 0, 0, 2}, {3, 0, 1, 0}, {4, 1, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(BayerSiteColour(c.nBayer, c.x, c.y), c.nColour);
        for (uint32_t nBits : {8u, 12u, 16u}) {
            const uint32_t nQuarter = (1u << nBits) / 4;
            // The top two bits of a sample carry the colour: with 12 bits a quarter is 1024, so
            // blue samples lie from 2048 to 3071.
            EXPECT_EQ(PatternSample(c.x, c.y, 5, c.nBayer, nBits) / nQuarter, uint32_t(c.nColour));
        }
    }
    EXPECT_NE(PatternSample(3, 2, 0, 1, 8), PatternSample(3, 2, 1, 1, 8));  // frames differ
    const std::vector<uint8_t> img = PatternImage(2, 1, 0, 1, 12);
    ASSERT_EQ(img.size(), 4u);
    const uint16_t s1 = PatternSample(1, 0, 0, 1, 12);
    // The 12-bit image has two bytes per sample, so the second sample starts at byte 2.
    EXPECT_EQ(img[2], s1 & 0xFF);  // little-endian samples
    EXPECT_EQ(img[3], s1 >> 8);
}

// The image is made from repeated pieces; each sample must still be the one PatternSample gives:
// widths and heights that end inside a repeat and beyond it (the ramp wraps inside a row), frame
// numbers whose ramp term overflows 32 bits, every Bayer code and mono, one and two bytes a sample.
TEST(FramePattern, ImageHoldsPatternSampleAtEverySite) {
    struct Case {
        uint32_t nWidth, nHeight, nFrame, nBayer, nBits;
    };
    const Case cases[] = {{1, 1, 0, 0, 8},       {7, 3, 1, 1, 8},    {150, 5, 9, 2, 8},          {33, 4, 70, 3, 2},
                          {301, 3, 5, 4, 10},    {65, 6, 2, 1, 12},  {17, 2, 0xFFFFFFF0u, 0, 8}, {9, 9, 0x80000001u, 3, 16},
                          {1100, 2, 1234, 1, 12}, {70, 80, 3, 1, 8},  {5, 7, 1, 0, 2},            {4, 9, 2, 2, 3},
                          {20, 600, 7, 2, 12},   {3, 8200, 11, 3, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nWidth << " x " << c.nHeight << " frame " << c.nFrame << " bayer "
                                        << c.nBayer << " bits " << c.nBits);
        const std::vector<uint8_t> img = PatternImage(c.nWidth, c.nHeight, c.nFrame, c.nBayer, c.nBits);
        // More than 8 bits take two bytes, so 10-bit samples do as well.
        const size_t nBytes = c.nBits > 8 ? 2 : 1;
        ASSERT_EQ(img.size(), size_t{c.nWidth} * c.nHeight * nBytes);
        size_t nWrong = 0;
        for (uint32_t y = 0; y < c.nHeight; ++y) {
            for (uint32_t x = 0; x < c.nWidth; ++x) {
                const size_t i = (size_t{y} * c.nWidth + x) * nBytes;
                const uint32_t v = img[i] | (nBytes == 2 ? uint32_t{img[i + 1]} << 8 : 0u);
                // Differences are counted and checked once per case, so a broken image gives one
                // message and not thousands.
                nWrong += v != PatternSample(x, y, c.nFrame, c.nBayer, c.nBits);
            }
        }
        EXPECT_EQ(nWrong, 0u);
    }
}

}  // namespace
}  // namespace orvalix::sim::test
