// Device information and hardware access of the camera object against the simulated camera: what
// each operation puts on the wire and how it reads the answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base_impl.h"
#include "helper/pl_hlper_base.h"
#include "orvalix.h"
#include "sim/factory_data_builder.h"
#include "support/test_camera.h"
#include "usb/ezusb_boards.h"
#include "usb/usb_sim_fixture.h"

namespace orvalix {
namespace {

using sim::BoardClass;
using sim::Op;
using sim::RequestFault;
using usb::test::Config;
using usb::test::IdOf;
using usb::test::VendorEntries;

// Board registers through which the test family drives its fan and cooler.
constexpr uint16_t kRegFan = 0x0F10;
// Only this test family's helper uses these three registers, and CoolingWrites picks them out of
// the log by number. A new cooling register must be added in both places or the order checks will
// not see it.
constexpr uint16_t kRegTec = 0x0F11;
constexpr uint16_t kRegTecTarget = 0x0F12;
// The top fan level. It goes to the base helper as its level count, is what get_FanMaxSpeed
// answers, and is the level the fan gets when switching the cooler on starts it.
constexpr uint16_t kFanLevels = 3;

// A Sony board whose temperature reading is reported in tenths of a degree.
class SimDevice : public CEzusbSony {
public:
    using CEzusbSony::CEzusbSony;
    // Converts by truncation toward zero, so -0.125 degrees becomes -1.25 and is stored as -1, and
    // 23.875 becomes 238.75 and is stored as 238. On a failed read the caller's value stays
    // untouched, which the stall check in the Temperature test relies on.
    int GetTemperature(int16_t* pTemperature) override {
        float fDegC = 0;
        const int hr = ReadTemperature(&fDegC);
        if (hr != S_OK) return hr;
        *pTemperature = static_cast<int16_t>(std::trunc(fDegC * 10.0f));
        return S_OK;
    }
};

// A helper whose open connects the device, loads the factory data and re-applies the cooling
// settings, and whose cooling hooks write one board register each on an open device.
class SimHelper : public PLHlperBase {
public:
    // Keeps a reference to the device, not a copy, so the device must outlive the helper. The
    // frame size comes from the model's first resolution and is set again in the body as the
    // current frame size, which GetOutputSize reports.
    SimHelper(SimDevice& dev, const OrvalixModelInfoV2& m)
        : PLHlperBase(nullptr, 1, m.resolutions[0].width, m.resolutions[0].height, 1, 0, m.nFlag, m.nPreviewCount,
                      0, kFanLevels, m.resolutions[0].width * m.resolutions[0].height, 0),
          device(dev) {
        // The exposure range of the simulated sensor, smallest and largest value.
        nExpoMin = 100;
        nExpoMax = 2000000;
        nFrameWidth = m.resolutions[0].width;
        nFrameHeight = m.resolutions[0].height;
    }

    // Opens at most once: a second call finds bOpened set and returns at once. The order matters,
    // because the settings can only be written once Open has given the device a handle, and the
    // cooler is switched last, after its target and the fan are in place. A failed Open leaves
    // bOpened clear, so a later call tries again.
    bool EnsureOpen() override {
        // Held for the whole open, so the handshake, the factory read and the cooling writes form
        // one sequence.
        SequenceLock lock(*this);
        if (device.bOpened.load()) return true;
        if (!device.Open(false)) return false;
        // The reader callback ignores the size and lets the device fill the buffer. EnsureOpen
        // goes on whatever the load finds, so a camera with a bad serial record still opens, and
        // the failure shows later in get_SerialNumber.
        LoadFactoryData([this](uint8_t* p, size_t) { return device.ReadFactoryData(p); });
        // The stored values are sent again here because the hooks below send nothing while the
        // device is closed. After put_TecTarget(-50) on a closed camera the wire shows target
        // 0xFFCE, fan 3, cooler 1, in this order.
        PutTecTarget(nTecTarget.load());
        PutFanSpeed(nFanSpeed.load());
        PutTec(bTec.load());
        // Set only after the settings are written. That is why Write asks for a handle and not for
        // this flag: at the time of the three calls above the flag is still clear.
        device.bOpened = 1;
        return true;
    }
    int SetFanSpeed(uint16_t nLevel) override { return Write(kRegFan, nLevel); }
    int SetTec(int32_t bOn) override { return Write(kRegTec, static_cast<uint16_t>(bOn)); }
    // The signed target travels as its 16-bit two's complement: -100 is sent as 65536 - 100 =
    // 65436, or 0xFF9C.
    int SetTecTarget(int32_t nTarget) override { return Write(kRegTecTarget, static_cast<uint16_t>(nTarget)); }

