// Shared fixture of the device-layer simulator tests: a testbed, device objects with access to
// their connection, and a virtual clock so the ready poll costs no real time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sim/testbed.h"
#include "usb/ezusb_boards.h"
#include "usb/firmware_codec.h"

namespace orvalix::usb::test {

// Time passes only by sleeping.
class VirtualClock : public DeviceClock {
public:
    uint32_t TickMs() override { return nNow.load(); }
    void SleepMs(uint32_t nMs) override { nNow += nMs; }
    std::atomic<uint32_t> nNow{5000};
};

// A board class with its connection exposed to the test.
template <class Board>
class Exposed : public Board {
public:
    using Board::Board;
    libusb_device_handle* Handle() { return this->pUsbHandle; }
    libusb_transfer* Transfer(int i) { return this->pTransfer[i]; }
    uint8_t* Buffer(int i) { return this->pBuffer[i].get(); }
    uint16_t MaskWord() const { return this->Mask(); }
};

inline sim::CameraConfig Config(sim::BoardClass eBoard, uint8_t nBus = 1, uint8_t nAddress = 2,
                                uint16_t nPid = 0x0D84) {
    sim::CameraConfig c;
    c.nVendorId = 0x0547;
    c.nProductId = nPid;
    c.nBus = nBus;
    c.nAddress = nAddress;
    c.eBoard = eBoard;
    c.nEndpoint = 1;
    c.wReadyWord = 0x294A;
    return c;
}

inline std::string IdOf(const sim::CameraConfig& c) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "vx-%u-%u-%u-%u", c.nBus, c.nAddress, c.nVendorId, c.nProductId);
    return sz;
}

// Vendor requests of a log, without the chapter-9 requests libusb itself sends.
inline std::vector<sim::LogEntry> VendorEntries(const std::vector<sim::LogEntry>& log) {
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry& e : log)
        if (e.eOp != sim::Op::Standard && e.eOp != sim::Op::Annotation) out.push_back(e);
    return out;
}

class UsbSimTest : public ::testing::Test {
protected:
    sim::SimCamera& Add(const sim::CameraConfig& config) { return testbed_->AddCamera(config); }

    // A device object for the camera, on the virtual clock, with a seed whose mask word has two
    // different non-zero bytes (so a byte-swapped or half-masked field cannot pass).
    template <class Board>
    std::unique_ptr<Exposed<Board>> Device(const sim::CameraConfig& config, bool bVirtualClock = true) {
        auto p = std::make_unique<Exposed<Board>>(0x8000, config.nEndpoint, nullptr, IdOf(config).c_str());
        for (uint32_t nSeed = 1;; ++nSeed) {
            p->SeedRandom(nSeed);
            const uint16_t m = p->MaskWord();
            if ((m & 0xFF) != 0 && (m >> 8) != 0 && (m & 0xFF) != (m >> 8)) break;
        }
        if (bVirtualClock) p->SetClock(&clock_);
        return p;
    }

    template <class Board>
    std::unique_ptr<Exposed<Board>> OpenDevice(sim::SimCamera& cam, bool bSystemInit = true) {
        auto p = Device<Board>(cam.config());
        EXPECT_TRUE(p->Open(bSystemInit));
        cam.ClearLog();
        return p;
    }

    std::unique_ptr<sim::Testbed> testbed_ = std::make_unique<sim::Testbed>();
    VirtualClock clock_;
};

}  // namespace orvalix::usb::test
