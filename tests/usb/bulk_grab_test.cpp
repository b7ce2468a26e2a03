// The grab state machine on scripted completions: a fake port stands for libusb and the camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "usb/bulk_grab.h"

namespace orvalix::usb::test {
namespace {

// Drives GrabEngine through whole grabs with no device and no real clock. The fixture tests script
// packets or faults, call Grab(), and compare its result, the frame bytes and the port's counters.
// Grab() points the port at the engine; Run() then calls into the port, whose event slice hands
// the next packet back through OnCompletion. ScriptPort does this on one thread, so order and time
// are exact, while ThreadedPort delivers from a second thread to race the stop and the cancels.
// The last test calls CopyGrabPacket alone.
constexpr uint32_t T = 64;

// The status goes to the engine as it stands, so a packet with another status and no bytes plays a
// failed transfer.
struct Packet {
    int nStatus = LIBUSB_TRANSFER_COMPLETED;
    std::vector<uint8_t> bytes;
};

Packet Data(uint32_t nLength, uint8_t nSeed) {
    Packet p;
    // Byte i is nSeed + 7 * i modulo 256. As 7 is odd, the 64 bytes of a full packet all differ,
    // so a shifted copy shows up in the comparison.
    for (uint32_t i = 0; i < nLength; ++i) p.bytes.push_back(static_cast<uint8_t>(nSeed + i * 7));
    return p;
}
Packet Status(int nStatus) { return Packet{nStatus, {}}; }

// The packets a camera sends for one frame of nLength bytes, seeded by nFrame.
std::vector<Packet> Frame(uint32_t nLength, uint8_t nFrame) {
    std::vector<Packet> out;
    for (uint32_t k = 0;; ++k) {
        // The subtraction can't wrap: the loop ends at the first packet shorter than T, so k * T
        // never passes nLength. For 160 bytes the packets are 64, 64 and 32 long; for 192 they are
        // 64, 64, 64 and 0, since a frame that fills its last packet is ended by an empty one.
        const uint32_t n = std::min(T, nLength - k * T);
        out.push_back(Data(n, static_cast<uint8_t>(nFrame * 31 + k)));
        if (n < T) break;
    }
    return out;
}

std::vector<uint8_t> Concat(const std::vector<Packet>& packets) {
    std::vector<uint8_t> out;
    for (const Packet& p : packets) out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}

// Transfers complete in submission order, one per event slice, with the next packet on the wire;
// with no packet waiting a slice lets the time pass. A cancelled transfer completes as cancelled
// in the next slice, unless cancels miss (the transfer has already completed and calls back with
// its data later).
class ScriptPort : public GrabPort {
public:
    int Submit(int i) override {
        ++nSubmits;
        // nFailSubmitAt counts from 0 and includes resubmits. The failing call leaves nothing
        // pending, so no completion follows it.
        if (nFailSubmitAt >= 0 && nSubmits - 1 == nFailSubmitAt) return nSubmitError;
        pending.push_back(i);
        nPeak = std::max(nPeak, pending.size());
        return 0;
    }
    void Cancel(int i) override {
        cancels.push_back(i);
        if (!bCancelMisses) cancelled.push_back(i);
    }
    void HandleEvents(uint32_t nMs, int* pCompleted) override {
        ++nSlices;
        // Runs before the delivery, so a hook can drop the run flag or put packets on the wire for
        // this same slice.
        if (onSlice) onSlice(nSlices);
        if (*pCompleted) return;
        if (!cancelled.empty()) {
            const int i = cancelled.front();
            cancelled.pop_front();
            // The index must still be pending here, as erasing end() is undefined. One cancelled
            // transfer completes per slice, so draining four takes four slices.
            pending.erase(std::find(pending.begin(), pending.end(), i));
            pEngine->OnCompletion(i, LIBUSB_TRANSFER_CANCELLED, 0);
            return;
        }
        if (!pending.empty() && !wire.empty()) {
            const int i = pending.front();
            // Both queues are popped before the callback, so a Submit made from inside
            // OnCompletion finds them up to date. The packet is copied because pop_front destroys
            // the original.
            pending.pop_front();
            const Packet p = wire.front();
            wire.pop_front();
            const uint32_t n = std::min<uint32_t>(T, static_cast<uint32_t>(p.bytes.size()));
            std::copy_n(p.bytes.begin(), n, aBuffer[i]);
            pEngine->OnCompletion(i, p.nStatus, n);
            return;
        }
        // The clock moves only in a slice that delivers nothing, so time-outs depend on idle
        // slices and not on the speed of the machine.
        nNow += nMs;
    }
    uint32_t NowMs() override { return nNow; }
    bool OnPacket(GrabPacketState& ctx, int i) override {
        ++nHooked;
        return CopyGrabPacket(ctx, i, aBuffer[i]);
    }
    void ResetPipe() override { ++nPipeResets; }