    // From here on the hooks are stubs that let the class be instantiated. They touch no wire, so
    // none of them can add entries to the log the tests compare.
    int ReadFrame(OrvalixFrameBuffer*, uint32_t, uint32_t, const int32_t*, const std::atomic<uint8_t>*) override {
        return 0;
    }
    bool IsUsb3() override { return false; }
    void ApplyPendingRoi(OrvalixFrameBuffer*) override {}
    // Follows the device's own mode value, so there is no second copy to keep in step.
    bool IsTriggerMode() override { return device.nTriggerMode.load() != 0; }
    void GetSensorRoi(RECT* pRect) override { *pRect = RECT{}; }
    void SetSpeed(uint16_t, bool) override {}
    int SetExposureTime(uint32_t) override { return S_OK; }
    bool SetGain(uint16_t) override { return true; }
    int IspSetMatrix(const double*) override { return S_OK; }
    int IspSetWB(const int32_t*) override { return S_OK; }
    int IspSetBB(const uint16_t*) override { return S_OK; }
    int IspSetLut(const uint16_t*) override { return S_OK; }
    int IspSetAWBRect(uint16_t, uint16_t, uint16_t, uint16_t, int32_t) override { return S_OK; }
    int IspSetAERect(uint16_t, uint16_t, uint16_t, uint16_t, int32_t) override { return S_OK; }
    int IspSetABBRect(uint16_t, uint16_t, uint16_t, uint16_t, int32_t) override { return S_OK; }
    bool IsNewRevision() override { return false; }
    void GetOutputSize(int32_t* pW, int32_t* pH) override {
        *pW = static_cast<int32_t>(nFrameWidth);
        *pH = static_cast<int32_t>(nFrameHeight);
    }

    SimDevice& device;

private:
    // A closed device is programmed by the next open.
    int Write(uint16_t nReg, uint16_t nValue) {
        // Answering S_OK here lets a setting made on a closed camera count as accepted. EnsureOpen
        // then sends the stored value, so nothing is lost.
        if (!device.HasHandle()) return S_OK;
        return device.WriteIspRegister(nReg, nValue) ? S_OK : E_FAIL;
    }
};

// Joins the real camera object to a simulated board. Operations run through BaseImpl, which
// reaches the board through pUsbDevice and the open and cooling logic through pHelper. Both point
// at members of this class.
class SimTestCamera : public BaseImpl {
public:
    SimTestCamera(const OrvalixModelInfoV2* pModel, const std::string& szId, usb::DeviceClock* pClock)
        : BaseImpl(64 * 48 * 2, pModel, nullptr, "SimSensor", test::kTestResolutions),
          device(0x8000, 1, pModel, szId.c_str()),
          helper(device, *pModel) {
        // The fixture's clock must be in place before the first open, since the open already talks
        // to the device.
        device.SetClock(pClock);
        // The base class is built before these members exist, so the pointers can only be set here
        // and not passed to its constructor.
        pUsbDevice = &device;
        pHelper = &helper;
    }
    // Closes the connection while device and helper are both still alive. It also frees the
    // simulated camera for the next object, which the tests that build one camera per case depend
    // on.
    ~SimTestCamera() override { device.Close(); }

    int ReadFpgaVersion(uint16_t* pVersion) override {
        // The FPGA version is an ordinary board register, so a test chooses the answer by filling
        // boardRegs[0xFEFF], and a fault on the register read request makes this fail.
        return device.ReadIspRegister(0xFEFF, pVersion) ? S_OK : E_FAIL;
    }
    bool OpenSensor(uint32_t) override { return true; }
    void CloseSensor() override {}
    void ConvertRawFrame(uint8_t*, int32_t, int32_t, uint8_t) override {}
    bool DecodeFrame(uint8_t*, uint8_t, uint8_t*, uint16_t*, const int32_t*, uint8_t) override { return true; }
    bool SwitchResolution(uint32_t, bool) override { return true; }
    int64_t ReadAndProcessFrame(uint8_t*, uint16_t*, uint8_t, const std::atomic<uint8_t>*, int32_t, int32_t, int32_t,
                                int32_t, uint32_t) override {
        // No frame is ever delivered; these tests do not stream.
        return -1;
    }

