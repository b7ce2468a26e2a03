// The on-camera ISP registers as the simulated camera receives them.
#include <memory>

#include "log_capture.h"
#include "usb_sim_fixture.h"

namespace orvalix::usb::test {
namespace {

using sim::BoardClass;
using sim::Op;

using RegWrites = std::vector<std::pair<uint32_t, uint32_t>>;

// Calls the ISP methods of an opened CEzusbSony against a simulated camera and compares the
// requests the camera logged: register numbers, values, order and block contents. SetUp() opens a
// new device for each test, and Writes() turns the log into register and value pairs. Tests clear
// the log between steps, since it would otherwise still hold the earlier requests, and set
// nRevision directly where the form of the transfer depends on it.
class IspTest : public UsbSimTest {
protected:
    void SetUp() override {
        cam_ = &Add(Config(BoardClass::Sony));
        dev_ = OpenDevice<CEzusbSony>(*cam_);
    }
    void TearDown() override { dev_.reset(); }

    // {register, value} of each logged board register write.
    RegWrites Writes() const {
        RegWrites out;
        for (const sim::LogEntry& e : VendorEntries(cam_->Log())) {
            // An entry of another kind fails the test here, so a block or table write can't pass
            // as a register pair.
            EXPECT_EQ(e.eOp, Op::WriteRegister);
            out.emplace_back(e.nReg, e.nValue);
        }
        return out;
    }

    sim::SimCamera* cam_ = nullptr;
    std::unique_ptr<Exposed<CEzusbSony>> dev_;
};

TEST_F(IspTest, StatisticsWindowsAsSingleWritesOrOneBlock) {
    struct Row {
        uint8_t nRevision;
        bool bAe;
    };
    // Arguments are x, width, y, height; the registers and the block go x, y, width, height.
    const uint16_t nX = 100, nWidth = 640, nY = 20, nHeight = 480;
    // 50 is the last revision that gets single writes and 51 the first that gets a block, so the
    // rows lie on both sides of the limit.
    for (const Row& row : {Row{50, true}, Row{0, false}, Row{51, true}, Row{200, false}}) {
        SCOPED_TRACE(testing::Message() << "revision " << int(row.nRevision) << (row.bAe ? " AE" : " AWB"));
        dev_->nRevision = row.nRevision;
        cam_->ClearLog();
        if (row.bAe) dev_->IspSetAERect(nX, nWidth, nY, nHeight);
        else dev_->IspSetAWBRect(nX, nWidth, nY, nHeight);
        const uint16_t nBase = row.bAe ? 0x7200 : 0x3200;
        if (row.nRevision <= 50) {
            // x and width are sent divided by 4, 100 as 25 and 640 as 160, while y and height go
            // unchanged. The four registers lie 0x200 apart.
            EXPECT_EQ(Writes(), (RegWrites{{nBase, 25}, {nBase + 0x200, 20}, {nBase + 0x400, 160}, {nBase + 0x600, 480}}));
        } else {
            const std::vector<sim::LogEntry> log = VendorEntries(cam_->Log());
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].eOp, Op::WriteBlock);
            const uint8_t b = static_cast<uint8_t>(nBase >> 8);
            // Four bytes per register: its number, low byte first, then the value, low byte first.
            // The height 480 is 0x01E0 and so ends the block as E0 01.
            EXPECT_EQ(log[0].data, (std::vector<uint8_t>{0x00, b, 25, 0, 0x00, static_cast<uint8_t>(b + 2), 20, 0,
                                                         0x00, static_cast<uint8_t>(b + 4), 160, 0, 0x00,
                                                         static_cast<uint8_t>(b + 6), 0xE0, 0x01}));
        }
    }
}

TEST_F(IspTest, BlackBalanceOperationsSendNothing) {
    LogCapture& log = LogCapture::Get();
    LogCapture::Enable(PRIVATEFLAG_TRACE_LOG);
    log.Mark();
    dev_->IspSetABBRect(8, 16, 4, 32);
    dev_->IspSetBB(1, 2, 3);
    dev_->IspEnBB(1);
    LogCapture::Enable(0);
    EXPECT_TRUE(VendorEntries(cam_->Log()).empty());
    EXPECT_EQ(log.SinceMark(), "IspSetABBRect = 8, 16, 4, 32\nIspSetBB = 1, 2, 3\nIspEnBB = true\n");
}

