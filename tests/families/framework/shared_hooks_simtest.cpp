// The shared sensor hooks against the simulated camera: opening, factory data, the frame read and
// the register writes of gain, fan and bit depth.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_buffers.h"
#include "families/framework/shared_hooks.h"
#include "support/test_camera.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix::families::test {
namespace {

using sim::BoardClass;
using sim::Op;
using usb::test::Config;
using usb::test::Exposed;
using usb::test::IdOf;

// Runs the shared hooks on a real board class connected to a simulated camera, then checks what
// reached the wire and what reached the helper. The camera's log holds the requests and register
// writes, while RecordingHelper holds the cooler, gain and exposure calls as text. Tests open the
// device first, clear both records where needed, and then call one hook, so that only its own
// traffic is compared. The frame tests queue known bytes and look for them in a caller-owned
// block.
size_t Count(const std::vector<sim::LogEntry>& log, Op eOp) { return sim::Select(log, eOp).size(); }

// Records the cooler and sensor hooks the shared bodies reach.
class RecordingHelper : public orvalix::test::ScriptedHelper {
public:
    using ScriptedHelper::ScriptedHelper;
    // The argument becomes part of the text, as in "target -50", so one vector comparison checks
    // values and order together.
    int SetTecTarget(int32_t n) override { return Note("target " + std::to_string(n)); }
    int SetFanSpeed(uint16_t n) override { return Note("fan " + std::to_string(n)); }
    int SetTec(int32_t n) override { return Note("tec " + std::to_string(n)); }
    int SetExposureTime(uint32_t) override { return Note("expo"); }
    bool SetGain(uint16_t) override { return Note("gain") == S_OK; }
    std::vector<std::string> Calls() {
        // Calls returns a copy made under the lock, so a test can compare it without holding the
        // mutex.
        std::lock_guard lock(mtx);
        return calls;
    }
    void Clear() {
        std::lock_guard lock(mtx);
        calls.clear();
    }

private:
    int Note(std::string s) {
        std::lock_guard lock(mtx);
        calls.push_back(std::move(s));
        return S_OK;
    }
    std::mutex mtx;
    std::vector<std::string> calls;
};

template <class Board>
class SharedHookSimTest : public usb::test::UsbSimTest {
protected:
    // The order matters: the device is made from the camera's configuration, and the helper is
    // then built on the device and the model.
    void Make(BoardClass eBoard, uint64_t nModelFlags = MFLAG_RAW8) {
        pCam = &Add(Config(eBoard));
        model = orvalix::test::MakeTestModel(nModelFlags);
        dev = Device<Board>(pCam->config());
        helper = std::make_unique<RecordingHelper>(*dev, model);
        helper->nFanLevels = 3;
    }
    void TearDown() override {
        if (dev) dev->Close();
    }