    // The device must stay declared before the helper. Members are built in this order and
    // destroyed in reverse, so the helper's reference is valid for its whole life.
    SimDevice device;
    SimHelper helper;
};

// Register writes of the test family's cooling registers, as (register, value).
std::vector<std::pair<uint32_t, uint32_t>> CoolingWrites(const std::vector<sim::LogEntry>& log) {
    // The result keeps the order of the log, so comparing it with a literal list checks the
    // sequence of the writes as well as their values.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const sim::LogEntry& e : sim::Select(log, Op::WriteRegister))
        if (e.nReg == kRegFan || e.nReg == kRegTec || e.nReg == kRegTecTarget) out.emplace_back(e.nReg, e.nValue);
    return out;
}

class DeviceInfoSim : public usb::test::UsbSimTest {
protected:
    // A camera object on the simulated camera, not yet opened.
    std::unique_ptr<SimTestCamera> Camera(const sim::CameraConfig& config, uint64_t nFlags = MFLAG_RAW8) {
        // The camera gets a raw pointer to the model, so the model is kept in the fixture, which
        // outlives the cameras that the tests hold as locals.
        models_.push_back(std::make_unique<OrvalixModelInfoV2>(test::MakeTestModel(nFlags)));
        return std::make_unique<SimTestCamera>(models_.back().get(), IdOf(config), &clock_);
    }
    // The same, opened, with the log cleared.
    std::unique_ptr<SimTestCamera> Opened(sim::SimCamera& cam, uint64_t nFlags = MFLAG_RAW8) {
        auto p = Camera(cam.config(), nFlags);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(p->helper.EnsureOpen());
        // Drops the handshake, the factory read and the re-applied cooling writes, so a test sees
        // only the requests of the operation it runs.
        cam.ClearLog();
        return p;
    }