    void Send(const std::vector<Packet>& packets) { wire.insert(wire.end(), packets.begin(), packets.end()); }

    GrabEngine* pEngine = nullptr;
    std::deque<Packet> wire;
    std::deque<int> pending;
    std::deque<int> cancelled;
    std::vector<int> cancels;
    std::function<void(int)> onSlice;
    uint8_t aBuffer[kGrabTransfers][T] = {};
    bool bCancelMisses = false;
    int nFailSubmitAt = -1;
    int nSubmitError = LIBUSB_ERROR_IO;
    int nSubmits = 0;
    int nSlices = 0;
    int nHooked = 0;
    int nPipeResets = 0;
    size_t nPeak = 0;
    uint32_t nNow = 1000;
};

class GrabEngineTest : public ::testing::Test {
protected:
    int Grab(uint32_t nFrameLength, uint32_t nRetryLimit = 1, uint32_t nPacketCount = 0, uint32_t nTimeout = 5000,
             uint32_t nTransfer = T) {
        // Sixteen guard bytes of 0xEE follow the frame; tests read the first, frame[nFrameLength],
        // to see a write past the end.
        frame.assign(nFrameLength + 16, 0xEE);
        GrabRequest r;
        r.pFrame = frame.data();
        r.pRunning = &bRunning;
        r.nTransferLength = nTransfer;
        r.nFrameLength = nFrameLength;
        r.nTimeoutMs = nTimeout;
        r.nPacketCount = nPacketCount;
        r.nRetryLimit = nRetryLimit;
        r.nMaxTransfer = T;
        GrabEngine engine(port, r);
        port.pEngine = &engine;
        const int n = engine.Run();
        nRetries = engine.Retries();
        // Checked whatever the result: a transfer still flying would complete into an engine that
        // is gone once this function returns.
        EXPECT_EQ(engine.InFlight(), 0u);
        EXPECT_TRUE(port.pending.empty()) << "a transfer outlived the grab";
        return n;
    }
    std::vector<uint8_t> Received(uint32_t nLength) const {
        return std::vector<uint8_t>(frame.begin(), frame.begin() + nLength);
    }

