// A device object that is not connected: construction, the open refusals that need no device, and
// every request failing without a transfer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "log_capture.h"
#include "usb/ezusb_boards.h"

namespace orvalix::usb::test {
namespace {

// Checks device objects that never get a USB handle: what the constructor sets, which ids Open()
// refuses, what requests answer while closed, and which answers the classes give by default. No
// camera or simulator takes part, so a failure value has to come from a check made before a
// transfer. The tests read and set fields such as nRevision and bOpened directly, to reach states
// that would otherwise need an open device.
TEST(CEzusbConstruction, CopiesTheIdAndStartsClosed) {
    OrvalixModelInfoV2 model{};
    model.nFlag = MFLAG_USB3;
    CEzusbSony dev(0x8000, 2, &model, "vx-1-2-1351-3460");
    EXPECT_STREQ(dev.szId, "vx-1-2-1351-3460");
    EXPECT_EQ(dev.nTransferSize, 0x8000u);
    EXPECT_EQ(dev.nEndpoint, 2);
    EXPECT_EQ(dev.nBin.load(), 1);
    EXPECT_EQ(dev.nRevision.load(), 0);
    EXPECT_EQ(dev.bOpened.load(), 0);
    EXPECT_FALSE(dev.HasHandle());
    EXPECT_TRUE(dev.IsUsb3());
    EXPECT_FALSE(dev.IsUsb2());

    // A null model counts as not USB 3, and a null id leaves an empty string.
    CEzusbCcd none(0x5000, 1, nullptr, nullptr);
    EXPECT_EQ(none.szId[0], '\0');
    EXPECT_FALSE(none.IsUsb3());
    EXPECT_TRUE(none.IsUsb2());
    EXPECT_EQ(none.bPackedRegWrite, 0);

    // An over-long id is cut to the field and stays terminated.
    const std::string szLong(5000, '7');
    // 5000 characters are more than szId holds, so kIdBytes - 1 of them are kept and the last byte
    // is left for the terminator.
    CEzusbCmos longId(0x5000, 1, nullptr, szLong.c_str());
    EXPECT_EQ(std::strlen(longId.szId), CEzusb::kIdBytes - 1);
}

TEST(CEzusbConstruction, RandomWordComesFromAPrivateGenerator) {
    // The application's rand() sequence is left alone.
    std::srand(1234);
    const int nFirst = std::rand();
    std::srand(1234);
    {
        CEzusb dev(0x5000, 1, nullptr, "vx-1-2-3-4");
        dev.Open(true);  // fails (no such device) after parsing and the device list
    }
    // The seed was set to 1234 again before the device was built, so this value equals nFirst as
    // long as the constructor and Open() draw nothing from rand().
    EXPECT_EQ(std::rand(), nFirst);

    // Objects built together draw different words; a fixed seed draws a fixed one.
    std::set<uint16_t> words;
    // Sixteen-bit words may repeat by chance, so the test asks for at least two different ones
    // among the eight, not for eight.
    for (int i = 0; i < 8; ++i) words.insert(CEzusb(0x5000, 1, nullptr, nullptr).wRandom);
    EXPECT_GT(words.size(), 1u);
    CEzusb a(0x5000, 1, nullptr, nullptr), b(0x5000, 1, nullptr, nullptr);
    a.SeedRandom(42);
    b.SeedRandom(42);
    EXPECT_EQ(a.wRandom, b.wRandom);
}

TEST(CEzusbOpen, RefusesAMissingOrMalformedId) {
    // The cast gives the list one element type; a bare nullptr beside string literals would stop
    // the deduction. 70000 is refused because the numbers of an id end at 65535.
    for (const char* psz : {static_cast<const char*>(nullptr), "", "vx-1-2-3", "vx-1-2-3-70000", "vx-1-2-3-4 "}) {
        CEzusb dev(0x5000, 1, nullptr, psz);
        EXPECT_FALSE(dev.Open(true)) << (psz ? psz : "(null)");
        EXPECT_FALSE(dev.HasHandle());
        EXPECT_EQ(dev.bOpened.load(), 0);
    }
}

// Every request of a closed device answers its failure value and sends nothing (there is no
// handle to send on; a request that tried would crash inside libusb).
TEST(CEzusbClosed, EveryRequestFailsWithoutAHandle) {
    CEzusbSony sony(0x5000, 1, nullptr, "vx-1-2-3-4");
    CEzusbCcd ccd(0x5000, 1, nullptr, "vx-1-2-3-4");
    // A marker that a failed read must not overwrite, checked after the reads. fDegC starts at 99
    // for the same reason.
    uint16_t w = 0xBEEF;
    uint8_t aBuf[16] = {};
    char szVersion[16] = {};
    float fDegC = 99.0f;
    std::unique_ptr<uint8_t[]> pFactory(new uint8_t[8192]);
    // Nonzero so that the clearing shows: ReadFactoryData clears the buffer even when it then
    // fails.
    pFactory[0] = 0x55;

    EXPECT_FALSE(sony.bSystemInit(1));
    EXPECT_FALSE(sony.bSysFini());
    EXPECT_FALSE(sony.Sync());
    EXPECT_FALSE(sony.ReadIspRegister(0xFFFF, &w));
    EXPECT_FALSE(sony.WriteIspRegister(0x0A00, 1));
    EXPECT_FALSE(sony.WriteIspRegister0200(1));
    EXPECT_FALSE(sony.WriteIspRegister2000(1));
    EXPECT_FALSE(sony.WriteSensorRegister(0x3000, 1));
    EXPECT_FALSE(sony.ReadSensorRegister(0x3000, &w));
    EXPECT_FALSE(sony.ReadRegister(0x3000, &w));
    EXPECT_FALSE(sony.WriteRegister(0x3000, 1));
    EXPECT_FALSE(sony.WriteAuxRegister(0x3000, 1));
    EXPECT_FALSE(sony.WriteRegister16(0x3000, 1));
    EXPECT_EQ(w, 0xBEEF);
    EXPECT_EQ(sony.ReadInfoByte(), 0);
    EXPECT_EQ(sony.ST4PlusGuide(0, 100), E_UNEXPECTED);
    EXPECT_FALSE(sony.ST4PlusGuideState());
    EXPECT_EQ(sony.ReadFactoryData(pFactory.get()), 0u);
    EXPECT_EQ(pFactory[0], 0);  // the buffer is cleared first
    EXPECT_EQ(sony.ReadEeprom(0, aBuf, 4), E_INVALIDARG);
    EXPECT_EQ(sony.WriteEeprom(0, aBuf, 4), E_INVALIDARG);
    EXPECT_EQ(sony.ReadUart(aBuf, 4), E_INVALIDARG);
    EXPECT_EQ(sony.WriteUart(aBuf, 4), E_INVALIDARG);
    EXPECT_EQ(sony.GetFwVersion(szVersion), E_FAIL);
    EXPECT_EQ(sony.GetHwVersion(szVersion), E_FAIL);
    EXPECT_EQ(sony.GetDeviceRevision(), 0);
    EXPECT_EQ(sony.ReadTemperature(&fDegC), E_UNEXPECTED);
    EXPECT_EQ(fDegC, 99.0f);
    EXPECT_EQ(sony.ControlTransfer(0x40, VR_SET_READOUT, 0, 1, nullptr, 0), LIBUSB_ERROR_NO_DEVICE);
    // IspPulse and IspEnAE answer S_OK with nothing sent, so a caller cannot learn from them that
    // the device is closed.
    EXPECT_EQ(sony.IspPulse(), S_OK);
    EXPECT_EQ(sony.IspEnAE(1), S_OK);
    EXPECT_FALSE(sony.IspEnWB(1));
    EXPECT_FALSE(sony.IspEnMatrix(1));
    EXPECT_FALSE(sony.IspSetWB(256, 256, 256));
    const double aMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_FALSE(sony.IspSetMatrix(aMatrix));
    // These calls have no result to check; they only have to return without using a handle.
    sony.ResetHW();
    sony.SetLedState(0, 1, 500);
    sony.WriteBlock(4, aBuf);
    const uint16_t aLut[256] = {};
    sony.IspSetLut(aLut, 8);
    sony.IspSetAERect(0, 64, 0, 48);

    EXPECT_FALSE(ccd.WriteRegister(0xABC, 0x1234567));
    EXPECT_FALSE(ccd.WriteRegisterInSetup(0x12, 0x345678));
    EXPECT_FALSE(ccd.WriteAuxRegister(0x10, 1));

    // Close on a closed object changes nothing but the open byte.
    sony.bOpened = 1;
    sony.Close();
    EXPECT_EQ(sony.bOpened.load(), 0);
    sony.CloseInternalHandle();
}

TEST(CEzusbClosed, ArgumentsThatDoNotFitTheSetupFieldsAreRefused) {
    CEzusb dev(0x5000, 1, nullptr, nullptr);
    uint8_t aBuf[4] = {};
    // 0x10000 is one more than a 16-bit setup field holds; cut to 16 bits it would turn into 0 and
    // ask for another offset or length.
    EXPECT_EQ(dev.ReadEeprom(0x10000, aBuf, 4), E_INVALIDARG);
    EXPECT_EQ(dev.ReadEeprom(0, aBuf, 0x10000), E_INVALIDARG);
    EXPECT_EQ(dev.WriteEeprom(0x10000, aBuf, 4), E_INVALIDARG);
    EXPECT_EQ(dev.WriteEeprom(0, aBuf, 0x10000), E_INVALIDARG);
    EXPECT_EQ(dev.ReadUart(aBuf, 0x10000), E_INVALIDARG);
    EXPECT_EQ(dev.WriteUart(aBuf, 0x10000), E_INVALIDARG);
    EXPECT_EQ(dev.ReadEeprom(0, nullptr, 4), E_INVALIDARG);
    // With good arguments the same call answers E_UNEXPECTED on a closed device, so E_INVALIDARG
    // here shows that the arguments are checked first.
    EXPECT_EQ(dev.ST4PlusGuide(5, 100), E_INVALIDARG);
    EXPECT_EQ(dev.ST4PlusGuide(0, 65536u * 30), E_INVALIDARG);
}

TEST(CEzusbClosed, DefaultFamilyOperations) {
    CEzusbCmos dev(0x5000, 1, nullptr, nullptr);
    int16_t nTemp = 0;
    EXPECT_EQ(dev.SetSensorState(0), E_NOTIMPL);
    EXPECT_EQ(dev.GetTemperature(&nTemp), E_NOTIMPL);
    EXPECT_EQ(dev.SetTemperature(0), E_NOTIMPL);
    EXPECT_EQ(dev.GetRevisionByte(), 0);
    EXPECT_EQ(dev.GetGrabRetryLimit(), 1u);
    EXPECT_FALSE(dev.IsLegacyBoard());
    const RECT rc = dev.NormalizeRoi(RECT{1, 2, 3, 4});
    // The OR is 0 only if all four sides are 0: the default ignores the rectangle it is given.
    EXPECT_EQ(rc.left | rc.top | rc.right | rc.bottom, 0);
    EXPECT_EQ(dev.EmptyHook25(0, 0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(dev.GetReadRequest(), VR_READ_REGISTER);
    EXPECT_EQ(dev.GetWriteRequest(), VR_WRITE_REGISTER);
    // 55 is the last revision that does not count as new and 56 the first that does, so the values
    // tested lie on both sides of the limit.
    for (uint8_t n : {0, 55}) {
        dev.nRevision = n;
        EXPECT_FALSE(dev.IsNewRevision()) << int(n);
    }
    dev.nRevision = 56;
    EXPECT_TRUE(dev.IsNewRevision());
}

TEST(CEzusbClosed, AuxRegisterWriteLogsEvenWithoutAHandle) {
    LogCapture& log = LogCapture::Get();
    CEzusbCmos dev(0x5000, 1, nullptr, nullptr);
    LogCapture::Enable(PRIVATEFLAG_DEVICE_LOG);
    log.Mark();
    EXPECT_FALSE(dev.WriteAuxRegister(1, 2));
    EXPECT_FALSE(dev.WriteIspRegister(1, 2));
    LogCapture::Enable(0);
    // Comparing the whole capture also shows that the failed WriteIspRegister logged nothing.
    EXPECT_EQ(log.SinceMark(), "WriteAuxRegister: error\n");
}

}  // namespace
}  // namespace orvalix::usb::test
