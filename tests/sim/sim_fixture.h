// Shared fixture of the simulator tests: a testbed and a libusb context on top of it.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <vector>

#include "sim/testbed.h"
#include "usb/firmware_codec.h"

namespace orvalix::sim::test {

constexpr unsigned kTimeoutMs = 1000;
constexpr uint8_t kIn = 0xC0;   // vendor, device, device to host
constexpr uint8_t kOut = 0x40;  // vendor, device, host to device

inline CameraConfig SonyConfig(uint8_t nBus = 1, uint8_t nAddress = 2, uint16_t nPid = 0x0D84) {
    CameraConfig c;
    c.nVendorId = 0x0547;
    c.nProductId = nPid;
    c.bcdDevice = 0x0123;
    c.nBus = nBus;
    c.nAddress = nAddress;
    c.nSpeed = 5000;
    c.eBoard = BoardClass::Sony;
    c.nEndpoint = 1;
    c.wReadyWord = 0x294A;
    return c;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(libusb_init(&ctx_), 0); }
    void TearDown() override {
        if (handle_) libusb_close(handle_);
        handle_ = nullptr;
        libusb_exit(ctx_);
        ctx_ = nullptr;
        testbed_.reset();
    }

    SimCamera& Add(const CameraConfig& config, std::unique_ptr<Personality> p = nullptr) {
        return testbed_->AddCamera(config, std::move(p));
    }

    // Opens the device at bus/address and claims interface 0.
    libusb_device_handle* Open(uint8_t nBus, uint8_t nAddress) {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_, &list);
        libusb_device_handle* h = nullptr;
        for (ssize_t i = 0; i < n; ++i) {
            if (libusb_get_bus_number(list[i]) == nBus && libusb_get_device_address(list[i]) == nAddress) {
                if (libusb_open(list[i], &h) != 0) h = nullptr;
                break;
            }
        }
        libusb_free_device_list(list, 1);
        if (h && libusb_claim_interface(h, 0) != 0) {
            libusb_close(h);
            h = nullptr;
        }
        return h;
    }

    libusb_device_handle* OpenFirst(const SimCamera& cam) {
        handle_ = Open(cam.config().nBus, cam.config().nAddress);
        return handle_;
    }

    // VR_READY with wRandom; the camera learns the mask from it.
    int Ready(libusb_device_handle* h, uint16_t wRandom, uint8_t* pReply) {
        return libusb_control_transfer(h, kIn, 0x16, wRandom, 0, pReply, 2, kTimeoutMs);
    }

    // VR_WRITE_REGISTER with masked value and register; returns the acknowledge byte or the error.
    int WriteRegister(libusb_device_handle* h, uint16_t wMask, uint16_t nReg, uint16_t nValue) {
        uint8_t ack = 0;
        const int r = libusb_control_transfer(h, kIn, 0x0B, static_cast<uint16_t>(nValue ^ wMask),
                                              static_cast<uint16_t>(nReg ^ wMask), &ack, 1, kTimeoutMs);
        return r == 1 ? ack : (r < 0 ? r : -100);
    }

    // Runs libusb events until done() holds or about five seconds passed.
    template <class Done>
    bool PumpUntil(Done done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            timeval tv{0, 10000};
            libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
        }
        return done();
    }

    std::unique_ptr<Testbed> testbed_ = std::make_unique<Testbed>();
    libusb_context* ctx_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

}  // namespace orvalix::sim::test
