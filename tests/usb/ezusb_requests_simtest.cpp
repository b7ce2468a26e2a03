// Vendor requests of the device object as the simulated camera receives and decodes them.
#include <cstring>
#include <functional>
#include <regex>

#include "log_capture.h"
#include "usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using sim::BoardClass;
using sim::Op;
using sim::RequestFault;

// One logged request as it must arrive: setup fields as sent (masked where masked) and the
// simulator's decoded register and value.
struct Wire {
    Op eOp;
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    // The register and value as the simulator reads them once the mask is undone. A request with
    // nothing to decode has 0 in both.
    uint32_t nReg;
    uint32_t nValue;
};

void ExpectWire(const std::vector<sim::LogEntry>& log, const std::vector<Wire>& wires, const char* pszName) {
    // The loop below indexes log by the length of wires, so the sizes must match first. A failed
    // ASSERT leaves this helper only; the calling test goes on with its next step.
    ASSERT_EQ(log.size(), wires.size()) << pszName;
    for (size_t i = 0; i < wires.size(); ++i) {
        SCOPED_TRACE(testing::Message() << pszName << " request " << i);
        EXPECT_EQ(log[i].eOp, wires[i].eOp);
        EXPECT_EQ(log[i].setup.bmRequestType, wires[i].bmRequestType);
        EXPECT_EQ(log[i].setup.bRequest, wires[i].bRequest);
        EXPECT_EQ(log[i].setup.wValue, wires[i].wValue);
        EXPECT_EQ(log[i].setup.wIndex, wires[i].wIndex);
        EXPECT_EQ(log[i].nReg, wires[i].nReg);
        EXPECT_EQ(log[i].nValue, wires[i].nValue);
        // Even when the fields match, the camera must have completed the request without an error.
        EXPECT_EQ(log[i].nStatus, 0);
    }
}

// The log text with call-site numbers blanked.
std::string WithoutLines(const std::string& sz) {
    // "line = 123" becomes "line = N", so the expected texts survive edits that move the logging
    // calls.
    return std::regex_replace(sz, std::regex("line = [0-9]+"), "line = N");
}

class RequestTest : public UsbSimTest {};