TEST_F(IspTest, GainsMatrixAndSwitches) {
    // Gains are cut to their low 16 bits: 0x10200 goes out as 0x0200 and -1 as 0xFFFF.
    EXPECT_TRUE(dev_->IspSetWB(0x10200, 256, -1));
    EXPECT_EQ(Writes(), (RegWrites{{0xD400, 0x0200}, {0xD600, 256}, {0xD800, 0xFFFF}}));

    cam_->ClearLog();
    const double aMatrix[9] = {1.0, -0.5, -1.0, 0.0, 0.25, 2.0, -0.0009, 0.9999, 1000.0};
    EXPECT_TRUE(dev_->IspSetMatrix(aMatrix));
    // Coefficients are multiplied by 1023 and truncated toward zero: -0.5 gives -511.5, sent as
    // -511 or 0xFE01, and -0.0009 gives 0. 1000.0 would give 1023000 and is held at 0x7FFF.
    EXPECT_EQ(Writes(), (RegWrites{{0x6000, 0x03FF}, {0x6200, 0xFE01}, {0x6400, 0xFC01}, {0x6600, 0}, {0x6800, 255},
                                {0x6A00, 2046}, {0x6C00, 0}, {0x6E00, 1022}, {0x7000, 0x7FFF}}));

    cam_->ClearLog();
    EXPECT_TRUE(dev_->IspEnWB(1));
    EXPECT_TRUE(dev_->IspEnMatrix(0));
    EXPECT_EQ(dev_->IspEnAE(1), S_OK);
    EXPECT_EQ(dev_->IspPulse(), S_OK);
    EXPECT_EQ(Writes(), (RegWrites{{0xFC00, 1}, {0xF800, 0}, {0xB000, 1}, {0xB200, 1}, {0xB200, 0}}));

    // A refused write: the register operations report it, the auto-exposure switch stays S_OK.
    cam_->SetRequestFault(0x0B, sim::RequestFault{sim::RequestFault::Kind::ReplyByte, 7, 0});
    EXPECT_FALSE(dev_->IspEnWB(1));
    EXPECT_FALSE(dev_->IspSetWB(1, 2, 3));
    EXPECT_EQ(dev_->IspEnAE(0), S_OK);
    EXPECT_EQ(dev_->IspPulse(), S_OK);
}

TEST_F(IspTest, ToneTableRequestsPerBitDepth) {
    struct Row {
        uint32_t nExp;
        size_t nRequests;
    };
    // A request carries 1024 entries: 8 bits give 256 entries and still one full request, 12 bits
    // give 4096 entries and four requests.
    for (const Row& row : {Row{8, 1}, Row{10, 1}, Row{12, 4}, Row{14, 16}}) {
        SCOPED_TRACE(row.nExp);
        const size_t nEntries = size_t{1} << row.nExp;
        // Exactly the caller's size on the heap: a read past it shows under ASan.
        std::unique_ptr<uint16_t[]> pTable(new uint16_t[nEntries]);
        // The largest value, 16383 * 3 + 256 = 49405, fits 16 bits and none is 0, so a table entry
        // can't be mistaken for padding.
        for (size_t i = 0; i < nEntries; ++i) pTable[i] = static_cast<uint16_t>(i * 3 + 0x100);
        cam_->ClearLog();
        dev_->IspSetLut(pTable.get(), row.nExp);
        const std::vector<sim::LogEntry> log = VendorEntries(cam_->Log());
        ASSERT_EQ(log.size(), row.nRequests);
        for (size_t k = 0; k < log.size(); ++k) {
            EXPECT_EQ(log[k].eOp, Op::WriteTable);
            EXPECT_EQ(log[k].setup.bmRequestType, 0x40);
            EXPECT_EQ(log[k].setup.wValue, 0);
            // wIndex moves by 512 per request although each one carries 1024 entries.
            EXPECT_EQ(log[k].setup.wIndex, 0x2200 + 512 * k);
            ASSERT_EQ(log[k].data.size(), 2048u);
            for (size_t i = 0; i < 1024; ++i) {
                const size_t n = k * 1024 + i;
                // Past the end of the caller's table zeros are expected; with 256 entries that is
                // the last 768 of the request.
                const uint16_t nExpected = n < nEntries ? pTable[n] : 0;
                ASSERT_EQ(log[k].data[2 * i] | (log[k].data[2 * i + 1] << 8), nExpected) << n;
            }
        }
    }
}

}  // namespace
}  // namespace orvalix::usb::test