    // Each model has its own allocation, so the pointers already handed to cameras stay valid when
    // the vector grows.
    std::vector<std::unique_ptr<OrvalixModelInfoV2>> models_;
};

// One expected request: setup fields as sent.
struct SentSetup {
    // Compared field by field with the logged setup packet. An operation that must send nothing
    // has an empty list of these.
    Op eOp;
    uint8_t bmRequestType, bRequest;
    uint16_t wValue, wIndex, wLength;
};

// The rows run in order on one open camera, and one depends on the row before it: the ST4 state is
// read as 0 after code 4 has been sent.
TEST_F(DeviceInfoSim, RequestEncoding) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto p = Opened(cam);
    SimTestCamera& c = *p;
    // Some rows go through the exported functions with this handle and the others call the object
    // directly, so both ways in are covered.
    OrvalixT* h = c.Handle();
    const uint8_t aData[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    uint8_t aBuf[8] = {};
    char szVersion[16];

    // The request byte of an ST4 pulse is 0x82 plus the direction code, so code 3 gives 0x85. Its
    // time is split by 30: 65 is 2 times 30 with 5 left, sent as value 2 and index 5. An LED
    // request packs index and state into wIndex, so (1, 2) gives 0x0102, and 0x102 with 0x1FF
    // gives 0x02FF. State 2 with period 100 is sent as 500, while state 1 keeps its 100.
    const struct {
        const char* pszName;
        std::function<int()> fn;
        int nResult;
        std::vector<SentSetup> setups;
    } kRows[] = {
        {"ST4 (0, 65)", [&] { return c.ST4PlusGuide(0, 65); }, S_OK, {{Op::St4Guide, 0x40, 0x82, 2, 5, 0}}},
        {"ST4 (3, 30)", [&] { return c.ST4PlusGuide(3, 30); }, S_OK, {{Op::St4Guide, 0x40, 0x85, 1, 0, 0}}},
        {"ST4 (4, 0)", [&] { return c.ST4PlusGuide(4, 0); }, S_OK, {{Op::St4Guide, 0x40, 0x86, 0, 0, 0}}},
        {"ST4 state after code 4", [&] { return c.ST4PlusGuideState(); }, 0, {{Op::St4State, 0xC0, 0x81, 0, 0, 1}}},
        {"ST4 (0, 0)", [&] { return c.ST4PlusGuide(0, 0); }, E_INVALIDARG, {}},
        {"ST4 (5, 100)", [&] { return c.ST4PlusGuide(5, 100); }, E_INVALIDARG, {}},
        {"ST4 face (2, 65)", [&] { return c.ST4Guide(2, 65); }, S_OK, {{Op::St4Guide, 0x40, 0x84, 2, 5, 0}}},
        {"LED state 2, period 100", [&] { return Orvalix_put_LEDState(h, 1, 2, 100); }, S_OK,
         {{Op::SetLed, 0x40, 0xED, 500, 0x0102, 0}}},
        {"LED state 1, period 100", [&] { return Orvalix_put_LEDState(h, 3, 1, 100); }, S_OK,
         {{Op::SetLed, 0x40, 0xED, 100, 0x0301, 0}}},
        {"LED index and state cut to a byte", [&] { return c.put_LEDState(0x102, 0x1FF, 700); }, S_OK,
         {{Op::SetLed, 0x40, 0xED, 700, 0x02FF, 0}}},
        {"write_EEPROM", [&] { return c.write_EEPROM(0x1234, aData, 5); }, 5,
         {{Op::WriteEeprom, 0x40, 0xEE, 0x1234, 0, 5}}},
        {"read_EEPROM", [&] { return c.read_EEPROM(0x1234, aBuf, 5); }, 5,
         {{Op::ReadEeprom, 0xC0, 0xEF, 0x1234, 0, 5}}},
        {"read_EEPROM length 0", [&] { return c.read_EEPROM(0x1234, aBuf, 0); }, E_INVALIDARG, {}},
        {"write_EEPROM address 0x11234", [&] { return c.write_EEPROM(0x11234, aData, 5); }, E_INVALIDARG, {}},
        {"read_UART length 0", [&] { return c.read_UART(aBuf, 0); }, 0, {{Op::ReadUart, 0xC0, 0xEB, 0, 0, 0}}},
        {"write_UART", [&] { return c.write_UART(aData, 3); }, 3, {{Op::WriteUart, 0x40, 0xEC, 0, 0, 3}}},
        {"FW version", [&] { return c.get_FwVersion(szVersion); }, S_OK,
         {{Op::GetFwVersion, 0xC0, 0x1E, 0, 0, 16}}},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.pszName);
        // Each row starts from an empty log, so its requests can be counted from zero.
        cam.ClearLog();
        EXPECT_EQ(row.fn(), row.nResult);
        const std::vector<sim::LogEntry> log = VendorEntries(cam.Log());
        // Must be an ASSERT: the loop below indexes both lists with the same counter. For the
        // refused calls the expected size is 0, which proves that the refusal came before any
        // request.
        ASSERT_EQ(log.size(), row.setups.size());
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].eOp, row.setups[i].eOp);
            EXPECT_EQ(log[i].setup.bmRequestType, row.setups[i].bmRequestType);
            EXPECT_EQ(log[i].setup.bRequest, row.setups[i].bRequest);
            EXPECT_EQ(log[i].setup.wValue, row.setups[i].wValue);
            EXPECT_EQ(log[i].setup.wIndex, row.setups[i].wIndex);
            EXPECT_EQ(log[i].setup.wLength, row.setups[i].wLength);
        }
    }
}

// Data written through the camera object must come back unchanged, and the returned number is the
// count of bytes moved, not a status code.
TEST_F(DeviceInfoSim, EepromAndUartRoundTrips) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto p = Opened(cam);
    const uint8_t aData[5] = {9, 8, 7, 6, 5};
    uint8_t aBack[8] = {};
    ASSERT_EQ(p->write_EEPROM(0x0200, aData, 5), 5);
    ASSERT_EQ(p->read_EEPROM(0x0200, aBack, 5), 5);
    EXPECT_EQ(std::vector<uint8_t>(aBack, aBack + 5), std::vector<uint8_t>(aData, aData + 5));
    // Eight bytes are asked for at 0xFFFD, but only 0xFFFD, 0xFFFE and 0xFFFF lie before the end
    // of the 16-bit address range, so the count is 3.
    EXPECT_EQ(p->read_EEPROM(0xFFFD, aBack, 8), 3);  // a short read answers its count

    cam.FeedUart({0x41, 0x42, 0x43});
    // Clearing the buffer also supplies the terminator: read_UART writes only the three bytes
    // received, and the string comparison below needs a zero after them.
    std::memset(aBack, 0, sizeof aBack);
    ASSERT_EQ(p->read_UART(aBack, 8), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(aBack)), "ABC");
    EXPECT_EQ(p->read_UART(aBack, 8), 0);  // nothing more waiting
    ASSERT_EQ(p->write_UART(aData, 4), 4);
    // Looks at what the simulated camera received, since a returned count of 4 alone does not show
    // which bytes arrived.
    EXPECT_EQ(cam.WithState([](sim::CameraState& s) { return s.uartTx; }), std::vector<uint8_t>(aData, aData + 4));
}