TEST_F(RequestTest, EveryRequestOnTheWire) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    // The mask is asked from the open device and not written into the table. Masking is an XOR cut
    // to 16 bits: with a mask of 0x00FF, 0x1234 would travel as 0x12CB.
    const uint16_t m = dev->MaskWord();
    auto x = [m](uint32_t n) { return static_cast<uint16_t>(n ^ m); };
    // The registers and the info byte get distinct non-zero values, so a read that returned
    // nothing cannot pass for a correct one.
    cam.WithState([](sim::CameraState& s) {
        s.boardRegs[0x4321] = 0xBEEF;
        s.sensorRegs[0x3007] = 0x5C;
        s.config.nInfoByte = 0x37;
    });
    // The read rows share this word by reference; each of them tests it in the same expression,
    // right after its own read.
    uint16_t w = 0;
    const uint8_t aBlock[5] = {1, 2, 3, 4, 5};

    struct Row {
        const char* pszName;
        // Returns true on success. Calls without a result of their own, such as ResetHW and
        // WriteBlock, are wrapped to return true, so those rows are judged by the wire alone.
        std::function<bool()> fn;
        // One entry for each request, in order. ReadIspRegister sends the same read twice, and
        // WriteRegister16 splits into two writes, so both list two entries.
        std::vector<Wire> wires;
    };
    // WriteRegister16(0x3456, v) writes v to 0x1000 + 0x56 and then to 0x1100 + 0x34, giving
    // 0x1056 and 0x1134. The guide request is 0x82 plus the direction, with the duration split by
    // 30: 65 travels as wValue 2 and wIndex 5, since 2 * 30 + 5 = 65. ReadRegister and
    // ReadSensorRegister send the address in clear and wValue 0, while ReadIspRegister sends the
    // mask word itself as wValue and a masked address.
    const Row rows[] = {
        {"WriteIspRegister", [&] { return dev->WriteIspRegister(0x1234, 0xABCD); },
         {{Op::WriteRegister, 0xC0, 0x0B, x(0xABCD), x(0x1234), 0x1234, 0xABCD}}},
        {"WriteIspRegister0200", [&] { return dev->WriteIspRegister0200(0x0005); },
         {{Op::WriteRegister, 0xC0, 0x0B, x(5), x(0x0200), 0x0200, 5}}},
        {"WriteIspRegister2000", [&] { return dev->WriteIspRegister2000(0x0006); },
         {{Op::WriteRegister, 0xC0, 0x0B, x(6), x(0x2000), 0x2000, 6}}},
        {"CEzusbCmos::WriteRegister", [&] { return dev->WriteRegister(0x3012, 0x0456); },
         {{Op::WriteRegister, 0xC0, 0x0B, x(0x0456), x(0x3012), 0x3012, 0x0456}}},
        {"CEzusbCmos::WriteAuxRegister", [&] { return dev->WriteAuxRegister(0x0013, 0x8001); },
         {{Op::WriteAuxRegister, 0xC0, 0x0D, x(0x8001), x(0x0013), 0x0013, 0x8001}}},
        {"WriteSensorRegister", [&] { return dev->WriteSensorRegister(0x3000, 0x005A); },
         {{Op::WriteSensorRegister, 0xC0, 0x26, x(0x5A), x(0x3000), 0x3000, 0x5A}}},
        {"ReadSensorRegister", [&] { return dev->ReadSensorRegister(0x3007, &w) && w == 0x5C; },
         {{Op::ReadSensorRegister, 0xC0, 0x27, 0, 0x3007, 0x3007, 0x5C}}},
        {"CEzusbCmos::ReadRegister", [&] { return dev->ReadRegister(0x4321, &w) && w == 0xBEEF; },
         {{Op::ReadRegister, 0xC0, 0x0A, 0, 0x4321, 0x4321, 0xBEEF}}},
        {"ReadIspRegister", [&] { return dev->ReadIspRegister(0xFFFF, &w) && w == 0x294A; },
         {{Op::ReadIspRegister, 0xC0, 0x0A, m, x(0xFFFF), 0xFFFF, 0x294A},
          {Op::ReadIspRegister, 0xC0, 0x0A, m, x(0xFFFF), 0xFFFF, 0x294A}}},
        {"WriteRegister16", [&] { return dev->WriteRegister16(0x3456, 0x0102); },
         {{Op::WriteRegister, 0xC0, 0x0B, x(0x0102), x(0x1056), 0x1056, 0x0102},
          {Op::WriteRegister, 0xC0, 0x0B, x(0x0102), x(0x1134), 0x1134, 0x0102}}},
        {"bSystemInit", [&] { return dev->bSystemInit(3); }, {{Op::SystemInit, 0x40, 0x01, 3, 15, 0, 3}}},
        {"bSysFini", [&] { return dev->bSysFini(); }, {{Op::SystemFini, 0xC0, 0x17, 0, 0, 0, 0}}},
        {"ResetHW", [&] { dev->ResetHW(); return true; }, {{Op::ResetHw, 0x40, 0x25, 0, 0, 0, 0}}},
        {"Sync", [&] { return dev->Sync(); }, {{Op::Sync, 0xC0, 0x2A, 0, 0, 0, 0}}},
        {"ReadInfoByte", [&] { return dev->ReadInfoByte() == 0x37; }, {{Op::ReadInfoByte, 0xC0, 0x10, 0, 0, 0, 0}}},
        {"ST4PlusGuide", [&] { return dev->ST4PlusGuide(2, 65) == S_OK; }, {{Op::St4Guide, 0x40, 0x84, 2, 5, 2, 65}}},
        {"ST4PlusGuide 4", [&] { return dev->ST4PlusGuide(4, 0) == S_OK; }, {{Op::St4Guide, 0x40, 0x86, 0, 0, 4, 0}}},
        {"WriteBlock", [&] { dev->WriteBlock(sizeof aBlock, aBlock); return true; },
         {{Op::WriteBlock, 0x40, 0xDA, 0, 0, 0, 0}}},
        {"SetLedState", [&] { dev->SetLedState(1, 0x1FF, 500); return true; },
         {{Op::SetLed, 0x40, 0xED, 500, 0x01FF, 0x01FF, 500}}},
        {"ControlTransfer", [&] { return dev->ControlTransfer(0x40, VR_SET_READOUT, 1, 0x0C, nullptr, 0) == 0; },
         {{Op::SetReadout, 0x40, 0x22, 1, 0x0C, 0x0C, 1}}},
    };
    // The rows run in table order on one open device, so a row must leave it usable for those
    // after it, bSysFini and ResetHW included.
    for (const Row& row : rows) {
        cam.ClearLog();
        EXPECT_TRUE(row.fn()) << row.pszName;
        ExpectWire(VendorEntries(cam.Log()), row.wires, row.pszName);
    }
    // Wire does not cover the data stage, so the payload of WriteBlock is checked here through the
    // last block the camera stored.
    EXPECT_EQ(cam.WithState([](sim::CameraState& s) { return s.blocks.back(); }),
              std::vector<uint8_t>(aBlock, aBlock + 5));
}

