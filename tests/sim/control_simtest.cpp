// Vendor control requests through plain libusb: masking, acknowledges, faults, peripherals.
#include <libusb.h>

#include <cerrno>

#include "sim/factory_data_builder.h"
#include "sim/personality_mp16.h"
#include "sim_fixture.h"

namespace orvalix::sim::test {
namespace {

// Random word the tests hand to the camera in Ready. The value is arbitrary, but m_ is derived
// from it, so a test that sends a different word in Ready can't use m_ for its masked requests.
constexpr uint16_t kRandom = 0x1234;

// Fixture for tests that need a camera past its ready exchange. OpenReady sends kRandom, and from
// then on the camera unmasks wValue and wIndex with the word that MaskWord makes of it, which the
// tests hold in m_. A masked request therefore carries field ^ m_, and the log holds both the raw
// setup packet and the decoded register and value.
class ControlTest : public SimTest {
protected:
    // Adds the camera, opens it and polls it once. Any failure, including a camera that answers
    // but isn't ready, comes back as nullptr, so callers assert on the handle before using it.
    // cam_ is set before the open, so it points at the added camera even then.
    libusb_device_handle* OpenReady(const CameraConfig& config) {
        cam_ = &Add(config);
        libusb_device_handle* h = OpenFirst(*cam_);
        if (!h) return nullptr;
        uint8_t reply[2] = {};
        // A reply of full length doesn't mean ready: the first byte must also be 8.
        if (Ready(h, kRandom, reply) != 2 || reply[0] != 8) return nullptr;
        return h;
    }
    const uint16_t m_ = usb::MaskWord(kRandom);
    SimCamera* cam_ = nullptr;
};

// Guards the other tests. If the mask equalled the random word, mixing the two up would go
// unnoticed, and if either of its bytes were 0, that half of a field would cross the wire unmasked
// and a missing XOR there would still pass.
TEST_F(ControlTest, MaskWordIsNotTheRandomWord) {
    EXPECT_NE(m_, kRandom);
    EXPECT_NE(m_ & 0xFF, 0);
    EXPECT_NE(m_ >> 8, 0);
}

// Covers two unmasked pairs. 0xEE writes and 0xEF reads memory at the address in wValue, while
// 0xEC and 0xEB send and receive UART bytes.
TEST_F(ControlTest, VendorOutThenInRoundTrip) {
    libusb_device_handle* h = OpenReady(SonyConfig());
    ASSERT_NE(h, nullptr);
    uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(libusb_control_transfer(h, kOut, 0xEE, 0x0100, 0, data, 5, kTimeoutMs), 5);
    uint8_t back[8] = {};
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0xEF, 0x0100, 0, back, 5, kTimeoutMs), 5);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(data, data + 5));
    // Past the 64 KiB end: a read is cut short, a write is refused.
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0xEF, 0xFFFE, 0, back, 8, kTimeoutMs), 2);
    EXPECT_EQ(libusb_control_transfer(h, kOut, 0xEE, 0xFFFE, 0, data, 5, kTimeoutMs), LIBUSB_ERROR_PIPE);

    // UART reads drain a queue and may return less than asked: of the three bytes fed, the first
    // read takes 2, the second gets the 1 left although it asks for 8, and the third succeeds with
    // 0 bytes.
    cam_->FeedUart({'a', 'b', 'c'});
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0xEB, 0, 0, back, 2, kTimeoutMs), 2);
    EXPECT_EQ(back[0], 'a');
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0xEB, 0, 0, back, 8, kTimeoutMs), 1);
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0xEB, 0, 0, back, 8, kTimeoutMs), 0);
    EXPECT_EQ(libusb_control_transfer(h, kOut, 0xEC, 0, 0, data, 3, kTimeoutMs), 3);
    EXPECT_EQ(cam_->WithState([](CameraState& s) { return s.uartTx; }), std::vector<uint8_t>({1, 2, 3}));
}