// A stall and a time-out are failures; the not-supported and invalid-parameter codes of the USB
// library cannot come through the emulation (the device layer's mapping table covers them).
TEST_F(DeviceInfoSim, EepromAndUartTransferFailures) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto p = Opened(cam);
    const uint8_t aData[4] = {1, 2, 3, 4};
    // As long as the requested four bytes, so a full read fits and the last check can expect
    // exactly 4.
    uint8_t aBack[4] = {};
    const struct {
        const char* pszName;
        uint8_t bRequest;
        RequestFault::Kind eKind;
        std::function<int()> fn;
    } kCases[] = {
        {"read_EEPROM stall", 0xEF, RequestFault::Kind::Stall, [&] { return p->read_EEPROM(0, aBack, 4); }},
        {"write_EEPROM stall", 0xEE, RequestFault::Kind::Stall, [&] { return p->write_EEPROM(0, aData, 4); }},
        {"read_UART stall", 0xEB, RequestFault::Kind::Stall, [&] { return p->read_UART(aBack, 4); }},
        {"write_UART stall", 0xEC, RequestFault::Kind::Stall, [&] { return p->write_UART(aData, 4); }},
        {"read_EEPROM time-out", 0xEF, RequestFault::Kind::Withhold, [&] { return p->read_EEPROM(0, aBack, 4); }},
    };
    for (const auto& c : kCases) {
        // The fault is tied to the request byte, so it must match the operation of the row: 0xEF
        // and 0xEE for the EEPROM, 0xEB and 0xEC for the UART.
        cam.SetRequestFault(c.bRequest, RequestFault{c.eKind, 0, 1});
        EXPECT_EQ(c.fn(), E_FAIL) << c.pszName;
    }
    EXPECT_EQ(p->read_EEPROM(0, aBack, 4), 4);  // the faults were one request each
}

// Both version calls must end the text within 16 bytes. A full 16-byte answer therefore loses its
// last character: "0123456789ABCDEF" comes back as fifteen characters and a zero. An answer of no
// bytes counts as a failure, not as an empty version.
TEST_F(DeviceInfoSim, VersionsAlwaysTerminated) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto p = Opened(cam);
    const struct {
        const char* pszName;
        std::string szReply;
        bool bStall;
        int nResult;
        const char* pszText;
    } kCases[] = {
        {"short answer", "1.2.3", false, S_OK, "1.2.3"},
        {"16 bytes, no terminator", "0123456789ABCDEF", false, S_OK, "0123456789ABCDE"},
        {"empty answer", "", false, E_FAIL, nullptr},
        {"stall", "1.0", true, E_FAIL, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Both texts get the same reply, so one table serves the firmware and the hardware call.
        cam.WithState([&](sim::CameraState& s) {
            s.config.szFwVersion = c.szReply;
            s.config.szHwVersion = c.szReply;
        });
        for (bool bHw : {false, true}) {
            // The stall is set inside the inner loop because it covers one request, and each of
            // the two calls needs its own.
            if (c.bStall) cam.SetRequestFault(bHw ? 0x1F : 0x1E, RequestFault{RequestFault::Kind::Stall, 0, 1});
            // One byte longer than the 16 the call may fill, with every byte preset to 'x', so
            // both a write past the end and a write on failure can be seen.
            char aOut[17];
            std::memset(aOut, 'x', sizeof aOut);
            EXPECT_EQ(bHw ? p->get_HwVersion(aOut) : p->get_FwVersion(aOut), c.nResult);
            EXPECT_EQ(aOut[16], 'x');  // nothing past the 16 bytes
            if (c.pszText) EXPECT_STREQ(aOut, c.pszText);
            else EXPECT_EQ(aOut[0], 'x');
        }
    }
}