TEST_F(RequestTest, CcdBoardRequestsOnTheWire) {
    sim::SimCamera& cam = Add(Config(BoardClass::Ccd));
    auto dev = OpenDevice<CEzusbCcd>(cam);
    const uint16_t m = dev->MaskWord();
    auto x = [m](uint32_t n) { return static_cast<uint16_t>(n ^ m); };

    cam.ClearLog();
    // This form leaves wValue and wIndex at 0 and puts register and value into five data bytes.
    ASSERT_TRUE(dev->WriteRegister(0xABC, 0x1234567));
    std::vector<sim::LogEntry> log = VendorEntries(cam.Log());
    ExpectWire(log, {{Op::CcdWriteRegister, 0x40, 0x08, 0, 0, 0xABC, 0x1234567}}, "WriteRegister");
    // The data bytes are masked one by one with the low byte of the mask word.
    const uint8_t k = static_cast<uint8_t>(m & 0xFF);
    // Unmasked, the bytes are BC 7A 56 34 12. The 12-bit register 0xABC gives BC and the low half
    // of 7A; the value 0x1234567 gives its lowest digit, 7, as the high half of that byte, and the
    // rest, 0x123456, follows with the low byte first.
    EXPECT_EQ(log[0].data, (std::vector<uint8_t>{static_cast<uint8_t>(0xBC ^ k), static_cast<uint8_t>(0x7A ^ k),
                                                 static_cast<uint8_t>(0x56 ^ k), static_cast<uint8_t>(0x34 ^ k),
                                                 static_cast<uint8_t>(0x12 ^ k)}));

    cam.ClearLog();
    // Here everything fits into the setup packet: wValue holds the upper 16 bits of the value,
    // 0x3456, and wIndex holds the register 0x12 above the value's low byte 0x78. Both are then
    // masked.
    ASSERT_TRUE(dev->WriteRegisterInSetup(0x12, 0x345678));
    ExpectWire(VendorEntries(cam.Log()), {{Op::CcdWriteRegister, 0x40, 0x08, x(0x3456), x(0x1278), 0x12, 0x345678}},
               "WriteRegisterInSetup");

    // Plain on the CCD boards.
    cam.ClearLog();
    // The same call on the Sony device masks both words, so the two device classes must not share
    // this encoding.
    ASSERT_TRUE(dev->WriteAuxRegister(0x0013, 0x8001));
    ExpectWire(VendorEntries(cam.Log()), {{Op::WriteAuxRegister, 0xC0, 0x0D, 0x8001, 0x0013, 0x0013, 0x8001}},
               "CEzusbCcd::WriteAuxRegister");
}