// Sends requests that carry everything in the setup packet and checks how the log decodes them.
// Register and value don't map the same way for each request: the LED and readout cases log wIndex
// as nReg and wValue as nValue, whereas the 0x84 case logs wValue as nReg and computes nValue from
// wIndex.
TEST_F(ControlTest, PlainOutRequestsDecode) {
    libusb_device_handle* h = OpenReady(SonyConfig());
    ASSERT_NE(h, nullptr);
    struct Case {
        uint8_t bRequest;
        uint16_t wValue, wIndex;
        Op eOp;
        uint32_t nReg, nValue;
    };
    const Case cases[] = {
        {0x01, 3, 15, Op::SystemInit, 0, 3},
        {0x84, 2, 5, Op::St4Guide, 2, 65},        // 65 ms to the third direction
        {0x86, 0, 0, Op::St4Guide, 4, 0},
        {0xED, 500, 0x0102, Op::SetLed, 0x0102, 500},
        {0x22, 1, 0x0C, Op::SetReadout, 0x0C, 1},
        {0x25, 0, 0, Op::ResetHw, 0, 0},
    };
    // OpenReady has already logged its Ready request. Without clearing, log[i] would be one entry
    // ahead of cases[i].
    cam_->ClearLog();
    for (const Case& c : cases)
        EXPECT_EQ(libusb_control_transfer(h, kOut, c.bRequest, c.wValue, c.wIndex, nullptr, 0, kTimeoutMs), 0)
            << int(c.bRequest);
    const std::vector<LogEntry> log = cam_->Log();
    // Must be an ASSERT, since the loop below indexes cases by log position and a longer log would
    // run past its end.
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].eOp, cases[i].eOp) << i;
        EXPECT_EQ(log[i].nReg, cases[i].nReg) << i;
        EXPECT_EQ(log[i].nValue, cases[i].nValue) << i;
    }
    // Follows the LED case through to camera state: wIndex 0x0102 splits into index 1 from the
    // high byte and state 2 from the low byte, and wValue 500 becomes the period.
    LedState led = cam_->WithState([](CameraState& s) { return s.led; });
    EXPECT_EQ(led.nIndex, 1);
    EXPECT_EQ(led.nState, 2);
    EXPECT_EQ(led.nPeriod, 500);
}

// Shows that the camera really unmasks with m_: the decoded register and value match what was
// asked, while the logged setup packet keeps the masked field as sent.
TEST_F(ControlTest, MaskedRegisterWriteDecodesToRegisterAndValue) {
    libusb_device_handle* h = OpenReady(SonyConfig());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WriteRegister(h, m_, 0x0C00, 0x0002), 8);
    // The random word used where the mask belongs lands elsewhere.
    EXPECT_EQ(WriteRegister(h, kRandom, 0x0200, 0x0001), 8);
    const std::vector<LogEntry> writes = Select(cam_->Log(), Op::WriteRegister);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].nReg, 0x0C00u);
    EXPECT_EQ(writes[0].nValue, 0x0002u);
    EXPECT_EQ(writes[0].setup.wIndex, 0x0C00 ^ m_);
    // The second write put 0x0200 ^ 0x1234 = 0x1034 in wIndex. The camera XORs that with m_, which
    // gives 0x0200 back only if m_ were 0x1234. The write is still acknowledged with 8, so an
    // acknowledge alone doesn't prove that the mask was right.
    EXPECT_NE(writes[1].nReg, 0x0200u);
    EXPECT_EQ(cam_->WithState([](CameraState& s) { return s.Board(0x0C00); }), 2);
}

// Opens the camera without Ready, so no mask has been agreed. The write must stall, and the
// refused request still gets a log entry, with the negative errno where libusb reports its own
// pipe error.
TEST_F(ControlTest, MaskedRequestBeforeReadyStalls) {
    SimCamera& cam = Add(SonyConfig());
    libusb_device_handle* h = OpenFirst(cam);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WriteRegister(h, 0, 0x0C00, 1), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(cam.Log().at(0).nStatus, -EPIPE);
}