    sim::SimCamera* pCam = nullptr;
    OrvalixModelInfoV2 model{};
    std::unique_ptr<Exposed<Board>> dev;
    // Declared after dev, so it is destroyed first and does not outlive the device it was built
    // on.
    std::unique_ptr<RecordingHelper> helper;
};

using SonyHookTest = SharedHookSimTest<CEzusbSony>;

TEST_F(SonyHookTest, EnsureOpenReadsFactoryDataOnceEvenAfterAFailedRead) {
    Make(BoardClass::Sony);
    ASSERT_TRUE(EnsureOpenShared(*dev, *helper, true));
    EXPECT_EQ(dev->bOpened.load(), 1);
    // The loaded mark is set although the camera's record is empty. It records that the read was
    // tried, which is why the second open below sends no factory request.
    EXPECT_EQ(helper->bFactoryLoaded.load(), 1);
    std::vector<sim::LogEntry> log = pCam->Log();
    EXPECT_EQ(Count(log, Op::ReadFactoryData), 1u);
    // With the start-up flag the open ends with the states 1, 0, 1.
    std::vector<uint32_t> states;
    for (const sim::LogEntry& e : sim::Select(log, Op::SystemInit)) states.push_back(e.nValue);
    EXPECT_EQ(states, (std::vector<uint32_t>{1, 0, 1}));

    // Closing ends the connection but leaves the helper's loaded mark in place.
    dev->Close();
    pCam->ClearLog();
    ASSERT_TRUE(EnsureOpenShared(*dev, *helper, false));
    log = pCam->Log();
    EXPECT_EQ(Count(log, Op::HandshakeOut), 1u) << "opened again";
    EXPECT_EQ(Count(log, Op::ReadFactoryData), 0u) << "the empty record is not read again";
    EXPECT_EQ(Count(log, Op::SystemInit), 0u) << "no start-up states without the flag";
}

TEST_F(SonyHookTest, EnsureOpenOnAnOpenDeviceReappliesTheCoolerOnly) {
    Make(BoardClass::Sony, MFLAG_RAW8 | MFLAG_TEC | MFLAG_TEC_ONOFF | MFLAG_FAN);
    ASSERT_TRUE(EnsureOpenShared(*dev, *helper, true));
    helper->nTecTarget = -50;
    helper->nFanSpeed = 2;
    helper->bTec = 1;
    // Both records are cleared after the first open, so what follows belongs to the second call
    // alone.
    helper->Clear();
    pCam->ClearLog();
    ASSERT_TRUE(EnsureOpenShared(*dev, *helper, true));
    // The stored target and fan speed go out before the cooler is switched on.
    EXPECT_EQ(helper->Calls(), (std::vector<std::string>{"target -50", "fan 2", "tec 1"}));
    EXPECT_EQ(Count(pCam->Log(), Op::Ready), 0u) << "no reopen";
}

TEST_F(SonyHookTest, FailedOpenLeavesFactoryDataAndCoolerAlone) {
    Make(BoardClass::Sony, MFLAG_RAW8 | MFLAG_TEC | MFLAG_TEC_ONOFF | MFLAG_FAN);
    // The camera does not become ready, so the open fails midway. The claim count of zero below
    // shows that the interface was given back.
    pCam->SetNeverReady(true);
    EXPECT_FALSE(EnsureOpenShared(*dev, *helper, true));
    EXPECT_EQ(dev->bOpened.load(), 0);
    EXPECT_EQ(helper->bFactoryLoaded.load(), 0);
    EXPECT_TRUE(helper->Calls().empty());
    EXPECT_EQ(testbed_->Claims(*pCam), 0u);
}

TEST_F(SonyHookTest, ConcurrentEnsureOpenOpensOnce) {
    Make(BoardClass::Sony);
    std::atomic<int> nOk{0};
    std::vector<std::thread> threads;
    // All four callers must get true, yet the log may show one handshake and one factory read:
    // those that lose the race have to find the device open instead of opening it again.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { nOk += EnsureOpenShared(*dev, *helper, true) ? 1 : 0; });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(nOk.load(), 4);
    const std::vector<sim::LogEntry> log = pCam->Log();
    EXPECT_EQ(Count(log, Op::HandshakeOut), 1u);
    EXPECT_EQ(Count(log, Op::ReadFactoryData), 1u);
    EXPECT_EQ(testbed_->Claims(*pCam), 1u);
}

class SonyReadFrameTest : public SonyHookTest {
protected:
    void SetUp() override {
        pCam = &Add(Config(BoardClass::Sony));
        model = orvalix::test::MakeTestModel(MFLAG_RAW8 | MFLAG_RAW12);
        // Built directly with kSharedReadTransfer as its transfer size, because the packet checks
        // below are expressed in that unit.
        dev = std::make_unique<Exposed<CEzusbSony>>(kSharedReadTransfer, pCam->config().nEndpoint, &model,
                                                    IdOf(pCam->config()).c_str());
        dev->SetClock(&clock_);
        helper = std::make_unique<RecordingHelper>(*dev, model);
        // 4,147,264 bytes. The largest case takes 4,147,204 with its tail, which leaves 60 bytes
        // behind the frame for the overrun check.
        helper->nFrameBytes = 1920 * 1080 * 2 + 64;
        block.assign(helper->nFrameBytes, 0xEE);
        buffer.pBlock = block.data();
        buffer.pData = block.data();
        ASSERT_TRUE(dev->Open(true));
    }

    std::vector<uint8_t> block;
    OrvalixFrameBuffer buffer;
    std::atomic<uint8_t> bRunning{1};
};

TEST_F(SonyReadFrameTest, FrameSizesAndPacketShapes) {
    const int32_t rc640x480[4] = {0, 0, 640, 480};
    const int32_t rcOneTransfer[4] = {0, 0, 65535, 4};  // 262,140 pixel bytes + 4 = one transfer
    const struct {
        const char* pszName;
        uint32_t w, h;
        const int32_t* pRect;
        uint8_t nFormat;
        uint32_t nBytes;
        // Size of the last packet. With 262,144-byte transfers, 4,147,204 bytes leave 215,044
        // after fifteen full ones and 307,204 leave 45,060 after one. A frame of exactly one
        // transfer is ended by an empty packet.
        uint32_t nLastActual;
    } cases[] = {
        {"1920 x 1080, 12 bits", 1920, 1080, nullptr, PIXFMT_RAW12, 4147204, 4147204 % kSharedReadTransfer},
        {"640 x 480 rectangle, 8 bits", 1920, 1080, rc640x480, PIXFMT_RAW8, 307204, 307204 - kSharedReadTransfer},
        {"exactly one transfer: zero-length last packet", 1920, 1080, rcOneTransfer, PIXFMT_RAW8,
         kSharedReadTransfer, 0},
    };
    uint8_t nSeed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<uint8_t> sent(c.nBytes);
        ++nSeed;
        // The i * 29 term repeats every 256 bytes, so i >> 12 is added to tell distant parts of
        // the frame apart, and the seed tells one case from the next.
        for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 29 + nSeed + (i >> 12));
        pCam->QueueFrame(sent);
        buffer.nPixelFormat = c.nFormat;
        std::fill(block.begin(), block.end(), 0xEE);
        ASSERT_EQ(ReadFrameShared(*dev, *helper, &buffer, c.w, c.h, c.pRect, &bRunning), 1);
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), block.begin()));
        // The first byte past the frame keeps its fill value, so the read wrote no further than
        // the bytes sent.
        EXPECT_EQ(block[c.nBytes], 0xEE);
        const std::vector<sim::PacketRecord> packets = pCam->Packets();
        EXPECT_EQ(packets.back().nRequested, kSharedReadTransfer);
        EXPECT_EQ(packets.back().nActual, c.nLastActual);
        EXPECT_EQ(testbed_->UrbsInFlight(*pCam), 0u);
    }
}