// Acknowledged requests: 8 succeeds; another byte, a stall or a time-out fails, with the log lines
// of the operation's kind.
TEST_F(RequestTest, AcknowledgeMatrix) {
    LogCapture& log = LogCapture::Get();
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    struct Row {
        const char* pszName;
        std::function<bool()> fn;
        // The request code on which the fault is set; WriteIspRegister, WriteRegister and
        // WriteRegister16 all use 0x0B.
        uint8_t bRequest;
        const char* pszNak;    // log after a negative acknowledge
        const char* pszStall;  // log after a stall
    };
    // The texts differ on purpose of the table: -9 is libusb's pipe error, which a stall gives.
    // After a stall WriteAuxRegister logs the same line as after a refusal, WriteRegister16 logs
    // nothing, and Sync logs both the control error and its own line.
    const Row rows[] = {
        {"WriteIspRegister", [&] { return dev->WriteIspRegister(0x10, 1); }, 0x0B, "WriteIspRegister: error\n",
         "control error, ret = -9, line = N\n"},
        {"WriteRegister", [&] { return dev->WriteRegister(0x10, 1); }, 0x0B, "WriteRegister: error\n",
         "control error, ret = -9, line = N\n"},
        {"WriteSensorRegister", [&] { return dev->WriteSensorRegister(0x10, 1); }, 0x26,
         "WriteSensorRegister: error\n", "control error, ret = -9, line = N\n"},
        {"WriteAuxRegister", [&] { return dev->WriteAuxRegister(0x10, 1); }, 0x0D, "WriteAuxRegister: error\n",
         "WriteAuxRegister: error\n"},
        {"WriteRegister16", [&] { return dev->WriteRegister16(0x10, 1); }, 0x0B, "WriteRegister16: error\n", ""},
        {"Sync", [&] { return dev->Sync(); }, 0x2A, "Sync: error\n", "control error, ret = -9, line = N\nSync: error\n"},
    };
    LogCapture::Enable(PRIVATEFLAG_DEVICE_LOG);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        // The row starts without faults: the call must first succeed and log nothing, so that the
        // failures below can be put down to the fault.
        cam.ClearRequestFaults();
        log.Mark();
        EXPECT_TRUE(row.fn());
        EXPECT_EQ(log.SinceMark(), "");

        // One request is answered with 7 in place of the expected 8. The transfer itself succeeds,
        // so the failure has to come from looking at the byte.
        cam.SetRequestFault(row.bRequest, RequestFault{RequestFault::Kind::ReplyByte, 7, 1});
        log.Mark();
        // Cleared here so that the count below covers the refused call alone.
        cam.ClearLog();
        EXPECT_FALSE(row.fn());
        EXPECT_EQ(log.SinceMark(), row.pszNak);
        // A refused first half of a 16-bit write is not followed by the second.
        EXPECT_EQ(VendorEntries(cam.Log()).size(), 1u);

        cam.SetRequestFault(row.bRequest, RequestFault{RequestFault::Kind::Stall, 0, 1});
        log.Mark();
        EXPECT_FALSE(row.fn());
        EXPECT_EQ(WithoutLines(log.SinceMark()), row.pszStall);
    }

    // Without device-request logging nothing is written.
    LogCapture::Enable(0);
    // The same stall as before: the call must still fail, but with logging off it leaves no text.
    cam.SetRequestFault(0x0B, RequestFault{RequestFault::Kind::Stall, 0, 1});
    log.Mark();
    EXPECT_FALSE(dev->WriteIspRegister(0x10, 1));
    EXPECT_EQ(log.SinceMark(), "");

    // A request that is never answered times out after the 1000 ms of the control time-out.
    LogCapture::Enable(PRIVATEFLAG_DEVICE_LOG);
    // The camera holds back its answer to one request, so the call ends through the time-out; -7
    // is libusb's time-out error.
    cam.SetRequestFault(0x0B, RequestFault{RequestFault::Kind::Withhold, 0, 1});
    log.Mark();
    EXPECT_FALSE(dev->WriteIspRegister(0x10, 1));
    LogCapture::Enable(0);
    EXPECT_EQ(WithoutLines(log.SinceMark()), "control error, ret = -7, line = N\n");
    // The fault was good for one request, so this write succeeds and shows that a time-out does
    // not spoil the connection.
    EXPECT_TRUE(dev->WriteIspRegister(0x10, 1));
}