// Request 0x0A has two forms told apart by wValue: the mask word selects a masked register with a
// two-byte reply, and 0 selects a plain register whose reply ends in the acknowledge byte 8.
TEST_F(ControlTest, RegisterReadForms) {
    libusb_device_handle* h = OpenReady(SonyConfig());
    ASSERT_NE(h, nullptr);
    uint8_t reply[3] = {};
    // Masked form: wValue is the mask word, wIndex the register masked, two bytes high first.
    ASSERT_EQ(libusb_control_transfer(h, kIn, 0x0A, m_, 0xFFFF ^ m_, reply, 2, kTimeoutMs), 2);
    EXPECT_EQ(reply[0], 0x29);
    EXPECT_EQ(reply[1], 0x4A);
    // Plain form with its three-byte reply.
    EXPECT_EQ(WriteRegister(h, m_, 0x0200, 0xBEEF), 8);
    // 0xBEEF comes back as BE EF 08, high byte first.
    ASSERT_EQ(libusb_control_transfer(h, kIn, 0x0A, 0, 0x0200, reply, 3, kTimeoutMs), 3);
    EXPECT_EQ(reply[0], 0xBE);
    EXPECT_EQ(reply[1], 0xEF);
    EXPECT_EQ(reply[2], 8);
    // Any other wValue is neither form.
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x0A, kRandom, 0xFFFF ^ kRandom, reply, 2, kTimeoutMs),
              LIBUSB_ERROR_PIPE);
    // The stalled read at the end is logged too, as ReadIspRegister, because its wValue isn't 0.
    const std::vector<Op> ops = Ops(cam_->Log());
    EXPECT_EQ(ops, (std::vector<Op>{Op::Ready, Op::ReadIspRegister, Op::WriteRegister, Op::ReadRegister,
                                    Op::ReadIspRegister}));
}

// Runs each acknowledged request three times: normal, with a one-shot fault that replaces the
// reply byte, and normal again. The last pass shows that the fault has used up its count and
// leaves later requests alone.
TEST_F(ControlTest, AcknowledgeAndNegativeAcknowledge) {
    libusb_device_handle* h = OpenReady(SonyConfig());
    ASSERT_NE(h, nullptr);
    struct Case {
        uint8_t bRequest;
        bool bMasked;
    };
    for (const Case c : {Case{0x0B, true}, Case{0x0D, true}, Case{0x26, true}, Case{0x2A, false}}) {
        // XOR with 0 leaves the fields plain, so one set of calls serves both the masked requests
        // and 0x2A.
        const uint16_t k = c.bMasked ? m_ : 0;
        uint8_t ack = 0;
        ASSERT_EQ(libusb_control_transfer(h, kIn, c.bRequest, 0x11 ^ k, 0x3000 ^ k, &ack, 1, kTimeoutMs), 1);
        EXPECT_EQ(ack, 8) << int(c.bRequest);
        cam_->SetRequestFault(c.bRequest, RequestFault{RequestFault::Kind::ReplyByte, 0x07, 1});
        ASSERT_EQ(libusb_control_transfer(h, kIn, c.bRequest, 0x22 ^ k, 0x3000 ^ k, &ack, 1, kTimeoutMs), 1);
        EXPECT_EQ(ack, 7) << int(c.bRequest);
        ASSERT_EQ(libusb_control_transfer(h, kIn, c.bRequest, 0x11 ^ k, 0x3000 ^ k, &ack, 1, kTimeoutMs), 1);
        EXPECT_EQ(ack, 8) << "fault applies once, " << int(c.bRequest);
    }
    // The refused write left the register as it was.
    cam_->SetRequestFault(0x0B, RequestFault{RequestFault::Kind::ReplyByte, 0x00, 1});
    // WriteRegister returns the acknowledge byte itself, here the injected 0x00. The register
    // keeps 0x11 from the loop's last pass instead of taking 0x99.
    EXPECT_EQ(WriteRegister(h, m_, 0x3000, 0x99), 0);
    EXPECT_EQ(cam_->WithState([](CameraState& s) { return s.Board(0x3000); }), 0x11);
    uint8_t reply[2] = {};
    ASSERT_EQ(libusb_control_transfer(h, kIn, 0x27, 0, 0x3000, reply, 2, kTimeoutMs), 2);
    EXPECT_EQ(reply[0], 0x11);
    EXPECT_EQ(reply[1], 8);
}