TEST_F(SonyReadFrameTest, FrameLargerThanTheBufferIsNotGrabbed) {
    // The frame needs 307,200 pixel bytes and 4 tail bytes, so this buffer is one byte short.
    helper->nFrameBytes = 640 * 480 + 3;
    buffer.nPixelFormat = PIXFMT_RAW8;
    EXPECT_EQ(ReadFrameShared(*dev, *helper, &buffer, 640, 480, nullptr, &bRunning), 0);
    // A data pointer moved past a header shrinks the room behind it.
    helper->nFrameBytes = 640 * 480 + 4;
    // The block now has the full 307,204 bytes, but only 307,203 lie behind pData.
    buffer.pData = block.data() + 1;
    EXPECT_EQ(ReadFrameShared(*dev, *helper, &buffer, 640, 480, nullptr, &bRunning), 0);
    // The refusal comes before any bulk request is made.
    EXPECT_TRUE(pCam->Packets().empty());
}

TEST_F(SonyReadFrameTest, DeviceGone) {
    buffer.nPixelFormat = PIXFMT_RAW8;
    testbed_->Unplug(*pCam);
    // A lost device gives -3, distinct from the 0 of a refused frame.
    EXPECT_EQ(ReadFrameShared(*dev, *helper, &buffer, 64, 48, nullptr, &bRunning), -3);
}

TEST_F(SonyHookTest, FanIsSwitchedOnOrOff) {
    Make(BoardClass::Sony);
    EXPECT_EQ(SetFanSpeedShared(*dev, 2), E_UNEXPECTED) << "no connection";
    ASSERT_TRUE(dev->Open(false));
    pCam->ClearLog();
    EXPECT_EQ(SetFanSpeedShared(*dev, 2), S_OK);
    EXPECT_EQ(SetFanSpeedShared(*dev, 0), S_OK);
    const std::vector<sim::LogEntry> writes = sim::Select(pCam->Log(), Op::WriteRegister);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].nReg, 0x0C00u);
    // Level 2 is written as 1: the register receives on or off, not the level.
    EXPECT_EQ(writes[0].nValue, 1u);
    EXPECT_EQ(writes[1].nValue, 0u);
}

TEST_F(SonyHookTest, BitDepthRestartsTheSensorInOrder) {
    Make(BoardClass::Sony);
    ASSERT_TRUE(dev->Open(false));
    helper->CreatePipeline(nullptr, 0, 0);
    pCam->ClearLog();
    helper->Clear();
    size_t nLogAtInit = 0;
    SetBitDepthShared(*dev, *helper, [&] {
        // Notes how many vendor requests had gone out when the init callback ran. The expected 1
        // places the init after state 0 and before the sync and state 3.
        nLogAtInit = usb::test::VendorEntries(pCam->Log()).size();
        helper->SetTecTarget(0);  // marks the init in the helper's record
    });
    const std::vector<sim::LogEntry> log = usb::test::VendorEntries(pCam->Log());
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(nLogAtInit, 1u);
    EXPECT_EQ(log[0].eOp, Op::SystemInit);
    EXPECT_EQ(log[0].nValue, 0u);
    EXPECT_EQ(log[1].eOp, Op::Sync);
    EXPECT_EQ(log[2].eOp, Op::SystemInit);
    EXPECT_EQ(log[2].nValue, 3u);
    // Gain and exposure are applied again after the init, in that order.
    EXPECT_EQ(helper->Calls(), (std::vector<std::string>{"target 0", "gain", "expo"}));
}

}  // namespace
}  // namespace orvalix::families::test