TEST_F(RequestTest, ReadRequestsFailOnStallOrShortAnswers) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    // A marker value that no register in this test is set to, so a change to the caller's word can
    // be seen.
    uint16_t w = 0x7777;
    struct Row {
        const char* pszName;
        uint8_t bRequest;
        std::function<bool()> fn;
    };
    const Row rows[] = {
        {"ReadRegister", 0x0A, [&] { return dev->ReadRegister(0x10, &w); }},
        {"ReadIspRegister", 0x0A, [&] { return dev->ReadIspRegister(0x10, &w); }},
        {"ReadSensorRegister", 0x27, [&] { return dev->ReadSensorRegister(0x10, &w); }},
        {"ReadInfoByte", 0x10, [&] { return dev->ReadInfoByte() != 0; }},
    };
    // ReadInfoByte has no separate error result and gives 0 on failure, so the camera's byte must
    // be non-zero for success to be told from failure.
    cam.WithState([](sim::CameraState& s) { s.config.nInfoByte = 1; });
    for (const Row& row : rows) {
        // A count of 0 sets no limit, so the fault has to be taken away before the second call.
        cam.SetRequestFault(row.bRequest, RequestFault{RequestFault::Kind::Stall, 0, 0});
        EXPECT_FALSE(row.fn()) << row.pszName;
        cam.ClearRequestFaults();
        // The same call must now work, which ties the failure above to the fault and shows that
        // the connection survived it.
        EXPECT_TRUE(row.fn()) << row.pszName;
    }
    // The register read keeps the caller's word on failure.
    w = 0x7777;
    cam.SetRequestFault(0x0A, RequestFault{RequestFault::Kind::Stall, 0, 0});
    EXPECT_FALSE(dev->ReadRegister(0x10, &w));
    EXPECT_EQ(w, 0x7777);
    cam.ClearRequestFaults();

    // A failed first read of the ISP pair ends the operation.
    cam.ClearLog();
    // The fault covers one request. A second read would get a good answer, so the count of 1 below
    // proves that it was not sent.
    cam.SetRequestFault(0x0A, RequestFault{RequestFault::Kind::Stall, 0, 1});
    EXPECT_FALSE(dev->ReadIspRegister(0xFFFF, &w));
    EXPECT_EQ(sim::Select(cam.Log(), Op::ReadIspRegister).size(), 1u);
    EXPECT_EQ(w, 0x7777);
}

TEST_F(RequestTest, ShortAnswersFailAndLeaveTheCallersWord) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    cam.WithState([](sim::CameraState& s) { s.boardRegs[0x10] = 0x1234; });
    // Builds a fault that cuts the answer to nBytes for the next nCount requests.
    auto shortBy = [](uint16_t nBytes, uint32_t nCount) {
        RequestFault f{RequestFault::Kind::ShortReply, 0, nCount};
        f.nReplyLength = nBytes;
        return f;
    };
    uint16_t w = 0x7777;
    // A one-byte answer to the register read: half a value is not a value.
    cam.SetRequestFault(0x0A, shortBy(1, 1));
    EXPECT_FALSE(dev->ReadRegister(0x10, &w));
    EXPECT_EQ(w, 0x7777);
    // The ISP pair: one byte is enough for the first read, the second must bring both.
    cam.ClearLog();
    // Both reads are cut to one byte. Two logged requests show that the first was accepted and the
    // second made the call fail.
    cam.SetRequestFault(0x0A, shortBy(1, 2));
    EXPECT_FALSE(dev->ReadIspRegister(0x10, &w));
    EXPECT_EQ(sim::Select(cam.Log(), Op::ReadIspRegister).size(), 2u);
    EXPECT_EQ(w, 0x7777);
    // The two short answers are used up, so both reads are whole and the word is stored.
    EXPECT_TRUE(dev->ReadIspRegister(0x10, &w));
    EXPECT_EQ(w, 0x1234);
}

TEST_F(RequestTest, AcknowledgeByteBehindTheValue) {
    LogCapture& log = LogCapture::Get();
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    // Both register sets hold something at 0x10, with different values, so a read from the wrong
    // set would show.
    cam.WithState([](sim::CameraState& s) {
        s.sensorRegs[0x10] = 0x42;
        s.boardRegs[0x10] = 0x1234;
    });
    // The sensor read stores the value before it looks at the acknowledge.
    uint16_t w = 0;
    // The last field is the position of the replaced byte: the sensor answer has the value at 0
    // and the acknowledge at 1, so the value stays intact while the acknowledge becomes 7.
    cam.SetRequestFault(0x27, RequestFault{RequestFault::Kind::ReplyByte, 7, 1, 1});
    LogCapture::Enable(PRIVATEFLAG_DEVICE_LOG);
    log.Mark();
    EXPECT_FALSE(dev->ReadSensorRegister(0x10, &w));
    LogCapture::Enable(0);
    // The call returned false and yet changed the word, unlike a failed ReadRegister, so a caller
    // cannot count on its old value here.
    EXPECT_EQ(w, 0x42);
    EXPECT_EQ(log.SinceMark(), "ReadSensorRegister: error\n");
    // The register read needs two bytes; its third is not looked at.
    cam.SetRequestFault(0x0A, RequestFault{RequestFault::Kind::ReplyByte, 7, 1, 2});
    EXPECT_TRUE(dev->ReadRegister(0x10, &w));
    EXPECT_EQ(w, 0x1234);
}