// Separates two ways of getting no answer: a stall fails with a pipe error, while a withheld
// request ends when the host's timeout runs out.
TEST_F(ControlTest, StalledAndWithheldRequests) {
    libusb_device_handle* h = OpenReady(SonyConfig());
    ASSERT_NE(h, nullptr);
    cam_->SetRequestFault(0x2A, RequestFault{RequestFault::Kind::Stall, 0, 1});
    uint8_t ack = 0;
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x2A, 0, 0, &ack, 1, kTimeoutMs), LIBUSB_ERROR_PIPE);
    cam_->SetRequestFault(0x2A, RequestFault{RequestFault::Kind::Withhold, 0, 1});
    // The short timeout bounds the wait, as this request gets no reply. The transfer must be gone
    // from the testbed afterwards, and the next request must work on the same handle.
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x2A, 0, 0, &ack, 1, 50), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(testbed_->UrbsInFlight(*cam_), 0u);  // discarded and reaped
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x2A, 0, 0, &ack, 1, kTimeoutMs), 1);
    // All three attempts are logged in order, the withheld one included, so a test can count
    // requests that the host never saw answered.
    const std::vector<LogEntry> syncs = Select(cam_->Log(), Op::Sync);
    ASSERT_EQ(syncs.size(), 3u);
    EXPECT_EQ(syncs[0].nStatus, -EPIPE);
    EXPECT_TRUE(syncs[1].bWithheld);
    EXPECT_EQ(syncs[2].nStatus, 0);
}

TEST_F(ControlTest, RefusedRequestsChangeNeitherThePersonalityNorTheLog) {
    // The 16-megapixel board takes a sensor register from two board writes; a refused first half
    // must not be completed by the second, whichever way it was refused.
    const RequestFault kRefusals[] = {RequestFault{RequestFault::Kind::ReplyByte, 0x07, 1},
                                      RequestFault{RequestFault::Kind::Stall, 0, 1},
                                      RequestFault{RequestFault::Kind::Withhold, 0, 1}};
    // Each round adds another camera on bus 1, and the testbed throws on a repeated address, so
    // the address moves on every time.
    uint8_t nAddress = 2;
    for (const RequestFault& fault : kRefusals) {
        SCOPED_TRACE(static_cast<int>(fault.eKind));
        auto pOwned = std::make_unique<Mp16Personality>(Mp16Personality::Gen::First, 1);
        // The camera takes ownership of the personality in Add. This raw pointer is kept for
        // reading its registers and is used inside WithPersonality.
        Mp16Personality* pPers = pOwned.get();
        SimCamera& cam = Add(SonyConfig(1, nAddress), std::move(pOwned));
        libusb_device_handle* h = Open(1, nAddress++);
        ASSERT_NE(h, nullptr);
        uint8_t reply[2] = {};
        ASSERT_EQ(Ready(h, kRandom, reply), 2);
        cam.ClearLog();
        auto annotations = [&] { return Select(cam.Log(), Op::Annotation).size(); };

        cam.SetRequestFault(0x0B, fault);
        const uint16_t nValue = 0x0155;
        uint8_t ack = 0;
        // The result is ignored because it depends on the fault: one byte holding 7, a pipe error,
        // or a timeout after 50 ms. What matters is the state checked next.
        libusb_control_transfer(h, kIn, 0x0B, nValue ^ m_, 0x1034 ^ m_, &ack, 1, 50);
        // The low bytes of the two board registers, 0x34 and 0x12, are the two bytes of sensor
        // register 0x1234. This second half is accepted with 8, yet with the first half refused it
        // must neither set that register nor add an annotation.
        EXPECT_EQ(WriteRegister(h, m_, 0x1112, nValue), 8);
        EXPECT_EQ(cam.WithPersonality([&](Personality&) { return pPers->SensorRegister(0x1234); }), 0);
        EXPECT_EQ(annotations(), 0u);
        EXPECT_EQ(cam.WithState([](CameraState& st) { return st.Board(0x1034); }), 0);

        // Unrefused, the same pair sets the register and notes it.
        EXPECT_EQ(WriteRegister(h, m_, 0x1034, nValue), 8);
        EXPECT_EQ(WriteRegister(h, m_, 0x1112, nValue), 8);
        EXPECT_EQ(cam.WithPersonality([&](Personality&) { return pPers->SensorRegister(0x1234); }), nValue);
        EXPECT_EQ(annotations(), 1u);

        // A refused auxiliary write leaves the board's clear-text copy and the log alone.
        cam.SetRequestFault(0x0D, fault);
        libusb_control_transfer(h, kIn, 0x0D, 0x22 ^ m_, 0x3000 ^ m_, &ack, 1, 50);
        EXPECT_EQ(cam.WithPersonality([&](Personality&) { return pPers->AuxRegister(0x3000); }), 0);
        // Still the one annotation from the accepted pair above.
        EXPECT_EQ(annotations(), 1u);
        libusb_close(h);
    }
}