// The 32 bytes of the serial record are returned as stored. The date is built from the first six
// digits of its second part: "170604" becomes "20170604".
TEST_F(DeviceInfoSim, SerialNumberAndProductionDate) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    const std::vector<uint8_t> serial = sim::SerialRecord("AB", "170604123456", "0123456789ABCDEF0");
    // Must come before the first call on the camera, because the record is read during the open
    // and then kept.
    cam.SetFactoryRecord(sim::FactoryRecord(serial, {{}}));
    // Not opened here: get_SerialNumber has to open the device itself.
    auto p = Camera(cam.config());
    char sn[32];
    ASSERT_EQ(p->get_SerialNumber(sn), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(sn, sn + 32), serial);
    char szDate[10];
    std::memset(szDate, 'x', sizeof szDate);
    ASSERT_EQ(p->get_ProductionDate(szDate), S_OK);
    EXPECT_STREQ(szDate, "20170604");
    EXPECT_EQ(szDate[9], 'x');  // nine bytes with the terminator
    // The factory data is read once per camera object.
    EXPECT_EQ(sim::Select(cam.Log(), Op::ReadFactoryData).front().nReg, 0u);
    // One load may take several requests, so the check compares the count before and after the
    // second call and does not expect a fixed number.
    const size_t nReads = sim::Select(cam.Log(), Op::ReadFactoryData).size();
    ASSERT_EQ(p->get_SerialNumber(sn), S_OK);
    EXPECT_EQ(sim::Select(cam.Log(), Op::ReadFactoryData).size(), nReads);
}

// The record is judged as a whole. In the lower-case row the date digits are fine, yet
// get_ProductionDate fails as well.
TEST_F(DeviceInfoSim, BadSerialRecordIsAFailure) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    const struct {
        const char* pszName;
        std::vector<uint8_t> serial;
    } kCases[] = {
        {"year 10", sim::SerialRecord("AB", "100604123456", "0123456789ABCDEF0")},
        {"lower-case hex", sim::SerialRecord("AB", "170604123456", "0123456789abcdef0")},
    };
    for (const auto& c : kCases) {
        cam.SetFactoryRecord(sim::FactoryRecord(c.serial, {{}}));
        // A new camera for each record, since a camera object keeps the factory data of its first
        // open. The previous one closes its device at the end of each round.
        auto p = Camera(cam.config());
        char sn[32] = {};
        char szDate[10] = {};
        EXPECT_EQ(p->get_SerialNumber(sn), E_FAIL) << c.pszName;
        EXPECT_EQ(p->get_ProductionDate(szDate), E_FAIL) << c.pszName;
        // Still the initial zero, so a refused record is not partly copied out.
        EXPECT_EQ(sn[0], 0);
    }
}

// The values test rounding on both sides of zero: 23.875 gives 238 and not 239, and -0.125 gives
// -1 and not -2.
TEST_F(DeviceInfoSim, Temperature) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto p = Opened(cam, MFLAG_RAW8 | MFLAG_GETTEMPERATURE);
    const struct {
        float fDegC;
        short nTenths;
    } kCases[] = {{25.0f, 250}, {-0.5f, -5}, {-0.125f, -1}, {23.875f, 238}};
    for (const auto& c : kCases) {
        cam.WithState([&](sim::CameraState& s) { s.config.fTemperature = c.fDegC; });
        short n = 0;
        ASSERT_EQ(p->get_Temperature(&n), S_OK) << c.fDegC;
        EXPECT_EQ(n, c.nTenths) << c.fDegC;
    }
    const std::vector<sim::LogEntry> log = sim::Select(cam.Log(), Op::ReadTemperature);
    // Four calls gave four requests, so a reading is fetched each time and not served from a
    // stored value.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].setup.bmRequestType, 0xC0);
    EXPECT_EQ(log[0].setup.wLength, 2);

    // 0x28 is the temperature request. A stall there must reach the caller as E_FAIL, with the old
    // value left in place.
    cam.SetRequestFault(0x28, RequestFault{RequestFault::Kind::Stall, 0, 1});
    short n = 1234;
    EXPECT_EQ(p->get_Temperature(&n), E_FAIL);
    EXPECT_EQ(n, 1234);
}