TEST_F(RequestTest, Temperature) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    // These values are multiples of 0.125 and exact in binary, so they are compared without a
    // tolerance. For -0.5 and -0.125 the whole part is zero, where a sign taken from the whole
    // part alone would be lost.
    for (float f : {25.0f, -0.5f, -0.125f, 0.0f, 127.875f, -40.25f}) {
        cam.WithState([f](sim::CameraState& s) { s.config.fTemperature = f; });
        // Lies outside the tested temperatures, so a result that was not written is noticed.
        float fRead = 1000.0f;
        ASSERT_EQ(dev->ReadTemperature(&fRead), S_OK);
        EXPECT_EQ(fRead, f);
    }
    const std::vector<sim::LogEntry> log = sim::Select(cam.Log(), Op::ReadTemperature);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].setup.bmRequestType, 0xC0);
    EXPECT_EQ(log[0].setup.bRequest, 0x28);
    EXPECT_EQ(log[0].setup.wLength, 2);
    cam.SetRequestFault(0x28, RequestFault{RequestFault::Kind::Stall, 0, 1});
    float fRead = 1000.0f;
    EXPECT_EQ(dev->ReadTemperature(&fRead), E_FAIL);
    // On failure the caller's value is left as it was.
    EXPECT_EQ(fRead, 1000.0f);
}

TEST_F(RequestTest, St4State) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    EXPECT_FALSE(dev->ST4PlusGuideState());
    // The long duration keeps guiding active for the state query that follows.
    ASSERT_EQ(dev->ST4PlusGuide(1, 60000), S_OK);
    EXPECT_TRUE(dev->ST4PlusGuideState());
    cam.SetRequestFault(0x81, RequestFault{RequestFault::Kind::Stall, 0, 1});
    // A query that fails also gives false, so false means either not guiding or not answered.
    EXPECT_FALSE(dev->ST4PlusGuideState());
    // Direction 1 uses request 0x82 + 1.
    cam.SetRequestFault(0x83, RequestFault{RequestFault::Kind::Stall, 0, 1});
    EXPECT_EQ(dev->ST4PlusGuide(1, 100), E_FAIL);
    // An out-of-range duration is refused before anything is sent.
    cam.ClearLog();
    // The duration is sent as a multiple of 30 in a 16-bit field. 65536 * 30 would need 65536
    // there, one more than fits.
    EXPECT_EQ(dev->ST4PlusGuide(0, 65536u * 30), E_INVALIDARG);
    // Here the duration is fine and the direction is at fault: 4 is the highest one sent in these
    // tests.
    EXPECT_EQ(dev->ST4PlusGuide(5, 30), E_INVALIDARG);
    EXPECT_TRUE(VendorEntries(cam.Log()).empty());
}