// Unlike a ReplyByte fault, which suppresses the write, a ShortReply fault lets the request take
// effect and truncates only what the host receives.
TEST_F(ControlTest, ShortReplyKeepsTheEffectAndCutsTheAnswer) {
    libusb_device_handle* h = OpenReady(SonyConfig());
    ASSERT_NE(h, nullptr);
    cam_->WithState([](CameraState& s) { s.boardRegs[0x10] = 0xBEEF; });
    // The last initializer is the count, so the fault hits two requests and the third read gets
    // its full three bytes. The reply length is set separately.
    RequestFault fault{RequestFault::Kind::ShortReply, 0, 2};
    fault.nReplyLength = 1;
    cam_->SetRequestFault(0x0A, fault);
    uint8_t reply[3] = {};
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x0A, 0, 0x10, reply, 3, kTimeoutMs), 1);
    EXPECT_EQ(reply[0], 0xBE);
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x0A, 0, 0x10, reply, 3, kTimeoutMs), 1);
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x0A, 0, 0x10, reply, 3, kTimeoutMs), 3);  // two only
    // A write answered without its acknowledge still wrote.
    fault.nCount = 1;
    fault.nReplyLength = 0;
    cam_->SetRequestFault(0x0B, fault);
    uint8_t ack = 0;
    // A transfer of 0 bytes is a success to libusb, so a host that looks just for negative results
    // would miss the absent acknowledge.
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x0B, 0x99 ^ m_, 0x3000 ^ m_, &ack, 1, kTimeoutMs), 0);
    EXPECT_EQ(cam_->WithState([](CameraState& s) { return s.Board(0x3000); }), 0x99);
    const std::vector<LogEntry> writes = Select(cam_->Log(), Op::WriteRegister);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().szNote, "fault: short reply");
}