    ScriptPort port;
    std::atomic<uint8_t> bRunning{1};
    std::vector<uint8_t> frame;
    uint32_t nRetries = 0;
};

TEST_F(GrabEngineTest, PacketShapesArriveWhole) {
    struct Case {
        const char* pszName;
        uint32_t nLength;
        size_t nPackets;
    } cases[] = {
        {"multiple of T, ends with a zero-length packet", 3 * T, 4},
        {"short last packet", 5 * T / 2, 3},
        {"shorter than one transfer", T / 4, 1},
        {"more packets than transfers", 9 * T + 5, 10},
        {"empty frame", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A new port clears the wire, the clock and the counters, so no case sees what the one
        // before it left.
        port = ScriptPort{};
        const std::vector<Packet> sent = Frame(c.nLength, 3);
        ASSERT_EQ(sent.size(), c.nPackets);
        port.Send(sent);
        EXPECT_EQ(Grab(c.nLength), kGrabFrame);
        EXPECT_EQ(Received(c.nLength), Concat(sent));
        EXPECT_EQ(frame[c.nLength], 0xEE) << "written past the frame";
        // One submit per packet of the frame, no more. The 9 * T + 5 case needs 10 submits but has
        // at most kGrabTransfers in flight at once.
        EXPECT_EQ(port.nSubmits, static_cast<int>(c.nPackets));
        EXPECT_EQ(port.nPeak, std::min<size_t>(c.nPackets, kGrabTransfers));
        EXPECT_EQ(port.nPipeResets, 0);
        EXPECT_EQ(nRetries, 0u);
    }
}

TEST_F(GrabEngineTest, BadPacketsRestartUpToTheLimit) {
    // 160 bytes make two full packets and a last one of 32, so a last packet of 64 is refused
    // though it arrives without an error.
    const uint32_t F = 5 * T / 2;
    Packet fullLast = Data(T, 9);
    struct Case {
        const char* pszName;
        uint32_t nRetryLimit;
        std::vector<Packet> wire;
        int nResult;
        uint32_t nRetries;
    } cases[] = {
        {"full-length last packet, then a good frame", 1, {Data(T, 1), Data(T, 2), fullLast}, kGrabFrame, 1},
        {"two bad frames with one restart allowed", 1, {Data(T, 1), Data(T, 2), fullLast, Data(T, 1), Data(T, 2), fullLast},
         kGrabNoFrame, 1},
        {"two bad frames with two restarts allowed", 2,
         {Data(T, 1), Data(T, 2), fullLast, Data(T, 1), Data(T, 2), fullLast}, kGrabFrame, 2},
        {"short first packet", 1, {Data(T / 2, 1)}, kGrabFrame, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        port = ScriptPort{};
        port.Send(c.wire);
        // A good frame follows in each case, so the one that ends without a frame has run out of
        // restarts and not out of data.
        const std::vector<Packet> good = Frame(F, 5);
        port.Send(good);
        EXPECT_EQ(Grab(F, c.nRetryLimit), c.nResult);
        EXPECT_EQ(nRetries, c.nRetries);
        if (c.nResult == kGrabFrame) {
            EXPECT_EQ(Received(F), Concat(good));
        }
        EXPECT_EQ(port.nPipeResets, 0);
    }
}

TEST_F(GrabEngineTest, TransfersInFlightAtARestartStartTheNewAttempt) {
    // A bad second packet with two more transfers flying: their packets are taken as packets 0
    // and 1 of the new attempt, the resubmitted transfer brings the rest.
    const uint32_t F = 3 * T + T / 2;
    // Four packets make the frame, so four transfers fly from the start. The first is taken; the
    // second brings 32 bytes where 64 are due and is refused.
    port.Send({Data(T, 1), Data(T / 2, 2)});
    const std::vector<Packet> good = Frame(F, 4);
    port.Send(good);
    EXPECT_EQ(Grab(F), kGrabFrame);
    EXPECT_EQ(nRetries, 1u);
    // Dropping the two flying transfers instead would lose the first two packets of the good
    // frame, and this comparison would fail.
    EXPECT_EQ(Received(F), Concat(good));
}

TEST_F(GrabEngineTest, FailuresOfTransfers) {
    const uint32_t F = 5 * T / 2;
    struct Case {
        const char* pszName;
        Packet failure;
        int nResult;
        int nPipeResets;
    } cases[] = {
        {"stall", Status(LIBUSB_TRANSFER_STALL), kGrabNoFrame, 1},
        {"device gone", Status(LIBUSB_TRANSFER_NO_DEVICE), kGrabDeviceGone, 0},
        {"transfer error", Status(LIBUSB_TRANSFER_ERROR), kGrabNoFrame, 0},
        {"transfer time-out", Status(LIBUSB_TRANSFER_TIMED_OUT), kGrabNoFrame, 0},
        {"overflow", Status(LIBUSB_TRANSFER_OVERFLOW), kGrabNoFrame, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        port = ScriptPort{};
        port.Send({Data(T, 1), c.failure, Data(T / 2, 3)});
        // Grab() allows one restart by default, yet a failed transfer ends the grab at once: the
        // restarts are for packets of the wrong length.
        EXPECT_EQ(Grab(F), c.nResult);
        EXPECT_EQ(port.nPipeResets, c.nPipeResets);
        EXPECT_EQ(port.nSubmits, 3) << "nothing is resubmitted after a failure";
        EXPECT_EQ(port.nHooked, 1) << "a failed transfer never reaches the packet hook";
    }
}

TEST_F(GrabEngineTest, SubmitFailures) {
    struct Case {
        const char* pszName;
        int nAt;
        int nError;
        int nResult;
        int nPipeResets;
    } cases[] = {
        {"first submit, device gone", 0, LIBUSB_ERROR_NO_DEVICE, kGrabDeviceGone, 0},
        {"third submit, I/O error", 2, LIBUSB_ERROR_IO, kGrabNoFrame, 1},
        {"resubmit, device gone", 4, LIBUSB_ERROR_NO_DEVICE, kGrabDeviceGone, 0},
        {"resubmit, busy", 4, LIBUSB_ERROR_BUSY, kGrabNoFrame, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        port = ScriptPort{};
        port.nFailSubmitAt = c.nAt;
        port.nSubmitError = c.nError;
        // Ten packets, so submits 0 to 3 start the grab and submit 4 is the first resubmit, made
        // after a completion. Transfers already flying when a submit fails still have to drain,
        // which Grab() checks.
        port.Send(Frame(9 * T, 1));
        EXPECT_EQ(Grab(9 * T), c.nResult);
        EXPECT_EQ(port.nPipeResets, c.nPipeResets);
    }
}

TEST_F(GrabEngineTest, TimeOutWithoutData) {
    EXPECT_EQ(Grab(3 * T, 1, 0, 200), kGrabNoFrame);
    EXPECT_GE(port.nNow - 1000, 200u);
    // Time passes in whole slices here, so the grab may overrun its limit, but by less than two
    // slices.
    EXPECT_LT(port.nNow - 1000, 200u + 2 * kGrabSliceMs);
    EXPECT_EQ(port.cancels.size(), 4u);
}

TEST_F(GrabEngineTest, StopMidFrameIsNoFrameAndNothingIsResubmitted) {
    // Infinite time-out (trigger mode): only the run flag ends the wait.
    port.Send({Data(T, 1), Data(T, 2)});
    // The two packets take slices 1 and 2, the next slices are idle, and the flag drops in slice 6
    // with two transfers still in flight.
    port.onSlice = [this](int nSlice) {
        if (nSlice == 6) bRunning = 0;
    };
    EXPECT_EQ(Grab(3 * T, 1, 0, 0xFFFFFFFFu), kGrabNoFrame);
    EXPECT_EQ(port.nSubmits, 4) << "cancelled transfers are not resubmitted";
    EXPECT_EQ(port.nHooked, 2);
    // One slice for the flag to be seen, then one per cancelled transfer.
    EXPECT_LE(port.nSlices, 6 + 1 + 4);
}

TEST_F(GrabEngineTest, MissedCancelIsWaitedForAndNotHandedOn) {
    // The cancels find nothing to cancel: the transfers have completed and call back later with
    // data, after the run flag dropped. The grab waits for all of them and uses none.
    port.bCancelMisses = true;
    port.onSlice = [this](int nSlice) {
        if (nSlice == 2) bRunning = 0;
        // Five packets for four pending transfers: the data is good but comes after the stop, so
        // the engine must drop it and not submit for the fifth.
        if (nSlice == 3) port.Send(Frame(4 * T, 7));
    };
    EXPECT_EQ(Grab(4 * T, 1, 0, 0xFFFFFFFFu), kGrabNoFrame);
    EXPECT_EQ(port.nHooked, 0);
    EXPECT_EQ(port.nSubmits, 4);
}

TEST_F(GrabEngineTest, StoppedBeforeTheStartSubmitsAndDrains) {
    bRunning = 0;
    EXPECT_EQ(Grab(3 * T), kGrabNoFrame);
    EXPECT_EQ(port.cancels.size(), 4u);
}

TEST_F(GrabEngineTest, RequestsTheEngineRefuses) {
    EXPECT_EQ(Grab(3 * T, 1, 0, 5000, T + 1), kGrabNoFrame) << "transfer larger than the device's buffers";
    EXPECT_EQ(Grab(3 * T, 1, 0, 5000, 0), kGrabNoFrame) << "zero transfer length";
    EXPECT_EQ(port.nSubmits, 0);
}

TEST_F(GrabEngineTest, CallerPacketCountIsBoundedByTheFrame) {
    // Five packets asked for a frame of two transfers: the third full packet would land past F.
    port.Send({Data(T, 1), Data(T, 2), Data(T, 3), Data(T, 4), Data(T, 5)});
    // The second set feeds the one restart allowed, so the grab ends on the bound and does not run
    // dry. A full packet at position 2 would cover bytes 128 to 191 of a 128-byte frame.
    port.Send({Data(T, 1), Data(T, 2), Data(T, 3), Data(T, 4), Data(T, 5)});
    EXPECT_EQ(Grab(2 * T, 1, 5), kGrabNoFrame);
    EXPECT_EQ(frame[2 * T], 0xEE);
}

// Completions delivered by another thread (as when an application thread handles the context's
// events in a synchronous request) while the grab waits, stops and cancels.
class ThreadedPort : public GrabPort {
public:
    int Submit(int i) override {
        std::lock_guard lock(mtx);
        pending.push_back(i);
        return 0;
    }
    void Cancel(int i) override {
        std::lock_guard lock(mtx);
        cancelled.push_back(i);
    }
    // Delivers nothing: completions come from the test's second thread through DeliverOne. With
    // NowMs fixed at 0 no time passes either, so the stop has to end the grab.
    void HandleEvents(uint32_t, int*) override { std::this_thread::yield(); }
    uint32_t NowMs() override { return 0; }
    bool OnPacket(GrabPacketState& ctx, int i) override { return CopyGrabPacket(ctx, i, aBuffer[i]); }
    void ResetPipe() override {}

    // One completion, if a transfer is waiting: cancelled ones first, else the oldest with data.
    bool DeliverOne(GrabEngine& engine) {
        int i;
        int nStatus = LIBUSB_TRANSFER_COMPLETED;
        {
            std::lock_guard lock(mtx);
            if (!cancelled.empty()) {
                i = cancelled.front();
                cancelled.erase(cancelled.begin());
                const auto it = std::find(pending.begin(), pending.end(), i);
                if (it == pending.end()) return true;  // already completed: the cancel missed
                pending.erase(it);
                nStatus = LIBUSB_TRANSFER_CANCELLED;
            } else if (!pending.empty()) {
                i = pending.front();
                pending.pop_front();
            } else {
                return false;
            }
        }
        // Called with the lock released: std::mutex is not recursive, so a Submit or Cancel made
        // from inside OnCompletion would otherwise deadlock.
        engine.OnCompletion(i, nStatus, nStatus == LIBUSB_TRANSFER_COMPLETED ? T : 0);
        return true;
    }

    std::mutex mtx;
    std::deque<int> pending;
    std::vector<int> cancelled;
    uint8_t aBuffer[kGrabTransfers][T] = {};
};

TEST(GrabEngineThreadTest, CompletionsRacingTheStopAndTheCancels) {
    for (int nRound = 0; nRound < 50; ++nRound) {
        ThreadedPort port;
        std::atomic<uint8_t> bRunning{1};
        std::vector<uint8_t> frame(1000 * T);
        GrabRequest r;
        r.pFrame = frame.data();
        r.pRunning = &bRunning;
        r.nTransferLength = T;
        // 63999 bytes make 1000 packets, the last of 63. At most 69 calls of DeliverOne come
        // before the stop, so no round can finish the frame.
        r.nFrameLength = 1000 * T - 1;
        r.nTimeoutMs = 0xFFFFFFFFu;
        r.nMaxTransfer = T;
        GrabEngine engine(port, r);
        std::atomic<bool> bGrabbing{true};
        std::thread events([&] {
            int n = 0;
            // Delivery has to go on after the stop until Run() returns, since Run() waits for the
            // cancelled transfers.
            while (bGrabbing.load()) {
                port.DeliverOne(engine);
                // n counts calls, with or without a completion, so the stop may land before the
                // first submit or among the resubmits. A different count each round moves it.
                if (++n == 20 + nRound) bRunning = 0;
            }
        });
        const int nResult = engine.Run();
        bGrabbing = false;
        // Joined before port.pending is read without the lock and before the engine goes out of
        // scope.
        events.join();
        EXPECT_EQ(nResult, kGrabNoFrame);
        EXPECT_EQ(engine.InFlight(), 0u);
        EXPECT_TRUE(port.pending.empty());
    }
}

TEST(CopyGrabPacketTest, LengthExpectedAtEachPosition) {
    struct Case {
        const char* pszName;
        uint32_t nReaded;
        uint32_t nPackets;
        uint32_t nLastLength;
        uint32_t nFrameLength;
        uint32_t nActual;
        bool bAccept;
    } cases[] = {
        {"full middle packet", 1, 3, T / 2, 5 * T / 2, T, true},
        {"short middle packet", 1, 3, T / 2, 5 * T / 2, T / 2, false},
        {"short last packet", 2, 3, T / 2, 5 * T / 2, T / 2, true},
        {"full-length last packet", 2, 3, T / 2, 5 * T / 2, T, false},
        {"zero-length last packet", 3, 4, 0, 3 * T, 0, true},
        {"data where a zero-length packet belongs", 3, 4, 0, 3 * T, T, false},
        {"full packet past the frame", 2, 5, 0, 2 * T, T, false},
        {"past the packet count", 3, 3, T / 2, 5 * T / 2, T / 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<uint8_t> frame(8 * T, 0xEE), source(T, 0x5A);
        // The copy is asked for transfer 2, so the length must come from slot 2 and not from the
        // slot of the packet position, which is 1 or 3 in some cases.
        uint32_t aReturned[kGrabTransfers] = {0, 0, c.nActual, 0};
        GrabPacketState s;
        s.pFrame = frame.data();
        s.nReaded = c.nReaded;
        s.nPackets = c.nPackets;
        s.nPacketLength = T;
        s.nLastLength = c.nLastLength;
        s.nBytesReturned = aReturned;
        s.nFrameLength = c.nFrameLength;
        EXPECT_EQ(CopyGrabPacket(s, 2, source.data()), c.bAccept);
        EXPECT_EQ(s.nReaded, c.nReaded + (c.bAccept ? 1 : 0));
        // The target offset is the number of packets taken times T. A short last packet at
        // position 2 fills bytes 128 to 159, and byte 160 must still be 0xEE.
        const size_t nAt = static_cast<size_t>(c.nReaded) * T;
        // An empty packet writes nothing, and nActual - 1 would then point outside it.
        if (c.bAccept && c.nActual) {
            EXPECT_EQ(frame[nAt], 0x5A);
            EXPECT_EQ(frame[nAt + c.nActual - 1], 0x5A);
        }
        if (nAt + c.nActual < frame.size()) {
            EXPECT_EQ(frame[nAt + c.nActual], 0xEE);
        }
        if (!c.bAccept) {
            EXPECT_EQ(frame[nAt], 0xEE);
        }
    }
}

}  // namespace
}  // namespace orvalix::usb::test