TEST_F(RequestTest, EepromAndUart) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    const uint8_t aData[5] = {1, 2, 3, 4, 5};
    uint8_t aBack[8] = {};
    // These calls return the number of bytes moved, or an error code in its place.
    EXPECT_EQ(dev->WriteEeprom(0x0100, aData, 5), 5);
    EXPECT_EQ(dev->ReadEeprom(0x0100, aBack, 5), 5);
    EXPECT_EQ(std::vector<uint8_t>(aBack, aBack + 5), std::vector<uint8_t>(aData, aData + 5));
    // Two bytes remain from 0xFFFE up to 0xFFFF, so a read of 8 comes back short with 2, while a
    // write across the end fails as a whole.
    EXPECT_EQ(dev->ReadEeprom(0xFFFE, aBack, 8), 2);  // the device answers what it has
    EXPECT_EQ(dev->WriteEeprom(0xFFFE, aData, 5), E_FAIL);  // stalled past the end
    cam.SetRequestFault(0xEF, RequestFault{RequestFault::Kind::Stall, 0, 1});
    EXPECT_EQ(dev->ReadEeprom(0, aBack, 4), E_FAIL);
    const std::vector<sim::LogEntry> eeprom = sim::Select(cam.Log(), Op::ReadEeprom);
    ASSERT_FALSE(eeprom.empty());
    // The log still holds the reads from the start of the test, so entry 0 is the 5-byte read at
    // 0x0100.
    EXPECT_EQ(eeprom[0].setup.bmRequestType, 0xC0);
    EXPECT_EQ(eeprom[0].setup.wValue, 0x0100);
    EXPECT_EQ(eeprom[0].setup.wIndex, 0);
    EXPECT_EQ(eeprom[0].setup.wLength, 5);

    // Addresses and lengths beyond 16 bits are refused, not cut.
    cam.ClearLog();
    // Cut to 16 bits, 0x10100 would become 0x0100 and the length 0x10005 would become 5: valid
    // requests that would touch the wrong data without an error.
    EXPECT_EQ(dev->ReadEeprom(0x10100, aBack, 4), E_INVALIDARG);
    EXPECT_EQ(dev->WriteEeprom(0, aData, 0x10005), E_INVALIDARG);
    EXPECT_TRUE(VendorEntries(cam.Log()).empty());

    cam.FeedUart({'a', 'b', 'c'});
    // Fewer bytes than asked for is a success; the result tells how many are valid.
    EXPECT_EQ(dev->ReadUart(aBack, 8), 3);
    EXPECT_EQ(aBack[0], 'a');
    EXPECT_EQ(dev->ReadUart(aBack, 0), 0);  // a zero-length data stage is still a request
    EXPECT_EQ(dev->WriteUart(aData, 3), 3);
    EXPECT_EQ(cam.WithState([](sim::CameraState& s) { return s.uartTx; }), std::vector<uint8_t>({1, 2, 3}));
    const std::vector<sim::LogEntry> uart = sim::Select(cam.Log(), Op::ReadUart);
    // Two entries prove that the zero-length read was sent. The size is asserted first because
    // entry 1 is read next.
    ASSERT_EQ(uart.size(), 2u);
    EXPECT_EQ(uart[1].setup.wLength, 0);
    cam.SetRequestFault(0xEC, RequestFault{RequestFault::Kind::Stall, 0, 1});
    EXPECT_EQ(dev->WriteUart(aData, 3), E_FAIL);
}

TEST_F(RequestTest, VersionsAndRevision) {
    sim::CameraConfig config = Config(BoardClass::Sony);
    config.szFwVersion = "1.2.3";
    config.szHwVersion = "0123456789ABCDEF";
    config.bcdDevice = 0x0217;
    sim::SimCamera& cam = Add(config);
    auto dev = OpenDevice<CEzusbSony>(cam);
    // One byte more than the 16 characters of the hardware version, to catch a write past them.
    char aVersion[17];
    std::memset(aVersion, '#', sizeof aVersion);
    ASSERT_EQ(dev->GetFwVersion(aVersion), S_OK);
    // The explicit length 6 takes in the terminator, so five characters and a zero must have been
    // written; the '#' behind them must be untouched.
    EXPECT_EQ(std::string(aVersion, 6), std::string("1.2.3\0", 6));
    EXPECT_EQ(aVersion[6], '#');
    std::memset(aVersion, '#', sizeof aVersion);
    ASSERT_EQ(dev->GetHwVersion(aVersion), S_OK);
    EXPECT_EQ(std::string(aVersion, 17), "0123456789ABCDEF#");  // no terminator of its own
    EXPECT_EQ(dev->GetDeviceRevision(), 0x0217);

    cam.SetRequestFault(0x1E, RequestFault{RequestFault::Kind::Stall, 0, 1});
    EXPECT_EQ(dev->GetFwVersion(aVersion), E_FAIL);
    // The version was read well before, so failing now shows that it is fetched from the camera on
    // each call and not kept.
    cam.WithState([](sim::CameraState& s) { s.config.szFwVersion.clear(); });
    EXPECT_EQ(dev->GetFwVersion(aVersion), E_FAIL);  // an empty answer
}

// Factory-data record of the simulator: the 4-byte little-endian length L, then bytes that
// count up, nBytes in all.
std::vector<uint8_t> FactoryRecord(uint32_t nLength, size_t nBytes) {
    std::vector<uint8_t> rec(nBytes);
    // Steps of 7 cut to a byte give 1, 8, 15 and so on, so neighbouring bytes differ and a shifted
    // copy by a few bytes shows.
    for (size_t i = 0; i < nBytes; ++i) rec[i] = static_cast<uint8_t>(i * 7 + 1);
    // Overwrites the start of the pattern: a length of 4065, 0x0FE1, becomes E1 0F 00 00. The
    // second condition keeps a record shorter than four bytes in bounds.
    for (int i = 0; i < 4 && i < static_cast<int>(nBytes); ++i) rec[i] = static_cast<uint8_t>(nLength >> (8 * i));
    return rec;
}