// Request 0x08 writes a CCD register in two forms, with a five-byte payload or with no data stage
// at all.
TEST_F(ControlTest, CcdBoardWrites) {
    CameraConfig c = SonyConfig();
    c.eBoard = BoardClass::Ccd;
    c.nEndpoint = 2;
    libusb_device_handle* h = OpenReady(c);
    ASSERT_NE(h, nullptr);
    // reg 0xABC, value 0x1234567 packs as BC 7A 56 34 12 before masking.
    uint8_t payload[5] = {0xBC, 0x7A, 0x56, 0x34, 0x12};
    // The payload is masked byte by byte with the low half of the mask word, not with both halves
    // in turn.
    for (uint8_t& b : payload) b ^= static_cast<uint8_t>(m_ & 0xFF);
    EXPECT_EQ(libusb_control_transfer(h, kOut, 0x08, 0, 0, payload, 5, kTimeoutMs), 5);
    // No-data form: value >> 8 in wValue, register << 8 | value low byte in wIndex, both masked.
    EXPECT_EQ(libusb_control_transfer(h, kOut, 0x08, 0x1234 ^ m_, 0x4556 ^ m_, nullptr, 0, kTimeoutMs), 0);
    // Aux writes are plain on CCD boards.
    uint8_t ack = 0;
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x0D, 2, 8, &ack, 1, kTimeoutMs), 1);
    EXPECT_EQ(ack, 8);
    // Copies both maps out so they can be checked after WithState returns. For the no-data form,
    // 0x4556 gives register 0x45 and low byte 0x56, which with 0x1234 in wValue makes 0x123456.
    const auto regs = cam_->WithState([](CameraState& s) { return std::make_pair(s.ccdRegs, s.auxRegs); });
    EXPECT_EQ(regs.first.at(0xABC), 0x1234567u);
    EXPECT_EQ(regs.first.at(0x45), 0x123456u);
    EXPECT_EQ(regs.second.at(8), 2);
}

// Polls by hand, because OpenReady gives up after one poll that isn't ready. With two polls set as
// not ready, the third reports 8. SetNeverReady then takes effect even on a camera that has
// already reported ready.
TEST_F(ControlTest, ReadyPollKnobs) {
    SimCamera& cam = Add(SonyConfig());
    libusb_device_handle* h = OpenFirst(cam);
    ASSERT_NE(h, nullptr);
    cam.SetNotReadyPolls(2);
    uint8_t reply[2];
    std::vector<int> firsts;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Ready(h, kRandom, reply), 2);
        firsts.push_back(reply[0]);
    }
    // Polls that aren't ready still return two bytes, so the first byte is what tells the states
    // apart.
    EXPECT_NE(firsts[0], 8);
    EXPECT_NE(firsts[1], 8);
    EXPECT_EQ(firsts[2], 8);
    cam.SetNeverReady(true);
    ASSERT_EQ(Ready(h, kRandom, reply), 2);
    EXPECT_NE(reply[0], 8);
}

// The answer must equal Scramble of the challenge, and must differ when corruption is switched on.
// Handshake requests do appear in the log, but their entries must hold no payload or reply bytes.
TEST_F(ControlTest, HandshakeAnswersTheScrambleAndStaysOutOfTheLog) {
    libusb_device_handle* h = OpenReady(SonyConfig());
    ASSERT_NE(h, nullptr);
    uint8_t challenge[16], expected[16], answer[16];
    // Gives sixteen distinct bytes; the last, 15 * 17 + 3 = 258, wraps to 2.
    for (int i = 0; i < 16; ++i) challenge[i] = static_cast<uint8_t>(i * 17 + 3);
    usb::Scramble(challenge, expected);
    for (bool bCorrupt : {false, true}) {
        cam_->SetCorruptHandshake(bCorrupt);
        EXPECT_EQ(libusb_control_transfer(h, kOut, usb::HandshakeOutCode(5), 0, 0, challenge, 16, kTimeoutMs), 16);
        ASSERT_EQ(libusb_control_transfer(h, kIn, usb::HandshakeInCode(3), 0, 0, answer, 16, kTimeoutMs), 16);
        EXPECT_EQ(std::equal(answer, answer + 16, expected), !bCorrupt);
    }
    for (const LogEntry& e : cam_->Log()) {
        if (e.eOp != Op::HandshakeOut && e.eOp != Op::HandshakeIn) continue;
        EXPECT_TRUE(e.data.empty());
        EXPECT_TRUE(e.reply.empty());
    }
    EXPECT_EQ(Select(cam_->Log(), Op::HandshakeIn).size(), 2u);
}