// A camera that was never opened and cannot be: no request, no crash, E_UNEXPECTED.
TEST_F(DeviceInfoSim, TemperatureOfACameraThatCannotOpen) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    // This configuration was never passed to Add, so no simulated camera carries its id and the
    // open finds nothing. The camera that was added only serves to show that its log stays empty.
    auto p = Camera(Config(BoardClass::Sony, 1, 3), MFLAG_RAW8 | MFLAG_GETTEMPERATURE);
    short n = 1234;
    EXPECT_EQ(p->get_Temperature(&n), E_UNEXPECTED);
    EXPECT_EQ(n, 1234);
    EXPECT_TRUE(VendorEntries(cam.Log()).empty());
}

// The cooler must not run without the fan. Stopping the fan therefore switches the cooler off
// first, and starting the cooler first brings the fan to its top level of 3.
TEST_F(DeviceInfoSim, FanAndCoolerOrderOnTheWire) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto p = Opened(cam, MFLAG_RAW8 | MFLAG_FAN | MFLAG_TEC | MFLAG_TEC_ONOFF);
    using W = std::vector<std::pair<uint32_t, uint32_t>>;

    EXPECT_EQ(p->get_FanMaxSpeed(), kFanLevels);
    ASSERT_EQ(p->put_FanSpeed(0), S_OK);  // the cooler goes off before the fan
    EXPECT_EQ(CoolingWrites(cam.Log()), (W{{kRegTec, 0}, {kRegFan, 0}}));

    cam.ClearLog();
    ASSERT_EQ(p->put_Tec(1), S_OK);  // the fan comes up first
    EXPECT_EQ(CoolingWrites(cam.Log()), (W{{kRegFan, kFanLevels}, {kRegTec, 1}}));

    cam.ClearLog();
    ASSERT_EQ(p->put_Temperature(-100), S_OK);
    // A new target is one write only: neither the fan nor the cooler switch is sent again. 0xFF9C
    // is -100 in 16 bits.
    EXPECT_EQ(CoolingWrites(cam.Log()), (W{{kRegTecTarget, 0xFF9C}}));
    int n = 0;
    ASSERT_EQ(p->get_TecTarget(&n), S_OK);
    // The stored target keeps its sign; only the wire carries the unsigned form.
    EXPECT_EQ(n, -100);
}

// Settings made while the camera is closed reach the device right after the open handshake.
TEST_F(DeviceInfoSim, SettingsWhileClosedAreSentAfterTheOpen) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto p = Camera(cam.config(), MFLAG_RAW8 | MFLAG_FAN | MFLAG_TEC | MFLAG_TEC_ONOFF);
    // This call opens the device itself. The target has to be stored before the open, as it goes
    // out with the re-applied settings.
    ASSERT_EQ(p->put_TecTarget(-50), S_OK);
    const std::vector<sim::LogEntry> log = cam.Log();
    // The log size stands for "not found". The loop keeps the last handshake entry but the first
    // register write, which is the strictest pair to compare.
    size_t nHandshake = log.size(), nFirstWrite = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].eOp == Op::HandshakeIn) nHandshake = i;
        if (log[i].eOp == Op::WriteRegister && nFirstWrite == log.size()) nFirstWrite = i;
    }
    ASSERT_LT(nHandshake, log.size());
    // This would also hold if there were no write at all; the exact list below rules that out.
    EXPECT_GT(nFirstWrite, nHandshake);
    using W = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(CoolingWrites(log), (W{{kRegTecTarget, 0xFFCE}, {kRegFan, kFanLevels}, {kRegTec, 1}}));
}