TEST_F(RequestTest, FactoryDataChunkedRead) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto dev = OpenDevice<CEzusbSony>(cam);
    struct Row {
        uint32_t nLength;      // L in the record's first four bytes
        size_t nRecordBytes;   // what the device actually holds
        uint32_t nExpected;    // result
        std::vector<uint32_t> offsets;  // wValue of each request
    };
    // The result is L + 32, capped at 8192: 4064 gives 4096 in one chunk, 4065 gives 4097 and
    // needs a second chunk at 4096, and 8161 would give 8193 and is capped. An L of 0 or above
    // 8192 ends after the length request. The first offset 0 is that length request and the second
    // 0 starts the data. With 6000 bytes held, the chunk at 4096 brings 1904, the next starts at
    // 6000, gets nothing, and the read fails.
    const Row rows[] = {
        {0, 8192, 0, {0}},
        {1, 8192, 33, {0, 0}},
        {100, 8192, 132, {0, 0}},
        {4064, 8192, 4096, {0, 0}},
        {4065, 8192, 4097, {0, 0, 4096}},
        {8160, 8192, 8192, {0, 0, 4096}},
        {8161, 8192, 8192, {0, 0, 4096}},
        {8192, 8192, 8192, {0, 0, 4096}},
        {8193, 8192, 0, {0}},
        {0xFFFFFFFF, 8192, 0, {0}},
        // The chunk at 4096 brings nothing: the read fails.
        {8000, 4096, 0, {0, 0, 4096}},
        // A short chunk: the next one starts where the data stopped.
        {8000, 6000, 0, {0, 0, 4096, 6000}},
    };
    // ReadFactoryData is given no size, so the buffer must hold the full 8192 bytes whatever L
    // says.
    std::unique_ptr<uint8_t[]> pBuf(new uint8_t[8192]);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "L = " << row.nLength << ", " << row.nRecordBytes << " bytes");
        const std::vector<uint8_t> rec = FactoryRecord(row.nLength, row.nRecordBytes);
        cam.SetFactoryRecord(rec);
        cam.ClearLog();
        // Filled with a non-zero byte so that the clearing behind the data can be seen.
        std::memset(pBuf.get(), 0xEE, 8192);
        const uint32_t nRead = dev->ReadFactoryData(pBuf.get());
        EXPECT_EQ(nRead, row.nExpected);
        const std::vector<sim::LogEntry> log = sim::Select(cam.Log(), Op::ReadFactoryData);
        std::vector<uint32_t> offsets;
        for (const sim::LogEntry& e : log) offsets.push_back(e.setup.wValue);
        EXPECT_EQ(offsets, row.offsets);
        if (!log.empty()) {
            // The length is asked for by itself, four bytes at offset 0, before the data is read.
            EXPECT_EQ(log[0].setup.wLength, 4);
        }
        for (size_t i = 1; i < log.size(); ++i) {
            EXPECT_LE(log[i].setup.wLength, 4096);
        }
        // The contents are checked after a successful read alone; for a failed one the table fixes
        // just the result 0 and the requests.
        if (nRead) {
            // The data starts at offset 0 again, so the four length bytes are part of the result.
            EXPECT_EQ(std::memcmp(pBuf.get(), rec.data(), nRead), 0);
            for (uint32_t i = nRead; i < 8192; ++i) ASSERT_EQ(pBuf[i], 0) << i;  // cleared beyond
        }
    }

    // A stalled length request reads nothing.
    cam.SetFactoryRecord(FactoryRecord(100, 200));
    cam.SetRequestFault(0x20, RequestFault{RequestFault::Kind::Stall, 0, 1});
    EXPECT_EQ(dev->ReadFactoryData(pBuf.get()), 0u);
    // The stall covered one request, so the next call reads the whole record.
    EXPECT_EQ(dev->ReadFactoryData(pBuf.get()), 132u);
}

}  // namespace
}  // namespace orvalix::usb::test