TEST_F(ControlTest, TemperatureVersionsAndInfoByte) {
    CameraConfig c = SonyConfig();
    c.szFwVersion = "0123456789ABCDEF";  // 16 bytes: no terminator
    c.szHwVersion = "2.1";
    c.nInfoByte = 57;
    libusb_device_handle* h = OpenReady(c);
    ASSERT_NE(h, nullptr);
    struct Case {
        float fDegC;
        uint8_t hi, lo;
    };
    // The reply is a signed fixed-point number with 8 fraction bits, high byte first: 25 * 256 =
    // 0x1900, -0.5 * 256 = -128 = 0xFF80, and -0.125 * 256 = -32 = 0xFFE0.
    for (const Case t : {Case{25.0f, 0x19, 0x00}, Case{-0.5f, 0xFF, 0x80}, Case{-0.125f, 0xFF, 0xE0}}) {
        cam_->WithState([&](CameraState& s) { s.config.fTemperature = t.fDegC; });
        uint8_t reply[2] = {};
        ASSERT_EQ(libusb_control_transfer(h, kIn, 0x28, 0, 0, reply, 2, kTimeoutMs), 2);
        EXPECT_EQ(reply[0], t.hi) << t.fDegC;
        EXPECT_EQ(reply[1], t.lo) << t.fDegC;
    }
    uint8_t text[32] = {};
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x1E, 0, 0, text, 16, kTimeoutMs), 16);
    // The reply is as long as the string, with no terminator or padding, so "2.1" gives 3 bytes. A
    // host must take the length from the transfer result.
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x1F, 0, 0, text, 16, kTimeoutMs), 3);
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x10, 0, 0, text, 1, kTimeoutMs), 1);
    EXPECT_EQ(text[0], 57);
}

TEST_F(ControlTest, FactoryDataServedInChunksAtTheRequestedOffsets) {
    libusb_device_handle* h = OpenReady(SonyConfig());
    ASSERT_NE(h, nullptr);
    uint8_t head[4] = {};
    // No record: a length of 0.
    ASSERT_EQ(libusb_control_transfer(h, kIn, 0x20, 0, 0, head, 4, kTimeoutMs), 4);
    EXPECT_EQ(head[0] | head[1] | head[2] | head[3], 0);

    std::vector<uint8_t> record(6000);
    // i * 7 alone repeats every 256 bytes, so each 4096-byte chunk would look alike. Adding i /
    // 256 shifts the pattern by 16 between chunks, and data served from the wrong offset shows up.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + i / 256);
    // The length field leaves out 32 bytes of the record: 6000 - 32 = 5968 = 0x1750, stored low
    // byte first as 50 17 00 00. The reader adds the 32 back to get the total.
    const uint32_t nL = static_cast<uint32_t>(record.size() - 32);
    for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(nL >> (8 * i));
    cam_->SetFactoryRecord(record);
    cam_->ClearLog();

    ASSERT_EQ(libusb_control_transfer(h, kIn, 0x20, 0, 0, head, 4, kTimeoutMs), 4);
    const uint32_t nTotal = (head[0] | head[1] << 8 | head[2] << 16 | uint32_t{head[3]} << 24) + 32;
    ASSERT_EQ(nTotal, record.size());
    std::vector<uint8_t> read(nTotal);
    // Reads 4096 bytes at offset 0, then the remaining 1904 at offset 4096. The offset travels in
    // the 16-bit wValue, so this scheme can't address beyond 64 KiB.
    for (uint32_t nOffset = 0; nOffset < nTotal; nOffset += 4096) {
        const uint16_t nChunk = static_cast<uint16_t>(std::min<uint32_t>(4096, nTotal - nOffset));
        ASSERT_EQ(libusb_control_transfer(h, kIn, 0x20, static_cast<uint16_t>(nOffset), 0, read.data() + nOffset, nChunk,
                                          kTimeoutMs),
                  nChunk);
    }
    EXPECT_EQ(read, record);
    const std::vector<LogEntry> reads = Select(cam_->Log(), Op::ReadFactoryData);
    // One read of the head and two chunks. Each entry logs the offset as nReg and the requested
    // length as nValue.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].nReg, 0u);
    EXPECT_EQ(reads[0].nValue, 4u);
    EXPECT_EQ(reads[1].nReg, 0u);
    EXPECT_EQ(reads[1].nValue, 4096u);
    EXPECT_EQ(reads[2].nReg, 4096u);
    EXPECT_EQ(reads[2].nValue, nTotal - 4096);
}