// Cooling operations of a capability the model lacks send nothing, not even the open.
TEST_F(DeviceInfoSim, FanAndCoolerOnlyWithTheirFlags) {
    // Each row leaves out the flag its operation needs and sets related ones, so a gate that tests
    // the wrong flag is caught.
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    const struct {
        const char* pszName;
        uint64_t nFlags;
        std::function<int(SimTestCamera&)> fn;
    } kCases[] = {
        {"fan without MFLAG_FAN", MFLAG_TEC | MFLAG_TEC_ONOFF, [](SimTestCamera& c) { return c.put_FanSpeed(1); }},
        {"TEC without MFLAG_TEC_ONOFF", MFLAG_TEC | MFLAG_FAN, [](SimTestCamera& c) { return c.put_Tec(1); }},
        {"target without MFLAG_TEC_ONOFF", MFLAG_TEC | MFLAG_FAN,
         [](SimTestCamera& c) { return c.put_TecTarget(-10); }},
        {"temperature without the cooler", MFLAG_FAN, [](SimTestCamera& c) { return c.put_Temperature(-100); }},
        {"TEC without MFLAG_TEC", MFLAG_TEC_ONOFF, [](SimTestCamera& c) { return c.put_Tec(1); }},
        {"temperature read without its flag", MFLAG_TEC | MFLAG_TEC_ONOFF,
         [](SimTestCamera& c) {
             short n;
             return c.get_Temperature(&n);
         }},
    };
    for (const auto& c : kCases) {
        cam.ClearLog();
        // A fresh, unopened camera per row: if a gate came after the open, the handshake would
        // appear in the log.
        auto p = Camera(cam.config(), MFLAG_RAW8 | c.nFlags);
        EXPECT_EQ(c.fn(*p), E_NOTIMPL) << c.pszName;
        EXPECT_TRUE(VendorEntries(cam.Log()).empty()) << c.pszName;
    }
}

TEST_F(DeviceInfoSim, FpgaVersionAndRevision) {
    sim::CameraConfig config = Config(BoardClass::Sony);
    // Set before Add, because the simulated camera takes its device descriptor from this
    // configuration.
    config.bcdDevice = 0x0123;
    sim::SimCamera& cam = Add(config);
    // The high byte is the major number and the low byte the minor one, both printed in decimal:
    // 0x0312 gives 3 and 0x12 = 18, so "3.18".
    cam.WithState([](sim::CameraState& s) { s.boardRegs[0xFEFF] = 0x0312; });
    auto p = Camera(cam.config());
    char sz[16];
    std::memset(sz, 'x', sizeof sz);
    ASSERT_EQ(p->get_FpgaVersion(sz), S_OK);
    EXPECT_STREQ(sz, "3.18");
    // "3.18" and its terminator take five bytes, so index 5 is the first that must stay untouched.
    EXPECT_EQ(sz[5], 'x');

    // 0x0A is the register read request. The revision below does not depend on it.
    cam.SetRequestFault(0x0A, RequestFault{RequestFault::Kind::Stall, 0, 1});
    EXPECT_EQ(p->get_FpgaVersion(sz), E_FAIL);

    unsigned short nRev = 0;
    ASSERT_EQ(p->get_Revision(&nRev), S_OK);
    // The revision is the descriptor's value unchanged, not turned into decimal.
    EXPECT_EQ(nRev, 0x0123);
}

// The same state is told in two ways: ST4PlusGuideState answers 1 or 0, while the exported
// function and ST4GuideState answer S_OK for a running pulse and S_FALSE for idle.
TEST_F(DeviceInfoSim, St4GuideState) {
    sim::SimCamera& cam = Add(Config(BoardClass::Sony));
    auto p = Opened(cam);
    OrvalixT* h = p->Handle();
    EXPECT_EQ(Orvalix_ST4PlusGuideState(h), S_FALSE);
    // Long enough for the pulse to be still running at the three queries that follow.
    ASSERT_EQ(p->ST4PlusGuide(1, 60000), S_OK);
    EXPECT_EQ(p->ST4PlusGuideState(), 1);
    EXPECT_EQ(Orvalix_ST4PlusGuideState(h), S_OK);
    EXPECT_EQ(p->ST4GuideState(), S_OK);
    cam.SetRequestFault(0x81, RequestFault{RequestFault::Kind::Stall, 0, 1});
    EXPECT_EQ(p->ST4GuideState(), S_FALSE);  // a failed request reads as idle
    ASSERT_EQ(p->ST4PlusGuide(4, 0), S_OK);  // code 4 ends the pulse on this camera
    EXPECT_EQ(p->ST4PlusGuideState(), 0);
    // 0x83 is the request for direction 1. Unlike the state query, a guide command that stalls is
    // reported as an error.
    cam.SetRequestFault(0x83, RequestFault{RequestFault::Kind::Stall, 0, 1});
    EXPECT_EQ(p->ST4PlusGuide(1, 100), E_FAIL);
}

}  // namespace
}  // namespace orvalix