TEST_F(ControlTest, StandardAndUnknownRequests) {
    libusb_device_handle* h = OpenReady(SonyConfig());
    ASSERT_NE(h, nullptr);
    uint8_t desc[18] = {};
    // libusb_get_descriptor sends a real control request, unlike libusb_get_device_descriptor,
    // which uses cached data. Bytes 8 and 9 are the vendor ID, low byte first.
    ASSERT_EQ(libusb_get_descriptor(h, LIBUSB_DT_DEVICE, 0, desc, sizeof desc), 18);
    EXPECT_EQ(desc[8] | desc[9] << 8, 0x0547);
    uint8_t b = 0;
    EXPECT_EQ(libusb_control_transfer(h, kIn, 0x55, 0, 0, &b, 1, kTimeoutMs), LIBUSB_ERROR_PIPE);
    // The unknown request stalls but is logged, and the standard descriptor request isn't counted
    // among the unknown ones.
    EXPECT_EQ(Select(cam_->Log(), Op::Unknown).size(), 1u);
}

}  // namespace
}  // namespace orvalix::sim::test

namespace orvalix::sim::test {
namespace {

// The camera model alone, without usbfs: what a family's personality tests can drive directly.
TEST(SimCameraCore, ControlAndBulkWithoutTransport) {
    SimCamera cam(SonyConfig());
    const uint16_t m = usb::MaskWord(0x55AA);
    // 0xC0 marks a vendor request from device to host. This one delivers the random word in
    // wValue, so it must come before the masked write below, whose mask is derived from the same
    // word.
    ControlResult r = cam.OnControl(SetupPacket{0xC0, 0x16, 0x55AA, 0, 2}, nullptr, 0);
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{8, 0}));
    // XOR promotes to int, and the casts are needed because brace initialization rejects the
    // narrowing.
    r = cam.OnControl(SetupPacket{0xC0, 0x0B, static_cast<uint16_t>(0xFFFF ^ m), static_cast<uint16_t>(0x0A00 ^ m), 1},
                      nullptr, 0);
    EXPECT_EQ(r.reply, std::vector<uint8_t>{8});
    EXPECT_EQ(cam.WithState([](CameraState& s) { return s.nFrameOutput; }), kFrameOutputFree);

    const size_t nFrame = GenericPersonality().FrameBytes();  // 64 x 48, 8-bit
    std::optional<BulkResult> b = cam.OnBulkIn(0x81, 4096, SimCamera::Clock::now());
    ASSERT_TRUE(b);
    // A generic frame of 64 * 48 = 3072 bytes fits in the 4096 requested, so one bulk read returns
    // it whole.
    EXPECT_EQ(b->bytes.size(), nFrame);
    // The configured camera streams on 0x81, so any bulk read on 0x82 is answered as a stall.
    EXPECT_EQ(cam.OnBulkIn(0x82, 4096, SimCamera::Clock::now())->nStatus, -EPIPE);
}

}  // namespace
}  // namespace orvalix::sim::test
